// Threads, time and dates, the clipboard, and the platform's log helpers.
#include "framework/platform/system.h"
#include "framework/platform/plat_internal.h"
#include "framework/vorn.h"

#include <SDL.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

// Thin services over the C library and SDL: log text, bounded string building, threads, a
// millisecond clock, calendar dates and the clipboard. The string helpers cut text to fit its
// buffer, and the append is built on the copy. Time starts from a base read once at start-up,
// unless a replacement clock has been set. Clipboard text passes through vorn_malloc blocks on its
// way between SDL, callers and files, so those blocks are released with vorn_free and not with
// SDL's own call.
void plat_log(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vorn_vdebugf(fmt, ap);
    va_end(ap);
}

// Text that does not fit is cut: with size 4, "abcdef" leaves "abc" and the zero byte. A null text
// gives an empty string.
void plat_copy(char *out, size_t size, const char *text) {
    if (!out || !size) return;
    if (!text) text = "";
    size_t n = strlen(text);
    if (n >= size) n = size - 1;
    memcpy(out, text, n);
    out[n] = 0;
}

void plat_append(char *out, size_t size, const char *text) {
    if (!out || !size) return;
    size_t used = strnlen(out, size);
    // strnlen returns size when the buffer holds no zero byte; there is then no end to append at,
    // and out is left as it was.
    if (used >= size) return;
    plat_copy(out + used, size - used, text);
}

// ---- threads --------------------------------------------------------------

vorn_thread *vorn_create_thread(int (*func)(void *)) {
    if (!func) return nullptr;
    vorn_thread *t = (vorn_thread *)vorn_malloc(sizeof(vorn_thread));
    if (!t) return nullptr;
    t->spare = 0;
    t->handle = SDL_CreateThread(func, "", nullptr);
    if (!t->handle) {
        vorn_free(t);
        return nullptr;
    }
    return t;
}

void vorn_destroy_thread(vorn_thread *thread) {
    if (!thread) return;
    // Detaching does not stop or wait for the function: it runs on, and SDL cleans up when it
    // ends. Only the record is freed here.
    if (thread->handle) SDL_DetachThread((SDL_Thread *)thread->handle);
    vorn_free(thread);
}

// ---- time -----------------------------------------------------------------

static uint32_t (*time_source)(void);

void vorn_set_time_source(uint32_t (*clock)(void)) { time_source = clock; }

// Milliseconds since the program started, and sleeps, straight from the C
// library's monotonic clock: a pass reads the time many times, and every call
// into the platform library after a sleep has its pages to walk in again.
static uint64_t monotonic_ms(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}
// Set during static initialization. The 32-bit difference from it wraps after about 49.7 days, so
// elapsed times should be taken as a signed difference.
static const uint64_t time_base_ms = monotonic_ms();

uint32_t vorn_get_time(void) { return time_source ? time_source() : (uint32_t)(monotonic_ms() - time_base_ms); }

void vorn_delay(int ms) {
    if (ms <= 0) return;
    timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the time left in t, so the next round
    // sleeps only the remainder.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void vorn_get_datetime(vorn_datetime *dt, int local) {
    if (!dt) return;
    dt->year = dt->month = dt->day = dt->hour = dt->minute = dt->second = 0;
    time_t now = time(nullptr);
    struct tm tmv;
    if (!(local ? localtime_r(&now, &tmv) : gmtime_r(&now, &tmv))) return;
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tmv);
    sscanf(text, "%d-%d-%d %d:%d:%d", &dt->year, &dt->month, &dt->day, &dt->hour, &dt->minute, &dt->second);
}

int vorn_get_date(int *year, int *month, int *day) {
    time_t now = time(nullptr);
    struct tm tmv;
    if (!localtime_r(&now, &tmv)) {
        vorn_debug("warning: vorn_get_date failed\n");
        return 0;
    }
    int y = tmv.tm_year + 1900, m = tmv.tm_mon + 1, d = tmv.tm_mday;
    if (year) *year = y;
    if (month) *month = m;
    if (day) *day = d;
    // The date packed in decimal digits: 7 March 2024 gives 20240307, so packed dates compare in
    // calendar order. The failure result is 0.
    return y * 10000 + m * 100 + d;
}

void vorn_print_date(int64_t t, char *text) {
    if (!text) return;
    text[0] = 0;
    time_t tt = (time_t)t;
    struct tm tmv;
    if (localtime_r(&tt, &tmv)) strftime(text, 32, "%Y-%m-%d %H:%M:%S", &tmv);
}

// ---- clipboard ------------------------------------------------------------

int vorn_has_clipboard_text(void) { return SDL_HasClipboardText() ? 1 : 0; }

char *vorn_get_clipboard_text(void) {
    char *s = SDL_GetClipboardText();
    if (!s) return nullptr;
    size_t n = strlen(s);
    // SDL's text must go back through SDL_free, so the caller gets a copy it can release with
    // vorn_free.
    char *copy = (char *)vorn_malloc(n + 1);
    if (copy) memcpy(copy, s, n + 1);
    SDL_free(s);
    return copy;
}

void vorn_set_clipboard_text(const char *text) { SDL_SetClipboardText(text ? text : ""); }

int vorn_load_clipboard_from_file(const char *path) {
    FILE *f = path ? vorn_fopen_regular(path, "rb") : nullptr;
    if (!f) return 1;
    // A longer file is cut at 1 MiB; the extra byte allocated below holds the terminator.
    const size_t cap = 1048576;
    char *buf = (char *)vorn_malloc(cap + 1);
    if (!buf) {
        fclose(f);
        return 1;
    }
    size_t n = fread(buf, 1, cap, f);
    fclose(f);
    buf[n] = 0;  // text up to the first zero byte
    vorn_set_clipboard_text(buf);
    vorn_free(buf);
    return 0;
}

int vorn_save_clipboard_to_file(const char *path) {
    if (!path || !vorn_has_clipboard_text()) return 1;
    char *text = vorn_get_clipboard_text();
    if (!text) return 1;
    // Written beside and renamed over it: a failed write keeps the old file.
    int r = vorn_write_file_beside(path, text, strlen(text));
    vorn_free(text);
    return r;
}

const char *vorn_get_error_plat(void) { return SDL_GetError(); }
void vorn_clear_error_plat(void) { SDL_ClearError(); }
