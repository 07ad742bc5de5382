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

static void put_line(vorn_file *f, const char *text) {
    vorn_fwrite(text, 1, (int)strlen(text), f);
    vorn_fwrite("\n", 1, 1, f);
}

static void put_int(vorn_file *f, const char *key, int v) {
    char line[64];
    snprintf(line, sizeof line, "%s %d", key, v);
    put_line(f, line);
}

static void put_text(vorn_file *f, const char *key, const char *v) {
    char line[ZENTO_PATH_LEN + 64];
    snprintf(line, sizeof line, "%s %s", key, v);
    put_line(f, line);
}

void zento_save_config(vorn_file *f) {
    if (!f) return;
    put_text(f, "version", ZENTO_VERSION_TEXT);
    put_line(f, "");

    put_line(f, "");
    put_line(f, "// Location of zento's root folder");
    put_text(f, "root_path", pstate.root_path);
    put_line(f, "");

    put_line(f, "");
    put_line(f, "// Location of cartridge save data");
    put_text(f, "cdata_path", pstate.cdata_path);
    put_line(f, "");

    put_line(f, "");
    put_line(f, "// Specify which player index joystick control begins at (0..7)");
    put_int(f, "joystick_index", app.joystick_index);
    put_line(f, "");

    put_line(f, "");
    put_line(f, "// Custom keyboard scancodes for buttons. player0 0..6, player1 0..5");
    char keys[16 * ZENTO_NUM_BUTTON_KEYS + 16] = "button_keys ";
    size_t len = strlen(keys);
    for (int i = 0; i < ZENTO_NUM_BUTTON_KEYS; i++)
        len += (size_t)snprintf(keys + len, sizeof keys - len, "%d ", app.button_keys[i]);
    put_line(f, keys);
    put_line(f, "");

    put_line(f, "// Play notes as they are plotted in frequency mode");
    put_int(f, "live_notes", app.live_notes);
    put_line(f, "");

    put_line(f, "// iff 1: when using keyboard cursor, snap to closest pixel / map cel");
    put_int(f, "cursor_snap", app.cursor_snap);
    put_line(f, "");

    put_line(f, "// maximum length of gif in seconds (1..120, default 8)");
    put_int(f, "gif_len", app.gif_len);
    put_line(f, "");

    put_line(f, "// 0 classic  1 dark blue background in code editor");
    put_int(f, "gui_theme", app.gui_theme);
    put_line(f, "");

    put_line(f, "// scale of screenshots and gifs // 2 means 256x256");
    put_int(f, "screenshot_scale", app.screenshot_scale);
    put_int(f, "gif_scale", app.gif_scale);
    put_line(f, "");

    put_line(f, "// when 1 can enter glyphs using shift-A..Z");
    put_int(f, "shift_glyphs", app.shift_glyphs);
    put_line(f, "");

    put_line(f, "// 0 for off. 1 to notify whenever unsaved changes are backed up");
    put_int(f, "show_backup_messages", app.show_backup_messages);
    put_line(f, "");

    put_line(f, "// 0 for off. 1 to allow control of a cart's framerate due to host machine's cpu capacity (recommended)");
    put_int(f, "host_framerate_control", app.host_framerate_control);
    put_line(f, "");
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

struct int_key {
    const char *key;
    int *field;
};

void zento_load_config(const char *line) {
    if (!line) return;
    const int_key ints_before[] = {
        {"joystick_index", &app.joystick_index},
    };
    const int_key ints_after[] = {
        {"live_notes", &app.live_notes},
        {"cursor_snap", &app.cursor_snap},
        {"gif_len", &app.gif_len},
        {"gui_theme", &app.gui_theme},
        {"screenshot_scale", &app.screenshot_scale},
        {"gif_scale", &app.gif_scale},
        {"shift_glyphs", &app.shift_glyphs},
        {"show_backup_messages", &app.show_backup_messages},
        {"host_framerate_control", &app.host_framerate_control},
    };
    auto starts = [line](const char *key) { return strncmp(line, key, strlen(key)) == 0; };

    if (starts("root_path")) read_path_value(line, strlen("root_path"), pstate.root_path);
    if (starts("cdata_path")) read_path_value(line, strlen("cdata_path"), pstate.cdata_path);
    for (const int_key &k : ints_before)
        if (starts(k.key)) read_int_value(line, strlen(k.key), k.field);
    if (starts("button_keys")) {
        int *b = app.button_keys;
        sscanf(line + strlen("button_keys"), " %d %d %d %d %d %d %d %d %d %d %d %d %d", &b[0], &b[1], &b[2],
               &b[3], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9], &b[10], &b[11], &b[12]);
    }
    for (const int_key &k : ints_after)
        if (starts(k.key)) read_int_value(line, strlen(k.key), k.field);
    kurio_load_config_line(line);
}

// ---- command line ---------------------------------------------------------

static int ends_argument_list(const char *a) { return a[0] == '&' || a[0] == '|' || a[0] == '>'; }

void process_arguments(int argc, char **argv) {
    if (argc < 2 || !argv) return;
    const int_key int_options[] = {
        {"joystick", &app.joystick_index},
        {"gif_len", &app.gif_len},
        {"gui_theme", &app.gui_theme},
        {"screenshot_scale", &app.screenshot_scale},
        {"gif_scale", &app.gif_scale},
        {"gpio_base", &app.gpio_base},
        {"glitch_test", &app.glitch_test_counter},
    };
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!a || ends_argument_list(a)) break;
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
            if (ends_argument_list(value)) break;
            i++;
            if (!strcmp(name, "p")) {
                snprintf(pstate.next_run_param, sizeof pstate.next_run_param, "%s", value);
                continue;
            }
            for (const int_key &k : int_options) {
                if (!strcmp(name, k.key)) {
                    int v = 0;
                    sscanf(value, " %d", &v);
                    *k.field = v;
                }
            }
            continue;
        }
        snprintf(app.auto_load_fn, sizeof app.auto_load_fn, "%s", a);
        vorn_debugf("set auto_load_fn %s\n", app.auto_load_fn);
    }
}
