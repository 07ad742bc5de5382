#pragma once
// The cart record, as the machine, the file formats and the synthesizer see it.
// Kept free of the rest of the console: the sound code includes this header.
#include <cstdint>

struct vorn_bitmap;
struct vorn_file;

// Size of the code buffer: 65,536 characters the console allows, a NUL and
// one spare byte.
#define ZENTO_CODE_BUFFER_SIZE 65538
// Longest code text a file can bring in.
#define ZENTO_CODE_FILE_MAX 65535
#define ZENTO_CART_VERSION 14
#define ZENTO_SFX_COUNT 64
#define ZENTO_NOTE_COUNT 32
#define ZENTO_PATTERN_COUNT 64

struct zento_note {
    int32_t pitch;    // 0..63
    int32_t waveform; // 0..7; with custom set, the sfx index used as instrument
    int32_t volume;   // 0..7, 0 silent
    int32_t effect;   // 0..7
    int32_t custom;   // 0, or 128 for a custom instrument
};

struct zento_sfx {
    int32_t mode;       // editor view mode; stored, not used for sound
    int32_t speed;      // ticks per note
    int32_t loop_start; // note indices; loops when loop_end > loop_start
    int32_t loop_end;
    zento_note notes[ZENTO_NOTE_COUNT];
};

// Pattern flag bits.
#define ZENTO_PATTERN_LOOP_START 1
#define ZENTO_PATTERN_LOOP_BACK 2
#define ZENTO_PATTERN_STOP 4

struct zento_cart {
    char *code;               // ZENTO_CODE_BUFFER_SIZE bytes, NUL-terminated
    vorn_bitmap *gfx;         // 128x128, 8-bit, pixels 0..15
    vorn_bitmap *map;         // 128x64, 8-bit, sprite numbers
    zento_sfx sfx[ZENTO_SFX_COUNT];
    int32_t music[ZENTO_PATTERN_COUNT][4]; // channel values; bit 6 set = channel off
    int32_t music_flags[ZENTO_PATTERN_COUNT];
    int32_t sprite_flags[256]; // low 8 bits used
    vorn_bitmap *label;       // 128x128, 8-bit, or null
    int32_t version;          // format version of the source file; 0 when new
};

// Pattern p seen across the two tables of a cart.
struct zento_pattern {
    int32_t *channels; // 4 channel values
    int32_t *flags;    // the flag word
};

inline zento_pattern zento_cart_pattern(zento_cart *cart, int p) {
    zento_pattern view = {cart->music[p], &cart->music_flags[p]};
    return view;
}

// A channel value above 63 means the channel is off.
inline bool zento_channel_off(int32_t value) { return (value & 0x40) != 0; }

zento_cart *vorn_create_zento_cart();
void vorn_destroy_zento_cart(zento_cart *cart);

int vorn_save_zento_cart_to_file(zento_cart *cart, vorn_file *file);
int vorn_save_zento_cart(zento_cart *cart, const char *path);
zento_cart *vorn_load_zento_cart_from_file(vorn_file *file);
zento_cart *vorn_load_zento_cart(const char *path);

int hexchar2int(int c);
int vorn_determine_cart_version(zento_cart *cart);

// Cart hash: 40 lower-case hex digits and a NUL into out (41 bytes).
int hash_cart(zento_cart *cart, char *out);
