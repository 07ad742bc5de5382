#pragma once
// Cart API: sound effects and music.
#include "engine/lua.h"

int zn_music(lua_State *L);
int zn_sfx(lua_State *L);
