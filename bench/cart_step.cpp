// What one instruction of a cart costs: the slope of CPU time against the work of a frame,
// whose constant part (the frame's own passes) falls out. The same loop, one numeric for step
// per instruction, runs as a cart's _update60 in the console (under its count hook and CPU
// meter, through the whole machine frame on a fake clock) and as a plain function of a fresh
// engine state as znlua makes it, with and without a count hook every 1,024 instructions.
// Goals: the count hook at most 1.05 of the hook-free engine, a cart's instruction in the
// console at most 1.1 of the engine's.
//
// Usage: bench_cart_step   (run from the build folder: it needs data.pod)
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/machine_frames.h"
#include "engine/lauxlib.h"
#include "engine/lcartlib.h"
#include "engine/lua.h"
#include "framework/memory_pool.h"

// Thousands of loop steps per frame: all fit in one frame's budget at 60 fps.
static const int kWork[] = {0, 10, 20, 30, 40, 50};
static const int kFrames = 120, kRounds = 7;
static const char *kLoop = "for j = 1, R do for i = 1, 1000 do end end";

// Instructions the loop runs for r thousand steps: FORLOOP each step, and per outer step
// LOADK, LOADK, LOADK, FORPREP, the inner exit and the outer FORLOOP.
static double steps(int r) { return r * 1000.0 + r * 6.0; }

// Least-squares slope of ns against instructions.
static double slope(const std::vector<double> &x, const std::vector<double> &y) {
    double mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); i++) mx += x[i], my += y[i];
    mx /= x.size();
    my /= y.size();
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < x.size(); i++) sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx);
    return sxy / sxx;
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static void *pool_alloc(void *, void *ptr, size_t osize, size_t nsize, size_t nominal) {
    if (nsize == 0) {
        if (ptr) vorn_pool_free(ptr, osize);
        return nullptr;
    }
    void *block = ptr ? vorn_pool_resize(ptr, osize, nsize) : vorn_pool_alloc(nsize);
    if (block) vorn_pool_header_of(block)->tag = (uint32_t)nominal;
    return block;
}

static long hook_events;
static void count_hook(lua_State *, lua_Debug *) { hook_events++; }

// ns per frame of the engine running the loop with r thousand steps, `frames` times.
static double engine_frame_ns(lua_State *L, int r) {
    std::string name = "step" + std::to_string(r);
    double t = bench_machine::cpu_ns(CLOCK_THREAD_CPUTIME_ID);
    for (int f = 0; f < kFrames; f++) {
        lua_getglobal(L, name.c_str());
        lua_call(L, 0, 0);
    }
    return (bench_machine::cpu_ns(CLOCK_THREAD_CPUTIME_ID) - t) / kFrames;
}

static double engine_slope(bool hooked) {
    lua_State *L = lua_newstate(pool_alloc, nullptr);
    zento_open_cartlib(L);
    for (int r : kWork) {
        std::string code =
            "function step" + std::to_string(r) + "() local R = " + std::to_string(r) + " " + kLoop + " end";
        if (luaL_dostring(L, code.c_str()) != 0) {
            fprintf(stderr, "engine: %s\n", lua_tostring(L, -1));
            exit(1);
        }
    }
    if (hooked) lua_sethook(L, count_hook, LUA_MASKCOUNT, 1024);
    std::vector<double> slopes;
    for (int round = 0; round < kRounds; round++) {
        std::vector<double> x, y;
        for (int r : kWork) {
            x.push_back(steps(r));
            y.push_back(engine_frame_ns(L, r));
        }
        slopes.push_back(slope(x, y));
    }
    lua_close(L);
    return median(slopes);
}

static double console_slope() {
    std::vector<std::vector<double>> per_work(sizeof kWork / sizeof kWork[0]);
    std::vector<double> slopes;
    for (int round = 0; round < kRounds; round++) {
        std::vector<double> x, y;
        for (int r : kWork) {
            std::string code = "function _update60() local R = " + std::to_string(r) + " " + kLoop + " end\n";
            if (!bench_machine::start(code.c_str())) {
                fprintf(stderr, "the cart did not load\n");
                exit(1);
            }
            bench_machine::figures f = bench_machine::measure(30, kFrames);
            bench_machine::stop();
            if (!f.running || f.fps != 60) {
                fprintf(stderr, "the cart stopped or left 60 fps (%d)\n", f.fps);
                exit(1);
            }
            x.push_back(steps(r));
            y.push_back(f.thread_ns_per_frame);
        }
        slopes.push_back(slope(x, y));
    }
    return median(slopes);
}

int main() {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    double plain = engine_slope(false);
    double hooked = engine_slope(true);
    double console = console_slope();
    printf("engine, no hook:                 %.3f ns an instruction\n", plain);
    printf("engine, count hook every 1,024:  %.3f ns an instruction (%.3f of no hook)\n", hooked, hooked / plain);
    printf("console, a cart's _update60:     %.3f ns an instruction (%.3f of the engine, %.3f of the hooked engine)\n",
           console, console / plain, console / hooked);
    return 0;
}
