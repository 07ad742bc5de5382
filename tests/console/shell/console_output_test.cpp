// The console terminal: rows of 32 characters, wrapping, the scroll and its
// cycle charge, the -x form on standard output.
#include <string>

#include "console_fixture.h"

namespace {

int lit_pixels(int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < 128; x++) n += pstate.screen->rows[y][x] != 0;
    return n;
}

using ConsoleOutput = ConsoleTest;

TEST_F(ConsoleOutput, SeventyCharactersUseThreeRows) {
    std::string text(70, 'a');
    zento_print_col(text.c_str(), 7);
    EXPECT_EQ(pstate.draw_state.cursor_y, 18) << "the cursor ends below the third row";
    EXPECT_GT(lit_pixels(0, 6), 0);
    EXPECT_GT(lit_pixels(6, 12), 0);
    EXPECT_GT(lit_pixels(12, 18), 0);
    EXPECT_EQ(lit_pixels(18, 128), 0);
    // the third row holds the last 6 characters: nothing right of 6 cells
    for (int y = 12; y < 18; y++)
        for (int x = 24; x < 128; x++) ASSERT_EQ(pstate.screen->rows[y][x], 0) << x << "," << y;
    // one colour, the pen given
    for (int y = 0; y < 18; y++)
        for (int x = 0; x < 128; x++) ASSERT_TRUE(pstate.screen->rows[y][x] == 0 || pstate.screen->rows[y][x] == 7);
}

TEST_F(ConsoleOutput, ThirtyTwoCharactersFitOneRow) {
    zento_print(std::string(32, 'a').c_str());
    EXPECT_EQ(pstate.draw_state.cursor_y, 6);
    EXPECT_EQ(lit_pixels(6, 128), 0);
    zento_print(std::string(33, 'a').c_str());
    EXPECT_EQ(pstate.draw_state.cursor_y, 18);
}

TEST_F(ConsoleOutput, PrintingClearsTheRowsItCovers) {
    vorn_clear_bitmap(pstate.screen);
    for (int y = 0; y < 128; y++) memset(pstate.screen->rows[y], 3, 128);
    zento_print_col(std::string(40, ' ').c_str(), 7);  // two rows of blanks
    EXPECT_EQ(lit_pixels(0, 12), 0);
    EXPECT_EQ(lit_pixels(12, 13), 128) << "the row below is left alone";

    pstate.draw_state.cursor_y = 60;
    zento_print("");  // an empty text clears to the bottom
    EXPECT_EQ(lit_pixels(60, 128), 0);
    EXPECT_EQ(lit_pixels(59, 60), 128);
    EXPECT_EQ(pstate.draw_state.cursor_y, 66);
}

TEST_F(ConsoleOutput, ScrollingPastTheLastRowChargesCycles) {
    for (int i = 0; i < 20; i++) cursor_cr();
    ASSERT_EQ(pstate.draw_state.cursor_y, 120);
    EXPECT_EQ(pstate.frame_cycles, 0) << "rows 0 to 20 need no scroll";

    zento_print_col("top", 7);  // drawn on row 20, then the cursor passes row 21
    EXPECT_EQ(pstate.frame_cycles, 65536);
    EXPECT_EQ(pstate.draw_state.cursor_y, 120);
    EXPECT_GT(lit_pixels(114, 120), 0) << "the text moved up one row";
    EXPECT_EQ(lit_pixels(120, 128), 0) << "rows 122 to 127 cleared";

    // a three-row text near the bottom scrolls twice before it is drawn
    zento_print_col(std::string(70, 'b').c_str(), 7);
    EXPECT_EQ(pstate.frame_cycles, 4 * 65536);
    EXPECT_EQ(pstate.draw_state.cursor_y, 120);
    EXPECT_GT(lit_pixels(102, 108), 0);
    EXPECT_EQ(lit_pixels(120, 128), 0);
}

TEST_F(ConsoleOutput, ExecModeAtTheConsoleWritesStandardOutput) {
    text_mode();
    testing::internal::CaptureStdout();
    zento_print_col("hello", 14);
    zento_print_2("%d / %d", 3, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "** hello\n** 3 / 4\n");
    EXPECT_EQ(pstate.draw_state.cursor_y, 0);
    EXPECT_EQ(lit_pixels(0, 128), 0);

    // while a cart runs, the screen as usual
    pstate.machine_mode = ZENTO_MODE_RUNNING;
    testing::internal::CaptureStdout();
    zento_print("on screen");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(pstate.draw_state.cursor_y, 6);
}

TEST_F(ConsoleOutput, InputCharacters) {
    EXPECT_TRUE(is_input_char('a'));
    EXPECT_TRUE(is_input_char(' '));
    EXPECT_TRUE(is_input_char(127));
    EXPECT_FALSE(is_input_char('A'));
    EXPECT_FALSE(is_input_char('Z'));
    EXPECT_FALSE(is_input_char(31));
    EXPECT_FALSE(is_input_char(128));
}

TEST_F(ConsoleOutput, CommandHistoryKeepsNewestFirstWithoutRepeats) {
    store_command("ls");
    store_command("ls");
    store_command("");
    store_command("cd ..");
    EXPECT_STREQ(get_stored_command(0), "cd ..");
    EXPECT_STREQ(get_stored_command(1), "ls");
    EXPECT_STREQ(get_stored_command(2), "");
}

}  // namespace
