// Whole main-loop passes on a fake clock: when the first machine frame runs,
// and that the picture the window gets is the one the frame made.
#include <gtest/gtest.h>

#include "console/machine/machine.h"
#include "engine/lua.h"
#include "console/shell/shell.h"
#include "console/shell/shell_ui.h"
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
    ASSERT_TRUE(harness_start_code(h,
                                   "t = 0\n"
                                   "function _update60() t += 1 end\n"
                                   "function _draw()\n"
                                   "  if t >= 80 and t < 110 then return end\n"
                                   "  cls(t % 16)\n"
                                   "  for i = 0, 15 do pset(i * 8, (t * 3) % 128, i) end\n"
                                   "  circfill(64, 64, t % 40, 8)\n"
                                   "  if t % 20 == 5 then pal(8, 12, 1) pal(3, 9, 1) end\n"
                                   "  if t % 20 == 15 then pal() end\n"
                                   "  print(t, 1, 1, 7)\n"
                                   "end\n"));
    int frames = 0, palettes = 0, recorded = 0, shared = 0;
    std::vector<uint8_t> shown(128 * 128);
    for (int pass = 0; pass < 400; pass++) {
        if (pass == 100) show_message("a message", 100);
        if (pass == 200) app.pause_menu_open = 1;
        if (pass == 230) app.pause_menu_open = 0;
        int before = pstate.frame_counter;
        h.clock_ms += 5;  // three or four passes a frame at 60 fps
        for (int y = 0; y < 128; y++) memcpy(&shown[y * 128], app.video_source->rows[y], 128);
        int ring = video_clip_index;
        vorn_main_update();
        if (video_clip_index != ring) {
            // the recorder got the picture the window showed, copied or shared
            recorded++;
            vorn_bitmap *newest = video_clip[video_clip_index - 1];
            for (int y = 0; y < 128; y++)
                ASSERT_EQ(memcmp(newest->rows[y], &shown[y * 128], 128), 0) << "pass " << pass;
            shared += video_clip_index > 1 && newest == video_clip[video_clip_index - 2];
        }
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
    EXPECT_GT(recorded, 40);
    EXPECT_GT(shared, 5) << "frames that drew nothing shared the picture before";
}

// A frame that leaves the screen and everything the picture is made from as
// it was makes the same picture: the page is kept, not made again. A frame
// that changes any of it gets its own picture.
TEST_F(MainPass, FrameThatChangesNothingKeepsThePictureAndAnyChangeMakesANewOne) {
    ASSERT_TRUE(harness_start_code(h,
                                   "change = 0 px = 3 py = 4\n"
                                   "function _init() cls(1) circfill(64, 64, 20, 8) end\n"
                                   "function _update60()\n"
                                   "  if change == 1 then pset(px, py, 9) end\n"
                                   "  if change == 2 then pal(8, 12, 1) end\n"
                                   "  if change == 3 then poke(0x5f2c, 1) end\n"
                                   "  change = 0\n"
                                   "end\n"));
    harness_frames(h, 3);
    ASSERT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
    ASSERT_EQ(wrong_pixels(vorn_back_page), 0);
    // A mark on the page that only a new picture would cover.
    auto mark = [] { vorn_back_page->rows[0][0] = app.video_source->rows[0][0] = 0x77; };
    auto marked = [] { return vorn_back_page->rows[0][0] == 0x77 && app.video_source->rows[0][0] == 0x77; };
    mark();
    harness_frames(h, 2);
    EXPECT_TRUE(marked()) << "frames that changed nothing kept the page";

    // Pixels at the screen's first and last bytes and rows between them.
    const struct {
        const char *what;
        int change, x, y;
    } cases[] = {{"a screen pixel", 1, 3, 4},         {"the first pixel", 1, 0, 0},
                 {"the last pixel", 1, 127, 127},     {"the first row's end", 1, 127, 0},
                 {"the last row's start", 1, 0, 127}, {"a middle row", 1, 64, 77},
                 {"the screen palette", 2, 0, 0},     {"the draw mode", 3, 0, 0}};
    for (auto &c : cases) {
        mark();
        const std::pair<const char *, int> globals[] = {{"change", c.change}, {"px", c.x}, {"py", c.y}};
        for (auto &g : globals) {
            lua_pushnumber(L0, (lua_Number)(g.second << 16));  // a 16.16 whole number
            lua_setglobal(L0, g.first);
        }
        harness_frames(h, 1);
        EXPECT_FALSE(marked()) << c.what;
        if (c.change != 3) {
            EXPECT_EQ(wrong_pixels(vorn_back_page), 0) << c.what;
            EXPECT_EQ(wrong_pixels(app.video_source), 0) << c.what;
        }
    }
    // Draw mode 1 stretches the left half across the screen.
    int bad = 0;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++)
            bad += vorn_back_page->rows[y][x] != pstate.draw_state.screen_pal[pstate.screen->rows[y][x / 2] & 15];
    EXPECT_EQ(bad, 0);
}

}  // namespace
