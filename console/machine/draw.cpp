// The machine's raster routines.
#include "console/machine/draw.h"

#include <cmath>
#include <cstring>

#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "framework/graphics/draw.h"
#include "framework/vorn.h"

const int col_to_b[16] = {0, 1, 3, 5, 4, 2, 11, 15, 7, 12, 13, 9, 8, 6, 10, 14};

static inline bool inside_clip(const vorn_bitmap *b, int64_t x, int64_t y) {
    return x >= b->clip_x0 && x < b->clip_x1 && y >= b->clip_y0 && y < b->clip_y1;
}

static inline bool clip_empty(const vorn_bitmap *b) { return b->clip_x1 <= b->clip_x0 || b->clip_y1 <= b->clip_y0; }

// The pixel rule: pattern bit 1 writes the second colour (or nothing with the
// transparent flag), bit 0 the whole colour byte.
static inline void pattern_pixel(vorn_bitmap *b, int x, int y, int colour, int pattern) {
    if ((pattern >> (15 - ((y & 3) * 4 + (x & 3)))) & 1) {
        if (pattern & ZENTO_FILL_TRANSPARENT) return;
        b->rows[y][x] = (uint8_t)(colour >> 4);
    } else {
        b->rows[y][x] = (uint8_t)colour;
    }
}

void putpixel(vorn_bitmap *b, int x, int y, int colour, int pattern) {
    if (!vorn_bitmap_has_pixels(b) || !inside_clip(b, x, y)) return;
    pattern_pixel(b, x, y, colour, pattern);
}

// The span rule on one row that lies inside the clip; xa <= xb already
// clamped to the clip's columns.
static void span_in_clip(vorn_bitmap *b, int xa, int xb, int y, int colour, int pattern) {
    int first = colour & 15;
    int second = (pattern & ZENTO_FILL_TRANSPARENT) ? 16 : (colour >> 4) & 15;
    int n = (pattern >> (((~y) & 3) * 4)) & 15;
    int t[4] = {n & 8 ? second : first, n & 4 ? second : first, n & 2 ? second : first, n & 1 ? second : first};
    uint8_t *row = b->rows[y];
    if (t[0] == t[1] && t[1] == t[2] && t[2] == t[3]) {
        if (t[0] != 16) memset(row + xa, t[0], (size_t)(xb - xa + 1));
        return;
    }
    int x = xa;
    for (; x <= xb && (x & 3); x++)
        if (t[x & 3] != 16) row[x] = (uint8_t)t[x & 3];
    // Four pixels at a time from a column-aligned x: the row table repeats
    // every four columns; skipped entries keep the pixels under a mask.
    uint32_t word = 0, keep = 0;
    for (int k = 0; k < 4; k++) {
        if (t[k] == 16)
            keep |= 0xFFu << (8 * k);
        else
            word |= (uint32_t)t[k] << (8 * k);
    }
    for (; x + 3 <= xb; x += 4) {
        uint32_t v;
        memcpy(&v, row + x, 4);
        v = (v & keep) | word;
        memcpy(row + x, &v, 4);
    }
    for (; x <= xb; x++)
        if (t[x & 3] != 16) row[x] = (uint8_t)t[x & 3];
}

// A span with 64-bit ends (circles of huge radius), clipped.
static void span_clipped(vorn_bitmap *b, int64_t xa, int64_t xb, int64_t y, int colour, int pattern) {
    if (!vorn_clip_span(b, &xa, &xb, y)) return;
    span_in_clip(b, (int)xa, (int)xb, (int)y, colour, pattern);
}

void draw_hline(vorn_bitmap *b, int xa, int xb, int y, int colour, int pattern) {
    if (!vorn_bitmap_has_pixels(b)) return;
    span_clipped(b, xa, xb, y, colour, pattern);
}

// ---- lines -------------------------------------------------------------------

// Steps to skip so that the line covers `distance` more pixels along an axis
// advancing `step` (16.16) per step. A step that rounded to 0 (only for
// lines far longer than the screen) never moves along that axis: at the
// start the line never enters, so every step is skipped; at the end it never
// leaves, so none is.
static int64_t skip_steps(int64_t distance, int64_t step, int64_t n, bool at_start) {
    if (step <= 0) return at_start ? n + 1 : 0;
    return (int64_t)((((__int128)distance << 32) / step) >> 16);
}

static inline int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }

int draw_line(vorn_bitmap *b, int x0, int y0, int x1, int y1, int colour) {
    if (!vorn_bitmap_has_pixels(b)) return 0;
    int pattern = pstate.draw_state.fill_pattern;
    if (y1 < y0) {
        int t = x0;
        x0 = x1;
        x1 = t;
        t = y0;
        y0 = y1;
        y1 = t;
    }
    int64_t dx = (int64_t)x1 - x0, dy = (int64_t)y1 - y0;
    int64_t adx = dx < 0 ? -dx : dx;
    int64_t n = adx > dy ? adx : dy;
    if (n == 0) n = 1;

    const int64_t cx0 = b->clip_x0, cx1 = b->clip_x1, cy0 = b->clip_y0, cy1 = b->clip_y1;
    if (y1 < cy0 || y0 >= cy1 || (x0 < cx0 && x1 < cx0) || (x0 >= cx1 && x1 >= cx1)) return 0;

    int64_t ystep = (dy << 16) / n;
    int64_t xstep = (dx << 16) / n;

    int64_t s = 0, e = 0;
    if (y0 < cy0) s = max64(0, skip_steps(cy0 - y0, ystep, n, true));
    if (y1 >= cy1) e = max64(0, skip_steps(y1 - cy1 + 1, ystep, n, false));
    if (x0 < cx0) s = max64(s, skip_steps(cx0 - x0, xstep, n, true));
    if (x0 >= cx1) s = max64(s, skip_steps(x0 - cx1 + 1, -xstep, n, true));
    if (x1 < cx0) e = max64(e, skip_steps(cx0 - x1, -xstep, n, false));
    if (x1 >= cx1) e = max64(e, skip_steps(x1 - cx1 + 1, xstep, n, false));

    if (s > 0) s--;  // start one step early
    int64_t count = n - s - (e > 0 ? e - 1 : 0);
    if (count < 0) return 0;

    int64_t px = ((int64_t)x0 << 16) + 0x8000 + s * xstep;
    int64_t py = ((int64_t)y0 << 16) + 0x8000 + s * ystep;
    for (int64_t i = 0; i <= count; i++) {
        int64_t X = px >> 16, Y = py >> 16;
        if (inside_clip(b, X, Y)) pattern_pixel(b, (int)X, (int)Y, colour, pattern);
        px += xstep;
        py += ystep;
    }
    return (int)count;
}

// ---- circles -----------------------------------------------------------------
//
// Both circle routines run the midpoint iteration f = 1 - r, x = r, y = 0
// while y <= x. Its state at any y has a closed form: x is the largest value
// with x (x - 1) < r^2 - y^2, and f = (y + 1)^2 + x^2 - x - r^2. That lets a
// large circle visit only the steps that can touch the clip rectangle, with
// exactly the pixels of the full iteration (pixels depend only on their
// position, so the order of drawing does not matter).

#define CIRCLE_FULL_RUN_MAX 64

struct circle_state {
    int64_t x, y, f;
};

static int64_t circle_x_at(int64_t r, int64_t y) {
    int64_t big_r = r * r - y * y;
    if (big_r <= 0) return 0;
    int64_t x = (int64_t)sqrtl((long double)big_r) + 1;
    while (x > 0 && x * (x - 1) >= big_r) x--;
    while ((x + 1) * x < big_r) x++;
    return x;
}

static circle_state circle_at(int64_t r, int64_t y) {
    circle_state s;
    s.y = y;
    s.x = y == 0 ? r : circle_x_at(r, y);
    s.f = (y + 1) * (y + 1) + s.x * s.x - s.x - r * r;
    return s;
}

static inline void circle_step(circle_state *s) {
    s->y++;
    if (s->f >= 0) {
        s->x--;
        s->f += 2 * (s->y - s->x) + 1;
    } else {
        s->f += 2 * s->y + 1;
    }
}

// The last y of the iteration (largest y with y <= x).
static int64_t circle_last_y(int64_t r) {
    int64_t lo = 0, hi = r;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo + 1) / 2;
        if (mid <= circle_x_at(r, mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

struct y_range {
    int64_t a, b;
};

// Adds [a, b] clamped to [0, last]; returns the new count.
static int add_range(y_range *list, int n, int64_t a, int64_t b, int64_t last) {
    if (a < 0) a = 0;
    if (b > last) b = last;
    if (a > b) return n;
    list[n].a = a;
    list[n].b = b;
    return n + 1;
}

// Sorts (tiny lists) and merges overlapping ranges.
static int merge_ranges(y_range *list, int n) {
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && list[j].a < list[j - 1].a; j--) {
            y_range t = list[j];
            list[j] = list[j - 1];
            list[j - 1] = t;
        }
    int m = 0;
    for (int i = 0; i < n; i++) {
        if (m > 0 && list[i].a <= list[m - 1].b + 1) {
            if (list[i].b > list[m - 1].b) list[m - 1].b = list[i].b;
        } else {
            list[m++] = list[i];
        }
    }
    return m;
}

static inline void circle_point(vorn_bitmap *b, int64_t x, int64_t y, int colour, int pattern) {
    if (inside_clip(b, x, y)) pattern_pixel(b, (int)x, (int)y, colour, pattern);
}

static void circle_points(vorn_bitmap *b, int64_t cx, int64_t cy, const circle_state *s, int colour, int pattern) {
    int64_t x = s->x, y = s->y;
    circle_point(b, cx + x, cy + y, colour, pattern);
    circle_point(b, cx + y, cy + x, colour, pattern);
    circle_point(b, cx - x, cy + y, colour, pattern);
    circle_point(b, cx - y, cy + x, colour, pattern);
    circle_point(b, cx - x, cy - y, colour, pattern);
    circle_point(b, cx - y, cy - x, colour, pattern);
    circle_point(b, cx + x, cy - y, colour, pattern);
    circle_point(b, cx + y, cy - x, colour, pattern);
}

void draw_circle(vorn_bitmap *b, int cx, int cy, int r, int colour) {
    if (!vorn_bitmap_has_pixels(b) || r < 0 || clip_empty(b)) return;
    int pattern = pstate.draw_state.fill_pattern;
    if (r <= CIRCLE_FULL_RUN_MAX) {
        circle_state s = {r, 0, 1 - (int64_t)r};
        while (s.y <= s.x) {
            circle_points(b, cx, cy, &s, colour, pattern);
            circle_step(&s);
        }
        return;
    }
    // A visible point has its row cy +- y or its column cx +- y in the clip.
    int64_t last = circle_last_y(r);
    const int64_t x0 = b->clip_x0, x1 = b->clip_x1 - 1, y0 = b->clip_y0, y1 = b->clip_y1 - 1;
    y_range ranges[4];
    int n = 0;
    n = add_range(ranges, n, y0 - cy, y1 - cy, last);
    n = add_range(ranges, n, cy - y1, cy - y0, last);
    n = add_range(ranges, n, x0 - cx, x1 - cx, last);
    n = add_range(ranges, n, cx - x1, cx - x0, last);
    n = merge_ranges(ranges, n);
    for (int i = 0; i < n; i++) {
        circle_state s = circle_at(r, ranges[i].a);
        for (; s.y <= ranges[i].b; circle_step(&s)) circle_points(b, cx, cy, &s, colour, pattern);
    }
}

// One step of the filled disc: the spans the full iteration draws at state s.
static void fill_step_spans(vorn_bitmap *b, int64_t cx, int64_t cy, const circle_state *s, int colour, int pattern) {
    span_clipped(b, cx - s->x, cx + s->x, cy + s->y, colour, pattern);
    span_clipped(b, cx - s->x, cx + s->x, cy - s->y, colour, pattern);
    if (s->f >= 0) {
        span_clipped(b, cx - s->y, cx + s->y, cy + s->x, colour, pattern);
        span_clipped(b, cx - s->y, cx + s->y, cy - s->x, colour, pattern);
    }
}

void draw_fillcircle(vorn_bitmap *b, int cx, int cy, int r, int colour) {
    if (!vorn_bitmap_has_pixels(b) || r < 0 || clip_empty(b)) return;
    int pattern = pstate.draw_state.fill_pattern;
    if (r <= CIRCLE_FULL_RUN_MAX) {
        circle_state s = {r, 0, 1 - (int64_t)r};
        while (s.y <= s.x) {
            fill_step_spans(b, cx, cy, &s, colour, pattern);
            circle_step(&s);
        }
        return;
    }
    int64_t last = circle_last_y(r);
    const int64_t y0 = b->clip_y0, y1 = b->clip_y1 - 1;

    // Steps whose rows cy +- y are visible.
    y_range ranges[2];
    int n = 0;
    n = add_range(ranges, n, y0 - cy, y1 - cy, last);
    n = add_range(ranges, n, cy - y1, cy - y0, last);
    n = merge_ranges(ranges, n);
    for (int i = 0; i < n; i++) {
        circle_state s = circle_at(r, ranges[i].a);
        for (; s.y <= ranges[i].b; circle_step(&s)) fill_step_spans(b, cx, cy, &s, colour, pattern);
    }

    // Rows cy +- x are drawn on the step that ends each run of one x value
    // (the step where f >= 0); find that step for every visible x.
    y_range xs[2];
    int m = 0;
    m = add_range(xs, m, y0 - cy, y1 - cy, r);
    m = add_range(xs, m, cy - y1, cy - y0, r);
    m = merge_ranges(xs, m);
    for (int i = 0; i < m; i++) {
        for (int64_t v = xs[i].a; v <= xs[i].b; v++) {
            // Last step (within the iteration) whose x is still >= v: the
            // largest y with y^2 < r^2 - v (v - 1).
            int64_t lim = r * r - v * (v - 1);
            if (v < 1 || lim <= 0) continue;
            int64_t y = (int64_t)sqrtl((long double)lim);
            while (y > 0 && y * y >= lim) y--;
            while ((y + 1) * (y + 1) < lim) y++;
            if (y > last) y = last;
            circle_state s = circle_at(r, y);
            if (s.x != v || s.f < 0) continue;
            span_clipped(b, cx - s.y, cx + s.y, cy + s.x, colour, pattern);
            span_clipped(b, cx - s.y, cx + s.y, cy - s.x, colour, pattern);
        }
    }
}

// One row of the even disc through the framework's span, which keeps the
// whole colour byte; the ends are held to the int range first (a huge radius).
static void even_span(vorn_bitmap *b, int64_t xa, int64_t xb, int64_t y, int colour) {
    if (y < b->clip_y0 || y >= b->clip_y1) return;
    auto held = [](int64_t v) { return (int)(v < -1 ? -1 : v > INT32_MAX ? INT32_MAX : v); };
    vorn_hline(b, held(xa), held(xb), (int)y, (uint32_t)colour);
}

void draw_fillcircle_even(vorn_bitmap *b, int cx, int cy, int r, int colour) {
    if (!vorn_bitmap_has_pixels(b) || r < 0 || clip_empty(b)) return;
    // Diameter 2r + 2 centred between pixels: the disc of radius r mirrored
    // about cx + 0.5 and cy + 0.5.
    circle_state s = {r, 0, 1 - (int64_t)r};
    while (s.y <= s.x) {
        even_span(b, cx - s.x, cx + s.x + 1, cy + s.y + 1, colour);
        even_span(b, cx - s.x, cx + s.x + 1, cy - s.y, colour);
        if (s.f >= 0) {
            even_span(b, cx - s.y, cx + s.y + 1, cy + s.x + 1, colour);
            even_span(b, cx - s.y, cx + s.y + 1, cy - s.x, colour);
        }
        circle_step(&s);
    }
}

// ---- copies ------------------------------------------------------------------

static bool clip_copy(vorn_bitmap *src, vorn_bitmap *dst, int *sx, int *sy, int *dx, int *dy, int *w, int *h) {
    if (!vorn_bitmap_has_pixels(src) || !vorn_bitmap_has_pixels(dst)) return false;
    vorn_clip(src, dst, sx, sy, dx, dy, w, h);
    return *w >= 1 && *h >= 1;
}

void zento_blit(vorn_bitmap *src, vorn_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h, int flip_x,
                int flip_y, const int *pal) {
    if (!clip_copy(src, dst, &sx, &sy, &dx, &dy, &w, &h)) return;
    for (int j = 0; j < h; j++) {
        const uint8_t *in = src->rows[flip_y ? sy + h - 1 - j : sy + j];
        uint8_t *out = dst->rows[dy + j] + dx;
        if (flip_x) {
            for (int i = 0; i < w; i++) out[i] = (uint8_t)pal[in[sx + w - 1 - i] & 15];
        } else {
            for (int i = 0; i < w; i++) out[i] = (uint8_t)pal[in[sx + i] & 15];
        }
    }
}

void zento_draw_sprite(vorn_bitmap *src, vorn_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h) {
    if (!clip_copy(src, dst, &sx, &sy, &dx, &dy, &w, &h)) return;
    for (int j = 0; j < h; j++) {
        const uint8_t *in = src->rows[sy + j] + sx;
        uint8_t *out = dst->rows[dy + j] + dx;
        for (int i = 0; i < w; i++)
            if (in[i] < 16) out[i] = in[i];
    }
}

void zento_draw_sprite_pal(vorn_bitmap *src, vorn_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h,
                           const int *pal) {
    if (!clip_copy(src, dst, &sx, &sy, &dx, &dy, &w, &h)) return;
    for (int j = 0; j < h; j++) {
        const uint8_t *in = src->rows[sy + j] + sx;
        uint8_t *out = dst->rows[dy + j] + dx;
        for (int i = 0; i < w; i++) {
            int v = pal[in[i] & 15];
            if (!(v & 0xF0)) out[i] = (uint8_t)v;
        }
    }
}

void zento_draw_sprite_h(vorn_bitmap *src, vorn_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h,
                         const int *pal) {
    if (!vorn_bitmap_has_pixels(src) || !vorn_bitmap_has_pixels(dst)) return;
    // The source x counts from the source's right edge; rows are written
    // right to left. Every pixel is bounds-checked: nothing calls this.
    for (int j = 0; j < h; j++) {
        int64_t syy = (int64_t)sy + j, dyy = (int64_t)dy + j;
        if (syy < 0 || syy >= src->height) continue;
        for (int i = 0; i < w; i++) {
            int64_t sxx = (int64_t)src->width - 1 - sx - i;
            int64_t dxx = (int64_t)dx + w - 1 - i;
            if (sxx < 0 || sxx >= src->width || !inside_clip(dst, dxx, dyy)) continue;
            int p = src->rows[syy][sxx];
            if (p) dst->rows[dyy][dxx] = (uint8_t)pal[p & 15];
        }
    }
}

void zento_stretch_blit(vorn_bitmap *src, vorn_bitmap *dst, int dx, int dy, int dw, int dh) {
    if (!vorn_bitmap_has_pixels(src) || !vorn_bitmap_has_pixels(dst) || dw == 0 || dh == 0) return;
    if (dw == src->width && dh == src->height) {
        zento_draw_sprite(src, dst, 0, 0, dx, dy, dw, dh);
        return;
    }
    if (dw < 0 || dh < 0) return;
    int64_t xstep = ((int64_t)src->width << 16) / dw;
    int64_t ystep = ((int64_t)src->height << 16) / dh;
    int64_t xs = xstep / 2, ys = ystep / 2;
    int64_t x = dx, y = dy, w = dw, h = dh;
    if (y < dst->clip_y0) {
        ys += ystep * (dst->clip_y0 - y);
        h -= dst->clip_y0 - y;
        y = dst->clip_y0;
    }
    if (x < dst->clip_x0) {
        xs += xstep * (dst->clip_x0 - x);
        w -= dst->clip_x0 - x;
        x = dst->clip_x0;
    }
    int64_t cols = dst->clip_x1 - x < w ? dst->clip_x1 - x : w;
    int64_t rows = dst->clip_y1 - y < h ? dst->clip_y1 - y : h;
    for (int64_t j = 0; j < rows; j++, ys += ystep) {
        const uint8_t *in = src->rows[ys >> 16];
        uint8_t *out = dst->rows[y + j] + x;
        int64_t sxp = xs;
        for (int64_t i = 0; i < cols; i++, sxp += xstep) {
            uint8_t v = in[sxp >> 16];
            if (v < 16) out[i] = v;
        }
    }
}

// ---- panel -------------------------------------------------------------------

void draw_tinted_rect_adaptive(vorn_bitmap *b, int x0, int y0, int x1, int y1, int mode) {
    if (!vorn_bitmap_has_pixels(b)) return;
    int table[16] = {0, 0, 1, 1, 0, 0, 1, 5, 1, 5, 5, 5, 1, 1, 1, 5};
    // Callers keep the rectangle inside the bitmap; hold it there anyway so a
    // wrong caller cannot write outside the pixels.
    int ax = x0 < 0 ? 0 : x0, ay = y0 < 0 ? 0 : y0;
    int bx = x1 >= b->width ? b->width - 1 : x1, by = y1 >= b->height ? b->height - 1 : y1;
    if (mode == 1) {
        int hist[16] = {0};
        for (int y = ay; y <= by; y++)
            for (int x = ax; x <= bx; x++) hist[col_to_b[b->rows[y][x] & 15]]++;
        int64_t target = (int64_t)(x1 - x0 + 1) * 2 * (y1 - y0 + 1) / 3;
        int best_t = 2;
        int64_t best_diff = -1;
        for (int t = 2; t <= 15; t++) {
            int64_t dark = 0;
            for (int k = 0; k < t; k++) dark += hist[k];
            int64_t diff = dark > target ? dark - target : target - dark;
            if (best_diff < 0 || diff < best_diff) {
                best_diff = diff;
                best_t = t;
            }
        }
        if (!vorn_get_key_state(225))
            for (int c = 0; c < 16; c++) table[c] = col_to_b[c] >= best_t ? 1 : 0;
    }
    for (int y = ay; y <= by; y++) {
        uint8_t *row = b->rows[y];
        for (int x = ax; x <= bx; x++) row[x] = (uint8_t)table[row[x] & 15];
    }
}

void remap_bmp_palette(vorn_bitmap *b, const int *pal) {
    if (!vorn_bitmap_has_pixels(b) || b->depth != 8) return;
    for (int y = 0; y < b->height; y++) {
        uint8_t *row = b->rows[y];
        for (int x = 0; x < b->width; x++) row[x] = (uint8_t)(pal[row[x] & 15] & 15);
    }
}

// Visible area of a w x h rectangle at (x, y) of a target's clip rectangle,
// by the clip rule of area copies.
static int64_t visible_area(const vorn_bitmap *t, int64_t x, int64_t y, int64_t w, int64_t h) {
    if (x >= t->clip_x1 || y >= t->clip_y1) return 0;
    if (x < t->clip_x0) {
        w -= t->clip_x0 - x;
        x = t->clip_x0;
    }
    if (y < t->clip_y0) {
        h -= t->clip_y0 - y;
        y = t->clip_y0;
    }
    if (x + w > t->clip_x1) w = t->clip_x1 - x;
    if (y + h > t->clip_y1) h = t->clip_y1 - y;
    return w > 0 && h > 0 ? w * h : 0;
}

int count_pixels(int x, int y, int w, int h) {
    if (!pstate.screen) return 0;
    return (int)visible_area(pstate.screen, x, y, w, h);
}

// ---- draw state ----------------------------------------------------------------

int zento_colour_byte(const zento_machine *ps, int c) {
    const int *pal = ps->draw_state.draw_pal;
    return ((pal[(c >> 4) & 15] & 15) << 4) + (pal[c & 15] & 15);
}

void zento_reset_palettes(zento_machine *ps) {
    for (int i = 0; i < 16; i++) {
        ps->draw_state.draw_pal[i] = i;
        ps->draw_state.screen_pal[i] = i;
    }
    ps->draw_state.draw_pal[0] = 16;
}

void zento_reset_transparency(zento_machine *ps) {
    for (int i = 0; i < 16; i++) ps->draw_state.draw_pal[i] &= ~16;
    ps->draw_state.draw_pal[0] |= 16;
}

void zento_set_transparent(zento_machine *ps, int c, int transparent) {
    int *e = &ps->draw_state.draw_pal[c & 15];
    *e &= ~16;
    if (transparent) *e |= 16;
}

// ---- map -------------------------------------------------------------------------

int zento_draw_map(vorn_bitmap *dst, zento_cart *cart, const int *pal, int cel_x, int cel_y, int px, int py, int cel_w,
                   int cel_h, int layer) {
    if (!vorn_bitmap_has_pixels(dst) || !cart || cel_w < 1 || cel_h < 1) return 0;
    int64_t cx = cel_x, cy = cel_y, x = px, y = py, w = cel_w, h = cel_h;
    const int64_t x0 = dst->clip_x0, y0 = dst->clip_y0, x1 = dst->clip_x1, y1 = dst->clip_y1;
    // Drop whole cells left of and above the clip rectangle.
    if (x < x0 - 7) {
        int64_t k = (x0 - x) / 8;
        cx += k;
        w -= k;
        x += 8 * k;
    }
    if (y < y0 - 7) {
        int64_t k = (y0 - y) / 8;
        cy += k;
        h -= k;
        y += 8 * k;
    }
    int64_t cols = (x1 + 7 - x0) / 8 + 1, rows = (y1 + 7 - y0) / 8 + 1;
    if (cols > w) cols = w;
    if (rows > h) rows = h;
    if (rows <= 0 || cols <= 0) return 0;

    vorn_bitmap *sheet = cart->gfx, *map = cart->map;
    int64_t charge = 0;
    for (int64_t j = 0; j < rows; j++) {
        int64_t my = cy + j;
        if (my < 0 || my >= 64) continue;
        const uint8_t *cells = map->rows[my];
        for (int64_t i = 0; i < cols; i++) {
            int64_t mx = cx + i;
            if (mx < 0 || mx >= 128) continue;
            int v = cells[mx];
            if (!v || (layer && !(cart->sprite_flags[v] & layer))) continue;
            int64_t sx = x + 8 * i, sy = y + 8 * j;
            zento_draw_sprite_pal(sheet, dst, (v & 15) * 8, (v >> 4) * 8, (int)sx, (int)sy, 8, 8, pal);
            charge += visible_area(dst, sx, sy, 8, 8);
        }
    }
    return (int)charge;
}
