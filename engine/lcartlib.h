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

// The ten under their cart names, in their registration order. The console's registry
// enters them from here among its own globals, with a coresume of its own that adds the
// frame budget's rules to the library's.
struct zento_cartlib_entry {
    const char *name;
    lua_CFunction func;
};
#define ZENTO_CARTLIB_COUNT 10
#define ZENTO_CARTLIB_CORESUME 7  // the index of coresume
inline constexpr zento_cartlib_entry zento_cartlib[ZENTO_CARTLIB_COUNT] = {
    {"sub", str_sub},
    {"pairs", luaB_pairs},
    {"type", luaB_type},
    {"assert", luaB_assert},
    {"setmetatable", luaB_setmetatable},
    {"getmetatable", luaB_getmetatable},
    {"cocreate", luaB_cocreate},
    {"coresume", luaB_coresume},
    {"costatus", luaB_costatus},
    {"trace", db_traceback},
};
static_assert(zento_cartlib[ZENTO_CARTLIB_CORESUME].func == luaB_coresume, "coresume's index");

// Registers the ten as globals, as they are: for the engine's own tests, tools and
// benchmarks, which run without the console.
void zento_open_cartlib(lua_State *L);
