// The standard-library corpus under `znlua -std` and under the stock interpreter: the same
// output. The corpus prints only values that mean the same in 16.16 and in doubles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <dirent.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/engine/oracle.h"

static const char *const kStock = kStockLua;


TEST(StdlibDifferential, CorpusOutputMatchesTheStockInterpreter) {
    REQUIRE_ORACLE(kStock);
    std::vector<std::string> files = lua_files_in("stdlib_corpus");
    ASSERT_GE(files.size(), 7u);
    for (const std::string &f : files) {
        std::string ours = run_capture(std::string(ZN_BINARY_DIR "/znlua -std ") + f + " 2>&1");
        std::string stock = run_capture(std::string(kStock) + " " + f + " 2>&1");
        EXPECT_GT(ours.size(), 20u) << f;
        EXPECT_EQ(ours, stock) << f;
    }
}

// debug.debug reads commands from standard input until "cont"; its prompt and errors go
// to the standard error stream.
TEST(StdlibDebugPrompt, RunsCommandsUntilCont) {
    char path[] = "/tmp/zn_dbg_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char body[] = "x = 'before'\ndebug.debug()\nprint('after', x)\n";
    ASSERT_EQ(write(fd, body, sizeof body - 1), (ssize_t)(sizeof body - 1));
    close(fd);
    std::string cmd = std::string("printf \"print(x)\\nx = 'set'\\nerror('oops', 0)\\ncont\\nprint('never')\\n\" | ") +
        ZN_BINARY_DIR "/znlua -std " + path;
    std::string out = run_capture(cmd + " 2>/dev/null");
    std::string err = run_capture(cmd + " 2>&1 >/dev/null");
    unlink(path);
    EXPECT_EQ(out, "before\nafter\tset\n");
    EXPECT_EQ(err, "lua_debug> lua_debug> lua_debug> oops\nlua_debug> ");
}
