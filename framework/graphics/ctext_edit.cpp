// Text field editing. Positions from outside (the cursor, selection ends,
// mouse positions) are clamped to the text before they index it.
#include "framework/graphics/ctext_edit.h"

#include <stdlib.h>
#include <string.h>

#include "framework/config.h"
#include "framework/graphics/draw.h"
#include "framework/memory.h"
#include "framework/platform/input.h"
#include "framework/platform/system.h"

// Turns GUI messages into edits, cursor moves, searches and drawing of a text field.
// vhand_ctextfield clamps the field's positions, maps the mouse to a text position, and sends keys
// to search_key while search mode is on and to edit_key otherwise. The editing functions take
// their snapshot before they change the text, and typing takes one only now and then, so undo
// steps back over several characters. After a message that moved the cursor the handler scrolls it
// into view. last_line_num and ctext_double_click_latch are shared by all fields.
int last_line_num = 0;
// Set by a double press and cleared by the first message without buttons; while set, mouse
// messages leave the selection alone.
int ctext_double_click_latch = 0;

// These numbers go to vorn_get_key_state and must not be compared with the character code of a key
// message: 76 is KEY_DELETE here but 'L' as a character.
enum {
    KEY_HOME = 74,
    KEY_PAGEUP = 75,
    KEY_DELETE = 76,
    KEY_END = 77,
    KEY_PAGEDOWN = 78,
    KEY_RIGHT = 79,
    KEY_LEFT = 80,
    KEY_DOWN = 81,
    KEY_UP = 82,
    KEY_ALT = -4,
    KEY_CONTROL = -5,
    KEY_SHIFT = -6,
    KEY_COMMAND = -3,
};

// State 3 also counts as held, so test pressed() where one step per key press is wanted.
static inline bool pressed(int key) { return vorn_get_key_state(key) == 3; }
static inline bool held(int key) { return vorn_get_key_state(key) != 0; }

static int text_len(const ctext *f) { return f->text ? (int)strlen(f->text) : 0; }

static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The text's length itself is a valid position: it stands for the place after the last byte.
static void clamp_positions(ctext *f) {
    int len = text_len(f);
    f->cursor = clamp(f->cursor, 0, len);
    f->sel_start = clamp(f->sel_start, 0, len);
    f->sel_end = clamp(f->sel_end, 0, len);
}

static void collapse(ctext *f) { f->sel_start = f->sel_end = f->cursor; }

static void snapshot(ctext *f) { vorn_backup_ctext(f); }

// Call it before the text changes, so that the snapshot holds the old state. A snapshot is taken
// when the counter wraps from 7 to 0 or when the line differs from that of the last keystroke.
static void count_keystroke(ctext *f) {
    // Redo is emptied on each keystroke, not just on those that take a snapshot, because the text
    // is about to change either way.
    if (f->redo) f->redo->pos = 0;
    f->typing_counter = (f->typing_counter + 1) % 8;
    int line = ctext_get_line_number_for_pos(f->text, f->cursor);
    // Because last_line_num is shared, typing in another field on a different line takes a
    // snapshot too.
    if (line != last_line_num) f->typing_counter = 0;
    last_line_num = line;
    if (f->typing_counter == 0) snapshot(f);
}

// The element's box keeps the cursor in view.
static void bound_to_element(ctext *f, int offset) {
    if (f->element) ctext_bound_scrolling_in_box(f, offset, f->element->w, f->element->h);
}

// Returns the cursor's position afterwards. With an empty selection the text and the undo stack
// stay untouched.
int ctextfield_delete_selected(ctext *f) {
    if (!f || !f->text) return 0;
    clamp_positions(f);
    if (f->sel_start == f->sel_end) return f->cursor;
    snapshot(f);
    // The ends can be in reverse order, since extending a selection backwards moves sel_end below
    // sel_start.
    int lo = f->sel_start < f->sel_end ? f->sel_start : f->sel_end;
    int hi = f->sel_start < f->sel_end ? f->sel_end : f->sel_start;
    ctext_remove_text(&f->text, lo, hi - lo);
    f->cursor = f->sel_start = f->sel_end = lo;
    return lo;
}

// The keystroke is counted before the capacity test, so a character refused by a full field can
// still take a snapshot. The selection is not deleted here, only collapsed; type_code deletes it
// first.
int ctext_insert_character(ctext *f, int c) {
    if (!f || !f->text) return 0;
    count_keystroke(f);
    clamp_positions(f);
    int len = text_len(f);
    if (len >= f->capacity) return len;
    // The count includes the 0 byte, which moves up with the tail; capacity leaves that byte out.
    memmove(f->text + f->cursor + 1, f->text + f->cursor, (size_t)(len - f->cursor + 1));
    f->text[f->cursor++] = (char)c;
    collapse(f);
    return f->cursor;
}

// Takes no snapshot, so callers do that first. The text goes in whole or not at all, and the
// length test comes before bytes 13 and 255 are dropped.
void ctext_insert_text(ctext *f, const char *text, int pos) {
    if (!f || !f->text || !text) return;
    int len = text_len(f), n = (int)strlen(text);
    if ((int64_t)len + n > f->capacity) return;
    pos = clamp(pos, 0, len);
    char *joined = (char *)vorn_malloc((size_t)len + n + 1);
    if (!joined) return;
    memcpy(joined, f->text, (size_t)pos);
    memcpy(joined + pos, text, (size_t)n);
    memcpy(joined + pos + n, f->text + pos, (size_t)(len - pos + 1));
    // The filter runs over the joined text, so such bytes already in the field go as well.
    int out = 0, dropped = 0;
    for (int i = 0; joined[i]; i++) {
        uint8_t c = (uint8_t)joined[i];
        if (c == 13 || c == 255) {
            dropped++;
            continue;
        }
        f->text[out++] = (char)c;
    }
    f->text[out] = 0;
    vorn_free(joined);
    // The cursor moves by the inserted length wherever pos was, so it stays on the same character
    // when pos lies at or before it.
    f->cursor = clamp(f->cursor + n - dropped, 0, out < f->capacity ? out : f->capacity);
    collapse(f);
}

void ctextfield_copy(ctext *f) {
    if (!f || !f->text) return;
    clamp_positions(f);
    if (f->sel_start == f->sel_end) return;
    int lo = f->sel_start < f->sel_end ? f->sel_start : f->sel_end;
    int hi = f->sel_start < f->sel_end ? f->sel_end : f->sel_start;
    char *part = (char *)vorn_malloc((size_t)(hi - lo) + 1);
    if (!part) return;
    memcpy(part, f->text + lo, (size_t)(hi - lo));
    part[hi - lo] = 0;
    // Glyph bytes travel as backslash escapes, so the clipboard receives only bytes below 128;
    // ctextfield_paste turns them back.
    char *escaped = convert_glyphs_to_escaped(part, nullptr);
    if (escaped) vorn_set_clipboard_text(escaped);
    vorn_free(escaped);
    vorn_free(part);
}

// The snapshot comes before the clipboard is read, so a failed read still leaves one on the undo
// stack.
void ctextfield_paste(ctext *f) {
    if (!f || !f->text || !vorn_has_clipboard_text()) return;
    snapshot(f);
    char *t = vorn_get_clipboard_text();
    if (!t) return;
    char *g = convert_escaped_to_glyphs(t, nullptr);
    if (g) ctext_insert_text(f, g, f->cursor);
    vorn_free(g);
    vorn_free(t);
}

// pos must lie within the text; the result is 0 or the position after a line break.
static int line_start(const char *t, int pos) {
    while (pos > 0 && t[pos - 1] != '\n') pos--;
    return pos;
}

// The result is the position of the line break or of the final 0 byte, so callers test which one
// they got.
static int line_end(const char *t, int pos) {
    while (t[pos] && t[pos] != '\n') pos++;
    return pos;
}

void ctext_duplicate_line(ctext *f) {
    if (!f || !f->text) return;
    clamp_positions(f);
    int ls = line_start(f->text, f->cursor), le = line_end(f->text, f->cursor);
    if (le == ls) return;
    snapshot(f);
    char *copy = (char *)vorn_malloc((size_t)(le - ls) + 2);
    if (!copy) return;
    memcpy(copy, f->text + ls, (size_t)(le - ls));
    copy[le - ls] = '\n';
    copy[le - ls + 1] = 0;
    // Inserting the copy above the line works on a last line without a line break too. In "ab\ncd"
    // with the cursor at 4, "cd\n" goes in at 3 and the cursor moves to 7, the same column in the
    // lower copy.
    ctext_insert_text(f, copy, ls);
    vorn_free(copy);
}

// Grows the selection both ways from pos while the category stays that of the byte at pos. In
// "foo+bar baz", pos 5 selects 4..7, which is "bar". The cursor does not move.
void ctext_select_from_double_click(ctext *f, int pos) {
    if (!f || !f->text) return;
    int len = text_len(f);
    if (len == 0) return;
    // A click behind the text arrives as pos = len and counts as one on the last byte.
    pos = clamp(pos, 0, len - 1);
    const uint8_t *t = (const uint8_t *)f->text;
    int cat = get_char_cat(t[pos]);
    int s = pos, e = pos + 1;
    while (s > 0 && get_char_cat(t[s - 1]) == cat) s--;
    while (e < len - 1 && get_char_cat(t[e]) == cat) e++;
    if (e > len - 1) e = len - 1;
    f->sel_start = s;
    f->sel_end = e;
}

// Returns the signed distance and leaves the move to the caller, with 0 at either end of the text.
int calculate_skip_steps(ctext *f, int direction) {
    if (!f || !f->text) return 0;
    int len = text_len(f), c = clamp(f->cursor, 0, len);
    if (!held(KEY_CONTROL)) {
        if (direction == -1 && c > 0) return -1;
        if (direction == 1 && c < len) return 1;
        return 0;
    }
    const uint8_t *t = (const uint8_t *)f->text;
    int p = c;
    if (direction > 0) {
        while (p < len && get_char_cat(t[p]) == 0) p++;
        if (p < len) {
            int cat = get_char_cat(t[p]);
            while (p < len && get_char_cat(t[p]) == cat) p++;
        }
    } else {
        while (p > 0 && get_char_cat(t[p - 1]) == 0) p--;
        if (p > 0) {
            int cat = get_char_cat(t[p - 1]);
            while (p > 0 && get_char_cat(t[p - 1]) == cat) p--;
        }
    }
    return p - c;
}

// Scrolls a found place so that it stands 52 pixels below the top.
static void scroll_to_found(ctext *f) {
    if (!f->element) return;
    int cx, cy;
    vorn_get_ctextfield_cursor_pos(f, &cx, &cy);
    // Near the top of the text the 52 pixels are not there, and the scroll stays at 0.
    f->scroll_y = cy - 52 > 0 ? cy - 52 : 0;
    int sx = f->scroll_x < cx ? f->scroll_x : cx;
    if (cx - f->element->w + f->glyph_width > sx) sx = cx - f->element->w + f->glyph_width;
    f->scroll_x = sx > 0 ? sx : 0;
}

// A positive d searches forward and wraps to the first occurrence; a negative d searches backward
// and does not wrap. The found text becomes the selection.
void ctext_search_for_string(ctext *f, int d) {
    if (!f || !f->text) return;
    f->search_text[CTEXT_SEARCH_SIZE - 1] = 0;
    int n = (int)strlen(f->search_text);
    if (n == 0 || !f->text[0]) return;
    int first = -1, last = -1, prev = -1, target = -1;
    bool decided = false;
    // Continuing at p + 1 finds overlapping occurrences as well.
    for (const char *p = strstr(f->text, f->search_text); p; p = strstr(p + 1, f->search_text)) {
        int at = (int)(p - f->text);
        if (first < 0) first = at;
        // With d = 1 a match must start more than 2 bytes after the cursor, so repeating the
        // search leaves the current match. In "ab ab ab", "ab" goes from 0 to 3, then to 6, then
        // back to 0. With d = -1 the first match past cursor - 2 ends the choice, and the one
        // before it is taken.
        if (!decided && (int64_t)at - 2 * d > f->cursor) {
            decided = true;
            target = d > 0 ? at : prev;
            if (d > 0) break;
        }
        prev = at;
        last = at;
    }
    if (first < 0) return;
    if (!decided) target = d > 0 ? first : last;
    if (target < 0) return;  // backward from the first occurrence: it stays
    f->cursor = target;
    f->sel_start = target;
    f->sel_end = target + n;
    scroll_to_found(f);
}

void ctext_search_for_line(ctext *f) {
    if (!f || !f->text) return;
    f->search_text[CTEXT_SEARCH_SIZE - 1] = 0;
    const char *s = f->search_text;
    while (*s == ' ') s++;
    char *end;
    long n = strtol(s, &end, 10);
    if (end == s) return;
    f->cursor = n <= 1 ? 0 : ctext_get_pos_for_line_number(f->text, (int)(n > 1000000000 ? 1000000000 : n) - 1);
    scroll_to_found(f);
}

// Jumps between occurrences of the literal "function ", without wrapping. The margins around the
// cursor keep a repeated jump from finding the place it stands on.
void ctext_search_for_bookmark(ctext *f, int d) {
    if (!f || !f->text) return;
    static const char mark[] = "function ";
    int c = f->cursor, found = -1;
    for (const char *p = strstr(f->text, mark); p; p = strstr(p + 1, mark)) {
        int at = (int)(p - f->text);
        if (d > 0 && at > c + 2) {
            found = at;
            break;
        }
        // No break here: the last match before the cursor is the nearest one.
        if (d < 0 && at < c - 1) found = at;
    }
    if (found >= 0) f->cursor = found;
}

static void draw_cursor_cell(vorn_bitmap *target, ctext *f, int px, int py) {
    vorn_rectfill(target, px, py + 1, px + f->glyph_width - 1, py + f->line_height - 1, f->cursor_colour);
}

void draw_ctext(vorn_bitmap *target, int x, int y, int w, int h, ctext *f) {
    if (!f) return;
    // The step of at least 4 keeps lines apart even if line_height is not set.
    int step = f->line_height > 4 ? f->line_height : 4;
    font_pod *font = f->font ? f->font : vorn_font2;
    vorn_rectfill(target, x, y, x + w - 1, y + h - 1, 0x404040);
    // The cursor cell shows only with keyboard focus, and bit 256 of the time switches it on and
    // off.
    bool blink = f->element && (f->element->flags & GUIE_FOCUS) && (vorn_get_time() & 256);
    int px = x - f->scroll_x, py = y - f->scroll_y;
    const uint8_t *t = (const uint8_t *)(f->text ? f->text : "");
    int i = 0;
    for (; t[i]; i++) {
        if (blink && i == f->cursor) draw_cursor_cell(target, f, px, py);
        if (t[i] == '\n') {
            px = x - f->scroll_x;
            py += step;
            continue;
        }
        // Glyph bytes reach the font as negative numbers: 200 is passed as -56.
        vorn_bitmap *g = vorn_font_glyph(font, 0, (int)(int8_t)t[i]);
        if (!g) continue;
        vorn_draw_sprite_col(g, target, 0, 0, px, py, g->width, g->height, 0xFFFFFFFFu, 0);
        px += f->glyph_width;
    }
    // The loop stops before the final 0 byte, so a cursor at the end of the text is drawn here.
    if (blink && i == f->cursor) draw_cursor_cell(target, f, px, py);
}

int vorn_gui_add_ctext_field(vorn_bitmap *target, int x, int y, int w, int h, ctext *f) {
    int i = vorn_add_guie(target, x, y, w, h, GUIE_TYPE_CTEXT, vhand_ctextfield);
    guie *e = vorn_get_gui_element(i);
    if (!e) return -1;
    // The handler finds its field through owner[6], and the field finds its box through element;
    // scrolling needs the second link. A field has one element pointer, so adding it again moves
    // the link to the new element.
    e->owner[6] = f;
    if (f) f->element = e;
    vorn_gui_set_keyboard_focus(e);
    return i;
}

// ---- key handling ---------------------------------------------------------

static void undo_step(ctext *f, cbuffer *from, cbuffer *to) {
    if (!from || from->pos <= 0) return;
    // The current state goes onto the other stack before the snapshot replaces it, which is what
    // lets undo and redo reverse each other. vorn_backup_ctext would not do here, because it
    // empties the redo stack.
    vorn_write_ctext_patch(f, to);
    vorn_apply_ctext_patch(f, from);
    clamp_positions(f);
}

static void search_key(ctext *f, int a) {
    char *s = f->search_text;
    s[CTEXT_SEARCH_SIZE - 1] = 0;
    int len = (int)strlen(s);
    f->search_cursor = clamp(f->search_cursor, 0, len);
    if (held(KEY_CONTROL) || held(KEY_COMMAND)) {
        if ((a | 32) == 'v' && vorn_has_clipboard_text()) {
            char *t = vorn_get_clipboard_text();
            if (t) {
                size_t n = strlen(t);
                // Pasting replaces the whole search text and cuts it to 255 bytes.
                if (n > CTEXT_SEARCH_SIZE - 1) n = CTEXT_SEARCH_SIZE - 1;
                memcpy(s, t, n);
                s[n] = 0;
                f->search_cursor = (int)n;
                vorn_free(t);
            }
        }
        return;
    }
    if (a == 13 || a == 10) {
        // The mode ends before the search runs, so the following keys edit the text again.
        f->search_mode = 0;
        if (f->search_kind == 0)
            ctext_search_for_string(f, 1);
        else
            ctext_search_for_line(f);
        return;
    }
    if (a == 27) return;
    if ((a == 8 || a == 127) && f->search_cursor > 0) {
        // The count takes in the final 0 byte, so the text stays terminated.
        memmove(s + f->search_cursor - 1, s + f->search_cursor, (size_t)(len - f->search_cursor + 1));
        f->search_cursor--;
        return;
    }
    if (pressed(KEY_DELETE) && f->search_cursor > 0) {
        if (f->search_cursor < len)
            memmove(s + f->search_cursor, s + f->search_cursor + 1, (size_t)(len - f->search_cursor));
        return;
    }
    if (pressed(KEY_LEFT)) {
        if (f->search_cursor > 0) f->search_cursor--;
        return;
    }
    if (pressed(KEY_RIGHT)) {
        if (f->search_cursor < len) f->search_cursor++;
        return;
    }
    // len is at most 253 before the insertion, so the result has at most 254 bytes and its 0 byte
    // still fits.
    if (a >= 32 && a <= 153 && f->search_cursor <= 252 && len < CTEXT_SEARCH_SIZE - 2) {
        memmove(s + f->search_cursor + 1, s + f->search_cursor, (size_t)(len - f->search_cursor + 1));
        s[f->search_cursor++] = (char)a;
        s[CTEXT_SEARCH_SIZE - 1] = 0;
    }
}

// The next (dir 1) or previous (dir -1) line's start plus the remembered
// column, at most that line's end. False when the cursor stays on its line.
static bool line_step(ctext *f, int dir) {
    const char *t = f->text;
    int len = text_len(f), c = f->cursor;
    int ls = line_start(t, c);
    if (dir < 0) {
        // On the first line the cursor goes to the start; the false result then makes edit_key
        // take a new remembered column.
        if (ls == 0) {
            f->cursor = 0;
            return false;
        }
        int ps = line_start(t, ls - 1);
        // ls - 1 is the line break that ends the previous line, so the cursor never passes it.
        int pe = ls - 1;
        f->cursor = ps + f->remembered_column < pe ? ps + f->remembered_column : pe;
        return true;
    }
    if (c >= len) return false;
    int le = line_end(t, c);
    if (!t[le]) {
        f->cursor = len;
        return false;
    }
    int ns = le + 1, ne = line_end(t, ns);
    // In "abcd\nxy\n12345" with a remembered column of 4, going down from 4 stops at 7, the end of
    // "xy". The next step reaches 12, column 4 again, because the column is remembered apart from
    // the cursor.
    f->cursor = ns + f->remembered_column < ne ? ns + f->remembered_column : ne;
    return true;
}

static void indent_selection(ctext *f) {
    clamp_positions(f);
    int lo = f->sel_start < f->sel_end ? f->sel_start : f->sel_end;
    int hi = f->sel_start < f->sel_end ? f->sel_end : f->sel_start;
    snapshot(f);
    int setting = cconfig.tab_width;
    // A tab width of 1 indents with one tab character; 2 to 8 indent with that many spaces, one
    // per pass over the lines.
    int reps = clamp(setting, 1, 8);
    char ch = setting == 1 ? '\t' : ' ';
    bool unindent = held(KEY_SHIFT);
    for (int r = 0; r < reps; r++) {
        bool stop = false;
        int ls = line_start(f->text, lo);
        for (;;) {
            // A selection that ends just after a line break leaves the next line out: in "ab\ncd",
            // 0..3 has its last byte at 2, the break itself, and the loop ends after the first
            // line.
            int last = hi - 1 > ls ? hi - 1 : ls;  // the last selected byte
            if (unindent) {
                char c0 = f->text[ls];
                if (c0 == ' ' || c0 == '\t') {
                    ctext_remove_text(&f->text, ls, 1);
                    // lo and hi follow the removed bytes so that the selection keeps covering the
                    // same text; lo stays if it already is at the line's start.
                    if (ls < lo) lo--;
                    if (hi > ls) hi--;
                    last--;
                    // A removed tab counts as a whole level, so no further pass follows, even if
                    // other lines lost just a space.
                    if (c0 == '\t') stop = true;
                }
            } else if (text_len(f) < f->capacity) {
                int len = text_len(f);
                memmove(f->text + ls + 1, f->text + ls, (size_t)(len - ls + 1));
                f->text[ls] = ch;
                hi++;
                last++;
            }
            // Looked up after the edit, because the line's end has moved by then.
            int nl = line_end(f->text, ls);
            if (!f->text[nl] || nl >= last) break;
            ls = nl + 1;
        }
        // The byte inserted at the first line's start pushed the selection's start along by one.
        if (!unindent) lo++;
        lo = clamp(lo, 0, text_len(f));
        hi = clamp(hi, lo, text_len(f));
        if (stop) break;
    }
    f->sel_start = lo;
    f->sel_end = hi;
    f->cursor = lo;
}

static void type_code(ctext *f, int a) {
    if (f->cursor >= f->capacity) return;
    // Commands and unknown codes arrive here too; anything but 32..153, a line break or a tab is
    // dropped before the selection is touched.
    if (!((a >= 32 && a <= 153) || a == 10 || a == 9)) return;
    if (f->sel_start != f->sel_end) ctextfield_delete_selected(f);
    int setting = cconfig.tab_width;
    if (a == 9 && setting > 1) {
        // A tab becomes at most 8 spaces, each counted as a keystroke by ctext_insert_character.
        for (int i = 0; i < (setting < 8 ? setting : 8); i++) ctext_insert_character(f, ' ');
        return;
    }
    char lead[CTEXT_SEARCH_SIZE];
    int nlead = 0;
    // A new line repeats the leading blanks of the current one: a line break typed after "    foo"
    // is followed by four spaces. They are gathered first, because the insertion shifts the text.
    if (a == 10) {
        int ls = line_start(f->text, f->cursor);
        while (nlead < (int)sizeof lead && (f->text[ls + nlead] == ' ' || f->text[ls + nlead] == '\t')) {
            lead[nlead] = f->text[ls + nlead];
            nlead++;
        }
    }
    ctext_insert_character(f, a);
    for (int i = 0; i < nlead; i++) ctext_insert_character(f, lead[i]);
}

// Returns true when the key was consumed as a command.
static bool edit_key(ctext *f, int a) {
    if (a == 13) a = 10;
    // Taken once on entry; the branches that use it run before the text changes.
    const int len = text_len(f);
    bool ctrl = held(KEY_CONTROL), cmd = held(KEY_COMMAND), shift = held(KEY_SHIFT), alt = held(KEY_ALT);
    bool moved_key = false, changed_line = false;
    // Kept to tell, at the end, whether the cursor really reached another line.
    int line_before = ctext_get_line_number_for_pos(f->text, f->cursor);

    if (pressed(KEY_HOME)) {
        f->cursor = ctrl ? 0 : line_start(f->text, f->cursor);
        moved_key = true;
    } else if (pressed(KEY_END)) {
        f->cursor = ctrl ? len : line_end(f->text, f->cursor);
        moved_key = true;
    }

    if ((ctrl || cmd) && ((a | 32) >= 'a' && (a | 32) <= 'z') && ((a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z'))) {
        switch (a | 32) {
        case 'd': ctext_duplicate_line(f); break;
        case 'a':
            f->sel_start = 0;
            f->sel_end = len;
            break;
        case 'c': ctextfield_copy(f); break;
        case 'x':
            // Copying has to come first, since the deletion collapses the selection.
            ctextfield_copy(f);
            ctextfield_delete_selected(f);
            break;
        case 'v':
            // Replacing a selection takes two snapshots, one here and one in ctextfield_paste: the
            // first undo removes the pasted text, the second brings the selected text back.
            if (f->sel_start != f->sel_end) ctextfield_delete_selected(f);
            ctextfield_paste(f);
            break;
        case 'z':
            if (shift)
                undo_step(f, f->redo, f->undo);
            else
                undo_step(f, f->undo, f->redo);
            break;
        case 'y': undo_step(f, f->redo, f->undo); break;
        case 'f':
        case 'l':
        case 'i': {
            int kind = (a | 32) == 'f' ? 0 : 1;
            if (f->search_mode && f->search_kind == kind) {
                f->search_mode = 0;
            } else {
                f->search_mode = 1;
                f->search_kind = kind;
                f->search_text[0] = 0;
                f->search_cursor = 0;
            }
            break;
        }
        // Repeats the last search forward with the text still held in search_text.
        case 'g': ctext_search_for_string(f, 1); break;
        default: break;
        }
        return true;
    }

    if (a == 8 || a == 127 || pressed(KEY_DELETE)) {
        if (f->sel_start != f->sel_end) {
            ctextfield_delete_selected(f);
        } else if (f->cursor > 0) {
            count_keystroke(f);
            if (a == 8 || a == 127) {
                // Stepping back first lets the same removal serve both keys: backspace takes the
                // byte before the old cursor, Delete the one at it.
                f->cursor--;
                // The view follows by one line or one cell, read from the byte before it is
                // removed.
                if (f->text[f->cursor] == '\n')
                    f->scroll_y -= f->line_height;
                else
                    f->scroll_x -= f->glyph_width;
            }
            ctext_remove_text(&f->text, f->cursor, 1);
            collapse(f);
        }
        return false;
    }

    if (pressed(KEY_LEFT)) {
        f->cursor += calculate_skip_steps(f, -1);
        moved_key = true;
    } else if (pressed(KEY_RIGHT)) {
        f->cursor += calculate_skip_steps(f, 1);
        moved_key = true;
    }

    bool up = pressed(KEY_UP), down = pressed(KEY_DOWN);
    bool pgup = pressed(KEY_PAGEUP), pgdown = pressed(KEY_PAGEDOWN);
    if (up || down) {
        moved_key = true;
        if (alt) {
            ctext_search_for_bookmark(f, up ? -1 : 1);
            // A bookmark is shown one line height below the top of the box.
            bound_to_element(f, f->line_height);
        } else if (ctrl) {
            f->cursor = up ? 0 : len;
        } else {
            changed_line = line_step(f, up ? -1 : 1);
        }
    } else if (pgup || pgdown) {
        moved_key = true;
        int step = f->line_height > 4 ? f->line_height : 4;
        // A page is the number of whole lines that fit the box, or one line without an element.
        int n = f->element ? f->element->h / step : 1;
        for (int i = 0; i < n; i++) changed_line |= line_step(f, pgup ? -1 : 1);
    }

    // This has to come before type_code, which would replace the selection with the tab.
    if (a == 9 && f->sel_start != f->sel_end) {
        indent_selection(f);
        return false;
    }
    if (!moved_key) type_code(f, a);

    if (moved_key) {
        if (shift)
            f->sel_end = f->cursor;
        else
            collapse(f);
        // Moves that reach another line by line_step keep the remembered column, so passing
        // through a short line does not lose it; other cursor moves set it to the current column.
        bool kept = changed_line && ctext_get_line_number_for_pos(f->text, f->cursor) != line_before;
        if (!kept) f->remembered_column = get_cpos_x(f);
    }
    return false;
}

// For mouse messages a and b are the pointer's position, for keys a is the character code, and for
// the wheel b is the amount. The result is 0 in all cases.
uint32_t vhand_ctextfield(guie *e, int a, int b, int buttons, int message) {
    ctext *f = e ? (ctext *)e->owner[6] : nullptr;
    if (!f || !f->text) return 0;
    clamp_positions(f);
    int cursor_before = f->cursor;
    bool mouse = message == GUIM_PRESS || message == GUIM_HELD || message == GUIM_CLICK || message == GUIM_DOUBLE_PRESS;
    int pos = 0;
    // The element's origin is taken off and the scroll added: with x = 100, scroll_x = 16 and a =
    // 120, the text sees 36, which is column 4 with 8-pixel cells.
    if (mouse)
        pos = clamp(vorn_get_ctextfield_pos_for_cursor(f, a - e->x + f->scroll_x, b - e->y + f->scroll_y), 0,
                    text_len(f));

    if (message == GUIM_PRESS) vorn_gui_set_keyboard_focus(e);
    if (message == GUIM_WHEEL) {
        int step = f->line_height > 4 ? f->line_height : 4;
        // One wheel unit moves two lines: with a step of 10, b = 1 takes scroll_y from 50 to 30.
        // The cursor stays, so the view is not pulled back to it.
        int sy = f->scroll_y - 2 * b * step;
        f->scroll_y = sy > 0 ? sy : 0;
    }
    if (message == GUIM_CLICK) f->cursor = pos;
    if (message == GUIM_DOUBLE_PRESS) {
        ctext_select_from_double_click(f, pos);
        ctext_double_click_latch = 1;
    }
    bool skip = false;
    // Without the latch, the held messages after a double press would drag sel_end to the mouse
    // and lose the selected word.
    if (!buttons)
        ctext_double_click_latch = 0;
    else if (ctext_double_click_latch)
        skip = true;
    if (!skip) {
        bool shift = held(KEY_SHIFT);
        if (message == GUIM_PRESS && !shift) {
            // A plain press sets the anchor; held messages and a press with Shift then move only
            // the cursor and sel_end.
            f->cursor = f->sel_start = f->sel_end = pos;
        } else if (message == GUIM_HELD || (message == GUIM_PRESS && shift)) {
            f->cursor = f->sel_end = pos;
        }
    }
    if (message == GUIM_KEY) {
        if (f->search_mode)
            search_key(f, a);
        else
            edit_key(f, a);
        // A key may have changed both text and positions, so they are clamped again before
        // scrolling and drawing use them.
        clamp_positions(f);
    }
    // Scrolling only after a cursor move lets the wheel leave the cursor out of view.
    if (f->cursor != cursor_before) bound_to_element(f, 0);
    if (message == GUIM_DRAW) {
        vorn_bitmap *target = (vorn_bitmap *)e->data;
        if (target) {
            // Drawing is confined to the element's box. Afterwards the clip becomes the full
            // bitmap, not what it was before, so a caller with its own clip has to set it again.
            vorn_set_clip(target, e->x, e->y, e->x + e->w, e->y + e->h);
            (f->draw ? f->draw : draw_ctext)(target, e->x, e->y, e->w, e->h, f);
            vorn_reset_clip(target);
        }
    }
    return 0;
}
