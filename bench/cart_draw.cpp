// A cart's drawing through the cart API, from script: a full-screen map plus
// 200 sprites per frame (the goal: under 0.5 ms of host CPU per machine
// frame), the same with mirrored sprites (the scratch-bitmap path),
// stretched sprites, text and single pixels. Each frame is one call of a
// compiled script function on the machine's script state; prints CPU time
// per frame (median of 15 rounds). Then the map and sprites again as a whole
// cart at 60 fps through the whole machine frame path (the collection before
// the resume, the generated main loop, flip, the draw pass's screen copy).
//
// Usage: bench_cart_draw [data.pod]   (the pod gives print its font)
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "bench/machine_frames.h"
#include "console/carts/cart_types.h"
#include "console/machine/api.h"
#include "console/machine/cpu.h"
#include "console/machine/draw.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "engine/lauxlib.h"
#include "engine/lua.h"
#include "framework/vorn.h"

static double cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

static bool call_frame(const char *name) {
    lua_getglobal(L0, name);
    if (lua_pcall(L0, 0, 0, 0) != LUA_OK) {
        fprintf(stderr, "%s: %s\n", name, lua_tostring(L0, -1));
        lua_settop(L0, 0);
        return false;
    }
    return true;
}

// Median CPU time of one call of the script function `name`.
static double measure(const char *name, int reps) {
    std::vector<double> t;
    for (int round = 0; round < 15; round++) {
        double a = cpu_ns();
        for (int i = 0; i < reps; i++)
            if (!call_frame(name)) return -1;
        t.push_back((cpu_ns() - a) / reps);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

static const char *frames = R"(
function map_and_sprites()
  cls()
  map(0, 0, 0, 0, 16, 16)
  for i = 1, 200 do spr(i % 64, (i * 7) % 120, (i * 13) % 120) end
end
function map_and_flipped_sprites()
  cls()
  map(0, 0, 0, 0, 16, 16)
  for i = 1, 200 do spr(i % 64, (i * 7) % 120, (i * 13) % 120, 1, 1, true, i % 2 == 0) end
end
function stretched_sprites()
  cls()
  for i = 1, 200 do sspr((i % 16) * 8, 0, 8, 8, (i * 7) % 112, (i * 13) % 112, 16, 16) end
end
function text()
  cls()
  for i = 0, 19 do print("the quick brown fox jumps over", 0, i * 6, i % 16) end
end
function pixels()
  for i = 0, 9999 do pset(i % 128, i % 97, i) end
end
function primitives()
  cls()
  for i = 0, 49 do
    rectfill(i, i, i + 30, i + 20, i)
    circfill(64, 64, i, i)
    line(0, i, 127, 127 - i, i)
    rect(i, 0, 127 - i, 127, i)
  end
end
)";

// The sheet and map filled by the cart itself, so sprites and cells draw.
static const char *whole_cart = R"(
for a = 0, 0x1fff do poke(a, (a * 7 + flr(a / 64) * 3) % 256) end
for a = 0x2000, 0x2fff do poke(a, 1 + a % 63) end
function _update60() end
function _draw()
  cls()
  map(0, 0, 0, 0, 16, 16)
  for i = 1, 200 do spr(i % 64, (i * 7) % 120, (i * 13) % 120) end
end
)";

static int whole_frames() {
    if (!bench_machine::start(whole_cart)) {
        fprintf(stderr, "whole cart: did not load\n");
        return 1;
    }
    double best_thread = 1e18, best_process = 1e18;
    bench_machine::figures f = bench_machine::measure(60, 1);
    for (int round = 0; round < 5; round++) {
        f = bench_machine::measure(0, 300);
        best_thread = std::min(best_thread, f.thread_ns_per_frame);
        best_process = std::min(best_process, f.process_ns_per_frame);
    }
    bench_machine::stop();
    printf("\n%-52s %12s %12s\n", "whole machine frame (cart at 60 fps)", "thread", "process");
    printf("%-52s %9.1f us %9.1f us%s\n", "cls, map 16x16 cells, 200 spr; collection, flip, copy", best_thread / 1e3,
           best_process / 1e3, f.running && f.fps == 60 ? "" : "  (cart stopped or left 60 fps)");
    return f.running && f.fps == 60 ? 0 : 1;
}

int main(int argc, char **argv) {
    pstate.screen = vorn_create_bitmap(128, 128, 8);
    pstate.live_cart = vorn_create_zento_cart();
    zento_reset_palettes(&pstate);
    pstate.draw_state.clip_x1 = pstate.draw_state.clip_y1 = 128;
    pstate.draw_state.pen = 6;
    pstate.current_fps = pstate.target_fps = 60;
    zento_cart *cart = pstate.live_cart;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) cart->gfx->rows[y][x] = (uint8_t)((x * 7 + y * 3) & 15);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 128; x++) cart->map->rows[y][x] = (uint8_t)(1 + (x + y) % 63);
    const char *pod = argc > 1 ? argv[1] : "data.pod";
    if (zento_load_data_pod(pod) != 0) fprintf(stderr, "(no font: text draws nothing)\n");

    L0 = lua_newstate(zento_lua_alloc, nullptr);
    add_c_functions(L0);
    if (luaL_loadstring(L0, frames) != LUA_OK || lua_pcall(L0, 0, 0, 0) != LUA_OK) {
        fprintf(stderr, "%s\n", lua_tostring(L0, -1));
        return 1;
    }

    struct {
        const char *name, *what;
        int reps;
    } cases[] = {
        {"map_and_sprites", "cls, map 16x16 cells, 200 spr", 200},
        {"map_and_flipped_sprites", "cls, map 16x16 cells, 200 mirrored spr", 200},
        {"stretched_sprites", "cls, 200 sspr 8x8 to 16x16", 200},
        {"text", "cls, 20 prints of 30 characters", 200},
        {"pixels", "10,000 pset", 50},
        {"primitives", "cls, 50 each of rectfill, circfill, line, rect", 100},
    };
    printf("%-52s %12s\n", "frame (script calls on the 128x128 screen)", "CPU time");
    for (auto &c : cases) {
        double t = measure(c.name, c.reps);
        if (t < 0) return 1;
        printf("%-52s %9.1f us\n", c.what, t / 1e3);
    }
    zento_close_lua_state();
    zento_free_data_pod();
    vorn_destroy_zento_cart(pstate.live_cart);
    vorn_destroy_bitmap(pstate.screen);
    return whole_frames();
}
