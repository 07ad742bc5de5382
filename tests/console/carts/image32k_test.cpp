/*
 * Packs carts into 32 KB images and loads them back, and compares the hashes taken of carts.
 * Memory below 0x4300 goes into the image as it stands and the code area starts there, so the
 * round trip checks the two parts separately. The carts are made and destroyed within each test,
 * so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "console/carts/cart_types.h"
#include "console/carts/image32k.h"
#include "console/machine/memory_map.h"
#include "framework/graphics/bitmap.h"

// Clears the whole buffer first, so a shorter text leaves no tail of the one before. The code must
// be shorter than the buffer to stay terminated.
static void set_code(zento_cart *c, const std::string &code) {
    memset(c->code, 0, ZENTO_CODE_BUFFER_SIZE);
    memcpy(c->code, code.data(), code.size());
}

TEST(CartImage, PackAndUnpackRoundTrip) {
    zento_cart *a = vorn_create_zento_cart();
    ASSERT_TRUE(a && a->code);
    for (int addr = 0; addr < 0x4300; addr += 7) zento_poke(nullptr, a, addr, (addr * 13) & 0xFF);
    std::string code;
    for (int i = 0; i < 300; i++) code += "spr(" + std::to_string(i) + ",1,2)\n";
    set_code(a, code);
    std::vector<uint8_t> block(CART_32K_SIZE);
    ASSERT_EQ(save_zento_cart_32k(a, block.data()), 0);
    // The colon opens a mini block: 300 similar lines compress well, so the code is not stored
    // raw.
    EXPECT_EQ(block[0x4300], ':');
    zento_cart *b = vorn_create_zento_cart();
    ASSERT_EQ(load_zento_cart_32k(b, block.data()), 0);
    EXPECT_EQ(std::string(b->code), code);
    for (int addr = 0; addr < 0x4300; addr++)
        ASSERT_EQ(zento_peek(nullptr, b, addr), zento_peek(nullptr, a, addr)) << addr;
    vorn_destroy_zento_cart(a);
    vorn_destroy_zento_cart(b);
}

TEST(CartImage, RawCodeFillingTheAreaEndsAtItsLength) {
    zento_cart *a = vorn_create_zento_cart();
    std::vector<uint8_t> block(CART_32K_SIZE, 0);
    // No zero byte ends this code, so the loader must stop at the area's size and add the
    // terminator itself.
    memset(block.data() + CART_32K_CODE_AT, 'q', CART_32K_CODE_SIZE);
    ASSERT_EQ(load_zento_cart_32k(a, block.data()), 0);
    EXPECT_EQ(strlen(a->code), (size_t)CART_32K_CODE_SIZE);
    vorn_destroy_zento_cart(a);
}

TEST(CartImage, HashesDifferByCodeAndStayStableWhenTooBig) {
    zento_cart *a = vorn_create_zento_cart();
    // 40 hash characters and a terminator.
    char h1[41], h2[41], h3[41], h4[41];
    set_code(a, "print(1)");
    hash_cart(a, h1);
    set_code(a, "print(2)");
    hash_cart(a, h2);
    EXPECT_EQ(strlen(h1), 40u);
    EXPECT_STRNE(h1, h2);
    // incompressible text over the code area
    std::string big;
    unsigned x = 1;
    for (int i = 0; i < 20000; i++) {
        x = x * 1103515245u + 12345u;
        big += (char)('A' + (x >> 16) % 26);
    }
    set_code(a, big);
    std::vector<uint8_t> block(CART_32K_SIZE);
    // The code does not fit and saving returns 1, yet hashing the same cart must still give a
    // repeatable, nonzero result.
    EXPECT_EQ(save_zento_cart_32k(a, block.data()), 1);
    hash_cart(a, h3);
    hash_cart(a, h4);
    EXPECT_STREQ(h3, h4);
    EXPECT_STRNE(h3, "0000000000000000000000000000000000000000");
    EXPECT_EQ(std::string(a->code), big);  // the cart keeps its own code
    vorn_destroy_zento_cart(a);
}
