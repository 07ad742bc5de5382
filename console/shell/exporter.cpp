// The bundle exporter. Everything a bundle holds is made in memory and every
// path is built and checked first; only then are folders made and files
// written, each through a temporary file renamed into place. A refusal or a
// missing piece therefore leaves nothing behind.
//
// Names: the output name is one plain file name (no folder part); further
// carts are names below the current folder that do not climb out of it.
#include "console/shell/exporter.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/carts/cart_files.h"
#include "console/carts/cart_types.h"
#include "console/carts/image32k.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/graphics/bitmap.h"
#include "framework/graphics/palette.h"
#include "framework/image.h"
#include "framework/log.h"
#include "framework/platform/system.h"
#include "framework/pod.h"
#include "framework/stream.h"

// Turns a line of names and options into platform folders, each holding a player and a data pod.
// export_bin drives the work: extract_parameters fills param_list0, which fill_icon and
// generate_dat_file read later, so parsing has to come first. One icon bitmap feeds the Windows
// player, the .icns file and the Linux PNG, and one packed pod buffer is written into each folder
// made. Runtime items are borrowed from a pod that export_bin keeps loaded until the last file is
// written.
export_params param_list0;

enum {
    DATA_POD_RUNTIME = 7,
    GFX_POD_PALETTE = 1,
    GFX_POD_TITLE = 4,
    POD_ITEM_NAME_MAX = 63,  // a pod file item's name field holds 64 bytes
};

// Indexed by runtime pod slot, so the order must follow the EXPORT_RUNTIME_ values; export_bin
// uses it to name a missing item.
static const char *const runtime_item_names[EXPORT_RUNTIME_ITEMS] = {
    "windows player", "windows SDL2 library", "linux player", "macos player", "macos SDL2 framework",
};

// The runtime pod's items of each platform, in the order bundles are written.
enum { PLATFORM_WINDOWS, PLATFORM_LINUX, PLATFORM_MACOS };
// first and last are inclusive runtime pod slots; a platform with a single item, such as linux,
// has them equal.
struct runtime_platform {
    const char *name;
    int first, last;
};
// Indexed by the PLATFORM_ values, and so is wanted[] in export_bin; the three must keep the same
// order.
static const runtime_platform runtime_platforms[3] = {
    {"windows", EXPORT_RUNTIME_WINDOWS_PLAYER, EXPORT_RUNTIME_WINDOWS_SDL},
    {"linux", EXPORT_RUNTIME_LINUX_PLAYER, EXPORT_RUNTIME_LINUX_PLAYER},
    {"macos", EXPORT_RUNTIME_MAC_PLAYER, EXPORT_RUNTIME_MAC_SDL},
};

// ---- parameters -----------------------------------------------------------

static int bad_argument() {
    zento_print("bad argument");
    return 1;
}

// Text without leading digits gives 0 and trailing text is ignored, so "12abc" is 12. The clamp
// matters where long is wider than int, since a plain cast could turn a huge value into an
// unrelated one.
static int parse_int(const char *s) {
    long v = strtol(s, nullptr, 10);
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return (int)v;
}

// Fills param_list0 from text split at spaces and commas. "game -i 32 -s 2" gives names[0] =
// "game", options['i'] = 32 and options['s'] = 2. Null text is accepted and leaves no names, which
// export_bin then refuses.
int extract_parameters(const char *text) {
    export_params &p = param_list0;
    memset(&p, 0, sizeof p);
    // -1 means the option was not given. It also can't equal a pixel value, so an unset
    // transparent colour matches nothing in fill_icon.
    for (int &o : p.options) o = -1;
    if (!text) return 0;

    // Tokens are kept whole: a cut name would name another file.
    char tokens[2][EXPORT_NAME_LEN];
    int have = 0;  // tokens[0] holds a pending option letter token
    const char *s = text;
    while (*s) {
        while (*s == ' ' || *s == ',') s++;
        if (!*s) break;
        size_t n = strcspn(s, " ,");
        if (n >= EXPORT_NAME_LEN) return bad_argument();
        // have doubles as the index: an option or name is read into tokens[0], a value into
        // tokens[1], so the pending letter survives while its value is read.
        char *tok = tokens[have];
        memcpy(tok, s, n);
        tok[n] = 0;
        s += n;
        // Tested before the dash check, so a value may itself start with a dash: "-c -1" sets
        // options['c'] to -1 and is not taken for a second option.
        if (have) {  // the value of the option in tokens[0]
            int letter = (unsigned char)tokens[0][1];
            p.options[letter] = parse_int(tok);
            if (letter == 'p') {
                size_t m = strnlen(tok, sizeof p.p_text - 1);
                memcpy(p.p_text, tok, m);
                p.p_text[m] = 0;
            }
            have = 0;
        } else if (tok[0] == '-') {
            // Exactly one lowercase letter is accepted, which also keeps the index into options
            // between 'a' and 'z'.
            if (!(tok[1] >= 'a' && tok[1] <= 'z' && tok[2] == 0)) return bad_argument();
            have = 1;
        } else if (p.count < EXPORT_MAX_NAMES - 1) {
            memcpy(p.names[p.count++], tok, n + 1);
        }
    }
    if (have) return bad_argument();  // an option with no value after it
    return 0;
}

// ---- small helpers --------------------------------------------------------

// out = formatted; false (out empty) when it does not fit.
static bool fit(char *out, size_t size, const char *fmt, const char *a, const char *b = "", const char *c = "") {
    // Formats that use fewer than three strings are fine, because snprintf ignores surplus
    // arguments; the file plan in export_bin relies on this.
    int n = snprintf(out, size, fmt, a, b, c);
    if (n < 0 || (size_t)n >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}

// False for an absolute name, a backslash or any ".." segment.
static bool name_stays_inside(const char *name) {
    if (!name[0] || name[0] == '/' || strchr(name, '\\')) return false;
    // Compares whole segments, so "a/../b" is refused while "a..b/c" passes.
    for (const char *q = name; *q;) {
        const char *e = strchr(q, '/');
        size_t n = e ? (size_t)(e - q) : strlen(q);
        if (n == 2 && q[0] == '.' && q[1] == '.') return false;
        if (!e) break;
        q = e + 1;
    }
    return true;
}

// The same rule as the console's label warning: no label, or one colour.
static bool label_missing(const zento_cart *cart) {
    const vorn_bitmap *l = cart ? cart->label : nullptr;
    if (!vorn_bitmap_has_pixels(l)) return true;
    // The top left pixel is the reference; a single differing pixel is enough to count as a real
    // label.
    uint8_t first = l->rows[0][0];
    for (int y = 0; y < l->height; y++)
        for (int x = 0; x < l->width; x++)
            if (l->rows[y][x] != first) return false;
    return true;
}

static uint32_t palette_colour(const uint8_t *pal, int index) {
    const uint8_t *e = pal + 3 * (index & 255);
    // Packs three bytes, red first, into opaque 0xAARRGGBB. Entry 2 starts at byte 6, and the mask
    // on the index keeps the read within 256 entries.
    return 0xFF000000u | (uint32_t)e[0] << 16 | (uint32_t)e[1] << 8 | e[2];
}

static inline uint32_t *row32(vorn_bitmap *b, int y) { return (uint32_t *)b->rows[y]; }

static cbuffer *buffer_copy(const void *data, int length) {
    cbuffer *b = vorn_create_buffer(length);
    if (b && length > 0) vorn_fwrite(data, 1, length, b);
    // Rewound because writing left the position at the end, and a reader of the copy has to start
    // at its first byte.
    if (b) b->pos = 0;
    return b;
}

// Text without its terminating zero.
static void add_text(vorn_file *f, const char *s) { vorn_fwrite(s, 1, (int)strlen(s), f); }

static void put_be32(vorn_file *f, uint32_t v) {
    uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    vorn_fwrite(b, 1, 4, f);
}

// ---- files ----------------------------------------------------------------

int save_binary_file(const char *path, const void *data, int length, int mode) {
    char tmp[VORN_PATH_MAX + 16];
    bool ok = path && length >= 0 && fit(tmp, sizeof tmp, "%s.tmpXXXXXX", path);
    int fd = ok ? mkstemp(tmp) : -1;
    ok = fd >= 0;
    const uint8_t *p = (const uint8_t *)data;
    for (int left = length; ok && left > 0;) {
        ssize_t n = write(fd, p, (size_t)left);
        // write may be interrupted or take only part of the data; the first is retried and the
        // second continues from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else {
            p += n;
            left -= (int)n;
        }
    }
    // mkstemp creates the file for its owner only, so the wanted mode has to be set explicitly,
    // and before the rename makes the file visible under its final name.
    if (ok && fchmod(fd, (mode_t)mode) != 0) ok = false;
    // The data is flushed to disk before the rename, so that a crash can't leave the final name
    // pointing at contents that were never stored.
    if (ok && fsync(fd) != 0) ok = false;
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (ok && rename(tmp, path) != 0) ok = false;
    if (!ok) {
        if (fd >= 0) unlink(tmp);
        char line[VORN_PATH_MAX + 32];
        snprintf(line, sizeof line, "could not write %s", path ? path : "");
        zento_print(line);
        return 1;
    }
    return 0;
}

static int save_buffer(const char *path, vorn_file *b, int mode) {
    // Takes the buffer from its first byte whatever its position, so one buffer can be saved
    // several times.
    return save_binary_file(path, b->data, b->length, mode);
}

int save_cart_to_file_as_32k_block(zento_cart *cart, vorn_file *buffer) {
    if (!cart || !buffer || buffer->kind != VORN_FILE_MEMORY) return 1;
    if (vorn_allocate_buffer_size(buffer, CART_32K_SIZE) != 0 || !buffer->data || buffer->capacity < CART_32K_SIZE)
        return 1;
    // Cleared first so that bytes the cart writer doesn't touch are zero, not leftovers. Length is
    // set by hand because the block is filled through the data pointer, past the stream functions.
    memset(buffer->data, 0, CART_32K_SIZE);
    buffer->length = CART_32K_SIZE;
    buffer->pos = 0;
    return save_zento_cart_32k(cart, buffer->data);
}

// ---- icon -----------------------------------------------------------------

// The label through the palette, or s x s sprites from sprite n scaled by
// nearest neighbour; the transparent colour and anything off the sheet stay
// clear.
static void fill_icon(vorn_bitmap *icon, const zento_cart *cart, const uint8_t *pal) {
    vorn_clear_bitmap(icon);
    const export_params &p = param_list0;
    int transparent = p.options['c'];
    int n = p.options['i'];
    int s = p.options['s'] < 0 ? 1 : p.options['s'];
    // A negative or absent -i, or -s 0, selects the label; otherwise -i is the first sprite and -s
    // the number of sprites along each side, 1 when absent.
    if (n < 0 || s < 1) {
        const vorn_bitmap *l = cart->label;
        if (!vorn_bitmap_has_pixels(l)) return;
        int w = l->width < EXPORT_ICON_SIZE ? l->width : EXPORT_ICON_SIZE;
        int h = l->height < EXPORT_ICON_SIZE ? l->height : EXPORT_ICON_SIZE;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int v = l->rows[y][x];
                row32(icon, y)[x] = v == transparent ? 0 : palette_colour(pal, v);
            }
        return;
    }
    if (s > 16) s = 16;  // the whole sheet
    // The drawn size is picked so that small squares scale by whole factors: one sprite is 8 * 14
    // = 112 pixels, two are 16 * 7 = 112, three are 24 * 5 = 120, four are 32 * 4 = 128 and five
    // are 40 * 3 = 120.
    int size = s == 3 || s == 5 ? 120 : s == 4 ? 128 : 112;
    int at = (EXPORT_ICON_SIZE - size) / 2;
    int from = s * 8;
    // Sixteen sprites make a sheet row: sprite 35 starts at x = 3 * 8 = 24, y = 2 * 8 = 16. The
    // 64-bit type keeps a huge -i from overflowing before the bounds checks below.
    int64_t sx0 = (int64_t)(n % 16) * 8, sy0 = (int64_t)(n / 16) * 8;
    const vorn_bitmap *g = cart->gfx;
    if (!vorn_bitmap_has_pixels(g)) return;
    for (int y = 0; y < size; y++) {
        int64_t sy = sy0 + y * from / size;
        if (sy >= g->height) break;
        for (int x = 0; x < size; x++) {
            int64_t sx = sx0 + x * from / size;
            if (sx >= g->width) break;
            int v = g->rows[sy][sx];
            row32(icon, at + y)[at + x] = v == transparent ? 0 : palette_colour(pal, v);
        }
    }
}

// Gives clear pixels a black shadow whose alpha grows with the opaque pixels nearby; opaque pixels
// are left as they are. It must run after fill_icon and before the icon is written anywhere. If
// the scratch memory can't be had, the icon simply stays without a shadow.
void generate_shadow(vorn_bitmap *icon) {
    if (!vorn_bitmap_has_pixels(icon) || icon->depth != 32) return;
    int w = icon->width, h = icon->height;
    static int weight[11][11];
    int total = 0;
    for (int dy = -5; dy <= 5; dy++)
        for (int dx = -5; dx <= 5; dx++) {
            int d = dx * dx + dy * dy;
            // Weight falls with the squared distance: 2048 at the centre and at distance 1, 1024
            // on the near diagonal, 40 in the far corner (2048 / 50). The guard on d avoids
            // dividing by zero at the centre.
            weight[dy + 5][dx + 5] = 2048 / (d > 1 ? d : 1);
            total += weight[dy + 5][dx + 5];
        }
    // Opacity as it was: shadows do not cast shadows.
    uint8_t *opaque = (uint8_t *)calloc((size_t)w * h, 1);
    if (!opaque) return;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) opaque[(size_t)y * w + x] = (row32(icon, y)[x] >> 24) != 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (opaque[(size_t)y * w + x]) continue;
            int sum = 0;
            for (int dy = -5; dy <= 5; dy++) {
                // The window is centred two pixels up and left of the pixel being shaded, so the
                // shadow falls down and to the right.
                int yy = y - 2 + dy;
                if (yy < 0 || yy >= h) continue;
                for (int dx = -5; dx <= 5; dx++) {
                    int xx = x - 2 + dx;
                    if (xx >= 0 && xx < w && opaque[(size_t)yy * w + xx]) sum += weight[dy + 5][dx + 5];
                }
            }
            // Dividing by the full weight puts alpha between 0 and 80; half the weight covered
            // gives 40. Near the edges the missing neighbours count as clear, so the shadow fades
            // there.
            row32(icon, y)[x] = (uint32_t)(80 * sum / total) << 24;
        }
    free(opaque);
}

void write_icns(vorn_bitmap *icon, vorn_file *out) {
    vorn_fwrite("icns", 1, 4, out);
    put_be32(out, EXPORT_ICNS_LENGTH);
    vorn_fwrite("it32", 1, 4, out);
    // Each length includes its own 8-byte header. Here that is 8 + 4 zero bytes + 3 channels * 128
    // rows * 129 bytes = 49548; the mask below is 8 + 128 * 128 = 16392.
    put_be32(out, 49548);
    put_be32(out, 0);
    uint8_t line[1 + EXPORT_ICON_SIZE];
    // Colour is stored channel by channel, red, green, then blue, not pixel by pixel.
    for (int shift = 16; shift >= 0; shift -= 8)
        for (int y = 0; y < EXPORT_ICON_SIZE; y++) {
            line[0] = 127;  // a literal run of 128 bytes
            for (int x = 0; x < EXPORT_ICON_SIZE; x++) line[1 + x] = (uint8_t)(row32(icon, y)[x] >> shift);
            vorn_fwrite(line, 1, sizeof line, out);
        }
    vorn_fwrite("t8mk", 1, 4, out);
    put_be32(out, 16392);
    for (int y = 0; y < EXPORT_ICON_SIZE; y++) {
        // The mask has no run bytes, so the line is filled from index 0 and only 128 bytes are
        // written. Any nonzero alpha becomes 255, which makes the soft shadow solid black in the
        // .icns.
        for (int x = 0; x < EXPORT_ICON_SIZE; x++) line[x] = (row32(icon, y)[x] >> 24) ? 255 : 0;
        vorn_fwrite(line, 1, EXPORT_ICON_SIZE, out);
    }
}

static bool icon_ok(const vorn_bitmap *icon) {
    return vorn_bitmap_has_pixels(icon) && icon->depth == 32 && icon->width == EXPORT_ICON_SIZE &&
        icon->height == EXPORT_ICON_SIZE;
}

int save_icns(vorn_bitmap *icon, const char *path) {
    if (!icon_ok(icon)) return 1;
    cbuffer *b = vorn_create_buffer(EXPORT_ICNS_LENGTH);
    if (!b) return 1;
    write_icns(icon, b);
    int r = save_buffer(path, b, 0644);
    vorn_destroy_buffer(b);
    return r;
}

// Overwrites the placeholder icon inside a player held in memory, and returns 1 with the bytes
// untouched when the marker isn't found or the icon doesn't fit. The buffer's length never
// changes. export_bin ignores the result, so such a player is still exported with the icon it came
// with.
int inject_windows_icon(vorn_bitmap *icon, vorn_file *player) {
    static const uint8_t marker[16] = {0xE8, 0xF1, 0xFF, 0xFF, 0xE8, 0xF1, 0xFF, 0xFF,
                                       0x9C, 0x76, 0x83, 0xFF, 0x9C, 0x76, 0x83, 0xFF};
    const int64_t back = 14632, bytes = (int64_t)EXPORT_ICON_SIZE * EXPORT_ICON_SIZE * 4;
    int64_t found = -1;
    if (icon_ok(icon) && player && player->data) {
        const uint8_t *d = player->data;
        for (int64_t i = 0; i + 16 <= player->length; i++)
            if (d[i] == marker[0] && !memcmp(d + i, marker, 16)) {
                found = i;
                break;
            }
    }
    // The placeholder must lie wholly inside the program.
    if (found < back || found - back + bytes > player->length) {
        vorn_debug("export: couldn't find icon in exe\n");
        return 1;
    }
    uint8_t *o = player->data + (found - back);
    // Rows go in bottom first and each pixel as blue, green, red, alpha, the layout of a 32-bit
    // Windows icon image.
    for (int y = EXPORT_ICON_SIZE - 1; y >= 0; y--)
        for (int x = 0; x < EXPORT_ICON_SIZE; x++) {
            uint32_t c = row32(icon, y)[x];
            *o++ = (uint8_t)c;
            *o++ = (uint8_t)(c >> 8);
            *o++ = (uint8_t)(c >> 16);
            *o++ = (uint8_t)(c >> 24);
        }
    return 0;
}

// ---- Info.plist -----------------------------------------------------------

static void xml_text(vorn_file *f, const char *s) {
    // Works byte by byte and escapes only the five XML special characters, so other bytes pass
    // through unchanged.
    for (; *s; s++) {
        switch (*s) {
        case '&': add_text(f, "&amp;"); break;
        case '<': add_text(f, "&lt;"); break;
        case '>': add_text(f, "&gt;"); break;
        case '"': add_text(f, "&quot;"); break;
        case '\'': add_text(f, "&apos;"); break;
        default: vorn_fwrite(s, 1, 1, f); break;
        }
    }
}

// The value is a, b and c joined, each escaped; the key is written as it stands, so it must
// already be valid XML text.
static void plist_entry(vorn_file *f, const char *key, const char *a, const char *b = "", const char *c = "") {
    add_text(f, "\t<key>");
    add_text(f, key);
    add_text(f, "</key>\n\t<string>");
    xml_text(f, a);
    xml_text(f, b);
    xml_text(f, c);
    add_text(f, "</string>\n");
}

void create_plist_text(const char *name, vorn_file *out) {
    add_text(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n");
    plist_entry(out, "CFBundleExecutable", name);
    plist_entry(out, "CFBundleGetInfoString", name);
    plist_entry(out, "CFBundleName", name);
    plist_entry(out, "CFBundleShortVersionString", name);
    plist_entry(out, "CFBundleVersion", name);
    plist_entry(out, "CFBundleIconFile", name, ".icns");
    plist_entry(out, "CFBundleIdentifier", "com.zento_author.", name);
    plist_entry(out, "CFBundleInfoDictionaryVersion", "6.0");
    plist_entry(out, "CFBundlePackageType", "APPL");
    plist_entry(out, "CFBundleSignature", "????");
    plist_entry(out, "LSMinimumSystemVersion", "10.5");
    add_text(out, "</dict>\n</plist>\n");
}

int create_plist_file(const char *name, const char *path) {
    cbuffer *b = vorn_create_buffer(2048);
    if (!b) return 1;
    create_plist_text(name, b);
    int r = save_buffer(path, b, 0644);
    vorn_destroy_buffer(b);
    return r;
}

// ---- the bundle's data pod ------------------------------------------------

static cbuffer *pod_bytes(cpod *pod) {
    cbuffer *b = vorn_create_buffer(0);
    if (b) {
        vorn_save_pod_file("", pod, b);
        b->pos = 0;
    }
    return b;
}

// A copy of the system-graphics pod whose title (item 4) is name.
static cbuffer *titled_gfx_pod(const char *name) {
    // Saving and reloading gives an independent copy, so the title can be replaced without
    // changing the graphics pod the running console uses.
    cbuffer *raw = pod_bytes(pstate.gfx_pod);
    cpod *copy = raw ? vorn_load_pod_from_file_item(raw) : nullptr;
    vorn_destroy_buffer(raw);
    if (!copy) return nullptr;
    // A freed slot is the next one handed out; pad when the pod is shorter.
    cpod_delete_item(copy, GFX_POD_TITLE);
    bool titled = false;
    // Adds empty items until one lands in the title slot. If the copy ends at slot 1, slots 2 and
    // 3 become padding and the third turn gets slot 4. The guard stops after five tries, and null
    // is returned if the slot was never reached.
    for (int guard = 0; guard <= GFX_POD_TITLE && !titled; guard++) {
        cbuffer *t = vorn_create_buffer(0);
        int slot = t ? cpod_add_item(copy, CPOD_FILE, t) : -1;
        if (slot < 0) {
            vorn_destroy_buffer(t);
            break;
        }
        if (slot == GFX_POD_TITLE) {
            add_text(t, name);
            t->pos = 0;
            titled = true;
        }
    }
    cbuffer *out = titled ? pod_bytes(copy) : nullptr;
    vorn_destroy_pod(copy);
    return out;
}

// Takes over b in both outcomes: the pod holds it on success and it is destroyed on failure, so
// the caller must not touch it afterwards. A null b is refused, which lets callers pass the result
// of a failed step straight in.
static bool add_file_item(cpod *pod, cbuffer *b, const char *item_name) {
    if (!b) return false;
    snprintf(b->name, sizeof b->name, "%s", item_name);
    b->pos = 0;
    if (cpod_add_item(pod, CPOD_FILE, b) < 0) {
        vorn_destroy_buffer(b);
        return false;
    }
    return true;
}

static void print_named(const char *fmt, const char *name, int colour) {
    char line[EXPORT_NAME_LEN + 64];
    snprintf(line, sizeof line, fmt, name);
    zento_print_col(line, colour);
}

// The cart packed into a file item; null after printing why.
static cbuffer *cart_item(zento_cart *cart, int number) {
    cbuffer *b = vorn_create_buffer(CART_32K_SIZE);
    if (!b) return nullptr;
    if (save_cart_to_file_as_32k_block(cart, b) != 0) {
        vorn_destroy_buffer(b);
        zento_print("failed: code block too large");
        if (number > 1) zento_print_2("  (cart #%d)\n", number, 0);
        return nullptr;
    }
    return b;
}

// Builds the pod in the order zento_load_data_pod expects: boot cart, graphics, font in slots 0 to
// 2, then the loaded cart, then the further carts. out is written only when everything was added,
// so a failure leaves it as it was.
int generate_dat_file(const char *name, vorn_file *out) {
    if (!pstate.boot_cart || !pstate.gfx_pod || !pstate.font_pod || !pitem || !out) {
        zento_print("export: data pod items 0 to 2 not found");
        return 1;
    }
    cpod *pod = vorn_create_pod(4 + EXPORT_MAX_CARTS);
    if (!pod) return 1;
    bool ok = true;

    cbuffer *boot = vorn_create_buffer(0);
    if (boot) vorn_save_zento_cart_to_file(pstate.boot_cart, boot);
    ok = add_file_item(pod, boot, "");
    ok = ok && add_file_item(pod, titled_gfx_pod(name), "");
    ok = ok && add_file_item(pod, pod_bytes(pstate.font_pod), "");
    if (!ok) zento_print("export: could not copy the data pod");

    if (ok) {
        char item_name[VORN_PATH_MAX];
        if (pstate.cart_file_name[0]) {
            char dir[VORN_PATH_MAX], base[VORN_PATH_MAX], ext[VORN_PATH_MAX];
            vorn_split_filename(pstate.cart_file_name, dir, base, ext);
            // The item keeps the cart's own file name without its folder; a name with no extension
            // gets ".zn".
            fit(item_name, sizeof item_name, "%s%s", base, ext[0] ? ext : ".zn");
        } else {
            snprintf(item_name, sizeof item_name, "%s.zn", name);
        }
        ok = add_file_item(pod, cart_item(pitem, 1), item_name);
    }

    const export_params &p = param_list0;
    // names[0] is the output name, so further carts start at 1 and are reported as number 2
    // onwards.
    for (int i = 1; ok && i < p.count; i++) {
        const char *given = p.names[i];
        char path[VORN_PATH_MAX];
        // A name too long for the item's field is refused here, because add_file_item would cut it
        // and the pod would then hold the cart under another name.
        if (!name_stays_inside(given) || strlen(given) > POD_ITEM_NAME_MAX) {
            print_named("bad cart name: %s", given, 6);
            ok = false;
            break;
        }
        zento_cart *cart = nullptr;
        if (fit(path, sizeof path, "%s%s%s", pstate.root_path, pstate.current_folder, given))
            cart = load_zento_cart_any_format(path);
        if (!cart) {
            print_named("** %s not found", given, 6);
            ok = false;
            break;
        }
        ok = add_file_item(pod, cart_item(cart, i + 1), given);
        // The item holds the packed bytes, so the loaded cart can go at once, whether or not
        // adding it worked.
        vorn_destroy_zento_cart(cart);
    }

    if (ok) vorn_save_pod_file(name, pod, out);
    vorn_destroy_pod(pod);
    return ok ? 0 : 1;
}

// ---- export_bin -----------------------------------------------------------

// One plain name: no folder part, no control bytes, not "." or "..", and
// not the name of the data pod that lies beside the player.
static bool output_name(const char *given, char *name) {
    char dir[VORN_PATH_MAX], ext[VORN_PATH_MAX];
    // Checked first because the three buffers handed to the split are this size.
    if (strlen(given) >= VORN_PATH_MAX) return false;
    vorn_split_filename(given, dir, name, ext);
    if (dir[0] || !name[0] || !strcmp(name, ".") || !strcmp(name, "..") || strchr(name, '\\')) return false;
    if (!strcmp(name, "data.pod")) return false;  // the player would take the data pod's place
    for (const unsigned char *c = (const unsigned char *)name; *c; c++)
        if (*c < 32 || *c == 127) return false;
    return true;
}

enum {
    FILE_BUFFER,  // bytes of a buffer
    FILE_PNG,     // the icon as PNG
};

struct export_file {
    char path[VORN_PATH_MAX];
    int kind;
    vorn_file *data;
    int mode;
};

int export_bin(const char *text) {
    if (extract_parameters(text)) return 1;
    export_params &p = param_list0;
    if (p.count == 0) {
        zento_print("no output file");
        return 1;
    }
    merge_code_from_tabs();
    if (!pitem) return 1;
    // A missing label matters only when no sprite was chosen with -i.
    if (label_missing(pitem) && p.options['i'] < 0) {
        zento_print("no icon found");
        zento_print("please capture a label or use -i");
        return 1;
    }
    if (p.count > EXPORT_MAX_CARTS) {
        zento_print("too many carts! max: 16");
        return 1;
    }
    if (p.count > 1) zento_print_2("exporting %d carts\n", p.count, 0);

    char name[VORN_PATH_MAX];
    if (!output_name(p.names[0], name)) {
        print_named("bad output name: %s", p.names[0], 6);
        return 1;
    }
    const uint8_t *pal = (const uint8_t *)cpod_get_item(pstate.gfx_pod, GFX_POD_PALETTE, CPOD_PALETTE);
    if (!pal) {
        zento_print("export: palette not found");
        return 1;
    }

    vorn_bitmap *icon = vorn_create_bitmap(EXPORT_ICON_SIZE, EXPORT_ICON_SIZE, 32);
    // The things released at done are declared before the first goto, since C++ forbids jumping
    // past an initialised variable into its scope. For the same reason the later arrays and plan
    // sit in a block of their own.
    cbuffer *dat = vorn_create_buffer(0), *exe = nullptr, *icns = nullptr, *plist = nullptr;
    cpod *runtime = nullptr;
    vorn_file *item[EXPORT_RUNTIME_ITEMS] = {};
    bool wanted[3] = {};
    char out_dir[VORN_PATH_MAX], shown[VORN_PATH_MAX];
    int result = 1;
    if (!icon || !dat) goto done;
    fill_icon(icon, pitem, pal);
    generate_shadow(icon);

    // The runtime pod, whole, before anything else happens.
    if (vorn_file *f = (vorn_file *)cpod_get_item(pstate.data_pod, DATA_POD_RUNTIME, CPOD_FILE))
        runtime = vorn_load_pod_from_file_item(f);
    if (!runtime) {
        zento_print("export: runtime pod not found (data pod item 7)");
        goto done;
    }
    for (int i = 0; i < EXPORT_RUNTIME_ITEMS; i++) {
        // These pointers belong to the runtime pod, which therefore stays loaded until done.
        item[i] = (vorn_file *)cpod_get_item(runtime, i, CPOD_FILE);
        // An item with no bytes counts as missing, so no empty player is written.
        if (item[i] && (!item[i]->data || item[i]->length <= 0)) item[i] = nullptr;
    }
    // A platform whose items are all absent is one this build has no player
    // for: it is left out. One that is there in part is a damaged runtime pod.
    // The Linux player, this system's own program, is always needed.
    for (int p = 0; p < 3; p++) {
        // Inside this loop p is the platform number and hides the export parameters of the same
        // name.
        const runtime_platform &rp = runtime_platforms[p];
        bool any = false;
        for (int i = rp.first; i <= rp.last; i++) any = any || item[i];
        wanted[p] = any || p == PLATFORM_LINUX;
        for (int i = rp.first; i <= rp.last && wanted[p]; i++) {
            if (item[i]) continue;
            char line[128];
            snprintf(line, sizeof line, "export: runtime pod item %d missing (%s)", i, runtime_item_names[i]);
            zento_print(line);
            goto done;
        }
    }
    for (int p = 0; p < 3; p++) {
        if (wanted[p]) continue;
        char line[128];
        snprintf(line, sizeof line, "no %s player here: %s left out", runtime_platforms[p].name,
                 runtime_platforms[p].name);
        zento_print(line);
    }

    if (!fit(out_dir, sizeof out_dir, "%s%s%s.bin", pstate.root_path, pstate.current_folder, name) ||
        !fit(shown, sizeof shown, "%s%s.bin", pstate.current_folder, name)) {
        zento_print("export: path too long");
        goto done;
    }
    zento_print_col(shown, 12);
    if (generate_dat_file(name, dat)) goto done;

    if (wanted[PLATFORM_WINDOWS]) {
        // The player is copied because inject_windows_icon writes into it; the other runtime items
        // are written out directly.
        exe = buffer_copy(item[EXPORT_RUNTIME_WINDOWS_PLAYER]->data, item[EXPORT_RUNTIME_WINDOWS_PLAYER]->length);
        if (!exe) goto done;
        inject_windows_icon(icon, exe);
    }
    icns = vorn_create_buffer(EXPORT_ICNS_LENGTH);
    plist = vorn_create_buffer(2048);
    if (!icns || !plist) goto done;
    write_icns(icon, icns);
    create_plist_text(name, plist);

    {
        // Platform folders, each with the files that go into it.
        struct platform {
            const char *shown, *folder;
            int first, last;  // range of files[]
        };
        char app_name[VORN_PATH_MAX];
        bool fits = fit(app_name, sizeof app_name, "%s.app", name);
        // The platform ranges further down index this plan by position. Adding a file means
        // changing the size, the loop bounds and the ranges together.
        export_file files[11];
        struct file_plan {
            const char *fmt;
            int kind;
            vorn_file *data;
            int mode;
        } plan[11] = {
            {"%s/windows/data.pod", FILE_BUFFER, dat, 0644},
            {"%s/windows/%s.exe", FILE_BUFFER, exe, 0775},
            {"%s/windows/SDL2.dll", FILE_BUFFER, item[EXPORT_RUNTIME_WINDOWS_SDL], 0644},
            {"%s/linux/data.pod", FILE_BUFFER, dat, 0644},
            {"%s/linux/%s", FILE_BUFFER, item[EXPORT_RUNTIME_LINUX_PLAYER], 0775},
            {"%s/linux/%s.png", FILE_PNG, nullptr, 0644},
            {"%s/%s.app/Contents/MacOS/data.pod", FILE_BUFFER, dat, 0644},
            {"%s/%s.app/Contents/MacOS/%s", FILE_BUFFER, item[EXPORT_RUNTIME_MAC_PLAYER], 0775},
            {"%s/%s.app/Contents/Resources/%s.icns", FILE_BUFFER, icns, 0644},
            {"%s/%s.app/Contents/Frameworks/SDL2.framework/Versions/A/SDL2", FILE_BUFFER, item[EXPORT_RUNTIME_MAC_SDL],
             0644},
            {"%s/%s.app/Contents/Info.plist", FILE_BUFFER, plist, 0644},
        };
        for (int i = 0; i < 11 && fits; i++) {
            // Paths are built for platforms that are left out too. Their data may be null, which
            // does no harm because the writing loop skips them.
            fits = fit(files[i].path, sizeof files[i].path, plan[i].fmt, out_dir, name, name);
            files[i].kind = plan[i].kind;
            files[i].data = plan[i].data;
            files[i].mode = plan[i].mode;
        }
        // The temporary names are longer still.
        for (int i = 0; i < 11 && fits; i++) fits = strlen(files[i].path) + 12 < VORN_PATH_MAX;
        if (!fits) {
            zento_print("export: path too long");
            goto done;
        }
        const platform platforms[3] = {
            {"windows", "%s/windows", 0, 2}, {"linux", "%s/linux", 3, 5}, {app_name, "%s/%s.app", 6, 10}};
        for (int p = 0; p < 3; p++) {
            const platform &pl = platforms[p];
            if (!wanted[p]) continue;
            char folder[VORN_PATH_MAX];
            fit(folder, sizeof folder, pl.folder, out_dir, name);
            // Every folder a file of this platform lives in.
            for (int i = pl.first; i <= pl.last; i++) {
                // The part before the last slash is the folder. All of a platform's folders are
                // made before its first file is written.
                char dir[VORN_PATH_MAX];
                snprintf(dir, sizeof dir, "%s", files[i].path);
                *strrchr(dir, '/') = 0;
                if (vorn_mkdir_parents(dir) != 0) {
                    print_named("could not write %s", dir, 6);
                    goto done;
                }
            }
            zento_print_col(pl.shown, 14);
            for (int i = pl.first; i <= pl.last; i++) {
                export_file &f = files[i];
                if (f.kind == FILE_PNG) {
                    if (vorn_save_png(f.path, icon) != 0) {
                        print_named("could not write %s", f.path, 6);
                        goto done;
                    }
                } else if (save_buffer(f.path, f.data, f.mode)) {
                    // No message here, because save_binary_file has already printed one.
                    goto done;
                }
            }
        }
        result = 0;
    }

done:
    vorn_destroy_pod(runtime);
    vorn_destroy_buffer(dat);
    vorn_destroy_buffer(exe);
    vorn_destroy_buffer(icns);
    vorn_destroy_buffer(plist);
    vorn_destroy_bitmap(icon);
    return result;
}
