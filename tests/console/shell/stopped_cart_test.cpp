// The console screen once a cart has stopped, whole: Ctrl+R runs the cart
// again from its file, Escape or the pause button goes back along the run
// chain, else to the head cart; the browser left for the console is one key
// away; and a cart that calls keyconfig() waits for it and goes on after.
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "console/browser/kurio.h"
#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "console/shell/run_chain.h"
#include "console/shell/shell.h"
#include "console/shell/shell_ui.h"
#include "framework/graphics/bitmap.h"
#include "framework/platform/input.h"
#include "framework/platform/video.h"
#include "tests/console/harness.h"

namespace {

// Indexes into the vornkey table. Typed characters go through vornkey_buffer instead and use
// character codes, so 27 means Escape there but K_X here.
enum { K_A = 4, K_P = 19, K_X = 27, K_Z = 29, K_ESCAPE = 41, K_DOWN = 81, K_LCTRL = 224 };

// n counts updates, so the cart runs two of them normally and fails in the third, when n reaches 3
// and an undefined function is called.
const char *const erring_cart = "function _update() n = (n or 0) + 1 if n > 2 then no_such_function() end end\n"
                                "function _draw() cls(3) end\n";
// Sets a global the erring cart never sets, and its empty _update keeps it running, so a test can
// tell that this code was started.
const char *const mended_cart = "function _init() mended = 1 end function _update() end function _draw() cls(11) end\n";

class StoppedCart : public HarnessTest {
  protected:
    void SetUp() override {
        // The key tables and the typed characters are globals, so they are cleared before and
        // after each test; a key left down would reach the next one.
        keys_up();
        vornkey_buffer_pos = 0;
        reset_run_chain();
    }
    void TearDown() override {
        keys_up();
        vornkey_buffer_pos = 0;
        HarnessTest::TearDown();
    }
    // All three tables are cleared, so the next press of the same key counts as new: it is neither
    // still down from the frame before nor blocked.
    void keys_up() {
        memset(vornkey, 0, sizeof vornkey);
        memset(last_vornkey, 0, sizeof last_vornkey);
        memset(block_vornkey, 0, sizeof block_vornkey);
    }
    void typed(int c) { vornkey_buffer[vornkey_buffer_pos++] = c; }
    // Frames until the cart has stopped (at most n), then two more: the
    // screen is the stopped cart's console.
    bool until_stopped(int n = 120) {
        for (int i = 0;
             i < n && (pstate.machine_mode == ZENTO_MODE_RUNNING || pstate.pending_command != ZENTO_CMD_NONE); i++)
            harness_frames(h, 1);
        // The loop can also end because n frames ran out with the cart still running, and that is
        // reported as a failure.
        if (pstate.machine_mode != ZENTO_MODE_CONSOLE) return false;
        harness_frames(h, 2);
        return pstate.machine_mode == ZENTO_MODE_CONSOLE;
    }
    void write_cart(const std::string &path, const char *code) {
        zento_cart *c = vorn_create_zento_cart();
        snprintf(c->code, ZENTO_CODE_BUFFER_SIZE, "%s", code);
        ASSERT_EQ(vorn_save_zento_cart(c, path.c_str()), 0);
        vorn_destroy_zento_cart(c);
    }
    void ctrl_r() {
        // Control is read from the key table and the r from the typed characters, so Control must
        // stay down through the frame that handles the r.
        vornkey[K_LCTRL] = 1;
        typed('r');
        harness_frames(h, 1);
        vornkey[K_LCTRL] = 0;
    }
    // The ways of going back: Escape as typed, Escape as the key table sees
    // it, the pause button's key.
    void go_back_key(int way) {
        if (way == 0) typed(27);
        if (way == 1) vornkey[K_ESCAPE] = 3;
        if (way == 2) vornkey[K_P] = 1;
        harness_frames(h, 1);
        keys_up();
    }
    // Returns a copy, so a name kept by a test does not change when another cart is loaded.
    std::string cart_name() { return pstate.cart_file_name; }
};

// One way for a cart to stop. The name becomes part of the test's name, so it may hold only
// letters and digits.
struct stop_case {
    const char *name;
    const char *code;
};

class StoppedCartWays : public StoppedCart, public testing::WithParamInterface<stop_case> {};

TEST_P(StoppedCartWays, CtrlRRunsTheCartMendedOnDiskFromTheStart) {
    ASSERT_TRUE(harness_start_code(h, GetParam().code));
    // Places the last quick reload far in the past, so the half-second limit between reloads
    // cannot swallow the first Ctrl+R.
    last_quick_reload_ms = -100000;
    ASSERT_TRUE(until_stopped());
    std::string path = cart_name();
    // Only the file changes here, not the cart in memory, so the global mended can be set only if
    // the reload reads the disk again.
    write_cart(path, mended_cart);
    ctrl_r();
    EXPECT_GT(pstate.reset_glitch_step, 0) << "the reset glitch, as for a running cart";
    harness_frames(h, 8);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
    EXPECT_EQ(cart_name(), path);
    // Numbers are 16.16 fixed point, so a Lua 1 reads as 1 << 16, or 65536.
    EXPECT_EQ(global_raw("mended"), 1 << 16) << "the cart as it is on disk now";
}

// The four stops differ in how far the cart gets: two fail or stop in the third update, one ends
// after its top-level code because it defines no callbacks, and one does not compile.
INSTANTIATE_TEST_SUITE_P(
    Stops, StoppedCartWays,
    testing::Values(stop_case{"RuntimeError", erring_cart},
                    stop_case{"Stop", "function _update() n = (n or 0) + 1 if n > 2 then stop() end end\n"},
                    stop_case{"ProgramEnd", "x = 1\n"}, stop_case{"SyntaxError", "function _update() x = = 1 end\n"}),
    [](const testing::TestParamInfo<stop_case> &info) { return std::string(info.param.name); });

TEST_F(StoppedCart, CtrlRTwiceWithinHalfASecondReloadsOnce) {
    // The cart stops at once every time it runs.
    ASSERT_TRUE(harness_start_code(h, "function _init() no_such_function() end\n"));
    last_quick_reload_ms = -100000;
    ASSERT_TRUE(until_stopped());
    // Taken before the first Ctrl+R, as the start of the half second that the checks below
    // measure.
    int first = h.clock_ms;
    ctrl_r();
    ASSERT_GT(pstate.reset_glitch_step, 0);
    // The glitch, the run again and its stop.
    for (int i = 0; i < 20 && (pstate.reset_glitch_step > 0 || pstate.pending_command != ZENTO_CMD_NONE); i++)
        harness_frames(h, 1);
    // The limit of 20 frames keeps the second stop early. The next Ctrl+R has to fall within 500
    // ms of the first, or its being ignored would prove nothing.
    ASSERT_TRUE(until_stopped(20));
    ASSERT_TRUE(harness_printed(h, "no_such_function"));
    ASSERT_LT(h.clock_ms - first, 500);
    ctrl_r();
    EXPECT_EQ(pstate.reset_glitch_step, 0) << "within 500 ms of the last";
    while (h.clock_ms - first <= 500) harness_frames(h, 1);
    ctrl_r();
    EXPECT_GT(pstate.reset_glitch_step, 0);
}

TEST_F(StoppedCart, TheReportStaysUntilAKeyLeadsOn) {
    ASSERT_TRUE(harness_start_code(h, erring_cart));
    ASSERT_TRUE(until_stopped());
    ASSERT_TRUE(harness_printed(h, "no_such_function")) << "the report";
    std::vector<uint8_t> before(128 * 128), after(128 * 128);
    // Rows are reached through separate pointers, so the screen is copied a row at a time; row 2
    // starts at byte 256.
    for (int y = 0; y < 128; y++) memcpy(&before[y * 128], pstate.screen->rows[y], 128);
    // O and X, and the pause button held from before the cart stopped, do
    // not lead on.
    for (int key : {K_Z, K_X}) {
        // Each key gets a frame down and a frame up, a complete press that would lead on if these
        // keys did.
        vornkey[key] = 1;
        harness_frames(h, 1);
        keys_up();
        harness_frames(h, 1);
    }
    // Another 60 frames catch anything that would redraw the screen or leave it later, without a
    // key.
    harness_frames(h, 60);
    for (int y = 0; y < 128; y++) memcpy(&after[y * 128], pstate.screen->rows[y], 128);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_CONSOLE);
    EXPECT_TRUE(before == after) << "the report as it was";
}

TEST_F(StoppedCart, PauseHeldAsTheCartStopsIsNoPress) {
    ASSERT_TRUE(harness_start_code(h, erring_cart));
    // The key goes down while the cart still runs and stays down across the stop, so the console
    // never sees it change from up to down.
    vornkey[K_P] = 1;
    ASSERT_TRUE(until_stopped());
    harness_frames(h, 90);  // past the repeat delay
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_CONSOLE);
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_NONE);
    // A frame with the key up is needed first; without it the next press would look like the old
    // one continuing.
    keys_up();
    harness_frames(h, 1);
    go_back_key(2);
    harness_frames(h, 3);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING) << "a fresh press goes back";
}

// The parameter is the way handed to go_back_key: 0, 1 or 2.
class StoppedCartKeys : public StoppedCart, public testing::WithParamInterface<int> {};

TEST_P(StoppedCartKeys, GoBackAlongTheRunChainThenToTheHeadCart) {
    // The parameter is part of the file name, so the three variants do not overwrite each other's
    // cart when run at the same time.
    std::string a = std::string(ZN_BINARY_DIR) + "/stopped_cart_a" + std::to_string(GetParam()) + ".zn";
    // a_ran shows that this cart ran, and it stops itself in its third update so that the second
    // half of the test can go back once more.
    write_cart(a, "function _init() a_ran = 1 end function _update() n = (n or 0) + 1 if n > 2 then stop() end end\n");
    ASSERT_TRUE(harness_start_code(h, erring_cart));
    // The chain is filled by hand, as if cart a had loaded the stopped cart with a back label.
    reset_run_chain();
    add_run_chain_item(a.c_str(), "back to a", 0);
    ASSERT_TRUE(until_stopped());
    go_back_key(GetParam());
    // The cart that loaded the stopped one runs again.
    for (int i = 0; i < 40 && global_raw("a_ran") == 0; i++) harness_frames(h, 1);
    // The loop above advances one frame at a time and leaves as soon as a_ran is set, so cart a is
    // caught before it stops itself.
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
    EXPECT_EQ(cart_name(), a);
    EXPECT_EQ(global_raw("a_ran"), 1 << 16);
    // Going back uses the entry up, so the next press finds an empty chain and falls through to
    // the head cart.
    EXPECT_EQ(run_chain_items, 0);

    // Cart a stops too; with no way back left, the head cart runs.
    ASSERT_TRUE(until_stopped(40));
    go_back_key(GetParam());
    harness_frames(h, 2);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
    EXPECT_EQ(cart_name(), "head.zn");
    ASSERT_NE(pitem, nullptr);
    EXPECT_NE(std::string(pitem->code).find("the head cart"), std::string::npos);
    remove(a.c_str());
}

INSTANTIATE_TEST_SUITE_P(Keys, StoppedCartKeys, testing::Values(0, 1, 2), [](const testing::TestParamInfo<int> &info) {
    return std::string(info.param == 0 ? "EscapeTyped" : info.param == 1 ? "EscapeKey" : "PauseButton");
});

TEST_F(StoppedCart, BrowserLeftForTheConsoleIsOneEscapeAway) {
    ASSERT_TRUE(harness_start_code(h, "x = 1\n"));
    ASSERT_TRUE(until_stopped());
    // With this flag set, Escape on the stopped console leads to the browser instead of the run
    // chain or the head cart.
    app.kurio_flag = 1;
    kurio_enter();
    pstate.sub_screen = ZENTO_SUB_KURIO;
    harness_frames(h, 2);
    typed(27);  // the exit menu
    harness_frames(h, 2);
    ASSERT_EQ(kurio_exit_menu, 1);
    // Down and the confirming key are separate presses with a released frame between them, so the
    // menu moves first and then picks.
    vornkey[K_DOWN] = 1;
    harness_frames(h, 1);
    keys_up();
    harness_frames(h, 1);
    vornkey[K_X] = 1;  // "exit to console"
    harness_frames(h, 1);
    keys_up();
    ASSERT_EQ(pstate.sub_screen, ZENTO_SUB_NONE);
    EXPECT_TRUE(harness_printed(h, "esc to return to kurio"));
    EXPECT_FALSE(harness_printed(h, "type kurio")) << "nothing can be typed here";
    // Waiting shows that the browser does not reopen by itself, nor because of the key that closed
    // it.
    harness_frames(h, 30);
    EXPECT_EQ(pstate.sub_screen, ZENTO_SUB_NONE) << "the clean console stays";
    typed(27);
    harness_frames(h, 2);
    EXPECT_EQ(pstate.sub_screen, ZENTO_SUB_KURIO);
    EXPECT_EQ(kurio_exit_menu, 0);
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_NONE) << "no cart is run";
    // The flag is global; left set, it would send Escape to the browser in tests that expect a
    // cart to run.
    app.kurio_flag = 0;
}

// ---- keyconfig() from a cart ------------------------------------------------

// Its print cursor stays where it put it (cls would move it).
const char *const keyconfig_cart = "function _init() cursor(0, 30) end\n"
                                   "function _update() n = (n or 0) + 1 if btnp(4) then keyconfig() end end\n"
                                   "function _draw() rectfill(0, 0, 127, 127, 11) end\n";

class CartKeyConfig : public StoppedCart {
  protected:
    // Whole updates run so far: n is 16.16 fixed point, so after three updates the raw 196608
    // shifted right by 16 gives 3.
    int t() { return global_raw("n") >> 16; }
    // Recognises the screen by three sampled pixels, indexed row first. The one at row 60, column
    // 5 tells the two screens apart: 6 here, 11 where the cart has filled it.
    bool key_config_shown() {
        vorn_bitmap *bp = vorn_back_page;
        return bp && bp->rows[3][2] == 7 && bp->rows[127][0] == 1 && bp->rows[60][5] == 6;
    }
    bool cart_shown() { return vorn_back_page && vorn_back_page->rows[60][5] == 11; }
    // K_Z is the cart's button 4, and its _update answers that press by calling keyconfig(). The
    // two extra frames let the new screen be drawn.
    void open_it() {
        vornkey[K_Z] = 1;
        harness_frames(h, 1);
        keys_up();
        harness_frames(h, 2);
    }
    // The released frame at the end makes each tap a new press, even when the same key follows.
    void tap(int key) {
        vornkey[key] = 1;
        harness_frames(h, 1);
        keys_up();
        harness_frames(h, 1);
    }
};

TEST_F(CartKeyConfig, EscapeCancelsEveryTimeAndTheCartGoesOn) {
    ASSERT_TRUE(harness_start_code(h, keyconfig_cart));
    harness_frames(h, 3);
    // Repeated to show that a cancelled round leaves nothing behind. Even rounds send only the
    // typed Escape; odd rounds also have the key held in the table.
    for (int start = 0; start < 6; start++) {
        open_it();
        ASSERT_EQ(pstate.sub_screen, ZENTO_SUB_KEYCONFIG) << start;
        // The update count when the cart was suspended; it must not grow while the screen is open
        // and must grow again afterwards.
        int held_at = t();
        harness_frames(h, 3);
        EXPECT_EQ(t(), held_at) << "the cart waits while the keys are chosen";
        EXPECT_TRUE(key_config_shown()) << start;
        // Escape as typed, and held on from a pass before the frame (the key
        // table then has it down but not new).
        typed(27);
        if (start % 2) vornkey[K_ESCAPE] = last_vornkey[K_ESCAPE] = 1;
        harness_frames(h, 3);
        keys_up();
        ASSERT_EQ(pstate.sub_screen, ZENTO_SUB_NONE) << start;
        EXPECT_FALSE(app.pause_menu_open) << "the Escape opens no menu";
        harness_frames(h, 3);
        EXPECT_GT(t(), held_at) << "the cart goes on";
        EXPECT_TRUE(cart_shown());
        // Zero is the value from before the screen opened, so a cancel must leave every key as it
        // was.
        for (int i = 0; i < ZENTO_NUM_BUTTON_KEYS; i++) EXPECT_EQ(app.button_keys[i], 0) << start << " " << i;
    }
}

TEST_F(CartKeyConfig, TheEndOfTheConfigurationReturnsToTheCart) {
    ASSERT_TRUE(harness_start_code(h, keyconfig_cart));
    harness_frames(h, 3);
    open_it();
    ASSERT_EQ(pstate.sub_screen, ZENTO_SUB_KEYCONFIG);
    int held_at = t();
    // Assigns a different key to each button, counting up from K_A, so a key stored in the wrong
    // place would show below.
    for (int i = 0; i < ZENTO_NUM_BUTTON_KEYS; i++) tap(K_A + i);
    EXPECT_EQ(keyconfig_index, ZENTO_NUM_BUTTON_KEYS);
    EXPECT_EQ(t(), held_at);
    // After the last button the screen waits for one more key. This one lies outside the assigned
    // range, and the check below shows it is not stored.
    tap(K_A + 20);  // any key
    EXPECT_EQ(pstate.sub_screen, ZENTO_SUB_NONE);
    harness_frames(h, 3);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
    EXPECT_GT(t(), held_at);
    EXPECT_TRUE(cart_shown());
    for (int i = 0; i < ZENTO_NUM_BUTTON_KEYS; i++) EXPECT_EQ(app.button_keys[i], K_A + i) << i;
    EXPECT_EQ(pstate.draw_state.cursor_y, 30) << "the cart's own print cursor";
}

TEST_F(CartKeyConfig, ACartThatStoppedLeadsOnAsItsStoppedScreenWould) {
    // The cart defines no callbacks, so it ends right after the call. The console mode and the key
    // screen are then active together, and with no cart left to resume, closing the screen runs
    // the head cart.
    ASSERT_TRUE(harness_start_code(h, "keyconfig()\n"));
    harness_frames(h, 3);
    ASSERT_EQ(pstate.machine_mode, ZENTO_MODE_CONSOLE);
    ASSERT_EQ(pstate.sub_screen, ZENTO_SUB_KEYCONFIG);
    typed(27);
    harness_frames(h, 3);
    EXPECT_EQ(pstate.sub_screen, ZENTO_SUB_NONE);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING) << "not the dead prompt";
    EXPECT_EQ(cart_name(), "head.zn");
}

}  // namespace
