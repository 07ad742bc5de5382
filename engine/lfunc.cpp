// Prototypes, closures and upvalues.
#include "engine/lfunc.h"

#include <string.h>

#include "engine/lgc.h"
#include "engine/lmem.h"
#include "engine/lobject.h"
#include "engine/lstate.h"

// Builds and frees prototypes, C closures and upvalues. An upvalue is read through v, which points
// into a thread's stack while open; luaF_close moves the value into the upvalue and redirects v
// there.
Closure *luaF_newCclosure(lua_State *L, int n) {
    Closure *c = &luaC_newobj(L, LUA_TCCL, sizeCclosure(n), NULL, 0)->cl;
    c->c.nupvalues = cast_byte(n);
    return c;
}

UpVal *luaF_newupval(lua_State *L) {
    UpVal *uv = &luaC_newobj(L, LUA_TUPVAL, sizeUpVal(), NULL, 0)->uv;
    uv->v = &uv->u.value;
    setnilvalue(uv->v);
    return uv;
}

void luaF_close(lua_State *L, StkId level) {
    UpVal *uv;
    global_State *g = G(L);
    // The list runs deepest first, so the first upvalue below level ends the loop: slots 9, 7, 4
    // with level 7 close 9 and 7.
    while (L->openupval != NULL && (uv = gco2uv(L->openupval))->v >= level) {
        GCObject *o = obj2gco(uv);
        L->openupval = uv->next;
        if (isdead(g, o)) {
            g->gcobjects--;
            luaF_freeupval(L, uv);
        } else {
            // Unlinking comes first because the ring's links share the union u with the value
            // stored next.
            luaF_unlinkupval(uv);
            setobj(L, &uv->u.value, uv->v);
            uv->v = &uv->u.value;
            gch(o)->next = g->allgc;  // closed upvalues are ordinary objects
            g->allgc = o;
            if (isgray(o)) luaC_checkupvalcolor(g, uv);  // seldom: most are white
        }
    }
}

Proto *luaF_newproto(lua_State *L) {
    // Null arrays with zero sizes let traverseproto and luaF_freeproto cope with a partly filled
    // prototype.
    Proto *f = &luaC_newobj(L, LUA_TPROTO, sizeProto(), NULL, 0)->p;
    f->k = NULL;
    f->sizek = 0;
    f->p = NULL;
    f->sizep = 0;
    f->code = NULL;
    f->cache = NULL;
    f->sizecode = 0;
    f->lineinfo = NULL;
    f->sizelineinfo = 0;
    f->upvalues = NULL;
    f->sizeupvalues = 0;
    f->numparams = 0;
    f->is_vararg = 0;
    f->maxstacksize = 0;
    f->locvars = NULL;
    f->sizelocvars = 0;
    f->linedefined = 0;
    f->lastlinedefined = 0;
    f->source = NULL;
    f->gclist = NULL;
    return f;
}

void luaF_freeproto(lua_State *L, Proto *f) {
    luaM_freearray(L, f->code, f->sizecode);
    // Frees only the pointer array; nested prototypes are collected as objects themselves.
    luaM_freearray(L, f->p, f->sizep);
    luaM_freearray(L, f->k, f->sizek);
    luaM_freearray(L, f->lineinfo, f->sizelineinfo);
    luaM_freearray(L, f->locvars, f->sizelocvars);
    luaM_freearray(L, f->upvalues, f->sizeupvalues);
    luaM_free(L, f, sizeProto());
}

// Name of the local_number-th local variable live at instruction pc, or null.
const char *luaF_getlocalname(const Proto *f, int local_number, int pc) {
    // Stopping early relies on locvars being ordered by startpc. With ranges 0-10, 2-5 and 6-9
    // (ends exclusive), number 2 at pc 7 is the third entry.
    for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
        if (pc < f->locvars[i].endpc) {
            local_number--;
            if (local_number == 0) return getstr(f->locvars[i].varname);
        }
    }
    return NULL;
}
