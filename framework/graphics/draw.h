#pragma once
// Drawing into 8- and 32-bit bitmaps: pixels, spans, lines, rectangles,
// sprite copies and blits. Nothing reports failure: a null bitmap, an empty
// clip or an unsupported depth draws nothing. Colours: an 8-bit target takes
// the low byte, a 32-bit target the whole word.
#include <stdint.h>
#include "framework/graphics/bitmap.h"

// The span rule of every span drawer: ends sorted, then cut to the clip
// rectangle's columns. False when row y lies outside the clip or nothing of
// the span is left; otherwise x0 <= x1, both inside the clip. The ends are
// 64-bit so that the console's huge circles reach it unwrapped.
static inline bool vorn_clip_span(const vorn_bitmap *b, int64_t *x0, int64_t *x1, int64_t y) {
    if (y < b->clip_y0 || y >= b->clip_y1) return false;
    if (*x0 > *x1) {
        int64_t t = *x0;
        *x0 = *x1;
        *x1 = t;
    }
    if (*x0 < b->clip_x0) *x0 = b->clip_x0;
    if (*x1 > b->clip_x1 - 1) *x1 = b->clip_x1 - 1;
    return *x0 <= *x1;
}

void vorn_putpixel(vorn_bitmap *bitmap, int x, int y, uint32_t colour);
void vorn_put_pixel(vorn_bitmap *bitmap, int x, int y, uint32_t colour);
// 0 outside the clip rectangle, for null, the window or another depth.
uint32_t vorn_getpixel(const vorn_bitmap *bitmap, int x, int y);

// Spans and rectangles: ends inclusive, in any order.
void vorn_hline(vorn_bitmap *bitmap, int x0, int x1, int y, uint32_t colour);
void vorn_vline(vorn_bitmap *bitmap, int x, int y0, int y1, uint32_t colour);
void vorn_line(vorn_bitmap *bitmap, int x0, int y0, int x1, int y1, uint32_t colour);
void vorn_line_noclip(vorn_bitmap *bitmap, int x0, int y0, int x1, int y1, uint32_t colour);
// (The name vorn_rect is this outline; the platform's rectangle record is
// written `struct vorn_rect` where both are seen.)
void vorn_rect(vorn_bitmap *bitmap, int x0, int y0, int x1, int y1, uint32_t colour);
void vorn_rectfill(vorn_bitmap *bitmap, int x0, int y0, int x1, int y1, uint32_t colour);
void vorn_rect_lit(vorn_bitmap *bitmap, int x0, int y0, int x1, int y1, uint32_t edge_a, uint32_t fill,
                   uint32_t edge_b);

// Area copies. 8-bit index 0 is transparent in every sprite form; 32-bit
// sources blend by their alpha byte, keeping the target's alpha.
void vorn_draw_sprite(vorn_bitmap *source, vorn_bitmap *target, int sx, int sy, int dx, int dy, int w, int h);
void vorn_draw_sprite8(vorn_bitmap *source, vorn_bitmap *target, int sx, int sy, int dx, int dy, int w, int h);
void vorn_draw_sprite32(vorn_bitmap *source, vorn_bitmap *target, int sx, int sy, int dx, int dy, int w, int h);
// 24-bit result, alpha byte 0.
uint32_t vorn_blend32(uint32_t d, uint32_t s, uint32_t a);
void vorn_draw_sprite_h(vorn_bitmap *source, vorn_bitmap *target, int sx, int sy, int dx, int dy, int w, int h);
void vorn_draw_sprite8_h(vorn_bitmap *source, vorn_bitmap *target, int sx, int sy, int dx, int dy, int w, int h);
// Every non-zero source byte in one colour; flags bit 0 mirrors.
void vorn_draw_sprite_col(vorn_bitmap *source, vorn_bitmap *target, int sx, int sy, int dx, int dy, int w, int h,
                          uint32_t colour, int flags);
void vorn_draw_sprite_pal(vorn_bitmap *source, vorn_bitmap *target, int sx, int sy, int dx, int dy, int w, int h,
                          const uint8_t *table);
void vorn_draw_sprite_shadow(vorn_bitmap *source, vorn_bitmap *target, int sx, int sy, int dx, int dy, int w, int h,
                             const uint8_t *table);
// Plain copy, also 8-bit onto 32-bit through vorn_palette (opaque).
void vorn_blit(vorn_bitmap *source, vorn_bitmap *target, int sx, int sy, int dx, int dy, int w, int h);
// The whole source scaled into dw x dh at (dx, dy); flags bit 0 transparent.
void vorn_stretch_blit(vorn_bitmap *source, vorn_bitmap *target, int dx, int dy, int dw, int dh, int flags);
void vorn_draw_texture(...);

// vorn_blit_to_video_plat: with the video layer (framework/platform/video.h).
