// Lexer, parser and code generator: numerals, messages with their lines, limits, the
// constant cache and constant folding.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/ldump_list.h"
#include "engine/lnumber.h"
#include "engine/lopcodes.h"
#include "engine/lparser.h"
#include "tests/engine/eng1_support.h"
#include "tests/engine/oracle.h"
#include "tests/tools_required.h"

namespace {

using eng1::Bare;
using eng1::compile;
using eng1::error_of;

// Strings are read up to their first zero byte and are not escaped, so a test of a string with
// zero bytes has to look at its length instead.
std::string konst(const Proto *f, int i) {
    const TValue *o = &f->k[i];
    if (ttisstring(o)) return std::string("\"") + getstr(rawtsvalue(o)) + "\"";
    if (ttisnumber(o)) {
        char buf[32];
        zento_fixed_to_string(buf, nvalue(o));
        return buf;
    }
    if (ttisnil(o)) return "nil";
    return bvalue(o) ? "true" : "false";
}

// Keeps the order and the duplicates of the constant list, which is what the cache tests check.
std::vector<std::string> konsts(const Proto *f) {
    std::vector<std::string> v;
    for (int i = 0; i < f->sizek; i++) v.push_back(konst(f, i));
    return v;
}

// Looks at f's own code only; nested functions are not counted.
int count_op(const Proto *f, OpCode op) {
    int n = 0;
    for (int i = 0; i < f->sizecode; i++) n += GET_OPCODE(f->code[i]) == op;
    return n;
}

// Adds up over calls, so a test sets it to zero before it installs the hook.
int g_cycles = 0;
void count_cycles(int n) { g_cycles += n; }

int g_breaks[8];
int tab_breaks(int t) { return g_breaks[t]; }

// The hook is global, so TearDown clears it; otherwise later tests would get their lines counted
// by tab. A tab takes its line breaks plus two chunk lines, so an empty tab still takes 2.
struct TabLines : ::testing::Test {
    void SetUp() override {
        // Tab 0: 3 lines of text (2 breaks) plus the separator = 4 chunk lines; tab 1: 11.
        int b[8] = {2, 9, 0, 0, 0, 0, 0, 0};
        memcpy(g_breaks, b, sizeof b);
        zento_tab_breaks_hook = tab_breaks;
    }
    void TearDown() override { zento_tab_breaks_hook = nullptr; }
};

// Puts the code that follows on line n + 1.
std::string lines(int n) { return std::string((size_t)n, '\n'); }

}  // namespace

TEST(Lexer, Numerals) {
    Bare b;
    Proto *f = compile(b.L, "a = 0b101 b = 0x8000 c = 1e3 d = 0x1b e = .5");
    ASSERT_TRUE(f);
    EXPECT_EQ(
        konsts(f),
        (std::vector<std::string>{"\"a\"", "5", "\"b\"", "-32768", "\"c\"", "1000", "\"d\"", "27", "\"e\"", "0.5"}));
    // 32768 does not fit a signed 16.16 number: shifted left by 16 it is 0x80000000, which reads
    // as -32768.
    EXPECT_EQ(nvalue(&f->k[3]), INT32_MIN);
    // The lexer takes the dots into the numeral, so "3..4" is one bad number. With spaces around
    // the dots, as in the last check here, it is a concatenation.
    EXPECT_EQ(error_of(b.L, "x = 3..4"), "t:0: malformed number near '3..4'");
    EXPECT_EQ(error_of(b.L, "x = 0b12"), "t:0: malformed number near '0b12'");
    EXPECT_EQ(error_of(b.L, "x = 0x1p4"), "t:0: malformed number near '0x1p4'");
    ASSERT_TRUE(compile(b.L, "x = 3 .. 4"));
}

TEST(Lexer, Messages) {
    Bare b;
    lua_State *L = b.L;
    EXPECT_EQ(error_of(L, "x = !"), "t:0: unexpected symbol near '!'");
    // Bytes that do not print are named by their code, unlike the '!' above, which is quoted.
    EXPECT_EQ(error_of(L, "x = \x80"), "t:0: unexpected symbol near char(128)");
    EXPECT_EQ(error_of(L, "x = \x01"), "t:0: unexpected symbol near char(1)");
    EXPECT_EQ(error_of(L, "x = 'abc"), "t:0: unfinished string near <eof>");
    // The quoted token starts with the string's own opening quote, hence the two quotes in a row.
    EXPECT_EQ(error_of(L, "x = 'abc\ny'"), "t:0: unfinished string near ''abc'");
    EXPECT_EQ(error_of(L, "x = [[abc"), "t:0: unfinished long string near <eof>");
    EXPECT_EQ(error_of(L, "--[==[ abc"), "t:0: unfinished long comment near <eof>");
    EXPECT_EQ(error_of(L, "x = [=abc"), "t:0: invalid long string delimiter near '[='");
    EXPECT_EQ(error_of(L, "x = '\\q'"), "t:0: invalid escape sequence near '\\q'");
    EXPECT_EQ(error_of(L, "x = '\\xg1'"), "t:0: hexadecimal digit expected near '\\xg'");
    EXPECT_EQ(error_of(L, "x = '\\256'"), "t:0: decimal escape too large near '\\256'");
    // The line goes into "%d" as a plain integer and reads as line / 65536.
    EXPECT_EQ(error_of(L, lines(4) + "x = = 1"), "t:0: unexpected symbol near '='");
    EXPECT_EQ(error_of(L, lines(199) + "x = = 1"), "t:0.0031: unexpected symbol near '='");
    // Escapes and long strings that are right.
    Proto *f = compile(L, "a = '\\65\\x42\\z   \n  C\\\nD' b = [==[\nx]]y]==]");
    ASSERT_TRUE(f);
    // \65 is A, \x42 is B, \z skips the blanks and the line break up to C, and a backslash before
    // a line break puts in a newline.
    EXPECT_EQ(konst(f, 1), "\"ABC\nD\"");
    // The line break right after the opening bracket is dropped, and "]]" does not close a string
    // opened with two equals signs.
    EXPECT_EQ(konst(f, 3), "\"x]]y\"");
}

TEST(Parser, MessagesNameLines) {
    Bare b;
    lua_State *L = b.L;
    EXPECT_EQ(error_of(L, "function f()\n\nx = 1\n"), "t:0: 'end' expected (to close 'function' at line 1) near <eof>");
    EXPECT_EQ(error_of(L, "x = (1\n\n+ 2 y = 1"), "t:0: ')' expected (to close '(' at line 1) near 'y'");
    // The opening bracket's line is named only when it differs from the line of the error, so this
    // message is shorter than the one before.
    EXPECT_EQ(error_of(L, "x = (1 y = 2"), "t:0: ')' expected near 'y'");
    EXPECT_EQ(error_of(L, "goto f\nlocal x\n::f:: y = x"), "t:0: <goto f> at line 1 jumps into the scope of local 'x'");
    EXPECT_EQ(error_of(L, "\nbreak"), "t:0: <break> at line 2 not inside a loop");
    EXPECT_EQ(error_of(L, "goto nowhere"), "t:0: no visible label 'nowhere' for <goto> at line 1");
    EXPECT_EQ(error_of(L, "::a::\n::a::"), "t:0: label 'a' already defined on line 1");
    // The main chunk takes varargs, so the first '...' is accepted and only the one inside g is
    // refused.
    EXPECT_EQ(error_of(L, "f(...)\nfunction g() return ... end"),
              "t:0: cannot use '...' outside a vararg function near '...'");
    EXPECT_EQ(error_of(L, "x ="), "t:0: unexpected symbol near <eof>");
    EXPECT_EQ(error_of(L, "x"), "t:0: syntax error near <eof>");
    EXPECT_EQ(error_of(L, "for x do end"), "t:0: '=' or 'in' expected near 'do'");
    EXPECT_EQ(error_of(L, "function f(1) end"), "t:0: <name> or '...' expected near '1'");
    EXPECT_EQ(error_of(L, "f:g"), "t:0: function arguments expected near <eof>");
    EXPECT_EQ(error_of(L, "x = 1 end"), "t:0: <eof> expected near 'end'");
    // A goto to a label at the end of its block leaves the block's locals.
    ASSERT_TRUE(compile(L, "do goto e local x = 1 ::e:: end"));
}

// The line a syntax error is found on is the one the lexer stands on, as stock names it
// (the console's report shows it): the statement may have begun lines before.
TEST(Parser, ErrorLineIsTheLexersAsStocks) {
    if (access(kStockLuac, X_OK) != 0) ZN_MISSING_TOOL("luac5.2 is not installed");
    const char *const programs[] = {
        "t = {\n  a = 1,\n  b = 2\n  c = 3\n}",
        "function f()\n  x = 1\n",
        "function f()\n  x = 1",
        "x = 1\ny =\nend",
        "if x then\n  y = 1\nelse\n  z = 2\n\n",
        "f(1,\n  2,\n  )",
        "x = [[\nabc\n",
        "s = 'abc\nx = 1",
        "x = 1 +",
        "for i = 1\n 10 do end",
        "goto f\nlocal x\n\n::f:: y = x",
    };
    char dir[] = "/tmp/zn_lines_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/p.lua";
    Bare b;
    for (const char *code : programs) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before luac reads it.
        std::ofstream(path) << code;
        std::string stock = run_capture(std::string(kStockLuac) + " -p " + path + " 2>&1");
        // The line number follows the path and a colon in stock's message; atoi starts just past
        // that colon and stops at the next one.
        size_t at = stock.find(path + ":");
        ASSERT_NE(at, std::string::npos) << stock;
        int stock_line = atoi(stock.c_str() + at + path.size() + 1);
        // The message itself is not needed here: the call is made for zento_last_line_number,
        // which the failed compile leaves behind.
        error_of(b.L, code);
        EXPECT_EQ(zento_last_line_number, stock_line) << code << "\n" << stock;
    }
    unlink(path.c_str());
    rmdir(dir);
}

TEST(Parser, Limits) {
    Bare b;
    lua_State *L = b.L;
    std::string locals;
    for (int i = 0; i < 201; i++) locals += "local v" + std::to_string(i) + "\n";
    EXPECT_EQ(error_of(L, locals).rfind("t:0.0031: too many local variables (limit is 200) in main function near ", 0),
              0u)
        << error_of(L, locals);
    EXPECT_NE(error_of(L, "\n\nfunction f()\n" + locals + "end")
                  .find("too many local variables (limit is 200) in function at line 3 near "),
              std::string::npos);
    // Two levels of 150 locals each, all used by the innermost function.
    std::string ups = "local ";
    // 150 locals stay under the limit of 200 in each function, while the innermost one asks for
    // 300 upvalues. Taken in the order a0, b0, a1 and so on, b127 is the 256th and breaks the
    // limit of 255.
    for (int i = 0; i < 150; i++) ups += (i ? ",a" : "a") + std::to_string(i);
    ups += "\nfunction g()\nlocal ";
    for (int i = 0; i < 150; i++) ups += (i ? ",b" : "b") + std::to_string(i);
    ups += "\nfunction f() return ";
    for (int i = 0; i < 150; i++) ups += "a" + std::to_string(i) + "+b" + std::to_string(i) + "+";
    ups += "0 end end";
    EXPECT_NE(error_of(L, ups).find("too many upvalues (limit is 255) in function at line 4"), std::string::npos)
        << error_of(L, ups);
    // Each bracket nests the parser one level deeper, as does each "do" below, so 300 of them pass
    // the limit of 200.
    std::string deep = "x = " + std::string(300, '(') + "1" + std::string(300, ')');
    EXPECT_NE(error_of(L, deep).find("too many C levels (limit is 200) in main function"), std::string::npos);
    std::string blocks;
    for (int i = 0; i < 300; i++) blocks += "do ";
    EXPECT_NE(error_of(L, blocks).find("C levels (limit is 200)"), std::string::npos);
    // The line the lexer stood on when the error was found, as the message names it
    // (and as stock names it): a table's missing comma is found at the next field.
    error_of(L, "x = 1\ny = 2\nz = = 3");
    EXPECT_EQ(zento_last_line_number, 3);
    error_of(L, "t = {\n  a = 1,\n  b = 2\n  c = 3\n}");
    EXPECT_EQ(zento_last_line_number, 4);
    error_of(L, "function f()\n  x = 1\n");
    EXPECT_EQ(zento_last_line_number, 3) << "at the end of the text";
    // Registers: more than 249 is too complex.
    std::string wide = "local t = {";
    // Three hundred items compile because a constructor stores its items in batches and frees
    // their registers. The arguments of the call below must all be in registers at once, so 260
    // are too many.
    for (int i = 0; i < 300; i++) wide += "f(),";
    wide += "}";
    ASSERT_TRUE(compile(L, wide));
    std::string many = "f(";
    for (int i = 0; i < 260; i++) many += (i ? ",x" : "x");
    many += ")";
    EXPECT_NE(error_of(L, many).find("function or expression too complex"), std::string::npos);
}

TEST_F(TabLines, FindTabLine) {
    // A value that no call here gives, so the 0 after the first call shows that the tab was
    // written.
    int tab = -5;
    EXPECT_EQ(find_tab_line(0, &tab), 0);
    EXPECT_EQ(tab, 0);
    EXPECT_EQ(find_tab_line(3, &tab), 3);  // the separator line still belongs to tab 0
    EXPECT_EQ(tab, 0);
    EXPECT_EQ(find_tab_line(4, &tab), 0);
    EXPECT_EQ(tab, 1);
    EXPECT_EQ(find_tab_line(14, &tab), 10);
    EXPECT_EQ(tab, 1);
    EXPECT_EQ(find_tab_line(15, &tab), 0);
    EXPECT_EQ(tab, 2);
    EXPECT_EQ(find_tab_line(15 + 6 * 2, &tab), -1);  // beyond tab 7
    EXPECT_EQ(tab, 0);
    // A negative line comes back unchanged, with tab 0.
    EXPECT_EQ(find_tab_line(-2, &tab), -2);
    EXPECT_EQ(tab, 0);
    // The tab pointer may be null when only the line is wanted.
    EXPECT_EQ(find_tab_line(5, nullptr), 1);
}

TEST_F(TabLines, MessagesNameTabLines) {
    Bare b;
    // Chunk lines 1-2 are the header; 3-6 tab 0; 7-17 tab 1. A function opened on chunk
    // line 16 is line 10 of tab 1.
    EXPECT_NE(error_of(b.L, lines(15) + "function f()\nx = 1\n")
                  .find(": 'end' expected (to close 'function' at line 10) near <eof>"),
              std::string::npos);
    EXPECT_EQ(error_of(b.L, lines(4) + "break"), "t:0: <break> at line 3 not inside a loop");
    EXPECT_EQ(error_of(b.L, "break"), "t:0: <break> at line -1 not inside a loop");
}

TEST(CodeGen, ConstantCacheReusesOnlyConstantZero) {
    Bare b;
    Proto *f = compile(b.L, "a=a+1 b=b+1");
    ASSERT_TRUE(f);
    // "a" is constant 0, so its second use finds it. "b" and 1 have other indices and are added
    // again at each use.
    EXPECT_EQ(konsts(f), (std::vector<std::string>{"\"a\"", "1", "\"b\"", "\"b\"", "1"}));

    std::string calls;
    for (int i = 0; i < 300; i++) calls += "spr() ";
    f = compile(b.L, calls);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->sizek, 1);  // "spr" is constant 0: every use finds it
    EXPECT_EQ(count_op(f, OP_LOADK), 0);

    f = compile(b.L, "x=1 " + calls);
    ASSERT_TRUE(f);
    // "x" and 1 take constants 0 and 1, and each of the 300 calls then adds its own "spr". 254 of
    // these can be named in an instruction and 46 cannot.
    EXPECT_EQ(f->sizek, 302);
    // Constants 2..255 name "spr" directly; the 46 uses past index 255 load it first.
    EXPECT_EQ(count_op(f, OP_LOADK), 46);
    EXPECT_EQ(count_op(f, OP_GETTABUP), 300);

    // Number 0 and the string of four zero bytes share a cache entry, not a constant.
    f = compile(b.L, std::string("x = 0 y = '\0\0\0\0' z = 0", 22));
    ASSERT_TRUE(f);
    // The source is built with an explicit length of 22, or it would end at its first zero byte.
    // Both zeros get a constant of their own, at 1 and 5.
    ASSERT_EQ(f->sizek, 6);
    EXPECT_TRUE(ttisnumber(&f->k[1]));
    EXPECT_TRUE(ttisstring(&f->k[3]));
    EXPECT_EQ(tsvalue(&f->k[3])->len, 4u);
    EXPECT_TRUE(ttisnumber(&f->k[5]));

    // Past 255 constants, nil and booleans are loaded into registers.
    std::string filler;
    // Each assignment adds a name and another 1, 520 constants in all, so "true" lands far past
    // the last index an operand can hold.
    for (int i = 0; i < 260; i++) filler += "a" + std::to_string(i) + "=1 ";
    f = compile(b.L, filler + "t.x = true");
    ASSERT_TRUE(f);
    EXPECT_EQ(count_op(f, OP_LOADBOOL), 1);
}

TEST(CodeGen, ConstantFolding) {
    Bare b;
    g_cycles = 0;
    zento_spend_cpu_hook = count_cycles;
    Proto *f = compile(b.L, "x = 2^0.5");
    // Taken off before the first assertion, so a failure cannot leave the hook set for later
    // tests.
    zento_spend_cpu_hook = nullptr;
    ASSERT_TRUE(f);
    EXPECT_EQ(g_cycles, 16);
    ASSERT_EQ(f->sizek, 2);
    // The raw value is pinned: 92843 / 65536 is about 1.4167, the fixed-point power's own result
    // and not the exact root, 1.4142.
    EXPECT_EQ(nvalue(&f->k[1]), 0x16AAB);
    EXPECT_EQ(count_op(f, OP_POW), 0);

    f = compile(b.L, "x = 1/0 y = 1%0");
    ASSERT_TRUE(f);
    // An operation with a zero divisor is not folded but left in the code for run time.
    EXPECT_EQ(count_op(f, OP_DIV), 1);
    EXPECT_EQ(count_op(f, OP_MOD), 1);

    f = compile(b.L, "x = 32767+1 y = -1 z = -(-32768) w = 200*200 v = 7%-3 u = -x");
    ASSERT_TRUE(f);
    // Folding wraps as 16.16 numbers do: 32767+1 gives -32768, negating -32768 gives -32768 again,
    // and 200*200 = 40000 becomes 40000 - 65536 = -25536. 7%-3 gives 1, where stock Lua's modulo
    // would give -2.
    EXPECT_EQ(konsts(f),
              (std::vector<std::string>{"\"x\"", "-32768", "\"y\"", "-1", "\"z\"", "-32768", "\"w\"", "-25536", "\"v\"",
                                        "1", "\"u\""}));  // "x" is constant 0: found again
    EXPECT_EQ(nvalue(&f->k[3]), -65536);
    // Only -x is left to run time; the minus signs before literals were folded.
    EXPECT_EQ(count_op(f, OP_UNM), 1);
    f = compile(b.L, "x = #5");
    ASSERT_TRUE(f);
    EXPECT_EQ(count_op(f, OP_LEN), 1);
}

TEST(CodeGen, TableSizesAndListing) {
    Bare b;
    std::string items;
    for (int i = 0; i < 100; i++) items += "1,";
    Proto *f = compile(b.L, "t = {1,2,3,x=1} u = {" + items + "}");
    ASSERT_TRUE(f);
    EXPECT_EQ(GETARG_B(f->code[0]), 3);
    EXPECT_EQ(GETARG_C(f->code[0]), 1);
    int newtable2 = -1;
    // Starts at 1 because code[0] is the NEWTABLE for t, which was checked above.
    for (int i = 1; i < f->sizecode; i++)
        if (GET_OPCODE(f->code[i]) == OP_NEWTABLE) newtable2 = i;
    ASSERT_GE(newtable2, 0);
    EXPECT_EQ(GETARG_B(f->code[newtable2]), luaO_int2fb(100));
    // Sizes are kept in one byte with a three-bit mantissa and rounded up: 100 halves to 50, 25
    // and 13, and 13 * 8 = 104. Sizes up to 8 come back exact.
    EXPECT_EQ(luaO_fb2int(luaO_int2fb(100)), 104);
    EXPECT_EQ(luaO_int2fb(7), 7);
    EXPECT_EQ(luaO_fb2int(luaO_int2fb(8)), 8);
    // One for t's three items and two for u's hundred, which are stored fifty at a time.
    EXPECT_EQ(count_op(f, OP_SETLIST), 3);

    f = compile(b.L, "local a, b = 1\nreturn a .. b .. 'x'");
    ASSERT_TRUE(f);
    // CONCAT needs its operands in consecutive registers, so a, b and "x" are copied to 2, 3 and 4
    // first. Constant operands print as -1-index, so -2 is K1. The second RETURN is the one that
    // closes every function, even after an explicit return.
    EXPECT_EQ(luaP_listing(f, true),
              "function <0,0> (8 instructions, 2 constants, 0 functions)\n"
              "1\tLOADK\t0 -1\n"
              "2\tLOADNIL\t1 0\n"
              "3\tMOVE\t2 0\n"
              "4\tMOVE\t3 1\n"
              "5\tLOADK\t4 -2\n"
              "6\tCONCAT\t2 2 4\n"
              "7\tRETURN\t2 2\n"
              "8\tRETURN\t0 1\n"
              "K0\t1 (raw 0x00010000)\n"
              "K1\t\"x\"\n");
}
