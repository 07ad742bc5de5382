// The pause menu, the message bar and the capture hot keys.
#include "console/machine/buttons.h"
#include "console/machine/memory_map.h"
#include "console/shell/run_chain.h"
#include "framework/platform/input.h"
#include "tests/console/shell/shell_fixture.h"

using namespace shell_test;

namespace {

// Drives the shell by writing key states, button states, menu selection and clock straight into
// the shared globals, then calling one processing or drawing function and reading back what it
// changed. Menu tests build the entries first, since a selection is an index into the list as last
// built. Nothing here waits for real time: timed behaviour follows the value given to test_now.
enum { F1 = 58, LCTRL = 224, LALT = 226 };

// The key tables, run chain and quit flag are globals that outlive a test, so they are reset on
// both sides of each one, inside the lifetime of the base fixture's own set-up.
class PauseMenu : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        reset_run_chain();
        clear_keys();
        vorn_quit = 0;
    }
    void TearDown() override {
        clear_keys();
        reset_run_chain();
        vorn_quit = 0;
        ShellTest::TearDown();
    }
    // Typed keys wait in a buffer of their own, so zeroing the two tables is not enough; the loop
    // drains the buffer as well.
    void clear_keys() {
        memset(vornkey, 0, sizeof vornkey);
        memset(block_vornkey, 0, sizeof block_vornkey);
        while (vorn_keypressed()) vorn_readkey();
    }
    // Only the first pause_menu_items entries belong to the current menu, so the copy stops there.
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (int i = 0; i < app.pause_menu_items; i++) out.push_back(paused_menu_item[i].label);
        return out;
    }
    // One fresh press of player 0's button b.
    void press(int b) {
        // Clearing previous makes the button count as newly pressed even when the same one was
        // used just before. Clearing blocked matters too, because picking an entry leaves its
        // button blocked.
        zento_button_state &bs = pstate.button_state;
        memset(bs.held, 0, sizeof bs.held);
        memset(bs.previous, 0, sizeof bs.previous);
        memset(bs.blocked, 0, sizeof bs.blocked);
        bs.held[0][b] = 1;
        process_paused_keypresses();
    }
    void open_menu() { open_paused_menu(); }
};

TEST_F(PauseMenu, EntriesFollowTheCartAndTheRunChain) {
    // Slot 2 is the only one filled, yet its entry sits at index 1: empty slots leave no gap. The
    // action, 258, therefore has to identify the slot rather than the place in the menu.
    snprintf(pstate.menu_item_label[2], sizeof pstate.menu_item_label[2], "x");
    build_paused_menu();
    EXPECT_EQ(labels(), (std::vector<std::string>{"continue", "x", "reset cart", "quit"}));
    EXPECT_EQ(paused_menu_item[1].action, 258);

    // The label is 27 characters long and is shown cut to its first 16, "a label longer t". The
    // run chain entry goes between reset and quit, and the sub-screen adds its exit at the end.
    snprintf(pstate.menu_item_label[5], sizeof pstate.menu_item_label[5], "a label longer than sixteen");
    add_run_chain_item("first.zn", "back to first", 0);
    pstate.sub_screen = ZENTO_SUB_KURIO;
    build_paused_menu();
    EXPECT_EQ(labels(),
              (std::vector<std::string>{"continue", "x", "a label longer t", "reset cart", "back to first", "quit",
                                        "exit to kurio"}));
}

// With three entries, up from 0 lands on 2 and down from 2 returns to 0. The count is then forced
// to 1, where a step either way must come back to 0.
TEST_F(PauseMenu, SelectionWrapsAndStaysWithOneEntry) {
    open_menu();  // continue, reset cart, quit
    press(ZENTO_BUTTON_UP);
    EXPECT_EQ(app.pause_menu_selection, 2);
    press(ZENTO_BUTTON_DOWN);
    EXPECT_EQ(app.pause_menu_selection, 0);
    app.pause_menu_items = 1;
    for (int b : {ZENTO_BUTTON_UP, ZENTO_BUTTON_DOWN, ZENTO_BUTTON_DOWN}) {
        press(b);
        EXPECT_EQ(app.pause_menu_selection, 0);
    }
}

// The filled slot makes the menu continue, x, reset cart, quit, and the selections below are
// indexes into that order. Each pick closes the menu, so it is opened again before the next.
TEST_F(PauseMenu, ActionsOfTheEntries) {
    snprintf(pstate.menu_item_label[2], sizeof pstate.menu_item_label[2], "x");
    open_menu();
    app.pause_menu_selection = 1;  // the cart's item
    press(ZENTO_BUTTON_O);
    EXPECT_EQ(app.pause_menu_open, 0);
    EXPECT_EQ(pstate.menu_item_picked[2], 1);
    EXPECT_EQ(pstate.button_state.blocked[0][ZENTO_BUTTON_O], 1);

    open_menu();
    app.pause_menu_selection = 2;  // reset cart
    press(ZENTO_BUTTON_X);
    EXPECT_EQ(app.pause_menu_open, 0);
    // Choosing reset only starts the glitch sequence at step 1; the later steps are not run here.
    EXPECT_EQ(pstate.reset_glitch_step, 1);

    open_menu();
    app.pause_menu_selection = 0;
    press(ZENTO_BUTTON_PAUSE);
    EXPECT_EQ(app.pause_menu_open, 0) << "continue";

    open_menu();
    app.pause_menu_selection = 3;  // quit
    press(ZENTO_BUTTON_O);
    EXPECT_EQ(vorn_quit, 1);
}

// The chain entry follows continue and reset cart, hence index 2. Its action is asserted before
// the press so that a changed order stops the test instead of picking another entry.
TEST_F(PauseMenu, BackAlongTheRunChainShowsAFailedLoad) {
    add_run_chain_item((dir + "/missing.zn").c_str(), "back", 0);
    open_menu();
    ASSERT_EQ(paused_menu_item[2].action, 5);
    app.pause_menu_selection = 2;
    press(ZENTO_BUTTON_O);
    EXPECT_EQ(app.pause_menu_open, 1) << "the menu stays";
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_NONE) << "the current cart is not run again";
    EXPECT_NE(strstr(app.message_text, "could not load"), nullptr) << app.message_text;
    // A failed load keeps the chain entry, so the way back can be tried again.
    EXPECT_EQ(run_chain_items, 1);

    // A cart that loads: the way back is taken.
    std::string cart = dir + "/first.zn";
    // The temporary stream closes at the end of this statement, so the cart is fully written
    // before the menu loads it.
    std::ofstream(cart) << "zento cartridge\nversion 14\n__lua__\n-- first\n";
    // The entry that failed is still in the chain and would otherwise stay beside the new one.
    reset_run_chain();
    add_run_chain_item(cart.c_str(), "back", 0);
    open_menu();
    app.pause_menu_selection = 2;
    press(ZENTO_BUTTON_O);
    EXPECT_EQ(app.pause_menu_open, 0);
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_RUN);
    EXPECT_EQ(pstate.hold_frames, 20);
    // A successful way back uses up its chain entry, unlike the failed one above.
    EXPECT_EQ(run_chain_items, 0);
}

TEST_F(PauseMenu, PauseButtonOpensUnlessTheCartAskedOtherwise) {
    pstate.machine_mode = ZENTO_MODE_RUNNING;
    pstate.cart_program_running = 1;
    // A 1 at 0x5F30 suppresses a single pause press: handling that press sets the byte back to 0,
    // so the next press opens the menu.
    zento_poke(&pstate, pstate.live_cart, 0x5F30, 1);
    pstate.button_state.held[0][ZENTO_BUTTON_PAUSE] = 1;
    process_running_keypresses();
    EXPECT_EQ(app.pause_menu_open, 0);
    EXPECT_EQ(zento_peek(&pstate, pstate.live_cart, 0x5F30), 0);
    pstate.button_state.held[0][ZENTO_BUTTON_PAUSE] = 1;
    process_running_keypresses();
    EXPECT_EQ(app.pause_menu_open, 1);
    EXPECT_EQ(app.pause_menu_selection, 0);
    EXPECT_EQ(app.pause_menu_items, 3);
}

// Shown at 5000 for 1000 ms, the message ends at 5000 + 1000 + 400 = 6400. Row 127 is covered as
// soon as the bar is partly in, row 121 only when it is fully up, so the two together tell sliding
// from resting.
TEST_F(PauseMenu, MessageStaysFourHundredMillisecondsLongerAndSlides) {
    vorn_bitmap *page = vorn_create_bitmap(128, 128, 8);
    test_now = 5000;
    show_message("hello", 1000);
    EXPECT_EQ(app.message_colour, 15);
    struct {
        int t;
        bool bar_at_127, bar_at_121;
    } when[] = {
        {5000, false, false},                                           // slid fully down
        {5100, true, false},                                            // half way in
        {5200, true, true},   {6000, true, true}, {6300, true, false},  // sliding out, 5 pixels down
        {6390, false, false},                                           // 9 pixels down: below the picture
        {6400, false, false},
    };
    for (auto w : when) {
        test_now = w.t;
        // The page is wiped for each time, or a bar drawn earlier would still be found after it
        // had slid out.
        vorn_clear_bitmap(page);
        draw_message_bar(page);
        EXPECT_EQ(page->rows[127][64] == 8, w.bar_at_127) << w.t;
        EXPECT_EQ(page->rows[121][127] == 8, w.bar_at_121) << w.t;
    }
    // The colour alternates between 15 and 7 from one message to the next, so a repeated message
    // is seen as new.
    show_message("again", 1000);
    EXPECT_EQ(app.message_colour, 7);
    show_message("and again", 1000);
    EXPECT_EQ(app.message_colour, 15);
    std::string longer(300, 'a');
    show_message(longer.c_str(), 10);
    EXPECT_EQ(strlen(app.message_text), 255u);
    vorn_destroy_bitmap(page);
}

// The order in which process_hot_keys checks the keys decides, not their order in the list. F6
// alone does try to save a screenshot, as the end of the test shows, so the empty message for F6
// with F2 comes from F2 winning.
TEST_F(PauseMenu, HotKeysLastInOrderDecides) {
    mkdir((dir + "/desktop").c_str(), 0755);
    struct {
        std::vector<int> keys;
        bool ctrl, alt;
        const char *message;
    } cases[] = {
        {{F1}, false, false, "saved screenshot to desktop"},
        {{F1, F1 + 2}, false, false, "set video starting point"},    // F1 and F3: F3
        {{F1 + 7, F1 + 3}, false, false, "saved video to desktop"},  // F8 and F4: F4
        {{F1 + 3, 35}, true, false, "saved screenshot to desktop"},  // F4 and Ctrl+6
        {{F1 + 5, F1 + 1}, false, false, ""},                        // F6 and F2: nothing
        {{F1}, false, true, ""},                                     // Alt held
        {{35}, false, false, ""},                                    // 6 without Ctrl
    };
    for (auto &c : cases) {
        clear_keys();
        // Blanked so that a case expecting no message cannot pick up the text of the case before.
        app.message_text[0] = 0;
        // 3 marks a key as newly pressed, while the modifiers below get 1, held from earlier.
        for (int k : c.keys) vornkey[k] = 3;
        if (c.ctrl) vornkey[LCTRL] = 1;
        if (c.alt) vornkey[LALT] = 1;
        process_hot_keys();
        EXPECT_STREQ(app.message_text, c.message) << c.keys[0];
    }
    // Saving somewhere that cannot be written says so.
    std::string blocker = dir + "/blocker";
    // An ordinary file stands where the path needs a folder, so nothing can be created beneath it,
    // whatever the user's permissions.
    std::ofstream(blocker) << "x";
    snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/sub/", blocker.c_str());
    clear_keys();
    vornkey[F1 + 3] = 3;
    process_hot_keys();
    EXPECT_STREQ(app.message_text, "** failed to save video");
    clear_keys();
    vornkey[F1 + 5] = 3;
    process_hot_keys();
    EXPECT_STREQ(app.message_text, "** failed to save screenshot");
}

// Switching the sound back on gives full volume, 256, for both and not the 200 set before. The
// configured volumes are saved first and put back at the end because cconfig is shared.
TEST_F(PauseMenu, MuteTogglesBothVolumes) {
    int sound = cconfig.sound_volume, music = cconfig.music_volume;
    cconfig.sound_volume = 200;
    toggle_mute();
    EXPECT_EQ(cconfig.sound_volume, 0);
    EXPECT_EQ(cconfig.music_volume, 0);
    EXPECT_STREQ(app.message_text, "sound off");
    toggle_mute();
    EXPECT_EQ(cconfig.sound_volume, 256);
    EXPECT_EQ(cconfig.music_volume, 256);
    EXPECT_STREQ(app.message_text, "sound on");
    cconfig.sound_volume = sound;
    cconfig.music_volume = music;
}

// The presses at 10000 and 10700 start a reset and the one at 10200 is ignored. The step is zeroed
// on each turn so that a reset is counted only for the press that caused it.
TEST_F(PauseMenu, CtrlRReloadsOnceWithinHalfASecond) {
    pstate.machine_mode = ZENTO_MODE_RUNNING;
    vornkey[LCTRL] = 1;
    int glitches = 0;
    for (int t : {10000, 10200, 10700}) {
        test_now = t;
        pstate.reset_glitch_step = 0;
        vorn_key_down_event(21, 'r');
        vorn_end_key_pass();
        process_running_keypresses();
        glitches += pstate.reset_glitch_step == 1;
    }
    EXPECT_EQ(glitches, 2) << "the press 200 ms after the first does nothing";
}

TEST_F(PauseMenu, MenuDrawsItsBoxAndPointer) {
    require_pod();
    vorn_bitmap *page = vorn_create_bitmap(128, 128, 8);
    open_menu();
    app.pause_menu_selection = 1;
    draw_paused_menu(page);
    // Three entries give h = (3 + 1) * 4 = 16, so the outline is looked for at rows 48 and 80. The
    // pointer's top is 69 - 16 + 8 = 61, the last 8 being one row of the menu for selection 1.
    int h = (app.pause_menu_items + 1) * 4;
    EXPECT_EQ(page->rows[64 - h][24], 7) << "outline";
    EXPECT_EQ(page->rows[h + 64][104], 7);
    // The pointer sprite sits at (25, 69 - h + 8).
    vorn_bitmap *pointer = (vorn_bitmap *)cpod_get_item(pstate.gfx_pod, 245, CPOD_BITMAP);
    ASSERT_NE(pointer, nullptr);
    int y = 69 - h + 8, drawn = 0;
    for (int py = 0; py < pointer->height; py++)
        for (int px = 0; px < pointer->width; px++)
            if (pointer->rows[py][px]) drawn += page->rows[y + py][25 + px] == pointer->rows[py][px];
    // Zero pixels of the sprite are skipped as transparent, and one matching pixel is enough to
    // pass.
    EXPECT_GT(drawn, 0);
    vorn_destroy_bitmap(page);
}

}  // namespace
