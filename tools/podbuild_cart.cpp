// The "cart32k" kind of the data-pod builder: a ".zn" text cart turned into
// the 32 KB cart image that the console reads from the data pod (memory
// 0x0000..0x42FF, then the code as plain text).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/podbuild.h"

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

int digit(const std::string &line, size_t i) { return i < line.size() ? hex(line[i]) : 0; }

}  // namespace

bool podbuild_cart32k(const std::string &text, std::string &image, std::string &why) {
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < text.size()) {
        size_t nl = text.find('\n', p);
        if (nl == std::string::npos) nl = text.size();
        std::string l = text.substr(p, nl - p);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
        p = nl + 1;
    }
    if (lines.empty() || lines[0].compare(0, 15, "zento cartridge") != 0) return why = "not a .zn cart", false;
    int version = 0;
    if (lines.size() > 1) sscanf(lines[1].c_str(), "version %d", &version);
    if (version < 4) return why = "cart32k takes carts of version 4 or later", false;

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
        if (l.compare(0, 2, "__") == 0 && l.size() > 4 && l.compare(l.size() - 2, 2, "__") == 0) {
            section = l == "__lua__" ? LUA : l == "__gfx__" ? GFX : l == "__gff__" ? GFF : l == "__map__" ? MAP
                    : l == "__sfx__" ? SFX : l == "__music__" ? MUSIC : OTHER;
            n = 0;
            continue;
        }
        int row = n++;
        switch (section) {
        case LUA:
            code += l;
            code += '\n';
            break;
        case GFX:
            if (row < 128)
                for (int x = 0; x < 128; x += 2) mem[row * 64 + x / 2] = (uint8_t)(digit(l, x) | digit(l, x + 1) << 4);
            break;
        case GFF:
            if (row < 2)
                for (int x = 0; x < 128; x++) mem[0x3000 + row * 128 + x] = (uint8_t)(digit(l, 2 * x) * 16 + digit(l, 2 * x + 1));
            break;
        case MAP:
            if (row < 64) map_rows.push_back(l);
            break;
        case SFX:
            if (row < 64) {
                uint8_t *s = mem + 0x3200 + row * 68;
                for (int k = 0; k < 4; k++) s[64 + k] = (uint8_t)(digit(l, 2 * k) * 16 + digit(l, 2 * k + 1));
                for (int note = 0; note < 32; note++) {
                    size_t at = 8 + 5 * note;
                    int pitch = (digit(l, at) * 16 + digit(l, at + 1)) & 63;
                    int wave = digit(l, at + 2), vol = digit(l, at + 3), fx = digit(l, at + 4);
                    int w = pitch | (wave & 7) << 6 | (vol & 7) << 9 | (fx & 7) << 12 | (((wave | fx) & 8) ? 0x8000 : 0);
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
                    mem[0x3100 + row * 4 + c] = (uint8_t)((v & 127) | ((flags >> c) & 1) << 7);
                }
            }
            break;
        default:
            break;
        }
    }
    // Map rows 32..63 share memory with the lower sprite sheet; they count
    // only when the cart uses them (as when the text cart is loaded).
    bool lower = false;
    for (size_t r = 32; r < map_rows.size(); r++)
        for (int x = 0; x < 256 && !lower; x++) lower = digit(map_rows[r], x) != 0;
    for (size_t r = 0; r < map_rows.size(); r++) {
        if (r >= 32 && !lower) break;
        int base = r < 32 ? 0x2000 + (int)r * 128 : 0x1000 + ((int)r - 32) * 128;
        for (int x = 0; x < 128; x++) mem[base + x] = (uint8_t)(digit(map_rows[r], 2 * x) * 16 + digit(map_rows[r], 2 * x + 1));
    }
    if (!code.empty()) code.pop_back();
    if (code.size() > 15360) return why = "code longer than 15360 bytes", false;
    if (!code.empty() && code[0] == ':') return why = "code may not begin with ':'", false;
    memcpy(mem + 0x4300, code.data(), code.size());
    return true;
}
