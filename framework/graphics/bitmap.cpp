// Bitmaps, clip rectangles and the area-clipping rule.
#include "framework/graphics/bitmap.h"

#include <string.h>

#include "framework/graphics/draw.h"
#include "framework/graphics/palette.h"
#include "framework/memory.h"

// Allocates 8-bit and 32-bit bitmaps, keeps their clip rectangles, trims copy areas to what may be
// read and drawn, and converts pictures between the two depths. A bitmap is two blocks: the record
// with its row table, and the pixels the table points into. The clip starts as the full size;
// vorn_set_clip narrows it, and code_point, vorn_clip and the 32 -> 8 conversion read it.
// vorn_clipdat is the single slot shared by vorn_save_clip and vorn_restore_clip, so a second save
// overwrites the first.
vorn_clip_rect vorn_clipdat;

vorn_bitmap *vorn_create_bitmap(int width, int height, int depth) {
    if (width < 1 || height < 1) return nullptr;
    if (depth != 8 && depth != 32) return nullptr;
    // Sizes in 64 bits: a pod file can ask for anything.
    uint64_t row_bytes = (uint64_t)width * (uint64_t)(depth / 8);
    uint64_t bytes = row_bytes * (uint64_t)height;
    // The cap keeps the later cast to size_t lossless even where size_t has 32 bits.
    if (bytes > UINT32_MAX) return nullptr;
    // The row table sits in the same block as the record, so one vorn_free releases both.
    uint64_t record = sizeof(vorn_bitmap) + (uint64_t)height * sizeof(uint8_t *);
    if (record > UINT32_MAX) return nullptr;
    vorn_bitmap *b = (vorn_bitmap *)vorn_malloc((size_t)record);
    if (!b) return nullptr;
    uint8_t *pixels = (uint8_t *)vorn_malloc((size_t)bytes);
    if (!pixels) {
        vorn_free(b);
        return nullptr;
    }
    memset(pixels, 0, (size_t)bytes);
    b->width = width;
    b->height = height;
    b->depth = depth;
    b->pixels = pixels;
    b->rows = (uint8_t **)(b + 1);
    // In a 32-bit bitmap 10 pixels wide a row takes 40 bytes, so rows[3] points 120 bytes into the
    // pixels.
    for (int i = 0; i < height; i++) b->rows[i] = pixels + (size_t)i * (size_t)row_bytes;
    b->pod_word = 0;
    b->clip_x0 = 0;
    b->clip_x1 = width;
    b->clip_y0 = 0;
    b->clip_y1 = height;
    // Counted after both allocations have succeeded; vorn_destroy_bitmap takes the count back.
    vorn_items_created++;
    return b;
}

int vorn_destroy_bitmap(vorn_bitmap *bitmap) {
    if (!bitmap) return 0;
    if (bitmap->pixels) vorn_free(bitmap->pixels);
    vorn_free(bitmap);
    vorn_items_created--;
    return 0;
}

void vorn_clear_bitmap(vorn_bitmap *b) {
    if (!vorn_bitmap_has_pixels(b)) return;
    size_t row_bytes = (size_t)b->width * (size_t)(b->depth / 8);
    for (int i = 0; i < b->height; i++) memset(b->rows[i], 0, row_bytes);
}

void vorn_reset_clip(vorn_bitmap *b) {
    if (!b) return;
    b->clip_x0 = 0;
    b->clip_x1 = b->width;
    b->clip_y0 = 0;
    b->clip_y1 = b->height;
}

// Ends are cut to the bitmap: on a 10 x 10 bitmap, (-5, 2, 20, 6) gives x 0..10 and y 2..6.
void vorn_set_clip(vorn_bitmap *b, int x0, int y0, int x1, int y1) {
    if (!b) return;
    b->clip_x0 = x0 > 0 ? x0 : 0;
    b->clip_x1 = x1 < b->width ? x1 : b->width;
    b->clip_y0 = y0 > 0 ? y0 : 0;
    b->clip_y1 = y1 < b->height ? y1 : b->height;
}

void vorn_save_clip(vorn_bitmap *b) {
    if (!b) return;
    vorn_clipdat.x0 = b->clip_x0;
    vorn_clipdat.x1 = b->clip_x1;
    vorn_clipdat.y0 = b->clip_y0;
    vorn_clipdat.y1 = b->clip_y1;
}

// The saved rectangle is not cut to b's size, so it has to come from b or from a bitmap no larger.
void vorn_restore_clip(vorn_bitmap *b) {
    if (!b) return;
    b->clip_x0 = vorn_clipdat.x0;
    b->clip_x1 = vorn_clipdat.x1;
    b->clip_y0 = vorn_clipdat.y0;
    b->clip_y1 = vorn_clipdat.y1;
}

// With a clip of 0..10 both ways, (-1, 12) gives 1 | 8 = 9. Null gives 0, the same answer as a
// point inside.
int code_point(vorn_bitmap *b, int x, int y) {
    if (!b) return 0;
    int c = 0;
    if (x < b->clip_x0) c |= 1;
    if (y < b->clip_y0) c |= 2;
    if (x >= b->clip_x1) c |= 4;
    if (y >= b->clip_y1) c |= 8;
    return c;
}

// The source edges come before the target edges, because raising sx to 0 also moves dx, which the
// target tests then read. The early exits zero h alone, which is enough to stop the caller.
void vorn_clip(const vorn_bitmap *s, const vorn_bitmap *t, int *sx, int *sy, int *dx, int *dy, int *w, int *h) {
    if (!s || !t) {
        *h = 0;
        return;
    }
    if (*sx >= s->width || *sy >= s->height || *dx >= t->clip_x1 || *dy >= t->clip_y1) {
        *h = 0;
        return;
    }
    // With sx = -3, dx = 5 and w = 10 this leaves sx = 0, dx = 8 and w = 7.
    if (*sx < 0) {
        *w += *sx;
        *dx -= *sx;
        *sx = 0;
    }
    if (*sy < 0) {
        *h += *sy;
        *dy -= *sy;
        *sy = 0;
    }
    if (*sx + *w > s->width) *w = s->width - *sx;
    if (*sy + *h > s->height) *h = s->height - *sy;
    if (*dx < t->clip_x0) {
        int k = t->clip_x0 - *dx;
        *w -= k;
        *sx += k;
        *dx = t->clip_x0;
    }
    if (*dy < t->clip_y0) {
        int k = t->clip_y0 - *dy;
        *h -= k;
        *sy += k;
        *dy = t->clip_y0;
    }
    if (*dx + *w > t->clip_x1) *w = t->clip_x1 - *dx;
    if (*dy + *h > t->clip_y1) *h = t->clip_y1 - *dy;
}

// Nearest palette entry for the 32 -> 8 conversion: anything closer than 192
// is taken at once.
static int near_colour(uint32_t c, const uint8_t *pal) {
    int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    int best = 0, best_d = 0x7FFFFFFF;
    for (int i = 0; i < 256; i++) {
        int dr = r - pal[i * 3], dg = g - pal[i * 3 + 1], db = b - pal[i * 3 + 2];
        int d = dr * dr + dg * dg + db * db;
        // Differences of 7, 7 and 9 add up to 179 and end the search, even if a later entry is
        // closer.
        if (d < 192) return i;
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

void vorn_convert_bitmap(vorn_bitmap *s, vorn_bitmap *t, const uint8_t *pal) {
    if (!vorn_bitmap_has_pixels(s) || !vorn_bitmap_has_pixels(t)) return;
    if (s->width != t->width || s->height != t->height) return;
    if (s->depth == t->depth) {
        vorn_blit(s, t, 0, 0, 0, 0, s->width, s->height);
        return;
    }
    if (!pal) return;
    if (s->depth == 8 && t->depth == 32) {
        uint32_t table[256];
        for (int i = 0; i < 256; i++)
            table[i] = 0xFF000000u | (uint32_t)pal[i * 3] << 16 | (uint32_t)pal[i * 3 + 1] << 8 | pal[i * 3 + 2];
        // Entry 0 keeps its colour but gets alpha 0.
        table[0] &= 0x00FFFFFFu;
        for (int y = 0; y < s->height; y++) {
            const uint8_t *src = s->rows[y];
            uint32_t *dst = (uint32_t *)t->rows[y];
            for (int x = 0; x < s->width; x++) dst[x] = table[src[x]];
        }
        return;
    }
    if (s->depth == 32 && t->depth == 8) {
        // Runs of equal colours are common (labels, screenshots): remember
        // the last answer.
        uint32_t last = 0;
        // -1 means no answer yet; last = 0 alone could not say so, because black is a valid
        // colour.
        int last_i = -1;
        for (int y = 0; y < s->height; y++) {
            const uint32_t *src = (const uint32_t *)s->rows[y];
            uint8_t *dst = t->rows[y];
            bool row_in_s = y >= s->clip_y0 && y < s->clip_y1;
            bool row_in_t = y >= t->clip_y0 && y < t->clip_y1;
            if (!row_in_t) continue;
            for (int x = 0; x < s->width; x++) {
                if (x < t->clip_x0 || x >= t->clip_x1) continue;
                // Pixels outside the source's clip count as black and still go through the palette
                // search, while target pixels outside the target's clip keep their old value.
                uint32_t c = (row_in_s && x >= s->clip_x0 && x < s->clip_x1) ? src[x] : 0;
                c &= 0xFFFFFFu;
                if (last_i < 0 || c != last) {
                    last = c;
                    last_i = near_colour(c, pal);
                }
                dst[x] = (uint8_t)last_i;
            }
        }
    }
}
