// Whole main-loop passes of the console on a fake clock, as a run with -x
// makes them: update, draw, blit, event pump, GUI, mouse and fades, with the
// pump's sleep taken out (it costs no work; the real -x run in
// bench/README.md counts it). Passes come at the rate of a 60 Hz display,
// as -x paces them, and at 200 a second, the rate a 5 ms sleep alone gives.
// Prints host CPU per second of machine time, main thread and process, best
// of 5 rounds of 300 machine frames. Goals: an idle 60 fps cart under 5 ms a
// second, a cart spending its whole budget at 60 fps under 30 ms.
//
// Usage: bench_console_passes [N]   (run from the build folder: it needs
// data.pod; N runs only the Nth cart, for profiling)
#include <stdio.h>

#include <algorithm>

#include "bench/machine_frames.h"
#include "framework/config.h"

static const struct {
    const char *what;
    const char *code;
} carts[] = {
    {"idle: _update60 and _draw that do nothing", "function _update60() end\nfunction _draw() end\n"},
    {"idle, drawing: cls and 20 sprites a frame",
     "function _update60() end\nfunction _draw() cls(1) for i = 0, 19 do spr(i, i * 6, 60) end end\n"},
    {"whole budget: empty loop, own main loop",
     "function _update60() end\n"
     "function _mainloop() while true do end end\n"},
    {"whole budget: arithmetic, tables, calls in _update60",
     "local t = {}\n"
     "local function f(x) return x * 2 + 1 end\n"
     "function _update60() while true do for i = 1, 64 do t[i] = f(i) + (t[i] or 0) * 0.5 end end end\n"},
};

// Runs passes until `frames` machine frames have run, `per_second` passes a
// second of the fake clock; CPU ms per second of machine time.
static void passes(int frames, int per_second, double *thread_ms, double *process_ms) {
    double p = bench_machine::cpu_ns(CLOCK_PROCESS_CPUTIME_ID), t = bench_machine::cpu_ns(CLOCK_THREAD_CPUTIME_ID);
    int start_frames = pstate.frame_counter, start_ms = bench_machine::clock_ms, n = 0;
    while (pstate.frame_counter - start_frames < frames) {
        n++;
        // the clock reads whole milliseconds: 16, 17, 17, ... at 60 a second
        bench_machine::clock_ms = start_ms + (int)((int64_t)n * 1000 / per_second);
        vorn_main_pass();
    }
    double seconds = (bench_machine::clock_ms - start_ms) / 1000.0;
    *thread_ms = (bench_machine::cpu_ns(CLOCK_THREAD_CPUTIME_ID) - t) / 1e6 / seconds;
    *process_ms = (bench_machine::cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - p) / 1e6 / seconds;
}

int main(int argc, char **argv) {
    int only = argc > 1 ? atoi(argv[1]) : 0;
    int index = 0, failed = 0;
    printf("%-52s %6s %5s %12s %13s\n", "cart", "passes", "fps", "thread ms/s", "process ms/s");
    for (auto &c : carts) {
        if (only && ++index != only) continue;
        for (int rate : {60, 200}) {
            if (!bench_machine::start(c.code)) {
                fprintf(stderr, "%s: did not load\n", c.what);
                return 1;
            }
            // no sleep, and no display to wait for: the fake clock stands in
            cconfig.headless = 0;
            cconfig.foreground_sleep_ms = cconfig.background_sleep_ms = 0;
            double thread, process, best_thread = 1e18, best_process = 1e18;
            passes(60, rate, &thread, &process);
            for (int round = 0; round < 5; round++) {
                passes(300, rate, &thread, &process);
                best_thread = std::min(best_thread, thread);
                best_process = std::min(best_process, process);
            }
            int fps = pstate.current_fps;
            bool running = pstate.machine_mode == ZENTO_MODE_RUNNING;
            bench_machine::stop();
            if (!running || fps != 60) {
                fprintf(stderr, "%s: the cart stopped or left 60 fps (%d)\n", c.what, fps);
                failed = 1;
            }
            printf("%-52s %6d %5d %9.2f ms %10.2f ms\n", c.what, rate, fps, best_thread, best_process);
        }
    }
    return failed;
}
