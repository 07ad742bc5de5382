// The update pass owes machine frames in a 16.16 accumulator driven by the
// clock; these tests drive it with a fake clock.
#include <gtest/gtest.h>
#include <string.h>

#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/graphics/bitmap.h"
#include "framework/main.h"
#include "framework/platform/video.h"

namespace {

// Time in milliseconds as the code under test sees it. It moves only when pass() adds to it or
// SetUp sets it, so the gap between two passes is exact and no test has to sleep.
int fake_now;
int fake_clock() { return fake_now; }

// Starts each test from zeroed machine and shell state with the fake clock installed. A test sets
// the mode, rate or menu flags it needs, then calls pass() with a number of milliseconds and
// checks the frames run and what is left in the accumulator.
class FrameTiming : public ::testing::Test {
  protected:
    void SetUp() override {
        memset(&pstate, 0, sizeof pstate);
        memset(&app, 0, sizeof app);
        set_default_app_config();
        vorn_state.paused = 0;
        vorn_state.audio_pause_count = 0;
        fake_now = 100000;
        // The fake clock goes in before the frame clock is reset, so that the first pass()
        // measures from fake_now and not from real time.
        zento_set_clock(fake_clock);
        zento_reset_frame_clock();
    }
    void TearDown() override { zento_set_clock(nullptr); }

    // One update pass after ms milliseconds; returns the machine frames run.
    int pass(int ms) {
        int before = pstate.frame_counter;
        fake_now += ms;
        vorn_main_update();
        return pstate.frame_counter - before;
    }
};

TEST_F(FrameTiming, HostAt120HzRunsThirtyFramesASecond) {
    // Three passes take 25 ms, so 1200 passes make 10 seconds, or 300 frames at 30 a second. Each
    // pass truncates its share: 8, 8 and 9 ms give 524 + 524 + 589 = 1637, times 30 is 49110, and
    // 400 such groups come to 299.7 frames. That is why the count may be one short.
    int frames = 0, passes_since = 0, max_gap = 0, min_gap = 1000;
    for (int i = 0; i < 1200; i++) {
        // 120 passes a second on a millisecond clock: 8, 8, 9 ms, ...
        int ms = (i % 3 == 2) ? 9 : 8;
        int n = pass(ms);
        ASSERT_LE(n, 1) << "at most one machine frame per pass";
        passes_since++;
        if (n) {
            // The gap before the first frame is skipped, since it is counted from the start of the
            // test and not from another frame.
            if (frames > 0) {
                max_gap = std::max(max_gap, passes_since);
                min_gap = std::min(min_gap, passes_since);
            }
            frames++;
            passes_since = 0;
        }
    }
    EXPECT_NEAR(frames, 300, 1);
    // 4 passes a frame, give or take one for the millisecond clock's steps
    EXPECT_GE(min_gap, 3);
    EXPECT_LE(max_gap, 5);
}

TEST_F(FrameTiming, StallIsCappedAtFourFramesAndPaidOneAPass) {
    // In 16.16 one frame is 0x10000. A full second at 30 would owe 30 frames, but the result stops
    // at 0x40000, which is four.
    EXPECT_EQ(zento_frame_accumulate(0, 30, 1000, 0), 0x40000);
    EXPECT_EQ(pass(1000), 1);  // capped at four, one runs now
    EXPECT_EQ(app.frame_accumulator, 0x30000);
    EXPECT_EQ(pass(0), 1);
    EXPECT_EQ(pass(0), 1);
    EXPECT_EQ(pass(0), 1);
    EXPECT_EQ(app.frame_accumulator, 0);
    // The four owed frames have been paid, and with no time passing nothing new is owed.
    EXPECT_EQ(pass(0), 0);
}

TEST_F(FrameTiming, AccumulatorArithmetic) {
    // acc and want are 16.16 frame counts, and ms is the time since the last pass. The
    // milliseconds become 16.16 seconds before the rate is applied: 33 ms gives 2162, times 30 is
    // 64860, just under the 65536 of a whole frame.
    struct Case {
        int acc, rate, ms, glitch, want;
    } cases[] = {
        {0, 30, 33, 0, 30 * ((33 * 65536) / 1000)},  // truncation before the rate
        {0, 60, 16, 0, 60 * 1048},
        {0x8000, 30, -50, 0, 0},                // clock went back: held at 0
        {0x1000, 15, -1, 0, 0x1000 - 15 * 65},  // -65.536 truncates to -65
        {0, 30, 1 << 30, 0, 0x40000},           // no overflow on a huge gap
        {0x30000, 60, 500, 1, 0x10000},         // glitch test: exactly one frame
    };
    for (const Case &c : cases)
        EXPECT_EQ(zento_frame_accumulate(c.acc, c.rate, c.ms, c.glitch), c.want)
            << c.acc << " " << c.rate << " " << c.ms;
}

TEST_F(FrameTiming, ClockGoingBackwardsOwesNothing) {
    // 20 ms gives 1310 * 30 = 39300, a part of a frame that stays in the accumulator. The jump
    // back must wipe that part without leaving a debt below zero.
    EXPECT_EQ(pass(20), 0);
    EXPECT_GT(app.frame_accumulator, 0);
    EXPECT_EQ(pass(-5000), 0);
    EXPECT_EQ(app.frame_accumulator, 0);
}

TEST_F(FrameTiming, OutsideACartTheRateIsThirty) {
    // SetUp leaves the mode at zero, not running, so the update has to replace this 60 with 30. At
    // 10 ms a pass adds 655 * 30 = 19650, and 100 passes come to just under 30 frames.
    pstate.current_fps = 60;
    int frames = 0;
    for (int i = 0; i < 100; i++) frames += pass(10);  // one second
    EXPECT_EQ(pstate.current_fps, 30);
    EXPECT_NEAR(frames, 30, 1);
}

TEST_F(FrameTiming, PauseMenuCountsAtThirtyAndDoesNotRunMachineFrames) {
    pstate.machine_mode = ZENTO_MODE_RUNNING;
    pstate.current_fps = 60;
    app.pause_menu_open = 1;
    int frames = 0;
    // 60 passes of 16 ms at 30 owe about 28.8 frames. If the menu did not take its frames out, the
    // accumulator would sit at the cap of 0x40000 and the cart would catch up in a burst on
    // resuming.
    for (int i = 0; i < 60; i++) frames += pass(16);
    EXPECT_EQ(frames, 0) << "no machine frame while the menu is open";
    EXPECT_EQ(pstate.cart_frame, 0);
    EXPECT_LT(app.frame_accumulator, 0x10000) << "menu frames are taken from the accumulator";
    EXPECT_EQ(pstate.current_fps, 60) << "the cart's rate is kept for when it resumes";
}

TEST_F(FrameTiming, LeavingTheRunningModeClosesTheMenuAndUnpauses) {
    pstate.machine_mode = ZENTO_MODE_CONSOLE;
    app.pause_menu_open = 1;
    vorn_state.paused = 1;
    // One millisecond owes no frame, so the menu is closed by the pass itself and does not wait
    // for a machine frame.
    pass(1);
    EXPECT_EQ(app.pause_menu_open, 0);
    EXPECT_EQ(vorn_state.paused, 0);
}

TEST_F(FrameTiming, HoldFramesAreTakenOneAFrameWithoutResuming) {
    pstate.machine_mode = ZENTO_MODE_RUNNING;
    pstate.current_fps = 30;
    pstate.hold_frames = 3;
    pstate.main_loop_kind = ZENTO_MAINLOOP_NONE;
    int frames = 0;
    // 34 ms gives 2228 * 30 = 66840, a little over one frame, so each pass runs exactly one. The
    // first three use up the hold and the fourth moves cart_frame to 1.
    for (int i = 0; i < 4; i++) frames += pass(34);
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(pstate.hold_frames, 0);
    EXPECT_EQ(pstate.cart_frame, 1) << "only the frame after the hold updates the cart's buttons";
}

TEST_F(FrameTiming, ForcedButtonMasksAreResetEveryPass) {
    for (int p = 0; p < ZENTO_NUM_PLAYERS; p++) pstate.button_state.forced[p] = 5;
    // No time passes, so no machine frame runs, yet the masks must still return to -1, which has
    // every bit set.
    pass(0);
    for (int p = 0; p < ZENTO_NUM_PLAYERS; p++) EXPECT_EQ(pstate.button_state.forced[p], -1);
}

TEST_F(FrameTiming, APassWithAPendingCommandDrawsNothing) {
    // The back page is a global shared with other tests, so it is kept here and put back at the
    // end.
    vorn_bitmap *saved = vorn_back_page;
    pstate.screen = vorn_create_bitmap(128, 128, 8);
    pstate.display = vorn_create_bitmap(128, 128, 8);
    vorn_back_page = vorn_create_bitmap(128, 128, 8);
    // A marker pixel: it survives a pass that draws nothing and is overwritten once a frame is
    // composed.
    vorn_back_page->rows[10][20] = 5;

    pstate.pending_command = ZENTO_CMD_STOP;
    vorn_main_draw();
    EXPECT_EQ(vorn_back_page->rows[10][20], 5) << "the window keeps the last frame";

    pstate.pending_command = ZENTO_CMD_NONE;
    vorn_main_draw();
    EXPECT_EQ(vorn_back_page->rows[10][20], 0) << "a normal pass composes a new frame";
    EXPECT_EQ(vorn_back_page->width, 128);

    vorn_destroy_bitmap(vorn_back_page);
    vorn_back_page = saved;
    vorn_destroy_bitmap(pstate.screen);
    vorn_destroy_bitmap(pstate.display);
    pstate.screen = pstate.display = nullptr;
}

TEST(AudioPause, SoundReturnsOnTheFifthPassAfterSilence) {
    // mode 1, poke(0x5F2F, 1) silences
    int c = zento_audio_pause_next(0, ZENTO_MODE_RUNNING, 0, 1);
    EXPECT_EQ(c, 1);
    int seq[6];
    // Each result is fed back in as the next count, giving 2, 3, 4, 5, 0, 0.
    for (int i = 0; i < 6; i++) seq[i] = c = zento_audio_pause_next(c, ZENTO_MODE_RUNNING, 0, 0);
    EXPECT_EQ(seq[0], 2);
    EXPECT_EQ(seq[3], 5);
    EXPECT_EQ(seq[4], 0) << "sound on the fifth pass after the last silent one";
    EXPECT_EQ(seq[5], 0);
}

// Each case is a single step: the count before, the inputs of one pass, and the count expected
// after it.
TEST(AudioPause, Rules) {
    struct Case {
        int count, mode, menu, v, want;
    } cases[] = {
        {0, ZENTO_MODE_RUNNING, 1, 0, 1},  // menu open silences
        {0, ZENTO_MODE_RUNNING, 1, 2, 0},  // unless the cart asked for sound in the menu
        {3, ZENTO_MODE_RUNNING, 1, 2, 4},  // and then the count runs out
        {1, ZENTO_MODE_CONSOLE, 1, 1, 2},  // outside a cart the flags do not count
        {7, ZENTO_MODE_CONSOLE, 0, 0, 0},  // a count set elsewhere (> 4) clears
        {-1, ZENTO_MODE_RUNNING, 0, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zento_audio_pause_next(c.count, c.mode, c.menu, c.v), c.want)
            << c.count << " " << c.mode << " " << c.menu << " " << c.v;
}

}  // namespace
