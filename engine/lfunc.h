// Prototypes, closures and upvalues.
#pragma once

#include "engine/lgc.h"
#include "engine/lobject.h"

// Block sizes of closures: this host's bytes and the nominal ones.
#define sizeCclosure(n) zn_sz(sizeof(CClosure) + sizeof(TValue) * ((n) > 0 ? (n)-1 : 0), ZN_NS_CCLOSURE(n))
#define sizeLclosure(n) zn_sz(sizeof(LClosure) + sizeof(TValue *) * ((n) > 0 ? (n)-1 : 0), ZN_NS_LCLOSURE(n))
#define sizeUpVal() zn_sz(sizeof(UpVal), ZN_NS_UPVAL)
#define sizeProto() zn_sz(sizeof(Proto), ZN_NS_PROTO)

LUAI_FUNC Proto *luaF_newproto(lua_State *L);
LUAI_FUNC Closure *luaF_newCclosure(lua_State *L, int nelems);

static inline Closure *luaF_newLclosure(lua_State *L, int n) {
    Closure *c = &luaC_newobj(L, LUA_TLCL, sizeLclosure(n), NULL, 0)->cl;
    c->l.p = NULL;
    c->l.code = NULL;
    c->l.nupvalues = cast_byte(n);
    while (n--) c->l.upvals[n] = NULL;
    return c;
}
// A closure's function, once the function is complete.
static inline void luaF_setproto(LClosure *cl, Proto *p) {
    cl->p = p;
    cl->numparams = p->numparams;
    cl->is_vararg = p->is_vararg;
    cl->maxstacksize = p->maxstacksize;
    cl->hasinner = p->sizep > 0;
    cl->code = p->code;
}
LUAI_FUNC UpVal *luaF_newupval(lua_State *L);
LUAI_FUNC UpVal *luaF_findupval(lua_State *L, StkId level);
LUAI_FUNC void luaF_close(lua_State *L, StkId level);
LUAI_FUNC void luaF_freeproto(lua_State *L, Proto *f);

// An open upvalue leaves the global ring of open upvalues.
static inline void luaF_unlinkupval(UpVal *uv) {
    uv->u.l.next->u.l.prev = uv->u.l.prev;
    uv->u.l.prev->u.l.next = uv->u.l.next;
}

static inline void luaF_freeupval(lua_State *L, UpVal *uv) {
    if (uv->v != &uv->u.value) luaF_unlinkupval(uv);  // still open
    luaC_freeblock(L, uv, sizeUpVal());
}
LUAI_FUNC const char *luaF_getlocalname(const Proto *func, int local_number, int pc);
