#pragma once
// Editing text fields: insertion and deletion with undo snapshots, the
// clipboard, word and line moves, indenting, finding, drawing, and the GUI
// handler that ties them to mouse and key messages.
#include "framework/graphics/ctext.h"
#include "framework/graphics/gui.h"

// Line of the cursor at the last typed or deleted character (all fields).
extern int last_line_num;
// Set by a double press, cleared when all buttons are up.
extern int ctext_double_click_latch;

int ctextfield_delete_selected(ctext *field);
int ctext_insert_character(ctext *field, int c);
void ctext_insert_text(ctext *field, const char *text, int pos);
void ctextfield_copy(ctext *field);
void ctextfield_paste(ctext *field);
void ctext_duplicate_line(ctext *field);
void ctext_select_from_double_click(ctext *field, int pos);
int calculate_skip_steps(ctext *field, int direction);
void ctext_search_for_string(ctext *field, int direction);
void ctext_search_for_line(ctext *field);
void ctext_search_for_bookmark(ctext *field, int direction);
void draw_ctext(vorn_bitmap *target, int x, int y, int w, int h, ctext *field);
// The element's index, or -1 when the GUI list is full or missing.
int vorn_gui_add_ctext_field(vorn_bitmap *target, int x, int y, int w, int h, ctext *field);
uint32_t vhand_ctextfield(guie *element, int a, int b, int buttons, int message);
