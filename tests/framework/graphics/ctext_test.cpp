// Text fields: line and position mapping, cursor positions, snapshots,
// categories and glyph escapes.
#include <gtest/gtest.h>
#include <string.h>

#include "gfx_util.h"

namespace {

// Owns one text field for the length of a test and destroys it at scope end, so a failed ASSERT
// leaks nothing. The 4 x 6 cell size set here is what the pixel numbers in the tests below are
// worked from.
struct field {
    ctext *f;
    explicit field(const char *text, int capacity = 256) : f(vorn_create_ctext(nullptr, capacity)) {
        // One more than the capacity, for the closing 0: a longer text is cut to capacity bytes.
        snprintf(f->text, (size_t)capacity + 1, "%s", text);
        f->glyph_width = 4;
        f->line_height = 6;
    }
    ~field() { vorn_destroy_ctext(f); }
    ctext *operator->() const { return f; }
};

TEST(Ctext, LineAndPositionMapping) {
    const char *t = "a\nb\nc";
    const int lines[] = {0, 0, 1, 1, 2, 2, 2, 2};
    for (int pos = 0; pos < 8; pos++) EXPECT_EQ(ctext_get_line_number_for_pos(t, pos), lines[pos]) << pos;
    EXPECT_EQ(ctext_get_line_number_for_pos(t, 10000), 2);
    EXPECT_EQ(ctext_get_line_number_for_pos("", 5), 0);
    EXPECT_EQ(ctext_get_pos_for_line_number(t, 1), 2);
    EXPECT_EQ(ctext_get_pos_for_line_number(t, 2), 4);
    EXPECT_EQ(ctext_get_pos_for_line_number(t, 5), 5);
}

TEST(Ctext, CursorPixelPositionAndColumn) {
    // A byte such as 0x80 is one position but two cells wide: the cursor after it stands at 2 * 4
    // + 8 = 16 pixels, while its column is only 3.
    field f("ab\x80x\ncd");
    struct {
        int cursor, x, y, col;
    } cases[] = {
        {0, 0, 0, 0},  {2, 8, 0, 2}, {3, 16, 0, 3},  // after the glyph byte: two cells
        {4, 20, 0, 4},                               // on the newline
        {5, 0, 6, 0},  {7, 8, 6, 2}, {8, 0, 0, 2},   // past the end: (0, 0)
    };
    for (auto &c : cases) {
        f->cursor = c.cursor;
        // Starting from -1 shows that even the cursor past the end gets (0, 0) written, not left
        // alone.
        int x = -1, y = -1;
        vorn_get_ctextfield_cursor_pos(f.f, &x, &y);
        EXPECT_EQ(x, c.x) << c.cursor;
        EXPECT_EQ(y, c.y) << c.cursor;
        EXPECT_EQ(get_cpos_x(f.f), c.col) << c.cursor;
    }
    int x = 5;
    // With no field the outputs are not touched.
    vorn_get_ctextfield_cursor_pos(nullptr, &x, &x);
    EXPECT_EQ(x, 5);
}

TEST(Ctext, PositionUnderAPixel) {
    // Rows are py / 6, so 5 is still row 0 and 6 starts row 1. The closing newline opens an empty
    // row 2, whose only position is 8, the text's length.
    field f("ab\x80x\ncd\n");
    struct {
        int px, py, pos;
    } cases[] = {
        {100, 0, 0},                                                   // py below 1
        {0, 1, 0},   {3, 5, 0},   {4, 5, 1},  {11, 5, 2}, {12, 5, 2},  // inside the wide glyph's second cell
        {16, 5, 3},  {99, 5, 4},                                       // past the line's end: its newline
        {5, 6, 6},   {99, 11, 7}, {0, 12, 8},                          // the empty last line
        {0, 99, 8},                                                    // past the text: its length
    };
    for (auto &c : cases) EXPECT_EQ(vorn_get_ctextfield_pos_for_cursor(f.f, c.px, c.py), c.pos) << c.px << "," << c.py;
    f->line_height = 0;
    EXPECT_EQ(vorn_get_ctextfield_pos_for_cursor(f.f, 4, 5), 0);
    f->line_height = 6;
    f->glyph_width = 0;  // no cells: the line's start
    EXPECT_EQ(vorn_get_ctextfield_pos_for_cursor(f.f, 4, 7), 5);
}

TEST(Ctext, RemoveText) {
    char buf[16] = "hello world";
    // The function takes the address of a pointer, which an array cannot give directly.
    char *p = buf;
    EXPECT_EQ(ctext_remove_text(&p, 5, 6), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(ctext_remove_text(&p, 1, 2), 3);
    EXPECT_STREQ(buf, "hlo");
    // A count running past the end removes just what is there; a start past the end, as in the
    // last call, removes nothing. The result is the new length each time.
    EXPECT_EQ(ctext_remove_text(&p, 2, 50), 2);
    EXPECT_STREQ(buf, "hl");
    EXPECT_EQ(ctext_remove_text(&p, 9, 1), 2);
}

TEST(Ctext, SnapshotsComeBackNewestFirst) {
    field f("");
    cbuffer *stack = f->undo;
    vorn_write_ctext_patch(f.f, stack);
    EXPECT_EQ(stack->pos, 25);  // five words, the 0 byte, the size word
    EXPECT_EQ(stack->data[24], 0);
    // The size word counts the five words and the text with its 0, but not itself: 20 + 1 = 21. It
    // lies last, low byte first, so a reader can step down from the top of the stack.
    EXPECT_EQ(stack->data[21], 21);
    EXPECT_EQ(vorn_apply_ctext_patch(f.f, stack), 1);
    EXPECT_EQ(stack->pos, 0);

    const char *texts[] = {"one", "two\nlines", "three\x80"};
    // Each round gives every saved value a different number, so a mixed-up field or a wrong order
    // on the stack shows.
    for (int i = 0; i < 3; i++) {
        snprintf(f->text, 257, "%s", texts[i]);
        f->cursor = i + 1;
        f->sel_start = 10 * i;
        f->sel_end = 10 * i + 2;
        f->scroll_x = 100 + i;
        f->scroll_y = -i;
        vorn_write_ctext_patch(f.f, stack);
    }
    // Overwritten so that the texts compared below can only have come from the stack.
    snprintf(f->text, 257, "changed");
    for (int i = 2; i >= 0; i--) {
        ASSERT_EQ(vorn_apply_ctext_patch(f.f, stack), 1);
        EXPECT_STREQ(f->text, texts[i]);
        EXPECT_EQ(f->cursor, i + 1);
        EXPECT_EQ(f->sel_start, 10 * i);
        EXPECT_EQ(f->sel_end, 10 * i + 2);
        EXPECT_EQ(f->scroll_x, 100 + i);
        EXPECT_EQ(f->scroll_y, -i);
    }
    // An empty stack gives 0 and leaves the field as the last snapshot restored it.
    EXPECT_EQ(vorn_apply_ctext_patch(f.f, stack), 0);
    EXPECT_STREQ(f->text, "one");
}

TEST(Ctext, SnapshotsAreBoundedByTheField) {
    // A snapshot longer than the field that applies it is cut to its capacity.
    field big("0123456789abcdef"), small("", 4);
    vorn_write_ctext_patch(big.f, small->undo);
    EXPECT_EQ(vorn_apply_ctext_patch(small.f, small->undo), 1);
    EXPECT_STREQ(small->text, "0123");
    // A damaged size word is refused.
    vorn_write_ctext_patch(big.f, small->undo);
    // The low byte of the size word: the true size is 20 + 17 = 37, and 255 is more than the stack
    // holds.
    small->undo->data[small->undo->pos - 4] = 0xFF;
    EXPECT_EQ(vorn_apply_ctext_patch(small.f, small->undo), 0);
}

TEST(Ctext, BackupEmptiesRedo) {
    field f("text");
    vorn_write_ctext_patch(f.f, f->undo);
    vorn_write_ctext_patch(f.f, f->redo);
    vorn_backup_ctext(f.f);
    EXPECT_EQ(f->redo->pos, 0);
    // Each snapshot of "text" takes 25 + 4 bytes; the backup puts a second one on undo while it
    // empties redo.
    EXPECT_EQ(f->undo->pos, 2 * (25 + 4));
}

TEST(Ctext, CallerTextAndOwnership) {
    char buf[8] = "abc";
    // Capacity 7 for 8 bytes: the closing 0 is not counted. Text passed in stays the caller's, so
    // owned is null and destroying the field leaves buf as it was.
    ctext *f = vorn_create_ctext(buf, 7);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->text, buf);
    EXPECT_EQ(f->owned, nullptr);
    EXPECT_EQ(f->cursor, 0);
    EXPECT_EQ(f->undo->pos, 0);
    vorn_destroy_ctext(f);
    vorn_destroy_ctext(nullptr);
    EXPECT_STREQ(buf, "abc");

    // Just above 65536: a capacity kept in 16 bits would come back as 2.
    ctext *o = vorn_create_ctext(nullptr, 65538);
    ASSERT_TRUE(o && o->owned);
    EXPECT_EQ(o->text[0], 0);
    EXPECT_EQ(o->capacity, 65538);
    memset(o->text, 'x', 65538);  // the whole capacity is writable
    vorn_destroy_ctext(o);
}

TEST(Ctext, ScrollingInABox) {
    field f("0123456789\n\n\n\n\n\nabcdefghijklmnop");
    f->cursor = (int)strlen(f->text);  // (64, 36)
    ctext_bound_scrolling_in_box(f.f, 0, 40, 24);
    // The cursor's whole cell must fit: its row ends at 36 + 6 = 42, so a box 24 high scrolls by
    // 18. Across, 64 + 4 - 40 gives 28.
    EXPECT_EQ(f->scroll_y, 36 - 24 + 6);
    EXPECT_EQ(f->scroll_x, 64 - 40 + 4);
    f->cursor = 0;
    ctext_bound_scrolling_in_box(f.f, 0, 40, 24);
    EXPECT_EQ(f->scroll_y, 0);
    EXPECT_EQ(f->scroll_x, 0);
    f->cursor = (int)strlen(f->text);
    ctext_bound_scrolling_in_box(f.f, 52, 40, 24);
    EXPECT_EQ(f->scroll_y, 0);  // 36 - 52, held at 0
    // Without a GUI element nothing moves.
    f->scroll_x = f->scroll_y = 3;
    ctext_bound_scrolling_to_cursor(f.f, 52);
    EXPECT_EQ(f->scroll_y, 3);
}

TEST(Ctext, CharacterCategories) {
    // The cast 0xFF arrives as -1 where char is signed and must still count as a glyph byte, like
    // 0x80.
    struct {
        int c, cat;
    } cases[] = {{'A', 0}, {' ', 0},  {'\n', 0}, {'a', 1}, {'_', 1}, {'7', 1},  {0, 1},         {'(', 2},
                 {'"', 2}, {'\\', 2}, {'`', 2},  {'|', 0}, {'?', 0}, {0x80, 3}, {(char)0xFF, 3}};
    for (auto &c : cases) EXPECT_EQ(get_char_cat(c.c), c.cat) << c.c;
    int punct = 0;
    for (int c = 1; c < 128; c++) punct += get_char_cat(c) == 2;
    // The total also covers characters not listed above: ASCII has 32 punctuation marks, and '_',
    // '|' and '?' fall in other categories.
    EXPECT_EQ(punct, 29);
}

TEST(Ctext, GlyphEscapes) {
    char out[64];
    EXPECT_STREQ(convert_glyphs_to_escaped("a\xC8z", out), "a\\200z");
    EXPECT_STREQ(convert_escaped_to_glyphs("a\\200z", out), "a\xC8z");
    EXPECT_STREQ(convert_escaped_to_glyphs("\\99", out), "\\99");
    // Only three digits from 128 to 255 make a glyph: 256 and 127 stay as written, and in 1289 the
    // 9 is left over as plain text. The expected literal is split because \x would otherwise take
    // that 9 as a hex digit.
    EXPECT_STREQ(convert_escaped_to_glyphs("\\256\\127\\1289", out),
                 "\\256\\127\x80"
                 "9");
    EXPECT_STREQ(convert_escaped_to_glyphs("end\\", out), "end\\");
    // Without an output buffer the result is allocated, and the caller frees it with vorn_free.
    char *a = convert_glyphs_to_escaped("\x80\xff", nullptr);
    ASSERT_TRUE(a);
    EXPECT_STREQ(a, "\\128\\255");
    char *b = convert_escaped_to_glyphs(a, nullptr);
    EXPECT_STREQ(b, "\x80\xff");
    vorn_free(a);
    vorn_free(b);
}

}  // namespace
