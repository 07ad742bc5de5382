// Helpers of the native interface. Owned by the native interface's author.
#pragma once

#include "engine/llimits.h"
#include "engine/lstate.h"
#include "engine/lstring.h"
#include "engine/ltable.h"
#include "engine/lvm.h"

#define api_incr_top(L)                                       \
    {                                                         \
        L->top++;                                             \
        api_check(L, L->top <= L->ci->top, "stack overflow"); \
    }

#define adjustresults(L, nres)                                                 \
    {                                                                          \
        if ((nres) == LUA_MULTRET && L->ci->top < L->top) L->ci->top = L->top; \
    }

#define api_checknelems(L, n) api_check(L, (n) < (L->top - L->ci->func), "not enough elements in the stack")

// The small steps of the native interface, inline so that the libraries' hot paths take
// them without a call; the exported lua_* functions are these same bodies.

// The slot of an index, or luaO_nilobject for an absent argument or upvalue.
inline TValue *api_index2addr(lua_State *L, int idx) {
    CallInfo *ci = L->ci;
    if (idx > 0) {
        TValue *o = ci->func + idx;
        if (o >= L->top) return cast(TValue *, luaO_nilobject);
        return o;
    } else if (idx > LUA_REGISTRYINDEX) {
        return L->top + idx;
    } else if (idx == LUA_REGISTRYINDEX)
        return &G(L)->l_registry;
    else {
        idx = LUA_REGISTRYINDEX - idx;
        if (ttislcf(ci->func)) return cast(TValue *, luaO_nilobject);
        CClosure *func = clCvalue(ci->func);
        return (idx <= func->nupvalues) ? &func->upvalue[idx - 1] : cast(TValue *, luaO_nilobject);
    }
}

inline int api_gettop(lua_State *L) { return cast_int(L->top - (L->ci->func + 1)); }

inline int api_type(lua_State *L, int idx) {
    StkId o = api_index2addr(L, idx);
    return (o != luaO_nilobject ? ttypenv(o) : LUA_TNONE);
}

inline void api_insert(lua_State *L, int idx) {
    StkId p = api_index2addr(L, idx);
    for (StkId q = L->top; q > p; q--) setobjs2s(L, q, q - 1);
    setobjs2s(L, p, L->top);
}

inline void api_pushnumber(lua_State *L, lua_Number n) {
    setnvalue(L->top, n);
    api_incr_top(L);
}

inline lua_Integer api_tointegerx(lua_State *L, int idx, int *isnum) {
    TValue n;
    const TValue *o = api_index2addr(L, idx);
    if (tonumber(o, &n)) {
        if (isnum) *isnum = 1;
        return (lua_Integer)zn_num2int(nvalue(o));
    }
    if (isnum) *isnum = 0;
    return 0;
}

inline void api_settop(lua_State *L, int idx) {
    StkId func = L->ci->func;
    if (idx >= 0) {
        while (L->top < (func + 1) + idx) setnilvalue(L->top++);
        L->top = (func + 1) + idx;
    } else
        L->top += idx + 1;
}

inline void api_len(lua_State *L, int idx) {
    StkId t = api_index2addr(L, idx);
    luaV_objlen(L, L->top, t);
    api_incr_top(L);
}

// lua_zento_pushcached without its calls while no collector step is due and the string is
// remembered: the step would come first and could forget it.
inline void api_pushcached(lua_State *L, int slot, const char *s, size_t len) {
    global_State *g = G(L);
    TString *ts = g->strcache[slot];
    if (__builtin_expect(ts != NULL && g->GCdebt <= 0, 1)) {
        setsvalue2s(L, L->top, luaS_revive(g, ts));
        api_incr_top(L);
    } else
        lua_zento_pushcached(L, slot, s, len);
}

inline int api_pushplain(lua_State *L, int idx) {
    StkId o = api_index2addr(L, idx);
    int t = ttypenv(o);
    if (t != LUA_TSTRING && t != LUA_TNUMBER) return 0;
    Table *mt = G(L)->mt[t];
    if (mt != NULL) {
        // The name is looked up first only while it is remembered: a lookup has no effects,
        // and the collector's check cannot add a field.
        TString *name = G(L)->strcache[ZN_SLOT_TOSTRING];
        if (name == NULL || !ttisnil(luaH_getstr(mt, name))) return 0;
        api_pushcached(L, ZN_SLOT_TOSTRING, "__tostring", 10);  // as the search does
        L->top--;
        o = api_index2addr(L, idx);  // the collector may have moved the stack
    }
    setobj2s(L, L->top, o);
    api_incr_top(L);
    return 1;
}
