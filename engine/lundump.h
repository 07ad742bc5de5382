// Binary chunks: the 5.2 format with this engine's sizes (4-byte ints, sizes and numbers).
#pragma once

#include "engine/lobject.h"
#include "engine/lzio.h"

#define LUAC_VERSION 0x52
#define LUAC_FORMAT 0
#define LUAC_HEADERSIZE 18
#define LUAC_TAIL "\x19\x93\r\n\x1a\n"

LUAI_FUNC Closure *luaU_undump(lua_State *L, ZIO *Z, Mbuffer *buff, const char *name);
LUAI_FUNC void luaU_header(lu_byte *h);
LUAI_FUNC int luaU_dump(lua_State *L, const Proto *f, lua_Writer w, void *data, int strip);
