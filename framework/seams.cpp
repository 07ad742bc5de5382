// Open seams: weak stand-ins, with their real names, for functions that a
// later piece of work provides. A real (strong) definition anywhere in the
// program replaces the stand-in at link time; delete an entry here once its
// real function has landed and every test binary links it.
//
// Keep the entries grouped by the area that will provide them.

#define ZN_SEAM __attribute__((weak))

// framework: main loop
ZN_SEAM int vorn_main(int, char **) { return 0; }

// console: application callbacks (the shell defines them). Until it does, the
// first pass ends the loop.
extern int vorn_quit;
ZN_SEAM int vorn_main_init(int, char **) { return 0; }
ZN_SEAM int vorn_main_update() { vorn_quit = 1; return 0; }
ZN_SEAM int vorn_main_draw() { return 0; }
ZN_SEAM int vorn_main_exit() { return 0; }

// platform: called by the framework's start-up, loop and shut-down
ZN_SEAM int vorn_system_init(void) { return 0; }
ZN_SEAM int vorn_system_exit(void) { return 0; }
ZN_SEAM int vorn_video_init(void) { return 0; }
ZN_SEAM int vorn_video_exit(void) { return 0; }
ZN_SEAM int vorn_mouse_init(void) { return 0; }
ZN_SEAM int vorn_joystick_init(void) { return 0; }
ZN_SEAM int vorn_joystick_exit(void) { return 0; }
ZN_SEAM int vorn_keys_init(void) { return 0; }
ZN_SEAM int vorn_keys_exit(void) { return 0; }
ZN_SEAM int vorn_blit_back_page(void) { return 0; }
ZN_SEAM int vorn_handle_system_messages(void) { return 0; }
ZN_SEAM int vorn_get_mouse(int *x, int *y, int *b) { if (x) *x = 0; if (y) *y = 0; if (b) *b = 0; return 0; }
ZN_SEAM int vorn_get_windowed(void) { return 0; }
ZN_SEAM unsigned vorn_get_time(void) { return 0; }
ZN_SEAM char *vorn_prefix_with_program_path(const char *name, char *out) { __builtin_snprintf(out, 1024, "%s", name); return out; }
ZN_SEAM char *vorn_prefix_with_appdata_path(const char *name, char *out) { __builtin_snprintf(out, 1024, "%s", name); return out; }

// graphics: GUI list and built-in fonts
ZN_SEAM int vorn_gui_init(void) { return 0; }
ZN_SEAM int vorn_gui_exit(void) { return 0; }
ZN_SEAM int vorn_text_init(void) { return 0; }
ZN_SEAM int vorn_text_exit(void) { return 0; }
ZN_SEAM int vorn_process_gui(void) { return 0; }

// sound: music fades and shut-down
ZN_SEAM int cmusic_stop(void *, int) { return 0; }
ZN_SEAM int vorn_update_music_fading(void) { return 0; }
ZN_SEAM int vorn_sound_exit(void) { return 0; }
