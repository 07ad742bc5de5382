// The key-configuration sub-screen: one key for each of the 13 buttons.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "console/machine/buttons.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "console/shell/shell_ui.h"
#include "framework/platform/input.h"
#include "framework/pod.h"
#include "framework/vorn.h"

enum { KEY_DELETE = 76, KEY_BACKSPACE = 42, KEY_ESCAPE = 41, KEY_CODES = 512 };
enum { GFX_KEY_DONE = 168, GFX_KEY_FIRST = 169, GFX_KEY_PAUSE = 175 };

int keyconfig_index;
int keyconfig_ready;
static int done_released;      // all keys up since the last binding
static int pad_pause_held;     // the game controller's pause button, last frame
static int return_sub_screen;  // the sub-screen keyconfig() was called over
// A Ctrl, Alt or GUI key that made the latest binding and is still held, and
// the binding it replaced: a shortcut that it turns out to begin takes it back.
static int held_modifier, held_modifier_prior;
// Keys down at the last look for shortcuts, blocked or not: the window's
// shortcuts block their key once they act, and a key-up the platform lost
// leaves a key down.
static uint8_t was_down[KEY_CODES];

static const char *const button_name[ZENTO_NUM_BUTTON_KEYS] = {
    "p1 left    ", "p1 right   ", "p1 up      ", "p1 down    ", "p1 button o", "p1 button x", "p2 left    ",
    "p2 right   ", "p2 up      ", "p2 down    ", "p2 button o", "p2 button x", "pause      ",
};
static const char *const default_key_name[ZENTO_NUM_BUTTON_KEYS] = {
    "left", "right", "up", "down", "z", "x", "s", "f", "e", "d", "tab", "q", "p",
};

void keyconfig_init() {
    if (pstate.sub_screen != ZENTO_SUB_KEYCONFIG) return_sub_screen = pstate.sub_screen;
    keyconfig_index = 0;
    keyconfig_ready = 0;
    done_released = 0;
    pad_pause_held = 1;  // a press that is under way when the screen opens does not count
    held_modifier = 0;
    for (int k = 0; k < KEY_CODES; k++) was_down[k] = vornkey[k] != 0;
    memcpy(app.button_keys_backup, app.button_keys, sizeof app.button_keys);
}

int keyconfig_holds_cart() {
    return pstate.sub_screen == ZENTO_SUB_KEYCONFIG && pstate.machine_mode == ZENTO_MODE_RUNNING && !pstate.exec_mode;
}

// Back to what called the sub-screen: a held cart goes on, a browser cart's
// screen comes back; a cart that has stopped leads on as its stopped screen
// would.
static void leave() {
    zento_machine &m = pstate;
    m.sub_screen = return_sub_screen;
    return_sub_screen = ZENTO_SUB_NONE;
    block_buttons();
    if (m.machine_mode == ZENTO_MODE_CONSOLE && m.sub_screen == ZENTO_SUB_NONE && !m.exec_mode) zento_console_go_back();
}

// Escape before the last binding cancels; any key once all are set leaves.
void keyconfig_keypress(int key) {
    if (keyconfig_index < ZENTO_NUM_BUTTON_KEYS) {
        if (key == 27) {
            memcpy(app.button_keys, app.button_keys_backup, sizeof app.button_keys);
            leave();
        }
        return;
    }
    // The console's cursor goes to the bottom row; a cart that goes on keeps
    // its own print cursor.
    int to_cart = pstate.machine_mode == ZENTO_MODE_RUNNING;
    leave();
    if (!to_cart) pstate.draw_state.cursor_y = 120;
}

void keyconfig_quit() {
    if (pstate.sub_screen == ZENTO_SUB_KEYCONFIG && keyconfig_index < ZENTO_NUM_BUTTON_KEYS)
        memcpy(app.button_keys, app.button_keys_backup, sizeof app.button_keys);
}

static int is_modifier(int k) { return k == 224 || k == 226 || k == 227 || k == 228 || k == 230 || k == 231; }

// A shortcut's key gone down since the last look.
static int shortcut_pressed() {
    int found = 0;
    for (int k = 0; k < KEY_CODES; k++) {
        if (vornkey[k] && !was_down[k] && zento_shortcut_key(k)) found = 1;
        was_down[k] = vornkey[k] != 0;
    }
    return found;
}

int keyconfig_watch_shortcuts() {
    if (pstate.sub_screen != ZENTO_SUB_KEYCONFIG) return 0;
    if (held_modifier && !vornkey[held_modifier]) held_modifier = 0;
    if (!shortcut_pressed()) return 0;
    // The console's own shortcut does its work and binds nothing; a modifier
    // bound on its way down is taken back.
    if (held_modifier) {
        keyconfig_index--;
        app.button_keys[keyconfig_index] = held_modifier_prior;
        held_modifier = 0;
        done_released = 0;
    }
    keyconfig_ready = 0;
    return 1;
}

static int any_key_down() {
    for (int k = 0; k < KEY_CODES; k++)
        if (vorn_get_key_state(k)) return 1;
    return 0;
}

void keyconfig_update() {
    if (pstate.sub_screen != ZENTO_SUB_KEYCONFIG) return;
    // Escape and the game controller's pause button never bind: they leave
    // (cancelling while keys remain). The keyboard's pause key is a key like
    // any other here, so that it can be bound. Escape is also read from the
    // typed queue, which keeps a press that a machine frame would not see as
    // new (the passes between two frames take that).
    int escape = vorn_get_key_state(KEY_ESCAPE) == 3;
    while (vorn_keypressed())
        if (vorn_readkey() == 27) escape = 1;
    int pad_pause = player_button(ZENTO_BUTTON_PAUSE, 0) >= ZENTO_STICK_DOWN;
    int pad_pressed = pad_pause && !pad_pause_held;
    pad_pause_held = pad_pause;
    if (escape || pad_pressed) {
        if (escape) vorn_block_key(KEY_ESCAPE);  // it opens no pause menu in the cart that goes on
        keyconfig_keypress(27);
        return;
    }
    if (keyconfig_watch_shortcuts()) return;
    if (keyconfig_index >= ZENTO_NUM_BUTTON_KEYS) {
        // Leaving takes a fresh press, so the key that set the last
        // binding does not also close the screen.
        int down = any_key_down();
        if (!down)
            done_released = 1;
        else if (done_released)
            keyconfig_keypress(0);
        return;
    }
    if (!keyconfig_ready) {
        if (!any_key_down()) keyconfig_ready = 1;
        return;
    }
    for (int k = 0; k < KEY_CODES && keyconfig_index < ZENTO_NUM_BUTTON_KEYS; k++) {
        if (k == KEY_ESCAPE || !vorn_get_key_state(k)) continue;
        held_modifier = is_modifier(k) ? k : 0;
        held_modifier_prior = app.button_keys[keyconfig_index];
        app.button_keys[keyconfig_index] = (k == KEY_DELETE || k == KEY_BACKSPACE) ? 0 : k;
        keyconfig_ready = 0;
        keyconfig_index++;
        if (keyconfig_index > 12)
            while (vorn_keypressed()) vorn_readkey();
    }
}

static void text(vorn_bitmap *b, const char *s, int x, int y, int colour) {
    vorn_draw_text_ex(b, s, pstate.font_pod, x, y, VORN_TEXT_COL, (uint32_t)colour);
}

static void key_name(int code, int i, char *out, size_t n) {
    const char *name = nullptr;
    if (code > 0) {
        int c = code > 255 ? 255 : code;
        name = vorn_key_name[c];
    }
    if (!name || !name[0]) name = code > 0 ? "?" : default_key_name[i];
    snprintf(out, n, "%s", name);
}

void keyconfig_draw() { keyconfig_draw_on(pstate.screen); }

void keyconfig_draw_on(vorn_bitmap *s) {
    if (!vorn_bitmap_has_pixels(s) || s->depth != 8) return;
    vorn_rectfill(s, 0, 0, 127, 127, 1);
    vorn_rectfill(s, 4, 41, 123, 124, 6);
    vorn_rectfill(s, 0, 0, 127, 6, 7);
    text(s, "player key config", 6, 1, 12);

    int idx = keyconfig_index;
    int item = idx >= ZENTO_NUM_BUTTON_KEYS ? GFX_KEY_DONE : idx == 12 ? GFX_KEY_PAUSE : GFX_KEY_FIRST + idx % 6;
    vorn_bitmap *pic = (vorn_bitmap *)cpod_get_item(pstate.gfx_pod, item, CPOD_BITMAP);
    if (pic) vorn_blit(pic, s, 0, 0, 6, 8, pic->width, pic->height);

    if (idx < ZENTO_NUM_BUTTON_KEYS) {
        text(s, "press key for:", 60, 12, 6);
        text(s, button_name[idx], 60, 19, 7);
        text(s, "del to reset", 60, 26, 13);
        text(s, "esc to cancel", 60, 33, 13);
    } else {
        text(s, "saved config.", 60, 12, 11);
        text(s, "any key to quit", 60, 22, 12);
    }
    for (int i = 0; i < ZENTO_NUM_BUTTON_KEYS; i++) {
        int y = 44 + 6 * i;
        char name[64], line[128];
        key_name(app.button_keys[i], i, name, sizeof name);
        snprintf(line, sizeof line, "%s : %s", button_name[i], name);
        for (char *p = line; *p; p++) *p = (char)tolower((unsigned char)*p);
        if (i == idx) {
            vorn_rectfill(s, 7, y - 1, 120, y + 5, 14);
            text(s, line, 10, y, 1);
        } else {
            text(s, line, 10, y, 5);
        }
    }
}
