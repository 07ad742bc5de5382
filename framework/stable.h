#pragma once
// String tables: key names that map to short lists of strings, read from a
// key-and-text file or a brace-block file.
#include <stdint.h>
#include "framework/stream.h"

struct stable {
    int32_t key_count;
    int32_t string_count;
    char **keys;     // each its own vorn_malloc copy
    char **strings;  // each its own copy, in file order
    int32_t *first;  // per key: index in strings of its first string
    int32_t key_capacity;
    int32_t string_capacity;
};

// " ": the answer of every failed lookup, so callers may copy it at once.
extern const char vorn_no_stable_string[];

// Lines "key: text", "key:: w1 w2", "key=rest"; null when the file cannot be
// opened (vdisk entries count).
stable *vorn_load_stable_config(const char *path);
// Brace blocks: a key line, then quoted strings up to a "}".
stable *vorn_load_stable(const char *path);
stable *vorn_load_stable_from_file(vorn_file *f);
void vorn_destroy_stable(stable *table);

// The i-th string of the first key of that name, else vorn_no_stable_string.
const char *vorn_sts(stable *table, const char *key, int i);
int cdict_entries(stable *table, const char *key);

void add_key(stable *table, const char *name);
char *add_string(stable *table, const char *text);
