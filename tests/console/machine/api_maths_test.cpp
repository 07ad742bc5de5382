// Cart API: maths and bits on raw 16.16 values, random numbers and
// conversions.
#include "tests/console/machine/api_fixture.h"

// Evaluates Lua expressions through the cart's calls and compares the results as raw 16.16 words,
// where 1.0 is 65536, so a difference of one unit shows. Fixed answers sit in tables of expression
// and wanted value, and a failing row prints its expression. Random numbers are checked by
// repeating a seed and by range instead, and conversions are checked from number to text and back.
TEST_F(ApiTest, MathsAndBitsOnRawValues) {
    struct {
        const char *expr;
        int32_t want;
    } cases[] = {
        {"flr(-0.5)", FIX(-1)},
        {"flr(2.75)", FIX(2)},
        {"abs(-32768)", INT32_MIN},
        {"abs(-2.5)", FIX(2.5)},
        {"sgn(0)", FIX(1)},
        {"sgn(-0.001)", FIX(-1)},
        {"min(3, -2)", FIX(-2)},
        {"min(5)", 0},
        {"max(-5)", 0},
        {"mid(3, 1, 2)", FIX(2)},
        {"mid(1, 3, 2)", FIX(2)},
        {"mid(2, 3, 1)", FIX(2)},
        {"mid(7, 9, 8)", FIX(8)},
        {"mid(5, 5, 1)", FIX(5)},
        {"cos(0)", FIX(1)},
        {"sin(0.25)", FIX(-1)},
        {"sqrt(16)", FIX(4)},
        {"band(0x0f0f, 0x00ff)", FIX(0x000f)},
        {"bor(0x0f00, 0x00f0)", FIX(0x0ff0)},
        {"bxor(3, 5)", FIX(6)},
        {"bnot(0)", -1},
        {"band(0.5, 0.75)", FIX(0.5)},
        {"shl(1, 4)", FIX(16)},
        {"shl(1, 32)", 0},
        {"shl(1, 100)", 0},
        {"shl(1, -1)", 0},  // shifts by 31: the 1.0 bit leaves the word
        {"shl(0.5, -16)", INT32_MIN},
        {"shr(-1, 1)", FIX(-0.5)},
        {"shr(-1, 31)", -1},
        {"shr(-1, 32)", 0},
        {"shr(256, 4)", FIX(16)},
        {"rnd(0)", 0},
    };
    // The bit rows work on the whole 32-bit word: bnot(0) is raw -1, not FIX(-1). A count of -16
    // shifts by 16, so 0.5 (0x8000) becomes 0x80000000. abs(-32768) has no positive counterpart
    // and stays INT32_MIN.
    for (auto &c : cases) EXPECT_EQ(c.want, raw(c.expr)) << c.expr;
}

TEST_F(ApiTest, RandomNumbers) {
    run_ok("srand(42) a = rnd(100) b = rnd(100) srand(42) c = rnd(100)");
    // Seeding with 42 again restarts the sequence, so c repeats the first draw although b was
    // taken in between.
    EXPECT_EQ(global_raw("a"), global_raw("c"));
    run_ok("ok = true for i = 1, 200 do local v = rnd() if v < 0 or v >= 1 then ok = false end end");
    EXPECT_TRUE(global_bool("ok"));
    run_ok("ok = true for i = 1, 200 do local v = rnd(3.5) if v < 0 or v >= 3.5 then ok = false end end");
    EXPECT_TRUE(global_bool("ok"));
    // The seed's sign bit is dropped.
    run_ok("srand(-1) a = rnd(1000) srand(32767) b = rnd(1000)");
    // -1 is raw 0xffff0000; without the top bit it is 0x7fff0000, which is 32767.
    EXPECT_EQ(global_raw("a"), global_raw("b"));
}

TEST_F(ApiTest, TextAndNumbers) {
    struct {
        const char *expr;
        const char *want;
    } cases[] = {
        {"tostr(-1, true)", "0xffff.0000"},
        {"tostr(1.5, true)", "0x0001.8000"},
        {"tostr(1.5)", "1.5"},
        {"tostr('abc', true)", "abc"},
        {"tostr(true)", "true"},
        {"tostr(false)", "false"},
        {"tostr({})", "[table]"},
        {"tostr(nil)", "[nil]"},
        {"tostr(tostr)", "[function]"},
        {"tostr(0)", "0"},
        {"tostr(-32768)", "-32768"},
        {"tostr(32767)", "32767"},
        {"tostr(-0.5)", "-0.5"},
    };
    for (auto &c : cases) EXPECT_EQ(c.want, str(c.expr)) << c.expr;
    // whole numbers read as the engine's own number text
    run_ok("bad = 0 for i = -32768, 32767 do if tostr(i) ~= i .. '' then bad = bad + 1 end end");
    EXPECT_EQ(0, global_raw("bad"));

    EXPECT_EQ(FIX(12.5), raw("tonum('12.5')"));
    EXPECT_EQ(FIX(16), raw("tonum('0x10')"));
    EXPECT_EQ(FIX(-16), raw("tonum('-0x10')"));
    // Decimal text carries the engine's 2^-17 bias, so -3 is one raw unit short.
    EXPECT_EQ(FIX(-3) + 1, raw("tonum('-3')"));
    EXPECT_EQ(FIX(7), raw("tonum(7)"));
    // Input that cannot be converted gives no result at all, not even a nil.
    EXPECT_EQ(0, count("tonum('abc')"));
    EXPECT_EQ(0, count("tonum(true)"));
    EXPECT_EQ(0, count("tonum({})"));
}
