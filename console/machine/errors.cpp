// Error reports on the console: compile failures and runtime errors, mapped
// back from lines of the compiled chunk (two header lines, then the code
// tabs joined by a separator line) to a code tab and a line within it.
#include "console/machine/errors.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "console/machine/runtime.h"
#include "console/shell/shell.h"
#include "engine/lauxlib.h"
#include "engine/lua.h"
#include "framework/graphics/ctext.h"
#include "framework/memory.h"

#define HEADER_LINES 3  // chunk line 3 is line 1 of the cart's code

// Every line break of the tab counts, however long the tab is: a report deep
// in a long tab must name its real line.
static int tab_line_breaks(int t) {
    ctext *c = pstate.code_tab[t];
    if (!c || !c->text) return 0;
    int n = 0;
    for (const char *p = c->text; *p; p++)
        if (*p == '\n') n++;
    return n;
}

// The same for tab t of a joined code text, cut as split_code_to_tabs cuts it.
static int code_tab_breaks(const char *code, int t) {
    const char *p = code;
    for (int i = 0; i < t; i++) {
        p = strstr(p, TAB_SEPARATOR);
        if (!p) return 0;
        p += strlen(TAB_SEPARATOR);
    }
    const char *end = t < ZENTO_NUM_CODE_TABS - 1 ? strstr(p, TAB_SEPARATOR) : nullptr;
    int n = 0;
    for (; *p && p != end; p++)
        if (*p == '\n') n++;
    return n;
}

// With code, its tabs; without, the code tabs.
static int map_line(const char *code, int line, int *tab, int *index) {
    int l = line;
    for (int t = 0; t < ZENTO_NUM_CODE_TABS; t++) {
        int span =
            (code ? code_tab_breaks(code, t) : tab_line_breaks(t)) + 2;  // the tab and the separator line after it
        if (l < span) {
            if (tab) *tab = t;
            if (index) *index = l;
            return l + 1;
        }
        l -= span;
    }
    if (tab) *tab = 0;
    if (index) *index = -1;
    return 0;
}

int zento_map_tab_line(int line, int *tab, int *index) { return map_line(nullptr, line, tab, index); }

// Runtime errors name lines of the program that runs, which a load may have
// replaced in the loaded cart and the code tabs.
static int map_running_line(int line, int *tab, int *index) {
    return map_line(pstate.running_code_kept ? zento_running_code() : nullptr, line, tab, index);
}

// The code tabs show the running program unless a load replaced them.
static bool tabs_show_running_code() {
    return !pstate.running_code_kept || (pitem && pitem->code && !strcmp(pitem->code, zento_running_code()));
}

void navigate_to_error_line(int line) {
    ctext *c = pstate.current_tab;
    if (line <= 0 || !c || !c->text) return;
    int pos = ctext_get_pos_for_line_number(c->text, line);
    c->cursor = pos;
    c->sel_start = c->sel_end = -1;
    ctext_bound_scrolling_to_cursor(c, 0);
    app.error_line = line;
}

static void point_at_line(int index) {
    if (index > 0) navigate_to_error_line(index);
}

const char *get_nth_line(const char *text, int n) {
    static char *buffer;
    static size_t capacity;
    if (!text) text = "";
    size_t len = strlen(text);
    size_t need = len + 1 > 32 ? len + 1 : 32;
    if (need > capacity) {
        char *b = (char *)realloc(buffer, need);  // kept for the program's life, outside the counted heap
        if (!b) return "";
        buffer = b;
        capacity = need;
    }
    memcpy(buffer, text, len + 1);
    if (len == 0 || n < 0) return "<eof>";
    char *p = buffer;
    for (int i = 0; i < n; i++) {
        p = strchr(p, '\n');
        if (!p) return "<eof>";
        p++;
    }
    if (!*p && p > buffer && p[-1] == '\n') return "<eof>";  // the text ends with the break before it
    char *end = strchr(p, '\n');
    if (end) *end = 0;
    return p;
}

static void exec_failed() {
    if (pstate.exec_mode && zento_exec_status == 0) zento_exec_status = 1;
}

void zento_assert_message(const char *text) {
    if (!text) text = "";
    snprintf(pstate.assert_text, sizeof pstate.assert_text, "%s", text);
}

// The engine hands a failing assert's text over before it raises the error.
static const bool assert_hook_installed = (zento_assert_hook = zento_assert_message, true);

// The compiler's message after its place ("chunk:line: "), whole: what it
// quotes may hold colons of its own (near ':', a string). The chunk of the
// cart program is [string "<its first line>"]; the line is written as a
// script number (line / 65536: "0", "0.0001"). A message with no place is
// kept whole.
static const char *after_line_prefix(const char *message) {
    const char *p = message;
    if (!strncmp(p, "[string \"", 9)) {
        p = strstr(p, "\"]:");
        if (!p) return message;
        p += 2;
    }
    for (p = strchr(p, ':'); p; p = strchr(p + 1, ':')) {
        const char *d = p + 1;
        if (*d < '0' || *d > '9') continue;
        while ((*d >= '0' && *d <= '9') || *d == '.') d++;
        if (d[0] == ':' && d[1] == ' ') return d + 2;
    }
    return message;
}

const char *extract_syntax_error(const char *message) {
    static char cleaned[1024];
    if (!message) return nullptr;
    if (strstr(message, "_end_of_program")) return nullptr;  // the footer's own lines
    const char *close = strstr(message, "to close '");
    if (strstr(message, "<eof>") && close) {
        const char *name = close + strlen("to close '");
        const char *end = strchr(name, '\'');
        size_t n = end ? (size_t)(end - name) : strlen(name);
        char text[1024];
        snprintf(text, sizeof text, "unclosed %.*s\n", (int)(n < 1000 ? n : 1000), name);
        zento_print_col(text, 6);
        return nullptr;
    }
    snprintf(cleaned, sizeof cleaned, "%s", after_line_prefix(message));
    return cleaned;
}

// Names the end of the code in place of a token of the footer.
static const char *near_end_of_code(const char *d) {
    static char text[1100];
    const char *near = nullptr;
    for (const char *p = strstr(d, " near "); p; p = strstr(p + 1, " near ")) near = p;
    if (!near) return d;
    snprintf(text, sizeof text, "%.*s near <eof>", (int)(near - d), d);
    return text;
}

void zento_syntax_error_report(const char *code, const char *message) {
    if (!code) code = "";
    pstate.draw_state.pen = 6;
    int n = 1;
    for (const char *p = code; *p; p++)
        if (*p == '\n') n++;
    // The lexer's line (the one the message names). Past the cart's code it
    // stands in the footer: the error is at the end of the code, its last line.
    int l = zento_last_line_number - HEADER_LINES;
    bool past_code = l > n - 1;
    if (past_code) l = n - 1;
    int tab, index;
    int shown = zento_map_tab_line(l, &tab, &index);
    point_at_line(index);

    zento_print_2_col("syntax error line %d (tab %d)", shown, tab, 14);
    char source[512];
    snprintf(source, sizeof source, "%s", get_nth_line(code, l));
    zento_print_col(source, 7);

    const char *d = extract_syntax_error(message);
    if (d && past_code) d = near_end_of_code(d);
    if (d && !strcmp(d, "unexpected symbol near 'end'") && !strstr(source, "end"))
        zento_print_col("unexpected end of line", 6);
    else if (d)
        zento_print_col(d, 6);
    app.kurio_finished_notice = 1;
    exec_failed();
}

// The message after the place prefix of the cart program ("[string \"-- zento
// header...\"]:line: "); the whole message when it has none.
static const char *after_place(const char *message) {
    const char *h = strstr(message, "-- zento header");
    const char *end = h ? strstr(h, "\"]:") : nullptr;
    const char *sep = end ? strstr(end + 3, ": ") : nullptr;
    return sep ? sep + 2 : message;
}

// The kept assert text is this error's when the message carries it; one kept from
// an assert whose error a coresume caught belongs to no later error.
static bool is_assert_error(const char *message) {
    size_t n = strlen(pstate.assert_text);
    return n && message && !strncmp(after_place(message), pstate.assert_text, n);
}

// The assert's own text is printed once, by the report after this.
void extract_runtime_error(const char *message) {
    if (!message) return;
    if (!strstr(message, "-- zento header")) {
        // the engine's own checks carry no place prefix
        if (strcmp(message, "not enough memory") != 0 && !is_assert_error(message)) zento_print_col(message, 6);
        return;
    }
    if (strstr(message, "assertion failed")) {
        zento_print_col("assertion failed", 6);
        return;
    }
    // errors raised by native functions (the cart API's checks): their text
    const char *text = after_place(message);
    if (text[0] && !is_assert_error(message)) zento_print_col(text, 6);
}

void print_traceback(lua_State *L) {
    if (!L) return;
    int top = lua_gettop(L);
    lua_getglobal(L, "trace");
    if (lua_pcall(L, 0, 1, 0) != 0 || lua_type(L, -1) != LUA_TSTRING) {
        lua_settop(L, top);
        return;
    }
    size_t len = 0;
    const char *s = lua_tolstring(L, -1, &len);
    char *text = (char *)vorn_malloc(len + 1);
    if (text) {
        memcpy(text, s, len);
        text[len] = 0;
    }
    lua_settop(L, top);
    if (!text) return;

    // The text carries each line as line/65536 in four decimals, which is
    // only good to about seven lines. Its levels match the stack's (trace ran
    // one level above the failed frame), so the exact line is taken from the
    // stack when the text's agrees with it.
    const char *p = text;
    int level = -1;  // the heading comes first
    for (int i = 0; i < 10 && *p; i++) {
        const char *eol = strchr(p, '\n');
        size_t n = eol ? (size_t)(eol - p) : strlen(p);
        char line[512];
        snprintf(line, sizeof line, "%.*s", (int)(n < 511 ? n : 511), p);
        p = eol ? eol + 1 : p + n;
        int this_level = level;
        if (!strstr(line, "(...tail calls...)") && strcmp(line, "\t...") != 0)
            this_level = level++;
        else
            this_level = -1;

        if (strstr(line, "stack traceback") || strstr(line, "main chunk") || strstr(line, "'_mainloop")) continue;
        const char *colon = line[0] == ':' ? line : strchr(line + (line[0] ? 1 : 0), ':');
        if (!colon) continue;
        float number;
        if (sscanf(colon + 1, "%f:", &number) != 1) continue;
        int chunk_line = (int)floor((double)number * 65536.0);
        lua_Debug ar;
        if (this_level >= 0 && lua_getstack(L, this_level, &ar) && lua_getinfo(L, "l", &ar) && ar.currentline > 0 &&
            abs(ar.currentline - chunk_line) <= 7)
            chunk_line = ar.currentline;
        int l = chunk_line - HEADER_LINES;
        if (l < 1) continue;
        const char *fn = strstr(line, "in function '");
        if (!fn) continue;
        fn += strlen("in function '");
        const char *fe = strchr(fn, '\'');
        if (!fe) continue;
        int tab;
        int shown = map_running_line(l, &tab, nullptr);
        char out[700];
        snprintf(out, sizeof out, "in %.*s line %d (tab %d)", (int)(fe - fn), fn, shown, tab);
        zento_print_col(out, 13);
    }
    vorn_free(text);
}

void zento_runtime_error_report() {
    int line = zento_runtime_line;
    if (pstate.cart_program_running) {
        if (line > 2) {
            int l = line - HEADER_LINES;
            char source[512];
            snprintf(source, sizeof source, "%s", get_nth_line(zento_running_code(), l));
            int tab, index;
            int shown = map_running_line(l, &tab, &index);
            zento_print_2_col("runtime error line %d tab %d", shown, tab, 14);
            zento_print_col(source, 7);
            if (tabs_show_running_code()) point_at_line(index);
        }
    } else {
        zento_print_col("runtime error", 14);
    }
    const char *message = L0 && lua_gettop(L0) > 0 ? lua_tolstring(L0, -1, nullptr) : nullptr;
    extract_runtime_error(message);
    if (is_assert_error(message)) zento_print_col(pstate.assert_text, 6);
    if (pstate.out_of_memory)
        pstate.out_of_memory = 0;
    else
        print_traceback(L0);
    exec_failed();
}
