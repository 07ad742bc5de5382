#pragma once
// ./test.sh installs every program the tests compare with or drive (the stock
// lua5.2 and luac5.2, Xvfb and the X tools; SDL with its dummy and disk audio
// drivers) and sets ZN_REQUIRE_TOOLS=1. There a test that would skip for a
// missing one fails instead: a run never passes having checked nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

inline bool zn_tools_required() {
    const char *v = getenv("ZN_REQUIRE_TOOLS");
    return v && v[0] && strcmp(v, "0") != 0;
}

// Skips the test for something missing, or fails it where tools are required.
#define ZN_MISSING_TOOL(why)                                                        \
    do {                                                                            \
        if (zn_tools_required()) {                                                  \
            FAIL() << (why) << " (ZN_REQUIRE_TOOLS is set: ./test.sh installs it)"; \
        }                                                                           \
        GTEST_SKIP() << (why);                                                      \
    } while (0)
