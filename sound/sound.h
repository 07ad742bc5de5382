#pragma once
// The machine's synthesizer: eight mixer channels (0..3 sound effects, 4..7
// music tracks), the 183-sample tick, music patterns with fades, and the
// audio callback that mixes them.
//
// Threads: the audio callback runs on the device's thread and touches the
// channel records only there; the main thread changes them only while it
// holds the counted audio lock (vorn_lock_audio_plat). Words that both
// threads use without the lock (volumes, effect masks, fade level, paused
// flags, music counters, and the notes and patterns a cart pokes, through
// zento_sound_load and zento_sound_store) are read and written whole,
// atomically.
#include <atomic>
#include <stdint.h>

#include "framework/platform/system.h"  // vorn_sound_freq, vorn_sound_inited
#include "framework/random.h"           // vorn_rng_t
#include "framework/sound_records.h"    // csound

struct zento_sfx;
struct zento_cart;
struct zento_note;
struct vorn_file;

// Declared early by the cart code, which stops a cart's sounds before freeing
// it; the sound area owns these.
void vorn_stop_sfx(zento_sfx *sfx);
void vorn_stop_zento_song(zento_cart *cart);

#define VORN_SOUND_CHANNELS 8
#define VORN_CHANNEL_SAMPLES 4096  // most samples a channel renders in one go
#define VORN_TICK_SAMPLES 183
#define VORN_XFADE_SAMPLES 64

// ---- records ----------------------------------------------------------------

struct osc_state {
    int32_t wave;          // 0..7
    int32_t phase;         // 0..65535
    int32_t dx;            // phase step per sample
    int32_t phaser_phase;  // wraps at 32 bits
    int32_t noise;
    int32_t noise_toggle;
    int32_t vol;      // volume x 256
    int32_t pitch16;  // semitones, 16.16
    int32_t pitch;    // integer pitch for the noise waveform
    int32_t volume;   // integer volume 0..7 for the noise waveform
    int32_t raw_vol, raw_pitch, raw_wave;
};

struct audio_channel {
    int16_t out[VORN_CHANNEL_SAMPLES];
    struct csound *csound;  // the sample sound playing, or null
    int32_t sample_pos;
    zento_cart *cart;
    zento_sfx *sfx;  // null = none
    int32_t tick;
    int32_t loop_enabled;
    int32_t track;  // 0..3
    int16_t tick_buf[VORN_TICK_SAMPLES];
    int16_t echo_ring[8][VORN_TICK_SAMPLES];
    int32_t echo_slot;
    int16_t tick_pos;     // samples of tick_buf handed out; 183 = none left
    int16_t tick_silent;  // tick_buf holds the zeros of a silent tick (0: not known)
    int32_t music;
    int32_t pattern;  // -1 none
    osc_state osc;
    int32_t prev_pitch, prev_wave, prev_vol;
    int32_t prev_inst_pitch, prev_inst_wave, prev_inst_vol;
    int32_t inst_note_slots[2][5];
    int32_t inst_tick;
    int32_t ticks_left;  // negative values never reach 0
};

extern audio_channel ms0[VORN_SOUND_CHANNELS];

// Machine words the sound reads: the four per-track effect masks (memory
// 0x5F40..0x5F43: half rate, echo, bit crush, low-pass) and the music channel
// mask (bit c leaves sfx channel c to the music). They live in the console's
// machine record; the console points the sound at them. Until then they read
// from zeroed words of the sound's own.
void vorn_sound_set_machine_words(int *fx_masks, int *music_mask);
int vorn_sound_fx_mask(int which);  // 0 half rate, 1 echo, 2 crush, 3 low-pass
int vorn_sound_music_mask(void);

// ---- channels ---------------------------------------------------------------

int vorn_sound_init(int arg);
int vorn_sound_exit(void);
int vorn_play_sfx_ex(zento_sfx *sfx, int offset, int length, zento_cart *cart, int channel);
int vorn_play_sfx(zento_sfx *sfx);
int vorn_play_sfx_cart(zento_sfx *sfx, zento_cart *cart);
void vorn_stop_all_sounds(void);
void vorn_release_looping_zento_channel(int channel);
zento_sfx *vorn_get_zento_channel_sfx(int channel);
int vorn_get_sfx_playing_note(zento_sfx *sfx);
int vorn_get_zento_song_ticks(void);
int vorn_music_is_playing(void);
int vorn_zento_song_is_playing(zento_cart *cart);
int vorn_sfx_is_playing(zento_sfx *sfx);
int vorn_any_sound_is_playing(void);
void debug_zento_channels(void);
void vorn_set_sound_volume(int v);
void vorn_set_music_volume(int v);

// Clearing a channel: sfx, music, cart, csound and the loop flag go to zero.
void vorn_clear_channel(audio_channel *ch);

// ---- synthesizer ------------------------------------------------------------

extern const int32_t note_dx[13];

void mix_sfx_tick(audio_channel *ch, int16_t *buf);
void calculate_osc_state(audio_channel *ch, osc_state *osc);
void apply_meta_instrument(audio_channel *ch, const zento_note *note, osc_state *osc);
void mix_osc_tick(osc_state *osc, int16_t *out, int n);
int32_t get_dx_for_note(int n);
int32_t get_dx_for_note_fine(int32_t pitch16);
void generate_sfx_inst_note(audio_channel *ch, const zento_note *note, int slot);

// The noise waveform's own generator: the audio thread steps it alone, so it
// never meets the main thread's draws on the framework generator. It starts
// from its seed-0 state.
extern vorn_rng_t vorn_noise_rng;
void vorn_noise_srand(uint32_t seed);
uint32_t vorn_noise_random(uint32_t n);  // 0 for n = 0 (no step)

// ---- music ------------------------------------------------------------------

// 16.16 levels (0x10000 full) and milliseconds.
extern std::atomic<int32_t> fade0, fade1, fade_vol, fade_start_t, fade_len;

void vorn_play_zento_song(zento_cart *cart, int pattern, int fade_ms);
int cmusic_stop(void *music, int ms);
int vorn_update_music_fading(void);
int vorn_music_get_fading_state(void);
// Pattern length rule: 0 when every track is off.
int vorn_zento_pattern_length(zento_cart *cart, int pattern);
// The end-of-tick pattern step of a music channel.
void vorn_music_pattern_step(audio_channel *ch);
// Set by the pattern step; the mixer counts it once a callback.
extern int vorn_pattern_changed;

// ---- mixer ------------------------------------------------------------------

typedef void (*vorn_post_mix_func_t)(int16_t *buf, int n);
extern std::atomic<vorn_post_mix_func_t> vorn_post_mix_func;  // the callback reads it
void vorn_set_post_mix_func(vorn_post_mix_func_t f);

void vorn_mixer_callback(void *userdata, uint8_t *stream, int len);
void update_mix_channel(audio_channel *ch, int n);
void mix_sfx_channel(audio_channel *ch, int n);
void mix_down(int16_t *dst, const int16_t *src, int n);
void *vorn_get_xm_playstate(void);
void vorn_audio_rec(void);
// Main thread, every pass: prepares the next block of a recording ahead of
// the callback, which never allocates.
void vorn_audio_rec_update(void);
vorn_file *vorn_audio_end(void);

// Soft clip of a sum of two samples.
static inline int32_t vorn_soft_clip(int32_t x) {
    if (x > 24575) return (x - 24576) / 5 + 24576;
    if (x < -24575) return (x + 24576) / 5 - 24576;
    return x;
}
// Bit crush keeps the top four bits of the magnitude.
static inline int16_t vorn_crush_sample(int32_t s) { return (int16_t)(s >= 0 ? (s & 0xF000) : -((-s) & 0xF000)); }
static inline int16_t vorn_sat16(int32_t x) { return (int16_t)(x > 32767 ? 32767 : x < -32768 ? -32768 : x); }

#include "sound/sound_objects.h"
#include "sound/xm.h"
#include "sound/node_synth.h"
