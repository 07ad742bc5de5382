#pragma once
// 256-colour palettes: 768 bytes, entries of red, green, blue in that order.
#include <stdint.h>

// An rgb_palette * points at the 768 bytes of a palette.
typedef uint8_t rgb_palette;
#define VORN_PALETTE_BYTES 768

// The current palette (made by the video layer): 8-bit bitmaps are shown and
// blitted onto 32-bit ones through it.
extern rgb_palette *vorn_palette;

// All black, counted.
rgb_palette *vorn_create_palette(void);
// Null is ignored.
void vorn_destroy_palette(rgb_palette *palette);
// Index of the nearest entry by squared distance; the first exact match wins,
// the lower index on ties.
int vorn_find_colour(int r, int g, int b, const rgb_palette *palette);
// Mixes from and to by t (0..256) into vorn_palette and shows it.
void vorn_fade_palette_moment(const rgb_palette *from, const rgb_palette *to, int t);

// Provided by the video layer: copies 768 bytes into vorn_palette.
void vorn_set_palette(const rgb_palette *palette);
