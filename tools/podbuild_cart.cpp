// The "cart32k" and "pngcart" kinds of the data-pod builder: a ".zn" text
// cart turned into the 32 KB cart image that the console reads from the data
// pod (memory 0x0000..0x42FF, then the code as plain text), or into a PNG
// cart picture that carries that image.
#include <lodepng.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "framework/graphics/bitmap.h"
#include "framework/graphics/font.h"
#include "tools/podbuild.h"

namespace {

// A character that is no hex digit counts as 0 instead of failing, so stray text in a data row
// turns into zeros and gives no error.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Past the end of the line the digit is 0. The section readers lean on this: they ask for fixed
// columns without checking lengths, and a short row fills up with zeros.
int digit(const std::string &line, size_t i) { return i < line.size() ? hex(line[i]) : 0; }

}  // namespace

bool podbuild_cart32k(const std::string &text, std::string &image, std::string &why) {
    std::vector<std::string> lines;
    size_t p = 0;
    // A final newline adds no empty line, since p then equals the size and the loop ends. Only a
    // '\r' is trimmed here; trailing blanks stay because they may belong to the code.
    while (p < text.size()) {
        size_t nl = text.find('\n', p);
        if (nl == std::string::npos) nl = text.size();
        std::string l = text.substr(p, nl - p);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
        p = nl + 1;
    }
    // The comma form sets the reason and then returns false. Only the first 15 characters are
    // compared, so a longer first line passes too.
    if (lines.empty() || lines[0].compare(0, 15, "zento cartridge") != 0) return why = "not a .zn cart", false;
    // Stays 0 when the second line is absent or does not parse, and such a cart is then refused as
    // too old.
    int version = 0;
    if (lines.size() > 1) sscanf(lines[1].c_str(), "version %d", &version);
    if (version < 4) return why = "cart32k takes carts of version 4 or later", false;

    // The whole image is zeroed first, so whatever no section writes reads as 0. mem points into
    // this buffer, so image must not be resized after this.
    image.assign(0x8000, '\0');
    uint8_t *mem = (uint8_t *)&image[0];
    // What a new cart holds where the text says nothing (as the cart reader
    // starts from a new cart).
    for (int i = 0; i < 64; i++) mem[0x3200 + i * 68 + 65] = i == 0 ? 1 : 16;
    for (int p = 0; p < 64; p++)
        for (int c = 0; c < 4; c++) mem[0x3100 + p * 4 + c] = (uint8_t)(0x41 + c);
    std::string code;
    std::vector<std::string> map_rows;
    enum { NONE, LUA, GFX, GFF, MAP, SFX, MUSIC, OTHER } section = NONE;
    int n = 0;
    for (size_t i = 2; i < lines.size(); i++) {
        const std::string &l = lines[i];
        // The length test keeps a bare "____" from counting as a section header. An unknown name
        // selects OTHER, whose lines are dropped; a label section goes that way here.
        if (l.compare(0, 2, "__") == 0 && l.size() > 4 && l.compare(l.size() - 2, 2, "__") == 0) {
            section = l == "__lua__" ? LUA
                : l == "__gfx__"     ? GFX
                : l == "__gff__"     ? GFF
                : l == "__map__"     ? MAP
                : l == "__sfx__"     ? SFX
                : l == "__music__"   ? MUSIC
                                     : OTHER;
            n = 0;
            continue;
        }
        // Rows are counted from 0 after each header, and a blank line takes a row number too. Rows
        // beyond a section's limit are ignored.
        int row = n++;
        switch (section) {
        case LUA:
            code += l;
            code += '\n';
            break;
        case GFX:
            // The left pixel goes in the low half of the byte, so the digits "1f" are stored as
            // 0xF1. The other sections put the high digit first.
            if (row < 128)
                for (int x = 0; x < 128; x += 2) mem[row * 64 + x / 2] = (uint8_t)(digit(l, x) | digit(l, x + 1) << 4);
            break;
        case GFF:
            if (row < 2)
                for (int x = 0; x < 128; x++)
                    mem[0x3000 + row * 128 + x] = (uint8_t)(digit(l, 2 * x) * 16 + digit(l, 2 * x + 1));
            break;
        case MAP:
            // Map rows are only collected here. They are written after the loop, so that the
            // choice about rows 32..63 can see all of them and does not depend on the order of the
            // sections.
            if (row < 64) map_rows.push_back(l);
            break;
        case SFX:
            if (row < 64) {
                uint8_t *s = mem + 0x3200 + row * 68;
                // Eight digits lead the row but their four bytes are stored behind the notes, at
                // 64..67. They replace the new-cart values set above, with zeros where the row is
                // short.
                for (int k = 0; k < 4; k++) s[64 + k] = (uint8_t)(digit(l, 2 * k) * 16 + digit(l, 2 * k + 1));
                for (int note = 0; note < 32; note++) {
                    size_t at = 8 + 5 * note;
                    int pitch = (digit(l, at) * 16 + digit(l, at + 1)) & 63;
                    int wave = digit(l, at + 2), vol = digit(l, at + 3), fx = digit(l, at + 4);
                    // Packs a note into 16 bits, low byte first in memory. Digits "18350" give
                    // pitch 24, wave 3, volume 5 and effect 0: 24 + 192 + 2560 = 0x0AD8, stored as
                    // D8 0A. Bit 3 of either the wave or the effect digit sets the top bit.
                    int w =
                        pitch | (wave & 7) << 6 | (vol & 7) << 9 | (fx & 7) << 12 | (((wave | fx) & 8) ? 0x8000 : 0);
                    s[2 * note] = (uint8_t)w;
                    s[2 * note + 1] = (uint8_t)(w >> 8);
                }
            }
            break;
        case MUSIC:
            if (row < 64) {
                int flags = digit(l, 0) * 16 + digit(l, 1);
                for (int c = 0; c < 4; c++) {
                    int v = digit(l, 3 + 2 * c) * 16 + digit(l, 4 + 2 * c);
                    // Flag bit c becomes the top bit of channel c's byte, replacing whatever the
                    // text had there. For "01 41424344" the flags are 1, so the bytes are C1 42 43
                    // 44; column 2, the blank, is skipped.
                    mem[0x3100 + row * 4 + c] = (uint8_t)((v & 127) | ((flags >> c) & 1) << 7);
                }
            }
            break;
        default: break;
        }
    }
    // Map rows 32..63 share memory with the lower sprite sheet; they count
    // only when the cart uses them (as when the text cart is loaded).
    bool lower = false;
    for (size_t r = 32; r < map_rows.size(); r++)
        for (int x = 0; x < 256 && !lower; x++) lower = digit(map_rows[r], x) != 0;
    for (size_t r = 0; r < map_rows.size(); r++) {
        if (r >= 32 && !lower) break;
        // Row 1 lands at 0x2080 and row 33 at 0x1080. Writing the lower rows replaces what the
        // sprite section put in 0x1000..0x1FFF.
        int base = r < 32 ? 0x2000 + (int)r * 128 : 0x1000 + ((int)r - 32) * 128;
        for (int x = 0; x < 128; x++)
            mem[base + x] = (uint8_t)(digit(map_rows[r], 2 * x) * 16 + digit(map_rows[r], 2 * x + 1));
    }
    // Drops the newline added after the last code line, so that it does not count towards the
    // limit.
    if (!code.empty()) code.pop_back();
    // 15360 is the room from 0x4300 to the end of the 0x8000-byte image, so this test must come
    // before the copy. Code of exactly that size has no zero byte after it.
    if (code.size() > 15360) return why = "code longer than 15360 bytes", false;
    if (!code.empty() && code[0] == ':') return why = "code may not begin with ':'", false;
    memcpy(mem + 0x4300, code.data(), code.size());
    return true;
}

// ---- PNG carts ------------------------------------------------------------

namespace {

// Unlike the loop in podbuild_cart32k this also trims trailing blanks, so its lines serve the
// template, palette, label and titles but not the code stored in the image.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < text.size()) {
        size_t nl = text.find('\n', p);
        if (nl == std::string::npos) nl = text.size();
        std::string l = text.substr(p, nl - p);
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.pop_back();
        lines.push_back(l);
        p = nl + 1;
    }
    return lines;
}

// 16 "#rrggbb" lines; "//" starts a comment line.
bool read_palette16(const std::string &text, uint32_t *argb) {
    int n = 0;
    for (const std::string &l : split_lines(text)) {
        size_t a = l.find_first_not_of(" \t");
        if (a == std::string::npos || l.compare(a, 2, "//") == 0) continue;
        if (l[a] != '#' || l.size() < a + 7) return false;
        // Colours after the sixteenth are still checked for shape but not stored, which keeps the
        // write inside the caller's array. Alpha is always full.
        if (n < 16) argb[n] = 0xFF000000u | (uint32_t)strtoul(l.substr(a + 1, 6).c_str(), nullptr, 16);
        n++;
    }
    return n >= 16;
}

// "--" lines make the title lines: the hyphens and one blank go.
std::string title_line(const std::string &line) {
    if (line.compare(0, 2, "--") != 0) return "";
    std::string t = line.substr(2);
    if (!t.empty() && t[0] == ' ') t.erase(0, 1);
    // Cuts the title to 31 characters. "-- my game" gives "my game", and a line that is no comment
    // gives an empty title.
    return t.substr(0, 31);
}

}  // namespace

bool podbuild_png_cart(const std::string &zn_text, const std::string &template_grid, const std::string &palette_text,
                       cpod *font, std::string &png, std::string &why) {
    std::string image;
    if (!podbuild_cart32k(zn_text, image, why)) return false;
    uint32_t pal[16];
    if (!read_palette16(palette_text, pal)) return why = "a palette has 16 colours", false;
    std::vector<std::string> tpl = split_lines(template_grid);
    if (tpl.size() < 205) return why = "the template is 160x205", false;

    vorn_bitmap *pic = vorn_create_bitmap(160, 205, 32);
    if (!pic) return why = "cannot make bitmap", false;
    for (int y = 0; y < 205; y++) {
        // The width must be exact, while rows after the 205th are ignored. The bitmap has to be
        // destroyed on this way out.
        if (tpl[y].size() != 160) {
            vorn_destroy_bitmap(pic);
            return why = "the template is 160x205", false;
        }
        uint32_t *row = (uint32_t *)pic->rows[y];
        // '.' gives a pixel with all channels 0, alpha included; other characters pick a palette
        // colour by hex digit.
        for (int x = 0; x < 160; x++) row[x] = tpl[y][x] == '.' ? 0 : pal[hex(tpl[y][x]) & 15];
    }
    // Label and title lines from the text cart.
    std::vector<std::string> lines = split_lines(zn_text);
    std::vector<std::string> code;
    int label_row = -1;
    bool in_lua = false;
    for (const std::string &l : lines) {
        if (l == "__lua__") {
            in_lua = true;
            continue;
        }
        if (l.compare(0, 2, "__") == 0 && l.size() > 4 && l.compare(l.size() - 2, 2, "__") == 0) {
            in_lua = false;
            label_row = l == "__label__" ? 0 : -1;
            continue;
        }
        if (in_lua) code.push_back(l);
        if (label_row >= 0 && label_row < 128) {
            // The 128x128 label sits at column 16, row 24 of the picture. The row limit above
            // keeps it from running past row 151.
            uint32_t *row = (uint32_t *)pic->rows[24 + label_row] + 16;
            for (int x = 0; x < 128; x++) row[x] = pal[digit(l, x) & 15];
            label_row++;
        }
    }
    // Without a font the cart is still made, just with no text on it.
    if (font) {
        if (code.size() > 0)
            vorn_draw_text_ex(pic, title_line(code[0]).c_str(), font, 18, 167, VORN_TEXT_COL, 0xFFFFF8F0u);
        if (code.size() > 1)
            vorn_draw_text_ex(pic, title_line(code[1]).c_str(), font, 18, 175, VORN_TEXT_COL, 0xFFFFF8F0u);
        vorn_draw_text_ex(pic, "zento cartridge", font, 18, 187, VORN_TEXT_COL, 0xFFA0A0A0u);
    }
    // The data bytes in the two lowest bits of every channel.
    std::string data = image;
    // The explicit length is needed because the second byte is zero, where a plain C string would
    // end. That makes 32773 data bytes for 32800 pixels; the last 27 pixels carry zeros.
    data += std::string("\x0e\x00\x01\x11x", 5);
    std::vector<unsigned char> rgba(160 * 205 * 4);
    for (int i = 0; i < 160 * 205; i++) {
        // This must follow all drawing, which would overwrite the hidden bits. Clearing the two
        // low bits of each channel first lets the data be OR-ed in.
        uint32_t p = ((uint32_t *)pic->rows[i / 160])[i % 160] & 0xFCFCFCFCu;
        unsigned d = i < (int)data.size() ? (unsigned char)data[i] : 0;
        // The byte's bit pairs go to alpha, red, green and blue, highest first: 0xB4 puts 2, 3, 1
        // and 0 there.
        p |= (d >> 6 & 3) << 24 | (d >> 4 & 3) << 16 | (d >> 2 & 3) << 8 | (d & 3);
        // The bitmap holds ARGB words, but the encoder takes bytes in the order red, green, blue,
        // alpha.
        rgba[i * 4 + 0] = (unsigned char)(p >> 16);
        rgba[i * 4 + 1] = (unsigned char)(p >> 8);
        rgba[i * 4 + 2] = (unsigned char)p;
        rgba[i * 4 + 3] = (unsigned char)(p >> 24);
    }
    vorn_destroy_bitmap(pic);
    unsigned char *out = nullptr;
    size_t size = 0;
    if (lodepng_encode32(&out, &size, rgba.data(), 160, 205) != 0) {
        // The encoder's buffer belongs to the caller; free accepts it even if it is still null.
        free(out);
        return why = "cannot encode the picture", false;
    }
    png.assign((const char *)out, size);
    free(out);
    return true;
}
