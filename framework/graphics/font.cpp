// Fonts: glyph pods, the built-in 5x5 fonts, measuring and drawing text.
#include "framework/graphics/font.h"

#include "framework/graphics/draw.h"
#include "framework/memory.h"
#include "framework/platform/input.h"
#include "framework/platform/video.h"

// Measures and draws byte strings with fonts that are pods of glyph bitmaps, and builds two such
// fonts from the bit table below. vorn_text_init fills both pods, codes 0..255 at 8 bits per pixel
// and then again at 32. Drawing works out the set layout from the item count, picks a set that
// suits the target's depth and steps a pen from glyph to glyph. Measuring and drawing share
// vorn_font_spacing, so a change to it moves both. The keyboard input loop redraws its buffer
// through the same drawing call, with code 127 as the cursor.
font_pod *vorn_font1 = nullptr;
font_pod *vorn_font2 = nullptr;
int vorn_font_spacing = 1;

// Codes 32..127, five rows each, top first; bit 4 is the leftmost column.
const uint8_t vorn_font1_dat[480] = {
    0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x04, 0x04, 0x04, 0x00, 0x04,  // !
    0x0A, 0x0A, 0x00, 0x00, 0x00,  // "
    0x0A, 0x1F, 0x0A, 0x1F, 0x0A,  // #
    0x0F, 0x14, 0x0E, 0x05, 0x1E,  // $
    0x19, 0x1A, 0x04, 0x0B, 0x13,  // %
    0x0C, 0x12, 0x0D, 0x12, 0x0D,  // &
    0x04, 0x04, 0x00, 0x00, 0x00,  // '
    0x02, 0x04, 0x04, 0x04, 0x02,  // (
    0x08, 0x04, 0x04, 0x04, 0x08,  // )
    0x15, 0x0E, 0x1F, 0x0E, 0x15,  // *
    0x00, 0x04, 0x0E, 0x04, 0x00,  // +
    0x00, 0x00, 0x00, 0x04, 0x08,  // ,
    0x00, 0x00, 0x1F, 0x00, 0x00,  // -
    0x00, 0x00, 0x00, 0x00, 0x04,  // .
    0x01, 0x02, 0x04, 0x08, 0x10,  // /
    0x1F, 0x11, 0x11, 0x11, 0x1F,  // 0
    0x04, 0x0C, 0x04, 0x04, 0x0E,  // 1
    0x1E, 0x01, 0x0E, 0x10, 0x1F,  // 2
    0x1E, 0x01, 0x06, 0x01, 0x1E,  // 3
    0x12, 0x12, 0x1F, 0x02, 0x02,  // 4
    0x1F, 0x10, 0x1E, 0x01, 0x1E,  // 5
    0x0E, 0x10, 0x1E, 0x11, 0x0E,  // 6
    0x1F, 0x01, 0x02, 0x04, 0x04,  // 7
    0x0E, 0x11, 0x0E, 0x11, 0x0E,  // 8
    0x0E, 0x11, 0x0F, 0x01, 0x0E,  // 9
    0x00, 0x04, 0x00, 0x04, 0x00,  // :
    0x00, 0x04, 0x00, 0x04, 0x08,  // ;
    0x02, 0x04, 0x08, 0x04, 0x02,  // <
    0x00, 0x1F, 0x00, 0x1F, 0x00,  // =
    0x08, 0x04, 0x02, 0x04, 0x08,  // >
    0x0E, 0x11, 0x06, 0x00, 0x04,  // ?
    0x0E, 0x17, 0x15, 0x16, 0x0C,  // @
    0x0E, 0x11, 0x1F, 0x11, 0x11,  // A
    0x1E, 0x11, 0x1E, 0x11, 0x1E,  // B
    0x0F, 0x10, 0x10, 0x10, 0x0F,  // C
    0x1E, 0x11, 0x11, 0x11, 0x1E,  // D
    0x1F, 0x10, 0x1C, 0x10, 0x1F,  // E
    0x1F, 0x10, 0x1C, 0x10, 0x10,  // F
    0x0F, 0x10, 0x13, 0x11, 0x0E,  // G
    0x11, 0x11, 0x1F, 0x11, 0x11,  // H
    0x0E, 0x04, 0x04, 0x04, 0x0E,  // I
    0x07, 0x02, 0x02, 0x12, 0x0C,  // J
    0x12, 0x14, 0x18, 0x14, 0x12,  // K
    0x10, 0x10, 0x10, 0x10, 0x1F,  // L
    0x11, 0x1B, 0x15, 0x11, 0x11,  // M
    0x11, 0x19, 0x15, 0x13, 0x11,  // N
    0x0E, 0x11, 0x11, 0x11, 0x0E,  // O
    0x1E, 0x11, 0x1E, 0x10, 0x10,  // P
    0x0E, 0x11, 0x15, 0x12, 0x0D,  // Q
    0x1E, 0x11, 0x1E, 0x12, 0x11,  // R
    0x0F, 0x10, 0x0E, 0x01, 0x1E,  // S
    0x1F, 0x04, 0x04, 0x04, 0x04,  // T
    0x11, 0x11, 0x11, 0x11, 0x0E,  // U
    0x11, 0x11, 0x0A, 0x0A, 0x04,  // V
    0x11, 0x11, 0x15, 0x1B, 0x11,  // W
    0x11, 0x0A, 0x04, 0x0A, 0x11,  // X
    0x11, 0x0A, 0x04, 0x04, 0x04,  // Y
    0x1F, 0x02, 0x04, 0x08, 0x1F,  // Z
    0x0E, 0x08, 0x08, 0x08, 0x0E,  // [
    0x10, 0x08, 0x04, 0x02, 0x01,  // backslash
    0x0E, 0x02, 0x02, 0x02, 0x0E,  // ]
    0x04, 0x0A, 0x11, 0x00, 0x00,  // ^
    0x00, 0x00, 0x00, 0x00, 0x1F,  // _
    0x08, 0x04, 0x00, 0x00, 0x00,  // `
    0x0E, 0x11, 0x1F, 0x11, 0x11,  // a
    0x1E, 0x11, 0x1E, 0x11, 0x1E,  // b
    0x0F, 0x10, 0x10, 0x10, 0x0F,  // c
    0x1E, 0x11, 0x11, 0x11, 0x1E,  // d
    0x1F, 0x10, 0x1C, 0x10, 0x1F,  // e
    0x1F, 0x10, 0x1C, 0x10, 0x10,  // f
    0x0F, 0x10, 0x13, 0x11, 0x0E,  // g
    0x11, 0x11, 0x1F, 0x11, 0x11,  // h
    0x0E, 0x04, 0x04, 0x04, 0x0E,  // i
    0x07, 0x02, 0x02, 0x12, 0x0C,  // j
    0x12, 0x14, 0x18, 0x14, 0x12,  // k
    0x10, 0x10, 0x10, 0x10, 0x1F,  // l
    0x11, 0x1B, 0x15, 0x11, 0x11,  // m
    0x11, 0x19, 0x15, 0x13, 0x11,  // n
    0x0E, 0x11, 0x11, 0x11, 0x0E,  // o
    0x1E, 0x11, 0x1E, 0x10, 0x10,  // p
    0x0E, 0x11, 0x15, 0x12, 0x0D,  // q
    0x1E, 0x11, 0x1E, 0x12, 0x11,  // r
    0x0F, 0x10, 0x0E, 0x01, 0x1E,  // s
    0x1F, 0x04, 0x04, 0x04, 0x04,  // t
    0x11, 0x11, 0x11, 0x11, 0x0E,  // u
    0x11, 0x11, 0x0A, 0x0A, 0x04,  // v
    0x11, 0x11, 0x15, 0x1B, 0x11,  // w
    0x11, 0x0A, 0x04, 0x0A, 0x11,  // x
    0x11, 0x0A, 0x04, 0x04, 0x04,  // y
    0x1F, 0x02, 0x04, 0x08, 0x1F,  // z
    0x06, 0x04, 0x08, 0x04, 0x06,  // {
    0x04, 0x04, 0x04, 0x04, 0x04,  // |
    0x0C, 0x04, 0x02, 0x04, 0x0C,  // }
    0x00, 0x08, 0x15, 0x02, 0x00,  // ~
    0x00, 0x00, 0x00, 0x00, 0x1F,  // bar
};

// Glyph sets: 256 codes from 0 when the low byte of the item count is 0,
// else 96 codes from 32.
struct glyph_sets {
    // first is the code of a set's item 0; count covers the whole pod, not one set.
    int size, first, count;
};

static glyph_sets sets_of(font_pod *font) {
    glyph_sets g;
    g.count = font->count;
    // 512 items make two sets of 256, and 192 items two sets of 96. An empty pod takes the 256
    // branch too, and the tests against count then reject each lookup.
    g.size = (g.count & 255) == 0 ? 256 : 96;
    g.first = g.size == 256 ? 0 : 32;
    return g;
}

// Font pods may come from files: an index past the items, or an item that is
// not a bitmap, gives no glyph.
static vorn_bitmap *glyph_at(font_pod *font, int item) {
    if (item < 0 || item >= font->count || item >= font->capacity) return nullptr;
    vorn_bitmap *g = (vorn_bitmap *)cpod_get_item(font, item, CPOD_BITMAP);
    if (!g || !g->rows) return nullptr;
    return g;
}

// With 256-code sets, 'A' (65) of set 1 is item 256 + 65 = 321; with 96-code sets it is 96 + 33 =
// 129.
vorn_bitmap *vorn_font_glyph(font_pod *font, int set, int c) {
    if (!font || set < 0) return nullptr;
    glyph_sets g = sets_of(font);
    if (c < g.first || c >= g.first + g.size) return nullptr;
    // The product is 64-bit so that a huge set number fails the test against count instead of
    // wrapping to a valid item.
    int64_t item = (int64_t)set * g.size + (c - g.first);
    if (item >= g.count) return nullptr;
    return glyph_at(font, (int)item);
}

int vorn_set_text_spacing(int n) {
    vorn_font_spacing = n > 0 ? n : 0;
    return vorn_font_spacing;
}

int vorn_get_text_spacing(void) { return vorn_font_spacing; }

// Bytes are taken as signed here, so 128..255 never measure.
static int measure(const char *text, font_pod *font, const glyph_sets &g) {
    // Looks at the glyphs of set 0, whichever set the drawing picks later.
    int w = 0;
    for (const char *p = text; *p; p++) {
        int c = (signed char)*p;
        // A code with no glyph adds neither width nor spacing.
        if (c < g.first || c >= g.first + g.size) continue;
        vorn_bitmap *gl = glyph_at(font, c - g.first);
        if (!gl) continue;
        w += vorn_font_spacing + gl->width;
    }
    // Each glyph added one gap, but n glyphs have n - 1 between them. "Hi" in vorn_font1 at
    // spacing 1 is 6 + 6 - 1 = 11; a text without glyphs gives minus the spacing.
    return w - vorn_font_spacing;
}

int vorn_get_text_width(const char *text, font_pod *font) {
    // The same value that measure gives for an empty text.
    if (!text || !font) return -vorn_font_spacing;
    return measure(text, font, sets_of(font));
}

// Draws in one pass over the bytes and returns the y of the line the pen ended on, or y unchanged
// when there is nothing to draw with. FIT moves the target's left clip edge for the duration of
// the call, so a new early return after that point must restore it.
int vorn_draw_text_ex(vorn_bitmap *bitmap, const char *text, font_pod *font, int x, int y, int flags, uint32_t colour) {
    if (!text || !font || !vorn_bitmap_has_pixels(bitmap)) return y;
    glyph_sets g = sets_of(font);

    int start = x;
    bool marker = false;
    // Measuring is an extra pass over the text, so it is done just for the flags that use the
    // width.
    bool need_w = flags & (VORN_TEXT_CENTRE | VORN_TEXT_RIGHT | VORN_TEXT_FIT);
    int W = need_w ? measure(text, font, g) : 0;
    // Too wide: the start moves left so that the text ends at the right clip edge. With clip_x1
    // 100, x 40 and W 80, 80 > 60 gives start 20. The 15 columns taken from the left of the clip
    // make room for the "..".
    if ((flags & VORN_TEXT_FIT) && W > bitmap->clip_x1 - x) {
        start = bitmap->clip_x1 - W;
        bitmap->clip_x0 += 15;
        marker = true;
    }
    // x is the middle of the text with CENTRE and its right end with RIGHT. The shifted start
    // serves the first line; later lines begin at x.
    if (flags & VORN_TEXT_CENTRE) start -= W / 2;
    if (flags & VORN_TEXT_RIGHT) start -= W;

    // The set: set 0 in one colour, else the first set of the bitmap's
    // depth with its own pixels, else the last set in one colour.
    int set = 0;
    bool one_colour = true;
    // Rounded up, so a partly filled last set counts: 100 items in sets of 96 give 2.
    int nsets = g.count > 0 ? (g.count + g.size - 1) / g.size : 0;
    if (!(flags & VORN_TEXT_COL)) {
        int k;
        for (k = 0; k < nsets; k++) {
            // A set's depth is judged by its first glyph alone, so a set without that glyph is
            // passed over. For a 32-bit target the built-in fonts fail at item 0 and match at item
            // 256.
            vorn_bitmap *first = glyph_at(font, k * g.size);
            if (first && first->depth == bitmap->depth) break;
        }
        if (k < nsets) {
            set = k;
            one_colour = false;
        } else {
            // No set matched. An empty pod stays at set 0, where the item test below finds no
            // glyph.
            set = nsets > 0 ? nsets - 1 : 0;
        }
    }
    int base = set * g.size;

    int pen = start, tallest = 0;
    // Bytes are unsigned here, unlike in measure, so codes 128..255 can reach a 256-code set.
    for (const uint8_t *p = (const uint8_t *)text; *p; p++) {
        int c = *p;
        int advance = 0;
        if (c >= g.first && c < g.first + g.size) {
            int item = base + (c - g.first);
            // The last set may be cut short by the item count, hence the test before the lookup.
            vorn_bitmap *gl = item < g.count ? glyph_at(font, item) : nullptr;
            if (gl) {
                if (one_colour)
                    vorn_draw_sprite_col(gl, bitmap, 0, 0, pen, y, gl->width, gl->height, colour, 0);
                else
                    vorn_draw_sprite(gl, bitmap, 0, 0, pen, y, gl->width, gl->height);
                advance = gl->width + vorn_font_spacing;
                pen += advance;
                if (gl->height > tallest) tallest = gl->height;
            }
        }
        // 127 is drawn and then ends the text. The input loop relies on this: it writes 127 over
        // the terminator, and the byte after it may not have been set yet.
        if (c == 127) break;
        // Wraps after a glyph when another of the same advance would not fit, so a line can break
        // inside a word. With clip_x1 100 and advance 6, a pen at 95 wraps and one at 94 does not.
        if (c == 10 || ((flags & VORN_TEXT_WRAP) && pen > bitmap->clip_x1 - advance)) {
            // The line height is that of the tallest glyph drawn on the line, not a fixed font
            // height.
            y += vorn_font_spacing + tallest;
            pen = x;
            tallest = 0;
        }
    }

    if (marker) {
        // Undoes the shift made for FIT before the dots go into the freed columns. The inner call
        // has no flags, so it cannot come back here.
        bitmap->clip_x0 -= 15;
        if (vorn_font1) vorn_draw_text_ex(bitmap, "..", vorn_font1, bitmap->clip_x0, y, 0, 0);
    }
    return y;
}

int vorn_draw_text(vorn_bitmap *bitmap, const char *text, font_pod *font, int x, int y) {
    return vorn_draw_text_ex(bitmap, text, font, x, y, 0, 0);
}

int vorn_draw_text_c(vorn_bitmap *bitmap, const char *text, font_pod *font, int x, int y) {
    return vorn_draw_text_ex(bitmap, text, font, x, y, VORN_TEXT_CENTRE, 0);
}

int vorn_draw_text_phat(vorn_bitmap *bitmap, const char *text, font_pod *font, int x, int y, int flags,
                        uint32_t outline, uint32_t colour) {
    // Nine copies, offset by up to one pixel each way, form the outline. The text goes on last, or
    // the outline would cover it. COL is forced because both colours need the one-colour drawing.
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
            vorn_draw_text_ex(bitmap, text, font, x + dx, y + dy, flags | VORN_TEXT_COL, outline);
    return vorn_draw_text_ex(bitmap, text, font, x, y, flags | VORN_TEXT_COL, colour);
}

// A glyph from its five table rows; bold sets each lit pixel and the one to
// its right.
static vorn_bitmap *make_glyph(const uint8_t *rows, int width, int depth, uint32_t lit, bool bold) {
    vorn_bitmap *b = vorn_create_bitmap(width, 5, depth);
    // Without rows the bitmap is returned as created; it still has a width and so still advances
    // the pen.
    if (!b || !rows) return b;
    for (int y = 0; y < 5; y++) {
        for (int x = 0; x < 5; x++) {
            // Column 0 is bit 4: a row of 0x0E lights columns 1, 2 and 3.
            if (!(rows[y] & (0x10 >> x))) continue;
            // Bold writes up to column 5, so the bitmap must be at least 6 wide.
            for (int k = 0; k <= (bold ? 1 : 0); k++) {
                if (depth == 8)
                    b->rows[y][x + k] = (uint8_t)lit;
                else
                    ((uint32_t *)b->rows[y])[x + k] = lit;
            }
        }
    }
    return b;
}

static font_pod *build_font(int width, bool bold, uint32_t lit32) {
    // Holds 2 sets of 256. The total of 512 has a low byte of 0, which is how sets_of recognises
    // 256-code sets.
    font_pod *pod = vorn_create_pod(512);
    if (!pod) return nullptr;
    const int depths[2] = {8, 32};
    for (int d : depths) {
        uint32_t lit = d == 8 ? 255u : lit32;
        for (int c = 0; c < 256; c++) {
            // Codes outside the table get a bitmap as well, which keeps the item number equal to
            // the code within a set. 'A' reads its rows from (65 - 32) * 5 = 165.
            const uint8_t *rows = (c >= 32 && c < 128) ? vorn_font1_dat + (c - 32) * 5 : nullptr;
            vorn_bitmap *b = make_glyph(rows, width, d, lit, bold);
            if (b) cpod_add_item(pod, CPOD_BITMAP, b);
        }
    }
    return pod;
}

int vorn_text_init(void) {
    // Overwrites the pointers without freeing, so vorn_text_exit has to come between two calls. A
    // font that could not be built stays null, which measuring and drawing accept.
    vorn_font1 = build_font(5, false, 0xFFC0C0C0u);
    vorn_font2 = build_font(6, true, 0xFFFFFFFFu);
    return 0;
}

int vorn_text_exit(void) {
    vorn_destroy_pod(vorn_font1);
    vorn_destroy_pod(vorn_font2);
    // Measuring or drawing with these pointers after shut-down then does nothing.
    vorn_font1 = vorn_font2 = nullptr;
    return 0;
}

int is_key_char(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

static int glyph_width(font_pod *font, int item) {
    vorn_bitmap *g = font ? glyph_at(font, item) : nullptr;
    return g ? g->width : 0;
}

// Loops until Enter and then returns 1; 0 means that the arguments were refused. Each pass redraws
// the field, shows it, handles system messages and takes one key.
int vorn_get_keyboard_string_ex(char *buffer, int x, int y, font_pod *font, int max_length, int width) {
    if (!buffer || max_length < 1) return 0;
    // Looked up by item number, not by code: item 45 is '-' in a 256-code font and 'M' in a
    // 96-code one. It supplies the field's height.
    vorn_bitmap *g45 = font ? glyph_at(font, 45) : nullptr;
    int depth = vorn_screen ? vorn_screen->depth : 8;
    vorn_bitmap *field = vorn_create_bitmap(width, (g45 ? g45->height : 0) + 2, depth);
    buffer[0] = 0;
    int cursor = 0;
    for (;;) {
        // The field starts each pass from the back page beneath it, so the previous text and
        // cursor are wiped.
        if (field) {
            if (vorn_back_page)
                vorn_blit(vorn_back_page, field, x, y, 0, 0, field->width, field->height);
            else
                vorn_clear_bitmap(field);
        }
        // The cursor glyph (127) stands in for the byte at the cursor while
        // drawing; that byte is put back after.
        char kept = buffer[cursor];
        buffer[cursor] = 127;
        // The flags must stay 0: aligning or fitting would measure the buffer, and measure does
        // not stop at 127.
        vorn_draw_text_ex(field, buffer, font, 0, 0, 0, 0);
        buffer[cursor] = kept;
        if (field) vorn_blit(field, vorn_screen, 0, 0, x, y, field->width, field->height);
        vorn_blit_back_page();
        vorn_handle_system_messages();
        int key = vorn_readkey();
        if (key == 13) {
            vorn_destroy_bitmap(field);
            return 1;
        }
        if (key == 8) {
            if (cursor > 0) buffer[--cursor] = 0;
            continue;
        }
        // No key was waiting; the next pass draws again.
        if (key == 0) continue;
        buffer[cursor] = (char)(uint8_t)key;
        buffer[cursor + 1] = 0;
        // The cursor stops at max_length - 1, so the terminator lands at buffer[max_length] at the
        // furthest. At that point a further key replaces the last character.
        if (cursor < max_length - 1) cursor++;
        // Keeps room for one more glyph at the end. With width 60 in vorn_font1 the limit is 55:
        // nine characters measure 53 and stay, a tenth makes 59 and is taken back.
        if (vorn_get_text_width(buffer, font) >= width - glyph_width(font, 95) && cursor > 0) buffer[--cursor] = 0;
    }
}

int vorn_get_keyboard_string(char *buffer, int x, int y, font_pod *font, int max_length) {
    if (!vorn_screen) return 0;
    return vorn_get_keyboard_string_ex(buffer, x, y, font, max_length, vorn_screen->width);
}
