// Error reports: chunk lines mapped to code tabs, the cleaned messages, and
// the reports as the console prints them.
#include <string>

#include "../shell/console_fixture.h"
#include "console/machine/errors.h"
#include "engine/lauxlib.h"

namespace {

using ErrorReports = ConsoleTest;

TEST_F(ErrorReports, LinesMapToTabs) {
    set_tab(0, "a=1\nb=2\nc=3");  // two breaks: the tab and its separator span 4 lines
    set_tab(1, "d=4\ne=5");
    struct Case {
        int line, shown, tab, index;
    } cases[] = {
        {0, 1, 0, 0},
        {2, 3, 0, 2},
        {3, 4, 0, 3},                   // the separator line still counts to tab 0
        {5, 2, 1, 1},                   // chunk line 8
        {7, 1, 2, 0},                   // tab 1 spans 3 lines
        {4 + 3 + 2 * 6 + 5, 0, 0, -1},  // past tab 7
    };
    for (const Case &c : cases) {
        // The -9 start values prove that both outputs are written in each case, including the one
        // past the last tab, which must give tab 0 and index -1.
        int tab = -9, index = -9;
        EXPECT_EQ(zento_map_tab_line(c.line, &tab, &index), c.shown) << c.line;
        EXPECT_EQ(tab, c.tab) << c.line;
        EXPECT_EQ(index, c.index) << c.line;
    }
}

TEST_F(ErrorReports, EveryLineOfALongTabCounts) {
    std::string tab0 = std::string(12000, ' ') + "\n\n\n";  // breaks after the first 10,000 characters
    set_tab(0, tab0.c_str());
    int tab = -1;
    // The index pointer may be null when the caller wants only the shown line and the tab.
    EXPECT_EQ(zento_map_tab_line(4, &tab, nullptr), 5);
    EXPECT_EQ(tab, 0);
    EXPECT_EQ(zento_map_tab_line(5, &tab, nullptr), 1);
    EXPECT_EQ(tab, 1);
}

TEST_F(ErrorReports, NthLine) {
    struct Case {
        const char *text;
        int n;
        const char *line;
    } cases[] = {
        {"a\nbb\nccc", 0, "a"}, {"a\nbb\nccc", 1, "bb"}, {"a\nbb\nccc", 2, "ccc"}, {"a\nbb\nccc", 3, "<eof>"},
        {"a\n", 1, "<eof>"},    {"", 0, "<eof>"},        {"a\n\nb", 1, ""},        {"x", -1, "<eof>"},
    };
    for (const Case &c : cases) EXPECT_STREQ(get_nth_line(c.text, c.n), c.line) << c.text << " " << c.n;
    EXPECT_STREQ(get_nth_line(nullptr, 0), "<eof>");
    std::string big(5000, 'q');
    EXPECT_EQ(std::string(get_nth_line(big.c_str(), 0)), big) << "the buffer grows";
}

// A place prefix is cut only when a line number stands between its colons, so "a:b:" stays whole.
// Two messages return null: the unclosed function prints its own text instead, and the end marker
// prints nothing.
TEST_F(ErrorReports, SyntaxMessagesAreCleaned) {
    text_mode();
    struct Case {
        const char *message;
        const char *cleaned;  // null: no text
        const char *printed;
    } cases[] = {
        {"[string \"-- zento header\"]:7: unexpected symbol near '='", "unexpected symbol near '='", ""},
        {"no colon here", "no colon here", ""},
        {":only a leading colon", ":only a leading colon", ""},
        {"a:b:", "a:b:", ""},
        // the message after the place prefix stays whole, whatever it quotes
        {"[string \"-- zento header...\"]:0: unexpected symbol near ':'", "unexpected symbol near ':'", ""},
        {"[string \"-- zento header...\"]:0.0001: unexpected symbol near '::'", "unexpected symbol near '::'", ""},
        {"[string \"-- zento header...\"]:0.0123: unexpected symbol near '\"a: b:\"'",
         "unexpected symbol near '\"a: b:\"'", ""},
        {"[string \"x\"]:3: unfinished string near '\"x:1: y'", "unfinished string near '\"x:1: y'", ""},
        {"name:3: unexpected symbol near ':'", "unexpected symbol near ':'", ""},
        {"[string \"x\"]:9: 'end' expected (to close 'function' at line 3) near <eof>", nullptr,
         "** unclosed function\n\n"},
        {"[string \"x\"]:99: '=' expected near '_end_of_program'", nullptr, ""},
    };
    for (const Case &c : cases) {
        // The function may print as well as return, so the capture surrounds the call alone and
        // ends before any check can fail.
        testing::internal::CaptureStdout();
        const char *d = extract_syntax_error(c.message);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.message;
        if (c.cleaned)
            EXPECT_STREQ(d, c.cleaned) << c.message;
        else
            EXPECT_EQ(d, nullptr) << c.message;
    }
    // The cleaned text is limited to 1023 characters, however long the message is.
    std::string long_message = "x: " + std::string(3000, 'm');
    EXPECT_EQ(strlen(extract_syntax_error(long_message.c_str())), 1023u);
}

TEST_F(ErrorReports, SyntaxReportNamesTabLineAndSource) {
    text_mode();
    set_tab(0, "a=1\nb=2");
    set_tab(1, "c=3\nif x then end end");
    // The report quotes the source line from the merged code, so the tabs must be merged again
    // after each change to them.
    merge_code_from_tabs();  // the joined code the report reads
    std::string code = pitem->code;
    zento_last_line_number = 3 + 4;  // code line 4: tab 1 line 2
    testing::internal::CaptureStdout();
    zento_syntax_error_report(code.c_str(), "[string \"-- zento header\"]:8: '<eof>' expected near 'end'");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "** syntax error line 2 (tab 1)\n** if x then end end\n** '<eof>' expected near 'end'\n");
    EXPECT_EQ(app.error_line, 1) << "the line's index within its tab";
    EXPECT_EQ(app.kurio_finished_notice, 1);
    EXPECT_EQ(zento_exec_status, 1);
    // The report leaves this global at 1. It is put back so that the next report starts from 0.
    zento_exec_status = 0;

    // "unexpected symbol near 'end'" on a line without "end": the line ran out
    set_tab(1, "c=3\nx = ");
    merge_code_from_tabs();
    code = pitem->code;
    testing::internal::CaptureStdout();
    zento_syntax_error_report(code.c_str(), "[string \"z\"]:9: unexpected symbol near 'end'");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "** syntax error line 2 (tab 1)\n** x = \n** unexpected end of line\n");
    zento_exec_status = 0;
}

TEST_F(ErrorReports, RuntimeReportOutsideACartAndAfterRunningOutOfMemory) {
    text_mode();
    // The report takes its message from the Lua stack, so the stack is emptied first and the
    // pushed string is its only value.
    lua_settop(L, 0);
    lua_pushstring(L, "attempt to call a nil value");
    testing::internal::CaptureStdout();
    // With no cart program running, the heading has no line or tab and no source line is quoted.
    zento_runtime_error_report();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "** runtime error\n** attempt to call a nil value\n");

    // a refused block prints no traceback, once
    pstate.out_of_memory = 1;
    lua_settop(L, 0);
    lua_pushstring(L, "not enough memory");
    testing::internal::CaptureStdout();
    // Even the message on the stack is left out here. The report also clears the flag, so a later
    // error is printed in full again.
    zento_runtime_error_report();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "** runtime error\n");
    EXPECT_EQ(pstate.out_of_memory, 0);
    zento_exec_status = 0;
}

TEST_F(ErrorReports, AssertTextIsKeptForTheReport) {
    text_mode();
    ASSERT_NE(zento_assert_hook, nullptr) << "the console takes the assert text";
    // The stored assert text is cut to 254 characters, and the next call replaces it.
    zento_assert_hook(std::string(300, 'm').c_str());
    EXPECT_EQ(strlen(pstate.assert_text), 254u);
    zento_assert_hook("keep going");
    pstate.cart_program_running = 1;
    zento_runtime_line = 3;
    set_tab(0, "assert(false, \"keep going\")");
    merge_code_from_tabs();
    lua_settop(L, 0);
    lua_pushstring(L, "[string \"-- zento header\"]:0.0000: keep going");
    testing::internal::CaptureStdout();
    zento_runtime_error_report();
    std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test,
    // and whatever the report prints after the message is not compared.
    EXPECT_EQ(out.rfind("** runtime error line 1 tab 0\n** assert(false, \"keep going\")\n** keep going\n", 0), 0u)
        << out;
    zento_exec_status = 0;
}

}  // namespace
