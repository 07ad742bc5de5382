// Pixels, spans, lines and rectangles. Clipping is done once per call; the
// inner loops then run over whole row segments reached through the row table.
#include "framework/graphics/draw.h"

#include <string.h>

// Wrapping 32-bit helpers: coordinates come from callers unchecked, and a
// huge one must wrap, not trip the sanitizer.
static inline int32_t shl16(int32_t v) { return (int32_t)((uint32_t)v << 16); }
static inline int32_t wsub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
static inline int32_t wadd(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
// INT32_MIN / -1 overflows in C++, so a divisor of -1 is handled as an unsigned negation that
// wraps. Zero is not handled here: callers must rule it out first.
static inline int32_t wdiv(int32_t a, int32_t b) {
    if (b == -1) return (int32_t)(0u - (uint32_t)a);
    return a / b;
}
// (a * (65536 - t) + b * t) >> 16 in wrapping arithmetic.
static inline int32_t mix16(int32_t a, int32_t b, int32_t t) {
    // t is a 16-bit fraction, 0 giving a and 65536 giving b: 10 and 20 with t = 32768 give 983040
    // >> 16 = 15. The shift acts on the signed value, so negative results round down.
    uint32_t v = (uint32_t)a * (uint32_t)(65536 - t) + (uint32_t)b * (uint32_t)t;
    return (int32_t)v >> 16;
}

// The upper clip edges are exclusive, which is why the inclusive span code clamps to clip_x1 - 1
// and clip_y1 - 1.
static inline bool inside(const vorn_bitmap *b, int x, int y) {
    return x >= b->clip_x0 && x < b->clip_x1 && y >= b->clip_y0 && y < b->clip_y1;
}

// memset can only repeat a single byte, so 32-bit colours need their own loop.
static inline void fill32(uint32_t *p, int n, uint32_t c) {
    for (int i = 0; i < n; i++) p[i] = c;
}

void vorn_putpixel(vorn_bitmap *b, int x, int y, uint32_t colour) {
    // The pixel check has to come first, since inside() already reads the clip fields through b.
    if (!vorn_bitmap_has_pixels(b) || !inside(b, x, y)) return;
    if (b->depth == 8)
        b->rows[y][x] = (uint8_t)colour;
    else if (b->depth == 32)
        ((uint32_t *)b->rows[y])[x] = colour;
}

void vorn_put_pixel(vorn_bitmap *b, int x, int y, uint32_t colour) { vorn_putpixel(b, x, y, colour); }

uint32_t vorn_getpixel(const vorn_bitmap *b, int x, int y) {
    // A result of 0 is ambiguous: it may also be the stored colour.
    if (!vorn_bitmap_has_pixels(b) || !inside(b, x, y)) return 0;
    if (b->depth == 8) return b->rows[y][x];
    if (b->depth == 32) return ((const uint32_t *)b->rows[y])[x];
    return 0;
}

static void hspan(vorn_bitmap *b, int xa, int xb, int y, uint32_t c) {
    int64_t a = xa, e = xb;
    if (!vorn_clip_span(b, &a, &e, y)) return;
    const int x0 = (int)a, x1 = (int)e;
    if (b->depth == 8)
        memset(b->rows[y] + x0, (uint8_t)c, (size_t)(x1 - x0 + 1));
    else if (b->depth == 32)
        fill32((uint32_t *)b->rows[y] + x0, x1 - x0 + 1, c);
}

// Callers check the bitmap beforehand. A span wholly above or below the clip ends up with y0 > y1
// after clamping, so the loops write nothing.
static void vspan(vorn_bitmap *b, int x, int y0, int y1, uint32_t c) {
    if (x < b->clip_x0 || x >= b->clip_x1) return;
    if (y0 > y1) {
        int t = y0;
        y0 = y1;
        y1 = t;
    }
    if (y0 < b->clip_y0) y0 = b->clip_y0;
    if (y1 > b->clip_y1 - 1) y1 = b->clip_y1 - 1;
    if (b->depth == 8) {
        for (int y = y0; y <= y1; y++) b->rows[y][x] = (uint8_t)c;
    } else if (b->depth == 32) {
        for (int y = y0; y <= y1; y++) ((uint32_t *)b->rows[y])[x] = c;
    }
}

void vorn_hline(vorn_bitmap *b, int x0, int x1, int y, uint32_t c) {
    if (vorn_bitmap_has_pixels(b)) hspan(b, x0, x1, y, c);
}

void vorn_vline(vorn_bitmap *b, int x, int y0, int y1, uint32_t c) {
    if (vorn_bitmap_has_pixels(b)) vspan(b, x, y0, y1, c);
}

// Stepping rule: 16.16 positions started half a pixel in; every point is
// tested against the clip rectangle.
template <typename T>
static void step_line(vorn_bitmap *b, int x0, int y0, int x1, int y1, T c) {
    int32_t ddx = wsub(x1, x0), ddy = wsub(y1, y0);
    int32_t ax = ddx < 0 ? wsub(0, ddx) : ddx, ay = ddy < 0 ? wsub(0, ddy) : ddy;
    int32_t n = ax > ay ? ax : ay;
    int32_t sx = 0, sy = 0;
    // Catches equal ends, which would divide by zero, and also a distance that wrapped to a
    // negative number.
    if (n < 1) {
        n = 0;  // one point
    } else {
        sx = wdiv(shl16(ddx), n);
        sy = wdiv(shl16(ddy), n);
    }
    int32_t X = wadd(shl16(x0), 32768), Y = wadd(shl16(y0), 32768);
    const int cx0 = b->clip_x0, cx1 = b->clip_x1, cy0 = b->clip_y0, cy1 = b->clip_y1;
    uint8_t **rows = b->rows;
    // The counter is unsigned so that it can pass the largest possible n and end the loop without
    // signed overflow.
    for (uint32_t i = 0; i <= (uint32_t)n; i++) {
        int px = X >> 16, py = Y >> 16;
        if (px >= cx0 && px < cx1 && py >= cy0 && py < cy1) ((T *)rows[py])[px] = c;
        X = wadd(X, sx);
        Y = wadd(Y, sy);
    }
}

// Choosing the pixel type once here keeps the depth test out of the per-point loop.
static void stepped(vorn_bitmap *b, int x0, int y0, int x1, int y1, uint32_t c) {
    if (b->depth == 8)
        step_line<uint8_t>(b, x0, y0, x1, y1, (uint8_t)c);
    else if (b->depth == 32)
        step_line<uint32_t>(b, x0, y0, x1, y1, c);
}

void vorn_line(vorn_bitmap *b, int x0, int y0, int x1, int y1, uint32_t c) {
    if (!vorn_bitmap_has_pixels(b)) return;
    const int cx0 = b->clip_x0, cx1 = b->clip_x1, cy0 = b->clip_y0, cy1 = b->clip_y1;
    // Each pass moves one end onto the clip edges, then swaps the ends; a
    // few passes settle any line, the bound only guards against cycling.
    for (int pass = 0; pass < 16; pass++) {
        // The span helpers sort and clip by themselves, so straight lines can leave here. This
        // also guarantees that wsub(x1, x0) is not zero in the column cuts below.
        if (x0 == x1) {
            vspan(b, x0, y0, y1, c);
            return;
        }
        if (y0 == y1) {
            hspan(b, x0, x1, y0, c);
            return;
        }
        int c0 = code_point(b, x0, y0), c1 = code_point(b, x1, y1);
        if (c0 == 0 && c1 == 0) {
            stepped(b, x0, y0, x1, y1, c);
            return;
        }
        // A shared bit means both ends lie beyond the same clip edge, so nothing can be visible.
        if (c0 & c1) return;
        int32_t x, y, t;
        // Moves the first end along the line to the left edge. With cx0 = 0, the line (-10,0) to
        // (10,20) gives t = 32768 and the new end (0,10).
        if (c0 & 1) {
            t = wdiv(shl16(wsub(cx0, x0)), wsub(x1, x0));
            x = mix16(x0, x1, t);
            y = mix16(y0, y1, t);
            // Rounding down can stop one column short: from -1 to 2 with the edge at 0, t is 21845
            // and x comes out as -1.
            if (x < cx0) x = cx0;
        } else if (c0 & 4) {
            t = wdiv(shl16(wsub(x0, cx1 - 1)), wsub(x0, x1));
            x = mix16(x0, x1, t);
            y = mix16(y0, y1, t);
            if (x >= cx1) x = cx1 - 1;
        } else {
            x = x0;
            y = y0;
        }
        // The row cut continues from the x and y left by the column cut, so an end outside a
        // corner goes through both in one pass.
        if (c0 & 2) {
            // Equal rows would make the divisor in the next statement zero.
            if (y == y1) return;
            t = wdiv(shl16(wsub(cy0, y)), wsub(y1, y));
            int32_t nx = mix16(x, x1, t), ny = mix16(y, y1, t);
            x = nx;
            y = ny;
            if (y < cy0) y = cy0;
        } else if (c0 & 8) {
            if (y == y1) return;
            t = wdiv(shl16(wsub(y, cy1 - 1)), wsub(y, y1));
            int32_t nx = mix16(x, x1, t), ny = mix16(y, y1, t);
            x = nx;
            y = ny;
            if (y >= cy1) y = cy1 - 1;
        }
        if (x == x1) {
            vspan(b, x1, y1, y, c);
            return;
        }
        if (y == y1) {
            hspan(b, x1, x, y1, c);
            return;
        }
        // The untouched end becomes the first, so the next pass tests and cuts that one.
        x0 = x1;
        y0 = y1;
        x1 = x;
        y1 = y;
    }
}

// Skips only the cutting of the ends: step_line still tests each point against the clip, so a long
// line costs a step for every point, visible or not.
void vorn_line_noclip(vorn_bitmap *b, int x0, int y0, int x1, int y1, uint32_t c) {
    if (vorn_bitmap_has_pixels(b)) stepped(b, x0, y0, x1, y1, c);
}

void vorn_rect(vorn_bitmap *b, int x0, int y0, int x1, int y1, uint32_t c) {
    if (!vorn_bitmap_has_pixels(b)) return;
    int ya = y0 < y1 ? y0 : y1, yb = y0 < y1 ? y1 : y0;
    int xa = x0 < x1 ? x0 : x1, xb = x0 < x1 ? x1 : x0;
    // Each side is clipped separately, so a side outside the clip disappears instead of moving to
    // the clip edge.
    vspan(b, x0, ya, yb, c);
    vspan(b, x1, ya, yb, c);
    hspan(b, xa, xb, y0, c);
    hspan(b, xa, xb, y1, c);
}

void vorn_rectfill(vorn_bitmap *b, int x0, int y0, int x1, int y1, uint32_t c) {
    if (!vorn_bitmap_has_pixels(b)) return;
    if (x0 > x1) {
        int t = x0;
        x0 = x1;
        x1 = t;
    }
    if (y0 > y1) {
        int t = y0;
        y0 = y1;
        y1 = t;
    }
    if (y0 < b->clip_y0) y0 = b->clip_y0;
    if (y1 > b->clip_y1 - 1) y1 = b->clip_y1 - 1;
    if (x0 < b->clip_x0) x0 = b->clip_x0;
    if (x1 > b->clip_x1 - 1) x1 = b->clip_x1 - 1;
    // Must precede the fills: columns 5 to 8 against a clip starting at 10 would give n = -1,
    // which memset would take as a huge size.
    if (x1 < x0 || y1 < y0) return;
    int n = x1 - x0 + 1;
    if (b->depth == 8) {
        for (int y = y0; y <= y1; y++) memset(b->rows[y] + x0, (uint8_t)c, (size_t)n);
    } else if (b->depth == 32) {
        for (int y = y0; y <= y1; y++) fill32((uint32_t *)b->rows[y] + x0, n, c);
    }
}

// Expects x0 < x1 and y0 < y1, as the insets below rely on that order. Colour bc covers the top
// and right, a the bottom and left. For (0,0) to (3,2), the corners (0,0) and (3,2) keep the fill
// colour, because the edges stop one pixel short of them.
void vorn_rect_lit(vorn_bitmap *b, int x0, int y0, int x1, int y1, uint32_t a, uint32_t fill, uint32_t bc) {
    if (!vorn_bitmap_has_pixels(b)) return;
    // The fill goes first because it covers the border pixels too, and the edges are then drawn
    // over it.
    vorn_rectfill(b, x0, y0, x1, y1, fill);
    hspan(b, x0 + 1, x1, y0, bc);
    vspan(b, x1, y0, y1 - 1, bc);
    hspan(b, x0, x1 - 1, y1, a);
    vspan(b, x0, y0 + 1, y1, a);
}

void vorn_draw_texture(...) {}
