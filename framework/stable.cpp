// String tables. Both text forms are read line by line with the line limit of
// the key-and-text form; a longer line continues as the next line.
#include "framework/stable.h"

#include <string.h>

#include "framework/memory.h"

// Parses two text formats into a table of keys and strings and answers lookups by key name. The
// strings of all keys share one array in file order: first[k] is where key k begins, and its run
// ends where the next key begins or at string_count. A string therefore belongs to the key added
// last, and strings must be added before the next key. Both loaders go through add_key_n and
// add_string_n, while lookups go through find_key and key_strings and fall back to the " " below.
const char vorn_no_stable_string[] = " ";

#define STABLE_LINE 1023  // 1,022 characters and the terminator

static char *copy_text(const char *s, size_t n) {
    char *c = (char *)vorn_malloc(n + 1);
    if (!c) return nullptr;
    memcpy(c, s, n);
    c[n] = 0;
    return c;
}

static stable *new_stable(void) {
    stable *t = (stable *)vorn_malloc(sizeof(stable));
    if (!t) return nullptr;
    memset(t, 0, sizeof *t);
    vorn_items_created++;
    return t;
}

void vorn_destroy_stable(stable *t) {
    if (!t) return;
    for (int i = 0; i < t->key_count; i++) vorn_free(t->keys[i]);
    for (int i = 0; i < t->string_count; i++) vorn_free(t->strings[i]);
    vorn_free(t->keys);
    vorn_free(t->strings);
    vorn_free(t->first);
    vorn_free(t);
    vorn_items_created--;
}

// Only the last key is compared: names a, a make one entry, but a, b, a make three, and find_key
// then stops at the first a.
static void add_key_n(stable *t, const char *name, size_t n) {
    if (!t) return;
    if (t->key_count > 0) {
        const char *last = t->keys[t->key_count - 1];
        if (strlen(last) == n && memcmp(last, name, n) == 0) return;  // the key continues
    }
    if (t->key_count == t->key_capacity) {
        int cap = t->key_capacity ? t->key_capacity * 2 : 16;
        char **k = (char **)vorn_realloc(t->keys, (size_t)cap * sizeof(char *));
        if (!k) return;
        t->keys = k;
        // keys and first grow as a pair. The capacity is raised only after both succeed, so a
        // failure here leaves keys larger than recorded, which does no harm.
        int32_t *f = (int32_t *)vorn_realloc(t->first, (size_t)cap * sizeof(int32_t));
        if (!f) return;
        t->first = f;
        t->key_capacity = cap;
    }
    char *c = copy_text(name, n);
    if (!c) return;
    t->keys[t->key_count] = c;
    // The new key starts with an empty run; the strings added next fall into it.
    t->first[t->key_count] = t->string_count;
    t->key_count++;
}

void add_key(stable *t, const char *name) {
    if (name) add_key_n(t, name, strlen(name));
}

// The returned copy stays owned by the table and is freed by vorn_destroy_stable.
static char *add_string_n(stable *t, const char *text, size_t n) {
    if (!t) return nullptr;
    if (t->string_count == t->string_capacity) {
        int cap = t->string_capacity ? t->string_capacity * 2 : 32;
        char **s = (char **)vorn_realloc(t->strings, (size_t)cap * sizeof(char *));
        if (!s) return nullptr;
        t->strings = s;
        t->string_capacity = cap;
    }
    char *c = copy_text(text, n);
    if (!c) return nullptr;
    t->strings[t->string_count++] = c;
    return c;
}

char *add_string(stable *t, const char *text) { return text ? add_string_n(t, text, strlen(text)) : nullptr; }

static int find_key(stable *t, const char *key) {
    if (!t || !key) return -1;
    for (int k = 0; k < t->key_count; k++)
        if (strcmp(t->keys[k], key) == 0) return k;
    return -1;
}

// With first = {0, 3} and string_count 5, key 0 has 3 strings and key 1 has 2. k must be a valid
// index.
static int key_strings(stable *t, int k) {
    int end = k + 1 < t->key_count ? t->first[k + 1] : t->string_count;
    return end - t->first[k];
}

const char *vorn_sts(stable *t, const char *key, int i) {
    int k = find_key(t, key);
    if (k < 0 || i < 0 || i >= key_strings(t, k)) return vorn_no_stable_string;
    return t->strings[t->first[k] + i];
}

int cdict_entries(stable *t, const char *key) {
    int k = find_key(t, key);
    return k < 0 ? 0 : key_strings(t, k);
}

static inline bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Steps to the first name character; null when a "/" or the end comes first.
static const char *find_name(const char *p) {
    while (*p && !name_char(*p)) {
        if (*p == '/') return nullptr;
        p++;
    }
    return *p ? p : nullptr;
}

// "hp: 10 20" stores the single string "10 20", "hp:: 10 20" stores "10" and "20", and "hp=5"
// stores "=5" with its sign.
static void read_config_line(stable *t, const char *line) {
    const char *p = find_name(line);
    if (!p) return;
    const char *k = p;
    while (name_char(*p)) p++;
    add_key_n(t, k, (size_t)(p - k));
    if (!*p) return;
    bool words;
    if (p[0] == ':' && p[1] == ':')
        words = true;
    else if (p[0] == ':' || p[0] == ' ')
        words = false;
    else {
        add_string(t, p);
        return;
    }
    while (*p == ' ' || *p == ':') p++;
    if (!words) {
        // A key with no text after it stays in the table with no strings.
        if (*p) add_string(t, p);
        return;
    }
    while (*p) {
        while (*p == ' ') p++;
        const char *w = p;
        while (*p && *p != ' ') p++;
        if (p > w) add_string_n(t, w, (size_t)(p - w));
    }
}

stable *vorn_load_stable_config(const char *path) {
    vorn_file *f = vorn_fopen(path, "r");
    if (!f) return nullptr;
    stable *t = new_stable();
    char line[STABLE_LINE];
    // Without a table the loop is skipped, but the file is still closed below.
    while (t && vorn_fgets_sensitive(line, sizeof line, f)) {
        if (!line[0] || line[0] == '/') continue;
        read_config_line(t, line);
    }
    vorn_fclose(f);
    return t;
}

// Alternates between looking for a key line and reading strings until a "}". Whatever follows the
// name on the key line is ignored. The stream stays open for the caller to close.
stable *vorn_load_stable_from_file(vorn_file *f) {
    if (!f) return nullptr;
    stable *t = new_stable();
    if (!t) return nullptr;
    char line[STABLE_LINE];
    bool block = false;
    while (vorn_fgets_sensitive(line, sizeof line, f)) {
        if (!line[0] || line[0] == '/') continue;
        if (!block) {
            const char *p = find_name(line);
            if (!p) continue;
            const char *k = p;
            while (name_char(*p)) p++;
            add_key_n(t, k, (size_t)(p - k));
            block = true;
            continue;
        }
        const char *p = line;
        while (p) {
            // Tested before the quotes, so the closing brace belongs on a line of its own.
            if (strchr(p, '}')) {
                block = false;
                break;
            }
            const char *q = strchr(p, '"');
            if (!q) break;
            q++;
            const char *e = strchr(q, '"');
            // A string without a closing quote runs to the end of the line.
            size_t n = e ? (size_t)(e - q) : strlen(q);
            add_string_n(t, q, n);
            p = e ? e + 1 : nullptr;
        }
    }
    return t;
}

stable *vorn_load_stable(const char *path) {
    vorn_file *f = vorn_fopen(path, "r");
    if (!f) return nullptr;
    stable *t = vorn_load_stable_from_file(f);
    vorn_fclose(f);
    return t;
}
