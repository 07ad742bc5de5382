// Key tables, repeat, typed characters and the framework's hot keys. The
// pump (input_sdl.cpp) feeds these steps; tests feed them directly.
#include "framework/platform/input.h"
#include "framework/platform/plat_internal.h"
#include "framework/platform/system.h"
#include "framework/platform/video.h"
#include "framework/vorn.h"

#include <SDL.h>
#include <stdlib.h>
#include <string.h>

// Turns a sampled key array and key events into key states, a queue of typed characters and the
// framework's hot keys. A pass runs vorn_begin_key_pass, then any key-down and text events, then
// vorn_end_key_pass; the events rely on the table sampled at the start, and the end step on what
// they queued. State queries combine vornkey, last_vornkey and block_vornkey, so their answers
// hold for one pass. Typed characters wait in vornkey_buffer across passes until vorn_readkey
// takes them.
uint8_t vornkey[VORN_KEY_SLOTS];
uint8_t last_vornkey[VORN_KEY_SLOTS];
uint8_t block_vornkey[VORN_KEY_SLOTS];
uint32_t next_press_t;
uint32_t last_inactive_time;
int vornkey_buffer[VORN_KEY_QUEUE];
int vornkey_buffer_pos;
char *vorn_key_name[VORN_KEY_NAMES];
char vorn_key_name_dat[VORN_KEY_NAMES][20];

// Scancodes, used directly as slot numbers. The modifiers run from 224 to 231, so a substitute key
// array must reach that far to supply them.
enum {
    K_RETURN = 40,
    K_ONE = 30,
    K_F4 = 61,
    K_F11 = 68,
    K_CAPS = 57,
    K_RIGHT = 79,
    K_LEFT = 80,
    K_DOWN = 81,
    K_UP = 82,
    K_LCTRL = 224,
    K_LSHIFT = 225,
    K_LALT = 226,
    K_LGUI = 227,
    K_RCTRL = 228,
    K_RSHIFT = 229,
    K_RALT = 230,
    K_RGUI = 231,
};

static const uint8_t *fake_keys;
static int fake_key_count;
static void (*hotkey_hook)(int what);

// Characters collected by the US-keyboard emulation on this pass.
static int emulated[64];
static int emulated_count;
// Set by queue_entry even when the queue is full; it keeps vorn_end_key_pass from adding a -1
// entry.
static int queued_this_pass;

int vorn_keys_init(void) {
    memset(vornkey, 0, sizeof vornkey);
    memset(last_vornkey, 0, sizeof last_vornkey);
    memset(block_vornkey, 0, sizeof block_vornkey);
    return 0;
}

int vorn_keys_exit(void) { return 0; }

// Returns 3 for a new press or a repeat tick, 1 while held and 0 when up or blocked. A key just
// sampled as down has vornkey 1 and last_vornkey 0, which gives 3; on the next pass last_vornkey
// is 1 and the result is 1.
static int slot_state(int s) {
    if (!vornkey[s] || block_vornkey[s]) return 0;
    if (last_vornkey[s] == 0 || vornkey[s] == 3) return 3;
    return 1;
}

// Negative codes ask for a modifier on either side. The first side that is down decides: left
// Shift held at 1 hides a fresh press of right Shift. Unknown codes read as up.
int vorn_get_key_state(int code) {
    if (code >= VORN_KEY_SLOTS) return 0;
    if (code >= 0) return slot_state(code);
    int r;
    switch (code) {
    case -6: return (r = slot_state(K_LSHIFT)) ? r : slot_state(K_RSHIFT);
    case -4: return (r = slot_state(K_LALT)) ? r : slot_state(K_RALT);
    case -5:
        if ((r = slot_state(K_LCTRL))) return r;
        if ((r = slot_state(K_RCTRL))) return r;
        return slot_state(0);
    case -2:
    case -3: return slot_state(0);
    default: return 0;
    }
}

int vorn_block_key(int slot) {
    if (slot < 0 || slot >= VORN_KEY_SLOTS) return 1;
    block_vornkey[slot] = 1;
    return 0;
}

int vorn_keypressed(void) { return vornkey_buffer_pos > 0; }

// Waits by pumping messages until an entry exists. The result may be -1, for a key that typed
// nothing.
int vorn_readkey(void) {
    while (vornkey_buffer_pos <= 0) vorn_handle_messages();
    int c = vornkey_buffer[0];
    // Decremented before the move, so it is also the number of entries left to shift down.
    vornkey_buffer_pos--;
    memmove(vornkey_buffer, vornkey_buffer + 1, sizeof(int) * (size_t)vornkey_buffer_pos);
    return c;
}

// Returns the lowest slot that is down, blocked or not, leaving Caps Lock out. A result of 0 means
// either no key or the command key in slot 0.
int vorn_get_any_key_down(void) {
    for (int s = 0; s < VORN_KEY_SLOTS; s++)
        if (s != K_CAPS && vornkey[s]) return s;
    return 0;
}

void vorn_build_key_names(void) {
    for (int s = 0; s < VORN_KEY_NAMES; s++) {
        const char *name = SDL_GetScancodeName((SDL_Scancode)s);
        if (!name) name = "";
        // A name needs room for its terminator, so one of 20 or more bytes becomes a question mark
        // instead of being cut.
        if (strlen(name) < sizeof vorn_key_name_dat[s]) {
            plat_copy(vorn_key_name_dat[s], sizeof vorn_key_name_dat[s], name);
            for (char *p = vorn_key_name_dat[s]; *p; p++)
                if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 32);
        } else {
            plat_copy(vorn_key_name_dat[s], sizeof vorn_key_name_dat[s], "?");
        }
        vorn_key_name[s] = vorn_key_name_dat[s];
    }
}

// ---- seam -----------------------------------------------------------------

void vorn_set_key_source(const uint8_t *keys, int count) {
    // Only the pointer is kept: the caller's array must stay alive until it is replaced, and
    // changes to it are seen by the next pass.
    fake_keys = keys;
    fake_key_count = keys ? count : 0;
}

void vorn_set_hotkey_hook(void (*hook)(int what)) { hotkey_hook = hook; }

static void toggle_fullscreen(void) {
    if (hotkey_hook)
        hotkey_hook(1);
    else
        vorn_toggle_fullscreen();
}

static void quit_now(void) {
    if (hotkey_hook) {
        hotkey_hook(2);
        return;
    }
    vorn_exit();
    exit(0);
}

// ---- one pass ---------------------------------------------------------------

static bool held(int s) { return vornkey[s] != 0; }
// These helpers read the raw table, so a blocked modifier still counts as held.
static bool ctrl_held(void) { return held(K_LCTRL) || held(K_RCTRL); }
static bool alt_held(void) { return held(K_LALT) || held(K_RALT); }
static bool shift_held(void) { return held(K_LSHIFT) || held(K_RSHIFT); }

// The signed difference survives the wrap of the 32-bit clock: now 5 against t 0xFFFFFFFB gives
// 10, so t has passed. The two times must lie less than 2^31 ms apart.
static bool after(uint32_t now, uint32_t t) { return (int32_t)(now - t) >= 0; }

// The platform's key array lives as long as the program: asked for once.
static const uint8_t *platform_keys(int *count) {
    static const uint8_t *keys;
    static int n;
    if (!keys) keys = SDL_GetKeyboardState(&n);
    *count = n;
    return keys;
}

void vorn_begin_key_pass(void) {
    queued_this_pass = 0;
    emulated_count = 0;
    uint32_t now = vorn_get_time();

    int count = 0;
    const uint8_t *keys = fake_keys;
    if (keys)
        count = fake_key_count;
    else
        keys = platform_keys(&count);
    if (count > VORN_KEY_SLOTS) count = VORN_KEY_SLOTS;
    if (!keys) count = 0;

    // Branch-free, so the compiler does many slots at a time.
    int went_down = 0;
    for (int s = 0; s < count; s++) {
        uint8_t down = keys[s] != 0;
        // Tested before last_vornkey is overwritten, so it still holds the value from two
        // samplings back and a new key counts on its first two passes.
        went_down |= down & (last_vornkey[s] == 0);
        last_vornkey[s] = vornkey[s];
        vornkey[s] = down;
    }
    // One timer serves all keys, so a new press also delays the repeat of keys already held. With
    // passes at 1000 and 1010 ms the first repeat is due at 1510.
    if (went_down) next_press_t = now + 500;

    // Modifiers: from the fake array's modifier slots, else the platform's.
    int lctrl, rctrl, lalt, ralt, gui;
    if (fake_keys) {
        auto k = [&](int s) { return s < fake_key_count && fake_keys[s]; };
        lctrl = k(K_LCTRL), rctrl = k(K_RCTRL), lalt = k(K_LALT), ralt = k(K_RALT);
        gui = k(K_LGUI) || k(K_RGUI);
    } else {
        SDL_Keymod m = SDL_GetModState();
        lctrl = (m & KMOD_LCTRL) != 0, rctrl = (m & KMOD_RCTRL) != 0;
        lalt = (m & KMOD_LALT) != 0, ralt = (m & KMOD_RALT) != 0;
        gui = (m & KMOD_GUI) != 0;
    }
    // The modifier state only adds to the sampled slots; a released modifier was already cleared
    // by the sampling above.
    if (lctrl) vornkey[K_LCTRL] = 1;
    if (rctrl) vornkey[K_RCTRL] = 1;
    if (lalt) vornkey[K_LALT] = 1;
    if (ralt) vornkey[K_RALT] = 1;
    if (gui) vornkey[0] = 1;

    // Marks held, unblocked keys with 3 for this pass only, as the next sampling writes 1 again.
    // Later ticks follow at least 80 ms apart.
    if (after(now, next_press_t)) {
        for (int s = 0; s < VORN_KEY_SLOTS; s++)
            if (vornkey[s] == 1 && !block_vornkey[s]) vornkey[s] = 3;
        next_press_t = now + 80;
    }

    // Runs after the modifiers are merged in, so a block on a slot they set is not lifted while
    // the modifier is still held.
    for (int s = 0; s < VORN_KEY_SLOTS; s++) block_vornkey[s] = vornkey[s] ? block_vornkey[s] : 0;
}

static void queue_entry(int c) {
    // With 32 entries waiting, the new one is dropped and the older ones stay.
    if (vornkey_buffer_pos < VORN_KEY_QUEUE) vornkey_buffer[vornkey_buffer_pos++] = c;
    queued_this_pass = 1;
}

// Hot keys swallow the character; anything else is queued. The toggle keys are blocked until
// released, so holding one toggles only once.
static void character_step(int c) {
    if (vorn_get_key_state(K_F11)) {
        toggle_fullscreen();
        block_vornkey[K_F11] = 1;
        return;
    }
    if (c == 13 && alt_held() && !block_vornkey[K_RETURN]) {
        toggle_fullscreen();
        block_vornkey[K_RETURN] = 1;
        return;
    }
    // Requires state 3, so holding the chord does not flip the display on every character.
    if (vorn_get_key_state(K_ONE) == 3 && ctrl_held()) {
        cconfig.show_fps = !cconfig.show_fps;
        vornkey[K_ONE] = 0;
        return;
    }
    if (vorn_get_key_state(K_F4) && alt_held()) {
        quit_now();
        return;
    }
    queue_entry(c);
}

// The character a key gives on a US keyboard, or 0.
static int us_character(int s, bool shift) {
    // Letters and digits follow scancode order: 4 is a and 29 is z, 30 is 1 and 39 is 0, so 30
    // with Shift picks the exclamation mark.
    if (s >= 4 && s <= 29) return 'a' + (s - 4);
    if (s >= 30 && s <= 39) {
        static const char plain[] = "1234567890";
        static const char shifted[] = "!@#$%^&*()";
        return shift ? shifted[s - 30] : plain[s - 30];
    }
    switch (s) {
    case 44: return ' ';
    case 45: return shift ? '_' : '-';
    case 46: return shift ? '+' : '=';
    case 53: return shift ? '~' : '`';
    case 47: return shift ? '{' : '[';
    case 48: return shift ? '}' : ']';
    case 51: return shift ? ':' : ';';
    case 52: return shift ? '"' : '\'';
    case 49: return shift ? '|' : '\\';
    case 54: return shift ? '<' : ',';
    case 55: return shift ? '>' : '.';
    case 56: return shift ? '?' : '/';
    default: return 0;
    }
}

// Catches a key pressed and released between samplings. Only a slot at 0 is written, so a repeat
// mark of 3 survives.
static void set_if_up(int s) {
    if (s >= 0 && s < VORN_KEY_SLOTS && vornkey[s] == 0) vornkey[s] = 1;
}

// Handles hot keys first, then keys with a fixed control code, then Control chords. Other keys get
// their character from vorn_text_event or, with emulate_textinput, from the US table below.
void vorn_key_down_event(int s, int k) {
    uint32_t now = vorn_get_time();
    set_if_up(s);

    // The window hot keys act on the key itself: F11 types no character.
    if (s == K_F11) {
        if (!block_vornkey[K_F11]) {
            toggle_fullscreen();
            block_vornkey[K_F11] = 1;
        }
        return;
    }
    if (s == K_F4 && alt_held()) {
        quit_now();
        return;
    }

    int c = 0;
    switch (k) {
    case SDLK_RETURN: c = 13; break;
    case SDLK_BACKSPACE: c = 8; break;
    case SDLK_ESCAPE: c = 27; break;
    // Types nothing with Alt held or just after the window became active: activated at 5000, a Tab
    // at 5008 is dropped and one at 5010 gives 9. A time of 0 means no activation has been
    // recorded.
    case SDLK_TAB: c = (alt_held() || (last_inactive_time && !after(now, last_inactive_time + 10))) ? 0 : 9; break;
    case SDLK_KP_ENTER: c = 13; break;
    case SDLK_RIGHT: set_if_up(K_RIGHT); break;
    case SDLK_LEFT: set_if_up(K_LEFT); break;
    case SDLK_DOWN: set_if_up(K_DOWN); break;
    case SDLK_UP: set_if_up(K_UP); break;
    default: break;
    }
    if (ctrl_held() && !alt_held() && !held(K_LSHIFT) && !held(K_RSHIFT)) {
        if (k >= 'a' && k <= 'z') {
            c = k;
            // Maps the key code back to its slot: a is 97 and gives 4, z is 122 and gives 29. On
            // layouts that move letters, the slot of the letter is thus set besides that of the
            // physical key.
            set_if_up(k - 93);
        } else if (k >= '0' && k <= '9') {
            c = k;
            set_if_up(k == '0' ? 39 : 30 + (k - '1'));
        }
    }
    // AltGr never counts as Control.
    if (held(K_RALT)) vornkey[K_LCTRL] = vornkey[K_RCTRL] = 0;

    if (c) {
        // Returning here keeps a key that already has a code from being emulated as well.
        character_step(c);
        return;
    }
    if (!cconfig.emulate_textinput) return;
    int e = us_character(s, shift_held());
    // Held back until vorn_end_key_pass, which places these after the entries queued directly
    // during the pass.
    if (e && emulated_count < 64) emulated[emulated_count++] = e;
}

void vorn_text_event(const char *text) {
    // Ignored during emulation, or each key would type twice. Only single-byte text is accepted,
    // so a character that takes several bytes in UTF-8 is dropped.
    if (cconfig.emulate_textinput || !text || !text[0] || text[1]) return;
    // Some desktops also send the text of a Control or Alt chord; the key-down
    // already gave that key its meaning. AltGr (right Alt) still types.
    if ((ctrl_held() && !held(K_RALT)) || held(K_LALT)) return;
    character_step((unsigned char)text[0]);
}

// Adds a single -1 when nothing was typed but some key is new or repeating, so that vorn_readkey
// also wakes for keys such as the arrows. Emulated characters then fill whatever room the queue
// has, and the rest are discarded.
void vorn_end_key_pass(void) {
    if (!queued_this_pass && emulated_count == 0) {
        // Is any slot in state 3 (see slot_state)? Branch-free, so the compiler does many
        // slots at a time.
        int any = 0;
        for (int s = 0; s < VORN_KEY_SLOTS; s++)
            any |= (vornkey[s] != 0) & (block_vornkey[s] == 0) & ((last_vornkey[s] == 0) | (vornkey[s] == 3));
        if (any) queue_entry(-1);
    }
    if (cconfig.emulate_textinput)
        for (int i = 0; i < emulated_count && vornkey_buffer_pos < VORN_KEY_QUEUE; i++)
            vornkey_buffer[vornkey_buffer_pos++] = emulated[i];
    emulated_count = 0;
}
