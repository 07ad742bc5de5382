// Incremental tri-colour collector with weak tables, ephemerons, finalizers and a
// generational mode. Pacing constants are the fixed figures of the 32-bit machine.
#include "engine/lgc.h"

#include <string.h>

#include "engine/ldebug.h"
#include "engine/ldo.h"
#include "engine/lfunc.h"
#include "engine/lmem.h"
#include "engine/lobject.h"
#include "engine/lstate.h"
#include "engine/lstring.h"
#include "engine/ltable.h"
#include "engine/ltm.h"
#include "engine/lzio.h"

#ifndef NDEBUG
#include <stdio.h>
#include <stdlib.h>
#define lua_check(c)                                      \
    do {                                                  \
        if (!(c)) {                                       \
            fprintf(stderr, "collector: %s fails\n", #c); \
            abort();                                      \
        }                                                 \
    } while (0)
#else
#define lua_check(c) ((void)0)
#endif

#define GCSWEEPMAX 80
#define GCSWEEPCOST 5
#define GCFINALIZENUM 4
#define PAUSEADJ 100
#define GC_MAXDEBT 0x7FFFFFFC

// Traversal charges in the 32-bit layout's bytes; they only pace the steps.
#define TRAV_TABLE 32
#define TRAV_TVALUE 8
#define TRAV_NODE 20
#define TRAV_THREAD 112
#define TRAV_CALLINFO 36
#define TRAV_PROTO 76
#define TRAV_UPVAL 24
#define TRAV_PTR 4

#define TRAV_PREFETCH_LOG2 5  // node arrays of 32 nodes and more prefetch their keys
#define TRAV_PREFETCH_AHEAD 16

#define maskcolors (~(bitmask(OLDBIT) | WHITEBITS))
#define makewhite(g, x) (gch(x)->marked = cast_byte((gch(x)->marked & maskcolors) | luaC_white(g)))
#define white2gray(x) resetbits(gch(x)->marked, WHITEBITS)
#define black2gray(x) resetbits(gch(x)->marked, WHITEBITS)
#define isfinalized(x) testbit(gch(x)->marked, FINALIZEDBIT)
#define checkdeadkey(n) ((void)0)
#define checkconsistency(obj) ((void)0)
#define markvalue(g, o)                                 \
    {                                                   \
        checkconsistency(o);                            \
        if (valiswhite(g, o)) markwhite(g, gcvalue(o)); \
    }
#define markobject(g, t)                                             \
    {                                                                \
        if ((t) && iswhite(g, obj2gco(t))) markwhite(g, obj2gco(t)); \
    }
#define gnodelast(h) gnode(h, cast(size_t, sizenode(h)))
#define linktable(h, p) ((h)->gclist = *(p), *(p) = obj2gco(h))

static void reallymarkobject(global_State *g, GCObject *o);

// The marks of the kinds reached most: a string turns black at once (every key is one),
// and a table, a script closure or a coroutine goes on the gray list by its own link.
static inline void blackenshort(global_State *g, GCObject *o) {
    lu_byte m = gch(o)->marked;
    g->gcstrmarked += !testbit(m, FIXEDBIT);  // only short strings are fixed
    gch(o)->marked = cast_byte((m & ~WHITEBITS) | luaC_black(g));
    g->GCmemtrav += 16 + gco2ts(o)->len + 1;
}

static inline void blackenlong(global_State *g, GCObject *o) {
    g->gcmarked++;
    gch(o)->marked = cast_byte((gch(o)->marked & ~WHITEBITS) | luaC_black(g));
    g->GCmemtrav += 16 + gco2ts(o)->len + 1;
}

static inline void pushgray(global_State *g, GCObject *o, GCObject **gclist) {
    white2gray(o);
    g->gcmarked++;
    *gclist = g->gray;
    g->gray = o;
}

static inline void markwhite(global_State *g, GCObject *o) {
    int tt = gch(o)->tt;
    if (tt == LUA_TSHRSTR) {
        blackenshort(g, o);
    } else if (tt == LUA_TLNGSTR) {
        blackenlong(g, o);
    } else if (tt == LUA_TTABLE || tt == LUA_TLCL) {
        pushgray(g, o, tt == LUA_TTABLE ? &gco2t(o)->gclist : &gco2lcl(o)->gclist);
    } else if (tt == LUA_TTHREAD) {
        pushgray(g, o, &gco2th(o)->gclist);
        gco2th(o)->gcinuse = -1;  // until this cycle's mark counts it
    } else {
        reallymarkobject(g, o);
    }
}

// A white value found in a table, marked as markwhite would: its tag tells the common
// kinds without the object's own type byte. Node values test for a table first (the
// records' nested ones), array slots for strings first (lines of text).
template <bool tablefirst>
static inline void markwhitevalue(global_State *g, GCObject *o, int tag) {
    if (tablefirst && tag == ctb(LUA_TTABLE))
        pushgray(g, o, &gco2t(o)->gclist);
    else if (tag == ctb(LUA_TSHRSTR))
        blackenshort(g, o);
    else if (!tablefirst && tag == ctb(LUA_TLNGSTR))
        blackenlong(g, o);
    else if (!tablefirst && tag == ctb(LUA_TTABLE))
        pushgray(g, o, &gco2t(o)->gclist);
    else if (tag == ctb(LUA_TLCL))
        pushgray(g, o, &gco2lcl(o)->gclist);
    else
        markwhite(g, o);
}

// What a strong table's traversal charges to the collector's work.
static inline lu_mem tablecharge(const Table *h) {
    return TRAV_TABLE + (lu_mem)TRAV_TVALUE * h->sizearray + (lu_mem)TRAV_NODE * sizenode(h);
}

static void setpause(global_State *g, long long estimate) {
    long long threshold;
    estimate = estimate / PAUSEADJ;
    threshold = estimate * g->gcpause;
    if (threshold > GC_MAXDEBT) threshold = GC_MAXDEBT;
    long long debt = -(threshold - (long long)gettotalbytes(g));
    if (debt > GC_MAXDEBT) debt = GC_MAXDEBT;
    if (debt < -GC_MAXDEBT) debt = -GC_MAXDEBT;
    luaE_setdebt(g, (l_mem)debt);
}

// A dead key keeps its object pointer so that `next` can still find its place.
static void removeentry(global_State *g, Node *n) {
    if (valiswhite(g, gkey(n))) setdeadvalue(gkey(n));
}

// Strings are values, never weak; any other white collectable is cleared from weak tables.
static int iscleared(global_State *g, const TValue *o) {
    if (!iscollectable(o)) return 0;
    if (ttisstring(o)) {
        markobject(g, rawtsvalue(o));
        return 0;
    }
    return iswhite(g, gcvalue(o));
}

void luaC_barrier_(lua_State *L, GCObject *o, GCObject *v) {
    global_State *g = G(L);
    if (keepinvariantout(g))
        reallymarkobject(g, v);
    else
        makewhite(g, o);
}

void luaC_barrierback_(lua_State *L, GCObject *o) {
    global_State *g = G(L);
    black2gray(o);
    gco2t(o)->gclist = g->grayagain;
    g->grayagain = o;
}

void luaC_barrierproto_(lua_State *L, Proto *p, Closure *c) {
    global_State *g = G(L);
    if (p->cache == NULL) {
        luaC_objbarrier(L, p, c);
    } else {
        black2gray(obj2gco(p));
        p->gclist = g->grayagain;
        g->grayagain = obj2gco(p);
    }
}

void luaC_checkupvalcolor(global_State *g, UpVal *uv) {
    GCObject *o = obj2gco(uv);
    if (isgray(o)) {
        if (keepinvariant(g)) {
            resetoldbit(o);
            gray2black(g, o);
            markvalue(g, uv->v);
        } else
            makewhite(g, o);
    }
}

static void reallymarkobject(global_State *g, GCObject *o) {
    lu_mem size;
    white2gray(o);
    if (gch(o)->tt == LUA_TSHRSTR)
        g->gcstrmarked += !testbit(gch(o)->marked, FIXEDBIT);  // only short strings are fixed
    else
        g->gcmarked++;
    switch (gch(o)->tt) {
    case LUA_TSHRSTR:
    case LUA_TLNGSTR: size = 16 + gco2ts(o)->len + 1; break;
    case LUA_TUSERDATA: {
        Table *mt = gco2u(o)->metatable;
        markobject(g, mt);
        markobject(g, gco2u(o)->env);
        size = 24 + gco2u(o)->len;
        break;
    }
    case LUA_TUPVAL: {
        UpVal *uv = gco2uv(o);
        markvalue(g, uv->v);
        if (uv->v != &uv->u.value) return;  // open upvalues are never black
        size = TRAV_UPVAL;
        break;
    }
    case LUA_TLCL:
        gco2lcl(o)->gclist = g->gray;
        g->gray = o;
        return;
    case LUA_TCCL:
        gco2ccl(o)->gclist = g->gray;
        g->gray = o;
        return;
    case LUA_TTABLE: linktable(gco2t(o), &g->gray); return;
    case LUA_TTHREAD:
        gco2th(o)->gcinuse = -1;  // until this cycle's mark counts it
        gco2th(o)->gclist = g->gray;
        g->gray = o;
        return;
    case LUA_TPROTO:
        gco2p(o)->gclist = g->gray;
        g->gray = o;
        return;
    default: return;
    }
    gray2black(g, o);
    g->GCmemtrav += size;
}

static void markmt(global_State *g) {
    for (int i = 0; i < LUA_NUMTAGS; i++) markobject(g, g->mt[i]);
}

static void markbeingfnz(global_State *g) {
    for (GCObject *o = g->tobefnz; o != NULL; o = gch(o)->next) {
        if (!iswhite(g, o)) g->gcmarked--;  // marked again below
        makewhite(g, o);
        reallymarkobject(g, o);
    }
}

// Open upvalues of threads that may be dead: their values must survive this cycle.
static void remarkupvals(global_State *g) {
    for (UpVal *uv = g->uvhead.u.l.next; uv != &g->uvhead; uv = uv->u.l.next)
        if (isgray(obj2gco(uv))) markvalue(g, uv->v);
}

static void restartcollection(global_State *g) {
    g->gray = g->grayagain = NULL;
    g->weak = g->allweak = g->ephemeron = NULL;
    g->gcmarked = 0;
    g->gcstrmarked = 0;
    markobject(g, g->mainthread);
    markvalue(g, &g->l_registry);
    markmt(g);
    markbeingfnz(g);
}

static void traverseweakvalue(global_State *g, Table *h) {
    Node *n, *limit = gnodelast(h);
    int hasclears = (h->sizearray > 0);
    for (n = gnode(h, 0); n < limit; n++) {
        if (ttisnil(gval(n)))
            removeentry(g, n);
        else {
            markvalue(g, gkey(n));
            if (!hasclears && iscleared(g, gval(n))) hasclears = 1;
        }
    }
    if (hasclears)
        linktable(h, &g->weak);
    else
        linktable(h, &g->grayagain);
}

static int traverseephemeron(global_State *g, Table *h) {
    int marked = 0, hasclears = 0, prop = 0;
    Node *n, *limit = gnodelast(h);
    for (int i = 0; i < h->sizearray; i++) {
        if (valiswhite(g, &h->array[i])) {
            marked = 1;
            reallymarkobject(g, gcvalue(&h->array[i]));
        }
    }
    for (n = gnode(h, 0); n < limit; n++) {
        if (ttisnil(gval(n)))
            removeentry(g, n);
        else if (iscleared(g, gkey(n))) {
            hasclears = 1;
            if (valiswhite(g, gval(n))) prop = 1;
        } else if (valiswhite(g, gval(n))) {
            marked = 1;
            reallymarkobject(g, gcvalue(gval(n)));
        }
    }
    // Always on some list: a table left gray on none gets no barrier and is never traversed
    // again, which generational mode (no restart between cycles) would make permanent.
    if (prop)
        linktable(h, &g->ephemeron);
    else if (hasclears)
        linktable(h, &g->allweak);
    else
        linktable(h, &g->grayagain);
    return marked;
}

// A white table without a metatable found in a node's value that holds nothing white (a
// record's table of flags, whose field names the records before it marked): traversed
// from the gray list it would mark nothing, so it turns black at once, without the push
// and the pop. The look ends, marking nothing, at its first white key or value: such a
// table goes on the gray list as before, for what it reaches is marked in the gray list's
// order (a prototype's closure cache and a removed key's death depend on it). Only for a
// propagation of the whole list: a step's charge would change.
static inline bool blackleaf(global_State *g, Table *h, const int white) {
    for (int i = 0; i < h->sizearray; i++) {
        const TValue *o = &h->array[i];
        if (iscollectable(o) && (gcvalue(o)->gch.marked & white)) return false;
    }
    if (h->lsizenode >= TRAV_PREFETCH_LOG2) return false;
    const Node *n = gnode(h, 0), *limit = gnodelast(h);
    do {
        if (iscollectable(gkey(n)) && (gcvalue(gkey(n))->gch.marked & white)) return false;
        if (iscollectable(gval(n)) && (gcvalue(gval(n))->gch.marked & white)) return false;
    } while (++n < limit);
    gch(obj2gco(h))->marked = cast_byte((gch(obj2gco(h))->marked & ~WHITEBITS) | luaC_black(g));
    g->gcmarked++;
    g->GCmemtrav += tablecharge(h);
    return true;
}

// A white value that is such a table, blackened by blackleaf; false for anything else.
static inline bool blackenedleaf(global_State *g, const TValue *v, const int white) {
    return rttype(v) == ctb(LUA_TTABLE) && gco2t(gcvalue(v))->metatable == NULL &&
        blackleaf(g, gco2t(gcvalue(v)), white);
}

// A node of a small strong table. The nil value's test only where the key is white: an
// entry with a nil value and a white key is removed (the key goes dead, as removeentry
// does), and any other entry with a nil value has nothing to mark. The keys are mostly
// field names that many tables share, marked already: the loop's straight line is a
// node with a marked key and a value that is no object (one taken branch, the loop's).
// whole: a propagation of the whole gray list (see blackleaf).
template <bool whole>
__attribute__((always_inline)) static inline void marknode(global_State *g, Node *n, const int white) {
    if (__builtin_expect(iscollectable(gkey(n)) != 0, 1) &&
        __builtin_expect((gcvalue(gkey(n))->gch.marked & white) != 0, 0)) {
        if (ttisnil(gval(n)))
            setdeadvalue(gkey(n));
        else
            markwhite(g, gcvalue(gkey(n)));
    }
    if (__builtin_expect(iscollectable(gval(n)) != 0, 0) && (gcvalue(gval(n))->gch.marked & white)) {
        if (!(whole && blackenedleaf(g, gval(n), white))) markwhitevalue<true>(g, gcvalue(gval(n)), rttype(gval(n)));
    }
}

// A large node array (the globals, a library) is mostly keys of strings made long ago,
// each a miss on a cold cache: asked for some nodes ahead, the misses overlap. The
// values gain nothing from it (mostly functions, or not collectable).
__attribute__((noinline)) static void traverselargenodes(global_State *g, Node *n, Node *limit) {
    for (; n < limit - TRAV_PREFETCH_AHEAD; n++) {
        const Node *a = n + TRAV_PREFETCH_AHEAD;
        if (iscollectable(gkey(a))) __builtin_prefetch(gcvalue(gkey(a)), 1);
        if (ttisnil(gval(n)))
            removeentry(g, n);
        else {
            markvalue(g, gkey(n));
            markvalue(g, gval(n));
        }
    }
    for (; n < limit; n++) {
        if (ttisnil(gval(n)))
            removeentry(g, n);
        else {
            markvalue(g, gkey(n));
            markvalue(g, gval(n));
        }
    }
}

// The white cannot change while marking: the caller's copy stays in a register (the
// marks' byte stores would make the compiler load it again for every value).
template <bool whole = false>
__attribute__((always_inline)) static inline void traversestrongtable(global_State *g, Table *h, const int white) {
    Node *n, *limit = gnodelast(h);
    // Backwards: the gray list gives them back in the order they were made, which is the
    // order of their addresses, so the traversal reads memory forwards.
    // The array's base in a local too: read through h, it was loaded again for every slot.
    const int sizearray = h->sizearray;
    if (sizearray > 0) {
        const TValue *const array = h->array;
        const TValue *o = array + sizearray;
        do {
            --o;
            // the tag byte tested alone, so that its word is read only for a white value
            if ((*reinterpret_cast<const lu_byte *>(&rttype(o)) & BIT_ISCOLLECTABLE) &&
                (gcvalue(o)->gch.marked & white))
                markwhitevalue<false>(g, gcvalue(o), rttype(o));
        } while (o != array);
    }
    if (h->lsizenode >= TRAV_PREFETCH_LOG2) return traverselargenodes(g, gnode(h, 0), limit);
    n = gnode(h, 0);
    do marknode<whole>(g, n, white);  // never empty: a table without nodes has the one dummy node
    while (++n < limit);
}

static lu_mem traversetable(global_State *g, Table *h) {
    const char *weakkey, *weakvalue;
    const TValue *mode = gfasttm(g, h->metatable, TM_MODE);
    markobject(g, h->metatable);
    if (mode && ttisstring(mode) &&
        ((weakkey = strchr(svalue(mode), 'k')), (weakvalue = strchr(svalue(mode), 'v')), (weakkey || weakvalue))) {
        black2gray(obj2gco(h));
        if (!weakkey)
            traverseweakvalue(g, h);
        else if (!weakvalue)
            traverseephemeron(g, h);
        else
            linktable(h, &g->allweak);
    } else
        traversestrongtable(g, h, luaC_white(g));
    return tablecharge(h);
}

static lu_mem traverseproto(global_State *g, Proto *f) {
    if (f->cache && iswhite(g, obj2gco(f->cache))) f->cache = NULL;  // let the cached closure go
    markobject(g, f->source);
    for (int i = 0; i < f->sizek; i++) markvalue(g, &f->k[i]);
    for (int i = 0; i < f->sizeupvalues; i++) markobject(g, f->upvalues[i].name);
    for (int i = 0; i < f->sizep; i++) markobject(g, f->p[i]);
    for (int i = 0; i < f->sizelocvars; i++) markobject(g, f->locvars[i].varname);
    return TRAV_PROTO + 4 * f->sizecode + TRAV_PTR * f->sizep + TRAV_TVALUE * f->sizek + 4 * f->sizelineinfo +
        12 * f->sizelocvars + 8 * f->sizeupvalues;
}

static lu_mem traverseCclosure(global_State *g, CClosure *cl) {
    for (int i = 0; i < cl->nupvalues; i++) markvalue(g, &cl->upvalue[i]);
    return 16 + TRAV_TVALUE * cl->nupvalues;
}

static lu_mem traverseLclosure(global_State *g, LClosure *cl) {
    markobject(g, cl->p);
    for (int i = 0; i < cl->nupvalues; i++) {
        UpVal *uv = cl->upvals[i];
        if (uv == NULL || !iswhite(g, obj2gco(uv))) continue;
        if (uv->v != &uv->u.value) {
            reallymarkobject(g, obj2gco(uv));
            continue;
        }
        // closed: black at once, as reallymarkobject makes it
        g->gcmarked++;
        gch(obj2gco(uv))->marked = cast_byte((gch(obj2gco(uv))->marked & ~WHITEBITS) | luaC_black(g));
        markvalue(g, uv->v);
        g->GCmemtrav += TRAV_UPVAL;
    }
    return 16 + TRAV_PTR * cl->nupvalues;
}

static lu_mem traversestack(global_State *g, lua_State *th) {
    int n = 0;
    StkId o = th->stack;
    if (o == NULL) return 1;
    if (g->gcfull && g->gcstate == GCSatomic) {
        // The atomic phase of a full collection propagates the whole gray list: a table
        // that holds nothing white (a coroutine's own record, once the first one marked
        // its field names) turns black at once, as blackleaf does for a node's value.
        const int white = luaC_white(g);
        for (; o < th->top; o++) {
            if (!iscollectable(o) || !(gcvalue(o)->gch.marked & white)) continue;
            if (!blackenedleaf(g, o, white)) markwhite(g, gcvalue(o));
        }
    } else {
        for (; o < th->top; o++) markvalue(g, o);
    }
    if (g->gcstate == GCSatomic) {
        // Whole slots cleared (nil is the zero tag): one block store, not a store a slot.
        static_assert(LUA_TNIL == 0, "nil is the zero tag");
        StkId lim = th->stack + th->stacksize;
        if (o < lim) memset(static_cast<void *>(o), 0, sizeof(TValue) * static_cast<size_t>(lim - o));
        // counted while marking, so that the shrinking at the cycle's end walks no calls again
        if (g->gcfull && th->gcinuse < 0) th->gcinuse = luaD_stackinuse(th);
    } else {
        for (CallInfo *ci = &th->base_ci; ci != th->ci; ci = ci->next) n++;
    }
    return TRAV_THREAD + (lu_mem)TRAV_TVALUE * th->stacksize + (lu_mem)TRAV_CALLINFO * n;
}

// A full collection runs no code between its propagation and its atomic phase, which
// traverses every thread again: the first traversal would find the same stack, so it is
// left to the second, and only its charge is counted here, with the slots in use that
// luaD_stackinuse would count on the same walk.
static lu_mem chargestack(lua_State *th) {
    int n = 0;
    if (th->stack == NULL) return 1;
    StkId lim = th->top;
    CallInfo *ci = &th->base_ci;
    for (; ci != th->ci; ci = ci->next) {
        n++;
        if (lim < ci->top) lim = ci->top;
    }
    if (lim < ci->top) lim = ci->top;
    th->gcinuse = cast_int(lim - th->stack) + 1;
    return TRAV_THREAD + (lu_mem)TRAV_TVALUE * th->stacksize + (lu_mem)TRAV_CALLINFO * n;
}

// white and black are the collector's, read once by a caller that marks many objects.
template <bool whole = false>
__attribute__((always_inline)) static inline void propagatemark(global_State *g, const int white, const lu_byte black) {
    lu_mem size;
    GCObject *o = g->gray;
    // gray2black, with the black read once
    gch(o)->marked |= black;
    if (__builtin_expect(gch(o)->tt == LUA_TTABLE && gco2t(o)->metatable == NULL, 1)) {  // most of what is gray
        Table *h = gco2t(o);
        g->gray = h->gclist;
        traversestrongtable<whole>(g, h, white);
        g->GCmemtrav += tablecharge(h);
        return;
    }
    switch (gch(o)->tt) {
    case LUA_TTABLE: {
        Table *h = gco2t(o);
        g->gray = h->gclist;
        if (h->metatable == NULL) {  // most tables: no weak mode to look up
            traversestrongtable(g, h, white);
            size = tablecharge(h);
        } else {
            size = traversetable(g, h);
        }
        break;
    }
    case LUA_TLCL: {
        LClosure *cl = gco2lcl(o);
        g->gray = cl->gclist;
        size = traverseLclosure(g, cl);
        break;
    }
    case LUA_TCCL: {
        CClosure *cl = gco2ccl(o);
        g->gray = cl->gclist;
        size = traverseCclosure(g, cl);
        break;
    }
    case LUA_TTHREAD: {
        lua_State *th = gco2th(o);
        g->gray = th->gclist;
        black2gray(o);
        if (!g->gcfull) {
            th->gclist = g->grayagain;
            g->grayagain = o;
            size = traversestack(g, th);
        } else if (g->gcstate == GCSpropagate) {
            th->gclist = g->grayagain;
            g->grayagain = o;
            size = chargestack(th);
        } else {
            // The atomic phase of a full collection: nothing runs before the sweep or
            // endcyclewithoutdead whitens every thread, so it needs no list to be found on.
            size = traversestack(g, th);
        }
        break;
    }
    case LUA_TPROTO: {
        Proto *p = gco2p(o);
        g->gray = p->gclist;
        size = traverseproto(g, p);
        break;
    }
    default: return;
    }
    g->GCmemtrav += size;
}

static void propagateall(global_State *g) {
    const int white = luaC_white(g);
    const lu_byte black = luaC_black(g);
    while (g->gray) propagatemark<true>(g, white, black);
}

static void propagatelist(global_State *g, GCObject *l) {
    g->gray = l;
    propagateall(g);
}

// Every table on the weak lists is traversed again, which links it back onto its list.
static void retraversegrays(global_State *g) {
    GCObject *weak = g->weak;
    GCObject *allweak = g->allweak;
    GCObject *grayagain = g->grayagain;
    GCObject *ephemeron = g->ephemeron;
    g->weak = g->allweak = g->ephemeron = NULL;
    g->grayagain = NULL;
    propagateall(g);
    propagatelist(g, grayagain);
    propagatelist(g, weak);
    propagatelist(g, allweak);
    propagatelist(g, ephemeron);
}

static void convergeephemerons(global_State *g) {
    int changed;
    do {
        GCObject *w;
        GCObject *next = g->ephemeron;
        g->ephemeron = NULL;
        changed = 0;
        while ((w = next) != NULL) {
            next = gco2t(w)->gclist;
            if (traverseephemeron(g, gco2t(w))) {
                propagateall(g);
                changed = 1;
            }
        }
    } while (changed);
}

static void clearkeys(global_State *g, GCObject *l, GCObject *f) {
    for (; l != f; l = gco2t(l)->gclist) {
        Table *h = gco2t(l);
        Node *n, *limit = gnodelast(h);
        for (n = gnode(h, 0); n < limit; n++) {
            if (!ttisnil(gval(n)) && (iscleared(g, gkey(n)))) {
                setnilvalue(gval(n));
                removeentry(g, n);
            }
        }
    }
}

static void clearvalues(global_State *g, GCObject *l, GCObject *f) {
    for (; l != f; l = gco2t(l)->gclist) {
        Table *h = gco2t(l);
        Node *n, *limit = gnodelast(h);
        for (int i = 0; i < h->sizearray; i++) {
            TValue *o = &h->array[i];
            if (iscleared(g, o)) setnilvalue(o);
        }
        for (n = gnode(h, 0); n < limit; n++) {
            if (!ttisnil(gval(n)) && iscleared(g, gval(n))) {
                setnilvalue(gval(n));
                removeentry(g, n);
            }
        }
    }
}

static void freeother(lua_State *L, GCObject *o) {
    switch (gch(o)->tt) {
    case LUA_TPROTO: luaF_freeproto(L, gco2p(o)); break;
    case LUA_TCCL: luaC_freeblock(L, o, sizeCclosure(gco2ccl(o)->nupvalues)); break;
    case LUA_TTABLE: luaH_free(L, gco2t(o)); break;
    case LUA_TTHREAD: luaE_freethread(L, gco2th(o)); break;
    case LUA_TUSERDATA: luaC_freeblock(L, o, sizeudata(gco2u(o))); break;
    default: break;
    }
}

// The kinds that scripts drop by the million are freed in the sweep's own loop.
// The caller takes the object off gcobjects.
static inline void freeobj(lua_State *L, GCObject *o) {
    int tt = gch(o)->tt;
    if (tt == LUA_TTABLE) {  // the most of what dies, before the tests for the others
        luaH_free(L, gco2t(o));
        return;
    }
    switch (tt) {
    case LUA_TLCL: luaC_freeblock(L, o, sizeLclosure(gco2lcl(o)->nupvalues)); break;
    case LUA_TUPVAL: luaF_freeupval(L, gco2uv(o)); break;
    case LUA_TSHRSTR:
        G(L)->strt.nuse--;
        luaC_freeblock(L, o, sizestring(gco2ts(o)));
        break;
    case LUA_TLNGSTR: luaC_freeblock(L, o, sizestring(gco2ts(o))); break;
    default: freeother(L, o); break;
    }
}

#define sweepwholelist(L, p) sweeplist(L, p, (lu_mem)-1)
static GCObject **sweeplist(lua_State *L, GCObject **p, lu_mem count);

static void sweepthread(lua_State *L, lua_State *L1) {
    if (L1->stack == NULL) return;
    if (L1->openupval != NULL) sweepwholelist(L, &L1->openupval);  // most coroutines have none
    luaE_freeCI(L1);
    if (G(L)->gckind != KGC_EMERGENCY) luaD_shrinkstack(L1);
}

// sweepthread in a full collection that found nothing dead: every thread was marked in
// it and nothing has run since, so the slots in use that its mark counted still hold.
static void sweepmarkedthread(lua_State *L, lua_State *L1) {
    if (L1->stack == NULL) return;
    if (L1->openupval != NULL) sweepwholelist(L, &L1->openupval);
    if (L1->ci->next != NULL) luaE_freeCI(L1);
    if (G(L)->gckind == KGC_EMERGENCY) return;
    lua_check(L1->gcinuse > 0);  // counted by this cycle's mark
    luaD_shrinkstackto(L1, L1->gcinuse);
}

// The dead test of a sweep as a mask and a value: no pattern matches when nothing is dead.
#define deadmaskof(dw) ((dw) ? (dw) | bitmask(FIXEDBIT) : 0)
#define deadvalueof(dw) ((dw) ? (dw) : -1)

static GCObject **sweeplist(lua_State *L, GCObject **p, lu_mem count) {
    global_State *g = G(L);
    int dw = g->gcdeadwhite;
    int toclear, toset, tostop;
    lu_mem freed = 0;
    if (dw == GCDEADALL) {
        while (*p != NULL && count-- > 0) {
            GCObject *curr = *p;
            *p = gch(curr)->next;
            freeobj(L, curr);
            freed++;
        }
        g->gcobjects -= freed;
        return (*p == NULL) ? NULL : p;
    }
    const int deadmask = deadmaskof(dw), deadvalue = deadvalueof(dw);
    if (isgenerational(g)) {
        toclear = ~0;
        toset = bitmask(OLDBIT);
        tostop = bitmask(OLDBIT);
    } else {
        toclear = maskcolors;
        toset = luaC_white(g);
        tostop = 0;
    }
    while (*p != NULL && count-- > 0) {
        GCObject *curr = *p;
        int marked = gch(curr)->marked;
        if ((marked & deadmask) == deadvalue) {
            *p = gch(curr)->next;
            freeobj(L, curr);
            freed++;
        } else {
            if (testbits(marked, tostop)) {
                g->gcobjects -= freed;
                return NULL;
            }
            if (gch(curr)->tt == LUA_TTHREAD) sweepthread(L, gco2th(curr));
            // marked objects carry the current white already: most need no store
            int now = (marked & toclear) | toset;
            if (now != marked) gch(curr)->marked = cast_byte(now);
            p = &gch(curr)->next;
        }
    }
    g->gcobjects -= freed;
    return (*p == NULL) ? NULL : p;
}

// sweepwholelist of each of n string buckets, in one loop: strings are never threads.
// The dead are unlinked first and freed after the walk, in the same order: with no call
// inside it, the walk keeps its state in registers.
template <bool gen>
static void sweepchains(lua_State *L, GCObject **bucket, int n) {
    global_State *g = G(L);
    const int dw = g->gcdeadwhite;
    const int toclear = gen ? ~0 : maskcolors;
    const int toset = gen ? bitmask(OLDBIT) : luaC_white(g);
    const int tostop = gen ? bitmask(OLDBIT) : 0;
    const int deadmask = deadmaskof(dw), deadvalue = deadvalueof(dw);
    // Outside generational mode the dead carry the other white (or nothing is dead), and
    // a string with the current white alone (marked in the cycle, or made since) is
    // neither dead nor recoloured: one test passes it over.
    const int other = luaC_white(g) ^ WHITEBITS;
    lua_check(gen || dw == 0 || dw == other);
    GCObject *dead = NULL;
    GCObject **deadtail = &dead;
    for (GCObject **end = bucket + n; bucket < end; bucket++) {
        GCObject *curr = *bucket;
        if (curr == NULL) continue;  // about half of a small heap's buckets
        GCObject **p = bucket;
        do {
            int marked = gch(curr)->marked;
            if (!gen && !(marked & (other | bitmask(OLDBIT)))) {
                lua_check((marked & WHITEBITS) == luaC_white(g));  // strings are never left gray
                p = &gch(curr)->next;
                continue;
            }
            if ((marked & deadmask) == deadvalue) {
                *p = gch(curr)->next;
                *deadtail = curr;
                deadtail = &gch(curr)->next;
            } else {
                if (testbits(marked, tostop)) break;
                int now = (marked & toclear) | toset;
                if (now != marked) gch(curr)->marked = cast_byte(now);
                p = &gch(curr)->next;
            }
        } while ((curr = *p) != NULL);
    }
    *deadtail = NULL;
    // The count of strings once at the end (nothing reads it while the allocator frees).
    lu_mem freed = 0;
    for (GCObject *o = dead; o != NULL; freed++) {
        GCObject *next = gch(o)->next;
        luaC_freeblockg(g, o, sizestring(gco2ts(o)));
        o = next;
    }
    g->strt.nuse -= cast(lu_int32, freed);
    g->gcobjects -= freed;
}

static void sweepstrings(lua_State *L, GCObject **bucket, int n) {
    if (isgenerational(G(L)))
        sweepchains<true>(L, bucket, n);
    else
        sweepchains<false>(L, bucket, n);
}

static GCObject **sweeptolive(lua_State *L, GCObject **p, int *n) {
    GCObject **old = p;
    int i = 0;
    do {
        i++;
        p = sweeplist(L, p, 1);
    } while (p == old);
    if (n) *n += i;
    return p;
}

static void checkSizes(lua_State *L) {
    global_State *g = G(L);
    if (g->gckind != KGC_EMERGENCY) {
        int hs = g->strt.size / 2;
        if (g->strt.nuse < cast(lu_int32, hs)) luaS_halve(L);
        luaZ_freebuffer(L, &g->buff);
    }
}

static GCObject *udata2finalize(global_State *g) {
    GCObject *o = g->tobefnz;
    g->tobefnz = gch(o)->next;
    gch(o)->next = g->allgc;
    g->allgc = o;
    resetbit(gch(o)->marked, SEPARATED);
    if (!keepinvariantout(g)) makewhite(g, o);
    return o;
}

static void dothecall(lua_State *L, void *ud) {
    (void)ud;
    luaD_call(L, L->top - 2, 0, 0);
}

// The console's watch over finalizers, run in place of the thread's own hooks (lua.h).
lua_Hook zento_finalizer_hook = NULL;
int zento_finalizer_hook_count = 0;

static void GCTM(lua_State *L, int propagateerrors) {
    global_State *g = G(L);
    const TValue *tm;
    TValue v;
    setgcovalue(L, &v, udata2finalize(g));
    tm = luaT_gettmbyobj(L, &v, TM_GC);
    if (tm != NULL && ttisfunction(tm)) {
        int status;
        int running = g->gcrunning;
        // The console collects between resumes, on a main thread that may be suspended: the
        // finalizer runs above the suspended frames as on a running thread.
        lu_byte oldstatus = L->status;
        // The finalizer runs with the thread's hooks off (the console's watch, when set, runs
        // in their place). Afterwards the thread's hook settings, its countdown (when a watch
        // ran in place of its hook) and the place its line hook saw last are what they were: the interrupted function must not find
        // oldpc inside the finalizer's code, which may be freed by then.
        lu_byte oldallowhook = L->allowhook;
        const Instruction *oldpc = L->oldpc;
        lua_Hook oldhook = L->hook;
        int oldmask = L->hookmask, oldbase = L->basehookcount, oldcount = L->hookcount;
        lua_Hook watch = zento_finalizer_hook;
        if (watch) {
            lua_sethook(L, watch, LUA_MASKCOUNT, zento_finalizer_hook_count);
            L->allowhook = 1;
        } else {
            L->allowhook = 0;
        }
        L->status = LUA_OK;
        g->gcrunning = 0;
        setobj2s(L, L->top, tm);
        setobj2s(L, L->top + 1, &v);
        L->top += 2;
        status = luaD_pcall(L, dothecall, NULL, savestack(L, L->top - 2), 0);
        L->status = oldstatus;
        if (watch) {
            lua_sethook(L, oldhook, oldmask, oldbase);
            L->hookcount = oldcount;
        }
        L->allowhook = oldallowhook;
        L->oldpc = oldpc;
        g->gcrunning = running;
        if (status != LUA_OK && propagateerrors) {
            if (status == LUA_ERRRUN) {
                const char *msg = (ttisstring(L->top - 1)) ? svalue(L->top - 1) : "no message";
                luaO_pushfstring(L, "error in __gc metamethod (%s)", msg);
                status = LUA_ERRGCMM;
            }
            luaD_throw(L, status);
        }
    }
}

static void separatetobefnz(lua_State *L, int all) {
    global_State *g = G(L);
    GCObject **p = &g->finobj;
    GCObject *curr;
    GCObject **lastnext = &g->tobefnz;
    while (*lastnext != NULL) lastnext = &gch(*lastnext)->next;
    while ((curr = *p) != NULL) {
        if (!(iswhite(g, curr) || all))
            p = &gch(curr)->next;
        else {
            l_setbit(gch(curr)->marked, FINALIZEDBIT);
            *p = gch(curr)->next;
            gch(curr)->next = *lastnext;
            *lastnext = curr;
            lastnext = &gch(curr)->next;
        }
    }
}

void luaC_checkfinalizer(lua_State *L, GCObject *o, Table *mt) {
    global_State *g = G(L);
    if (testbit(gch(o)->marked, SEPARATED) || isfinalized(o) || gfasttm(g, mt, TM_GC) == NULL) return;
    GCObject **p;
    for (p = &g->allgc; *p != o; p = &gch(*p)->next) {
    }
    // The sweep may have just passed o; it resumes from o's predecessor, not o's new list.
    if (issweepphase(g) && g->sweepgc == &gch(o)->next) g->sweepgc = p;
    *p = gch(o)->next;
    gch(o)->next = g->finobj;
    g->finobj = o;
    l_setbit(gch(o)->marked, SEPARATED);
    if (!keepinvariant(g))
        makewhite(g, o);
    else
        resetoldbit(o);
}

// A sweep whose mark reached every short string: the string table's walk would find no
// dead and change only the colour of fixed strings that were not marked, which is done
// here at once. The sweep's steps over the table still come and count as they would.
static int nodeadstrings(global_State *g, int dw) {
    if (dw == 0 || isgenerational(g) || g->nfixedstr > ZN_FIXEDSTR) return 0;
    if ((lu_mem)g->strt.nuse != g->gcstrmarked + (lu_mem)g->nfixedstr) return 0;
    for (int i = 0; i < g->nfixedstr; i++) makewhite(g, obj2gco(g->fixedstr[i]));
#ifndef NDEBUG
    for (int i = 0; i < g->strt.size; i++)
        for (GCObject *o = g->strt.hash[i]; o != NULL; o = gch(o)->next) {
            lua_check(!isdeadm(dw, gch(o)->marked));
            lua_check(gch(o)->marked == ((gch(o)->marked & maskcolors) | luaC_white(g)));
        }
#endif
    return 1;
}

// dw: the white of the dead; 0 when marking is given up and everything turns white.
static int entersweep(lua_State *L, int dw) {
    global_State *g = G(L);
    int n = 0;
    luaS_settle(L);  // the sweep frees in the merged chains' order
    g->gcdeadwhite = cast_byte(dw);
    g->gcstate = GCSsweepstring;
    g->sweepstrgc = 0;
    g->gcstrnodead = cast_byte(nodeadstrings(g, dw));
    luaS_forget(g);  // dead strings are freed from here on
    g->sweepfin = sweeptolive(L, &g->finobj, &n);
    g->sweepgc = sweeptolive(L, &g->allgc, &n);
    return n;
}

static void callallpendingfinalizers(lua_State *L, int propagateerrors) {
    global_State *g = G(L);
    while (g->tobefnz) {
        resetoldbit(g->tobefnz);
        GCTM(L, propagateerrors);
    }
}

void luaC_freeallobjects(lua_State *L) {
    global_State *g = G(L);
    separatetobefnz(L, 1);
    callallpendingfinalizers(L, 0);
    g->gcdeadwhite = GCDEADALL;
    g->gckind = KGC_NORMAL;
    sweepwholelist(L, &g->finobj);
    sweepwholelist(L, &g->allgc);
    sweepwholelist(L, &g->mainthread->openupval);
    luaS_settle(L);
    for (int i = 0; i < g->strt.size; i++) sweepwholelist(L, &g->strt.hash[i]);
}

#ifndef NDEBUG
static lu_mem countlive(lua_State *L);
#endif

static l_mem atomic(lua_State *L) {
    global_State *g = G(L);
    g->icepoch++;  // weak entries are cleared and dead tables freed from here on
    long long work = -(long long)g->GCmemtrav;
    GCObject *origweak, *origall;
    markobject(g, L);
    markvalue(g, &g->l_registry);
    markmt(g);
    remarkupvals(g);
    propagateall(g);
    work += g->GCmemtrav;
    retraversegrays(g);
    work -= g->GCmemtrav;
    convergeephemerons(g);
    clearvalues(g, g->weak, NULL);
    clearvalues(g, g->allweak, NULL);
    origweak = g->weak;
    origall = g->allweak;
    work += g->GCmemtrav;
    separatetobefnz(L, 0);
    markbeingfnz(g);
    propagateall(g);
    work -= g->GCmemtrav;
    convergeephemerons(g);
    clearkeys(g, g->ephemeron, NULL);
    clearkeys(g, g->allweak, NULL);
    clearvalues(g, g->weak, origweak);
    clearvalues(g, g->allweak, origall);
    if (!isgenerational(g)) luaC_setwhite(g, otherwhite(g));
    work += g->GCmemtrav;
#ifndef NDEBUG
    // The mark's counts decide whether a full collection may leave out its sweep: they
    // must be what it marked, however it reached each object.
    if (g->gcfull && !isgenerational(g)) lua_check(g->gcmarked + g->gcstrmarked == countlive(L));
#endif
    return (l_mem)work;
}

static GCObject *nextgray(GCObject *o) {
    switch (gch(o)->tt) {
    case LUA_TTABLE: return gco2t(o)->gclist;
    case LUA_TTHREAD: return gco2th(o)->gclist;
    case LUA_TLCL: return gco2lcl(o)->gclist;
    case LUA_TCCL: return gco2ccl(o)->gclist;
    case LUA_TPROTO: return gco2p(o)->gclist;
    default: return NULL;
    }
}

#ifndef NDEBUG
// The objects not dead (the fixed strings left out, as the mark's count leaves them out).
static lu_mem countlive(lua_State *L) {
    global_State *g = G(L);
    int dw = luaC_black(g);
    lu_mem n = 1;  // the main thread
    GCObject *lists[] = {g->allgc, g->finobj, g->tobefnz};
    for (GCObject *l : lists)
        for (GCObject *o = l; o != NULL; o = gch(o)->next) n += !isdeadm(dw, gch(o)->marked);
    const int nbuckets = g->strt.unmerged ? 3 * g->strt.size : g->strt.size;
    for (int i = 0; i < nbuckets; i++) {
        GCObject *first = i < g->strt.size ? g->strt.hash[i] : g->strt.unmerged[i - g->strt.size];
        for (GCObject *o = first; o != NULL; o = gch(o)->next)
            if (!testbit(gch(o)->marked, FIXEDBIT)) n += !isdeadm(dw, gch(o)->marked);
    }
    for (lua_State *th = g->mainthread; th != NULL; th = th == g->mainthread ? g->threads : th->nextthread)
        for (GCObject *o = th->openupval; o != NULL; o = gch(o)->next) n += !isdeadm(dw, gch(o)->marked);
    return n;
}

// The count that let a sweep be skipped must be right: no dead object anywhere.
static void checknodead(lua_State *L) {
    global_State *g = G(L);
    int dw = luaC_black(g);
    lu_mem n = 1;  // the main thread
    GCObject *lists[] = {g->allgc, g->finobj, g->tobefnz};
    for (GCObject *l : lists) {
        for (GCObject *o = l; o != NULL; o = gch(o)->next) {
            lua_check(!isdeadm(dw, gch(o)->marked));
            n++;
        }
    }
    const int nbuckets = g->strt.unmerged ? 3 * g->strt.size : g->strt.size;
    for (int i = 0; i < nbuckets; i++) {
        GCObject *first = i < g->strt.size ? g->strt.hash[i] : g->strt.unmerged[i - g->strt.size];
        for (GCObject *o = first; o != NULL; o = gch(o)->next) {
            if (testbit(gch(o)->marked, FIXEDBIT)) continue;
            lua_check(!isdeadm(dw, gch(o)->marked));
            n++;
        }
    }
    for (lua_State *th = g->mainthread; th != NULL; th = th == g->mainthread ? g->threads : th->nextthread) {
        for (GCObject *o = th->openupval; o != NULL; o = gch(o)->next) {
            lua_check(!isdeadm(dw, gch(o)->marked));
            n++;
        }
    }
    lua_check(n == g->gcobjects);
}
#endif

// A full collection whose mark phase left nothing dead: every marked object carries the
// new white already, so the sweep has only its other work to do, in its order: the gray
// turn white, each thread (newest first, the main thread last) frees its spare call
// records and shrinks its stack, and the string table and buffer shrink.
static void endcyclewithoutdead(lua_State *L) {
    global_State *g = G(L);
#ifndef NDEBUG
    checknodead(L);
#endif
    GCObject *graylists[] = {g->grayagain, g->weak, g->allweak, g->ephemeron};
    for (GCObject *l : graylists)
        for (GCObject *o = l; o != NULL; o = nextgray(o)) makewhite(g, o);
    g->gcstate = GCSsweep;  // what sweepthread and the stack's shrinking expect
    for (lua_State *th = g->threads; th != NULL; th = th->nextthread) {
        sweepmarkedthread(L, th);
        makewhite(g, obj2gco(th));
    }
    sweepmarkedthread(L, g->mainthread);
    makewhite(g, obj2gco(g->mainthread));
    checkSizes(L);
    g->gcstate = GCSpause;
}

static lu_mem singlestep(lua_State *L) {
    global_State *g = G(L);
    switch (g->gcstate) {
    case GCSpause:
        g->GCmemtrav = (lu_mem)g->strt.size * TRAV_PTR;
        restartcollection(g);
        g->gcstate = GCSpropagate;
        return g->GCmemtrav;
    case GCSpropagate:
        if (g->gray) {
            lu_mem oldtrav = g->GCmemtrav;
            propagatemark(g, luaC_white(g), luaC_black(g));
            return g->GCmemtrav - oldtrav;
        } else {
            lu_mem work;
            int sw;
            g->gcstate = GCSatomic;
            g->GCestimate = g->GCmemtrav;
            work = (lu_mem)atomic(L);
            g->GCestimate += work;
            if (g->gcfull && !isgenerational(g) && g->gcmarked + g->gcstrmarked == g->gcobjects) {
                endcyclewithoutdead(L);
                return work;
            }
            // generational mode keeps its whites: its dead are the current white
            sw = entersweep(L, isgenerational(g) ? luaC_white(g) : luaC_black(g));
            return work + (lu_mem)sw * GCSWEEPCOST;
        }
    case GCSsweepstring: {
        int i = g->sweepstrgc < g->strt.size ? g->strt.size - g->sweepstrgc : 0;
        if (i > GCSWEEPMAX) i = GCSWEEPMAX;
        if (!g->gcstrnodead) sweepstrings(L, g->strt.hash + g->sweepstrgc, i);
        g->sweepstrgc += i;
        if (g->sweepstrgc >= g->strt.size) g->gcstate = GCSsweepudata;
        return (lu_mem)i * GCSWEEPCOST;
    }
    case GCSsweepudata:
        if (g->sweepfin) {
            g->sweepfin = sweeplist(L, g->sweepfin, GCSWEEPMAX);
            return GCSWEEPMAX * GCSWEEPCOST;
        }
        g->gcstate = GCSsweep;
        return 0;
    case GCSsweep:
        if (g->sweepgc) {
            g->sweepgc = sweeplist(L, g->sweepgc, GCSWEEPMAX);
            return GCSWEEPMAX * GCSWEEPCOST;
        } else {
            GCObject *mt = obj2gco(g->mainthread);
            sweeplist(L, &mt, 1);
            checkSizes(L);
            g->gcdeadwhite = 0;
            g->gcstate = GCSpause;
            return GCSWEEPCOST;
        }
    default: return 0;
    }
}

void luaC_runtilstate(lua_State *L, int statesmask) {
    global_State *g = G(L);
    while (!testbit(statesmask, g->gcstate)) {
        // Nothing runs between these steps: the gray objects go in one loop, not one a step.
        if (g->gcstate == GCSpropagate) propagateall(g);
        singlestep(L);
    }
}

static void generationalcollection(lua_State *L) {
    global_State *g = G(L);
    if (g->GCestimate == 0) {
        luaC_fullgc(L, 0);
        g->GCestimate = gettotalbytes(g);
    } else {
        lu_mem estimate = g->GCestimate;
        luaC_runtilstate(L, bitmask(GCSpause));
        g->gcstate = GCSpropagate;
        if (gettotalbytes(g) > (estimate / 100) * g->gcmajorinc)
            g->GCestimate = 0;
        else
            g->GCestimate = estimate;
    }
    setpause(g, gettotalbytes(g));
}

static void incstep(lua_State *L) {
    global_State *g = G(L);
    long long debt = g->GCdebt;
    int stepmul = g->gcstepmul;
    if (stepmul < 40) stepmul = 40;
    debt = (debt / STEPMULADJ) + 1;
    debt = (debt < GC_MAXDEBT / stepmul) ? debt * stepmul : GC_MAXDEBT;
    do {
        // The gray objects one by one here, as singlestep would take them, without its
        // call and switch for each of them; marking leaves the state as it is.
        if (g->gcstate == GCSpropagate) {
            while (g->gray) {
                lu_mem oldtrav = g->GCmemtrav;
                propagatemark(g, luaC_white(g), luaC_black(g));
                debt -= (long long)(lu_mem)(g->GCmemtrav - oldtrav);
                if (debt <= -GCSTEPSIZE) goto stepped;
            }
        }
        lu_mem work = singlestep(L);
        debt -= (long long)work;
    } while (debt > -GCSTEPSIZE && g->gcstate != GCSpause);
stepped:
    if (g->gcstate == GCSpause)
        setpause(g, g->GCestimate);
    else {
        debt = (debt / stepmul) * STEPMULADJ;
        luaE_setdebt(g, (l_mem)debt);
    }
}

void luaC_forcestep(lua_State *L) {
    global_State *g = G(L);
    if (isgenerational(g))
        generationalcollection(L);
    else
        incstep(L);
    for (int i = 0; g->tobefnz && (i < GCFINALIZENUM || g->gcstate == GCSpause); i++) GCTM(L, 1);
}

void luaC_step(lua_State *L) {
    global_State *g = G(L);
    if (g->gcrunning)
        luaC_forcestep(L);
    else
        luaE_setdebt(g, -GCSTEPSIZE);
}

void luaC_fullgc(lua_State *L, int isemergency) {
    global_State *g = G(L);
    int origkind = g->gckind;
    if (isemergency)
        g->gckind = KGC_EMERGENCY;
    else {
        g->gckind = KGC_NORMAL;
        callallpendingfinalizers(L, 1);
    }
    if (keepinvariant(g)) entersweep(L, 0);
    lu_byte wasfull = g->gcfull;
    g->gcfull = 1;
    luaC_runtilstate(L, bitmask(GCSpause));
    luaC_runtilstate(L, ~bitmask(GCSpause));
    luaC_runtilstate(L, bitmask(GCSpause));
    g->gcfull = wasfull;
    if (origkind == KGC_GEN) luaC_runtilstate(L, bitmask(GCSpropagate));
    g->gckind = origkind;
    setpause(g, gettotalbytes(g));
    if (!isemergency) callallpendingfinalizers(L, 1);
}

void luaC_changemode(lua_State *L, int mode) {
    global_State *g = G(L);
    if (mode == g->gckind) return;
    if (mode == KGC_GEN) {
        luaC_runtilstate(L, bitmask(GCSpropagate));
        g->GCestimate = gettotalbytes(g);
        g->gckind = KGC_GEN;
    } else {
        g->gckind = KGC_NORMAL;
        entersweep(L, 0);
        luaC_runtilstate(L, ~sweepphases);
    }
}
