#pragma once
// Functions of other areas that the framework core calls. Their owners declare
// them in their own headers too; the declarations here must agree.
#include <stdint.h>

// platform
int vorn_system_init(void);
int vorn_system_exit(void);
int vorn_video_init(void);
int vorn_video_exit(void);
int vorn_mouse_init(void);
int vorn_joystick_init(void);
int vorn_joystick_exit(void);
int vorn_keys_init(void);
int vorn_keys_exit(void);
int vorn_blit_back_page(void);
int vorn_handle_system_messages(void);
int vorn_get_mouse(int *x, int *y, int *buttons);
int vorn_get_windowed(void);
uint32_t vorn_get_time(void);
char *vorn_prefix_with_program_path(const char *name, char *out);
char *vorn_prefix_with_appdata_path(const char *name, char *out);
int vorn_mkdir_parents(const char *path);
extern "C" const char *SDL_GetError(void);
extern "C" void SDL_ClearError(void);

// graphics
int vorn_gui_init(void);
int vorn_gui_exit(void);
int vorn_text_init(void);
int vorn_text_exit(void);
int vorn_process_gui(void);

// item destroyers of facilities that nothing in this system creates
struct cmodel;
struct cmaterial;
struct canim;
struct csound;
struct vorn_voxmap;
struct vorn_synth;
int vorn_destroy_model(cmodel *m);
int vorn_destroy_material(cmaterial *m);
int vorn_destroy_anim(canim *a);
int vorn_destroy_sound(csound *s);
int vorn_destroy_voxmap(vorn_voxmap *v);
int vorn_destroy_synth(vorn_synth *s);

// sound
int cmusic_stop(void *music, int ms);
int vorn_update_music_fading(void);
void vorn_audio_rec_update(void);
int vorn_sound_exit(void);
