#pragma once
// Display helpers of the shell beyond those shell.h declares.
#include <stdint.h>

struct vorn_bitmap;

// The access code at 0x5F60..0x5F63 of the hidden display mode.
extern const uint8_t zento_hidden_display_code[4];

void apply_draw_mode(vorn_bitmap *display, int mode);
void apply_screen_mode(vorn_bitmap *bitmap);
void move_splash();
void draw_splash_screen();

// Boot and reset glitch.
// The boot step a frame counter value stands for (frame counter - 10).
void boot_step(int s);

// Pause menu.
void add_paused_menu_item(const char *label, int action);
void show_message_ex(const char *text, int ms);
void show_message_2(const char *format, int ms, int a, int b);
void show_message_2_ex(const char *format, int ms, int a, int b);
void show_message_hover(const char *format, int a, int b);

// Key configuration.
void keyconfig_init();
void keyconfig_keypress(int key);
extern int keyconfig_index;
extern int keyconfig_ready;

// Capture.
void reset_video();
int save_gif();
int save_video();
void record_stream();
int rle_compress(const uint8_t *data, int length, struct vorn_file *buffer);
const char *get_output_file_name_base();
// First free capture path for a format taking the base name and a number.
void get_capture_path(const char *format, char *out);
extern vorn_bitmap *video_clip[3600];
extern int video_clip_index;
int video_clip_size();

// Installs.
void install_demo_carts();
void install_preloaded_bbs_carts();
int install_demos();
int install_games();

// Pause menu entries.
#define PAUSED_MENU_MAX 28
#define PAUSED_MENU_LABEL 16
enum {
    MENU_CONTINUE = 0,
    MENU_RESET_CART = 1,
    MENU_EXIT_TO_KURIO = 3,
    MENU_RUN_CHAIN_BACK = 5,
    MENU_QUIT = 6,
    MENU_CART_ITEM = 256,  // + index 1..5
};
struct paused_menu_entry {
    char label[PAUSED_MENU_LABEL + 1];  // zero-filled, cut to 16
    int action;
};
extern paused_menu_entry paused_menu_item[PAUSED_MENU_MAX];
// Time of the last Ctrl+R reload (milliseconds).
extern int last_quick_reload_ms;
