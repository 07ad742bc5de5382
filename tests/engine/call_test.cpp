// Calls and returns on every path that makes or ends a frame: script and native callees,
// through __call, tail calls, the resume of a yield, and calls from native code; each asked
// for 0 to 3 results or all of them, given 0 to 3, with and without hooks, which send the
// returns down their general path.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine/lauxlib.h"
#include "engine/lstate.h"
#include "engine/lua.h"
#include "engine/lualib.h"
#include "tests/engine/eng_state.h"

namespace {

using engtest::Std;

std::string values(int n) {
    std::string v;
    for (int i = 1; i <= n; i++) v += std::string(i > 1 ? ", " : "") + "'x" + std::to_string(i) + "'";
    return v;
}

// A callee named f that gives n results, made the way the path needs.
struct Path {
    const char *name;
    std::string (*define)(int n);
    std::string (*call)(int n);  // the expression that calls it
};

const Path kPaths[] = {
    {"script", [](int n) { return "local function f() return " + values(n) + " end "; },
     [](int) { return std::string("f()"); }},
    {"vararg script", [](int) { return std::string("local function f(...) return ... end "); },
     [](int n) { return "f(" + values(n) + ")"; }},
    {"native", [](int) { return std::string("local f = table.unpack "); },
     [](int n) { return "f({" + values(n) + "})"; }},
    {"__call", [](int n) { return "local f = setmetatable({}, {__call = function() return " + values(n) + " end}) "; },
     [](int) { return std::string("f()"); }},
    {"tail call",
     [](int n) { return "local function g() return " + values(n) + " end local function f() return g() end "; },
     [](int) { return std::string("f()"); }},
    {"native tail call", [](int n) { return "local function f() return table.unpack({" + values(n) + "}) end "; },
     [](int) { return std::string("f()"); }},
    // The yield's results are the values passed to the resume that continues it.
    {"resume", [](int) { return std::string("local f = coroutine.yield "); }, [](int) { return std::string("f()"); }},
};

// What a call wanting `wanted` results (-1: all, with their count first) of n makes: its
// values, then a marker that shows the register after them was not overwritten.
std::string want_text(int n, int wanted) {
    std::string r;
    int count = wanted < 0 ? n : wanted;
    for (int i = 1; i <= count; i++) r += (i <= n ? "x" + std::to_string(i) : std::string("nil")) + ",";
    if (wanted < 0) r = std::to_string(n) + "," + r;
    return r + "end";
}

std::string body(const Path &p, int n, int wanted) {
    std::string c = p.call(n);
    std::string after = " local z = 'end' ";
    switch (wanted) {
    case 0: return c + after + "return z";
    case 1: return "local a = " + c + after + "return a, z";
    case 2: return "local a, b = " + c + after + "return a, b, z";
    case 3: return "local a, b, c = " + c + after + "return a, b, c, z";
    default: return "local t = {" + c + "}" + after + "return #t, table.unpack(t)";  // no holes: nothing is padded
    }
}

// Runs the case's chunk as a coroutine (so that yields work), resuming it with the n values
// once it yields; gives its results joined by ",", numbers as whole numbers.
std::string run_case(lua_State *L, const Path &p, int n, int wanted) {
    std::string code = p.define(n) + body(p, n, wanted);
    lua_State *co = lua_newthread(L);
    if (luaL_loadstring(co, code.c_str()) != LUA_OK) return "load error: " + engtest::text_of(co, -1);
    int status = lua_resume(co, L, 0);
    if (status == LUA_YIELD) {
        lua_settop(co, 0);
        for (int i = 1; i <= n; i++) lua_pushstring(co, ("x" + std::to_string(i)).c_str());
        status = lua_resume(co, L, n);
    }
    std::string out;
    if (status != LUA_OK) {
        out = "error: " + engtest::text_of(co, -1);
    } else {
        for (int i = 1; i <= lua_gettop(co); i++) {
            std::string v = engtest::text_of(co, i);
            if (lua_type(co, i) == LUA_TNUMBER) v = std::to_string((int)(lua_tonumber(co, i) >> 16));
            out += v + (i < lua_gettop(co) ? "," : "");
        }
        if (wanted < 0) out += ",end";
    }
    lua_pop(L, 1);
    return out;
}

int g_events;
void counting_hook(lua_State *, lua_Debug *) { g_events++; }

struct HookMode {
    const char *name;
    int mask;
};
const HookMode kModes[] = {
    {"no hooks", 0},
    {"line hook", LUA_MASKLINE},
    {"call and return hooks", LUA_MASKCALL | LUA_MASKRET},
};

TEST(Calls, ResultsAdjustTheSameOnEveryPath) {
    Std s;
    for (const HookMode &m : kModes) {
        for (const Path &p : kPaths) {
            for (int n = 0; n <= 3; n++) {
                for (int wanted = -1; wanted <= 3; wanted++) {
                    if (m.mask) lua_sethook(s.L, counting_hook, m.mask, 0);  // a thread takes its creator's hook
                    std::string got = run_case(s.L, p, n, wanted);
                    lua_sethook(s.L, NULL, 0, 0);
                    EXPECT_EQ(got, want_text(n, wanted))
                        << p.name << ", " << n << " given, " << wanted << " wanted, " << m.name;
                }
            }
        }
    }
}

// Native code calling in: lua_call asks luaD_call for a fixed count or all results, of a
// script function with or without a call hook (the hook sends it down luaD_precall) and of a
// native one.
int give_three(lua_State *L) {
    lua_pushstring(L, "x1");
    lua_pushstring(L, "x2");
    lua_pushstring(L, "x3");
    return 3;
}

TEST(Calls, NativeCallersGetTheResultsTheyAskFor) {
    Std s;
    lua_State *L = s.L;
    for (const HookMode &m : kModes) {
        for (int kind = 0; kind < 3; kind++) {  // fixed script, vararg script, native
            for (int wanted = -1; wanted <= 4; wanted++) {
                lua_settop(L, 0);
                lua_pushstring(L, "below");
                if (kind == 2) {
                    lua_pushcfunction(L, give_three);
                } else {
                    ASSERT_EQ(luaL_loadstring(L, kind == 0 ? "return 'x1', 'x2', 'x3'" : "return ..."), LUA_OK);
                }
                int nargs = 0;
                if (kind == 1) {
                    for (const char *v : {"x1", "x2", "x3"}) lua_pushstring(L, v);
                    nargs = 3;
                }
                if (m.mask) lua_sethook(L, counting_hook, m.mask, 0);
                lua_call(L, nargs, wanted);
                lua_sethook(L, NULL, 0, 0);
                int count = wanted < 0 ? 3 : wanted;
                ASSERT_EQ(lua_gettop(L), 1 + count) << kind << " " << wanted << " " << m.name;
                EXPECT_STREQ(lua_tostring(L, 1), "below");
                for (int i = 1; i <= count; i++) {
                    if (i <= 3) {
                        EXPECT_EQ(engtest::text_of(L, 1 + i), "x" + std::to_string(i)) << kind << " " << wanted;
                    } else {
                        EXPECT_TRUE(lua_isnil(L, 1 + i)) << kind << " " << wanted;
                    }
                }
            }
        }
    }
}

// A frame made by the loop's script call keeps its place in the loop until something needs it
// saved: a count hook on every instruction and an error's handler must still find each
// callee's line, from its first instruction on, as the stock interpreter reports them.
const char kLineChunk[] = "local function first(t)\n"
                          "  return t.x\n"
                          "end\n"
                          "local function mid(t)\n"
                          "  local v = first(t)\n"
                          "  return v\n"
                          "end\n"
                          "local r = mid(...)\n"
                          "return r\n";

std::string g_lines;
void chunk_line_hook(lua_State *L, lua_Debug *ar) {
    lua_getinfo(L, "Sl", ar);
    if (strcmp(ar->source, "=chunk") == 0) g_lines += std::to_string(ar->currentline) + ",";
}
// The error's handler: the line of every frame of the chunk, innermost first.
int chunk_lines_of_error(lua_State *L) {
    lua_Debug ar;
    std::string s;
    for (int level = 1; lua_getstack(L, level, &ar); level++) {
        lua_getinfo(L, "Sl", &ar);
        if (strcmp(ar.source, "=chunk") == 0) s += std::to_string(ar.currentline) + ",";
    }
    lua_pushstring(L, s.c_str());
    return 1;
}

TEST(Calls, NewFramesShowTheirLinesToHooksAndErrors) {
    Std s;
    lua_State *L = s.L;
    // Records left by deeper calls of another function, for the loop's calls to reuse: what
    // they last held is that function's place.
    ASSERT_EQ(s.run("local function r(n) if n > 0 then return r(n - 1) + 1 end return 0 end\n"
                    "return r(8)"),
              "8");
    ASSERT_EQ(luaL_loadbuffer(L, kLineChunk, sizeof kLineChunk - 1, "=chunk"), LUA_OK);
    lua_pushvalue(L, -1);
    lua_newtable(L);
    lua_pushstring(L, "seven");
    lua_setfield(L, -2, "x");
    g_lines.clear();
    lua_sethook(L, chunk_line_hook, LUA_MASKCOUNT, 1);
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), LUA_OK) << engtest::text_of(L, -1);
    lua_sethook(L, NULL, 0, 0);
    EXPECT_EQ(engtest::text_of(L, -1), "seven");
    EXPECT_EQ(g_lines, "3,7,8,8,8,5,5,5,2,2,6,9,");
    lua_pop(L, 1);

    for (bool hooked : {false, true}) {  // the plain handlers and the counting ones
        if (hooked) lua_sethook(L, counting_hook, LUA_MASKCOUNT, 1000);
        lua_pushcfunction(L, chunk_lines_of_error);
        lua_pushvalue(L, -2);
        lua_pushnil(L);  // first indexes it at its first instruction
        ASSERT_EQ(lua_pcall(L, 1, 1, -3), LUA_ERRRUN);
        lua_sethook(L, NULL, 0, 0);
        EXPECT_STREQ(lua_tostring(L, -1), "2,5,8,") << (hooked ? "count hook" : "no hook");
        lua_pop(L, 2);
    }
}

// Every call record's top lies within the stack: the stack-in-use count and the stack's
// shrinking rest on it. Checked at each allocation of the watched thread, which stands for
// every point where the collector may step (sub's piece is allocated with its own record
// current), and counted as records past stack_last.
lua_State *g_watched;
int g_tops_past_the_end;

void *watching_alloc(void *ud, void *ptr, size_t osize, size_t nsize, size_t charge) {
    if (g_watched && nsize > 0)
        for (CallInfo *ci = g_watched->ci; ci != NULL; ci = ci->previous)
            if (ci->top > g_watched->stack_last) g_tops_past_the_end++;
    return engtest::plain_alloc(ud, ptr, osize, nsize, charge);
}

// A script's call of sub in the loop near the stack's end, with records left from a deeper
// recursion to reuse: each turn a recursion that fails at its bottom leaves its records, and
// the error's recovery shrinks the stack to what is in use; the next recursion then grows
// the stack again, calling sub at every level, so that some calls come within LUA_MINSTACK
// slots of the end. Then collections, which shrink the stack to what its records use.
TEST(Calls, SubAtTheStacksEndKeepsItsRecordWithinTheStack) {
    engtest::State s(zento_open_stdlibs, watching_alloc);
    g_tops_past_the_end = 0;
    g_watched = s.L;
    EXPECT_EQ(s.run("local sub, text = string.sub, string.rep('abcdefghij', 6)\n"
                    "local function deep(n) if n == 0 then error('bottom') end local r = deep(n - 1) return r end\n"
                    "local function f(n)\n"
                    "  if n == 0 then return 0 end\n"
                    "  local piece = sub(text, n % 7 + 1, n % 7 + 45)\n"  // 45 bytes: a new string each time
                    "  return f(n - 1) + #piece - 45\n"
                    "end\n"
                    "local bad = 0\n"
                    "for depth = 1, 120 do pcall(deep, 200) bad = bad + f(depth) end\n"
                    "return bad"),
              "0");
    lua_gc(s.L, LUA_GCCOLLECT, 0);
    lua_gc(s.L, LUA_GCCOLLECT, 0);
    g_watched = nullptr;
    EXPECT_EQ(g_tops_past_the_end, 0);
}

}  // namespace
