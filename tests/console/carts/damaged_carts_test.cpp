// Carts come from other people: damaged PNG carts and 32 KB images must load
// or fail cleanly, never read or write outside their buffers. The damaged
// inputs are made here from one good cart with a fixed seed.
#include <gtest/gtest.h>

#include <lodepng.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "console/carts/cart_files.h"
#include "console/carts/cart_types.h"
#include "console/carts/image32k.h"
#include "console/carts/mini.h"
#include "console/carts/png_cart.h"
#include "console/machine/memory_map.h"
#include "console/shell/shell.h"
#include "framework/graphics/bitmap.h"

namespace {

typedef std::vector<uint8_t> bytes;

bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const bytes &b) {
    std::ofstream out(path, std::ios::binary);
    out.write((const char *)b.data(), (std::streamsize)b.size());
}

// A cart whose code compresses well, so that its image holds a mini block.
zento_cart *good_cart() {
    zento_cart *c = vorn_create_zento_cart();
    for (int a = 0; a < 0x4300; a += 3) zento_poke(nullptr, c, a, (a * 29) & 0xFF);
    std::string code = "-- damaged\n-- by nobody\n";
    for (int i = 0; i < 200; i++) code += "x" + std::to_string(i % 17) + "=spr(" + std::to_string(i) + ",8,8)\n";
    strcpy(c->code, code.c_str());
    return c;
}

// A cart a loader handed back must be whole: terminated code, sane version.
void expect_whole(zento_cart *c, const std::string &what) {
    if (!c) return;
    ASSERT_TRUE(c->code) << what;
    EXPECT_NE(memchr(c->code, 0, ZENTO_CODE_BUFFER_SIZE), nullptr) << what;
    EXPECT_LT(c->version, 15) << what;
}

// PNG bytes of a 160x205 RGBA picture.
bytes encode(const bytes &rgba, unsigned w, unsigned h) {
    unsigned char *png = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode32(&png, &size, rgba.data(), w, h), 0u);
    bytes out(png, png + size);
    free(png);
    return out;
}

// Puts data byte d into pixel i of an RGBA picture (bits 7-6 alpha, 5-4 red,
// 3-2 green, 1-0 blue), keeping the picture's upper bits.
void put_byte(bytes &rgba, int i, uint8_t d) {
    uint8_t *p = rgba.data() + (size_t)i * 4;
    p[0] = (uint8_t)((p[0] & 0xFC) | (d >> 4 & 3));
    p[1] = (uint8_t)((p[1] & 0xFC) | (d >> 2 & 3));
    p[2] = (uint8_t)((p[2] & 0xFC) | (d & 3));
    p[3] = (uint8_t)((p[3] & 0xFC) | (d >> 6 & 3));
}

// A PNG signature, an IHDR chunk of the given size with a correct checksum,
// and an IEND: a header that passes every check but the size.
bytes png_header_only(uint32_t w, uint32_t h) {
    bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
    };
    be32(13);
    size_t chunk = b.size();
    for (char ch : std::string("IHDR")) b.push_back((uint8_t)ch);
    be32(w);
    be32(h);
    for (uint8_t v : {8, 6, 0, 0, 0}) b.push_back(v);
    be32(lodepng_crc32(b.data() + chunk, b.size() - chunk));
    be32(0);
    chunk = b.size();
    for (char ch : std::string("IEND")) b.push_back((uint8_t)ch);
    be32(lodepng_crc32(b.data() + chunk, 4));
    return b;
}

struct DamagedCarts : ::testing::Test {
    std::string dir;
    bytes png;    // the good cart's file
    bytes rgba;   // its decoded picture
    bytes image;  // its 32 KB image
    void SetUp() override {
        char tmpl[] = "/tmp/zn-damaged-XXXXXX";
        dir = mkdtemp(tmpl);
        zento_cart *c = good_cart();
        ASSERT_EQ(save_zento_cart_png(c, path("good.zn.png").c_str()), 0);
        image.assign(CART_32K_SIZE, 0);
        ASSERT_EQ(save_zento_cart_32k(c, image.data()), 0);
        ASSERT_TRUE(is_mini_block(image.data() + CART_32K_CODE_AT, CART_32K_CODE_SIZE));
        vorn_destroy_zento_cart(c);
        png = read_file(path("good.zn.png"));
        unsigned char *pixels = nullptr;
        unsigned w = 0, h = 0;
        ASSERT_EQ(lodepng_decode32(&pixels, &w, &h, png.data(), png.size()), 0u);
        ASSERT_EQ(w * h, 160u * 205u);
        rgba.assign(pixels, pixels + (size_t)w * h * 4);
        free(pixels);
    }
    void TearDown() override { (void)system(("rm -rf '" + dir + "'").c_str()); }
    std::string path(const std::string &n) { return dir + "/" + n; }

    // Loads b as a PNG cart file, then through the loader that also tries
    // ".zn" text; returns the PNG reader's error word.
    int load(const bytes &b, const std::string &what) {
        std::string p = path("case.zn.png");
        write_file(p, b);
        zento_cart *c = load_zento_cart_png(p.c_str());
        int error = app.png_cart_error;
        expect_whole(c, what);
        if (c) vorn_destroy_zento_cart(c);
        c = load_zento_cart_any_format(p.c_str());
        expect_whole(c, what + " (any format)");
        if (c) vorn_destroy_zento_cart(c);
        return error;
    }
};

}  // namespace

TEST_F(DamagedCarts, TruncatedAndMisSizedPngs) {
    ASSERT_EQ(load(png, "good"), 0);
    struct {
        const char *what;
        bytes file;
        int error;
    } cases[] = {
        {"empty", bytes(), 1},
        {"signature only", bytes(png.begin(), png.begin() + 8), 1},
        {"cut in the header", bytes(png.begin(), png.begin() + 20), 1},
        {"cut after the header", bytes(png.begin(), png.begin() + 33), 1},
        {"cut in half", bytes(png.begin(), png.begin() + (long)png.size() / 2), 1},
        {"last byte missing", bytes(png.begin(), png.end() - 1), 1},
        {"no end chunk", bytes(png.begin(), png.end() - 12), 1},
        {"160x204", encode(bytes(rgba.begin(), rgba.begin() + 160 * 204 * 4), 160, 204), 2},
        {"205x160", encode(rgba, 205, 160), 2},
        {"1x1", encode(bytes(4, 0xFF), 1, 1), 2},
        // the size is judged from the header, before any decoding
        {"header of 60000x60000", png_header_only(60000, 60000), 2},
        {"header of 8193x1", png_header_only(8193, 1), 2},
        {"header of 160x205 without pixels", png_header_only(160, 205), 1},
        {"header of 0x205", png_header_only(0, 205), 1},
    };
    for (auto &c : cases) EXPECT_EQ(load(c.file, c.what), c.error) << c.what;
}

TEST_F(DamagedCarts, FlippedFileBytes) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; round++) {
        bytes b = png;
        int flips = 1 + (int)(rng() % 16);
        for (int i = 0; i < flips; i++) b[8 + rng() % (b.size() - 8)] ^= (uint8_t)(1 + rng() % 255);
        load(b, "flipped file bytes, round " + std::to_string(round));
    }
}

TEST_F(DamagedCarts, FlippedDataBitsInThePicture) {
    std::mt19937 rng(99);
    struct {
        const char *what;
        int from, to;  // data bytes that are damaged
    } areas[] = {
        {"code area", CART_32K_CODE_AT, CART_32K_SIZE},
        {"mini header", CART_32K_CODE_AT, CART_32K_CODE_AT + MINI_HEADER_SIZE},
        {"codes after the header", CART_32K_CODE_AT + MINI_HEADER_SIZE, CART_32K_CODE_AT + 400},
        {"memory image", 0, CART_32K_CODE_AT},
        {"everything", 0, 160 * 205},
    };
    for (auto &a : areas)
        for (int round = 0; round < 12; round++) {
            bytes pic = rgba;
            int flips = 1 + (int)(rng() % 64);
            for (int i = 0; i < flips; i++) {
                int at = a.from + (int)(rng() % (unsigned)(a.to - a.from));
                pic[(size_t)at * 4 + rng() % 4] ^= (uint8_t)(1 + rng() % 3);
            }
            int error = load(encode(pic, 160, 205), std::string(a.what) + " " + std::to_string(round));
            EXPECT_TRUE(error == 0 || error == 3) << a.what;
        }
}

TEST_F(DamagedCarts, RandomCodeAreaBehindAMiniHeader) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 24; round++) {
        bytes pic = rgba;
        int length = round % 3 == 0 ? 65535 : (int)(rng() % 65536);
        const uint8_t header[8] = {':', 'c', ':', 0, (uint8_t)(length >> 8), (uint8_t)length, 0, 0};
        for (int i = 0; i < 8; i++) put_byte(pic, CART_32K_CODE_AT + i, header[i]);
        for (int i = CART_32K_CODE_AT + 8; i < CART_32K_SIZE; i++) put_byte(pic, i, (uint8_t)rng());
        EXPECT_EQ(load(encode(pic, 160, 205), "random codes " + std::to_string(round)), 0);
    }
}

// 32 KB images whose code area holds hostile mini blocks: each loads into a
// cart with terminated code and its memory image intact.
TEST_F(DamagedCarts, HostileMiniBlocksInA32kImage) {
    auto block = [](int length, std::initializer_list<uint8_t> codes) {
        bytes b = {':', 'c', ':', 0, (uint8_t)(length >> 8), (uint8_t)length, 0, 0};
        for (uint8_t c : codes) b.push_back(c);  // insert() of an empty list trips a false bounds warning
        return b;
    };
    bytes all_refs = block(65535, {});
    while (all_refs.size() < CART_32K_CODE_SIZE) all_refs.push_back(all_refs.size() % 2 ? 0xFF : 255);
    bytes literals = block(65535, {});
    while (literals.size() < CART_32K_CODE_SIZE) literals.push_back(20);
    bytes escape_at_end = literals;
    escape_at_end.back() = 0;
    bytes ref_at_end = literals;
    ref_at_end.back() = 200;
    struct {
        const char *what;
        bytes code;
        const char *expect;  // the code read back, when it is known
    } cases[] = {
        {"offset 0", block(10, {20, 60, 0x10}), "h"},
        {"before the start", block(10, {20, 20, 255, 0xFF}), "hh"},
        {"first code a reference", block(40, {61, 0x33}), ""},
        {"copies past the length", block(4, {5, 60, 0xF1, 60, 0xF1}), "2222"},
        {"length past the codes", block(65535, {5, 6, 7}), "234"},
        {"back-references to the end of the area", all_refs, ""},
        {"literals to the end of the area", literals, nullptr},
        {"escape as the area's last byte", escape_at_end, nullptr},
        {"reference as the area's last byte", ref_at_end, nullptr},
        {"three header bytes only", bytes{':', 'c', ':', 'x', 'y'}, ":c:xy"},
        {"header without its zero", bytes{':', 'c', ':', 1, 0, 9, 0, 0, 20}, ":c:\x01"},
    };
    for (auto &c : cases) {
        // Exactly 32 KB on the heap, so a read past the code area is caught.
        bytes img = image;
        memset(img.data() + CART_32K_CODE_AT, 0, CART_32K_CODE_SIZE);
        ASSERT_LE(c.code.size(), (size_t)CART_32K_CODE_SIZE) << c.what;
        memcpy(img.data() + CART_32K_CODE_AT, c.code.data(), c.code.size());
        zento_cart *cart = vorn_create_zento_cart();
        ASSERT_EQ(load_zento_cart_32k(cart, img.data()), 0) << c.what;
        expect_whole(cart, c.what);
        if (c.expect) {
            EXPECT_EQ(std::string(cart->code), c.expect) << c.what;
        }
        for (int a = 0; a < CART_32K_CODE_AT; a += 97) ASSERT_EQ(zento_peek(nullptr, cart, a), img[a]) << c.what;
        vorn_destroy_zento_cart(cart);
    }
}

// The decoder writes no byte past its limit, whatever the codes say.
TEST_F(DamagedCarts, DecoderStaysInsideItsOutput) {
    std::mt19937 rng(77);
    for (int round = 0; round < 200; round++) {
        int limit = (int)(rng() % 3000);
        int length = (int)(rng() % 4000);
        size_t size = MINI_HEADER_SIZE + rng() % 2000;
        bytes b(size);
        for (auto &v : b) v = (uint8_t)rng();
        const uint8_t header[8] = {':', 'c', ':', 0, (uint8_t)(length >> 8), (uint8_t)length, 0, 0};
        memcpy(b.data(), header, sizeof header);
        const size_t guard = 64;
        std::vector<char> out((size_t)limit + guard, (char)0xA5);
        int n = decompress_mini(b.data(), b.size(), out.data(), limit);
        if (length > limit) {
            EXPECT_EQ(n, 1);
        }
        EXPECT_GE(n, 0);
        EXPECT_LE(n, limit);
        for (size_t i = (size_t)limit; i < out.size(); i++) ASSERT_EQ(out[i], (char)0xA5) << "round " << round;
    }
}
