#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/machine/preprocess.h"
#include "console/machine/tokens.h"

static std::string pre(const std::string &code) {
    static std::vector<char> out(ZENTO_PREPROCESS_BUFFER);
    EXPECT_EQ(zento_preprocess(code.c_str(), out.data(), out.size()), 0);
    return out.data();
}

TEST(Preprocess, Rewrites) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"a != b -- note\n", "a ~= b\n"},
        {"s = \"a != b\"\n", "s = \"a != b\"\n"},
        {"x += 1", "x = x + ( 1) "},
        {"x += 1 y -= 2", "x = x + ( 1)  y = y - ( 2) "},
        {"t.n += 1", "t.n = t.n + ( 1) "},
        {"t[k+1] += 1", "t[k+1] = t[k+1] + ( 1) "},
        {"a[i] *= b c", "a[i] = a[i] * ( b)  c"},
        {"x += f(y) + 1", "x = x + ( f(y) + 1) "},
        {"if (a) b()", "if (a) then  b() end "},
        {"if (a) then b() end", "if (a) then b() end"},
        {"if (a) (f)()", "if (a) (f)()"},
        {"elseif (a) b()", "elseif (a) b()"},
        {"if (a) and b()", "if (a) and b()"},
        {"?x,y", "print(x,y)"},
        {"  ?x", "print(x)"},
        {"btn(\x8b) btn(\x97)", "btn(0) btn(5)"},
        {"print(\"\x8b\")", "print(\"\x8b\")"},
        {"x += 1 -- c\ny = 2", "x = x + ( 1) \ny = 2"},
        {"a = 1 // c\nb = 2", "a = 1\nb = 2"},
        {"", ""},
    };
    for (auto &c : cases) EXPECT_EQ(pre(c.in), c.out) << "input: " << c.in;
}

TEST(Preprocess, LongCommentKeepsLineBreaks) {
    std::string out = pre("a = 1 --[[ one\ntwo ]] b = 2\nc = 3\n");
    EXPECT_EQ(out, "a = 1\n b = 2\nc = 3\n") << "b = 2 stays on the line it is on";
    int breaks = 0;
    for (char ch : out) breaks += ch == '\n';
    EXPECT_EQ(breaks, 3);
}

// Every token of the output stands on the line it stands on in the input,
// whatever comment, string or rewrite comes before it on its line.
TEST(Preprocess, TokensKeepTheirLines) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"x=1 --[[ a\nb ]] y=nil+1", "x=1\n y=nil+1"},
        {"x=1 --[==[ a\n]] b\n]==] y=2", "x=1\n\n y=2"},
        {"--[[a\nb]]?x", "\nprint(x)"},
        {"if (a) --[[\n]] b()", "if (a) then \n b() end "},
        {"x += 1 --[[\n]] + 2\ny=3", "x = x + ( 1\n + 2) \ny=3"},
        {"x=1 --[[ a\nb ]]\ny=2", "x=1\n\ny=2"},
        {"x=1 --[[ a\nb ]]", "x=1\n"},
        // a break inside a copied target is written as its escape
        {"t[\"a\\\nb\"] += 1", "t[\"a\\\nb\"] = t[\"a\\nb\"] + ( 1) "},
        // a comment that parts two tokens parts them in the output too
        {"a--[[c]]b", "a b"},
        {"x=--[[c]]-1", "x= -1"},
    };
    for (auto &c : cases) EXPECT_EQ(pre(c.in), c.out) << "input: " << c.in;
}

// Long strings, and comments of a level above 0, end at the first closing
// bracket of their level, as the compiler reads them; escapes in short
// strings come in pairs. Nothing inside a string or comment is rewritten,
// everything after it is.
TEST(Preprocess, StringsAndLevelCommentsEndWhereTheCompilerEndsThem) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"q=[[a\n[[b]]\nx=1\nx+=1", "q=[[a\n[[b]]\nx=1\nx = x + (1) "},
        {"s=[=[a!=b]=]", "s=[=[a!=b]=]"},
        {"s=[=[a]]b]=] x+=1", "s=[=[a]]b]=] x = x + (1) "},
        {"s=[==[a]=]b]==] x!=1", "s=[==[a]=]b]==] x~=1"},
        {"s=[=[a", "s=[=[a"},
        {"t[=1", "t[=1"},
        {"x=1 --[==[ a\n]] x+=1 ]==] x+=2", "x=1\n x = x + (2) "},
        {"--[=[ one line", ""},
        {"s=\"\\\\\" x=1 x += 1", "s=\"\\\\\" x=1 x = x + ( 1) "},
        {"s=\"\\\\\" // c", "s=\"\\\\\""},
        {"s='a\\'' x!=1", "s='a\\'' x~=1"},
        {"s=\"a\\\\\\\"b\" x!=1", "s=\"a\\\\\\\"b\" x~=1"},
        {"s=\"a\\\nb != c\" x!=1", "s=\"a\\\nb != c\" x~=1"},
        {"s=\"a\\z\n  b != c\" x!=1", "s=\"a\\z\n  b != c\" x~=1"},
        {"s=\"a != b\nx!=1", "s=\"a != b\nx~=1"},
    };
    for (auto &c : cases) EXPECT_EQ(pre(c.in), c.out) << "input: " << c.in;
}

// The "?" line gets the other rewrites; the one-line if finds its words and
// parentheses as tokens; compound assignments take a whole target and a
// right-hand side that goes on in the next line.
// The compiler never sees a comment, so a "--[[" comment runs where carts
// are written for: to its matching "]]", nested pairs counted, or, with none,
// to the end of its first line.
TEST(Preprocess, LongCommentsRunToTheirMatchingClose) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"a=1 --[[ note [[ nested ]] a += 100 ]] a += 2", "a=1 a = a + ( 2) "},
        {"--[[ a\n[[ b ]]\nc ]] x=1", "\n\n x=1"},
        {"--[[[[]]]]x=1", "x=1"},
        // unmatched: the comment is its first line, the lines after it are code
        {"x=1 --[[ a [[ b ]] x+=2", "x=1"},
        {"--[[ [[ ]]\nx+=1", "\nx = x + (1) "},
        {"a=1 b=2\n--[[ note\na=3\n--[[\nb=4\n--]]", "a=1 b=2\n\na=3\n\n\n"},
        // a long string that holds "[[" still ends at its first "]]"
        {"s=[[ [[ ]] x+=1 --[[ ]]", "s=[[ [[ ]] x = x + (1) "},
    };
    for (auto &c : cases) EXPECT_EQ(pre(c.in), c.out) << "input: " << c.in;
}

TEST(Preprocess, RewritesFoundAsTokens) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"?a != b", "print(a ~= b)"},
        {"?btn(\x8b)", "print(btn(0))"},
        {"?x", "print(x)"},
        {"?", "print()"},
        {"if (a) athena=1", "if (a) then  athena=1 end "},
        {"dif = 1 if (a) print(\"ok\")", "dif = 1 if (a) then  print(\"ok\") end "},
        {"gif(1) if (a) b()", "gif(1) if (a) then  b() end "},
        {"if (s == \")\") print(\"yes\")", "if (s == \")\") then  print(\"yes\") end "},
        {"x=1;if (a) b()", "x=1;if (a) then  b() end "},
        {"if (s == \"then\") b()", "if (s == \"then\") then  b() end "},
        {"if (a) b() else c()", "if (a) then  b() else c() end "},
        {"if (a) then b() end", "if (a) then b() end"},
        {"if (a) or b then c() end", "if (a) or b then c() end"},
        {"if (a)\nthen b() end", "if (a)\nthen b() end"},
        {"o:m().x -= 2", "o:m().x = o:m().x - ( 2) "},
        {"f(x).y += 1", "f(x).y = f(x).y + ( 1) "},
        {"a.b[c].d *= 2", "a.b[c].d = a.b[c].d * ( 2) "},
        {"t[\"]\"] += 1", "t[\"]\"] = t[\"]\"] + ( 1) "},
        {"y = 1 t[\"]\"] += 1", "y = 1 t[\"]\"] = t[\"]\"] + ( 1) "},
        {"if (a) t.n += 1", "if (a) then  t.n = t.n + ( 1)  end "},
        {"print(x) y += 1", "print(x) y = y + ( 1) "},
        {"x += 1 +\n2", "x = x + ( 1 +\n2) "},
        {"x +=\n\n 1 y = 2\nz = 3", "x = x + (\n\n 1)  y = 2\nz = 3"},
        {"x += f(a,\nb) y = 2\nz = 3", "x = x + ( f(a,\nb))  y = 2\nz = 3"},
        {"x += 1 + // c\n 2", "x = x + ( 1 +\n 2) "},
        {"if (a) x += 1 +\n 2", "if (a) then  x = x + ( 1 +\n 2)  end "},
        {"x += 1\n+ 2", "x = x + ( 1) \n+ 2"},
        {"x -= f(function() y += 1 end)", "x = x - ( f(function() y = y + ( 1)  end)) "},
        {"x += y\n-= 1", "x = x + ( y) \n-= 1"},
        // a label's "::" is no method's colon: the target starts after it, and
        // a right-hand side ends before it
        {"::b::x+=1", "::b::x = x + (1) "},
        {"::b:: x+=1", "::b:: x = x + (1) "},
        {"::b::t[1]+=1", "::b::t[1] = t[1] + (1) "},
        {"::b::o:m().x+=1", "::b::o:m().x = o:m().x + (1) "},
        {"goto b ::b::x+=1", "goto b ::b::x = x + (1) "},
        {"x+=1 ::b:: y=2", "x = x + (1)  ::b:: y=2"},
        {"x+=a:m() ::b::\ny=2", "x = x + (a:m())  ::b::\ny=2"},
    };
    for (auto &c : cases) EXPECT_EQ(pre(c.in), c.out) << "input: " << c.in;
}

TEST(Preprocess, StringsAreNeverRewritten) {
    EXPECT_EQ(pre("s = 'x += 1' t = [[a != b]]"), "s = 'x += 1' t = [[a != b]]");
    // a change re-masks the statement, so a later string stays whole
    EXPECT_EQ(pre("x += 1 s = \"y += 2\""), "x = x + ( 1)  s = \"y += 2\"");
}

TEST(Preprocess, RefusesOutputThatDoesNotFit) {
    char out[8];
    EXPECT_EQ(zento_preprocess("x += 1\n", out, sizeof out), -1);
    EXPECT_LT(strlen(out), sizeof out);
}

TEST(Tokens, Counts) {
    struct {
        const char *text;
        int count;
    } cases[] = {
        {"local x = 1", 3},
        {"a.b.c", 3},
        {"a..b", 3},
        {"print(\"hi\") -- comment", 3},
        {"s = \"unterminated", 3},
        {"x != y", 3},
        {"x ~= y", 3},
        {"0x1F", 2},
        {"", 0},
        {"  \n\n ", 0},
        {"--[[ long\ncomment ]] x", 1},
        {"function f() end", 3},
        // long strings and comments of a level end as the compiler ends them
        {"q=[[a\n[[b]]\nx=1", 6},
        {"s=[=[a]]b]=] x=1", 6},
        {"s=[=[a", 3},
        {"--[==[ a\n]] x ]==] y", 1},
        {"--[=[ a\nb", 1},
        // a "--[[" comment counts nested pairs; unmatched, it is its first line
        {"--[[ a [[ b ]] c", 0},
        {"--[[ a [[ b ]] c\nd", 1},
        {"--[[ a [[ b ]] c ]] d", 1},
        {"a=1 b=2\n--[[ note\na=3\n--[[\nb=4\n--]]", 9},
        // an escaped backslash is a pair; an escaped line break goes on
        {"s=\"\\\\\" x=1", 6},
        {"s='\\\\' x=1", 6},
        {"s=\"a\\\nb\" x=1", 6},
    };
    for (auto &c : cases) EXPECT_EQ(count_tokens(c.text), c.count) << c.text;
}

TEST(Tokens, Codes) {
    init_api_function_names();
    add_api_function_name("spr");
    struct {
        const char *text;
        int code;
    } cases[] = {
        {"spr", TOK_API},      {"foreach", TOK_API},  {"sprite", TOK_NAME}, {"nil", TOK_LITERAL},
        {"0b101", TOK_NUMBER}, {"<>", TOK_NE},        {"!=", TOK_NE},       {"%=", TOK_COMPOUND},
        {"// c", TOK_EOL},     {"[[x]]", TOK_STRING}, {"\xe2x", TOK_NAME},  {"#", '#'},
    };
    for (auto &c : cases) {
        get_first_token(c.text);
        EXPECT_EQ(get_token(), c.code) << c.text;
    }
    get_first_token("0x1F");
    EXPECT_STREQ(get_token_text(), "0x1");
    init_api_function_names();
}

// Random cart text never makes the scanner or the rewriter run past a buffer,
// and the output keeps every line break of the input. (Long strings are left
// out: one inside a compound assignment's target is copied with its breaks.)
TEST(Preprocess, RandomTextKeepsLineBreaksAndBounds) {
    static const char pieces[][8] = {"x",   "+=",   "-=",   "!=",    "if", "(",   ")",    " ",   "\t",
                                     "\n",  "--",   "--[[", "]]",    "\"", "'",   "\\",   "?",   "then",
                                     "1.5", "0x1F", "\x8b", "\x97",  "//", "a.b", "t[1]", "[x]", "--[=[",
                                     "]=]", "\\z",  "\\\n", "o:m()", "{",  "}",   ";"};
    std::vector<char> out(ZENTO_PREPROCESS_BUFFER);
    unsigned x = 12345;
    for (int round = 0; round < 300; round++) {
        std::string code;
        int n = 1 + (int)(x % 400);
        for (int i = 0; i < n; i++) {
            x = x * 1103515245u + 12345u;
            code += pieces[(x >> 16) % (sizeof pieces / sizeof pieces[0])];
        }
        ASSERT_EQ(zento_preprocess(code.c_str(), out.data(), out.size()), 0) << code;
        int in_breaks = 0, out_breaks = 0;
        for (char c : code) in_breaks += c == '\n';
        for (const char *p = out.data(); *p; p++) out_breaks += *p == '\n';
        EXPECT_EQ(out_breaks, in_breaks) << code;
        EXPECT_GE(count_tokens(code.c_str()), 0);
    }
    // one statement longer than the rewriter's buffers is refused, not overrun
    std::string huge(ZENTO_PREPROCESS_BUFFER + 10, 'a');
    EXPECT_EQ(zento_preprocess(huge.c_str(), out.data(), out.size()), -1);
}
