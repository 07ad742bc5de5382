// 256-colour palettes.
#include "framework/graphics/palette.h"

#include <string.h>

#include "framework/memory.h"

// Makes and frees palettes, finds the entry closest to a colour and fades between two palettes.
// Creating and destroying keep vorn_items_created in step, so a palette should be released through
// its own destroy call. A fade overwrites the shared vorn_palette before showing it.
rgb_palette *vorn_create_palette(void) {
    rgb_palette *p = (rgb_palette *)vorn_malloc(VORN_PALETTE_BYTES);
    if (!p) return nullptr;
    memset(p, 0, VORN_PALETTE_BYTES);
    vorn_items_created++;
    return p;
}

void vorn_destroy_palette(rgb_palette *p) {
    if (!p) return;
    vorn_free(p);
    vorn_items_created--;
}

int vorn_find_colour(int r, int g, int b, const rgb_palette *pal) {
    int best = 0, best_d = 0x7FFFFFFF;
    for (int i = 0; i < 256; i++) {
        int dr = r - pal[i * 3], dg = g - pal[i * 3 + 1], db = b - pal[i * 3 + 2];
        int d = dr * dr + dg * dg + db * db;
        if (d == 0) return i;
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

void vorn_fade_palette_moment(const rgb_palette *from, const rgb_palette *to, int t) {
    if (!vorn_palette || !from || !to) return;
    if (t < 0) t = 0;
    if (t > 256) t = 256;
    // At t = 256 the result is exactly to, at 0 exactly from; the sum cannot pass 255.
    for (int i = 0; i < VORN_PALETTE_BYTES; i++)
        vorn_palette[i] = (uint8_t)(((to[i] * t) >> 8) + ((from[i] * (256 - t)) >> 8));
    vorn_set_palette(vorn_palette);
}
