// A fresh engine state with the cart library (or the standard libraries), for the
// execution tests.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "engine/lauxlib.h"
#include "engine/lcartlib.h"
#include "engine/lua.h"
#include "engine/lualib.h"

namespace engtest {

inline void *plain_alloc(void *ud, void *ptr, size_t osize, size_t nsize, size_t charge) {
    (void)ud;
    (void)osize;
    (void)charge;
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    return realloc(ptr, nsize);
}

// Text of a value as `..` would make it; other values by type name.
inline std::string text_of(lua_State *L, int idx) {
    int t = lua_type(L, idx);
    if (t == LUA_TNUMBER || t == LUA_TSTRING) {
        lua_pushvalue(L, idx);
        size_t len;
        const char *s = lua_tolstring(L, -1, &len);
        std::string r(s, len);
        lua_pop(L, 1);
        return r;
    }
    if (t == LUA_TBOOLEAN) return lua_toboolean(L, idx) ? "true" : "false";
    return lua_typename(L, t);
}

struct State {
    lua_State *L;
    explicit State(void (*open)(lua_State *) = zento_open_cartlib, lua_Alloc f = plain_alloc, void *ud = nullptr) {
        L = lua_newstate(f, ud);
        open(L);
    }
    ~State() { lua_close(L); }
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    // Runs code; returns its results joined by "," or "error: <message>".
    std::string run(const std::string &code) {
        int top = lua_gettop(L);
        if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            std::string msg = "error: " + text_of(L, -1);
            lua_settop(L, top);
            return msg;
        }
        std::string out;
        for (int i = top + 1; i <= lua_gettop(L); i++) {
            if (i > top + 1) out += ",";
            out += text_of(L, i);
        }
        lua_settop(L, top);
        return out;
    }
};

// The same with the standard libraries instead.
struct Std : State {
    Std() : State(zento_open_stdlibs) {}
};

}  // namespace engtest
