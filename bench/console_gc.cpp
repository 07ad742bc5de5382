// The full collection that the console makes before every resume of a cart,
// with 1 MiB live in the console: the heap of bench_engine_gc (tables holding
// two numbers, a short string and a two-field table) built by a cart on the
// machine's script state and allocator. Times the collection as the frame
// runner makes it (restart, protected full collection, stop) after each
// machine frame, for a cart that leaves no garbage and for one that leaves
// 2,000 tables and 1,000 strings a frame, and the whole machine frame of the
// first against the same cart with an empty heap.
//
// Usage: bench_console_gc   (run from the build folder: it needs data.pod)
#include <stdio.h>

#include <algorithm>

#include "bench/machine_frames.h"
#include "engine/lua.h"

#define LIVE_HEAP                                                    \
    "live = {} local i = 0\n"                                        \
    "while stat(0) < 1024 do i = i + 1\n"                            \
    "  live[i] = {i, i + 1, 'k' .. (i % 500), {x = i, y = i}} end\n" \
    "items = i\n"

static const char *heap_cart = LIVE_HEAP "function _update60() end\n";
static const char *churn_cart =
    LIVE_HEAP "function _update60() for j = 1, 1000 do local t = {j, {}} local s = 'g' .. j end end\n";
static const char *empty_cart = "function _update60() end\n";

static double thread_ns() { return bench_machine::cpu_ns(CLOCK_THREAD_CPUTIME_ID); }

static int collect(lua_State *L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

// Best frame time (ms) over rounds of 300 frames.
static double best_frame_ms() {
    double best = 1e18;
    for (int round = 0; round < 5; round++) {
        bench_machine::figures f = bench_machine::measure(0, 300);
        best = std::min(best, f.thread_ns_per_frame / 1e6);
    }
    return best;
}

// Collections as before each resume, each after one machine frame.
static void time_collections(int runs, double *best, double *mean) {
    double total = 0;
    *best = 1e18;
    for (int r = 0; r < runs; r++) {
        bench_machine::frame();
        double t0 = thread_ns();
        lua_gc(L0, LUA_GCRESTART, 0);
        lua_pushcfunction(L0, collect);
        lua_pcall(L0, 0, 0, 0);
        lua_gc(L0, LUA_GCSTOP, 0);
        double dt = (thread_ns() - t0) / 1e6;
        total += dt;
        *best = std::min(*best, dt);
    }
    *mean = total / runs;
}

static bool start(const char *code) {
    if (!bench_machine::start(code)) return false;
    bench_machine::measure(30, 0);
    if (pstate.machine_mode == ZENTO_MODE_RUNNING) return true;
    fprintf(stderr, "the cart stopped\n");
    return false;
}

static int heap_kb() { return (pstate.draw_state.heap_count + pstate.code_charge) / 1024; }

int main() {
    if (!start(empty_cart)) return 1;
    double empty_frame = best_frame_ms();
    bench_machine::stop();

    double best, mean;
    if (!start(heap_cart)) return 1;
    int kb = heap_kb();
    lua_getglobal(L0, "items");
    int items = (int)(lua_tonumber(L0, -1) >> 16);
    lua_pop(L0, 1);
    time_collections(100, &best, &mean);
    double heap_frame = best_frame_ms();
    bench_machine::stop();
    printf("console heap %d KiB (%d items)\n", kb, items);
    printf("full collection as before each resume: best %.3f ms, mean %.3f ms\n", best, mean);
    printf("whole machine frame: %.3f ms with the heap, %.3f ms without (difference %.3f ms)\n", heap_frame,
           empty_frame, heap_frame - empty_frame);

    if (!start(churn_cart)) return 1;
    time_collections(100, &best, &mean);
    kb = heap_kb();
    bench_machine::stop();
    printf("the same heap with 2,000 tables and 1,000 strings of garbage a frame (%d KiB after): best %.3f ms, "
           "mean %.3f ms\n",
           kb, best, mean);
    return 0;
}
