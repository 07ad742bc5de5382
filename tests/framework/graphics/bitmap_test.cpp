// Bitmaps, clip rectangles, the area-clip rule, conversions and palettes.
#include <gtest/gtest.h>
#include <string.h>

#include "gfx_util.h"

namespace {

TEST(Bitmap, CreationRefusesBadSizesAndDepthsWithoutCounting) {
    int before = vorn_items_created.load();
    struct {
        int w, h, d;
    } bad[] = {{0, 10, 8},
               {10, -1, 8},
               {4, 4, 16},
               {4, 4, 24},
               {4, 4, 0},
               // 64-bit size: 65536 x 65536 x 4 bytes does not fit a block
               {65536, 65536, 32},
               {0x7FFFFFFF, 3, 8}};
    for (auto &c : bad) EXPECT_EQ(vorn_create_bitmap(c.w, c.h, c.d), nullptr) << c.w << "x" << c.h << "x" << c.d;
    EXPECT_EQ(vorn_items_created.load(), before);

    vorn_bitmap *b = vorn_create_bitmap(7, 3, 32);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(vorn_items_created.load(), before + 1);
    EXPECT_EQ(b->pod_word, 0);
    EXPECT_EQ(b->clip_x0, 0);
    EXPECT_EQ(b->clip_x1, 7);
    EXPECT_EQ(b->clip_y0, 0);
    EXPECT_EQ(b->clip_y1, 3);
    for (int y = 0; y < 3; y++) {
        EXPECT_EQ(b->rows[y], b->pixels + y * 7 * 4);
        for (int x = 0; x < 7; x++) EXPECT_EQ(vorn_getpixel(b, x, y), 0u);
    }
    // The row table lies right after the record, in the same block.
    EXPECT_EQ((void *)b->rows, (void *)(b + 1));
    vorn_destroy_bitmap(b);
    vorn_destroy_bitmap(nullptr);
    EXPECT_EQ(vorn_items_created.load(), before);
}

TEST(Bitmap, ClearAndClipRectangle) {
    gfx_bmp b(128, 128, 8);
    vorn_rectfill(b, 0, 0, 127, 127, 9);
    vorn_clear_bitmap(b);
    EXPECT_TRUE(gfx_lit(b).empty());

    vorn_set_clip(b, -5, -5, 1000, 1000);
    EXPECT_EQ(b->clip_x0, 0);
    EXPECT_EQ(b->clip_x1, 128);
    EXPECT_EQ(b->clip_y0, 0);
    EXPECT_EQ(b->clip_y1, 128);

    // Ends are not sorted: an inverted rectangle contains nothing.
    vorn_set_clip(b, 10, 10, 5, 20);
    vorn_rectfill(b, 0, 0, 127, 127, 1);
    vorn_putpixel(b, 7, 12, 1);
    vorn_line(b, 0, 0, 127, 127, 1);
    EXPECT_TRUE(gfx_lit(b).empty());

    vorn_set_clip(b, 2, 3, 4, 5);
    EXPECT_EQ(code_point(b, 1, 2), 1 + 2);
    EXPECT_EQ(code_point(b, 4, 5), 4 + 8);
    EXPECT_EQ(code_point(b, 3, 4), 0);
    vorn_save_clip(b);
    vorn_reset_clip(b);
    EXPECT_EQ(b->clip_x1, 128);
    vorn_restore_clip(b);
    EXPECT_EQ(b->clip_x0, 2);
    EXPECT_EQ(b->clip_y1, 5);
}

struct clip_case {
    int sx, sy, dx, dy, w, h;        // in
    int esx, esy, edx, edy, ew, eh;  // out
};

TEST(Bitmap, ClipRuleAppliesSourceBoundsBeforeTargetClip) {
    gfx_bmp src(16, 16, 8), dst(32, 32, 8);
    vorn_set_clip(dst, 4, 4, 20, 20);
    const clip_case cases[] = {
        // sx at or past the source width: h = 0, the rest untouched
        {16, 0, 5, 5, 4, 4, 16, 0, 5, 5, 4, 0},
        {17, 0, 5, 5, 4, 4, 17, 0, 5, 5, 4, 0},
        {0, 16, 5, 5, 4, 4, 0, 16, 5, 5, 4, 0},
        // destination at or past clip x1 / y1
        {0, 0, 20, 5, 4, 4, 0, 0, 20, 5, 4, 0},
        // a negative source start moves the destination first
        {-3, 0, 10, 6, 8, 2, 0, 0, 13, 6, 5, 2},
        // source bounds cut w and h
        {12, 14, 5, 5, 8, 8, 12, 14, 5, 5, 4, 2},
        // target clip on the left and top moves the source
        {0, 0, 1, 2, 8, 8, 3, 2, 4, 4, 5, 6},
        // and on the right and bottom cuts the size
        {0, 0, 16, 17, 8, 8, 0, 0, 16, 17, 4, 3},
        // wholly left of the clip rectangle: w ends up at or below 0
        {0, 0, -10, 5, 4, 4, 14, 0, 4, 5, -10, 4},
    };
    for (const clip_case &c : cases) {
        int sx = c.sx, sy = c.sy, dx = c.dx, dy = c.dy, w = c.w, h = c.h;
        vorn_clip(src, dst, &sx, &sy, &dx, &dy, &w, &h);
        EXPECT_EQ(sx, c.esx) << "case sx=" << c.sx << " dx=" << c.dx;
        EXPECT_EQ(sy, c.esy) << "case sx=" << c.sx << " dx=" << c.dx;
        EXPECT_EQ(dx, c.edx) << "case sx=" << c.sx << " dx=" << c.dx;
        EXPECT_EQ(dy, c.edy) << "case sx=" << c.sx << " dx=" << c.dx;
        EXPECT_EQ(w, c.ew) << "case sx=" << c.sx << " dx=" << c.dx;
        EXPECT_EQ(h, c.eh) << "case sx=" << c.sx << " dx=" << c.dx;
    }
    // Nothing lands for the wholly-left case.
    vorn_rectfill(src, 0, 0, 15, 15, 3);
    vorn_blit(src, dst, 0, 0, -10, 5, 4, 4);
    vorn_draw_sprite(src, dst, 0, 0, -10, 5, 4, 4);
    EXPECT_TRUE(gfx_lit(dst).empty());
}

TEST(Bitmap, Convert8To32MakesIndexZeroTransparent) {
    uint8_t pal[768];
    for (int i = 0; i < 768; i++) pal[i] = (uint8_t)(i * 7);
    gfx_bmp a(4, 2, 8), b(4, 2, 32);
    for (int x = 0; x < 4; x++) a->rows[0][x] = (uint8_t)x, a->rows[1][x] = (uint8_t)(x * 50);
    vorn_set_clip(b, 1, 1, 2, 2);  // ignored by this conversion
    vorn_convert_bitmap(a, b, pal);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++) {
            int i = a->rows[y][x];
            uint32_t rgb = (uint32_t)pal[i * 3] << 16 | (uint32_t)pal[i * 3 + 1] << 8 | pal[i * 3 + 2];
            EXPECT_EQ(gfx_px32(b, x, y), (i ? 0xFF000000u : 0u) | rgb) << x << "," << y;
        }
    // Sizes must match.
    gfx_bmp c(5, 2, 32);
    vorn_convert_bitmap(a, c, pal);
    EXPECT_EQ(gfx_px32(c, 1, 0), 0u);
}

TEST(Bitmap, Convert32To8PicksNearByThresholdThenNearest) {
    uint8_t pal[768];
    memset(pal, 0, sizeof pal);
    for (int i = 0; i < 256; i++) pal[i * 3] = pal[i * 3 + 1] = pal[i * 3 + 2] = 255;  // far white
    auto set = [&](int i, int r, int g, int b) {
        pal[i * 3] = (uint8_t)r, pal[i * 3 + 1] = (uint8_t)g, pal[i * 3 + 2] = (uint8_t)b;
    };
    set(0, 0, 0, 0);
    // entries 3 and 5 both within 191 of (100, 100, 100): the first wins
    set(3, 100, 100, 110);  // 100
    set(5, 100, 100, 101);  // 1
    // no entry within 191 of (200, 10, 10): nearest, lower index on ties
    set(7, 220, 10, 10);   // 400
    set(9, 180, 10, 10);   // 400
    set(11, 230, 10, 10);  // 900
    gfx_bmp s(3, 2, 32), t(3, 2, 8);
    uint32_t *r0 = (uint32_t *)s->rows[0];
    r0[0] = 0xFF646464u;
    r0[1] = 0x00C80A0Au;  // alpha plays no part
    r0[2] = 0xFFFFFFFFu;
    // Source pixels outside the source's clip rectangle read as black.
    ((uint32_t *)s->rows[1])[0] = 0xFFC80A0Au;
    ((uint32_t *)s->rows[1])[2] = 0xFF646464u;
    vorn_set_clip(s, 0, 0, 3, 1);
    vorn_convert_bitmap(s, t, pal);
    EXPECT_EQ(t->rows[0][0], 3);
    EXPECT_EQ(t->rows[0][1], 7);
    EXPECT_EQ(t->rows[0][2], 1);  // first white entry
    EXPECT_EQ(t->rows[1][0], 0);
    EXPECT_EQ(t->rows[1][1], 0);
    EXPECT_EQ(t->rows[1][2], 0);
    EXPECT_EQ(vorn_find_colour(100, 100, 101, pal), 5);  // exact
    EXPECT_EQ(vorn_find_colour(100, 100, 104, pal), 5);  // nearest
    EXPECT_EQ(vorn_find_colour(200, 10, 10, pal), 7);
}

TEST(Palette, FadeMixesIntoTheCurrentPalette) {
    rgb_palette *saved = vorn_palette;
    rgb_palette *cur = vorn_create_palette();
    rgb_palette *from = vorn_create_palette();
    rgb_palette *to = vorn_create_palette();
    ASSERT_TRUE(cur && from && to);
    for (int i = 0; i < 768; i++) EXPECT_EQ(cur[i], 0);
    vorn_palette = cur;
    from[0] = 255;
    to[3] = 200;
    vorn_fade_palette_moment(from, to, 128);
    EXPECT_EQ(cur[0], 127);
    EXPECT_EQ(cur[3], 100);
    vorn_fade_palette_moment(from, to, -4);
    EXPECT_EQ(cur[0], 255);
    EXPECT_EQ(cur[3], 0);
    vorn_fade_palette_moment(from, to, 300);
    EXPECT_EQ(cur[0], 0);
    EXPECT_EQ(cur[3], 200);
    vorn_palette = saved;
    int before = vorn_items_created.load();
    vorn_destroy_palette(cur);
    vorn_destroy_palette(from);
    vorn_destroy_palette(to);
    vorn_destroy_palette(nullptr);
    EXPECT_EQ(vorn_items_created.load(), before - 3);
}

}  // namespace
