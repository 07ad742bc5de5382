// Strings: short ones (at most 40 bytes) interned per state, long ones separate.
#pragma once

#include <stdint.h>

#include "engine/lgc.h"
#include "engine/lobject.h"
#include "engine/lstate.h"

#define sizestring(s) zn_sz(sizeof(union TString) + ((s)->len + 1) * sizeof(char), ZN_NS_TSTRING + (s)->len + 1)
#define sizeudata(u) zn_sz(sizeof(union Udata) + (u)->len, ZN_NS_UDATA + (u)->len)

// A string found again (in the table or remembered) while it is dead but not yet freed
// lives on, as interning revives it.
static inline TString *luaS_revive(global_State *g, TString *ts) {
    if (isdead(g, obj2gco(ts))) changewhite(obj2gco(ts));
    return ts;
}

#define luaS_newliteral(L, s) (luaS_newlstr(L, "" s, (sizeof(s) / sizeof(char)) - 1))

// A fixed string is never dead, so it leaves the collector's count of objects. Only
// short strings are fixed.
#define luaS_fix(g, s)                                                             \
    do {                                                                           \
        if (!testbit((s)->tsv.marked, FIXEDBIT)) {                                 \
            l_setbit((s)->tsv.marked, FIXEDBIT);                                   \
            (g)->gcobjects--;                                                      \
            if ((g)->nfixedstr < ZN_FIXEDSTR) (g)->fixedstr[(g)->nfixedstr] = (s); \
            (g)->nfixedstr++;                                                      \
        }                                                                          \
    } while (0)

// Reserved words keep their position (1..22) in `extra`.
#define isreserved(s) ((s)->tsv.tt == LUA_TSHRSTR && (s)->tsv.extra > 0)

#define eqshrstr(a, b) check_exp((a)->tsv.tt == LUA_TSHRSTR, (a) == (b))

// memcpy of at most LUAI_MAXSHORTLEN bytes without a call: overlapping word moves, each
// within [0, l) of both sides.
static inline void luaS_copyshort(char *d, const char *s, size_t l) {
    if (l >= 8) {
        if (l > 16) {
            __builtin_memcpy(d, s, 16);
            if (l > 32) __builtin_memcpy(d + 16, s + 16, 16);
            __builtin_memcpy(d + l - 16, s + l - 16, 16);
        } else {
            __builtin_memcpy(d, s, 8);
            __builtin_memcpy(d + l - 8, s + l - 8, 8);
        }
    } else if (l >= 4) {
        __builtin_memcpy(d, s, 4);
        __builtin_memcpy(d + l - 4, s + l - 4, 4);
    } else if (l > 0) {
        d[0] = s[0];
        d[l / 2] = s[l / 2];
        d[l - 1] = s[l - 1];
    }
}

// memcmp(a, b, l) == 0 for at most LUAI_MAXSHORTLEN bytes, in overlapping word compares.
static inline bool luaS_eqshort(const char *a, const char *b, size_t l) {
    if (l >= 8) {
        uint64_t x, y, u, v;
        for (size_t i = 0; i + 8 < l; i += 8) {
            __builtin_memcpy(&x, a + i, 8);
            __builtin_memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        __builtin_memcpy(&u, a + l - 8, 8);
        __builtin_memcpy(&v, b + l - 8, 8);
        return u == v;
    }
    if (l >= 4) {
        uint32_t x, y, u, v;
        __builtin_memcpy(&x, a, 4);
        __builtin_memcpy(&y, b, 4);
        __builtin_memcpy(&u, a + l - 4, 4);
        __builtin_memcpy(&v, b + l - 4, 4);
        return x == y && u == v;
    }
    return l == 0 || (a[0] == b[0] && a[l / 2] == b[l / 2] && a[l - 1] == b[l - 1]);
}

LUAI_FUNC unsigned int luaS_hash(const char *str, size_t l, unsigned int seed);
LUAI_FUNC int luaS_eqlngstr(TString *a, TString *b);
LUAI_FUNC int luaS_eqstr(TString *a, TString *b);
LUAI_FUNC void luaS_resize(lua_State *L, int newsize);
LUAI_FUNC void luaS_halve(lua_State *L);
// Merges the chains of a halving put off: strt.hash then holds every string.
LUAI_FUNC void luaS_settle(lua_State *L);
LUAI_FUNC Udata *luaS_newudata(lua_State *L, size_t s, Table *e);
LUAI_FUNC TString *luaS_newlstr(lua_State *L, const char *str, size_t l);
LUAI_FUNC TString *luaS_new(lua_State *L, const char *str);
LUAI_FUNC TString *luaS_newcached(lua_State *L, int slot, const char *str, size_t l);
LUAI_FUNC void luaS_forget(global_State *g);
LUAI_FUNC TString *luaS_join(lua_State *L, TString *a, TString *b, char *buffer);
LUAI_FUNC TString *luaS_sub(lua_State *L, TString *src, size_t off, size_t len);
