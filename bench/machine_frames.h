#pragma once
// A whole machine for benchmarks: started as the program starts it (without
// a window, a temporary home folder), a cart loaded from code, then machine
// frames run on a fake clock through the same update and draw passes as the
// program's loop: the collection before each resume, the resume under the
// budget, flip, the frame-rate control and the screen copy.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "console/carts/cart_files.h"
#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/main.h"
#include "framework/vorn.h"

namespace bench_machine {

static int clock_ms;
static std::string home;
static int fake_clock() { return clock_ms; }

static double cpu_ns(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// Starts the machine with the cart's code; false when it did not load.
static bool start(const char *code) {
    char tmpl[] = "/tmp/zn-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    home = tmpl;
    clock_ms = 1000;
    zento_set_clock(fake_clock);
    static std::string home_arg;
    home_arg = home + "/";
    static const char *argv[] = {"zento", "-home", nullptr, "-headless", "1", nullptr};
    argv[2] = home_arg.c_str();
    vorn_argc = 5;
    vorn_argv = (char **)argv;
    if (vorn_main_init(5, (char **)argv) != 0) return false;
    pstate.machine_mode = ZENTO_MODE_CONSOLE;
    std::string path = home + "/carts/bench.zn";
    zento_cart *c = vorn_create_zento_cart();
    snprintf(c->code, ZENTO_CODE_BUFFER_SIZE, "%s", code);
    int failed = vorn_save_zento_cart(c, path.c_str());
    vorn_destroy_zento_cart(c);
    if (failed || load_working_cart(path.c_str()) != 0) return false;
    pstate.pending_command = ZENTO_CMD_RUN;
    zento_reset_frame_clock();
    return true;
}

// One machine frame: the fake clock moves one frame of the current rate.
static void frame() {
    int fps = pstate.current_fps > 0 ? pstate.current_fps : 30;
    if (pstate.machine_mode != ZENTO_MODE_RUNNING) fps = 30;
    int ms = 1000 / fps;
    clock_ms += ms;
    app.frame_accumulator = 0x10000 - fps * (int)(((int64_t)ms * 65536) / 1000);
    vorn_main_update();
    vorn_main_draw();
}

static void stop() {
    vorn_main_exit();
    vorn_exit();
    zento_set_clock(nullptr);
    if (!home.empty()) {
        std::string cmd = "rm -rf '" + home + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", home.c_str());
    }
}

struct figures {
    double process_ns_per_frame;  // all threads of the process
    double thread_ns_per_frame;   // the main thread alone
    int fps;                      // machine rate while measured
    bool running;                 // the cart still ran at the end
};

// Runs `frames` machine frames (after `warm` unmeasured ones).
[[maybe_unused]] static figures measure(int warm, int frames) {
    for (int i = 0; i < warm; i++) frame();
    figures f;
    f.fps = pstate.current_fps;
    double p = cpu_ns(CLOCK_PROCESS_CPUTIME_ID), t = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < frames; i++) frame();
    f.process_ns_per_frame = (cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - p) / frames;
    f.thread_ns_per_frame = (cpu_ns(CLOCK_THREAD_CPUTIME_ID) - t) / frames;
    f.running = pstate.machine_mode == ZENTO_MODE_RUNNING;
    return f;
}

}  // namespace bench_machine
