// Coroutine library. create, resume and status are the cart library's cocreate, coresume
// and costatus; auxresume is shared with them.
#include "engine/lauxlib.h"
#include "engine/lcartlib.h"
#include "engine/lualib.h"

// Builds the coroutine table; wrap stores the new thread as the upvalue of an auxwrap closure,
// which resumes it with the call's arguments and passes on its results or raises its error.
static int auxwrap(lua_State *L) {
    lua_State *co = lua_tothread(L, lua_upvalueindex(1));
    int r = auxresume(L, co, lua_gettop(L));
    if (r < 0) {
        // A string or number message gets the caller's position in front; another error object is
        // raised unchanged.
        if (lua_isstring(L, -1)) {
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        return lua_error(L);
    }
    return r;
}

static int luaB_cowrap(lua_State *L) {
    luaB_cocreate(L);
    lua_pushcclosure(L, auxwrap, 1);
    return 1;
}

static int luaB_yield(lua_State *L) { return lua_yield(L, lua_gettop(L)); }

static int luaB_corunning(lua_State *L) {
    int ismain = lua_pushthread(L);
    // lua_pushthread returns 1 on the main thread, hence the second result.
    lua_pushboolean(L, ismain);
    return 2;
}

static const luaL_Reg co_funcs[] = {
    {"create", luaB_cocreate},
    {"resume", luaB_coresume},
    {"running", luaB_corunning},
    {"status", luaB_costatus},
    {"wrap", luaB_cowrap},
    {"yield", luaB_yield},
    {NULL, NULL},
};

int luaopen_coroutine(lua_State *L) {
    luaL_newlib(L, co_funcs);
    return 1;
}
