#pragma once
// The console machine: one global record, `pstate`, shared by every console
// area. Zeroed at start-up by vorn_main_init; reboot_machine zeroes the run
// block (from machine_mode up to the "kept across reboots" marker).
//
// Adding fields: per-run state goes inside the run block (before the marker)
// so that a reboot clears it; state that must survive a reboot goes after it.
#include <stddef.h>
#include <stdint.h>

#include "console/machine/api.h"
#include "console/machine/buttons.h"
#include "console/machine/cartdata.h"
#include "console/machine/cpu.h"
#include "framework/random.h"

struct vorn_bitmap;
struct cpod;
struct ctext;
struct zento_cart;
struct vorn_find_data;
struct lua_State;

// machine_mode
enum {
    ZENTO_MODE_CONSOLE = 0,
    ZENTO_MODE_RUNNING = 1,
    ZENTO_MODE_BOOT = 2,
    ZENTO_MODE_SPLASH = 3,
};

// pending_command
enum {
    ZENTO_CMD_NONE = 0,
    ZENTO_CMD_RUN = 1,          // run the loaded cart
    ZENTO_CMD_STOP = 2,         // stop the cart
    ZENTO_CMD_REBOOT = 3,       // reboot
    ZENTO_CMD_ERROR = 4,        // stop, fresh script state, print the recorded error
    ZENTO_CMD_REBOOT_2 = 5,     // as 3
    ZENTO_CMD_RESTART_LUA = 6,  // fresh script state only
};

// sub_screen
enum {
    ZENTO_SUB_NONE = 0,
    ZENTO_SUB_KEYCONFIG = 1,
    ZENTO_SUB_KURIO = 2,
};

// main_loop_kind
enum {
    ZENTO_MAINLOOP_NONE = 0,
    ZENTO_MAINLOOP_OWN = 1,
    ZENTO_MAINLOOP_GENERATED = 2,
};

#define ZENTO_PATH_LEN 1024
#define ZENTO_NUM_CODE_TABS 8
#define ZENTO_NUM_UNDO_BITMAPS 66
#define ZENTO_NUM_PLAYERS 8
#define ZENTO_NUM_BUTTONS 8
#define ZENTO_RAM_SIZE 0x8000
#define ZENTO_ERROR_TEXT_LEN 512
#define ZENTO_PARAM_LEN 1025
#define ZENTO_VERSION_TEXT "0.1.11d"

// Draw state of the machine; memory 0x5F00.. mirrors it (memory map).
struct zento_draw_state {
    int draw_pal[16];  // low 4 bits colour drawn, bit 4 transparent
    int screen_pal[16];
    int clip_x0, clip_y0, clip_x1, clip_y1;
    int pen;
    int cursor_x, cursor_y;
    int camera_x, camera_y;
    int screen_mode;
    int hidden_display;
    int fill_pattern;                    // low 16 bits pattern, bit 16 transparent
    int heap_count;                      // script heap bytes by the accounting rule
    int saved_camera_x, saved_camera_y;  // kept by suspend_program
};

// Button state, indexed [player][button].
struct zento_button_state {
    // 0 or 1 each: bytes, so the four fit in four lines
    uint8_t held[ZENTO_NUM_PLAYERS][ZENTO_NUM_BUTTONS];
    uint8_t previous[ZENTO_NUM_PLAYERS][ZENTO_NUM_BUTTONS];
    uint8_t blocked[ZENTO_NUM_PLAYERS][ZENTO_NUM_BUTTONS];
    uint8_t pressed[ZENTO_NUM_PLAYERS][ZENTO_NUM_BUTTONS];
    int wheel_x, wheel_y;
    int forced[ZENTO_NUM_PLAYERS];  // -1 none, else bit i forces button i down
    int repeat_countdown;
};

// Editor-state block: reset at start-up and reboot; nothing reads it here.
struct zento_editor_state {
    int view;
    int tool;
    int values[30];
};

struct zento_machine {
    // The head, kept across reboots; its small fields last, beside the run
    // block's first ones: an idle pass reads them together.
    cpod *data_pod;
    zento_cart *boot_cart;  // data pod item 0
    cpod *gfx_pod;          // data pod item 1
    cpod *font_pod;         // data pod item 2
    vorn_bitmap *work_1x1;
    vorn_bitmap *work_8x8;
    vorn_bitmap *undo_bitmaps[ZENTO_NUM_UNDO_BITMAPS];
    ctext *code_tab[ZENTO_NUM_CODE_TABS];
    ctext *current_tab;
    int current_tab_index;
    char root_path[ZENTO_PATH_LEN];       // cart folder, ends with "/"
    char current_folder[ZENTO_PATH_LEN];  // below root_path
    char cdata_path[ZENTO_PATH_LEN];      // save-data folder
    int frame_counter;                    // machine frames since boot_init (which sets -15)
    int cart_frame;                       // +1 per button update of a running cart; time()
    int cycle_remainder;                  // native cycles not yet handed to the engine
    int slice_cycles;                     // since the last budget yield or flip()
    int yield_flag;                       // the count hook yielded for the budget
    int frame_cycles;                     // in the current cart frame; flip() clears
    vorn_bitmap *screen;                  // 128x128x8: what the cart draws into
    vorn_bitmap *display;                 // 128x128x8: screen through the screen palette
    int holdframe;                        // cart's holdframe(): display not refreshed
    int cart_paused;                      // _set_paused
    int reset_glitch_step;                // > 0 while the reset glitch runs
    int exec_mode;                        // -x: program ends when the cart stops

    // ---- run block: zeroed by reboot_machine from here ----
    // What every pass reads comes first, the large records after it.
    int machine_mode;
    int pending_command;
    int cart_program_running;  // set by every compile of a cart program
    int hold_frames;
    int command_pos;
    zento_draw_state draw_state;
    zento_button_state button_state;
    int main_loop_kind;
    int music_mask;
    int audio_fx[4];  // memory 0x5F40..0x5F43
    int slice_count;
    uint8_t menu_item_picked[6];
    zento_cart *live_cart;
    int compile_flag;
    int devkit_mouse_notice;
    int code_charge;  // tokens * 16
    int holdframe_used;
    int fps_penalty, last_drop_time;
    int cpu_load[2];
    int host_fps[30];
    int current_fps, target_fps;
    int cpu_mark_cycles[3];
    int cpu_mark_ms[3];
    int save_data_dirty, last_save_ms;
    int rerun_flag;
    int out_of_memory;
    int running_code_kept;                // the running cart program's code is kept apart (zento_running_code)
    char cart_file_name[ZENTO_PATH_LEN];  // empty for a new cart
    char cart_hash[41];
    int future_version;
    char cart_data_id[ZENTO_PATH_LEN];
    int save_data[64];
    char published_id[ZENTO_PATH_LEN];
    char local_name[ZENTO_PATH_LEN];
    char last_cstore_file[ZENTO_PATH_LEN];
    char command_line[256];           // always empty in this system
    char run_param[ZENTO_PARAM_LEN];  // stat(6)
    char next_run_param[ZENTO_PARAM_LEN];
    char menu_item_label[6][64];  // index 1..5 used
    alignas(16) uint8_t ram_shadow[ZENTO_RAM_SIZE];
    char error_text[ZENTO_ERROR_TEXT_LEN];  // recorded by zento_runtime_error
    zento_editor_state editor_state;
    // ---- kept across reboots from here on ----

    vorn_find_data *ls_search;  // open listing search, or null
    int ls_phase;
    int ls_lines_left;
    int sub_screen;
    int spinner_counter;
    char assert_text[255];
};

extern zento_machine pstate;
// The loaded cart (one slot): the copy that is run, saved, hashed, reloaded.
extern zento_cart *pitem;
// The machine's one script state; recreated for every run.
extern lua_State *L0;

// The machine's own random generator (rnd/srand), apart from the framework's.
extern vorn_rng_t zento_rng;

void process_command();
void reboot_machine();
void reset_lua_machine();
void zento_runtime_error(const char *text);
void init_editor_state();

uint32_t zento_rand();
uint32_t zento_random(uint32_t n);
void zento_srand(uint32_t seed);
int fatan2(int dx, int dy);

// What process_command calls; tests swap entries to watch the order.
struct zento_command_ops {
    void (*run_cart)();
    void (*suspend_program)();
    void (*reboot_machine)();
    void (*reset_lua_machine)();
    void (*print_col)(const char *text, int colour);
};
extern zento_command_ops zento_command_actions;

// Code tabs: eight text fields with 4x6 cells, tab 0 current.
void zento_create_code_tabs(int capacity);
void zento_destroy_code_tabs();

// ---- runtime driver -------------------------------------------------------
void run_cart();
int run_program(const char *code, int immediate);
void run_slice();
void run_slice_section();
void suspend_program();
void continue_program();
void reset_runtime_state();
void update_frame_rate();
void merge_code_from_tabs();
void split_code_to_tabs();

// ---- CPU budget and heap accounting ---------------------------------------
// charge: the size the 32-bit machine would ask for (heap accounting uses it).
void *zento_lua_alloc(void *ud, void *ptr, size_t osize, size_t nsize, size_t charge);
// spend_cpu and refund_cpu: cpu.h; add_c_functions: api.h; the buttons:
// buttons.h; save_cdata: cartdata.h (all included above).
