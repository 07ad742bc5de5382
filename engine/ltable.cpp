// Tables: an array part for the integer keys 1..32767 (numbers with zero fraction bits),
// and a chained scatter hash part with Brent's variation. Numbers hash by their raw bits;
// the array part never shrinks.
#include "engine/ltable.h"

#include <string.h>

#include "engine/ldebug.h"
#include "engine/ldo.h"
#include "engine/lgc.h"
#include "engine/lmem.h"
#include "engine/lobject.h"
#include "engine/lstate.h"
#include "engine/lstring.h"

#define MAXBITS 30
#define MAXASIZE (1 << MAXBITS)

#define hashpow2(t, n) hashnode(t, n)
#define hashstr(t, str) hashpow2(t, (str)->tsv.hash)
#define hashboolean(t, p) hashpow2(t, p)
// Numbers and pointers: modulo an odd number, since their low bits vary little.
#define hashmod(t, n) (gnode(t, ((n) % ((t)->nodemask | 1))))
#define hashpointer(t, p) hashmod(t, IntPoint(p))

#define dummynode (&luaH_dummynode_)
#define isdummy(n) luaH_isdummy(n)

Node luaH_dummynode_ = {{NILCONSTANT}, {{{NULL}, LUA_TNIL, NULL}}};

static inline Node *hashnum(const Table *t, lua_Number n) {
    if (n == INT32_MIN) return gnode(t, 0);
    uint32_t m = n < 0 ? (uint32_t)(0u - (uint32_t)n) : (uint32_t)n;
    return hashmod(t, m);
}

static Node *mainposition(const Table *t, const TValue *key) {
    switch (ttype(key)) {
    case LUA_TNUMBER: return hashnum(t, num_(key));
    case LUA_TSHRSTR: return hashstr(t, rawtsvalue(key));
    case LUA_TLNGSTR: {
        TString *s = rawtsvalue(key);
        if (s->tsv.extra == 0) {  // hash not computed yet: seeded with the stored seed
            s->tsv.hash = luaS_hash(getstr(s), s->tsv.len, s->tsv.hash);
            s->tsv.extra = 1;
        }
        return hashstr(t, s);
    }
    case LUA_TBOOLEAN: return hashboolean(t, val_(key).b);
    case LUA_TLIGHTUSERDATA: return hashpointer(t, val_(key).p);
    case LUA_TLCF: return hashpointer(t, (void *)val_(key).f);
    default: return hashpointer(t, val_(key).gc);  // collectable objects and dead keys
    }
}

// Raw equality of two keys (same type, same bits; long strings by content).
static int equalkey(const TValue *a, const TValue *b) {
    if (rttype(a) != rttype(b)) return 0;
    switch (ttype(a)) {
    case LUA_TNIL: return 1;
    case LUA_TNUMBER: return num_(a) == num_(b);
    case LUA_TBOOLEAN: return val_(a).b == val_(b).b;
    case LUA_TLIGHTUSERDATA: return val_(a).p == val_(b).p;
    case LUA_TLCF: return val_(a).f == val_(b).f;
    case LUA_TLNGSTR: return luaS_eqlngstr(rawtsvalue(a), rawtsvalue(b));
    default: return val_(a).gc == val_(b).gc;
    }
}

// The array index of an integer key (1..32767), else 0.
static inline int arrayindex(const TValue *key) {
    if (ttisnumber(key) && zn_isintkey(num_(key))) return num_(key) >> 16;
    return 0;
}

static int findindex(lua_State *L, Table *t, StkId key) {
    if (ttisnil(key)) return -1;
    int i = arrayindex(key);
    if (0 < i && i <= t->sizearray) return i - 1;
    Node *n = mainposition(t, key);
    for (;;) {
        // The key may be dead already; `next` still finds it by identity.
        if (equalkey(gkey(n), key) ||
            (ttisdeadkey(gkey(n)) && iscollectable(key) && val_(gkey(n)).gc == val_(key).gc)) {
            i = cast_int(n - gnode(t, 0));
            return i + t->sizearray;  // hash entries are numbered after the array's
        }
        n = gnext(n);
        if (n == NULL) luaG_runerror(L, "invalid key to 'next'");
    }
}

int luaH_next(lua_State *L, Table *t, StkId key) {
    int i = findindex(L, t, key);
    for (i++; i < t->sizearray; i++) {
        if (!ttisnil(&t->array[i])) {
            setnvalue(key, zn_int2num(i + 1));
            setobj2s(L, key + 1, &t->array[i]);
            return 1;
        }
    }
    for (i -= t->sizearray; i < sizenode(t); i++) {
        if (!ttisnil(gval(gnode(t, i)))) {
            setobj2s(L, key, gkey(gnode(t, i)));
            setobj2s(L, key + 1, gval(gnode(t, i)));
            return 1;
        }
    }
    return 0;
}

int luaH_next_zento_all(lua_State *L, Table *t, StkId key) { return luaH_next(L, t, key); }

// ---- Rehash ----

static int computesizes(int nums[], int *narray) {
    int twotoi;
    int a = 0, na = 0, n = 0;
    int i;
    for (i = 0, twotoi = 1; twotoi / 2 < *narray; i++, twotoi *= 2) {
        if (nums[i] > 0) {
            a += nums[i];
            if (a > twotoi / 2) {  // more than half the slots used
                n = twotoi;
                na = a;
            }
        }
        if (a == *narray) break;
    }
    *narray = n;
    return na;
}

static int countint(const TValue *key, int *nums) {
    int k = arrayindex(key);
    if (0 < k && k <= MAXASIZE) {
        nums[luaO_ceillog2((unsigned)k)]++;
        return 1;
    }
    return 0;
}

static int numusearray(const Table *t, int *nums) {
    int lg, ttlg;
    int ause = 0;
    int i = 1;
    for (lg = 0, ttlg = 1; lg <= MAXBITS; lg++, ttlg *= 2) {
        int lc = 0;
        int lim = ttlg;
        if (lim > t->sizearray) {
            lim = t->sizearray;
            if (i > lim) break;
        }
        for (; i <= lim; i++)  // slice (2^(lg-1), 2^lg]
            if (!ttisnil(&t->array[i - 1])) lc++;
        nums[lg] += lc;
        ause += lc;
    }
    return ause;
}

static int numusehash(const Table *t, int *nums, int *pnasize) {
    int totaluse = 0, ause = 0;
    int i = sizenode(t);
    while (i--) {
        Node *n = &t->node[i];
        if (!ttisnil(gval(n))) {
            ause += countint(gkey(n), nums);
            totaluse++;
        }
    }
    *pnasize += ause;
    return totaluse;
}

static void setarrayvector(lua_State *L, Table *t, int size) {
    luaM_reallocvector(L, t->array, t->sizearray, size, TValue);
    for (int i = t->sizearray; i < size; i++) setnilvalue(&t->array[i]);
    t->sizearray = size;
}

// A new node vector of n nodes as luaM_newvector makes it, inline: every small table made
// by a constructor comes this way.
static inline Node *newnodes(lua_State *L, size_t n) {
    if (n + 1 > MAX_SIZET / ZN_NS_NODE) luaM_toobig(L);
    return cast(Node *, luaC_newblock(L, 0, zn_sz(n * sizeof(Node), n * ZN_NS_NODE)));
}

// A table's empty hash part: the shared dummy node.
static inline void setnodedummy(Table *t) {
    t->node = cast(Node *, dummynode);
    t->lsizenode = 0;
    t->nodemask = 0;
    t->lastfree = gnode(t, 0);  // every position is free
}

static inline __attribute__((always_inline)) void setnodevector(lua_State *L, Table *t, int size) {
    if (size == 0) {
        setnodedummy(t);
        return;
    }
    int lsize = luaO_ceillog2((unsigned)size);
    if (lsize > MAXBITS) luaG_runerror(L, "table overflow");
    size = twoto(lsize);
    Node *node = newnodes(L, (size_t)size);
    for (Node *n = node, *end = node + size; n < end; n++) {
        gnext(n) = NULL;
        setnilvalue(gkey(n));
        setnilvalue(gval(n));
    }
    t->node = node;
    t->lsizenode = cast_byte(lsize);
    t->nodemask = (unsigned int)size - 1;
    t->lastfree = node + size;  // every position is free
}

// The resize of a table with a hash part: its nodes go into the new vector.
static __attribute__((noinline)) void resize_rehash(lua_State *L, Table *t, int nasize, int nhsize) {
    int oldhsize = t->lsizenode;
    Node *nold = t->node;
    if (nasize > t->sizearray) setarrayvector(L, t, nasize);  // never shrinks
    setnodevector(L, t, nhsize);
    for (int i = twoto(oldhsize) - 1; i >= 0; i--) {
        Node *old = nold + i;
        if (!ttisnil(gval(old))) setobjt2t(L, luaH_set(L, t, gkey(old)), gval(old));
    }
    if (!isdummy(nold)) luaM_freearray(L, nold, (size_t)twoto(oldhsize));
}

void luaH_resize(lua_State *L, Table *t, int nasize, int nhsize) {
    zn_forget_lookups(L, t);                                      // remembered slots may move
    if (isdummy(t->node)) {                                       // no hash part before: nothing moves
        if (nasize > t->sizearray) setarrayvector(L, t, nasize);  // never shrinks
        if (nhsize > 0) setnodevector(L, t, nhsize);
        return;
    }
    resize_rehash(L, t, nasize, nhsize);
}

// The parts of a table luaH_new just made, as luaH_resize gives them: nothing to forget or
// move, and the array made inline as node vectors are (constructors make tables by the
// million).
static inline __attribute__((always_inline)) void sizeparts(lua_State *L, Table *t, int nasize, int nhsize) {
    if (nasize > 0) {
        size_t n = (size_t)nasize;
        if (n + 1 > MAX_SIZET / ZN_NS_TVALUE) luaM_toobig(L);
        TValue *array = cast(TValue *, luaC_newblock(L, 0, zn_sz(n * sizeof(TValue), n * ZN_NS_TVALUE)));
        for (size_t k = 0; k < n; k++) setnilvalue(&array[k]);
        t->array = array;
        t->sizearray = nasize;
    }
    if (nhsize > 0) setnodevector(L, t, nhsize);
}

void luaH_sizenew(lua_State *L, Table *t, int nasize, int nhsize) { sizeparts(L, t, nasize, nhsize); }

// A new table without parts: no metatable, no array, the shared empty hash part.
static inline __attribute__((always_inline)) Table *newtable(lua_State *L) {
    Table *t = &luaC_newobj(L, LUA_TTABLE, zn_sz(sizeof(Table), ZN_NS_TABLE), NULL, 0)->h;
    t->metatable = NULL;
    t->flags = cast_byte(~ZN_TREMEMBERED);
    t->array = NULL;
    t->sizearray = 0;
    setnodedummy(t);
    return t;
}

Table *luaH_new(lua_State *L) { return newtable(L); }

// A constructor's table with its sizes (NEWTABLE): luaH_new and luaH_sizenew in one call,
// the table anchored at ra before its parts are made, as the loop did with the two.
Table *luaH_newsized(lua_State *L, TValue *ra, int nasize, int nhsize) {
    Table *t = newtable(L);
    sethvalue(L, ra, t);
    sizeparts(L, t, nasize, nhsize);
    return t;
}

void luaH_resizearray(lua_State *L, Table *t, int nasize) {
    int nsize = isdummy(t->node) ? 0 : sizenode(t);
    luaH_resize(L, t, nasize, nsize);
}

static void rehash(lua_State *L, Table *t, const TValue *ek) {
    int nums[MAXBITS + 1];
    for (int i = 0; i <= MAXBITS; i++) nums[i] = 0;
    int nasize = numusearray(t, nums);
    int totaluse = nasize;
    totaluse += numusehash(t, nums, &nasize);
    nasize += countint(ek, nums);
    totaluse++;
    int na = computesizes(nums, &nasize);
    luaH_resize(L, t, nasize, totaluse - na);
}

// ---- Creation ----

void luaH_free(lua_State *L, Table *t) {
    zn_forget_lookups(L, t);  // its address may come back as another table
    // luaM_free_ of each block, inline: the sweep frees tables by the thousand
    if (!isdummy(t->node)) {
        size_t n = (size_t)sizenode(t);
        luaC_freeblock(L, t->node, zn_sz(n * sizeof(Node), n * ZN_NS_NODE));
    }
    if (t->array) {  // freeing nothing counts nothing
        size_t n = (size_t)t->sizearray;
        luaC_freeblock(L, t->array, zn_sz(n * sizeof(TValue), n * ZN_NS_TVALUE));
    }
    luaC_freeblock(L, t, zn_sz(sizeof(Table), ZN_NS_TABLE));
}

static Node *getfreepos(Table *t) {
    while (t->lastfree > t->node) {
        t->lastfree--;
        if (ttisnil(gkey(t->lastfree))) return t->lastfree;
    }
    return NULL;
}

// The main position mp of a key that is not present is taken, or the table has no hash part:
// a colliding node that is not in its main position moves to a free node; otherwise the
// new key takes the free node. Without a free node the table grows.
static __attribute__((noinline)) TValue *newkey_collide(lua_State *L, Table *t, const TValue *key, Node *mp) {
    Node *n = getfreepos(t);
    if (n == NULL) {
        rehash(L, t, key);
        return luaH_set(L, t, key);  // the caller handles the barrier and the TM cache
    }
    Node *othern = mainposition(t, gkey(mp));
    if (othern != mp) {
        while (gnext(othern) != mp) othern = gnext(othern);
        gnext(othern) = n;
        *n = *mp;
        gnext(mp) = NULL;
        setnilvalue(gval(mp));
    } else {
        gnext(n) = gnext(mp);
        gnext(mp) = n;
        mp = n;
    }
    setobj2t(L, gkey(mp), key);
    luaC_barrierback(L, obj2gco(t), key);
    return gval(mp);
}

// luaH_newkey for any key: the nil check, then a free main position or a collision.
static __attribute__((noinline)) TValue *newkey_any(lua_State *L, Table *t, const TValue *key) {
    if (ttisnil(key)) luaG_runerror(L, "table index is nil");
    zn_forget_lookups(L, t);  // nodes may move
    Node *mp = mainposition(t, key);
    if (!ttisnil(gval(mp)) || isdummy(mp)) return newkey_collide(L, t, key, mp);
    setobj2t(L, gkey(mp), key);
    luaC_barrierback(L, obj2gco(t), key);
    return gval(mp);
}

// Inserts a key that is not present. A short string (the fields of objects) whose main
// position is free takes it at once; the rest goes out of line, so that this path saves
// few registers.
TValue *luaH_newkey(lua_State *L, Table *t, const TValue *key) {
    if (ttisshrstring(key)) {
        TValue *slot = luaC_newstrslot(L, t, key);
        if (slot != NULL) return slot;
    }
    return newkey_any(L, t, key);
}

// ---- Lookup ----

const TValue *luaH_getnum_(Table *t, lua_Number nk) {
    Node *n = hashnum(t, nk);
    do {
        if (ttisnumber(gkey(n)) && num_(gkey(n)) == nk) return gval(n);
        n = gnext(n);
    } while (n);
    return luaO_nilobject;
}

#define getnum luaH_getnum_

const TValue *luaH_get(Table *t, const TValue *key) {
    switch (ttype(key)) {
    case LUA_TSHRSTR: return luaH_getstr(t, rawtsvalue(key));
    case LUA_TNIL: return luaO_nilobject;
    case LUA_TNUMBER: {
        lua_Number nk = num_(key);
        if (zn_isintkey(nk) && (nk >> 16) <= t->sizearray) return &t->array[(nk >> 16) - 1];
        return getnum(t, nk);
    }
    default: {
        Node *n = mainposition(t, key);
        do {
            if (equalkey(gkey(n), key)) return gval(n);
            n = gnext(n);
        } while (n);
        return luaO_nilobject;
    }
    }
}

// luaH_setint past the array part (the array case is repeated here for other callers).
void luaH_setint_(lua_State *L, Table *t, int key, TValue *value) {
    TValue *cell;
    if ((unsigned int)key - 1u < (unsigned int)t->sizearray) {
        cell = &t->array[key - 1];
    } else {
        TValue k;
        setnvalue(&k, (lua_Number)key);
        const TValue *p = luaH_get(t, &k);
        cell = (p != luaO_nilobject) ? cast(TValue *, p) : luaH_newkey(L, t, &k);
    }
    setobj2t(L, cell, value);
}

// ---- Length ----

// Whole numbers as keys repeat every 65536 integers (n << 16 wraps), so a linear scan that
// gets that far has seen every whole-number key: it stops there.
#define LINEAR_SCAN_LIMIT 65536u

static unsigned int unbound_search(Table *t, unsigned int j) {
    unsigned int i = j;  // zero or a present index
    j++;
    while (!ttisnil(luaH_getint(t, (int)j))) {
        i = j;
        j *= 2;
        if (j > (unsigned int)MAX_INT) {  // built to defeat the search: scan from 1
            i = 1;
            while (i < LINEAR_SCAN_LIMIT && !ttisnil(luaH_getint(t, (int)i))) i++;
            return i - 1;
        }
    }
    while (j - i > 1) {
        unsigned int m = (i + j) / 2;
        if (ttisnil(luaH_getint(t, (int)m)))
            j = m;
        else
            i = m;
    }
    return i;
}

unsigned int luaH_getn(Table *t) {
    unsigned int j = (unsigned int)t->sizearray;
    if (j > 0 && ttisnil(&t->array[j - 1])) {
        unsigned int i = 0;  // slot 0 counts as present
        while (j - i > 1) {
            unsigned int m = (i + j) / 2;
            if (ttisnil(&t->array[m - 1]))
                j = m;
            else
                i = m;
        }
        return i;
    }
    if (isdummy(t->node)) return j;
    return unbound_search(t, j);
}
