// Full-collection time of a live heap of about 1 MiB (nominal bytes), the collection that
// the console makes before every resume of a cart.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "engine/lauxlib.h"
#include "engine/lua.h"

static void *plain_alloc(void *ud, void *ptr, size_t osize, size_t nsize, size_t charge) {
    if (nsize == 0) {
        free(ptr);
        return NULL;
    }
    return realloc(ptr, nsize);
}

static double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main() {
    lua_State *L = lua_newstate(plain_alloc, NULL);
    lua_gc(L, LUA_GCSTOP, 0);
    // Tables of numbers and strings, nested one level, as cart data tends to be.
    const char *build = "live = {} local i = 0 "
                        "while collectgarbage_kb() < 1024 do i = i + 1 "
                        "live[i] = {i, i + 1, 'k' .. (i % 500), {x = i, y = i}} end "
                        "return i";
    lua_register(L, "collectgarbage_kb", [](lua_State *L) {
        lua_pushnumber(L, lua_gc(L, LUA_GCCOUNT, 0) << 16);
        return 1;
    });
    if (luaL_loadstring(L, build) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return 1;
    }
    int items = (int)(lua_tonumber(L, -1) >> 16);
    lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT, 0);
    int kb = lua_gc(L, LUA_GCCOUNT, 0);
    const int runs = 50;
    double best = 1e9, total = 0;
    for (int r = 0; r < runs; r++) {
        double t0 = now_ms();
        lua_gc(L, LUA_GCCOLLECT, 0);
        double dt = now_ms() - t0;
        total += dt;
        if (dt < best) best = dt;
    }
    printf("full collection of a %d KiB live heap (%d items): best %.3f ms, mean %.3f ms\n", kb, items, best,
           total / runs);
    lua_close(L);
    return 0;
}
