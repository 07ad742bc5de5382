/*
 * Exercises the image layer end to end: SHA-1 digests, then saving and loading PNG, TGA and BMP
 * pictures through real files, streams and memory buffers. The file tests run in a fixture that
 * gives each one a fresh folder under /tmp and points the global palette at a known table.
 * Pictures are made with the framework's own writers, with lodepng, or by hand, chunk by chunk,
 * and pixels are compared as 32-bit words with alpha in the top byte. The tests with oversized
 * input run their load inside a memory bound, so a decoder that takes in everything it is offered
 * fails even if its final answer is right.
 */
#include <gtest/gtest.h>

#include <lodepng.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framework/image.h"
#include "tests/console/memory_bound.h"

namespace {

// The framework reads its palette through a global pointer, so the fixture owns a table, installs
// it in SetUp and puts the old pointer back in TearDown. Tests that save 8-bit pictures depend on
// this.
struct ImageFiles : ::testing::Test {
    std::string dir;
    uint8_t palette[VORN_PALETTE_BYTES] = {};
    rgb_palette *saved = nullptr;
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a string literal.
        char tmpl[] = "/tmp/zn-image-XXXXXX";
        dir = mkdtemp(tmpl);
        // The three channels follow different rules, so swapped channels show up. The casts keep
        // the low eight bits: entry 100 gets 300 - 256 = 44, 255 - 100 = 155 and 700 - 512 = 188.
        for (int i = 0; i < 256; i++) {
            palette[i * 3] = (uint8_t)(i * 3);
            palette[i * 3 + 1] = (uint8_t)(255 - i);
            palette[i * 3 + 2] = (uint8_t)(i * 7);
        }
        saved = vorn_palette;
        vorn_palette = palette;
    }
    void TearDown() override {
        // The table is a member of the fixture and dies with it, so the global must stop pointing
        // at it here.
        vorn_palette = saved;
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
    std::string path(const char *name) { return dir + "/" + name; }
};

// Gives -1 when the file can't be examined, which no real size can equal, so a missing file fails
// a size comparison.
long file_size(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

}  // namespace

TEST(Sha1, KnownDigests) {
    // A SHA-1 digest is 20 bytes, written here as 40 hex digits plus the closing zero.
    char out[41];
    vorn_sha1("abc", 3, out);
    EXPECT_STREQ(out, "a9993e364706816aba3e25717850c26c9cd0d89d");
    vorn_sha1("", 0, out);
    EXPECT_STREQ(out, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // Long enough to run through many 64-byte blocks, where the two inputs above fit in a single
    // one.
    std::string million(1000000, 'a');
    vorn_sha1(million.data(), million.size(), out);
    EXPECT_STREQ(out, "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_F(ImageFiles, EightBitPngRoundTripMakesColourZeroTransparent) {
    // The twelve pixels use indices 0 to 11 once each, so index 0 appears only in the top left
    // corner.
    vorn_bitmap *b = vorn_create_bitmap(4, 3, 8);
    ASSERT_TRUE(b);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) b->rows[y][x] = (uint8_t)(y * 4 + x);
    ASSERT_EQ(vorn_save_png(path("a.png").c_str(), b), 0);
    vorn_bitmap *c = vorn_load_png(path("a.png").c_str());
    ASSERT_TRUE(c);
    // The indexed picture comes back as 32-bit colour, so the pixels below are read as words and
    // not as indices.
    EXPECT_EQ(c->depth, 32);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) {
            uint32_t px = ((uint32_t *)c->rows[y])[x];
            int i = y * 4 + x;
            if (i == 0) {
                // Only the alpha of index 0 is pinned down; its colour bits may be anything.
                EXPECT_EQ(px >> 24, 0u);
            } else {
                // For x = 2, y = 1 the index is 6, whose entry is 18, 249, 42, so the expected
                // word is 0xFF12F92A.
                uint32_t want = 0xFF000000u | palette[i * 3] << 16 | palette[i * 3 + 1] << 8 | palette[i * 3 + 2];
                EXPECT_EQ(px, want) << x << "," << y;
            }
        }
    vorn_destroy_bitmap(b);
    vorn_destroy_bitmap(c);
}

TEST_F(ImageFiles, PngSideLimitAndGarbage) {
    // One row of 8193 pixels; the 8192-wide picture below uses the same buffer and leaves the last
    // pixel out.
    std::vector<uint8_t> rgba(8193 * 4, 0xFF);
    ASSERT_EQ(lodepng_encode32_file(path("wide.png").c_str(), rgba.data(), 8193, 1), 0u);
    EXPECT_EQ(vorn_load_png(path("wide.png").c_str()), nullptr);
    // The limit is inclusive: a side of 8192 loads and 8193 does not.
    ASSERT_EQ(lodepng_encode32_file(path("edge.png").c_str(), rgba.data(), 8192, 1), 0u);
    vorn_bitmap *ok = vorn_load_png(path("edge.png").c_str());
    EXPECT_TRUE(ok);
    vorn_destroy_bitmap(ok);
    const char junk[] = "not a picture at all";
    EXPECT_EQ(vorn_load_png_from_memory((const uint8_t *)junk, sizeof junk), nullptr);
    EXPECT_EQ(vorn_load_png(path("missing.png").c_str()), nullptr);
}

// A picture of a known size: read only when its header gives that size; the
// error tells a picture of another size from a file that is no PNG.
TEST_F(ImageFiles, SizedLoadJudgesTheHeader) {
    std::vector<uint8_t> rgba(3 * 2 * 4, 0x80);
    ASSERT_EQ(lodepng_encode32_file(path("p.png").c_str(), rgba.data(), 3, 2), 0u);
    FILE *t = fopen(path("t.png").c_str(), "wb");
    fputs("no picture here, but long enough to hold a header", t);
    fclose(t);
    // The expected error is 0 for a picture that was read, 1 for a file that is missing or no PNG,
    // and 2 for a PNG of another size. The 2 x 3 case has the same number of pixels as the real 3
    // x 2 picture, so a check on area alone would not pass.
    struct {
        const char *file;
        int w, h;
        bool read;
        int error;
    } cases[] = {{"p.png", 3, 2, true, 0},
                 {"p.png", 2, 3, false, 2},
                 {"p.png", 3, 3, false, 2},
                 {"t.png", 3, 2, false, 1},
                 {"missing.png", 3, 2, false, 1}};
    for (auto &c : cases) {
        // Starts at a value no case expects, so a load that leaves the error unset is noticed.
        int error = -1;
        vorn_bitmap *b = vorn_load_png_sized(path(c.file).c_str(), c.w, c.h, &error);
        EXPECT_EQ(b != nullptr, c.read) << c.file << " " << c.w << "x" << c.h;
        EXPECT_EQ(error, c.error) << c.file << " " << c.w << "x" << c.h;
        if (b) {
            EXPECT_EQ(b->width, 3);
            EXPECT_EQ(b->height, 2);
        }
        vorn_destroy_bitmap(b);
    }
    // a stream is read from its start whatever its position
    vorn_file *f = vorn_fopen(path("p.png").c_str(), "rb");
    ASSERT_TRUE(f);
    int w = 0, h = 0;
    // Moves the stream off its first byte, so the size check below can't succeed by reading from
    // the current position.
    vorn_fgetc(f);
    EXPECT_EQ(vorn_png_file_size(f, &w, &h), 0);
    // Both sides in one number: 3 x 10 + 2 = 32, while swapped sides would give 23.
    EXPECT_EQ(w * 10 + h, 32);
    // The same stream goes on to the loader without a rewind, and a null error pointer is
    // accepted.
    vorn_bitmap *b = vorn_load_png_from_file_sized(f, 3, 2, nullptr);
    EXPECT_TRUE(b);
    vorn_destroy_bitmap(b);
    vorn_fclose(f);
}

// A picture of 160 x 205 whose data inflates to 1 GiB: the decoder stops at
// the bytes that size can hold, on disk and in memory, within a bound far
// below what the data would inflate to.
TEST_F(ImageFiles, PictureDataInflatesOnlyAsFarAsTheHeaderAllows) {
    std::string bomb = path("bomb.png");
    ASSERT_TRUE(write_inflate_bomb_png(bomb, 160, 205, 1ull << 30));
    {
        // the fixture is what it claims: the data alone does inflate to the lot
        std::string small = path("small.png");
        // The check uses an 8 MiB version, because unpacking the 1 GiB one here would need the
        // very memory the test is about.
        ASSERT_TRUE(write_inflate_bomb_png(small, 160, 205, 8u << 20));
        unsigned char *png = nullptr, *out = nullptr;
        size_t png_size = 0, out_size = 0;
        ASSERT_EQ(lodepng_load_file(&png, &png_size, small.c_str()), 0u);
        LodePNGDecompressSettings z;
        lodepng_decompress_settings_init(&z);
        // Cuts out the compressed data alone. In front are the 8-byte signature and the 25-byte
        // header chunk, 33 in all, then 8 bytes for the data chunk's length and type. Behind are
        // that chunk's 4-byte CRC and the 12-byte end chunk. This holds only while the picture has
        // a single data chunk directly after the header.
        std::string idat((const char *)png + 33 + 8, png_size - 33 - 8 - 12 - 4);
        EXPECT_EQ(lodepng_zlib_decompress(&out, &out_size, (const unsigned char *)idat.data(), idat.size(), &z), 0u);
        EXPECT_GT(out_size, 8000000u);
        free(out);
        free(png);
    }
    // The bound is 150 MiB, while the decoded picture needs just 160 x 205 x 4 = 131200 bytes.
    EXPECT_TRUE(within_memory_bound(150 << 20, [&] {
        int error = -1;
        vorn_bitmap *sized = vorn_load_png_sized(bomb.c_str(), 160, 205, &error);
        vorn_bitmap *any = vorn_load_png(bomb.c_str());
        // The header does give 160 x 205, so the sized load gets past the size check and must
        // report 1, not 2.
        bool refused = !sized && error == 1 && !any;
        vorn_destroy_bitmap(sized);
        vorn_destroy_bitmap(any);
        return refused;
    }));
    EXPECT_TRUE(within_memory_bound(150 << 20, [&] {
        FILE *f = fopen(bomb.c_str(), "rb");
        std::vector<uint8_t> data(1 << 21);
        size_t n = f ? fread(data.data(), 1, data.size(), f) : 0;
        if (f) fclose(f);
        vorn_bitmap *b = vorn_load_png_from_memory(data.data(), n);
        vorn_destroy_bitmap(b);
        // Requiring n > 0 keeps a file that could not be opened from counting as a refusal.
        return n > 0 && !b;
    }));
}

// The bound on inflating is what the header's picture needs, for every
// layout a PNG may have: interlaced or not, packed sub-byte pixels, a
// palette, 16-bit channels. Each such picture still decodes whole.
TEST_F(ImageFiles, EveryPictureLayoutStillDecodesUnderTheBound) {
    struct {
        LodePNGColorType type;
        unsigned depth;
        unsigned interlace;
    } layouts[] = {{LCT_RGBA, 8, 0}, {LCT_RGBA, 8, 1},    {LCT_GREY, 1, 0},      {LCT_GREY, 1, 1},
                   {LCT_RGB, 16, 1}, {LCT_PALETTE, 4, 1}, {LCT_GREY_ALPHA, 8, 1}};
    // Neither side is a multiple of 8, so packed rows end inside a byte: 37 one-bit pixels take 5
    // bytes with 3 bits left over. Interlaced passes get uneven sizes as well.
    const unsigned w = 37, h = 23;
    std::vector<uint8_t> rgba(w * h * 4);
    for (unsigned i = 0; i < w * h; i++) {
        // Lights every third pixel and shifts the pattern one column per row: row 0 starts at x =
        // 0, row 1 at x = 1, row 2 at x = 2. A row or pass put in the wrong place therefore tends
        // to break the stripes.
        bool on = (i * 7 + i / w) % 3 == 0;  // two colours, so every layout holds them
        uint8_t v = on ? 255 : 0;
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = v;
        rgba[i * 4 + 3] = 255;
    }
    for (auto &l : layouts) {
        LodePNGState state;
        lodepng_state_init(&state);
        state.info_png.color.colortype = l.type;
        state.info_png.color.bitdepth = l.depth;
        state.info_png.interlace_method = l.interlace;
        // Left on, this lets lodepng choose a colour type of its own, and the layout under test
        // might never be written.
        state.encoder.auto_convert = 0;
        // With conversion off, each input colour needs an exact palette entry: black is entry 0
        // and white is entry 1.
        if (l.type == LCT_PALETTE) {
            lodepng_palette_add(&state.info_png.color, 0, 0, 0, 255);
            lodepng_palette_add(&state.info_png.color, 255, 255, 255, 255);
            lodepng_palette_add(&state.info_raw, 0, 0, 0, 255);
            lodepng_palette_add(&state.info_raw, 255, 255, 255, 255);
        }
        unsigned char *png = nullptr;
        size_t size = 0;
        ASSERT_EQ(lodepng_encode(&png, &size, rgba.data(), w, h, &state), 0u) << l.type << " " << l.depth;
        lodepng_state_cleanup(&state);
        std::string p = path("layout.png");
        ASSERT_EQ(lodepng_save_file(png, size, p.c_str()), 0u);
        free(png);
        vorn_bitmap *b = vorn_load_png(p.c_str());
        ASSERT_NE(b, nullptr) << "type " << l.type << " depth " << l.depth << " interlace " << l.interlace;
        // One result for the whole picture, so a broken layout gives one failure and not up to
        // 851.
        bool same = true;
        for (unsigned i = 0; i < w * h && same; i++)
            same = ((uint32_t *)b->rows[i / w])[i % w] == (0xFF000000u | (rgba[i * 4] ? 0xFFFFFFu : 0u));
        EXPECT_TRUE(same) << "type " << l.type << " depth " << l.depth << " interlace " << l.interlace;
        vorn_destroy_bitmap(b);
    }
}

// A PNG file is read up to its end chunk, and no further than its header's
// size can need: a picture followed by 512 MB of other bytes (a sparse file
// here) reads as the picture, within a bound far below the file's size.
TEST_F(ImageFiles, PngFileIsReadOnlyAsFarAsThePictureGoes) {
    std::vector<uint8_t> rgba(160 * 205 * 4);
    // The last byte is 131199 x 7, which is 121 in its low eight bits. The last pixel's alpha is
    // thus neither 0 nor 255, and finding it shows that decoding reached the end.
    for (size_t i = 0; i < rgba.size(); i++) rgba[i] = (uint8_t)(i * 7);
    std::string padded = path("padded.png");
    ASSERT_EQ(lodepng_encode32_file(padded.c_str(), rgba.data(), 160, 205), 0u);
    // Opened without O_TRUNC, so the picture at the front is kept.
    int fd = open(padded.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Sets the total length to 512 MiB; the added part reads as zeros.
    ASSERT_EQ(ftruncate(fd, 512l << 20), 0);
    close(fd);
    EXPECT_TRUE(within_memory_bound(150 << 20, [&] {
        vorn_bitmap *b = vorn_load_png_sized(padded.c_str(), 160, 205, nullptr);
        bool read = b && ((uint32_t *)b->rows[204])[159] >> 24 == rgba.back();
        vorn_destroy_bitmap(b);
        return read;
    }));
    // with no end chunk, the file's bytes past what the picture can need are no picture
    std::string endless = path("endless.png");
    ASSERT_TRUE(write_inflate_bomb_png(endless, 160, 205, 1 << 20));
    {
        unsigned char *png = nullptr;
        size_t size = 0;
        ASSERT_EQ(lodepng_load_file(&png, &size, endless.c_str()), 0u);
        FILE *f = fopen(endless.c_str(), "wb");
        ASSERT_TRUE(f);
        // An end chunk holds no data, so it is always 12 bytes: length, type and CRC.
        fwrite(png, 1, size - 12, f);  // the end chunk dropped
        fclose(f);
        free(png);
        fd = open(endless.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 512l << 20), 0);
        close(fd);
    }
    EXPECT_TRUE(within_memory_bound(150 << 20, [&] { return vorn_load_png(endless.c_str()) == nullptr; }));
}

TEST_F(ImageFiles, MemoryStreamDecodesFromItsStart) {
    // lodepng takes bytes in the order red, green, blue, alpha. The bitmap holds them as one word,
    // so 10, 20, 30, 255 becomes 0xFF0A141E.
    uint8_t px[4] = {10, 20, 30, 255};
    unsigned char *png = nullptr;
    size_t size = 0;
    ASSERT_EQ(lodepng_encode32(&png, &size, px, 1, 1), 0u);
    vorn_file *f = vorn_fopen_memory(png, (int)size);
    ASSERT_TRUE(f);
    f->pos = 5;
    vorn_bitmap *b = vorn_load_png_from_file(f);
    ASSERT_TRUE(b);
    EXPECT_EQ(((uint32_t *)b->rows[0])[0], 0xFF0A141Eu);
    vorn_destroy_bitmap(b);
    vorn_fclose(f);
    // Released only after the stream over it is closed.
    free(png);
}

// A failure comes back as a nonzero result in both cases: a folder that does not exist and a null
// bitmap.
TEST_F(ImageFiles, FailedPngWriteIsReported) {
    vorn_bitmap *b = vorn_create_bitmap(2, 2, 32);
    EXPECT_NE(vorn_save_png(path("no/such/folder/x.png").c_str(), b), 0);
    EXPECT_NE(vorn_save_png(path("x.png").c_str(), nullptr), 0);
    vorn_destroy_bitmap(b);
}

TEST_F(ImageFiles, TgaRoundTrips) {
    vorn_bitmap *b = vorn_create_bitmap(3, 2, 32);
    // Each pixel gets its own value with alpha at one half; pixel 5 is 0x80050A0F. Comparing row
    // by row below catches a picture stored upside down as well as a lost alpha.
    for (int i = 0; i < 6; i++) ((uint32_t *)b->pixels)[i] = 0x80000000u + (uint32_t)i * 0x010203;
    ASSERT_EQ(vorn_save_tga(path("a.tga").c_str(), b), 0);
    vorn_bitmap *c = vorn_load_tga(path("a.tga").c_str());
    ASSERT_TRUE(c);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) EXPECT_EQ(((uint32_t *)c->rows[y])[x], ((uint32_t *)b->rows[y])[x]);
    vorn_destroy_bitmap(c);

    vorn_bitmap *e = vorn_create_bitmap(5, 2, 8);
    for (int i = 0; i < 10; i++) e->pixels[i] = (uint8_t)(i * 20);
    ASSERT_EQ(vorn_save_tga(path("e.tga").c_str(), e), 0);
    vorn_bitmap *d = vorn_load_tga(path("e.tga").c_str());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->depth, 8);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 5; x++) EXPECT_EQ(d->rows[y][x], e->rows[y][x]);
    // An 8-bit TGA carries its palette with it, and after the load get_tga_palette gives the one
    // from the file. It must match the fixture's table, current when the file was saved.
    EXPECT_EQ(memcmp(get_tga_palette(), palette, VORN_PALETTE_BYTES), 0);
    vorn_destroy_bitmap(d);
    vorn_destroy_bitmap(e);
    vorn_destroy_bitmap(b);
}

TEST_F(ImageFiles, BmpLayoutAndRoundTrip) {
    vorn_bitmap *b = vorn_create_bitmap(3, 1, 32);
    uint32_t *px = (uint32_t *)b->pixels;
    px[0] = 0xFF112233;
    px[1] = 0x00445566;
    px[2] = 0x80778899;
    ASSERT_EQ(vorn_save_bmp(path("a.bmp").c_str(), b), 0);
    // 14 bytes of file header, 40 of info header and 12 for the single row make 66.
    EXPECT_EQ(file_size(path("a.bmp")), 66);
    vorn_bitmap *c = vorn_load_bmp(path("a.bmp").c_str());
    ASSERT_TRUE(c);
    // Alpha does not survive a BMP: 0xFF112233 comes back as 0x00112233.
    for (int x = 0; x < 3; x++) EXPECT_EQ(((uint32_t *)c->pixels)[x], px[x] & 0xFFFFFF);
    vorn_destroy_bitmap(c);
    vorn_destroy_bitmap(b);
    // a truncated file is refused
    FILE *f = fopen(path("short.bmp").c_str(), "wb");
    // The first two letters are right, but six bytes are less than the file header alone.
    fwrite("BM1234", 1, 6, f);
    fclose(f);
    EXPECT_EQ(vorn_load_bmp(path("short.bmp").c_str()), nullptr);
}

namespace {

// CRC-32 of PNG chunks, fed piece by piece.
uint32_t crc_step(uint32_t crc, const uint8_t *p, size_t n) {
    static uint32_t table[256];
    // Entry 0 is zero even in a finished table, so entry 1 is what tells whether the table has
    // been built.
    if (!table[1])
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    // Inverting on the way in and again on the way out lets one call's result be the next call's
    // start. The first piece begins with 0.
    crc = ~crc;
    for (size_t i = 0; i < n; i++) crc = table[(crc ^ p[i]) & 255] ^ (crc >> 8);
    return ~crc;
}

// PNG stores its numbers with the high byte first: 256 MiB is written as 10 00 00 00.
void put_be32(FILE *f, uint32_t v) {
    uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    fwrite(b, 1, 4, f);
}

}  // namespace

// Chunks that only describe the picture (text, a colour profile, metadata)
// are passed over whatever their size: a picture with one of 256 MB of zero
// bytes before its end chunk (a sparse file here) reads as the picture,
// within a bound below the chunk's size, as do a colour profile and a chunk
// of a kind no decoder knows. A palette picture's transparency
// chunk, which the pixels need, is still read.
TEST_F(ImageFiles, AncillaryChunksOfAnySizeArePassedOver) {
    std::vector<uint8_t> rgba(160 * 205 * 4);
    for (size_t i = 0; i < rgba.size(); i++) rgba[i] = (uint8_t)(i * 7);
    unsigned char *png = nullptr;
    size_t size = 0;
    ASSERT_EQ(lodepng_encode32(&png, &size, rgba.data(), 160, 205), 0u);
    // A lower-case first letter in a chunk's type marks it as one a decoder may skip; all three
    // have it. Only the first is larger than the memory bound.
    struct {
        const char *type;
        uint32_t size;
    } chunks[] = {{"tEXt", 256u << 20}, {"iCCP", 4u << 20}, {"zzZz", 4u << 20}};
    for (auto &c : chunks) {
        const char *type = c.type;
        const uint32_t big = c.size;
        std::string p = path("described.png");
        FILE *f = fopen(p.c_str(), "wb");
        ASSERT_TRUE(f);
        // Everything except the end chunk, so the new chunk lands between the picture data and the
        // end.
        fwrite(png, 1, size - 12, f);
        put_be32(f, big);
        fwrite(type, 1, 4, f);
        // A chunk's CRC covers its type and data but not its length.
        uint32_t crc = crc_step(0, (const uint8_t *)type, 4);
        std::vector<uint8_t> zeros(1 << 20, 0);
        // Sizes must be whole multiples of 1 MiB, or this would count more zeros than the chunk
        // holds. For 256 MiB it runs 256 times.
        for (uint32_t done = 0; done < big; done += (uint32_t)zeros.size())
            crc = crc_step(crc, zeros.data(), zeros.size());
        // Skips the data without writing it; the CRC written next extends the file, and the gap
        // reads as zeros.
        ASSERT_EQ(fseek(f, (long)big, SEEK_CUR), 0);
        put_be32(f, crc);
        fwrite(png + size - 12, 1, 12, f);
        fclose(f);
        EXPECT_TRUE(within_memory_bound(150 << 20, [&] {
            vorn_bitmap *b = vorn_load_png_sized(p.c_str(), 160, 205, nullptr);
            bool read = b && ((uint32_t *)b->rows[204])[159] >> 24 == rgba.back();
            vorn_destroy_bitmap(b);
            return read;
        })) << type;
    }
    free(png);

    // a two-colour palette whose second entry is see-through
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_png.color.colortype = LCT_PALETTE;
    state.info_png.color.bitdepth = 1;
    // The input is palette indices too, not colours, so the encoder needs the same palette on both
    // sides.
    state.info_raw.colortype = LCT_PALETTE;
    state.info_raw.bitdepth = 1;
    state.encoder.auto_convert = 0;
    for (LodePNGColorMode *m : {&state.info_png.color, &state.info_raw}) {
        lodepng_palette_add(m, 10, 20, 30, 255);
        lodepng_palette_add(m, 40, 50, 60, 0);
    }
    uint8_t bits[1] = {0x40};  // pixel 0 entry 0, pixel 1 entry 1
    ASSERT_EQ(lodepng_encode(&png, &size, bits, 2, 1, &state), 0u);
    lodepng_state_cleanup(&state);
    ASSERT_EQ(lodepng_save_file(png, size, path("clear.png").c_str()), 0u);
    free(png);
    vorn_bitmap *b = vorn_load_png(path("clear.png").c_str());
    ASSERT_TRUE(b);
    EXPECT_EQ(((uint32_t *)b->rows[0])[0], 0xFF0A141Eu);
    // The see-through entry keeps its colour 40, 50, 60 and only its alpha is 0.
    EXPECT_EQ(((uint32_t *)b->rows[0])[1], 0x0028323Cu);
    vorn_destroy_bitmap(b);
}
