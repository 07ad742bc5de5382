// Base library. The functions carts see (pairs, next, type, assert and the metatable pair)
// live in the cart library and are registered from there.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "engine/lauxlib.h"
#include "engine/lcartlib.h"
#include "engine/lualib.h"

// Implements the general functions of the Lua base library and registers them in the globals table
// through luaopen_base. Numbers are 16.16 fixed point, so counts and indices meant to read as
// whole numbers are shifted here first: 3 becomes 196608. The loading functions pass their status
// to load_aux, which turns it into a function or into nil and a message. The protected calls meet
// in finishpcall, either directly or through a continuation when the called code has yielded.
static lua_Number whole(lua_Integer n) { return (lua_Number)((uint32_t)n << 16); }

static int luaB_print(lua_State *L) {
    int n = lua_gettop(L);
    // Looked up on each call, so a script that replaces the global tostring also changes what is
    // printed.
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= n; i++) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t l;
        const char *s = lua_tolstring(L, -1, &l);
        if (s == NULL) return luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
        if (i > 1) fputc('\t', stdout);
        // Written by length, so zero bytes inside the string are kept, and before the pop that
        // would release the string.
        fwrite(s, 1, l, stdout);
        lua_pop(L, 1);
    }
    fputc('\n', stdout);
    fflush(stdout);
    return 0;
}

#define SPACECHARS " \f\n\r\t\v"

static int luaB_tonumber(lua_State *L) {
    if (lua_isnoneornil(L, 2)) {
        int isnum;
        lua_Number n = lua_tonumberx(L, 1, &isnum);
        if (isnum) {
            lua_pushnumber(L, n);
            return 1;
        }
        // A call without arguments is an error, while a value that does not convert, nil included,
        // gives nil.
        luaL_checkany(L, 1);
    } else {
        size_t l;
        int base = luaL_checkint(L, 2);
        luaL_checktype(L, 1, LUA_TSTRING);
        const char *s = lua_tolstring(L, 1, &l);
        const char *e = s + l;
        int neg = 0;
        luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
        s += strspn(s, SPACECHARS);
        if (*s == '-') {
            s++;
            neg = 1;
        }
        if (isalnum((unsigned char)*s)) {
            // Accumulated as a plain integer: the result is unshifted.
            uint32_t n = 0;
            // With base 16, "ff" gives 15 and then 15 * 16 + 15 = 255. Larger values wrap at 32
            // bits.
            do {
                int digit = isdigit((unsigned char)*s) ? *s - '0' : toupper((unsigned char)*s) - 'A' + 10;
                if (digit >= base) break;
                n = n * (uint32_t)base + (uint32_t)digit;
                s++;
            } while (isalnum((unsigned char)*s));
            s += strspn(s, SPACECHARS);
            // The whole string must be used up: "12" in base 2 stops at the "2" and gives nil, as
            // does text after a zero byte.
            if (s == e) {
                lua_pushnumber(L, (lua_Number)(neg ? 0u - n : n));
                return 1;
            }
        }
    }
    lua_pushnil(L);
    return 1;
}

static int luaB_error(lua_State *L) {
    int level = luaL_optint(L, 2, 1);
    lua_settop(L, 1);
    // A position is added only to strings and numbers; other error values are passed on unchanged.
    // Level 0 turns the position off.
    if (lua_isstring(L, 1) && level > 0) {
        luaL_where(L, level);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

static int luaB_collectgarbage(lua_State *L) {
    static const char *const opts[] = {"stop",      "restart",      "collect",     "count",
                                       "step",      "setpause",     "setstepmul",  "setmajorinc",
                                       "isrunning", "generational", "incremental", NULL};
    // Runs parallel to opts, so both lists must keep the same order.
    static const int optsnum[] = {LUA_GCSTOP,      LUA_GCRESTART,  LUA_GCCOLLECT,    LUA_GCCOUNT,
                                  LUA_GCSTEP,      LUA_GCSETPAUSE, LUA_GCSETSTEPMUL, LUA_GCSETMAJORINC,
                                  LUA_GCISRUNNING, LUA_GCGEN,      LUA_GCINC};
    int o = optsnum[luaL_checkoption(L, 1, "collect", opts)];
    int ex = luaL_optint(L, 2, 0);
    int res = lua_gc(L, o, ex);
    switch (o) {
    case LUA_GCCOUNT: {
        int b = lua_gc(L, LUA_GCCOUNTB, 0);
        lua_pushnumber(L, (lua_Number)(res + b / 1024));
        lua_pushinteger(L, b);
        return 2;
    }
    case LUA_GCSTEP:
    case LUA_GCISRUNNING: lua_pushboolean(L, res); return 1;
    default: lua_pushinteger(L, res); return 1;
    }
}

static int ipairsaux(lua_State *L) {
    lua_Integer i = luaL_checkinteger(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    i++;
    // A control value of 0 leads to index 1, pushed as 65536, followed by the element at 1.
    lua_pushnumber(L, whole(i));
    lua_rawgeti(L, 1, (int)i);
    // At the end the nil itself is the one result, which stops a generic for.
    return lua_isnil(L, -1) ? 1 : 2;
}

static int luaB_ipairs(lua_State *L) {
    if (!luaL_getmetafield(L, 1, "__ipairs")) {
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_pushcfunction(L, ipairsaux);
        lua_pushvalue(L, 1);
        lua_pushinteger(L, 0);
    } else {
        lua_pushvalue(L, 1);
        // Asks for exactly three results, so missing ones are filled with nil.
        lua_call(L, 1, 3);
    }
    return 3;
}

// Expects the loaded function or the error message on top of the stack. An envidx of 0 means that
// no environment was given.
static int load_aux(lua_State *L, int status, int envidx) {
    if (status == LUA_OK) {
        if (envidx != 0) {
            lua_pushvalue(L, envidx);
            // The first upvalue of a loaded chunk is its environment. If there is none,
            // lua_setupvalue leaves the value in place and it must be popped.
            if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
        }
        return 1;
    }
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

static int luaB_loadfile(lua_State *L) {
    const char *fname = luaL_optstring(L, 1, NULL);
    const char *mode = luaL_optstring(L, 2, NULL);
    // Only a missing argument counts as none: an explicit nil is used as the environment.
    int env = !lua_isnone(L, 3) ? 3 : 0;
    int status = luaL_loadfilex(L, fname, mode);
    return load_aux(L, status, env);
}

// The reader keeps its current piece in this slot so the collector cannot take it.
#define RESERVEDSLOT 5

static const char *generic_reader(lua_State *L, void *ud, size_t *size) {
    (void)ud;
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        *size = 0;
        return NULL;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    // The piece must stay on the stack while the loader reads it, and the next piece replaces it.
    lua_replace(L, RESERVEDSLOT);
    return lua_tolstring(L, RESERVEDSLOT, size);
}

static int luaB_load(lua_State *L) {
    int status;
    size_t l;
    const char *s = lua_tolstring(L, 1, &l);
    const char *mode = luaL_optstring(L, 3, "bt");
    // Decided before lua_settop below, which fills missing slots with nil and would make the
    // argument look present.
    int env = !lua_isnone(L, 4) ? 4 : 0;
    if (s != NULL) {
        const char *chunkname = luaL_optstring(L, 2, s);
        status = luaL_loadbufferx(L, s, l, chunkname, mode);
    } else {
        const char *chunkname = luaL_optstring(L, 2, "=(load)");
        luaL_checktype(L, 1, LUA_TFUNCTION);
        lua_settop(L, RESERVEDSLOT);
        status = lua_load(L, generic_reader, NULL, chunkname, mode);
    }
    return load_aux(L, status, env);
}

// Slot 1 holds the file name, so everything above it is a result of the chunk.
static int dofilecont(lua_State *L) { return lua_gettop(L) - 1; }

static int luaB_dofile(lua_State *L) {
    const char *fname = luaL_optstring(L, 1, NULL);
    // Makes slot 1 exist even without an argument, which the count in dofilecont relies on.
    lua_settop(L, 1);
    if (luaL_loadfile(L, fname) != LUA_OK) return lua_error(L);
    // If the chunk yields, dofilecont runs on resumption in place of the return below.
    lua_callk(L, 0, LUA_MULTRET, 0, dofilecont);
    return dofilecont(L);
}

static int luaB_rawequal(lua_State *L) {
    luaL_checkany(L, 1);
    luaL_checkany(L, 2);
    lua_pushboolean(L, lua_rawequal(L, 1, 2));
    return 1;
}

static int luaB_rawlen(lua_State *L) {
    int t = lua_type(L, 1);
    luaL_argcheck(L, t == LUA_TTABLE || t == LUA_TSTRING, 1, "table or string expected");
    lua_pushinteger(L, (lua_Integer)lua_rawlen(L, 1));
    return 1;
}

static int luaB_rawget(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_rawget(L, 1);
    return 1;
}

static int luaB_rawset(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    luaL_checkany(L, 3);
    // Drops extra arguments so that key and value are on top; after the store only the table is
    // left, and it is returned.
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 1;
}

static int luaB_select(lua_State *L) {
    int n = lua_gettop(L);
    if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
        lua_pushnumber(L, whole(n - 1));
        return 1;
    }
    int i = luaL_checkint(L, 1);
    printf("n: %d i:%d\n", n, i);
    // n counts the selector too. For select(-1, a, b, c) n is 4 and i becomes 3, so one value, c,
    // is returned; select(2, a, b, c) returns b and c. An index past the end gives no results.
    if (i < 0)
        i = n + i;
    else if (i > n)
        i = n;
    luaL_argcheck(L, 1 <= i, 1, "index out of range");
    return n - i;
}

static int finishpcall(lua_State *L, int status) {
    // The results may have filled the stack. If no slot is left for the status, they are dropped
    // and the call reports failure.
    if (!lua_checkstack(L, 1)) {
        lua_settop(L, 0);
        lua_pushboolean(L, 0);
        lua_pushstring(L, "stack overflow");
        return 2;
    }
    lua_pushboolean(L, status);
    lua_replace(L, 1);
    return lua_gettop(L);
}

static int pcallcont(lua_State *L) {
    int status = lua_getctx(L, NULL);
    // After a yield, LUA_YIELD means that the call finished normally, and another status is an
    // error.
    return finishpcall(L, status == LUA_YIELD);
}

static int luaB_pcall(lua_State *L) {
    luaL_checkany(L, 1);
    lua_pushnil(L);
    lua_insert(L, 1);  // room for the status
    // The count leaves out the status slot and the function: pcall(f, a, b) has four slots here
    // and passes two arguments.
    int status = lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, 0, pcallcont);
    return finishpcall(L, status == LUA_OK);
}

static int luaB_xpcall(lua_State *L) {
    int n = lua_gettop(L);
    luaL_argcheck(L, n >= 2, 2, "value expected");
    lua_pushvalue(L, 1);  // f, handler, args..., f
    lua_copy(L, 2, 1);    // handler, handler, args..., f
    lua_replace(L, 2);    // handler, f, args...
    // The handler in slot 1 serves the call, and finishpcall later overwrites that slot with the
    // status. With f, handler and one argument n is 3, so one argument is passed.
    int status = lua_pcallk(L, n - 2, LUA_MULTRET, 1, 0, pcallcont);
    return finishpcall(L, status == LUA_OK);
}

static int luaB_tostring(lua_State *L) {
    luaL_checkany(L, 1);
    luaL_tolstring(L, 1, NULL);
    return 1;
}

static const luaL_Reg base_funcs[] = {
    {"assert", luaB_assert},
    {"collectgarbage", luaB_collectgarbage},
    {"dofile", luaB_dofile},
    {"error", luaB_error},
    {"getmetatable", luaB_getmetatable},
    {"ipairs", luaB_ipairs},
    {"loadfile", luaB_loadfile},
    {"load", luaB_load},
    {"next", luaB_next},
    {"pairs", luaB_pairs},
    {"pcall", luaB_pcall},
    {"print", luaB_print},
    {"rawequal", luaB_rawequal},
    {"rawlen", luaB_rawlen},
    {"rawget", luaB_rawget},
    {"rawset", luaB_rawset},
    {"select", luaB_select},
    {"setmetatable", luaB_setmetatable},
    {"tonumber", luaB_tonumber},
    {"tostring", luaB_tostring},
    {"type", luaB_type},
    {"xpcall", luaB_xpcall},
    {NULL, NULL},
};

int luaopen_base(lua_State *L) {
    // The globals table is pushed twice: lua_setfield uses up the second as the value of "_G", and
    // the first remains as the target and the result.
    lua_pushglobaltable(L);
    lua_pushglobaltable(L);
    lua_setfield(L, -2, "_G");
    luaL_setfuncs(L, base_funcs, 0);
    lua_pushliteral(L, LUA_VERSION);
    lua_setfield(L, -2, "_VERSION");
    return 1;
}
