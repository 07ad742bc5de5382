// The ten library functions that carts see, plus the library pieces they rely on.
#pragma once

#include "engine/lua.h"

int str_sub(lua_State *L);
int luaB_pairs(lua_State *L);
int luaB_next(lua_State *L);
int luaB_type(lua_State *L);
int luaB_assert(lua_State *L);
int luaB_setmetatable(lua_State *L);
int luaB_getmetatable(lua_State *L);
int luaB_cocreate(lua_State *L);
int luaB_coresume(lua_State *L);
int luaB_costatus(lua_State *L);
int db_traceback(lua_State *L);

// Resumes co with n values moved from L; the count of results moved back, or -1 with the message on L.
int auxresume(lua_State *L, lua_State *co, int narg);
// The coroutine that the innermost resume of this library is running; null while none is.
extern lua_State *zento_running_coroutine;

// Registers the ten under their cart names: sub, pairs, type, assert, setmetatable,
// getmetatable, cocreate, coresume, costatus, trace.
void zento_open_cartlib(lua_State *L);
