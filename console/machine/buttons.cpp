// Button sampling, presses and the repeat countdown.
#include "console/machine/buttons.h"

#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/vorn.h"

// Key slots (scancodes).
enum {
    K_A = 4,
    K_C = 6,
    K_D = 7,
    K_E = 8,
    K_F = 9,
    K_M = 16,
    K_N = 17,
    K_P = 19,
    K_Q = 20,
    K_S = 22,
    K_V = 25,
    K_W = 26,
    K_X = 27,
    K_Z = 29,
    K_8 = 37,
    K_RETURN = 40,
    K_TAB = 43,
    K_INSERT = 73,
    K_DELETE = 76,
    K_RIGHT = 79,
    K_LEFT = 80,
    K_DOWN = 81,
    K_UP = 82,
    K_KP_MINUS = 86,
    K_KP_1 = 89,
    K_KP_2 = 90,
    K_KP_4 = 92,
    K_KP_5 = 93,
    K_KP_6 = 94,
    K_KP_8 = 96,
    K_LSHIFT = 225,
};
// Negative, so a configured binding can't select it: player_key accepts only codes above 0.
#define CODE_CONTROL -5

// Default keys per binding index (0..5 player 0, 6..11 player 1, 12 pause),
// zero-terminated.
static const int default_keys[ZENTO_NUM_BUTTON_KEYS][7] = {
    {K_LEFT, K_KP_4},
    {K_RIGHT, K_KP_6},
    {K_UP, K_KP_8},
    {K_DOWN, K_KP_5},
    {K_Z, K_C, K_N, K_KP_MINUS, K_KP_1, K_INSERT},
    {K_X, K_V, K_M, K_8, K_KP_2, K_DELETE},
    {K_S},
    {K_F},
    {K_E},
    {K_D},
    {K_LSHIFT, K_TAB, K_W},
    {K_A, K_Q},
    {K_P, K_RETURN},
};

static zento_joystick_reader joystick_reader;

void zento_set_joystick_reader(zento_joystick_reader reader) { joystick_reader = reader; }

static void read_joystick(int pad, int *x, int *y, int *buttons) {
    if (joystick_reader)
        joystick_reader(pad, x, y, buttons);
    else
        vorn_get_joystick(pad, x, y, buttons);
}

// Chooses fixed repeat counts, here and in long_delay, over ones scaled by the cart's frame rate.
static bool slow_repeat() { return vorn_state.paused || app.pause_menu_open; }

// Binding index of a player's button, or -1 when it has no keys.
static int binding_index(int button, int player) {
    // Player 1's keys start at index 6, so X (5) becomes 11. Pause has a key for player 0 only.
    if (player == 0) return button <= 5 ? button : button == ZENTO_BUTTON_PAUSE ? 12 : -1;
    if (player == 1) return button <= 5 ? 6 + button : -1;
    return -1;
}

int player_key(int button, int player) {
    if (button < 0 || button > 7 || player < 0 || player > 7) return 0;
    int forced = pstate.button_state.forced[player];
    // -1 means nothing is forced and must be ruled out first: with all its bits set, it would
    // press every button.
    if (forced != -1 && ((forced >> button) & 1)) return 1;
    int idx = binding_index(button, player);
    if (idx < 0) return 0;
    // A binding from config.txt is used only when it names a real key slot;
    // anything else falls back to the default keys.
    int code = app.button_keys[idx];
    // A configured key replaces the whole default list: its state is returned even when it is up.
    if (code > 0 && code < VORN_KEY_SLOTS) return vorn_get_key_state(code);
    for (const int *k = default_keys[idx]; *k; k++) {
        // Skips only this key, so the other default keys of X still count while Ctrl is held.
        if (*k == K_M && vorn_get_key_state(CODE_CONTROL)) continue;  // Ctrl+M is not X
        int s = vorn_get_key_state(*k);
        if (s) return s;
    }
    return 0;
}

static int clamp_byte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

int zento_controller_value(int button, int x, int y, int buttons) {
    switch (button) {
    case ZENTO_BUTTON_O: return (buttons & 9) ? 255 : 0;
    case ZENTO_BUTTON_X: return (buttons & 6) ? 255 : 0;
    case ZENTO_BUTTON_PAUSE: return (buttons & 64) ? 255 : 0;
    // Slot 7 has to leave here, or the last switch would treat it as down.
    case 7: return 0;
    default: break;
    }
    // The d-pad (controller buttons 11 up, 12 down, 13 left, 14 right) beside
    // the stick: a pad without a stick moves too.
    static const int dpad_bit[4] = {1 << 13, 1 << 14, 1 << 11, 1 << 12};
    // Tested before the dead zone, where a centred stick returns 0.
    if (button >= 0 && button < 4 && (buttons & dpad_bit[button])) return 255;
    // Dead zone: about 16,384 from the centre.
    if ((int64_t)(y / 2) * y + (int64_t)(x / 2) * x <= 0x8000000) return 0;
    switch (button) {
    // A push the opposite way comes out negative and is clamped to 0. Right at x = 16500 gives
    // 128, still below ZENTO_STICK_DOWN; x = 16512 gives 129 and counts.
    case ZENTO_BUTTON_LEFT: return clamp_byte(-(x / 128));
    case ZENTO_BUTTON_RIGHT: return clamp_byte(x / 128);
    case ZENTO_BUTTON_UP: return clamp_byte(-(y / 128));
    default: return clamp_byte(y / 128);
    }
}

int player_button(int button, int player) {
    if (button < 0 || button > 7 || player < 0 || player > 7) return 0;
    // joystick_index comes from config.txt or the command line: only a pad
    // number 0..7 is asked for.
    int64_t pad = (int64_t)player - app.joystick_index;
    // With joystick_index 1, player 1 reads pad 0 and player 0 gets -1, so no pad. The 64-bit
    // subtraction can't overflow on an extreme index.
    if (pad < 0 || pad > 7) return 0;
    int x = 0, y = 0, buttons = 0;
    read_joystick((int)pad, &x, &y, &buttons);
    return zento_controller_value(button, x, y, buttons);
}

// 16 at 30 fps, 31 at 60. The extra 1 is used up by the update_buttons call that reports the press
// itself, so the first repeat comes 15 updates later at 30 fps.
static int long_delay() { return slow_repeat() ? 16 : pstate.current_fps * 15 / 30 + 1; }

void read_buttons() {
    zento_button_state *bs = &pstate.button_state;
    for (int p = 0; p < ZENTO_NUM_PLAYERS; p++)
        for (int b = 0; b < ZENTO_NUM_BUTTONS; b++) bs->held[p][b] = 0;

    // Test input replaces the keyboard and pads for slots 0 to 5; blocks, the countdown and the
    // wheel are left untouched.
    if (app.glitch_test_counter) {
        for (int p = 0; p < ZENTO_NUM_PLAYERS; p++)
            for (int b = 0; b < 6; b++) bs->held[p][b] = (int)vorn_random(2);
        return;
    }

    for (int p = 0; p < ZENTO_NUM_PLAYERS; p++) {
        // The player's pad is read once for all its buttons (player_button reads it per button).
        int64_t pad = (int64_t)p - app.joystick_index;
        bool has_pad = pad >= 0 && pad <= 7;
        int x = 0, y = 0, pad_buttons = 0;
        if (has_pad) read_joystick((int)pad, &x, &y, &pad_buttons);
        // A pad at rest (or none there) holds no button: zento_controller_value gives 0 for each.
        has_pad = has_pad && (x | y | pad_buttons) != 0;
        for (int b = 0; b < ZENTO_NUM_BUTTONS; b++) {
            bool down =
                player_key(b, p) || (has_pad && zento_controller_value(b, x, y, pad_buttons) >= ZENTO_STICK_DOWN);
            if (!down) {
                // Seeing the button up is what lifts a block; until then a blocked button that
                // stays down keeps held at 0.
                bs->blocked[p][b] = 0;
            } else if (!bs->blocked[p][b]) {
                bs->held[p][b] = 1;
                // previous still dates from the last update_buttons, so this is a new press. The
                // countdown is shared: a new press by one player also delays the repeat of buttons
                // others hold.
                if (!bs->previous[p][b]) bs->repeat_countdown = long_delay();
            }
        }
    }

    // The wheel movement is taken over and zeroed, so the next read doesn't count it again.
    bs->wheel_x = vorn_state.wheel_x;
    bs->wheel_y = vorn_state.wheel_y;
    vorn_state.wheel_x = 0;
    vorn_state.wheel_y = 0;
}

// Expects read_buttons to have filled held for this frame, and then makes that state the previous
// one.
void update_buttons() {
    zento_button_state *bs = &pstate.button_state;
    int r = bs->repeat_countdown;
    for (int p = 0; p < ZENTO_NUM_PLAYERS; p++) {
        for (int b = 0; b < ZENTO_NUM_BUTTONS; b++) {
            int held = bs->held[p][b];
            // On the countdown's last step, buttons already held count as pressed again, for all
            // players at once.
            if (r == 1)
                bs->pressed[p][b] = held && !bs->blocked[p][b];
            else
                bs->pressed[p][b] = held && !bs->previous[p][b] && !bs->blocked[p][b];
            bs->previous[p][b] = held;
        }
    }
    if (r >= 1) {
        bs->repeat_countdown = r - 1;
        // Later repeats come faster: every 4 updates at 30 fps, every 8 at 60. A countdown of 0
        // stays idle until a new press or block_buttons sets it.
        if (r == 1) bs->repeat_countdown = slow_repeat() ? 4 : pstate.current_fps * 4 / 30;
    }
}

void block_buttons() {
    zento_button_state *bs = &pstate.button_state;
    for (int p = 0; p < ZENTO_NUM_PLAYERS; p++) {
        for (int b = 0; b < ZENTO_NUM_BUTTONS; b++) {
            // A button that is down now must be released before it counts again; for one that is
            // up, the next normal read_buttons clears the mark.
            bs->blocked[p][b] = 1;
            bs->held[p][b] = 0;
        }
    }
    bs->repeat_countdown = long_delay();
}

int button_pressed(int button, int player) {
    if (button < 0 || button > 7 || player < 0 || player > 7) return 0;
    const zento_button_state *bs = &pstate.button_state;
    // Works from held and previous, so a new press shows only between read_buttons and
    // update_buttons; afterwards previous equals held, and only a countdown of 1 lets it through.
    if (!bs->previous[player][button] || bs->repeat_countdown == 1) return bs->held[player][button];
    return 0;
}

int button_pressed_nok(int button, int player) {
    // Asks the controller first, so a press made on the keyboard alone gives 0.
    if (player_button(button, player) < ZENTO_STICK_DOWN) return 0;
    return button_pressed(button, player);
}

int is_key_bound(int code) {
    // Looks only at player 0's configured codes for slots 0 to 5; default keys are not considered.
    for (int i = 0; i < 6; i++)
        if (app.button_keys[i] == code) return 1;
    return 0;
}

// Leaves previous and blocked alone, so a key still down is held again at the next read_buttons.
void clear_buttons() {
    for (int p = 0; p < ZENTO_NUM_PLAYERS; p++)
        for (int b = 0; b < ZENTO_NUM_BUTTONS; b++) pstate.button_state.held[p][b] = 0;
}

int get_repeat_delay() { return 15; }

int get_repeat_delay_2() { return 4; }
