#pragma once
// The debug log: "log.txt" in the application data folder and a second copy in
// the state folder, both indented by the ">" and "<" markers of each text.
#include <stdarg.h>

#define VORN_DEBUG_STRING_SIZE 4096
#define VORN_DEBUG_MAX_LEN 512

extern int vorn_debug_indentation;
// Shared scratch buffer for callers that format before logging: fill it with
// snprintf(vorn_debug_string, sizeof vorn_debug_string, ...).
extern char vorn_debug_string[VORN_DEBUG_STRING_SIZE];

void vorn_debug(const char *text);
// Bounded formatted form of vorn_debug (own buffer, safe to call with
// vorn_debug_string as an argument).
void vorn_debugf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vorn_vdebugf(const char *fmt, va_list ap);

// Opens both log files for this run (emptied); called by vorn_init.
void vorn_open_logs(void);
void vorn_close_logs(void);
