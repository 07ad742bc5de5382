// podbuild <data folder> <output pod> [<program folder>]: assembles data.pod
// from the sources listed in <data folder>/manifest.txt; programs it holds
// come from the program folder, by default the output pod's own folder.
//
// Manifest lines: "<slot or first-last> <kind> <arguments>"; "#" starts a
// comment. Kinds:
//   text FILE          file item holding FILE (named by its base name)
//   palette FILE       768-byte palette: 16 "#rrggbb" lines for entries 0-15,
//                      optionally 16 more for entries 128-143 ("//" comments)
//   grid FILE          8-bit bitmap from rows of hex digits ("." is 0)
//   grid32 FILE        32-bit bitmap from a grid through the pod's palette
//                      ("." is transparent)
//   png FILE           32-bit bitmap from a PNG image
//   png8 FILE          8-bit bitmap from a PNG, nearest palette colour
//                      (transparent pixels become 0)
//   box8 W H C         8-bit bitmap filled with colour C
//   box32 W H AARRGGBB 32-bit bitmap filled with one colour
//   pod MANIFEST       file item holding the pod built from another manifest
//   font FOLDER        file item holding the font pod (podbuild_font)
//   cart32k FILE       file item holding the 32 KB cart image of a .zn cart
//   program NAME       file item holding the built program NAME, read from the
//                      program folder (podbuild_set_program_dir)
//   pngcart FILE TEMPLATE PALETTE FONT
//                      file item holding the PNG cart of a .zn cart: the
//                      template grid through the palette file, the label,
//                      title lines in the font built from FONT
// "fill file" or "fill bitmap" sets what stands in the slots the manifest
// skips (the reader numbers items by their order in the file): an empty file
// item, or a 1x1 8-bit bitmap of colour 0.
#include "tools/podbuild.h"

#include <lodepng.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "framework/graphics/bitmap.h"
#include "framework/graphics/palette.h"
#include "framework/memory.h"
#include "framework/stream.h"

// Until the font builder lands: an empty font pod.
__attribute__((weak)) cpod *podbuild_font(const char *src_dir) {
    (void)src_dir;
    // The weak attribute lets an ordinary definition linked in from elsewhere replace this one. It
    // returns an empty pod instead of null because the "font" kind treats null as a failed build.
    return vorn_create_pod(0);
}

// Shared by the whole process, so manifests nested through "pod" look for their programs in the
// same folder as the outer one.
static std::string program_dir = ".";

// The text is copied into the string, so the caller's pointer need only live for the call. Null
// and "" both mean the current folder.
void podbuild_set_program_dir(const char *dir) { program_dir = dir && dir[0] ? dir : "."; }

namespace {

// One pod entry before it is added: type is a CPOD_ constant saying what data points to. The build
// owns data until it is added to the pod; null means there is nothing left to free.
struct item {
    int type = 0;
    void *data = nullptr;
};

// State of one manifest. A nested "pod" manifest gets a build of its own, so neither the palette
// nor the fill setting carries over in either direction.
struct build {
    std::string dir;   // the manifest's folder
    std::string file;  // the manifest, for messages
    // Counted from 1 while reading; every error message points at this manifest line, even when
    // the fault lies inside a grid or palette file.
    int line = 0;
    // Read only once the whole manifest is parsed, so a "fill" line also covers gaps before it,
    // and the last one wins.
    int fill_bitmap = 0;
    // A copy of the latest "palette" item, for converting grid32 and png8 lines that come after
    // it; valid only when have_palette is set.
    uint8_t palette[768] = {0};
    int have_palette = 0;
    // Keyed by slot and walked in ascending order, so manifest lines may list slots in any order.
    std::map<int, item> items;
};

// Only prints; it returns nothing, so callers write "return fail(...), nullptr" to report and give
// up in one statement.
void fail(build &b, const std::string &why) {
    fprintf(stderr, "podbuild: %s:%d: %s\n", b.file.c_str(), b.line, why.c_str());
}

std::string base_name(const std::string &p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// Binary mode keeps the bytes exact, as programs and images pass through here. An empty file
// counts as success with out empty; a caller that can't accept that has to check for it.
bool read_file(const std::string &path, std::string &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    out.clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return true;
}

cbuffer *file_item(const std::string &name, const std::string &bytes) {
    cbuffer *c = vorn_create_buffer((int)bytes.size());
    if (!c) return nullptr;
    vorn_fwrite(bytes.data(), 1, (int)bytes.size(), c);
    // Writing leaves the position at the end; it goes back to 0 so that the item reads from its
    // first byte.
    c->pos = 0;
    snprintf(c->name, sizeof c->name, "%s", name.c_str());
    return c;
}

// Serialises the pod into a memory buffer, which is how one pod nests inside another as a file.
// The pod stays with the caller, who destroys it afterwards.
cbuffer *pod_as_file(const std::string &name, cpod *pod) {
    cbuffer *c = vorn_create_buffer(0);
    if (!c) return nullptr;
    vorn_save_pod_file(name.c_str(), pod, c);
    c->pos = 0;
    snprintf(c->name, sizeof c->name, "%s", name.c_str());
    return c;
}

// Splits text into rows, dropping blank ones and those starting with "#". Only trailing spaces and
// carriage returns are trimmed; leading spaces stay and later fail as bad grid characters.
std::vector<std::string> grid_rows(const std::string &text) {
    std::vector<std::string> rows;
    size_t at = 0;
    // With "12\n34\n" the last pass starts at the very end of the text and yields an empty row,
    // which is then dropped.
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string r = text.substr(at, nl - at);
        while (!r.empty() && (r.back() == '\r' || r.back() == ' ')) r.pop_back();
        if (!r.empty() && r[0] != '#') rows.push_back(r);
        at = nl + 1;
    }
    return rows;
}

// "." counts as 0 here, so callers that give it another meaning, or don't allow it, must test for
// it themselves. Anything else that isn't a hex digit gives -1.
int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c == '.' ? 0 : -1;
}

// Packs entry i as opaque 0xAARRGGBB: bytes 1D 2B 53 become 0xFF1D2B53.
uint32_t palette_argb(const build &b, int i) {
    return 0xFF000000u | ((uint32_t)b.palette[i * 3] << 16) | ((uint32_t)b.palette[i * 3 + 1] << 8) |
        b.palette[i * 3 + 2];
}

// Everything that can be checked before the bitmap exists is checked first, so only a bad
// character has to destroy it again. The first row sets the width and the others must match it.
vorn_bitmap *grid_bitmap(build &b, const std::string &path, int depth) {
    std::string text;
    if (!read_file(path, text)) return fail(b, "cannot read " + path), nullptr;
    std::vector<std::string> rows = grid_rows(text);
    if (rows.empty()) return fail(b, "empty grid " + path), nullptr;
    size_t w = rows[0].size();
    for (auto &r : rows)
        if (r.size() != w) return fail(b, "ragged grid " + path), nullptr;
    if (depth == 32 && !b.have_palette) return fail(b, "grid32 needs the palette first"), nullptr;
    vorn_bitmap *bmp = vorn_create_bitmap((int)w, (int)rows.size(), depth);
    if (!bmp) return fail(b, "cannot make bitmap"), nullptr;
    for (size_t y = 0; y < rows.size(); y++)
        for (size_t x = 0; x < w; x++) {
            int d = digit(rows[y][x]);
            if (d < 0) {
                vorn_destroy_bitmap(bmp);
                return fail(b, "bad grid character in " + path), nullptr;
            }
            if (depth == 8) {
                bmp->rows[y][x] = (uint8_t)d;
            } else {
                // In 32 bits "." and "0" differ: "." is fully transparent zero, while "0" is the
                // opaque palette colour 0. In 8 bits both store 0.
                uint32_t v = rows[y][x] == '.' ? 0u : palette_argb(b, d);
                memcpy(bmp->rows[y] + x * 4, &v, 4);
            }
        }
    return bmp;
}

// The decoded pixels are a malloc block of four bytes each, in the order red, green, blue, alpha.
// Once decoding has succeeded, each way out must free it.
vorn_bitmap *png_bitmap(build &b, const std::string &path, int depth) {
    unsigned char *rgba = nullptr;
    unsigned w = 0, h = 0;
    unsigned err = lodepng_decode32_file(&rgba, &w, &h, path.c_str());
    if (err) return fail(b, "cannot decode " + path + ": " + lodepng_error_text(err)), nullptr;
    if (depth == 8 && !b.have_palette) {
        free(rgba);
        return fail(b, "png8 needs the palette first"), nullptr;
    }
    vorn_bitmap *bmp = vorn_create_bitmap((int)w, (int)h, depth);
    if (!bmp) {
        free(rgba);
        return fail(b, "cannot make bitmap"), nullptr;
    }
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            const unsigned char *p = rgba + ((size_t)y * w + x) * 4;
            if (depth == 32) {
                uint32_t v = ((uint32_t)p[3] << 24) | ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
                memcpy(bmp->rows[y] + x * 4, &v, 4);
                continue;
            }
            // Pixels with alpha below 128 skip the search and keep index 0.
            int best = 0;
            if (p[3] >= 128) {
                long best_d = -1;
                // Only entries 0-15 are candidates, by squared distance in RGB. The comparison is
                // strict, so between equal distances the lower index wins.
                for (int i = 0; i < 16; i++) {
                    long dr = p[0] - b.palette[i * 3], dg = p[1] - b.palette[i * 3 + 1],
                         db = p[2] - b.palette[i * 3 + 2];
                    long d = dr * dr + dg * dg + db * db;
                    if (best_d < 0 || d < best_d) best_d = d, best = i;
                }
            }
            bmp->rows[y][x] = (uint8_t)best;
        }
    free(rgba);
    return bmp;
}

bool parse_colour(const std::string &s, uint8_t rgb[3]) {
    if (s.size() != 7 || s[0] != '#') return false;
    for (int i = 0; i < 6; i++)
        if (digit(s[1 + i]) < 0 || s[1 + i] == '.') return false;
    // For "#1D2B53" the first pair gives 1 * 16 + 13 = 29. Nothing is written to rgb until all six
    // digits have passed.
    for (int i = 0; i < 3; i++) rgb[i] = (uint8_t)(digit(s[1 + 2 * i]) * 16 + digit(s[2 + 2 * i]));
    return true;
}

rgb_palette *read_palette(build &b, const std::string &path) {
    std::string text;
    if (!read_file(path, text)) return fail(b, "cannot read " + path), nullptr;
    // Colours begin with "#", so comments here begin with "//".
    std::vector<std::string> rows;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string r = text.substr(at, nl - at);
        at = nl + 1;
        size_t a = r.find_first_not_of(" \t\r");
        if (a == std::string::npos || r.compare(a, 2, "//") == 0) continue;
        rows.push_back(r.substr(a));
    }
    // Counted after blank and comment lines are gone, so those may stand anywhere in the file.
    if (rows.size() != 16 && rows.size() != 32) return fail(b, "a palette has 16 or 32 colours: " + path), nullptr;
    rgb_palette *pal = vorn_create_palette();
    if (!pal) return fail(b, "cannot make palette"), nullptr;
    for (size_t i = 0; i < rows.size(); i++) {
        // Only the first word is the colour; text after a space or tab, such as a colour name, is
        // ignored.
        std::string c = rows[i].substr(0, rows[i].find_first_of(" \t"));
        // Rows 16-31 go to the second bank: row 20 lands in entry 132.
        int entry = i < 16 ? (int)i : 128 + (int)i - 16;
        if (!parse_colour(c, pal + entry * 3)) {
            vorn_destroy_palette(pal);
            return fail(b, "bad colour " + c), nullptr;
        }
    }
    // With only 16 colours given, entries 128-143 repeat entries 0-15.
    if (rows.size() == 16) memcpy(pal + 128 * 3, pal, 16 * 3);
    // The build keeps its own copy because the returned palette becomes a pod item with its own
    // lifetime.
    memcpy(b.palette, pal, 768);
    b.have_palette = 1;
    return pal;
}

// How data is freed depends on its type, so it is handed to a throwaway pod whose destruction
// releases it.
void destroy_item(item &it) {
    cpod *tmp = vorn_create_pod(1);
    cpod_add_item(tmp, it.type, it.data);
    vorn_destroy_pod(tmp);
    it.data = nullptr;
}

// Builds one item from the words of a manifest line: w[0] is the slot, w[1] the kind, the rest
// arguments. The caller guarantees at least two words. On true the caller owns out.data.
bool make_item(build &b, const std::vector<std::string> &w, item &out) {
    const std::string &kind = w[1];
    // File arguments are relative to the manifest's folder, not to the current one.
    auto path = [&](size_t i) { return b.dir + "/" + w[i]; };
    // n counts the slot and kind words too, so need(5) for a box reports "takes 3 argument(s)".
    auto need = [&](size_t n) {
        if (w.size() != n) fail(b, kind + " takes " + std::to_string(n - 2) + " argument(s)");
        return w.size() == n;
    };
    if (kind == "text") {
        if (!need(3)) return false;
        std::string bytes;
        if (!read_file(path(2), bytes)) return fail(b, "cannot read " + path(2)), false;
        out = {CPOD_FILE, file_item(base_name(w[2]), bytes)};
    } else if (kind == "palette") {
        if (!need(3)) return false;
        out = {CPOD_PALETTE, read_palette(b, path(2))};
    } else if (kind == "grid" || kind == "grid32") {
        if (!need(3)) return false;
        out = {CPOD_BITMAP, grid_bitmap(b, path(2), kind == "grid" ? 8 : 32)};
    } else if (kind == "png" || kind == "png8") {
        if (!need(3)) return false;
        out = {CPOD_BITMAP, png_bitmap(b, path(2), kind == "png" ? 32 : 8)};
    } else if (kind == "box8" || kind == "box32") {
        if (!need(5)) return false;
        int wd = atoi(w[2].c_str()), ht = atoi(w[3].c_str());
        // box8 takes its colour in decimal, as a palette index; box32 takes hex, without "#",
        // since that would start a comment.
        uint32_t c = (uint32_t)strtoul(w[4].c_str(), nullptr, kind == "box8" ? 10 : 16);
        vorn_bitmap *bmp = vorn_create_bitmap(wd, ht, kind == "box8" ? 8 : 32);
        if (!bmp) return fail(b, "bad box size"), false;
        for (int y = 0; y < ht; y++)
            for (int x = 0; x < wd; x++) {
                if (kind == "box8")
                    bmp->rows[y][x] = (uint8_t)c;
                else
                    memcpy(bmp->rows[y] + x * 4, &c, 4);
            }
        out = {CPOD_BITMAP, bmp};
    } else if (kind == "pod") {
        if (!need(3)) return false;
        // Recurses with the nested manifest's own folder as base. A failure there has already been
        // reported against that manifest, so nothing more is printed.
        cpod *pod = podbuild_manifest(path(2).c_str());
        if (!pod) return false;
        out = {CPOD_FILE, pod_as_file(base_name(w[2]), pod)};
        vorn_destroy_pod(pod);
    } else if (kind == "cart32k") {
        if (!need(3)) return false;
        std::string text, image, why;
        if (!read_file(path(2), text)) return fail(b, "cannot read " + path(2)), false;
        if (!podbuild_cart32k(text, image, why)) return fail(b, path(2) + ": " + why), false;
        out = {CPOD_FILE, file_item(base_name(w[2]), image)};
    } else if (kind == "pngcart") {
        if (!need(6)) return false;
        std::string text, tpl, pal, png, why;
        if (!read_file(path(2), text)) return fail(b, "cannot read " + path(2)), false;
        if (!read_file(path(3), tpl)) return fail(b, "cannot read " + path(3)), false;
        if (!read_file(path(4), pal)) return fail(b, "cannot read " + path(4)), false;
        cpod *font = podbuild_font(path(5).c_str());
        bool ok = podbuild_png_cart(text, tpl, pal, font, png, why);
        // The font is needed only while the cart image is made, so it is released before ok is
        // looked at and both outcomes free it.
        vorn_destroy_pod(font);
        if (!ok) return fail(b, path(2) + ": " + why), false;
        std::string name = base_name(w[2]);
        // The suffix is added to the full name: demo.zn becomes demo.zn.png.
        out = {CPOD_FILE, file_item(name + ".png", png)};
    } else if (kind == "program") {
        if (!need(3)) return false;
        // Refusing "/" keeps the lookup directly inside the program folder, and lets w[2] serve as
        // the item name unchanged.
        if (w[2].find('/') != std::string::npos) return fail(b, "a program is named without a folder"), false;
        std::string bytes, from = program_dir + "/" + w[2];
        if (!read_file(from, bytes) || bytes.empty()) return fail(b, "cannot read the program " + from), false;
        out = {CPOD_FILE, file_item(w[2], bytes)};
    } else if (kind == "font") {
        if (!need(3)) return false;
        cpod *pod = podbuild_font(path(2).c_str());
        if (!pod) return fail(b, "font build failed for " + path(2)), false;
        out = {CPOD_FILE, pod_as_file("font.pod", pod)};
        vorn_destroy_pod(pod);
    } else {
        return fail(b, "unknown kind " + kind), false;
    }
    // Turns a null from the palette, grid and PNG readers into failure; they have already printed
    // the reason.
    return out.data != nullptr;
}

// Accepts "7" as 7 to 7 and "16-31" as that range. Both numbers need digits, nothing may follow
// them, and a reversed range is refused.
bool parse_slots(const std::string &s, int &first, int &last) {
    char *end = nullptr;
    first = (int)strtol(s.c_str(), &end, 10);
    if (end == s.c_str()) return false;
    last = first;
    if (*end == '-') {
        const char *p = end + 1;
        last = (int)strtol(p, &end, 10);
        if (end == p) return false;
    }
    return *end == 0 && first >= 0 && last >= first && last < 65536;
}

}  // namespace

// Reads the whole manifest into b.items first and creates the pod only if every line succeeded.
// The caller owns the result; null means failure, already reported on stderr.
cpod *podbuild_manifest(const char *manifest_path) {
    build b;
    b.file = manifest_path;
    size_t s = b.file.find_last_of('/');
    b.dir = s == std::string::npos ? "." : b.file.substr(0, s);
    std::string text;
    if (!read_file(b.file, text)) {
        fprintf(stderr, "podbuild: cannot read %s\n", manifest_path);
        return nullptr;
    }
    bool ok = true;
    size_t at = 0;
    while (ok && at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        at = nl + 1;
        // Counted before blank and comment lines are skipped, so that messages match the line
        // numbers of the file.
        b.line++;
        // Cuts at the first "#" anywhere in the line, so no argument can contain one.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line = line.substr(0, hash);
        std::vector<std::string> w;
        size_t p = 0;
        while (p < line.size()) {
            while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\r')) p++;
            size_t q = p;
            while (q < line.size() && line[q] != ' ' && line[q] != '\t' && line[q] != '\r') q++;
            if (q > p) w.push_back(line.substr(p, q - p));
            p = q;
        }
        if (w.empty()) continue;
        if (w[0] == "fill") {
            if (w.size() != 2 || (w[1] != "file" && w[1] != "bitmap")) {
                fail(b, "fill takes file or bitmap");
                ok = false;
            }
            b.fill_bitmap = w.size() == 2 && w[1] == "bitmap";
            continue;
        }
        int first, last;
        if (w.size() < 2 || !parse_slots(w[0], first, last)) {
            fail(b, "expected: slot kind arguments");
            ok = false;
            break;
        }
        // A range such as "4-7" runs make_item once per slot, so each slot owns separate data and
        // the pod can free each item on its own.
        for (int slot = first; ok && slot <= last; slot++) {
            if (b.items.count(slot)) {
                fail(b, "slot " + std::to_string(slot) + " given twice");
                ok = false;
                break;
            }
            item it;
            ok = make_item(b, w, it);
            if (ok) b.items[slot] = it;
        }
    }
    cpod *pod = nullptr;
    if (ok) {
        pod = vorn_create_pod(0);
        std::string name = base_name(b.file);
        // The pod is named after the manifest up to its first dot: title.txt gives "title".
        snprintf(pod->name, sizeof pod->name, "%s", name.substr(0, name.find('.')).c_str());
        int next = 0;
        for (auto &kv : b.items) {
            // With items in slots 2 and 5, fillers go in as 0 and 1, then item 2, fillers 3 and 4,
            // and item 5. Nothing is added after the last given slot.
            for (; next < kv.first; next++) {
                if (b.fill_bitmap)
                    cpod_add_item(pod, CPOD_BITMAP, vorn_create_bitmap(1, 1, 8));
                else
                    cpod_add_item(pod, CPOD_FILE, file_item("", ""));
            }
            cpod_add_item(pod, kv.second.type, kv.second.data);
            // The pod owns the data now; clearing the pointer keeps the cleanup loop below from
            // freeing it a second time.
            kv.second.data = nullptr;
            next = kv.first + 1;
        }
    }
    // Has work to do only after a failure, when items already built were never added to a pod.
    for (auto &kv : b.items)
        if (kv.second.data) destroy_item(kv.second);
    return pod;
}

#ifndef PODBUILD_NO_MAIN
int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: podbuild <data folder> <output pod> [<program folder>]\n");
        return 2;
    }
    // The programs that go into the pod are built beside it unless told.
    std::string out = argv[2];
    size_t slash = out.find_last_of('/');
    // For build/data.pod the default is "build". The temporary string lives until the call
    // returns, which is enough because the setter copies it.
    podbuild_set_program_dir(argc == 4 ? argv[3] : slash == std::string::npos ? "." : out.substr(0, slash).c_str());
    std::string manifest = std::string(argv[1]) + "/manifest.txt";
    cpod *pod = podbuild_manifest(manifest.c_str());
    if (!pod) return 1;
    // Written under a temporary name and moved into place, so that a failed
    // build never leaves a half-written pod behind.
    std::string tmp = std::string(argv[2]) + ".tmp";
    int r = vorn_save_pod(tmp.c_str(), pod);
    vorn_destroy_pod(pod);
    // The rename is tried only if saving worked. Either failure removes the temporary file and
    // leaves an earlier output pod as it was.
    if (r != 0 || rename(tmp.c_str(), argv[2]) != 0) {
        fprintf(stderr, "podbuild: cannot write %s\n", argv[2]);
        remove(tmp.c_str());
        return 1;
    }
    return 0;
}
#endif
