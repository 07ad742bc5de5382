// Script runner for tests and benchmarks: runs one script file in a fresh engine state
// with the ten cart library functions, `yield` and a plain `print`. No CPU budget.
// With -std it opens the standard libraries instead (their own print), for the library
// tests; carts never get those. Memory comes from the same pooled allocator as the
// console's script state, without the console's heap limits.
// -hook N sets a count hook every N instructions that does nothing, so that benchmarks can
// measure what the console's meter costs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine/lauxlib.h"
#include "engine/lcartlib.h"
#include "engine/lua.h"
#include "engine/lualib.h"
#include "framework/memory_pool.h"

// Converts as `..` does; values that `..` refuses print as their type name.
static int zn_print(lua_State *L) {
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        if (i > 1) fputc('\t', stdout);
        int t = lua_type(L, i);
        if (t == LUA_TNUMBER || t == LUA_TSTRING) {
            size_t len;
            lua_pushvalue(L, i);
            const char *s = lua_tolstring(L, -1, &len);
            fwrite(s, 1, len, stdout);
            lua_pop(L, 1);
        } else if (t == LUA_TBOOLEAN) {
            fputs(lua_toboolean(L, i) ? "true" : "false", stdout);
        } else {
            fputs(lua_typename(L, t), stdout);
        }
    }
    fputc('\n', stdout);
    return 0;
}

// Each block's tag holds its nominal size, read back when it is freed, as the console's
// allocator keeps and reads its charge.
size_t zn_heap;  // kept as the console keeps its count (external, so it is not optimised away)
// What is seldom asked (resizes, new memory for a class, blocks of their own size) is out
// of line, so that the common new block and free need no saved registers. A freed block
// comes here uncharged already.
__attribute__((noipa)) static void *zn_alloc_rest(void *, void *ptr, size_t osize, size_t nsize, size_t nominal) {
    if (nsize == 0) {
        vorn_pool_free(ptr, osize);
        return NULL;
    }
    void *block = ptr ? vorn_pool_resize(ptr, osize, nsize) : vorn_pool_alloc(nsize);
    if (block) {
        if (ptr) zn_heap -= vorn_pool_header_of(block)->tag;
        vorn_pool_header_of(block)->tag = (uint32_t)nominal;
        zn_heap += nominal;
    }
    return block;
}
static void *zn_alloc(void *ud, void *ptr, size_t osize, size_t nsize, size_t nominal) {
    if (nsize == 0) {
        if (!ptr) return NULL;
        zn_heap -= vorn_pool_header_of(ptr)->tag;
        if (vorn_pool_give(ptr, osize)) return NULL;
    } else if (!ptr) {
        void *block = vorn_pool_take(nsize, (uint32_t)nominal);
        if (block) {
            zn_heap += nominal;
            return block;
        }
    } else if (vorn_pool_stays(ptr, osize, nsize)) {
        vorn_pool_header *h = vorn_pool_header_of(ptr);
        zn_heap += nominal - h->tag;
        h->tag = (uint32_t)nominal;
        return ptr;
    }
    return zn_alloc_rest(ud, ptr, osize, nsize, nominal);
}

static int zn_panic(lua_State *L) {
    fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(L, -1));
    fflush(stderr);
    return 0;
}

static void zn_close(lua_State *L) {
    lua_close(L);
    vorn_pool_release();
}

// The cart's yield: suspends the running coroutine and passes nothing on.
static int zn_yield(lua_State *L) { return lua_yield(L, 0); }

static void zn_count_hook(lua_State *, lua_Debug *) {}

int main(int argc, char **argv) {
    int hook_period = 0;
    int std_libs = 0;
    int a = 1;
    for (; a < argc && argv[a][0] == '-'; a++) {
        if (strcmp(argv[a], "-std") == 0) {
            std_libs = 1;
        } else if (strcmp(argv[a], "-hook") == 0 && a + 1 < argc && (hook_period = atoi(argv[a + 1])) > 0) {
            a++;
        } else {
            break;
        }
    }
    if (a + 1 != argc) {
        fprintf(stderr, "usage: znlua [-std] [-hook N] script.lua\n");
        return 2;
    }
    const char *script = argv[a];
    lua_State *L = lua_newstate(zn_alloc, NULL);
    if (!L) {
        fprintf(stderr, "not enough memory\n");
        return 1;
    }
    lua_atpanic(L, zn_panic);
    if (hook_period > 0) lua_sethook(L, zn_count_hook, LUA_MASKCOUNT, hook_period);
    if (std_libs) {
        zento_open_stdlibs(L);
    } else {
        zento_open_cartlib(L);
        lua_pushcfunction(L, zn_print);
        lua_setglobal(L, "print");
        lua_pushcfunction(L, zn_yield);
        lua_setglobal(L, "yield");
    }
    int status = luaL_loadfile(L, script);
    if (status == LUA_OK && std_libs) {
        // As the stock interpreter runs a script: a plain protected call, no frame yields.
        status = lua_pcall(L, 0, 0, 0);
    } else if (status == LUA_OK) {
        // A yield of the main chunk is a frame boundary: resume at once.
        do {
            status = lua_resume(L, NULL, 0);
            if (status == LUA_YIELD) lua_settop(L, 0);
        } while (status == LUA_YIELD);
    }
    fflush(stdout);
    if (status != LUA_OK) {
        const char *msg = lua_tostring(L, -1);
        if (msg)
            fprintf(stderr, "%s\n", msg);
        else
            fprintf(stderr, "(error object is a %s value)\n", luaL_typename(L, -1));
        zn_close(L);
        return 1;
    }
    zn_close(L);
    return 0;
}
