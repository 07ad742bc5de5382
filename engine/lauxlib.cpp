// Auxiliary library. Numbers in messages follow the engine's "%d" rule (raw bits);
// argument positions are shifted first so that they read as whole numbers.
#include "engine/lauxlib.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine/lapi.h"
#include "engine/lua.h"

// Builds helpers for C functions on top of the lua_ and api_ calls. An argument check reads a
// stack slot and, if the value does not fit, goes through typeerror or luaL_argerror to
// luaL_error, which adds a position and leaves by lua_error, so nothing after a failed check runs.
// The loaders feed lua_load through small reader callbacks over a file or a block of memory.
// Buffers, references and named metatables live on the Lua stack, in a table or in the registry,
// so callers must respect the stack layout these functions expect and leave.
zento_assert_fn zento_assert_hook = nullptr;

// A long traceback keeps roughly this many levels at either end of the stack and shows the middle
// as one "..." line.
#define LEVELS1 12
#define LEVELS2 10

// For instance 3 becomes 196608, which the "%d" rule shows as 3. Shifting as unsigned avoids
// signed overflow.
static int whole(int n) { return (int)((unsigned)n << 16); }

// Globals first, then one level of nested tables, string keys only.
static int findfield(lua_State *L, int objidx, int level) {
    if (level == 0 || !lua_istable(L, -1)) return 0;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            // objidx must be an absolute index, because the nested search pushes more values
            // before comparing.
            if (lua_rawequal(L, objidx, -1)) {
                lua_pop(L, 1);
                return 1;
            } else if (findfield(L, objidx, level - 1)) {
                lua_remove(L, -2);  // drop the inner table
                // The dot goes between the outer key and the inner name, so "string" and "format"
                // are joined to "string.format".
                lua_pushliteral(L, ".");
                lua_insert(L, -2);
                lua_concat(L, 3);
                return 1;
            }
        }
        // Only the value is dropped: lua_next needs the key to find the next entry. It pops the
        // key itself at the end, so a failed search leaves the stack as it was.
        lua_pop(L, 1);
    }
    return 0;
}

// On success one name is left at top + 1; on failure the stack is back at its old height. The
// function sits at top + 1 with the globals and then the found name above it, so the name is
// copied down over the function and the two upper slots are popped.
static int pushglobalfuncname(lua_State *L, lua_Debug *ar) {
    int top = lua_gettop(L);
    lua_getinfo(L, "f", ar);
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    if (findfield(L, top + 1, 2)) {
        lua_copy(L, -1, top + 1);
        lua_pop(L, 2);
        return 1;
    }
    lua_settop(L, top);
    return 0;
}

// Returns the highest valid level, not the number of levels. It doubles le until a level is
// absent, then bisects: with levels 0 to 4 present the doubling ends at li 4 and le 8, the
// bisection brings le to 5, and the result is 4.
static int countlevels(lua_State *L) {
    lua_Debug ar;
    int li = 1, le = 1;
    while (lua_getstack(L, le, &ar)) {
        li = le;
        le *= 2;
    }
    while (li < le) {
        int m = (li + le) / 2;
        if (lua_getstack(L, m, &ar))
            li = m + 1;
        else
            le = m;
    }
    return le - 1;
}

void luaL_traceback(lua_State *L, lua_State *L1, const char *msg, int level) {
    lua_Debug ar;
    int top = lua_gettop(L);
    int numlevels = countlevels(L1);
    int mark = (numlevels > LEVELS1 + LEVELS2) ? LEVELS1 : 0;
    if (msg) lua_pushfstring(L, "%s\n", msg);
    lua_pushliteral(L, "stack traceback:");
    while (lua_getstack(L1, level++, &ar)) {
        // The loop test has already advanced level. With 30 as the highest level, the mark 12 is
        // met after level 11 was fetched; the dots take its place and printing resumes at level
        // 20. A mark of 0 is not met when the start level is zero or more.
        if (level == mark) {
            lua_pushliteral(L, "\n\t...");
            level = numlevels - LEVELS2;
        } else {
            lua_getinfo(L1, "Slnt", &ar);
            lua_pushfstring(L, "\n\t%s:", ar.short_src);
            if (ar.currentline > 0) lua_pushfstring(L, "%d:", ar.currentline);
            lua_pushliteral(L, " in ");
            if (*ar.namewhat != '\0')
                lua_pushfstring(L, "function '%s'", ar.name);
            else if (*ar.what == 'm')
                lua_pushliteral(L, "main chunk");
            else if (*ar.what == 'C') {
                if (pushglobalfuncname(L, &ar)) {
                    lua_pushfstring(L, "function '%s'", lua_tostring(L, -1));
                    lua_remove(L, -2);
                } else
                    lua_pushliteral(L, "?");
            } else
                lua_pushfstring(L, "function <%s:%d>", ar.short_src, ar.linedefined);
            if (ar.istailcall) lua_pushliteral(L, "\n\t(...tail calls...)");
            // Folding each frame into the text so far keeps the number of used slots small however
            // deep the stack is.
            lua_concat(L, lua_gettop(L) - top);
        }
    }
    lua_concat(L, lua_gettop(L) - top);
}

int luaL_argerror(lua_State *L, int narg, const char *extramsg) {
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar)) return luaL_error(L, "bad argument #%d (%s)", whole(narg), extramsg);
    lua_getinfo(L, "n", &ar);
    if (strcmp(ar.namewhat, "method") == 0) {
        // In a method call the object itself is argument 1, so position 2 is reported as 1 and
        // position 1 as a bad self.
        narg--;
        if (narg == 0) return luaL_error(L, "calling '%s' on bad self (%s)", ar.name, extramsg);
    }
    if (ar.name == NULL) ar.name = pushglobalfuncname(L, &ar) ? lua_tostring(L, -1) : "?";
    return luaL_error(L, "bad argument #%d to '%s' (%s)", whole(narg), ar.name, extramsg);
}

static int typeerror(lua_State *L, int narg, const char *tname) {
    // The message stays on the stack, which keeps msg valid while luaL_argerror formats it.
    const char *msg = lua_pushfstring(L, "%s expected, got %s", tname, luaL_typename(L, narg));
    return luaL_argerror(L, narg, msg);
}

static void tag_error(lua_State *L, int narg, int tag) { typeerror(L, narg, lua_typename(L, tag)); }

// Pushes exactly one string, empty if the level has no known line, since luaL_error goes on to
// join two values. Level 0 is the running function and level 1 the one that called it.
void luaL_where(lua_State *L, int level) {
    lua_Debug ar;
    if (lua_getstack(L, level, &ar)) {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0) {
            // the line goes in raw, so a message reads "t:0: ..." as the dialect has it
            lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
            // Without a known line this keeps its previous value.
            zento_runtime_line = ar.currentline;
            return;
        }
    }
    lua_pushliteral(L, "");
}

// Does not return, because lua_error jumps out; the int result only lets callers write "return
// luaL_error(...)".
int luaL_error(lua_State *L, const char *fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    luaL_where(L, 1);
    lua_pushvfstring(L, fmt, argp);
    va_end(argp);
    lua_concat(L, 2);
    return lua_error(L);
}

int luaL_fileresult(lua_State *L, int stat, const char *fname) {
    // Saved first, because the calls below may change errno.
    int en = errno;
    if (stat) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    if (fname)
        lua_pushfstring(L, "%s: %s", fname, strerror(en));
    else
        lua_pushstring(L, strerror(en));
    lua_pushinteger(L, en);
    return 3;
}

int luaL_execresult(lua_State *L, int stat) {
    if (stat == -1) return luaL_fileresult(L, 0, NULL);
    if (stat == 0)
        lua_pushboolean(L, 1);
    else
        lua_pushnil(L);
    lua_pushstring(L, "exit");
    lua_pushinteger(L, stat);
    return 3;
}

// Either way one value is left on the stack: the one already registered under tname with result 0,
// or a new table with result 1. The second push is needed because lua_setfield pops what it
// stores.
int luaL_newmetatable(lua_State *L, const char *tname) {
    luaL_getmetatable(L, tname);
    if (!lua_isnil(L, -1)) return 0;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, tname);
    return 1;
}

void luaL_setmetatable(lua_State *L, const char *tname) {
    luaL_getmetatable(L, tname);
    lua_setmetatable(L, -2);
}

void *luaL_testudata(lua_State *L, int ud, const char *tname) {
    void *p = lua_touserdata(L, ud);
    // lua_touserdata also accepts light userdata, which the type test rules out.
    if (p != NULL && lua_type(L, ud) == LUA_TUSERDATA) {
        if (lua_getmetatable(L, ud)) {
            luaL_getmetatable(L, tname);
            if (!lua_rawequal(L, -1, -2)) p = NULL;
            lua_pop(L, 2);
            return p;
        }
    }
    return NULL;
}

void *luaL_checkudata(lua_State *L, int ud, const char *tname) {
    void *p = luaL_testudata(L, ud, tname);
    if (p == NULL) typeerror(L, ud, tname);
    return p;
}

// Returns the index of the match in lst, which must end with NULL. A missing or nil argument takes
// def, if there is one.
int luaL_checkoption(lua_State *L, int narg, const char *def, const char *const lst[]) {
    const char *name = def ? luaL_optstring(L, narg, def) : luaL_checkstring(L, narg);
    for (int i = 0; lst[i]; i++)
        if (strcmp(lst[i], name) == 0) return i;
    return luaL_argerror(L, narg, lua_pushfstring(L, "invalid option '%s'", name));
}

void luaL_checkstack(lua_State *L, int space, const char *msg) {
    // Asks for LUA_MINSTACK more than the caller needs, so some slots stay spare after the caller
    // has used its own.
    if (!lua_checkstack(L, space + LUA_MINSTACK)) {
        if (msg)
            luaL_error(L, "stack overflow (%s)", msg);
        else
            luaL_error(L, "stack overflow");
    }
}

void luaL_checktype(lua_State *L, int narg, int t) {
    if (api_type(L, narg) != t) tag_error(L, narg, t);
}

void luaL_checkany(lua_State *L, int narg) {
    if (api_type(L, narg) == LUA_TNONE) luaL_argerror(L, narg, "value expected");
}

const char *luaL_checklstring(lua_State *L, int narg, size_t *len) {
    const char *s = lua_tolstring(L, narg, len);
    if (!s) tag_error(L, narg, LUA_TSTRING);
    return s;
}

const char *luaL_optlstring(lua_State *L, int narg, const char *def, size_t *len) {
    if (lua_isnoneornil(L, narg)) {
        // The length has to be set here too, because the default does not pass through
        // lua_tolstring.
        if (len) *len = def ? strlen(def) : 0;
        return def;
    }
    return luaL_checklstring(L, narg, len);
}

lua_Number luaL_checknumber(lua_State *L, int narg) {
    // A result of 0 is also a valid number, so only this flag tells a failed conversion apart.
    int isnum;
    lua_Number d = lua_tonumberx(L, narg, &isnum);
    if (!isnum) tag_error(L, narg, LUA_TNUMBER);
    return d;
}

lua_Number luaL_optnumber(lua_State *L, int narg, lua_Number def) { return luaL_opt(L, luaL_checknumber, narg, def); }

lua_Integer luaL_checkinteger(lua_State *L, int narg) {
    int isnum;
    lua_Integer d = api_tointegerx(L, narg, &isnum);
    if (!isnum) tag_error(L, narg, LUA_TNUMBER);
    return d;
}

lua_Unsigned luaL_checkunsigned(lua_State *L, int narg) {
    int isnum;
    lua_Unsigned d = lua_tounsignedx(L, narg, &isnum);
    if (!isnum) tag_error(L, narg, LUA_TNUMBER);
    return d;
}

lua_Integer luaL_optinteger(lua_State *L, int narg, lua_Integer def) {
    // LUA_TNONE is -1 and LUA_TNIL is 0, so one comparison covers both a missing and a nil
    // argument.
    return api_type(L, narg) <= 0 ? def : luaL_checkinteger(L, narg);
}

lua_Unsigned luaL_optunsigned(lua_State *L, int narg, lua_Unsigned def) {
    return luaL_opt(L, luaL_checkunsigned, narg, def);
}

// Buffers: storage past the inline block is a userdata box kept on the stack.
#define buffonstack(B) ((B)->b != (B)->initb)

char *luaL_prepbuffsize(luaL_Buffer *B, size_t sz) {
    lua_State *L = B->L;
    if (B->size - B->n < sz) {
        // Doubles, or takes the exact need if that is larger. With size 1024 and n 1000, asking
        // for 100 gives 2048, while asking for 5000 gives 6000.
        size_t newsize = B->size * 2;
        if (newsize - B->n < sz) newsize = B->n + sz;
        // The first two tests catch sums that wrapped around, the last one caps the size.
        if (newsize < B->n || newsize - B->n < sz || newsize > 0xFFFFFFFDu) luaL_error(L, "buffer too large");
        char *newbuff = (char *)lua_newuserdata(L, newsize);
        memcpy(newbuff, B->b, B->n);
        // The old box may go only after its bytes are copied, and the test must run before b
        // changes, since it compares b with the inline block. The old box has to be on top of the
        // stack when this function is called.
        if (buffonstack(B)) lua_remove(L, -2);
        B->b = newbuff;
        B->size = newsize;
    }
    return &B->b[B->n];
}

void luaL_addlstring(luaL_Buffer *B, const char *s, size_t l) {
    char *b = luaL_prepbuffsize(B, l);
    memcpy(b, s, l);
    luaL_addsize(B, l);
}

void luaL_addstring(luaL_Buffer *B, const char *s) { luaL_addlstring(B, s, strlen(s)); }

void luaL_pushresult(luaL_Buffer *B) {
    lua_State *L = B->L;
    lua_pushlstring(L, B->b, B->n);
    // The string was pushed above the box and holds its own copy of the bytes, so the box can be
    // dropped from beneath it.
    if (buffonstack(B)) lua_remove(L, -2);
}

void luaL_pushresultsize(luaL_Buffer *B, size_t sz) {
    luaL_addsize(B, sz);
    luaL_pushresult(B);
}

// Appends the string or number on top of the stack and removes it. The value stays on the stack
// during the copy, so that s remains valid.
void luaL_addvalue(luaL_Buffer *B) {
    lua_State *L = B->L;
    size_t l;
    const char *s = lua_tolstring(L, -1, &l);
    // Growing the buffer expects its old box on top, so the value must move out of the way.
    if (buffonstack(B)) lua_insert(L, -2);  // value below the box
    luaL_addlstring(B, s, l);
    // Tested afresh, because the append may have moved the data from the inline block to a box,
    // which then lies above the value.
    lua_remove(L, buffonstack(B) ? -2 : -1);
}

// The buffer must not be copied or moved afterwards, since b points into the structure itself.
void luaL_buffinit(lua_State *L, luaL_Buffer *B) {
    B->L = L;
    B->b = B->initb;
    B->n = 0;
    B->size = LUAL_BUFFERSIZE;
}

char *luaL_buffinitsize(lua_State *L, luaL_Buffer *B, size_t sz) {
    luaL_buffinit(L, B);
    return luaL_prepbuffsize(B, sz);
}

// References: slot 0 of the table heads the free list.
#define freelist 0

// Pops the value and returns its slot number. A released slot is reused first; otherwise the next
// one is taken, so the first value in an empty table gets 1. A nil is not stored and gives
// LUA_REFNIL.
int luaL_ref(lua_State *L, int t) {
    int ref;
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return LUA_REFNIL;
    }
    t = lua_absindex(L, t);
    lua_rawgeti(L, t, freelist);
    ref = (int)lua_tointeger(L, -1);
    lua_pop(L, 1);
    if (ref != 0) {
        // The released slot holds the link to the next free one, which becomes the new head before
        // the slot is overwritten.
        lua_rawgeti(L, t, ref);
        lua_rawseti(L, t, freelist);
    } else
        ref = (int)lua_rawlen(L, t) + 1;
    lua_rawseti(L, t, ref);
    return ref;
}

// Negative values, among them LUA_NOREF and LUA_REFNIL, are ignored. The old head must be stored
// in the released slot before ref replaces it in the free list's head.
void luaL_unref(lua_State *L, int t, int ref) {
    if (ref >= 0) {
        t = lua_absindex(L, t);
        lua_rawgeti(L, t, freelist);
        lua_rawseti(L, t, ref);
        lua_pushinteger(L, ref);
        lua_rawseti(L, t, freelist);
    }
}

// Loading from files.
typedef struct LoadF {
    // Number of bytes already waiting in buff, put there while the start of the file was examined;
    // getF hands them out before it reads more.
    int n;
    FILE *f;
    char buff[LUAL_BUFFERSIZE];
} LoadF;

static const char *getF(lua_State *L, void *ud, size_t *size) {
    LoadF *lf = (LoadF *)ud;
    (void)L;
    if (lf->n > 0) {
        *size = lf->n;
        lf->n = 0;
    } else {
        // Checked before reading, because another fread after the end could wait for input on a
        // terminal.
        if (feof(lf->f)) return NULL;
        *size = fread(lf->buff, 1, sizeof(lf->buff), lf->f);
    }
    return lf->buff;
}

// Replaces the chunk name at fnameindex with a message on top. The name starts with "@" or "=",
// which the + 1 skips.
static int errfile(lua_State *L, const char *what, int fnameindex) {
    const char *serr = strerror(errno);
    const char *filename = lua_tostring(L, fnameindex) + 1;
    lua_pushfstring(L, "cannot %s %s: %s", what, filename, serr);
    lua_remove(L, fnameindex);
    return LUA_ERRFILE;
}

// Returns the first character after the mark, or EOF. If two bytes match and the third does not,
// those two stay in buff with n at 2 and the third is returned, so nothing read is lost.
static int skipBOM(LoadF *lf) {
    const char *p = "\xEF\xBB\xBF";
    int c;
    lf->n = 0;
    do {
        c = getc(lf->f);
        if (c == EOF || c != *(const unsigned char *)p++) return c;
        lf->buff[lf->n++] = (char)c;
    } while (*p != '\0');
    lf->n = 0;
    return getc(lf->f);
}

// Skips a first line that starts with "#" and stores the character after it in cp. The result 1
// tells the caller that a line was dropped.
static int skipcomment(LoadF *lf, int *cp) {
    int c = *cp = skipBOM(lf);
    if (c == '#') {
        do {
            c = getc(lf->f);
        } while (c != EOF && c != '\n');
        *cp = getc(lf->f);
        return 1;
    }
    return 0;
}

int luaL_loadfilex(lua_State *L, const char *filename, const char *mode) {
    LoadF lf;
    int status, readstatus;
    int c;
    int fnameindex = lua_gettop(L) + 1;
    if (filename == NULL) {
        lua_pushliteral(L, "=stdin");
        lf.f = stdin;
    } else {
        lua_pushfstring(L, "@%s", filename);
        lf.f = fopen(filename, "r");
        if (lf.f == NULL) return errfile(L, "open", fnameindex);
    }
    // Stands in for the dropped line, so that line numbers in messages still match the file.
    if (skipcomment(&lf, &c)) lf.buff[lf.n++] = '\n';
    // A binary chunk must not be read in text mode. Standard input has no name to reopen it by.
    if (c == LUA_SIGNATURE[0] && filename) {
        lf.f = freopen(filename, "rb", lf.f);
        if (lf.f == NULL) return errfile(L, "reopen", fnameindex);
        // The file is at its start again, so its head is skipped anew. skipBOM sets n to 0, which
        // also discards a newline stored above.
        skipcomment(&lf, &c);
    }
    if (c != EOF) lf.buff[lf.n++] = (char)c;
    status = lua_load(L, getF, &lf, lua_tostring(L, -1), mode);
    readstatus = ferror(lf.f);
    if (filename) fclose(lf.f);
    if (readstatus) {
        // Drops whatever lua_load left, as a failed read makes its result meaningless.
        lua_settop(L, fnameindex);
        return errfile(L, "read", fnameindex);
    }
    lua_remove(L, fnameindex);
    return status;
}

typedef struct LoadS {
    const char *s;
    size_t size;
} LoadS;

static const char *getS(lua_State *L, void *ud, size_t *size) {
    LoadS *ls = (LoadS *)ud;
    (void)L;
    // The block is handed over in one piece; the zeroed size ends the load on the next call.
    if (ls->size == 0) return NULL;
    *size = ls->size;
    ls->size = 0;
    return ls->s;
}

int luaL_loadbufferx(lua_State *L, const char *buff, size_t size, const char *name, const char *mode) {
    LoadS ls;
    ls.s = buff;
    ls.size = size;
    return lua_load(L, getS, &ls, name, mode);
}

int luaL_loadstring(lua_State *L, const char *s) { return luaL_loadbuffer(L, s, strlen(s), s); }

// Pushes the field only if it returns 1. The raw read keeps the metatable's own metamethods out of
// the lookup.
int luaL_getmetafield(lua_State *L, int obj, const char *event) {
    if (!lua_getmetatable(L, obj)) return 0;
    lua_pushstring(L, event);
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 2);
        return 0;
    }
    lua_remove(L, -2);
    return 1;
}

int luaL_callmeta(lua_State *L, int obj, const char *event) {
    // Made absolute because the pushes below would shift a negative index.
    obj = lua_absindex(L, obj);
    if (!luaL_getmetafield(L, obj, event)) return 0;
    lua_pushvalue(L, obj);
    lua_call(L, 1, 1);
    return 1;
}

int luaL_len(lua_State *L, int idx) {
    int l;
    int isnum;
    api_len(L, idx);
    l = (int)api_tointegerx(L, -1, &isnum);
    if (!isnum) luaL_error(L, "object length is not a number");
    api_settop(L, -2);
    return l;
}

// luaL_callmeta(L, idx, "__tostring") with the field's name remembered, not hashed on every
// call: strings and numbers have a metatable to look in.
static int call_tostring(lua_State *L, int idx) {
    idx = lua_absindex(L, idx);
    if (!lua_getmetatable(L, idx)) return 0;
    api_pushcached(L, ZN_SLOT_TOSTRING, "__tostring", 10);
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 2);
        return 0;
    }
    lua_remove(L, -2);
    lua_pushvalue(L, idx);
    lua_call(L, 1, 1);
    return 1;
}

const char *luaL_tolstring(lua_State *L, int idx, size_t *len) {
    if (!api_pushplain(L, idx) && !call_tostring(L, idx)) {
        switch (lua_type(L, idx)) {
        case LUA_TNUMBER:
        // Pushes a copy, since lua_tolstring turns a number into a string in its slot and the
        // caller's value must stay a number.
        case LUA_TSTRING: lua_pushvalue(L, idx); break;
        case LUA_TBOOLEAN:
            if (lua_toboolean(L, idx))
                api_pushcached(L, ZN_SLOT_TRUE, "true", 4);
            else
                api_pushcached(L, ZN_SLOT_FALSE, "false", 5);
            break;
        case LUA_TNIL: lua_pushliteral(L, "nil"); break;
        default: lua_pushfstring(L, "%s: %p", luaL_typename(L, idx), lua_topointer(L, idx)); break;
        }
    }
    return lua_tolstring(L, -1, len);
}

// Expects the target table below nup upvalues on the stack, and pops the upvalues at the end.
void luaL_setfuncs(lua_State *L, const luaL_Reg *l, int nup) {
    if (lua_version(L) != lua_version(NULL)) luaL_error(L, "multiple Lua VMs detected");
    luaL_checkstack(L, nup, "too many upvalues");
    for (; l->name != NULL; l++) {
        // The same index works each time, since every push moves the window by one: with a, b on
        // top and nup 2, it copies a and then b.
        for (int i = 0; i < nup; i++) lua_pushvalue(L, -nup);
        lua_pushcclosure(L, l->func, nup);
        // The table lies below the nup originals and the new closure, at -4 when nup is 2.
        lua_setfield(L, -(nup + 2), l->name);
    }
    lua_pop(L, nup);
}

int luaL_getsubtable(lua_State *L, int idx, const char *fname) {
    lua_getfield(L, idx, fname);
    if (lua_istable(L, -1)) return 1;
    lua_pop(L, 1);
    // Must come after the pop, when a negative idx counts from the caller's top again, and before
    // the new table is pushed.
    idx = lua_absindex(L, idx);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, idx, fname);
    return 0;
}

// Calls openf with the module name, records its result in the registry's "_LOADED" table and
// leaves a copy on the stack.
void luaL_requiref(lua_State *L, const char *modname, lua_CFunction openf, int glb) {
    lua_pushcfunction(L, openf);
    lua_pushstring(L, modname);
    lua_call(L, 1, 1);
    luaL_getsubtable(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, modname);
    lua_pop(L, 1);
    if (glb) {
        lua_pushvalue(L, -1);
        lua_setglobal(L, modname);
    }
}

// Replaces plain text, not patterns: "a.b" with "." and "/" gives "a/b". The returned pointer
// belongs to the string left on the stack.
const char *luaL_gsub(lua_State *L, const char *s, const char *p, const char *r) {
    const char *wild;
    size_t l = strlen(p);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while ((wild = strstr(s, p)) != NULL) {
        luaL_addlstring(&b, s, wild - s);
        luaL_addstring(&b, r);
        s = wild + l;
    }
    luaL_addstring(&b, s);
    luaL_pushresult(&b);
    return lua_tostring(L, -1);
}

static void *l_alloc(void *ud, void *ptr, size_t osize, size_t nsize, size_t charge) {
    (void)ud;
    (void)charge;
    if (nsize == 0) {
        free(ptr);
        return NULL;
    }
    // With a null ptr this allocates a new block; if that fails, NULL must reach the engine, hence
    // the ptr test below.
    void *p = realloc(ptr, nsize);
    // The engine counts on shrinking never failing: a refused shrink keeps the old block.
    if (p == NULL && ptr != NULL && nsize <= osize) return ptr;
    return p;
}

static int panic(lua_State *L) {
    fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(L, -1));
    fflush(stderr);
    return 0;
}

lua_State *luaL_newstate(void) {
    lua_State *L = lua_newstate(l_alloc, NULL);
    if (L) lua_atpanic(L, &panic);
    return L;
}

void luaL_checkversion_(lua_State *L, lua_Number ver) {
    const lua_Number *v = lua_version(L);
    // Compares addresses, not values: two copies of the engine in one program each have their own
    // version number.
    if (v != lua_version(NULL))
        luaL_error(L, "multiple Lua VMs detected");
    else if (*v != ver)
        luaL_error(L, "version mismatch: app. needs %f, Lua core provides %f", ver, *v);
}
