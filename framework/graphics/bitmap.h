#pragma once
// Bitmaps: 8-bit (palette indices) and 32-bit (0xAARRGGBB) pictures reached
// row by row through a row table, with a clip rectangle that every drawing
// operation obeys.
#include <stdint.h>

struct vorn_bitmap {
    int32_t width;
    int32_t height;
    int32_t depth;     // 8 or 32
    uint8_t *pixels;   // height rows of width * depth/8 bytes
    uint8_t **rows;    // height pointers into pixels; null for the window record
    int32_t pod_word;  // kept by the pod file format, 0 when created
    // Clip rectangle: x0, y0 inclusive; x1, y1 exclusive.
    int32_t clip_x0;
    int32_t clip_x1;
    int32_t clip_y0;
    int32_t clip_y1;
};

// One saved clip rectangle for the whole program.
struct vorn_clip_rect {
    int32_t x0, x1, y0, y1;
};
extern vorn_clip_rect vorn_clipdat;

// The window's record (defined by the platform layer): size, depth and clip
// like a bitmap, but no pixels. Null until the video layer sets it up. Area
// copies onto it go to vorn_blit_to_video_plat; other drawing leaves it alone.
extern vorn_bitmap *vorn_screen;

// Null (nothing counted) for a width or height below 1, a depth other than
// 8 or 32, or a pixel buffer too large to allocate.
vorn_bitmap *vorn_create_bitmap(int width, int height, int depth);
// Returns 0; null is ignored.
int vorn_destroy_bitmap(vorn_bitmap *bitmap);
void vorn_clear_bitmap(vorn_bitmap *bitmap);

void vorn_reset_clip(vorn_bitmap *bitmap);
// x1, y1 exclusive; the ends are not sorted (x1 <= x0 clips everything).
void vorn_set_clip(vorn_bitmap *bitmap, int x0, int y0, int x1, int y1);
void vorn_save_clip(vorn_bitmap *bitmap);
void vorn_restore_clip(vorn_bitmap *bitmap);
// Outcode against the clip rectangle: 1 left, 2 above, 4 right, 8 below.
int code_point(vorn_bitmap *bitmap, int x, int y);

// Clips a copy of the w x h area at (sx, sy) of source to (dx, dy) of target,
// in place. The source is bounded by its size, the target by its clip
// rectangle. Callers draw nothing unless w >= 1 and h >= 1 afterwards.
void vorn_clip(const vorn_bitmap *source, const vorn_bitmap *target, int *sx, int *sy, int *dx, int *dy, int *w,
               int *h);

// Converts between two bitmaps of equal size: equal depths blit; 8 -> 32
// through the palette (index 0 becomes transparent); 32 -> 8 by nearest
// palette colour.
void vorn_convert_bitmap(vorn_bitmap *source, vorn_bitmap *target, const uint8_t *palette);

// True for a record that carries pixels (not null, not the window).
static inline bool vorn_bitmap_has_pixels(const vorn_bitmap *b) { return b && b->rows && b != vorn_screen; }
