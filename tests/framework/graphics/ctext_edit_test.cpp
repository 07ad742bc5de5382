// Text field editing: snapshots, insertion, the clipboard, word moves,
// double clicks, finding, going to lines, indenting, typing through the GUI
// handler, and drawing.
#include <gtest/gtest.h>

#include <SDL.h>

#include <initializer_list>
#include <string>

#include "framework/vorn.h"
#include "tests/tools_required.h"

namespace {

uint8_t keys[VORN_KEY_SLOTS];
enum { SHIFT = 225, CTRL = 224, ALT = 226 };

// One key pass with nothing down, then one with these slots down: each is
// "pressed" (state 3) for the messages that follow.
void keys_down(std::initializer_list<int> slots) {
    memset(keys, 0, sizeof keys);
    vorn_set_key_source(keys, VORN_KEY_SLOTS);
    vorn_begin_key_pass();
    for (int s : slots) keys[s] = 1;
    vorn_begin_key_pass();
}

struct Field : ::testing::Test {
    ctext *f = nullptr;
    guie *e = nullptr;
    void SetUp() override {
        keys_down({});
        last_line_num = 0;
        ctext_double_click_latch = 0;
        cconfig.tab_width = 0;
        f = vorn_create_ctext(nullptr, 256);
        f->glyph_width = 4;
        f->line_height = 6;
    }
    void TearDown() override {
        vorn_destroy_ctext(f);
        keys_down({});
        vorn_set_key_source(nullptr, 0);
        cconfig.tab_width = 0;
        if (e) vorn_gui_exit();
    }
    void set(const char *text, int cursor = 0) {
        snprintf(f->text, 257, "%s", text);
        f->cursor = f->sel_start = f->sel_end = cursor;
    }
    void attach(int w = 40, int h = 30) {
        vorn_gui_init();
        int i = vorn_gui_add_ctext_field(nullptr, 10, 20, w, h, f);
        e = vorn_get_gui_element(i);
    }
    // A key message to the field with the given keys down.
    void key(int a, std::initializer_list<int> down = {}) {
        keys_down(down);
        vhand_ctextfield(e, a, 0, 0, GUIM_KEY);
    }
    int snapshots() {
        // Each patch ends with its size word; count them from the top down.
        int n = 0, top = f->undo->pos;
        while (top >= 25) {
            int32_t size;
            memcpy(&size, f->undo->data + top - 4, 4);
            top -= 4 + size;
            n++;
        }
        return n;
    }
    std::string text() const { return f->text; }
};

TEST_F(Field, SnapshotEveryEighthKeystrokeAndOnANewLine) {
    set("");
    for (int i = 0; i < 7; i++) ctext_insert_character(f, 'a' + i);
    EXPECT_EQ(snapshots(), 0);
    ctext_insert_character(f, 'h');
    EXPECT_EQ(snapshots(), 1);
    EXPECT_EQ(text(), "abcdefgh");
    ctext_insert_character(f, '\n');
    EXPECT_EQ(snapshots(), 1);
    ctext_insert_character(f, 'x');  // on line 1 now: at once
    EXPECT_EQ(snapshots(), 2);
    EXPECT_EQ(last_line_num, 1);
}

TEST_F(Field, InsertionsRespectTheCapacity) {
    ctext *small = vorn_create_ctext(nullptr, 4);
    snprintf(small->text, 5, "abc");
    small->cursor = 1;
    EXPECT_EQ(ctext_insert_character(small, 'X'), 2);
    EXPECT_STREQ(small->text, "aXbc");
    EXPECT_EQ(ctext_insert_character(small, 'Y'), 4);  // full: the length
    EXPECT_STREQ(small->text, "aXbc");
    ctext_insert_text(small, "Z", 0);
    EXPECT_STREQ(small->text, "aXbc");
    vorn_destroy_ctext(small);

    // Carriage returns and 255 bytes are dropped; the cursor moves by what
    // was kept.
    set("ab", 1);
    ctext_insert_text(f, "x\r\ny\xff", 1);
    EXPECT_EQ(text(), "ax\nyb");
    EXPECT_EQ(f->cursor, 4);
    EXPECT_EQ(f->sel_start, 4);
    EXPECT_EQ(f->sel_end, 4);
    f->cursor = 999;  // out of range: clamped, never written past the text
    ctext_insert_character(f, 'q');
    EXPECT_EQ(text(), "ax\nybq");
}

TEST_F(Field, DeleteSelectedOrdersTheEnds) {
    set("hello world", 0);
    f->sel_start = 8;
    f->sel_end = 5;
    EXPECT_EQ(ctextfield_delete_selected(f), 5);
    EXPECT_EQ(text(), "hellorld");
    EXPECT_EQ(snapshots(), 1);
    EXPECT_EQ(ctextfield_delete_selected(f), 5);  // nothing selected
    EXPECT_EQ(snapshots(), 1);
}

TEST_F(Field, WordMovesWithControl) {
    set("abc def", 1);
    keys_down({CTRL});
    EXPECT_EQ(calculate_skip_steps(f, 1), 2);  // stops at the space
    f->cursor = 3;
    EXPECT_EQ(calculate_skip_steps(f, 1), 4);  // then the end
    f->cursor = 7;
    EXPECT_EQ(calculate_skip_steps(f, 1), 0);
    EXPECT_EQ(calculate_skip_steps(f, -1), -3);
    f->cursor = 4;
    EXPECT_EQ(calculate_skip_steps(f, -1), -4);
    set("a+=b", 1);
    EXPECT_EQ(calculate_skip_steps(f, 1), 2);  // a run of punctuation
    keys_down({});
    f->cursor = 0;
    EXPECT_EQ(calculate_skip_steps(f, -1), 0);
    EXPECT_EQ(calculate_skip_steps(f, 1), 1);
    f->cursor = 4;
    EXPECT_EQ(calculate_skip_steps(f, 1), 0);
}

TEST_F(Field, DoubleClickSelectsAWord) {
    set("abc defg");
    struct {
        int pos, s, e;
    } cases[] = {{1, 0, 3}, {5, 4, 7}, {7, 4, 7}, {3, 3, 4}, {99, 4, 7}};
    for (auto &c : cases) {
        ctext_select_from_double_click(f, c.pos);
        EXPECT_EQ(f->sel_start, c.s) << c.pos;
        EXPECT_EQ(f->sel_end, c.e) << c.pos;
    }
    set("");
    ctext_select_from_double_click(f, 0);
    EXPECT_EQ(f->sel_end, 0);
}

TEST_F(Field, FindingWrapsAndGoesBack) {
    set("x foo y foo z foo", 0);
    snprintf(f->search_text, sizeof f->search_text, "foo");
    struct {
        int from, dir, to;
        // An occurrence within two bytes of the cursor (the one it stands on)
        // does not count; backward from the first occurrence the cursor stays.
    } cases[] = {{0, 1, 8},   {2, 1, 8},  {8, 1, 14},  {14, 1, 2}, {15, 1, 2},
                 {14, -1, 8}, {8, -1, 2}, {10, -1, 8}, {2, -1, 2}, {0, -1, 0}};
    for (auto &c : cases) {
        f->cursor = f->sel_start = f->sel_end = c.from;
        ctext_search_for_string(f, c.dir);
        EXPECT_EQ(f->cursor, c.to) << c.from << " " << c.dir;
        bool moved = c.to != c.from;
        EXPECT_EQ(f->sel_start, moved ? c.to : c.from);
        EXPECT_EQ(f->sel_end, moved ? c.to + 3 : c.from);
    }
    snprintf(f->search_text, sizeof f->search_text, "nothing");
    f->cursor = 5;
    ctext_search_for_string(f, 1);
    EXPECT_EQ(f->cursor, 5);
}

TEST_F(Field, GoingToLinesAndBookmarks) {
    set("one\ntwo\nthree", 6);
    struct {
        const char *line;
        int pos;
    } cases[] = {{"1", 0}, {"2", 4}, {"3", 8}, {"99", 13}, {"0", 0}, {"x", 0}};  // no number: no move
    f->cursor = 13;
    for (auto &c : cases) {
        snprintf(f->search_text, sizeof f->search_text, "%s", c.line);
        ctext_search_for_line(f);
        EXPECT_EQ(f->cursor, c.pos) << c.line;
    }
    set("function a()\nend\nfunction b()\nend", 0);
    ctext_search_for_bookmark(f, 1);
    EXPECT_EQ(f->cursor, 17);
    ctext_search_for_bookmark(f, 1);
    EXPECT_EQ(f->cursor, 17);
    ctext_search_for_bookmark(f, -1);
    EXPECT_EQ(f->cursor, 0);
}

TEST_F(Field, FoundLineStandsBelowTheTop) {
    attach(40, 30);
    std::string t;
    for (int i = 0; i < 20; i++) t += "line\n";
    t += "target";
    set(t.c_str(), 0);
    snprintf(f->search_text, sizeof f->search_text, "target");
    ctext_search_for_string(f, 1);
    EXPECT_EQ(f->cursor, 100);
    EXPECT_EQ(f->scroll_y, 20 * 6 - 52);
}

struct FieldClipboard : Field {
    void SetUp() override {
        Field::SetUp();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) ZN_MISSING_TOOL(std::string("no clipboard: ") + SDL_GetError());
        vorn_set_clipboard_text("");
    }
    void TearDown() override {
        Field::TearDown();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    std::string clip() {
        char *c = vorn_get_clipboard_text();
        std::string s = c ? c : "";
        vorn_free(c);
        return s;
    }
};

TEST_F(FieldClipboard, GlyphsTravelEscaped) {
    set("a\xc8"
        "b",
        0);
    f->sel_start = 0;
    f->sel_end = 2;
    ctextfield_copy(f);
    EXPECT_EQ(clip(), "a\\200");
    f->cursor = 3;
    ctextfield_paste(f);
    EXPECT_EQ(text(),
              "a\xc8"
              "ba\xc8");
    vorn_set_clipboard_text("x\r\ny");
    f->cursor = 0;
    ctextfield_paste(f);
    EXPECT_EQ(text(),
              "x\nya\xc8"
              "ba\xc8");
}

TEST_F(FieldClipboard, CutUndoRedo) {
    attach();
    set("keep cut this", 5);
    f->sel_start = 5;
    f->sel_end = 8;
    key('x', {CTRL});
    EXPECT_EQ(text(), "keep  this");
    EXPECT_EQ(clip(), "cut");
    key('z', {CTRL});
    EXPECT_EQ(text(), "keep cut this");
    EXPECT_EQ(f->sel_start, 5);
    EXPECT_EQ(f->sel_end, 8);
    key('Z', {CTRL, SHIFT});  // redo
    EXPECT_EQ(text(), "keep  this");
    key('z', {CTRL});
    key('y', {CTRL});
    EXPECT_EQ(text(), "keep  this");
    key('y', {CTRL});  // nothing left to redo
    EXPECT_EQ(text(), "keep  this");
    // Paste over a selection replaces it.
    f->sel_start = 0;
    f->sel_end = 4;
    f->cursor = 0;
    key('v', {CTRL});
    EXPECT_EQ(text(), "cut  this");
}

TEST_F(Field, TypingThroughTheHandler) {
    attach();
    set("", 0);
    for (char c : std::string("  if x")) key(c);
    key(13);  // Return: a newline, and the line's leading spaces again
    EXPECT_EQ(text(), "  if x\n  ");
    EXPECT_EQ(f->cursor, 9);
    key('y');
    key(8);  // Backspace
    key(8);
    EXPECT_EQ(text(), "  if x\n ");
    key(1);  // not typeable
    key(200);
    EXPECT_EQ(text(), "  if x\n ");
    cconfig.tab_width = 3;
    key(9);
    EXPECT_EQ(text(), "  if x\n    ");
    key('d', {CTRL});  // duplicate the line
    EXPECT_EQ(text(), "  if x\n    \n    ");
    key('a', {CTRL});
    EXPECT_EQ(f->sel_start, 0);
    EXPECT_EQ(f->sel_end, (int)text().size());
    key('q');  // typing replaces the selection
    EXPECT_EQ(text(), "q");
}

TEST_F(Field, CursorKeys) {
    attach(40, 12);  // two rows a page
    set("abcdef\nab\nabcdefgh\nxyz", 4);
    keys_down({});
    f->remembered_column = 4;
    struct {
        std::initializer_list<int> down;
        int cursor;
    } steps[] = {
        {{81}, 9},                    // down: the short line's end, column kept
        {{81}, 14},                   // down again: column 4 once more
        {{82}, 9},                    // up
        {{82}, 4},        {{82}, 0},  // up on the first line: 0
        {{77}, 6},                    // End
        {{74}, 0},                    // Home
        {{CTRL, 77}, 22},             // Control-End
        {{CTRL, 74}, 0},              // Control-Home
        {{78}, 10},                   // PageDown: two lines of the element's height
        {{CTRL, 81}, 22},             // Control-Down
        {{CTRL, 82}, 0},  {{79}, 1},  // Right
        {{80}, 0},                    // Left
        {{80}, 0},
    };
    for (auto &s : steps) {
        keys_down(s.down);
        vhand_ctextfield(e, 0, 0, 0, GUIM_KEY);
        EXPECT_EQ(f->cursor, s.cursor) << "after " << *s.down.begin();
    }
    // Shift extends the selection from where it was.
    keys_down({SHIFT, 79});
    vhand_ctextfield(e, 0, 0, 0, GUIM_KEY);
    vhand_ctextfield(e, 0, 0, 0, GUIM_KEY);
    EXPECT_EQ(f->sel_start, 0);
    EXPECT_EQ(f->sel_end, 2);
    keys_down({79});
    vhand_ctextfield(e, 0, 0, 0, GUIM_KEY);
    EXPECT_EQ(f->sel_start, 3);
    EXPECT_EQ(f->sel_end, 3);
    // Down on the last line goes to the end; at the end nothing happens.
    f->cursor = 20;
    keys_down({81});
    vhand_ctextfield(e, 0, 0, 0, GUIM_KEY);
    EXPECT_EQ(f->cursor, 22);
    // Alt-Down finds the next function.
    set("xyz\nfunction f()\n", 0);
    keys_down({ALT, 81});
    vhand_ctextfield(e, 0, 0, 0, GUIM_KEY);
    EXPECT_EQ(f->cursor, 4);
}

TEST_F(Field, IndentAndUnindentASelection) {
    attach();
    set("a\nb\nc", 0);
    f->sel_start = 0;
    f->sel_end = 3;  // lines 1 and 2
    key(9);
    EXPECT_EQ(text(), " a\n b\nc");
    EXPECT_EQ(f->sel_start, 1);
    EXPECT_EQ(f->sel_end, 5);
    EXPECT_EQ(f->cursor, 1);
    cconfig.tab_width = 2;
    key(9);
    EXPECT_EQ(text(), "   a\n   b\nc");
    f->sel_start = 0;
    f->sel_end = 9;
    key(9, {SHIFT});
    EXPECT_EQ(text(), " a\n b\nc");
    cconfig.tab_width = 1;  // a tab, once
    f->sel_start = 0;
    f->sel_end = 2;
    key(9);
    EXPECT_EQ(text(), "\t a\n b\nc");
    f->sel_start = 0;
    f->sel_end = 3;
    key(9, {SHIFT});  // the tab goes and ends it
    EXPECT_EQ(text(), " a\n b\nc");
}

TEST_F(Field, SearchModeKeys) {
    attach();
    set("alpha beta gamma beta", 0);
    key('f', {CTRL});
    EXPECT_EQ(f->search_mode, 1);
    EXPECT_EQ(f->search_kind, 0);
    for (char c : std::string("bexta")) key(c);
    keys_down({80});  // Left twice, Backspace: "beta"
    vhand_ctextfield(e, 0, 0, 0, GUIM_KEY);
    vhand_ctextfield(e, 0, 0, 0, GUIM_KEY);
    key(8);
    EXPECT_STREQ(f->search_text, "beta");
    key(27);
    EXPECT_EQ(f->search_mode, 1);
    key(13);
    EXPECT_EQ(f->search_mode, 0);
    EXPECT_EQ(f->cursor, 6);
    key('g', {CTRL});
    EXPECT_EQ(f->cursor, 17);
    key('l', {CTRL});
    EXPECT_EQ(f->search_kind, 1);
    EXPECT_STREQ(f->search_text, "");
    for (int i = 0; i < 300; i++) key('9');  // bounded
    EXPECT_LE(strlen(f->search_text), 254u);
    EXPECT_EQ(f->search_text[CTEXT_SEARCH_SIZE - 1], 0);
    key(13);
    EXPECT_EQ(f->cursor, 21);  // a line far beyond the text: its end
}

TEST_F(Field, MouseMessages) {
    attach(40, 30);
    set("abcd\nefgh\nijkl", 0);
    // Element at (10, 20); cells of 4 x 6.
    vhand_ctextfield(e, 10 + 9, 20 + 7, 1, GUIM_PRESS);
    EXPECT_EQ(f->cursor, 7);
    EXPECT_EQ(f->sel_start, 7);
    vhand_ctextfield(e, 10 + 1, 20 + 13, 1, GUIM_HELD);
    EXPECT_EQ(f->cursor, 10);
    EXPECT_EQ(f->sel_start, 7);
    EXPECT_EQ(f->sel_end, 10);
    // A double press selects the word and holds it against the press.
    vhand_ctextfield(e, 10 + 5, 20 + 1, 1, GUIM_DOUBLE_PRESS);
    EXPECT_EQ(f->sel_start, 0);
    EXPECT_EQ(f->sel_end, 4);
    vhand_ctextfield(e, 10 + 13, 20 + 13, 1, GUIM_HELD);
    EXPECT_EQ(f->sel_end, 4);
    vhand_ctextfield(e, 10 + 13, 20 + 13, 0, GUIM_RELEASE);
    EXPECT_EQ(ctext_double_click_latch, 0);
    // The wheel scrolls by two rows a step, not above the top.
    f->scroll_y = 30;
    vhand_ctextfield(e, 0, 2, 0, GUIM_WHEEL);
    EXPECT_EQ(f->scroll_y, 6);
    vhand_ctextfield(e, 0, 2, 0, GUIM_WHEEL);
    EXPECT_EQ(f->scroll_y, 0);
    vhand_ctextfield(nullptr, 0, 0, 0, GUIM_PRESS);
}

TEST_F(Field, KeysReachTheFieldOnlyWithTheFocus) {
    attach();
    set("", 0);
    int other = vorn_add_guie(nullptr, 0, 0, 5, 5, GUIE_TYPE_CTEXT, nullptr);
    vorn_gui_key_event('a');
    EXPECT_EQ(text(), "a");
    vorn_gui_set_keyboard_focus(vorn_get_gui_element(other));
    vorn_gui_key_event('b');
    EXPECT_EQ(text(), "a");
    EXPECT_EQ(vorn_gui_add_ctext_field(nullptr, 0, 0, 1, 1, nullptr), 2);
}

TEST_F(Field, DrawingAndTheBlinkingCursor) {
    attach(40, 30);
    bool fonts = vorn_font2 == nullptr;
    if (fonts) vorn_text_init();
    vorn_bitmap *t = vorn_create_bitmap(64, 64, 32);
    e->data = t;
    set("A\nB", 3);
    f->cursor_colour = 0xFF00FF00u;
    vorn_set_time_source([]() -> uint32_t { return 256; });
    vorn_clear_bitmap(t);
    vhand_ctextfield(e, 0, 0, 0, GUIM_DRAW);
    auto px = [&](int x, int y) { return ((uint32_t *)t->rows[y])[x]; };
    EXPECT_EQ(px(10, 20) & 0xFFFFFF, 0x404040u);     // the box
    EXPECT_EQ(px(9, 20), 0u);                        // clipped to the element
    EXPECT_EQ(px(10 + 4, 20 + 6 + 1), 0xFF00FF00u);  // the cursor after "B"
    bool glyph = false;
    for (int y = 20; y < 26; y++)
        for (int x = 10; x < 16; x++) glyph |= (px(x, y) & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_TRUE(glyph);
    // Off phase, or without the focus: no cursor.
    vorn_set_time_source([]() -> uint32_t { return 0; });
    vorn_clear_bitmap(t);
    vhand_ctextfield(e, 0, 0, 0, GUIM_DRAW);
    EXPECT_NE(px(10 + 4, 20 + 6 + 1), 0xFF00FF00u);
    vorn_set_time_source([]() -> uint32_t { return 256; });
    e->flags &= ~(uint32_t)GUIE_FOCUS;
    vorn_clear_bitmap(t);
    vhand_ctextfield(e, 0, 0, 0, GUIM_DRAW);
    EXPECT_NE(px(10 + 4, 20 + 6 + 1), 0xFF00FF00u);
    EXPECT_EQ(t->clip_x0, 0);  // the clip comes back
    EXPECT_EQ(t->clip_x1, 64);
    draw_ctext(t, 0, 0, 10, 10, nullptr);
    vorn_set_time_source(nullptr);
    vorn_destroy_bitmap(t);
    if (fonts) vorn_text_exit();
}

}  // namespace
