// ls() called by a cart: a table of the cstore names at the positions 1, 2, ...
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "console/machine/machine.h"
#include "tests/console/harness.h"

using LsFromACart = HarnessTest;

// Runs a cart that calls ls() and checks, through its globals, that both names land at positions 1
// and 2 in either order. The cart only does its work once harness_frames runs it, so the two files
// made after harness_start_code are already in place when ls() looks.
TEST_F(LsFromACart, NamesSitAtWholeNumberPositions) {
  ASSERT_TRUE(harness_start_code(h,
                                 "t = ls()\n"
                                 "n = #t\n"
                                 "named = 0\n"
                                 "if t[1] == 'one.zn' or t[1] == 'two.zn' then named = named + 1 end\n"
                                 "if t[2] == 'one.zn' or t[2] == 'two.zn' then named = named + 1 end\n"
                                 "if t[1] == t[2] then named = 0 end\n"
                                 "seen = 0 for v in all(t) do seen = seen + 1 end\n"
                                 "keys = 0 for k, v in pairs(t) do keys = keys + k end\n"
                                 "added = 0 add(t, 'x') added = #t\n"));
  std::string cstore = h.home + "/cstore";
  mkdir(cstore.c_str(), 0755);
  for (const char *name : {"one.zn", "two.zn"}) std::ofstream(cstore + "/" + name) << "zento cart\n";
  harness_frames(h, 3);
  // Numbers are 16.16 fixed point, so a cart's 2 reads back raw as 2 << 16.
  EXPECT_EQ(global_raw("n"), 2 << 16);
  EXPECT_EQ(global_raw("named"), 2 << 16);
  EXPECT_EQ(global_raw("seen"), 2 << 16);
  EXPECT_EQ(global_raw("keys"), 3 << 16);  // the keys 1 and 2
  // add() must append after the two names, which makes the length 3.
  EXPECT_EQ(global_raw("added"), 3 << 16);
}
