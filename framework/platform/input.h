#pragma once
// Keys, typed characters, the mouse and game pads.
#include <stdint.h>

#define VORN_KEY_SLOTS 512
#define VORN_KEY_NAMES 311
#define VORN_KEY_QUEUE 32

// Key slots are scancodes (USB HID usages); slot 0 is the command key.
extern uint8_t vornkey[VORN_KEY_SLOTS];        // 0 up, 1 held, 3 pressed or repeat tick
extern uint8_t last_vornkey[VORN_KEY_SLOTS];   // vornkey before the latest sampling
extern uint8_t block_vornkey[VORN_KEY_SLOTS];  // reads as up until released
extern uint32_t next_press_t;                  // next repeat tick, one timer for all keys
extern uint32_t last_inactive_time;
extern int vornkey_buffer[VORN_KEY_QUEUE];  // typed characters; -1 = a key that typed nothing
extern int vornkey_buffer_pos;
extern char *vorn_key_name[VORN_KEY_NAMES];
extern char vorn_key_name_dat[VORN_KEY_NAMES][20];
extern int vorn_system_active;

int vorn_keys_init(void);
int vorn_keys_exit(void);
int vorn_get_key_state(int code);
// Blocks a key slot until it is seen up; slots outside 0..511 are refused
// (returns 1).
int vorn_block_key(int slot);
int vorn_keypressed(void);
int vorn_readkey(void);
int vorn_get_any_key_down(void);
int vorn_is_app_active(void);
int vorn_handle_system_messages(void);
void vorn_build_key_names(void);

int vorn_get_mouse(int *x, int *y, int *buttons);
void vorn_get_mouse_deltas(int *dx, int *dy);
void vorn_set_mouse(int x, int y);

int vorn_joystick_init(void);
int vorn_joystick_exit(void);
// The state of the pads opened at start-up, read once a pass.
void vorn_update_pads(void);
void vorn_get_joystick(int pad, int *x, int *y, int *buttons);
void vorn_get_joystick_axes(int pad, int ax, int ay, int *x, int *y);
int vorn_count_joysticks(void);
int vorn_count_joystick_buttons(int pad);
void add_sdl_controllers(void);
extern const char *controller_db_mapping[];

// ---- key-state seam -------------------------------------------------------
// The pump's steps, usable without the platform's events: a key array in
// place of the keyboard, and the clock of vorn_set_time_source (system.h).
//
// Replaces the keyboard for the sampling step: count entries of 0/1, indexed
// by slot; the modifier slots (224..231) give the modifier state. Null
// restores the keyboard.
void vorn_set_key_source(const uint8_t *keys, int count);
// Steps 3-6 of a pass: sample keys, modifiers, repeat tick, unblock.
void vorn_begin_key_pass(void);
// One key-down event (scancode, key code as the platform gives it: letters
// and digits are their ASCII codes, other keys VORN_KEYCODE(scancode)).
void vorn_key_down_event(int scancode, int keycode);
// One text-input event.
void vorn_text_event(const char *text);
// Steps 8-9: the -1 entry and the emulated characters of this pass.
void vorn_end_key_pass(void);
// The sleep at the start of a pump pass: the foreground sleep while the
// window has the input focus or when there is no window (headless), else the
// background sleep; at most 200 ms.
int vorn_pass_sleep_ms(void);
// Test seam for the framework's hot keys; null restores the real action.
// what: 1 toggle fullscreen, 2 quit now (Alt+F4).
void vorn_set_hotkey_hook(void (*hook)(int what));
#define VORN_KEYCODE(scancode) ((scancode) | (1 << 30))

// ---- mouse mapping, without the platform ----------------------------------
// Buttons from the platform's left, middle and right states, rmb_key and the
// key mouse buttons of vorn_state.
int vorn_map_mouse_buttons(int left, int middle, int right);
// Window position to back-page pixels through rectangle (rx, ry, rw, rh);
// leaves x and y alone when the rectangle has no area.
void vorn_map_mouse_position(int mx, int my, int rx, int ry, int rw, int rh, int bw, int bh, int *x, int *y);
