// The ".zn" text cart format: writer and reader.
#include <cstdio>
#include <cstring>

#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "framework/vorn.h"

#define ZN_HEADER "zento cartridge"
#define ZN_HEADER_LINE "zento cartridge // https://zento.example/\n"

// The longest code text the reader builds is the console's own limit
// (65,536) rather than the 65,535 of older readers, so that any code the
// console holds reads back whole. Lines are read in pieces of up to 65,537
// characters, so a code line of 65,536 characters arrives with its line
// break in one read instead of being split in two.
#define ZN_CODE_MAX (ZENTO_CODE_FILE_MAX + 1)
#define ZN_LINE_BUFFER (ZN_CODE_MAX + 2)

static const char hex_digits[] = "0123456789abcdef";

static int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

static void put_hex2(char *out, unsigned v) {
    out[0] = hex_digits[(v >> 4) & 15];
    out[1] = hex_digits[v & 15];
}

static void write_text(vorn_file *f, const char *text, size_t n) {
    if (n) vorn_fwrite(text, 1, (int)n, f);
}

static void write_str(vorn_file *f, const char *text) { write_text(f, text, strlen(text)); }

// 128 rows of 128 pixels, one hex digit each.
static void write_pixels(vorn_file *f, vorn_bitmap *b) {
    char line[129];
    for (int y = 0; y < 128; y++) {
        const uint8_t *row = b->rows[y];
        for (int x = 0; x < 128; x++) line[x] = hex_digits[row[x] > 15 ? 15 : row[x]];
        line[128] = '\n';
        write_text(f, line, 129);
    }
}

static bool label_worth_writing(vorn_bitmap *label) {
    if (!label || label->width != 128 || label->height != 128) return false;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++)
            if (label->rows[y][x]) return true;
    return false;
}

static bool sfx_is_empty(const zento_sfx *s) {
    if (s->mode || s->speed || s->loop_start || s->loop_end) return false;
    for (int n = 0; n < ZENTO_NOTE_COUNT; n++) {
        const zento_note *e = &s->notes[n];
        if (e->pitch || e->waveform || e->volume || e->effect || e->custom) return false;
    }
    return true;
}

int vorn_save_zento_cart_to_file(zento_cart *cart, vorn_file *f) {
    char line[512];

    write_str(f, ZN_HEADER_LINE);
    snprintf(line, sizeof line, "version %d\n", ZENTO_CART_VERSION);
    write_str(f, line);

    write_str(f, "__lua__\n");
    write_str(f, cart->code);
    write_str(f, "\n");

    write_str(f, "__gfx__\n");
    write_pixels(f, cart->gfx);

    if (label_worth_writing(cart->label)) {
        write_str(f, "__label__\n");
        write_pixels(f, cart->label);
    }

    write_str(f, "\n");

    write_str(f, "__gff__\n");
    for (int half = 0; half < 2; half++) {
        for (int i = 0; i < 128; i++) put_hex2(line + 2 * i, cart->sprite_flags[half * 128 + i] & 255);
        line[256] = '\n';
        write_text(f, line, 257);
    }

    write_str(f, "__map__\n");
    for (int y = 0; y < 32; y++) {
        const uint8_t *row = cart->map->rows[y];
        for (int x = 0; x < 128; x++) put_hex2(line + 2 * x, row[x]);
        line[256] = '\n';
        write_text(f, line, 257);
    }

    write_str(f, "__sfx__\n");
    int last = -1;
    for (int i = 0; i < ZENTO_SFX_COUNT; i++)
        if (!sfx_is_empty(&cart->sfx[i])) last = i;
    for (int i = 0; i <= last; i++) {
        const zento_sfx *s = &cart->sfx[i];
        char *p = line;
        put_hex2(p, clamp_int(s->mode, 0, 255));
        put_hex2(p + 2, clamp_int(s->speed, 0, 255));
        put_hex2(p + 4, clamp_int(s->loop_start, 0, 255));
        put_hex2(p + 6, clamp_int(s->loop_end, 0, 255));
        p += 8;
        for (int n = 0; n < ZENTO_NOTE_COUNT; n++) {
            const zento_note *e = &s->notes[n];
            // The pitch is kept to its two digits so a stray value cannot
            // shift the rest of the line.
            put_hex2(p, e->pitch & 255);
            p[2] = hex_digits[clamp_int(e->waveform, 0, 7) + (e->custom ? 8 : 0)];
            p[3] = hex_digits[clamp_int(e->volume, 0, 7)];
            p[4] = hex_digits[clamp_int(e->effect, 0, 7)];
            p += 5;
        }
        *p++ = '\n';
        write_text(f, line, p - line);
    }

    write_str(f, "__music__\n");
    for (int m = 0; m < ZENTO_PATTERN_COUNT; m++) {
        put_hex2(line, cart->music_flags[m] & 255);
        line[2] = ' ';
        for (int c = 0; c < 4; c++) put_hex2(line + 3 + 2 * c, cart->music[m][c] & 255);
        line[11] = '\n';
        write_text(f, line, 12);
    }

    write_str(f, "\n");
    return 0;
}

// Writes into "<path>.tmp" and renames it over the path, so a failed or
// interrupted save never leaves half a cart behind.
int vorn_save_zento_cart(zento_cart *cart, const char *path) {
    char tmp[VORN_PATH_MAX + 8];
    vorn_file *f = vorn_fopen_beside(path, "wb", tmp, sizeof tmp);
    if (!f) return 1;
    vorn_save_zento_cart_to_file(cart, f);
    return vorn_fclose_beside(f, tmp, path, 1);
}

// ---- reader ---------------------------------------------------------------

enum zn_section { SEC_NONE, SEC_LUA, SEC_GFX, SEC_GFF, SEC_MAP, SEC_SFX, SEC_MUSIC, SEC_LABEL };

static int section_of(const char *line) {
    if (!strncmp(line, "__lua__", 7)) return SEC_LUA;
    if (!strncmp(line, "__gfx__", 7)) return SEC_GFX;
    if (!strncmp(line, "__gff__", 7)) return SEC_GFF;
    if (!strncmp(line, "__map__", 7)) return SEC_MAP;
    if (!strncmp(line, "__sfx__", 7)) return SEC_SFX;
    if (!strncmp(line, "__music__", 9)) return SEC_MUSIC;
    if (!strncmp(line, "__label__", 9)) return SEC_LABEL;
    return -1;
}

// Digit at position i of a line of length len, 0 past its end.
static inline int digit_at(const char *line, int len, int i) {
    return i < len ? hexchar2int((unsigned char)line[i]) : 0;
}

static void read_pixel_row(vorn_bitmap *b, int y, const char *line, int len) {
    uint8_t *row = b->rows[y];
    for (int x = 0; x < 128; x++) row[x] = (uint8_t)digit_at(line, len, x);
}

// A formatted scan of hex fields starting at offset `at` of the line. The
// scanned text is copied out first so that the scan can never run past the
// end of the line (nor walk a long line to find its end).
static int scan_hex(const char *line, int len, int at, const char *format, unsigned *a, unsigned *b, unsigned *c,
                    unsigned *d) {
    if (at >= len) return 0;
    char piece[64];
    int n = len - at;
    if (n > (int)sizeof piece - 1) n = sizeof piece - 1;
    memcpy(piece, line + at, n);
    piece[n] = 0;
    return sscanf(piece, format, a, b, c, d);
}

static void read_sfx_line(zento_sfx *s, const char *line, int len) {
    unsigned v[4] = {(unsigned)s->mode, (unsigned)s->speed, (unsigned)s->loop_start, (unsigned)s->loop_end};
    scan_hex(line, len, 0, "%2x%2x%2x%2x", &v[0], &v[1], &v[2], &v[3]);
    s->mode = (int)v[0];
    s->speed = (int)v[1];
    s->loop_start = (int)v[2];
    s->loop_end = (int)v[3];
    for (int n = 0; n < ZENTO_NOTE_COUNT; n++) {
        zento_note *e = &s->notes[n];
        unsigned f[4] = {(unsigned)e->pitch, (unsigned)e->waveform, (unsigned)e->volume, (unsigned)e->effect};
        scan_hex(line, len, 8 + 5 * n, "%2x%1x%1x%1x", &f[0], &f[1], &f[2], &f[3]);
        if ((f[1] | f[3]) & 8) e->custom = 128;
        e->pitch = (int)(f[0] & 63);
        e->waveform = (int)(f[1] & 7);
        e->volume = (int)(f[2] & 7);
        e->effect = (int)(f[3] & 7);
    }
}

static void read_music_line(zento_cart *cart, int m, const char *line, int len, int version) {
    int at = 0;
    if (version >= 3) {
        unsigned flags = (unsigned)cart->music_flags[m];
        scan_hex(line, len, 0, "%2x", &flags, nullptr, nullptr, nullptr);
        cart->music_flags[m] = (int)flags;
        at = 3;
    }
    unsigned ch[4];
    for (int c = 0; c < 4; c++) ch[c] = (unsigned)cart->music[m][c];
    scan_hex(line, len, at, "%2x%2x%2x%2x", &ch[0], &ch[1], &ch[2], &ch[3]);
    for (int c = 0; c < 4; c++) {
        cart->music[m][c] = (int)ch[c];
        if (version < 4 && cart->music[m][c] == 0) cart->music[m][c] = 0x41;
    }
}

zento_cart *vorn_load_zento_cart_from_file(vorn_file *f) {
    pstate.future_version = 0;
    if (!f) return nullptr;

    char *line = (char *)vorn_malloc(ZN_LINE_BUFFER);
    zento_cart *cart = nullptr;
    int version = 0;

    if (!vorn_fgets_sensitive(line, ZN_LINE_BUFFER, f) || strncmp(line, ZN_HEADER, strlen(ZN_HEADER)) != 0) goto done;

    if (!vorn_fgets_sensitive(line, ZN_LINE_BUFFER, f) || sscanf(line, "version %d", &version) != 1) version = 0;
    if (version > ZENTO_CART_VERSION) {
        pstate.future_version = 1;
        goto done;
    }

    cart = vorn_create_zento_cart();
    cart->version = version;
    {
        int section = SEC_NONE;
        int taken[8] = {0};
        int code_len = 0;
        // Every line counts, the last one too when no break ends it: many
        // editors leave it so. Files this writer wrote end with an empty line
        // past the music's limit, which reads as nothing either way.
        while (vorn_fgets_line(line, ZN_LINE_BUFFER, f)) {
            int s = section_of(line);
            if (s >= 0) {
                section = s;
                continue;
            }
            int len = (int)strlen(line);
            int n = taken[section]++;
            switch (section) {
            case SEC_LUA:
                if (code_len + len <= ZN_CODE_MAX) {
                    memcpy(cart->code + code_len, line, len);
                    code_len += len;
                    cart->code[code_len++] = '\n';
                    cart->code[code_len] = 0;
                }
                break;
            case SEC_GFX:
                if (n < 128) read_pixel_row(cart->gfx, n, line, len);
                break;
            case SEC_LABEL:
                if (n < 128) {
                    if (!cart->label) cart->label = vorn_create_bitmap(128, 128, 8);
                    read_pixel_row(cart->label, n, line, len);
                }
                break;
            case SEC_GFF:
                if (n < 2) {
                    for (int i = 0; i < 128; i++) {
                        int v = version >= 3 ? digit_at(line, len, 2 * i) * 16 + digit_at(line, len, 2 * i + 1)
                                             : digit_at(line, len, i);
                        cart->sprite_flags[128 * n + i] = v;
                    }
                }
                break;
            case SEC_MAP:
                if (n < 64) {
                    uint8_t *row = cart->map->rows[n];
                    for (int x = 0; x < 128; x++)
                        row[x] = (uint8_t)(digit_at(line, len, 2 * x) * 16 + digit_at(line, len, 2 * x + 1));
                }
                break;
            case SEC_SFX:
                if (n < ZENTO_SFX_COUNT) read_sfx_line(&cart->sfx[n], line, len);
                break;
            case SEC_MUSIC:
                if (n < ZENTO_PATTERN_COUNT) read_music_line(cart, n, line, len, version);
                break;
            default: break;
            }
        }
        // Drop the "\n" added after the last code line.
        if (code_len > 0) cart->code[--code_len] = 0;
    }

done:
    vorn_free(line);
    return cart;
}

zento_cart *vorn_load_zento_cart(const char *path) {
    vorn_file *f = vorn_fopen(path, "r");
    if (!f) return nullptr;
    zento_cart *cart = vorn_load_zento_cart_from_file(f);
    vorn_fclose(f);
    return cart;
}
