// The button glyphs of the console font, as carts print them in their
// prompts: pictures of their buttons in two cells, none like a digit or like
// another.
#include <vector>

#include "framework/graphics/font.h"
#include "tests/console/shell/shell_fixture.h"

using namespace shell_test;

namespace {

// The glyph bytes of the buttons left, right, up, down, O, X and pause.
enum { LEFT = 0x8B, RIGHT = 0x91, UP = 0x94, DOWN = 0x83, BUTTON_O = 0x8E, BUTTON_X = 0x97, PAUSE = 0x8F };

typedef std::vector<std::vector<int>> picture;  // [y][x], 1 lit

class ButtonGlyphs : public ShellTest {
  protected:
    // The text printed in the console font at (0, 0): w x 5 lit pixels.
    picture printed(const char *text, int w) {
        vorn_bitmap *b = vorn_create_bitmap(32, 8, 8);
        vorn_clear_bitmap(b);
        vorn_draw_text_ex(b, text, pstate.font_pod, 0, 0, VORN_TEXT_COL, 7);
        picture p(5, std::vector<int>(w, 0));
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < w; x++) p[y][x] = b->rows[y][x] == 7;
        vorn_destroy_bitmap(b);
        return p;
    }
    picture glyph(int code) {
        char t[2] = {(char)code, 0};
        return printed(t, 7);
    }
    // Centre of the lit pixels, x and y.
    static void centre(const picture &p, double &cx, double &cy) {
        double n = 0, sx = 0, sy = 0;
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 7; x++)
                if (p[y][x]) n++, sx += x, sy += y;
        cx = n ? sx / n : 0;
        cy = n ? sy / n : 0;
    }
};

TEST_F(ButtonGlyphs, EachTakesTwoCells) {
    require_pod();
    for (int code : {LEFT, RIGHT, UP, DOWN, BUTTON_O, BUTTON_X, PAUSE}) {
        char t[3] = {(char)code, '1', 0};
        vorn_bitmap *b = vorn_create_bitmap(32, 8, 8);
        vorn_clear_bitmap(b);
        vorn_draw_text_ex(b, t, pstate.font_pod, 0, 0, VORN_TEXT_COL, 7);
        picture one = printed("1", 4);
        bool at_8 = true;
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 4; x++) at_8 = at_8 && (b->rows[y][8 + x] == 7) == (one[y][x] == 1);
        EXPECT_TRUE(at_8) << "the next character after " << code << " starts two cells on";
        vorn_destroy_bitmap(b);
    }
}

TEST_F(ButtonGlyphs, DirectionsAreTrianglesThatMirrorAndFlip) {
    require_pod();
    picture l = glyph(LEFT), r = glyph(RIGHT), u = glyph(UP), d = glyph(DOWN);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 7; x++) {
            EXPECT_EQ(l[y][x], r[y][6 - x]) << "left mirrors right at " << x << "," << y;
            EXPECT_EQ(u[y][x], d[4 - y][x]) << "up is down upside down at " << x << "," << y;
        }
    // Each is a triangle whose tip, its narrow end, points its way: the
    // column (or row) of the tip holds fewer lit pixels than the base.
    auto ends = [](const std::vector<int> &counts, int &first, int &last) {
        size_t i = 0, j = counts.size();
        while (i < counts.size() && !counts[i]) i++;
        while (j > i && !counts[j - 1]) j--;
        first = i < j ? counts[i] : 0;
        last = i < j ? counts[j - 1] : 0;
    };
    std::vector<int> cols(7, 0), rows(5, 0);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 7; x++) cols[x] += l[y][x], rows[y] += u[y][x];
    int first, last;
    ends(cols, first, last);
    EXPECT_LT(first, last) << "left points left";
    ends(rows, first, last);
    EXPECT_LT(first, last) << "up points up";
    double cx, cy;
    centre(l, cx, cy);
    EXPECT_NEAR(cy, 2.0, 0.01) << "left lies on the middle row";
    centre(u, cx, cy);
    EXPECT_NEAR(cx, 3.0, 0.01) << "up on the middle column";
}

TEST_F(ButtonGlyphs, OXAndPauseAreLettersInAButton) {
    require_pod();
    for (int code : {BUTTON_O, BUTTON_X, PAUSE}) {
        picture p = glyph(code);
        bool rim = true;
        for (int x = 1; x <= 5; x++) rim = rim && p[0][x] && p[4][x];
        for (int y = 1; y <= 3; y++) rim = rim && p[y][0] && p[y][6];
        EXPECT_TRUE(rim) << code << ": a button round its letter";
    }
    EXPECT_NE(glyph(BUTTON_O), glyph(BUTTON_X));
}

TEST_F(ButtonGlyphs, AllSevenDifferAndNoneIsLikeADigit) {
    require_pod();
    const int codes[] = {LEFT, RIGHT, UP, DOWN, BUTTON_O, BUTTON_X, PAUSE};
    std::vector<picture> digits;
    for (char c = '0'; c <= '9'; c++) {
        char t[2] = {c, 0};
        picture small = printed(t, 3);
        for (int at = 0; at <= 4; at++) {  // the digit anywhere in the two cells
            picture p(5, std::vector<int>(7, 0));
            for (int y = 0; y < 5; y++)
                for (int x = 0; x < 3; x++) p[y][at + x] = small[y][x];
            digits.push_back(p);
        }
    }
    // The framed numbers that fill the rest of the glyph bytes.
    for (int code = 0x90; code <= 0xFF; code++)
        if (code != RIGHT && code != UP && code != BUTTON_X) digits.push_back(glyph(code));
    for (int i = 0; i < 7; i++) {
        picture p = glyph(codes[i]);
        int lit = 0;
        for (auto &row : p)
            for (int v : row) lit += v;
        EXPECT_GT(lit, 5) << codes[i];
        bool framed = true;  // the square frame of the framed numbers
        for (int x = 0; x < 7; x++) framed = framed && p[0][x] && p[4][x];
        for (int y = 0; y < 5; y++) framed = framed && p[y][0] && p[y][6];
        EXPECT_FALSE(framed) << codes[i] << " is drawn like a framed number";
        for (int j = 0; j < i; j++) EXPECT_NE(p, glyph(codes[j])) << codes[i] << " and " << codes[j];
        for (size_t k = 0; k < digits.size(); k++) EXPECT_NE(p, digits[k]) << codes[i] << " like digit picture " << k;
    }
}

}  // namespace
