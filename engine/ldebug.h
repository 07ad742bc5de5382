// Debug interface and runtime error messages. Owned by the call machinery's author.
#pragma once

#include "engine/lstate.h"

#define pcRel(pc, p) (cast(int, (pc) - (p)->code) - 1)
#define getfuncline(f, pc) (((f)->lineinfo) ? (f)->lineinfo[pc] : 0)
#define resethookcount(L) (L->hookcount = L->basehookcount)
#define ci_func(ci) (clLvalue((ci)->func))

LUAI_FUNC l_noret luaG_typeerror(lua_State *L, const TValue *o, const char *opname);
LUAI_FUNC l_noret luaG_concaterror(lua_State *L, StkId p1, StkId p2);
LUAI_FUNC l_noret luaG_aritherror(lua_State *L, const TValue *p1, const TValue *p2);
LUAI_FUNC l_noret luaG_ordererror(lua_State *L, const TValue *p1, const TValue *p2);
LUAI_FUNC l_noret luaG_runerror(lua_State *L, const char *fmt, ...);
LUAI_FUNC l_noret luaG_errormsg(lua_State *L);
LUAI_FUNC void luaG_traceexec(lua_State *L);

// Code-tab line of a program line, as a script number (unchanged above 65535).
LUAI_FUNC int get_zento_line(int line);
