// Voxel maps. The record, its layer records and their row tables share one
// block; the voxels are a second block that the layers' rows point into.
#include "framework/graphics/voxmap.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "framework/graphics/draw.h"
#include "framework/memory.h"

// Bound on the voxel block: the same ceiling as any pod item.
#define VOXMAP_MAX_BYTES (256ull << 20)

// Creates, clears, clips and draws into 3D arrays of 8-bit voxels. Each layer is an ordinary 8-bit
// bitmap over the same voxel memory, so box fills and map copies go layer by layer through the 2D
// routines, while single voxels and lines address the block directly. The clip box is therefore
// held twice, in the map and in its layers, and should be changed only through the two clip
// functions, which update both.
vorn_voxmap *vorn_create_voxmap(int w, int h, int d) {
    if (w < 1 || h < 1 || d < 1) return nullptr;
    uint64_t bytes = (uint64_t)w * (uint64_t)h * (uint64_t)d;
    if (bytes > VOXMAP_MAX_BYTES) return nullptr;
    size_t head = sizeof(vorn_voxmap) + (size_t)d * sizeof(vorn_bitmap);
    size_t rows = (size_t)d * (size_t)h * sizeof(uint8_t *);
    uint8_t *block = (uint8_t *)vorn_malloc(head + rows);
    if (!block) return nullptr;
    uint8_t *vox = (uint8_t *)vorn_malloc((size_t)bytes);
    if (!vox) {
        vorn_free(block);
        return nullptr;
    }
    memset(block, 0, head + rows);
    memset(vox, 0, (size_t)bytes);
    vorn_voxmap *m = (vorn_voxmap *)block;
    m->width = w;
    m->height = h;
    m->depth = d;
    m->voxels = vox;
    m->layers = (vorn_bitmap *)(block + sizeof(vorn_voxmap));
    uint8_t **row = (uint8_t **)(block + head);
    // Layers follow one another without gaps, matching voxel_at: in a 4 by 3 map, layer 2 starts
    // at byte 24 and its row 1 at 28, the same as (2 * 3 + 1) * 4.
    size_t plane = (size_t)w * (size_t)h;
    for (int z = 0; z < d; z++) {
        vorn_bitmap *b = &m->layers[z];
        b->width = w;
        b->height = h;
        b->depth = 8;
        b->pixels = vox + plane * z;
        b->rows = row + (size_t)z * h;
        for (int y = 0; y < h; y++) b->rows[y] = b->pixels + (size_t)y * w;
    }
    vorn_reset_voxmap_clip(m);
    vorn_items_created++;
    return m;
}

int vorn_destroy_voxmap(vorn_voxmap *m) {
    if (!m) return 0;
    // The voxels go first, as their pointer is stored in the record freed next.
    vorn_free(m->voxels);
    vorn_free(m);  // the layers live in the record's block
    vorn_items_created--;
    return 0;
}

void vorn_clear_voxmap(vorn_voxmap *m) {
    if (m) memset(m->voxels, 0, (size_t)m->width * m->height * m->depth);
}

// Lower bounds are inside and upper bounds outside, so a box with equal bounds on an axis admits
// nothing.
static inline bool in_clip(const vorn_voxmap *m, int x, int y, int z) {
    return x >= m->clip_x0 && x < m->clip_x1 && y >= m->clip_y0 && y < m->clip_y1 && z >= m->clip_z0 && z < m->clip_z1;
}

static inline uint8_t *voxel_at(vorn_voxmap *m, int x, int y, int z) {
    return m->voxels + ((size_t)z * m->height + y) * m->width + x;
}

void vorn_putvoxel(vorn_voxmap *m, int x, int y, int z, int value) {
    if (m && in_clip(m, x, y, z)) *voxel_at(m, x, y, z) = (uint8_t)value;
}

// Reading is limited by the map's size, not by its clip box. Outside the map the result is 0, the
// same as an empty voxel.
int vorn_getvoxel(vorn_voxmap *m, int x, int y, int z) {
    if (!m || x < 0 || y < 0 || z < 0 || x >= m->width || y >= m->height || z >= m->depth) return 0;
    return *voxel_at(m, x, y, z);
}

void vorn_set_voxmap_clip(vorn_voxmap *m, int x0, int y0, int z0, int x1, int y1, int z1) {
    if (!m) return;
    m->clip_x0 = x0 > 0 ? x0 : 0;
    m->clip_x1 = x1 < m->width ? x1 : m->width;
    m->clip_y0 = y0 > 0 ? y0 : 0;
    m->clip_y1 = y1 < m->height ? y1 : m->height;
    m->clip_z0 = z0 > 0 ? z0 : 0;
    m->clip_z1 = z1 < m->depth ? z1 : m->depth;
    for (int z = 0; z < m->depth; z++) {
        vorn_bitmap *b = &m->layers[z];
        // z is already within the map, so the unclamped z0 and z1 choose the same layers as the
        // clamped ones.
        if (z >= z0 && z < z1) {
            b->clip_x0 = m->clip_x0;
            b->clip_x1 = m->clip_x1;
            b->clip_y0 = m->clip_y0;
            b->clip_y1 = m->clip_y1;
        } else {
            b->clip_x0 = b->clip_x1 = b->clip_y0 = b->clip_y1 = 0;  // nothing drawn on this layer
        }
    }
}

void vorn_reset_voxmap_clip(vorn_voxmap *m) {
    if (!m) return;
    m->clip_x0 = m->clip_y0 = m->clip_z0 = 0;
    m->clip_x1 = m->width;
    m->clip_y1 = m->height;
    m->clip_z1 = m->depth;
    for (int z = 0; z < m->depth; z++) vorn_reset_clip(&m->layers[z]);
}

// n points from (x, y, z) in 16.16 steps of delta * 65536 / n; 64-bit so that
// far coordinates do not wrap.
static void run3d(vorn_voxmap *m, int x0, int y0, int z0, int dx, int dy, int dz, int value) {
    int64_t n = llabs((int64_t)dx);
    if (llabs((int64_t)dy) > n) n = llabs((int64_t)dy);
    if (llabs((int64_t)dz) > n) n = llabs((int64_t)dz);
    // A line of no length still takes one step, which draws its single point and avoids dividing
    // by zero.
    if (n < 1) n = 1;
    int64_t sx = (int64_t)dx * 65536 / n, sy = (int64_t)dy * 65536 / n, sz = (int64_t)dz * 65536 / n;
    int64_t x = (int64_t)x0 * 65536, y = (int64_t)y0 * 65536, z = (int64_t)z0 * 65536;
    // The end point is not drawn: a delta of (10, 5, 0) gives 10 points, x advancing by 1 and y by
    // a half, the last at x0 + 9. Each point is tested alone, so a line may start or end outside
    // the clip box.
    for (int64_t i = 0; i < n; i++) {
        int64_t px = x >> 16, py = y >> 16, pz = z >> 16;
        if (px >= m->clip_x0 && px < m->clip_x1 && py >= m->clip_y0 && py < m->clip_y1 && pz >= m->clip_z0 &&
            pz < m->clip_z1)
            *voxel_at(m, (int)px, (int)py, (int)pz) = (uint8_t)value;
        x += sx;
        y += sy;
        z += sz;
    }
}

void vorn_line3d(vorn_voxmap *m, int x0, int y0, int z0, int x1, int y1, int z1, int value) {
    if (m) run3d(m, x0, y0, z0, x1 - x0, y1 - y0, z1 - z0, value);
}

void vorn_boxfill(vorn_voxmap *m, int x0, int y0, int z0, int x1, int y1, int z1, int value) {
    if (!m) return;
    if (z0 > z1) {
        int t = z0;
        z0 = z1;
        z1 = t;
    }
    // Both z ends belong to the box, while clip_z1 is exclusive, hence the - 1. x and y go to
    // vorn_rectfill as given, with the layer's own clip.
    int lo = z0 > m->clip_z0 ? z0 : m->clip_z0;
    int hi = z1 < m->clip_z1 - 1 ? z1 : m->clip_z1 - 1;
    for (int z = lo; z <= hi; z++) vorn_rectfill(&m->layers[z], x0, y0, x1, y1, (uint32_t)value);
}

void vorn_box(vorn_voxmap *m, int x0, int y0, int z0, int x1, int y1, int z1, int value) {
    if (!m) return;
    // Each ring runs its four edges head to tail, so the end point one edge leaves out is the
    // start of the next. The upright edges below stop short of z1, where the second ring has
    // already drawn the corners.
    for (int z : {z0, z1}) {
        run3d(m, x0, y0, z, x1 - x0, 0, 0, value);
        run3d(m, x1, y0, z, 0, y1 - y0, 0, value);
        run3d(m, x1, y1, z, x0 - x1, 0, 0, value);
        run3d(m, x0, y1, z, 0, y0 - y1, 0, value);
    }
    run3d(m, x0, y0, z0, 0, 0, z1 - z0, value);
    run3d(m, x1, y0, z0, 0, 0, z1 - z0, value);
    run3d(m, x1, y1, z0, 0, 0, z1 - z0, value);
    run3d(m, x0, y1, z0, 0, 0, z1 - z0, value);
}

static void copy_layers(vorn_voxmap *s, vorn_voxmap *t, int dx, int dy, int dz, bool sprite) {
    if (!s || !t || !s->layers) return;
    // Turns away maps that lie wholly above or below the clip box before looping; the 64-bit sums
    // keep an extreme dz from wrapping.
    if ((int64_t)dz < (int64_t)t->clip_z0 - s->depth || dz >= t->clip_z1) return;
    for (int z = 0; z < s->depth; z++) {
        int64_t tz = (int64_t)dz + z;
        if (tz < t->clip_z0 || tz >= t->clip_z1) continue;
        vorn_bitmap *src = &s->layers[z], *dst = &t->layers[tz];
        if (sprite)
            vorn_draw_sprite(src, dst, 0, 0, dx, dy, s->width, s->height);
        else
            vorn_blit(src, dst, 0, 0, dx, dy, s->width, s->height);
    }
}

void vorn_blit_voxmap(vorn_voxmap *s, vorn_voxmap *t, int dx, int dy, int dz) { copy_layers(s, t, dx, dy, dz, false); }
// Unlike the blit, this leaves the target's voxels in place wherever the source holds 0.
void vorn_draw_voxmap(vorn_voxmap *s, vorn_voxmap *t, int dx, int dy, int dz) { copy_layers(s, t, dx, dy, dz, true); }

void vorn_draw_voxmap_matrix(vorn_voxmap *, int, int, int, int, int) {}
