// What one instruction of a cart costs: the slope of CPU time against the work of a frame,
// whose constant part (the frame's own passes) falls out. The same loop, one numeric for step
// per instruction, runs as a cart's _update60 in the console (under its count hook and CPU
// meter, through the whole machine frame on a fake clock) and as a plain function of a fresh
// engine state as znlua makes it, with and without a count hook every 1,024 instructions.
// Goals: the count hook at most 1.05 of the hook-free engine, a cart's instruction in the
// console at most 1.05 of the engine's. The three take turns round by round, and the spread
// of the rounds is printed beside the medians: on a shared host single rounds move by 10%.
//
// Usage: bench_cart_step   (run from the build folder: it needs data.pod)
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/machine_frames.h"
#include "bench/pool_alloc.h"
#include "engine/lauxlib.h"
#include "engine/lcartlib.h"
#include "engine/lua.h"

// Thousands of loop steps per frame: all fit in one frame's budget at 60 fps.
static const int kWork[] = {0, 10, 20, 30, 40, 50};
static const int kFrames = 120, kRounds = 15;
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

// A fresh engine state as znlua makes it, with the loop functions for every work size.
static lua_State *engine_state(bool hooked) {
    lua_State *L = lua_newstate(bench_pool_alloc, nullptr);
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
    return L;
}

// One round of the engine in a state of its own, closed before the console starts: the
// console's start and close then find the script allocator's pool as a run of its own does.
static double engine_slope(bool hooked) {
    lua_State *L = engine_state(hooked);
    std::vector<double> x, y;
    for (int r : kWork) {
        engine_frame_ns(L, r);  // warm
        x.push_back(steps(r));
        y.push_back(engine_frame_ns(L, r));
    }
    lua_close(L);
    return slope(x, y);
}

static double console_slope() {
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
    return slope(x, y);
}

static std::string spread(const std::vector<double> &v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.3f-%.3f", *std::min_element(v.begin(), v.end()),
             *std::max_element(v.begin(), v.end()));
    return buf;
}

// The three kinds take turns in every round (in a rotating order), so that a change of the
// host's load between rounds moves all three alike; each ratio is also taken round by round.
int main() {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    std::vector<double> plain, hooked, console, c_plain, c_hooked, h_plain;
    for (int round = 0; round < kRounds; round++) {
        double p = 0, h = 0, c = 0;
        for (int k = 0; k < 3; k++) {
            switch ((round + k) % 3) {
            case 0: p = engine_slope(false); break;
            case 1: h = engine_slope(true); break;
            default: c = console_slope(); break;
            }
        }
        plain.push_back(p);
        hooked.push_back(h);
        console.push_back(c);
        h_plain.push_back(h / p);
        c_plain.push_back(c / p);
        c_hooked.push_back(c / h);
    }
    double mp = median(plain), mh = median(hooked), mc = median(console);
    printf("engine, no hook:                 %.3f ns an instruction\n", mp);
    printf("engine, count hook every 1,024:  %.3f ns an instruction (%.3f of no hook)\n", mh, mh / mp);
    printf("console, a cart's _update60:     %.3f ns an instruction (%.3f of the engine, %.3f of the hooked engine)\n",
           mc, mc / mp, mc / mh);
    printf("%d rounds, slopes %s, %s, %s ns; round by round: hook %.3f (%s), console %.3f (%s) of the engine, "
           "%.3f (%s) of the hooked engine\n",
           kRounds, spread(plain).c_str(), spread(hooked).c_str(), spread(console).c_str(), median(h_plain),
           spread(h_plain).c_str(), median(c_plain), spread(c_plain).c_str(), median(c_hooked),
           spread(c_hooked).c_str());
    return 0;
}
