// Cart API: maths and bits on raw 16.16 values, conversions, memory calls,
// cart-file copies, sound, buttons, save data, and the cycles each charges.
#include "tests/console/machine/api_fixture.h"

#include <fstream>

#include "console/carts/cstore.h"
#include "console/machine/memory_map.h"

// Runs short Lua programs on the test console and checks both what they return and what they leave
// behind. Results come back as raw 16.16 words, text or result counts, while side effects are read
// from pstate, the live cart, the loaded cart pitem, the sound channels in ms0 and the files under
// dir. State lasts between the runs inside one test, so many steps build on the one before and
// cannot be reordered. Calls that stop the cart are seen as a yield with a pending command, and a
// global assigned after the call stays nil.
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
        {"shl(1, -1)", 0}, // shifts by 31: the 1.0 bit leaves the word
        {"shl(0.5, -16)", INT32_MIN},
        {"shr(-1, 1)", FIX(-0.5)},
        {"shr(-1, 31)", -1},
        {"shr(-1, 32)", 0},
        {"shr(256, 4)", FIX(16)},
        {"rnd(0)", 0},
    };
    // Shift counts from 32 up give 0 even for a negative value, while shr(-1, 31) still drags the
    // sign bit down and leaves raw -1. One missing argument counts as 0, which is why min(5) and
    // max(-5) are both 0.
    for (auto &c : cases) EXPECT_EQ(c.want, raw(c.expr)) << c.expr;
}

TEST_F(ApiTest, RandomNumbers) {
    run_ok("srand(42) a = rnd(100) b = rnd(100) srand(42) c = rnd(100)");
    // The second srand(42) restarts the sequence, so c must equal a, the first draw, and not
    // continue after b.
    EXPECT_EQ(global_raw("a"), global_raw("c"));
    run_ok("ok = true for i = 1, 200 do local v = rnd() if v < 0 or v >= 1 then ok = false end end");
    EXPECT_TRUE(global_bool("ok"));
    run_ok("ok = true for i = 1, 200 do local v = rnd(3.5) if v < 0 or v >= 3.5 then ok = false end end");
    EXPECT_TRUE(global_bool("ok"));
    // The seed's sign bit is dropped.
    run_ok("srand(-1) a = rnd(1000) srand(32767) b = rnd(1000)");
    // As raw words, 0xffff0000 (-1) loses its top bit and becomes 0x7fff0000 (32767), so both
    // seeds give the same draw.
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
    // bad counts the mismatches over each whole number that 16.16 can hold, so one wrong text is
    // enough to fail.
    EXPECT_EQ(0, global_raw("bad"));

    EXPECT_EQ(FIX(12.5), raw("tonum('12.5')"));
    EXPECT_EQ(FIX(16), raw("tonum('0x10')"));
    EXPECT_EQ(FIX(-16), raw("tonum('-0x10')"));
    // Decimal text carries the engine's 2^-17 bias, so -3 is one raw unit short.
    EXPECT_EQ(FIX(-3) + 1, raw("tonum('-3')"));
    EXPECT_EQ(FIX(7), raw("tonum(7)"));
    // A failed conversion returns nothing, so the result count is 0 rather than 1 with a nil.
    EXPECT_EQ(0, count("tonum('abc')"));
    EXPECT_EQ(0, count("tonum(true)"));
    EXPECT_EQ(0, count("tonum({})"));
}

// A negative figure is a refund: the operator-like calls give cycles back, but only with their
// plain argument count, so band(1, 2) is -3 and band(1, 2, 3) is 0. Block calls grow with their
// length: memset costs half a cycle a byte and at least 1, memcpy one a byte plus 1. reload costs
// 8 a byte up to a ceiling, so 100 bytes cost 800 while 10000 would be 80000 and is held to 32768.
TEST_F(ApiTest, CycleChargesAndRefunds) {
    struct {
        const char *code;
        int cycles;
    } cases[] = {
        {"band(1, 2)", -3},   {"band(1, 2, 3)", 0}, {"bor(1, 2)", -3},   {"bxor(1, 2)", -3},
        {"shl(1, 2)", -3},    {"shr(1, 2)", -3},    {"shl(1, 2, 3)", 0}, {"bnot(1)", -2},
        {"bnot(1, 2)", 0},    {"flr(1)", -2},       {"flr(1, 2)", 0},    {"peek(0)", -2},
        {"poke(0x4300, 1)", -3}, {"poke(0x4300, 1, 2)", 0},
        {"rnd()", 4},         {"btn()", 0},         {"btn(0)", 4},       {"btnp(0, 1)", 4},
        {"memset(0x4300, 0, 100)", 50}, {"memset(0x4300, 0, 0)", 1},
        {"memcpy(0x4300, 0x4400, 100)", 101},
        {"reload()", 32768},  {"reload(0x4300, 0, 100)", 800}, {"reload(0, 0, 10000)", 32768},
        {"sfx(-1)", 0},       {"sfx(3)", 16},       {"music(-1)", 16},   {"music(0)", 16},
        {"sqrt(0)", 16},
    };
    for (auto &c : cases) EXPECT_EQ(c.cycles, cycles(c.code)) << c.code;
}

TEST_F(ApiTest, ChargesReachTheEngineInThousands) {
    // Starts from a known remainder, since charges from earlier runs would otherwise be carried
    // into the figures below.
    pstate.cycle_remainder = 0;
    run_ok("reload()"); // 32,768 = 32 thousands
    // A thousand here is 1,024 cycles: 32 * 1,024 = 32,768, so nothing is left over.
    EXPECT_EQ(0, pstate.cycle_remainder);
    run_ok("memset(0x4300, 0, 2045)"); // 1,023
    // Half of 2,045 rounded up is 1,023, one short of a full unit, so the whole charge waits in
    // the remainder.
    EXPECT_EQ(1023, pstate.cycle_remainder);
}

TEST_F(ApiTest, PeekPokeMemsetMemcpy) {
    run_ok("poke(0x4300, 0x1ff) a = peek(0x4300) b = peek(0x8000) c = peek(-1)");
    // poke keeps the low byte only: 0x1ff is stored as 0xff, which is 255. Reads outside memory
    // give 0 and do not stop the cart, unlike the write further down.
    EXPECT_EQ(FIX(255), global_raw("a"));
    EXPECT_EQ(0, global_raw("b"));
    EXPECT_EQ(0, global_raw("c"));
    run_ok("memset(0x4400, 7, 4) memcpy(0x4402, 0x4400, 4)");
    // memset fills 0x4400 to 0x4403 and the overlapping copy carries the 7s on to 0x4405, so
    // 0x4406 is the first byte that must still be 0.
    for (int a = 0x4400; a < 0x4406; a++) EXPECT_EQ(7, zento_peek(&pstate, pstate.live_cart, a)) << a;
    EXPECT_EQ(0, zento_peek(&pstate, pstate.live_cart, 0x4406));
    // Sprite sheet bytes go through to the live cart.
    run_ok("poke(0, 0x21)");
    EXPECT_EQ(0x21, zento_peek(nullptr, pstate.live_cart, 0));
    EXPECT_EQ(ZENTO_CMD_NONE, pstate.pending_command);
    // a bad address stops the cart at the poke
    EXPECT_EQ(LUA_YIELD, run("poke(0x8000, 1) after = 1"));
    // The cart yields inside poke, so the assignment that follows it never runs.
    EXPECT_EQ(LUA_TNIL, global_type("after"));
    EXPECT_EQ(ZENTO_CMD_ERROR, pstate.pending_command);
    EXPECT_STREQ("bad memory access", pstate.error_text);
}

TEST_F(ApiTest, ReloadFromTheLoadedCart) {
    // The byte is put in the loaded cart only, so finding it in the live cart shows that reload
    // copied it there.
    zento_poke(nullptr, pitem, 0x3000, 0x5a);
    // The return value is the number of bytes copied; without arguments that is the full 0x4300
    // bytes.
    EXPECT_EQ(FIX(0x4300), raw("reload()"));
    EXPECT_EQ(0x5a, zento_peek(&pstate, pstate.live_cart, 0x3000));
    zento_poke(nullptr, pitem, 0x10, 9);
    EXPECT_EQ(FIX(1), raw("reload(0x4300, 0x10, 1)"));
    EXPECT_EQ(9, zento_peek(&pstate, pstate.live_cart, 0x4300));
}

TEST_F(ApiTest, CstoreAndReloadThroughACartFile) {
    zento_poke(&pstate, pstate.live_cart, 0x2000, 0x33);
    zento_poke(&pstate, pstate.live_cart, 0x2001, 0x44);
    // Both bytes go to a cart file named by the cart, and the later reload brings them back at
    // another address, 0x4300, so the values found there must have come through the file.
    EXPECT_EQ(FIX(2), raw("cstore(0x2000, 0x2000, 2, 'other.zn')"));
    std::ifstream in(dir + "cstore/other.zn");
    EXPECT_TRUE(in.good());
    // The loaded cart is left alone when a file is named.
    EXPECT_EQ(0, zento_peek(nullptr, pitem, 0x2000));
    // A leading "/" stays inside the folder.
    EXPECT_EQ(FIX(2), raw("reload(0x4300, 0x2000, 2, '/other.zn')"));
    EXPECT_EQ(0x33, zento_peek(&pstate, pstate.live_cart, 0x4300));
    EXPECT_EQ(0x44, zento_peek(&pstate, pstate.live_cart, 0x4301));
    // A file that does not exist copies nothing and returns 0, and the cart keeps running.
    EXPECT_EQ(0, raw("reload(0x4300, 0, 2, 'missing.zn')"));
}

TEST_F(ApiTest, CartFileNamesStayInsideTheCstoreFolder) {
    // Lua literals of names a cart might try.
    const char *names[] = {"'../escape.zn'", "'a/../../escape.zn'", "'sub/escape.zn'", "'..'",
                           "''",            "'__hidden'",          "'x\\\\y.zn'"};
    // Each name is tried for writing and for reading, and both must report 0 bytes. The doubled
    // backslashes leave an escaped backslash in the Lua source, so Lua sees a single one.
    for (const char *q : names) {
        EXPECT_EQ(0, raw(std::string("cstore(0, 0, 16, ") + q + ")")) << q;
        EXPECT_EQ(0, raw(std::string("reload(0x4300, 0, 16, ") + q + ")")) << q;
    }
    struct stat st;
    // A return of 0 alone would not show that the disk was left untouched, so the places where a
    // file or a subfolder could have appeared are looked up too.
    EXPECT_NE(0, stat((dir + "escape.zn").c_str(), &st));
    EXPECT_NE(0, stat((dir + "cstore/sub").c_str(), &st));
    // Names starting with "__" are the sandboxed copies: a cart cannot name them.
    EXPECT_EQ(0, raw("reload(0, 0, 0x1000, '__abc')"));
}

// A NUL byte would cut a name short where C reads it: such a name is refused
// whole, and neither the front part nor an embedded cart of that name is
// written or read.
TEST_F(ApiTest, NamesWithANulByteAreRefused) {
    // The file ok.zn holds 0x5A at address 0 and the live cart 0x11, so a copy in either direction
    // would change a byte that is checked below.
    zento_cart *front = vorn_create_zento_cart();
    zento_poke(nullptr, front, 0, 0x5A);
    ASSERT_EQ(0, vorn_save_zento_cart(front, (dir + "cstore/ok.zn").c_str()));
    vorn_destroy_zento_cart(front);
    zento_poke(&pstate, pstate.live_cart, 0, 0x11);
    // The NUL is written as an escape for Lua to expand; a real NUL in these C strings would end
    // the text before it reached Lua.
    const char *names[] = {"'ok.zn\\0/../../x.zn'", "'ok.zn\\0'", "'\\0ok.zn'"};
    for (const char *q : names) EXPECT_EQ(0, raw(std::string("reload(0, 0, 1, ") + q + ")")) << q;
    EXPECT_EQ(0x11, zento_peek(&pstate, pstate.live_cart, 0)) << "nothing was reloaded";
    for (const char *q : names) EXPECT_EQ(0, raw(std::string("cstore(0, 0, 1, ") + q + ")")) << q;
    zento_cart *back = vorn_load_zento_cart((dir + "cstore/ok.zn").c_str());
    ASSERT_TRUE(back);
    EXPECT_EQ(0x5A, zento_peek(nullptr, back, 0)) << "nothing was stored";
    vorn_destroy_zento_cart(back);
    struct stat st;
    EXPECT_NE(0, stat((dir + "x.zn").c_str(), &st));
}

TEST_F(ApiTest, CstoreWithoutAFileGoesToTheSandboxedCopyAndTheLoadedCart) {
    // The hash of the running cart names the sandboxed copy: the file looked for at the end is
    // "__", the hash and ".zn".
    snprintf(pstate.cart_hash, sizeof pstate.cart_hash, "%s", "0123456789abcdef0123456789abcdef01234567");
    zento_poke(&pstate, pstate.live_cart, 0x10, 0x77);
    EXPECT_EQ(FIX(1), raw("cstore(0x10, 0x10, 1)"));
    // The same call also updates the loaded cart, so a later reload() in this session would see
    // the stored byte.
    EXPECT_EQ(0x77, zento_peek(nullptr, pitem, 0x10));
    struct stat st;
    EXPECT_EQ(0, stat((dir + "cstore/__0123456789abcdef0123456789abcdef01234567.zn").c_str(), &st));
}

TEST_F(ApiTest, SoundEffectArguments) {
    zento_sfx *sfx = pstate.live_cart->sfx;
    // Gives the lowest of channels 0 to 3 that plays effect n of the live cart, or -1. It compares
    // addresses inside the live cart's own effect array.
    auto playing = [&](int n) {
        for (int c = 0; c < 4; c++)
            if (ms0[c].sfx == &sfx[n]) return c;
        return -1;
    };
    run_ok("sfx(3, 4)");
    // Channel 4 is outside 0 to 3, so the call plays nothing instead of being moved to channel 3.
    EXPECT_EQ(-1, playing(3));
    run_ok("sfx(-5)");
    // Effect -5 is held to 0. No channel was asked for, so any of the four will do.
    EXPECT_GE(playing(0), 0);
    run_ok("sfx(70, 2)");
    // Effect numbers are held to the top as well: 70 becomes 63.
    EXPECT_EQ(2, playing(63));
    run_ok("sfx(63, -2)");
    // Channel -2 stops the named effect wherever it plays, here on channel 2.
    EXPECT_EQ(-1, playing(63));
    run_ok("sfx(4, 1)");
    EXPECT_EQ(1, ms0[1].loop_enabled);
    run_ok("sfx(-2)"); // no channel: nothing to release
    EXPECT_EQ(1, ms0[1].loop_enabled);
    run_ok("sfx(-2, 1)");
    // Effect -2 with a channel ends the looping on that channel by clearing its loop flag.
    EXPECT_EQ(0, ms0[1].loop_enabled);
    // The offset is held to the 32 notes.
    run_ok("sfx(6, 3, 31)");
    int last_note = ms0[3].tick;
    EXPECT_GT(last_note, 0);
    run_ok("sfx(6, 3, 40)");
    // Offset 40 must start at the same tick as offset 31, the last note.
    EXPECT_EQ(last_note, ms0[3].tick);
    run_ok("sfx(-1)");
    // Effect -1 without a channel silences all four channels.
    for (int c = 0; c < 4; c++) EXPECT_EQ(nullptr, ms0[c].sfx) << c;
}

TEST_F(ApiTest, MusicMask) {
    pstate.music_mask = 5;
    run_ok("music(-1, 500)");
    // Stopping the music leaves the mask as it was; only starting a pattern sets it.
    EXPECT_EQ(5, pstate.music_mask);
    run_ok("music(2)");
    // Starting music without a mask argument resets the mask to 0.
    EXPECT_EQ(0, pstate.music_mask);
    run_ok("music(1, 0, 3)");
    EXPECT_EQ(3, pstate.music_mask);
}

TEST_F(ApiTest, Buttons) {
    pstate.button_state.held[0][0] = 1;
    pstate.button_state.held[1][5] = 1;
    pstate.button_state.held[2][1] = 1; // players 2.. are not in the bit field
    pstate.button_state.pressed[0][4] = 1;
    // Bits run by player, eight apart: 1 << 0 for player 0 and 1 << (8 + 5) for player 1 add up to
    // 8193.
    EXPECT_EQ(FIX(8193), raw("btn()"));
    EXPECT_EQ(FIX(16), raw("btnp()"));
    run_ok("a = btn(0) b = btn(5, 1) c = btn(1, 9) d = btn(1, 2) e = btn(-3) f = btnp(4) g = btnp(0)");
    EXPECT_TRUE(global_bool("a"));
    EXPECT_TRUE(global_bool("b"));
    // A player out of range reads as false, a real boolean and not nil. Player 2 can still be
    // asked for directly, as d shows, although the bit field leaves it out.
    EXPECT_FALSE(global_bool("c"));
    EXPECT_EQ(LUA_TBOOLEAN, global_type("c"));
    EXPECT_TRUE(global_bool("d"));
    EXPECT_TRUE(global_bool("e")); // held to button 0
    EXPECT_TRUE(global_bool("f"));
    EXPECT_FALSE(global_bool("g"));
}

TEST_F(ApiTest, SaveDataBeforeCartdataStopsTheCart) {
    EXPECT_EQ(LUA_YIELD, run("a = dget(0) b = 1"));
    EXPECT_EQ(ZENTO_CMD_ERROR, pstate.pending_command);
    EXPECT_STREQ("** dget called before cartdata()", pstate.error_text);
    EXPECT_EQ(LUA_TNIL, global_type("b"));
    // The error from dget would otherwise still be pending when dset is tried.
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
    EXPECT_FALSE(global_bool("ok")); // a new id: no file yet
    EXPECT_EQ(LUA_TBOOLEAN, global_type("ok"));
    EXPECT_STREQ("api_test_cart", pstate.cart_data_id);
    run_ok("dset(3, -1.5) dset(-1, 5) dset(64, 5) a = dget(3) b = dget(64) c = dget(-1)");
    // The slot holds the raw word: -1.5 * 65536 = -98304 = 0xfffe8000.
    EXPECT_EQ((int32_t)0xfffe8000, pstate.save_data[3]);
    EXPECT_EQ(FIX(-1.5), global_raw("a"));
    // Slots 64 and -1 are out of range: the writes are dropped without an error and the reads give
    // 0.
    EXPECT_EQ(0, global_raw("b"));
    EXPECT_EQ(0, global_raw("c"));
    EXPECT_EQ(1, pstate.save_data_dirty);
    // A call without a usable id returns no result, unlike the true or false of a good one.
    EXPECT_EQ(0, count("cartdata()"));
    EXPECT_EQ(0, count("cartdata({})"));

    // Saved, a second run finds the values.
    ASSERT_EQ(0, save_cdata());
    // Clearing the id and the values imitates a fresh start, so the second cartdata() must load
    // them from the file.
    pstate.cart_data_id[0] = 0;
    memset(pstate.save_data, 0, sizeof pstate.save_data);
    run_ok("ok = cartdata('api_test_cart') a = dget(3)");
    EXPECT_TRUE(global_bool("ok"));
    EXPECT_EQ(FIX(-1.5), global_raw("a"));
}
