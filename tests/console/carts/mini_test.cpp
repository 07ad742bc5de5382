/*
 * Tests the mini compression of cart code at the level of single bytes and as a round trip. pack
 * and unpack wrap the two directions, and pack may hand back the plain text when compression does
 * not pay, so is_mini_block has to be asked before unpacking text of unknown kind. Fixed blocks
 * pin the format, and damaged ones check that the decoder keeps to its limit.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/carts/mini.h"

static std::vector<uint8_t> pack(const std::string &text) {
    // A character without a code of its own costs two bytes, an escape 0 and the character, hence
    // twice the text plus the header.
    std::vector<uint8_t> out(2 * text.size() + MINI_HEADER_SIZE + 16);
    int n = compress_mini(text.data(), out.data(), (int)text.size());
    out.resize((size_t)n);
    return out;
}

static std::string unpack(const std::vector<uint8_t> &block, int limit = 65537) {
    // The string is built from the returned count, so zero bytes in the output would not cut it
    // short.
    std::vector<char> out((size_t)limit + 1);
    int n = decompress_mini(block.data(), block.size(), out.data(), limit);
    return std::string(out.data(), (size_t)n);
}

TEST(MiniBlock, NineCharactersStayRaw) {
    auto out = pack("abcabcabc");
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcabcabc");
    int off = 0;
    // At position 3 the match is 3 long, not 6: the source may not run on into the text being
    // matched. At position 0 nothing lies behind, so the length is 0 and the offset stays at
    // 100000.
    EXPECT_EQ(find_repeatable_block("abcabcabc", 3, 9, &off), 3);
    EXPECT_EQ(off, 3);
    EXPECT_EQ(find_repeatable_block("abcabcabc", 0, 9, &off), 0);
    EXPECT_EQ(off, 100000);
}

TEST(MiniBlock, HundredHyphens) {
    auto out = pack(std::string(100, '-'));
    // Byte 5 of the header is the length, 100. A reference is two bytes: 60 + offset / 16, then
    // offset % 16 + (length - 2) * 16. So 61, 8 + 15 * 16 means 24 back, 17 long, and 17 is the
    // longest copy. The output grows 3, 6, 12, 24, 41, 58, 75, 92, 100.
    const std::vector<uint8_t> expect = {':', 'c',          ':', 0,
                                         0,   100,          0,   0,
                                         0,   '-',          0,   '-',
                                         0,   '-',          60,  3 + 1 * 16,  // 3 back 3
                                         60,  6 + 4 * 16,                     // 6 back 6
                                         60,  12 + 10 * 16,                   // 12 back 12
                                         61,  8 + 15 * 16,                    // then 17s from the start
                                         62,  9 + 15 * 16,  63,  10 + 15 * 16,
                                         64,  11 + 15 * 16, 65,  12 + 6 * 16};  // the last 8
    EXPECT_EQ(out.size(), 30u);
    EXPECT_EQ(out, expect);
    EXPECT_EQ(unpack(out), std::string(100, '-'));
}

TEST(MiniBlock, CapitalCostsTwoBytes) {
    std::string text = "function _draw() cls() print(\"Hello World\") end\n";
    // Three copies of the line give enough repetition for the block form to win, which the
    // assertion below depends on.
    text += text + text;
    auto out = pack(text);
    ASSERT_TRUE(is_mini_block(out.data(), out.size()));
    EXPECT_EQ(unpack(out), text);
}

TEST(MiniBlock, RoundTripsRandomText) {
    std::mt19937 rng(7);
    const char alphabet[] = "abcdef ()=+\n^ABZ\x01\xff";
    for (int round = 0; round < 20; round++) {
        std::string text;
        int n = 1 + (int)(rng() % 5000);
        // The index leaves out the literal's closing NUL. The control byte, 0xFF and capitals mix
        // rarer characters with common ones.
        for (int i = 0; i < n; i++) text += alphabet[rng() % (sizeof alphabet - 1)];
        auto out = pack(text);
        if (is_mini_block(out.data(), out.size()))
            EXPECT_EQ(unpack(out), text);
        else
            EXPECT_EQ(std::string(out.begin(), out.end()), text);
    }
}

TEST(MiniBlock, ShimRemovedOnlyAtTheEnd) {
    const std::string shim = "if(_update60)_update=function()_update60()_update60()end";
    std::string body(200, 'x');
    EXPECT_EQ(unpack(pack(body + shim)), body);
    // A single line break after the shim makes it ordinary code, which must come back unchanged.
    EXPECT_EQ(unpack(pack(body + shim + "\n")), body + shim + "\n");
    const std::string shim2 = "if(_update60)_update=function()_update60()_update_buttons()_update60()end";
    EXPECT_EQ(unpack(pack(body + shim2)), body);
}

TEST(MiniBlock, HostileBlocksStayInBounds) {
    std::vector<std::vector<uint8_t>> blocks = {
        {':', 'c', ':', 0, 0, 10, 0, 0, 60, 0x01},              // offset 0
        {':', 'c', ':', 0, 0, 10, 0, 0, 5, 255, 0xF0},          // reaches before the start
        {':', 'c', ':', 0, 0xFF, 0xFF, 0, 0, 5, 60, 0xF1},      // long length, short codes
        {':', 'c', ':', 0, 0, 4, 0, 0, 5, 60, 0xF1, 60, 0xF1},  // copies past the length
        {':', 'c', ':', 0, 0, 9, 0, 0, 0},                      // escape at the end
        {':', 'c', ':'},                                        // truncated header
    };
    for (auto &b : blocks) {
        std::string s = unpack(b);
        EXPECT_LE(s.size(), 65537u);
    }
    // Code 5 is '2', and 60, 0xF1 copies 17 characters from 1 back. The declared length 4 cuts
    // this off after four.
    EXPECT_EQ(unpack(blocks[3]), "2222");
    std::vector<char> small(11);
    // The block declares 65535 characters against a limit of 10, and the decoder answers 1.
    EXPECT_EQ(decompress_mini(blocks[2].data(), blocks[2].size(), small.data(), 10), 1);
}
