// sub's usual call, shared by the library function and the interpreter's call of it.
#pragma once

#include "engine/lgc.h"
#include "engine/lobject.h"
#include "engine/lstate.h"
#include "engine/lstring.h"

// A string and one or two numbers (or a nil end): the call sub takes straight off the stack.
static inline bool zn_sub_usual(const TValue *a, ptrdiff_t nargs) {
    return nargs >= 2 && ttisstring(a) && ttisnumber(a + 1) && (nargs == 2 || ttisnumber(a + 2) || ttisnil(a + 2));
}

static inline lua_Integer zn_sub_posrelat(lua_Integer pos, size_t len) {
    if (pos >= 0) return pos;
    if ((size_t)(0u - (size_t)pos) > len) return 0;
    return (lua_Integer)len + pos + 1;
}

// The piece of a usual call with its nargs arguments at a, lua_pushlstring's collector check
// first, as the general call makes it.
static inline TString *zn_sub_piece(lua_State *L, const TValue *a, ptrdiff_t nargs) {
    TString *ts = rawtsvalue(a);
    size_t l = ts->tsv.len;
    lua_Integer start = zn_sub_posrelat((lua_Integer)zn_num2int(nvalue(a + 1)), l);
    lua_Integer end = zn_sub_posrelat(nargs >= 3 && ttisnumber(a + 2) ? (lua_Integer)zn_num2int(nvalue(a + 2)) : -1, l);
    if (start < 1) start = 1;
    if (end > (lua_Integer)l) end = (lua_Integer)l;
    luaC_checkGC(L);
    return start <= end ? luaS_sub(L, ts, (size_t)(start - 1), (size_t)(end - start + 1)) : luaS_newlstr(L, "", 0);
}
