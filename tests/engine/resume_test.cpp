// lua_resume's answers through the native interface: 1 for every yield, 0 when the body
// finishes, whatever protected calls caught errors on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lauxlib.h"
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

}  // namespace
