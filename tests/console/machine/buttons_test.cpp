// Buttons: keys, controllers, presses, repeat and blocking.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "console/machine/buttons.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/vorn.h"

namespace {

struct pad_state {
    int x, y, buttons;
};
pad_state pads[8];
// Gets each requested index before the range check, so indexes outside 0 to 7 are recorded too and
// JoystickIndexIsBoundsChecked can see them.
std::vector<int> pads_asked;

void fake_joystick(int pad, int *x, int *y, int *buttons) {
    pads_asked.push_back(pad);
    *x = *y = *buttons = 0;
    if (pad >= 0 && pad < 8) {
        *x = pads[pad].x;
        *y = pads[pad].y;
        *buttons = pads[pad].buttons;
    }
}

class Buttons : public ::testing::Test {
  protected:
    void SetUp() override {
        memset(&pstate, 0, sizeof pstate);
        memset(&app, 0, sizeof app);
        memset(pads, 0, sizeof pads);
        memset(vornkey, 0, sizeof vornkey);
        memset(last_vornkey, 0, sizeof last_vornkey);
        memset(block_vornkey, 0, sizeof block_vornkey);
        // Has to follow the memset of pstate, which would wipe these back to 0.
        for (int p = 0; p < 8; p++) pstate.button_state.forced[p] = -1;
        pstate.current_fps = 30;
        vorn_state.paused = 0;
        pads_asked.clear();
        zento_set_joystick_reader(fake_joystick);
    }
    void TearDown() override {
        // The reader, the key table and app are globals that outlive the fixture, so they are put
        // back before the next test.
        zento_set_joystick_reader(nullptr);
        memset(vornkey, 0, sizeof vornkey);
        memset(&app, 0, sizeof app);
    }
    void key(int slot, int down) {
        // Saved before the overwrite: a key going down after being up leaves 0 in last_vornkey and
        // 1 in vornkey. Swapping the two lines would make both equal and lose the change.
        last_vornkey[slot] = vornkey[slot];
        vornkey[slot] = (uint8_t)down;
    }
    // The update runs before the read, so it works on what the previous frame read. A key set
    // before frame 1 is held after frame 1 but shows in pressed only after frame 2.
    void frame() {
        update_buttons();
        read_buttons();
    }
    int held(int b, int p = 0) { return pstate.button_state.held[p][b]; }
    int pressed(int b, int p = 0) { return pstate.button_state.pressed[p][b]; }
};

// Slots in vornkey, passed to key() and stored as bindings in app.button_keys.
const int K_LEFT = 80, K_Z = 29, K_Q = 20, K_M = 16, K_X = 27, K_LCTRL = 224, K_S = 22, K_P = 19;

}  // namespace

TEST(ControllerValue, DeadZoneAndDirections) {
    // The results fit the axis distance divided by 128 and rounded down: 20000 / 128 = 156.25
    // gives 156, and 16500 / 128 = 128.9 gives 128.
    EXPECT_EQ(156, zento_controller_value(ZENTO_BUTTON_LEFT, -20000, 0, 0));
    EXPECT_EQ(0, zento_controller_value(ZENTO_BUTTON_RIGHT, -20000, 0, 0));
    EXPECT_EQ(128, zento_controller_value(ZENTO_BUTTON_LEFT, -16500, 0, 0));  // outside, but below 129
    EXPECT_EQ(0, zento_controller_value(ZENTO_BUTTON_LEFT, -16000, 0, 0));    // inside the dead zone
    EXPECT_EQ(255, zento_controller_value(ZENTO_BUTTON_DOWN, 0, 32767, 0));
    // 32768 / 128 would be 256, so the value is capped at 255.
    EXPECT_EQ(255, zento_controller_value(ZENTO_BUTTON_UP, 0, -32768, 0));
    EXPECT_EQ(255, zento_controller_value(ZENTO_BUTTON_O, 0, 0, 8));
    EXPECT_EQ(255, zento_controller_value(ZENTO_BUTTON_X, 0, 0, 2));
    EXPECT_EQ(0, zento_controller_value(ZENTO_BUTTON_X, 0, 0, 1));
    EXPECT_EQ(255, zento_controller_value(ZENTO_BUTTON_PAUSE, 0, 0, 64));
    // Index 7 has no controller input, so even a mask with 16 bits set reads 0.
    EXPECT_EQ(0, zento_controller_value(7, 0, 0, 0xffff));
}

// A d-pad button down is its direction at 255, beside the stick's value: the
// larger wins, and a stick the other way does not take it back.
TEST(ControllerValue, DpadBesideTheStick) {
    const int up = 1 << 11, down = 1 << 12, left = 1 << 13, right = 1 << 14;
    const struct {
        int button, x, y, buttons, want;
    } cases[] = {
        {ZENTO_BUTTON_UP, 0, 0, up, 255},
        {ZENTO_BUTTON_DOWN, 0, 0, down, 255},
        {ZENTO_BUTTON_LEFT, 0, 0, left, 255},
        {ZENTO_BUTTON_RIGHT, 0, 0, right, 255},
        {ZENTO_BUTTON_LEFT, 0, 0, right | up | down, 0},
        {ZENTO_BUTTON_LEFT, -16500, 0, left, 255},  // the stick's 128 is the smaller
        {ZENTO_BUTTON_LEFT, 20000, 0, left, 255},   // the stick to the right
        {ZENTO_BUTTON_RIGHT, 20000, 0, left, 156},  // which still reads right
        {ZENTO_BUTTON_UP, -20000, 0, up | left, 255},
        {ZENTO_BUTTON_O, 0, 0, up | down | left | right, 0},
        {ZENTO_BUTTON_X, 0, 0, up | down | left | right, 0},
        {ZENTO_BUTTON_PAUSE, 0, 0, up | down | left | right, 0},
        {7, 0, 0, up | down | left | right, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.want, zento_controller_value(c.button, c.x, c.y, c.buttons))
            << "button " << c.button << " x " << c.x << " mask " << c.buttons;
}

TEST_F(Buttons, StickLeftFromAController) {
    pads[0].x = -20000;
    frame();
    EXPECT_EQ(156, player_button(ZENTO_BUTTON_LEFT, 0));
    EXPECT_EQ(1, held(ZENTO_BUTTON_LEFT));
    // The stick is outside the dead zone, so player_button still returns 128, yet that is too
    // small to count as held. The 156 of the first frame was enough.
    pads[0].x = -16500;
    frame();
    EXPECT_EQ(128, player_button(ZENTO_BUTTON_LEFT, 0));
    EXPECT_EQ(0, held(ZENTO_BUTTON_LEFT));
}

// A pad at rest is left out of the button reads: one axis or one button bit
// of any player's pad still holds that button, and only that one.
TEST_F(Buttons, EachPadInputHoldsItsButton) {
    const struct {
        int player, x, y, buttons, held;
    } cases[] = {
        {0, -20000, 0, 0, ZENTO_BUTTON_LEFT},
        {1, 20000, 0, 0, ZENTO_BUTTON_RIGHT},
        {2, 0, -20000, 0, ZENTO_BUTTON_UP},
        {3, 0, 20000, 0, ZENTO_BUTTON_DOWN},
        {7, 0, 0, 8, ZENTO_BUTTON_O},
        {6, 0, 0, 2, ZENTO_BUTTON_X},
        {5, 0, 0, 64, ZENTO_BUTTON_PAUSE},
        {4, 0, 0, 1, ZENTO_BUTTON_O},
        // the d-pad: controller buttons 11 up, 12 down, 13 left, 14 right
        {0, 0, 0, 1 << 11, ZENTO_BUTTON_UP},
        {1, 0, 0, 1 << 12, ZENTO_BUTTON_DOWN},
        {2, 0, 0, 1 << 13, ZENTO_BUTTON_LEFT},
        {3, 0, 0, 1 << 14, ZENTO_BUTTON_RIGHT},
    };
    for (const auto &c : cases) {
        // Clears the previous case's pad, so that a button still held after the next frame would
        // be a stale one and fail the loop below.
        memset(pads, 0, sizeof pads);
        pads[c.player] = {c.x, c.y, c.buttons};
        frame();
        // Checks the whole player and button grid, not just the expected cell, so input leaking to
        // a neighbouring player or button is caught.
        for (int p = 0; p < ZENTO_NUM_PLAYERS; p++)
            for (int b = 0; b < ZENTO_NUM_BUTTONS; b++)
                EXPECT_EQ(held(b, p), p == c.player && b == c.held)
                    << "pad " << c.player << ": player " << p << " button " << b;
    }
    memset(pads, 0, sizeof pads);
    frame();
    for (int p = 0; p < ZENTO_NUM_PLAYERS; p++)
        for (int b = 0; b < ZENTO_NUM_BUTTONS; b++) EXPECT_EQ(held(b, p), 0);
}

TEST_F(Buttons, JoystickIndexIsBoundsChecked) {
    // With index 2 the first pad drives player 2, and player 0 no longer gets it.
    app.joystick_index = 2;
    pads[0].buttons = 1;
    frame();
    EXPECT_EQ(1, held(ZENTO_BUTTON_O, 2));
    EXPECT_EQ(0, held(ZENTO_BUTTON_O, 0));
    // The extremes are there for the arithmetic on the index: INT_MIN and INT_MAX overflow easily
    // when a player number is added or subtracted before the range check.
    for (int index : {-100, 100, INT_MIN, INT_MAX, -7}) {
        app.joystick_index = index;
        // Emptied so that only the pads asked for under this index are judged. An empty list
        // passes too, since not calling the reader is a valid way to refuse an index.
        pads_asked.clear();
        frame();
        for (int pad : pads_asked) ASSERT_TRUE(pad >= 0 && pad <= 7) << index;
    }
}

TEST_F(Buttons, DefaultKeysAndBindings) {
    key(K_Z, 1);
    frame();
    EXPECT_EQ(1, held(ZENTO_BUTTON_O));
    key(K_Z, 0);
    // Entry 4 is player 0's O button. SetUp left it 0, which means no binding, and that is why Z
    // worked above.
    app.button_keys[4] = K_Q;
    frame();
    key(K_Z, 1);
    frame();
    EXPECT_EQ(0, held(ZENTO_BUTTON_O));  // a binding replaces every default key
    key(K_Q, 1);
    frame();
    EXPECT_EQ(1, held(ZENTO_BUTTON_O));
    EXPECT_EQ(1, is_key_bound(K_Q));
    EXPECT_EQ(0, is_key_bound(K_Z));

    // Bindings outside the key table fall back to the default keys.
    key(K_Q, 0);
    for (int code : {-1, -5, 512, 100000, INT_MIN}) {
        app.button_keys[4] = code;
        frame();
        EXPECT_EQ(1, held(ZENTO_BUTTON_O)) << code;  // Z still down
    }

    // S is a default key of player 1, while P pauses for player 0 and not for player 1.
    key(K_S, 1);
    key(K_P, 1);
    frame();
    EXPECT_EQ(1, held(ZENTO_BUTTON_LEFT, 1));
    EXPECT_EQ(1, held(ZENTO_BUTTON_PAUSE, 0));
    EXPECT_EQ(0, held(ZENTO_BUTTON_PAUSE, 1));
}

TEST_F(Buttons, ControlMIsNotX) {
    key(K_M, 1);
    frame();
    EXPECT_EQ(1, held(ZENTO_BUTTON_X));
    // M stays down throughout. Left Ctrl cancels it as an X button key, but the X key pressed next
    // still counts with Ctrl down.
    key(K_LCTRL, 1);
    frame();
    EXPECT_EQ(0, held(ZENTO_BUTTON_X));
    key(K_X, 1);
    frame();
    EXPECT_EQ(1, held(ZENTO_BUTTON_X));
}

TEST_F(Buttons, ForcedMask) {
    // The entry is a bit mask indexed by button number. No key or pad is down, so the held button
    // can come only from the mask.
    pstate.button_state.forced[3] = 1 << ZENTO_BUTTON_DOWN;
    frame();
    EXPECT_EQ(1, held(ZENTO_BUTTON_DOWN, 3));
}

// Frames (counted from 1) in which a button held from frame 1 reports pressed.
static std::vector<int> pressed_frames(int fps, bool pause_menu, int frames) {
    pstate.current_fps = fps;
    app.pause_menu_open = pause_menu;
    std::vector<int> out;
    for (int f = 1; f <= frames; f++) {
        // Pressed is sampled between the update and the read, which is why a button held from
        // frame 1 first appears in frame 2.
        update_buttons();
        if (pstate.button_state.pressed[0][ZENTO_BUTTON_LEFT]) out.push_back(f);
        read_buttons();
    }
    return out;
}

TEST_F(Buttons, RepeatCountdown) {
    key(K_LEFT, 1);
    // At 30 fps the first repeat comes 15 frames after the press (2 + 15 = 17) and later ones
    // every 4. At 60 fps both delays double: 2 + 30 = 32, then every 8.
    EXPECT_EQ((std::vector<int>{2, 17, 21, 25, 29}), pressed_frames(30, false, 30));
    // Forgets the held button and its countdown, so the key that is still down counts as a new
    // press in the next run.
    memset(&pstate.button_state, 0, sizeof pstate.button_state);
    EXPECT_EQ((std::vector<int>{2, 32, 40, 48, 56}), pressed_frames(60, false, 60));
    memset(&pstate.button_state, 0, sizeof pstate.button_state);
    EXPECT_EQ((std::vector<int>{2, 17, 21, 25, 29}), pressed_frames(60, true, 30));  // pause menu: 30 fps delays
}

TEST_F(Buttons, NewPressRestartsTheLongDelay) {
    key(K_LEFT, 1);
    // Ten frames stop short of the first repeat at 17, so the new press arrives while the long
    // delay is still running.
    for (int f = 0; f < 10; f++) frame();
    key(K_Z, 1);  // second button at frame 11
    std::vector<int> left;
    for (int f = 11; f <= 40; f++) {
        update_buttons();
        if (pressed(ZENTO_BUTTON_LEFT)) left.push_back(f);
        read_buttons();
    }
    // Z went down in frame 11's read: left repeats 16 updates later, not at 17.
    EXPECT_EQ((std::vector<int>{27, 31, 35, 39}), left);
}

TEST_F(Buttons, BlockedUntilReleased) {
    key(K_LEFT, 1);
    frame();
    // Takes effect at once, without waiting for a read, and lasts while the key stays down.
    block_buttons();
    EXPECT_EQ(0, held(ZENTO_BUTTON_LEFT));
    frame();
    frame();
    EXPECT_EQ(0, held(ZENTO_BUTTON_LEFT));
    EXPECT_EQ(0, pressed(ZENTO_BUTTON_LEFT));
    key(K_LEFT, 0);
    // This frame has to see the key up. Without it the block would still stand when the key goes
    // down again.
    frame();
    key(K_LEFT, 1);
    frame();
    EXPECT_EQ(1, held(ZENTO_BUTTON_LEFT));
    // button_pressed reports the press in the frame whose read first sees it, one frame before the
    // pressed array, and drops it again in the next frame.
    EXPECT_EQ(1, button_pressed(ZENTO_BUTTON_LEFT, 0));
    frame();
    EXPECT_EQ(1, pressed(ZENTO_BUTTON_LEFT));
    EXPECT_EQ(0, button_pressed(ZENTO_BUTTON_LEFT, 0));
    // A button or player number out of range gives 0.
    EXPECT_EQ(0, button_pressed(8, 0));
    EXPECT_EQ(0, button_pressed(0, -1));
}

TEST_F(Buttons, PressedWithoutKeyboard) {
    key(K_Z, 1);
    frame();
    EXPECT_EQ(1, button_pressed(ZENTO_BUTTON_O, 0));
    EXPECT_EQ(0, button_pressed_nok(ZENTO_BUTTON_O, 0));
    key(K_Z, 0);
    // Lets O go up between the two presses; otherwise the pad would only continue a button already
    // held, and there would be no new press to report.
    frame();
    pads[0].buttons = 1;
    frame();
    EXPECT_EQ(1, button_pressed_nok(ZENTO_BUTTON_O, 0));
}

TEST_F(Buttons, WheelIsTaken) {
    vorn_state.wheel_x = 2;
    vorn_state.wheel_y = -3;
    // The read moves the wheel counts into pstate and zeroes the source, so one turn of the wheel
    // is not counted twice.
    read_buttons();
    EXPECT_EQ(2, pstate.button_state.wheel_x);
    EXPECT_EQ(-3, pstate.button_state.wheel_y);
    EXPECT_EQ(0, vorn_state.wheel_x);
    EXPECT_EQ(0, vorn_state.wheel_y);
}

TEST_F(Buttons, GlitchTestPressesAtRandom) {
    // No key or pad is down, so any held button comes from the glitch test.
    app.glitch_test_counter = 1;
    int any = 0;
    for (int i = 0; i < 20; i++) {
        read_buttons();
        for (int p = 0; p < 8; p++) {
            // Only buttons 0 to 5 may be pressed at random; 6 has to stay up. The sum covers 20 *
            // 8 * 6 = 960 samples, which makes a total of 0 very unlikely.
            for (int b = 0; b < 6; b++) any += held(b, p);
            EXPECT_EQ(0, held(6, p));
        }
    }
    EXPECT_GT(any, 0);
}
