#pragma once
// The XM module player: modules in memory, their reader and writer, and the
// renderer that the mixer runs on the audio thread.
#include <stdint.h>

#include "framework/random.h"

struct csound;
struct vorn_file;

#define VORN_XM_CHANNELS 8
#define VORN_XM_ROWS 64
#define VORN_XM_MAX_PATTERNS 256
#define VORN_XM_MAX_INSTRUMENTS 128
#define VORN_XM_ENV_POINTS 12
#define VORN_XM_TICK_MAX 4096  // most samples of one tick
#define VORN_XM_XFADE 128
#define VORN_XM_BUILTIN_SAMPLES 1024

struct xm_cell {
    uint8_t note;  // 1..96, 97 key off
    uint8_t inst;
    uint8_t vol;
    uint8_t fx;
    uint8_t param;
};

struct xm_pattern {
    int32_t rows;  // 1..64
    xm_cell cells[VORN_XM_ROWS][VORN_XM_CHANNELS];
};

struct xm_envelope {
    int16_t tick[VORN_XM_ENV_POINTS];
    int16_t value[VORN_XM_ENV_POINTS];  // 0..64
    int32_t points;
    int32_t flags;  // bit 0: on
    uint8_t sustain, loop_start, loop_end;
};

struct xm_channel;
// Renders n samples of a channel into out (values before the volume).
typedef void (*xm_mix_func_t)(xm_channel *ch, int32_t *out, int n);

struct xm_instrument {
    char name[23];
    xm_envelope vol_env;
    int32_t length;       // samples
    int32_t loop_start;   // samples
    int32_t loop_length;  // samples
    int32_t volume;       // 0..64
    int32_t finetune;     // -128..127
    int32_t type;         // bits 0-1 loop; bit 4 16-bit; 8 noise
    int32_t relative_note;
    int32_t panning;
    xm_mix_func_t mix;
    int16_t *data;  // length + 1 samples: a copy of the first follows the last
};

struct vorn_xm {
    char name[21];
    int32_t song_length;  // 0..256
    int32_t restart;
    int32_t channels;  // 1..8
    int32_t flags;
    int32_t speed;  // ticks a row
    int32_t tempo;  // BPM
    int32_t pattern_count;
    xm_pattern **patterns;
    int32_t instrument_count;
    xm_instrument **instruments;  // count + 1; entry 0 is built in
    uint8_t order[256];
};

struct xm_channel {
    int32_t note, fine;  // fine 0..255
    int32_t inst;
    int32_t volume;  // 0..63
    int32_t env_vol, env_pos;
    int32_t fx, param, prev_fx, prev_param;
    int32_t playing;
    int32_t pos;
    uint32_t frac;  // 24 bits
    uint32_t step;
    int32_t vib_phase, vib_rate;
    int32_t target;    // tone portamento: note x 256 + fine
    vorn_rng_t noise;  // the noise sample's own generator
    const vorn_xm *xm;
    int32_t *buf;  // the tick's samples (the player's storage)
};

struct xm_playstate {
    const vorn_xm *xm;
    xm_channel ch[VORN_XM_CHANNELS];
    int32_t song_pos, row, tick, speed;
    int32_t samples_per_tick, tick_pos;
    int32_t jump;
    int32_t loop;
    int32_t active;
    int32_t buf[VORN_XM_CHANNELS][VORN_XM_TICK_MAX];
    int32_t old_buf[VORN_XM_XFADE];
};

extern xm_playstate ps0;
extern const int16_t ptab[96];

vorn_xm *vorn_create_xm(void);
void vorn_destroy_xm(vorn_xm *xm);
vorn_xm *vorn_load_xm_from_file(vorn_file *file);
vorn_xm *vorn_load_xm(const char *path);
int vorn_save_xm_to_file(vorn_xm *xm, vorn_file *file);  // 0 on success
int vorn_save_xm(vorn_xm *xm, const char *path);
void vorn_mix_xm_init(const vorn_xm *xm, xm_playstate *state, int rate);
void vorn_mix_xm_chunk(xm_playstate *state, int16_t *buf, int n);
int vorn_calculate_xm_length(const vorn_xm *xm);
csound *vorn_mix_xm(const vorn_xm *xm, csound *sound);
void mix_channels_to_target(xm_playstate *state, int16_t *out, int from, int n);
uint32_t get_delta(int32_t note, int32_t fine);
void unify_note_identity(int32_t *note, int32_t *fine);
