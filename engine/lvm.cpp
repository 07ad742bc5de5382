// The interpreter loop. Numbers are raw 16.16 values: add, subtract and negate wrap in
// 32 bits, the other operators call the fixed-point routines, comparisons are signed.
#include "engine/lvm.h"

#include <stdint.h>
#include <string.h>

#include "engine/ldebug.h"
#include "engine/ldo.h"
#include "engine/lfunc.h"
#include "engine/lgc.h"
#include "engine/lnumber.h"
#include "engine/lobject.h"
#include "engine/lopcodes.h"
#include "engine/lcartlib.h"
#include "engine/lstate.h"
#include "engine/lstring.h"
#include "engine/lsub.h"
#include "engine/ltable.h"
#include "engine/ltm.h"

#define MAXTAGLOOP 100

// Branch hints: the fast paths fall through, the slow ones are placed out of line.
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

static inline lua_Number wrap_add(lua_Number a, lua_Number b) { return (lua_Number)((uint32_t)a + (uint32_t)b); }
static inline lua_Number wrap_sub(lua_Number a, lua_Number b) { return (lua_Number)((uint32_t)a - (uint32_t)b); }
static inline lua_Number wrap_neg(lua_Number a) { return (lua_Number)(0u - (uint32_t)a); }

// Inline copies of the fixed-point routines' common cases for the interpreter's fast paths;
// everything else goes to the routines themselves.
static inline lua_Number fast_mul(lua_Number a, lua_Number b) {
    return (lua_Number)(uint32_t)(((int64_t)a * (int64_t)b) >> 16);
}
static inline lua_Number fast_div(lua_Number a, lua_Number b) {
    if (b == 0) return zn_fdiv(a, b);
    return (lua_Number)(uint32_t)(((int64_t)a * 65536) / b);
}
static inline lua_Number fast_mod(lua_Number a, lua_Number b) {
    if (a >= 0 && b > 0) return a < b ? a : a % b;  // a counter still in range needs no divide
    return zn_fmod(a, b);
}

static lua_Number arith_op(int op, lua_Number a, lua_Number b) {
    switch (op) {
    case TM_ADD: return wrap_add(a, b);
    case TM_SUB: return wrap_sub(a, b);
    case TM_MUL: return zn_fmul(a, b);
    case TM_DIV: return zn_fdiv(a, b);
    case TM_MOD: return zn_fmod(a, b);
    case TM_POW: return zn_fpow(a, b);
    case TM_UNM: return wrap_neg(a);
    default: return 0;
    }
}

const TValue *luaV_tonumber(const TValue *obj, TValue *n) {
    lua_Number num;
    if (ttisnumber(obj)) return obj;
    if (ttisstring(obj) && luaO_str2d(svalue(obj), tsvalue(obj)->len, &num)) {
        setnvalue(n, num);
        return n;
    }
    return NULL;
}

static __attribute__((noinline)) TString *newnumtext(lua_State *L, zn_ncache *e, lua_Number n) {
    char s[40];
    int l = ((n & 0xFFFF) == 0) ? zento_int_to_string(s, n >> 16) : zento_fixed_to_string(s, n);
    TString *ts = luaS_newlstr(L, s, (size_t)l);
    e->res = ts;
    e->n = n;
    e->epoch = G(L)->scepoch;  // read after the interning, which may start a sweep
    return ts;
}

// A number's text is short: an entry of the current epoch names the string that interning
// the text finds, since no string is freed before the next sweep's start.
static inline __attribute__((always_inline)) int numtext(lua_State *L, StkId obj) {
    if (!ttisnumber(obj)) return 0;
    global_State *g = G(L);
    lua_Number n = nvalue(obj);
    zn_ncache *e = &g->ncache[((uint32_t)n * 0x9E3779B1u) >> 24];
    TString *ts = e->epoch == g->scepoch && e->n == n ? luaS_revive(g, e->res) : newnumtext(L, e, n);
    setsvalue2s(L, obj, ts);
    return 1;
}
static_assert(ZN_NCACHE_SIZE == 256, "the number's slot takes 8 bits");

int luaV_tostring(lua_State *L, StkId obj) { return numtext(L, obj); }
#undef tostring
#define tostring(L, o) (ttisstring(o) || numtext(L, o))

static void callTM(lua_State *L, const TValue *f, const TValue *p1, const TValue *p2, TValue *p3, int hasres) {
    ptrdiff_t result = savestack(L, p3);
    setobj2s(L, L->top++, f);
    setobj2s(L, L->top++, p1);
    setobj2s(L, L->top++, p2);
    if (!hasres) setobj2s(L, L->top++, p3);
    luaD_checkstack(L, 0);
    luaD_call(L, L->top - (4 - hasres), hasres, isLua(L->ci));
    if (hasres) {
        p3 = restorestack(L, result);
        setobjs2s(L, p3, --L->top);
    }
}

// The array index (from 0) of a number key that is a whole number 1..sizearray, else no
// index below sizearray: the whole part shifted with its sign, so that zero and negative
// numbers come out as huge indices.
static inline int array_index(Table *h, lua_Number n, uint32_t *idx) {
    uint32_t u = (uint32_t)n;
    *idx = (uint32_t)(((int32_t)u >> 16) - 1);
    return (u & 0xFFFFu) == 0 && *idx < (uint32_t)h->sizearray;
}

// Short strings are interned: their chain is walked comparing pointers.
static inline const TValue *fast_getstr(Table *h, TString *key) {
    Node *n = hashnode(h, key->tsv.hash);
    do {
        const TValue *k = gkey(n);
        if (ttisshrstring(k) && rawtsvalue(k) == key) return gval(n);
        n = gnext(n);
    } while (n);
    return luaO_nilobject;
}

static inline const TValue *fastget(Table *h, const TValue *key) {
    if (ttisnumber(key)) {
        uint32_t idx;
        if (array_index(h, nvalue(key), &idx)) return &h->array[idx];
    } else if (ttisshrstring(key))
        return fast_getstr(h, rawtsvalue(key));
    return luaH_get(h, key);
}

// A store of a number key over a value in the array part, else false. A number key is no
// metamethod's name and moves no node: the metamethod cache and the remembered lookups stay.
static inline bool store_array_slot(lua_State *L, Table *h, lua_Number key, const TValue *val) {
    uint32_t idx;
    TValue *slot;
    if (!array_index(h, key, &idx) || ttisnil(slot = &h->array[idx])) return false;
    setobj2t(L, slot, val);
    luaC_barrierback(L, obj2gco(h), val);
    return true;
}

// The store of a short-string key that h lacks and whose main position is free, in a table
// without __newindex (as settable_nil_slot and luaH_newkey make it, without their calls),
// else false.
static inline bool store_new_str(lua_State *L, Table *h, TValue *key, TValue *val) {
    if (fasttm(L, h->metatable, TM_NEWINDEX) != NULL) return false;
    TValue *slot = luaC_newstrslot(L, h, key);
    if (slot == NULL) return false;
    setobj2t(L, slot, val);
    invalidateTMcache(L, h);
    luaC_barrierback(L, obj2gco(h), val);
    return true;
}

// fastget for a constant key, which is nearly always a field's name: the string first.
static inline const TValue *fastget_k(Table *h, const TValue *key) {
    if (ttisshrstring(key)) return fast_getstr(h, rawtsvalue(key));
    return fastget(h, key);
}

// The rest of a lookup whose first step found no value in t but tm as its __index.
static void finishget(lua_State *L, const TValue *t, TValue *key, StkId val, const TValue *tm) {
    int loop = 1;
    if (ttisshrstring(key)) {
        // A chain of __index tables with a short-string key (methods, fields): the same steps
        // as the loop below, with the key's kind known.
        TString *ks = rawtsvalue(key);
        for (; ttistable(tm) && loop < MAXTAGLOOP; loop++) {
            Table *h = hvalue(tm);
            const TValue *res = fast_getstr(h, ks);
            const TValue *ntm;
            if (!ttisnil(res) || (ntm = fasttm(L, h->metatable, TM_INDEX)) == NULL) {
                setobj2s(L, val, res);
                return;
            }
            t = tm;
            tm = ntm;
        }
    }
    for (;; loop++) {
        if (ttisfunction(tm)) {
            callTM(L, tm, t, key, val, 1);
            return;
        }
        t = tm;
        if (loop >= MAXTAGLOOP) luaG_runerror(L, "loop in gettable");
        if (ttistable(t)) {
            Table *h = hvalue(t);
            const TValue *res = fastget(h, key);
            if (!ttisnil(res) || (tm = fasttm(L, h->metatable, TM_INDEX)) == NULL) {
                setobj2s(L, val, res);
                return;
            }
        } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_INDEX)))
            luaG_typeerror(L, t, "index");
    }
}

// Lookups of a short-string key that an object lacks, through its metatable's __index tables,
// are remembered by (metatable, key) as the slot that answered them. Every table such a walk
// looked at is marked, and a write to a marked table, a new key, a resize, a new metatable or
// its freeing, and every collection's atomic phase, start a new epoch that forgets them all.
static inline zn_icache *icache_entry(global_State *g, Table *mt, TString *ks) {
    return &g->icache[((uint32_t)((uintptr_t)mt >> 6) ^ ks->tsv.hash) & (ZN_ICACHE_SIZE - 1)];
}

static inline int index_remembered(lua_State *L, Table *mt, TString *ks, StkId val) {
    global_State *g = G(L);
    const zn_icache *e = icache_entry(g, mt, ks);
    if (e->mt != mt || e->key != ks || e->epoch != g->icepoch) return 0;
    setobj2s(L, val, e->slot);
    return 1;
}

// The walk for short-string key in t, which lacks it (or is no table), whose metatable is mt:
// remembered when only tables answer. Anything else takes the general walk from its start.
static void index_walk(lua_State *L, const TValue *t, TValue *key, StkId val, Table *mt) {
    TString *ks = rawtsvalue(key);
    const TValue *tm = fasttm(L, mt, TM_INDEX);
    if (tm == NULL && !ttistable(t)) luaG_typeerror(L, t, "index");
    const TValue *first = tm;
    const TValue *res = luaO_nilobject;
    Table *m = mt;
    m->flags |= ZN_TREMEMBERED;
    for (int loop = 1; tm != NULL; loop++) {
        if (!ttistable(tm) || loop >= MAXTAGLOOP) {
            finishget(L, t, key, val, first);
            return;
        }
        Table *h = hvalue(tm);
        h->flags |= ZN_TREMEMBERED;
        res = fast_getstr(h, ks);
        if (!ttisnil(res)) break;
        m = h->metatable;
        if (m == NULL) break;
        m->flags |= ZN_TREMEMBERED;
        tm = fasttm(L, m, TM_INDEX);
    }
    zn_icache *e = icache_entry(G(L), mt, ks);
    e->mt = mt;
    e->key = ks;
    e->slot = res;
    e->epoch = G(L)->icepoch;
    setobj2s(L, val, res);
}

// The lookup past a table that lacks key, whose metatable is mt.
static void index_from_meta(lua_State *L, const TValue *t, TValue *key, StkId val, Table *mt) {
    if (ttisshrstring(key)) {
        index_walk(L, t, key, val, mt);
        return;
    }
    const TValue *tm = fasttm(L, mt, TM_INDEX);
    if (tm == NULL)
        setnilvalue(val);
    else
        finishget(L, t, key, val, tm);
}

void luaV_gettable(lua_State *L, const TValue *t, TValue *key, StkId val) {
    const TValue *tm;
    Table *mt;
    if (ttistable(t)) {
        Table *h = hvalue(t);
        const TValue *res = fastget(h, key);
        if (!ttisnil(res) || (mt = h->metatable) == NULL) {
            setobj2s(L, val, res);
            return;
        }
        if (!ttisshrstring(key) || !index_remembered(L, mt, rawtsvalue(key), val)) index_from_meta(L, t, key, val, mt);
        return;
    } else if (ttisstring(t) && ttisshrstring(key) && (mt = G(L)->mt[LUA_TSTRING]) != NULL) {
        if (!index_remembered(L, mt, rawtsvalue(key), val)) index_walk(L, t, key, val, mt);
        return;
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_INDEX)))
        luaG_typeerror(L, t, "index");
    finishget(L, t, key, val, tm);
}

void luaV_settable(lua_State *L, const TValue *t, TValue *key, StkId val) {
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        const TValue *tm;
        if (ttistable(t)) {
            Table *h = hvalue(t);
            TValue *oldval = cast(TValue *, luaH_get(h, key));
            if (!ttisnil(oldval) ||
                ((tm = fasttm(L, h->metatable, TM_NEWINDEX)) == NULL &&
                 (oldval != luaO_nilobject || (oldval = luaH_newkey(L, h, key), 1)))) {
                setobj2t(L, oldval, val);
                invalidateTMcache(L, h);
                luaC_barrierback(L, obj2gco(h), val);
                return;
            }
        } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_NEWINDEX)))
            luaG_typeerror(L, t, "index");
        if (ttisfunction(tm)) {
            callTM(L, tm, t, key, val, 0);
            return;
        }
        t = tm;
    }
    luaG_runerror(L, "loop in settable");
}

// luaV_settable for a table t whose slot for key (the nil object when t lacks key) holds no
// value, as the handlers found it: without __newindex the store is made here, with no
// second lookup.
static __attribute__((noinline)) void settable_nil_slot(lua_State *L, const TValue *t, TValue *slot, TValue *key,
                                                        TValue *val) {
    Table *h = hvalue(t);
    if (fasttm(L, h->metatable, TM_NEWINDEX) != NULL) {
        luaV_settable(L, t, key, val);
        return;
    }
    if (slot == luaO_nilobject) slot = luaH_newkey(L, h, key);
    setobj2t(L, slot, val);
    invalidateTMcache(L, h);
    luaC_barrierback(L, obj2gco(h), val);
}

static int call_binTM(lua_State *L, const TValue *p1, const TValue *p2, StkId res, TMS event) {
    const TValue *tm = luaT_gettmbyobj(L, p1, event);
    if (ttisnil(tm)) tm = luaT_gettmbyobj(L, p2, event);
    if (ttisnil(tm)) return 0;
    callTM(L, tm, p1, p2, res, 1);
    return 1;
}

// The frame of metamethod tm for p1 and p2, made as callTM and luaD_call make it (the
// function and both values above the top, one more C-call level, the same frame), or NULL
// where callTM must run: no script function, a call hook, no room, or the C-call limit,
// whose error it raises.
static inline CallInfo *meta_frame(lua_State *L, CallInfo *ci, const TValue *tm, const TValue *p1, const TValue *p2) {
    if (!ttisLclosure(tm) || L->nCcalls + 1 >= LUAI_MAXCCALLS) return NULL;
    LClosure *cl = clLvalue(tm);
    int fsize = cl->maxstacksize;
    StkId func = L->top;
    if (!luaD_plainscript(L, cl, func + 3, fsize)) return NULL;
    setobj2s(L, func, tm);
    setobj2s(L, func + 1, p1);
    setobj2s(L, func + 2, p2);
    L->nCcalls++;
    return luaD_scriptframe(L, ci, func, func + 3, func + 1, cl->numparams, fsize, cl->code, ZN_TMRESULT,
                            CIST_LUA | CIST_REENTRY);
}

// luaV_arith, except that a script metamethod's frame is made (and the collector's check,
// as luaD_call makes them) for the loop to run: then 1, with the frame current.
static __attribute__((noinline)) int arith_or_frame(lua_State *L, CallInfo *ci, StkId ra, const TValue *rb,
                                                    const TValue *rc, TMS op) {
    if (ttistable(rb) || ttistable(rc)) {  // so no conversion
        const TValue *tm = luaT_gettmbyobj(L, rb, op);
        if (ttisnil(tm)) tm = luaT_gettmbyobj(L, rc, op);
        if (meta_frame(L, ci, tm, rb, rc) != NULL) {
            luaC_checkGC(L);
            return 1;
        }
    }
    luaV_arith(L, ra, rb, rc, op);
    return 0;
}

static const TValue *get_equalTM(lua_State *L, Table *mt1, Table *mt2, TMS event) {
    const TValue *tm1 = fasttm(L, mt1, event);
    const TValue *tm2;
    if (tm1 == NULL) return NULL;
    if (mt1 == mt2) return tm1;
    tm2 = fasttm(L, mt2, event);
    if (tm2 == NULL) return NULL;
    if (luaV_rawequalobj(tm1, tm2)) return tm1;
    return NULL;
}

// luaV_equalobj_ for two values of one type, except that a script __eq of two tables gets its
// frame made (and the collector's check) for the loop to run: then -1, with the frame current.
static __attribute__((noinline)) int equal_or_frame(lua_State *L, CallInfo *ci, const TValue *t1, const TValue *t2) {
    if (ttistable(t1) && hvalue(t1) != hvalue(t2)) {
        const TValue *tm = get_equalTM(L, hvalue(t1)->metatable, hvalue(t2)->metatable, TM_EQ);
        if (tm == NULL) return 0;
        if (meta_frame(L, ci, tm, t1, t2) != NULL) {
            luaC_checkGC(L);
            return -1;
        }
    }
    return luaV_equalobj_(L, t1, t2);
}

static int call_orderTM(lua_State *L, const TValue *p1, const TValue *p2, TMS event) {
    if (!call_binTM(L, p1, p2, L->top, event)) return -1;
    return !l_isfalse(L->top);
}

// Piecewise across embedded zeros, so that strings with NUL bytes order by all their bytes.
static int l_strcmp(const TString *ls, const TString *rs) {
    const char *l = getstr(ls);
    size_t ll = ls->tsv.len;
    const char *r = getstr(rs);
    size_t lr = rs->tsv.len;
    for (;;) {
        int temp = strcoll(l, r);
        if (temp != 0) return temp;
        size_t len = strlen(l);
        if (len == lr) return (len == ll) ? 0 : 1;
        if (len == ll) return -1;
        len++;
        l += len;
        ll -= len;
        r += len;
        lr -= len;
    }
}

int luaV_lessthan(lua_State *L, const TValue *l, const TValue *r) {
    int res;
    if (ttisnumber(l) && ttisnumber(r)) return nvalue(l) < nvalue(r);
    if (ttisstring(l) && ttisstring(r)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) < 0;
    if ((res = call_orderTM(L, l, r, TM_LT)) < 0) luaG_ordererror(L, l, r);
    return res;
}

int luaV_lessequal(lua_State *L, const TValue *l, const TValue *r) {
    int res;
    if (ttisnumber(l) && ttisnumber(r)) return nvalue(l) <= nvalue(r);
    if (ttisstring(l) && ttisstring(r)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) <= 0;
    if ((res = call_orderTM(L, l, r, TM_LE)) >= 0) return res;
    if ((res = call_orderTM(L, r, l, TM_LT)) < 0) luaG_ordererror(L, l, r);
    return !res;
}

int luaV_equalobj_(lua_State *L, const TValue *t1, const TValue *t2) {
    const TValue *tm;
    switch (ttype(t1)) {
    case LUA_TNIL: return 1;
    case LUA_TNUMBER: return nvalue(t1) == nvalue(t2);
    case LUA_TBOOLEAN: return bvalue(t1) == bvalue(t2);
    case LUA_TLIGHTUSERDATA: return pvalue(t1) == pvalue(t2);
    case LUA_TLCF: return fvalue(t1) == fvalue(t2);
    case LUA_TSHRSTR: return eqshrstr(rawtsvalue(t1), rawtsvalue(t2));
    case LUA_TLNGSTR: return luaS_eqlngstr(rawtsvalue(t1), rawtsvalue(t2));
    case LUA_TUSERDATA:
        if (uvalue(t1) == uvalue(t2)) return 1;
        if (L == NULL) return 0;
        tm = get_equalTM(L, uvalue(t1)->metatable, uvalue(t2)->metatable, TM_EQ);
        break;
    case LUA_TTABLE:
        if (hvalue(t1) == hvalue(t2)) return 1;
        if (L == NULL) return 0;
        tm = get_equalTM(L, hvalue(t1)->metatable, hvalue(t2)->metatable, TM_EQ);
        break;
    default: return gcvalue(t1) == gcvalue(t2);
    }
    if (tm == NULL) return 0;
    callTM(L, tm, t1, t2, L->top, 1);
    return !l_isfalse(L->top);
}

// A piece of a join into the buffer: short ones without a library call.
static inline void copy_piece(char *d, const char *s, size_t l) {
    if (l <= LUAI_MAXSHORTLEN)
        luaS_copyshort(d, s, l);
    else
        memcpy(d, s, l);
}

void luaV_concat(lua_State *L, int total) {
    do {
        StkId top = L->top;
        int n = 2;
        if (!(ttisstring(top - 2) || ttisnumber(top - 2)) || !tostring(L, top - 1)) {
            if (!call_binTM(L, top - 2, top - 1, top - 2, TM_CONCAT)) luaG_concaterror(L, top - 2, top - 1);
        } else if (tsvalue(top - 1)->len == 0)
            (void)tostring(L, top - 2);
        else if (ttisstring(top - 2) && tsvalue(top - 2)->len == 0) {
            setobjs2s(L, top - 2, top - 1);
        } else if (total == 3 && tostring(L, top - 2) && tostring(L, top - 3)) {
            // a .. b .. c: the loop's conversions, checks and copies without its counting
            size_t lc = tsvalue(top - 1)->len, lb = tsvalue(top - 2)->len, la = tsvalue(top - 3)->len;
            if (lb >= (size_t)0xFFFFFFFDu - lc) luaG_runerror(L, "string length overflow");
            size_t tl = lc + lb;
            if (la >= (size_t)0xFFFFFFFDu - tl) luaG_runerror(L, "string length overflow");
            tl += la;
            Mbuffer *mb = &G(L)->buff;
            char *buffer = tl <= mb->buffsize ? mb->buffer : luaZ_openspace(L, mb, tl);
            copy_piece(buffer, svalue(top - 3), la);
            copy_piece(buffer + la, svalue(top - 2), lb);
            copy_piece(buffer + la + lb, svalue(top - 1), lc);
            setsvalue2s(L, top - 3, luaS_newlstr(L, buffer, tl));
            n = 3;
        } else {
            size_t tl = tsvalue(top - 1)->len;
            char *buffer;
            int i;
            for (i = 1; i < total && tostring(L, top - i - 1); i++) {
                size_t l = tsvalue(top - i - 1)->len;
                if (l >= (size_t)0xFFFFFFFDu - tl) luaG_runerror(L, "string length overflow");
                tl += l;
            }
            Mbuffer *mb = &G(L)->buff;
            buffer = tl <= mb->buffsize ? mb->buffer : luaZ_openspace(L, mb, tl);
            n = i;
            tl = 0;
            do {
                size_t l = tsvalue(top - i)->len;
                copy_piece(buffer + tl, svalue(top - i), l);
                tl += l;
            } while (--i > 0);
            setsvalue2s(L, top - n, luaS_newlstr(L, buffer, tl));
        }
        total -= n - 1;
        L->top -= n - 1;
    } while (total > 1);
}

// The conversion through a call here, so that this join stays small enough to be inlined in the loop.
#define tostring2(L, o) (ttisstring(o) || luaV_tostring(L, o))

// luaV_concat of two values, a at top - 2 and b at top - 1, without its loop: the same
// conversions in the same order (b's text first), the same buffer growth and the same result.
static inline void concat2(lua_State *L, StkId a) {
    StkId b = a + 1;  // L->top is b + 1 until the end, as in luaV_concat
    if (!(ttisstring(a) || ttisnumber(a)) || !tostring2(L, b)) {
        luaV_concat(L, 2);  // its metamethod or its error
        return;
    }
    size_t lb = tsvalue(b)->len;
    if (lb == 0) {
        (void)tostring2(L, a);
    } else if (ttisstring(a) && tsvalue(a)->len == 0) {
        setobjs2s(L, a, b);
    } else {
        (void)tostring2(L, a);
        size_t la = tsvalue(a)->len;
        if (la >= (size_t)0xFFFFFFFDu - lb) luaG_runerror(L, "string length overflow");
        size_t tl = la + lb;
        Mbuffer *mb = &G(L)->buff;
        // The buffer grows as for every join, found or not: its size is counted memory.
        char *buffer = tl <= mb->buffsize ? mb->buffer : luaZ_openspace(L, mb, tl);
        setsvalue2s(L, a, luaS_join(L, rawtsvalue(a), rawtsvalue(b), buffer));
    }
    L->top = b;
}

// A numeric loop whose start lies within one step of an end of the range has a prepared
// index (start minus step) that wraps, so its first step's add overflows just as the step
// past that end does. The preparation marks such a loop in the register of its variable,
// which the body does not see yet and whose mark no script value equals; the first step
// takes the mark off and goes on.
static const char for_wrap_mark = 0;

static inline void mark_for_wrap(TValue *var) { setpvalue(var, (void *)&for_wrap_mark); }

static inline bool first_step_of_wrap(TValue *var) {
    if (!ttislightuserdata(var) || pvalue(var) != &for_wrap_mark) return false;
    setnilvalue(var);
    return true;
}

// A script's call of sub for one result with its usual arguments: what luaD_nativecall and
// str_sub do, without the call through the pointer and the result's move while no call,
// return or line hook is set. The same record is current meanwhile and the same collector
// checks come in the same order, so a step or an error in between sees the native call.
// False when the call must take the native path, which also grows the stack when the
// record's LUA_MINSTACK slots would pass its end (the call site tests that room first too).
static inline bool sub_call(lua_State *L, CallInfo *ci, StkId func) {
    StkId a = func + 1;
    ptrdiff_t nargs = L->top - a;
    CallInfo *sci = ci->next;
    if (!zn_sub_usual(a, nargs) || sci == NULL || L->stack_last - L->top <= LUA_MINSTACK) return false;
    L->ci = sci;
    sci->nresults = 1;
    sci->func = func;
    sci->top = L->top + LUA_MINSTACK;
    sci->callstatus = 0;
    luaC_checkGC(L);
    if (unlikely((L->hookmask & (LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE)) != 0)) {
        // A hook, set before or by a finalizer of the step: the rest as the native call.
        if (L->hookmask & LUA_MASKCALL) luaD_hook(L, LUA_HOOKCALL, -1);
        int n = str_sub(L);
        luaD_poscall_ci(L, sci, 1, L->top - n);
        return true;
    }
    func = sci->func;  // a step may move the stack
    TString *r = zn_sub_piece(L, func + 1, nargs);
    func = sci->func;
    setsvalue2s(L, func, r);
    L->ci = ci;
    return true;
}

void luaV_objlen(lua_State *L, StkId ra, const TValue *rb) {
    const TValue *tm;
    switch (ttypenv(rb)) {
    case LUA_TTABLE: {
        Table *h = hvalue(rb);
        tm = fasttm(L, h->metatable, TM_LEN);
        if (tm) break;
        setnvalue(ra, (lua_Number)((uint32_t)luaH_getn(h) << 16));
        return;
    }
    case LUA_TSTRING: setnvalue(ra, (lua_Number)((uint32_t)tsvalue(rb)->len << 16)); return;
    default:
        tm = luaT_gettmbyobj(L, rb, TM_LEN);
        if (ttisnil(tm)) luaG_typeerror(L, rb, "get length of");
        break;
    }
    callTM(L, tm, rb, rb, ra, 1);
}

void luaV_arith(lua_State *L, StkId ra, const TValue *rb, const TValue *rc, TMS op) {
    TValue tempb, tempc;
    const TValue *b, *c;
    if ((b = luaV_tonumber(rb, &tempb)) != NULL && (c = luaV_tonumber(rc, &tempc)) != NULL) {
        setnvalue(ra, arith_op(op, nvalue(b), nvalue(c)));
    } else if (!call_binTM(L, rb, rc, ra, op))
        luaG_aritherror(L, rb, rc);
}

// A closure is reused when every upvalue it holds is the one a new closure would get.
static Closure *getcached(Proto *p, UpVal **encup, StkId base) {
    Closure *c = p->cache;
    if (c != NULL) {
        int nup = p->sizeupvalues;
        Upvaldesc *uv = p->upvalues;
        for (int i = 0; i < nup; i++) {
            TValue *v = uv[i].instack ? base + uv[i].idx : encup[uv[i].idx]->v;
            if (c->l.upvals[i]->v != v) return NULL;
        }
    }
    return c;
}

static void pushclosure(lua_State *L, Proto *p, UpVal **encup, StkId base, StkId ra) {
    int nup = p->sizeupvalues;
    Upvaldesc *uv = p->upvalues;
    Closure *ncl = luaF_newLclosure(L, nup);
    luaF_setproto(&ncl->l, p);
    setclLvalue(L, ra, ncl);
    for (int i = 0; i < nup; i++) {
        if (!uv[i].instack)
            ncl->l.upvals[i] = encup[uv[i].idx];
        else if (i == nup - 1 && !luaF_openfrom(L, base) && GET_OPCODE(*L->ci->u.l.savedpc) == OP_RETURN)
            // A maker's `return function ... end` (the saved pc is the next instruction) whose
            // one upvalue of the frame's own is the last (an earlier one would be open above
            // base): it may be made closed, as the return would leave it.
            ncl->l.upvals[i] = luaF_returnupval(L, base + uv[i].idx);
        else
            ncl->l.upvals[i] = luaF_findupval(L, base + uv[i].idx);
    }
    luaC_barrierproto(L, p, ncl);
    p->cache = ncl;
}

void luaV_finishOp(lua_State *L) {
    CallInfo *ci = L->ci;
    StkId base = ci->u.l.base;
    Instruction inst = *(ci->u.l.savedpc - 1);
    OpCode op = GET_OPCODE(inst);
    switch (op) {
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_POW:
    case OP_UNM:
    case OP_LEN:
    case OP_GETTABUP:
    case OP_GETTABLE:
    case OP_SELF: setobjs2s(L, base + GETARG_A(inst), --L->top); break;
    case OP_LE:
    case OP_LT:
    case OP_EQ: {
        int res = !l_isfalse(L->top - 1);
        L->top--;
        if (op == OP_LE && ttisnil(luaT_gettmbyobj(L, base + GETARG_B(inst), TM_LE))) res = !res;
        if (res != GETARG_A(inst)) ci->u.l.savedpc++;
        break;
    }
    case OP_CONCAT: {
        StkId top = L->top - 1;
        int b = GETARG_B(inst);
        int total = cast_int(top - 1 - (base + b));
        setobj2s(L, top - 2, top);
        if (total > 1) {
            L->top = top - 1;
            luaV_concat(L, total);
        }
        setobj2s(L, ci->u.l.base + GETARG_A(inst), L->top - 1);
        L->top = ci->top;
        break;
    }
    case OP_TFORCALL: L->top = ci->top; break;
    case OP_CALL: luaV_finishcall(L, ci, inst); break;
    default: break;
    }
}

// Register access; pc and base live in locals and are written back before anything
// that may raise, call out, run the collector or inspect the frame.
// A value is 16 bytes, so a register's byte offset is its field shifted left by 4: one
// shift and one mask instead of three steps.
static_assert(sizeof(TValue) == 16, "register offsets assume 16-byte values");
#define REGOFF(i, pos, size) (((i) >> ((pos)-4)) & (((1u << (size)) - 1) << 4))
#define RA(i) ((StkId)((char *)base + REGOFF(i, POS_A, SIZE_A)))
#define RB(i) ((StkId)((char *)base + ((i) >> (POS_B - 4) & ~0xFu)))
#define RC(i) ((StkId)((char *)base + REGOFF(i, POS_C, SIZE_C)))
// A constant's byte offset the same way: its field less the ISK bit, shifted and masked.
#define KOFF(i, pos) (((i) >> ((pos)-4)) & ((MAXINDEXRK + 0u) << 4))
#define RKB(i) (ISK(GETARG_B(i)) ? (TValue *)((char *)frame_k + KOFF(i, POS_B)) : base + GETARG_B(i))
#define RKC(i) (ISK(GETARG_C(i)) ? (TValue *)((char *)frame_k + KOFF(i, POS_C)) : base + GETARG_C(i))
#define KBx(i) (frame_k + GETARG_Bx(i))

#define savepc() (ci->u.l.savedpc = pc)
// The countdown lives in a local while the loop runs its own code: hc_out hands it to the
// thread before anything that may read or change it (hooks, native work charging cycles, the
// allocator's soft yield, errors, yields), hc_in takes it back afterwards, and with it the
// thread's dispatch table, which only that code may switch (lua_sethook).
#define hc_out() (L->hookcount = hc)
#define hc_in() (hc = L->hookcount, dt = L->dispatch)
#define Protect(x)           \
    {                        \
        savepc();            \
        hc_out();            \
        x;                   \
        hc_in();             \
        base = ci->u.l.base; \
    }

// pc moved by the sBx of i and e more. A taken jump's target is on the chain from one fetch
// to the next, so Bx is taken zero-extended and the bias folded into one address step.
static_assert(POS_Bx + SIZE_Bx == 32, "Bx is the instruction's top bits");
#define jumppc(i, e) (pc + (ptrdiff_t)((uint32_t)(i) >> POS_Bx) + ((e)-MAXARG_sBx))
#define dojump(i, e)                                      \
    {                                                     \
        int a_ = GETARG_A(i);                             \
        if (a_ > 0) luaF_close(L, ci->u.l.base + a_ - 1); \
        pc = jumppc(i, e);                                \
    }
#define donextjump()           \
    {                          \
        Instruction ni_ = *pc; \
        dojump(ni_, 1);        \
    }

#define checkGC(L, c)                     \
    {                                     \
        if (unlikely(G(L)->GCdebt > 0)) { \
            savepc();                     \
            L->top = (c);                 \
            hc_out();                     \
            luaC_step(L);                 \
            hc_in();                      \
            L->top = ci->top;             \
            base = ci->u.l.base;          \
        }                                 \
    }

#define ARITH_FAST(expr, tm)                             \
    {                                                    \
        TValue *rb = RKB(i);                             \
        TValue *rc = RKC(i);                             \
        if (likely(ttisnumber(rb) && ttisnumber(rc))) {  \
            lua_Number nb = nvalue(rb), nc = nvalue(rc); \
            setnvalue(ra, expr);                         \
        } else                                           \
            ARITH_META(rb, rc, tm);                      \
    }

// A script metamethod runs in this loop.
#define ARITH_META(rb, rc, tm)                                    \
    {                                                             \
        int framed_;                                              \
        Protect(framed_ = arith_or_frame(L, ci, ra, rb, rc, tm)); \
        if (unlikely(framed_)) {                                  \
            ci = L->ci;                                           \
            goto newframe;                                        \
        }                                                         \
    }

// A register key that is a number: a value in t's array part (or an empty slot of a table
// without a metatable) is the result, in a straight line; the rest takes the general path.
#define ARRAY_HIT(t, rc)                                                                                   \
    {                                                                                                      \
        uint32_t idx_;                                                                                     \
        if (likely(ttistable(t) && ttisnumber(rc)) && likely(array_index(hvalue(t), nvalue(rc), &idx_))) { \
            const TValue *res_ = &hvalue(t)->array[idx_];                                                  \
            if (likely(!ttisnil(res_)) || hvalue(t)->metatable == NULL) {                                  \
                setobj2s(L, ra, res_);                                                                     \
                vmnext();                                                                                  \
            }                                                                                              \
        }                                                                                                  \
    }

// The interpreter's opcodes in the order of their numbers.
// clang-format off
#define VM_OPS(X) X(MOVE) X(LOADK) X(LOADKX) X(LOADBOOL) X(LOADNIL) X(GETUPVAL) X(GETTABUP) \
  X(GETTABLE) X(SETTABUP) X(SETUPVAL) X(SETTABLE) X(NEWTABLE) X(SELF) X(ADD) X(SUB) X(MUL) \
  X(DIV) X(MOD) X(POW) X(UNM) X(NOT) X(LEN) X(CONCAT) X(JMP) X(EQ) X(LT) X(LE) X(TEST) \
  X(TESTSET) X(CALL) X(TAILCALL) X(RETURN) X(FORLOOP) X(FORPREP) X(TFORCALL) X(TFORLOOP) \
  X(SETLIST) X(CLOSURE) X(VARARG)
// clang-format on
#define VM_OP_INDEX(op) VMOP_##op,
enum { VM_OPS(VM_OP_INDEX) VMOP_COUNT };
#define VM_OP_IN_PLACE(op) static_assert((int)VMOP_##op == (int)OP_##op, "VM_OPS follows the opcode numbers");
VM_OPS(VM_OP_IN_PLACE)
static_assert(VMOP_COUNT + 25 == 64, "NO_OPS fills the tables to 64 entries");
static_assert(POS_OP == 0 && SIZE_OP == 6, "the dispatch indexes by the instruction's low byte");

static constexpr bool same_name(const char *a, const char *b) {
    return *a == *b && (*a == '\0' || same_name(a + 1, b + 1));
}
static constexpr bool handler_uses_ra(const char *op) {
    return !same_name(op, "EQ") && !same_name(op, "LT") && !same_name(op, "LE") && !same_name(op, "JMP") &&
        !same_name(op, "RETURN");
}

static const void *const *dispatch_plain;
static const void *const *dispatch_counted;
static const void *const *dispatch_traced;

const void *const *luaV_dispatch(int hookmask) {
    if (!dispatch_plain) luaV_execute(NULL);
    if (hookmask & LUA_MASKLINE) return dispatch_traced;
    return (hookmask & LUA_MASKCOUNT) ? dispatch_counted : dispatch_plain;
}

// Where the handlers fall in the 64-byte lines moves the loop-bound scripts by 3-6%, so the loop's
// start must not follow the size of what is linked before it: aligned to 64 and entered
// ZN_LOOP_ENTRY bytes in (CMakeLists.txt; the pad before the entry is never run).
#if defined(__GNUC__) && defined(ZN_LOOP_ENTRY)
__attribute__((aligned(64), patchable_function_entry(ZN_LOOP_ENTRY, ZN_LOOP_ENTRY)))
#endif
void luaV_execute(lua_State *L) {
    // EXTRAARG, which the instruction before it reads, and the numbers past it do nothing.
#define PLAIN_ENTRY(op) &&L_##op,
#define COUNTED_ENTRY(op) &&C_##op,
#define TRACED_ENTRY(op) &&T_##op,
#define NO_OPS(p)                                                                                                   \
    p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, \
        p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP
    // Four copies of each, so that the dispatch indexes by the instruction's low byte (the
    // opcode and two bits of A) with one zero-extension instead of a copy and a mask.
#define FOUR_TIMES(x) x, x, x, x
    static const void *const disp[256] = {FOUR_TIMES(VM_OPS(PLAIN_ENTRY) NO_OPS(&&L_))};
    static const void *const counted[256] = {FOUR_TIMES(VM_OPS(COUNTED_ENTRY) NO_OPS(&&C_))};
    static const void *const traced[256] = {FOUR_TIMES(VM_OPS(TRACED_ENTRY) NO_OPS(&&T_))};
#undef FOUR_TIMES
    if (unlikely(L == NULL)) {  // luaV_dispatch asks for the tables
        dispatch_plain = disp;
        dispatch_counted = counted;
        dispatch_traced = traced;
        return;
    }
    CallInfo *ci = L->ci;
    // The running frame's closure and constants live in its record, where a return finds
    // its caller's again without having kept them.
#define frame_cl (ci->u.l.closure)
#define frame_k (ci->u.l.consts)
    StkId base;
    const Instruction *pc;
    Instruction i;
    StkId ra;
    int hc = L->hookcount;
    const void *const *dt = L->dispatch;

newframe:
    frame_cl = clLvalue(ci->func);
    frame_k = frame_cl->p->k;
    base = ci->u.l.base;
    pc = ci->u.l.savedpc;

// Fetch and dispatch through the thread's table (held in dt), which lua_sethook switches: the plain
// handlers; while only a count hook is set, their copies that each count down first; while a
// line hook is set, the trace step below before each plain handler. The step comes before
// the fetch, which then reads behind it: the compiler keeps no copy of the old pc for it.
#define vmdispatch()        \
    {                       \
        pc++;               \
        i = pc[-1];         \
        goto *dt[i & 0xff]; \
    }
#define vmnext() vmdispatch()

// The trace step, then the plain instruction. Line hooks are slow anyway, so this step keeps
// the countdown in the thread, as plainly as can be: the local only follows it.
#define TRACESTEP(op)                                                   \
    T_##op : if (--L->hookcount == 0 || (L->hookmask & LUA_MASKLINE)) { \
        savepc();                                                       \
        luaG_traceexec(L);                                              \
        base = ci->u.l.base;                                            \
    }                                                                   \
    hc_in();                                                            \
    goto L_##op;

    vmdispatch();

// A handler that names R(A) decodes it at its entry, so that the comparisons and JMP, which
// do not, skip the decode (it was the fetch's, for every handler).
#define VMRA(op) \
    if (handler_uses_ra(#op)) ra = RA(i);
#define VMCASE(op) L_##op : VMRA(op)
#define VMLABEL(name) L_##name
#include "engine/lvm_ops.inc"
#undef VMCASE
#undef VMLABEL

#define VMCASE(op)                                     \
    C_##op : if (unlikely(--hc == 0)) goto count_hook; \
    VMRA(op)
#define VMLABEL(name) C_##name
#include "engine/lvm_ops.inc"
#undef VMCASE
#undef VMLABEL

    // The countdown reached 0 before instruction i: the hook, then the plain handler runs it.
count_hook:
    savepc();
    hc_out();
    luaG_traceexec(L);
    hc_in();
    base = ci->u.l.base;
    goto *disp[GET_OPCODE(i)];

    VM_OPS(TRACESTEP)
    TRACESTEP(NOP)
#undef frame_cl
#undef frame_k
}
