// Table library. Elements are read with rawgeti at integer positions. Stores go through
// whole-number keys: lua_rawseti makes a hash key of the raw position itself (n/65536),
// so an element stored past the array part would be lost to every later read.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "engine/lapi.h"
#include "engine/lauxlib.h"
#include "engine/ldo.h"
#include "engine/lgc.h"
#include "engine/lobject.h"
#include "engine/lstate.h"
#include "engine/ltable.h"
#include "engine/lualib.h"
#include "engine/lvm.h"

// Pops the top value into t[n] for the table at index 1, n as the number n.0.
static void seti(lua_State *L, int n) {
    api_pushnumber(L, (lua_Number)((uint32_t)n << 16));
    api_insert(L, -2);
    lua_rawset(L, 1);
}

// The table at argument 1, once checked.
static Table *arg_table(lua_State *L) { return hvalue(L->ci->func + 1); }

static int aux_getn(lua_State *L, int n) {
    luaL_checktype(L, n, LUA_TTABLE);
    return luaL_len(L, n);
}

static int tinsert(lua_State *L) {
    int e = aux_getn(L, 1) + 1;  // first empty slot
    int pos;
    switch (api_gettop(L)) {
    case 2: pos = e; break;
    case 3: {
        pos = luaL_checkint(L, 2);
        luaL_argcheck(L, 1 <= pos && pos <= e, 2, "position out of bounds");
        int i = e;
        Table *t = arg_table(L);
        if (i > pos && i == t->sizearray + 1) {  // the last one moves out of the array part
            lua_rawgeti(L, 1, i - 1);
            seti(L, i);
            i--;
        }
        if (i > pos && i <= t->sizearray) {
            // The moves are raw, within the array part: one block move does them all. The
            // values stay in the same table, so the collector needs no barrier for them.
            TValue *a = t->array;
            memmove(a + pos, a + pos - 1, (size_t)(i - pos) * sizeof(TValue));
            i = pos;
        }
        for (; i > pos; i--) {
            lua_rawgeti(L, 1, i - 1);
            seti(L, i);
        }
        break;
    }
    default: return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    seti(L, pos);
    return 0;
}

static int tremove(lua_State *L) {
    int size = aux_getn(L, 1);
    int pos = luaL_optint(L, 2, size);
    if (pos != size) luaL_argcheck(L, 1 <= pos && pos <= size + 1, 1, "position out of bounds");
    lua_rawgeti(L, 1, pos);
    Table *t = arg_table(L);
    if (1 <= pos && pos < size && size <= t->sizearray) {  // raw moves within the array part
        TValue *a = t->array;
        memmove(a + pos - 1, a + pos, (size_t)(size - pos) * sizeof(TValue));
        pos = size;
    }
    for (; pos < size; pos++) {
        lua_rawgeti(L, 1, pos + 1);
        seti(L, pos);
    }
    lua_pushnil(L);
    seti(L, pos);
    return 1;
}

static void addfield(lua_State *L, luaL_Buffer *b, int i) {
    lua_rawgeti(L, 1, i);
    if (!lua_isstring(L, -1))  // i goes in raw, as the dialect's message has it: "at index 0"
        luaL_error(L, "invalid value (%s) at index %d in table for 'concat'", luaL_typename(L, -1), i);
    luaL_addvalue(b);
}

// addfield for a string in the array part that fits the buffer as it is: copied in place,
// without the stack steps. Anything else (numbers, errors, a growth of the buffer, which
// allocates and may run finalizers) takes addfield itself, so the buffer grows as before.
static inline void addpiece(lua_State *L, luaL_Buffer *b, int i) {
    Table *t = arg_table(L);
    if ((unsigned int)(i - 1) < (unsigned int)t->sizearray && ttisstring(&t->array[i - 1])) {
        TString *ts = rawtsvalue(&t->array[i - 1]);
        size_t l = ts->tsv.len;
        if (b->size - b->n >= l) {
            memcpy(b->b + b->n, getstr(ts), l);
            luaL_addsize(b, l);
            return;
        }
    }
    addfield(L, b, i);
}

static int tconcat(lua_State *L) {
    luaL_Buffer b;
    size_t lsep;
    const char *sep = luaL_optlstring(L, 2, "", &lsep);
    luaL_checktype(L, 1, LUA_TTABLE);
    int i = luaL_optint(L, 3, 1);
    int last = luaL_opt(L, luaL_checkint, 4, luaL_len(L, 1));
    luaL_buffinit(L, &b);
    for (; i < last; i++) {
        addpiece(L, &b, i);
        if (lsep != 0) luaL_addlstring(&b, sep, lsep);
    }
    if (i == last) addpiece(L, &b, i);
    luaL_pushresult(&b);
    return 1;
}

static int pack(lua_State *L) {
    int n = lua_gettop(L);
    lua_createtable(L, n, 1);
    lua_insert(L, 1);
    for (int i = n; i >= 1; i--) seti(L, i);
    lua_pushinteger(L, n);
    lua_setfield(L, 1, "n");
    return 1;
}

static int unpack(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    int i = luaL_optint(L, 2, 1);
    int e = luaL_opt(L, luaL_checkint, 3, luaL_len(L, 1));
    if (i > e) return 0;
    unsigned n = (unsigned)e - (unsigned)i + 1u;
    if (n >= (unsigned)ZN_MAX_INT || !lua_checkstack(L, (int)n)) return luaL_error(L, "too many results to unpack");
    for (unsigned k = 0; k < n; k++) lua_rawgeti(L, 1, (int)((unsigned)i + k));
    return (int)n;
}

// ---- sort: quicksort on the stack, comparing with comp (index 2) or "<" ----
// The steps are the API's (rawgeti, seti, a call of comp per comparison) made directly on
// the table and the stack: comp may change the table or run the collector, so every
// element is read afresh and every value in hand stays on the stack.

struct sort_state {
    Table *t;
};

// After script code ran (comp, __lt): the table is the one in slot 1 again (o), where
// debug.setlocal may have put another; the one sorted so far may be gone then.
static inline void sort_retable(lua_State *L, sort_state *ss, const TValue *o) {
    if (__builtin_expect(!ttistable(o), 0)) luaL_checktype(L, 1, LUA_TTABLE);
    ss->t = hvalue(o);
}

static inline void sort_geti(lua_State *L, const sort_state *ss, int n) {
    StkId top = L->top;
    const TValue *v = luaH_getint(ss->t, n);
    setobj2s(L, top, v);
    L->top = top + 1;
}

// Pops the top value into t[n.0], as seti does.
static inline void sort_seti(lua_State *L, const sort_state *ss, int n) {
    Table *t = ss->t;
    TValue *v = L->top - 1;
    TValue *cell;
    if ((unsigned int)n - 1u < (unsigned int)t->sizearray) {
        cell = &t->array[n - 1];
    } else {
        TValue k;
        setnvalue(&k, (lua_Number)((uint32_t)n << 16));
        cell = luaH_set(L, t, &k);
    }
    setobj2t(L, cell, v);
    invalidateTMcache(L, t);
    luaC_barrierback(L, obj2gco(t), v);
    L->top--;
}

static inline void sort_set2(lua_State *L, const sort_state *ss, int i, int j) {
    sort_seti(L, ss, i);
    sort_seti(L, ss, j);
}

static inline void sort_pop(lua_State *L, int n) { L->top -= n; }

// In line in each comparison of auxsort, luaD_call's steps too.
static inline __attribute__((always_inline)) int sort_call(lua_State *L, const TValue *comp, const TValue *va,
                                                           const TValue *vb) {
    StkId func = L->top;
    setobj2s(L, func, comp);
    setobj2s(L, func + 1, va);
    setobj2s(L, func + 2, vb);
    L->top = func + 3;
    luaD_callinline(L, func, 1, 0);
    int res = !l_isfalse(L->top - 1);
    L->top--;
    return res;
}

static inline int sort_comp(lua_State *L, sort_state *ss, int a, int b) {
    const TValue *va = L->top + a;
    const TValue *vb = L->top + b;
    // comp is read from its slot each time: the stack may move, and debug.setlocal may
    // put another function there.
    const TValue *comp = L->ci->func + 2;
    int res;
    if (!ttisnil(comp)) {
        res = sort_call(L, comp, va, vb);
    } else {
        if (ttisnumber(va) && ttisnumber(vb)) return nvalue(va) < nvalue(vb);
        res = luaV_lessthan(L, va, vb);
    }
    sort_retable(L, ss, L->ci->func + 1);
    return res;
}

static void auxsort(lua_State *L, sort_state *ss, int l, int u) {
    while (l < u) {
        int i, j;
        sort_geti(L, ss, l);
        sort_geti(L, ss, u);
        if (sort_comp(L, ss, -1, -2))  // a[u] < a[l]?
            sort_set2(L, ss, l, u);
        else
            sort_pop(L, 2);
        if (u - l == 1) break;
        i = (l + u) / 2;
        sort_geti(L, ss, i);
        sort_geti(L, ss, l);
        if (sort_comp(L, ss, -2, -1)) {  // a[i] < a[l]?
            sort_set2(L, ss, i, l);
        } else {
            sort_pop(L, 1);
            sort_geti(L, ss, u);
            if (sort_comp(L, ss, -1, -2))  // a[u] < a[i]?
                sort_set2(L, ss, i, u);
            else
                sort_pop(L, 2);
        }
        if (u - l == 2) break;
        sort_geti(L, ss, i);  // pivot
        setobj2s(L, L->top, L->top - 1);
        L->top++;
        sort_geti(L, ss, u - 1);
        sort_set2(L, ss, i, u - 1);
        i = l;
        j = u - 1;
        for (;;) {
            while (sort_geti(L, ss, ++i), sort_comp(L, ss, -1, -2)) {
                if (i >= u) luaL_error(L, "invalid order function for sorting");
                sort_pop(L, 1);
            }
            while (sort_geti(L, ss, --j), sort_comp(L, ss, -3, -1)) {
                if (j <= l) luaL_error(L, "invalid order function for sorting");
                sort_pop(L, 1);
            }
            if (j < i) {
                sort_pop(L, 3);
                break;
            }
            sort_set2(L, ss, i, j);
        }
        sort_geti(L, ss, u - 1);
        sort_geti(L, ss, i);
        sort_set2(L, ss, u - 1, i);
        // Recurse into the smaller half, loop on the larger.
        if (i - l < u - i) {
            j = l;
            i = i - 1;
            l = i + 2;
        } else {
            j = i + 1;
            i = u;
            u = j - 2;
        }
        auxsort(L, ss, j, i);
    }
}

static int sort(lua_State *L) {
    int n = aux_getn(L, 1);
    luaL_checkstack(L, 40, "");
    if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    sort_state ss;
    ss.t = hvalue(L->ci->func + 1);
    auxsort(L, &ss, 1, n);
    return 0;
}

static const luaL_Reg tab_funcs[] = {
    {"concat", tconcat}, {"insert", tinsert}, {"pack", pack}, {"unpack", unpack},
    {"remove", tremove}, {"sort", sort},      {NULL, NULL},
};

int luaopen_table(lua_State *L) {
    luaL_newlib(L, tab_funcs);
    return 1;
}
