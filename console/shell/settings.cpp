// The console's own config.txt block and its command-line options.
#include <stdio.h>
#include <string.h>

#include "console/machine/machine.h"
#include "console/browser/kurio.h"
#include "console/shell/shell.h"
#include "framework/config.h"
#include "framework/log.h"
#include "framework/stream.h"

// ---- config.txt -----------------------------------------------------------

// Every setting of the console's config.txt block and of its command line,
// in the order the block is written and read. The block, the loader, the
// options and the defaults all go through this table.
enum setting_kind {
    SETTING_VERSION,  // written only
    SETTING_PATH,     // a folder: cut after its last separator when read
    SETTING_INT,
    SETTING_KEYS,  // the button scancodes, ZENTO_NUM_BUTTON_KEYS of them
};

struct zento_setting {
    const char *name;  // key in config.txt; null: an option only
    setting_kind kind;
    void *field;          // int, or char[ZENTO_PATH_LEN] for a path
    int default_value;    // ints: what set_default_app_config gives
    const char *option;   // command-line option (-option value); null: none
    int blank_before;     // an empty line before the comment
    const char *comment;  // the line written before the setting, or null
    int blank_after;      // an empty line after the setting
};

static const zento_setting settings[] = {
    {"version", SETTING_VERSION, nullptr, 0, nullptr, 0, nullptr, 1},
    {"root_path", SETTING_PATH, pstate.root_path, 0, nullptr, 1, "// Location of zento's root folder", 1},
    {"cdata_path", SETTING_PATH, pstate.cdata_path, 0, nullptr, 1, "// Location of cartridge save data", 1},
    {"joystick_index", SETTING_INT, &app.joystick_index, 0, "joystick", 1,
     "// Specify which player index joystick control begins at (0..7)", 1},
    {"button_keys", SETTING_KEYS, app.button_keys, 0, nullptr, 1,
     "// Custom keyboard scancodes for buttons. player0 0..6, player1 0..5", 1},
    {"live_notes", SETTING_INT, &app.live_notes, 0, nullptr, 0, "// Play notes as they are plotted in frequency mode",
     1},
    {"cursor_snap", SETTING_INT, &app.cursor_snap, 0, nullptr, 0,
     "// iff 1: when using keyboard cursor, snap to closest pixel / map cel", 1},
    {"gif_len", SETTING_INT, &app.gif_len, 8, "gif_len", 0, "// maximum length of gif in seconds (1..120, default 8)",
     1},
    {"gui_theme", SETTING_INT, &app.gui_theme, 0, "gui_theme", 0, "// 0 classic  1 dark blue background in code editor",
     1},
    {"screenshot_scale", SETTING_INT, &app.screenshot_scale, 3, "screenshot_scale", 0,
     "// scale of screenshots and gifs // 2 means 256x256", 0},
    {"gif_scale", SETTING_INT, &app.gif_scale, 2, "gif_scale", 0, nullptr, 1},
    {"shift_glyphs", SETTING_INT, &app.shift_glyphs, 1, nullptr, 0, "// when 1 can enter glyphs using shift-A..Z", 1},
    {"show_backup_messages", SETTING_INT, &app.show_backup_messages, 1, nullptr, 0,
     "// 0 for off. 1 to notify whenever unsaved changes are backed up", 1},
    {"host_framerate_control", SETTING_INT, &app.host_framerate_control, 1, nullptr, 0,
     "// 0 for off. 1 to allow control of a cart's framerate due to host machine's cpu capacity (recommended)", 1},
    {nullptr, SETTING_INT, &app.gpio_base, -1, "gpio_base", 0, nullptr, 0},
    {nullptr, SETTING_INT, &app.glitch_test_counter, 0, "glitch_test", 0, nullptr, 0},
};

void set_default_app_config() {
    for (const zento_setting &s : settings)
        if (s.kind == SETTING_INT) *(int *)s.field = s.default_value;
}

static void put_line(vorn_file *f, const char *text) {
    vorn_fwrite(text, 1, (int)strlen(text), f);
    vorn_fwrite("\n", 1, 1, f);
}

static void put_value(vorn_file *f, const zento_setting &s) {
    char line[ZENTO_PATH_LEN + 64];
    switch (s.kind) {
    case SETTING_VERSION: snprintf(line, sizeof line, "%s %s", s.name, ZENTO_VERSION_TEXT); break;
    case SETTING_PATH: snprintf(line, sizeof line, "%s %s", s.name, (const char *)s.field); break;
    case SETTING_INT: snprintf(line, sizeof line, "%s %d", s.name, *(const int *)s.field); break;
    case SETTING_KEYS: {
        size_t len = (size_t)snprintf(line, sizeof line, "%s ", s.name);
        for (int i = 0; i < ZENTO_NUM_BUTTON_KEYS; i++)
            len += (size_t)snprintf(line + len, sizeof line - len, "%d ", ((const int *)s.field)[i]);
        break;
    }
    }
    put_line(f, line);
}

void zento_save_config(vorn_file *f) {
    if (!f) return;
    for (const zento_setting &s : settings) {
        if (!s.name) continue;
        if (s.blank_before) put_line(f, "");
        if (s.comment) put_line(f, s.comment);
        put_value(f, s);
        if (s.blank_after) put_line(f, "");
    }
    kurio_save_config(f);
}

// A path value: from one character after the key to the end of the line, cut
// after its last separator (so a trailing line break goes too).
static void read_path_value(const char *line, size_t keylen, char *out) {
    out[0] = 0;
    if (strlen(line) <= keylen) return;
    const char *v = line + keylen + 1;
    const char *cut = nullptr;
    for (const char *p = v; *p; p++)
        if (*p == '/' || *p == '\\') cut = p;
    if (!cut) return;
    size_t n = (size_t)(cut - v) + 1;
    if (n >= ZENTO_PATH_LEN) return;  // an over-long path is refused, never cut
    memcpy(out, v, n);
    out[n] = 0;
}

static void read_int_value(const char *line, size_t keylen, int *field) {
    int v;
    if (sscanf(line + keylen, " %d", &v) == 1) *field = v;
}

// A key matches any line it begins (no two keys begin one another).
void zento_load_config(const char *line) {
    if (!line) return;
    for (const zento_setting &s : settings) {
        if (!s.name || strncmp(line, s.name, strlen(s.name)) != 0) continue;
        size_t keylen = strlen(s.name);
        switch (s.kind) {
        case SETTING_VERSION: break;
        case SETTING_PATH: read_path_value(line, keylen, (char *)s.field); break;
        case SETTING_INT: read_int_value(line, keylen, (int *)s.field); break;
        case SETTING_KEYS: {
            int *b = (int *)s.field;
            sscanf(line + keylen, " %d %d %d %d %d %d %d %d %d %d %d %d %d", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                   &b[6], &b[7], &b[8], &b[9], &b[10], &b[11], &b[12]);
            break;
        }
        }
    }
    kurio_load_config_line(line);
}

// ---- command line ---------------------------------------------------------

void process_arguments(int argc, char **argv) {
    if (argc < 2 || !argv) return;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!a || vorn_ends_argument_list(a)) break;
        if (a[0] == '-') {
            const char *name = a + 1;
            if (!strcmp(name, "x") || !strcmp(name, "exec")) {
                pstate.exec_mode = 1;
                app.run_flag = 1;
                cconfig.headless = 1;
                continue;
            }
            if (!strcmp(name, "run")) {
                app.run_flag = 1;
                continue;
            }
            if (!strcmp(name, "kurio")) {
                app.kurio_flag = 1;
                continue;
            }
            // Every other option takes the next word as its value; unknown
            // ones (the framework's) have it skipped.
            if (i + 1 >= argc || !argv[i + 1]) break;
            const char *value = argv[i + 1];
            if (vorn_ends_argument_list(value)) break;
            i++;
            if (!strcmp(name, "p")) {
                snprintf(pstate.next_run_param, sizeof pstate.next_run_param, "%s", value);
                continue;
            }
            for (const zento_setting &s : settings) {
                if (s.option && !strcmp(name, s.option)) {
                    int v = 0;
                    sscanf(value, " %d", &v);
                    *(int *)s.field = v;
                }
            }
            continue;
        }
        snprintf(app.auto_load_fn, sizeof app.auto_load_fn, "%s", a);
        vorn_debugf("set auto_load_fn %s\n", app.auto_load_fn);
    }
}
