// Cart API: buttons.
#include "tests/console/machine/api_fixture.h"

// Sets held and pressed flags straight in the console state and checks how btn and btnp read them
// back.
TEST_F(ApiTest, Buttons) {
    pstate.button_state.held[0][0] = 1;
    pstate.button_state.held[1][5] = 1;
    pstate.button_state.held[2][1] = 1;  // players 2.. are not in the bit field
    pstate.button_state.pressed[0][4] = 1;
    // Player 1 starts at bit 8, so its button 5 is 1 << 13 = 8192, and button 0 of player 0 adds
    // 1.
    EXPECT_EQ(FIX(8193), raw("btn()"));
    EXPECT_EQ(FIX(16), raw("btnp()"));
    run_ok("a = btn(0) b = btn(5, 1) c = btn(1, 9) d = btn(1, 2) e = btn(-3) f = btnp(4) g = btnp(0)");
    EXPECT_TRUE(global_bool("a"));
    EXPECT_TRUE(global_bool("b"));
    EXPECT_FALSE(global_bool("c"));
    EXPECT_EQ(LUA_TBOOLEAN, global_type("c"));
    EXPECT_TRUE(global_bool("d"));
    EXPECT_TRUE(global_bool("e"));  // held to button 0
    EXPECT_TRUE(global_bool("f"));
    EXPECT_FALSE(global_bool("g"));
}
