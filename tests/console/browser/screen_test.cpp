// The browser screen: controls with fake buttons, the cart menu, the launch
// countdown, scrolling, search entry and drawing.
#include "console/machine/buttons.h"
#include "console/shell/run_chain.h"
#include "framework/main.h"
#include "framework/platform/input.h"
#include "framework/platform/video.h"
#include "tests/console/browser/browser_fixture.h"

using namespace browser_test;

namespace {

int pad_x, pad_y, pad_buttons;
void fake_pad(int, int *x, int *y, int *buttons) {
    *x = pad_x;
    *y = pad_y;
    *buttons = pad_buttons;
}

class KurioScreen : public BrowserTest {
  protected:
    void SetUp() override {
        BrowserTest::SetUp();
        // Refused at once: transfers started here fail fast.
        snprintf(kurio_server, sizeof kurio_server, "%s", "http://127.0.0.1:1");
        pad_x = pad_y = pad_buttons = 0;
        zento_set_joystick_reader(fake_pad);
        kurio_init();
    }
    void TearDown() override {
        zento_set_joystick_reader(nullptr);
        vorn_quit = 0;
        BrowserTest::TearDown();
    }

    // One browser frame with a button freshly down (-1: none).
    void frame(int button = -1) {
        press(button);
        kurio_update();
        release();
    }

    void add_local_cart(const char *name) {
        write_text(dir + "/carts/" + name, read_file(std::string(ZN_SOURCE_DIR) + "/tests/carts/returns.zn"));
    }

    kurio_item *add_cart(kurio_list_state *l, const char *lid, const char *title) {
        kurio_item *e = add_kurio_item(l, 0);
        e->kind = KURIO_KIND_CART;
        snprintf(e->lid, sizeof e->lid, "%s", lid);
        snprintf(e->title, sizeof e->title, "%s", title);
        return e;
    }
};

TEST_F(KurioScreen, LeftAndRightWrapAroundTheEightLists) {
    list_index = 7;
    frame(ZENTO_BUTTON_RIGHT);
    EXPECT_EQ(list_index, 0);
    EXPECT_EQ(expand_cats, 1);
    frame(ZENTO_BUTTON_LEFT);
    EXPECT_EQ(list_index, 7);
    frame(ZENTO_BUTTON_DOWN);
    EXPECT_EQ(expand_cats, 0);
}

TEST_F(KurioScreen, ChoosingACartRunsItOnTheTwentiethFrame) {
    add_local_cart("game.zn");
    list_index = KURIO_LIST_LOCAL;
    kurio_enter();
    add_run_chain_item("other.zn", "x", 0);
    snprintf(pstate.next_run_param, sizeof pstate.next_run_param, "%s", "param");
    frame(ZENTO_BUTTON_O);  // frame 1: the choice
    EXPECT_EQ(cart_launch_t, 2);
    for (int f = 2; f < 20; f++) frame();
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_NONE);
    frame();  // frame 20
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_RUN);
    EXPECT_EQ(cart_launch_t, 0);
    EXPECT_STREQ(pstate.next_run_param, "");
    EXPECT_EQ(get_run_chain_filename(), nullptr);
    EXPECT_STREQ(running_item.file, "game.zn");
}

TEST_F(KurioScreen, PauseOpensTheCartMenuOnCartsAndActsOnOthers) {
    kurio_list_state *l = &kurio_list[2];
    add_cart(l, "abc_1", "one");
    list_index = 2;
    l->cursor = 1;
    frame(ZENTO_BUTTON_PAUSE);
    ASSERT_EQ(cart_menu, 1);
    ASSERT_EQ(cart_menu_items, 5);
    EXPECT_STREQ(cart_menu_item[0].label, "run cart");
    EXPECT_STREQ(cart_menu_item[1].label, "favourite");
    EXPECT_STREQ(cart_menu_item[2].label, "bbs thread (browser)");
    frame(ZENTO_BUTTON_UP);  // wraps to the last entry
    EXPECT_EQ(cart_menu_index, 4);
    frame(ZENTO_BUTTON_O);  // "cancel"
    EXPECT_EQ(cart_menu, 0);

    // On "[update]" pause fetches the list again.
    l->cursor = 0;
    frame(ZENTO_BUTTON_PAUSE);
    EXPECT_EQ(cart_menu, 0);
    EXPECT_EQ(app.download_state == ZENTO_DL_RUNNING || app.download_state == ZENTO_DL_FAILED, true);
    EXPECT_EQ(std::string(app.download_url),
              "http://127.0.0.1:1/bbs/cpost_lister3.php?max=32&start_index=0&cat=7&sub=2&version=000111dx");
    ASSERT_TRUE(wait_for_worker());
    fake_now += 600;
    frame();
    EXPECT_STREQ(app.message_text, "could not connect to bbs.");
    EXPECT_EQ(l->count, 2);  // the list keeps what it had
}

TEST_F(KurioScreen, CartMenuOptionsAndFavourites) {
    kurio_list_state *l = &kurio_list[3];
    add_cart(l, "fav_1", "liked");
    list_index = 3;
    l->cursor = 1;
    generate_cart_menu(1);
    process_cart_menu_action(cart_menu_item[1].action);  // favourite: stays open here
    EXPECT_EQ(cart_menu, 1);
    EXPECT_TRUE(is_favourite("fav_1", ""));
    EXPECT_EQ(l->items[1].favourite, 1);

    process_cart_menu_action(cart_menu_item[3].action);  // options
    ASSERT_EQ(cart_menu, 5);
    ASSERT_EQ(cart_menu_items, 4);
    cconfig.sound_volume = cconfig.music_volume = 200;
    process_cart_menu_action(cart_menu_item[0].action);
    EXPECT_EQ(cconfig.sound_volume, 0);
    EXPECT_EQ(cconfig.music_volume, 0);
    process_cart_menu_action(cart_menu_item[0].action);
    EXPECT_EQ(cconfig.sound_volume, 256);
    EXPECT_EQ(cconfig.music_volume, 256);
    process_cart_menu_action(cart_menu_item[3].action);  // back
    EXPECT_EQ(cart_menu, 1);
    process_cart_menu_action(cart_menu_item[4].action);  // cancel
    EXPECT_EQ(cart_menu, 0);

    // In the favourites list the entry removes, and the menu closes.
    list_index = KURIO_LIST_FAV;
    kurio_list[KURIO_LIST_FAV].cursor = 0;
    generate_cart_menu(1);
    EXPECT_STREQ(cart_menu_item[1].label, "remove from favourites");
    process_cart_menu_action(cart_menu_item[1].action);
    EXPECT_EQ(cart_menu, 0);
    EXPECT_FALSE(is_favourite("fav_1", ""));

    generate_cart_menu(5);
    process_cart_menu_action(cart_menu_item[2].action);  // shutdown zento
    EXPECT_EQ(vorn_quit, 1);
}

TEST_F(KurioScreen, DuringATransferOnlyPauseCounts) {
    kurio_list_state *l = &kurio_list[2];
    add_cart(l, "abc_1", "one");
    add_cart(l, "abc_2", "two");
    list_index = 2;
    l->cursor = 1;
    app.download_state = ZENTO_DL_RUNNING;  // no worker: the wait alone
    app.download_start_ms = (int)fake_now;
    for (int b : {ZENTO_BUTTON_DOWN, ZENTO_BUTTON_RIGHT, ZENTO_BUTTON_O, ZENTO_BUTTON_X}) frame(b);
    EXPECT_EQ(l->cursor, 1);
    EXPECT_EQ(list_index, 2);
    EXPECT_EQ(cart_menu, 0);
    pstate.hold_frames = 12;
    frame(ZENTO_BUTTON_PAUSE);
    EXPECT_EQ(app.download_state, ZENTO_DL_IDLE);
    EXPECT_STREQ(app.message_text, "download cancelled");
    EXPECT_EQ(pstate.hold_frames, 0);
}

TEST_F(KurioScreen, ScrollSettlesOnTheTargetRow) {
    kurio_list_state *l = &kurio_list[4];
    clear_kurio_list(l);
    for (int i = 0; i < 10; i++) add_cart(l, "ab", "x");
    l->default_cursor = 1;
    l->cursor = 9;
    for (int i = 0; i < 300; i++) update_list_y(l);
    EXPECT_EQ(l->scroll, (int64_t)4 * 7 * 0x10000 + 0x8000);
    l->cursor = 0;
    for (int i = 0; i < 300; i++) update_list_y(l);
    EXPECT_EQ(l->scroll, 0x8000);
}

TEST_F(KurioScreen, SearchWithTheControllerWheel) {
    list_index = KURIO_LIST_SEARCH;
    kurio_list_state *l = &kurio_list[KURIO_LIST_SEARCH];
    ASSERT_EQ(l->items[0].kind, KURIO_KIND_SEARCH);
    frame(ZENTO_BUTTON_O);
    ASSERT_EQ(l->entering_search, 1);
    auto pad = [&](int button, int x, int y, int buttons) {
        pad_x = x;
        pad_y = y;
        pad_buttons = buttons;
        frame(button);
        pad_x = pad_y = pad_buttons = 0;
    };
    pad(ZENTO_BUTTON_UP, 0, -32767, 0);    // new "a"
    pad(ZENTO_BUTTON_UP, 0, -32767, 0);    // "b"
    pad(ZENTO_BUTTON_DOWN, 0, 32767, 0);   // back to "a"
    pad(ZENTO_BUTTON_DOWN, 0, 32767, 0);   // " " (wraps backward past "a")
    pad(ZENTO_BUTTON_DOWN, 0, 32767, 0);   // "9"
    pad(ZENTO_BUTTON_RIGHT, 32767, 0, 0);  // to the end of the text
    pad(ZENTO_BUTTON_UP, 0, -32767, 0);    // at the end: a new "a"
    EXPECT_STREQ(l->search_text, "9a");
    pad(ZENTO_BUTTON_RIGHT, 32767, 0, 0);  // to the end again
    EXPECT_STREQ(l->search_text, "9a");
    EXPECT_EQ(l->search_cursor, 2);
    pad(ZENTO_BUTTON_RIGHT, 32767, 0, 0);  // at the end: a space first
    EXPECT_STREQ(l->search_text, "9a ");
    EXPECT_EQ(l->search_cursor, 3);
    pad(ZENTO_BUTTON_LEFT, -32767, 0, 0);
    pad(ZENTO_BUTTON_LEFT, -32767, 0, 0);
    pad(ZENTO_BUTTON_LEFT, -32767, 0, 0);
    pad(ZENTO_BUTTON_LEFT, -32767, 0, 0);  // not below 0
    EXPECT_EQ(l->search_cursor, 0);
    pad(ZENTO_BUTTON_UP, 0, -32767, 0);  // "9" wraps forward to " "
    EXPECT_STREQ(l->search_text, " a ");
    // A keyboard press is not the controller: ignored while entering.
    frame(ZENTO_BUTTON_UP);
    EXPECT_STREQ(l->search_text, " a ");
    pad(ZENTO_BUTTON_O, 0, 0, 1);
    EXPECT_EQ(l->entering_search, 0);
    EXPECT_STREQ(l->request, "cat=7&search=%20a%20&max=32");
    EXPECT_STREQ(l->title, " a ");
    EXPECT_NE(std::string(app.download_url).find("&cat=7&search=%20a%20&max=32&version="), std::string::npos);
}

TEST_F(KurioScreen, TypedSearchTextIsEscapedInTheQuery) {
    list_index = KURIO_LIST_SEARCH;
    kurio_list_state *l = &kurio_list[KURIO_LIST_SEARCH];
    l->cursor = 0;
    action_current_kurio_item();
    ASSERT_EQ(l->entering_search, 1);
    for (const char *p = "a&b c=d%"; *p; p++) kurio_keypress(*p);
    kurio_keypress(8);  // backspace
    EXPECT_STREQ(l->search_text, "a&b c=d");
    kurio_keypress(13);
    EXPECT_STREQ(l->request, "cat=7&search=a%26b%20c%3Dd&max=32");
    EXPECT_STREQ(l->title, "a&b c=d");
}

// The keyboard alone, through the platform's key events and typed
// characters: choose [search], type, edit, search, then Escape leaves a
// second entry and the browser goes on.
TEST_F(KurioScreen, SearchEntryFromTheKeyboardAlone) {
    enum {
        S_X = 27,
        S_RETURN = 40,
        S_ESCAPE = 41,
        S_BACKSPACE = 42,
        S_SPACE = 44,
        S_DELETE = 76,
        S_RIGHT = 79,
        S_LEFT = 80
    };
    uint8_t keys[VORN_KEY_SLOTS] = {};
    vorn_set_key_source(keys, VORN_KEY_SLOTS);
    vornkey_buffer_pos = 0;
    pstate.sub_screen = ZENTO_SUB_KURIO;
    // One update pass of the browser; the key events arrive before it.
    auto pass = [&](int scancode, int keycode, const char *text) {
        fake_now += 34;
        vorn_begin_key_pass();
        if (scancode) vorn_key_down_event(scancode, keycode);
        if (text) vorn_text_event(text);
        vorn_end_key_pass();
        update_buttons();
        read_buttons();
        kurio_update();
    };
    // A key goes down (typing its text) on one pass and up on the next.
    auto tap = [&](int scancode, int keycode, const char *text = nullptr) {
        keys[scancode] = 1;
        pass(scancode, keycode, text);
        keys[scancode] = 0;
        pass(0, 0, nullptr);
    };
    auto type = [&](const char *s) {
        for (const char *p = s; *p; p++) {
            char t[2] = {*p, 0};
            int scancode = *p == ' '     ? S_SPACE
                : *p >= 'a' && *p <= 'z' ? 4 + (*p - 'a')
                : *p == '0'              ? 39
                                         : 30 + (*p - '1');
            tap(scancode, *p, t);
        }
    };

    list_index = KURIO_LIST_SEARCH;
    kurio_list_state *l = &kurio_list[KURIO_LIST_SEARCH];
    l->cursor = 0;
    tap(S_X, 'x', "x");  // X's default key chooses [search]; its letter is not typed
    ASSERT_EQ(l->entering_search, 1);
    EXPECT_STREQ(l->search_text, "");
    type("zxa 9");  // the button keys z and x type too
    EXPECT_STREQ(l->search_text, "zxa 9");
    EXPECT_EQ(l->entering_search, 1);
    tap(S_BACKSPACE, 8);
    tap(S_LEFT, VORN_KEYCODE(S_LEFT));
    EXPECT_EQ(l->search_cursor, 3);
    tap(S_DELETE, VORN_KEYCODE(S_DELETE));
    EXPECT_STREQ(l->search_text, "zxa");
    tap(S_LEFT, VORN_KEYCODE(S_LEFT));
    tap(S_RIGHT, VORN_KEYCODE(S_RIGHT));
    type("b");
    EXPECT_STREQ(l->search_text, "zxab");
    tap(S_RETURN, 13);
    EXPECT_EQ(l->entering_search, 0);
    EXPECT_STREQ(l->request, "cat=7&search=zxab&max=32");
    EXPECT_STREQ(l->title, "zxab");
    ASSERT_TRUE(wait_for_worker());
    poll_after_wait();
    ASSERT_EQ(app.download_state, ZENTO_DL_IDLE);

    // A second entry, left with Escape: the search stays as it was.
    l->cursor = 0;
    tap(S_X, 'x', "x");
    ASSERT_EQ(l->entering_search, 1);
    type("q");
    tap(S_ESCAPE, 27);
    EXPECT_EQ(l->entering_search, 0);
    EXPECT_STREQ(l->title, "zxab");
    EXPECT_EQ(pstate.sub_screen, ZENTO_SUB_KURIO);
    // The browser goes on: the right key changes the list.
    tap(S_RIGHT, VORN_KEYCODE(S_RIGHT));
    EXPECT_EQ(list_index, (KURIO_LIST_SEARCH + 1) % KURIO_NUM_LISTS);
    vorn_set_key_source(nullptr, 0);
}

// With -kurio, Escape over an open cart menu opens the exit menu in its
// place: one menu at a time, and none is open after "exit to console" and
// back.
TEST_F(KurioScreen, ExitMenuTakesTheCartMenusPlace) {
    kurio_list_state *l = &kurio_list[2];
    add_cart(l, "abc_1", "one");
    list_index = 2;
    l->cursor = 1;
    app.kurio_flag = 1;
    vornkey_buffer_pos = 0;
    frame(ZENTO_BUTTON_PAUSE);
    for (int f = 0; f < 30; f++) frame();
    ASSERT_EQ(cart_menu, 1);
    ASSERT_EQ(cart_menu_tt, 0x10000);
    vornkey_buffer[vornkey_buffer_pos++] = 27;
    frame();
    EXPECT_EQ(kurio_exit_menu, 1);
    EXPECT_EQ(cart_menu, 0);
    EXPECT_EQ(cart_menu_tt, 0) << "the cart menu is not drawn under the exit menu";
    frame(ZENTO_BUTTON_DOWN);
    frame(ZENTO_BUTTON_O);  // "exit to console"
    EXPECT_EQ(pstate.sub_screen, ZENTO_SUB_NONE);
    EXPECT_EQ(kurio_exit_menu, 0);
    kurio_enter();
    EXPECT_EQ(cart_menu, 0);
    EXPECT_EQ(cart_menu_tt, 0);
    EXPECT_EQ(kurio_exit_menu, 0);

    // A cart menu left open however the browser was left is gone on return.
    generate_cart_menu(1);
    cart_menu_tt = 0x10000;
    kurio_enter();
    EXPECT_EQ(cart_menu, 0);
    EXPECT_EQ(cart_menu_tt, 0);
    app.kurio_flag = 0;
    kurio_exit_menu_item = 0;  // kept from one opening to the next
}

TEST_F(KurioScreen, FinishedNoticeBarAndItsDismissal) {
    app.kurio_finished_notice = 1;
    vorn_clear_bitmap(pstate.screen);
    kurio_draw();
    EXPECT_EQ(pstate.screen->rows[120][64], 0);
    EXPECT_EQ(pstate.screen->rows[127][127], 6);
    EXPECT_EQ(pstate.screen->rows[60][60], 0);  // nothing else drawn
    frame();
    EXPECT_EQ(app.kurio_finished_notice, 1);
    frame(ZENTO_BUTTON_X);
    EXPECT_EQ(app.kurio_finished_notice, 0);
}

// The Escape of a stopped cart's screen goes back too: along the run chain
// when it has a way back, else to the list.
TEST_F(KurioScreen, EscapeOnTheFinishedNoticeGoesBack) {
    vornkey_buffer_pos = 0;
    reset_run_chain();
    app.kurio_finished_notice = 1;
    vornkey_buffer[vornkey_buffer_pos++] = 27;
    frame();
    EXPECT_EQ(app.kurio_finished_notice, 0);
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_NONE);

    std::string back = dir + "/carts/back.zn";
    add_local_cart("back.zn");
    add_run_chain_item(back.c_str(), "back", 0);
    app.kurio_finished_notice = 1;
    vornkey_buffer[vornkey_buffer_pos++] = 27;
    frame();
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_RUN);
    EXPECT_EQ(std::string(pstate.cart_file_name), back);
    EXPECT_EQ(run_chain_items, 0);
    memset(block_vornkey, 0, sizeof block_vornkey);
    pstate.pending_command = ZENTO_CMD_NONE;
}

// "f" toggles a favourite unless its key (the scancode of F) is bound to a
// button, where the key plays instead.
TEST_F(KurioScreen, FTogglesAFavouriteUnlessItsKeyIsBound) {
    enum { S_F = 9 };
    kurio_list_state *l = &kurio_list[3];
    add_cart(l, "fkey_1", "liked");
    list_index = 3;
    l->cursor = 1;
    app.button_keys[5] = S_F;
    kurio_keypress('f');
    EXPECT_FALSE(is_favourite("fkey_1", "")) << "F is X's key";
    app.button_keys[5] = 0;
    kurio_keypress('f');
    EXPECT_TRUE(is_favourite("fkey_1", ""));
    kurio_keypress('f');
    EXPECT_FALSE(is_favourite("fkey_1", ""));
}

// The options entry says how the window is now, whatever the setting it
// started from.
TEST_F(KurioScreen, FullscreenEntryFollowsTheWindow) {
    int saved_mode = vorn_screen_mode, saved_windowed = cconfig.windowed;
    struct {
        int windowed_setting, live_windowed;
        const char *label;
    } cases[] = {{1, 1, "fullscreen:off"}, {1, 0, "fullscreen:on"}, {0, 1, "fullscreen:off"}, {0, 0, "fullscreen:on"}};
    for (auto &c : cases) {
        cconfig.windowed = c.windowed_setting;
        vorn_screen_mode = c.live_windowed ? 0 : 1;
        generate_cart_menu(5);
        cart_menu_tt = 0x10000;
        cart_menu_y0 = 20;
        cart_menu_y1 = 120;
        vorn_clear_bitmap(pstate.screen);
        draw_cart_menu();
        vorn_bitmap *want = vorn_create_bitmap(128, 128, 8);
        vorn_clear_bitmap(want);
        int y = 20 + 4 + 8;  // the second entry
        vorn_draw_text_ex(want, c.label, pstate.font_pod, 24, y, VORN_TEXT_COL, 7);
        int same = 1;
        for (int yy = y; yy < y + 6; yy++)
            for (int x = 24; x < 100; x++) same = same && pstate.screen->rows[yy][x] == want->rows[yy][x];
        EXPECT_TRUE(same) << c.label << " with the setting " << c.windowed_setting;
        vorn_destroy_bitmap(want);
    }
    vorn_screen_mode = saved_mode;
    cconfig.windowed = saved_windowed;
    cart_menu = 0;
    cart_menu_tt = 0;
}

TEST_F(KurioScreen, DrawingListsLabelsAndTheMenu) {
    // Empty favourites: grey screen with its hint.
    list_index = KURIO_LIST_FAV;
    kurio_draw();
    EXPECT_EQ(pstate.screen->rows[0][0], 5);

    // A server list whose selected cart has a label: the label fills the
    // screen above the panel.
    kurio_list_state *l = &kurio_list[2];
    for (int i = 0; i < 12; i++) {
        kurio_item *e = add_cart(l, "lbl_1", "a rather long cart title");
        snprintf(e->author, sizeof e->author, "someone");
        e->label = vorn_create_bitmap(128, 128, 8);
        vorn_rectfill(e->label, 0, 0, 127, 127, 8 + i % 4);
    }
    list_index = 2;
    l->cursor = 3;
    kurio_enter();
    kurio_draw();
    EXPECT_EQ(pstate.screen->rows[10][64], 8 + (3 - 1) % 4);
    // With the menu open, every frame of it draws inside the screen.
    generate_cart_menu(1);
    for (int f = 0; f < 30; f++) {
        kurio_update();
        kurio_draw();
    }
    EXPECT_EQ(cart_menu_tt, 0x10000);
    EXPECT_GT(cart_menu_y1, cart_menu_y0);
    // Spin the carousel through every list, drawing each.
    for (int i = 0; i < 8; i++) {
        cart_menu = 0;
        frame(ZENTO_BUTTON_RIGHT);
        kurio_draw();
    }
    EXPECT_EQ(list_index, 2);
}

}  // namespace
