// Cart API seen from whole carts: cart time, save data without cartdata, and
// flip from a coroutine inside the CPU budget.
#include <gtest/gtest.h>

#include <string>

#include "console/machine/machine.h"
#include "engine/lua.h"
#include "tests/console/harness.h"

namespace {

struct ApiCart : HarnessTest {};

}  // namespace

TEST_F(ApiCart, TimeAfterFortyFiveFramesOfAThirtyFpsCart) {
    // A cart with its own main loop: the shell counts its frames.
    ASSERT_TRUE(harness_start(h, harness_path("api_time_own_loop.zn")));
    harness_frames(h, 60);
    ASSERT_EQ(ZENTO_MODE_RUNNING, pstate.machine_mode);
    EXPECT_EQ(30, pstate.current_fps);
    EXPECT_GT(global_raw("k"), 45 << 16);
    EXPECT_EQ(0x18000, global_raw("r"));  // 1.5 seconds in its 45th frame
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

TEST(ApiCartSave, SaveDataReachesItsFileAtMostOnceASecond) {
    cart_harness h;
    ASSERT_TRUE(harness_start_code(h,
                                   "cartdata('harness_save') dset(3, 1.5) dset(9, -1)\n"
                                   "k = 0\nfunction _update() k = k + 1 if k == 5 then dset(3, 2) end end\n"));
    harness_frames(h, 3);
    std::string text = harness_save_data("harness_save");
    ASSERT_EQ(text.size(), 8 * 65u) << text;
    EXPECT_EQ(text.substr(24, 8), "00018000");
    EXPECT_EQ(text.substr(65 + 8, 8), "ffff0000");
    harness_frames(h, 5);  // the change of frame 5 waits for the next second
    EXPECT_EQ(harness_save_data("harness_save").substr(24, 8), "00018000");
    harness_frames(h, 30);
    EXPECT_EQ(harness_save_data("harness_save").substr(24, 8), "00020000");
    harness_stop(h);
}
