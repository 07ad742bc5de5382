// Cart API: memory calls and cart-file copies.
#include "tests/console/machine/api_fixture.h"

#include <fstream>

#include "console/carts/cstore.h"
#include "console/machine/memory_map.h"

TEST_F(ApiTest, PeekPokeMemsetMemcpy) {
    run_ok("poke(0x4300, 0x1ff) a = peek(0x4300) b = peek(0x8000) c = peek(-1)");
    EXPECT_EQ(FIX(255), global_raw("a"));
    EXPECT_EQ(0, global_raw("b"));
    EXPECT_EQ(0, global_raw("c"));
    run_ok("memset(0x4400, 7, 4) memcpy(0x4402, 0x4400, 4)");
    for (int a = 0x4400; a < 0x4406; a++) EXPECT_EQ(7, zento_peek(&pstate, pstate.live_cart, a)) << a;
    EXPECT_EQ(0, zento_peek(&pstate, pstate.live_cart, 0x4406));
    // Sprite sheet bytes go through to the live cart.
    run_ok("poke(0, 0x21)");
    EXPECT_EQ(0x21, zento_peek(nullptr, pstate.live_cart, 0));
    EXPECT_EQ(ZENTO_CMD_NONE, pstate.pending_command);
    // a bad address stops the cart at the poke
    EXPECT_EQ(LUA_YIELD, run("poke(0x8000, 1) after = 1"));
    EXPECT_EQ(LUA_TNIL, global_type("after"));
    EXPECT_EQ(ZENTO_CMD_ERROR, pstate.pending_command);
    EXPECT_STREQ("bad memory access", pstate.error_text);
}

TEST_F(ApiTest, ReloadFromTheLoadedCart) {
    zento_poke(nullptr, pitem, 0x3000, 0x5a);
    EXPECT_EQ(FIX(0x4300), raw("reload()"));
    EXPECT_EQ(0x5a, zento_peek(&pstate, pstate.live_cart, 0x3000));
    zento_poke(nullptr, pitem, 0x10, 9);
    EXPECT_EQ(FIX(1), raw("reload(0x4300, 0x10, 1)"));
    EXPECT_EQ(9, zento_peek(&pstate, pstate.live_cart, 0x4300));
}

TEST_F(ApiTest, CstoreAndReloadThroughACartFile) {
    zento_poke(&pstate, pstate.live_cart, 0x2000, 0x33);
    zento_poke(&pstate, pstate.live_cart, 0x2001, 0x44);
    EXPECT_EQ(FIX(2), raw("cstore(0x2000, 0x2000, 2, 'other.zn')"));
    std::ifstream in(dir + "cstore/other.zn");
    EXPECT_TRUE(in.good());
    // The loaded cart is left alone when a file is named.
    EXPECT_EQ(0, zento_peek(nullptr, pitem, 0x2000));
    // A leading "/" stays inside the folder.
    EXPECT_EQ(FIX(2), raw("reload(0x4300, 0x2000, 2, '/other.zn')"));
    EXPECT_EQ(0x33, zento_peek(&pstate, pstate.live_cart, 0x4300));
    EXPECT_EQ(0x44, zento_peek(&pstate, pstate.live_cart, 0x4301));
    EXPECT_EQ(0, raw("reload(0x4300, 0, 2, 'missing.zn')"));
}

TEST_F(ApiTest, CartFileNamesStayInsideTheCstoreFolder) {
    // Lua literals of names a cart might try.
    const char *names[] = {"'../escape.zn'", "'a/../../escape.zn'", "'sub/escape.zn'", "'..'", "''",
                           "'__hidden'",     "'x\\\\y.zn'"};
    for (const char *q : names) {
        EXPECT_EQ(0, raw(std::string("cstore(0, 0, 16, ") + q + ")")) << q;
        EXPECT_EQ(0, raw(std::string("reload(0x4300, 0, 16, ") + q + ")")) << q;
    }
    struct stat st;
    EXPECT_NE(0, stat((dir + "escape.zn").c_str(), &st));
    EXPECT_NE(0, stat((dir + "cstore/sub").c_str(), &st));
    // Names starting with "__" are the sandboxed copies: a cart cannot name them.
    EXPECT_EQ(0, raw("reload(0, 0, 0x1000, '__abc')"));
}

// A NUL byte would cut a name short where C reads it: such a name is refused
// whole, and neither the front part nor an embedded cart of that name is
// written or read.
TEST_F(ApiTest, NamesWithANulByteAreRefused) {
    zento_cart *front = vorn_create_zento_cart();
    zento_poke(nullptr, front, 0, 0x5A);
    ASSERT_EQ(0, vorn_save_zento_cart(front, (dir + "cstore/ok.zn").c_str()));
    vorn_destroy_zento_cart(front);
    zento_poke(&pstate, pstate.live_cart, 0, 0x11);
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
    snprintf(pstate.cart_hash, sizeof pstate.cart_hash, "%s", "0123456789abcdef0123456789abcdef01234567");
    zento_poke(&pstate, pstate.live_cart, 0x10, 0x77);
    EXPECT_EQ(FIX(1), raw("cstore(0x10, 0x10, 1)"));
    EXPECT_EQ(0x77, zento_peek(nullptr, pitem, 0x10));
    struct stat st;
    EXPECT_EQ(0, stat((dir + "cstore/__0123456789abcdef0123456789abcdef01234567.zn").c_str(), &st));
}
