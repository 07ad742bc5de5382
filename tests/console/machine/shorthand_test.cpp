// Cart shorthand beside its plain form: the shorthand through the console's
// preprocessor and our engine gives what the plain form gives, on our engine
// and on the stock interpreter; and whole carts report the line an error is
// on, whatever long comment or string stands before it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/machine/preprocess.h"
#include "tests/console/harness.h"
#include "tests/engine/eng_state.h"
#include "tests/engine/oracle.h"
#include "tests/tools_required.h"

namespace {

// Both forms run after this; each case returns what it made.
const char *const kPrelude = "out = \"\"\n"
                             "function print(v) out = out .. tostring(v) .. \";\" end\n"
                             "function btn(b) return b end\n";

std::string preprocessed(const std::string &code) {
    static std::vector<char> out(ZENTO_PREPROCESS_BUFFER);
    EXPECT_EQ(zento_preprocess(code.c_str(), out.data(), out.size()), 0);
    return out.data();
}

int breaks(const std::string &s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

std::string ours(const std::string &code) {
    engtest::Std s;
    return s.run(preprocessed(std::string(kPrelude) + code));
}

std::string stock(const std::string &code) {
    char path[] = "/tmp/zn-shorthand-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "no file";
    std::string script = "local r = table.pack((function()\n" + std::string(kPrelude) + code +
        "\nend)())\n"
        "for i = 1, r.n do io.write(i > 1 and \",\" or \"\", tostring(r[i])) end\n";
    bool written = write(fd, script.data(), script.size()) == (ssize_t)script.size();
    close(fd);
    std::string result = written ? run_capture(std::string(kStockLua) + " " + path + " 2>&1") : "no file";
    unlink(path);
    return result;
}

struct ShorthandCase {
    const char *shorthand, *plain;
};

const ShorthandCase kCases[] = {
    // long strings and comments end where the compiler ends them
    {"q=[[a\n[[b]]\nx=1\nx+=1\nreturn q, x", "q=[[a\n[[b]]\nx=1\nx=x+1\nreturn q, x"},
    {"s=[=[a!=b]=] return s", "s=[=[a!=b]=] return s"},
    {"s=[==[a]=]b]==] t=1 t+=1 return s, t", "s=[==[a]=]b]==] t=1 t=t+1 return s, t"},
    {"x=1 --[==[ a\n]] x+=1 ]==] x+=2 return x", "x=1 --[==[ a\n]] x+=1 ]==] x=x+2 return x"},
    // a "--[[" comment runs to its matching "]]", nested pairs counted, or,
    // unmatched, to the end of its line: the plain forms leave it out
    {"x=1 --[[ a [[ b ]] x+=2\nreturn x", "x=1\nreturn x"},
    {"a=1 --[[ note [[ nested ]] a += 100 ]] a += 2 return a", "a=1 a = a + 2 return a"},
    {"a=1 b=2\n--[[ note\na=3\n--[[\nb=4\n--]]\nreturn a, b", "a=1 b=2\n\na=3\n\n\n\nreturn a, b"},
    {"s=[[ [[ ]] x=1 x+=1 return s, x", "s=[[ [[ ]] x=1 x=x+1 return s, x"},
    // an escaped backslash is a pair: the quote after it ends the string
    {"s=\"\\\\\" x=1 x += 1 return s, x", "s=\"\\\\\" x=1 x = x + 1 return s, x"},
    {"s=\"\\\\\" // c\nreturn s", "s=\"\\\\\"\nreturn s"},
    {"s='a\\\\' x=1 x-=1 return s, x", "s='a\\\\' x=1 x=x-1 return s, x"},
    {"s=\"a\\\\\\\"b\" x=1 x+=1 return s, x", "s=\"a\\\\\\\"b\" x=1 x=x+1 return s, x"},
    {"s=\"a\\\nb\" x=1 x+=1 return s, x", "s=\"a\\\nb\" x=1 x=x+1 return s, x"},
    // a "?" line gets the other rewrites
    {"a=1 b=2\n?a != b\n?btn(\x8b)\nreturn out", "a=1 b=2\nprint(a ~= b)\nprint(btn(0))\nreturn out"},
    // one-line if: its words and its parenthesis as tokens
    {"a=true\nif (a) athena=1\nreturn athena", "a=true\nif (a) then athena=1 end\nreturn athena"},
    {"a=true\ndif = 1 if (a) print(\"ok\")\nreturn out, dif",
     "a=true\ndif = 1 if (a) then print(\"ok\") end\nreturn out, dif"},
    {"function gif(v) g = v end a=true\ngif(1) if (a) h=2\nreturn g, h",
     "function gif(v) g = v end a=true\ngif(1) if (a) then h=2 end\nreturn g, h"},
    {"s=\")\"\nif (s == \")\") print(\"yes\")\nreturn out",
     "s=\")\"\nif (s == \")\") then print(\"yes\") end\nreturn out"},
    {"x=1;if (x == 1) y=2\nreturn y", "x=1;if (x == 1) then y=2 end\nreturn y"},
    // compound assignments: the whole target, a right-hand side over lines
    {"o={v={x=5}} function o:m() return self.v end\no:m().x -= 2\nreturn o.v.x",
     "o={v={x=5}} function o:m() return self.v end\no:m().x = o:m().x - 2\nreturn o.v.x"},
    {"t={{n=1}} function f(i) return t[i] end\nf(1).n *= 6\nreturn t[1].n",
     "t={{n=1}} function f(i) return t[i] end\nf(1).n = f(1).n * 6\nreturn t[1].n"},
    {"x=1\nx += 1 +\n2\nreturn x", "x=1\nx = x + 1 +\n2\nreturn x"},
    {"x=1 function f(a, b) return a * b end\nx += f(2,\n3) y = 1\nreturn x, y",
     "x=1 function f(a, b) return a * b end\nx = x + f(2,\n3) y = 1\nreturn x, y"},
    {"a=true x=1\nif (a) x += 1 +\n 2\nreturn x", "a=true x=1\nif (a) then x = x + 1 +\n 2 end\nreturn x"},
    {"x=10\nx -= 1 -- c\n- 2\nreturn x", "x=10\nx = x - 1\n- 2\nreturn x"},
    // a label's "::" before a target and after a right-hand side
    {"x=1\n::b::x+=1\nreturn x", "x=1\n::b::x=x+1\nreturn x"},
    {"x=1\n::b:: x+=1\nreturn x", "x=1\n::b:: x=x+1\nreturn x"},
    {"t={1}\n::b::t[1]+=1\nreturn t[1]", "t={1}\n::b::t[1]=t[1]+1\nreturn t[1]"},
    {"s=0 for i=1,3 do if i==2 then goto c end s+=i ::c:: end return s",
     "s=0 for i=1,3 do if i==2 then goto c end s=s+i ::c:: end return s"},
};

TEST(Shorthand, RunsAsItsPlainForm) {
    bool have_stock = access(kStockLua, X_OK) == 0;
    for (const ShorthandCase &c : kCases) {
        std::string plain = ours(c.plain);
        EXPECT_EQ(ours(c.shorthand), plain) << c.shorthand;
        EXPECT_EQ(plain.rfind("error", 0), std::string::npos) << c.plain << ": " << plain;
        EXPECT_EQ(breaks(preprocessed(c.shorthand)), breaks(c.shorthand)) << c.shorthand;
        if (have_stock) {
            EXPECT_EQ(stock(c.plain), plain) << c.plain;
        }
    }
    if (!have_stock) ZN_MISSING_TOOL("lua5.2 is not installed: compared on our engine only");
}

struct ErrorLineCase {
    const char *name;
    const char *code;
    const char *heading, *source;
    const char *message;  // the report's last line, when given
};

class ErrorLine : public HarnessTest, public testing::WithParamInterface<ErrorLineCase> {};

// The report names the line the error is on and quotes it.
TEST_P(ErrorLine, ReportsTheLineOfTheError) {
    const ErrorLineCase &c = GetParam();
    ASSERT_TRUE(harness_start_code(h, c.code));
    harness_frames(h, 3);
    EXPECT_TRUE(printed(c.heading)) << c.code;
    EXPECT_TRUE(printed(c.source)) << c.code;
    if (c.message) {
        ASSERT_FALSE(h.printed.empty());
        EXPECT_EQ(h.printed.back(), c.message) << c.code;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Carts, ErrorLine,
    testing::Values(
        ErrorLineCase{"after_long_comment", "x=1 --[[ a\nb ]] y=nil+1\n", "runtime error line 2 tab 0", "b ]] y=nil+1"},
        ErrorLineCase{"after_level_comment", "x=1 --[==[ a\n]] b\n]==] y=nil+1\n", "runtime error line 3 tab 0",
                      "]==] y=nil+1"},
        ErrorLineCase{"after_long_string", "s=[[a\n[[b]]\nx=1 x+=1\ny=nil+1\n", "runtime error line 4 tab 0",
                      "y=nil+1"},
        ErrorLineCase{"after_continued_rhs", "x=0\nx += 1 +\n2\ny=x+nil\n", "runtime error line 4 tab 0", "y=x+nil"},
        ErrorLineCase{"syntax_after_long_comment", "x=1 --[[ a\nb ]] y = = 1\n", "syntax error line 2 (tab 0)",
                      "b ]] y = = 1"},
        // the message is whole whatever its quoted token holds
        ErrorLineCase{"near_colon", "x=1\nx = :x\n", "syntax error line 2 (tab 0)", "x = :x",
                      "unexpected symbol near ':'"},
        // further down, the line in the place reads as a fraction ("0.0002")
        ErrorLineCase{"near_colon_line_9", "x=1\n\n\n\n\n\n\n\nx = :x\n", "syntax error line 9 (tab 0)", "x = :x",
                      "unexpected symbol near ':'"},
        ErrorLineCase{"near_label", "x = ::b::\n", "syntax error line 1 (tab 0)",
                      "x = ::b::", "unexpected symbol near '::'"},
        ErrorLineCase{"near_string", "x = 1 \"a: b\"\n", "syntax error line 1 (tab 0)", "x = 1 \"a: b\"",
                      "unexpected symbol near '\"a: b\"'"}),
    [](const testing::TestParamInfo<ErrorLineCase> &info) { return std::string(info.param.name); });

// Whole carts: what the comments leave and the labels' assignments reach the
// running cart.
struct CartGlobalCase {
    const char *name;
    const char *code;
    const char *global;
    int value;
};

class CartGlobal : public HarnessTest, public testing::WithParamInterface<CartGlobalCase> {};

TEST_P(CartGlobal, RunsAsWritten) {
    const CartGlobalCase &c = GetParam();
    ASSERT_TRUE(harness_start_code(h, c.code));
    harness_frames(h, 2);
    EXPECT_FALSE(printed("error")) << c.code;
    EXPECT_EQ(global_raw(c.global), c.value << 16) << c.code;
}

INSTANTIATE_TEST_SUITE_P(
    Carts, CartGlobal,
    testing::Values(CartGlobalCase{"unmatched_note_is_its_line", "a=1 b=2\n--[[ note\na=3\n--[[\nb=4\n--]]\n", "a", 3},
                    CartGlobalCase{"matched_note_spans_lines", "a=1 b=2\n--[[ note\na=3\n--[[\nb=4\n--]]\n", "b", 2},
                    CartGlobalCase{"nested_note", "a=1\n--[[ note [[ nested ]] a += 100 ]] a += 2\n", "a", 3},
                    CartGlobalCase{"label_before_target", "x=1\n::b::x+=1\n", "x", 2},
                    CartGlobalCase{"label_and_blank", "x=1\n::b:: x+=1\n", "x", 2}),
    [](const testing::TestParamInfo<CartGlobalCase> &info) { return std::string(info.param.name); });

using WholeCart = HarnessTest;

// A note at the top of a maze cart whose inner "[[" "]]" pairs balance: the
// functions after it are the cart's, not part of the note.
TEST_F(WholeCart, NoteWithPairedBracketsKeepsTheCodeAfterIt) {
    ASSERT_TRUE(harness_start(h, harness_path("maze_note.zn")));
    harness_frames(h, 3);
    EXPECT_FALSE(printed("syntax error"));
    EXPECT_EQ(global_raw("opened"), 31 << 16) << "4 rows of 7 cells and 3 joins";
    EXPECT_GT(global_raw("frames"), 0);
}

}  // namespace
