// Hot keys of the update pass: screenshots, GIF capture and the sound toggle.
#include <stdio.h>

#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "console/shell/shell_ui.h"
#include "framework/config.h"
#include "framework/platform/system.h"
#include "framework/vorn.h"
#include "sound/sound.h"

enum { KEY_F1 = 58, KEY_CTRL = -5, KEY_ALT = -4 };
enum { KEY_1 = 30, KEY_M = 16, KEY_RETURN = 40, KEY_KP_ENTER = 88, KEY_F4 = 61, KEY_F11 = 68 };
enum { HOT_NONE, HOT_SCREENSHOT, HOT_VIDEO_START, HOT_VIDEO_SAVE };

static constexpr int f_key(int n) { return KEY_F1 + n - 1; }
static constexpr int digit_key(int d) { return d == 0 ? 39 : 29 + d; }

// The last key pressed in this order decides.
struct hot {
    int key, needs_ctrl, action;
};
static const hot hot_order[] = {
    {f_key(6), 0, HOT_SCREENSHOT},
    {f_key(1), 0, HOT_SCREENSHOT},
    {f_key(7), 0, HOT_NONE},
    {f_key(2), 0, HOT_NONE},
    {f_key(8), 0, HOT_VIDEO_START},
    {f_key(3), 0, HOT_VIDEO_START},
    {f_key(9), 0, HOT_VIDEO_SAVE},
    {f_key(4), 0, HOT_VIDEO_SAVE},
    {f_key(10), 0, HOT_NONE},
    {f_key(5), 0, HOT_NONE},
    {digit_key(6), 1, HOT_SCREENSHOT},
    {digit_key(7), 1, HOT_NONE},
    {digit_key(8), 1, HOT_VIDEO_START},
    {digit_key(9), 1, HOT_VIDEO_SAVE},
    {digit_key(0), 1, HOT_NONE},
};

int zento_shortcut_key(int key) {
    int alt = vorn_get_key_state(KEY_ALT) != 0, ctrl = vorn_get_key_state(KEY_CTRL) != 0;
    // the window's own: fullscreen, quit, the frame counter, the sound
    if (key == KEY_F11) return 1;
    if (alt && (key == KEY_RETURN || key == KEY_KP_ENTER || key == KEY_F4)) return 1;
    if (ctrl && (key == KEY_1 || key == KEY_M)) return 1;
    if (alt) return 0;
    for (const hot &h : hot_order)
        if (h.key == key && h.action != HOT_NONE && (!h.needs_ctrl || ctrl)) return 1;
    return 0;
}

void toggle_mute() {
    // The audio callback reads the volumes: each is stored whole.
    int v = cconfig.sound_volume == 0 ? 256 : 0;
    __atomic_store_n(&cconfig.sound_volume, v, __ATOMIC_RELAXED);
    __atomic_store_n(&cconfig.music_volume, v, __ATOMIC_RELAXED);
    vorn_set_sound_volume(cconfig.sound_volume);
    vorn_set_music_volume(cconfig.music_volume);
    show_message(cconfig.sound_volume == 0 ? "sound off" : "sound on", 1000);
}

void process_hot_keys() {
    if (vorn_get_key_state(KEY_ALT)) return;
    int ctrl = vorn_get_key_state(KEY_CTRL) != 0;
    int action = HOT_NONE;
    for (const hot &h : hot_order)
        if ((!h.needs_ctrl || ctrl) && vorn_get_key_state(h.key) == 3) action = h.action;
    // Captures go to the desktop folder, which falls back to the pictures
    // and home folders: the message says which one took the file.
    char saved[64];
    switch (action) {
    case HOT_SCREENSHOT:
        if (save_png_screenshot(pstate.display) == 0) {
            snprintf(saved, sizeof saved, "saved screenshot to %s", vorn_desktop_folder_name());
            show_message(saved, 1000);
        } else {
            show_message("** failed to save screenshot", 1500);
        }
        break;
    case HOT_VIDEO_START:
        reset_video();
        show_message("set video starting point", 1000);
        break;
    case HOT_VIDEO_SAVE:
        if (save_gif() == 0) {
            snprintf(saved, sizeof saved, "saved video to %s", vorn_desktop_folder_name());
            show_message(saved, 1000);
        } else {
            show_message("** failed to save video", 1500);
        }
        break;
    default: break;
    }
}
