#pragma once
// Cart API: memory calls and copies to and from cart files.
#include "engine/lua.h"

// Returns results, or yields when the call recorded a runtime error, so
// that nothing after it runs: every call that can record one ends with it.
int stop_on_recorded_error(lua_State *L, int results);

int zn_peek(lua_State *L);
int zn_poke(lua_State *L);
int zn_memcpy(lua_State *L);
int zn_memset(lua_State *L);
int zn_reload(lua_State *L);
int zn_cstore(lua_State *L);
