#pragma once
// The shell: the application record `app`, the four application callbacks
// and the console's settings. Fields are appended at the end of zento_app.
#include <stdint.h>

struct vorn_bitmap;
struct vorn_file;

#define ZENTO_NUM_BUTTON_KEYS 13
#define ZENTO_CSTORE_NAMES_LEN 262144

// download_state
enum {
    ZENTO_DL_IDLE = 0,
    ZENTO_DL_RUNNING = 1,
    ZENTO_DL_FINISHED = 2,
    ZENTO_DL_FAILED = 3,
};

// A word the download worker writes while the main thread reads it: each
// access is whole (release on write, acquire on read), and the record that
// holds it stays plain to zero.
struct zento_shared_int {
    int value;
    operator int() const { return __atomic_load_n(&value, __ATOMIC_ACQUIRE); }
    zento_shared_int &operator=(int v) {
        __atomic_store_n(&value, v, __ATOMIC_RELEASE);
        return *this;
    }
};

struct zento_app {
    // The small fields first, the large records after them: an idle pass
    // reads a few of these on every pass, and they share a page.
    int cmdline_cart_loaded;  // the -x cart was loaded
    int run_flag;             // -run, -x
    int kurio_flag;           // -kurio
    int joystick_index;
    int png_cart_error;   // 0 none, 1 not a PNG, 2 wrong size, 3 future version
    int button_keys[16];  // 13 used; 0 = default key
    int button_keys_backup[16];
    int live_notes;
    int screenshot_scale;
    int gif_scale;
    int cursor_snap;
    int gif_len;
    int gui_theme;
    int gpio_base;
    int shift_glyphs;
    void *download_thread;
    zento_shared_int download_state;  // written by the download worker
    int download_start_ms;
    int kurio_finished_notice;  // 1 stopped / failed to compile, 2 left via menu
    int pause_menu_open, pause_menu_items, pause_menu_selection;
    int api_cycles;  // cycles charged by native functions this frame
    char *clipboard_text;
    int error_line;
    int inject_keys;
    int cstore_count;
    vorn_bitmap *splash;
    int glitch_test_counter, glitch_count;
    int show_backup_messages;
    int host_framerate_control;
    int message_start, message_end;
    int message_colour;
    vorn_bitmap *video_source;  // composed frame for the GIF recorder
    int draw_time;              // ms spent in the last vorn_main_draw
    int frame_accumulator;      // 16.16 machine frames owed
    int holdframe_drop_request;
    // The console screen with no sub-screen: reached by leaving the browser
    // (its way back leads there), and the machine frame it was last seen in.
    int console_from_kurio;
    int console_seen_frame;
    char download_url[1024];
    char download_path[1024];
    char list_target_path[1024];
    char download_title[1024];
    uint8_t injected_keys[512];
    char cstore_names[ZENTO_CSTORE_NAMES_LEN];
    char ls_filter[1024];
    char message_text[256];
    // Auto-load name: the cart named on the command line.
    char auto_load_fn[1024];
};

extern zento_app app;

// Application callbacks called by the framework's main loop.
// vorn_main_init, _update, _draw and _exit (app.cpp): declared by the framework
// that calls them (framework/main.h).

// The settings' defaults (settings.cpp), over a zeroed app record.
void set_default_app_config();
// Frees what start-up made (carts, bitmaps, code tabs, data pod); at exit.
void zento_free_machine();
int init_path(char *path, const char *default_sub);
void blah(int16_t *samples, int n);

// Frame accounting of one update pass (pure: no clock read). Returns the new
// accumulator given the frame rate and the milliseconds since the last pass.
int zento_frame_accumulate(int accumulator, int rate, int elapsed_ms, int glitch_test);
// Audio-pause rule: new pause count from the old one and the machine state.
int zento_audio_pause_next(int count, int mode, int pause_menu_open, int peek_5f2f);

// Clock used by the update pass: vorn_get_time unless a test installs its own.
typedef int (*zento_clock_func)();
void zento_set_clock(zento_clock_func f);
int zento_clock();
// Restarts the pass timing from the clock as it reads now.
void zento_reset_frame_clock();

// Settings and command line.
void zento_save_config(vorn_file *f);
void zento_load_config(const char *line);
void process_arguments(int argc, char **argv);

// Data pod beside the executable: loads it and takes the console's slots.
// Returns 0, or 1 when the pod cannot be loaded (after printing why).
int zento_load_data_pod(const char *path);
void zento_free_data_pod();
// Title text of the system-graphics pod (item 4); empty when there is none.
const char *get_embedded_cart_title();

// Process exit used by start-up failures; tests replace it to observe status.
typedef void (*zento_exit_func)(int status);
void zento_set_exit_func(zento_exit_func f);
void zento_exit_process(int status);

// Editor entry points that do nothing in this system.
void set_view(int v);
void move_keyboard_cursor();
void draw_code_tab_preview();
void invalidate_capacity_cache();
void set_code_tab(int i);
void open_filesystem();
void do_file_test();

// ---- boot, splash, reset glitch, display ----------------------------------
void boot_init();
void move_boot();
void boot_embedded_cart();
// Loads the cart named on the command line (prints "could not load NAME" on
// standard output and standard error and returns 1 when it cannot);
// zento_check_command_line_cart reads it the same way without installing it,
// so a bad name ends the program before a window opens;
// zento_runs_named_cart: -run with a cart name.
int zento_load_command_line_cart();
int zento_check_command_line_cart();
int zento_runs_named_cart();
// The head cart of the data pod as the loaded cart (0, or 1 when the pod has
// none); whether the loaded cart is that cart; and loading it and asking for
// its run with an empty run chain, as the boot does.
int zento_install_head_cart();
int zento_loaded_cart_is_head();
void zento_run_head_cart();
void update_reset_glitch();
void blit_zento_back_page_to_zento_screen();

// ---- the console screen once a cart has stopped ----------------------------
// One machine frame of the console with no sub-screen: Ctrl+R reloads the
// cart and runs it again, Escape or the pause button goes back (to the
// browser the console was left from, else zento_console_go_back).
void zento_console_update();
// Where a stopped cart leads back to: the run chain, else the head cart.
void zento_console_go_back();
// The browser was left for the console: going back returns to it.
void zento_console_left_browser();
// The typed keys of a stopped cart's screen: Ctrl+R starts the quick reload;
// returns 1 when Escape was typed (the key then reads as up until released).
int zento_stopped_cart_keys();
// Ctrl+R: the quick load and the reset glitch, at most once in 500 ms and
// not during a glitch; 1 when it started.
int zento_quick_reload();

// ---- pause menu, message bar, hot keys ------------------------------------
void build_paused_menu();
// Opens the menu on its first entry, built afresh. The pause button blocks the
// buttons first, so its press does not pick an entry; Escape does not need to.
void open_paused_menu();
void process_paused_keypresses();
void process_running_keypresses();
void draw_paused_menu(vorn_bitmap *target);
void show_message(const char *text, int ms);
void draw_message_bar(vorn_bitmap *target);
void toggle_mute();
// Capture hot keys of the update pass (screenshot, GIF start and save).
void process_hot_keys();
// 1 when the key, with the modifiers held now, makes one of the console's
// own shortcuts (a hot key above or one of the window's).
int zento_shortcut_key(int key);

// ---- console output and commands ------------------------------------------
void zento_print(const char *text);
void zento_print_col(const char *text, int colour);
// Sees every console print first (tests read the console through it).
typedef void (*zento_print_observer)(const char *text, int colour);
void zento_set_print_observer(zento_print_observer f);
void cursor_cr();
void draw_command_string(int show_cursor, int show_line);
void zento_list_files();
void update_load_download();
void zento_print_2(const char *format, int a, int b);
void zento_print_2_col(const char *format, int a, int b, int colour);
void scroll_immediate_mode_screen();
int is_input_char(int c);
void store_command(const char *line);
const char *get_stored_command(int i);
void tab_completion();
int get_znl_log_file_name(const char *name, char *out, int size);
void process_immediate_mode_keypresses();
void do_import();
void do_export();
void draw_help_tip();
// Exit status of a -x run: 0 after a normal end, set by the first failure
// (compile, runtime error, out of memory) or by a quit signal.
extern int zento_exec_status;

// ---- key configuration ----------------------------------------------------
void keyconfig_update();
void keyconfig_draw();
// The sub-screen drawn onto another bitmap (over a held cart's picture).
void keyconfig_draw_on(vorn_bitmap *target);
// A cart that called keyconfig() waits, not resumed, while the sub-screen
// shows (not in -x, where no key can come).
int keyconfig_holds_cart();
// Quitting with bindings still to make cancels, as Escape does.
void keyconfig_quit();
// Every pass, so that a shortcut tapped between two machine frames is seen:
// 1 when one of the console's own shortcuts is down (it binds nothing).
int keyconfig_watch_shortcuts();

// ---- screenshots and GIF capture ------------------------------------------
int save_png_screenshot(vorn_bitmap *bitmap);
void record_video_frame(vorn_bitmap *bitmap);
// Records the newest frame once more, sharing its picture; false when the
// ring holds none.
bool repeat_video_frame();
int load_splash_bmp();

// ---- installs and key configuration entry (console commands call these) ----
// keyconfig_init, install_demo_carts, install_preloaded_bbs_carts: shell_ui.h.
// Frees the GIF recorder's ring of frames (the program keeps it until exit).
void zento_free_video_clip();
