// Metamethod names and lookup.
#include "engine/ltm.h"

#include <string.h>

#include "engine/lobject.h"
#include "engine/lstate.h"
#include "engine/lstring.h"
#include "engine/ltable.h"

// Keeps the names of types and events and finds a value's handler for an event. luaT_init must run
// before luaT_gettmbyobj, which takes the name string from the tmname slots that luaT_init fills
// in the global state. The two lookups report a miss differently: luaT_gettm gives NULL,
// luaT_gettmbyobj a nil value.
static const char udatatypename[] = "userdata";

// Indexed by type tag plus one, so LUA_TNONE (-1) reads entry 0; tags 2 and 7 both give
// "userdata".
LUAI_DDEF const char *const luaT_typenames_[LUA_TOTALTAGS] = {"no value",    "nil",    "boolean", udatatypename,
                                                              "number",      "string", "table",   "function",
                                                              udatatypename, "thread", "proto",   "upval"};

void luaT_init(lua_State *L) {
    // Must stay in the order of TMS, whose values index tmname.
    static const char *const luaT_eventname[] = {"__index", "__newindex", "__gc",  "__mode",   "__len", "__eq",
                                                 "__add",   "__sub",      "__mul", "__div",    "__mod", "__pow",
                                                 "__unm",   "__lt",       "__le",  "__concat", "__call"};
    for (int i = 0; i < TM_N; i++) {
        G(L)->tmname[i] = luaS_new(L, luaT_eventname[i]);
        luaS_fix(G(L), G(L)->tmname[i]);  // never collected
    }
}

// Lookup for the fast events (the first six): a miss sets the event's absence bit.
const TValue *luaT_gettm(Table *events, TMS event, TString *ename) {
    const TValue *tm = luaH_getstr(events, ename);
    if (ttisnil(tm)) {
        // TM_EQ is 5, so its miss sets 0x20.
        events->flags |= cast_byte(1u << event);
        return NULL;
    }
    return tm;
}

const TValue *luaT_gettmbyobj(lua_State *L, const TValue *o, TMS event) {
    Table *mt;
    switch (ttypenv(o)) {
    case LUA_TTABLE: mt = hvalue(o)->metatable; break;
    case LUA_TUSERDATA: mt = uvalue(o)->metatable; break;
    default: mt = G(L)->mt[ttypenv(o)];
    }
    return (mt ? luaH_getstr(mt, G(L)->tmname[event]) : luaO_nilobject);
}
