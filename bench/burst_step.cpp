// What a frame's sleep does to the slope that bench/run_cart_slope.sh takes from outside:
// the loop of bench_cart_step (5 and 60 thousand steps a call) in a fresh engine state
// with a count hook every 1,024, called back to back and called once each 1/60 s after
// a sleep to that tick, as a cart's frames are. Each round prints, per loop step, the CPU
// of the calls alone (the thread's clock around each call) and of the whole process.
// Usage: bench_burst_step [frames]   (default 240; a round takes frames/30 seconds)
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "bench/pool_alloc.h"
#include "engine/lauxlib.h"
#include "engine/lcartlib.h"
#include "engine/lua.h"

static const int kRounds = 5;

static void count_hook(lua_State *, lua_Debug *) {}

static double cpu_ns(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

struct cost {
    double calls, process;  // ns
};

// `frames` calls of the function, each after a sleep to the next 60 Hz tick when asked.
static cost run(lua_State *L, const char *fn, int frames, bool sleeping) {
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    cost c = {0, cpu_ns(CLOCK_PROCESS_CPUTIME_ID)};
    for (int f = 0; f < frames; f++) {
        if (sleeping) {
            next.tv_nsec += 16666667;
            if (next.tv_nsec >= 1000000000) next.tv_nsec -= 1000000000, next.tv_sec++;
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        double t = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
        lua_getglobal(L, fn);
        lua_call(L, 0, 0);
        c.calls += cpu_ns(CLOCK_THREAD_CPUTIME_ID) - t;
    }
    c.process = cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - c.process;
    return c;
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char **argv) {
    int frames = argc > 1 ? atoi(argv[1]) : 240;
    if (frames < 1) frames = 240;
    lua_State *L = lua_newstate(bench_pool_alloc, nullptr);
    zento_open_cartlib(L);
    if (luaL_dostring(L,
                      "function low() local R = 5 for j = 1, R do for i = 1, 1000 do end end end\n"
                      "function high() local R = 60 for j = 1, R do for i = 1, 1000 do end end end") != 0) {
        fprintf(stderr, "engine: %s\n", lua_tostring(L, -1));
        return 1;
    }
    lua_sethook(L, count_hook, LUA_MASKCOUNT, 1024);
    double steps = 55 * 1006.0 * frames;  // the loop's instructions, as bench_cart_step counts them
    std::vector<double> calls[2], process[2];
    for (int round = 0; round < kRounds; round++) {
        for (int sleeping = 0; sleeping < 2; sleeping++) {
            cost lo = run(L, "low", frames, sleeping), hi = run(L, "high", frames, sleeping);
            calls[sleeping].push_back((hi.calls - lo.calls) / steps);
            process[sleeping].push_back((hi.process - lo.process) / steps);
            printf("round %d, %-13s calls %.3f, process %.3f ns a step\n", round,
                   sleeping ? "60 Hz sleeps:" : "back to back:", calls[sleeping].back(), process[sleeping].back());
        }
    }
    lua_close(L);
    for (int s = 0; s < 2; s++)
        printf("%-13s medians: calls %.3f (%.3f-%.3f), process %.3f (%.3f-%.3f) ns a step\n",
               s ? "60 Hz sleeps:" : "back to back:", median(calls[s]),
               *std::min_element(calls[s].begin(), calls[s].end()), *std::max_element(calls[s].begin(), calls[s].end()),
               median(process[s]), *std::min_element(process[s].begin(), process[s].end()),
               *std::max_element(process[s].begin(), process[s].end()));
    return 0;
}
