// Cart API: the cycles that sound, memory, maths and button calls charge.
#include "tests/console/machine/api_fixture.h"

// Bit operations, flr, peek and poke give cycles back only in the argument counts listed as
// negative: band(1, 2) refunds 3, band(1, 2, 3) nothing.
TEST_F(ApiTest, CycleChargesAndRefunds) {
    struct {
        const char *code;
        // Expected change in frame_cycles, negative for a refund. reload costs 8 a byte up to a
        // cap: 100 bytes make 800, while 10000 would make 80000 and stop at 32768.
        int cycles;
    } cases[] = {
        {"band(1, 2)", -3},
        {"band(1, 2, 3)", 0},
        {"bor(1, 2)", -3},
        {"bxor(1, 2)", -3},
        {"shl(1, 2)", -3},
        {"shr(1, 2)", -3},
        {"shl(1, 2, 3)", 0},
        {"bnot(1)", -2},
        {"bnot(1, 2)", 0},
        {"flr(1)", -2},
        {"flr(1, 2)", 0},
        {"peek(0)", -2},
        {"poke(0x4300, 1)", -3},
        {"poke(0x4300, 1, 2)", 0},
        {"rnd()", 4},
        {"btn()", 0},
        {"btn(0)", 4},
        {"btnp(0, 1)", 4},
        {"memset(0x4300, 0, 100)", 50},
        {"memset(0x4300, 0, 0)", 1},
        {"memcpy(0x4300, 0x4400, 100)", 101},
        {"reload()", 32768},
        {"reload(0x4300, 0, 100)", 800},
        {"reload(0, 0, 10000)", 32768},
        {"sfx(-1)", 0},
        {"sfx(3)", 16},
        {"music(-1)", 16},
        {"music(0)", 16},
        {"sqrt(0)", 16},
    };
    for (auto &c : cases) EXPECT_EQ(c.cycles, cycles(c.code)) << c.code;
}

// A thousand is 1024 cycles here, so 32768 leaves no remainder.
TEST_F(ApiTest, ChargesReachTheEngineInThousands) {
    pstate.cycle_remainder = 0;
    run_ok("reload()");  // 32,768 = 32 thousands
    EXPECT_EQ(0, pstate.cycle_remainder);
    // Half a cycle a byte, 1022.5 rounded up: one short of 1024, so the whole charge stays in the
    // remainder.
    run_ok("memset(0x4300, 0, 2045)");  // 1,023
    EXPECT_EQ(1023, pstate.cycle_remainder);
}
