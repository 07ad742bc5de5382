#pragma once
// Cart API: save data.
#include "engine/lua.h"

int zn_cartdata(lua_State *L);
int zn_dget(lua_State *L);
int zn_dset(lua_State *L);
