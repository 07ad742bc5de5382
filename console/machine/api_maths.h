/*
 * Declares the C functions that carts call for random numbers, fixed-point maths, bit operations
 * and conversions; each takes its arguments from the Lua stack and returns its result count.
 */
#pragma once
// Cart API: random numbers, maths, bits and conversions.
#include "engine/lua.h"

int zn_tonum(lua_State *L);
int zn_tostr(lua_State *L);
int zn_rnd(lua_State *L);
int zn_srand(lua_State *L);
int zn_flr(lua_State *L);
int zn_sgn(lua_State *L);
int zn_abs(lua_State *L);
int zn_min(lua_State *L);
int zn_max(lua_State *L);
int zn_mid(lua_State *L);
int zn_cos(lua_State *L);
int zn_sin(lua_State *L);
int zn_sqrt(lua_State *L);
int zn_atan2(lua_State *L);
int zn_band(lua_State *L);
int zn_bor(lua_State *L);
int zn_bxor(lua_State *L);
int zn_bnot(lua_State *L);
int zn_shl(lua_State *L);
int zn_shr(lua_State *L);
