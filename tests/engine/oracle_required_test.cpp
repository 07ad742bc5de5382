// The comparisons with the stock programs, run with those programs missing:
// they skip where tools are not required, and fail under ./test.sh, which
// installs them, so that a run there never passes having compared nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/oracle.h"

namespace {

const std::vector<std::string> kComparisons = {
    "Differential.CorpusOutputMatchesTheStockInterpreter",
    "Differential.InstructionCountsMatchTheStockHook",
    "Differential.CorpusSurvivesAnEagerCollector",
    "StdlibDifferential.CorpusOutputMatchesTheStockInterpreter",
    "CompileDifferential.CorpusMatchesTheStockCompiler",
    "Blocks/FuzzDifferential.SeedBlockMatchesTheStockInterpreter/0",
    "Blocks/LineHookFuzz.SeedBlockRunsCleanUnderALineHook/0",
};

outcome run_without_oracles(const char *required, const std::vector<std::string> &tests) {
    std::string filter;
    for (const std::string &t : tests) filter += (filter.empty() ? "" : ":") + t;
    return run_status(std::string("env ZN_REQUIRE_TOOLS=") + required +
                      " ZN_STOCK_LUA=/nonexistent/lua5.2 ZN_STOCK_LUAC=/nonexistent/luac5.2 " ZN_BINARY_DIR
                      "/test_engine --gtest_filter='" +
                      filter + "' 2>&1");
}

TEST(MissingOracle, FailsEveryComparisonWhereToolsAreRequired) {
    outcome o = run_without_oracles("1", kComparisons);
    EXPECT_NE(o.status, 0) << o.out;
    for (const std::string &t : kComparisons)
        EXPECT_NE(o.out.find("[  FAILED  ] " + t), std::string::npos) << t << "\n" << o.out;
}

TEST(MissingOracle, SkipsTheComparisonsElsewhere) {
    // (the line-hook seeds still run there, uncompared: left out)
    std::vector<std::string> skipping(kComparisons.begin(), kComparisons.end() - 1);
    outcome o = run_without_oracles("0", skipping);
    EXPECT_EQ(o.status, 0) << o.out;
    for (const std::string &t : skipping)
        EXPECT_NE(o.out.find("[  SKIPPED ] " + t), std::string::npos) << t << "\n" << o.out;
}

}  // namespace
