// Text fields: line and position arithmetic, the cursor's pixel position,
// snapshots for undo and redo, character categories and glyph escapes.
#include "framework/graphics/ctext.h"
#include "framework/graphics/gui.h"

#include <stdio.h>
#include <string.h>

#include "framework/memory.h"

// Does the arithmetic of text fields: it maps between byte positions, lines and pixels, removes
// text, stores and restores snapshots, and translates glyph bytes to and from escapes.
// vorn_backup_ctext pushes a snapshot through vorn_write_ctext_patch, and vorn_apply_ctext_patch
// pops one from the top of a stack, so the two must agree on the record layout. The scrolling
// functions build on the cursor's pixel position, which depends on the field's glyph_width and
// line_height.
#define CTEXT_STACK_START 1024

// A text passed in stays the caller's and needs room for capacity + 1 bytes, since a restored
// snapshot may fill it completely. The cell sizes start at 0 and must be set before pixel
// positions mean anything. If an undo or redo buffer cannot be made, the field still works and
// snapshots to that stack are skipped.
ctext *vorn_create_ctext(char *text, int capacity) {
    if (capacity < 0) capacity = 0;
    ctext *f = (ctext *)vorn_malloc(sizeof(ctext));
    if (!f) return nullptr;
    memset(f, 0, sizeof(ctext));
    f->capacity = capacity;
    if (!text) {
        f->owned = vorn_create_buffer(capacity + 1);
        if (!f->owned) {
            vorn_free(f);
            return nullptr;
        }
        f->text = (char *)f->owned->data;
    } else {
        f->text = text;
    }
    f->undo = vorn_create_buffer(CTEXT_STACK_START);
    f->redo = vorn_create_buffer(CTEXT_STACK_START);
    return f;
}

void vorn_destroy_ctext(ctext *f) {
    if (!f) return;
    if (f->owned) vorn_destroy_buffer(f->owned);
    if (f->undo) vorn_destroy_buffer(f->undo);
    if (f->redo) vorn_destroy_buffer(f->redo);
    vorn_free(f);
}

// Lines count from 0; a pos past the end gives the last line.
int ctext_get_line_number_for_pos(const char *text, int pos) {
    if (!text) return 0;
    int n = 0;
    for (int i = 0; i < pos && text[i]; i++)
        if (text[i] == '\n') n++;
    return n;
}

// n is the number of line breaks to pass, so n = 1 on "a\nb" gives 2. With n = 0, or more lines
// than there are, the result is the text's length.
int ctext_get_pos_for_line_number(const char *text, int n) {
    if (!text) return 0;
    int i = 0, seen = 0;
    for (; text[i]; i++) {
        if (text[i] == '\n' && ++seen == n) return i + 1;
    }
    return i;
}

static inline int cell_width(const ctext *f, uint8_t c) { return c >= 128 ? 2 * f->glyph_width : f->glyph_width; }

void vorn_get_ctextfield_cursor_pos(ctext *f, int *px, int *py) {
    if (!f) return;
    int x = 0, y = 0;
    if (f->cursor > 0 && f->text) {
        const uint8_t *t = (const uint8_t *)f->text;
        int i = 0;
        for (; i < f->cursor && t[i]; i++) {
            if (t[i] == '\n') {
                y += f->line_height;
                x = 0;
            } else {
                x += cell_width(f, t[i]);
            }
        }
        // A cursor beyond the text gives (0, 0), not the end of the text.
        if (i < f->cursor) x = y = 0;  // the text ended first
    }
    if (px) *px = x;
    if (py) *py = y;
}

// The column is counted in bytes, so a wide glyph adds 1 here, not 2.
int get_cpos_x(ctext *f) {
    if (!f || !f->text) return 0;
    int len = (int)strlen(f->text);
    int i = f->cursor < len ? f->cursor : len;
    if (i < 0) i = 0;
    int n = 0;
    while (i > 0 && f->text[i - 1] != '\n') {
        i--;
        n++;
    }
    return n;
}

// px and py are relative to the start of the text, with scrolling already added. A py below the
// last line gives the end of the text.
int vorn_get_ctextfield_pos_for_cursor(ctext *f, int px, int py) {
    if (!f || !f->text) return 0;
    if (f->line_height == 0 || py < 1) return 0;
    const uint8_t *t = (const uint8_t *)f->text;
    int line = py / f->line_height;
    int i = 0;
    for (int l = 0; l < line; l++) {
        while (t[i] && t[i] != '\n') i++;
        if (!t[i]) return i;
        i++;
    }
    int best = i;
    if (f->glyph_width < 1) return best;  // no cells to measure by
    int col = px / f->glyph_width;
    int x = 0;
    // The line's end is tried too, so a px far to the right lands there. With 8-pixel cells and
    // "ab", px = 12 is column 1: positions 0 and 1 qualify, position 2 at x = 16 does not, and the
    // result is 1.
    for (int p = i;; p++) {
        if (x / f->glyph_width <= col) best = p;
        if (!t[p] || t[p] == '\n') break;
        x += cell_width(f, t[p]);
    }
    return best;
}

// The result is the text's new length, also when pos lies past the end or n reaches beyond it.
int ctext_remove_text(char **text, int pos, int n) {
    if (!text || !*text) return 0;
    char *t = *text;
    int len = (int)strlen(t);
    if (pos < 0) pos = 0;
    if (pos >= len) return len;
    if (n < 0) n = 0;
    if (n >= len - pos) {
        t[pos] = 0;
        return pos;
    }
    memmove(t + pos, t + pos + n, (size_t)(len - pos - n + 1));
    return len - n;
}

void vorn_write_ctext_patch(ctext *f, cbuffer *stack) {
    if (!f || !stack) return;
    int start = stack->pos;
    vorn_fwrite_int32(f->cursor, stack);
    vorn_fwrite_int32(f->sel_start, stack);
    vorn_fwrite_int32(f->sel_end, stack);
    vorn_fwrite_int32(f->scroll_x, stack);
    vorn_fwrite_int32(f->scroll_y, stack);
    const char *text = f->text ? f->text : "";
    vorn_fwrite(text, 1, (int)strlen(text) + 1, stack);
    // The size goes last so that a reader can find the record from the top of the stack. For "ab"
    // it is 20 + 3 = 23, and the whole record takes 27 bytes.
    vorn_fwrite_int32(stack->pos - start, stack);
}

// Assembled from bytes because a record's words can start at odd addresses after texts of varying
// length.
static int32_t read_word(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

int vorn_apply_ctext_patch(ctext *f, cbuffer *stack) {
    if (!f || !stack || stack->pos <= 0) return 0;
    int top = stack->pos;
    // The smallest record is five words, an empty text's 0 byte and the size: 20 + 1 + 4 = 25
    // bytes.
    if (top < 25 || top > stack->length) return 0;
    int32_t size = read_word(stack->data + top - 4);
    if (size < 21 || size > top - 4) return 0;
    int start = top - 4 - size;
    const uint8_t *r = stack->data + start;
    f->cursor = read_word(r);
    f->sel_start = read_word(r + 4);
    f->sel_end = read_word(r + 8);
    f->scroll_x = read_word(r + 12);
    f->scroll_y = read_word(r + 16);
    if (f->text) {
        // The record's text runs to its 0 byte; copy no more than the field holds.
        int n = size - 21;
        if (n > f->capacity) n = f->capacity;
        memcpy(f->text, r + 20, (size_t)n);
        f->text[n] = 0;
    }
    // Moving pos back pops the record; the next write goes over it.
    stack->pos = start;
    return 1;
}

void vorn_backup_ctext(ctext *f) {
    if (!f) return;
    // A new edit makes the redo snapshots stale, so they are dropped.
    if (f->redo) f->redo->pos = 0;
    vorn_write_ctext_patch(f, f->undo);
}

// The rule by which the cursor is kept inside a w x h box.
static void bound_scrolling(ctext *f, int offset, int w, int h) {
    int cx, cy;
    vorn_get_ctextfield_cursor_pos(f, &cx, &cy);
    int sy = f->scroll_y < cy ? f->scroll_y : cy;
    // With h = 100, a line height of 10 and the cursor at 150, sy becomes at least 60, which puts
    // the cursor's line at the bottom of the box.
    if (cy - h + f->line_height > sy) sy = cy - h + f->line_height;
    // A nonzero offset overrides both tests and puts the cursor that many pixels below the top.
    if (offset) sy = cy - offset;
    if (sy < 0) sy = 0;
    f->scroll_y = sy;
    int sx = f->scroll_x < cx ? f->scroll_x : cx;
    if (cx - w + f->glyph_width > sx) sx = cx - w + f->glyph_width;
    if (sx < 0) sx = 0;
    f->scroll_x = sx;
}

void ctext_bound_scrolling_to_cursor(ctext *f, int offset) {
    // The box is that of the GUI element showing the field.
    if (!f || !f->element) return;
    bound_scrolling(f, offset, f->element->w, f->element->h);
}

void ctext_bound_scrolling_in_box(ctext *f, int offset, int w, int h) {
    if (f) bound_scrolling(f, offset, w, h);
}

int get_char_cat(int c) {
    // The mask lets callers pass a signed char; glyph bytes come out as 128..255 again.
    c &= 255;
    if (c == 0 || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') return 1;
    if (c >= 128) return 3;
    if (c && strchr("!@#$%^&*(){}[]<>:;.,~=+-/\\`'\"", c)) return 2;
    return 0;
}

// A backslash with three decimal digits from 128 to 255 becomes one byte; anything else is copied
// unchanged. dst must not be src, because dst[0] is cleared before src is read. With a null dst
// the caller has to free the result.
char *convert_escaped_to_glyphs(const char *src, char *dst) {
    if (!src) return dst;
    if (!dst) {
        dst = (char *)vorn_malloc(strlen(src) + 1);
        if (!dst) return nullptr;
    }
    int o = 0;
    dst[0] = 0;
    for (int i = 0; src[i]; i++) {
        if (src[i] == '\\') {
            int v = 0, digits = 0;
            while (digits < 3 && src[i + 1 + digits] >= '0' && src[i + 1 + digits] <= '9') {
                v = v * 10 + (src[i + 1 + digits] - '0');
                digits++;
            }
            if (digits == 3 && v >= 128 && v <= 255) {
                dst[o++] = (char)v;
                dst[o] = 0;
                // Skips the digits; the loop's own step skips the backslash.
                i += 3;
                continue;
            }
        }
        dst[o++] = src[i];
        dst[o] = 0;
    }
    return dst;
}

char *convert_glyphs_to_escaped(const char *src, char *dst) {
    if (!src) return dst;
    if (!dst) {
        // In the worst case each byte becomes four, as 200 becomes a backslash and "200". A dst
        // passed in needs the same room.
        dst = (char *)vorn_malloc(4 * strlen(src) + 1);
        if (!dst) return nullptr;
    }
    int o = 0;
    for (const uint8_t *p = (const uint8_t *)src; *p; p++) {
        if (*p >= 128) {
            dst[o++] = '\\';
            dst[o++] = (char)('0' + *p / 100);
            dst[o++] = (char)('0' + *p / 10 % 10);
            dst[o++] = (char)('0' + *p % 10);
        } else {
            dst[o++] = (char)*p;
        }
    }
    dst[o] = 0;
    return dst;
}
