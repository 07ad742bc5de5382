// The key-configuration sub-screen.
#include "console/machine/buttons.h"
#include "console/shell/run_chain.h"
#include "framework/platform/input.h"
#include "tests/console/shell/shell_fixture.h"

using namespace shell_test;

namespace {

enum { KEY_A = 4, KEY_DELETE = 76, KEY_ESCAPE = 41 };

class KeyConfig : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        reset_run_chain();
        vornkey_buffer_pos = 0;
        up();
        for (int i = 0; i < 13; i++) app.button_keys[i] = 100 + i;
        keyconfig_init();
        pstate.sub_screen = ZENTO_SUB_KEYCONFIG;
    }
    void TearDown() override {
        up();
        ShellTest::TearDown();
    }
    void up() {
        memset(vornkey, 0, sizeof vornkey);
        memset(block_vornkey, 0, sizeof block_vornkey);
    }
    // One frame with these keys down (3 = newly pressed).
    void frame(std::vector<int> keys) {
        up();
        for (int k : keys) vornkey[k] = 3;
        keyconfig_update();
    }
    void tap(int key) {
        frame({});
        frame({key});
    }
};

TEST_F(KeyConfig, ThirteenKeysBindInTurnThenAnyKeyLeaves) {
    for (int i = 0; i < 13; i++) {
        tap(KEY_A + i);
        EXPECT_EQ(app.button_keys[i], KEY_A + i) << i;
    }
    EXPECT_EQ(keyconfig_index, 13);
    EXPECT_EQ(pstate.sub_screen, ZENTO_SUB_KEYCONFIG);
    frame({KEY_A});  // the last key still held: not a new press
    EXPECT_EQ(pstate.sub_screen, ZENTO_SUB_KEYCONFIG);
    tap(KEY_A + 20);
    EXPECT_EQ(pstate.sub_screen, ZENTO_SUB_NONE);
    EXPECT_EQ(pstate.draw_state.cursor_y, 120);
    EXPECT_EQ(app.button_keys[12], KEY_A + 12);
}

TEST_F(KeyConfig, HeldKeyBindsNothingUntilAllAreReleased) {
    frame({KEY_A});  // not ready: a key is down
    frame({KEY_A});
    EXPECT_EQ(keyconfig_index, 0);
    frame({});
    frame({KEY_A + 1});
    EXPECT_EQ(keyconfig_index, 1);
    frame({KEY_A + 1, KEY_A + 2});  // still not released
    EXPECT_EQ(keyconfig_index, 1);
}

TEST_F(KeyConfig, DeleteStoresTheDefaultKey) {
    tap(KEY_DELETE);
    EXPECT_EQ(app.button_keys[0], 0);
    tap(42);  // backspace
    EXPECT_EQ(app.button_keys[1], 0);
}

TEST_F(KeyConfig, KeysDownTogetherBindConsecutiveButtonsButNeverPastThirteen) {
    frame({});
    frame({KEY_A, KEY_A + 1, KEY_A + 2});
    EXPECT_EQ(keyconfig_index, 3);
    EXPECT_EQ(app.button_keys[2], KEY_A + 2);
    std::vector<int> many;
    for (int k = 80; k < 110; k++) many.push_back(k);
    frame({});
    frame(many);
    EXPECT_EQ(keyconfig_index, 13);
    EXPECT_EQ(app.button_keys[12], 89);
    EXPECT_EQ(app.button_keys[13], 0) << "nothing past the 13 slots";
    EXPECT_EQ(app.button_keys[15], 0);
}

TEST_F(KeyConfig, EscapeCancelsAndRestoresAtAnyPoint) {
    tap(KEY_A);
    tap(KEY_A + 1);
    tap(KEY_ESCAPE);
    EXPECT_EQ(pstate.sub_screen, ZENTO_SUB_NONE);
    EXPECT_EQ(app.button_keys[0], 100) << "bindings as before";
    EXPECT_EQ(app.button_keys[1], 101);
    EXPECT_NE(app.button_keys[2], KEY_ESCAPE);
}

// Escape reaches the frame in three ways: new in the key table, as a typed
// character only (down and up between two frames), or held on from a pass
// before the frame with its character typed. Every one cancels, and a held
// Escape whose character is gone binds nothing either.
TEST_F(KeyConfig, EscapeCancelsHoweverTheFrameSeesItAndNeverBinds) {
    struct {
        const char *name;
        int state, typed, cancels;
    } cases[] = {
        {"new in the key table", 3, 0, 1},
        {"typed only", 0, 1, 1},
        {"held on, typed", 1, 1, 1},
        {"held on, its character gone", 1, 0, 0},
    };
    for (auto &c : cases) {
        for (int i = 0; i < 13; i++) app.button_keys[i] = 100 + i;
        keyconfig_init();
        pstate.sub_screen = ZENTO_SUB_KEYCONFIG;
        vornkey_buffer_pos = 0;
        tap(KEY_A);
        frame({});
        up();
        if (c.state) {
            vornkey[KEY_ESCAPE] = (uint8_t)c.state;
            last_vornkey[KEY_ESCAPE] = c.state == 3 ? 0 : 1;
        }
        if (c.typed) vornkey_buffer[vornkey_buffer_pos++] = 27;
        keyconfig_update();
        keyconfig_update();
        EXPECT_EQ(pstate.sub_screen, c.cancels ? ZENTO_SUB_NONE : ZENTO_SUB_KEYCONFIG) << c.name;
        for (int i = 0; i < 13; i++) EXPECT_NE(app.button_keys[i], KEY_ESCAPE) << c.name << " " << i;
        if (c.cancels)
            EXPECT_EQ(app.button_keys[0], 100) << c.name << ": bindings as before";
        else
            EXPECT_EQ(keyconfig_index, 1) << c.name;
        memset(last_vornkey, 0, sizeof last_vornkey);
        vornkey_buffer_pos = 0;
    }
}

// The console's own shortcuts do their work and bind nothing: with their
// keys down in one frame, or with the modifier held (and bound) first.
TEST_F(KeyConfig, ConsoleShortcutsBindNothing) {
    enum { LCTRL = 224, LALT = 226, RALT = 230, RETURN = 40, KP_ENTER = 88, F1 = 58, F4 = 61, F6 = 63, F11 = 68 };
    struct {
        const char *name;
        int modifier, key;
    } cases[] = {
        {"alt+enter", LALT, RETURN},
        {"right alt+enter", RALT, RETURN},
        {"alt+keypad enter", LALT, KP_ENTER},
        {"alt+f4", LALT, F4},
        {"ctrl+m", LCTRL, 16},
        {"ctrl+1", LCTRL, 30},
        {"ctrl+6", LCTRL, 35},
        {"f1", 0, F1},
        {"f6", 0, F6},
        {"f11", 0, F11},
    };
    for (auto &c : cases) {
        for (int together = 0; together < 2; together++) {
            for (int i = 0; i < 13; i++) app.button_keys[i] = 100 + i;
            keyconfig_init();
            pstate.sub_screen = ZENTO_SUB_KEYCONFIG;
            tap(KEY_A);
            frame({});
            if (c.modifier && !together) {
                frame({c.modifier});
                EXPECT_EQ(app.button_keys[1], c.modifier) << c.name << ": a modifier alone binds";
            }
            // The window's shortcuts block their key once they act.
            up();
            if (c.modifier) vornkey[c.modifier] = 1;
            vornkey[c.key] = 3;
            if (c.key == RETURN || c.key == F11) block_vornkey[c.key] = 1;
            keyconfig_update();
            std::string what = std::string(c.name) + (together ? ", in one frame" : ", modifier first");
            EXPECT_EQ(keyconfig_index, 1) << what;
            EXPECT_EQ(app.button_keys[1], 101) << what << ": the binding from before";
            frame({});
            tap(KEY_A + 1);
            EXPECT_EQ(app.button_keys[1], KEY_A + 1) << what << ": the next key binds that button";
        }
    }
    // Keys of no shortcut still bind, chorded or not.
    tap(59);  // F2 does nothing
    EXPECT_EQ(app.button_keys[2], 59);
    frame({});
    frame({LCTRL});
    frame({LCTRL, KEY_A + 23});  // ctrl+z is no shortcut of the console
    EXPECT_EQ(app.button_keys[3], LCTRL);
    EXPECT_EQ(keyconfig_index, 4);
}

// The picture of each button shows it: the arrows point their way (the
// tip of the triangle is its narrow end), in the binding order left,
// right, up, down.
TEST_F(KeyConfig, ButtonPicturesPointTheirWay) {
    require_pod();
    // Lit pixels (colour 1) of the symbol per column and per row.
    auto counts = [](vorn_bitmap *b, std::vector<int> &col, std::vector<int> &row) {
        col.assign(b->width, 0);
        row.assign(b->height, 0);
        for (int y = 0; y < b->height; y++)
            for (int x = 0; x < b->width; x++)
                if (b->rows[y][x] == 1) col[x]++, row[y]++;
    };
    // Counts at the first and the last index that has any.
    auto ends = [](const std::vector<int> &v, int &first, int &last) {
        first = last = 0;
        int i = 0;
        while (i < (int)v.size() && !v[i]) i++;
        int j = (int)v.size() - 1;
        while (j >= 0 && !v[j]) j--;
        if (i <= j) first = v[i], last = v[j];
    };
    struct {
        int item;
        const char *name;
        int horizontal, tip_first;  // tip at the left or top end
    } cases[] = {{169, "left", 1, 1}, {170, "right", 1, 0}, {171, "up", 0, 1}, {172, "down", 0, 0}};
    for (auto &c : cases) {
        vorn_bitmap *b = (vorn_bitmap *)cpod_get_item(pstate.gfx_pod, c.item, CPOD_BITMAP);
        ASSERT_NE(b, nullptr) << c.name;
        std::vector<int> col, row;
        counts(b, col, row);
        int first, last;
        ends(c.horizontal ? col : row, first, last);
        ASSERT_GT(first + last, 0) << c.name;
        if (c.tip_first)
            EXPECT_LT(first, last) << c.name;
        else
            EXPECT_GT(first, last) << c.name;
    }
}

int pad_buttons;
void pad_reader(int pad, int *x, int *y, int *buttons) {
    *x = *y = 0;
    *buttons = pad == 0 ? pad_buttons : 0;
}

TEST_F(KeyConfig, ControllerPauseLeavesAtAnyPoint) {
    zento_set_joystick_reader(pad_reader);
    pad_buttons = 64;  // held when the screen opened: not a press
    keyconfig_init();
    frame({});
    EXPECT_EQ(pstate.sub_screen, ZENTO_SUB_KEYCONFIG);
    pad_buttons = 0;
    tap(KEY_A);
    EXPECT_EQ(app.button_keys[0], KEY_A);
    pad_buttons = 64;
    frame({});
    EXPECT_EQ(pstate.sub_screen, ZENTO_SUB_NONE);
    EXPECT_EQ(app.button_keys[0], 100) << "cancelled: bindings as before";
    zento_set_joystick_reader(nullptr);
    pad_buttons = 0;
}

TEST_F(KeyConfig, ScreenMarksTheCurrentButton) {
    require_pod();
    tap(KEY_A);
    tap(KEY_A + 1);
    keyconfig_draw();
    vorn_bitmap *s = pstate.screen;
    int y = 44 + 6 * 2;
    EXPECT_EQ(s->rows[y - 1][7], 14) << "bar of the current row";
    EXPECT_EQ(s->rows[y + 5][120], 14);
    EXPECT_EQ(s->rows[44 + 6 * 3][8], 6) << "other rows on the box colour";
    EXPECT_EQ(s->rows[3][2], 7) << "title bar";
    EXPECT_EQ(s->rows[127][0], 1);
}

}  // namespace
