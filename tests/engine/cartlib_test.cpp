// The ten library functions that carts see, and the auxiliary library's places,
// argument errors and tracebacks behind them.
#include <gtest/gtest.h>

#include <string>

#include "engine/lauxlib.h"
#include "engine/lcartlib.h"
#include "engine/lua.h"
#include "engine/lualib.h"
#include "tests/engine/eng_state.h"

using engtest::State;

// Runs short scripts through s.run, which joins their results with commas or returns text starting
// with "error: ", and compares that with what is expected. Tables of Case pairs cover plain
// behavior, while garbage collection, hooks, tracebacks and closing have tests of their own.
// Native callbacks report through static variables, because they are plain function pointers that
// cannot capture a test's locals. Those variables, zento_assert_hook and zento_runtime_line
// outlive a State, so tests set them before relying on them. Error texts are mostly matched by
// their ending, since a place prefix that depends on the chunk comes first.
struct Case {
    const char *code;
    const char *want;
};

// The size check must come first: without it the unsigned subtraction would wrap for a string
// shorter than the tail.
static bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(CartLib, Sub) {
    // Fractional places round down, so 2.9 counts as 2 and -1.5 as -2, which gives "lo". A start
    // of 0 or far before the string means its beginning, an end before the start gives an empty
    // string, and a nil end means the last character. Numbers are accepted as text, 12.5 being
    // read as "12.5".
    const Case cases[] = {
        {"return sub('hello', 2)", "ello"},       {"return sub('hello', 2, 3)", "el"},
        {"return sub('hello', -3)", "llo"},       {"return sub('hello', 0)", "hello"},
        {"return sub('hello', 4, 2)", ""},        {"return sub('hello', 2.9, 3.9)", "el"},
        {"return sub('hello', -1.5)", "lo"},      {"return sub('hello', 10)", ""},
        {"return sub('hello', 1, nil)", "hello"}, {"return sub('hello', '2')", "ello"},
        {"return sub(12.5, 1, 2)", "12"},         {"return sub('hello', -100, 2)", "he"},
    };
    State s;
    for (const Case &c : cases) EXPECT_EQ(s.run(c.code), c.want) << c.code;
}

// sub's fast path (a string and numbers on the stack) and the pieces it remembers between
// collections must give what the general path gives: the interned string of the piece.
TEST(CartLib, SubPiecesAreTheInternedStrings) {
    // Table lookups and == succeed for short strings only if the piece is the very object interned
    // for that text. The places -32768 and 32767 are the ends of the number range. In the last
    // row, 60 characters from place 2 leave 59, and 41 characters are 20 pairs plus one 'a'.
    const Case cases[] = {
        // as table keys, a piece is the same object as the literal
        {"local t = {ab = 1, b = 2, [''] = 3} return t[sub('xab', 2)], t[sub('ab', -1)], t[sub('ab', 3)]", "1,2,3"},
        {"local s = 'hello' return sub(s, 1) == s, sub(s, 1, 5) == s, sub(s, 0, 99) == s", "true,true,true"},
        {"return sub('hello', 2, nil), sub('hello', 2, -2), sub('hello', -2, -1), sub('hello', 3, 0)", "ello,ell,lo,"},
        {"return sub('hello', -32768), sub('hello', 32767), sub('hello', 2, 2, 'extra')", "hello,,e"},
        {"return sub('hello', 1.99, -0.5), sub('hello', 0.5), sub('', 1, 1)", "hello,hello,"},
        // a long source and a long piece
        {"local s = string.rep('ab', 30) return #sub(s, 2), sub(s, 2, 5), sub(s, 1, 41) == string.rep('ab', 20) .. 'a'",
         "59,baba,true"},
    };
    // Opened with zento_open_stdlibs because the scripts need string.rep, string.char and
    // collectgarbage.
    State s(zento_open_stdlibs);
    // The prefix makes sub a local naming string.sub, so the cases can call it just as the cart
    // function is called.
    for (const Case &c : cases) EXPECT_EQ(s.run(std::string("local sub = string.sub ") + c.code), c.want) << c.code;
    // The same pieces of sources that die and come again with each collection: every piece
    // taken after a collection must still be the string of its text (the general path, with
    // places given as strings, for reference).
    EXPECT_EQ(
        s.run("local sub, n, t = string.sub, 0, {} for i = 1, 26 do t[string.char(96 + i)] = i end "
              "for r = 1, 300 do "
              "  local src = string.rep(string.char(97 + r % 26), 3) .. 'xyz' .. r "
              "  for i = 1, #src do local c = sub(src, i, i) if t[c] then n = n + t[c] end end "
              "  if r % 7 == 0 then collectgarbage() end "
              "  if r % 5 == 0 then collectgarbage('step') end "
              "end return n % 10000"),
        s.run("local n, t = 0, {} for i = 1, 26 do t[string.char(96 + i)] = i end "
              "for r = 1, 300 do "
              "  local src = string.rep(string.char(97 + r % 26), 3) .. 'xyz' .. r "
              "  for i = 1, #src do local c = string.sub(src, '' .. i, '' .. i) if t[c] then n = n + t[c] end end "
              "end return n % 10000"));
    // One-byte pieces are remembered by their byte, whatever the source: one that nothing
    // holds dies with a collection and is made again, one taken while the collector sweeps is
    // the string interning revives, and each is the string of its byte.
    EXPECT_EQ(s.run("local sub, bad, kinds = string.sub, 0, {} "
                    "for r = 1, 600 do "
                    "  local b = 128 + r % 64 "
                    "  local src = string.char(b, b + 1, 65 + r % 26) .. r "
                    "  local c, d = sub(src, 2, 2), sub(src, -#src + 1, 2) "
                    "  if c ~= string.char(b + 1) or not rawequal(c, d) or #c ~= 1 then bad = bad + 1 end "
                    "  if sub(src, 3, 3) ~= string.char(65 + r % 26) then bad = bad + 1 end "
                    "  kinds[sub(src, 1, 1)] = true "
                    "  if r % 3 == 0 then collectgarbage() elseif r % 2 == 0 then collectgarbage('step', 1) end "
                    "end "
                    "local n = 0 for k in pairs(kinds) do n = n + 1 end return bad, n"),
              "0,64");
}

TEST(CartLib, ArgumentErrorsNameTheFunctionAndCarryThePlace) {
    // The name in a message comes from how the call was written, not from the function itself: the
    // last case calls sub as t.f and is told about 'f'. A missing second argument to setmetatable
    // is refused like a wrong one, although an explicit nil is allowed.
    const Case cases[] = {
        {"return sub(nil, 1)", "bad argument #1 to 'sub' (string expected, got nil)"},
        {"return sub('x')", "bad argument #2 to 'sub' (number expected, got no value)"},
        {"return type()", "bad argument #1 to 'type' (value expected)"},
        {"return setmetatable({}, 5)", "bad argument #2 to 'setmetatable' (nil or table expected)"},
        {"return setmetatable({})", "bad argument #2 to 'setmetatable' (nil or table expected)"},
        {"return setmetatable(5, {})", "bad argument #1 to 'setmetatable' (table expected, got number)"},
        {"return pairs(nil)", "bad argument #1 to 'pairs' (table expected, got nil)"},
        {"return coresume(5)", "bad argument #1 to 'coresume' (coroutine expected)"},
        {"return costatus({})", "bad argument #1 to 'costatus' (coroutine expected)"},
        {"return cocreate(1)", "bad argument #1 to 'cocreate' (function expected, got number)"},
        {"return getmetatable()", "bad argument #1 to 'getmetatable' (value expected)"},
        {"local t = {} local f = sub t.f = f return t.f(nil)", "bad argument #1 to 'f' (string expected, got nil)"},
    };
    State s;
    for (const Case &c : cases) {
        std::string r = s.run(c.code);
        EXPECT_TRUE(ends_with(r, c.want)) << c.code << " -> " << r;
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix.
        EXPECT_EQ(r.rfind("error: [string \"", 0), 0u) << r;  // the place prefix of the chunk
    }
}

TEST(CartLib, TypeMetatablesAndPairs) {
    // A __metatable field hides the real metatable from getmetatable. setmetatable returns its
    // first argument alone, so extra is nil. The results of __pairs are adjusted to exactly three,
    // cutting four down and padding one with nil. The last case shows that the iterator from pairs
    // works on a different table and returns nil after the final key.
    const Case cases[] = {
        {"return type(nil), type(cocreate(function() end)), type(sub), type('')", "nil,thread,function,string"},
        {"local t = setmetatable({}, {__metatable = 'locked'}) return getmetatable(t)", "locked"},
        {"local mt = {} local t = setmetatable({}, mt) return getmetatable(t) == mt, getmetatable('s'), getmetatable(5)",
         "true,nil,nil"},
        {"local t = setmetatable({}, {}) return setmetatable(t, nil) == t, getmetatable(t)", "true,nil"},
        {"local mt = {} local t, extra = setmetatable({}, mt, 7) return getmetatable(t) == mt, extra", "true,nil"},
        {"local t = {10, 20, x = 1} local s = '' for k, v in pairs(t) do s = s .. k .. '=' .. v .. ' ' end return s",
         "1=10 2=20 x=1 "},
        {"local t = setmetatable({}, {__pairs = function(t) return 1, 2, 3, 4 end}) return pairs(t)", "1,2,3"},
        {"local t = setmetatable({}, {__pairs = function(t) return 1 end}) return pairs(t)", "1,nil,nil"},
        {"local f, t, k = pairs({}) return f({5}), f({5}, 1)", "1,nil"},
    };
    State s;
    for (const Case &c : cases) EXPECT_EQ(s.run(c.code), c.want) << c.code;
    // The same __metatable field that hides a metatable also forbids replacing it, and here that
    // raises an error.
    std::string r = s.run("local t = setmetatable({}, {__metatable = 1}) setmetatable(t, {})");
    EXPECT_TRUE(ends_with(r, "cannot change a protected metatable")) << r;
}

static std::string g_assert_text;
// Kept apart from the text because keep_assert stores an empty string for both a null pointer and
// an empty message.
static bool g_assert_null;
static void keep_assert(const char *t) {
    g_assert_null = (t == nullptr);
    g_assert_text = t ? t : "";
}

TEST(CartLib, AssertHandsItsMessageToTheConsole) {
    State s;
    // The hook is global rather than part of the State, so it is cleared at the end to keep later
    // tests from calling keep_assert.
    zento_assert_hook = keep_assert;
    EXPECT_EQ(s.run("return assert(1, 2, 3)"), "1,2,3");
    // Without a message the script sees the default text, but the hook receives an empty, non-null
    // string, which the two checks below tell apart.
    std::string r = s.run("assert(false)");
    EXPECT_TRUE(ends_with(r, ": assertion failed!")) << r;
    EXPECT_EQ(g_assert_text, "");
    EXPECT_FALSE(g_assert_null);
    r = s.run("assert(nil, 'boom')");
    EXPECT_TRUE(ends_with(r, ": boom")) << r;
    EXPECT_EQ(g_assert_text, "boom");
    // A number is accepted as a message and converted to text, whereas the table in the next call
    // is an argument error.
    r = s.run("assert(false, 5)");
    EXPECT_TRUE(ends_with(r, ": 5")) << r;
    r = s.run("assert(false, {})");
    EXPECT_TRUE(ends_with(r, "bad argument #2 to 'assert' (string expected, got table)")) << r;
    // By now the hook has last been handed a null pointer, although the script saw an argument
    // error.
    EXPECT_TRUE(g_assert_null);
    zento_assert_hook = nullptr;
}

TEST(CartLib, Coroutines) {
    // Resuming a finished coroutine gives a message starting with "corolib:", while one that died
    // from an error, or one that is running, gives the message without it. Arguments of the first
    // resume become the function's parameters: 2 and 3 are kept across the yield and their sum, 5,
    // comes from the second resume.
    const Case cases[] = {
        {"local co = cocreate(function() return 7 end) local a, b = coresume(co) return a, b, costatus(co)",
         "true,7,dead"},
        {"local co = cocreate(function() end) coresume(co) return coresume(co)",
         "false,corolib: cannot resume dead coroutine"},
        {"local co = cocreate(function() local x = nil return x.y end) local a, b = coresume(co) "
         "return a, b, costatus(co), coresume(co)",
         "false,attempt to index local 'x' (a nil value),dead,false,cannot resume dead coroutine"},
        {"local co = cocreate(function() yield(1, 2) return 3 end) return coresume(co)", "true"},
        {"local co co = cocreate(function() return costatus(co) end) return costatus(co), coresume(co)",
         "suspended,true,running"},
        {"local a a = cocreate(function() return coresume(a) end) return coresume(a)",
         "true,false,cannot resume non-suspended coroutine"},
        {"local co = cocreate(function(x, y) local z = yield() return x + y end) "
         "return coresume(co, 2, 3), costatus(co), coresume(co)",
         "true,suspended,true,5"},
    };
    State s;
    // Yields no values whatever the script passes, so coresume returns true alone even for
    // yield(1, 2).
    lua_register(s.L, "yield", [](lua_State *L) { return lua_yield(L, 0); });
    for (const Case &c : cases) EXPECT_EQ(s.run(c.code), c.want) << c.code;
}

// costatus hands out remembered strings; they must stay the table's own object through
// collections that free them while nothing else holds them.
TEST(CartLib, CostatusTextsSurviveCollections) {
    State s;
    lua_register(s.L, "yield", [](lua_State *L) { return lua_yield(L, 0); });
    // Steps the collector from inside the script, so that costatus is called at many different
    // points of a collection cycle.
    lua_register(s.L, "gcstep", [](lua_State *L) {
        lua_gc(L, LUA_GCSTEP, 0);
        return 0;
    });
    lua_register(s.L, "gcfull", [](lua_State *L) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        return 0;
    });
    // The expected words are joined at run time, because a literal 'dead' or 'suspended' among the
    // script's constants would keep that string alive and hide a stale one. Using a and b as table
    // keys checks that they are the same objects as the newly joined strings. Each 500th turn does
    // a full collection, the others a single step.
    EXPECT_EQ(s.run("local dead = cocreate(function() end) coresume(dead) "
                    "local live = cocreate(function() while true do yield() end end) "
                    "local bad = 0 "
                    "for i = 1, 3000 do "
                    "  local g = {i, {}, 'x' .. i} "
                    "  if i % 500 == 0 then gcfull() else gcstep() end "
                    "  local a, b = costatus(dead), costatus(live) "
                    "  if a ~= 'de' .. 'ad' or b ~= 'sus' .. 'pended' then bad = bad + 1 end "
                    "  local t = {[a] = 1, [b] = 2} "
                    "  if t['de' .. 'ad'] ~= 1 or t['sus' .. 'pended'] ~= 2 then bad = bad + 1 end "
                    "end "
                    "return bad"),
              "0");
}

static int g_limiter_calls;
// A count hook that yields without values, handing control back to whoever resumed the running
// thread. The call is counted before the yield.
static void limiter(lua_State *L, lua_Debug *ar) {
    g_limiter_calls++;
    lua_yield(L, 0);
}

TEST(CartLib, BudgetYieldInsideACoroutineReturnsTrueAlone) {
    State s;
    lua_State *L = s.L;
    g_limiter_calls = 0;
    // r1 and st record the first resume, which the hook cuts short; the loop then resumes until
    // the coroutine ends, and n counts those later resumes. r2[2] is the 9 returned at the end.
    ASSERT_EQ(luaL_loadstring(L,
                              "co = cocreate(function() for i = 1, 5000 do end return 9 end) "
                              "local n = 0 "
                              "r1 = {coresume(co)} st = costatus(co) "
                              "repeat r2 = {coresume(co)} n = n + 1 until costatus(co) == 'dead' "
                              "return #r1, r1[1], st, r2[2], n"),
              LUA_OK);
    // The coroutine inherits the count hook; the main chunk runs too few instructions to reach it.
    lua_sethook(L, limiter, LUA_MASKCOUNT, 1024);
    // LUA_OK rather than LUA_YIELD shows that the hook interrupted only the coroutine and not the
    // main chunk.
    ASSERT_EQ(lua_resume(L, NULL, 0), LUA_OK);
    lua_sethook(L, NULL, 0, 0);
    EXPECT_EQ(engtest::text_of(L, -5), "1");
    EXPECT_EQ(engtest::text_of(L, -4), "true");
    EXPECT_EQ(engtest::text_of(L, -3), "suspended");
    EXPECT_EQ(engtest::text_of(L, -2), "9");
    // The loop runs at least 5000 instructions, and 5000 / 1024 is a little under 5, so at least 4
    // interruptions are certain.
    EXPECT_GE(g_limiter_calls, 4);
    // With k yields there are k + 1 resumes; the first lies outside the loop, so n equals k, the
    // number of hook calls.
    EXPECT_EQ(engtest::text_of(L, -1), std::to_string(g_limiter_calls));
}

TEST(CartLib, TraceOfASuspendedCoroutineSeesItsFunction) {
    State s;
    lua_State *L = s.L;
    // The loop of 5000 turns outlasts the count of 1024, so coresume returns with body suspended
    // in the middle and its frame still there for trace to walk.
    ASSERT_EQ(luaL_loadstring(L,
                              "local function body() for i = 1, 5000 do end end "
                              "co = cocreate(body) coresume(co) return trace(co)"),
              LUA_OK);
    lua_sethook(L, limiter, LUA_MASKCOUNT, 1024);
    ASSERT_EQ(lua_resume(L, NULL, 0), LUA_OK);
    lua_sethook(L, NULL, 0, 0);
    std::string t = engtest::text_of(L, -1);
    EXPECT_EQ(t.rfind("stack traceback:\n\t[string \"", 0), 0u) << t;
    // Nothing inside the coroutine called body by name, so the trace identifies it by its source
    // position.
    EXPECT_NE(t.find(" in function <[string \""), std::string::npos) << t;
}

TEST(CartLib, TraceCutsLongStacks) {
    State s;
    // levels: 0 trace, 1..29 f, 30 the main chunk
    std::string t = s.run("local function f(n) if n == 0 then return trace() end local r = f(n - 1) return r end "
                          "local r = f(28) return r");
    // Starts at 1 because the last line has no newline after it.
    int lines = 1;
    for (char c : t) lines += (c == '\n');
    // 30 levels from 1 up do not all fit: the 23 lines are the heading, the "..." line and 21
    // levels.
    EXPECT_EQ(lines, 23) << t;
    EXPECT_NE(t.find("\n\t...\n"), std::string::npos);
    EXPECT_EQ(t.rfind("stack traceback:\n", 0), 0u);
    // f(20) makes 21 frames of f, which with the main chunk and the heading also come to 23 lines.
    // Only the search for "..." tells this full trace from the cut one.
    std::string u = s.run("local function f(n) if n == 0 then return trace() end local r = f(n - 1) return r end "
                          "local r = f(20) return r");
    lines = 1;
    for (char c : u) lines += (c == '\n');
    EXPECT_EQ(lines, 23) << u;  // levels 1..22, no cut
    EXPECT_EQ(u.find("\n\t...\n"), std::string::npos);
    EXPECT_EQ(s.run("return trace('msg')").rfind("msg\nstack traceback:\n", 0), 0u);
    // A message that is not a string comes back untouched, with no traceback added.
    EXPECT_EQ(s.run("local t = {} return trace(t) == t"), "true");
}

// luaL_error puts the place of the calling script in front of the message, not that of this native
// function.
static int raise_here(lua_State *L) { return luaL_error(L, "boom"); }

TEST(CartLib, WherePrefixUsesTheRawLine) {
    State s;
    lua_register(s.L, "raise", raise_here);
    // Cleared first, so that the 12 checked below can only come from this error.
    zento_runtime_line = 0;
    std::string r = s.run("\n\n\n\n\n\n\n\n\n\n\nraise()");
    EXPECT_TRUE(ends_with(r, "\"]:0.0002: boom")) << r;
    EXPECT_EQ(zento_runtime_line, 12);
    // A native level has no line: empty prefix, line untouched.
    zento_runtime_line = 77;
    lua_State *L = s.L;
    // An empty prefix is still pushed as a string, so it has to be popped like any other.
    luaL_where(L, 0);
    EXPECT_EQ(engtest::text_of(L, -1), "");
    EXPECT_EQ(zento_runtime_line, 77);
    lua_pop(L, 1);
}

TEST(CartLib, TracebackLinesCarryRawLines) {
    State s;
    std::string t = s.run("local function f()\n\n\n\n\n\n\n\n\n\n\nreturn trace()\nend\nreturn (f())");
    EXPECT_NE(t.find("\"]:0.0002: in function 'f'"), std::string::npos) << t;
    EXPECT_NE(t.find(" in main chunk"), std::string::npos) << t;
}

TEST(CartLib, TraceOfADeadMainThreadShowsTheFramesOfTheError) {
    State s;
    lua_State *L = s.L;
    ASSERT_EQ(luaL_loadstring(L,
                              "local function inner()\nlocal t = nil\nreturn t.x\nend\n"
                              "local function outer()\nlocal v = inner()\nreturn v\nend\nouter()"),
              LUA_OK);
    // A failed lua_resume leaves the thread's frames in place, unlike lua_pcall, which unwinds
    // them; the trace below depends on that.
    ASSERT_EQ(lua_resume(L, NULL, 0), LUA_ERRRUN);
    // This runtime error carries no place prefix; its line, 3, is found in zento_runtime_line
    // instead.
    EXPECT_EQ(engtest::text_of(L, -1), "attempt to index local 't' (a nil value)");
    EXPECT_EQ(zento_runtime_line, 3);
    // What the console's error report does next.
    lua_getglobal(L, "trace");
    // trace runs on the same dead thread, on top of the frames that the error left.
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    std::string t = engtest::text_of(L, -1);
    size_t a = t.find(" in function 'inner'");
    size_t b = t.find(" in function 'outer'");
    size_t c = t.find(" in main chunk");
    EXPECT_NE(a, std::string::npos) << t;
    EXPECT_NE(b, std::string::npos) << t;
    EXPECT_NE(c, std::string::npos) << t;
    // Frames are listed innermost first. inner is called in an assignment rather than a tail call,
    // so outer still has its own frame.
    EXPECT_TRUE(a < b && b < c) << t;
}

static int g_finalized;
// Counts before raising, since luaL_error does not return.
static int note_finalized(lua_State *L) {
    g_finalized++;
    return luaL_error(L, "ignored at close");
}

TEST(CartLib, CloseRunsPendingFinalizersAndIgnoresTheirErrors) {
    g_finalized = 0;
    {
        // The inner block ends the State's life before the count is read, so finalizers that run
        // at its close are included.
        State s;
        lua_register(s.L, "note", note_finalized);
        // One object stays reachable through keep and the other is garbage at once; both must be
        // finalized, and the error from one must not stop the other. __gc is already in the
        // metatable when setmetatable is called, as Lua requires for an object to be marked for
        // finalization.
        s.run("keep = setmetatable({}, {__gc = note}) setmetatable({}, {__gc = note})");
    }
    EXPECT_EQ(g_finalized, 2);
}
