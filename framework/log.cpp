// The debug log.
#include "framework/log.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "framework/config.h"
#include "framework/main.h"
#include "framework/platform/system.h"
#include "framework/stream.h"

int vorn_debug_indentation = 0;
char vorn_debug_string[VORN_DEBUG_STRING_SIZE];

static void write_all(const char *text, size_t n) {
    if (vorn_state.log_file) fwrite(text, 1, n, vorn_state.log_file);
    if (vorn_state.log_file2) fwrite(text, 1, n, vorn_state.log_file2);
}

void vorn_debug(const char *text) {
    if (!text) return;
    size_t len = strnlen(text, VORN_DEBUG_MAX_LEN + 1);
    if (len > VORN_DEBUG_MAX_LEN) {
        static const char notice[] = "[debug string too long!]\n";
        write_all(notice, sizeof notice - 1);
        return;
    }
    if (*text == '<') {
        text++;
        if (vorn_debug_indentation > 0) vorn_debug_indentation--;
    }
    for (int i = 0; i < vorn_debug_indentation; i++) write_all("  ", 2);
    if (*text == '>') {
        text++;
        vorn_debug_indentation++;
    }
    write_all(text, strlen(text));
    if (vorn_state.log_file) fflush(vorn_state.log_file);
    if (vorn_state.log_file2) fflush(vorn_state.log_file2);
}

void vorn_vdebugf(const char *fmt, va_list ap) {
    char buf[VORN_DEBUG_STRING_SIZE];
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    if (n < 0) return;
    // A text cut at the buffer's size is still far over the log's limit, so
    // vorn_debug writes the notice for it.
    vorn_debug(buf);
}

void vorn_debugf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vorn_vdebugf(fmt, ap);
    va_end(ap);
}

// The second log lives in the XDG state folder: $XDG_STATE_HOME/<title>/<title>.log,
// by default ~/.local/state/<title>/<title>.log. With a home folder of its
// own (-home) the program keeps every file there, this one too:
// <home>/<title>.log.
static int state_log_path(char *out, size_t size) {
    const char *title = vorn_state.application_title;
    if (cconfig.home[0] && cconfig.home[0] != ' ') {
        char name[1024];
        int n = snprintf(name, sizeof name, "%s.log", title);
        if (n < 0 || n >= (int)sizeof name || size < 1024) return 0;
        vorn_prefix_with_appdata_path(name, out);
        return out[0] != 0;
    }
    const char *xdg = getenv("XDG_STATE_HOME");
    const char *home = getenv("HOME");
    char dir[1024];
    int n;
    if (!home || !*home) return 0;  // no home: only log.txt
    if (xdg && *xdg == '/')
        n = snprintf(dir, sizeof dir, "%s/%s", xdg, title);
    else
        n = snprintf(dir, sizeof dir, "%s/.local/state/%s", home, title);
    if (n < 0 || n >= (int)sizeof dir) return 0;
    if (vorn_mkdir_parents(dir) != 0) return 0;
    n = snprintf(out, size, "%s/%s.log", dir, title);
    return n > 0 && n < (int)size;
}

// A log in whose place stands a FIFO (its open would hold up the start until
// someone read it) or some other special file is skipped, and said so on
// standard error and in the other log.
static FILE *open_log(const char *path, bool *refused) {
    FILE *f = vorn_fopen_write_regular(path, "w");
    *refused = !f && errno == EINVAL;
    if (*refused) fprintf(stderr, "not a regular file, no log written: %s\n", path);
    return f;
}

void vorn_open_logs(void) {
    char path[1024], path2[1024];
    bool refused = false, refused2 = false;  // the second's refusal is logged in the first
    vorn_prefix_with_appdata_path("log.txt", path);
    vorn_state.log_file = path[0] ? open_log(path, &refused) : nullptr;
    if (state_log_path(path2, sizeof path2)) vorn_state.log_file2 = open_log(path2, &refused2);
    if (refused) vorn_debugf("not a regular file, no log written: %s\n", path);
}

void vorn_close_logs(void) {
    if (vorn_state.log_file) fclose(vorn_state.log_file);
    if (vorn_state.log_file2) fclose(vorn_state.log_file2);
    vorn_state.log_file = nullptr;
    vorn_state.log_file2 = nullptr;
}
