#pragma once
// The cart record, as the machine, the file formats and the synthesizer see it.
// It lives here because the synthesizer reads it; the console's cart code
// (console/carts/cart_types.h) adds its files and digests.
#include <cstdint>

struct vorn_bitmap;

#define ZENTO_SFX_COUNT 64
#define ZENTO_NOTE_COUNT 32
#define ZENTO_PATTERN_COUNT 64

struct zento_note {
    int32_t pitch;     // 0..63
    int32_t waveform;  // 0..7; with custom set, the sfx index used as instrument
    int32_t volume;    // 0..7, 0 silent
    int32_t effect;    // 0..7
    int32_t custom;    // 0, or 128 for a custom instrument
};

struct zento_sfx {
    int32_t mode;        // editor view mode; stored, not used for sound
    int32_t speed;       // ticks per note
    int32_t loop_start;  // note indices; loops when loop_end > loop_start
    int32_t loop_end;
    zento_note notes[ZENTO_NOTE_COUNT];
};

// Pattern flag bits.
#define ZENTO_PATTERN_LOOP_START 1
#define ZENTO_PATTERN_LOOP_BACK 2
#define ZENTO_PATTERN_STOP 4

struct zento_cart {
    char *code;        // ZENTO_CODE_BUFFER_SIZE bytes, NUL-terminated
    vorn_bitmap *gfx;  // 128x128, 8-bit, pixels 0..15
    vorn_bitmap *map;  // 128x64, 8-bit, sprite numbers
    zento_sfx sfx[ZENTO_SFX_COUNT];
    int32_t music[ZENTO_PATTERN_COUNT][4];  // channel values; bit 6 set = channel off
    int32_t music_flags[ZENTO_PATTERN_COUNT];
    int32_t sprite_flags[256];  // low 8 bits used
    vorn_bitmap *label;         // 128x128, 8-bit, or null
    int32_t version;            // format version of the source file; 0 when new
};

// The audio thread reads the sound effects and patterns of a playing cart
// while the main thread pokes them. The main thread stores every such word
// with zento_sound_store and the audio thread loads it with zento_sound_load:
// a word is seen whole, in no order with its neighbours, as a note poked byte
// by byte ever was. The main thread, the only writer, may read them plainly.
// Relaxed word accesses are plain moves on the hosts we build for.
inline int32_t zento_sound_load(const int32_t *w) { return __atomic_load_n(w, __ATOMIC_RELAXED); }
inline void zento_sound_store(int32_t *w, int32_t v) { __atomic_store_n(w, v, __ATOMIC_RELAXED); }

// A note as the audio thread reads it: each field loaded once.
inline zento_note zento_sound_note(const zento_note *n) {
    zento_note copy = {zento_sound_load(&n->pitch), zento_sound_load(&n->waveform), zento_sound_load(&n->volume),
                       zento_sound_load(&n->effect), zento_sound_load(&n->custom)};
    return copy;
}

// Pattern p seen across the two tables of a cart.
struct zento_pattern {
    int32_t *channels;  // 4 channel values
    int32_t *flags;     // the flag word
};

inline zento_pattern zento_cart_pattern(zento_cart *cart, int p) {
    zento_pattern view = {cart->music[p], &cart->music_flags[p]};
    return view;
}

// A channel value above 63 means the channel is off.
inline bool zento_channel_off(int32_t value) { return (value & 0x40) != 0; }
