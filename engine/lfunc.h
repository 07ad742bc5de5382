// Prototypes, closures and upvalues.
#pragma once

#include "engine/lobject.h"

// Block sizes of closures: this host's bytes and the nominal ones.
#define sizeCclosure(n) zn_sz(sizeof(CClosure) + sizeof(TValue) * ((n) > 0 ? (n) - 1 : 0), \
                              ZN_NS_CCLOSURE(n))
#define sizeLclosure(n) zn_sz(sizeof(LClosure) + sizeof(TValue *) * ((n) > 0 ? (n) - 1 : 0), \
                              ZN_NS_LCLOSURE(n))
#define sizeUpVal() zn_sz(sizeof(UpVal), ZN_NS_UPVAL)
#define sizeProto() zn_sz(sizeof(Proto), ZN_NS_PROTO)

LUAI_FUNC Proto *luaF_newproto(lua_State *L);
LUAI_FUNC Closure *luaF_newCclosure(lua_State *L, int nelems);
LUAI_FUNC Closure *luaF_newLclosure(lua_State *L, int nelems);
LUAI_FUNC UpVal *luaF_newupval(lua_State *L);
LUAI_FUNC UpVal *luaF_findupval(lua_State *L, StkId level);
LUAI_FUNC void luaF_close(lua_State *L, StkId level);
LUAI_FUNC void luaF_freeproto(lua_State *L, Proto *f);
LUAI_FUNC void luaF_freeupval(lua_State *L, UpVal *uv);
LUAI_FUNC const char *luaF_getlocalname(const Proto *func, int local_number, int pc);
