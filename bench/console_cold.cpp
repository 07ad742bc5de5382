// Idle main-loop passes as a real run makes them: each after a real sleep of
// a 60 Hz frame, so every pass starts on whatever the host left of the caches
// and TLB. Prints the main thread's CPU for a bare sleep and wake-up (the
// floor under any pass at 60 a second; the process's, which adds the audio
// thread), for a whole pass after the wake-up, the wall time of each section
// of the pass, and the machine's full collection alone after a wake-up.
//
// Usage: bench_console_cold [sleep us]   (run from the build folder: it needs
// data.pod; 0 runs the passes back to back, on warm caches)
#include <stdio.h>
#include <time.h>

#include "bench/machine_frames.h"
#include "engine/lua.h"
#include "framework/config.h"
#include "sound/sound.h"

static double now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

int main(int argc, char **argv) {
    int sleep_us = argc > 1 ? atoi(argv[1]) : 16667;
    if (!bench_machine::start("function _update60() end\nfunction _draw() end\n")) {
        fprintf(stderr, "the idle cart did not load\n");
        return 1;
    }
    cconfig.headless = 0;  // the pump's own sleep is this bench's
    cconfig.foreground_sleep_ms = cconfig.background_sleep_ms = 0;
    timespec pause = {0, sleep_us * 1000L};
    const int bare = 120, passes = 600;

    double t = bench_machine::cpu_ns(CLOCK_THREAD_CPUTIME_ID), tp = bench_machine::cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < bare; i++) nanosleep(&pause, nullptr);
    double wake = (bench_machine::cpu_ns(CLOCK_THREAD_CPUTIME_ID) - t) / bare;
    double wake_all = (bench_machine::cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - tp) / bare;

    static const char *names[] = {"update (collection, resume, recorder)",
                                  "draw",
                                  "blit",
                                  "event pump and keys",
                                  "gui",
                                  "mouse",
                                  "music fade",
                                  "audio recorder"};
    double section[8] = {0};
    int n = 0, start_ms = bench_machine::clock_ms;
    for (int i = 0; i < 60; i++) {
        bench_machine::clock_ms = start_ms + (++n) * 1000 / 60;
        vorn_main_pass();
    }
    t = bench_machine::cpu_ns(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < passes; i++) {
        if (sleep_us) nanosleep(&pause, nullptr);
        bench_machine::clock_ms = start_ms + (++n) * 1000 / 60;
        // vorn_main_pass, section by section
        double a = now_ns(), b;
        vorn_app_funcs.update();
        b = now_ns(), section[0] += b - a, a = b;
        vorn_app_funcs.draw();
        b = now_ns(), section[1] += b - a, a = b;
        vorn_blit_back_page();
        b = now_ns(), section[2] += b - a, a = b;
        vorn_handle_system_messages();
        b = now_ns(), section[3] += b - a, a = b;
        vorn_process_gui();
        b = now_ns(), section[4] += b - a, a = b;
        vorn_get_mouse(&vorn_last_mouse_x, &vorn_last_mouse_y, nullptr);
        b = now_ns(), section[5] += b - a, a = b;
        vorn_update_music_fading();
        b = now_ns(), section[6] += b - a, a = b;
        vorn_audio_rec_update();
        b = now_ns(), section[7] += b - a;
    }
    double per_pass = (bench_machine::cpu_ns(CLOCK_THREAD_CPUTIME_ID) - t) / passes - (sleep_us ? wake : 0);
    // The collection the machine makes before every resume, on its own.
    double collect = 0;
    for (int i = 0; i < bare; i++) {
        if (sleep_us) nanosleep(&pause, nullptr);
        double a = now_ns();
        lua_gc(L0, LUA_GCCOLLECT, 0);
        collect += now_ns() - a;
    }
    collect /= bare;
    int heap_bytes = lua_gc(L0, LUA_GCCOUNT, 0) * 1024 + lua_gc(L0, LUA_GCCOUNTB, 0);
    bool running = pstate.machine_mode == ZENTO_MODE_RUNNING;
    bench_machine::stop();
    if (!running) {
        fprintf(stderr, "the idle cart stopped\n");
        return 1;
    }
    printf("idle passes after a %d us sleep, main thread CPU:\n", sleep_us);
    if (sleep_us) {
        printf("  sleep and wake-up alone %6.1f us (%.2f ms a second at 60)\n", wake / 1e3, wake * 60 / 1e6);
        printf("    with the audio thread %6.1f us (%.2f ms a second at 60, the process's CPU)\n", wake_all / 1e3,
               wake_all * 60 / 1e6);
    }
    printf("  one pass                %6.1f us (%.2f ms a second at 60)\n", per_pass / 1e3, per_pass * 60 / 1e6);
    for (int i = 0; i < 8; i++) printf("    %-38s %6.2f us\n", names[i], section[i] / passes / 1e3);
    printf("  the full collection alone %6.2f us (%.2f ms a second at 60), of a heap of %d bytes\n", collect / 1e3,
           collect * 60 / 1e6, heap_bytes);
    return 0;
}
