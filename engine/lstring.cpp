// Strings: short strings interned in the state's table, long strings separate.
#include "engine/lstring.h"

#include <string.h>

#include "engine/lmem.h"
#include "engine/lobject.h"
#include "engine/lstate.h"

#define LUAI_HASHLIMIT 5  // step = (length >> 5) + 1

int luaS_eqlngstr(TString *a, TString *b) {
    size_t len = a->tsv.len;
    return (a == b) || ((len == b->tsv.len) && (memcmp(getstr(a), getstr(b), len) == 0));
}

int luaS_eqstr(TString *a, TString *b) {
    return (a->tsv.tt == b->tsv.tt) && (a->tsv.tt == LUA_TSHRSTR ? eqshrstr(a, b) : luaS_eqlngstr(a, b));
}

#define HASHSTEP(h, c) ((h) ^ (((h) << 5) + ((h) >> 2) + cast_byte(c)))

// Every S-th byte from the last, four a turn: the loop's own count and test a quarter as often.
template <size_t S>
static inline __attribute__((always_inline)) unsigned int hashstride(const char *str, size_t l, unsigned int h) {
    size_t l1 = l;
    for (; l1 >= 4 * S; l1 -= 4 * S) {
        h = HASHSTEP(h, str[l1 - 1]);
        h = HASHSTEP(h, str[l1 - 1 - S]);
        h = HASHSTEP(h, str[l1 - 1 - 2 * S]);
        h = HASHSTEP(h, str[l1 - 1 - 3 * S]);
    }
    for (; l1 >= S; l1 -= S) h = HASHSTEP(h, str[l1 - 1]);
    return h;
}

// Inlined where strings are interned, so that the short loop is not a call as well.
static inline __attribute__((always_inline)) unsigned int hashbytes(const char *str, size_t l, unsigned int seed) {
    unsigned int h = seed ^ cast(unsigned int, l);
    size_t step = (l >> LUAI_HASHLIMIT) + 1;
    if (step == 1) return hashstride<1>(str, l, h);
    if (step == 2) return hashstride<2>(str, l, h);  // 32 to 63 bytes: the longest short strings among them
    for (size_t l1 = l; l1 >= step; l1 -= step) h = HASHSTEP(h, str[l1 - 1]);
    return h;
}

unsigned int luaS_hash(const char *str, size_t l, unsigned int seed) { return hashbytes(str, l, seed); }

// Every chain of the first n buckets of v moved, string by string, to its bucket among the
// first size. The vector and sizes are arguments: stores through the chains could otherwise
// be taken for stores to the table, and the table reread at every bucket.
static inline __attribute__((always_inline)) void rehashchains(GCObject **v, int n, int size) {
    for (int i = 0; i < n; i++) {
        GCObject *p = v[i];
        if (p == NULL) continue;
        v[i] = NULL;
        do {
            GCObject *next = gch(p)->next;
            unsigned int h = (unsigned int)lmod(gco2ts(p)->hash, size);
            gch(p)->next = v[h];
            v[h] = p;
            resetoldbit(p);
            p = next;
        } while (p);
    }
}

// The size, or 0 while a halving is put off: newshrstr takes its slow path for the doubling
// of a full table and for every new string while one is put off (the string may be in the
// chains apart).
static inline void setlimit(stringtable *tb) { tb->limit = tb->unmerged != NULL ? 0 : (lu_int32)tb->size; }

// A halving put off, done: each merged chain is what the halving would have made of the
// two chains' old strings, behind the strings made since, newest first, as the halving's
// chain had them in front.
static void mergeput(global_State *g) {
    stringtable *tb = &g->strt;
    GCObject **old = tb->unmerged;
    const int hs = tb->size;
    tb->unmerged = NULL;
    uint64_t cut[ZN_STRT_PUTOFF / 64] = {};   // the chains apart already cut (2 * hs of them)
    for (int k = 0; k < g->nstrtmade; k++) {  // each chain's old strings end before its first new one
        unsigned int b = (unsigned int)lmod(g->strtmade[k]->tsv.hash, 2 * hs);
        if (cut[b / 64] >> (b % 64) & 1) continue;
        cut[b / 64] |= (uint64_t)1 << (b % 64);
        GCObject **p = &old[b];
        while (*p != obj2gco(g->strtmade[k])) p = &gch(*p)->next;
        *p = NULL;
    }
    rehashchains(old, 2 * hs, hs);  // luaS_resize's moves, into old's low half
    for (int k = 0; k < g->nstrtmade; k++) {
        GCObject *o = obj2gco(g->strtmade[k]);
        GCObject **to = &old[lmod(gco2ts(o)->hash, hs)];
        gch(o)->next = *to;
        *to = o;
    }
    g->nstrtmade = 0;
    memcpy(tb->hash, old, (size_t)hs * sizeof(GCObject *));
    setlimit(tb);
}

void luaS_settle(lua_State *L) {
    if (G(L)->strt.unmerged != NULL) mergeput(G(L));
}

// The doubling of a table whose halving was put off, its vector grown already: a halving
// and the doubling after it leave every old chain as it was, with the strings made in
// between behind it, oldest first, which is how the chains apart hold them.
static void unhalve(global_State *g) {
    stringtable *tb = &g->strt;
    memcpy(tb->hash, tb->unmerged, 2 * (size_t)tb->size * sizeof(GCObject *));
    tb->unmerged = NULL;
    g->nstrtmade = 0;
    tb->size *= 2;
    setlimit(tb);
}

// The halving at a cycle's end. A small heap's table halves at nearly every cycle and
// doubles again within the next: the chains stay apart until the next sweep, resize or
// halving needs them merged, and a doubling before then only puts the new strings behind
// them. The vector's allocations (so the counted memory) are the halving's.
void luaS_halve(lua_State *L) {
    global_State *g = G(L);
    stringtable *tb = &g->strt;
    luaC_runtilstate(L, ~bitmask(GCSsweepstring));  // as luaS_resize
    luaS_settle(L);
    const int size = tb->size, hs = size / 2;
    if (size > ZN_STRT_PUTOFF || hs < 4 || isgenerational(g)) {
        luaS_resize(L, hs);
        return;
    }
    memcpy(g->strtunmerged, tb->hash, (size_t)size * sizeof(GCObject *));
    memset(tb->hash, 0, (size_t)hs * sizeof(GCObject *));
    tb->size = hs;
    tb->unmerged = g->strtunmerged;
    g->nstrtmade = 0;
    setlimit(tb);
    // A shrink is never refused; were it, its collection would find the table whole.
    luaM_reallocvector(L, tb->hash, size, hs, GCObject *);
}

void luaS_resize(lua_State *L, int newsize) {
    stringtable *tb = &G(L)->strt;
    luaC_runtilstate(L, ~bitmask(GCSsweepstring));  // not while the collector sweeps strings
    if (tb->unmerged != NULL && newsize != 2 * tb->size) mergeput(G(L));
    if (newsize > tb->size) {
        luaM_reallocvector(L, tb->hash, tb->size, newsize, GCObject *);
        if (tb->unmerged != NULL) {  // still put off (a collection in the growth merges it)
            unhalve(G(L));
            return;
        }
        memset(tb->hash + tb->size, 0, (size_t)(newsize - tb->size) * sizeof(GCObject *));
    }
    rehashchains(tb->hash, tb->size, newsize);
    if (newsize < tb->size) luaM_reallocvector(L, tb->hash, tb->size, newsize, GCObject *);
    tb->size = newsize;
    setlimit(tb);
}

static inline TString *createstrobj(lua_State *L, const char *str, size_t l, int tag, unsigned int h, GCObject **list) {
    zn_size total = zn_sz(sizeof(TString) + (l + 1) * sizeof(char), ZN_NS_TSTRING + l + 1);
    if (tag == LUA_TSHRSTR && list == NULL) __builtin_unreachable();  // a bucket, never allgc's default
    TString *ts = &luaC_newobj(L, tag, total, list, 0)->ts;
    ts->tsv.len = l;
    ts->tsv.hash = h;
    ts->tsv.extra = 0;
    if (tag == LUA_TSHRSTR)
        luaS_copyshort((char *)(ts + 1), str, l);
    else
        memcpy(ts + 1, str, l * sizeof(char));
    ((char *)(ts + 1))[l] = '\0';
    return ts;
}

// A string made while a halving is put off goes at the end of its chain apart, where the
// lookup below finds it; tail is that chain's last link. It is made in its bucket of the
// halved vector, empty while the halving is put off: the only thing that can run in the
// allocation is an emergency collection, whose sweep merges the chains (and frees strings,
// tail's among them perhaps) and which never halves, and the string is then in place.
static TString *newputoff(lua_State *L, const char *str, size_t l, unsigned int h, GCObject **tail) {
    global_State *g = G(L);
    stringtable *tb = &g->strt;
    GCObject **list = &tb->hash[lmod(h, tb->size)];
    TString *s = createstrobj(L, str, l, LUA_TSHRSTR, h, list);
    tb->nuse++;
    if (tb->unmerged != NULL) {
        *list = NULL;
        *tail = obj2gco(s);
        lua_assert(g->nstrtmade < ZN_STRT_PUTOFF / 2);  // at most size made before the doubling
        g->strtmade[g->nstrtmade++] = s;
    }
    return s;
}

// A new string at the head of its bucket in a table of size buckets.
static inline __attribute__((always_inline)) TString *newinbucket(lua_State *L, const char *str, size_t l,
                                                                  unsigned int h, lu_int32 size) {
    global_State *g = G(L);
    GCObject **list = &g->strt.hash[lmod(h, size)];
    TString *s = createstrobj(L, str, l, LUA_TSHRSTR, h, list);
    g->strt.nuse++;
    return s;
}

// newshrstr's slow path, apart and reached by a jump, so that the common path is as
// short as before: while a halving is put off, the string found in the chain it had
// before, or made there when no doubling is due; else the new string after the doubling
// of a full table.
static __attribute__((noinline)) TString *beforenew(lua_State *L, const char *str, size_t l, unsigned int h) {
    global_State *g = G(L);
    stringtable *tb = &g->strt;
    if (tb->unmerged != NULL) {
        GCObject **p = &tb->unmerged[lmod(h, 2 * tb->size)];
        for (; *p != NULL; p = &gch(*p)->next) {
            TString *ts = rawgco2ts(*p);
            if (h == ts->tsv.hash && l == ts->tsv.len && luaS_eqshort(str, getstr(ts), l)) return luaS_revive(g, ts);
        }
        if (tb->nuse < cast(lu_int32, tb->size)) return newputoff(L, str, l, h, p);
    }
    if (tb->nuse >= cast(lu_int32, tb->size) && tb->size <= MAX_INT / 2) luaS_resize(L, tb->size * 2);
    return newinbucket(L, str, l, h, (lu_int32)tb->size);
}

// newshrstr's common path: no halving put off (the limit is the size) and room left.
static __attribute__((noinline)) TString *newcommon(lua_State *L, const char *str, size_t l, unsigned int h) {
    return newinbucket(L, str, l, h, (lu_int32)G(L)->strt.size);
}

// The string of str that findshrstr did not find: in the chains of a halving put off, or
// new (into those chains, or into a table that doubles when it is full). The test is in
// the caller, so that the slow path's jump saves no registers first.
static inline __attribute__((always_inline)) TString *newshrstr(lua_State *L, const char *str, size_t l,
                                                                unsigned int h) {
    if (__builtin_expect(G(L)->strt.nuse >= G(L)->strt.limit, 0)) return beforenew(L, str, l, h);
    return newcommon(L, str, l, h);
}

// The interned string of str, whose hash is h, revived when it is dead but not yet
// collected; or NULL.
static inline __attribute__((always_inline)) TString *findshrstr(global_State *g, const char *str, size_t l,
                                                                 unsigned int h) {
    for (GCObject *o = g->strt.hash[lmod(h, g->strt.size)]; o != NULL; o = gch(o)->next) {
        TString *ts = rawgco2ts(o);
        if (h == ts->tsv.hash && l == ts->tsv.len && luaS_eqshort(str, getstr(ts), l)) return luaS_revive(g, ts);
    }
    return NULL;
}

// The interned string of str, whose hash is h: found, or new.
static inline TString *internhashed(lua_State *L, const char *str, size_t l, unsigned int h) {
    TString *ts = findshrstr(G(L), str, l, h);
    return ts != NULL ? ts : newshrstr(L, str, l, h);
}

static TString *internshrstr(lua_State *L, const char *str, size_t l) {
    return internhashed(L, str, l, hashbytes(str, l, G(L)->seed));
}

// The same object internshrstr finds, without hashing again: a remembered string is in
// the table until a sweep of strings starts, and that start forgets it.
TString *luaS_newcached(lua_State *L, int slot, const char *str, size_t l) {
    global_State *g = G(L);
    TString *ts = g->strcache[slot];
    if (ts != NULL) return luaS_revive(g, ts);
    ts = internshrstr(L, str, l);
    g->strcache[slot] = ts;
    return ts;
}

// Apart, so that a short string's call goes straight on to the interning without this one's
// saved registers.
static __attribute__((noinline)) TString *newlngstr(lua_State *L, const char *str, size_t l) {
    if (l + 1 > MAX_SIZET - ZN_NS_TSTRING) luaM_toobig(L);
    // A long string's hash starts as the seed; tables compute it on first use.
    return createstrobj(L, str, l, LUA_TLNGSTR, G(L)->seed, NULL);
}

TString *luaS_newlstr(lua_State *L, const char *str, size_t l) {
    if (l <= LUAI_MAXSHORTLEN) return internshrstr(L, str, l);
    return newlngstr(L, str, l);
}

// At the start of a sweep, which frees every dead string: only pieces of living sources
// stay remembered, and of those only the pieces that live too.
void luaS_forget(global_State *g) {
    for (TString *&ts : g->strcache) ts = NULL;
    lu_mem now = ++g->scepoch;
    int n = 0;
    for (int k = 0; k < g->nscused; k++) {
        zn_scache *e = &g->scache[g->scused[k]];
        if (isdead(g, obj2gco(e->src))) continue;
        if (e->res != NULL && isdead(g, obj2gco(e->res))) e->res = NULL;
        e->epoch = now;
        g->scused[n++] = g->scused[k];
    }
    g->nscused = n;
}

// The misses of luaS_sub, apart: its finds then make no call and save no register.
static __attribute__((noinline)) TString *newchar(lua_State *L, zn_ccache *c, const char *s) {
    TString *ts = internshrstr(L, s, 1);
    c->res = ts;
    c->epoch = G(L)->scepoch;  // read after the interning, which may start a sweep
    return ts;
}

static __attribute__((noinline)) TString *newpiece(lua_State *L, zn_scache *e, TString *src, size_t off, size_t len) {
    global_State *g = G(L);
    const char *str = getstr(src) + off;
    unsigned int h = hashbytes(str, len, g->seed);
    TString *ts = internhashed(L, str, len, h);
    // The epoch read after the interning, which may start a sweep.
    if (e->epoch != g->scepoch) g->scused[g->nscused++] = cast_byte(e - g->scache);
    e->src = src;
    e->off = off;
    e->len = cast(unsigned int, len);
    e->hash = h;
    e->res = ts;
    e->epoch = g->scepoch;
    return ts;
}

// A remembered piece that died: made again under its known hash.
static __attribute__((noinline)) TString *repiece(lua_State *L, zn_scache *e, TString *src, size_t off, size_t len) {
    TString *ts = internhashed(L, getstr(src) + off, len, e->hash);
    e->res = ts;  // a sweep started meanwhile keeps e only while src lives, and ts is new or found
    return ts;
}

// A piece of src: a short one as interning would give it, without hashing its bytes again
// when the same piece was taken lately.
TString *luaS_sub(lua_State *L, TString *src, size_t off, size_t len) {
    if (len > LUAI_MAXSHORTLEN) return luaS_newlstr(L, getstr(src) + off, len);
    if (len == src->tsv.len && src->tsv.tt == LUA_TSHRSTR) return src;  // interning finds src itself
    global_State *g = G(L);
    if (len == 1) {  // single characters come from every source: remembered by their byte
        zn_ccache *c = &g->ccache[(unsigned char)getstr(src)[off]];
        if (c->epoch != g->scepoch) return newchar(L, c, getstr(src) + off);
        return luaS_revive(g, c->res);
    }
    uint64_t h = ((uint64_t)(uintptr_t)src + off * 31u + len * 961u) * 0x9E3779B97F4A7C15ull;
    zn_scache *e = &g->scache[h >> (64 - 8)];
    if (e->epoch != g->scepoch || e->src != src || e->off != off || e->len != len) return newpiece(L, e, src, off, len);
    TString *ts = e->res;
    if (ts == NULL) return repiece(L, e, src, off, len);
    return luaS_revive(g, ts);
}
static_assert(ZN_SCACHE_SIZE == 256, "luaS_sub's slot takes 8 bits");

// a .. b of more than LUAI_MAXSHORTLEN bytes: the string luaS_newlstr makes of the joined
// bytes, which are written straight into its body.
static __attribute__((noinline)) TString *joinlong(lua_State *L, TString *a, TString *b) {
    size_t la = a->tsv.len, lb = b->tsv.len, l = la + lb;
    if (l + 1 > MAX_SIZET - ZN_NS_TSTRING) luaM_toobig(L);
    zn_size total = zn_sz(sizeof(TString) + (l + 1) * sizeof(char), ZN_NS_TSTRING + l + 1);
    TString *ts = &luaC_newobj(L, LUA_TLNGSTR, total, NULL, 0)->ts;
    ts->tsv.len = l;
    ts->tsv.hash = G(L)->seed;
    ts->tsv.extra = 0;
    char *d = (char *)(ts + 1);
    memcpy(d, getstr(a), la);
    if (lb <= LUAI_MAXSHORTLEN)
        luaS_copyshort(d + la, getstr(b), lb);
    else
        memcpy(d + la, getstr(b), lb);
    d[l] = '\0';
    return ts;
}

// a .. b: a long one straight into its string; a short one, when not joined lately, through
// `buffer` (room for both), the same object interning the join finds. The pieces are known
// by their addresses: an entry of the current epoch was made while both lived, and until a
// sweep starts no string is freed, so no other string can have taken either address. Only a
// join found in the table is remembered: most new strings are made once, and remembering
// them would cost every such join.
TString *luaS_join(lua_State *L, TString *a, TString *b, char *buffer) {
    size_t la = a->tsv.len, l = la + b->tsv.len;
    if (l > LUAI_MAXSHORTLEN) return joinlong(L, a, b);
    global_State *g = G(L);
    uintptr_t k = ((uintptr_t)a >> 4) ^ ((uintptr_t)b >> 3);  // the low 3 bits are always 0
    zn_jcache *e = &g->jcache[k & (ZN_JCACHE_SIZE - 1)];
    if (e->epoch == g->scepoch && e->a == a && e->b == b) return luaS_revive(g, e->res);
    luaS_copyshort(buffer, getstr(a), la);
    luaS_copyshort(buffer + la, getstr(b), l - la);
    unsigned int h = hashbytes(buffer, l, g->seed);
    TString *ts = findshrstr(g, buffer, l, h);
    if (ts == NULL) return newshrstr(L, buffer, l, h);
    e->a = a;
    e->b = b;
    e->res = ts;
    e->epoch = g->scepoch;
    return ts;
}

TString *luaS_new(lua_State *L, const char *str) { return luaS_newlstr(L, str, strlen(str)); }

Udata *luaS_newudata(lua_State *L, size_t s, Table *e) {
    if (s > MAX_SIZET - ZN_NS_UDATA) luaM_toobig(L);
    Udata *u = &luaC_newobj(L, LUA_TUSERDATA, zn_sz(sizeof(Udata) + s, ZN_NS_UDATA + s), NULL, 0)->u;
    u->uv.len = s;
    u->uv.metatable = NULL;
    u->uv.env = e;
    return u;
}
