// The cart API's drawing bindings: draw state (camera, clip, palettes, pen,
// cursor, fill pattern), primitives, sprites and the map, and access to the
// live cart's sprite sheet, map and sprite flags.
//
// Every position a cart passes is moved by minus the camera before it reaches
// the raster routines, which clip against the screen's clip rectangle (kept
// in step with the draw state's). Integer parts of script numbers lie in
// -32768..32767, so positions minus the camera fit an int.
#include <stdio.h>
#include <string.h>

#include "console/carts/cart_types.h"
#include "console/machine/api.h"
#include "console/machine/draw.h"
#include "console/machine/machine.h"
#include "console/machine/memory_map.h"
#include "console/shell/shell.h"
#include "framework/vorn.h"

// ---- helpers -------------------------------------------------------------------

static inline int arg_count(lua_State *L) { return lua_gettop(L); }

// A colour argument at position i becomes the pen when given; the result is
// the pixel byte of the pen through the draw palette.
static inline int colour_arg(lua_State *L, int i) {
    if (lua_gettop(L) >= i) pstate.draw_state.pen = zn_arg_int(L, i) & 255;
    return zento_colour_byte(&pstate, pstate.draw_state.pen);
}

static inline int cam_x() { return pstate.draw_state.camera_x; }
static inline int cam_y() { return pstate.draw_state.camera_y; }

// The sprite bindings copy the sheet rectangle through the draw palette into
// one scratch bitmap that lives for the whole run: a drawing call never
// allocates. The record is resized per call; its rows keep a 128-byte stride.
static uint8_t scratch_pixels[128 * 128];
static uint8_t *scratch_rows[128];
static vorn_bitmap scratch_bitmap;

static vorn_bitmap *scratch(int w, int h) {
    if (!scratch_rows[0])
        for (int y = 0; y < 128; y++) scratch_rows[y] = scratch_pixels + y * 128;
    vorn_bitmap *b = &scratch_bitmap;
    b->width = w;
    b->height = h;
    b->depth = 8;
    b->pixels = scratch_pixels;
    b->rows = scratch_rows;
    b->clip_x0 = 0;
    b->clip_y0 = 0;
    b->clip_x1 = w;
    b->clip_y1 = h;
    // The part of the rectangle past the sheet's edges stays colour 0.
    for (int y = 0; y < h; y++) memset(scratch_rows[y], 0, (size_t)w);
    return b;
}

static inline vorn_bitmap *sheet() { return pstate.live_cart ? pstate.live_cart->gfx : nullptr; }

// ---- draw state ---------------------------------------------------------------------

int zn_cls(lua_State *L) {
    int c = zn_arg_int(L, 1);
    zento_draw_state *d = &pstate.draw_state;
    d->cursor_x = 0;
    d->cursor_y = 0;
    d->clip_x0 = 0;
    d->clip_y0 = 0;
    d->clip_x1 = 128;
    d->clip_y1 = 128;
    if (pstate.screen) {
        vorn_reset_clip(pstate.screen);
        vorn_rectfill(pstate.screen, 0, 0, 127, 127, (uint32_t)(c & 255));
    }
    spend_cpu(1024);
    return 0;
}

int zn_clip(lua_State *L) {
    zento_draw_state *d = &pstate.draw_state;
    if (arg_count(L) < 4) {
        d->clip_x0 = 0;
        d->clip_y0 = 0;
        d->clip_x1 = 128;
        d->clip_y1 = 128;
    } else {
        int x = zn_arg_int(L, 1), y = zn_arg_int(L, 2);
        int w = zn_arg_int(L, 3), h = zn_arg_int(L, 4);
        d->clip_x0 = clampi(x, 0, 128);
        d->clip_y0 = clampi(y, 0, 128);
        d->clip_x1 = clampi(x + w, 0, 128);
        d->clip_y1 = clampi(y + h, 0, 128);
    }
    if (pstate.screen) vorn_set_clip(pstate.screen, d->clip_x0, d->clip_y0, d->clip_x1, d->clip_y1);
    spend_cpu(16);
    return 0;
}

int zn_camera(lua_State *L) {
    int x = zn_arg_int(L, 1), y = zn_arg_int(L, 2);
    // Through the memory map, so the bytes at 0x5f28.. and the camera agree.
    zento_poke(&pstate, pstate.live_cart, 0x5F28, x & 255);
    zento_poke(&pstate, pstate.live_cart, 0x5F29, (x >> 8) & 255);
    zento_poke(&pstate, pstate.live_cart, 0x5F2A, y & 255);
    zento_poke(&pstate, pstate.live_cart, 0x5F2B, (y >> 8) & 255);
    return 0;
}

int zn_color(lua_State *L) {
    pstate.draw_state.pen = zn_arg_int(L, 1) & 255;
    return 0;
}

int zn_cursor(lua_State *L) {
    pstate.draw_state.cursor_x = zn_arg_int(L, 1);
    pstate.draw_state.cursor_y = zn_arg_int(L, 2);
    return 0;
}

int zn_pal(lua_State *L) {
    zento_draw_state *d = &pstate.draw_state;
    if (arg_count(L) < 2) {
        zento_reset_palettes(&pstate);
        return 0;
    }
    int c0 = zn_arg_int(L, 1) & 15, c1 = zn_arg_int(L, 2) & 15;
    if (arg_count(L) >= 3 && zn_arg_int(L, 3) != 0)
        d->screen_pal[c0] = c1;
    else
        d->draw_pal[c0] = (d->draw_pal[c0] & 16) | c1;
    return 0;
}

int zn_palt(lua_State *L) {
    if (arg_count(L) < 2)
        zento_reset_transparency(&pstate);
    else
        zento_set_transparent(&pstate, zn_arg_int(L, 1) & 15, lua_toboolean(L, 2));
    return 0;
}

int zn_fillp(lua_State *L) {
    uint32_t r = (uint32_t)zn_arg_raw(L, 1);
    // The whole part is the pattern; the fraction's top bit (0.5) marks the
    // pattern's pixels transparent.
    int p = (int)(r >> 16);
    if (r & 0x8000) p |= ZENTO_FILL_TRANSPARENT;
    pstate.draw_state.fill_pattern = p;  // no argument reads 0: pattern 0
    return 0;
}

// ---- pixels and primitives -------------------------------------------------------

int zn_pset(lua_State *L) {
    if (arg_count(L) < 2) return 0;
    int x = zn_arg_int(L, 1) - cam_x(), y = zn_arg_int(L, 2) - cam_y();
    int c = colour_arg(L, 3);
    putpixel(pstate.screen, x, y, c, pstate.draw_state.fill_pattern);
    return 0;
}

int zn_pget(lua_State *L) {
    if (arg_count(L) < 2) {
        zn_push_int(L, 0);
        return 1;
    }
    int x = zn_arg_int(L, 1) - cam_x(), y = zn_arg_int(L, 2) - cam_y();
    zn_push_int(L, (int)vorn_getpixel(pstate.screen, x, y));
    return 1;
}

int zn_line(lua_State *L) {
    int x0 = zn_arg_int(L, 1) - cam_x(), y0 = zn_arg_int(L, 2) - cam_y();
    int x1 = zn_arg_int(L, 3) - cam_x(), y1 = zn_arg_int(L, 4) - cam_y();
    int c = colour_arg(L, 5);
    int steps = draw_line(pstate.screen, x0, y0, x1, y1, c);
    spend_cpu(steps / 2 + 1);
    return 0;
}

// Cycles of a rectangle outline: each edge that is not cut off charges its
// visible length, the horizontal edges at a quarter, the vertical at a half.
// -1 when the rectangle lies wholly outside the clip rectangle.
static int rect_charge(const vorn_bitmap *s, int x0, int y0, int x1, int y1) {
    int l = x0 < x1 ? x0 : x1, r = x0 < x1 ? x1 : x0;
    int t = y0 < y1 ? y0 : y1, b = y0 < y1 ? y1 : y0;
    if (r < s->clip_x0 || l >= s->clip_x1 || b < s->clip_y0 || t >= s->clip_y1) return -1;
    int vl = l > s->clip_x0 ? l : s->clip_x0, vr = r < s->clip_x1 - 1 ? r : s->clip_x1 - 1;
    int vt = t > s->clip_y0 ? t : s->clip_y0, vb = b < s->clip_y1 - 1 ? b : s->clip_y1 - 1;
    // An empty clip (x1 below x0) leaves no visible length, never a negative one.
    int w = vr - vl + 1, h = vb - vt - 1;
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    int n = 0;
    if (t >= s->clip_y0) n += (w + 2) / 4;
    if (b < s->clip_y1) n += (w + 2) / 4;
    if (l >= s->clip_x0) n += h / 2;
    if (r < s->clip_x1) n += h / 2;
    return n;
}

int zn_rect(lua_State *L) {
    int x0 = zn_arg_int(L, 1) - cam_x(), y0 = zn_arg_int(L, 2) - cam_y();
    int x1 = zn_arg_int(L, 3) - cam_x(), y1 = zn_arg_int(L, 4) - cam_y();
    int c = colour_arg(L, 5);
    vorn_bitmap *s = pstate.screen;
    if (!s) return 0;
    draw_line(s, x0, y0, x1, y0, c);
    draw_line(s, x0, y1, x1, y1, c);
    draw_line(s, x0, y0, x0, y1, c);
    draw_line(s, x1, y0, x1, y1, c);
    int n = rect_charge(s, x0, y0, x1, y1);
    if (n >= 0) spend_cpu(n);
    return 0;
}

int zn_rectfill(lua_State *L) {
    int x0 = zn_arg_int(L, 1) - cam_x(), y0 = zn_arg_int(L, 2) - cam_y();
    int x1 = zn_arg_int(L, 3) - cam_x(), y1 = zn_arg_int(L, 4) - cam_y();
    int c = colour_arg(L, 5);
    vorn_bitmap *s = pstate.screen;
    if (!s) return 0;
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
    // Rows outside the clip draw nothing; visit only the others.
    int top = y0 > s->clip_y0 ? y0 : s->clip_y0;
    int bottom = y1 < s->clip_y1 - 1 ? y1 : s->clip_y1 - 1;
    int pattern = pstate.draw_state.fill_pattern;
    for (int y = top; y <= bottom; y++) draw_hline(s, x0, x1, y, c, pattern);
    spend_cpu(count_pixels(x0, y0, x1 - x0 + 1, y1 - y0 + 1) / 16);
    return 0;
}

int zn_circ(lua_State *L) {
    int n = arg_count(L);
    if (n < 2) return 0;
    int x = zn_arg_int(L, 1) - cam_x(), y = zn_arg_int(L, 2) - cam_y();
    int r = n >= 3 ? zn_arg_int(L, 3) : 4;
    int c = colour_arg(L, 4);
    if (r < 0) return 0;
    vorn_bitmap *s = pstate.screen;
    if (!s) return 0;
    draw_circle(s, x, y, r, c);
    if (x + r < s->clip_x0 || x - r >= s->clip_x1 || y + r < s->clip_y0 || y - r >= s->clip_y1) return 0;
    int bottom = y + r < s->clip_y1 ? y + r : s->clip_y1;
    if (bottom < s->clip_y0) bottom = s->clip_y0;
    int top = y - r > s->clip_y0 ? y - r : s->clip_y0;
    spend_cpu((bottom - top) * 2 + 2);
    return 0;
}

int zn_circfill(lua_State *L) {
    int n = arg_count(L);
    if (n < 2) return 0;
    int x = zn_arg_int(L, 1) - cam_x(), y = zn_arg_int(L, 2) - cam_y();
    int r = n >= 3 ? zn_arg_int(L, 3) : 4;
    if (r < 0) return 0;  // before the colour: the pen stays
    int c = colour_arg(L, 4);
    draw_fillcircle(pstate.screen, x, y, r, c);
    spend_cpu(count_pixels(x - r, y - r, 2 * r + 1, 2 * r + 1) / 16 + 2 * r);
    return 0;
}

// ---- text ------------------------------------------------------------------------

int zn_print(lua_State *L) {
    int n = arg_count(L);
    if (n == 0) return 0;
    char other[64];
    const char *text;
    size_t len;
    switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
    case LUA_TSTRING: text = lua_tolstring(L, 1, &len); break;
    case LUA_TBOOLEAN:
        text = lua_toboolean(L, 1) ? "true" : "false";
        len = strlen(text);
        break;
    default:
        snprintf(other, sizeof other, "[%s]", lua_typename(L, lua_type(L, 1)));
        text = other;
        len = strlen(text);
        break;
    }
    zento_draw_state *d = &pstate.draw_state;
    if (n >= 3) {
        d->cursor_x = zn_arg_int(L, 2);
        d->cursor_y = zn_arg_int(L, 3);
    }
    if (n >= 4) d->pen = zn_arg_int(L, 4) & 255;
    int flags = VORN_TEXT_COL | (pstate.pending_command == ZENTO_CMD_STOP ? VORN_TEXT_WRAP : 0);
    int x = d->cursor_x - cam_x(), y = d->cursor_y - cam_y();
    int last = vorn_draw_text_ex(pstate.screen, text, pstate.font_pod, x, y, flags,
                                 (uint32_t)zento_colour_byte(&pstate, d->pen));
    if (n == 1)
        for (int line_y = y; line_y <= last; line_y += 6) cursor_cr();
    // 8 per byte + 2; a text long enough to overflow is far past the budget.
    uint64_t cycles = (uint64_t)len * 8 + 2;
    spend_cpu(cycles > 0x7FFFFFFF ? 0x7FFFFFFF : (int)cycles);
    return 0;
}

// ---- sprites and the map ----------------------------------------------------------

int zn_spr(lua_State *L) {
    int n = arg_count(L);
    unsigned sprite = (unsigned)zn_arg_int(L, 1);
    if (sprite > 255) return 0;
    int w = 8, h = 8;
    if (n >= 4) {
        // floor(size x 8) from the raw 16.16 value; 64 bits keep every size a
        // cart can pass exact (huge sizes are capped below, negative ones
        // draw nothing).
        int64_t pw = ((int64_t)zn_arg_raw(L, 4) * 8) >> 16;
        int64_t ph = ((int64_t)zn_arg_raw(L, 5) * 8) >> 16;
        if (pw < 1 || ph < 1) return 0;
        w = pw > 128 ? 128 : (int)pw;
        h = ph > 128 ? 128 : (int)ph;
    }
    int flip_x = n >= 6 ? lua_toboolean(L, 6) : 0;
    int flip_y = n >= 7 ? lua_toboolean(L, 7) : 0;
    int x = zn_arg_int(L, 2) - cam_x(), y = zn_arg_int(L, 3) - cam_y();
    int sx = (int)(sprite & 15) * 8, sy = (int)(sprite >> 4) * 8;
    vorn_bitmap *src = sheet();
    if (!src) return 0;
    const int *pal = pstate.draw_state.draw_pal;
    if (!flip_x && !flip_y && sx + w <= 128 && sy + h <= 128) {
        // Whole rectangle on the sheet, no mirroring: the same pixels as the
        // copy through the scratch bitmap, in one pass.
        zento_draw_sprite_pal(src, pstate.screen, sx, sy, x, y, w, h, pal);
    } else {
        vorn_bitmap *t = scratch(w, h);
        zento_blit(src, t, sx, sy, 0, 0, w, h, flip_x, flip_y, pal);
        zento_draw_sprite(t, pstate.screen, 0, 0, x, y, w, h);
    }
    spend_cpu(count_pixels(x, y, w, h));
    return 0;
}

int zn_sspr(lua_State *L) {
    int n = arg_count(L);
    int sx = zn_arg_int(L, 1), sy = zn_arg_int(L, 2);
    int sw = zn_arg_int(L, 3), sh = zn_arg_int(L, 4);
    int dw = sw, dh = sh;
    if (n >= 7) {
        dw = zn_arg_int(L, 7);
        dh = zn_arg_int(L, 8);
    }
    int flip_x = n >= 9 ? lua_toboolean(L, 9) : 0;
    int flip_y = n >= 10 ? lua_toboolean(L, 10) : 0;
    if (sw < 1 || sw > 128 || sh < 1 || sh > 128 || dw == 0 || dh == 0 || !sheet()) return 0;
    int dx = zn_arg_int(L, 5) - cam_x(), dy = zn_arg_int(L, 6) - cam_y();
    // A negative size mirrors the copy and grows the rectangle to the left
    // (or upward) of the corner.
    if (dw < 0) {
        dw = -dw;
        dx -= dw;
        flip_x = !flip_x;
    }
    if (dh < 0) {
        dh = -dh;
        dy -= dh;
        flip_y = !flip_y;
    }
    vorn_bitmap *t = scratch(sw, sh);
    zento_blit(sheet(), t, sx, sy, 0, 0, sw, sh, flip_x, flip_y, pstate.draw_state.draw_pal);
    zento_stretch_blit(t, pstate.screen, dx, dy, dw, dh);
    spend_cpu(count_pixels(dx, dy, dw, dh));
    return 0;
}

int zn_mapdraw(lua_State *L) {
    int n = arg_count(L);
    int cel_x = zn_arg_int(L, 1), cel_y = zn_arg_int(L, 2);
    int px = zn_arg_int(L, 3) - cam_x(), py = zn_arg_int(L, 4) - cam_y();
    int cel_w = 128, cel_h = 32, layer = 0;
    if (n >= 5) {
        cel_w = zn_arg_int(L, 5);
        cel_h = zn_arg_int(L, 6);
        layer = zn_arg_int(L, 7);
        if (cel_w < 1 || cel_h < 1) return 0;
    }
    spend_cpu(zento_draw_map(pstate.screen, pstate.live_cart, pstate.draw_state.draw_pal, cel_x, cel_y, px, py, cel_w,
                             cel_h, layer));
    return 0;
}

// ---- sheet, map and flags -----------------------------------------------------------

int zn_mget(lua_State *L) {
    int x = zn_arg_int(L, 1), y = zn_arg_int(L, 2);
    zento_cart *cart = pstate.live_cart;
    int v = 0;
    if (cart && x >= 0 && x < 128 && y >= 0 && y < 64) v = cart->map->rows[y][x];
    zn_push_int(L, v);
    return 1;
}

int zn_mset(lua_State *L) {
    int x = zn_arg_int(L, 1), y = zn_arg_int(L, 2);
    int v = zn_arg_int(L, 3) & 255;
    if (x < 0 || x >= 128 || y < 0 || y >= 64) return 0;
    // Rows 32..63 live in the lower half of the sheet: poking that byte
    // sets the map cell and the two sheet pixels together.
    int addr = y < 32 ? ZENTO_ADDR_MAP + y * 128 + x : ZENTO_ADDR_GFX_SHARED + (y - 32) * 128 + x;
    zento_poke(&pstate, pstate.live_cart, addr, v);
    return 0;
}

int zn_fget(lua_State *L) {
    int n = arg_count(L);
    if (n == 0) return 0;
    int sprite = zn_arg_int(L, 1);
    int flags = pstate.live_cart && sprite >= 0 && sprite <= 255 ? pstate.live_cart->sprite_flags[sprite] : 0;
    if (n == 1) {
        zn_push_int(L, flags & 255);
        return 1;
    }
    int f = zn_arg_int(L, 2);
    lua_pushboolean(L, sprite >= 0 && sprite <= 255 && f >= 0 && f <= 7 && ((flags >> f) & 1));
    return 1;
}

int zn_fset(lua_State *L) {
    int n = arg_count(L);
    int sprite = zn_arg_int(L, 1);
    if (n < 2 || sprite < 0 || sprite > 255 || !pstate.live_cart) return 0;
    int32_t *flags = &pstate.live_cart->sprite_flags[sprite];
    if (n == 2) {
        *flags = zn_arg_int(L, 2) & 255;
        return 0;
    }
    int f = zn_arg_int(L, 2);
    if (f < 0 || f > 7) return 0;
    *flags &= ~(1 << f);
    if (lua_toboolean(L, 3)) *flags |= 1 << f;
    return 0;
}

int zn_sget(lua_State *L) {
    int x = zn_arg_int(L, 1), y = zn_arg_int(L, 2);
    vorn_bitmap *s = sheet();
    int v = 0;
    if (s && x >= 0 && x < 128 && y >= 0 && y < 128) v = s->rows[y][x];
    zn_push_int(L, v);
    return 1;
}

int zn_sset(lua_State *L) {
    int x = zn_arg_int(L, 1), y = zn_arg_int(L, 2);
    int c = zn_arg_int(L, 3) & 15;
    if (x < 0 || x >= 128 || y < 0 || y >= 128) return 0;
    // Through the memory byte, so the shared map half follows.
    int addr = y * 64 + x / 2;
    int b = zento_peek(&pstate, pstate.live_cart, addr);
    b = (x & 1) ? (b & 0x0F) | (c << 4) : (b & 0xF0) | c;
    zento_poke(&pstate, pstate.live_cart, addr, b);
    return 0;
}
