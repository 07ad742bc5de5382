#pragma once
// The machine's raster routines on 8-bit bitmaps: fill-patterned pixels,
// spans, lines and circles, palette-mapped sprite copies with the machine's
// transparency rule, stretched copies and the darkening panel.
//
// Colour byte: low nibble the first colour, high nibble the second one (used
// where the fill pattern bit is set). Fill pattern word: bits 0..15 a 4x4
// pattern, bit 16 "pattern pixels transparent".
#include <stdint.h>

struct vorn_bitmap;
struct zento_cart;
struct zento_machine;

#define ZENTO_FILL_TRANSPARENT 0x10000

extern const int col_to_b[16];

void putpixel(vorn_bitmap *b, int x, int y, int colour, int pattern);
void draw_hline(vorn_bitmap *b, int xa, int xb, int y, int colour, int pattern);
// The three below read the machine's fill pattern (pstate.draw_state).
int draw_line(vorn_bitmap *b, int x0, int y0, int x1, int y1, int colour);
void draw_circle(vorn_bitmap *b, int cx, int cy, int r, int colour);
void draw_fillcircle(vorn_bitmap *b, int cx, int cy, int r, int colour);

// Palette tables: 16 words indexed by a pixel's low four bits.
void zento_blit(vorn_bitmap *src, vorn_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h, int flip_x,
                int flip_y, const int *pal);
void zento_draw_sprite(vorn_bitmap *src, vorn_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h);
void zento_draw_sprite_pal(vorn_bitmap *src, vorn_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h,
                           const int *pal);
void zento_stretch_blit(vorn_bitmap *src, vorn_bitmap *dst, int dx, int dy, int dw, int dh);
void draw_tinted_rect_adaptive(vorn_bitmap *b, int x0, int y0, int x1, int y1, int mode);

// No caller in this system.
void zento_draw_sprite_h(vorn_bitmap *src, vorn_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h,
                         const int *pal);
void draw_fillcircle_even(vorn_bitmap *b, int cx, int cy, int r, int colour);
void remap_bmp_palette(vorn_bitmap *b, const int *pal);
int count_pixels(int x, int y, int w, int h);

// ---- draw state helpers ----------------------------------------------------
// The pixel byte for colour argument c: both nibbles through the draw
// palette, transparency marks dropped.
int zento_colour_byte(const zento_machine *ps, int c);
// pal(): identity palettes, colour 0 transparent in the draw palette.
void zento_reset_palettes(zento_machine *ps);
// palt(): every transparency mark cleared, then colour 0 marked.
void zento_reset_transparency(zento_machine *ps);
// palt(c, t).
void zento_set_transparent(zento_machine *ps, int c, int transparent);

// The map drawn at screen position (px, py) (camera already applied), cells
// cel_w x cel_h from (cel_x, cel_y); layer != 0 draws only cells whose sprite
// flags share a bit with it. Returns the visible area drawn (the charge).
int zento_draw_map(vorn_bitmap *dst, zento_cart *cart, const int *pal, int cel_x, int cel_y, int px, int py, int cel_w,
                   int cel_h, int layer);
