// Whole main-loop passes on a fake clock: when the first machine frame runs,
// and that the picture the window gets is the one the frame made.
#include <gtest/gtest.h>

#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/main.h"
#include "framework/graphics/bitmap.h"
#include "framework/platform/video.h"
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

// What the window shows of a plain running cart: the screen through the
// screen palette (draw mode 0).
int wrong_pixels(const vorn_bitmap *page) {
  int bad = 0;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++)
      bad += page->rows[y][x] != pstate.draw_state.screen_pal[pstate.screen->rows[y][x] & 15];
  return bad;
}

// Passes between machine frames keep the picture the last frame made; it is
// the frame's picture on every pass, also across palette changes, a message
// bar coming and going and the pause menu opening and closing.
TEST_F(MainPass, EveryPassShowsTheLastFramesPicture) {
  ASSERT_TRUE(harness_start_code(h, "t = 0\n"
                                    "function _update60() t += 1 end\n"
                                    "function _draw()\n"
                                    "  cls(t % 16)\n"
                                    "  for i = 0, 15 do pset(i * 8, (t * 3) % 128, i) end\n"
                                    "  circfill(64, 64, t % 40, 8)\n"
                                    "  if t % 20 == 5 then pal(8, 12, 1) pal(3, 9, 1) end\n"
                                    "  if t % 20 == 15 then pal() end\n"
                                    "  print(t, 1, 1, 7)\n"
                                    "end\n"));
  int frames = 0, palettes = 0;
  for (int pass = 0; pass < 400; pass++) {
    if (pass == 100) show_message("a message", 100);
    if (pass == 200) app.pause_menu_open = 1;
    if (pass == 230) app.pause_menu_open = 0;
    int before = pstate.frame_counter;
    h.clock_ms += 5; // three or four passes a frame at 60 fps
    vorn_main_update();
    vorn_main_draw();
    frames += pstate.frame_counter != before;
    ASSERT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
    bool covered = app.pause_menu_open || h.clock_ms < app.message_end;
    if (!covered) {
      ASSERT_EQ(wrong_pixels(vorn_back_page), 0) << "pass " << pass;
      ASSERT_EQ(wrong_pixels(app.video_source), 0) << "pass " << pass;
    }
    palettes += pstate.draw_state.screen_pal[8] == 12;
  }
  EXPECT_GT(frames, 100);
  EXPECT_LT(frames, 400) << "passes without a frame were tested";
  EXPECT_GT(palettes, 0) << "a changed screen palette was shown";
}

} // namespace
