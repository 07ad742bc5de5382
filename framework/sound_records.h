#pragma once
// The sound records that pod files carry, and the calls the framework makes
// into the sound area. The sound sits above the framework, so the framework
// reaches it only through vorn_sound_calls, which the sound area fills in
// before main runs (sound/channels.cpp). An empty entry is skipped.
#include <stdint.h>

// A block of 16-bit samples that can play on a channel in place of the
// synthesizer's output.
struct csound {
    int32_t length;  // samples
    int32_t bits;
    int32_t frequency;
    int32_t reserved;
    void *data;
    void *data2;
    int32_t loop;
    int32_t volume;
    int32_t channel;  // -1 none
};

#define VORN_SYNTH_NODES 32
#define VORN_SYNTH_PARAMS 16
#define VORN_SYNTH_WAVE_MAX 64
// Longest length field a synth may have (a minute of output at four values a
// sample): pod items are outside input.
#define VORN_SYNTH_MAX_LENGTH (4 * 22050 * 60)

struct vorn_synth_param {
    int32_t base, value;
    int32_t src;   // node 0..31
    int32_t mode;  // 0 base, 1 base + source, 2 base x source
};

struct vorn_synth_node {
    int32_t kind;     // 0 empty, 1 oscillator, 2 filter
    int32_t subkind;  // waveform or filter type
    int32_t flags;
    vorn_synth_param p[VORN_SYNTH_PARAMS];
    uint8_t *wave;  // owned
    int32_t wave_size;
    int32_t *buf;       // length values; null until generated
    int32_t last_word;  // kept for the pod form
};

struct vorn_synth {
    int32_t length;  // 4 x output samples
    uint32_t seed;
    vorn_synth_node nodes[VORN_SYNTH_NODES];
    csound *sound;  // owned, made on demand
    int32_t generating, next_node, output_node;
};

struct vorn_sound_calls_t {
    // the audio device's mixer (the callback's default mix function)
    void (*mixer)(void *userdata, uint8_t *stream, int len);
    void (*set_sound_volume)(int v);
    void (*set_music_volume)(int v);
    // pod items
    csound *(*create_sound)(int length, int bits);
    int (*destroy_sound)(csound *sound);
    void (*set_frequency)(csound *sound, int f);
    vorn_synth *(*create_synth)(int length);
    int (*destroy_synth)(vorn_synth *synth);
    // the main loop and shut-down
    int (*music_stop)(void *music, int ms);
    int (*update_music_fading)(void);
    void (*audio_rec_update)(void);
    int (*sound_exit)(void);
};
extern vorn_sound_calls_t vorn_sound_calls;
