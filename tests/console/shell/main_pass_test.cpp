// Whole main-loop passes on a fake clock: when the first machine frame runs,
// and that the picture the window gets is the one the frame made.
#include <gtest/gtest.h>

#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/main.h"
#include "tests/console/harness.h"

namespace {

struct MainPass : HarnessTest {};

// A cart named with -x runs its first frame on the first pass, not a frame's
// time after the clock started.
TEST_F(MainPass, FirstPassAfterStartUpRunsTheFirstFrame) {
  ASSERT_TRUE(harness_start_code(h, "ran = 1\nfunction _update60() frames = (frames or 0) + 1 end\n"));
  int before = pstate.frame_counter;
  vorn_main_update();  // the clock has not moved since start-up
  EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
  EXPECT_EQ(pstate.frame_counter, before + 1);
  EXPECT_EQ(global_raw("ran"), 1 << 16);
  EXPECT_EQ(app.frame_accumulator, 0) << "the frame was paid for";
  vorn_main_update();
  EXPECT_EQ(pstate.frame_counter, before + 1) << "no second frame without time passing";
}

} // namespace
