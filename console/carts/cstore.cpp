// cstore and reload against other cart files, embedded carts, ".bin" images and the "[cart]" hex text.
#include "console/carts/cstore.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "console/carts/cart_files.h"
#include "console/carts/cart_types.h"
#include "console/carts/png_cart.h"
#include "console/machine/machine.h"
#include "console/machine/memory_map.h"
#include "console/shell/shell.h"
#include "framework/graphics/bitmap.h"
#include "framework/log.h"
#include "framework/memory.h"
#include "framework/platform/system.h"
#include "framework/stream.h"

// Moves byte ranges between the live cart's memory and cart files, and converts raw images and
// pictures to text and back. A store loads the target cart or picks a starting one, pokes the
// range into it and writes the whole file again. A reload loads the file and pokes the range into
// the live cart. Both work byte by byte through zento_peek and zento_poke and record the file name
// and a hold counter in pstate. Mounted embedded carts sit in a shared table, which a store to a
// new file searches for its starting content.
#define PATH_LEN 1024
// Covers addresses 0x0000 to 0x42FF, 17152 bytes. The cart's code is not part of it and has to be
// copied separately.
#define IMAGE_BYTES 0x4300

// Only the first embedded_carts entries are valid; later slots may still hold names from before a
// clear.
embedded_cart_entry hash_to_filename[EMBEDDED_CART_MAX];
int embedded_carts;

static bool has_png(const char *name) { return strstr(name, ".png") != nullptr; }

static bool file_exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

static zento_cart *read_cart(const char *file) {
    return has_png(file) ? load_zento_cart_png(file) : vorn_load_zento_cart(file);
}

int zento_cart_file_name_ok(const char *name) {
    if (!name || !*name || strlen(name) > 255) return 0;
    // The ".." test matches anywhere, so a name such as "a..b" is refused too, not just a step to
    // the parent folder.
    if (name[0] == '/' || strstr(name, "..") || strchr(name, '/') || strchr(name, '\\')) return 0;
    return !zento_is_tmp_name(name);
}

const char *zento_whole_name(const char *name, size_t len) { return name && !memchr(name, 0, len) ? name : nullptr; }

// The result lives in one static buffer, so the next call overwrites it; copy it to keep it. A
// name that is too long or a failed prefix gives an empty string, not null.
const char *get_sandboxed_cstore_filename(const char *name) {
    static char path[PATH_LEN];
    char rel[PATH_LEN];
    path[0] = 0;
    if (snprintf(rel, sizeof rel, "cstore/__%s.zn", name ? name : "") >= (int)sizeof rel) return path;
    if (!vorn_prefix_with_appdata_path(rel, path)) path[0] = 0;
    return path;
}

char *zento_prefix_with_cstore_path(const char *name, const char *prefix, char *out) {
    char rel[PATH_LEN];
    // snprintf returns the length it wanted, so a result of PATH_LEN or more means the path was
    // cut. A cut path would name another file, so out is emptied and null returned.
    if (snprintf(rel, sizeof rel, "cstore/%s%s", prefix, name) >= (int)sizeof rel) {
        out[0] = 0;
        return nullptr;
    }
    return vorn_prefix_with_appdata_path(rel, out);
}

// A copy of a cart's whole record.
static zento_cart *copy_of(zento_cart *cart) {
    zento_cart *copy = vorn_create_zento_cart();
    // A null cart still yields a new cart, just without copied content.
    if (!copy || !cart) return copy;
    memcpy(copy->code, cart->code, ZENTO_CODE_BUFFER_SIZE);
    for (int a = 0; a < IMAGE_BYTES; a++) zento_poke(nullptr, copy, a, zento_peek(nullptr, cart, a));
    copy->version = cart->version;
    return copy;
}

// What a store under a cart's hash starts from: that cart. Its whole image is
// laid over the cart at every install, so only what was stored may differ
// from it: the loaded cart for its own store (also_rom), an embedded cart for
// the store that stands in for its file. Any other new file starts empty.
static zento_cart *first_store_of(const char *file, int also_rom) {
    if (also_rom && pitem) return copy_of(pitem);
    for (int i = 0; i < embedded_carts; i++) {
        // The table holds bare hashes while file is a full path, so each hash is expanded to its
        // store path before comparing.
        if (strcmp(get_sandboxed_cstore_filename(hash_to_filename[i].hash), file) != 0) continue;
        vorn_file *f = vorn_fopen_vdisk(hash_to_filename[i].filename, "rb");
        zento_cart *cart = f ? vorn_load_zento_cart_from_file(f) : nullptr;
        vorn_fclose(f);
        if (cart) return cart;
    }
    return vorn_create_zento_cart();
}

// The name is registered before any file is touched, so a store that fails later still uses up one
// of the allowed entries. A len of 0 copies nothing but still writes the file.
int cstore_cart_partial(const char *file, int dest, int src, int len, int also_rom) {
    if (zento_is_tmp_name(file)) return 2;  // a half file is no cart, as for reload
    char entry[PATH_LEN + 2];
    snprintf(entry, sizeof entry, "|%s", file);
    size_t used = strnlen(app.cstore_names, ZENTO_CSTORE_NAMES_LEN);
    // "|name" must match a whole entry, not the front of a longer one
    bool known = false;
    // With the list "|abc|ab" and the entry "|ab", the first hit is followed by 'c' and skipped;
    // the search moves on one character and accepts the second hit, which ends at the terminator.
    for (const char *p = app.cstore_names; (p = strstr(p, entry)); p++)
        if (p[strlen(entry)] == '|' || p[strlen(entry)] == 0) {
            known = true;
            break;
        }
    if (!known) {
        int entries = 0;
        // Every entry starts with one bar, so counting bars counts files.
        for (const char *p = app.cstore_names; *p; p++) entries += *p == '|';
        // The >= keeps one byte free for the terminator that is copied along with the entry.
        if (entries >= CSTORE_FILES_MAX || used + strlen(entry) >= ZENTO_CSTORE_NAMES_LEN) return 3;
        memcpy(app.cstore_names + used, entry, strlen(entry) + 1);
    }
    snprintf(pstate.last_cstore_file, sizeof pstate.last_cstore_file, "%s", file);
    pstate.hold_frames = 30;

    zento_cart *target = read_cart(file);
    // A failed read has two meanings: the file is there but unreadable, or it does not exist yet.
    // Only the second may go on to a fresh cart.
    if (!target) {
        // never replace a cart file that exists but does not read with an empty one
        if (file_exists(file)) return 2;
        target = first_store_of(file, also_rom);
        if (!target) return 2;
    }
    for (int i = 0; i < len; i++) {
        // The source is read through pstate, the running machine's view, while the target is poked
        // with no machine state because it is only a record in memory.
        int v = zento_peek(&pstate, pstate.live_cart, src + i);
        zento_poke(nullptr, target, dest + i, v);
        // The loaded cart changes here, before the save, so it keeps the new bytes even when
        // writing the file fails.
        if (also_rom && pitem) zento_poke(nullptr, pitem, dest + i, v);
    }
    int failed = has_png(file) ? save_zento_cart_png(target, file) : vorn_save_zento_cart(target, file);
    vorn_destroy_zento_cart(target);
    return failed ? 2 : 0;
}

zento_cart *load_zento_cart_bin(const char *path) {
    FILE *f = vorn_fopen_regular(path, "rb");
    if (!f) return nullptr;
    // If either allocation fails, cart stays null and control falls through to the shared cleanup,
    // which returns null.
    uint8_t *buf = (uint8_t *)vorn_malloc(IMAGE_BYTES);
    zento_cart *cart = buf ? vorn_create_zento_cart() : nullptr;
    if (cart) {
        // Zeroed first because a short file is accepted: the bytes it lacks load as 0. Bytes past
        // 0x4300 are not read.
        memset(buf, 0, IMAGE_BYTES);
        (void)fread(buf, 1, IMAGE_BYTES, f);
        for (int a = 0; a < IMAGE_BYTES; a++) zento_poke(nullptr, cart, a, buf[a]);
    }
    vorn_free(buf);
    fclose(f);
    return cart;
}

int reload_cart_partial(const char *file, int dest, int src, int len) {
    vorn_debugf("@ reload_cart_partial: %s %d %d %d\n", file, dest, src, len);
    // Unlike a store, a reload restarts the hold only when the file name changes, so reloading
    // from one file in a loop does not keep extending it.
    if (strcmp(file, pstate.last_cstore_file) != 0) {
        snprintf(pstate.last_cstore_file, sizeof pstate.last_cstore_file, "%s", file);
        pstate.hold_frames = 30;
    }
    if (zento_is_tmp_name(file)) return 1;
    // PNG is tried whatever the name says, then the ordinary cart format, and the raw image last
    // and only for names containing ".bin".
    zento_cart *cart = load_zento_cart_png(file);
    if (!cart) cart = vorn_load_zento_cart(file);
    if (!cart && strstr(file, ".bin")) cart = load_zento_cart_bin(file);
    if (!cart) return 1;
    // The file is completely loaded by now, so a failed load leaves the live memory untouched.
    for (int i = 0; i < len; i++) zento_poke(&pstate, pstate.live_cart, dest + i, zento_peek(nullptr, cart, src + i));
    vorn_destroy_zento_cart(cart);
    return 0;
}

// Resets only the count. The vdisk files stay, and mounting reuses the table slots from 0.
void clear_embedded_carts() { embedded_carts = 0; }

// A full table or an overlong name is ignored without any report. The entry is added before the
// vdisk write, so it exists even if that file cannot be opened.
void mount_embedded_cart(zento_cart *cart, const char *name) {
    if (!cart || !name || embedded_carts >= EMBEDDED_CART_MAX || strlen(name) > 255) return;
    embedded_cart_entry &e = hash_to_filename[embedded_carts++];
    hash_cart(cart, e.hash);
    snprintf(e.filename, sizeof e.filename, "%s", name);
    vorn_debugf("@ mount_embedded_cart: %s %s\n", name, e.hash);
    vorn_file *f = vorn_fopen_vdisk(name, "w");
    if (f) {
        vorn_save_zento_cart_to_file(cart, f);
        vorn_fclose(f);
    }
}

// The first match wins when a name was mounted twice. The pointer leads into the table, so a clear
// followed by a new mount can change the text behind it.
const char *get_embedded_cart_hash_for_filename(const char *name) {
    for (int i = 0; i < embedded_carts; i++)
        if (!strcmp(hash_to_filename[i].filename, name)) return hash_to_filename[i].hash;
    return nullptr;
}

const char *get_embedded_cart_filename_for_hash(const char *hash) {
    for (int i = 0; i < embedded_carts; i++)
        if (!strcmp(hash_to_filename[i].hash, hash)) return hash_to_filename[i].filename;
    return nullptr;
}

static int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits are taken by position: byte a comes from characters 2a and 2a+1, counted from the very
// start of the file. A line break or other stray character is not skipped but takes a digit's
// place.
zento_cart *load_zento_cart_hex(const char *path) {
    FILE *f = vorn_fopen_regular(path, "r");
    if (!f) return nullptr;
    const int max = IMAGE_BYTES * 2;
    char *text = (char *)vorn_malloc(max + 1);
    zento_cart *cart = text ? vorn_create_zento_cart() : nullptr;
    if (cart) {
        size_t n = fread(text, 1, max, f);
        text[n] = 0;
        for (int a = 0; a < IMAGE_BYTES; a++) {
            int hi = (size_t)(a * 2) < n ? hex_value(text[a * 2]) : -1;
            int lo = (size_t)(a * 2 + 1) < n ? hex_value(text[a * 2 + 1]) : -1;
            // "a3" gives 10 * 16 + 3 = 163. A bad first digit gives 0, and a bad or absent second
            // digit leaves the first one as the value, so "7g" gives 7.
            zento_poke(nullptr, cart, a, hi < 0 ? 0 : lo < 0 ? hi : hi * 16 + lo);
        }
    }
    vorn_free(text);
    fclose(f);
    return cart;
}

// Returns 1 when the source cannot be opened and 2 when the output fails. At most 1 MiB of the
// source is converted.
int convert_binary_file_to_hex(const char *src, const char *dst) {
    FILE *in = vorn_fopen_regular(src, "rb");
    if (!in) return 1;
    const size_t max = 1 << 20;
    uint8_t *buf = (uint8_t *)vorn_malloc(max);
    size_t n = buf ? fread(buf, 1, max, in) : 0;
    fclose(in);
    // Written beside and renamed over it: a failed write keeps the old text.
    char tmp[1100];
    vorn_file *f = vorn_fopen_beside(dst, "w", tmp, sizeof tmp);
    if (!f) {
        vorn_free(buf);
        return 2;
    }
    static const char digits[] = "0123456789abcdef";
    char line[2 * 4096];
    bool ok = fputs("[cart]", f->handle) >= 0;
    // Each round turns up to 4096 bytes into 8192 digits. A file of 5000 bytes takes two rounds,
    // writing 8192 and then 1808 characters.
    for (size_t i = 0; ok && i < n; i += sizeof line / 2) {
        size_t k = n - i < sizeof line / 2 ? n - i : sizeof line / 2;
        for (size_t j = 0; j < k; j++) {
            line[2 * j] = digits[buf[i + j] >> 4];
            line[2 * j + 1] = digits[buf[i + j] & 15];
        }
        ok = fwrite(line, 1, 2 * k, f->handle) == 2 * k;
    }
    ok = ok && fputs("[/cart]", f->handle) >= 0;
    vorn_free(buf);
    return vorn_fclose_beside(f, tmp, dst, ok) ? 2 : 0;
}

int is_cart_hex_text(const char *text, size_t max_length) {
    if (!text || strncmp(text, "[cart]", 6) != 0) return 0;
    // Bounds the length before strstr runs, since strstr needs a terminator within reach.
    size_t n = strnlen(text, max_length + 1);
    if (n > max_length) return 0;
    const char *end = strstr(text + 6, "[/cart]");
    if (!end) return 0;
    size_t digits = (size_t)(end - (text + 6));
    // Two digits make a byte, so an odd count is refused. No digits at all passes, and text after
    // the closing tag is ignored.
    if (digits % 2) return 0;
    for (const char *p = text + 6; p < end; p++)
        if (hex_value(*p) < 0) return 0;
    return 1;
}

int convert_hex_to_binary_file(const char *text, const char *path) {
    char tmp[1100];
    vorn_file *f = vorn_fopen_beside(path, "wb", tmp, sizeof tmp);
    if (!f) return 1;
    FILE *out = f->handle;
    size_t n = strlen(text);
    // Starts at 6 to step over "[cart]" without checking that it is there. "[cart]0aff[/cart]"
    // writes the bytes 10 and 255.
    for (size_t i = 6; i + 1 < n && text[i] != '[' && text[i]; i += 2) {
        int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
        int v = hi < 0 ? 0 : lo < 0 ? hi : hi * 16 + lo;
        fputc(v, out);
    }
    return vorn_fclose_beside(f, tmp, path, 1);
}

void convert_bmp_to_bbs_code(vorn_bitmap *bitmap, char *out) {
    // The largest picture, 255 by 255, needs 9 + 65025 + 6 characters and a terminator, 65041
    // bytes in all, so it fits.
    static char clip[65536];
    char *dst = out ? out : clip;
    size_t cap = sizeof clip;  // callers pass a buffer of the clipboard's size
    if (!vorn_bitmap_has_pixels(bitmap) || bitmap->depth != 8) {
        dst[0] = 0;
        return;
    }
    // The header has two hex digits for each side: 128 by 8 becomes "[gfx]8008".
    int w = bitmap->width & 0xFF, h = bitmap->height & 0xFF;
    size_t n = (size_t)snprintf(dst, cap, "[gfx]%02x%02x", w, h);
    static const char digits[] = "0123456789abcdef";
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w && n + 8 < cap; x++) dst[n++] = digits[bitmap->rows[y][x] & 15];
    snprintf(dst + n, cap - n, "[/gfx]");
    // The clipboard is set only when the caller gave no buffer, and an unsuitable bitmap returns
    // earlier and leaves it alone.
    if (!out) vorn_set_clipboard_text(clip);
}

vorn_bitmap *convert_bbs_code_to_bmp(const char *text) {
    if (!text || strncmp(text, "[gfx]", 5) != 0 || strlen(text) < 9) return nullptr;
    int w = hex_value(text[5]) * 16 + hex_value(text[6]);
    int h = hex_value(text[7]) * 16 + hex_value(text[8]);
    if (w <= 0 || h <= 0) return nullptr;
    vorn_bitmap *b = vorn_create_bitmap(w, h, 8);
    if (!b) return nullptr;
    const char *p = text + 9;
    // Digits fill the rows left to right: with a width of 8, the ninth digit (i = 8) lands in row
    // 1, column 0. Any other character except '[' uses up a pixel and stores 0.
    for (int i = 0; i < w * h && *p && *p != '['; i++, p++) {
        int v = hex_value(*p);
        b->rows[i / w][i % w] = (uint8_t)(v < 0 ? 0 : v);
    }
    return b;
}
