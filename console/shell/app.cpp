// The console as the framework's application: start-up, the update pass with
// its frame accumulator, the draw pass and shut-down.
#include "console/shell/shell.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/browser/kurio.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "console/machine/cpu.h"
#include "console/machine/memory_map.h"
#include "framework/config.h"
#include "framework/log.h"
#include "framework/pod.h"
#include "framework/stream.h"
#include "framework/vorn.h"
#include "sound/sound.h"

zento_app app;

// ---- injectable clock and process exit ------------------------------------

static zento_clock_func clock_func;
void zento_set_clock(zento_clock_func f) { clock_func = f; }
int zento_clock() { return clock_func ? clock_func() : (int)vorn_get_time(); }

static zento_exit_func exit_func;
void zento_set_exit_func(zento_exit_func f) { exit_func = f; }
void zento_exit_process(int status) {
    fflush(stdout);
    if (exit_func) {
        exit_func(status);
        return;
    }
    exit(status);
}

// SIGINT/SIGTERM end the main loop after the current pass, so shut-down runs
// in order and config.txt and the log are written. A running cart stops at its
// next count hook, so that pass comes at once.
// Under -x the signal also makes the exit status non-zero (128 + signal).
static volatile sig_atomic_t quit_signal;
static void on_quit_signal(int sig) {
    quit_signal = sig;
    zento_quit_request = 1;
}

int zento_exec_status;

static void install_quit_signals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// ---- module statics of the update pass ------------------------------------

// Start-up sets it, so the time start-up took is not owed as frames.
static int previous_time;
static int frame_flipper;

// While a cart runs with nothing over its picture, what the draw pass makes
// changes only with a machine frame or a carried-out command: passes between
// those keep the last picture on the back page instead of making it again.
// picture_serial counts the update passes that may have changed it.
static unsigned picture_serial, composed_serial;
static int composed_plain;  // the back page holds a plain running picture

static void picture_may_change() { picture_serial++; }

// What the last plain picture was made from, as its making left it. A frame
// that leaves all of it as it was would make the same picture again.
struct picture_inputs {
    const vorn_bitmap *screen;
    int screen_pal[16];
    int screen_mode, hidden_display, program_running, holdframe;
    uint8_t display_code[4];
};
// The draw pass (and start-up) counts its writes to the recorder's source: a frame with
// none since the last one recorded repeats it.
static unsigned video_source_writes, video_source_recorded = ~0u;

static picture_inputs composed_inputs;
static uint8_t composed_screen[128 * 128];

static bool plain_screen(const vorn_bitmap *b) {
    return vorn_bitmap_has_pixels(b) && b->width == 128 && b->height == 128 && b->depth == 8;
}

static picture_inputs current_picture_inputs() {
    const zento_machine &m = pstate;
    picture_inputs in;
    memset(&in, 0, sizeof in);  // compared whole, padding included
    in.screen = m.screen;
    memcpy(in.screen_pal, m.draw_state.screen_pal, sizeof in.screen_pal);
    in.screen_mode = m.draw_state.screen_mode;
    in.hidden_display = m.draw_state.hidden_display;
    in.program_running = m.cart_program_running;
    in.holdframe = m.holdframe;
    memcpy(in.display_code, m.ram_shadow + 0x5F60, sizeof in.display_code);
    return in;
}

// A bitmap as vorn_create_bitmap made it has its rows one after another in
// its pixels: one compare of the whole block, without reading the 128 row
// pointers on every pass.
static bool rows_in_order(const vorn_bitmap *b) {
    return b->rows[0] == b->pixels && b->rows[127] == b->pixels + 127 * 128;
}

static bool picture_inputs_kept() {
    if (!plain_screen(pstate.screen)) return false;
    picture_inputs now = current_picture_inputs();
    if (memcmp(&now, &composed_inputs, sizeof now) != 0) return false;
    if (rows_in_order(pstate.screen))
        return memcmp(pstate.screen->pixels, composed_screen, sizeof composed_screen) == 0;
    for (int y = 0; y < 128; y++)
        if (memcmp(pstate.screen->rows[y], composed_screen + y * 128, 128) != 0) return false;
    return true;
}

static void keep_picture_inputs() {
    composed_inputs = current_picture_inputs();
    if (!plain_screen(pstate.screen)) return;
    if (rows_in_order(pstate.screen)) {
        memcpy(composed_screen, pstate.screen->pixels, sizeof composed_screen);
        return;
    }
    for (int y = 0; y < 128; y++) memcpy(composed_screen + y * 128, pstate.screen->rows[y], 128);
}

void zento_reset_frame_clock() {
    previous_time = zento_clock();
    frame_flipper = 0;
}

// ---- start-up -------------------------------------------------------------

static const char *const appdata_folders[] = {
    "carts/", "backup/", "cdata/", "cstore/", "plates/", "bbs/", "bbs/carts/", "bbs/labels/",
};

// A folder is kept when a directory search on it succeeds ("." counts).
static int folder_searchable(const char *path) {
    if (!path[0]) return 0;
    vorn_find_data fd;
    memset(&fd, 0, sizeof fd);
    int found = vorn_find_first(path, "*", &fd, 0x4000) == 0;
    vorn_find_close(&fd);
    return found;
}

int init_path(char *path, const char *default_sub) {
    if (folder_searchable(path)) return 0;
    vorn_prefix_with_appdata_path(default_sub, path);
    return 1;
}

int vorn_main_init(int argc, char **argv) {
    // 1. records, title, config hooks
    memset(&app, 0, sizeof app);
    set_default_app_config();
    vorn_set_application_title("zento");
    vorn_set_load_config_func(zento_load_config);
    vorn_set_save_config_func(zento_save_config);
    memset(&pstate, 0, sizeof pstate);

    // 2. framework, then the console's own options
    install_quit_signals();  // before the platform starts, so it keeps them
    vorn_init();
    process_arguments(argc, argv);

    // 3. folders in the application data folder
    char path[ZENTO_PATH_LEN];
    for (const char *sub : appdata_folders) vorn_mkdir(vorn_prefix_with_appdata_path(sub, path));

    // 4. window size
    if (cconfig.window_size[0] < 32 || cconfig.window_size[1] < 32) {
        cconfig.window_size[0] = 580;
        cconfig.window_size[1] = 540;
    }
    vorn_set_window_size(cconfig.window_size[0], cconfig.window_size[1]);

    // 5. cart and save-data folders
    init_path(pstate.root_path, "carts/");
    init_path(pstate.cdata_path, "cdata/");

    // 6. editor state
    init_editor_state();
    set_view(0);

    // 7. live cart
    pstate.live_cart = vorn_create_zento_cart();

    // 8. data pod beside the executable
    vorn_prefix_with_program_path("data.pod", path);
    if (zento_load_data_pod(path) != 0) {
        zento_exit_process(1);
        return 1;
    }

    // A cart named for -x or -run that does not load ends the program here,
    // before the window opens; step 16 loads it.
    if ((pstate.exec_mode || zento_runs_named_cart()) && zento_check_command_line_cart() != 0) {
        zento_exit_process(1);
        return 1;
    }

    // 9. window title
    vorn_set_window_title("ZENTO");
    const char *title = get_embedded_cart_title();
    if (title && title[0]) vorn_set_window_title(title);

    // 10. screen, icon, palette. The platform keeps the icon it was given for
    // every window it makes; hand it this run's icon before the window is
    // made, so that a restart in the same process never shows a freed one.
    vorn_bitmap *icon = (vorn_bitmap *)cpod_get_item(pstate.gfx_pod, 6, CPOD_BITMAP);
    vorn_set_window_icon(icon);
    vorn_set_screen(128, 128, 8, 0x100);
    vorn_set_window_icon(icon);
    uint8_t *pal = (uint8_t *)cpod_get_item(pstate.gfx_pod, 1, CPOD_PALETTE);
    if (pal) vorn_set_palette(pal);

    // 11. machine bitmaps
    pstate.screen = vorn_create_bitmap(128, 128, 8);
    pstate.display = vorn_create_bitmap(128, 128, 8);
    app.video_source = vorn_create_bitmap(128, 128, 8);
    video_source_writes++;
    pstate.work_1x1 = vorn_create_bitmap(1, 1, 8);
    pstate.work_8x8 = vorn_create_bitmap(8, 8, 8);
    for (int i = 0; i < ZENTO_NUM_UNDO_BITMAPS; i++) pstate.undo_bitmaps[i] = vorn_create_bitmap(128, 128, 8);

    // 12. the loaded-cart slot
    pitem = vorn_create_zento_cart();

    // 13. splash or boot animation
    if (load_splash_bmp())
        pstate.machine_mode = ZENTO_MODE_SPLASH;
    else
        boot_init();

    // 14. code tabs, hash of the loaded cart
    zento_create_code_tabs(65538);
    pstate.cart_file_name[0] = 0;
    if (pitem) hash_cart(pitem, pstate.cart_hash);

    // 15. sound, cart browser
    vorn_sound_init(16);
    vorn_sound_set_machine_words(pstate.audio_fx, &pstate.music_mask);
    __atomic_store_n(&cconfig.synth_mode, 1, __ATOMIC_RELAXED);  // the device is open: the callback reads it
    kurio_init();

    // 16. -x: load the named cart and run it at once. -run with a name: the
    // same load now, so a bad name ends the program before the boot, and the
    // cart runs after the boot in the head cart's place.
    if (pstate.exec_mode || zento_runs_named_cart()) {
        if (zento_load_command_line_cart() != 0) {
            zento_exit_process(1);
            return 1;
        }
        app.cmdline_cart_loaded = 1;
        if (pstate.exec_mode) {
            pstate.machine_mode = ZENTO_MODE_CONSOLE;
            pstate.pending_command = ZENTO_CMD_RUN;
        }
    }
    // The first pass owes one machine frame: a cart run with -x starts at
    // once instead of a frame's time after the clock began.
    zento_reset_frame_clock();
    app.frame_accumulator = 0x10000;
    composed_plain = 0;
    return 0;
}

// ---- the update pass ------------------------------------------------------

int zento_frame_accumulate(int accumulator, int rate, int elapsed_ms, int glitch_test) {
    int64_t step = ((int64_t)elapsed_ms * 65536) / 1000;  // truncates toward zero
    int64_t acc = (int64_t)accumulator + (int64_t)rate * step;
    if (glitch_test) return 0x10000;
    if (acc < 0) acc = 0;
    if (acc > 0x40000) acc = 0x40000;
    return (int)acc;
}

int zento_audio_pause_next(int count, int mode, int pause_menu_open, int peek_5f2f) {
    if (mode == ZENTO_MODE_RUNNING) {
        if (peek_5f2f == 1) return 1;
        if (pause_menu_open && peek_5f2f != 2) return 1;
    }
    if (count >= 1 && count <= 4) return count + 1;
    return 0;
}

static int player0_button_held() {
    for (int b = 0; b < 7; b++)
        if (pstate.button_state.held[0][b]) return 1;
    return 0;
}

static void hand_frame_to_recorder() {
    if (video_source_recorded == video_source_writes && repeat_video_frame()) return;
    record_video_frame(app.video_source);
    video_source_recorded = video_source_writes;
}

static void run_machine_frame() {
    zento_machine &m = pstate;
    // A cart that called keyconfig() is not resumed while the sub-screen shows.
    int held = keyconfig_holds_cart();
    if (m.machine_mode != ZENTO_MODE_RUNNING || held) {
        update_buttons();
        read_buttons();
        int sub = m.sub_screen;
        if (sub == ZENTO_SUB_KEYCONFIG)
            keyconfig_update();
        else if (sub == ZENTO_SUB_KURIO)
            kurio_update();
        else
            zento_console_update();
        if (!held) m.hold_frames = 0;
    }
    int skip_to_end = 0;
    if (!held && m.machine_mode == ZENTO_MODE_RUNNING && app.download_state < ZENTO_DL_RUNNING) {
        if (m.hold_frames > 0) {
            m.hold_frames--;
            skip_to_end = 1;
        } else {
            process_running_keypresses();
            if (m.main_loop_kind < ZENTO_MAINLOOP_GENERATED) {
                update_buttons();
                read_buttons();
                m.cart_frame++;
            }
            if (m.reset_glitch_step < 3) {
                run_slice();
                if (m.holdframe) app.holdframe_drop_request = 1;
            }
        }
    } else if (!held && m.machine_mode == ZENTO_MODE_RUNNING) {
        update_buttons();
        read_buttons();
        update_load_download();
        if (m.hold_frames > 10) m.hold_frames--;
    }
    if (!skip_to_end) {
        if (m.machine_mode == ZENTO_MODE_BOOT) {
            move_boot();
        } else if (m.machine_mode == ZENTO_MODE_SPLASH) {
            if (vorn_get_any_key_down() || player0_button_held()) boot_init();
        }
    }
    update_reset_glitch();
    app.frame_accumulator -= 0x10000;
    m.frame_counter++;
    m.spinner_counter++;
    frame_flipper ^= 1;
    if (m.current_fps == 30 || frame_flipper == 0) hand_frame_to_recorder();
    picture_may_change();
}

int vorn_main_update() {
    zento_machine &m = pstate;

    if (quit_signal) {
        vorn_quit = 1;
        if (m.exec_mode && zento_exec_status == 0) zento_exec_status = 128 + (int)quit_signal;
    }

    // 1. glitch test mode
    if (app.glitch_test_counter) {
        if (m.machine_mode == ZENTO_MODE_RUNNING) {
            app.glitch_test_counter++;
            if (app.glitch_test_counter == 12) m.reset_glitch_step = 1;
        }
        if (m.pending_command == ZENTO_CMD_RUN) {
            save_png_screenshot(m.display);
            app.glitch_test_counter = 1;
            app.glitch_count++;
            if (app.glitch_count >= 48) zento_exit_process(0);
        }
    }

    // 2. sound toggle (works with Alt held too)
    if (vorn_get_key_state(-5) && vorn_get_key_state(16) == 3) toggle_mute();

    // 3. forced buttons: none
    for (int p = 0; p < ZENTO_NUM_PLAYERS; p++) m.button_state.forced[p] = -1;

    // 4. the pending command; under -x a cart that did not start (its
    // compile failed or broke a limit) or was stopped by a reported error
    // ends the program with a failure
    int command = m.pending_command;
    process_command();
    if (command != ZENTO_CMD_NONE) picture_may_change();
    if (m.exec_mode) {
        int failed = command == ZENTO_CMD_ERROR || (command == ZENTO_CMD_RUN && m.machine_mode != ZENTO_MODE_RUNNING);
        if (failed) {
            if (zento_exec_status == 0) zento_exec_status = 1;
            vorn_quit = 1;
        }
    }

    keyconfig_watch_shortcuts();

    // 5. outside a running cart
    if (m.machine_mode != ZENTO_MODE_RUNNING) {
        __atomic_store_n(&vorn_state.paused, 0, __ATOMIC_RELAXED);  // the audio callback reads it
        app.pause_menu_open = 0;
        m.current_fps = 30;
    }

    // 6. frame accounting
    int now = zento_clock();
    int paused = vorn_state.paused || app.pause_menu_open;
    int rate = paused ? 30 : m.current_fps;
    app.frame_accumulator =
        zento_frame_accumulate(app.frame_accumulator, rate, now - previous_time, app.glitch_test_counter != 0);
    previous_time = now;

    if (paused) {
        // 7. the cart is not resumed, but buttons and the recorder go on
        if (app.frame_accumulator > 0xFFFF) {
            update_buttons();
            read_buttons();
            process_running_keypresses();
            process_paused_keypresses();
            app.frame_accumulator -= 0x10000;
            hand_frame_to_recorder();
            picture_may_change();
        }
    } else if (app.frame_accumulator > 0xFFFF) {
        // 8. one machine frame
        run_machine_frame();
    }

    // 9. a listing that waits for more lines
    if (m.machine_mode == ZENTO_MODE_CONSOLE && m.ls_phase != 0 && m.ls_lines_left > 0) {
        zento_list_files();
        if (m.ls_phase != 0 && m.ls_lines_left > 0) zento_list_files();
        picture_may_change();
    }

    // 10. Escape toggles the pause menu (the key configuration over a held
    // cart takes Escape itself)
    if (m.machine_mode == ZENTO_MODE_RUNNING && !keyconfig_holds_cart() && vorn_get_key_state(41) == 3) {
        picture_may_change();
        if (app.pause_menu_open) {
            app.pause_menu_open = 0;
        } else {
            open_paused_menu();
        }
    }

    // 11. capture hot keys
    process_hot_keys();

    // 12. injected key states
    if (app.inject_keys) {
        memcpy(vornkey, app.injected_keys, sizeof app.injected_keys);
        app.inject_keys = 0;
    }

    // 13. spinner
    if (m.hold_frames == 0 && app.download_state < ZENTO_DL_RUNNING) m.spinner_counter = 0;

    // 14. audio-pause rule
    int v = m.machine_mode == ZENTO_MODE_RUNNING ? zento_peek(&pstate, pstate.live_cart, 0x5F2F) : 0;
    // A cart held by the key configuration is silent, as under the pause menu.
    int count = zento_audio_pause_next(vorn_state.audio_pause_count, m.machine_mode,
                                       app.pause_menu_open || keyconfig_holds_cart(), v);
    __atomic_store_n(&vorn_state.audio_pause_count, count, __ATOMIC_RELAXED);  // the audio callback reads it
    return 0;
}

// ---- the draw pass --------------------------------------------------------

static bool plain_running_picture() {
    const zento_machine &m = pstate;
    return m.machine_mode == ZENTO_MODE_RUNNING && !app.pause_menu_open && !vorn_state.paused &&
        !app.glitch_test_counter && m.hold_frames == 0 && app.download_state < ZENTO_DL_RUNNING &&
        !keyconfig_holds_cart() && zento_clock() >= app.message_end;
}

static vorn_bitmap *ensure_back_page(int w, int h) {
    vorn_bitmap *bp = vorn_back_page;
    if (!bp || bp->width != w || bp->height != h || bp->depth != 8) {
        vorn_destroy_bitmap(bp);
        vorn_back_page = bp = vorn_create_bitmap(w, h, 8);
    }
    return bp;
}

int vorn_main_draw() {
    zento_machine &m = pstate;
    int start = zento_clock();
    if (m.pending_command != ZENTO_CMD_NONE) return 0;  // window keeps the last frame
    bool plain = plain_running_picture();
    vorn_bitmap *page = vorn_back_page;
    if (plain && composed_plain && page && page->width == 128 && page->height == 128 && page->depth == 8 &&
        (composed_serial == picture_serial || picture_inputs_kept())) {
        composed_serial = picture_serial;
        app.draw_time = zento_clock() - start;
        return 0;
    }
    composed_plain = plain;
    composed_serial = picture_serial;

    if (m.machine_mode == ZENTO_MODE_SPLASH) {
        if (app.splash) {
            vorn_bitmap *bp = ensure_back_page(app.splash->width, app.splash->height);
            vorn_clear_bitmap(bp);
            vorn_blit(app.splash, bp, 0, 0, 0, 0, app.splash->width, app.splash->height);
        } else if (vorn_back_page) {
            vorn_clear_bitmap(vorn_back_page);
        }
        app.draw_time = zento_clock() - start;
        return 0;
    }

    vorn_bitmap *bp = ensure_back_page(128, 128);
    vorn_clear_bitmap(bp);
    if (m.machine_mode == ZENTO_MODE_CONSOLE) {
        if (m.sub_screen == ZENTO_SUB_KEYCONFIG)
            keyconfig_draw();
        else if (m.sub_screen == ZENTO_SUB_KURIO)
            kurio_draw();
        else if (m.pending_command != ZENTO_CMD_RUN)
            draw_command_string(1, 1);
    }

    int downloading = app.download_state >= ZENTO_DL_RUNNING;
    if (m.machine_mode == ZENTO_MODE_RUNNING && downloading && !m.cart_program_running) {
        vorn_blit(m.screen, m.display, 0, 0, 0, 0, 128, 128);
    } else if (m.hold_frames == 0 && !m.holdframe) {
        blit_zento_back_page_to_zento_screen();
    }

    vorn_blit(m.display, bp, 0, 0, 0, 0, 128, 128);
    vorn_gui_broadcast(7, 0);  // the draw message; the list is empty in this system
    // Over a held cart the sub-screen covers its picture and leaves its
    // screen memory as the cart drew it.
    int held = keyconfig_holds_cart();
    if (held) keyconfig_draw_on(bp);
    if (app.pause_menu_open) draw_paused_menu(bp);

    if (!held && m.hold_frames >= 1 && m.machine_mode == ZENTO_MODE_RUNNING && m.cart_program_running) {
        int item;
        if (downloading || (app.message_end != 0 && strcmp(app.message_text, "download failed") == 0))
            item = 229 + (m.spinner_counter / 2) % 16;
        else
            item = 212 + (m.spinner_counter / 2) % 12;
        vorn_bitmap *spr = (vorn_bitmap *)cpod_get_item(m.gfx_pod, item, CPOD_BITMAP);
        if (spr) vorn_draw_sprite(spr, bp, 0, 0, 3, 3, 12, 12);
    }

    if (app.video_source) {
        vorn_blit(bp, app.video_source, 0, 0, 0, 0, 128, 128);
        video_source_writes++;
    }
    draw_message_bar(bp);
    if (plain) keep_picture_inputs();
    app.draw_time = zento_clock() - start;
    return 0;
}

// ---- shut-down ------------------------------------------------------------

// Everything start-up made goes back, so the framework's item count at exit
// shows leaks. Carts silence their own sounds before they go.
void zento_free_machine() {
    zento_machine &m = pstate;
    zento_close_lua_state();
    zento_destroy_code_tabs();
    vorn_destroy_zento_cart(pitem);
    pitem = nullptr;
    vorn_destroy_zento_cart(m.live_cart);
    m.live_cart = nullptr;
    vorn_bitmap **bitmaps[] = {&m.screen, &m.display, &m.work_1x1, &m.work_8x8, &app.video_source, &app.splash};
    for (vorn_bitmap **b : bitmaps) {
        vorn_destroy_bitmap(*b);
        *b = nullptr;
    }
    for (vorn_bitmap *&b : m.undo_bitmaps) {
        vorn_destroy_bitmap(b);
        b = nullptr;
    }
    zento_free_video_clip();
    kurio_free_lists();
    zento_free_data_pod();
}

int vorn_main_exit() {
    keyconfig_quit();  // before the framework saves config.txt
    save_cdata();
    if (pstate.ls_search) {
        vorn_find_close(pstate.ls_search);
        pstate.ls_phase = 0;
    }
    gpio_close();
    zento_free_machine();
    vorn_exit();
    return 0;
}

// ---- entry points without effect in this system ---------------------------

void set_view(int) {}
void move_keyboard_cursor() {}
void draw_code_tab_preview() {}
void invalidate_capacity_cache() {}
void set_code_tab(int) {}
void open_filesystem() {}
void do_file_test() {}

void blah(int16_t *samples, int n) {
    printf("post mix len: %d samples\n", n);
    for (int i = 0; i < n; i += 2) samples[i] = 0;
}
