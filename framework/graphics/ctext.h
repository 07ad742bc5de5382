#pragma once
// Text fields: a NUL-terminated byte text with a cursor, a selection, scroll
// offsets, fixed character cells and undo/redo stacks of snapshots. Bytes
// 128..255 are glyphs two cells wide.
#include <stdint.h>
#include "framework/stream.h"
#include "framework/graphics/bitmap.h"
#include "framework/graphics/font.h"

struct guie;
struct ctext;
typedef void (*ctext_draw_func)(vorn_bitmap *target, int x, int y, int w, int h, ctext *field);

#define CTEXT_SEARCH_SIZE 256

struct ctext {
    char *text;
    cbuffer *owned;  // storage of an owned text (capacity + 1 bytes), or null
    int32_t capacity;
    int32_t search_mode;
    int32_t search_kind;  // 0 find text, 1 go to line
    char search_text[CTEXT_SEARCH_SIZE];
    int32_t search_cursor;
    guie *element;
    font_pod *font;        // null: vorn_font2
    ctext_draw_func draw;  // null: draw_ctext
    int32_t glyph_width;
    int32_t line_height;
    int32_t scroll_x, scroll_y;
    uint32_t cursor_colour;
    int32_t cursor;
    int32_t sel_start, sel_end;
    int32_t remembered_column;
    cbuffer *redo;
    cbuffer *undo;
    int32_t typing_counter;
};

// Null text: the field owns a buffer of capacity + 1 zero bytes.
ctext *vorn_create_ctext(char *text, int capacity);
void vorn_destroy_ctext(ctext *field);

int ctext_get_line_number_for_pos(const char *text, int pos);
int ctext_get_pos_for_line_number(const char *text, int n);
void vorn_get_ctextfield_cursor_pos(ctext *field, int *x, int *y);
int get_cpos_x(ctext *field);
int vorn_get_ctextfield_pos_for_cursor(ctext *field, int px, int py);
int ctext_remove_text(char **text, int pos, int n);

void vorn_write_ctext_patch(ctext *field, cbuffer *stack);
int vorn_apply_ctext_patch(ctext *field, cbuffer *stack);
void vorn_backup_ctext(ctext *field);
void ctext_bound_scrolling_to_cursor(ctext *field, int offset);
// The same rule for a box of w x h pixels.
void ctext_bound_scrolling_in_box(ctext *field, int offset, int w, int h);

int get_char_cat(int c);
char *convert_escaped_to_glyphs(const char *source, char *destination);
char *convert_glyphs_to_escaped(const char *source, char *destination);
