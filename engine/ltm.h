// Metamethods: event names and lookup.
#pragma once

#include "engine/lobject.h"
#include "engine/ltable.h"

// Order matters: the first six use the table's absence flags (fasttm), and the
// arithmetic events follow the operator codes of lua_arith.
typedef enum {
    TM_INDEX,
    TM_NEWINDEX,
    TM_GC,
    TM_MODE,
    TM_LEN,
    TM_EQ,  // last event with the fast test
    TM_ADD,
    TM_SUB,
    TM_MUL,
    TM_DIV,
    TM_MOD,
    TM_POW,
    TM_UNM,
    TM_LT,
    TM_LE,
    TM_CONCAT,
    TM_CALL,
    TM_N  // number of events
} TMS;

// luaT_gettm, inline for the interpreter's lookups.
static inline const TValue *luaT_gettm_inline(Table *events, int event, TString *ename) {
    const TValue *tm = luaH_getstr(events, ename);
    if (ttisnil(tm)) {
        events->flags |= cast_byte(1u << event);
        return NULL;
    }
    return tm;
}

#define gfasttm(g, et, e) \
    ((et) == NULL ? NULL : ((et)->flags & (1u << (e))) ? NULL : luaT_gettm_inline(et, e, (g)->tmname[e]))

#define fasttm(l, et, e) gfasttm(G(l), et, e)

#define ttypename(x) luaT_typenames_[(x) + 1]
#define objtypename(x) ttypename(ttypenv(x))

LUAI_DDEC const char *const luaT_typenames_[LUA_TOTALTAGS];

LUAI_FUNC const TValue *luaT_gettm(Table *events, TMS event, TString *ename);
LUAI_FUNC const TValue *luaT_gettmbyobj(lua_State *L, const TValue *o, TMS event);
LUAI_FUNC void luaT_init(lua_State *L);
