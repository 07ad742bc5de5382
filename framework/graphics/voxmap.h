#pragma once
// Voxel maps: a grid of 8-bit values held as a stack of 8-bit layer bitmaps
// over one voxel block, so that each layer takes the ordinary drawing calls.
#include <stdint.h>
#include "framework/graphics/bitmap.h"

struct vorn_voxmap {
    int32_t width, height, depth;
    uint8_t *voxels;                                               // (x, y, z) at z * width * height + y * width + x
    vorn_bitmap *layers;                                           // depth layer records, in the map's own block
    int32_t pod_word;                                              // kept by the pod file format, 0 when created
    int32_t clip_x0, clip_x1, clip_y0, clip_y1, clip_z0, clip_z1;  // x1, y1, z1 exclusive
};

// Null for a size below 1 on any axis or too large to hold.
vorn_voxmap *vorn_create_voxmap(int width, int height, int depth);
int vorn_destroy_voxmap(vorn_voxmap *map);
void vorn_clear_voxmap(vorn_voxmap *map);
void vorn_putvoxel(vorn_voxmap *map, int x, int y, int z, int value);
// 0 outside the map's size (the clip box plays no part).
int vorn_getvoxel(vorn_voxmap *map, int x, int y, int z);
void vorn_set_voxmap_clip(vorn_voxmap *map, int x0, int y0, int z0, int x1, int y1, int z1);
void vorn_reset_voxmap_clip(vorn_voxmap *map);
// The end point is not stored.
void vorn_line3d(vorn_voxmap *map, int x0, int y0, int z0, int x1, int y1, int z1, int value);
void vorn_boxfill(vorn_voxmap *map, int x0, int y0, int z0, int x1, int y1, int z1, int value);
void vorn_box(vorn_voxmap *map, int x0, int y0, int z0, int x1, int y1, int z1, int value);
void vorn_blit_voxmap(vorn_voxmap *source, vorn_voxmap *target, int dx, int dy, int dz);
// As vorn_blit_voxmap, but source value 0 leaves the target alone.
void vorn_draw_voxmap(vorn_voxmap *source, vorn_voxmap *target, int dx, int dy, int dz);
void vorn_draw_voxmap_matrix(vorn_voxmap *map, int a, int b, int c, int d, int divisor);
