// The standard libraries. Nothing in the console opens them: carts see only the ten
// functions of the cart library. They are kept whole for tools and tests.
#pragma once

#include "engine/lua.h"

#define LUA_COLIBNAME "coroutine"
#define LUA_TABLIBNAME "table"
#define LUA_IOLIBNAME "io"
#define LUA_OSLIBNAME "os"
#define LUA_STRLIBNAME "string"
#define LUA_BITLIBNAME "bit32"
#define LUA_MATHLIBNAME "math"
#define LUA_DBLIBNAME "debug"
#define LUA_LOADLIBNAME "package"

int luaopen_base(lua_State *L);
int luaopen_coroutine(lua_State *L);
int luaopen_table(lua_State *L);
int luaopen_io(lua_State *L);
int luaopen_os(lua_State *L);
int luaopen_string(lua_State *L);
int luaopen_bit32(lua_State *L);
int luaopen_math(lua_State *L);
int luaopen_debug(lua_State *L);
int luaopen_package(lua_State *L);

// Makes sure the registry's "_PRELOAD" table exists; its lists of libraries to open and to
// preload are empty.
void luaL_openlibs(lua_State *L);

// Opens every library above into L's globals under their usual names (for the test runner;
// never called by the console).
void zento_open_stdlibs(lua_State *L);
