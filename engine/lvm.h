// The interpreter. Owned by the interpreter's author.
#pragma once

#include "engine/ldo.h"
#include "engine/lobject.h"
#include "engine/lopcodes.h"
#include "engine/ltm.h"

#define tostring(L, o) (ttisstring(o) || (luaV_tostring(L, o)))
#define tonumber(o, n) (ttisnumber(o) || (((o) = luaV_tonumber(o, n)) != NULL))
#define equalobj(L, o1, o2) (ttisequal(o1, o2) && luaV_equalobj_(L, o1, o2))
#define luaV_rawequalobj(o1, o2) equalobj(NULL, o1, o2)

LUAI_FUNC int luaV_equalobj_(lua_State *L, const TValue *t1, const TValue *t2);
LUAI_FUNC int luaV_lessthan(lua_State *L, const TValue *l, const TValue *r);
LUAI_FUNC int luaV_lessequal(lua_State *L, const TValue *l, const TValue *r);
LUAI_FUNC const TValue *luaV_tonumber(const TValue *obj, TValue *n);
LUAI_FUNC int luaV_tostring(lua_State *L, StkId obj);
LUAI_FUNC void luaV_gettable(lua_State *L, const TValue *t, TValue *key, StkId val);
LUAI_FUNC void luaV_settable(lua_State *L, const TValue *t, TValue *key, StkId val);
LUAI_FUNC void luaV_finishOp(lua_State *L);
// luaV_finishOp for inst, a CALL of ci whose callee yielded: with a fixed number of results
// the top goes back to the frame's top. In line for the resume of a native yield.
static inline void luaV_finishcall(lua_State *L, CallInfo *ci, Instruction inst) {
    if (GETARG_C(inst) - 1 >= 0) L->top = ci->top;
}
// luaV_execute is declared in engine/ldo.h, whose inline call enters it.
// The dispatch table for a thread with this hook mask (lua_State.dispatch).
LUAI_FUNC const void *const *luaV_dispatch(int hookmask);
LUAI_FUNC void luaV_concat(lua_State *L, int total);
LUAI_FUNC void luaV_arith(lua_State *L, StkId ra, const TValue *rb, const TValue *rc, TMS op);
LUAI_FUNC void luaV_objlen(lua_State *L, StkId ra, const TValue *rb);
