// Tables: array part for the integer keys 1..32767, chained scatter hash part.
#pragma once

#include "engine/lobject.h"

#define gnode(t, i) (&(t)->node[i])
#define gkey(n) (&(n)->i_key.tvk)
#define gval(n) (&(n)->i_val)
#define gnext(n) ((n)->i_key.nk.next)

// Bit 7 of flags: some remembered __index lookup went through this table (see lvm.cpp), so
// any change to it forgets them all. The other bits are the metamethod absence cache.
#define ZN_TREMEMBERED 0x80u
#define zn_forget_lookups(L, t) ((t)->flags & ZN_TREMEMBERED ? (void)(G(L)->icepoch++) : (void)0)
#define invalidateTMcache(L, t) (zn_forget_lookups(L, t), (t)->flags = 0)

// Integer key: raw value with zero fraction bits, 1.0 ..32767.0 (one compare and a mask).
#define zn_isintkey(raw) ((((uint32_t)(raw)) & 0xFFFFu) == 0 && ((uint32_t)(raw)-0x10000u) <= 0x7FFE0000u)

// The node of every empty hash part.
LUAI_DDEC Node luaH_dummynode_;
#define luaH_isdummy(n) ((n) == &luaH_dummynode_)

LUAI_FUNC const TValue *luaH_getnum_(Table *t, lua_Number key);
LUAI_FUNC void luaH_setint_(lua_State *L, Table *t, int key, TValue *value);

LUAI_FUNC const TValue *luaH_get(Table *t, const TValue *key);
LUAI_FUNC TValue *luaH_newkey(lua_State *L, Table *t, const TValue *key);
// The cell of key, made when absent; inline so the native interface's stores take no call.
inline TValue *luaH_set(lua_State *L, Table *t, const TValue *key) {
    const TValue *p = luaH_get(t, key);
    if (p != luaO_nilobject) return cast(TValue *, p);
    return luaH_newkey(L, t, key);
}
LUAI_FUNC Table *luaH_new(lua_State *L);
LUAI_FUNC void luaH_resize(lua_State *L, Table *t, int nasize, int nhsize);
LUAI_FUNC void luaH_sizenew(lua_State *L, Table *t, int nasize, int nhsize);
LUAI_FUNC Table *luaH_newsized(lua_State *L, TValue *ra, int nasize, int nhsize);
LUAI_FUNC void luaH_resizearray(lua_State *L, Table *t, int nasize);
LUAI_FUNC void luaH_free(lua_State *L, Table *t);
LUAI_FUNC int luaH_next(lua_State *L, Table *t, StkId key);
LUAI_FUNC int luaH_next_zento_all(lua_State *L, Table *t, StkId key);
LUAI_FUNC unsigned int luaH_getn(Table *t);

// Nominal bytes of a table's parts (for the collector's accounting of a traversal).
#define zn_table_nominal(t) (ZN_NS_TABLE + ZN_NS_TVALUE * (size_t)(t)->sizearray + ZN_NS_NODE * (size_t)sizenode(t))

// The two lookups the interpreter makes most, inline.
static inline const TValue *luaH_getint(Table *t, int key) {
    if ((unsigned int)key - 1u < (unsigned int)t->sizearray) return &t->array[key - 1];
    return luaH_getnum_(t, (lua_Number)((uint32_t)key << 16));
}

// Integer n within the array goes to its slot; otherwise the key is the number whose raw
// value is n itself (callers that mean the whole number n pass it shifted). Lookup and
// insertion use that same key, so a second store overwrites instead of duplicating.
static inline void luaH_setint(lua_State *L, Table *t, int key, TValue *value) {
    if ((unsigned int)key - 1u < (unsigned int)t->sizearray) {
        TValue *cell = &t->array[key - 1];
        cell->value_ = value->value_;
        cell->tt_ = value->tt_;
        return;
    }
    luaH_setint_(L, t, key, value);
}

// A short string's chain, by identity.
static inline const TValue *luaH_getstr(Table *t, TString *key) {
    Node *n = hashnode(t, key->tsv.hash);
    do {
        if (rttype(gkey(n)) == ctb(LUA_TSHRSTR) && val_(gkey(n)).gc == (GCObject *)key) return gval(n);
        n = gnext(n);
    } while (n);
    return luaO_nilobject;
}
