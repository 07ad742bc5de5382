// Package library, built without dynamic libraries: require finds preloaded modules and
// script files; every native-library load fails with the fixed message.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine/lauxlib.h"
#include "engine/lualib.h"

// Templates are separated by ';', and each '?' in one is replaced by the module name, so "./?.lua"
// with module "a.b" names the file "./a/b.lua".
#define LUA_PATH_DEFAULT                                                  \
    "/usr/local/share/lua/5.2/?.lua;/usr/local/share/lua/5.2/?/init.lua;" \
    "/usr/local/lib/lua/5.2/?.lua;/usr/local/lib/lua/5.2/?/init.lua;./?.lua"
#define LUA_CPATH_DEFAULT "/usr/local/lib/lua/5.2/?.so;/usr/local/lib/lua/5.2/loadall.so;./?.so"
#define LUA_PATH_SEP ";"
#define LUA_PATH_MARK "?"
#define LUA_EXEC_DIR "!"
#define LUA_IGMARK "-"
#define LUA_DIRSEP "/"
#define LUA_POF "luaopen_"
#define LUA_OFSEP "_"
// Placeholder byte that setpath puts where ";;" stood before it swaps in the default path.
#define AUXMARK "\1"
#define CLIBS "_CLIBS"
#define LIB_FAIL "absent"
#define DLMSG "dynamic libraries not enabled; check your Lua installation"
// ERRLIB means the library itself did not load, ERRFUNC that it loaded but lacks the symbol;
// loadfunc and searcher_Croot go on after ERRFUNC but not after ERRLIB.
#define ERRLIB 1
#define ERRFUNC 2

static void ll_unloadlib(void *lib) { (void)lib; }

// Leaves the message on the stack along with the NULL, because ll_loadfunc's callers expect an
// error text on top whenever it fails.
static void *ll_load(lua_State *L, const char *path, int seeglb) {
    (void)path;
    (void)seeglb;
    lua_pushliteral(L, DLMSG);
    return NULL;
}

static lua_CFunction ll_sym(lua_State *L, void *lib, const char *sym) {
    (void)lib;
    (void)sym;
    lua_pushliteral(L, DLMSG);
    return NULL;
}

// Looks path up in the registry's CLIBS table; NULL means it is not registered. The stack is left
// as it was found.
static void *checkclib(lua_State *L, const char *path) {
    lua_getfield(L, LUA_REGISTRYINDEX, CLIBS);
    lua_getfield(L, -1, path);
    void *plib = lua_touserdata(L, -1);
    lua_pop(L, 2);
    return plib;
}

// Records plib twice: under its path, for checkclib, and at the next array index, which gives gctm
// the load order.
static void addtoclib(lua_State *L, const char *path, void *plib) {
    lua_getfield(L, LUA_REGISTRYINDEX, CLIBS);
    lua_pushlightuserdata(L, plib);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, path);
    lua_rawseti(L, -2, luaL_len(L, -2) + 1);
    lua_pop(L, 1);
}

static int gctm(lua_State *L) {
    int n = luaL_len(L, 1);
    // Goes from the last index down, so libraries are released in the reverse of their load order.
    for (; n >= 1; n--) {
        lua_rawgeti(L, 1, n);
        ll_unloadlib(lua_touserdata(L, -1));
        lua_pop(L, 1);
    }
    return 0;
}

// Returns 0 with one value on top (the function, or true when sym starts with '*'), else ERRLIB or
// ERRFUNC with a message on top. As ll_load returns NULL here, a path not yet in CLIBS ends in
// ERRLIB.
static int ll_loadfunc(lua_State *L, const char *path, const char *sym) {
    void *reg = checkclib(L, path);
    if (reg == NULL) {
        reg = ll_load(L, path, *sym == '*');
        if (reg == NULL) return ERRLIB;
        addtoclib(L, path, reg);
    }
    if (*sym == '*') {
        lua_pushboolean(L, 1);
        return 0;
    }
    lua_CFunction f = ll_sym(L, reg, sym);
    if (f == NULL) return ERRFUNC;
    lua_pushcfunction(L, f);
    return 0;
}

static int ll_loadlib(lua_State *L) {
    const char *path = luaL_checkstring(L, 1);
    const char *init = luaL_checkstring(L, 2);
    int stat = ll_loadfunc(L, path, init);
    if (stat == 0) return 1;
    // Failure gives three results: nil, the message, and "absent" or "init" for the stage that
    // failed. The insert moves nil below the message already on the stack.
    lua_pushnil(L);
    lua_insert(L, -2);
    lua_pushstring(L, stat == ERRLIB ? LIB_FAIL : "init");
    return 3;
}

static int readable(const char *filename) {
    FILE *f = fopen(filename, "r");
    if (f == NULL) return 0;
    fclose(f);
    return 1;
}

// Pushes the next template and returns a pointer to the separator or NUL after it, from which the
// next call resumes. Runs of separators are skipped, so empty templates never come out; NULL, with
// nothing pushed, marks the end.
static const char *pushnexttemplate(lua_State *L, const char *path) {
    while (*path == *LUA_PATH_SEP) path++;
    if (*path == '\0') return NULL;
    const char *l = strchr(path, *LUA_PATH_SEP);
    if (l == NULL) l = path + strlen(path);
    lua_pushlstring(L, path, (size_t)(l - path));
    return l;
}

// Returns the first file name that opens for reading, with its string left on top of the stack,
// which keeps the pointer valid. Otherwise returns NULL with a list of the names tried on top.
static const char *searchpath(lua_State *L, const char *name, const char *path, const char *sep, const char *dirsep) {
    luaL_Buffer msg;
    luaL_buffinit(L, &msg);
    if (*sep != '\0') name = luaL_gsub(L, name, sep, dirsep);
    while ((path = pushnexttemplate(L, path)) != NULL) {
        const char *filename = luaL_gsub(L, lua_tostring(L, -1), LUA_PATH_MARK, name);
        // Drops the template from under the file name; the later remove does the same with the
        // file name, so that luaL_addvalue finds just the message piece above the buffer's own
        // data.
        lua_remove(L, -2);
        if (readable(filename)) return filename;
        lua_pushfstring(L, "\n\tno file '%s'", filename);
        lua_remove(L, -2);
        luaL_addvalue(&msg);
    }
    luaL_pushresult(&msg);
    return NULL;
}

static int ll_searchpath(lua_State *L) {
    const char *f = searchpath(L, luaL_checkstring(L, 1), luaL_checkstring(L, 2), luaL_optstring(L, 3, "."),
                               luaL_optstring(L, 4, LUA_DIRSEP));
    if (f != NULL) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// Reads the path from the package table (upvalue 1) at each search, so a script's change to
// package.path or package.cpath counts from the next search on.
static const char *findfile(lua_State *L, const char *name, const char *pname, const char *dirsep) {
    lua_getfield(L, lua_upvalueindex(1), pname);
    const char *path = lua_tostring(L, -1);
    if (path == NULL) luaL_error(L, "'package.%s' must be a string", pname);
    return searchpath(L, name, path, ".", dirsep);
}

// Expects the module name at index 1 and, on top, the loader function if stat is true or the error
// text if not. A file that was found but fails to load raises an error instead of letting the
// search go on.
static int checkload(lua_State *L, int stat, const char *filename) {
    if (stat) {
        lua_pushstring(L, filename);
        return 2;
    }
    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1), filename,
                      lua_tostring(L, -1));
}

static int searcher_Lua(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    const char *filename = findfile(L, name, "path", LUA_DIRSEP);
    if (filename == NULL) return 1;
    return checkload(L, luaL_loadfile(L, filename) == LUA_OK, filename);
}

// Builds the symbol from the module name: "a.b" gives "luaopen_a_b". With a hyphen, as in "x-y",
// the part before it is tried first ("luaopen_x"), and the part after it ("luaopen_y") just when
// that ended in ERRFUNC.
static int loadfunc(lua_State *L, const char *filename, const char *modname) {
    modname = luaL_gsub(L, modname, ".", LUA_OFSEP);
    const char *mark = strchr(modname, *LUA_IGMARK);
    if (mark) {
        const char *openfunc = lua_pushlstring(L, modname, (size_t)(mark - modname));
        openfunc = lua_pushfstring(L, LUA_POF "%s", openfunc);
        int stat = ll_loadfunc(L, filename, openfunc);
        if (stat != ERRFUNC) return stat;
        modname = mark + 1;
    }
    const char *openfunc = lua_pushfstring(L, LUA_POF "%s", modname);
    return ll_loadfunc(L, filename, openfunc);
}

static int searcher_C(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    const char *filename = findfile(L, name, "cpath", LUA_DIRSEP);
    if (filename == NULL) return 1;
    return checkload(L, loadfunc(L, filename, name) == 0, filename);
}

// For a submodule, looks for the library of its root: "a.b.c" searches cpath for "a" but asks for
// the symbol "luaopen_a_b_c". A name without a dot yields no results, which findloader passes
// over.
static int searcher_Croot(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    const char *p = strchr(name, '.');
    if (p == NULL) return 0;
    lua_pushlstring(L, name, (size_t)(p - name));
    const char *filename = findfile(L, lua_tostring(L, -1), "cpath", LUA_DIRSEP);
    if (filename == NULL) return 1;
    int stat = loadfunc(L, filename, name);
    if (stat != 0) {
        // A missing symbol becomes text for require's final message and the search continues;
        // other failures raise.
        if (stat != ERRFUNC) return checkload(L, 0, filename);
        lua_pushfstring(L, "\n\tno module '%s' in file '%s'", name, filename);
        return 1;
    }
    lua_pushstring(L, filename);
    return 2;
}

static int searcher_preload(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, "_PRELOAD");
    lua_getfield(L, -1, name);
    if (lua_isnil(L, -1)) lua_pushfstring(L, "\n\tno field package.preload['%s']", name);
    return 1;
}

// Calls the searchers in order until one returns a function, then leaves that function and its
// extra value on top. Strings returned are collected as reasons for the final "not found" error.
// Index 3 is fixed, so the caller must hold exactly two stack slots: the name and the _LOADED
// table.
static void findloader(lua_State *L, const char *name) {
    luaL_Buffer msg;
    luaL_buffinit(L, &msg);
    lua_getfield(L, lua_upvalueindex(1), "searchers");
    if (!lua_istable(L, 3)) luaL_error(L, "'package.searchers' must be a table");
    for (int i = 1;; i++) {
        lua_rawgeti(L, 3, i);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            luaL_pushresult(&msg);
            luaL_error(L, "module '%s' not found:%s", name, lua_tostring(L, -1));
        }
        lua_pushstring(L, name);
        // Asking for exactly two results pads with nil, so index -2 is the loader, reason or nil
        // whatever the searcher returned.
        lua_call(L, 1, 2);
        if (lua_isfunction(L, -2)) return;
        if (lua_isstring(L, -2)) {
            lua_pop(L, 1);
            luaL_addvalue(&msg);
        } else {
            lua_pop(L, 2);
        }
    }
}

static int ll_require(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    // Extra arguments are dropped so that _LOADED lands at index 2 and findloader's searchers
    // table at index 3.
    lua_settop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(L, 2, name);
    // A stored false counts as not loaded, so a module whose value is false is run again at the
    // next require.
    if (lua_toboolean(L, -1)) return 1;
    lua_pop(L, 1);
    findloader(L, name);
    lua_pushstring(L, name);
    lua_insert(L, -2);  // the name, then the searcher's extra value
    lua_call(L, 2, 1);
    // A nil result does not overwrite what the module may have stored in _LOADED itself; if
    // nothing is there either, true is stored to mark it loaded.
    if (!lua_isnil(L, -1)) lua_setfield(L, 2, name);
    lua_getfield(L, 2, name);
    if (lua_isnil(L, -1)) {
        lua_pushboolean(L, 1);
        lua_pushvalue(L, -1);
        lua_setfield(L, 2, name);
    }
    return 1;
}

static int noenv(lua_State *L) {
    lua_getfield(L, LUA_REGISTRYINDEX, "LUA_NOENV");
    int b = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return b;
}

// Sets a field of the table on top of the stack from the first environment variable that exists,
// or from def when neither does or the registry's LUA_NOENV is true.
static void setpath(lua_State *L, const char *fieldname, const char *envname1, const char *envname2, const char *def) {
    const char *path = getenv(envname1);
    if (path == NULL) path = getenv(envname2);
    if (path == NULL || noenv(L)) {
        lua_pushstring(L, def);
    } else {
        // A ";;" stands for the default path: "x/?.lua;;" becomes "x/?.lua;\1;" and then
        // "x/?.lua;" + def + ";". The spare separator at the end is skipped by pushnexttemplate.
        path = luaL_gsub(L, path, LUA_PATH_SEP LUA_PATH_SEP, LUA_PATH_SEP AUXMARK LUA_PATH_SEP);
        luaL_gsub(L, path, AUXMARK, def);
        // Removes the intermediate string, so that the package table is again just below the value
        // for lua_setfield.
        lua_remove(L, -2);
    }
    lua_setfield(L, -2, fieldname);
}

static const luaL_Reg pk_funcs[] = {
    {"loadlib", ll_loadlib},
    {"searchpath", ll_searchpath},
    {NULL, NULL},
};

static const luaL_Reg ll_funcs[] = {
    {"require", ll_require},
    {NULL, NULL},
};

static void createsearcherstable(lua_State *L) {
    // This is the order in which require tries them: preloaded modules win over script files, and
    // those over native libraries.
    static const lua_CFunction searchers[] = {searcher_preload, searcher_Lua, searcher_C, searcher_Croot, NULL};
    lua_createtable(L, 4, 0);
    for (int i = 0; searchers[i] != NULL; i++) {
        lua_pushvalue(L, -2);  // the package table is each searcher's upvalue
        lua_pushcclosure(L, searchers[i], 1);
        lua_rawseti(L, -2, i + 1);
    }
}

int luaopen_package(lua_State *L) {
    luaL_getsubtable(L, LUA_REGISTRYINDEX, CLIBS);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, gctm);
    // __gc goes in before lua_setmetatable, since Lua 5.2 marks an object for finalization when
    // its metatable is set and already has that field.
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    luaL_newlib(L, pk_funcs);
    createsearcherstable(L);
    lua_setfield(L, -2, "searchers");
    setpath(L, "path", "LUA_PATH_5_2", "LUA_PATH", LUA_PATH_DEFAULT);
    setpath(L, "cpath", "LUA_CPATH_5_2", "LUA_CPATH", LUA_CPATH_DEFAULT);
    lua_pushliteral(L, LUA_DIRSEP "\n" LUA_PATH_SEP "\n" LUA_PATH_MARK "\n" LUA_EXEC_DIR "\n" LUA_IGMARK "\n");
    lua_setfield(L, -2, "config");
    // package.loaded is the registry's own table, so clearing an entry there makes require load
    // that module again; assigning a different table to the field does not affect require, which
    // reads the registry.
    luaL_getsubtable(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_setfield(L, -2, "loaded");
    luaL_getsubtable(L, LUA_REGISTRYINDEX, "_PRELOAD");
    lua_setfield(L, -2, "preload");
    lua_pushglobaltable(L);
    // Gives require the package table as its upvalue, where findloader looks up "searchers".
    lua_pushvalue(L, -2);
    luaL_setfuncs(L, ll_funcs, 1);
    lua_pop(L, 1);
    return 1;
}
