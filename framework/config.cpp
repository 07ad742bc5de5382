// The configuration record, config.txt and the framework options.
#include "framework/config.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "framework/log.h"
#include "framework/main.h"
#include "framework/platform/system.h"
#include "framework/platform/video.h"
#include "framework/pod.h"

cconfig_t cconfig;
cconfig_t cconfig0;
vorn_load_config_func_t vorn_load_config_func = nullptr;
vorn_save_config_func_t vorn_save_config_func = nullptr;

void vorn_set_load_config_func(vorn_load_config_func_t f) { vorn_load_config_func = f; }
void vorn_set_save_config_func(vorn_save_config_func_t f) { vorn_save_config_func = f; }

void vorn_config_default(void) {
    memset(&cconfig, 0, sizeof cconfig);
    cconfig.reserved_32 = 32;
    cconfig.sound_volume = 256;
    cconfig.music_volume = 256;
    cconfig.foreground_sleep_ms = 5;
    cconfig.background_sleep_ms = 20;
    cconfig.window_position[0] = -1;
    cconfig.window_position[1] = -1;
    cconfig.mix_buffer_size = 1024;
    cconfig.windib = -1;
    cconfig.fullscreen_method = 1;
    cconfig.pixel_perfect = -1;
    cconfig.aspect_fit = 1;
    cconfig.timeout = 30;
}

static void copy_bounded(char *out, size_t size, const char *text) {
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = 0;
}

enum {
    OPT_NONE,
    OPT_WIDTH,
    OPT_HEIGHT,
    OPT_SHOW_FPS,
    OPT_WINDOWED,
    OPT_WINDOW_X,
    OPT_WINDOW_Y,
    OPT_FRAMELESS,
    OPT_FULLSCREEN_METHOD,
    OPT_FOREGROUND_SLEEP,
    OPT_SOUND,
    OPT_MUSIC,
    OPT_MIX_BUFFER,
    OPT_SOFTWARE_BLIT,
    OPT_HOME,
    OPT_DESKTOP,
    OPT_PIXEL_PERFECT,
    OPT_DRAW_RECT,
    OPT_TIMEOUT,
    OPT_HEADLESS,
    OPT_BACKGROUND_SLEEP,
    OPT_EMULATE_TEXTINPUT,
};

static const struct {
    const char *name;
    int opt;
} options[] = {
    {"width", OPT_WIDTH},
    {"height", OPT_HEIGHT},
    {"show_fps", OPT_SHOW_FPS},
    {"windowed", OPT_WINDOWED},
    {"window_x", OPT_WINDOW_X},
    {"window_y", OPT_WINDOW_Y},
    {"frameless", OPT_FRAMELESS},
    {"fullscreen_method", OPT_FULLSCREEN_METHOD},
    {"foreground_sleep_ms", OPT_FOREGROUND_SLEEP},
    {"sound_volume", OPT_SOUND},
    {"sound", OPT_SOUND},
    {"music_volume", OPT_MUSIC},
    {"music", OPT_MUSIC},
    {"mix_buffer_size", OPT_MIX_BUFFER},
    {"software_blit", OPT_SOFTWARE_BLIT},
    {"home", OPT_HOME},
    {"desktop", OPT_DESKTOP},
    {"pixel_perfect", OPT_PIXEL_PERFECT},
    {"draw_rect", OPT_DRAW_RECT},
    {"timeout", OPT_TIMEOUT},
    {"headless", OPT_HEADLESS},
    {"background_sleep_ms", OPT_BACKGROUND_SLEEP},
    {"emulate_textinput", OPT_EMULATE_TEXTINPUT},
};

static void apply_option(int opt, const char *word) {
    int v = atoi(word);
    switch (opt) {
    case OPT_WIDTH: cconfig.window_size[0] = v; break;
    case OPT_HEIGHT: cconfig.window_size[1] = v; break;
    case OPT_SHOW_FPS: cconfig.show_fps = v; break;
    case OPT_WINDOWED: cconfig.windowed = v; break;
    case OPT_WINDOW_X: cconfig.window_position[0] = v; break;
    case OPT_WINDOW_Y: cconfig.window_position[1] = v; break;
    case OPT_FRAMELESS: cconfig.frameless = v; break;
    case OPT_FULLSCREEN_METHOD: cconfig.fullscreen_method = v; break;
    case OPT_FOREGROUND_SLEEP: cconfig.foreground_sleep_ms = v; break;
    // clamped like the file's values: the mixer multiplies by them
    case OPT_SOUND: cconfig.sound_volume = v < 0 ? 0 : v > 256 ? 256 : v; break;
    case OPT_MUSIC: cconfig.music_volume = v < 0 ? 0 : v > 256 ? 256 : v; break;
    case OPT_MIX_BUFFER: cconfig.mix_buffer_size = v; break;
    case OPT_SOFTWARE_BLIT: cconfig.software_blit = v; break;
    case OPT_HOME:
        // An over-long folder would be cut into another folder: refuse it.
        if (strlen(word) < sizeof cconfig.home) copy_bounded(cconfig.home, sizeof cconfig.home, word);
        break;
    case OPT_DESKTOP:
        if (strlen(word) < sizeof cconfig.desktop_path)
            copy_bounded(cconfig.desktop_path, sizeof cconfig.desktop_path, word);
        break;
    case OPT_PIXEL_PERFECT: cconfig.pixel_perfect = v; break;
    case OPT_DRAW_RECT: {
        int r[4] = {0, 0, 4096, 4096};
        sscanf(word, "%d,%d,%d,%d", &r[0], &r[1], &r[2], &r[3]);
        memcpy(cconfig.draw_rect, r, sizeof r);
        break;
    }
    case OPT_TIMEOUT: cconfig.timeout = v < 1 ? 1 : v > 240 ? 240 : v; break;
    case OPT_HEADLESS: cconfig.headless = 1; break;
    case OPT_BACKGROUND_SLEEP: cconfig.background_sleep_ms = v; break;
    case OPT_EMULATE_TEXTINPUT: cconfig.emulate_textinput = v; break;
    }
}

void vorn_process_arguments(int argc, char **argv) {
    if (!argv) return;
    int pending = OPT_NONE;
    for (int i = 1; i < argc; i++) {
        const char *w = argv[i];
        if (!w) break;
        if (w[0] == '&' || w[0] == '|' || w[0] == '>') break;
        if (w[0] == '-') {
            for (const auto &o : options)
                if (strncmp(w + 1, o.name, strlen(o.name)) == 0) pending = o.opt;
            continue;
        }
        if (pending != OPT_NONE) {
            apply_option(pending, w);
            pending = OPT_NONE;
        }
    }
}

// ---- config.txt -----------------------------------------------------------
static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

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

static int key_is(const char *line, const char *key) { return strncmp(line, key, strlen(key)) == 0; }

static void read1(const char *s, int32_t *a) {
    int v;
    if (sscanf(s, " %d", &v) == 1) *a = v;
}

static void read2(const char *s, int32_t *a, int32_t *b) {
    int x, y;
    int n = sscanf(s, " %d %d", &x, &y);
    if (n >= 1) *a = x;
    if (n >= 2) *b = y;
}

// After a key, the text one character past its end (or the end of the line).
static const char *after(const char *line, const char *key) {
    size_t n = strlen(key);
    return line[n] ? line + n + 1 : line + n;
}

static void take_line(const char *line) {
    struct int_key {
        const char *key;
        int32_t *field;
    };
    if (key_is(line, "video_mode")) {
        read2(line + 10, &cconfig.window_size[0], &cconfig.window_size[1]);
        read2(line + 10, &cconfig.screen_size[0], &cconfig.screen_size[1]);
        return;
    }
    if (key_is(line, "window_size")) return read2(line + 11, &cconfig.window_size[0], &cconfig.window_size[1]);
    if (key_is(line, "screen_size")) return read2(line + 11, &cconfig.screen_size[0], &cconfig.screen_size[1]);
    const int_key simple[] = {
        {"windowed", &cconfig.windowed},
        {"foreground_sleep_ms", &cconfig.foreground_sleep_ms},
        {"background_sleep_ms", &cconfig.background_sleep_ms},
        {"sound_volume", &cconfig.sound_volume},
        {"music_volume", &cconfig.music_volume},
        {"mix_buffer_size", &cconfig.mix_buffer_size},
        {"windib", &cconfig.windib},
        {"opengl_blit", &cconfig.opengl_blit},
        {"show_fps", &cconfig.show_fps},
        {"large_window", &cconfig.large_window},
        {"frameless", &cconfig.frameless},
    };
    for (const auto &k : simple)
        if (key_is(line, k.key)) return read1(line + strlen(k.key), k.field);
    if (key_is(line, "window_position")) {
        read2(line + 15, &cconfig.window_position[0], &cconfig.window_position[1]);
        vorn_debugf("new window position: %d, %d\n", cconfig.window_position[0], cconfig.window_position[1]);
        return;
    }
    if (key_is(line, "sessions")) return read1(after(line, "sessions"), &cconfig.sessions);
    if (key_is(line, "rmb_key")) return read1(after(line, "rmb_key"), &cconfig.rmb_key);
    if (key_is(line, "desktop_path")) {
        const char *t = vorn_trim(after(line, "desktop_path"));
        if (strlen(t) < sizeof cconfig.desktop_path)
            copy_bounded(cconfig.desktop_path, sizeof cconfig.desktop_path, t);
        return;
    }
    if (key_is(line, "fullscreen_method")) return read1(line + 17, &cconfig.fullscreen_method);
    if (key_is(line, "emulate_textinput")) return read1(line + 17, &cconfig.emulate_textinput);
    if (vorn_load_config_func) vorn_load_config_func(line);
}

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
        size_t n = strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
        if (n > 0 && line[0] != '/') vorn_debugf("%02d %s\n", ++number, line);
        take_line(line);
    }
    vorn_debug("<\n");
    cconfig.foreground_sleep_ms = clamp(cconfig.foreground_sleep_ms, 0, 200);
    cconfig.background_sleep_ms = clamp(cconfig.background_sleep_ms, 0, 200);
    cconfig.sound_volume = clamp(cconfig.sound_volume, 0, 256);
    cconfig.music_volume = clamp(cconfig.music_volume, 0, 256);
    if (cconfig.mix_buffer_size < 512 || cconfig.mix_buffer_size > 8192) cconfig.mix_buffer_size = 1024;
    vorn_fclose(f);
    cconfig.loaded = 1;
}

void vorn_config_save(void) {
    cconfig.windowed = vorn_get_windowed();
    char path[1024], tmp[1040];
    vorn_prefix_with_appdata_path("config.txt", path);
    // Written beside and renamed over it, so a kill or a failed write at exit
    // leaves the old file whole.
    vorn_file *f = vorn_fopen_beside(path, "wb", tmp, sizeof tmp);
    if (!f) return;
    FILE *o = f->handle;
    const cconfig_t &c = cconfig, &c0 = cconfig0;
    const char *dash = "// - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n";
    fputs(dash, o);
    fprintf(o, "// Configuration for %s\n// \n", vorn_state.application_title);
    fputs("// config.txt is read on startup and saved on exit.\n", o);
    fputs("// To generate the default config.txt, delete this file.\n// \n", o);
    fputs(dash, o);
    fputs("\n\n// :: Video Settings\n\n", o);
    fprintf(o, "window_size %d %d // window width, height\n", c0.window_size[0], c0.window_size[1]);
    fprintf(o, "screen_size %d %d // screen width, height (stretched to window) \n", c0.screen_size[0], c0.screen_size[1]);
    fprintf(o, "show_fps %d // Draw frames per second in the corner\n", c0.show_fps);
    fputs("\n\n// :: Window Settings\n\n", o);
    fprintf(o, "windowed %d // 1 to start up in windowed mode\n", c.windowed);
    fprintf(o, "window_position %d %d // x and y position of window, or -1, -1 to let the window manager decide\n",
            c.window_position[0], c.window_position[1]);
    fprintf(o, "frameless %d // 1 to use a window with no frame\n", c0.frameless);
    fprintf(o, "fullscreen_method %d // 0 maximized window (linux)  1 borderless desktop-sized window  2 fullscreen\n",
            c.fullscreen_method);
    fputs("\n\n// :: System Settings\n\n", o);
    fprintf(o, "foreground_sleep_ms %d // number of milliseconds to sleep each frame. Try 10 to conserve battery power\n\n",
            c0.foreground_sleep_ms);
    fprintf(o, "background_sleep_ms %d // number of milliseconds to sleep each frame when running in the background\n\n",
            c0.background_sleep_ms);
    fprintf(o, "sessions %d // number of times program has been run\n\n", c.sessions);
    fputs("// (scancode) hold this key down and left-click to simulate right-click\n", o);
    fprintf(o, "rmb_key %d // 0 for none  226 for LALT\n\n", c0.rmb_key);
    fputs("// 0:off  1: ignore SDL_TEXTINPUT and use SDL_GetKeyboardState instead (mapped to a US layout)\n", o);
    fprintf(o, "emulate_textinput %d \n\n", c0.emulate_textinput);
    fputs("// Desktop for saving screenshots etc. Defaults to $HOME/Desktop\n", o);
    fprintf(o, "desktop_path %s\n\n", c0.desktop_path);
    fputs("\n\n// :: Audio Settings\n\n", o);
    fprintf(o, "sound_volume %d // 0..256\n", c.sound_volume);
    fprintf(o, "music_volume %d // 0..256\n", c.music_volume);
    fprintf(o, "mix_buffer_size %d // usually 1024. Try 2048 if you get choppy sound\n", c.mix_buffer_size);
    fputs("\n\n// :: \n\n", o);
    if (vorn_save_config_func) vorn_save_config_func(f);
    vorn_fclose_beside(f, tmp, path, 1);
}
