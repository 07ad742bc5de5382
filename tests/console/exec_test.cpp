// Headless runs of the built program: `zento -x cart` loads the cart, runs it
// at once, prints its reports on standard output and ends with a status that
// tells how the cart ended.
#include <gtest/gtest.h>
#include <lodepng.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/console/memory_bound.h"

namespace {

// Regular files only: a test may leave a FIFO in a file's place.
std::string read_file(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string cart(const char *name) { return std::string(ZN_SOURCE_DIR) + "/tests/carts/" + name; }

struct ExecResult {
    int status = -1;
    bool exited = false;
    std::string out;
    std::string err;
    std::string log;
};

// In a child: becomes the built program, its home in dir.
[[noreturn]] void exec_zento(const std::string &dir, const std::vector<std::string> &extra) {
    std::string exe = std::string(ZN_BINARY_DIR) + "/zento";
    std::vector<std::string> args = {exe, "-home", dir + "/home"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
}

struct ExecHome {
    std::string dir;
    ExecHome() {
        char tmpl[] = "/tmp/zn_exec_XXXXXX";
        const char *d = mkdtemp(tmpl);
        dir = d ? d : "";
    }
    ~ExecHome() {
        std::string cmd = "rm -rf '" + dir + "'";
        if (!dir.empty()) {
            EXPECT_EQ(system(cmd.c_str()), 0);
        }
    }

    pid_t start(const std::vector<std::string> &extra,
                const std::vector<std::pair<std::string, std::string>> &env = {}) const {
        std::string out = dir + "/out.txt";
        pid_t pid = fork();
        if (pid == 0) {
            FILE *f = freopen(out.c_str(), "w", stdout);
            (void)f;
            if (!freopen((dir + "/err.txt").c_str(), "w", stderr)) _exit(126);
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            for (auto &e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
            exec_zento(dir, extra);
        }
        return pid;
    }

    // Waits up to the limit; a program that does not end is killed and fails.
    ExecResult finish(pid_t pid, int seconds = 60) const {
        ExecResult r;
        int status = 0;
        bool done = false;
        for (int i = 0; i < seconds * 20 && !done; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                done = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!done) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "zento -x did not end";
        }
        r.exited = WIFEXITED(status);
        r.status = r.exited ? WEXITSTATUS(status) : -1;
        r.out = read_file(dir + "/out.txt");
        r.err = read_file(dir + "/err.txt");
        r.log = read_file(dir + "/home/log.txt");
        return r;
    }

    ExecResult run(const std::string &cart_path) const { return finish(start({"-x", cart_path})); }
};

struct ExecCase {
    const char *cart;
    const char *expected_out;  // the whole standard output
    bool failure;              // non-zero status expected
};

class ExecRun : public testing::TestWithParam<ExecCase> {};

TEST_P(ExecRun, PrintsItsReportAndEnds) {
    const ExecCase &c = GetParam();
    ExecHome home;
    ExecResult r = home.run(cart(c.cart));
    ASSERT_TRUE(r.exited);
    if (c.failure)
        EXPECT_NE(r.status, 0) << r.out;
    else
        EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.expected_out);
    EXPECT_NE(r.log.find("vorn_main_exit\n"), std::string::npos) << "shut-down ran: " << r.log;
}

INSTANTIATE_TEST_SUITE_P(Carts, ExecRun,
                         testing::Values(ExecCase{"syntax_line5.zn",
                                                  "** syntax error line 5 (tab 0)\n"
                                                  "** x = = 5\n"
                                                  "** unexpected symbol near '='\n",
                                                  true},
                                         // the traceback names each function's own tab
                                         ExecCase{"runtime_tabs.zn",
                                                  "** runtime error line 4 tab 2\n"
                                                  "**   return t.x\n"
                                                  "** attempt to index local 't' (a nil value)\n"
                                                  "** in g line 4 (tab 2)\n"
                                                  "** in f line 3 (tab 0)\n"
                                                  "** in _init line 5 (tab 0)\n",
                                                  true},
                                         ExecCase{"assert_msg.zn",
                                                  "** runtime error line 2 tab 0\n"
                                                  "**   assert(v, \"msg\")\n"
                                                  "** msg\n"
                                                  "** in check line 2 (tab 0)\n",
                                                  true},
                                         // the end of the code is its last line, where stock names the error too
                                         ExecCase{"unclosed.zn",
                                                  "** syntax error line 4 (tab 0)\n"
                                                  "** f()\n"
                                                  "** unclosed function\n\n",
                                                  true},
                                         // tab 0 holds a line of 10,050 characters: tab 1 still starts after
                                         // all of tab 0's lines
                                         ExecCase{"long_tab.zn",
                                                  "** runtime error line 3 tab 1\n"
                                                  "** print(t.x)\n"
                                                  "** attempt to index local 't' (a nil value)\n",
                                                  true},
                                         ExecCase{"out_of_memory.zn", "** out of memory\n", true},
                                         ExecCase{"stops.zn", "", false}, ExecCase{"returns.zn", "", false}),
                         [](const testing::TestParamInfo<ExecCase> &info) {
                             std::string n = info.param.cart;
                             return n.substr(0, n.find('.'));
                         });

// An error that a cart API call records (it is reported at the start of the
// next pass) stops the cart at that call, and under -x the report still comes
// out, with a failure, when the call was in the cart's last frame.
struct RecordedErrorCase {
    const char *name;
    const char *code;
    const char *report;
};

class ExecRecordedError : public testing::TestWithParam<RecordedErrorCase> {};

TEST_P(ExecRecordedError, IsReportedWithAFailureAndStopsTheCart) {
    const RecordedErrorCase &c = GetParam();
    ExecHome home;
    std::string path = home.dir + "/cart.zn";
    {
        std::ofstream f(path);
        f << "zento cartridge // https://zento.example/\nversion 14\n__lua__\n" << c.code << "\n";
    }
    ExecResult r = home.run(path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, std::string("** \n** ") + c.report + "\n");
    std::string saved = read_file(home.dir + "/home/cdata/pk.znd.txt");
    EXPECT_EQ(saved.find("002a0000"), std::string::npos) << "the cart went on after the error and saved: " << saved;
}

INSTANTIATE_TEST_SUITE_P(
    Carts, ExecRecordedError,
    testing::Values(
        RecordedErrorCase{"PokeBelowTheMap", "poke(-1, 1)", "bad memory access"},
        RecordedErrorCase{"PokeAboveTheMapThenSave", "poke(0x8000, 1) cartdata(\"pk\") dset(1, 42)",
                          "bad memory access"},
        RecordedErrorCase{"BadCartDataIdThenSave", "cartdata(\"pk!\") dset(1, 42)", "cart data id: bad char"},
        RecordedErrorCase{"SecondCartDataThenSave", "cartdata(\"pk\") cartdata(\"pk\") dset(1, 42)",
                          "cartdata() can only be called once"},
        // memset, memcpy and reload write through poke: the first bad byte
        // records the error, and the call stops the cart as poke does
        RecordedErrorCase{"MemsetPastTheMapThenSave", "cartdata(\"pk\") memset(0x7ff0, 1, 100) dset(1, 42)",
                          "bad memory access"},
        RecordedErrorCase{"MemcpyPastTheMapThenSave", "cartdata(\"pk\") memcpy(0x7ff0, 0, 100) dset(1, 42)",
                          "bad memory access"},
        RecordedErrorCase{"ReloadPastTheMapThenSave", "cartdata(\"pk\") reload(0x7ff0, 0, 100) dset(1, 42)",
                          "bad memory access"},
        RecordedErrorCase{"ReloadFromAFilePastTheMapThenSave",
                          "cartdata(\"pk\") cstore(0, 0, 16, \"other.zn\") "
                          "reload(0x7ff0, 0, 100, \"other.zn\") dset(1, 42)",
                          "bad memory access"},
        RecordedErrorCase{"CstorePastTheMapThenSave",
                          "cartdata(\"pk\") cstore(0x7ff0, 0, 100, \"other.zn\") dset(1, 42)", "bad memory access"},
        // inside a coroutine the stop reaches its resumer too: nothing after
        // coresume runs
        RecordedErrorCase{"PokeInACoroutineThenSave",
                          "cartdata(\"pk\") c = cocreate(function() poke(-1, 1) end) coresume(c) dset(1, 42)",
                          "bad memory access"},
        RecordedErrorCase{"MemsetInANestedCoroutineThenSave",
                          "cartdata(\"pk\") c = cocreate(function() "
                          "coresume(cocreate(function() memset(-4, 0, 8) end)) dset(2, 42) end) "
                          "coresume(c) dset(1, 42)",
                          "bad memory access"}),
    [](const testing::TestParamInfo<RecordedErrorCase> &info) { return std::string(info.param.name); });

std::string write_cart(const ExecHome &home, const char *name, const std::string &code) {
    std::string path = home.dir + "/" + name;
    std::ofstream(path) << "zento cartridge // https://zento.example/\nversion 14\n__lua__\n" << code << "\n";
    return path;
}

// The whole report of a cart made of code: a syntax error names the line the
// lexer stood on (stock lua5.2 names the same lines for these texts) and never a
// token of the footer after the code; a runtime error prints its message once.
struct ReportCase {
    const char *name;
    const char *code;
    const char *report;
};

class ExecReport : public testing::TestWithParam<ReportCase> {};

TEST_P(ExecReport, NamesTheLineAndTheMessage) {
    const ReportCase &c = GetParam();
    ExecHome home;
    ExecResult r = home.run(write_cart(home, "cart.zn", c.code));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.report);
}

INSTANTIATE_TEST_SUITE_P(
    Carts, ExecReport,
    testing::Values(ReportCase{"MissingCommaInATable", "t = {\n  a = 1,\n  b = 2\n  c = 3\n}",
                               "** syntax error line 4 (tab 0)\n"
                               "**   c = 3\n"
                               "** '}' expected (to close '{' at line 1) near 'c'\n"},
                    ReportCase{"UnexpectedEndOnTheNextLine", "x = 1\ny =\nend",
                               "** syntax error line 3 (tab 0)\n"
                               "** end\n"
                               "** unexpected symbol near 'end'\n"},
                    // the last tab's last line, not a line after it
                    ReportCase{"UnclosedFunctionBeforeAnotherTab", "function f()\n  x = 1\n-->8\ny = 2",
                               "** syntax error line 1 (tab 1)\n"
                               "** y = 2\n"
                               "** unclosed function\n\n"},
                    ReportCase{"ExpressionCutShortAtTheEnd", "x = 1\nx = 1 +",
                               "** syntax error line 2 (tab 0)\n"
                               "** x = 1 +\n"
                               "** unexpected symbol near <eof>\n"},
                    ReportCase{"CartApiArgumentError", "x = 1\nsub(nil, {})",
                               "** runtime error line 2 tab 0\n"
                               "** sub(nil, {})\n"
                               "** bad argument #1 to 'sub' (string expected, got nil)\n"},
                    ReportCase{"AssertWhoseMessageNamesTheFailure", "assert(false, \"assertion failed: x\")",
                               "** runtime error line 1 tab 0\n"
                               "** assert(false, \"assertion failed: x\")\n"
                               "** assertion failed\n"
                               "** assertion failed: x\n"},
                    // a failed assert that coresume caught is not the later error's
                    ReportCase{"AssertCaughtInACoroutineThenAnError",
                               "coresume(cocreate(function() assert(false, \"in co\") end))\ny = {} y.z.w = 1",
                               "** runtime error line 2 tab 0\n"
                               "** y = {} y.z.w = 1\n"
                               "** attempt to index field 'z' (a nil value)\n"}),
    [](const testing::TestParamInfo<ReportCase> &info) { return std::string(info.param.name); });

// stop() inside a coroutine stops the cart as it does outside one: its
// resumer stops at the coresume, and nothing after it runs or saves.
TEST(Exec, StopInACoroutineStopsTheCart) {
    ExecHome home;
    std::string path =
        write_cart(home, "stop.zn", "cartdata(\"pk\") c = cocreate(function() stop() end) coresume(c) dset(1, 42)");
    ExecResult r = home.run(path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    std::string saved = read_file(home.dir + "/home/cdata/pk.znd.txt");
    EXPECT_EQ(saved.find("002a0000"), std::string::npos) << "the cart went on after stop() and saved: " << saved;
}

// Finalizers run between frames, with hooks off: their work is not the
// frame's, so three that together take more than a frame's budget all run,
// and the cart goes on to its end.
TEST(Exec, FinalizersOverAFramesBudgetRunAndTheCartEnds) {
    ExecHome home;
    std::string path =
        write_cart(home, "gc.zn",
                   "cartdata(\"gc\")\n"
                   "done = 0\n"
                   "mt = {__gc = function() for j = 1, 300 do for k = 1, 300 do end end done = done + 1 end}\n"
                   "function make() for i = 1, 3 do setmetatable({}, mt) end end\n"
                   "make()\n"
                   "frames = 0\n"
                   "while done < 3 and frames < 100 do flip() frames += 1 end\n"
                   "dset(0, done)\n");
    ExecResult r = home.run(path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(home.dir + "/home/cdata/gc.znd.txt").substr(0, 8), "00030000") << "all three finalizers ran";
}

// A finalizer that never ends is stopped by the console's own bound on the
// work of one collection, and the cart ends with a report that says so.
TEST(Exec, EndlessFinalizerEndsTheCartWithAMessage) {
    ExecHome home;
    std::string path = write_cart(home, "gc.zn",
                                  "setmetatable({}, {__gc = function() while true do end end})\n"
                                  "for i = 1, 10 do flip() end\n");
    ExecResult r = home.finish(home.start({"-x", path}), 20);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("** error in __gc metamethod (finalizers ran too long)\n"), std::string::npos) << r.out;
}

// The program waits in its budget's yield (flip(), then garbage that passes
// the heap limit) while the collection between resumes runs a finalizer on
// its thread: one that fails ends the cart with its report, one that takes a
// traceback lets the cart go on to its end. Neither crashes the program.
TEST(Exec, FinalizerThatFailsOrTracesWhileTheProgramWaitsInAYield) {
    struct Case {
        const char *finalizer;
        int status;
        const char *out;
    } cases[] = {
        {"function() local x x.y = 1 end", 1,
         "** runtime error line 3 tab 0\n"
         "** setmetatable({}, {__gc = function() local x x.y = 1 end})\n"
         "** error in __gc metamethod (attempt to index local 'x' (a nil value))\n"},
        {"function() trace() end", 0, ""},
        // one that fills the heap: no frame is there to stop it before the allocator's limit
        {"function() local t = {} while true do t = {t, {1, 2, 3, 4}} end end", 1, "** out of memory\n"},
    };
    for (const Case &c : cases) {
        ExecHome home;
        std::string path = write_cart(home, "gc.zn",
                                      std::string("cartdata(\"gc\")\n"
                                                  "flip()\n"
                                                  "setmetatable({}, {__gc = ") +
                                          c.finalizer +
                                          "})\n"
                                          "s = \"\"\n"
                                          "for k = 1, 100 do for i = 1, 1000 do\n"
                                          "  s = s .. \"abcdefghijabcdefghij\" if #s > 100000 then s = \"\" end\n"
                                          "end end\n"
                                          "dset(0, 1)\n");
        ExecResult r = home.run(path);
        ASSERT_TRUE(r.exited) << c.finalizer << ": " << r.out << r.err;
        EXPECT_EQ(r.status, c.status) << c.finalizer << ": " << r.out << r.err;
        EXPECT_EQ(r.out, c.out) << c.finalizer;
        EXPECT_NE(r.log.find("vorn_main_exit\n"), std::string::npos) << c.finalizer << ": shut-down ran";
        EXPECT_EQ(read_file(home.dir + "/home/cdata/gc.znd.txt").substr(0, 8), c.status ? "00000000" : "00010000")
            << c.finalizer;
    }
}

// Out of memory where the program cannot yield (script code that a native function calls,
// as pairs calls __pairs) runs on to the allocator's hard limit: the cart ends with the one
// report of every other out of memory, at once. Where the program can yield (a metamethod
// the machine calls, a coroutine) the collection between frames finds the heap still full.
// A coroutine that ran out of memory and was dropped is garbage: the cart goes on.
TEST(Exec, OutOfMemoryWhereTheProgramCannotYieldIsReportedOnce) {
    const std::string fill = "local t = {} while true do t = {t, {1, 2, 3, 4}} end";
    struct Case {
        const char *name;
        std::string code;
        int status;
        const char *out;
    } cases[] = {
        {"__pairs", "p = setmetatable({}, {__pairs = function() " + fill + " end})\nfor k in pairs(p) do end\n", 1,
         "** out of memory\n"},
        {"__pairs in a coroutine it keeps",
         "p = setmetatable({}, {__pairs = function() " + fill +
             " end})\n"
             "c = cocreate(function() for k in pairs(p) do end end)\n"
             "ok, e = coresume(c)\n",
         1, "** out of memory\n"},
        {"coresume in __pairs",
         "c = cocreate(function() " + fill +
             " end)\n"
             "p = setmetatable({}, {__pairs = function() while coresume(c) do end return next, {} end})\n"
             "for k in pairs(p) do end\n",
         1, "** out of memory\n"},
        {"__index", "p = setmetatable({}, {__index = function() " + fill + " end})\nx = p.y\n", 1,
         "** out of memory\n"},
        {"__lt", "m = {__lt = function() " + fill + " end}\nx = setmetatable({}, m) < setmetatable({}, m)\n", 1,
         "** out of memory\n"},
        {"a coroutine", "c = cocreate(function() " + fill + " end)\nwhile true do coresume(c) end\n", 1,
         "** out of memory\n"},
        {"__pairs in a coroutine it drops",
         "p = setmetatable({}, {__pairs = function() " + fill +
             " end})\n"
             "coresume(cocreate(function() for k in pairs(p) do end end))\n",
         0, ""},
    };
    for (const Case &c : cases) {
        ExecHome home;
        std::string path =
            write_cart(home, "oom.zn", "cartdata(\"oom\")\n" + c.code + "for i = 1, 3 do flip() end\ndset(0, 1)\n");
        ExecResult r = home.finish(home.start({"-x", path}), 60);
        ASSERT_TRUE(r.exited) << c.name << ": " << r.out.substr(0, 200) << r.err;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out.substr(0, 1000), c.out) << c.name;
        EXPECT_NE(r.log.find("vorn_main_exit\n"), std::string::npos) << c.name << ": shut-down ran";
        EXPECT_EQ(read_file(home.dir + "/home/cdata/oom.znd.txt").substr(0, 8), c.status ? "00000000" : "00010000")
            << c.name << ": the cart went on to its end";
    }
}

// Sends sig to the program once its cart runs (start-up has written the log's
// "ok") and has gone on a while, as it must: the program ends within the
// seconds given, through its shut-down, with 128 + sig.
void expect_quit_signal_ends(const ExecHome &home, pid_t pid, int sig, int seconds, const char *still_running) {
    for (int i = 0; i < 400; i++) {
        if (read_file(home.dir + "/home/log.txt").find("ok\n") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << still_running;
    kill(pid, sig);
    ExecResult r = home.finish(pid, seconds);
    ASSERT_TRUE(r.exited) << "signal " << sig;
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_NE(r.log.find("vorn_main_exit\n"), std::string::npos) << r.log;
}

// A coroutine that spins, resumed by a loop that spins: every frame still
// ends when its budget is spent, so a quit signal ends the program at once.
TEST(Exec, QuitSignalEndsACartSpinningInACoroutine) {
    for (int sig : {SIGTERM, SIGINT}) {
        ExecHome home;
        std::string path =
            write_cart(home, "spin.zn", "c = cocreate(function() while true do end end) while true do coresume(c) end");
        ASSERT_NO_FATAL_FAILURE(expect_quit_signal_ends(home, home.start({"-x", path}), sig, 5, "the cart spins"));
    }
}

// Under -x, load() from a cart only loads (nothing runs it): an error of the
// running cart afterwards is still reported with the running cart's own line
// and tabs, not the loaded one's.
TEST(Exec, ErrorAfterALoadQuotesTheRunningCartsLine) {
    ExecHome home;
    ASSERT_EQ(system(("mkdir -p '" + home.dir + "/home/carts'").c_str()), 0);
    std::string other;
    for (int i = 1; i <= 12; i++) other += "print(\"other " + std::to_string(i) + "\")\n";
    write_cart(home, "home/carts/other.zn", other);
    std::string path = write_cart(home, "main.zn",
                                  "ok = load(\"other.zn\")\n"
                                  "assert(ok)\n"
                                  "-->8\n"
                                  "function f(t)\n"
                                  "  return t.x\n"
                                  "end\n"
                                  "f()");
    ExecResult r = home.run(path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "** runtime error line 2 tab 1\n"
              "**   return t.x\n"
              "** attempt to index local 't' (a nil value)\n"
              "** in f line 2 (tab 1)\n");
}

// A cart that loads a broken cart and runs it stops there: the broken cart's
// report comes out alone, on the console, with a failure.
TEST(Exec, RunOfALoadedCartThatDoesNotStartEndsWithItsReport) {
    std::string too_large;
    for (int i = 0; i < 3000; i++) too_large += "x=1\n";
    struct Case {
        std::string code;
        const char *report;
    } cases[] = {{"a=1\nx = = 1", "** syntax error line 2 (tab 0)\n** x = = 1\n** unexpected symbol near '='\n"},
                 {too_large, "** program too large\n** 9000 / 8192 tokens\n\n"}};
    for (const Case &c : cases) {
        ExecHome home;
        ASSERT_EQ(system(("mkdir -p '" + home.dir + "/home/carts'").c_str()), 0);
        write_cart(home, "home/carts/other.zn", c.code);
        ExecResult r = home.run(write_cart(home, "main.zn", "load(\"other.zn\")\nrun()\nwhile true do flip() end"));
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.report);
    }
}

TEST(Exec, ACartOverTheTokenLimitIsReportedAndEnds) {
    ExecHome home;
    std::string path = home.dir + "/big.zn";
    {
        std::ofstream f(path);
        f << "zento cartridge // https://zento.example/\nversion 14\n__lua__\n";
        for (int i = 0; i < 3000; i++) f << "x=1\n";
    }
    ExecResult r = home.run(path);
    ASSERT_TRUE(r.exited);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "** program too large\n** 9000 / 8192 tokens\n\n");
}

// -run loads the same way, in the window after the boot; a name it cannot
// load ends the program before that, as -x does, before any window opens,
// and says so on standard error too.
TEST(Exec, MissingCartIsReportedWithStatusOne) {
    for (const char *option : {"-x", "-run"}) {
        ExecHome home;
        ExecResult r = home.finish(home.start({option, "nosuch"}));
        ASSERT_TRUE(r.exited) << option;
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.out, "could not load nosuch\n") << option;
        EXPECT_NE(r.err.find("could not load nosuch\n"), std::string::npos) << option << ": " << r.err;
        EXPECT_EQ(r.log.find("vorn_set_screen"), std::string::npos) << option << ": no window was made";
    }
}

// The check before the window reads the cart quietly: a cart of a newer
// version, as text or as a picture, is reported as one that does not load,
// with that reason as the load command names it, and nothing more.
TEST(Exec, FutureVersionCartIsReportedWithItsReason) {
    ExecHome home;
    // Version byte 15: pixel 32768 carries 15 in the two low bits of green
    // and blue.
    std::vector<uint8_t> img(160 * 205 * 4, 0);
    img[32768 * 4 + 1] = 3;
    img[32768 * 4 + 2] = 3;
    std::string png = home.dir + "/future.zn.png";
    ASSERT_EQ(lodepng_encode32_file(png.c_str(), img.data(), 160, 205), 0u);
    std::string text = home.dir + "/future.zn";
    std::ofstream(text) << "zento cartridge // https://zento.example/\nversion 15\n__lua__\nprint(1)\n";
    for (const std::string &path : {png, text, home.dir + "/future"}) {
        for (const char *option : {"-x", "-run"}) {
            ExecResult r = home.finish(home.start({option, path}));
            ASSERT_TRUE(r.exited) << option;
            EXPECT_EQ(r.status, 1) << option << " " << path;
            EXPECT_EQ(r.out, "could not load " + path + ": future version\n") << option;
            EXPECT_NE(r.err.find("could not load " + path + ": future version\n"), std::string::npos)
                << option << ": " << r.err;
        }
    }
}

// A cart that calls folder() in a loop starts the file browser once (the
// stand-in xdg-open on PATH notes each start).
TEST(Exec, BurstOfFolderCallsMakesOneLaunch) {
    ExecHome home;
    std::string bin = home.dir + "/bin", notes = home.dir + "/launches";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\necho \"$1\" >> \"" << notes << "\"\n";
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
    std::string path = home.dir + "/cart.zn";
    std::ofstream(path) << "zento cartridge // https://zento.example/\nversion 14\n__lua__\n"
                           "for i = 1, 1000 do folder() end\n";
    const char *old_path = getenv("PATH");
    ExecResult r = home.finish(home.start({"-x", path}, {{"PATH", bin + ":" + (old_path ? old_path : "")}}));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out;
    int launches = 0;
    for (size_t at = 0; (at = r.log.find("launch: [xdg-open", at)) != std::string::npos; at++) launches++;
    EXPECT_EQ(launches, 1) << r.log.substr(0, 2000);
    for (int i = 0; i < 400 && read_file(notes).empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::string noted = read_file(notes);
    EXPECT_EQ(std::count(noted.begin(), noted.end(), '\n'), 1) << noted;
}

// A name that is no regular file (a FIFO would block its open() until a
// writer comes) is refused like a missing one.
TEST(Exec, NameThatIsNoRegularFileIsRefused) {
    ExecHome home;
    std::string fifo = home.dir + "/pipe.zn", folder = home.dir + "/folder.zn";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string &name : {fifo, folder}) {
        ExecResult r = home.finish(home.start({"-x", name}), 20);
        ASSERT_TRUE(r.exited) << name;
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, "could not load " + name + "\n");
    }
}

// The peak resident memory of a run, read at its exit while its memory is
// still there (the rusage of a forked child also counts the test's own
// pages, which the fork shared). -1 when the run cannot be watched.
struct WatchedRun {
    int status = -1;
    long peak_kb = -1;
    bool ended = false;
};

long resident_peak_kb(pid_t pid) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

WatchedRun run_watched(const std::string &home_dir, const std::vector<std::string> &extra) {
    WatchedRun r;
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen((home_dir + "/out.txt").c_str(), "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check traces the process itself
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
        exec_zento(home_dir, extra);
    }
    if (pid < 0) return r;
    int st = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool first = true;
    for (;;) {
        pid_t got = waitpid(pid, &st, WNOHANG);
        if (got == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (got != pid) return r;
        if (WIFEXITED(st) || WIFSIGNALED(st)) break;
        int sig = WSTOPSIG(st);
        if (first && sig == SIGTRAP) {  // stopped at the exec
            first = false;
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, (void *)(long)PTRACE_O_TRACEEXIT);
            sig = 0;
        } else if (sig == SIGTRAP && (st >> 16) == PTRACE_EVENT_EXIT) {
            r.peak_kb = resident_peak_kb(pid);
            sig = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr, (void *)(long)sig);
    }
    r.ended = true;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A cart file of about a megabyte whose picture data inflates to 1 GiB is
// refused as no cart, the program staying far below what that would take.
TEST(Exec, PictureBombIsRefusedWithinAMemoryBound) {
    ExecHome home;
    std::string bomb = home.dir + "/bomb.zn.png";
    ASSERT_TRUE(write_inflate_bomb_png(bomb, 160, 205, 1ull << 30));
    WatchedRun r = run_watched(home.dir, {"-x", bomb});
    ASSERT_TRUE(r.ended) << "zento -x did not end";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(home.dir + "/out.txt"), "could not load " + bomb + "\n");
    ASSERT_GT(r.peak_kb, 0) << "the run's memory could not be read";
    EXPECT_LT(r.peak_kb, 150 * 1024) << "peak resident kilobytes";
}

// FIFOs in the home folder where the program writes its files at start and
// exit (an open of one for writing would wait for a reader): the run goes on
// and ends as ever, and the log that could be opened says what was refused.
TEST(Exec, FifosInPlaceOfWrittenFilesHoldNothingUp) {
    ExecHome home;
    mkdir((home.dir + "/home").c_str(), 0755);
    for (const char *name : {"log.txt", "sdl_controllers.txt", "config.txt.tmp"})
        ASSERT_EQ(mkfifo((home.dir + "/home/" + name).c_str(), 0600), 0) << name;
    ExecResult r = home.finish(home.start({"-x", cart("returns.zn")}), 20);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string at = home.dir + "/home/";
    std::string log = read_file(at + "zento.log");  // the other log, kept in the home folder
    for (const std::string &line : {"not a regular file, no log written: " + at + "log.txt\n",
                                    "not a regular file, not read: " + at + "sdl_controllers.txt\n",
                                    "not a regular file, not written: " + at + "config.txt.tmp\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log.substr(0, 3000);
}

// A cart that pokes its sound effects and patterns, starts a sound and changes
// the music every frame while SDL's disk driver mixes on its own thread: it
// runs to its end and its sound reaches the file. Built with ZN_TSAN this run
// is the check on the two threads: any report there fails it.
TEST(Exec, SoundChangedEveryFrameWhileTheAudioThreadMixes) {
    ExecHome home;
    std::string audio = home.dir + "/audio.raw";
    ExecResult r = home.finish(
        home.start({"-x", cart("sound_threads.zn")}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", audio}}));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out << r.err.substr(0, 6000);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err.substr(0, 6000);
    EXPECT_NE(r.log.find("Current audio driver: disk\n"), std::string::npos) << r.log;
    std::string pcm = read_file(audio);
    EXPECT_GT(pcm.size(), 22050u) << "a second of samples at least";
    EXPECT_NE(pcm.find_first_not_of('\0'), std::string::npos) << "the sounds were mixed";
}

TEST(Exec, QuitSignalEndsARunningCartCleanlyWithAFailure) {
    for (int sig : {SIGINT, SIGTERM}) {
        ExecHome home;
        ASSERT_NO_FATAL_FAILURE(expect_quit_signal_ends(home, home.start({"-x", cart("forever.zn")}), sig, 60,
                                                        "a cart with _update keeps running"));
    }
}

}  // namespace
