// The main loop, start-up and shut-down.
#include "framework/main.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "framework/config.h"
#include "framework/graphics/font.h"
#include "framework/graphics/gui.h"
#include "framework/log.h"
#include "framework/memory.h"
#include "framework/platform/input.h"
#include "framework/platform/system.h"
#include "framework/platform/video.h"
#include "framework/random.h"
#include "framework/sound_records.h"

// Drives the program from start to finish. vorn_main runs the application's init, then repeats
// vorn_main_pass until vorn_quit is set, and ends in vorn_exit. vorn_init and vorn_exit are a pair
// guarded by vorn_inited, so a repeated call of either returns at once. The application and the
// sound code are reached through two tables of function pointers, and the rest of the state lives
// in these globals.
vorn_state_t vorn_state;
int vorn_quit = 0;
char vorn_argv0[VORN_ARGV0_SIZE];
int vorn_argc = 0;
char **vorn_argv = nullptr;
int vorn_inited = 0;
int vorn_console_flag = 0;
int vorn_skip_frame_flag = 0;
int vorn_gui_pass_guard = 0;
int vorn_last_mouse_x = 0, vorn_last_mouse_y = 0;
uint32_t vorn_start_time = 0;
vorn_app_funcs_t vorn_app_funcs = {vorn_main_init, vorn_main_update, vorn_main_draw, vorn_main_exit};
// All null until filled in. Each call through this table is checked first, so the loop and the
// shut-down also work without sound.
vorn_sound_calls_t vorn_sound_calls;

// Kept outside vorn_state because vorn_init zeroes that struct and then copies this title in.
static char pending_title[VORN_TITLE_SIZE] = "vorn";

static void default_exit_process(int status) { exit(status); }
static vorn_exit_process_func_t exit_process = default_exit_process;

// Null puts the default, exit(), back.
void vorn_set_exit_process_func(vorn_exit_process_func_t f) { exit_process = f ? f : default_exit_process; }

// Cuts text to size - 1 characters and always ends it with a zero; null counts as empty. size must
// be at least 1.
static void copy_text(char *out, size_t size, const char *text) {
    if (!text) text = "";
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = 0;
}

static void gui_pass(void) {
    // A handler run by vorn_process_gui may call vorn_handle_messages, which comes back here; the
    // guard stops the GUI from being entered twice.
    if (vorn_gui_pass_guard) return;
    vorn_gui_pass_guard = 1;
    vorn_process_gui();
    vorn_gui_pass_guard = 0;
}

void vorn_main_pass(void) {
    // Cleared before update and draw, so a vorn_skip_frame call made in either stands until the
    // next pass.
    vorn_skip_frame_flag = 0;
    vorn_app_funcs.update();
    vorn_app_funcs.draw();
    vorn_blit_back_page();
    vorn_handle_system_messages();
    gui_pass();
    vorn_get_mouse(&vorn_last_mouse_x, &vorn_last_mouse_y, nullptr);
    if (vorn_sound_calls.update_music_fading) vorn_sound_calls.update_music_fading();
    if (vorn_sound_calls.audio_rec_update) vorn_sound_calls.audio_rec_update();
}

int vorn_main(int argc, char **argv) {
    vorn_set_argv0(argc > 0 && argv ? argv[0] : "");
    vorn_argc = argc;
    // Only the pointer is kept, so argv must stay valid for vorn_init and vorn_restart to use
    // later.
    vorn_argv = argv;
    vorn_app_funcs.init(argc, argv);
    vorn_quit = 0;  // a quit asked for during start-up is dropped
    // The test comes last, so at least one pass runs.
    do {
        vorn_main_pass();
    } while (!vorn_quit);
    vorn_exit();
    return 0;
}

// The name is logged before the call, so if a step hangs or crashes, the log ends with that step.
#define LOG_RUN(fn)           \
    do {                      \
        vorn_debug(#fn "\n"); \
        fn();                 \
    } while (0)

int vorn_init(void) {
    if (vorn_inited) return 0;
    vorn_items_created = 0;
    memset(&vorn_state, 0, sizeof vorn_state);
    copy_text(vorn_state.application_title, VORN_TITLE_SIZE, pending_title);
    copy_text(vorn_state.window_title, VORN_TITLE_SIZE, pending_title);
    vorn_state.title = vorn_state.window_title;

    vorn_config_default();
    // The logs are opened next and their place depends on the home folder in cconfig, so the
    // arguments have to be read before that.
    if (vorn_argc > 0 && vorn_argv) vorn_process_arguments(vorn_argc, vorn_argv);

    vorn_open_logs();
    vorn_debug(">vorn_init\n");
    vorn_debug("platform: Linux\n");

    vorn_config_load();
    // Taken between loading and the arguments: cconfig0 holds the settings as loaded, without
    // command line changes or the new session count.
    cconfig0 = cconfig;
    // Read a second time so that the command line wins over the loaded settings.
    if (vorn_argc > 0 && vorn_argv) vorn_process_arguments(vorn_argc, vorn_argv);

    if (!vorn_console_flag) {
        LOG_RUN(vorn_system_init);
        LOG_RUN(vorn_reset_timer);
        LOG_RUN(vorn_gui_init);
        LOG_RUN(vorn_keys_init);
        LOG_RUN(vorn_text_init);
        LOG_RUN(vorn_video_init);
        LOG_RUN(vorn_mouse_init);
        LOG_RUN(vorn_joystick_init);
    }
    vorn_srand(0);
    cconfig.sessions++;
    vorn_debug("<ok\n");
    vorn_inited = 1;
    return 0;
}

int vorn_exit(void) {
    if (!vorn_inited) return 0;
    vorn_inited = 0;  // a nested call returns at once
    vorn_debug(">vorn_exit\n");
    vorn_debug("cmusic_stop\n");
    if (vorn_sound_calls.music_stop) vorn_sound_calls.music_stop(nullptr, 0);
    vorn_debug("vorn_main_exit\n");
    vorn_app_funcs.exit();
    vorn_debug("vorn_config_save\n");
    // Saved after the application's exit function, so settings it changes there are kept.
    vorn_config_save();
    vorn_debug("vorn_sound_exit\n");
    if (vorn_sound_calls.sound_exit) vorn_sound_calls.sound_exit();
    LOG_RUN(vorn_video_exit);
    LOG_RUN(vorn_joystick_exit);
    vorn_debug("vorn_system_exit\n");
    if (!vorn_console_flag) {
        vorn_text_exit();
        vorn_keys_exit();
        vorn_gui_exit();
        vorn_system_exit();
    }
    vorn_debugf("vorn_items_created: %d\n", vorn_items_created.load());
    vorn_debug("<ok\n");
    // Closed last, so that every step above can still be logged.
    vorn_close_logs();
    return 0;
}

int vorn_restart(void) {
    // Clears vorn_inited, without which a vorn_init call made by the init function would do
    // nothing.
    vorn_exit();
    return vorn_app_funcs.init(vorn_argc, vorn_argv);
}

// The second half of vorn_main_pass, without update, draw or the page blit, for code that waits in
// a loop of its own. Returns the result of vorn_handle_system_messages.
int vorn_handle_messages(void) {
    int r = vorn_handle_system_messages();
    gui_pass();
    vorn_get_mouse(&vorn_last_mouse_x, &vorn_last_mouse_y, nullptr);
    if (vorn_sound_calls.update_music_fading) vorn_sound_calls.update_music_fading();
    if (vorn_sound_calls.audio_rec_update) vorn_sound_calls.audio_rec_update();
    return r;
}

void vorn_set_application_title(const char *text) {
    // Too late once vorn_init has copied the title.
    if (vorn_inited) return;
    copy_text(pending_title, sizeof pending_title, text);
}

void vorn_set_window_title(const char *text) {
    if (!text) {
        vorn_state.title = nullptr;
        return;
    }
    copy_text(vorn_state.window_title, VORN_TITLE_SIZE, text);
    vorn_state.title = vorn_state.window_title;
}

void vorn_set_argv0(const char *text) { copy_text(vorn_argv0, sizeof vorn_argv0, text); }

void vorn_set_paused(int v) { __atomic_store_n(&vorn_state.paused, v, __ATOMIC_RELAXED); }  // the callback reads it

uint32_t vorn_reset_timer(void) {
    vorn_start_time = vorn_get_time();
    return vorn_start_time;
}

uint32_t vorn_get_elapsed_time(void) {
    uint32_t now = vorn_get_time();
    // If the clock reads less than the start, the unsigned difference would be huge. The start
    // moves to now instead: start 5000 and now 4990 give 0, and a call at 5010 then gives 20.
    if (now < vorn_start_time) {
        vorn_start_time = now;
        return 0;
    }
    return now - vorn_start_time;
}

int vorn_console_program(void) {
    vorn_console_flag = 1;
    return 0;
}

void vorn_skip_frame(void) { vorn_skip_frame_flag = 1; }

void vorn_set_application_icon(void) {}

void vorn_fatal_error(const char *text) {
    // Fetched and printed before vorn_exit, as shutting down may change the pending error.
    const char *sdl = vorn_get_error_plat();
    if (sdl && *sdl) {
        printf("SDL Error: %s\n", sdl);
        fflush(stdout);
        vorn_clear_error_plat();
    }
    if (!text) text = "";
    printf("\n\n** FATAL ERROR: %s\n\n", text);
    fflush(stdout);
    vorn_debugf("\n\n** FATAL ERROR: %s\n\n", text);
    vorn_exit();
    // A failure is never reported as success.
    exit_process(1);
    // Reached only when a replacement set by vorn_set_exit_process_func returns.
    abort();
}
