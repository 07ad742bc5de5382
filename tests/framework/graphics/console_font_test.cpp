// The console font: its text source in data/font builds a 256-glyph font pod
// of 4 x 6 cells, and damaged sources are refused.
#include <gtest/gtest.h>

#include <set>

#include "gfx_util.h"
// The builder is a tool source; compile it in here to test it directly.
#include "tools/podbuild_font.cpp"
#include "../fw_util.h"

namespace {

std::string shape(vorn_bitmap *g) { return gfx_picture(g); }

TEST(ConsoleFont, SourceBuildsTwoSetsOf256) {
    cpod *pod = podbuild_font(ZN_SOURCE_DIR "/data/font");
    ASSERT_NE(pod, nullptr);
    ASSERT_EQ(pod->count, 512);
    for (int c = 0; c < 256; c++) {
        vorn_bitmap *g8 = vorn_font_glyph(pod, 0, c), *g32 = vorn_font_glyph(pod, 1, c);
        ASSERT_TRUE(g8 && g32) << c;
        EXPECT_EQ(g8->depth, 8);
        EXPECT_EQ(g32->depth, 32);
        // One cell (3 + spacing) below 128, two cells above.
        EXPECT_EQ(g8->width, c < 128 ? 3 : 7) << c;
        EXPECT_EQ(g8->height, 5) << c;
        for (int y = 0; y < g8->height; y++)
            for (int x = 0; x < g8->width; x++) EXPECT_EQ(((uint32_t *)g32->rows[y])[x] != 0, g8->rows[y][x] != 0) << c;
    }
    // Printable codes have shapes of their own (lower case shares the capitals').
    std::set<std::string> seen;
    for (int c = 33; c < 256; c++) {
        if (c >= 'a' && c <= 'z') {
            EXPECT_EQ(shape(vorn_font_glyph(pod, 0, c)), shape(vorn_font_glyph(pod, 0, c - 32)));
            continue;
        }
        std::string s = shape(vorn_font_glyph(pod, 0, c));
        EXPECT_NE(s.find('#'), std::string::npos) << c;
        EXPECT_TRUE(seen.insert(s).second) << "glyph " << c << " repeats another";
    }
    // Newline and space are blank, so printed text shows none of them.
    EXPECT_TRUE(gfx_lit(vorn_font_glyph(pod, 0, '\n')).empty());
    EXPECT_TRUE(gfx_lit(vorn_font_glyph(pod, 0, ' ')).empty());

    // 4 x 6 cells with the default spacing: "AB" is 7 wide, lines 6 apart.
    vorn_set_text_spacing(1);
    EXPECT_EQ(vorn_get_text_width("AB", pod), 7);
    gfx_bmp b(16, 16, 8);
    EXPECT_EQ(vorn_draw_text_ex(b, "A\nB", pod, 0, 0, VORN_TEXT_COL, 5), 6);
    EXPECT_EQ(gfx_picture(b).substr(0, 17 * 11),
              "###.............\n"
              "#.#.............\n"
              "###.............\n"
              "#.#.............\n"
              "#.#.............\n"
              "................\n"
              "##..............\n"
              "#.#.............\n"
              "##..............\n"
              "#.#.............\n"
              "##..............\n");
    vorn_destroy_pod(pod);
}

TEST(ConsoleFont, DamagedSourcesAreRefused) {
    fw_temp_home home("font");
    const char *bad[] = {
        "glyph 65\n###\n##\n",           // ragged rows
        "glyph 300\n#\n",                // code out of range
        "glyph 65\n#\n\nglyph 65\n#\n",  // twice
        "###\n",                         // row outside a glyph
        "glyph 65\n#x#\n",               // stray character
        "glyph 66\n",                    // no rows
    };
    for (const char *src : bad) {
        fw_write_file(home.path("console_font.txt"), src);
        EXPECT_EQ(podbuild_font(home.dir.c_str()), nullptr) << src;
    }
    fw_write_file(home.path("console_font.txt"), "// only one glyph\nglyph 65 A\n#.#\n.#.\n");
    cpod *pod = podbuild_font(home.dir.c_str());
    ASSERT_NE(pod, nullptr);
    EXPECT_EQ(vorn_font_glyph(pod, 0, 'A')->height, 2);
    EXPECT_EQ(vorn_font_glyph(pod, 0, 'B')->width, 3);  // left out: blank cell
    vorn_destroy_pod(pod);
    EXPECT_EQ(podbuild_font((home.dir + "/missing").c_str()), nullptr);
}

}  // namespace
