// lua_resume's answers through the native interface: 1 for every yield, 0 when the body
// finishes, whatever protected calls caught errors on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lauxlib.h"
#include "engine/lstate.h"
#include "engine/lua.h"
#include "engine/lualib.h"
#include "tests/engine/eng_state.h"

namespace {

using engtest::Std;

// Each step: the status lua_resume gives and the text of the value on the thread's top.
struct Step {
    int status;
    const char *top;
};

struct ResumeCase {
    const char *code;
    std::vector<Step> steps;
};

// Resumes code as a new coroutine of L, then the coroutine itself, once per step.
void check_resumes(lua_State *L, lua_State *co, const ResumeCase &c) {
    for (size_t n = 0; n < c.steps.size(); n++) {
        int status = lua_resume(co, L, 0);
        ASSERT_EQ(status, c.steps[n].status) << c.code << " (resume " << n + 1 << ")";
        EXPECT_EQ(lua_status(co), status) << c.code << " (resume " << n + 1 << ")";
        EXPECT_EQ(engtest::text_of(co, -1), c.steps[n].top) << c.code << " (resume " << n + 1 << ")";
        lua_settop(co, 0);
    }
}

const ResumeCase kCaughtErrorCases[] = {
    {"coroutine.yield(7) return 9", {{LUA_YIELD, "7"}, {LUA_OK, "9"}}},
    {"pcall(error, 'x') coroutine.yield(7) return 9", {{LUA_YIELD, "7"}, {LUA_OK, "9"}}},
    {"pcall(error, {}) coroutine.yield(7) return 9", {{LUA_YIELD, "7"}, {LUA_OK, "9"}}},
    {"pcall(error) coroutine.yield(7) return 9", {{LUA_YIELD, "7"}, {LUA_OK, "9"}}},
    {"pcall(error, 'x') coroutine.yield(1) pcall(error, 'y') coroutine.yield(2) return 3",
     {{LUA_YIELD, "1"}, {LUA_YIELD, "2"}, {LUA_OK, "3"}}},
    {"pcall(error, 'x') coroutine.yield(1) pcall(error, {}) coroutine.yield(2) return 3",
     {{LUA_YIELD, "1"}, {LUA_YIELD, "2"}, {LUA_OK, "3"}}},
    {"coroutine.yield(1) pcall(error, 'y') coroutine.yield(2) return 3",
     {{LUA_YIELD, "1"}, {LUA_YIELD, "2"}, {LUA_OK, "3"}}},
    // The yield inside the protected call, after an inner one caught its error.
    {"pcall(function() pcall(error, 'x') coroutine.yield(1) end) return 2", {{LUA_YIELD, "1"}, {LUA_OK, "2"}}},
    // Caught by xpcall with a handler, then yielded from a called script function.
    {"local function f() coroutine.yield(5) end xpcall(error, function(m) return m end, 'x') f() return 6",
     {{LUA_YIELD, "5"}, {LUA_OK, "6"}}},
    // A caught error, then one that nothing catches.
    {"pcall(error, 'x') coroutine.yield(1) error('z', 0)", {{LUA_YIELD, "1"}, {LUA_ERRRUN, "z"}}},
    // A caught error and no yield: finished.
    {"pcall(error, 'x') return 4", {{LUA_OK, "4"}}},
};

TEST(Resume, YieldAfterACaughtErrorAnswersYielded) {
    Std s;
    for (const ResumeCase &c : kCaughtErrorCases) {
        lua_State *co = lua_newthread(s.L);
        ASSERT_EQ(luaL_loadstring(co, c.code), LUA_OK) << c.code;
        check_resumes(s.L, co, c);
        lua_pop(s.L, 1);
    }
}

TEST(Resume, MainThreadYieldAfterACaughtErrorAnswersYielded) {
    // The machine resumes its main thread with no resumer.
    for (const ResumeCase &c : kCaughtErrorCases) {
        Std s;
        ASSERT_EQ(luaL_loadstring(s.L, c.code), LUA_OK) << c.code;
        for (size_t n = 0; n < c.steps.size(); n++) {
            int status = lua_resume(s.L, NULL, 0);
            ASSERT_EQ(status, c.steps[n].status) << c.code << " (resume " << n + 1 << ")";
            EXPECT_EQ(lua_status(s.L), status) << c.code << " (resume " << n + 1 << ")";
            EXPECT_EQ(engtest::text_of(s.L, -1), c.steps[n].top) << c.code << " (resume " << n + 1 << ")";
            lua_settop(s.L, 0);
        }
    }
}

// The console's meter yields from the count hook at the end of a frame's budget, wherever
// the program is, script metamethods included (the loop runs those without a native call of
// its own): the results may not depend on where the yields fell.
const char *kMetaProgram = R"(
local V = {}
local function v(x, y) return setmetatable({x = x, y = y}, V) end
V.__add = function(a, b) return v(a.x + b.x, a.y + b.y) end
V.__sub = function(a, b) return v(a.x - b.x, a.y - b.y) end
V.__mul = function(a, b)
  if type(b) == "number" then return v(a.x * b, a.y * b) end
  return a.x * b.x + a.y * b.y
end
V.__div = function(a, b)
  local s = (a + v(0, 0)) * 1  -- metamethods inside a metamethod
  return v(s.x / b, s.y / b)
end
V.__mod = function(a, b)
  local ok = pcall(function() return a + {} end)  -- an error caught inside a metamethod
  return v(a.x % b + (ok and 1 or 0), a.y % b)
end
V.__unm = function(a) return v(-a.x, -a.y) end
V.__eq = function(a, b) return a.x == b.x and a.y == b.y end
local acc, hits = v(0, 0), 0
for i = 1, 120 do
  local p = v(i % 7, i % 5)
  acc = (acc + p - v(1, 1)) * 2 / 2 % 97
  acc = -(-acc)
  if p == v(i % 7, i % 5) then hits = hits + 1 end
  if acc ~= p then hits = hits + 2 end
  hits = (hits + p * v(2, 3)) % 1000
  local ok, msg = pcall(function() return p + nil end)  -- an error inside the metamethod
  if not ok and msg:find("index") then hits = hits + 3 end
end
return acc.x, acc.y, hits
)";

void yield_at_count(lua_State *L, lua_Debug *ar) {
    if (ar->event == LUA_HOOKCOUNT && L->nny == 0) lua_yield(L, 0);
}

// Runs kMetaProgram as a coroutine with the hook every `period` instructions (none for 0),
// resuming after each yield; its results joined by ",", and the yields counted.
std::string run_meta_program(int period, int *yields) {
    Std s;
    lua_State *co = lua_newthread(s.L);
    EXPECT_EQ(luaL_loadstring(co, kMetaProgram), LUA_OK);
    if (period > 0) lua_sethook(co, yield_at_count, LUA_MASKCOUNT, period);
    int status;
    while ((status = lua_resume(co, s.L, 0)) == LUA_YIELD) {
        ++*yields;
        lua_settop(co, 0);
    }
    if (status != LUA_OK) return "error: " + engtest::text_of(co, -1);
    std::string out;
    for (int i = 1; i <= lua_gettop(co); i++) out += (i > 1 ? "," : "") + engtest::text_of(co, i);
    return out;
}

TEST(Resume, MetamethodResultsDoNotDependOnHookYields) {
    int none = 0;
    std::string plain = run_meta_program(0, &none);
    ASSERT_EQ(plain.find("error"), std::string::npos) << plain;
    for (int period : {1, 2, 3, 5, 7, 11, 64}) {
        int yields = 0;
        EXPECT_EQ(run_meta_program(period, &yields), plain) << "period " << period;
        EXPECT_GT(yields, 100) << "period " << period;
    }
}

// A loop whose start minus step wraps is marked for its first step; a yield of the count hook
// between the preparation and that step runs the step again on resuming, and must find the
// loop as it was.
TEST(Resume, LoopsAtTheEndsOfTheRangeDoNotDependOnHookYields) {
    const char *code =
        "local r = {} for _, l in ipairs({{-32768, -32766, 1}, {32767, 32765, -1}, {-32768, 32767, 16384}, "
        "{32767.5, 32766, -0.5}, {-32760, -32768, -4}}) do "
        "local n = 0 for i = l[1], l[2], l[3] do n = n + 1 if n > 9 then break end end r[#r + 1] = n end "
        "return table.concat(r, ' ')";
    for (int period : {1, 2, 3, 5}) {
        Std s;
        lua_State *co = lua_newthread(s.L);
        ASSERT_EQ(luaL_loadstring(co, code), LUA_OK);
        lua_sethook(co, yield_at_count, LUA_MASKCOUNT, period);
        int status, yields = 0;
        while ((status = lua_resume(co, s.L, 0)) == LUA_YIELD) {
            yields++;
            lua_settop(co, 0);
        }
        ASSERT_EQ(status, LUA_OK) << engtest::text_of(co, -1);
        EXPECT_EQ(engtest::text_of(co, -1), "3 3 4 4 3") << "period " << period;
        EXPECT_GT(yields, 20) << "period " << period;
    }
}

}  // namespace
