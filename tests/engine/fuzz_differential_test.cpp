// Random programs (tests/engine/fuzz_gen.h) under `znlua -std` and under the stock
// interpreter with the prelude: the same output, both ending normally, and nothing on
// our standard error (where the sanitizers report).
//
// CI runs a fixed seed set in blocks. A long run:
//   ZN_FUZZ_FIRST=100000 ZN_FUZZ_COUNT=20000 [ZN_FUZZ_ZNLUA=build/znlua]
//   build-test/test_engine --gtest_filter='FuzzLong.*'
// A failing program is kept as /tmp/zn_fuzz_fail_<seed>.lua.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/engine/fuzz_gen.h"
#include "tests/engine/oracle.h"

namespace {

enum verdict { SAME, DIFFERENT, SANITIZER, BAD_PROGRAM };

// Runs one seed; on anything but SAME keeps the program and says why in *why.
verdict check_seed(uint64_t seed, std::string *why) {
    const char *ours_bin = getenv("ZN_FUZZ_ZNLUA");
    std::string znlua = ours_bin ? ours_bin : ZN_BINARY_DIR "/znlua";
    std::string prelude = ZN_SOURCE_DIR "/tests/fixtures/engine/stock_prelude.lua";
    std::string base = "/tmp/zn_fuzz_" + std::to_string(getpid()) + "_" + std::to_string(seed);
    std::string file = base + ".lua", err = base + ".err";
    std::string prog = fuzz::generator(seed).program();
    {
        std::ofstream f(file);
        f << prog;
    }
    outcome stock =
        run_status("timeout 60 " + std::string(kStockLua) + " -e \"dofile('" + prelude + "')\" " + file + " 2>" + err);
    std::string stock_err = read_file(err);
    outcome ours = run_status("timeout 60 " + znlua + " -std " + file + " 2>" + err);
    std::string ours_err = read_file(err);
    unlink(err.c_str());
    verdict v = SAME;
    if (stock.status != 0) {
        v = BAD_PROGRAM;
        *why = "the stock interpreter failed: " + stock_err;
    } else if (ours_err.find("Sanitizer") != std::string::npos || ours_err.find("runtime error") != std::string::npos) {
        v = SANITIZER;
        *why = ours_err.substr(0, 3000);
    } else if (ours.status != 0 || !ours_err.empty() || ours.out != stock.out) {
        v = DIFFERENT;
        *why = "status " + std::to_string(ours.status) + ", stderr: " + ours_err.substr(0, 2000);
        // The first differing line, for the report.
        std::istringstream a(ours.out), b(stock.out);
        std::string la, lb;
        int n = 0;
        while (true) {
            bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
            n++;
            if (ea && eb) break;
            if (ea || eb || la != lb) {
                *why += "\nline " + std::to_string(n) + ": ours [" + (ea ? "<end>" : la) + "] stock [" +
                    (eb ? "<end>" : lb) + "]";
                break;
            }
        }
    }
    if (v == SAME)
        unlink(file.c_str());
    else
        rename(file.c_str(), ("/tmp/zn_fuzz_fail_" + std::to_string(seed) + ".lua").c_str());
    return v;
}

class FuzzDifferential : public ::testing::TestWithParam<int> {};

// Eight blocks of seeds, run in parallel by ctest.
constexpr int kSeedsPerBlock = 250;

TEST_P(FuzzDifferential, SeedBlockMatchesTheStockInterpreter) {
    REQUIRE_ORACLE(kStockLua);
    int block = GetParam();
    for (int i = 0; i < kSeedsPerBlock; i++) {
        uint64_t seed = (uint64_t)block * kSeedsPerBlock + i + 1;
        std::string why;
        verdict v = check_seed(seed, &why);
        EXPECT_EQ(v, SAME) << "seed " << seed << " (/tmp/zn_fuzz_fail_" << seed << ".lua): " << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, FuzzDifferential, ::testing::Range(0, 8));

TEST(FuzzLong, SeedRangeFromTheEnvironment) {
    const char *count = getenv("ZN_FUZZ_COUNT");
    if (!count) GTEST_SKIP() << "set ZN_FUZZ_COUNT (and ZN_FUZZ_FIRST) for a long run";
    REQUIRE_ORACLE(kStockLua);
    const char *first_s = getenv("ZN_FUZZ_FIRST");
    uint64_t first = first_s ? strtoull(first_s, nullptr, 10) : 1;
    long n = atol(count);
    long tally[4] = {0, 0, 0, 0};
    for (long i = 0; i < n; i++) {
        std::string why;
        verdict v = check_seed(first + i, &why);
        tally[v]++;
        if (v != SAME) printf("seed %llu: %s\n", (unsigned long long)(first + i), why.c_str());
    }
    printf("fuzz: seeds %llu..%llu, programs %ld, same %ld, different %ld, sanitizer reports %ld, bad programs %ld\n",
           (unsigned long long)first, (unsigned long long)(first + n - 1), n, tally[SAME], tally[DIFFERENT],
           tally[SANITIZER], tally[BAD_PROGRAM]);
    EXPECT_EQ(tally[SAME], n);
}

}  // namespace
