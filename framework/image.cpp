// Image files: PNG, TGA and BMP read and written.
#include "framework/image.h"

#include <lodepng.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "framework/log.h"
#include "framework/memory.h"

// Turns picture files into bitmaps and back. PNG loads from a path, an open file or memory all
// meet in decode_bytes, which checks the header before LodePNG inflates anything; bitmap_from_rgba
// then builds the bitmap and frees the decoded pixels. TGA and BMP headers are parsed by hand and
// their rows read straight from the file. The one state kept between calls is this palette:
// vorn_load_tga fills it, and vorn_save_tga falls back on it when vorn_palette is null.
static uint8_t tga_palette[VORN_PALETTE_BYTES];

rgb_palette *get_tga_palette(void) { return tga_palette; }

// LodePNG keeps bytes R,G,B,A; our 32-bit pixels are 0xAARRGGBB words, which
// lie in memory as B,G,R,A.
static void swap_red_blue(uint8_t *p, size_t pixels) {
    // Swapping is its own inverse, so the same loop serves loading and saving. Green and alpha
    // stay where they are.
    for (size_t i = 0; i < pixels; i++, p += 4) {
        uint8_t t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}

// What inflating the picture data of a header can rightly give: a filter
// byte and the packed pixels of every row (of every pass, when interlaced).
static size_t png_raw_bytes(unsigned w, unsigned h, const LodePNGInfo &info) {
    // Bits per pixel as stored in the file, not those of the format the caller asked to decode to.
    size_t bpp = lodepng_get_bpp(&info.color);
    // Each row is rounded up to whole bytes: 10 pixels of 1 bit take 1 + (10 + 7) / 8 = 3 bytes.
    if (!info.interlace_method) return (size_t)h * (1 + ((size_t)w * bpp + 7) / 8);
    // Start column and row, then column and row step, of the seven Adam7 passes.
    static const unsigned ix[7] = {0, 4, 0, 2, 0, 1, 0}, iy[7] = {0, 0, 4, 0, 2, 0, 1};
    static const unsigned dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    size_t n = 0;
    for (int i = 0; i < 7; i++) {
        // Pixels of this pass, rounded up. For the second pass (start 4, step 8) a width of 5
        // gives (5 + 8 - 4 - 1) / 8 = 1 and a width of 4 gives 0.
        size_t pw = (w + dx[i] - ix[i] - 1) / dx[i], ph = (h + dy[i] - iy[i] - 1) / dy[i];
        // A pass with no columns or no rows has no filter bytes either, so it must add nothing.
        if (pw && ph) n += ph * (1 + (pw * bpp + 7) / 8);
    }
    return n;
}

// The header of a picture we are willing to decode: 0, or a LodePNG error.
static unsigned png_header(const uint8_t *data, size_t size, unsigned *w, unsigned *h, LodePNGState *state) {
    unsigned err = lodepng_inspect(w, h, state, data, size);
    if (err) return err;
    // This also bounds png_raw_bytes: 16-bit RGBA at the full 8192 by 8192, not interlaced, comes
    // to 8192 * (1 + 65536) = 536879104 bytes.
    if (*w < 1 || *h < 1 || *w > VORN_PNG_MAX_SIDE || *h > VORN_PNG_MAX_SIDE) return 101;
    return 0;
}

// colour_type and bit_depth name the format wanted in *out; LodePNG converts from whatever the
// file holds. Returns 0 or an error number, and *out stays null on every error.
static unsigned decode_bytes(uint8_t **out, unsigned *w, unsigned *h, const uint8_t *data, size_t size, int colour_type,
                             int bit_depth) {
    *out = nullptr;
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned err = png_header(data, size, w, h, &state);
    unsigned char *pixels = nullptr;
    if (!err) {
        // info_raw describes the output. The file's own format was read into info_png by
        // png_header.
        state.info_raw.colortype = (LodePNGColorType)colour_type;
        state.info_raw.bitdepth = (unsigned)bit_depth;
        // Inflated no further than the header's picture can need: a small file
        // whose data would inflate to gigabytes is refused at that point.
        state.decoder.zlibsettings.max_output_size = png_raw_bytes(*w, *h, state.info_png);
        err = lodepng_decode(&pixels, w, h, &state, data, size);
    }
    // Reached on success and failure alike. The decoded pixels are not part of the state and
    // outlive it.
    lodepng_state_cleanup(&state);
    if (err) {
        // A failed decode may leave this null or partly filled; free() takes either.
        free(pixels);
        return err;
    }
    *out = pixels;  // released by the caller with free()
    return 0;
}

// The signature and the IHDR chunk: all lodepng_inspect needs.
#define PNG_HEADER_BYTES 33

// High byte first, as PNG stores its lengths: 00 00 01 02 gives 258. The cast keeps a top byte of
// 128 or more from being shifted into the sign bit of an int.
static uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Chunks that only describe the picture (text, colour profiles, metadata:
// the ancillary ones, a lower-case first letter) do not change its pixels,
// except the transparency of a palette or a key colour.
static bool chunk_passed_over(const uint8_t *type) { return (type[0] & 0x20) && memcmp(type, "tRNS", 4) != 0; }

// Reads a PNG file chunk by chunk up to its end chunk, keeping no more than
// its header's picture can need (its pixel data stored uncompressed, with
// room for chunk framing and a megabyte of other chunks): what follows the
// picture, or a file that goes on without end, is never read whole. Chunks
// that only describe the picture are passed over unread, whatever their size.
static unsigned read_png_file(FILE *fp, uint8_t **data, size_t *size) {
    *data = nullptr;
    *size = 0;
    // Starts from the first byte wherever the handle stood before.
    if (fseek(fp, 0, SEEK_SET) != 0) return 100;
    uint8_t head[PNG_HEADER_BYTES];
    if (fread(head, 1, sizeof head, fp) != sizeof head) return 100;
    unsigned w = 0, h = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned err = png_header(head, sizeof head, &w, &h, &state);
    size_t raw = err ? 0 : png_raw_bytes(w, h, state.info_png);
    lodepng_state_cleanup(&state);
    if (err) return err;
    // For a 100 by 100 picture in 8-bit RGBA, raw is 100 * (1 + 400) = 40100, and the limit is 33
    // + 40100 + 10025 + 1048576 = 1098734 bytes.
    size_t limit = sizeof head + raw + raw / 4 + (1u << 20);
    size_t cap = 65536, used = sizeof head;
    uint8_t *buf = (uint8_t *)vorn_malloc(cap);
    if (!buf) return 83;
    // The header was already taken from the file, so it is put back in front: the decoder needs
    // the stream from its signature on.
    memcpy(buf, head, sizeof head);
    for (;;) {
        uint8_t chunk[8];
        // Every chunk opens with a 4-byte length and a 4-byte type.
        size_t got = fread(chunk, 1, sizeof chunk, fp);
        if (got < sizeof chunk) break;       // the decoder judges a file cut short
        size_t n = (size_t)be32(chunk) + 4;  // data and CRC
        if (chunk_passed_over(chunk + 4)) {
            // n counts the CRC too, so this lands on the next chunk's length. Nothing is added to
            // buf, which stays a well-formed, shorter PNG.
            if (fseek(fp, (long)n, SEEK_CUR) != 0) break;
            continue;
        }
        // Tested before any growth, so a length claimed by the file cannot by itself cause a huge
        // allocation.
        if (n > limit || used + sizeof chunk + n > limit) {
            err = 102;  // more than a picture of that size can hold
            break;
        }
        // Doubling from 65536: with 33 bytes used and n = 100004 the need is 100045, so cap
        // becomes 131072.
        if (used + sizeof chunk + n > cap) {
            while (cap < used + sizeof chunk + n) cap *= 2;
            uint8_t *grown = (uint8_t *)vorn_realloc(buf, cap);
            if (!grown) {
                // 83 is LodePNG's own number for a failed allocation. buf still holds the old
                // block here and is released after the loop.
                err = 83;
                break;
            }
            buf = grown;
        }
        memcpy(buf + used, chunk, sizeof chunk);
        used += sizeof chunk;
        got = fread(buf + used, 1, n, fp);
        // Counts what really arrived, so a chunk cut short goes to the decoder at its true length.
        used += got;
        if (got < n || !memcmp(chunk + 4, "IEND", 4)) break;
    }
    if (err) {
        vorn_free(buf);
        return err;
    }
    *data = buf;
    *size = used;
    return 0;
}

// A memory file is decoded in place, while a disk file is first gathered by read_png_file. The
// caller owns *out and releases it with free(); the file stays open.
unsigned LodePNG_decode_vorn_file(uint8_t **out, unsigned *w, unsigned *h, vorn_file *file, int colour_type,
                                  int bit_depth) {
    *out = nullptr;
    if (!file) return 100;
    if (file->kind == VORN_FILE_MEMORY) {
        file->pos = 0;
        return decode_bytes(out, w, h, file->data, (size_t)file->length, colour_type, bit_depth);
    }
    if (!file->handle) return 100;
    uint8_t *buf = nullptr;
    size_t size = 0;
    unsigned err = read_png_file(file->handle, &buf, &size);
    if (!err) err = decode_bytes(out, w, h, buf, size, colour_type, bit_depth);
    // The gathered file bytes came from vorn_malloc, unlike the decoded pixels, so the two are
    // released by different calls.
    vorn_free(buf);
    return err;
}

// Four bytes per pixel in the order R, G, B, A; red and blue are not yet swapped for a bitmap.
unsigned LodePNG_decode32_vorn_file(uint8_t **out, unsigned *w, unsigned *h, vorn_file *file) {
    return LodePNG_decode_vorn_file(out, w, h, file, LCT_RGBA, 8);
}

// Takes over pixels and frees them even when no bitmap could be made, so callers must not touch
// them afterwards.
static vorn_bitmap *bitmap_from_rgba(uint8_t *pixels, unsigned w, unsigned h) {
    vorn_bitmap *b = vorn_create_bitmap((int)w, (int)h, 32);
    if (b) {
        for (unsigned y = 0; y < h; y++) memcpy(b->rows[y], pixels + (size_t)y * w * 4, (size_t)w * 4);
        // Runs over the new bitmap's pixels as one unbroken block of w * h words.
        swap_red_blue(b->pixels, (size_t)w * h);
    }
    free(pixels);
    return b;
}

vorn_bitmap *vorn_load_png_from_file(vorn_file *file) {
    uint8_t *pixels = nullptr;
    unsigned w = 0, h = 0;
    // On an error pixels is still null, so there is nothing to free.
    if (LodePNG_decode32_vorn_file(&pixels, &w, &h, file)) return nullptr;
    return bitmap_from_rgba(pixels, w, h);
}

vorn_bitmap *vorn_load_png_from_memory(const uint8_t *data, size_t size) {
    uint8_t *pixels = nullptr;
    unsigned w = 0, h = 0;
    if (!data || decode_bytes(&pixels, &w, &h, data, size, LCT_RGBA, 8)) return nullptr;
    return bitmap_from_rgba(pixels, w, h);
}

int vorn_png_file_size(vorn_file *file, int *width, int *height) {
    if (!file) return 1;
    uint8_t head[PNG_HEADER_BYTES];
    size_t n = 0;
    if (file->kind == VORN_FILE_MEMORY) {
        n = file->data && file->length > 0 ? (size_t)file->length : 0;
        // Only the header is copied, however long the file; a shorter one passes its true length
        // on to lodepng_inspect, which rejects it.
        if (n > sizeof head) n = sizeof head;
        if (n) memcpy(head, file->data, n);
        file->pos = 0;
    } else {
        if (!file->handle || fseek(file->handle, 0, SEEK_SET) != 0) return 1;
        n = fread(head, 1, sizeof head, file->handle);
        if (fseek(file->handle, 0, SEEK_SET) != 0) return 1;
    }
    unsigned w = 0, h = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    // Calls LodePNG directly rather than png_header, so a side above VORN_PNG_MAX_SIDE is still
    // reported here.
    unsigned err = lodepng_inspect(&w, &h, &state, head, n);
    lodepng_state_cleanup(&state);
    if (err || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return 1;
    if (width) *width = (int)w;
    if (height) *height = (int)h;
    return 0;
}

vorn_bitmap *vorn_load_png_from_file_sized(vorn_file *file, int width, int height, int *error) {
    // Starts at 1, which covers a header that can't be read.
    int e = 1, w = 0, h = 0;
    vorn_bitmap *b = nullptr;
    if (vorn_png_file_size(file, &w, &h) == 0) {
        if (w != width || h != height) {
            e = 2;
        } else {
            b = vorn_load_png_from_file(file);
            // A picture of the right size whose data fails to decode also reports 1.
            e = b ? 0 : 1;
        }
    }
    if (error) *error = e;
    return b;
}

vorn_bitmap *vorn_load_png_sized(const char *path, int width, int height, int *error) {
    vorn_file *f = path ? vorn_fopen(path, "rb") : nullptr;
    // The virtual disk is tried only when the ordinary open has failed.
    if (!f && path) f = vorn_fopen_vdisk(path, "rb");
    if (!f) {
        if (error) *error = 1;
        return nullptr;
    }
    vorn_bitmap *b = vorn_load_png_from_file_sized(f, width, height, error);
    vorn_fclose(f);
    return b;
}

vorn_bitmap *vorn_load_png(const char *path) {
    vorn_file *f = vorn_fopen(path, "rb");
    if (!f) f = vorn_fopen_vdisk(path, "rb");
    if (!f) return nullptr;
    vorn_bitmap *b = vorn_load_png_from_file(f);
    vorn_fclose(f);
    return b;
}

int vorn_save_png(const char *path, vorn_bitmap *bitmap) {
    if (!path || !vorn_bitmap_has_pixels(bitmap)) return 1;
    int w = bitmap->width, h = bitmap->height;
    // Converting to a 32-bit copy lets sources of other depths share the one encoder path and
    // leaves the caller's bitmap untouched.
    vorn_bitmap *copy = vorn_create_bitmap(w, h, 32);
    if (!copy) return 1;
    vorn_convert_bitmap(bitmap, copy, vorn_palette);
    // rows may not be contiguous in general: gather them
    size_t row = (size_t)w * 4;
    uint8_t *rgba = (uint8_t *)vorn_malloc(row * (size_t)h);
    int result = 1;
    if (rgba) {
        for (int y = 0; y < h; y++) memcpy(rgba + row * (size_t)y, copy->rows[y], row);
        swap_red_blue(rgba, (size_t)w * (size_t)h);
        unsigned char *png = nullptr;
        size_t png_size = 0;
        // LodePNG returns 0 for success; otherwise result keeps its 1 and no file is written.
        if (!lodepng_encode32(&png, &png_size, rgba, (unsigned)w, (unsigned)h))
            result = vorn_write_file_beside(path, png, png_size);
        free(png);
        vorn_free(rgba);
    }
    vorn_destroy_bitmap(copy);
    return result;
}

// ---- TGA --------------------------------------------------------------------

static void put16(uint8_t *p, int v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

int vorn_save_tga(const char *path, vorn_bitmap *bitmap) {
    vorn_debugf("vorn_save_tga %s\n", path ? path : "");
    if (!path || !vorn_bitmap_has_pixels(bitmap) || (bitmap->depth != 8 && bitmap->depth != 32)) return 1;
    // The header has 16 bits for each side.
    if (bitmap->width > 0xFFFF || bitmap->height > 0xFFFF) return 1;
    char tmp[1100];
    vorn_file *out = vorn_fopen_beside(path, "wb", tmp, sizeof tmp);
    if (!out) return 1;
    FILE *f = out->handle;
    bool mapped = bitmap->depth == 8;
    uint8_t head[18] = {0};
    // Byte 1 tells whether a palette follows; byte 2 is the picture type, 1 for palette indices
    // and 2 for true colour.
    head[1] = mapped ? 1 : 0;
    head[2] = mapped ? 1 : 2;
    put16(head + 5, mapped ? 256 : 0);
    head[7] = mapped ? 24 : 0;
    put16(head + 12, bitmap->width);
    put16(head + 14, bitmap->height);
    head[16] = (uint8_t)bitmap->depth;
    bool ok = fwrite(head, 1, sizeof head, f) == sizeof head;
    if (mapped) {
        uint8_t map[VORN_PALETTE_BYTES];
        for (int i = 0; i < 256; i++) {
            const uint8_t *c = vorn_palette ? vorn_palette + i * 3 : tga_palette + i * 3;
            // TGA palette entries are stored B, G, R, while ours are R, G, B.
            map[i * 3] = c[2];
            map[i * 3 + 1] = c[1];
            map[i * 3 + 2] = c[0];
        }
        ok = ok && fwrite(map, 1, sizeof map, f) == sizeof map;
    }
    size_t row = (size_t)bitmap->width * (size_t)(bitmap->depth / 8);
    // Byte 17 of the header is left 0, which means bottom row first. 32-bit pixels already lie in
    // memory as B, G, R, A, so rows go out unchanged.
    for (int y = bitmap->height - 1; y >= 0 && ok; y--) ok = fwrite(bitmap->rows[y], 1, row, f) == row;
    // Called after a failed write too: it is given ok, and the handle still has to be closed.
    ok = vorn_fclose_beside(out, tmp, path, ok) == 0;
    if (ok) vorn_debugf("saved %s\n", path);
    return ok ? 0 : 1;
}

static vorn_file *open_read(const char *path) {
    vorn_file *f = vorn_fopen(path, "rb");
    if (!f) f = vorn_fopen_vdisk(path, "rb");
    return f;
}

static bool read_bytes(vorn_file *f, void *dst, int n) { return vorn_fread(dst, 1, n, f) == n; }

vorn_bitmap *vorn_load_tga(const char *path) {
    vorn_debugf("vorn_load_tga %s ", path ? path : "");
    vorn_file *f = path ? open_read(path) : nullptr;
    if (!f) {
        vorn_debug("not found\n");
        return nullptr;
    }
    uint8_t head[18];
    vorn_bitmap *b = nullptr;
    if (read_bytes(f, head, 18)) {
        int id_len = head[0], map_type = head[1], type = head[2];
        int map_len = head[5] | head[6] << 8, entry = head[7];
        int w = head[12] | head[13] << 8, h = head[14] | head[15] << 8, depth = head[16], desc = head[17];
        vorn_debugf("[%d %d]", type, map_type);
        uint8_t skip[256];
        // The id text lies between header and palette, so it must be read past first. Its length
        // is a single byte, at most 255, and fits skip.
        bool ok = (type == 1 || type == 2) && (depth == 8 || depth == 32) && read_bytes(f, skip, id_len);
        if (ok && map_type == 1) {
            int bytes = map_len * ((entry + 7) / 8);
            uint8_t map[256 * 4];
            // At most 256 entries of 3 bytes, 768 in all, so they fit map. Entries from map_len up
            // keep their earlier colours.
            if (entry == 24 && map_len <= 256) {
                ok = read_bytes(f, map, map_len * 3);
                for (int i = 0; ok && i < map_len; i++) {
                    tga_palette[i * 3] = map[i * 3 + 2];
                    tga_palette[i * 3 + 1] = map[i * 3 + 1];
                    tga_palette[i * 3 + 2] = map[i * 3];
                }
            } else {
                // A palette of another form is read past in pieces of up to 1024 bytes to reach
                // the pixels, and tga_palette is left as it was.
                while (ok && bytes > 0) {
                    int n = bytes > (int)sizeof map ? (int)sizeof map : bytes;
                    ok = read_bytes(f, map, n);
                    bytes -= n;
                }
            }
        }
        if (ok) b = vorn_create_bitmap(w, h, depth);
        if (b) {
            int row = w * depth / 8;
            for (int r = 0; r < h; r++) {
                // Bit 0x20 means the top row comes first. Without it the first row read is the
                // bottom one: with h = 4, r = 0 goes to y = 3.
                int y = (desc & 0x20) ? r : h - 1 - r;
                if (!read_bytes(f, b->rows[y], row)) {
                    // A file that ends early gives null, not a partly filled picture.
                    vorn_destroy_bitmap(b);
                    b = nullptr;
                    break;
                }
            }
        }
    }
    vorn_fclose(f);
    vorn_debug(b ? "ok\n" : "failed\n");
    return b;
}

// ---- BMP --------------------------------------------------------------------

static void put32(uint8_t *p, uint32_t v) {
    // Low byte first: 54 is stored as 36 00 00 00 in hex.
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

int vorn_save_bmp(const char *path, vorn_bitmap *bitmap) {
    vorn_debugf("vorn_save_bmp %s\n", path ? path : "");
    if (!path || !vorn_bitmap_has_pixels(bitmap) || bitmap->depth != 32) return 1;
    char tmp[1100];
    vorn_file *out = vorn_fopen_beside(path, "wb", tmp, sizeof tmp);
    if (!out) return 1;
    FILE *f = out->handle;
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15, and (15 + 3) & ~3 = 16.
    uint32_t stride = ((uint32_t)bitmap->width * 3 + 3) & ~3u;
    uint8_t head[54] = {'B', 'M'};
    put32(head + 2, 54 + stride * (uint32_t)bitmap->height);
    // Pixels start right after the 14-byte file header and the 40-byte info header.
    put32(head + 10, 54);
    put32(head + 14, 40);
    put32(head + 18, (uint32_t)bitmap->width);
    put32(head + 22, (uint32_t)bitmap->height);
    head[26] = 1;
    head[28] = 24;
    put32(head + 34, stride * (uint32_t)bitmap->height);
    put32(head + 38, 2834);
    put32(head + 42, 2834);
    bool ok = fwrite(head, 1, 54, f) == 54;
    // Zeroed, so the padding at the end of each row is written as zeros.
    uint8_t *line = (uint8_t *)calloc(stride ? stride : 1, 1);
    // A positive height in the header means the bottom row comes first.
    for (int y = bitmap->height - 1; y >= 0 && ok && line; y--) {
        const uint32_t *px = (const uint32_t *)bitmap->rows[y];
        for (int x = 0; x < bitmap->width; x++) {
            // Bytes go out as B, G, R; the alpha byte is dropped.
            line[x * 3] = (uint8_t)px[x];
            line[x * 3 + 1] = (uint8_t)(px[x] >> 8);
            line[x * 3 + 2] = (uint8_t)(px[x] >> 16);
        }
        ok = fwrite(line, 1, stride, f) == stride;
    }
    // Without a row buffer the loop never ran, so that must count as a failure.
    ok = line && ok;
    free(line);
    return vorn_fclose_beside(out, tmp, path, ok);
}

vorn_bitmap *vorn_load_bmp(const char *path) {
    vorn_debugf("vorn_load_bmp %s ", path ? path : "");
    vorn_file *f = path ? open_read(path) : nullptr;
    if (!f) {
        vorn_debug("not found\n");
        return nullptr;
    }
    uint8_t head[54];
    vorn_bitmap *b = nullptr;
    if (read_bytes(f, head, 54) && head[0] == 'B' && head[1] == 'M') {
        int32_t w = (int32_t)get32(head + 18), h = (int32_t)get32(head + 22);
        int bpp = head[28] | head[29] << 8;
        // Takes only uncompressed 24-bit pictures with no palette. Since h must be positive, files
        // stored top row first, which carry a negative height, are refused.
        if (bpp == 24 && get32(head + 30) == 0 && get32(head + 46) == 0 && w > 0 && h > 0 && w <= 16384 && h <= 16384)
            b = vorn_create_bitmap(w, h, 32);
        if (b) {
            uint32_t stride = ((uint32_t)w * 3 + 3) & ~3u;
            uint8_t *line = (uint8_t *)malloc(stride);
            for (int y = h - 1; y >= 0; y--) {
                // Also catches a failed malloc, on the first turn of the loop.
                if (!line || !read_bytes(f, line, (int)stride)) {
                    vorn_destroy_bitmap(b);
                    b = nullptr;
                    break;
                }
                uint32_t *px = (uint32_t *)b->rows[y];
                // The top byte is left 0, so the loaded pixels have the form 0x00RRGGBB.
                for (int x = 0; x < w; x++)
                    px[x] = line[x * 3] | line[x * 3 + 1] << 8 | (uint32_t)line[x * 3 + 2] << 16;
            }
            free(line);
        }
    }
    vorn_fclose(f);
    vorn_debug(b ? "ok\n" : "failed\n");
    return b;
}

vorn_bitmap *vorn_load_image(const char *path) {
    // BMP goes first because its two signature bytes tell it apart; the TGA loader has only header
    // fields to judge by. Each attempt opens the file anew.
    vorn_bitmap *b = vorn_load_bmp(path);
    return b ? b : vorn_load_tga(path);
}
