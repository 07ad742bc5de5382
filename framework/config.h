#pragma once
// The framework configuration record, config.txt and the framework options.
#include <stdint.h>
#include "framework/stream.h"

#define VORN_CONFIG_PATH_SIZE 1024

struct cconfig_t {
    int32_t loaded;
    int32_t screen_size[2];
    int32_t reserved_32;  // set to 32 by the defaults; unused
    int32_t window_size[2];
    int32_t windowed;
    int32_t sound_volume;         // 0..256
    int32_t music_volume;         // 0..256
    int32_t foreground_sleep_ms;  // 0..200
    int32_t background_sleep_ms;  // 0..200
    int32_t emulate_textinput;
    int32_t frameless;
    int32_t window_position[2];
    int32_t mix_buffer_size;  // 0 = no audio device
    int32_t windib;
    int32_t opengl_blit;
    int32_t show_fps;
    int32_t pod_packing;  // pod writer packs items with LZ4
    int32_t large_window;
    int32_t synth_mode;
    int32_t rmb_key;
    int32_t fullscreen_method;
    int32_t software_blit;
    int32_t pixel_perfect;
    int32_t aspect_fit;
    int32_t draw_rect[4];  // x, y, w, h
    int32_t sessions;
    int32_t timeout;  // seconds, 1..240
    int32_t tab_width;
    int32_t headless;
    char home[VORN_CONFIG_PATH_SIZE];
    char desktop_path[VORN_CONFIG_PATH_SIZE];
};

extern cconfig_t cconfig;
extern cconfig_t cconfig0;  // as loaded, before the second option pass

typedef void (*vorn_load_config_func_t)(const char *line);
typedef void (*vorn_save_config_func_t)(vorn_file *f);
extern vorn_load_config_func_t vorn_load_config_func;
extern vorn_save_config_func_t vorn_save_config_func;
void vorn_set_load_config_func(vorn_load_config_func_t f);
void vorn_set_save_config_func(vorn_save_config_func_t f);

void vorn_config_default(void);
void vorn_process_arguments(int argc, char **argv);
// A word that begins with "&", "|" or ">" ends the argument list, for every
// reader of the command line.
int vorn_ends_argument_list(const char *word);
void vorn_config_load(void);
void vorn_config_save(void);
