// Auxiliary library: errors with places, argument checks, buffers, loading, tracebacks.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "engine/lua.h"

// Gives C code the helper calls layered over the Lua API, with macros that fill in common
// arguments or narrow a result. Checks return the converted argument or raise a Lua error, so
// their result can be used directly. A luaL_Buffer is first initialised, then filled by the add
// calls or through a reserved area, and last turned into a string by luaL_pushresult. In between
// it may keep a box on the Lua stack, so other pushes and pops must balance before the next buffer
// call.
#define LUA_ERRFILE (LUA_ERRERR + 1)

// One entry for luaL_setfuncs; an entry with a NULL name ends the array.
typedef struct luaL_Reg {
    const char *name;
    lua_CFunction func;
} luaL_Reg;

void luaL_checkversion_(lua_State *L, lua_Number ver);
// Expands in the calling code, so the version that code was built with is compared with the one
// the running core reports.
#define luaL_checkversion(L) luaL_checkversion_(L, LUA_VERSION_NUM)

int luaL_getmetafield(lua_State *L, int obj, const char *e);
int luaL_callmeta(lua_State *L, int obj, const char *e);
const char *luaL_tolstring(lua_State *L, int idx, size_t *len);
int luaL_argerror(lua_State *L, int numarg, const char *extramsg);
const char *luaL_checklstring(lua_State *L, int numArg, size_t *l);
const char *luaL_optlstring(lua_State *L, int numArg, const char *def, size_t *l);
lua_Number luaL_checknumber(lua_State *L, int numArg);
lua_Number luaL_optnumber(lua_State *L, int nArg, lua_Number def);
lua_Integer luaL_checkinteger(lua_State *L, int numArg);
lua_Integer luaL_optinteger(lua_State *L, int nArg, lua_Integer def);
lua_Unsigned luaL_checkunsigned(lua_State *L, int numArg);
lua_Unsigned luaL_optunsigned(lua_State *L, int numArg, lua_Unsigned def);

void luaL_checkstack(lua_State *L, int sz, const char *msg);
void luaL_checktype(lua_State *L, int narg, int t);
void luaL_checkany(lua_State *L, int narg);

int luaL_newmetatable(lua_State *L, const char *tname);
void luaL_setmetatable(lua_State *L, const char *tname);
void *luaL_testudata(lua_State *L, int ud, const char *tname);
void *luaL_checkudata(lua_State *L, int ud, const char *tname);

void luaL_where(lua_State *L, int lvl);
// Formats as lua_pushfstring: "%d" takes the raw 16.16 bits (i shows as i/65536).
int luaL_error(lua_State *L, const char *fmt, ...);

int luaL_checkoption(lua_State *L, int narg, const char *def, const char *const lst[]);

int luaL_fileresult(lua_State *L, int stat, const char *fname);
int luaL_execresult(lua_State *L, int stat);

// Both constants are negative, so luaL_unref ignores them, and they cannot clash with slots from
// luaL_ref, which start at 1.
#define LUA_NOREF (-2)
#define LUA_REFNIL (-1)

int luaL_ref(lua_State *L, int t);
void luaL_unref(lua_State *L, int t, int ref);

int luaL_loadfilex(lua_State *L, const char *filename, const char *mode);
#define luaL_loadfile(L, f) luaL_loadfilex(L, f, NULL)

int luaL_loadbufferx(lua_State *L, const char *buff, size_t sz, const char *name, const char *mode);
int luaL_loadstring(lua_State *L, const char *s);

lua_State *luaL_newstate(void);

int luaL_len(lua_State *L, int idx);

const char *luaL_gsub(lua_State *L, const char *s, const char *p, const char *r);

void luaL_setfuncs(lua_State *L, const luaL_Reg *l, int nup);

int luaL_getsubtable(lua_State *L, int idx, const char *fname);

void luaL_traceback(lua_State *L, lua_State *L1, const char *msg, int level);

void luaL_requiref(lua_State *L, const char *modname, lua_CFunction openf, int glb);

// The size leaves out the closing NULL entry. l must be a real array, because sizeof on a pointer
// would give a wrong count.
#define luaL_newlibtable(L, l) lua_createtable(L, 0, sizeof(l) / sizeof((l)[0]) - 1)
#define luaL_newlib(L, l) (luaL_newlibtable(L, l), luaL_setfuncs(L, l, 0))
// luaL_argerror runs only when cond is false, and then control does not come back.
#define luaL_argcheck(L, cond, numarg, extramsg) ((void)((cond) || luaL_argerror(L, (numarg), (extramsg))))
#define luaL_checkstring(L, n) (luaL_checklstring(L, (n), NULL))
#define luaL_optstring(L, n, d) (luaL_optlstring(L, (n), (d), NULL))
#define luaL_checkint(L, n) ((int)luaL_checkinteger(L, (n)))
#define luaL_optint(L, n, d) ((int)luaL_optinteger(L, (n), (d)))
#define luaL_checklong(L, n) ((long)luaL_checkinteger(L, (n)))
#define luaL_optlong(L, n, d) ((long)luaL_optinteger(L, (n), (d)))
#define luaL_typename(L, i) lua_typename(L, lua_type(L, (i)))
// Gives 0 on success with the chunk's results on the stack, and nonzero on failure with the error
// message there. The chunk runs only if loading succeeded.
#define luaL_dofile(L, fn) (luaL_loadfile(L, fn) || lua_pcall(L, 0, LUA_MULTRET, 0))
#define luaL_dostring(L, s) (luaL_loadstring(L, s) || lua_pcall(L, 0, LUA_MULTRET, 0))
#define luaL_getmetatable(L, n) (lua_getfield(L, LUA_REGISTRYINDEX, (n)))
// d is evaluated only when the argument is missing or nil, while n is evaluated twice and should
// have no side effects.
#define luaL_opt(L, f, n, d) (lua_isnoneornil(L, (n)) ? (d) : f(L, (n)))
#define luaL_loadbuffer(L, s, sz, n) luaL_loadbufferx(L, s, sz, n, NULL)

#ifndef LUAL_BUFFERSIZE
#define LUAL_BUFFERSIZE 1024
#endif

typedef struct luaL_Buffer {
    // Points to initb at first, and to a userdata box once the text outgrows it.
    char *b;
    size_t size;
    // Bytes in use; the next byte goes to b[n].
    size_t n;
    lua_State *L;
    char initb[LUAL_BUFFERSIZE];
} luaL_Buffer;

// Grows the buffer only when it is full. b is read after that, since growing may move the data. B
// is evaluated several times, c once.
#define luaL_addchar(B, c) ((void)((B)->n < (B)->size || luaL_prepbuffsize((B), 1)), ((B)->b[(B)->n++] = (c)))
// Counts bytes already written into a reserved area, so s must not exceed the size that was
// reserved.
#define luaL_addsize(B, s) ((B)->n += (s))

void luaL_buffinit(lua_State *L, luaL_Buffer *B);
char *luaL_prepbuffsize(luaL_Buffer *B, size_t sz);
void luaL_addlstring(luaL_Buffer *B, const char *s, size_t l);
void luaL_addstring(luaL_Buffer *B, const char *s);
void luaL_addvalue(luaL_Buffer *B);
void luaL_pushresult(luaL_Buffer *B);
void luaL_pushresultsize(luaL_Buffer *B, size_t sz);
char *luaL_buffinitsize(lua_State *L, luaL_Buffer *B, size_t sz);

#define luaL_prepbuffer(B) luaL_prepbuffsize(B, LUAL_BUFFERSIZE)

// Hands the assert message to the console (its 256-byte copy); null until the console sets it.
typedef void (*zento_assert_fn)(const char *text);
extern zento_assert_fn zento_assert_hook;
