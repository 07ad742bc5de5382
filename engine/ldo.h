// Calls, stack growth, errors and protected calls. Owned by the call machinery's author.
//
// Error unwinding: setjmp/longjmp through a chain of protected-call records (lua_longjmp,
// ldo.cpp) hung from L->errorJmp. Engine frames that an error can cross hold no C++ objects
// with destructors; code in engine/ must keep it that way (plain structures only).
#pragma once

#include "engine/lobject.h"
#include "engine/lstate.h"
#include "engine/lzio.h"

#define luaD_checkstack(L, n) \
  if (L->stack_last - L->top <= (n)) luaD_growstack(L, n); else condmovestack(L);

#define incr_top(L) {L->top++; luaD_checkstack(L, 0);}

#define savestack(L, p) ((char *)(p) - (char *)L->stack)
#define restorestack(L, n) ((TValue *)((char *)L->stack + (n)))

typedef void (*Pfunc)(lua_State *L, void *ud);

LUAI_FUNC int luaD_protectedparser(lua_State *L, ZIO *z, const char *name, const char *mode);
LUAI_FUNC void luaD_hook(lua_State *L, int event, int line);
// 0: a script function is ready to run; 1: a native function ran; 2: it yielded by
// returning (lua_yieldk), and the interpreter loop that called it must return.
LUAI_FUNC int luaD_precall(lua_State *L, StkId func, int nresults);
LUAI_FUNC void luaD_call(lua_State *L, StkId func, int nResults, int allowyield);
LUAI_FUNC int luaD_pcall(lua_State *L, Pfunc func, void *u, ptrdiff_t oldtop, ptrdiff_t ef);
LUAI_FUNC int luaD_poscall(lua_State *L, StkId firstResult);
LUAI_FUNC void luaD_reallocstack(lua_State *L, int newsize);
LUAI_FUNC void luaD_growstack(lua_State *L, int n);
LUAI_FUNC void luaD_shrinkstack(lua_State *L);

LUAI_FUNC l_noret luaD_throw(lua_State *L, int errcode);
LUAI_FUNC int luaD_rawrunprotected(lua_State *L, Pfunc f, void *ud);
