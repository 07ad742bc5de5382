// Cart API seen from whole carts: cart time, save data without cartdata, and
// flip from a coroutine inside the CPU budget.
#include <gtest/gtest.h>

#include <string>

#include "console/machine/machine.h"
#include "engine/lua.h"
#include "tests/console/harness.h"

namespace {

struct ApiCart : ::testing::Test {
    cart_harness h;
    void TearDown() override { harness_stop(h); }
    int32_t global_raw(const char *name) {
        lua_getglobal(L0, name);
        int32_t v = (int32_t)lua_tonumber(L0, -1);
        lua_pop(L0, 1);
        return v;
    }
    int global_type(const char *name) {
        lua_getglobal(L0, name);
        int t = lua_type(L0, -1);
        lua_pop(L0, 1);
        return t;
    }
    bool printed(const std::string &text) {
        for (auto &p : h.printed)
            if (p.find(text) != std::string::npos) return true;
        return false;
    }
};

} // namespace

TEST_F(ApiCart, TimeAfterFortyFiveFramesOfAThirtyFpsCart) {
    // A cart with its own main loop: the shell counts its frames.
    ASSERT_TRUE(harness_start(h, harness_path("api_time_own_loop.zn")));
    harness_frames(h, 60);
    ASSERT_EQ(ZENTO_MODE_RUNNING, pstate.machine_mode);
    EXPECT_EQ(30, pstate.current_fps);
    EXPECT_GT(global_raw("k"), 45 << 16);
    EXPECT_EQ(0x18000, global_raw("r")); // 1.5 seconds in its 45th frame
}

TEST_F(ApiCart, TimeAdvancesOneAndAHalfSecondsOverFortyFiveUpdates) {
    // The generated main loop counts its own frames with _update_buttons
    // (the shell also counted the first frame, before the loop existed).
    ASSERT_TRUE(harness_start(h, harness_path("api_time.zn")));
    harness_frames(h, 60);
    ASSERT_EQ(ZENTO_MODE_RUNNING, pstate.machine_mode);
    EXPECT_EQ(0x18000, global_raw("r") - global_raw("r0"));
}

TEST_F(ApiCart, DgetBeforeCartdataStopsTheCart) {
    ASSERT_TRUE(harness_start(h, harness_path("api_dget.zn")));
    harness_frames(h, 10);
    EXPECT_EQ(ZENTO_MODE_CONSOLE, pstate.machine_mode);
    EXPECT_TRUE(printed("** dget called before cartdata()"));
    EXPECT_EQ(LUA_TNIL, global_type("after"));
}

TEST_F(ApiCart, FlipInACoroutineDoesNotEscapeTheBudget) {
    // Were the frame counts reset by each flip in the coroutine, the loop of
    // 200,000 resumes would finish within one frame.
    ASSERT_TRUE(harness_start(h, harness_path("api_coflip.zn")));
    harness_frames(h, 3);
    ASSERT_EQ(ZENTO_MODE_RUNNING, pstate.machine_mode);
    EXPECT_EQ(LUA_TNIL, global_type("done"));
    EXPECT_LT(global_raw("n"), 20 << 16);
    harness_frames(h, 60);
    EXPECT_EQ(LUA_TBOOLEAN, global_type("done"));
}
