#pragma once
// Cart API: buttons.
#include "engine/lua.h"

int zn_btn(lua_State *L);
int zn_btnp(lua_State *L);
