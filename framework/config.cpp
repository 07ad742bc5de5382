// The configuration record, config.txt and the framework options.
#include "framework/config.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "framework/log.h"
#include "framework/main.h"
#include "framework/platform/system.h"
#include "framework/platform/video.h"
#include "framework/pod.h"

// Moves settings between one live record, config.txt and the command line, with a single table
// saying how each setting is defaulted, parsed, overridden and saved. The defaults must come first
// because they wipe the record; a file load or an argument pass then overwrites only the fields it
// finds values for. Lines that match no table key go to an optional application hook, and a second
// hook adds the application's own lines when the file is saved. Saving draws on two records, so
// that some settings keep what changed during the run and others keep an earlier snapshot.
cconfig_t cconfig;
// Nothing in the load or save code fills this copy. The caller must assign it from cconfig before
// saving, otherwise every SAVED_LOADED row is written as 0 or as empty text.
cconfig_t cconfig0;
// Both hooks are tested before each call, so null simply means that the application has no lines
// of its own.
vorn_load_config_func_t vorn_load_config_func = nullptr;
vorn_save_config_func_t vorn_save_config_func = nullptr;

void vorn_set_load_config_func(vorn_load_config_func_t f) { vorn_load_config_func = f; }
void vorn_set_save_config_func(vorn_save_config_func_t f) { vorn_save_config_func = f; }

// size must be at least 1, because size - 1 would wrap round at 0. Longer text is cut to size - 1
// characters and the result is always terminated; callers that must not cut a path check its
// length first.
static void copy_bounded(char *out, size_t size, const char *text) {
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = 0;
}

// Every setting of config.txt and of the framework's command line, once.
// Saved rows are written in table order; a line is read by the row whose key
// begins it (no key begins another); a word -name selects the last row whose
// option name begins with (-sound_volume matches "sound_volume" and then
// "sound", which wins), and the next word is its value.
enum setting_read {
    READ_NONE,
    READ_INT,         // " %d" after the key
    // Any single character may stand between key and number: "sessions=5" gives 5, while a
    // READ_INT key followed by "=5" fails to parse and keeps its old value.
    READ_INT_AFTER,   // " %d" one character past the key
    READ_PAIR,        // " %d %d" after the key
    READ_VIDEO_MODE,  // a pair into both the window and the screen size
    READ_TEXT_AFTER,  // the trimmed rest, one character past the key; refused when too long
};
enum setting_option {
    OPTION_NONE,
    OPTION_INT,        // atoi of the value, clamped to lo..hi when hi > lo
    OPTION_TEXT,       // the value; refused when too long
    OPTION_SET,        // 1, whatever the value
    OPTION_DRAW_RECT,  // "x,y,w,h", missing parts 0, 0, 4096, 4096
};
enum setting_saved { SAVED_NOT, SAVED_NOW, SAVED_LOADED };  // from cconfig, cconfig0

// One row ties a field of cconfig_t to its key, its option, or both. A row with a null name exists
// only for the command line, and one with a null option only for the file.
struct vorn_setting {
    const char *name;  // key in config.txt, or null
    setting_read read;
    size_t at;  // offset of the field (int32_t, or char[] for text)
    int32_t default_value[2];
    int defaults;  // how many of default_value apply (0: left at 0)
    const char *option;
    setting_option option_kind;
    // These bound the command-line value only. Values read from the file get their limits at the
    // end of vorn_config_load, so a changed range has to be changed in both places.
    int lo, hi;
    setting_saved saved;
    const char *before;  // written before the setting's line
    const char *tail;    // written after its value
};

#define AT(field) offsetof(cconfig_t, field)
// Addresses the second number of a pair, so that -width and -height can each set one half of
// window_size while the file reads and writes the pair as a whole.
#define AT1(field) (offsetof(cconfig_t, field) + sizeof(int32_t))
// Alias rows such as "sound" point at a field that another row already saves, so they stay
// SAVED_NOT and leave the default to that row. A new option whose name begins with an existing
// option's name must stand below it: placed above "home", an option "home_x" would lose to "home",
// since the last match wins.
static const vorn_setting settings[] = {
    {"window_size",
     READ_PAIR,
     AT(window_size),
     {0, 0},
     0,
     nullptr,
     OPTION_NONE,
     0,
     0,
     SAVED_LOADED,
     "\n\n// :: Video Settings\n\n",
     " // window width, height\n"},
    {nullptr, READ_NONE, AT(window_size), {0, 0}, 0, "width", OPTION_INT, 0, 0, SAVED_NOT, nullptr, nullptr},
    {nullptr, READ_NONE, AT1(window_size), {0, 0}, 0, "height", OPTION_INT, 0, 0, SAVED_NOT, nullptr, nullptr},
    {"screen_size",
     READ_PAIR,
     AT(screen_size),
     {0, 0},
     0,
     nullptr,
     OPTION_NONE,
     0,
     0,
     SAVED_LOADED,
     nullptr,
     " // screen width, height (stretched to window) \n"},
    {"video_mode",
     READ_VIDEO_MODE,
     AT(window_size),
     {0, 0},
     0,
     nullptr,
     OPTION_NONE,
     0,
     0,
     SAVED_NOT,
     nullptr,
     nullptr},
    {"show_fps",
     READ_INT,
     AT(show_fps),
     {0, 0},
     0,
     "show_fps",
     OPTION_INT,
     0,
     0,
     SAVED_LOADED,
     nullptr,
     " // Draw frames per second in the corner\n"},
    {"windowed",
     READ_INT,
     AT(windowed),
     {0, 0},
     0,
     "windowed",
     OPTION_INT,
     0,
     0,
     SAVED_NOW,
     "\n\n// :: Window Settings\n\n",
     " // 1 to start up in windowed mode\n"},
    {"window_position",
     READ_PAIR,
     AT(window_position),
     {-1, -1},
     2,
     nullptr,
     OPTION_NONE,
     0,
     0,
     SAVED_NOW,
     nullptr,
     " // x and y position of window, or -1, -1 to let the window manager decide\n"},
    {nullptr, READ_NONE, AT(window_position), {0, 0}, 0, "window_x", OPTION_INT, 0, 0, SAVED_NOT, nullptr, nullptr},
    {nullptr, READ_NONE, AT1(window_position), {0, 0}, 0, "window_y", OPTION_INT, 0, 0, SAVED_NOT, nullptr, nullptr},
    {"frameless",
     READ_INT,
     AT(frameless),
     {0, 0},
     0,
     "frameless",
     OPTION_INT,
     0,
     0,
     SAVED_LOADED,
     nullptr,
     " // 1 to use a window with no frame\n"},
    {"fullscreen_method",
     READ_INT,
     AT(fullscreen_method),
     {1, 0},
     1,
     "fullscreen_method",
     OPTION_INT,
     0,
     0,
     SAVED_NOW,
     nullptr,
     " // 0 maximized window (linux)  1 borderless desktop-sized window  2 fullscreen\n"},
    {"foreground_sleep_ms",
     READ_INT,
     AT(foreground_sleep_ms),
     {5, 0},
     1,
     "foreground_sleep_ms",
     OPTION_INT,
     0,
     0,
     SAVED_LOADED,
     "\n\n// :: System Settings\n\n",
     " // number of milliseconds to sleep each frame. Try 10 to conserve battery power\n\n"},
    {"background_sleep_ms",
     READ_INT,
     AT(background_sleep_ms),
     {20, 0},
     1,
     "background_sleep_ms",
     OPTION_INT,
     0,
     0,
     SAVED_LOADED,
     nullptr,
     " // number of milliseconds to sleep each frame when running in the background\n\n"},
    {"sessions",
     READ_INT_AFTER,
     AT(sessions),
     {0, 0},
     0,
     nullptr,
     OPTION_NONE,
     0,
     0,
     SAVED_NOW,
     nullptr,
     " // number of times program has been run\n\n"},
    {"rmb_key",
     READ_INT_AFTER,
     AT(rmb_key),
     {0, 0},
     0,
     nullptr,
     OPTION_NONE,
     0,
     0,
     SAVED_LOADED,
     "// (scancode) hold this key down and left-click to simulate right-click\n",
     " // 0 for none  226 for LALT\n\n"},
    {"emulate_textinput",
     READ_INT,
     AT(emulate_textinput),
     {0, 0},
     0,
     "emulate_textinput",
     OPTION_INT,
     0,
     0,
     SAVED_LOADED,
     "// 0:off  1: ignore SDL_TEXTINPUT and use SDL_GetKeyboardState instead (mapped to a US layout)\n",
     " \n\n"},
    {"desktop_path",
     READ_TEXT_AFTER,
     AT(desktop_path),
     {0, 0},
     0,
     "desktop",
     OPTION_TEXT,
     0,
     0,
     SAVED_LOADED,
     "// Desktop for saving screenshots etc. Defaults to $HOME/Desktop\n",
     "\n\n"},
    // the mixer multiplies by the volumes: options are clamped like the file's values
    {"sound_volume",
     READ_INT,
     AT(sound_volume),
     {256, 0},
     1,
     "sound_volume",
     OPTION_INT,
     0,
     256,
     SAVED_NOW,
     "\n\n// :: Audio Settings\n\n",
     " // 0..256\n"},
    {nullptr, READ_NONE, AT(sound_volume), {0, 0}, 0, "sound", OPTION_INT, 0, 256, SAVED_NOT, nullptr, nullptr},
    {"music_volume",
     READ_INT,
     AT(music_volume),
     {256, 0},
     1,
     "music_volume",
     OPTION_INT,
     0,
     256,
     SAVED_NOW,
     nullptr,
     " // 0..256\n"},
    {nullptr, READ_NONE, AT(music_volume), {0, 0}, 0, "music", OPTION_INT, 0, 256, SAVED_NOT, nullptr, nullptr},
    {"mix_buffer_size",
     READ_INT,
     AT(mix_buffer_size),
     {1024, 0},
     1,
     "mix_buffer_size",
     OPTION_INT,
     0,
     0,
     SAVED_NOW,
     nullptr,
     " // usually 1024. Try 2048 if you get choppy sound\n"},
    {"windib", READ_INT, AT(windib), {-1, 0}, 1, nullptr, OPTION_NONE, 0, 0, SAVED_NOT, nullptr, nullptr},
    {"opengl_blit", READ_INT, AT(opengl_blit), {0, 0}, 0, nullptr, OPTION_NONE, 0, 0, SAVED_NOT, nullptr, nullptr},
    {"large_window", READ_INT, AT(large_window), {0, 0}, 0, nullptr, OPTION_NONE, 0, 0, SAVED_NOT, nullptr, nullptr},
    {nullptr, READ_NONE, AT(software_blit), {0, 0}, 0, "software_blit", OPTION_INT, 0, 0, SAVED_NOT, nullptr, nullptr},
    {nullptr, READ_NONE, AT(home), {0, 0}, 0, "home", OPTION_TEXT, 0, 0, SAVED_NOT, nullptr, nullptr},
    {nullptr, READ_NONE, AT(pixel_perfect), {-1, 0}, 1, "pixel_perfect", OPTION_INT, 0, 0, SAVED_NOT, nullptr, nullptr},
    {nullptr, READ_NONE, AT(draw_rect), {0, 0}, 0, "draw_rect", OPTION_DRAW_RECT, 0, 0, SAVED_NOT, nullptr, nullptr},
    {nullptr, READ_NONE, AT(timeout), {30, 0}, 1, "timeout", OPTION_INT, 1, 240, SAVED_NOT, nullptr, nullptr},
    {nullptr, READ_NONE, AT(headless), {0, 0}, 0, "headless", OPTION_SET, 0, 0, SAVED_NOT, nullptr, nullptr},
};
#undef AT
#undef AT1

// The offset counts bytes, hence the step through char * before the cast. For pairs and the
// rectangle the result is the first element, and callers index on from it.
static int32_t *int_field(cconfig_t &c, const vorn_setting &s) { return (int32_t *)((char *)&c + s.at); }
static char *text_field(cconfig_t &c, const vorn_setting &s) { return (char *)&c + s.at; }

// Clears the whole record, including loaded and both paths, so calling it after a load or an
// argument pass discards their values.
void vorn_config_default(void) {
    memset(&cconfig, 0, sizeof cconfig);
    // These two fields have no row in the table, so their defaults are set by hand.
    cconfig.reserved_32 = 32;
    cconfig.aspect_fit = 1;
    for (const vorn_setting &s : settings)
        for (int i = 0; i < s.defaults; i++) int_field(cconfig, s)[i] = s.default_value[i];
}

// Writes one value into the live record. With the range 0..256, "-sound 300" stores 256; where lo
// and hi are both 0, as for width, the number from atoi is stored as it is.
static void apply_option(const vorn_setting &s, const char *word) {
    int v = atoi(word);
    switch (s.option_kind) {
    case OPTION_NONE: break;
    case OPTION_INT: *int_field(cconfig, s) = s.hi > s.lo ? (v < s.lo ? s.lo : v > s.hi ? s.hi : v) : v; break;
    case OPTION_TEXT:
        // An over-long folder would be cut into another folder: refuse it.
        if (strlen(word) < VORN_CONFIG_PATH_SIZE) copy_bounded(text_field(cconfig, s), VORN_CONFIG_PATH_SIZE, word);
        break;
    case OPTION_SET: *int_field(cconfig, s) = 1; break;
    case OPTION_DRAW_RECT: {
        // sscanf leaves the parts it can't read alone, so "10,20" gives 10, 20, 4096, 4096. All
        // four numbers are then copied, which needs a field of four int32_t.
        int r[4] = {0, 0, 4096, 4096};
        sscanf(word, "%d,%d,%d,%d", &r[0], &r[1], &r[2], &r[3]);
        memcpy(int_field(cconfig, s), r, sizeof r);
        break;
    }
    }
}

int vorn_ends_argument_list(const char *word) { return word[0] == '&' || word[0] == '|' || word[0] == '>'; }

// Works as a two-step reader: a word with a dash selects a row, and the next plain word is applied
// to it. "-width 800 -height 600" thus sets both halves of window_size, and a plain word with no
// option waiting is ignored.
void vorn_process_arguments(int argc, char **argv) {
    if (!argv) return;
    const vorn_setting *pending = nullptr;
    // Starts at 1 because argv[0] is the program's own name.
    for (int i = 1; i < argc; i++) {
        const char *w = argv[i];
        if (!w) break;
        if (vorn_ends_argument_list(w)) break;
        if (w[0] == '-') {
            for (const vorn_setting &s : settings)
                if (s.option && strncmp(w + 1, s.option, strlen(s.option)) == 0) pending = &s;
            continue;
        }
        // The field changes only once the value word arrives, so an option that ends the list has
        // no effect. Clearing pending afterwards keeps a second plain word from overwriting the
        // value.
        if (pending) {
            apply_option(*pending, w);
            pending = nullptr;
        }
    }
}

// ---- config.txt -----------------------------------------------------------
static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Tries the application data folder, then the virtual disk, then the program's folder, and returns
// the first that opens or null. On disk, a plain FILE probes the path first and is closed before
// vorn_fopen opens it as a vorn_file. The caller closes the result.
static vorn_file *open_for_reading(void) {
    char path[1024];
    vorn_prefix_with_appdata_path("config.txt", path);
    FILE *fp = vorn_fopen_regular(path, "rb");
    vorn_file *f = nullptr;
    if (fp) {
        fclose(fp);
        f = vorn_fopen(path, "rb");
    }
    if (!f) f = vorn_fopen_vdisk("config.txt", "rb");
    if (!f) {
        vorn_prefix_with_program_path("config.txt", path);
        fp = vorn_fopen_regular(path, "rb");
        if (fp) {
            fclose(fp);
            f = vorn_fopen(path, "rb");
        }
    }
    if (!f) f = vorn_fopen_vdisk("config.txt", "rb");
    return f;
}

// strncmp stops at the line's terminator, so a line shorter than the key can't match. After a
// match, line + strlen(key) is therefore still inside the string.
static int key_is(const char *line, const char *key) { return strncmp(line, key, strlen(key)) == 0; }

// Text that doesn't start with a number leaves the old value, which is how a default survives a
// damaged line.
static void read1(const char *s, int32_t *a) {
    int v;
    if (sscanf(s, " %d", &v) == 1) *a = v;
}

// Each half is stored only if it was read: "window_size 800" changes the width and keeps the
// height.
static void read2(const char *s, int32_t *a, int32_t *b) {
    int x, y;
    int n = sscanf(s, " %d %d", &x, &y);
    if (n >= 1) *a = x;
    if (n >= 2) *b = y;
}

// After a key, the text one character past its end (or the end of the line).
static const char *after(const char *line, const char *key) {
    size_t n = strlen(key);
    // A line that ends right at its key has no separator to skip, so the result stays on the
    // terminator instead of stepping past it.
    return line[n] ? line + n + 1 : line + n;
}

// The first row whose key begins the line takes it, even if its value can't be parsed. Blank lines
// and // comments match no key, so they reach the application's hook too, which has to ignore them
// itself.
static void take_line(const char *line) {
    for (const vorn_setting &s : settings) {
        if (!s.name || s.read == READ_NONE || !key_is(line, s.name)) continue;
        const char *rest = line + strlen(s.name);
        // Only the number cases use this pointer; text rows take theirs from text_field.
        int32_t *v = int_field(cconfig, s);
        switch (s.read) {
        case READ_NONE: break;
        case READ_INT: read1(rest, v); break;
        case READ_INT_AFTER: read1(after(line, s.name), v); break;
        case READ_PAIR:
            read2(rest, &v[0], &v[1]);
            if (s.at == offsetof(cconfig_t, window_position))
                vorn_debugf("new window position: %d, %d\n", cconfig.window_position[0], cconfig.window_position[1]);
            break;
        // One line fills both sizes: "video_mode 640 480" sets the window and the screen to 640 by
        // 480. Lines apply in file order, so a later window_size or screen_size line replaces its
        // part.
        case READ_VIDEO_MODE:
            read2(rest, &cconfig.window_size[0], &cconfig.window_size[1]);
            read2(rest, &cconfig.screen_size[0], &cconfig.screen_size[1]);
            break;
        case READ_TEXT_AFTER: {
            const char *t = vorn_trim(after(line, s.name));
            if (strlen(t) < VORN_CONFIG_PATH_SIZE) copy_bounded(text_field(cconfig, s), VORN_CONFIG_PATH_SIZE, t);
            break;
        }
        }
        return;
    }
    if (vorn_load_config_func) vorn_load_config_func(line);
}

// Without a file, the record and its loaded flag stay as they were. Lines overwrite fields one by
// one, so settings that the file doesn't mention keep their current values.
void vorn_config_load(void) {
    vorn_file *f = open_for_reading();
    if (!f) return;
    vorn_debug("Found config.txt\n");
    vorn_debug(">\n");
    char line[256];
    int number = 0;
    for (;;) {
        char *got;
        if (f->kind == VORN_FILE_DISK)
            got = fgets(line, 255, f->handle);  // at most 254 characters
        else
            got = vorn_fgets_sensitive(line, 255, f);
        if (!got) break;
        // Strips both end characters, so files with CR LF endings read the same as those with LF
        // and no line end gets into a path or the application's hook.
        size_t n = strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
        // Blank and comment lines are neither logged nor counted, so the number in the log isn't
        // the line's position in the file.
        if (n > 0 && line[0] != '/') vorn_debugf("%02d %s\n", ++number, line);
        take_line(line);
    }
    vorn_debug("<\n");
    // Limits are applied once, after the last line, so they hold whatever the order or repetition
    // of keys: a foreground_sleep_ms of 5000 ends up as 200.
    cconfig.foreground_sleep_ms = clamp(cconfig.foreground_sleep_ms, 0, 200);
    cconfig.background_sleep_ms = clamp(cconfig.background_sleep_ms, 0, 200);
    cconfig.sound_volume = clamp(cconfig.sound_volume, 0, 256);
    cconfig.music_volume = clamp(cconfig.music_volume, 0, 256);
    // An out-of-range size goes back to the default rather than to the nearest limit: 256, 16384
    // and also 0 all become 1024.
    if (cconfig.mix_buffer_size < 512 || cconfig.mix_buffer_size > 8192) cconfig.mix_buffer_size = 1024;
    vorn_fclose(f);
    cconfig.loaded = 1;
}

void vorn_config_save(void) {
    // The window's mode can change while running, so it is fetched now, before its SAVED_NOW row
    // is written.
    cconfig.windowed = vorn_get_windowed();
    // tmp is larger than path to leave room for what the temporary name adds.
    char path[1024], tmp[1040];
    vorn_prefix_with_appdata_path("config.txt", path);
    // Written beside and renamed over it, so a kill or a failed write at exit
    // leaves the old file whole.
    vorn_file *f = vorn_fopen_beside(path, "wb", tmp, sizeof tmp);
    if (!f) return;
    FILE *o = f->handle;
    const char *dash = "// - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n";
    fputs(dash, o);
    fprintf(o, "// Configuration for %s\n// \n", vorn_state.application_title);
    fputs("// config.txt is read on startup and saved on exit.\n", o);
    fputs("// To generate the default config.txt, delete this file.\n// \n", o);
    fputs(dash, o);
    for (const vorn_setting &s : settings) {
        // This also skips every row with a null name, which must never reach the %s below.
        if (s.saved == SAVED_NOT) continue;
        // SAVED_NOW rows keep changes made during the run, such as the volumes. SAVED_LOADED rows
        // come from the snapshot, so a -width given for one run need not end up in the file.
        cconfig_t &from = s.saved == SAVED_NOW ? cconfig : cconfig0;
        if (s.before) fputs(s.before, o);
        if (s.read == READ_TEXT_AFTER)
            fprintf(o, "%s %s", s.name, text_field(from, s));
        else if (s.read == READ_PAIR)
            fprintf(o, "%s %d %d", s.name, int_field(from, s)[0], int_field(from, s)[1]);
        else
            fprintf(o, "%s %d", s.name, *int_field(from, s));
        // Every saved row needs a tail, since it isn't tested for null and holds the line's
        // newline. The tail of desktop_path carries no // remark because the reader takes the rest
        // of the line as the path.
        fputs(s.tail, o);
    }
    fputs("\n\n// :: \n\n", o);
    // Lines written here come back through the load hook, provided that none of them begins with a
    // key of the table, which would claim it first.
    if (vorn_save_config_func) vorn_save_config_func(f);
    vorn_fclose_beside(f, tmp, path, 1);
}
