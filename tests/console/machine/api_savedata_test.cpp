// Cart API: save data.
#include "tests/console/machine/api_fixture.h"

// Checks that dget and dset stop a cart that has neither called cartdata() nor has a published id,
// and then how values are stored, bounded and found again after a save. State in pstate lasts from
// one run to the next, so the tests clear the pending command or the id themselves between steps.
TEST_F(ApiTest, SaveDataBeforeCartdataStopsTheCart) {
    EXPECT_EQ(LUA_YIELD, run("a = dget(0) b = 1"));
    EXPECT_EQ(ZENTO_CMD_ERROR, pstate.pending_command);
    EXPECT_STREQ("** dget called before cartdata()", pstate.error_text);
    EXPECT_EQ(LUA_TNIL, global_type("b"));
    pstate.pending_command = 0;
    EXPECT_EQ(LUA_YIELD, run("dset(0, 1) b = 1"));
    EXPECT_STREQ("** dset called before cartdata()", pstate.error_text);
    EXPECT_EQ(LUA_TNIL, global_type("b"));
    // A cart from the cart server's cache needs no cartdata().
    pstate.pending_command = 0;
    snprintf(pstate.published_id, sizeof pstate.published_id, "%s", "somecart");
    run_ok("dset(1, 2) a = dget(1)");
    EXPECT_EQ(FIX(2), global_raw("a"));
    EXPECT_EQ(ZENTO_CMD_NONE, pstate.pending_command);
}

TEST_F(ApiTest, SaveDataValues) {
    run_ok("ok = cartdata('api_test_cart')");
    EXPECT_FALSE(global_bool("ok"));  // a new id: no file yet
    EXPECT_EQ(LUA_TBOOLEAN, global_type("ok"));
    EXPECT_STREQ("api_test_cart", pstate.cart_data_id);
    run_ok("dset(3, -1.5) dset(-1, 5) dset(64, 5) a = dget(3) b = dget(64) c = dget(-1)");
    // Slots hold raw words: -1.5 * 65536 = -98304, which is 0xfffe8000.
    EXPECT_EQ((int32_t)0xfffe8000, pstate.save_data[3]);
    EXPECT_EQ(FIX(-1.5), global_raw("a"));
    EXPECT_EQ(0, global_raw("b"));
    EXPECT_EQ(0, global_raw("c"));
    EXPECT_EQ(1, pstate.save_data_dirty);
    EXPECT_EQ(0, count("cartdata()"));
    EXPECT_EQ(0, count("cartdata({})"));

    // Saved, a second run finds the values.
    ASSERT_EQ(0, save_cdata());
    // With the id and the values wiped from memory, -1.5 can only come back from the saved file.
    pstate.cart_data_id[0] = 0;
    memset(pstate.save_data, 0, sizeof pstate.save_data);
    run_ok("ok = cartdata('api_test_cart') a = dget(3)");
    EXPECT_TRUE(global_bool("ok"));
    EXPECT_EQ(FIX(-1.5), global_raw("a"));
}
