// Garbage collector interface (incremental, generational and emergency modes).
// Owned by the collector's author; the object model's code uses the macros below.
#pragma once

#include "engine/lobject.h"
#include "engine/lstate.h"
#include "engine/ltm.h"

// Debt steps are the described machine's figures, fixed (not derived from sizeof).
#define GCSTEPSIZE 1600
#define GCSTEPMUL 200
#define GCPAUSE 200
#define GCMAJORINC 200
#define STEPMULADJ 200

// Phases.
#define GCSpropagate 0
#define GCSatomic 1
#define GCSsweepstring 2
#define GCSsweepudata 3
#define GCSsweep 4
#define GCSpause 5

#define issweepphase(g) (GCSsweepstring <= (g)->gcstate && (g)->gcstate <= GCSsweep)
#define isgenerational(g) ((g)->gckind == KGC_GEN)
#define keepinvariant(g) (isgenerational(g) || g->gcstate <= GCSatomic)
#define keepinvariantout(g) ((g)->gcstate <= GCSatomic)
#define sweepphases (bitmask(GCSsweepstring) | bitmask(GCSsweepudata) | bitmask(GCSsweep))

#define resetbits(x, m) ((x) &= cast(lu_byte, ~(m)))
#define setbits(x, m) ((x) |= (m))
#define testbits(x, m) ((x) & (m))
#define bitmask(b) (1 << (b))
#define bit2mask(b1, b2) (bitmask(b1) | bitmask(b2))
#define l_setbit(x, b) setbits(x, bitmask(b))
#define resetbit(x, b) resetbits(x, bitmask(b))
#define testbit(x, b) testbits(x, bitmask(b))

// Mark byte.
#define WHITE0BIT 0
#define WHITE1BIT 1
#define BLACKBIT 2
#define FINALIZEDBIT 3
#define SEPARATED 4
#define FIXEDBIT 5
#define OLDBIT 6

#define WHITEBITS bit2mask(WHITE0BIT, WHITE1BIT)

// Colours. Marking gives an object the other white, the one that becomes current when
// the mark phase ends: a marked object is black until then and white for the next cycle
// at once, so the sweep only has to find the dead, and a full collection that finds
// none need not visit the live ones at all. Gray is neither white. Generational mode
// never swaps the whites: its black (old) objects stay black from one cycle to the next.
#define luaC_white(g) cast(lu_byte, (g)->currentwhite &WHITEBITS)
#define luaC_black(g) ((g)->gcblack)
// The black is kept beside the current white, for the barriers' test.
static inline void luaC_setwhite(global_State *g, int w) {
    g->currentwhite = cast_byte(w);
    g->gcblack = cast_byte((w ^ WHITEBITS) & WHITEBITS);
}

#define iswhite(g, x) testbits((x)->gch.marked, luaC_white(g))
#define isblack(g, x) testbits((x)->gch.marked, luaC_black(g))
#define isgray(x) (!testbits((x)->gch.marked, WHITEBITS))

#define isold(x) testbit((x)->gch.marked, OLDBIT)
#define resetoldbit(o) resetbit((o)->gch.marked, OLDBIT)

#define otherwhite(g) (g->currentwhite ^ WHITEBITS)
// Dead: carries the white that the sweep under way frees (none outside a sweep) and is
// not fixed.
#define isdeadm(dw, m) ((dw) != 0 && ((m) & ((dw) | bitmask(FIXEDBIT))) == (dw))
#define GCDEADALL 0xFF  // the sweep of lua_close: every object is dead
#define isdead(g, v) \
    ((g)->gcdeadwhite != 0 && ((g)->gcdeadwhite == GCDEADALL || isdeadm((g)->gcdeadwhite, (v)->gch.marked)))

#define changewhite(x) ((x)->gch.marked ^= WHITEBITS)
#define gray2black(g, x) setbits((x)->gch.marked, luaC_black(g))

#define valiswhite(g, x) (iscollectable(x) && iswhite(g, gcvalue(x)))

#define luaC_condGC(L, c)       \
    {                           \
        if (G(L)->GCdebt > 0) { \
            c;                  \
        };                      \
        condchangemem(L);       \
    }
#define luaC_checkGC(L) luaC_condGC(L, luaC_step(L);)

// The black test first: outside a mark phase nothing is black, and the value's header
// is not read.
#define luaC_barrier(L, p, v)                                                           \
    {                                                                                   \
        if (iscollectable(v) && isblack(G(L), obj2gco(p)) && iswhite(G(L), gcvalue(v))) \
            luaC_barrier_(L, obj2gco(p), gcvalue(v));                                   \
    }
#define luaC_barrierback(L, p, v)                                                                                \
    {                                                                                                            \
        if (iscollectable(v) && isblack(G(L), obj2gco(p)) && iswhite(G(L), gcvalue(v))) luaC_barrierback_(L, p); \
    }
#define luaC_objbarrier(L, p, o)                                                                              \
    {                                                                                                         \
        if (isblack(G(L), obj2gco(p)) && iswhite(G(L), obj2gco(o))) luaC_barrier_(L, obj2gco(p), obj2gco(o)); \
    }
#define luaC_objbarrierback(L, p, o)                                                         \
    {                                                                                        \
        if (isblack(G(L), obj2gco(p)) && iswhite(G(L), obj2gco(o))) luaC_barrierback_(L, p); \
    }
#define luaC_barrierproto(L, p, c)                                  \
    {                                                               \
        if (isblack(G(L), obj2gco(p))) luaC_barrierproto_(L, p, c); \
    }

LUAI_FUNC void luaC_freeallobjects(lua_State *L);
LUAI_FUNC void luaC_step(lua_State *L);
LUAI_FUNC void luaC_forcestep(lua_State *L);
LUAI_FUNC void luaC_runtilstate(lua_State *L, int statesmask);
LUAI_FUNC void luaC_fullgc(lua_State *L, int isemergency);
// New object of tag tt (its basic type is the allocator's kind) linked at the head of
// *list (allgc when list is null), `offset` bytes before the object in the block.
// Scripts make objects by the million, so this is luaM_newobject with nothing between
// the engine and the allocator but the count.
// luaM_realloc_ of a new block of the allocator's kind `kind`, inline: the call and the count.
static inline void *luaC_newblock(lua_State *L, int kind, zn_size sz) {
    global_State *g = G(L);
    void *raw = (*g->frealloc)(g->ud, NULL, (size_t)kind, sz.real, sz.nominal);
    if (__builtin_expect(raw == NULL, 0)) raw = luaM_refused_(L, NULL, zn_kind(kind), sz);
    g->GCdebt = (l_mem)((lu_mem)g->GCdebt + (lu_mem)sz.nominal);
    return raw;
}

static inline GCObject *luaC_newobj(lua_State *L, int tt, zn_size sz, GCObject **list, int offset) {
    global_State *g = G(L);
    char *raw = cast(char *, luaC_newblock(L, novariant(tt), sz));
    GCObject *o = obj2gco(raw + offset);
    if (list == NULL) list = &g->allgc;
    gch(o)->marked = luaC_white(g);
    g->gcobjects++;
    gch(o)->tt = tt;
    gch(o)->next = *list;
    *list = o;
    return o;
}

// luaM_free_ of an object's block, inline for the sweep's common kinds.
// Through g for loops of frees: no free changes it, so it need not be read again after each.
static inline void luaC_freeblockg(global_State *g, void *block, zn_size sz) {
    g->GCdebt = (l_mem)((lu_mem)g->GCdebt - (lu_mem)sz.nominal);
    (*g->frealloc)(g->ud, block, sz.real, 0, 0);
}
static inline void luaC_freeblock(lua_State *L, void *block, zn_size sz) { luaC_freeblockg(G(L), block, sz); }
LUAI_FUNC void luaC_barrier_(lua_State *L, GCObject *o, GCObject *v);
LUAI_FUNC void luaC_barrierback_(lua_State *L, GCObject *o);
LUAI_FUNC void luaC_barrierproto_(lua_State *L, Proto *p, Closure *c);
LUAI_FUNC void luaC_checkfinalizer(lua_State *L, GCObject *o, Table *mt);
// The steps of setting table h's metatable to mt (or none): lookups remembered through h
// are forgotten, the barrier, and the finalizer check unless mt's cache knows it has no __gc.
static inline void luaC_settablemeta(lua_State *L, Table *h, Table *mt) {
    zn_forget_lookups(L, h);
    h->metatable = mt;
    if (mt) {
        luaC_objbarrierback(L, obj2gco(h), mt);
        if (!(mt->flags & (1u << TM_GC))) luaC_checkfinalizer(L, obj2gco(h), mt);
    }
}
// The value slot of short-string key, new in h, when the key's main position is free: the
// key stored there (lookups remembered through h forgotten, the barrier), else NULL. The
// first step of luaH_newkey, in line for the interpreter's stores too.
static inline TValue *luaC_newstrslot(lua_State *L, Table *h, const TValue *key) {
    Node *mp = hashnode(h, rawtsvalue(key)->tsv.hash);
    if (!ttisnil(gval(mp)) || luaH_isdummy(mp)) return NULL;
    zn_forget_lookups(L, h);  // nodes may move
    setobj2t(L, gkey(mp), key);
    luaC_barrierback(L, obj2gco(h), key);
    return gval(mp);
}
LUAI_FUNC void luaC_checkupvalcolor(global_State *g, UpVal *uv);
LUAI_FUNC void luaC_changemode(lua_State *L, int mode);
