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
  EXPECT_EQ(out, "a = 1 b = 2\n\nc = 3\n");
  int breaks = 0;
  for (char ch : out) breaks += ch == '\n';
  EXPECT_EQ(breaks, 3);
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
      {"spr", TOK_API},    {"foreach", TOK_API}, {"sprite", TOK_NAME}, {"nil", TOK_LITERAL},
      {"0b101", TOK_NUMBER}, {"<>", TOK_NE},     {"!=", TOK_NE},       {"%=", TOK_COMPOUND},
      {"// c", TOK_EOL},   {"[[x]]", TOK_STRING}, {"\xe2x", TOK_NAME},  {"#", '#'},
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
  static const char pieces[][8] = {"x", "+=", "-=", "!=", "if", "(", ")", " ", "\t", "\n", "--", "--[[", "]]",
                                   "\"", "'", "\\", "?", "then", "1.5", "0x1F", "\x8b", "\x97", "//", "a.b", "t[1]", "[x]"};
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
