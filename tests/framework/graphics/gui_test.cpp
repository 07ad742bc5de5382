// The GUI element list: picking, the messages of a pass, clicks by time and
// distance, the wheel, keys and the focus; and the mouse cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/vorn.h"

namespace {

int mouse_x, mouse_y, mouse_b;
uint32_t clock_ms;
void fake_mouse(int *x, int *y, int *b) {
    *x = mouse_x;
    *y = mouse_y;
    *b = mouse_b;
}
uint32_t fake_clock() { return clock_ms; }

struct msg {
    int id, message, a, b, buttons;
    bool operator==(const msg &o) const {
        return id == o.id && message == o.message && a == o.a && b == o.b && buttons == o.buttons;
    }
};
std::vector<msg> got;
std::vector<int> messages_of(int id) {
    std::vector<int> out;
    for (auto &m : got)
        if (m.id == id) out.push_back(m.message);
    return out;
}

uint32_t recorder(guie *e, int a, int b, int buttons, int message) {
    got.push_back({(int)(intptr_t)e->owner[0], message, a, b, buttons});
    return 7;
}

struct Gui : ::testing::Test {
    void SetUp() override {
        vorn_gui_init();
        vorn_set_gui_mouse_source(fake_mouse);
        vorn_set_time_source(fake_clock);
        mouse_x = mouse_y = mouse_b = 0;
        clock_ms = 10000;
        vorn_state.wheel_x = vorn_state.wheel_y = 0;
        got.clear();
    }
    void TearDown() override {
        vorn_gui_exit();
        vorn_set_gui_mouse_source(nullptr);
        vorn_set_time_source(nullptr);
    }
    int add(int id, int x, int y, int w, int h, int type = 1) {
        int i = vorn_add_guie(nullptr, x, y, w, h, type, recorder);
        vorn_get_gui_element(i)->owner[0] = (void *)(intptr_t)id;
        return i;
    }
    // One pass at (x, y) with buttons b, dt ms after the last.
    std::vector<int> pass(int x, int y, int b, uint32_t dt, int id = 1) {
        got.clear();
        mouse_x = x;
        mouse_y = y;
        mouse_b = b;
        clock_ms += dt;
        vorn_process_gui();
        return messages_of(id);
    }
};

using v = std::vector<int>;

TEST_F(Gui, EmptyListSendsNothing) {
    vorn_state.wheel_y = 3;
    EXPECT_EQ(vorn_process_gui(), 0);
    vorn_gui_broadcast(GUIM_DRAW, 0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(vorn_state.wheel_y, 3);
    EXPECT_EQ(vorn_gui_num_elements(), 0);
    EXPECT_EQ(vorn_get_gui_element(1024), nullptr);
    EXPECT_EQ(vorn_get_gui_element(-1), nullptr);
    EXPECT_EQ(vorn_get_gui_element(0), nullptr);  // a free slot
    EXPECT_EQ(vorn_gui_cursor_element(), -1);
    EXPECT_EQ(vorn_gui_get_keyboard_focus(), nullptr);
    // The previous pass's buttons stay as they were: a button already down
    // when the first element arrives is a press.
    mouse_b = 1;
    vorn_process_gui();
    add(1, 0, 0, 10, 10);
    // The wheel steps left over are delivered with it.
    EXPECT_EQ(pass(5, 5, 1, 16), (v{GUIM_PRESS, GUIM_ENTER, GUIM_WHEEL, GUIM_HELD}));
}

TEST_F(Gui, PressReleaseAndClick) {
    add(1, 0, 0, 50, 50);
    EXPECT_EQ(pass(5, 5, 0, 16), (v{GUIM_HOVER, GUIM_ENTER}));
    EXPECT_EQ(vorn_gui_cursor_element(), 0);
    EXPECT_EQ(pass(5, 5, 1, 16), (v{GUIM_PRESS, GUIM_HELD}));
    EXPECT_EQ(pass(10, 8, 1, 100), (v{GUIM_HELD}));
    EXPECT_EQ(pass(11, 13, 1, 100), (v{GUIM_HELD}));
    // 300 ms and 10 pixels (6, 8) from the press: a click, carrying the
    // previous pass's buttons.
    EXPECT_EQ(pass(11, 13, 0, 84), (v{GUIM_RELEASE, GUIM_CLICK}));
    EXPECT_EQ(got.back(), (msg{1, GUIM_CLICK, 11, 13, 1}));
    // A second release 350 ms later within 19 pixels: a double click after
    // the release (and a click, the press being quick too).
    pass(11, 13, 1, 300);
    EXPECT_EQ(pass(11 + 19, 13, 0, 50), (v{GUIM_RELEASE, GUIM_CLICK, GUIM_DOUBLE_CLICK}));
    // Held long, released far from the last release: neither.
    pass(11, 13, 1, 16);
    EXPECT_EQ(pass(11, 40, 0, 500), (v{GUIM_RELEASE}));
}

TEST_F(Gui, ClickLimitsOfTimeAndDistance) {
    add(1, 0, 0, 100, 100);
    struct {
        uint32_t hold_ms;
        int dx, dy;
        bool click;
    } cases[] = {{399, 0, 0, true},  {400, 0, 0, false}, {10, 19, 0, true},
                 {10, 20, 0, false}, {10, 14, 14, true}, {10, 15, 14, false}};
    for (auto &c : cases) {
        pass(0, 0, 0, 1000);
        pass(30, 30, 1, 16);
        auto m = pass(30 + c.dx, 30 + c.dy, 0, c.hold_ms);
        bool clicked = std::find(m.begin(), m.end(), GUIM_CLICK) != m.end();
        EXPECT_EQ(clicked, c.click) << c.hold_ms << " ms, " << c.dx << "," << c.dy;
    }
}

TEST_F(Gui, DoublePress) {
    add(1, 0, 0, 100, 100);
    pass(5, 5, 1, 16);
    pass(5, 5, 0, 100);
    EXPECT_EQ(pass(10, 5, 1, 100), (v{GUIM_PRESS, GUIM_DOUBLE_PRESS, GUIM_HELD}));
    pass(10, 5, 0, 100);
    EXPECT_EQ(pass(10, 5, 1, 400), (v{GUIM_PRESS, GUIM_HELD}));
}

TEST_F(Gui, OverlapsElevationAndLeaving) {
    add(1, 0, 0, 20, 20);
    add(2, 10, 10, 20, 20);
    pass(15, 15, 1, 16);
    EXPECT_EQ(messages_of(2), (v{GUIM_PRESS, GUIM_ENTER, GUIM_HELD}));  // the later one wins
    EXPECT_TRUE(messages_of(1).empty());
    pass(15, 15, 0, 16);
    vorn_gui_elevate_element(vorn_get_gui_element(0));
    pass(15, 15, 1, 1000);
    EXPECT_EQ(messages_of(1), (v{GUIM_PRESS, GUIM_ENTER, GUIM_HELD}));
    EXPECT_EQ(messages_of(2), (v{GUIM_LEAVE}));
    // Elevation lasts one pass; element 1 keeps its press while the mouse
    // moves off it, and is told once that it was left.
    EXPECT_EQ(pass(40, 40, 1, 16), (v{GUIM_LEAVE, GUIM_HELD}));
    EXPECT_EQ(pass(45, 40, 1, 16), (v{GUIM_HELD}));
    EXPECT_EQ(pass(45, 40, 0, 16), (v{GUIM_RELEASE}));
    EXPECT_EQ(vorn_gui_cursor_element(), -1);
}

TEST_F(Gui, WheelGoesToTheElementUnderTheMouse) {
    add(1, 0, 0, 10, 10);
    pass(5, 5, 0, 16);
    vorn_state.wheel_x = 0;
    vorn_state.wheel_y = -2;
    pass(50, 50, 0, 16);  // over nothing: the steps stay
    EXPECT_EQ(vorn_state.wheel_y, -2);
    pass(5, 5, 0, 16);
    ASSERT_EQ(messages_of(1), (v{GUIM_HOVER, GUIM_ENTER, GUIM_WHEEL}));
    EXPECT_EQ(got.back(), (msg{1, GUIM_WHEEL, 0, -2, 0}));
    EXPECT_EQ(vorn_state.wheel_x, 0);
    EXPECT_EQ(vorn_state.wheel_y, 0);
    EXPECT_EQ(pass(5, 5, 0, 16), (v{GUIM_HOVER}));
}

TEST_F(Gui, KeysFocusAndBroadcast) {
    add(1, 0, 0, 10, 10, GUIE_TYPE_CTEXT);
    add(2, 0, 0, 10, 10, GUIE_TYPE_KEYS);
    add(3, 0, 0, 10, 10, GUIE_TYPE_CTEXT);
    vorn_gui_key_event('a');
    EXPECT_EQ(got.size(), 1u);  // only the element of type 7
    EXPECT_EQ(got[0], (msg{2, GUIM_KEY, 'a', 0, 0}));
    vorn_gui_set_keyboard_focus(vorn_get_gui_element(2));
    EXPECT_EQ(vorn_gui_get_keyboard_focus(), vorn_get_gui_element(2));
    vorn_gui_set_keyboard_focus(vorn_get_gui_element(0));
    EXPECT_FALSE(vorn_get_gui_element(2)->flags & GUIE_FOCUS);
    got.clear();
    vorn_gui_key_event('b');
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, 1);
    EXPECT_EQ(got[1].id, 2);

    got.clear();
    mouse_x = 3;
    mouse_y = 4;
    mouse_b = 2;
    vorn_gui_broadcast(GUIM_DRAW, 0);
    EXPECT_EQ(got, (std::vector<msg>{{1, 7, 3, 4, 2}, {2, 7, 3, 4, 2}, {3, 7, 3, 4, 2}}));
    got.clear();
    vorn_gui_broadcast(GUIM_DRAW, GUIE_TYPE_KEYS);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(vorn_gui_message_ex(2, 99, 1, 2, 3), 7u);
    EXPECT_EQ(got.back(), (msg{3, 99, 1, 2, 3}));
    got.clear();
    EXPECT_EQ(vorn_gui_message(1, 8), 7u);
    EXPECT_EQ(got.back(), (msg{2, 8, 3, 4, 2}));
    // Deleted or out-of-range slots take no message.
    vorn_delete_guie(1);
    got.clear();
    EXPECT_EQ(vorn_gui_message_ex(1, 99, 0, 0, 0), 0u);
    EXPECT_EQ(vorn_gui_message_ex(-1, 99, 0, 0, 0), 0u);
    EXPECT_EQ(vorn_gui_message_ex(1024, 99, 0, 0, 0), 0u);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(vorn_gui_num_elements(), 2);
    EXPECT_NE(vorn_get_gui_element(2), nullptr);  // a live slot past the count
    EXPECT_EQ(vorn_gui_message_ex(2, 98, 0, 0, 0), 7u);
}

TEST_F(Gui, FullListAndClear) {
    for (int i = 0; i < VORN_GUI_SIZE; i++) ASSERT_EQ(vorn_add_guie(nullptr, 0, 0, 1, 1, 1, nullptr), i);
    EXPECT_EQ(vorn_add_guie(nullptr, 0, 0, 1, 1, 1, recorder), -1);
    EXPECT_EQ(vorn_get_gui_element(0)->handler, nullptr);  // no element taken over
    vorn_gui_clear();
    EXPECT_EQ(vorn_gui_num_elements(), 0);
    // After a clear, a button held at that moment is no new press.
    add(1, 0, 0, 10, 10);
    EXPECT_EQ(pass(5, 5, 1, 16), (v{GUIM_ENTER}));
    pass(5, 5, 0, 16);
    EXPECT_EQ(pass(5, 5, 1, 16), (v{GUIM_PRESS, GUIM_HELD}));
}

TEST(GuiCursor, BuiltAtStartUpOnlyWithAScreen) {
    vorn_bitmap *saved = vorn_screen;
    vorn_screen = nullptr;
    vorn_mouse_init();
    EXPECT_EQ(vorn_mouse_bmp, nullptr);
    vorn_bitmap record = {};
    vorn_screen = &record;
    int live = vorn_items_created.load();
    vorn_mouse_init();
    vorn_screen = saved;
    ASSERT_NE(vorn_mouse_bmp, nullptr);
    EXPECT_EQ(vorn_items_created.load(), live + 1);
    auto px = [](int x, int y) { return ((uint32_t *)vorn_mouse_bmp->rows[y])[x]; };
    struct {
        int x, y;
        uint32_t c;
    } cases[] = {{16, 8, 0xFFFFFFFFu},
                 {15, 24, 0xFFFFFFFFu},
                 {16, 9, 0xFFA0A0A0u},
                 {9, 16, 0xFFA0A0A0u},
                 {16, 11, 0xFFFFFFFFu},
                 {12, 16, 0xFFFFFFFFu},
                 {12, 12, 0},
                 {16, 16, 0},
                 {14, 18, 0},
                 {16, 13, 0xFFFFFFFFu},
                 {7, 16, 0},
                 {0, 0, 0},
                 {32, 32, 0}};
    for (auto &c : cases) EXPECT_EQ(px(c.x, c.y), c.c) << c.x << "," << c.y;

    // Drawn with its focus on the mouse.
    vorn_set_gui_mouse_source(fake_mouse);
    mouse_x = 20;
    mouse_y = 20;
    vorn_bitmap *t = vorn_create_bitmap(40, 40, 32);
    vorn_clear_bitmap(t);
    vorn_draw_mouse_cursor(t);
    EXPECT_EQ(((uint32_t *)t->rows[12])[20] & 0xFFFFFF, 0xFFFFFFu);  // cursor (16, 8)
    EXPECT_EQ(((uint32_t *)t->rows[20])[20], 0u);                    // the clear centre
    vorn_clear_bitmap(t);
    vorn_hide_mouse();
    vorn_draw_mouse_cursor(t);
    EXPECT_EQ(((uint32_t *)t->rows[12])[20], 0u);
    vorn_show_mouse();
    vorn_set_mouse_focus(0, 0);
    vorn_draw_mouse_cursor(t);
    EXPECT_EQ(((uint32_t *)t->rows[28])[36] & 0xFFFFFF, 0xFFFFFFu);  // cursor (16, 8) at mouse + (16, 8)
    vorn_set_mouse_bmp(nullptr);
    vorn_clear_bitmap(t);
    vorn_draw_mouse_cursor(t);
    EXPECT_EQ(((uint32_t *)t->rows[28])[36], 0u);
    vorn_destroy_bitmap(t);
    vorn_set_gui_mouse_source(nullptr);
    vorn_gui_exit();  // takes the cursor with it
    EXPECT_EQ(vorn_mouse_bmp, nullptr);
    EXPECT_EQ(vorn_items_created.load(), live);
}

}  // namespace
