// Built-in fonts, font pods, measuring and text drawing with its flags.
#include <gtest/gtest.h>
#include <string.h>

#include "gfx_util.h"

namespace {

struct Font : ::testing::Test {
    bool owned = false;
    void SetUp() override {
        if (!vorn_font1) {
            vorn_text_init();
            owned = true;
        }
        vorn_set_text_spacing(1);
    }
    void TearDown() override {
        vorn_set_text_spacing(1);
        if (owned) vorn_text_exit();
    }
};

// Column range [x0, x1) and rows [y0, y1) that hold lit pixels.
struct box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
box lit_box(vorn_bitmap *b) {
    box r;
    for (auto p : gfx_lit(b)) {
        if (p.first < r.x0) r.x0 = p.first;
        if (p.second < r.y0) r.y0 = p.second;
        if (p.first + 1 > r.x1) r.x1 = p.first + 1;
        if (p.second + 1 > r.y1) r.y1 = p.second + 1;
    }
    return r;
}

TEST_F(Font, TableRowsAndLayout) {
    auto rows = [](int c) {
        return std::vector<uint8_t>(vorn_font1_dat + (c - 32) * 5, vorn_font1_dat + (c - 32) * 5 + 5);
    };
    EXPECT_EQ(rows('!'), (std::vector<uint8_t>{0x04, 0x04, 0x04, 0x00, 0x04}));
    EXPECT_EQ(rows('-'), (std::vector<uint8_t>{0x00, 0x00, 0x1F, 0x00, 0x00}));
    EXPECT_EQ(rows('.'), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x04}));
    EXPECT_EQ(rows('0'), (std::vector<uint8_t>{0x1F, 0x11, 0x11, 0x11, 0x1F}));
    EXPECT_EQ(rows(127), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x1F}));
    for (int c = 'a'; c <= 'z'; c++) EXPECT_EQ(rows(c), rows(c - 32)) << (char)c;
    for (int i = 0; i < 480; i++) EXPECT_EQ(vorn_font1_dat[i] & 0xE0, 0) << i;
    // Every printable glyph but the space has a shape, and capitals differ.
    for (int c = 33; c < 127; c++) {
        auto r = rows(c);
        EXPECT_NE(r, std::vector<uint8_t>(5, 0)) << (char)c;
        for (int d = 33; d < c; d++)
            if (!(c >= 'a' && c <= 'z' && d == c - 32)) {
                EXPECT_NE(rows(d), r) << (char)d << " " << (char)c;
            }
    }

    ASSERT_EQ(vorn_font1->count, 512);
    ASSERT_EQ(vorn_font2->count, 512);
    vorn_bitmap *a8 = vorn_font_glyph(vorn_font1, 0, 'A'), *a32 = vorn_font_glyph(vorn_font1, 1, 'A');
    ASSERT_TRUE(a8 && a32);
    EXPECT_EQ(a8->depth, 8);
    EXPECT_EQ(a32->depth, 32);
    EXPECT_EQ(a8->width, 5);
    EXPECT_EQ(a8->height, 5);
    EXPECT_EQ(vorn_font_glyph(vorn_font1, 0, 200)->width, 5);  // blank, full size
    EXPECT_TRUE(gfx_lit(vorn_font_glyph(vorn_font1, 0, 200)).empty());
    EXPECT_EQ(vorn_font_glyph(vorn_font1, 2, 'A'), nullptr);  // no third set

    // Bold: each lit pixel and the one to its right, 6 wide.
    vorn_bitmap *b8 = vorn_font_glyph(vorn_font2, 0, '!');
    ASSERT_TRUE(b8);
    EXPECT_EQ(b8->width, 6);
    EXPECT_EQ(gfx_picture(b8), "..##..\n..##..\n..##..\n......\n..##..\n");
    EXPECT_EQ(((uint32_t *)vorn_font_glyph(vorn_font2, 1, '!')->rows[0])[2], 0xFFFFFFFFu);
    EXPECT_EQ(((uint32_t *)a32->rows[0])[1], 0xFFC0C0C0u);
}

TEST_F(Font, Measuring) {
    EXPECT_EQ(vorn_get_text_width("AB", vorn_font1), 11);
    EXPECT_EQ(vorn_get_text_width("", vorn_font1), -1);
    EXPECT_EQ(vorn_get_text_width("AB", vorn_font2), 13);
    // Bytes 128..255 never measure (signed), though they are drawn.
    EXPECT_EQ(vorn_get_text_width("A\x80\xff", vorn_font1), 5);
    EXPECT_EQ(vorn_set_text_spacing(-3), 0);
    EXPECT_EQ(vorn_get_text_width("AB", vorn_font1), 10);
    EXPECT_EQ(vorn_set_text_spacing(2), 2);
    EXPECT_EQ(vorn_get_text_spacing(), 2);
    EXPECT_EQ(vorn_get_text_width("", vorn_font1), -2);
}

TEST_F(Font, WrapNewlineAndEnd) {
    gfx_bmp b(12, 20, 8);
    EXPECT_EQ(vorn_draw_text_ex(b, "ABCD", vorn_font1, 0, 0, VORN_TEXT_WRAP, 0), 12);
    // Two glyphs on row 0 and two on row 6, nothing below.
    EXPECT_EQ(lit_box(b).y1, 11);
    EXPECT_NE(gfx_picture(b).substr(0, 13 * 5), std::string(13 * 5, '.'));
    int row6 = 0, row0 = 0;
    for (auto p : gfx_lit(b)) (p.second < 5 ? row0 : row6)++;
    EXPECT_GT(row0, 0);
    EXPECT_GT(row6, 0);

    // A newline puts the next letter 6 lower at the x passed in.
    gfx_bmp one(20, 20, 8), two(20, 20, 8);
    EXPECT_EQ(vorn_draw_text_ex(one, "A\nB", vorn_font1, 3, 2, 0, 0), 8);
    vorn_draw_text_ex(two, "A", vorn_font1, 3, 2, 0, 0);
    vorn_draw_text_ex(two, "B", vorn_font1, 3, 8, 0, 0);
    EXPECT_EQ(gfx_picture(one), gfx_picture(two));

    // Code 127 draws the bottom bar and ends the text.
    gfx_bmp c(20, 8, 8);
    EXPECT_EQ(vorn_draw_text_ex(c,
                                "\x7f"
                                "A\nB",
                                vorn_font1, 0, 0, 0, 0),
              0);
    EXPECT_EQ(gfx_picture(c).substr(0, 21 * 5),
              "....................\n"
              "....................\n"
              "....................\n"
              "....................\n"
              "#####...............\n");
}

TEST_F(Font, AlignmentAndColours) {
    gfx_bmp b(128, 8, 8);
    vorn_draw_text_ex(b, "AB", vorn_font1, 64, 0, VORN_TEXT_CENTRE, 0);
    gfx_bmp ref(128, 8, 8);
    vorn_draw_text_ex(ref, "AB", vorn_font1, 59, 0, 0, 0);
    EXPECT_EQ(gfx_picture(b), gfx_picture(ref));
    vorn_clear_bitmap(b);
    vorn_draw_text_ex(b, "AB", vorn_font1, 64, 0, VORN_TEXT_RIGHT, 0);
    vorn_clear_bitmap(ref);
    vorn_draw_text_ex(ref, "AB", vorn_font1, 53, 0, 0, 0);
    EXPECT_EQ(gfx_picture(b), gfx_picture(ref));

    // Own pixels by depth; flag 1 draws the colour.
    gfx_bmp c8(6, 6, 8), c32(6, 6, 32);
    vorn_rectfill(c32, 0, 0, 5, 5, 0xFF000000u);  // opaque: blending keeps the target's alpha
    vorn_draw_text(c8, "0", vorn_font1, 0, 0);
    vorn_draw_text(c32, "0", vorn_font1, 0, 0);
    EXPECT_EQ(c8->rows[0][0], 255);
    EXPECT_EQ(gfx_px32(c32, 0, 0), 0xFFC0C0C0u);
    vorn_draw_text_ex(c8, "0", vorn_font1, 0, 0, VORN_TEXT_COL, 0x1234);
    vorn_draw_text_ex(c32, "0", vorn_font1, 0, 0, VORN_TEXT_COL, 0xFF00FF00u);
    EXPECT_EQ(c8->rows[0][0], 0x34);
    EXPECT_EQ(gfx_px32(c32, 0, 0), 0xFF00FF00u);
    EXPECT_EQ(c8->rows[1][1], 0);
    vorn_draw_text(c8, "0", vorn_font2, 0, 0);
    EXPECT_EQ(c8->rows[1][1], 255);  // bold fills the inside column

    // Null text or font: nothing, y back.
    EXPECT_EQ(vorn_draw_text_ex(c8, nullptr, vorn_font1, 0, 7, 0, 0), 7);
    EXPECT_EQ(vorn_draw_text_ex(c8, "A", nullptr, 0, 7, 0, 0), 7);
}

TEST_F(Font, FitMarksTheCut) {
    gfx_bmp b(64, 8, 8);
    vorn_set_clip(b, 0, 0, 40, 8);
    // Fits: drawn at x, no marker.
    vorn_draw_text_ex(b, "AB", vorn_font1, 2, 0, VORN_TEXT_FIT, 0);
    gfx_bmp ref(64, 8, 8);
    vorn_draw_text_ex(ref, "AB", vorn_font1, 2, 0, 0, 0);
    EXPECT_EQ(gfx_picture(b), gfx_picture(ref));

    // Too wide: ends flush at clip x1, the first 15 columns hold "..".
    vorn_clear_bitmap(b);
    const char *text = "ABCDEFGHIJ";  // 59 wide
    vorn_draw_text_ex(b, text, vorn_font1, 2, 0, VORN_TEXT_FIT, 0);
    EXPECT_EQ(b->clip_x0, 0);  // restored
    EXPECT_EQ(b->clip_x1, 40);
    gfx_bmp full(64, 8, 8);
    vorn_set_clip(full, 15, 0, 40, 8);
    vorn_draw_text_ex(full, text, vorn_font1, 40 - 59, 0, 0, 0);
    vorn_reset_clip(full);
    vorn_draw_text_ex(full, "..", vorn_font1, 0, 0, 0, 0);
    EXPECT_EQ(gfx_picture(b), gfx_picture(full));
    EXPECT_EQ(b->rows[4][2], 255);  // first dot
    EXPECT_EQ(b->rows[4][8], 255);  // second dot
    for (int x = 40; x < 64; x++)
        for (int y = 0; y < 8; y++) EXPECT_EQ(b->rows[y][x], 0);
}

TEST_F(Font, OutlinedText) {
    gfx_bmp b(12, 9, 8);
    vorn_draw_text_phat(b, ".", vorn_font1, 2, 2, 0, 1, 2);
    // The dot of "." is at column 2, row 4 of the glyph: (4, 6) here.
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 12; x++) {
            int want = 0;
            if (x == 4 && y == 6)
                want = 2;
            else if (x >= 3 && x <= 5 && y >= 5 && y <= 7)
                want = 1;
            EXPECT_EQ(b->rows[y][x], want) << x << "," << y;
        }
}

// A font pod of our own making, with a glyph set of 96 codes.
struct pod_font {
    cpod *pod;
    explicit pod_font(int n, int w = 2) : pod(vorn_create_pod(n)) {
        for (int i = 0; i < n; i++) {
            vorn_bitmap *g = vorn_create_bitmap(w, 3, 8);
            vorn_rectfill(g, 0, 0, w - 1, 2, (uint32_t)(i + 1));
            cpod_add_item(pod, CPOD_BITMAP, g);
        }
    }
    ~pod_font() { vorn_destroy_pod(pod); }
};

TEST_F(Font, PodOf96SkipsOutsideCodes) {
    pod_font f(96);
    EXPECT_EQ(vorn_get_text_width("A\x01\x80z", f.pod), 2 + 1 + 2);
    gfx_bmp b(16, 8, 8);
    vorn_draw_text_ex(b,
                      "\x01"
                      "A\xc8"
                      "B",
                      f.pod, 0, 0, 0, 0);
    EXPECT_EQ(b->rows[0][0], 'A' - 32 + 1);
    EXPECT_EQ(b->rows[0][3], 'B' - 32 + 1);
    EXPECT_EQ(b->rows[0][6], 0);
    // Code 10 has no glyph here: the line advances by the spacing only.
    EXPECT_EQ(vorn_draw_text_ex(b, "\n\n", f.pod, 0, 0, 0, 0), 2);
}

TEST_F(Font, DamagedPodsDrawNothingOutOfRange) {
    // 100 items: sets of 96, so the second set stops after 4 glyphs.
    pod_font f(100);
    gfx_bmp b32(16, 4, 32);
    // No 32-bit set: the last set, in one colour, and only codes 32..35 exist there.
    vorn_draw_text_ex(b32, " !\"#$A", f.pod, 0, 0, 0, 0xFF0000FFu);
    EXPECT_EQ(gfx_px32(b32, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(gfx_px32(b32, 9, 0), 0xFF0000FFu);  // '#' is item 99
    EXPECT_EQ(gfx_px32(b32, 12, 0), 0u);          // '$' would be item 100

    // An item that is no bitmap draws nothing and does not advance.
    cpod *pod = vorn_create_pod(96);
    for (int i = 0; i < 96; i++) {
        if (i == 'B' - 32) {
            cpod_add_item(pod, CPOD_PALETTE, vorn_create_palette());
        } else {
            vorn_bitmap *g = vorn_create_bitmap(2, 2, 8);
            vorn_rectfill(g, 0, 0, 1, 1, 7);
            cpod_add_item(pod, CPOD_BITMAP, g);
        }
    }
    gfx_bmp b(16, 4, 8);
    vorn_draw_text_ex(b, "ABA", pod, 0, 0, 0, 0);
    EXPECT_EQ(b->rows[0][0], 7);
    EXPECT_EQ(b->rows[0][3], 7);
    EXPECT_EQ(b->rows[0][6], 0);
    EXPECT_EQ(vorn_get_text_width("ABA", pod), 5);
    vorn_destroy_pod(pod);

    // An empty pod draws nothing.
    cpod *empty = vorn_create_pod(4);
    EXPECT_EQ(vorn_draw_text_ex(b, "A\nB", empty, 0, 0, 0, 0), 1);
    vorn_destroy_pod(empty);
}

TEST_F(Font, KeyCharacters) {
    const char *yes = "AZaz09_";
    for (const char *p = yes; *p; p++) EXPECT_EQ(is_key_char(*p), 1) << *p;
    const char *no = " -.@[`{/:";
    for (const char *p = no; *p; p++) EXPECT_EQ(is_key_char(*p), 0) << *p;
}

}  // namespace

namespace {

// Typed keys go straight into the platform's queue; vorn_readkey takes them.
void queue_keys(std::initializer_list<int> keys) {
    vornkey_buffer_pos = 0;
    for (int k : keys) vornkey_buffer[vornkey_buffer_pos++] = k;
}

TEST_F(Font, KeyboardLineEditsUntilReturn) {
    char buf[16];
    memset(buf, 'z', sizeof buf);
    queue_keys({'a', 'b', 8, 0, 'c', 13});
    EXPECT_EQ(vorn_get_keyboard_string_ex(buf, 0, 0, vorn_font1, 10, 100), 1);
    EXPECT_STREQ(buf, "ac");

    // At the last place later keys replace the last character, which stays.
    queue_keys({'a', 'b', 'c', 13});
    EXPECT_EQ(vorn_get_keyboard_string_ex(buf, 0, 0, vorn_font1, 2, 100), 1);
    EXPECT_STREQ(buf, "ac");

    // A key that would fill the width is taken back; -1 is stored as 255.
    queue_keys({'a', 'b', 'c', 'd', 13});
    EXPECT_EQ(vorn_get_keyboard_string_ex(buf, 0, 0, vorn_font1, 10, 20), 1);
    EXPECT_STREQ(buf, "ab");
    queue_keys({-1, 13});
    EXPECT_EQ(vorn_get_keyboard_string_ex(buf, 0, 0, vorn_font1, 10, 100), 1);
    EXPECT_EQ((uint8_t)buf[0], 255);

    EXPECT_EQ(vorn_get_keyboard_string_ex(nullptr, 0, 0, vorn_font1, 10, 100), 0);
    EXPECT_EQ(vorn_get_keyboard_string_ex(buf, 0, 0, vorn_font1, 0, 100), 0);
    vornkey_buffer_pos = 0;
}

}  // namespace
