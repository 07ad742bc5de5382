#pragma once
// The preprocessor of cart code, and the masked search it uses.
#include <stddef.h>

#define ZENTO_PREPROCESS_BUFFER 0x20000

// Rewrites cart shorthand into plain script text, dropping comments but
// keeping every line break where it is, so that each token of the output
// stands on the line of the input it came from. Returns 0, or -1 when the
// output would not fit in cap bytes (out then holds the whole statements
// that fit, terminated).
int zento_preprocess(const char *code, char *out, size_t cap);

const char *pstrstr(const char *text, const char *pattern, const char *mask);
