/*
 * Tests carts stored as PNG pictures, both the data hidden in the low two bits of each colour
 * channel and the picture a viewer sees. The first tests save and load through a temporary
 * directory and check the error word the reader leaves in app.png_cart_error: 1 for an unreadable
 * file, 2 for a wrong size, 3 for a newer version. The later ones load the data pod, mask the data
 * bits away and compare what remains with the template or with another cart's picture.
 */
#include <gtest/gtest.h>

#include <lodepng.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "console/carts/cart_types.h"
#include "console/carts/image32k.h"
#include "console/carts/png_cart.h"
#include "console/machine/memory_map.h"
#include "console/shell/shell.h"
#include "framework/graphics/bitmap.h"
#include "framework/image.h"
#include "tests/console/memory_bound.h"

namespace {
std::string printed;
// Joins the messages, each with a line break, so a test can compare the whole output at once.
void keep_print(const char *text, int) { printed += std::string(text) + "\n"; }

// Gives each test its own new directory, removed with its contents afterwards.
struct PngCart : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/zn-pngcart-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { (void)system(("rm -rf '" + dir + "'").c_str()); }
    std::string path(const char *n) { return dir + "/" + n; }
};
}  // namespace

TEST_F(PngCart, WriteAndReadBack) {
    zento_cart *a = vorn_create_zento_cart();
    // Writes every third byte only, while the comparison further down reads every address, so the
    // bytes between are checked too.
    for (int addr = 0; addr < 0x4300; addr += 3) zento_poke(nullptr, a, addr, (addr * 31) & 0xFF);
    const char *code = "-- my game\n-- by someone\nfunction _draw() cls() end\n";
    strcpy(a->code, code);
    ASSERT_EQ(save_zento_cart_png(a, path("a.zn.png").c_str()), 0);
    zento_cart *b = load_zento_cart_png(path("a.zn.png").c_str());
    ASSERT_TRUE(b);
    EXPECT_EQ(app.png_cart_error, 0);
    EXPECT_EQ(b->version, 14);
    EXPECT_STREQ(b->code, code);
    for (int addr = 0; addr < 0x4300; addr++) ASSERT_EQ(zento_peek(nullptr, b, addr), zento_peek(nullptr, a, addr));

    // data bits of pixel 0 carry data byte 0, the rest of the byte keeps the picture
    vorn_bitmap *pic = vorn_load_png(path("a.zn.png").c_str());
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 160);
    EXPECT_EQ(pic->height, 205);
    std::vector<uint8_t> block(CART_32K_SIZE);
    save_zento_cart_32k(a, block.data());
    uint32_t p0 = ((uint32_t *)pic->rows[0])[0];
    // The pixel is read as ARGB. A data byte 0x1B, bits 00 01 10 11, would put 0 in alpha, 1 in
    // red, 2 in green and 3 in blue.
    EXPECT_EQ((p0 >> 24 & 3) << 6 | (p0 >> 16 & 3) << 4 | (p0 >> 8 & 3) << 2 | (p0 & 3), block[0]);
    uint8_t tail[PNG_CART_DATA_SIZE];
    png_cart_read_bytes(pic, tail, PNG_CART_DATA_SIZE);
    // The version follows the 32768 image bytes directly. It is the byte that ReaderErrors sets to
    // 15.
    EXPECT_EQ(tail[32768], 14);
    EXPECT_EQ(tail[32769], 0);
    EXPECT_EQ(tail[32770], 1);
    EXPECT_EQ(tail[32771], 17);
    EXPECT_EQ(tail[32772], 'x');
    vorn_destroy_bitmap(pic);
    vorn_destroy_zento_cart(a);
    vorn_destroy_zento_cart(b);
}

TEST_F(PngCart, ReaderErrors) {
    // One row short of 205. The file is a valid PNG, so the error is 2 and not 1.
    std::vector<uint8_t> rgba(160 * 204 * 4, 0xFF);
    ASSERT_EQ(lodepng_encode32_file(path("short.png").c_str(), rgba.data(), 160, 204), 0u);
    EXPECT_EQ(load_zento_cart_png(path("short.png").c_str()), nullptr);
    EXPECT_EQ(app.png_cart_error, 2);

    FILE *f = fopen(path("text.zn.png").c_str(), "w");
    fputs("just some text\n", f);
    fclose(f);
    EXPECT_EQ(load_zento_cart_png(path("text.zn.png").c_str()), nullptr);
    EXPECT_EQ(app.png_cart_error, 1);

    // version byte 15: pixel 32768 carries 15 = 00 00 11 11
    std::vector<uint8_t> img(160 * 205 * 4, 0);
    // One pixel carries one data byte, so the byte's index is the pixel's: 32768 = 204 * 160 +
    // 128, in the last row. lodepng takes the channels in the order red, green, blue, alpha.
    uint8_t *p = img.data() + 32768 * 4;
    p[0] = 0;  // red bits 5-4
    p[1] = 3;  // green bits 3-2
    p[2] = 3;  // blue bits 1-0
    p[3] = 0;  // alpha bits 7-6
    ASSERT_EQ(lodepng_encode32_file(path("future.zn.png").c_str(), img.data(), 160, 205), 0u);
    printed.clear();
    zento_set_print_observer(keep_print);
    EXPECT_EQ(load_zento_cart_png(path("future.zn.png").c_str()), nullptr);
    // The observer is global, so it is taken off before other tests print.
    zento_set_print_observer(nullptr);
    EXPECT_EQ(app.png_cart_error, 3);
    EXPECT_EQ(printed, "future_version: 15\n");
}

// A small file that claims 8192 x 8192 pixels (256 MiB once decoded) is
// refused from its header, within a 16 MiB bound, as a picture of the wrong
// size.
TEST_F(PngCart, HugePictureIsRefusedWithoutDecoding) {
    std::string huge = path("huge.zn.png");
    ASSERT_TRUE(write_huge_png(huge, 8192, 8192));
    EXPECT_TRUE(within_memory_bound(16 << 20, [&] {
        zento_cart *c = load_zento_cart_png(huge.c_str());
        // Judged before the cart is released, as both the null result and the error word count.
        bool refused = !c && app.png_cart_error == 2;
        vorn_destroy_zento_cart(c);
        return refused;
    }));
}

TEST_F(PngCart, CodeTooBigWritesNothing) {
    zento_cart *a = vorn_create_zento_cart();
    unsigned x = 9;
    for (int i = 0; i < 30000; i++) {
        // A fixed-seed generator makes letters with little repetition, so 30000 of them stay too
        // large for the code area even when packed.
        x = x * 1103515245u + 12345u;
        a->code[i] = (char)('A' + (x >> 16) % 26);
    }
    EXPECT_EQ(save_zento_cart_png(a, path("big.zn.png").c_str()), 1);
    FILE *f = fopen(path("big.zn.png").c_str(), "rb");
    // Opening for reading fails only if the refused save left no file behind.
    EXPECT_EQ(f, nullptr);
    if (f) fclose(f);
    vorn_destroy_zento_cart(a);
}

#include "console/machine/machine.h"
#include "framework/pod.h"
#include "tests/tools_required.h"

// The visible picture: the template of the data pod, the label window, the
// title lines and the cartridge line, with the cart in the low bits only.
namespace {
// Adds the data pod to the directory fixture. The template belongs to the pod, so it is not
// destroyed by itself and must not be used after TearDown has freed the pod.
struct PngCartPicture : PngCart {
    vorn_bitmap *tmpl = nullptr;
    void SetUp() override {
        PngCart::SetUp();
        std::string pod = std::string(ZN_BINARY_DIR) + "/data.pod";
        if (zento_load_data_pod(pod.c_str()) != 0) ZN_MISSING_TOOL("build data.pod first");
        // The palette is global and may exist already from an earlier test. It is filled with 768
        // bytes, 256 colours of three bytes.
        if (!vorn_palette) vorn_palette = vorn_create_palette();
        uint8_t *pal = (uint8_t *)cpod_get_item(pstate.gfx_pod, 1, CPOD_PALETTE);
        if (pal) memcpy(vorn_palette, pal, 768);
        tmpl = (vorn_bitmap *)cpod_get_item(pstate.gfx_pod, 145, CPOD_BITMAP);
    }
    void TearDown() override {
        zento_free_data_pod();
        PngCart::TearDown();
    }
    // The picture of a cart with this code (and label), without its data bits.
    std::vector<uint32_t> picture(const char *code, vorn_bitmap *label = nullptr) {
        zento_cart *c = vorn_create_zento_cart();
        strcpy(c->code, code);
        // The label is only lent to the cart. It is taken back before the cart is destroyed,
        // because the caller still owns the bitmap and destroys it.
        c->label = label;
        std::vector<uint32_t> out;
        EXPECT_EQ(save_zento_cart_png(c, path("p.zn.png").c_str()), 0);
        c->label = nullptr;
        vorn_destroy_zento_cart(c);
        vorn_bitmap *pic = vorn_load_png(path("p.zn.png").c_str());
        if (!pic) return out;
        // Stored row by row, so pixel (x, y) is at y * 160 + x. The mask 0xFC keeps the upper six
        // bits of each channel. If the file can't be read, the result is empty, and callers must
        // not index it.
        for (int y = 0; y < 205; y++)
            for (int x = 0; x < 160; x++) out.push_back(((uint32_t *)pic->rows[y])[x] & 0xFCFCFCFCu);
        vorn_destroy_bitmap(pic);
        return out;
    }
    uint32_t at_template(int x, int y) { return ((uint32_t *)tmpl->rows[y])[x] & 0xFCFCFCFCu; }
    // Pixels of rows y0..y1 where two pictures differ.
    static int differ(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int y0, int y1) {
        // Row y1 is included: rows 167 to 174 cover eight rows, or 1280 pixels. Both pictures must
        // be full size.
        int n = 0;
        for (int i = y0 * 160; i < (y1 + 1) * 160; i++) n += a[(size_t)i] != b[(size_t)i];
        return n;
    }
};
}  // namespace

TEST_F(PngCartPicture, TemplateLabelWindowAndTitleLines) {
    ASSERT_TRUE(tmpl);
    ASSERT_EQ(tmpl->width, 160);
    ASSERT_EQ(tmpl->height, 205);
    ASSERT_EQ(tmpl->depth, 32);
    auto plain = picture("x=1\n");
    ASSERT_EQ(plain.size(), 160u * 205u);
    // no label, no title: the template everywhere but the cartridge line
    int off = 0;
    // Rows 185 to 195 are left out, since the cartridge line is drawn there even without a title.
    for (int y = 0; y < 205; y++)
        for (int x = 0; x < 160; x++)
            if (y < 185 || y > 195) off += plain[(size_t)y * 160 + x] != at_template(x, y);
    EXPECT_EQ(off, 0);
    EXPECT_GT(differ(plain, std::vector<uint32_t>(plain.size(), 0), 0, 204), 0);

    auto both = picture("--my title\n-- the author\nx=1\n");
    EXPECT_GT(differ(plain, both, 167, 174), 0) << "first title line";
    EXPECT_GT(differ(plain, both, 175, 182), 0) << "second title line";
    // The first line is code here, so its title row must stay as in the plain picture while the
    // second still shows the author.
    auto second_only = picture("x=1\n-- the author\n");
    EXPECT_EQ(differ(plain, second_only, 167, 174), 0) << "a first line without -- shows no title";
    EXPECT_EQ(differ(both, second_only, 175, 182), 0);
    // "--my title" and "-- my title" show the same: one blank is skipped
    EXPECT_EQ(differ(both, picture("-- my title\n-- the author\n"), 160, 204), 0);

    // A title is cut after 31 characters: 40 letters draw the same as their first 31, but 30
    // letters draw differently.
    std::string forty = "-- " + std::string("abcdefghij") + "klmnopqrst" + "uvwxyzabcd" + "efghijklmn";
    std::string first31 = forty.substr(0, 3 + 31);
    EXPECT_EQ(differ(picture((forty + "\n").c_str()), picture((first31 + "\n").c_str()), 160, 204), 0);
    EXPECT_GT(differ(picture((forty + "\n").c_str()), picture((forty.substr(0, 3 + 30) + "\n").c_str()), 160, 204), 0);

    // a label fills the window at (16, 24) through the palette
    vorn_bitmap *label = vorn_create_bitmap(128, 128, 8);
    // Every label pixel is colour index 8, so the whole window must show that one palette colour.
    for (int y = 0; y < 128; y++) memset(label->rows[y], 8, 128);
    auto labelled = picture("x=1\n", label);
    // Entry 8 starts at byte 24 of the palette, in the order red, green, blue. The expected value
    // is masked like the pictures it is compared with.
    const uint8_t *c8 = vorn_palette + 8 * 3;
    uint32_t expect = (0xFF000000u | c8[0] << 16 | c8[1] << 8 | c8[2]) & 0xFCFCFCFCu;
    // The window spans x 16 to 143 and y 24 to 151, as 16 + 127 = 143 and 24 + 127 = 151. The
    // points are its corners, edges and inside.
    for (int y : {24, 80, 151})
        for (int x : {16, 70, 143}) EXPECT_EQ(labelled[(size_t)y * 160 + x], expect) << x << "," << y;
    // Row 23 lies just above the window and must be untouched by the label.
    EXPECT_EQ(labelled[23 * 160 + 16], plain[23 * 160 + 16]);
    vorn_destroy_bitmap(label);
}
