#pragma once
// Fonts: pods of glyph bitmaps, the built-in 5x5 fonts and text drawing.
#include <stdint.h>
#include "framework/pod.h"
#include "framework/graphics/bitmap.h"

// A pod whose items are glyph bitmaps in sets of 256 (codes 0..255) or 96
// (codes 32..127): the low 8 bits of the item count being 0 means 256.
typedef cpod font_pod;

// Text flags of vorn_draw_text_ex.
enum {
    VORN_TEXT_COL = 1,  // glyph set 0 in one colour
    VORN_TEXT_CENTRE = 2,
    VORN_TEXT_RIGHT = 4,
    VORN_TEXT_FIT = 8,  // too wide: end at the clip edge, ".." marks the cut
    VORN_TEXT_WRAP = 16,
};

extern font_pod *vorn_font1;  // 5x5
extern font_pod *vorn_font2;  // 6x5 bold
extern const uint8_t vorn_font1_dat[480];
extern int vorn_font_spacing;

int vorn_text_init(void);
int vorn_text_exit(void);
int vorn_set_text_spacing(int n);
int vorn_get_text_spacing(void);
int vorn_get_text_width(const char *text, font_pod *font);
// Returns the y of the last line.
int vorn_draw_text_ex(vorn_bitmap *bitmap, const char *text, font_pod *font, int x, int y, int flags, uint32_t colour);
int vorn_draw_text(vorn_bitmap *bitmap, const char *text, font_pod *font, int x, int y);
int vorn_draw_text_c(vorn_bitmap *bitmap, const char *text, font_pod *font, int x, int y);
int vorn_draw_text_phat(vorn_bitmap *bitmap, const char *text, font_pod *font, int x, int y, int flags,
                        uint32_t outline, uint32_t colour);
// Modal one-line input; buffer holds max_length + 1 bytes.
int vorn_get_keyboard_string_ex(char *buffer, int x, int y, font_pod *font, int max_length, int width);
int vorn_get_keyboard_string(char *buffer, int x, int y, font_pod *font, int max_length);
int is_key_char(int c);

// The glyph of code c in set k, or null (outside the pod, or not a bitmap).
vorn_bitmap *vorn_font_glyph(font_pod *font, int set, int c);
