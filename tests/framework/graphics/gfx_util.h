#pragma once
// Helpers for the graphics tests: bitmaps that clean up after themselves and
// pixel pictures as text.
#include <string>
#include <vector>

#include "framework/vorn.h"

struct gfx_bmp {
    vorn_bitmap *b;
    gfx_bmp(int w, int h, int depth) : b(vorn_create_bitmap(w, h, depth)) {}
    ~gfx_bmp() { vorn_destroy_bitmap(b); }
    operator vorn_bitmap *() const { return b; }
    vorn_bitmap *operator->() const { return b; }
};

// The set pixels of an 8-bit bitmap as (x, y) pairs, row by row.
inline std::vector<std::pair<int, int>> gfx_lit(vorn_bitmap *b) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++)
            if (b->rows[y][x]) out.push_back({x, y});
    return out;
}

// Rows of an 8-bit bitmap: '.' for 0, '#' for anything else.
inline std::string gfx_picture(vorn_bitmap *b) {
    std::string s;
    for (int y = 0; y < b->height; y++) {
        for (int x = 0; x < b->width; x++) s += b->rows[y][x] ? '#' : '.';
        s += '\n';
    }
    return s;
}

inline uint32_t gfx_px32(vorn_bitmap *b, int x, int y) { return ((uint32_t *)b->rows[y])[x]; }
