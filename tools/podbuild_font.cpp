// The console font pod from its text source, <src_dir>/console_font.txt: 256
// glyphs as rows of '#' and '.', converted into a font pod of two glyph sets
// (8-bit, then 32-bit, same shapes).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "framework/graphics/bitmap.h"
#include "framework/graphics/draw.h"
#include "framework/pod.h"
#include "tools/podbuild.h"

namespace {

const int kMaxGlyphSide = 32;
const uint8_t kLit8 = 7;  // white in the data pod's palette
const uint32_t kLit32 = 0xFFFFFFFFu;

// One glyph as parsed. The flag tells a glyph that was given from a code left out, for which
// make_glyph picks a blank size.
struct glyph_src {
    bool defined = false;
    // Line of the "glyph" header, kept so that a glyph without rows can be reported there once the
    // whole file is read.
    int line = 0;
    std::vector<std::string> rows;
};

// Always returns false, so that a parse error can be reported and returned in one statement.
bool font_fail(const std::string &where, int line, const char *why) {
    fprintf(stderr, "%s:%d: %s\n", where.c_str(), line, why);
    return false;
}

bool parse_font(const std::string &path, glyph_src (&glyphs)[256]) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "%s: cannot open\n", path.c_str());
        return false;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);

    // The glyph that rows are added to, or -1 between glyphs.
    int current = -1, line_no = 0;
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        at = nl + 1;
        line_no++;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        // Tested before the blank line, so a comment between rows does not close the glyph.
        if (line.compare(0, 2, "//") == 0) continue;
        if (line.empty()) {
            // A blank line closes the glyph; a row after it needs a new header.
            current = -1;
            if (nl == text.size()) break;
            continue;
        }
        if (line.compare(0, 6, "glyph ") == 0) {
            char *end = nullptr;
            long code = strtol(line.c_str() + 6, &end, 10);
            // end still at the start means that no number was read. Text after the number is
            // ignored, so "glyph 65 A" is accepted.
            if (end == line.c_str() + 6 || code < 0 || code > 255)
                return font_fail(path, line_no, "glyph code must be 0 to 255");
            if (glyphs[code].defined) return font_fail(path, line_no, "glyph defined twice");
            current = (int)code;
            glyphs[code].defined = true;
            glyphs[code].line = line_no;
            continue;
        }
        if (current < 0) return font_fail(path, line_no, "row outside a glyph");
        if (line.find_first_not_of("#.") != std::string::npos)
            return font_fail(path, line_no, "rows hold only '#' and '.'");
        glyph_src &g = glyphs[current];
        // The first row sets the width for the rest, which lets make_glyph take the width from row
        // 0 and index every row by it.
        if (!g.rows.empty() && line.size() != g.rows[0].size())
            return font_fail(path, line_no, "rows of one glyph differ in width");
        // The row count is tested before the push, so the 32nd row is accepted and the 33rd
        // refused.
        if ((int)line.size() > kMaxGlyphSide || (int)g.rows.size() >= kMaxGlyphSide)
            return font_fail(path, line_no, "glyph larger than 32 x 32");
        g.rows.push_back(line);
        if (nl == text.size()) break;
    }
    // Can only be checked at the end, as a header may be followed by a blank line, another header
    // or the end of the file.
    for (int c = 0; c < 256; c++)
        if (glyphs[c].defined && glyphs[c].rows.empty()) return font_fail(path, glyphs[c].line, "glyph without rows");
    return true;
}

vorn_bitmap *make_glyph(const glyph_src &g, int code, int depth) {
    // Codes left out are blank, one cell wide (two for 128..255).
    int w = g.defined ? (int)g.rows[0].size() : (code >= 128 ? 7 : 3);
    int h = g.defined ? (int)g.rows.size() : 5;
    vorn_bitmap *b = vorn_create_bitmap(w, h, depth);
    // A null bitmap also returns here, and podbuild_font then gives up the whole pod.
    if (!b || !g.defined) return b;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (g.rows[y][x] == '#') vorn_putpixel(b, x, y, depth == 8 ? kLit8 : kLit32);
    return b;
}

}  // namespace

cpod *podbuild_font(const char *src_dir) {
    if (!src_dir) return nullptr;
    std::string path = std::string(src_dir) + "/console_font.txt";
    static glyph_src glyphs[256];
    // The table is static and keeps the last parse. Without this reset a second call would stop at
    // "glyph defined twice".
    for (auto &g : glyphs) g = glyph_src();
    if (!parse_font(path, glyphs)) return nullptr;
    cpod *pod = vorn_create_pod(512);
    if (!pod) return nullptr;
    snprintf(pod->name, sizeof pod->name, "%s", "font");
    const int depths[2] = {8, 32};
    // Items are added by set and then by code, blanks included, so each set has exactly 256 items.
    // Code 65 is number 65 in the first set and 256 + 65 = 321 counted from the start of the pod.
    for (int d : depths) {
        for (int c = 0; c < 256; c++) {
            vorn_bitmap *b = make_glyph(glyphs[c], c, d);
            if (!b) {
                // A pod with missing glyphs would shift the later codes, so it is destroyed
                // instead of returned.
                vorn_destroy_pod(pod);
                return nullptr;
            }
            cpod_add_item(pod, CPOD_BITMAP, b);
        }
    }
    return pod;
}
