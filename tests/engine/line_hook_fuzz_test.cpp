// Random programs (tests/engine/fuzz_gen.h) with a line hook set from the start, under
// `znlua -std` of this build (the sanitizer build when the tests run): finalizers,
// errors caught by pcall and coroutine switches happen between lines, and the trace
// step must only read the line information of the function it traces. The hook prints
// nothing, so the output stays that of the stock interpreter with the same hook.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/engine/fuzz_gen.h"
#include "tests/engine/oracle.h"

namespace {

// The hook touches the stack and makes garbage, so collections (and finalizers) also
// start from inside it.
const char *const kLineHook =
    "do local n = 0 debug.sethook(function(e, l) n = (n + 1) % 7 if n == 0 then local t = {l} end end, 'l') end\n";

// Empty when the seed's program runs clean and prints what the stock interpreter prints.
std::string check_seed(uint64_t seed) {
    std::string prelude = ZN_SOURCE_DIR "/tests/fixtures/engine/stock_prelude.lua";
    std::string base = "/tmp/zn_linehook_" + std::to_string(getpid()) + "_" + std::to_string(seed);
    std::string file = base + ".lua", err = base + ".err";
    {
        std::ofstream f(file);
        f << kLineHook << fuzz::generator(seed).program();
    }
    outcome ours = run_status("timeout 120 " ZN_BINARY_DIR "/znlua -std " + file + " 2>" + err);
    std::string ours_err = read_file(err);
    std::string why;
    if (ours_err.find("Sanitizer") != std::string::npos || ours_err.find("runtime error") != std::string::npos) {
        why = "sanitizer: " + ours_err.substr(0, 3000);
    } else if (ours.status != 0 || !ours_err.empty()) {
        why = "status " + std::to_string(ours.status) + ", stderr: " + ours_err.substr(0, 2000);
    } else if (access(kStockLua, X_OK) == 0) {
        outcome stock = run_status("timeout 120 " + std::string(kStockLua) + " -e \"dofile('" + prelude + "')\" " +
                                   file + " 2>/dev/null");
        if (stock.status == 0 && stock.out != ours.out) why = "output differs from the stock interpreter's";
    }
    unlink(err.c_str());
    if (why.empty())
        unlink(file.c_str());
    else
        rename(file.c_str(), ("/tmp/zn_linehook_fail_" + std::to_string(seed) + ".lua").c_str());
    return why;
}

class LineHookFuzz : public ::testing::TestWithParam<int> {};

constexpr int kSeedsPerBlock = 125;

TEST_P(LineHookFuzz, SeedBlockRunsCleanUnderALineHook) {
    // Without the stock interpreter the seeds are only run, not compared.
    if (access(kStockLua, X_OK) != 0 && zn_tools_required())
        FAIL() << kStockLua << " is not installed (ZN_REQUIRE_TOOLS is set: ./test.sh installs it)";
    int block = GetParam();
    for (int i = 0; i < kSeedsPerBlock; i++) {
        uint64_t seed = 500000 + (uint64_t)block * kSeedsPerBlock + i;
        std::string why = check_seed(seed);
        EXPECT_EQ(why, "") << "seed " << seed << " (/tmp/zn_linehook_fail_" << seed << ".lua)";
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, LineHookFuzz, ::testing::Range(0, 8));

}  // namespace
