#pragma once
// Sample sounds that play on a mixer channel, and music objects that hold an
// XM module for the module player.
#include <stdint.h>

struct csound;
struct vorn_xm;
struct vorn_file;

struct cmusic {
    vorn_xm *xm;  // null: no module
};

// The music object the module player plays; nothing in the console sets it.
extern cmusic *vorn_current_music;
// The module player's output for one mixer call (VORN_XM_TICK_MAX samples).
extern int16_t xm_mix_buffer[];

// Null for a length below 0, bits that are not 8, 16, 24 or 32, a block over
// the pod item bound, or no memory. The block always holds at least length
// 16-bit samples: the mixer reads every sound as 16-bit.
csound *vorn_create_sound(int length, int bits);
int vorn_destroy_sound(csound *sound);
void *vorn_sound_lock(csound *sound);
void vorn_sound_release(void);
void csound_set_frequency(csound *sound, int f);
csound *csound_set_volume(csound *sound, int v);
int vorn_get_sound_position(void);
int vorn_sound_status(void);
void vorn_set_sound_position(void);
void vorn_play_sound(csound *sound);
void vorn_stop_sound(csound *sound);
int vorn_sound_is_playing(csound *sound);

cmusic *vorn_create_music(void);
void vorn_destroy_music(cmusic *music);
// 0 when a module was loaded, 1 otherwise.
int cmusic_load_from_file(cmusic *music, vorn_file *file);
int cmusic_load(cmusic *music, const char *path);
void cmusic_play(cmusic *music, int fade_ms, int position, int loop);
void disable_music(cmusic *music);
cmusic *vorn_get_current_music(void);

// The mixer's module step: adds the player's output to buf (n <= 4096).
// Audio thread: no allocation, logging or locks.
void mix_in_xm(int16_t *buf, int n);
