// The console's CPU for an idle cart that holds one of the heaps of bench/gc/heaps.lua
// (records, strings, closures, coroutines, a game's mix at 256 KiB and 1 MiB of the engine's
// count, and the largest that stays under the machine's limit of 2 MiB with the code: the
// console charges some kinds of object differently), against the idle cart with no heap.
// The cart builds its heap in its first frames, then its _update60 does nothing, so each
// frame's cost above the empty cart is the full collection before the resume. Prints, per
// heap: the main thread's CPU per second of 60 machine frames on a fake clock (best of 3
// rounds of 120 frames) and its excess over the empty cart, and the collection as the
// frame runner makes it, back to back and after a real 60 Hz sleep (median of 30 each).
//
// Usage: bench_console_heaps [kind [KiB]]   (run from the build folder: it needs data.pod)
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/machine_frames.h"
#include "engine/lua.h"

#ifndef ZN_BENCH_DIR
#define ZN_BENCH_DIR "../bench"
#endif

static std::string heaps_code;

static int collect(lua_State *L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

// The frame runner's collection: restart, protected full collection, stop.
static double collection_us() {
    double t0 = bench_machine::cpu_ns(CLOCK_THREAD_CPUTIME_ID);
    lua_gc(L0, LUA_GCRESTART, 0);
    lua_pushcfunction(L0, collect);
    lua_pcall(L0, 0, 0, 0);
    lua_gc(L0, LUA_GCSTOP, 0);
    return (bench_machine::cpu_ns(CLOCK_THREAD_CPUTIME_ID) - t0) / 1e3;
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct result {
    int kib;
    double ms_per_s, collect_warm_us, collect_cold_us;
};

static bool run(const char *kind, int kib, result *r) {
    std::string code = heaps_code;
    if (kind) {
        char tail[200];
        snprintf(tail, sizeof tail, "\nroot = heaps.%s(heap_items(\"%s\", %d))\nready = true\n", kind, kind, kib);
        code += tail;
    } else {
        code = "ready = true\n";
    }
    code += "function _update60() end\n";
    if (!bench_machine::start(code.c_str())) return false;
    bool ready = false;
    for (int i = 0; i < 3000 && !ready; i++) {
        bench_machine::frame();
        if (pstate.machine_mode != ZENTO_MODE_RUNNING) break;
        lua_getglobal(L0, "ready");
        ready = lua_toboolean(L0, -1);
        lua_pop(L0, 1);
    }
    if (!ready) {
        fprintf(stderr, "the cart holding %s %d did not get ready\n", kind ? kind : "nothing", kib);
        bench_machine::stop();
        return false;
    }
    bench_machine::measure(30, 0);
    double best = 1e18;
    for (int round = 0; round < 3; round++) best = std::min(best, bench_machine::measure(0, 120).thread_ns_per_frame);
    r->ms_per_s = best * 60 / 1e6;
    std::vector<double> warm, cold;
    for (int i = 0; i < 30; i++) {
        bench_machine::frame();
        warm.push_back(collection_us());
    }
    timespec pause = {0, 16667 * 1000L};
    for (int i = 0; i < 30; i++) {
        bench_machine::frame();
        nanosleep(&pause, nullptr);
        cold.push_back(collection_us());
    }
    r->collect_warm_us = median(warm);
    r->collect_cold_us = median(cold);
    r->kib = (pstate.draw_state.heap_count + pstate.code_charge) / 1024;
    bool running = pstate.machine_mode == ZENTO_MODE_RUNNING;
    bench_machine::stop();
    if (!running) fprintf(stderr, "the cart holding %s %d stopped\n", kind ? kind : "nothing", kib);
    return running;
}

int main(int argc, char **argv) {
    const char *path = ZN_BENCH_DIR "/gc/heaps.lua";
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "no %s\n", path);
        return 1;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) heaps_code.append(buf, n);
    fclose(f);
    static const struct {
        const char *kind;
        int largest;  // KiB of the engine's count: about 1.9 MiB in the console's
    } kinds[] = {{"records", 1920}, {"strings", 1728}, {"closures", 1600}, {"coroutines", 1920}, {"cart", 1920}};
    result empty;
    if (!run(nullptr, 0, &empty)) return 1;
    printf("%-11s %6s %11s %11s %14s %14s\n", "heap", "stat(0)", "CPU ms/s", "above empty", "collection us",
           "after a sleep");
    printf("%-11s %5dK %11.2f %11s %14.1f %14.1f\n", "none", empty.kib, empty.ms_per_s, "", empty.collect_warm_us,
           empty.collect_cold_us);
    int status = 0;
    for (const auto &k : kinds) {
        const char *kind = k.kind;
        if (argc > 1 && strcmp(argv[1], kind) != 0) continue;
        for (int kib : {256, 1024, k.largest}) {
            if (argc > 2 && atoi(argv[2]) != kib) continue;
            result r;
            if (!run(kind, kib, &r)) {
                status = 1;
                continue;
            }
            printf("%-11s %5dK %11.2f %11.2f %14.1f %14.1f\n", kind, r.kib, r.ms_per_s, r.ms_per_s - empty.ms_per_s,
                   r.collect_warm_us, r.collect_cold_us);
            fflush(stdout);
        }
    }
    return status;
}
