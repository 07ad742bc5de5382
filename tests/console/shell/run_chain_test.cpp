#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "console/shell/run_chain.h"

TEST(RunChain, GoesBackToEachCartWithItsParameter) {
  char tmpl[] = "/tmp/zn-chain-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string a = dir + "/a.zn", b = dir + "/b.zn";
  zento_cart *c = vorn_create_zento_cart();
  strcpy(c->code, "-- a\n");
  ASSERT_EQ(vorn_save_zento_cart(c, a.c_str()), 0);
  strcpy(c->code, "-- b\n");
  ASSERT_EQ(vorn_save_zento_cart(c, b.c_str()), 0);
  vorn_destroy_zento_cart(c);

  reset_run_chain();
  strcpy(pstate.run_param, "level=3");
  add_run_chain_item(a.c_str(), "back to a", 0);
  strcpy(pstate.run_param, "from b");
  add_run_chain_item(b.c_str(), "back to b", 0);
  EXPECT_STREQ(get_run_chain_label(), "back to b");

  pstate.pending_command = 0;
  ASSERT_EQ(run_chain_go_back(), 0);
  EXPECT_EQ(pstate.pending_command, ZENTO_CMD_RUN);
  EXPECT_STREQ(pstate.next_run_param, "from b");
  EXPECT_EQ(pstate.hold_frames, 20);
  EXPECT_EQ(std::string(pstate.cart_file_name), b);
  ASSERT_EQ(run_chain_go_back(), 0);
  EXPECT_STREQ(pstate.next_run_param, "level=3");
  EXPECT_EQ(std::string(pitem->code), "-- a\n");
  EXPECT_EQ(run_chain_items, 0);
  EXPECT_EQ(run_chain_go_back(), 1);
  EXPECT_EQ(get_run_chain_label(), nullptr);
  (void)system(("rm -rf '" + dir + "'").c_str());
}

TEST(RunChain, BoundsAndPending) {
  reset_run_chain();
  for (int i = 0; i < RUN_CHAIN_MAX + 1; i++) add_run_chain_item("x.zn", "l", 0);
  EXPECT_EQ(run_chain_items, RUN_CHAIN_MAX);
  reset_run_chain();
  std::string long_label(100, 'q');
  add_run_chain_item("x.zn", long_label.c_str(), 1);
  EXPECT_EQ(strlen(get_run_chain_label()), 31u);
  run_chain_confirm_pending();
  run_chain_cancel_pending();
  EXPECT_EQ(run_chain_items, 1);
  add_run_chain_item("y.zn", "dl", 1);
  run_chain_cancel_pending();
  EXPECT_EQ(run_chain_items, 1);
  reset_run_chain();
}
