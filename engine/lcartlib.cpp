// Library functions that carts see. Integer arguments are floors of 16.16 numbers;
// the coroutine library's own failures carry the "corolib: " prefix and no place.
#include "engine/lcartlib.h"

#include <string.h>

#include "engine/lapi.h"
#include "engine/lauxlib.h"
#include "engine/lgc.h"
#include "engine/lstate.h"
#include "engine/lstring.h"
#include "engine/lsub.h"

// Every other call of sub, apart so that the usual one saves few registers.
static __attribute__((noinline)) int sub_general(lua_State *L) {
    size_t l;
    const char *s = luaL_checklstring(L, 1, &l);
    lua_Integer start = zn_sub_posrelat(luaL_checkinteger(L, 2), l);
    lua_Integer end = zn_sub_posrelat(luaL_optinteger(L, 3, -1), l);
    if (start < 1) start = 1;
    if (end > (lua_Integer)l) end = (lua_Integer)l;
    if (start <= end)
        lua_pushlstring(L, s + start - 1, (size_t)(end - start + 1));
    else
        lua_pushliteral(L, "");
    return 1;
}

int str_sub(lua_State *L) {
    StkId a = L->ci->func + 1;
    ptrdiff_t nargs = L->top - a;
    if (zn_sub_usual(a, nargs)) {
        TString *r = zn_sub_piece(L, a, nargs);
        setsvalue2s(L, L->top, r);
        L->top++;
        return 1;
    }
    return sub_general(L);
}

int luaB_next(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    api_settop(L, 2);
    if (lua_next(L, 1)) return 2;
    lua_pushnil(L);
    return 1;
}

int luaB_pairs(lua_State *L) {
    if (!luaL_getmetafield(L, 1, "__pairs")) {
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_pushcfunction(L, luaB_next);
        lua_pushvalue(L, 1);
        lua_pushnil(L);
    } else {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 3);
    }
    return 3;
}

int luaB_type(lua_State *L) {
    luaL_checkany(L, 1);
    int t = api_type(L, 1);
    const char *name = lua_typename(L, t);
    api_pushcached(L, ZN_SLOT_TYPE + t, name, strlen(name));
    return 1;
}

int luaB_assert(lua_State *L) {
    if (lua_toboolean(L, 1)) return lua_gettop(L);
    const char *text = lua_gettop(L) >= 2 ? lua_tolstring(L, 2, NULL) : "";
    if (zento_assert_hook) zento_assert_hook(text);
    return luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
}

int luaB_setmetatable(lua_State *L) {
    // The constructor's case, a table without a metatable given a table or nil, needs none of
    // the checks below: none can fail and there is no __metatable to look for.
    StkId a = L->ci->func + 1;
    // lua_settop and lua_setmetatable's steps are made here, on the known slots.
    if (L->top - a >= 2 && ttistable(a) && hvalue(a)->metatable == NULL && (ttistable(a + 1) || ttisnil(a + 1))) {
        luaC_settablemeta(L, hvalue(a), ttisnil(a + 1) ? NULL : hvalue(a + 1));
        L->top = a + 1;  // the table is the result
        return 1;
    }
    int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
    if (luaL_getmetafield(L, 1, "__metatable")) return luaL_error(L, "cannot change a protected metatable");
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

int luaB_getmetatable(lua_State *L) {
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    luaL_getmetafield(L, 1, "__metatable");
    return 1;
}

lua_State *zento_running_coroutine = NULL;

// The coroutine argument: read from the stack in the usual case, else through the API
// with its error.
static inline lua_State *getco(lua_State *L) {
    StkId o = L->ci->func + 1;
    if (o < L->top && ttisthread(o)) return thvalue(o);
    lua_State *co = lua_tothread(L, 1);
    luaL_argcheck(L, co, 1, "coroutine expected");
    return co;
}

// A resume is two stack checks and two moves around lua_resume; their usual cases are made
// here on the states, as lua_checkstack and lua_xmove make them.
static inline int checkstack(lua_State *L, int n) {
    if (L->stack_last - L->top <= n) return lua_checkstack(L, n);
    if (L->ci->top < L->top + n) L->ci->top = L->top + n;
    return 1;
}

static inline void xmove(lua_State *from, lua_State *to, int n) {
    if (from == to) return;
    from->top -= n;
    for (int i = 0; i < n; i++) setobj2s(to, to->top++, from->top + i);
}

static inline int nvalues(lua_State *L) { return cast_int(L->top - (L->ci->func + 1)); }

static inline int resumeco(lua_State *L, lua_State *co, int narg) {
    if (!checkstack(co, narg)) {
        lua_pushliteral(L, "corolib: too many arguments to resume");
        return -1;
    }
    if (co->status == LUA_OK && nvalues(co) == 0) {
        lua_pushliteral(L, "corolib: cannot resume dead coroutine");
        return -1;
    }
    xmove(L, co, narg);
    lua_State *outer = zento_running_coroutine;
    zento_running_coroutine = co;
    int status = lua_resume(co, L, narg);  // never jumps out, so the running one is put back
    zento_running_coroutine = outer;
    if (status == LUA_OK || status == LUA_YIELD) {
        int nres = nvalues(co);
        if (!checkstack(L, nres + 1)) {
            lua_pop(co, nres);
            lua_pushliteral(L, "corolib: too many results to resume");
            return -1;
        }
        xmove(co, L, nres);
        return nres;
    }
    lua_xmove(co, L, 1);
    return -1;
}

int auxresume(lua_State *L, lua_State *co, int narg) { return resumeco(L, co, narg); }

int luaB_coresume(lua_State *L) {
    lua_State *co = getco(L);
    int r = resumeco(L, co, nvalues(L) - 1);
    if (r < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    setbvalue(L->top, 1);
    L->top++;
    if (r > 0) lua_insert(L, -(r + 1));  // with no results true is already in place
    return r + 1;
}

int luaB_cocreate(lua_State *L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State *NL = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, NL, 1);
    return 1;
}

// Carts ask costatus in tight loops; its four answers are remembered per state (slots 0-3).
#define pushstatus(L, slot, s) api_pushcached(L, slot, "" s, sizeof(s) - 1)

int luaB_costatus(lua_State *L) {
    lua_State *co = getco(L);
    if (L == co) {
        pushstatus(L, 0, "running");
        return 1;
    }
    switch (co->status) {
    case LUA_YIELD: pushstatus(L, 1, "suspended"); break;
    case LUA_OK: {
        lua_Debug ar;
        if (lua_getstack(co, 0, &ar) > 0)
            pushstatus(L, 2, "normal");
        else if (lua_gettop(co) == 0)
            pushstatus(L, 3, "dead");
        else
            pushstatus(L, 1, "suspended");
        break;
    }
    default: pushstatus(L, 3, "dead"); break;
    }
    return 1;
}

int db_traceback(lua_State *L) {
    int arg = 0;
    lua_State *L1 = L;
    if (lua_isthread(L, 1)) {
        arg = 1;
        L1 = lua_tothread(L, 1);
    }
    const char *msg = lua_tostring(L, arg + 1);
    if (msg == NULL && !lua_isnoneornil(L, arg + 1)) {
        lua_pushvalue(L, arg + 1);
    } else {
        int level = (int)luaL_optinteger(L, arg + 2, (L == L1) ? 1 : 0);
        luaL_traceback(L, L1, msg, level);
    }
    return 1;
}

void zento_open_cartlib(lua_State *L) {
    for (const zento_cartlib_entry &r : zento_cartlib) {
        lua_pushcfunction(L, r.func);
        lua_setglobal(L, r.name);
    }
}
