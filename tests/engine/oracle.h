#pragma once
// Running the stock interpreter and our runner as programs, for the
// differential tests.
#include <dirent.h>
#include <stdio.h>
#include <sys/wait.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools_required.h"

// ZN_STOCK_LUA and ZN_STOCK_LUAC name other programs (a test of these tests
// points them at nothing).
inline const char *stock_program(const char *env, const char *path) {
    const char *v = getenv(env);
    return v && v[0] ? v : path;
}
static const char *const kStockLua = stock_program("ZN_STOCK_LUA", "/usr/bin/lua5.2");
static const char *const kStockLuac = stock_program("ZN_STOCK_LUAC", "/usr/bin/luac5.2");

// A comparison needs its oracle: without it the test skips, or fails under
// ./test.sh, which installs it.
#define REQUIRE_ORACLE(program)                                                                      \
    do {                                                                                             \
        if (access(program, X_OK) != 0) ZN_MISSING_TOOL(std::string(program) + " is not installed"); \
    } while (0)

struct outcome {
    std::string out;
    int status;  // the exit status, 128 for a signal, -1 when the command did not start
};

// Everything the command writes on its standard output, and how it ended.
inline outcome run_status(const std::string &cmd) {
    outcome o;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return {"", -1};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
    int st = pclose(p);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    return o;
}

inline std::string run_capture(const std::string &cmd) { return run_status(cmd).out; }

inline std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The .lua files of a folder under tests/engine, sorted.
inline std::vector<std::string> lua_files_in(const char *folder) {
    std::vector<std::string> files;
    std::string dir = std::string(ZN_SOURCE_DIR "/tests/engine/") + folder;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".lua") == 0) files.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}
