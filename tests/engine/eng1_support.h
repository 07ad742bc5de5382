// Helpers for the tests of the object model and the compiler: a bare state, compiling a
// chunk to its prototype, and a recording allocator.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "engine/lauxlib.h"
#include "engine/lobject.h"
#include "engine/lstate.h"
#include "engine/lua.h"

namespace eng1 {

struct AllocLog {
    std::vector<int> kinds;       // kind of each new block
    std::vector<size_t> charges;  // its nominal size
    long long live_charge = 0;    // nominal bytes held, by the charges seen
    int grant = 0;                // then grant this many growing requests first
    int refuse = 0;               // refuse this many growing requests
    int refused = 0;
    std::vector<void *> *frees = nullptr;  // when set, each block given back, in order
};

inline void *logging_alloc(void *ud, void *ptr, size_t osize, size_t nsize, size_t charge) {
    AllocLog *log = (AllocLog *)ud;
    if (nsize == 0) {
        if (log && log->frees && ptr) log->frees->push_back(ptr);
        free(ptr);
        return nullptr;
    }
    // A shrink is never refused: the engine counts on it, as on any real allocator.
    bool grows = ptr == nullptr || nsize > osize;
    if (grows && log && log->refuse > 0) {
        if (log->grant > 0) {
            log->grant--;
        } else {
            log->refuse--;
            log->refused++;
            return nullptr;
        }
    }
    if (log && !ptr) {
        log->kinds.push_back((int)osize);
        log->charges.push_back(charge);
    }
    return realloc(ptr, nsize);
}

struct Bare {
    AllocLog log;
    lua_State *L;
    Bare() { L = lua_newstate(logging_alloc, &log); }
    ~Bare() { lua_close(L); }
    Bare(const Bare &) = delete;
    Bare &operator=(const Bare &) = delete;
};

// Compiles code (chunk name "=t"); returns the main prototype, or null with *err set.
inline Proto *compile(lua_State *L, const std::string &code, std::string *err = nullptr) {
    if (luaL_loadbuffer(L, code.data(), code.size(), "=t") != LUA_OK) {
        if (err) *err = lua_tostring(L, -1);
        lua_pop(L, 1);
        return nullptr;
    }
    return clLvalue(L->top - 1)->p;  // stays on the stack
}

inline std::string error_of(lua_State *L, const std::string &code) {
    std::string err;
    int top = lua_gettop(L);
    if (compile(L, code, &err)) err = "(compiled)";
    lua_settop(L, top);
    return err;
}

}  // namespace eng1
