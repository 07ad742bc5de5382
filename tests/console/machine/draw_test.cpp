// The machine's raster routines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/carts/cart_types.h"
#include "console/machine/draw.h"
#include "console/machine/machine.h"
#include "framework/vorn.h"

namespace {

// Gives each test a fresh 128 by 128 bitmap and a zeroed draw state, where fill pattern 0 draws
// solid. The pattern is global, so TearDown resets it for the tests that follow.
class Draw : public ::testing::Test {
  protected:
    vorn_bitmap *b = nullptr;
    void SetUp() override {
        memset(&pstate.draw_state, 0, sizeof pstate.draw_state);
        b = vorn_create_bitmap(128, 128, 8);
    }
    void TearDown() override {
        vorn_destroy_bitmap(b);
        pstate.draw_state.fill_pattern = 0;
    }
    int px(int x, int y) { return b->rows[y][x]; }
    // Counts by non-zero bytes, so pixels drawn in colour 0 do not show up.
    int count_set() {
        int n = 0;
        for (int y = 0; y < b->height; y++)
            for (int x = 0; x < b->width; x++) n += b->rows[y][x] != 0;
        return n;
    }
};

// The full midpoint iterations, point by point, as a reference.
void ref_circle(vorn_bitmap *t, int cx, int cy, int r, int col) {
    // The sums are kept in long long because the tests go up to radius 32767 with centres far off
    // the bitmap. A negative radius starts with x below y and draws nothing.
    long long f = 1 - r, x = r, y = 0;
    while (y <= x) {
        long long pts[8][2] = {{cx + x, cy + y}, {cx + y, cy + x}, {cx - x, cy + y}, {cx - y, cy + x},
                               {cx - x, cy - y}, {cx - y, cy - x}, {cx + x, cy - y}, {cx + y, cy - x}};
        for (auto &p : pts)
            if (p[0] >= t->clip_x0 && p[0] < t->clip_x1 && p[1] >= t->clip_y0 && p[1] < t->clip_y1)
                t->rows[p[1]][p[0]] = (uint8_t)col;
        // y steps before f is updated, and f uses the new values. For radius 1, f starts at 0, the
        // four axis points are drawn, then y = 1 and x = 0 end the loop.
        y++;
        if (f >= 0) {
            x--;
            f += 2 * (y - x) + 1;
        } else {
            f += 2 * y + 1;
        }
    }
}

void ref_span(vorn_bitmap *t, long long xa, long long xb, long long y, int col) {
    // Tested before the row is indexed, since y may lie far outside the bitmap. Both ends of the
    // span are inclusive, while the clip's far edges are exclusive.
    if (y < t->clip_y0 || y >= t->clip_y1) return;
    for (long long x = xa; x <= xb; x++)
        if (x >= t->clip_x0 && x < t->clip_x1) t->rows[y][x] = (uint8_t)col;
}

void ref_fillcircle(vorn_bitmap *t, int cx, int cy, int r, int col) {
    long long f = 1 - r, x = r, y = 0;
    while (y <= x) {
        ref_span(t, cx - x, cx + x, cy + y, col);
        ref_span(t, cx - x, cx + x, cy - y, col);
        if (f < 0) {
            y++;
            f += 2 * y + 1;
        } else {
            // The rows at distance x are drawn just before x shrinks, when y is at its widest for
            // them. Radius 1 gives a middle row of 3 pixels and one pixel above and below, 5 in
            // all.
            ref_span(t, cx - y, cx + y, cy + x, col);
            ref_span(t, cx - y, cx + y, cy - x, col);
            y++;
            x--;
            f += 2 * (y - x) + 1;
        }
    }
}

// Compares the visible width of each row only, so row padding does not matter. Both bitmaps must
// have the same size.
bool same_pixels(const vorn_bitmap *a, const vorn_bitmap *c) {
    for (int y = 0; y < a->height; y++)
        if (memcmp(a->rows[y], c->rows[y], a->width)) return false;
    return true;
}

}  // namespace

TEST_F(Draw, LineExamples) {
    // The return value here is the number of steps, 10, although 11 pixels are set. The clipped
    // lines below return their visible points instead, and a single point returns 1.
    EXPECT_EQ(10, draw_line(b, 0, 5, 10, 5, 7));
    for (int x = 0; x <= 10; x++) EXPECT_EQ(7, px(x, 5));
    EXPECT_EQ(11, count_set());

    vorn_clear_bitmap(b);
    EXPECT_EQ(11, draw_line(b, -10, 0, 10, 0, 7));
    EXPECT_EQ(11, count_set());

    vorn_clear_bitmap(b);
    EXPECT_EQ(8, draw_line(b, 120, 0, 140, 0, 7));
    for (int x = 120; x < 128; x++) EXPECT_EQ(7, px(x, 0));
    EXPECT_EQ(8, count_set());

    vorn_clear_bitmap(b);
    EXPECT_EQ(1, draw_line(b, 3, 4, 3, 4, 9));  // a single point
    EXPECT_EQ(9, px(3, 4));
    EXPECT_EQ(1, count_set());

    // Ends swap so the line runs downward.
    vorn_clear_bitmap(b);
    EXPECT_EQ(4, draw_line(b, 4, 4, 0, 0, 2));
    for (int i = 0; i <= 4; i++) EXPECT_EQ(2, px(i, i));

    // A line so steep that its x step rounds to 0 stays in its column.
    vorn_clear_bitmap(b);
    // The x step in 16.16 is 125 * 65536 / 10000000 = 0.82, which is cut to 0.
    draw_line(b, 5, 0, 130, 10000000, 3);
    for (int y = 0; y < 128; y++) ASSERT_EQ(3, px(5, y)) << y;
    EXPECT_EQ(128, count_set());

    // Lines that cannot touch the bitmap return 0.
    EXPECT_EQ(0, draw_line(b, 0, -5, 10, -1, 1));  // wholly above
    EXPECT_EQ(0, draw_line(b, -9, 0, -1, 50, 1));  // wholly left
}

TEST_F(Draw, ClippedLinesStayOnTheFullWalk) {
    // The up-front skips may drop a point near an edge, but every point drawn
    // is one of the full walk's points inside the clip rectangle.
    srand(11);
    vorn_bitmap *ref = vorn_create_bitmap(128, 128, 8);
    for (int k = 0; k < 3000; k++) {
        int x0 = rand() % 400 - 136, y0 = rand() % 400 - 136, x1 = rand() % 400 - 136, y1 = rand() % 400 - 136;
        int cx0 = rand() % 64, cy0 = rand() % 64;
        // The clip is at least one pixel wide and high and its far edges reach 127 at most, so it
        // is never empty and stays inside the bitmap.
        vorn_set_clip(b, cx0, cy0, cx0 + 1 + rand() % 64, cy0 + 1 + rand() % 64);
        vorn_clear_bitmap(b);
        vorn_clear_bitmap(ref);
        int count = draw_line(b, x0, y0, x1, y1, 5);
        int ax = x0, ay = y0, bx = x1, by = y1;
        // The reference must walk downward as draw_line does; walked from the other end, rounding
        // could choose different pixels.
        if (by < ay) {
            std::swap(ax, bx);
            std::swap(ay, by);
        }
        long long dx = bx - ax, dy = by - ay, n = std::max(std::llabs(dx), dy);
        // A single point has no length; this avoids dividing by zero.
        if (!n) n = 1;
        long long xs = (dx << 16) / n, ys = (dy << 16) / n;
        // The added half pixel turns the shift below into rounding to the nearest pixel. From (0,
        // 0) to (4, 2) the y step is 0.5, so the second point has y = 0.5 + 0.5 = 1.
        long long qx = ((long long)ax << 16) + 0x8000, qy = ((long long)ay << 16) + 0x8000;
        int inside = 0;
        for (long long i = 0; i <= n; i++, qx += xs, qy += ys) {
            long long X = qx >> 16, Y = qy >> 16;
            if (X >= b->clip_x0 && X < b->clip_x1 && Y >= b->clip_y0 && Y < b->clip_y1) {
                ref->rows[Y][X] = 5;
                inside++;
            }
        }
        // Checked in one direction only: a drawn pixel must belong to the full walk, but a walk
        // point may be absent from the drawing.
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++)
                ASSERT_FALSE(b->rows[y][x] && !ref->rows[y][x]) << x0 << "," << y0 << " " << x1 << "," << y1;
        ASSERT_LE(count_set(), inside);
        ASSERT_LE(count, n);
    }
    vorn_destroy_bitmap(ref);
}

TEST_F(Draw, FillPatternPixelAndSpanRules) {
    // Bit 15 covers (0, 0), so that pixel gets the high digit, 8. At (1, 0) the bit is clear and
    // putpixel stores the whole byte 0x87, where the span below stores only the low digit, 7.
    putpixel(b, 0, 0, 0x87, 0x8000);
    putpixel(b, 1, 0, 0x87, 0x8000);
    EXPECT_EQ(8, px(0, 0));
    EXPECT_EQ(0x87, px(1, 0));
    // The arguments are the two x ends and then y. The ends are given in reverse here and the span
    // is still drawn.
    draw_hline(b, 1, 0, 1, 0x87, 0x0800);  // row 1's top bit is bit 11
    EXPECT_EQ(8, px(0, 1));
    EXPECT_EQ(7, px(1, 1));
    draw_hline(b, 0, 1, 0, 0x87, 0x8000);
    EXPECT_EQ(8, px(0, 0));
    EXPECT_EQ(7, px(1, 0));
    // Pattern bit of (x, y) is bit 15 - ((y & 3) * 4 + (x & 3)): (3, 2) is bit 4.
    putpixel(b, 7, 6, 0x21, 0x0010);
    EXPECT_EQ(2, px(7, 6));
    putpixel(b, 6, 6, 0x21, 0x0010);
    EXPECT_EQ(0x21, px(6, 6));
}

TEST_F(Draw, TransparentFullPatternDrawsNothing) {
    int pattern = 0xffff | ZENTO_FILL_TRANSPARENT;
    pstate.draw_state.fill_pattern = pattern;
    putpixel(b, 5, 5, 0x12, pattern);
    draw_hline(b, 0, 127, 9, 0x12, pattern);
    draw_line(b, 0, 0, 127, 127, 0x12);
    draw_circle(b, 64, 64, 20, 0x12);
    draw_fillcircle(b, 64, 64, 20, 0x12);
    // A disc this large would cover the whole bitmap, so a single pixel drawn in spite of the
    // pattern would show.
    draw_fillcircle(b, 64, 64, 500, 0x12);
    EXPECT_EQ(0, count_set());
    // With the transparent flag, pattern-0 pixels still get the whole byte.
    pstate.draw_state.fill_pattern = 0x7fff | ZENTO_FILL_TRANSPARENT;
    draw_line(b, 0, 0, 3, 0, 0x12);
    EXPECT_EQ(0x12, px(0, 0));
    EXPECT_EQ(0, px(1, 0));
}

TEST_F(Draw, SmallCircles) {
    draw_circle(b, 10, 10, 1, 3);
    // The eight mirrored points fall together in pairs at this radius, leaving four pixels.
    EXPECT_EQ(4, count_set());
    EXPECT_EQ(0, px(10, 10));
    EXPECT_EQ(3, px(11, 10));
    EXPECT_EQ(3, px(9, 10));
    EXPECT_EQ(3, px(10, 11));
    EXPECT_EQ(3, px(10, 9));
    vorn_clear_bitmap(b);
    draw_circle(b, 10, 10, 0, 3);
    EXPECT_EQ(1, count_set());
    // Negative radii draw nothing, so the count stays at the one pixel of the radius 0 circle. The
    // disc of radius 1 then adds its five.
    draw_circle(b, 10, 10, -1, 3);
    draw_fillcircle(b, 30, 30, -1, 3);
    EXPECT_EQ(1, count_set());
    draw_fillcircle(b, 30, 30, 1, 3);
    EXPECT_EQ(1 + 5, count_set());
}

TEST_F(Draw, LargeCirclesMatchTheFullIteration) {
    vorn_bitmap *ref = vorn_create_bitmap(128, 128, 8);
    // Covers centres inside and far outside, with arcs that still cross the bitmap: centre y 32800
    // with radius 32767 has its top at row 33, and centre y -2900 with radius 3000 has its bottom
    // at row 100.
    struct {
        int cx, cy, r;
    } cases[] = {{64, 64, 65},    {64, 64, 90},       {0, 0, 127},        {-50, 60, 100},
                 {200, 200, 150}, {64, 64, 32767},    {64, 32800, 32767}, {-32700, 64, 32767},
                 {64, 64, 3000},  {100, -2900, 3000}, {20, 20, 300},      {64, -100, 170}};
    for (auto &k : cases) {
        for (int clip = 0; clip < 2; clip++) {
            int x0 = clip ? 17 : 0, y0 = clip ? 33 : 0, x1 = clip ? 90 : 128, y1 = clip ? 61 : 128;
            vorn_set_clip(b, x0, y0, x1, y1);
            // The reference honours its own bitmap's clip, so both bitmaps need the same
            // rectangle.
            vorn_set_clip(ref, x0, y0, x1, y1);
            vorn_clear_bitmap(b);
            vorn_clear_bitmap(ref);
            draw_circle(b, k.cx, k.cy, k.r, 6);
            ref_circle(ref, k.cx, k.cy, k.r, 6);
            EXPECT_TRUE(same_pixels(b, ref)) << "circle " << k.cx << "," << k.cy << " r " << k.r << " clip " << clip;
            vorn_clear_bitmap(b);
            vorn_clear_bitmap(ref);
            draw_fillcircle(b, k.cx, k.cy, k.r, 6);
            ref_fillcircle(ref, k.cx, k.cy, k.r, 6);
            EXPECT_TRUE(same_pixels(b, ref)) << "disc " << k.cx << "," << k.cy << " r " << k.r << " clip " << clip;
        }
    }
    // Every radius around the switch to the skipping form, off-centre.
    vorn_reset_clip(b);
    vorn_reset_clip(ref);
    for (int r = 50; r < 400; r += 7) {
        vorn_clear_bitmap(b);
        vorn_clear_bitmap(ref);
        draw_circle(b, 30, 100, r, 2);
        ref_circle(ref, 30, 100, r, 2);
        ASSERT_TRUE(same_pixels(b, ref)) << r;
        vorn_clear_bitmap(b);
        vorn_clear_bitmap(ref);
        // The centre moves up as the radius grows, from y = 5 at radius 50 to y = -166 at 393, so
        // its bottom edge keeps moving down the bitmap and beyond it.
        draw_fillcircle(b, 100, 30 - r / 2, r, 2);
        ref_fillcircle(ref, 100, 30 - r / 2, r, 2);
        ASSERT_TRUE(same_pixels(b, ref)) << r;
    }
    vorn_destroy_bitmap(ref);
}

// The even disc: diameter 2r + 2, centred between pixels, each quarter the
// matching quarter of the disc of radius r; drawn in the whole colour byte,
// without pattern, inside the clip.
TEST_F(Draw, EvenDiscIsTheDiscMirroredBetweenPixels) {
    vorn_bitmap *odd = vorn_create_bitmap(128, 128, 8);
    pstate.draw_state.fill_pattern = 0x5A5A;  // not used by the even disc
    struct {
        int cx, cy, r, colour;
    } cases[] = {{60, 60, 0, 0x87}, {60, 60, 1, 0x87}, {64, 50, 9, 0x1C}, {40, 70, 23, 0xF3}, {63, 63, 60, 7}};
    for (auto &k : cases) {
        vorn_clear_bitmap(b);
        vorn_clear_bitmap(odd);
        draw_fillcircle_even(b, k.cx, k.cy, k.r, k.colour);
        // The reference is drawn in colour 1 as a mask; the colour under test is compared
        // separately.
        ref_fillcircle(odd, k.cx, k.cy, k.r, 1);
        bool same = true;
        int drawn = 0;
        for (int y = 0; y < 128 && same; y++)
            for (int x = 0; x < 128 && same; x++) {
                // the quarter of (x, y) seen from the centre (cx + 0.5, cy + 0.5)
                int qx = x <= k.cx ? x : 2 * k.cx + 1 - x, qy = y <= k.cy ? y : 2 * k.cy + 1 - y;
                // Far from a centre near the left or top the folded position is negative: cx = 40
                // and x = 127 give 81 - 127 = -46. That must be refused before the lookup.
                bool in = qx >= 0 && qy >= 0 && odd->rows[qy][qx];
                same = px(x, y) == (in ? k.colour : 0);
                drawn += in;
                if (!same) ADD_FAILURE() << "r " << k.r << " at " << x << "," << y << ": " << px(x, y);
            }
        // The outermost pixels lie at cx - r and cx + r + 1, which gives the width of 2r + 2.
        EXPECT_EQ(px(k.cx - k.r, k.cy), k.colour) << "r " << k.r;
        EXPECT_EQ(px(k.cx + k.r + 1, k.cy + 1), k.colour) << "r " << k.r;
        EXPECT_GT(drawn, 0);
    }
    vorn_clear_bitmap(b);
    vorn_set_clip(b, 10, 20, 30, 40);
    // Radius 40 reaches past each corner of the 20 by 20 clip, so all 400 pixels inside must be
    // set and none outside.
    draw_fillcircle_even(b, 20, 30, 40, 0x87);
    int inside = 0, outside = 0;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) (x >= 10 && x < 30 && y >= 20 && y < 40 ? inside : outside) += px(x, y) == 0x87;
    EXPECT_EQ(inside, 400);
    EXPECT_EQ(outside, 0);
    vorn_reset_clip(b);
    vorn_destroy_bitmap(odd);
}

TEST_F(Draw, SpriteCopies) {
    vorn_bitmap *s = vorn_create_bitmap(4, 2, 8);
    const uint8_t px0[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    memcpy(s->rows[0], px0, 4);
    memcpy(s->rows[1], px0 + 4, 4);
    int pal[16];
    // Entry 2 becomes 18, its own colour plus the 16 that marks it transparent.
    for (int i = 0; i < 16; i++) pal[i] = i + 16 * (i == 2);  // colour 2 transparent
    // Both flips are on, so the last source pixel, 8, comes out first. zento_blit does not skip
    // marked entries: colour 2 lands at (12, 11) as 18.
    zento_blit(s, b, 0, 0, 10, 10, 4, 2, 1, 1, pal);
    EXPECT_EQ(8, px(10, 10));
    EXPECT_EQ(5, px(13, 10));
    EXPECT_EQ(4, px(10, 11));
    EXPECT_EQ(18, px(12, 11));  // the whole entry, mark included
    vorn_bitmap *t = vorn_create_bitmap(8, 8, 8);
    zento_draw_sprite(b, t, 10, 10, 0, 0, 4, 2);
    EXPECT_EQ(8, t->rows[0][0]);
    EXPECT_EQ(0, t->rows[1][2]);  // 18 skipped
    vorn_clear_bitmap(t);
    // Drawn from x = -1, so source column 1 falls on column 0 of the target. In row 0 that is the
    // transparent 2, in row 1 it is 6.
    zento_draw_sprite_pal(s, t, 0, 0, -1, 0, 4, 2, pal);  // clipped on the left
    EXPECT_EQ(0, t->rows[0][0]);                          // colour 2 transparent
    EXPECT_EQ(3, t->rows[0][1]);
    EXPECT_EQ(6, t->rows[1][0]);
    // A null source must be tolerated and do nothing.
    zento_draw_sprite(nullptr, t, 0, 0, 0, 0, 4, 4);
    vorn_destroy_bitmap(s);
    vorn_destroy_bitmap(t);
}

TEST_F(Draw, StretchBlit) {
    vorn_bitmap *s = vorn_create_bitmap(8, 8, 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) s->rows[y][x] = (uint8_t)((x + y * 8) & 15);
    s->rows[7][7] = 16;  // skipped
    zento_stretch_blit(s, b, 10, 20, 16, 16);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            // At twice the size each source pixel covers a 2 by 2 block. Only values below 16 are
            // copied; the 16 in the last corner leaves its block at 0.
            int v = s->rows[y / 2][x / 2];
            ASSERT_EQ(v < 16 ? v : 0, px(10 + x, 20 + y)) << x << "," << y;
        }
    vorn_clear_bitmap(b);
    // The clip must cut the picture without shifting it: target (4, 4) still shows source (2, 2),
    // not source (0, 0).
    vorn_set_clip(b, 4, 4, 12, 12);
    zento_stretch_blit(s, b, 0, 0, 16, 16);  // clipped at the top left
    EXPECT_EQ(s->rows[2][2], px(4, 4));
    EXPECT_EQ(s->rows[5][5], px(11, 11));
    EXPECT_EQ(0, px(12, 12));
    vorn_reset_clip(b);
    vorn_clear_bitmap(b);
    zento_stretch_blit(s, b, 0, 0, 8, 8);  // same size: a sprite copy
    EXPECT_EQ(s->rows[3][4], px(4, 3));
    vorn_destroy_bitmap(s);
}

TEST_F(Draw, TintedPanel) {
    draw_tinted_rect_adaptive(b, 0, 0, 31, 31, 1);
    EXPECT_EQ(0, count_set());
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) b->rows[y][x] = (uint8_t)((x + y) & 15);
    draw_tinted_rect_adaptive(b, 0, 0, 7, 7, 0);
    // The panel replaces each pixel by a darker colour looked up from the one already there.
    // Colour 0 maps to 0, which is why the empty bitmap stayed empty above.
    const int table[16] = {0, 0, 1, 1, 0, 0, 1, 5, 1, 5, 5, 5, 1, 1, 1, 5};
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) ASSERT_EQ(table[(x + y) & 15], px(x, y));
    // A panel held inside the bitmap even when asked for more.
    draw_tinted_rect_adaptive(b, -5, -5, 500, 500, 1);
}

TEST_F(Draw, PalettesAndColourByte) {
    zento_reset_palettes(&pstate);
    // After a reset each colour maps to itself and colour 0 alone carries the transparent mark: 0
    // + 16 = 16.
    EXPECT_EQ(16, pstate.draw_state.draw_pal[0]);
    EXPECT_EQ(7, pstate.draw_state.draw_pal[7]);
    pstate.draw_state.draw_pal[3] = 16 + 9;  // 3 drawn as 9, marked transparent
    // Both digits go through the palette and the mark is dropped: 3 becomes 9, and 0, stored as
    // 16, stays 0.
    EXPECT_EQ(0x90, zento_colour_byte(&pstate, 0x30));
    EXPECT_EQ(0x09, zento_colour_byte(&pstate, 0x03));
    zento_set_transparent(&pstate, 5, 1);
    EXPECT_EQ(21, pstate.draw_state.draw_pal[5]);
    // Clears the marks but keeps the remapping, so 3 is still drawn as 9. Colour 0 gets its mark
    // back.
    zento_reset_transparency(&pstate);
    EXPECT_EQ(9, pstate.draw_state.draw_pal[3]);
    EXPECT_EQ(5, pstate.draw_state.draw_pal[5]);
    EXPECT_EQ(16, pstate.draw_state.draw_pal[0]);
}

TEST_F(Draw, MapCells) {
    zento_cart *c = vorn_create_zento_cart();
    zento_reset_palettes(&pstate);
    // Sprites are 8 by 8 and lie 16 to a row of the sheet, so sprite 1 starts at x = 8 and sprite
    // 16 at row 8.
    c->gfx->rows[0][8] = 4;  // sprite 1's top-left pixel
    c->gfx->rows[8][0] = 6;  // sprite 16's top-left pixel
    c->map->rows[0][0] = 1;
    c->map->rows[0][1] = 16;
    c->sprite_flags[16] = 2;
    int charge = zento_draw_map(b, c, pstate.draw_state.draw_pal, 0, 0, 0, 0, 128, 32, 0);
    EXPECT_EQ(4, px(0, 0));
    EXPECT_EQ(6, px(8, 0));
    // The charge is 64 pixels for each drawn cell. The remaining cells hold sprite 0 and cost
    // nothing.
    EXPECT_EQ(128, charge);  // two visible cells
    vorn_clear_bitmap(b);
    // The last argument selects by sprite flags. Only sprite 16 has flag value 2, so one cell is
    // drawn and charged; 0 above let both through.
    EXPECT_EQ(64, zento_draw_map(b, c, pstate.draw_state.draw_pal, 0, 0, 0, 0, 128, 32, 2));
    EXPECT_EQ(0, px(0, 0));
    EXPECT_EQ(6, px(8, 0));
    vorn_clear_bitmap(b);
    // Partly off the screen: a 4x4 and an 8x4 corner are visible.
    EXPECT_EQ(48, zento_draw_map(b, c, pstate.draw_state.draw_pal, 0, 0, -4, -4, 2, 1, 0));
    vorn_destroy_zento_cart(c);
}
