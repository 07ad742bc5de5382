// Carts that spend their whole CPU budget at 60 fps, run through the whole
// machine frame path (collection before each resume, resume under the count
// hook, the budget yield, the screen copy of the draw pass) on a fake clock.
// The goal: under 10% of one host core, i.e. under 100 ms of host CPU per
// second of machine time. Prints host CPU per second of machine time for the
// main thread and for the whole process (best of 5 rounds of 300 frames).
//
// Usage: bench_cart_budget [N]   (run from the build folder: it needs
// data.pod; N runs only the Nth cart, counted from 1, for profiling)
#include <stdio.h>

#include <algorithm>

#include "bench/machine_frames.h"
#include "console/machine/cpu.h"

// Each cart keeps an `_update60` so the footer sets 60 fps, and runs its own
// main loop that never flips: only the budget yield ends its frames.
static const struct {
    const char *what;
    const char *code;
} carts[] = {
    {"empty loop (one jump per cycle)",
     "function _update60() end\n"
     "function _mainloop() while true do end end\n"},
    {"arithmetic, table reads and writes, calls",
     "function _update60() end\n"
     "local t = {}\n"
     "local function f(x) return x * 2 + 1 end\n"
     "function _mainloop()\n"
     "  while true do\n"
     "    for i = 1, 64 do t[i] = f(i) + (t[i] or 0) * 0.5 end\n"
     "  end\n"
     "end\n"},
    {"native calls (maths, bits, pset, peek)",
     "function _update60() end\n"
     "function _mainloop()\n"
     "  while true do\n"
     "    local a = sin(rnd(1)) + flr(2.5) + band(7, 3) + shl(1, 4) + peek(0x5f00)\n"
     "    pset(a % 128, 3, 8)\n"
     "  end\n"
     "end\n"},
    {"1.5 MB of live tables, collected every frame",
     "function _update60() end\n"
     "keep = {}\n"
     "for i = 1, 12000 do keep[i] = {i, i + 1, i + 2, i + 3, x = i} end\n"
     "function _mainloop() while true do end end\n"},
    {"garbage: a new table and string each turn",
     "function _update60() end\n"
     "function _mainloop()\n"
     "  local n = 0\n"
     "  while true do n = n + 1 local t = {n, tostr(n)} end\n"
     "end\n"},
};

int main(int argc, char **argv) {
    int only = argc > 1 ? atoi(argv[1]) : 0;
    int index = 0;
    printf("%-48s %5s %14s %14s %8s\n", "cart (whole budget, own main loop)", "fps", "thread ms/s", "process ms/s",
           "heap KB");
    int failed = 0;
    for (auto &c : carts) {
        if (only && ++index != only) continue;
        if (!bench_machine::start(c.code)) {
            fprintf(stderr, "%s: did not load\n", c.what);
            return 1;
        }
        double best_thread = 1e18, best_process = 1e18;
        int fps = 0;
        bool running = true;
        bench_machine::measure(60, 0);
        for (int round = 0; round < 5; round++) {
            bench_machine::figures f = bench_machine::measure(0, 300);
            fps = f.fps;
            running = running && f.running;
            best_thread = std::min(best_thread, f.thread_ns_per_frame * f.fps / 1e6);
            best_process = std::min(best_process, f.process_ns_per_frame * f.fps / 1e6);
        }
        int heap = (pstate.draw_state.heap_count + pstate.code_charge) / 1024;
        bench_machine::stop();
        if (!running || fps != 60) {
            fprintf(stderr, "%s: the cart stopped or left 60 fps (%d)\n", c.what, fps);
            failed = 1;
        }
        printf("%-48s %5d %11.1f ms %11.1f ms %8d\n", c.what, fps, best_thread, best_process, heap);
    }
    return failed;
}
