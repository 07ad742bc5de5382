// Pixels, spans, lines, rectangles, sprite copies, blits and stretches.
#include <gtest/gtest.h>
#include <string.h>

#include "gfx_util.h"

namespace {

using pts = std::vector<std::pair<int, int>>;

TEST(Draw, LinePointsFollowTheSteppingRule) {
    gfx_bmp b(128, 128, 8);
    vorn_line(b, 0, 0, 0, 0, 1);
    EXPECT_EQ(gfx_lit(b), (pts{{0, 0}}));

    vorn_clear_bitmap(b);
    // n = 3, step y 21845: y crosses 1 at the third point.
    vorn_line(b, 0, 0, 3, 1, 1);
    EXPECT_EQ(gfx_lit(b), (pts{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));

    vorn_clear_bitmap(b);
    vorn_line(b, 3, 1, 0, 0, 1);  // the reverse direction starts from the other end
    EXPECT_EQ(gfx_lit(b), (pts{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));

    vorn_clear_bitmap(b);
    vorn_line(b, 2, 2, 4, 8, 1);
    EXPECT_EQ(gfx_lit(b).size(), 7u);
    EXPECT_EQ(b->rows[2][2], 1);
    EXPECT_EQ(b->rows[8][4], 1);
}

TEST(Draw, LinesAreClipped) {
    gfx_bmp b(128, 128, 8);
    vorn_line(b, -10, 5, 200, 5, 7);
    for (int x = 0; x < 128; x++) EXPECT_EQ(b->rows[5][x], 7) << x;
    EXPECT_EQ(gfx_lit(b).size(), 128u);

    // Both ends left of the clip rectangle: nothing.
    vorn_clear_bitmap(b);
    vorn_line(b, -10, 0, -1, 100, 7);
    vorn_line(b, -5, -5, -1, -30, 7);
    EXPECT_TRUE(gfx_lit(b).empty());

    // A long diagonal through a small clip rectangle lands only inside it,
    // one point per row, each one step right of the last.
    vorn_set_clip(b, 20, 30, 60, 50);
    vorn_line(b, -300, -290, 400, 410, 1);
    pts got = gfx_lit(b);
    ASSERT_EQ(got.size(), 20u);
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].second, 30 + (int)i);
        EXPECT_EQ(got[i].first, got[0].first + (int)i);
    }

    // A steep line clipped top and bottom keeps only in-clip rows.
    vorn_clear_bitmap(b);
    vorn_set_clip(b, 0, 10, 128, 20);
    vorn_line(b, 5, 0, 15, 40, 1);
    for (auto p : gfx_lit(b)) EXPECT_TRUE(p.second >= 10 && p.second < 20);
    EXPECT_GE(gfx_lit(b).size(), 9u);

    // Far-off coordinates wrap quietly instead of tripping anything.
    vorn_line(b, -2000000000, 3, 2000000000, 90, 1);
    vorn_line_noclip(b, 0x7FFFFFFF, 0, -0x7FFFFFFF, 1, 1);
}

TEST(Draw, NoclipLinePlotsOnlyInsidePoints) {
    gfx_bmp b(8, 8, 8);
    vorn_line_noclip(b, 3, 3, 3, 3, 1);
    EXPECT_EQ(gfx_lit(b), (pts{{3, 3}}));
    vorn_clear_bitmap(b);
    vorn_line_noclip(b, -2, 0, 9, 0, 1);
    EXPECT_EQ(gfx_lit(b).size(), 8u);
}

TEST(Draw, SpansAndRectangles) {
    gfx_bmp a(8, 8, 8), b(8, 8, 8);
    vorn_rect(a, 5, 5, 1, 1, 1);
    vorn_rect(b, 1, 1, 5, 5, 1);
    EXPECT_EQ(gfx_picture(a), gfx_picture(b));
    EXPECT_EQ(gfx_picture(a),
              "........\n"
              ".#####..\n"
              ".#...#..\n"
              ".#...#..\n"
              ".#...#..\n"
              ".#####..\n"
              "........\n"
              "........\n");

    vorn_clear_bitmap(a);
    vorn_clear_bitmap(b);
    vorn_rectfill(a, 6, 7, 2, 3, 4);
    vorn_rectfill(b, 2, 3, 6, 7, 4);
    EXPECT_EQ(gfx_picture(a), gfx_picture(b));
    EXPECT_EQ(gfx_lit(a).size(), 25u);

    vorn_clear_bitmap(a);
    vorn_set_clip(a, 3, 0, 8, 8);
    vorn_rectfill(a, 0, 0, 2, 7, 4);  // both columns left of clip x0
    vorn_hline(a, 2, 0, 0, 4);
    EXPECT_TRUE(gfx_lit(a).empty());
    vorn_hline(a, 9, -4, 1, 4);
    vorn_vline(a, 4, 9, -9, 4);
    EXPECT_EQ(gfx_lit(a).size(), 5u + 7u);

    gfx_bmp c(6, 6, 32);
    vorn_rectfill(c, 1, 1, 3, 2, 0x12345678u);
    EXPECT_EQ(gfx_px32(c, 1, 1), 0x12345678u);
    EXPECT_EQ(gfx_px32(c, 3, 2), 0x12345678u);
    EXPECT_EQ(gfx_px32(c, 4, 2), 0u);
    vorn_putpixel(c, 5, 5, 0xAABBCCDDu);
    EXPECT_EQ(vorn_getpixel(c, 5, 5), 0xAABBCCDDu);
    vorn_set_clip(c, 0, 0, 5, 5);
    EXPECT_EQ(vorn_getpixel(c, 5, 5), 0u);  // outside the clip reads 0
    EXPECT_EQ(vorn_getpixel(nullptr, 0, 0), 0u);
}

// The span rule both drawing layers share, at each edge of a clip rectangle
// of columns 2..9 and rows 3..6, and with ends far outside the int range.
TEST(Draw, SpanClipStepAtTheEdges) {
    vorn_bitmap b = {};
    b.clip_x0 = 2;
    b.clip_x1 = 10;
    b.clip_y0 = 3;
    b.clip_y1 = 7;
    const int64_t big = (int64_t)1 << 40;
    struct {
        int64_t x0, x1, y;
        bool kept;
        int64_t a, e;
    } cases[] = {
        {4, 6, 3, true, 4, 6},    {4, 6, 6, true, 4, 6},      {4, 6, 2, false, 0, 0},   {4, 6, 7, false, 0, 0},
        {6, 4, 5, true, 4, 6},    {5, 5, 5, true, 5, 5},      {-5, 4, 5, true, 2, 4},   {5, 100, 5, true, 5, 9},
        {100, -5, 5, true, 2, 9}, {-big, big, 5, true, 2, 9}, {1, 2, 5, true, 2, 2},    {9, 10, 5, true, 9, 9},
        {-5, 1, 5, false, 0, 0},  {10, 20, 5, false, 0, 0},   {4, 6, big, false, 0, 0}, {4, 6, -big, false, 0, 0},
    };
    for (auto &c : cases) {
        int64_t a = c.x0, e = c.x1;
        bool kept = vorn_clip_span(&b, &a, &e, c.y);
        EXPECT_EQ(c.kept, kept) << c.x0 << " " << c.x1 << " " << c.y;
        if (kept && c.kept) {
            EXPECT_EQ(c.a, a) << c.x0 << " " << c.x1;
            EXPECT_EQ(c.e, e) << c.x0 << " " << c.x1;
        }
    }
    b.clip_x1 = 2;  // an empty clip keeps nothing
    int64_t a = 0, e = 20;
    EXPECT_FALSE(vorn_clip_span(&b, &a, &e, 5));
}

TEST(Draw, LitRectangleCorners) {
    gfx_bmp b(4, 4, 8);
    const uint32_t A = 1, F = 2, B = 3;
    vorn_rect_lit(b, 0, 0, 3, 3, A, F, B);
    EXPECT_EQ(b->rows[0][0], F);
    EXPECT_EQ(b->rows[3][3], F);
    EXPECT_EQ(b->rows[0][3], B);
    EXPECT_EQ(b->rows[3][0], A);
    EXPECT_EQ(b->rows[0][1], B);  // top edge
    EXPECT_EQ(b->rows[2][3], B);  // right edge
    EXPECT_EQ(b->rows[3][2], A);  // bottom edge
    EXPECT_EQ(b->rows[1][0], A);  // left edge
    EXPECT_EQ(b->rows[1][1], F);
}

TEST(Draw, BlendKeepsTargetAlpha) {
    EXPECT_EQ(vorn_blend32(0xFF123456u, 0xFFABCDEFu, 0), 0x123456u);
    EXPECT_EQ(vorn_blend32(0x00123456u, 0x00ABCDEFu, 255), 0xABCDEFu);
    EXPECT_EQ(vorn_blend32(0xFFFFFFFFu, 0x80FF0000u, 0x80), 0xFF7F7Fu);

    gfx_bmp src(1, 1, 32), dst(1, 1, 32);
    ((uint32_t *)src->rows[0])[0] = 0x80FF0000u;
    ((uint32_t *)dst->rows[0])[0] = 0xFFFFFFFFu;
    vorn_draw_sprite(src, dst, 0, 0, 0, 0, 1, 1);
    EXPECT_EQ(gfx_px32(dst, 0, 0), 0xFFFF7F7Fu);
    ((uint32_t *)dst->rows[0])[0] = 0x11000000u;
    ((uint32_t *)src->rows[0])[0] = 0xFF00FF00u;
    vorn_draw_sprite(src, dst, 0, 0, 0, 0, 1, 1);
    EXPECT_EQ(gfx_px32(dst, 0, 0), 0x1100FF00u);
}

TEST(Draw, SpriteForms) {
    gfx_bmp s(4, 2, 8);
    // row 0: 0 1 2 0 ; row 1: 3 0 0 4
    s->rows[0][1] = 1, s->rows[0][2] = 2, s->rows[1][0] = 3, s->rows[1][3] = 4;

    gfx_bmp t(6, 3, 8);
    memset(t->rows[0], 9, 6), memset(t->rows[1], 9, 6), memset(t->rows[2], 9, 6);
    gfx_bmp zero(4, 2, 8);
    vorn_draw_sprite(zero, t, 0, 0, 0, 0, 4, 2);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 6; x++) EXPECT_EQ(t->rows[y][x], 9);

    vorn_draw_sprite(s, t, 0, 0, 1, 1, 4, 2);
    EXPECT_EQ(std::string((char *)t->rows[1], 6), std::string("\x09\x09\x01\x02\x09\x09", 6));
    EXPECT_EQ(std::string((char *)t->rows[2], 6), std::string("\x09\x03\x09\x09\x04\x09", 6));

    // Mirrored: the row reads right to left.
    gfx_bmp m(4, 2, 8);
    vorn_draw_sprite_h(s, m, 0, 0, 0, 0, 4, 2);
    EXPECT_EQ(std::string((char *)m->rows[0], 4), std::string("\x00\x02\x01\x00", 4));
    EXPECT_EQ(std::string((char *)m->rows[1], 4), std::string("\x04\x00\x00\x03", 4));
    // A mirrored part: columns 0..1 of the mirror image are source columns 3 and 2.
    vorn_clear_bitmap(m);
    vorn_draw_sprite_h(s, m, 0, 0, 0, 0, 2, 2);
    EXPECT_EQ(std::string((char *)m->rows[0], 4), std::string("\x00\x02\x00\x00", 4));
    EXPECT_EQ(std::string((char *)m->rows[1], 4), std::string("\x04\x00\x00\x00", 4));

    // One colour, whatever the index; mirrored with flag 1.
    gfx_bmp c(4, 2, 8);
    vorn_draw_sprite_col(s, c, 0, 0, 0, 0, 4, 2, 0x1207, 0);
    EXPECT_EQ(std::string((char *)c->rows[0], 4), std::string("\x00\x07\x07\x00", 4));
    EXPECT_EQ(std::string((char *)c->rows[1], 4), std::string("\x07\x00\x00\x07", 4));
    vorn_clear_bitmap(c);
    vorn_draw_sprite_col(s, c, 0, 1, 0, 0, 2, 1, 5, 1);
    EXPECT_EQ(std::string((char *)c->rows[0], 4), std::string("\x05\x00\x00\x00", 4));
    gfx_bmp c32(4, 1, 32);
    vorn_draw_sprite_col(s, c32, 0, 0, 0, 0, 4, 1, 0xFF102030u, 0);
    EXPECT_EQ(gfx_px32(c32, 0, 0), 0u);
    EXPECT_EQ(gfx_px32(c32, 1, 0), 0xFF102030u);

    // Through a table, and as a shadow of what is underneath.
    uint8_t table[256];
    for (int i = 0; i < 256; i++) table[i] = (uint8_t)(i + 100);
    gfx_bmp p(4, 2, 8);
    memset(p->rows[0], 1, 4), memset(p->rows[1], 1, 4);
    vorn_draw_sprite_pal(s, p, 0, 0, 0, 0, 4, 2, table);
    EXPECT_EQ(std::string((char *)p->rows[0], 4), std::string("\x01\x65\x66\x01", 4));
    vorn_draw_sprite_shadow(s, p, 0, 0, 0, 0, 4, 2, table);
    EXPECT_EQ(std::string((char *)p->rows[0], 4), std::string("\x01\xC9\xCA\x01", 4));
    EXPECT_EQ(std::string((char *)p->rows[1], 4), std::string("\xCB\x01\x01\xCC", 4));
}

TEST(Draw, OneColourWritesWholeWordsOnlyInto32BitTargets) {
    gfx_bmp s(2, 1, 8);
    s->rows[0][0] = s->rows[0][1] = 1;
    gfx_bmp t8(2, 1, 8);
    vorn_draw_sprite_col(s, t8, 0, 0, 0, 0, 2, 1, 0xFFFFFF21u, 0);
    EXPECT_EQ(t8->rows[0][0], 0x21);
    EXPECT_EQ(t8->rows[0][1], 0x21);
    gfx_bmp t32(2, 1, 32);
    vorn_draw_sprite_col(s, t32, 0, 0, 1, 0, 2, 1, 0xFF332211u, 0);  // clipped to one pixel
    EXPECT_EQ(gfx_px32(t32, 0, 0), 0u);
    EXPECT_EQ(gfx_px32(t32, 1, 0), 0xFF332211u);
}

TEST(Draw, BlitDepthRules) {
    rgb_palette *saved = vorn_palette;
    uint8_t pal[768] = {0};
    pal[0] = 1, pal[1] = 2, pal[2] = 3, pal[3] = 10, pal[4] = 20, pal[5] = 30;
    vorn_palette = pal;
    gfx_bmp s(2, 1, 8), t(2, 1, 32);
    s->rows[0][1] = 1;
    vorn_blit(s, t, 0, 0, 0, 0, 2, 1);
    EXPECT_EQ(gfx_px32(t, 0, 0), 0xFF010203u);  // index 0 opaque here
    EXPECT_EQ(gfx_px32(t, 1, 0), 0xFF0A141Eu);
    vorn_palette = saved;

    // 32 onto 8: nothing.
    gfx_bmp e(2, 1, 8);
    vorn_blit(t, e, 0, 0, 0, 0, 2, 1);
    EXPECT_EQ(e->rows[0][0], 0);

    // Equal depths copy index 0 too.
    gfx_bmp a(3, 3, 8), b(3, 3, 8);
    memset(b->rows[1], 5, 3);
    a->rows[0][0] = 2;
    vorn_blit(a, b, 0, 0, 0, 1, 3, 1);
    EXPECT_EQ(std::string((char *)b->rows[1], 3), std::string("\x02\x00\x00", 3));

    // A copy within one bitmap moving down reads the original rows.
    gfx_bmp o(1, 4, 8);
    for (int y = 0; y < 4; y++) o->rows[y][0] = (uint8_t)(y + 1);
    vorn_blit(o, o, 0, 0, 0, 1, 1, 3);
    EXPECT_EQ(o->rows[1][0], 1);
    EXPECT_EQ(o->rows[2][0], 2);
    EXPECT_EQ(o->rows[3][0], 3);
}

TEST(Draw, StretchSamplesHalfAStepIn) {
    gfx_bmp s(2, 2, 8);
    s->rows[0][0] = 1, s->rows[0][1] = 2, s->rows[1][0] = 3, s->rows[1][1] = 4;
    gfx_bmp t(4, 4, 8);
    vorn_stretch_blit(s, t, 0, 0, 4, 4, 0);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(t->rows[y][x], s->rows[y / 2][x / 2]) << x << "," << y;

    // 3 x 3: step 43690, samples at 21845, 65535, 109225 -> columns 0, 0, 1.
    gfx_bmp u(3, 3, 8);
    vorn_stretch_blit(s, u, 0, 0, 3, 3, 0);
    EXPECT_EQ(std::string((char *)u->rows[0], 3), std::string("\x01\x01\x02", 3));
    EXPECT_EQ(std::string((char *)u->rows[2], 3), std::string("\x03\x03\x04", 3));

    // Clipped on the left and top: the samples move with the clip.
    gfx_bmp v(4, 4, 8);
    vorn_set_clip(v, 1, 2, 4, 4);
    vorn_stretch_blit(s, v, 0, 0, 4, 4, 0);
    EXPECT_EQ(v->rows[1][1], 0);
    EXPECT_EQ(std::string((char *)v->rows[2], 4), std::string("\x00\x03\x04\x04", 4));

    // Zero and negative sizes draw nothing; huge ones stay inside the source.
    gfx_bmp w(4, 4, 8);
    vorn_stretch_blit(s, w, 0, 0, 0, 4, 0);
    vorn_stretch_blit(s, w, 0, 0, -4, 4, 0);
    EXPECT_TRUE(gfx_lit(w).empty());
    vorn_stretch_blit(s, w, -1000000, -1000000, 2000000, 2000000, 0);
    EXPECT_EQ(gfx_lit(w).size(), 16u);

    // Transparent: 8-bit zero skipped, 32-bit blended.
    gfx_bmp z(4, 4, 8);
    memset(z->rows[0], 9, 4);
    s->rows[0][0] = 0;
    vorn_stretch_blit(s, z, 0, 0, 4, 4, 1);
    EXPECT_EQ(z->rows[0][0], 9);
    EXPECT_EQ(z->rows[0][2], 2);
    gfx_bmp s32(1, 1, 32), t32(2, 2, 32);
    ((uint32_t *)s32->rows[0])[0] = 0x80FF0000u;
    for (int y = 0; y < 2; y++) ((uint32_t *)t32->rows[y])[0] = ((uint32_t *)t32->rows[y])[1] = 0xFFFFFFFFu;
    vorn_stretch_blit(s32, t32, 0, 0, 2, 2, 1);
    EXPECT_EQ(gfx_px32(t32, 1, 1), 0xFFFF7F7Fu);
}

TEST(Draw, StretchAtOwnSizeIsASpriteCopy) {
    gfx_bmp s(3, 2, 8), a(5, 5, 8), b(5, 5, 8);
    s->rows[0][1] = 6, s->rows[1][2] = 7;
    memset(a->rows[1], 1, 5), memset(b->rows[1], 1, 5);
    vorn_stretch_blit(s, a, 1, 1, 3, 2, 1);
    vorn_draw_sprite(s, b, 0, 0, 1, 1, 3, 2);
    EXPECT_EQ(gfx_picture(a), gfx_picture(b));
    EXPECT_EQ(a->rows[1][1], 1);  // transparent zero kept the target
}

TEST(Draw, WindowRecordTakesNoPixels) {
    // A record shaped like the window's: size and clip, no pixels.
    vorn_bitmap win;
    memset(&win, 0, sizeof win);
    win.width = win.height = 16;
    win.depth = 8;
    win.clip_x1 = win.clip_y1 = 16;
    vorn_bitmap *saved = vorn_screen;
    vorn_screen = &win;
    gfx_bmp s(4, 4, 8);
    vorn_clear_bitmap(&win);
    vorn_putpixel(&win, 1, 1, 3);
    vorn_hline(&win, 0, 9, 2, 3);
    vorn_line(&win, 0, 0, 9, 5, 3);
    vorn_rectfill(&win, 0, 0, 9, 9, 3);
    vorn_draw_sprite_col(s, &win, 0, 0, 0, 0, 4, 4, 1, 0);
    vorn_stretch_blit(s, &win, 0, 0, 8, 8, 0);
    EXPECT_EQ(vorn_getpixel(&win, 1, 1), 0u);
    // The window as a source copies nothing.
    vorn_blit(&win, s, 0, 0, 0, 0, 4, 4);
    EXPECT_TRUE(gfx_lit(s).empty());
    vorn_screen = saved;
}

}  // namespace
