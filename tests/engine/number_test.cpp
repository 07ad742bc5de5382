// Script numbers: text conversions, arithmetic, square root and power with their charges.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "engine/lnumber.h"
#include "engine/lobject.h"
#include "tests/engine/eng1_support.h"

namespace {

// Cycles reported through zento_spend_cpu_hook since the last reset. A test that makes several
// calls must zero it before each case, or the charges of earlier cases add to the expected count.
int g_cycles = 0;
void count_cycles(int n) { g_cycles += n; }

struct Charges : ::testing::Test {
    void SetUp() override {
        g_cycles = 0;
        zento_spend_cpu_hook = count_cycles;
    }
    // The hook is a global pointer, so it has to be cleared here, or the tests that run later in
    // the same process would still count into g_cycles.
    void TearDown() override { zento_spend_cpu_hook = nullptr; }
};

// Also checks that the returned length is that of the terminated text in buf.
std::string text(lua_Number n) {
    char buf[32];
    int len = zento_fixed_to_string(buf, n);
    EXPECT_EQ((size_t)len, strlen(buf));
    return buf;
}

bool parse(const std::string &s, lua_Number *out) { return luaO_str2d(s.c_str(), s.size(), out) != 0; }

// Numbers hold 16 fraction bits: 1.0 is raw 0x10000 and 1.5 is 0x18000.
const lua_Number ONE = 0x10000;

}  // namespace

// Decimal texts are scaled by 65536, raised by a tiny bias and cut toward zero, so "-1" becomes
// -65535.99999 and then -65535, one unit short of -ONE. Hexadecimal and binary texts negate
// exactly: "-0b1" is 0xFFFF0000. Decimals from 32768 up give 0x80000000.
TEST(Numbers, TextToNumber) {
    struct {
        const char *text;
        uint32_t raw;
    } cases[] = {
        {"0.1", 0x1999},
        {"1.5", 0x18000},
        {"32767.99999", 0x7FFFFFFF},
        {"32768", 0x80000000},
        {"1e5", 0x80000000},
        {"1e999", 0x80000000},
        {"-32768", 0x80000001},
        {"-1", (uint32_t)-65535},
        {"-1.5", (uint32_t)-98303},
        {" 12 ", 0xC0000},
        {"\t12\n", 0xC0000},
        {"1e3", 1000u << 16},
        {".5", 0x8000},
        {"5.", 0x50000},
        // Hexadecimal: the first fraction digit is worth 1/16; only the last four integer
        // digits count; more than four fraction digits count in units of 1/65536.
        {"0x.8", 0x8000},
        {"0x1.", 0x10000},
        {"-0x10", (uint32_t)(-16 * 65536)},
        {"0x0.0001", 1},
        {"0x12345", 0x23450000},
        {"0x8000", 0x80000000},
        {"0xffff", 0xFFFF0000},
        {"0xFFFF.FFFF", 0xFFFFFFFF},
        {"0x0.12345", 0x12345},
        {"0x1b", 27u << 16},
        {"0x.08", 0x800},
        {"0x.123", 0x1230},
        // Binary.
        {"0b101", 5u << 16},
        {"0b0.1", 0x8000},
        {"0b1.01", 0x14000},
        {"+0b11", 3u << 16},
        {"-0b1", 0xFFFF0000},
        {"0b0.0000000000000001", 1},
    };
    for (auto &c : cases) {
        lua_Number n = 0;
        EXPECT_TRUE(parse(c.text, &n)) << c.text;
        EXPECT_EQ((uint32_t)n, c.raw) << c.text;
    }
}

TEST(Numbers, TextsThatAreNotNumbers) {
    const char *bad[] = {"12a",   "",   "   ",  "nan",  "inf", "-inf", "0x",    "0x.", "0b",
                         "0x1p4", "1b", "0b12", "3..4", "1e",  "x",    "0x1P0", "- 1"};
    for (const char *s : bad) {
        lua_Number n;
        EXPECT_FALSE(parse(s, &n)) << s;
    }
    lua_Number n;
    EXPECT_FALSE(luaO_str2d("12\0", 3, &n));  // an embedded zero is trailing text
}

// At most four decimals, trailing zeros dropped: 0x1FFFF (1.99998) reads "2". The sign stays on a
// tiny negative, so raw -1 reads "-0".
TEST(Numbers, NumberToText) {
    struct {
        uint32_t raw;
        const char *text;
    } cases[] = {
        {0, "0"},
        {0x10000, "1"},
        {0x8000, "0.5"},
        {0x5555, "0.3333"},
        {0x1999, "0.1"},
        {1, "0"},
        {0xFFFFFFFF, "-0"},
        {7, "0.0001"},
        {0x7FFFFFFF, "32768"},
        {0x80000000, "-32768"},
        {0x1FFFF, "2"},
        {0x800, "0.0312"},
        {0xFFFF0000, "-1"},
        {(uint32_t)-65535, "-1"},
        {0x18000, "1.5"},
        {0xC0000, "12"},
        {0x80000001, "-32768"},
        {0x7FFF8000, "32767.5"},
    };
    for (auto &c : cases) EXPECT_EQ(text((lua_Number)c.raw), c.text) << std::hex << c.raw;
    // No text is longer than 11 characters.
    size_t longest = 0;
    // Unsigned r climbs from -32768.0 through zero to about 31318 without repeating a value. The
    // bound is a sign, five digits, the point and four decimals.
    for (uint32_t i = 0, r = 0x80000000u; i < 70000; i++, r += 0xEA61u)
        longest = std::max(longest, text((lua_Number)r).size());
    EXPECT_LE(longest, 11u);
}

TEST(Numbers, Arithmetic) {
    // The quotient is cut toward zero: -1/3 is -0x5555, not -0x5556. Division by zero gives the
    // largest magnitude with the dividend's sign, and 0/0 counts as positive.
    EXPECT_EQ(zn_fdiv(ONE, 3 * ONE), 0x5555);
    EXPECT_EQ((uint32_t)zn_fdiv(-ONE, 3 * ONE), 0xFFFFAAABu);
    EXPECT_EQ(zn_fdiv(7 * ONE, 0), 0x7FFFFFFF);
    EXPECT_EQ((uint32_t)zn_fdiv(-7 * ONE, 0), 0x80000001u);
    EXPECT_EQ(zn_fdiv(0, 0), 0x7FFFFFFF);
    EXPECT_EQ(text(zn_fdiv(7 * ONE, 0)), "32768");
    EXPECT_EQ(zn_fdiv(ONE, 1), 0);  // wraps, no saturation
    EXPECT_EQ(zn_fdiv(INT32_MIN, -ONE), INT32_MIN);

    // The remainder is not negative whatever the signs, and a zero divisor returns the dividend.
    // The lowest number stands apart: -32768 % 3 is expected to be 2, as for +32768, where the
    // pattern of -5 % 3 would give 1.
    struct {
        int a, b, r;
    } mods[] = {{5, 3, 2}, {-5, 3, 1}, {5, -3, 2}, {-5, -3, 1}, {7, 0, 7}, {-32768, 3, 2}, {6, 3, 0}};
    for (auto &m : mods) EXPECT_EQ(zn_fmod(m.a * ONE, m.b * ONE), m.r * ONE) << m.a << " % " << m.b;
    EXPECT_EQ(zn_fmod(-1, INT32_MIN), 0x7FFFFFFF);  // -32768.0 as divisor keeps its magnitude

    // Products wrap modulo 65536: 40000 - 65536 = -25536.
    EXPECT_EQ(zn_fmul(200 * ONE, 200 * ONE), -25536 * ONE);
    EXPECT_EQ(zn_fmul(256 * ONE, 256 * ONE), 0);
    EXPECT_EQ(zn_fmul(-1, 0x8000), -1);  // floor of the product
    EXPECT_EQ(luaO_arith(LUA_OPUNM, INT32_MIN, 0), INT32_MIN);
    EXPECT_EQ(luaO_arith(LUA_OPADD, 32767 * ONE, ONE), INT32_MIN);
    // 7 is one past LUA_OPUNM, no operator at all, and yields 0.
    EXPECT_EQ(luaO_arith(7, ONE, ONE), 0);
}

// The results are compared bit for bit, approximations included: the root of 2 is 0x16AAB (about
// 1.41667) and that of 3 is 1.75, so a more accurate fsqrt would fail here. Zero and 32767 return
// without a charge.
TEST_F(Charges, SquareRoot) {
    struct {
        uint32_t a, r;
        int cycles;
    } cases[] = {
        {2u << 16, 0x16AAB, 8},        {3u << 16, 0x1C000, 8}, {4u << 16, 2u << 16, 8},
        {9u << 16, 3u << 16, 8},       {0x4000, 0x8000, 8},    {0x8000, 0xB4B4, 8},
        {0xFFFF0000, (uint32_t)-2, 8}, {0xFFFFFFFF, 0, 8},     {0, 0, 0},
        {32767u << 16, 0xB50000, 0},
    };
    for (auto &c : cases) {
        g_cycles = 0;
        EXPECT_EQ((uint32_t)fsqrt((lua_Number)c.a), c.r) << std::hex << c.a;
        EXPECT_EQ(g_cycles, c.cycles) << std::hex << c.a;
    }
}

// An exponent of 0 gives 1 free of charge, even for base 0. Otherwise the power costs 8, plus 8
// for each root a fractional exponent needs: 16 for 0.5, 24 for 0.75.
TEST_F(Charges, Power) {
    struct {
        int32_t a, b;
        uint32_t r;
        int cycles;
    } cases[] = {
        {2 * ONE, 0, 0x10000, 0},        {0, 0, 0x10000, 0},
        {2 * ONE, 3 * ONE, 8u << 16, 8}, {2 * ONE, 0x8000, 0x16AAB, 16},
        {2 * ONE, 0xC000, 0, 24},        {2 * ONE, 15 * ONE, 0x80000000, 8},
        {2 * ONE, 16 * ONE, 0, 8},       {-2 * ONE, 3 * ONE, (uint32_t)(-8 * ONE), 8},
        {0, -ONE, 0x7FFFFFFF, 8},        {3 * ONE, INT32_MIN, 0x10000, 8},
        {2 * ONE, -ONE, 0x8000, 8},
    };
    for (auto &c : cases) {
        g_cycles = 0;
        lua_Number r = zn_fpow(c.a, c.b);
        // 2^0.75 is checked as 2^0.5 * 2^0.25 built from fsqrt itself, so r is not read for this
        // row. The expression takes three roots of 8 cycles, which also land in g_cycles.
        if (c.b == 0xC000) {
            EXPECT_EQ(r, zn_fmul(fsqrt(2 * ONE), fsqrt(fsqrt(2 * ONE))));
            g_cycles -= 24;  // the check's own roots
        } else {
            EXPECT_EQ((uint32_t)r, c.r) << c.a << " ^ " << c.b;
        }
        EXPECT_EQ(g_cycles, c.cycles) << c.a << " ^ " << c.b;
    }
    g_cycles = 0;
    // This variant charges 6 where zn_fpow charges 8, and a negative exponent gives 0 instead of a
    // reciprocal.
    EXPECT_EQ(zn_fpow_0110(3 * ONE, 4 * ONE), 81 * ONE);
    EXPECT_EQ(g_cycles, 6);
    EXPECT_EQ(zn_fpow_0110(3 * ONE, -ONE), 0);
}

// "%d" takes its argument as a raw number, so an integer must be shifted left by 16 to print as
// itself: plain 200 is 200/65536, "0.0031". Raw 5 (about 0.00008) already reads "0".
TEST(Numbers, FormattedMessagesTakeRawBits) {
    eng1::Bare b;
    lua_State *L = b.L;
    EXPECT_STREQ(lua_pushfstring(L, "%d", 200), "0.0031");
    EXPECT_STREQ(lua_pushfstring(L, "%d", 200 << 16), "200");
    EXPECT_STREQ(lua_pushfstring(L, "%d|%d", 5, 13), "0|0.0002");
    EXPECT_STREQ(lua_pushfstring(L, "%f", 0x18000), "1.5");
    EXPECT_STREQ(lua_pushfstring(L, "[%s][%c][%%]", (const char *)nullptr, 'x'), "[(null)][x][%]");
}

TEST(Numbers, WholeNumeralsMatchTheDecimalRule) {
    // Every value up to 70000 is tried, which takes in the limit at 32768 and the 16-bit wrap at
    // 65536; larger ones are sampled.
    for (uint32_t n = 0; n < 1000000; n += (n < 70000 ? 1 : 997)) {
        std::string s = std::to_string(n);
        lua_Number fast = 0;
        ASSERT_TRUE(parse(s, &fast));
        double x = (double)n * 65536.0 + 7.62939453125e-06;
        // The range is tested before the cast because converting a double that does not fit the
        // integer type is undefined.
        lua_Number slow = x < 2147483648.0 ? (lua_Number)x : INT32_MIN;
        ASSERT_EQ(fast, slow) << s;
    }
    lua_Number n;
    ASSERT_TRUE(parse("007", &n));
    EXPECT_EQ(n, 7 * ONE);
    // This is 2 to the 32nd, which a 32-bit accumulator would wrap to 0.
    ASSERT_TRUE(parse("4294967296", &n));  // ten digits: through the decimal reader
    EXPECT_EQ(n, INT32_MIN);
}
