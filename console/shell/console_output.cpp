// The console screen as a text terminal: 32 columns of 4x6 cells on the
// machine's screen bitmap, a cursor that scrolls the screen when it passes
// the bottom, and the prompt. In -x mode at the console the text goes to
// standard output instead.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/graphics/bitmap.h"
#include "framework/graphics/draw.h"
#include "framework/graphics/font.h"
#include "framework/platform/input.h"
#include "framework/platform/system.h"

// Text reaches the screen through zento_print_col, which the other print forms call with a colour
// or a formatted line. It scrolls until the whole text has room, clears the rows, draws, and
// leaves the step to the next line to cursor_cr. Printing and the prompt share the cursor in
// pstate.draw_state; draw_command_string paints at that cursor without moving it. The remaining
// functions keep the command history, complete names from the current folder and build log file
// paths.
#define CONSOLE_COLUMNS 32
#define CONSOLE_ROW 6
#define CONSOLE_BOTTOM 123  // a cursor reaching this row scrolls
#define CONSOLE_SCROLL_CYCLES 65536

void cursor_cr() {
    int &y = pstate.draw_state.cursor_y;
    y += CONSOLE_ROW;
    // From 114 the cursor moves to 120 and nothing scrolls. From 120 it would reach 126, so it is
    // put back to 120 and the picture moves up instead.
    if (y < CONSOLE_BOTTOM) return;
    y -= CONSOLE_ROW;
    vorn_bitmap *s = pstate.screen;
    if (vorn_bitmap_has_pixels(s) && s->height >= 128 && s->width >= 128) {
        // Going from the top down, each row is read before it is overwritten. The last copy takes
        // row 127 to 121, and the six rows left below are cleared.
        for (int r = 0; r <= 121; r++) memcpy(s->rows[r], s->rows[r + CONSOLE_ROW], 128);
        for (int r = 122; r < 128; r++) memset(s->rows[r], 0, 128);
    }
    spend_cpu(CONSOLE_SCROLL_CYCLES);
}

void scroll_immediate_mode_screen() {
    // The step up cancels the one cursor_cr makes, so a cursor above the bottom stays where it is.
    // At 126 it ends at 120 with the screen scrolled by one row.
    pstate.draw_state.cursor_y -= CONSOLE_ROW;
    cursor_cr();
}

static zento_print_observer print_observer;
void zento_set_print_observer(zento_print_observer f) { print_observer = f; }

void zento_print_col(const char *text, int colour) {
    if (!text) text = "";
    // Called before the output is chosen, so the observer sees text that goes to standard output
    // as well.
    if (print_observer) print_observer(text, colour);
    if (pstate.exec_mode && pstate.machine_mode == ZENTO_MODE_CONSOLE) {
        printf("** %s\n", text);
        // Flushed line by line, so that a program reading the output through a pipe gets each line
        // at once.
        fflush(stdout);
        return;
    }
    zento_draw_state &d = pstate.draw_state;
    size_t n = strlen(text);

    // Make room first, so the whole text lands above the bottom.
    int counted = 0;
    // One step for each row beyond the first: 70 characters take two and count 12 pixels, 32 take
    // none. With the cursor at 120 the screen scrolls twice, the text starts at 108, and its third
    // row lies at 120.
    for (size_t left = n; left > CONSOLE_COLUMNS; left -= CONSOLE_COLUMNS) {
        cursor_cr();
        counted += CONSOLE_ROW;
    }
    d.cursor_y -= counted;

    vorn_bitmap *s = pstate.screen;
    if (vorn_bitmap_has_pixels(s)) {
        // Unsigned on purpose: an empty text clears to the bottom.
        uint64_t rows = ((uint64_t)((uint32_t)n - 1u) / CONSOLE_COLUMNS + 1) * CONSOLE_ROW;
        int64_t y1 = (int64_t)d.cursor_y + (int64_t)rows - 1;
        if (y1 > s->height - 1) y1 = s->height - 1;
        if (y1 >= d.cursor_y) vorn_rectfill(s, 0, d.cursor_y, 127, (int)y1, 0);
        if (pstate.font_pod)
            vorn_draw_text_ex(s, text, pstate.font_pod, d.cursor_x, d.cursor_y, VORN_TEXT_COL | VORN_TEXT_WRAP,
                              (uint32_t)colour);
    }

    // Back to the last row of the text, so that cursor_cr moves just below it.
    d.cursor_y += counted;
    cursor_cr();
}

void zento_print(const char *text) { zento_print_col(text, 6); }

void zento_print_2_col(const char *format, int a, int b, int colour) {
    char buf[4096];
    // The format may use up to two int values; a longer result is cut to fit the buffer.
    snprintf(buf, sizeof buf, format ? format : "", a, b);
    zento_print_col(buf, colour);
}

void zento_print_2(const char *format, int a, int b) { zento_print_2_col(format, a, b, 6); }

int is_input_char(int c) { return c >= 32 && c <= 127 && !(c >= 'A' && c <= 'Z'); }

void draw_command_string(int show_cursor, int show_line) {
    // While a listing is under way its lines are printed at this same cursor, so the prompt stays
    // away until ls_phase is 0 again.
    if (pstate.machine_mode != ZENTO_MODE_CONSOLE || pstate.ls_phase != 0) return;
    vorn_bitmap *s = pstate.screen;
    if (!vorn_bitmap_has_pixels(s)) return;
    zento_draw_state &d = pstate.draw_state;
    const char *line = pstate.command_line;
    int len = (int)strnlen(line, sizeof pstate.command_line);
    // A row holds 30 characters. At exactly 30 there is already a second, empty row, which gives
    // the cursor its place.
    int rows = len / 30 + 1;
    for (int r = 0; r < rows; r++) {
        int chars = len - r * 30;
        if (chars > 30) chars = 30;
        if (chars < 0) chars = 0;
        int y = d.cursor_y + r * CONSOLE_ROW;
        // The width covers 8 pixels for the prompt, 4 for each character and 4 for the cursor: 10
        // characters clear x from 0 to 51.
        vorn_rectfill(s, 0, y, 4 * chars + 12 - 1, y + CONSOLE_ROW - 1, 0);
    }
    if (show_line && pstate.font_pod) {
        vorn_draw_text_ex(s, ">", pstate.font_pod, 0, d.cursor_y, VORN_TEXT_COL, 7);
        vorn_draw_text_ex(s, line, pstate.font_pod, 8, d.cursor_y, VORN_TEXT_COL | VORN_TEXT_WRAP, 7);
    }
    if (show_cursor) {
        int x = 4 * pstate.command_pos + 8;
        int y = d.cursor_y;
        // Follows the wrap at 30 characters of 4 pixels: position 29 stays at x 124, while
        // position 30 gives 128 and moves to x 8 one row down.
        while (x > 124) {
            x -= 120;
            y += CONSOLE_ROW;
        }
        // This bit of the millisecond clock changes every 256 ms, which makes the cursor blink.
        if (vorn_is_app_active() && (vorn_get_time() & 0x100)) vorn_rectfill(s, x, y, x + 3, y + 4, 8);
    }
}

// ---- the typed command line: no caller in this system ---------------------

#define HISTORY_LINES 256
#define HISTORY_LINE_LEN 256
static char command_history[HISTORY_LINES][HISTORY_LINE_LEN];

void store_command(const char *line) {
    if (!line || !line[0] || !strcmp(line, command_history[0])) return;
    // Entry 0 is the newest. The ranges overlap, so memmove is needed; everything moves down by
    // one and the oldest line drops off the end.
    memmove(command_history[1], command_history[0], sizeof command_history - HISTORY_LINE_LEN);
    snprintf(command_history[0], HISTORY_LINE_LEN, "%s", line);
}

const char *get_stored_command(int i) { return i >= 0 && i < HISTORY_LINES ? command_history[i] : ""; }

void tab_completion() {
    char *line = pstate.command_line;
    int pos = pstate.command_pos;
    int len = (int)strnlen(line, sizeof pstate.command_line);
    if (pos < 0 || pos > len) return;
    int start = pos;
    while (start > 0 && line[start - 1] != ' ' && line[start - 1] != '"' && line[start - 1] != '(') start--;
    char word[256];
    snprintf(word, sizeof word, "%.*s", pos - start, line + start);
    size_t wl = strlen(word);

    char folder[ZENTO_PATH_LEN];
    if (snprintf(folder, sizeof folder, "%s%s", pstate.root_path, pstate.current_folder) >= (int)sizeof folder) return;
    vorn_find_data fd;
    char common[256] = "";
    int matches = 0;
    // The mask joins 0x4000 and 0x8000, the two that the listing uses one after the other, so
    // folders and files are both matched.
    for (int r = vorn_find_first(folder, "*", &fd, 0xC000); r == 0; r = vorn_find_next(&fd)) {
        if (!strcmp(fd.name, ".") || !strcmp(fd.name, "..") || strncmp(fd.name, word, wl)) continue;
        if (matches++ == 0) {
            snprintf(common, sizeof common, "%s", fd.name);
        } else {
            // Shortens the common part with each further match: "level1" and then "level2" leave
            // "level".
            size_t k = 0;
            while (common[k] && common[k] == fd.name[k]) k++;
            common[k] = 0;
        }
    }
    vorn_find_close(&fd);
    if (matches == 0) return;
    if (strlen(common) > wl) {
        char out[256];
        size_t add = strlen(common) - wl;
        if ((size_t)len + add >= sizeof pstate.command_line) return;
        // Built in a separate buffer because the text behind the cursor is both read from and
        // written to the same line.
        snprintf(out, sizeof out, "%s%s", common + wl, line + pos);
        snprintf(line + pos, sizeof pstate.command_line - (size_t)pos, "%s", out);
        pstate.command_pos = pos + (int)add;
        return;
    }
    if (matches > 1) {
        zento_print_2_col("%d files", matches, 0, 14);
        for (int r = vorn_find_first(folder, "*", &fd, 0xC000); r == 0; r = vorn_find_next(&fd))
            if (strcmp(fd.name, ".") && strcmp(fd.name, "..") && !strncmp(fd.name, word, wl)) zento_print(fd.name);
        vorn_find_close(&fd);
    }
}

// Plain names only (small letters, digits, ".", "_", blank, "/"), no "..".
int get_znl_log_file_name(const char *name, char *out, int size) {
    if (!name || !out || size < 1) return 0;
    // Emptied first, so a refused name leaves no old path behind.
    out[0] = 0;
    // Two dots in a row are refused anywhere, even inside a name such as "a..b".
    if (!name[0] || strstr(name, "..")) return 0;
    for (const char *p = name; *p; p++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ' ' || c == '/';
        if (!ok) return 0;
    }
    int n = snprintf(out, (size_t)size, "%s%s%s", pstate.root_path, pstate.current_folder, name);
    if (n < 0 || n >= size) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

void process_immediate_mode_keypresses() {}
void do_import() {}
void do_export() {}
void draw_help_tip() {}
