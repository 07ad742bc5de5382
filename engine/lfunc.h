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
// A new open upvalue made (its list `made`) for level, linked into a thread's open list at pp
// and at the front of the global ring.
static inline void luaF_linkopen(global_State *g, UpVal *uv, GCObject *made, GCObject **pp, StkId level) {
    uv->next = *pp;
    *pp = made;
    uv->v = level;
    uv->u.l.prev = &g->uvhead;
    uv->u.l.next = g->uvhead.u.l.next;
    uv->u.l.next->u.l.prev = uv;
    g->uvhead.u.l.next = uv;
}
// Inline in its one caller, the making of a closure, which would otherwise pay a call for each.
static inline UpVal *luaF_findupval(lua_State *L, StkId level) {
    global_State *g = G(L);
    GCObject **pp = &L->openupval;
    UpVal *p;
    while (*pp != NULL && (p = gco2uv(*pp))->v >= level) {
        GCObject *o = obj2gco(p);
        if (p->v == level) {
            if (isdead(g, o)) changewhite(o);  // judged dead in this cycle: revive it
            return p;
        }
        pp = &p->next;
    }
    // Not found: a new open upvalue at this point of the thread's list (kept deepest first),
    // and at the front of the global ring. A refused block's emergency collection may free
    // dead open upvalues, the one pp lies in among them: then the place is found again.
    unsigned int emergencies = g->gcemergencies;
    GCObject *made = NULL;
    UpVal *uv = &luaC_newobj(L, LUA_TUPVAL, sizeUpVal(), &made, 0)->uv;
    if (g->gcemergencies != emergencies) {
        pp = &L->openupval;
        while (*pp != NULL && gco2uv(*pp)->v > level) pp = &gco2uv(*pp)->next;
    }
    luaF_linkopen(g, uv, made, pp, level);
    return uv;
}

// An open upvalue of L at level or above: one that a close at level would close.
static inline int luaF_openfrom(lua_State *L, StkId level) {
    return L->openupval != NULL && gco2uv(L->openupval)->v >= level;
}

// The upvalue for level that a closure made just before its frame returns needs, the frame
// having no other open upvalue and this being the closure's last new one: made closed, with
// the value and in the place in allgc that the return's close would give it, when nothing
// can run before that return (no collector step due, no hook to fire, no emergency
// collection in between); else open, as luaF_findupval makes it.
static inline UpVal *luaF_returnupval(lua_State *L, StkId level) {
    global_State *g = G(L);
    unsigned int emergencies = g->gcemergencies;
    GCObject *made = NULL;
    UpVal *uv = &luaC_newobj(L, LUA_TUPVAL, sizeUpVal(), &made, 0)->uv;
    int mask = L->hookmask;  // read after the block: the allocator may charge the countdown
    if (__builtin_expect(g->gcemergencies == emergencies && g->GCdebt <= 0 && !(mask & LUA_MASKLINE) &&
                             (!(mask & LUA_MASKCOUNT) || L->hookcount > 1),
                         1)) {
        setobj(L, &uv->u.value, level);
        uv->v = &uv->u.value;
        uv->next = g->allgc;
        g->allgc = made;
        return uv;
    }
    // Every open upvalue lies below level: this one goes first, as in luaF_findupval.
    luaF_linkopen(g, uv, made, &L->openupval, level);
    return uv;
}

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
