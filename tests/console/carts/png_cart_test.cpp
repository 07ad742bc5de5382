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

namespace {
std::string printed;
void keep_print(const char *text, int) { printed += std::string(text) + "\n"; }

struct PngCart : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/zn-pngcart-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { (void)system(("rm -rf '" + dir + "'").c_str()); }
  std::string path(const char *n) { return dir + "/" + n; }
};
} // namespace

TEST_F(PngCart, WriteAndReadBack) {
  zento_cart *a = vorn_create_zento_cart();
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
  EXPECT_EQ((p0 >> 24 & 3) << 6 | (p0 >> 16 & 3) << 4 | (p0 >> 8 & 3) << 2 | (p0 & 3), block[0]);
  uint8_t tail[PNG_CART_DATA_SIZE];
  png_cart_read_bytes(pic, tail, PNG_CART_DATA_SIZE);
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
  uint8_t *p = img.data() + 32768 * 4;
  p[0] = 0;     // red bits 5-4
  p[1] = 3;     // green bits 3-2
  p[2] = 3;     // blue bits 1-0
  p[3] = 0;     // alpha bits 7-6
  ASSERT_EQ(lodepng_encode32_file(path("future.zn.png").c_str(), img.data(), 160, 205), 0u);
  printed.clear();
  zento_set_print_observer(keep_print);
  EXPECT_EQ(load_zento_cart_png(path("future.zn.png").c_str()), nullptr);
  zento_set_print_observer(nullptr);
  EXPECT_EQ(app.png_cart_error, 3);
  EXPECT_EQ(printed, "future_version: 15\n");
}

TEST_F(PngCart, CodeTooBigWritesNothing) {
  zento_cart *a = vorn_create_zento_cart();
  unsigned x = 9;
  for (int i = 0; i < 30000; i++) {
    x = x * 1103515245u + 12345u;
    a->code[i] = (char)('A' + (x >> 16) % 26);
  }
  EXPECT_EQ(save_zento_cart_png(a, path("big.zn.png").c_str()), 1);
  FILE *f = fopen(path("big.zn.png").c_str(), "rb");
  EXPECT_EQ(f, nullptr);
  if (f) fclose(f);
  vorn_destroy_zento_cart(a);
}
