// Area copies: sprites (transparent, blended, mirrored, one colour, through a
// table, shadow), blits and stretched blits. Every copy clips once by the
// vorn_clip rule; the row loops below run without bounds tests.
#include <string.h>

#include "framework/graphics/draw.h"
#include "framework/graphics/palette.h"
#include "framework/platform/video.h"

// Copies rectangles between bitmaps: plain, transparent, blended, mirrored, in one colour, through
// a table or scaled. The main calls check the bitmaps, cut the rectangle down to the clip and pick
// a row loop by depth; the exported row loops rely on a caller that has done so. Among the sprite
// loops, 8-bit ones skip index 0, 32-bit ones mix by the source's top byte, and the one-colour
// loop only asks whether a source pixel is non-zero. An 8-bit blit onto 32 bits reads the shared
// vorn_palette.
uint32_t vorn_blend32(uint32_t d, uint32_t s, uint32_t a) {
    // Each way out leaves the top byte zero, so a caller such as over() can OR the target's alpha
    // into the result.
    if (a == 0) return d & 0xFFFFFFu;
    if (a == 255) return s & 0xFFFFFFu;
    // The two weights add up to 255, so a channel stays within 0..255: with a = 128, source 200
    // and target 100 give (25600 + 12700) / 255 = 150.
    uint32_t ia = 255 - a;
    uint32_t r = (((s >> 16) & 255) * a + ((d >> 16) & 255) * ia) / 255;
    uint32_t g = (((s >> 8) & 255) * a + ((d >> 8) & 255) * ia) / 255;
    uint32_t b = ((s & 255) * a + (d & 255) * ia) / 255;
    return r << 16 | g << 8 | b;
}

// One blended pixel with the target's alpha kept.
static inline uint32_t over(uint32_t d, uint32_t s) {
    uint32_t a = s >> 24;
    if (a == 255) return (d & 0xFF000000u) | (s & 0xFFFFFFu);
    if (a == 0) return d;
    return (d & 0xFF000000u) | vorn_blend32(d, s, a);
}

void vorn_draw_sprite8(vorn_bitmap *s, vorn_bitmap *t, int sx, int sy, int dx, int dy, int w, int h) {
    for (int r = 0; r < h; r++) {
        const uint8_t *src = s->rows[sy + r] + sx;
        uint8_t *dst = t->rows[dy + r] + dx;
        // Unconditional store of a select, so the loop vectorises.
        for (int x = 0; x < w; x++) dst[x] = src[x] ? src[x] : dst[x];
    }
}

void vorn_draw_sprite32(vorn_bitmap *s, vorn_bitmap *t, int sx, int sy, int dx, int dy, int w, int h) {
    for (int r = 0; r < h; r++) {
        const uint32_t *src = (const uint32_t *)s->rows[sy + r] + sx;
        uint32_t *dst = (uint32_t *)t->rows[dy + r] + dx;
        for (int x = 0; x < w; x++) dst[x] = over(dst[x], src[x]);
    }
}

void vorn_draw_sprite(vorn_bitmap *s, vorn_bitmap *t, int sx, int sy, int dx, int dy, int w, int h) {
    if (!s || !t || !s->rows || s == vorn_screen || s->depth != t->depth) return;
    vorn_clip(s, t, &sx, &sy, &dx, &dy, &w, &h);
    if (w < 1 || h < 1) return;
    if (t == vorn_screen) {
        vorn_blit_to_video_plat(s, t, sx, sy, dx, dy);
        return;
    }
    // Tested only after the screen branch, because the screen is drawn by the video layer and is
    // accepted without rows of its own.
    if (!t->rows) return;
    if (s->depth == 8)
        vorn_draw_sprite8(s, t, sx, sy, dx, dy, w, h);
    else if (s->depth == 32)
        vorn_draw_sprite32(s, t, sx, sy, dx, dy, w, h);
}

// Reads the source left to right while writing from the last target column leftwards. sx is the
// left edge of the part to read, already converted by vorn_draw_sprite_h.
void vorn_draw_sprite8_h(vorn_bitmap *s, vorn_bitmap *t, int sx, int sy, int dx, int dy, int w, int h) {
    for (int r = 0; r < h; r++) {
        const uint8_t *src = s->rows[sy + r] + sx;
        uint8_t *dst = t->rows[dy + r] + dx + w - 1;
        for (int x = 0; x < w; x++)
            if (src[x]) dst[-x] = src[x];
    }
}

static void draw_sprite32_h(vorn_bitmap *s, vorn_bitmap *t, int sx, int sy, int dx, int dy, int w, int h) {
    for (int r = 0; r < h; r++) {
        const uint32_t *src = (const uint32_t *)s->rows[sy + r] + sx;
        uint32_t *dst = (uint32_t *)t->rows[dy + r] + dx + w - 1;
        for (int x = 0; x < w; x++) dst[-x] = over(dst[-x], src[x]);
    }
}

void vorn_draw_sprite_h(vorn_bitmap *s, vorn_bitmap *t, int sx, int sy, int dx, int dy, int w, int h) {
    if (!vorn_bitmap_has_pixels(s) || !vorn_bitmap_has_pixels(t) || s->depth != t->depth) return;
    vorn_clip(s, t, &sx, &sy, &dx, &dy, &w, &h);
    if (w < 1 || h < 1) return;
    // sx counts from the left of the mirrored picture, so it is turned into a column of the stored
    // one. This must follow the clip, which may change sx and w: for width 10, a clipped sx of 3
    // and w of 7 give column 0, and the three columns cut off are the stored picture's last.
    int msx = s->width - sx - w;
    if (s->depth == 8)
        vorn_draw_sprite8_h(s, t, msx, sy, dx, dy, w, h);
    else if (s->depth == 32)
        draw_sprite32_h(s, t, msx, sy, dx, dy, w, h);
}

// T is the target's pixel type and P the source's, so one loop serves the four depth pairs. The
// source is only a mask: colour is stored whole, with no blending, even where a 32-bit source
// pixel has partial alpha.
template <typename T, typename P>
static void col_rows(vorn_bitmap *s, vorn_bitmap *t, int sx, int sy, int dx, int dy, int w, int h, T colour,
                     bool mirror) {
    for (int r = 0; r < h; r++) {
        const P *src = (const P *)s->rows[sy + r] + sx;
        T *dst = (T *)t->rows[dy + r] + dx;
        if (mirror) {
            T *end = dst + w - 1;
            for (int x = 0; x < w; x++)
                if (src[x]) end[-x] = colour;
        } else {
            for (int x = 0; x < w; x++) dst[x] = src[x] ? colour : dst[x];
        }
    }
}

void vorn_draw_sprite_col(vorn_bitmap *s, vorn_bitmap *t, int sx, int sy, int dx, int dy, int w, int h, uint32_t colour,
                          int flags) {
    if (!vorn_bitmap_has_pixels(s) || !vorn_bitmap_has_pixels(t)) return;
    vorn_clip(s, t, &sx, &sy, &dx, &dy, &w, &h);
    // Bit 0 of flags mirrors. As in vorn_draw_sprite_h, sx is then converted from the mirrored
    // picture to the stored one after clipping.
    bool mirror = flags & 1;
    if (mirror) {
        sx = s->width - sx - w;
        vorn_clip(s, t, &sx, &sy, &dx, &dy, &w, &h);
    }
    if (w < 1 || h < 1) return;
    // Glyph sources are 8-bit; a 32-bit one counts its non-zero words.
    if (s->depth == 8) {
        if (t->depth == 8)
            col_rows<uint8_t, uint8_t>(s, t, sx, sy, dx, dy, w, h, (uint8_t)colour, mirror);
        else if (t->depth == 32)
            col_rows<uint32_t, uint8_t>(s, t, sx, sy, dx, dy, w, h, colour, mirror);
    } else if (s->depth == 32) {
        if (t->depth == 8)
            col_rows<uint8_t, uint32_t>(s, t, sx, sy, dx, dy, w, h, (uint8_t)colour, mirror);
        else if (t->depth == 32)
            col_rows<uint32_t, uint32_t>(s, t, sx, sy, dx, dy, w, h, colour, mirror);
    }
}

// Shared entry test of the two table sprites. It narrows the caller's rectangle in place and
// returns false when an argument does not fit or nothing is left to draw, so the loops after it
// may index rows directly.
static bool clip_8bit_pair(vorn_bitmap *s, vorn_bitmap *t, int *sx, int *sy, int *dx, int *dy, int *w, int *h,
                           const uint8_t *table) {
    if (!table || !vorn_bitmap_has_pixels(s) || !vorn_bitmap_has_pixels(t)) return false;
    if (s->depth != 8 || t->depth != 8) return false;
    vorn_clip(s, t, sx, sy, dx, dy, w, h);
    return *w >= 1 && *h >= 1;
}

void vorn_draw_sprite_pal(vorn_bitmap *s, vorn_bitmap *t, int sx, int sy, int dx, int dy, int w, int h,
                          const uint8_t *table) {
    if (!clip_8bit_pair(s, t, &sx, &sy, &dx, &dy, &w, &h, table)) return;
    for (int r = 0; r < h; r++) {
        const uint8_t *src = s->rows[sy + r] + sx;
        uint8_t *dst = t->rows[dy + r] + dx;
        // The table is indexed by the source pixel, so its entry 0 is never used, but entries up
        // to 255 can be.
        for (int x = 0; x < w; x++)
            if (src[x]) dst[x] = table[src[x]];
    }
}

void vorn_draw_sprite_shadow(vorn_bitmap *s, vorn_bitmap *t, int sx, int sy, int dx, int dy, int w, int h,
                             const uint8_t *table) {
    if (!clip_8bit_pair(s, t, &sx, &sy, &dx, &dy, &w, &h, table)) return;
    for (int r = 0; r < h; r++) {
        const uint8_t *src = s->rows[sy + r] + sx;
        uint8_t *dst = t->rows[dy + r] + dx;
        // Here the source is only a mask and the table is indexed by the pixel already in the
        // target, which darkens or tints what lies beneath. Target index 0 is looked up too, so
        // the table needs all 256 entries.
        for (int x = 0; x < w; x++)
            if (src[x]) dst[x] = table[dst[x]];
    }
}

void vorn_blit(vorn_bitmap *s, vorn_bitmap *t, int sx, int sy, int dx, int dy, int w, int h) {
    // A deeper target is let through for the 8 to 32-bit case below; there is no conversion down
    // to fewer bits.
    if (!s || !t || !s->rows || s == vorn_screen || t->depth < s->depth) return;
    vorn_clip(s, t, &sx, &sy, &dx, &dy, &w, &h);
    if (w < 1) return;
    if (t == vorn_screen) {
        vorn_blit_to_video_plat(s, t, sx, sy, dx, dy);
        return;
    }
    if (!t->rows || h < 1) return;
    if (s->depth == t->depth) {
        // Widths and offsets become bytes here, since the rows are byte pointers: 10 pixels are 40
        // bytes at depth 32. memmove also copes with a source and target that overlap within one
        // row.
        size_t n = (size_t)w * (size_t)(s->depth / 8);
        size_t so = (size_t)sx * (size_t)(s->depth / 8), dof = (size_t)dx * (size_t)(s->depth / 8);
        // A copy within one bitmap moving down runs bottom-up so it does not
        // read rows it has already written.
        if (s == t && dy > sy) {
            for (int r = h - 1; r >= 0; r--) memmove(t->rows[dy + r] + dof, s->rows[sy + r] + so, n);
        } else {
            for (int r = 0; r < h; r++) memmove(t->rows[dy + r] + dof, s->rows[sy + r] + so, n);
        }
        return;
    }
    if (s->depth == 8 && t->depth == 32) {
        if (!vorn_palette) return;
        uint32_t table[256];
        const uint8_t *p = vorn_palette;
        // Colours are looked up once per call, so a later palette change does not alter pixels
        // already blitted. The alpha byte is set to 255, making them opaque if the target is then
        // drawn as a 32-bit sprite.
        for (int i = 0; i < 256; i++)
            table[i] = 0xFF000000u | (uint32_t)p[i * 3] << 16 | (uint32_t)p[i * 3 + 1] << 8 | p[i * 3 + 2];
        for (int r = 0; r < h; r++) {
            const uint8_t *src = s->rows[sy + r] + sx;
            uint32_t *dst = (uint32_t *)t->rows[dy + r] + dx;
            for (int x = 0; x < w; x++) dst[x] = table[src[x]];
        }
    }
}

template <typename T>
static void stretch_rows(vorn_bitmap *s, vorn_bitmap *t, int dx, int dy, int cols, int rows, int64_t fx, int64_t fy,
                         int64_t stx, int64_t sty, bool transparent) {
    // fx, fy, stx and sty are 16.16 source positions and steps. Each row restarts from fx, and fy
    // moves on by sty, so a source row repeats when enlarging and some are passed over when
    // shrinking.
    for (int r = 0; r < rows; r++) {
        const T *src = (const T *)s->rows[fy >> 16];
        T *dst = (T *)t->rows[dy + r] + dx;
        int64_t a = fx;
        if (!transparent) {
            for (int c = 0; c < cols; c++, a += stx) dst[c] = src[a >> 16];
        } else if (sizeof(T) == 1) {
            for (int c = 0; c < cols; c++, a += stx) {
                T v = src[a >> 16];
                if (v) dst[c] = v;
            }
        } else {
            for (int c = 0; c < cols; c++, a += stx) dst[c] = (T)over((uint32_t)dst[c], (uint32_t)src[a >> 16]);
        }
        fy += sty;
    }
}

void vorn_stretch_blit(vorn_bitmap *s, vorn_bitmap *t, int dx, int dy, int dw, int dh, int flags) {
    if (!s || !t || dw == 0 || dh == 0) return;
    // At the source's own size no scaling is needed, and this path also allows what the others do,
    // such as drawing on the screen or an 8-bit blit onto 32 bits. Scaling below needs equal
    // depths.
    if (dw == s->width && dh == s->height) {
        if (flags & 1)
            vorn_draw_sprite(s, t, 0, 0, dx, dy, dw, dh);
        else
            vorn_blit(s, t, 0, 0, dx, dy, dw, dh);
        return;
    }
    if (!vorn_bitmap_has_pixels(s) || !vorn_bitmap_has_pixels(t) || s->depth != t->depth) return;
    if (s->depth != 8 && s->depth != 32) return;
    // 64-bit steps: the source position never leaves the source whatever the sizes.
    int64_t stx = ((int64_t)s->width << 16) / dw, sty = ((int64_t)s->height << 16) / dh;
    // Starting half a step in samples the middle of each target pixel's share of the source. Going
    // from 8 columns to 4, the step is 2.0 and the start 1.0, which reads columns 1, 3, 5 and 7.
    int64_t fx = stx / 2, fy = sty / 2;
    int64_t ddx = dx, ddy = dy, ddw = dw, ddh = dh;
    // Cutting off the top or left must move the source position by the same number of steps, or
    // the picture would slide instead of being cropped. With dx = -2 and a clip starting at 0, fx
    // advances by two steps and the width drops by 2.
    if (ddy < t->clip_y0) {
        fy += sty * (t->clip_y0 - ddy);
        ddh -= t->clip_y0 - ddy;
        ddy = t->clip_y0;
    }
    if (ddx < t->clip_x0) {
        fx += stx * (t->clip_x0 - ddx);
        ddw -= t->clip_x0 - ddx;
        ddx = t->clip_x0;
    }
    // The right and bottom need only a smaller count. A negative dw or dh also ends here, because
    // the count is then below 1.
    int64_t cols = t->clip_x1 - ddx < ddw ? t->clip_x1 - ddx : ddw;
    int64_t rows = t->clip_y1 - ddy < ddh ? t->clip_y1 - ddy : ddh;
    if (cols < 1 || rows < 1) return;
    bool tr = flags & 1;
    if (s->depth == 8)
        stretch_rows<uint8_t>(s, t, (int)ddx, (int)ddy, (int)cols, (int)rows, fx, fy, stx, sty, tr);
    else
        stretch_rows<uint32_t>(s, t, (int)ddx, (int)ddy, (int)cols, (int)rows, fx, fy, stx, sty, tr);
}
