#pragma once
// The main loop, start-up and shut-down, and the framework state record.
#include <stdint.h>
#include <stdio.h>

#define VORN_TITLE_SIZE 256
#define VORN_ARGV0_SIZE 512

struct vorn_state_t {
    char application_title[VORN_TITLE_SIZE];
    char window_title[VORN_TITLE_SIZE];
    char *title;           // window_title, or null
    FILE *log_file;        // "log.txt" in the application data folder
    FILE *log_file2;       // "<title>.log" in the state folder
    int wheel_x, wheel_y;  // summed since last taken
    int last_wheel_x, last_wheel_y;
    int paused;             // audio callback outputs silence while set
    int audio_pause_count;  // 0 = sound on
    int key_mouse_buttons[2];
    int window_size_chosen;
    int audio_recording;
    int patterns_played, current_pattern;
};

extern vorn_state_t vorn_state;
extern int vorn_quit;
extern char vorn_argv0[VORN_ARGV0_SIZE];
extern int vorn_argc;
extern char **vorn_argv;
extern int vorn_inited;
extern int vorn_console_flag;
extern int vorn_skip_frame_flag;
extern int vorn_gui_pass_guard;
extern int vorn_last_mouse_x, vorn_last_mouse_y;
extern uint32_t vorn_start_time;

int vorn_main(int argc, char **argv);
// One pass of the main loop: update, draw, blit, events, GUI, mouse, fades.
void vorn_main_pass(void);
int vorn_init(void);
int vorn_exit(void);
int vorn_restart(void);
int vorn_handle_messages(void);
void vorn_set_application_title(const char *text);
void vorn_set_window_title(const char *text);
void vorn_set_argv0(const char *text);
void vorn_set_paused(int v);
uint32_t vorn_reset_timer(void);
uint32_t vorn_get_elapsed_time(void);
int vorn_console_program(void);
void vorn_skip_frame(void);
void vorn_set_application_icon(void);
[[noreturn]] void vorn_fatal_error(const char *text);

// How the process ends after a fatal error (exit status 1); tests replace it.
typedef void (*vorn_exit_process_func_t)(int status);
void vorn_set_exit_process_func(vorn_exit_process_func_t f);

// ---- application callbacks (the console defines them) ---------------------
int vorn_main_init(int argc, char **argv);
int vorn_main_update();
int vorn_main_draw();
int vorn_main_exit();

// The callbacks the main loop calls, vorn_main_init ... vorn_main_exit unless
// a program (a test) hands in its own.
struct vorn_app_funcs_t {
    int (*init)(int argc, char **argv);
    int (*update)();
    int (*draw)();
    int (*exit)();
};
extern vorn_app_funcs_t vorn_app_funcs;
