// The corpus under znlua and under the stock interpreter: same output, and the same
// instruction counts with a count-1 hook.
#include <gtest/gtest.h>
#include <unistd.h>

#include <dirent.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/lauxlib.h"
#include "engine/lcartlib.h"
#include "engine/lua.h"
#include "tests/engine/eng_state.h"
#include "tests/engine/oracle.h"

// Path of the stock interpreter that the tests below run as the reference; `REQUIRE_ORACLE` takes
// it first in each of them.
static const char *const kStock = kStockLua;


TEST(Differential, CorpusOutputMatchesTheStockInterpreter) {
    REQUIRE_ORACLE(kStock);
    std::vector<std::string> files = lua_files_in("corpus");
    ASSERT_GE(files.size(), 8u);
    std::string prelude = ZN_SOURCE_DIR "/tests/fixtures/engine/stock_prelude.lua";
    for (const std::string &f : files) {
        std::string ours = run_capture(std::string(ZN_BINARY_DIR "/znlua ") + f + " 2>&1");
        std::string stock = run_capture(std::string(kStock) + " -e \"dofile('" + prelude + "')\" " + f + " 2>&1");
        // If both commands printed nothing, the comparison below would pass without having tested
        // anything.
        EXPECT_FALSE(ours.empty()) << f;
        EXPECT_EQ(ours, stock) << f;
    }
}

// The hook gets no user pointer, so the count lives in a global, which `our_count` clears just
// before it sets the hook.
static long g_count;
static void count_hook(lua_State *L, lua_Debug *ar) { g_count++; }
static int quiet_print(lua_State *L) { return 0; }
static int cart_yield(lua_State *L) { return lua_yield(L, 0); }

// Returns the instructions run, -1 when the file does not load, or -2 when it raises. The test
// wants more than 0 for a corpus file, so neither code can pass for a count.
static long our_count(const std::string &file) {
    engtest::State s;
    lua_State *L = s.L;
    lua_register(L, "print", quiet_print);
    lua_register(L, "yield", cart_yield);
    if (luaL_loadfile(L, file.c_str()) != LUA_OK) return -1;
    g_count = 0;
    // Set after loading and cleared right after the call; with a count of 1 the hook fires at each
    // VM instruction.
    lua_sethook(L, count_hook, LUA_MASKCOUNT, 1);
    int st = lua_pcall(L, 0, 0, 0);
    lua_sethook(L, NULL, 0, 0);
    return st == LUA_OK ? g_count : -2;
}

static long stock_count(const std::string &file) {
    std::string driver = ZN_SOURCE_DIR "/tests/fixtures/engine/stock_count.lua";
    // The order of the redirections matters: standard error is tied to the pipe first and standard
    // output dropped second, so only text from standard error reaches `atol`.
    std::string out = run_capture(std::string(kStock) + " " + driver + " " + file + " 2>&1 >/dev/null");
    return out.empty() ? -1 : atol(out.c_str());
}

// An empty program measures the fixed extra that the driver adds. If it gave 9 under stock and 1
// here, the offset would be 8, and a file that counts 500 here would have to count 508 there.
TEST(Differential, InstructionCountsMatchTheStockHook) {
    REQUIRE_ORACLE(kStock);
    char empty[] = "/tmp/zn_empty_chunkXXXXXX";
    int fd = mkstemp(empty);
    ASSERT_GE(fd, 0);
    close(fd);
    // The driver's own instructions around the call of the program.
    long offset = stock_count(empty) - our_count(empty);
    unlink(empty);
    ASSERT_GT(offset, 0);
    for (const std::string &f : lua_files_in("corpus")) {
        long ours = our_count(f);
        EXPECT_GT(ours, 0) << f;
        EXPECT_EQ(ours + offset, stock_count(f)) << f;
    }
}

static std::string g_out;
static int capture_print(lua_State *L) {
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        if (i > 1) g_out += "\t";
        g_out += engtest::text_of(L, i);
    }
    g_out += "\n";
    return 0;
}

// Runs a corpus file in-process with the collector stepping after almost every
// allocation (pause 100, step multiplier 1000), or in generational mode.
static std::string run_stressed(const std::string &file, bool generational) {
    engtest::State s;
    lua_State *L = s.L;
    lua_register(L, "print", capture_print);
    lua_register(L, "yield", cart_yield);
    if (generational) lua_gc(L, LUA_GCGEN, 0);
    lua_gc(L, LUA_GCSETPAUSE, 100);
    lua_gc(L, LUA_GCSETSTEPMUL, 1000);
    g_out.clear();
    // `||` stops at the first failure, so the message on top of the stack belongs to whichever of
    // load and call failed.
    if (luaL_loadfile(L, file.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
        g_out += engtest::text_of(L, -1) + "\n";
    return g_out;
}

TEST(Differential, CorpusSurvivesAnEagerCollector) {
    REQUIRE_ORACLE(kStock);
    std::string prelude = ZN_SOURCE_DIR "/tests/fixtures/engine/stock_prelude.lua";
    for (const std::string &f : lua_files_in("corpus")) {
        std::string stock = run_capture(std::string(kStock) + " -e \"dofile('" + prelude + "')\" " + f + " 2>&1");
        EXPECT_EQ(run_stressed(f, false), stock) << f << " (incremental)";
        EXPECT_EQ(run_stressed(f, true), stock) << f << " (generational)";
    }
}
