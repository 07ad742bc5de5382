// The runtime driver and the CPU budget, seen through whole carts.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "console/carts/cart_types.h"
#include "console/machine/cpu.h"
#include "console/machine/machine.h"
#include "console/machine/runtime.h"
#include "console/shell/shell.h"
#include "engine/lua.h"
#include "framework/config.h"
#include "framework/graphics/ctext.h"
#include "tests/console/harness.h"

namespace {

struct Runtime : HarnessTest {};

int hook_calls;
void counting_limiter(lua_State *L, lua_Debug *ar) {
    hook_calls++;
    instruction_limiter(L, ar);
}

}  // namespace

// Puts code into the loaded cart (past what a file could bring) and runs it.
static void run_code(cart_harness &h, const std::string &code) {
    memset(pitem->code, 0, ZENTO_CODE_BUFFER_SIZE);
    memcpy(pitem->code, code.data(), code.size());
    split_code_to_tabs();
    h.printed.clear();
    pstate.pending_command = ZENTO_CMD_RUN;
    harness_frames(h, 2);
}

TEST_F(Runtime, CharacterLimit) {
    ASSERT_TRUE(harness_start_code(h, "y=1"));
    std::string code = "x=1\n";
    code += std::string(65536 - code.size(), ' ');
    run_code(h, code);
    EXPECT_FALSE(printed("program exceeds char limit"));
    EXPECT_EQ(global_raw("x"), 1 << 16);
    run_code(h, code + " ");
    EXPECT_TRUE(printed("program exceeds char limit"));
    EXPECT_TRUE(printed("65537 / 65536 chars"));
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_CONSOLE);
    EXPECT_EQ(app.kurio_finished_notice, 1) << "the browser keeps the report under its notice";
}

TEST_F(Runtime, TokenLimit) {
    ASSERT_TRUE(harness_start_code(h, "y=1"));
    std::string code;
    for (int i = 0; i < 2730; i++) code += "a=1\n";  // 8,190 tokens
    run_code(h, code + "cls()");                     // 8,192
    EXPECT_FALSE(printed("program too large"));
    EXPECT_FALSE(printed("syntax error"));
    run_code(h, code + "cls()\nreturn");  // 8,193
    EXPECT_TRUE(printed("program too large"));
    EXPECT_TRUE(printed("8193 / 8192 tokens"));
    EXPECT_EQ(app.kurio_finished_notice, 1) << "the browser keeps the report under its notice";
}

TEST_F(Runtime, Update60CartRunsAtSixtyAndIgnoresUpdate) {
    ASSERT_TRUE(harness_start_code(h,
                                   "n=0 u=0\nfunction _update() u=u+1 end\n"
                                   "function _update60() n=n+1 f=stat(7) end\n"));
    harness_frames(h, 10);
    EXPECT_EQ(global_raw("f"), 60 << 16);
    EXPECT_EQ(global_raw("u"), 0);
    EXPECT_GT(global_raw("n"), 5 << 16);
}

TEST_F(Runtime, BusyLoopYieldsAfter137HooksAt30Fps) {
    ASSERT_TRUE(harness_start_code(h, "function _update() end\nwhile true do end\n"));
    harness_frames(h, 1);  // compiled and started
    ASSERT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
    pstate.current_fps = 30;
    pstate.slice_cycles = 0;
    hook_calls = 0;
    lua_sethook(L0, counting_limiter, LUA_MASKCOUNT, 1024);
    pstate.rerun_flag = 0;
    // resume once by hand with the counting hook in place
    int r = lua_resume(L0, nullptr, 0);
    EXPECT_EQ(r, LUA_YIELD);
    EXPECT_EQ(hook_calls, 137);
    EXPECT_EQ(pstate.yield_flag, 1);
}

TEST_F(Runtime, SpendAndRefundCpu) {
    ASSERT_TRUE(harness_start_code(h, "function _update() end\n"));
    harness_frames(h, 1);
    ASSERT_TRUE(L0);
    pstate.cycle_remainder = 0;
    int before = lua_get_cpu(L0);
    spend_cpu(1023);
    spend_cpu(1023);
    EXPECT_EQ(pstate.cycle_remainder, 1022);
    EXPECT_EQ(lua_get_cpu(L0), before - 1);
    pstate.cycle_remainder = 0;
    int frame = pstate.frame_cycles;
    spend_cpu(0);
    spend_cpu(-5);
    EXPECT_EQ(pstate.frame_cycles, frame + 2);
    pstate.cycle_remainder = 0;
    int cpu = lua_get_cpu(L0);
    refund_cpu(-2000);
    EXPECT_EQ(pstate.cycle_remainder, -2000);
    EXPECT_EQ(lua_get_cpu(L0), cpu);
}

TEST_F(Runtime, StatZeroNeverPassesTwoMegabytes) {
    ASSERT_TRUE(harness_start_code(
        h, "t={} function _update() for i=1,2000 do add(t,\"x\"..i..\"yyyyyyyyyyyyyyyyyyyy\") end m=stat(0) end\n"));
    int highest = 0;
    for (int i = 0; i < 40; i++) {
        harness_frames(h, 1);
        if (pstate.machine_mode != ZENTO_MODE_RUNNING) break;
        int m = global_raw("m") >> 16;
        if (m > highest) highest = m;
    }
    EXPECT_LE(highest, 2048);
    EXPECT_GT(highest, 100);
}

TEST_F(Runtime, HeapChargesByKind) {
    int &heap = pstate.draw_state.heap_count;
    heap = 0;
    pstate.compile_flag = 1;
    void *plain = zento_lua_alloc(nullptr, nullptr, 0, 100, 100);
    EXPECT_EQ(heap, 0);
    plain = zento_lua_alloc(nullptr, plain, 100, 200, 200);
    pstate.compile_flag = 0;
    EXPECT_EQ(heap, 0);  // free while compiling, and it stays free when resized
    void *table = zento_lua_alloc(nullptr, nullptr, 5, 56, 32);
    EXPECT_EQ(heap, 32);
    void *proto = zento_lua_alloc(nullptr, nullptr, 9, 500, 120);
    void *upval = zento_lua_alloc(nullptr, nullptr, 10, 40, 24);
    EXPECT_EQ(heap, 32 + 32 + 32);
    // freed with the sizes they were given, as the engine frees
    struct Block {
        void *p;
        size_t size;
    } blocks[] = {{plain, 200}, {table, 56}, {proto, 500}, {upval, 40}};
    for (const Block &b : blocks) zento_lua_alloc(nullptr, b.p, b.size, 0, 0);
    EXPECT_EQ(heap, 0);
}

// A resize that its block still holds (a join buffer grown by a byte) is charged as any
// other: a charged block takes the new nominal size, a free one stays free, and past the
// soft limit the resize still asks for a rerun.
TEST_F(Runtime, ResizesWithinABlockKeepTheirCharges) {
    int &heap = pstate.draw_state.heap_count;
    heap = 0;
    void *buffer = zento_lua_alloc(nullptr, nullptr, 0, 33, 33);
    ASSERT_EQ(heap, 33);
    void *grown = zento_lua_alloc(nullptr, buffer, 33, 34, 34);
    EXPECT_EQ(grown, buffer);  // 33 and 34 bytes share a class
    EXPECT_EQ(heap, 34);
    pstate.compile_flag = 1;
    void *plain = zento_lua_alloc(nullptr, nullptr, 0, 50, 50);
    pstate.compile_flag = 0;
    EXPECT_EQ(zento_lua_alloc(nullptr, plain, 50, 52, 52), plain);
    EXPECT_EQ(heap, 34);  // made while compiling: free at every size
    pstate.rerun_flag = 0;
    const int over = ZENTO_HEAP_SOFT_LIMIT + 100;
    heap += over + pstate.code_charge;
    EXPECT_EQ(zento_lua_alloc(nullptr, grown, 34, 35, 35), grown);
    EXPECT_EQ(pstate.rerun_flag, 1);
    heap -= over + pstate.code_charge;
    EXPECT_EQ(heap, 35);
    pstate.rerun_flag = 0;
    zento_lua_alloc(nullptr, grown, 35, 0, 0);
    zento_lua_alloc(nullptr, plain, 52, 0, 0);
    EXPECT_EQ(heap, 0);
}

TEST_F(Runtime, ImmediateCommandWords) {
    ASSERT_TRUE(harness_start_code(h, "help"));
    harness_frames(h, 2);
    // help is refused inside a cart but the call compiled and ran
    EXPECT_FALSE(printed("syntax error"));
}

// Eight tabs: what follows the eighth separator joins the last tab, so
// that merging gives back every line.
TEST_F(Runtime, TabsSplitOnTheSeparatorAndJoinTheRestIntoTheLast) {
    ASSERT_TRUE(harness_start_code(h, "x=1"));
    std::string code;
    for (int i = 0; i < 10; i++) code += (i ? "\n-->8\n" : "") + std::string("tab") + std::to_string(i);
    strcpy(pitem->code, code.c_str());
    split_code_to_tabs();
    EXPECT_STREQ(pstate.code_tab[0]->text, "tab0");
    EXPECT_STREQ(pstate.code_tab[6]->text, "tab6");
    EXPECT_STREQ(pstate.code_tab[7]->text, "tab7\n-->8\ntab8\n-->8\ntab9");
    merge_code_from_tabs();
    EXPECT_EQ(std::string(pitem->code), code);
}

TEST_F(Runtime, FrameRateStepsDownAndUp) {
    ASSERT_TRUE(harness_start_code(h, "function _update60() end\n"));
    harness_frames(h, 2);
    pstate.target_fps = pstate.current_fps = 60;
    app.host_framerate_control = 1;
    for (int &f : pstate.host_fps) f = 57;
    update_frame_rate();
    EXPECT_EQ(pstate.current_fps, 30);
    // marks: a light frame that takes 5 ms
    for (int &f : pstate.host_fps) f = 60;
    pstate.cpu_mark_cycles[0] = 0;
    pstate.cpu_mark_cycles[2] = 1000;
    pstate.cpu_mark_ms[0] = 100;
    pstate.cpu_mark_ms[2] = 105;
    pstate.fps_penalty = 0;
    app.draw_time = 1;
    update_frame_rate();
    EXPECT_EQ(pstate.current_fps, 60);
    // a frame held past its budget halves the rate once
    app.holdframe_drop_request = 1;
    update_frame_rate();
    EXPECT_EQ(pstate.current_fps, 30);
}

// A light cart's frames take no measurable host time: after one frame that
// spends its whole budget (a level loading) the rate goes back up.
TEST_F(Runtime, LightCartReturnsToSixtyAfterOneSlowFrame) {
    ASSERT_TRUE(harness_start_code(h,
                                   "n=0\n"
                                   "function _update60() n+=1 if n==30 then while stat(1)<1.5 do end end end\n"
                                   "function _draw() end\n"));
    app.host_framerate_control = 1;
    harness_frames(h, 20);
    ASSERT_EQ(pstate.current_fps, 60);
    int dropped_at = -1, back_at = -1;
    while (h.clock_ms < 20000 && back_at < 0) {
        harness_frames(h, 1);
        if (dropped_at < 0 && pstate.current_fps < 60) dropped_at = h.clock_ms;
        if (dropped_at >= 0 && pstate.current_fps == 60) back_at = h.clock_ms;
    }
    ASSERT_GE(dropped_at, 0) << "the slow frame halves the rate";
    ASSERT_GE(back_at, 0) << "still at " << pstate.current_fps << " fps";
    EXPECT_LE(back_at - dropped_at, 2000);
}

TEST_F(Runtime, HeapCountStartsFreshWithEveryState) {
    ASSERT_TRUE(harness_start_code(h, "t={} for i=1,500 do t[i]={i} end\nfunction _update() end\n"));
    harness_frames(h, 2);
    pstate.pending_command = ZENTO_CMD_RESTART_LUA;
    process_command();
    int fresh = pstate.draw_state.heap_count;
    EXPECT_GT(fresh, 0);
    // a count cleared while the state was open (as a reboot clears the run
    // block) must not go below zero when that state closes
    pstate.draw_state.heap_count = 0;
    pstate.pending_command = ZENTO_CMD_RESTART_LUA;
    process_command();
    EXPECT_EQ(pstate.draw_state.heap_count, fresh);
}

TEST_F(Runtime, GarbageOverTwoMegabytesIsCollectedAndTheFrameReruns) {
    // each turn leaves a 200-byte string behind: one frame's budget makes
    // several megabytes of garbage
    std::string pad(200, 'x');
    ASSERT_TRUE(
        harness_start_code(h,
                           "n = 0\nfunction _update()\n  for j = 1, 10 do for i = 1, 6000 do local s = tostr(i) .. '" +
                               pad + "' end end\n  n = n + 1\n  m = stat(0)\nend\n"));
    harness_frames(h, 2);
    ASSERT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
    int n0 = global_raw("n") >> 16, slices0 = pstate.slice_count;
    harness_frames(h, 5);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
    EXPECT_FALSE(printed("out of memory"));
    // the reruns give the update its turns within each machine frame
    EXPECT_EQ((global_raw("n") >> 16) - n0, 5);
    EXPECT_GT(pstate.slice_count - slices0, 5);
    // the collections before each resume keep the count near the limit
    EXPECT_LE(global_raw("m") >> 16, 2048);
    EXPECT_LT(pstate.draw_state.heap_count + pstate.code_charge, 0x200000);
}

// A finalizer that fills the heap runs out of memory in the collection between resumes, where
// no frame can stop it: the cart stops with the report of every other out of memory, the
// refused block's mark is taken by it, and the next cart runs and reports its own error.
TEST_F(Runtime, FinalizerOutOfMemoryIsReportedAsOutOfMemory) {
    ASSERT_TRUE(harness_start_code(h,
                                   "setmetatable({}, {__gc = function() local t = {} "
                                   "while true do t = {t, {1, 2, 3, 4}} end end})\n"
                                   "function _update() n = (n or 0) + 1 end\n"));
    harness_frames(h, 3);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_CONSOLE);
    EXPECT_TRUE(printed("out of memory")) << "nothing said why the cart stopped";
    EXPECT_EQ(pstate.out_of_memory, 0);
    h.printed.clear();
    run_code(h, "function f() local x x.y = 1 end\nf()\n");
    EXPECT_TRUE(printed("attempt to index local 'x' (a nil value)"));
}

// Out of memory where the program cannot yield (a __pairs that pairs calls) runs on to the
// allocator's hard limit: the engine's error stops the cart with the one report of every other
// out of memory, in that frame, and the heap that the failed program held is given back, so
// the collections before the frame's reruns have nothing to fail on.
TEST_F(Runtime, OutOfMemoryWhereTheProgramCannotYieldIsReportedOnce) {
    ASSERT_TRUE(harness_start_code(h,
                                   "p = setmetatable({}, {__pairs = function() local t = {} "
                                   "while true do t = {t, {1, 2, 3, 4}} end end})\n"
                                   "for k in pairs(p) do end\n"));
    harness_frames(h, 3);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_CONSOLE);
    EXPECT_EQ(std::count(h.printed.begin(), h.printed.end(), "out of memory"), 1);
    EXPECT_LE(pstate.slice_count, 3) << "the frame reran the stopped program";
    EXPECT_LT(pstate.draw_state.heap_count, 0x200000);
    EXPECT_EQ(pstate.out_of_memory, 0);
    run_code(h, "x = 1\nfunction f() local x x.y = 1 end\nf()\n");
    EXPECT_TRUE(printed("attempt to index local 'x' (a nil value)"));
    EXPECT_TRUE(printed("in f line 2 (tab 0)")) << "the next error has its traceback";
}

// A coroutine that runs out of memory fails alone: coresume hands its error to the cart,
// which may drop it and go on. The refused block's mark belongs to that error, so the cart's
// next error of its own still has its traceback.
TEST_F(Runtime, CoroutineOutOfMemoryThatTheCartSurvivesLeavesTheNextTraceback) {
    ASSERT_TRUE(harness_start_code(h,
                                   "p = setmetatable({}, {__pairs = function() local t = {} "
                                   "while true do t = {t, {1, 2, 3, 4}} end end})\n"
                                   "ok = coresume(cocreate(function() for k in pairs(p) do end end))\n"
                                   "function f() local x x.y = 1 end\n"
                                   "flip() f()\n"));
    harness_frames(h, 4);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_CONSOLE);
    EXPECT_FALSE(printed("out of memory"));
    EXPECT_TRUE(printed("attempt to index local 'x' (a nil value)"));
    EXPECT_TRUE(printed("in f line 3 (tab 0)")) << "the traceback was lost to the coroutine's out of memory";
}

// Machine frames until the cart's global done is 1 (at most 100).
static int frames_until_done(cart_harness &h) {
    for (int frames = 1; frames <= 100; frames++) {
        harness_frames(h, 1);
        if (harness_global_raw("done") == 1 << 16 || pstate.machine_mode != ZENTO_MODE_RUNNING) return frames;
    }
    return 101;
}

// About three million instructions take the same frames wherever they run:
// a coroutine's budget yield ends the frame of the loop that resumes it.
TEST_F(Runtime, LongLoopTakesAsManyFramesInACoroutineAsOnTheMainProgram) {
    const std::string loop = "for i = 1, 3000 do for j = 1, 1000 do end end";
    ASSERT_TRUE(harness_start_code(h, loop + "\ndone = 1\n"));
    int main_frames = frames_until_done(h);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_CONSOLE) << "the program ended";
    harness_stop(h);
    ASSERT_TRUE(harness_start_code(
        h, "c = cocreate(function() " + loop + " end)\nwhile costatus(c) ~= \"dead\" do coresume(c) end\ndone = 1\n"));
    int coroutine_frames = frames_until_done(h);
    EXPECT_GT(main_frames, 20);
    EXPECT_EQ(coroutine_frames, main_frames);
}

// The coresume that carts get keeps the budget's rules: a budget spent inside
// the coroutine ends the frame of the program that resumed it, right at the
// coresume, whose result reaches it in the next frame (the library's own
// coresume would return at once, in the same frame).
TEST_F(Runtime, ABudgetSpentInACoroutineEndsTheFrameAtTheCoresume) {
    ASSERT_TRUE(harness_start_code(h,
                                   "c = cocreate(function() for i = 1, 3000 do for j = 1, 1000 do end end end)\n"
                                   "a = time() ok = coresume(c) b = time()\n"
                                   "ok = ok and 1 or 0 paused = costatus(c) == \"suspended\" and 1 or 0 done = 1\n"));
    EXPECT_LE(frames_until_done(h), 3);
    EXPECT_EQ(global_raw("ok"), 1 << 16);
    EXPECT_EQ(global_raw("paused"), 1 << 16) << "the coroutine stopped where the budget ran out";
    EXPECT_GT(global_raw("b"), global_raw("a")) << "the frame ended inside coresume";
}

// pairs calls a table's __pairs from native code, where the program cannot
// yield. A budget spent there (by a coroutine that __pairs resumes, or by
// __pairs itself) lets the program go on; the frame ends at the first count
// hook after pairs returns, in the main program and inside a coroutine.
TEST_F(Runtime, BudgetSpentWherePairsCallsScriptCodeEndsTheFrameAfterIt) {
    const std::string spin = "for i = 1, 300 do for j = 1, 1000 do end end";
    const std::string resuming = "while costatus(co) ~= \"dead\" do coresume(co) end";
    for (const std::string &in_pairs : {resuming, spin}) {
        for (bool in_coroutine : {false, true}) {
            std::string code = "co = cocreate(function() " + spin +
                " end)\n"
                "mt = {__pairs = function(t) " +
                in_pairs +
                " return function() end, t, nil end}\n"
                "function body()\n"
                "  for k in pairs(setmetatable({}, mt)) do end\n"
                "  a = time() for i = 1, 3 do for j = 1, 1000 do end end b = time()\n"
                "  done = 1\n"
                "end\n";
            code += in_coroutine ? "outer = cocreate(body) while costatus(outer) ~= \"dead\" do coresume(outer) end\n"
                                 : "body()\n";
            std::string where = in_pairs + (in_coroutine ? ", in a coroutine" : ", in the main program");
            ASSERT_TRUE(harness_start_code(h, code)) << where;
            frames_until_done(h);
            EXPECT_EQ(global_raw("done"), 1 << 16) << where;
            EXPECT_FALSE(printed("attempt to yield")) << where;
            EXPECT_GT(global_raw("b"), global_raw("a")) << "the frame ended after pairs; " << where;
            harness_stop(h);
        }
    }
}

// A running cart that loads a cart which does not start (a syntax error, or
// over the token limit) ends with that cart's report and nothing after it,
// on a cleared console: nothing of the loading cart's last frame is left.
TEST_F(Runtime, LoadOfACartThatDoesNotStartEndsWithItsReportAlone) {
    std::string too_large;
    for (int i = 0; i < 3000; i++) too_large += "x=1\n";
    struct Case {
        const char *what;
        std::string code;
        const char *report;
    } cases[] = {{"syntax error", "a=1\nx = = 5\n", "syntax error line 2 (tab 0)"},
                 {"token limit", too_large, "program too large"}};
    for (const Case &c : cases) {
        ASSERT_TRUE(harness_start_code(h,
                                       "cls(1) print(nil) flip()\n"
                                       "load(\"broken.zn\")\nwhile true do flip() end\n"));
        FILE *f = fopen((h.home + "/carts/broken.zn").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fprintf(f, "zento cartridge // https://zento.example/\nversion 14\n__lua__\n%s", c.code.c_str());
        fclose(f);
        harness_frames(h, 40);
        EXPECT_TRUE(printed(c.report)) << c.what;
        EXPECT_FALSE(printed("attempt to call")) << c.what;
        EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_CONSOLE) << c.what;
        int report = 0, left = 0;
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) {
                int c = harness_pixel(x, y);
                if (y < 6 && c != 0) report++;
                if (y >= 24 && c != 0) left++;
            }
        EXPECT_GT(report, 0) << c.what << ": the report's first line is at the top";
        EXPECT_EQ(left, 0) << c.what << ": pixels of the last frame under the report";
        harness_stop(h);
    }
}

namespace {
int heap_peak;
// The machine's allocator, noting the highest heap count it reaches.
void *peak_alloc(void *ud, void *ptr, size_t osize, size_t nsize, size_t nominal) {
    void *p = zento_lua_alloc(ud, ptr, osize, nsize, nominal);
    int heap = pstate.draw_state.heap_count - pstate.code_charge;
    if (heap > heap_peak) heap_peak = heap;
    return p;
}
}  // namespace

// Each `..` makes a new string as long as s and leaves the old one behind: a
// frame's loop makes far more garbage than the heap may hold. Passing the
// limit stops the program at the next count hook, also inside a coroutine,
// and the collection before its rerun frees the garbage: the heap passes the
// limit by no more than the strings that the instructions until that hook make
// (each `..` a new string and the concatenation buffer, as long as s).
TEST_F(Runtime, StringAppendingCartStaysWithinTheHeapLimit) {
    for (bool in_coroutine : {false, true}) {
        std::string append = "for i = 1, 2000 do s = s .. \"abcdefghijabcdefghij\" end k = k + 1";
        std::string update = in_coroutine
            ? "if costatus(co) == \"dead\" then co = cocreate(function() " + append + " end) end coresume(co)"
            : append;
        ASSERT_TRUE(harness_start_code(h,
                                       "s = \"\" k = 0 co = cocreate(function() end) coresume(co)\n"
                                       "function _update() " +
                                           update + " end\n"));
        harness_frames(h, 1);
        ASSERT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
        lua_setallocf(L0, peak_alloc, nullptr);
        heap_peak = 0;
        harness_frames(h, 3);
        EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING) << in_coroutine;
        int appended = (global_raw("k") >> 16) * 2000 * 20;  // the length of s
        EXPECT_GE(appended, 3 * 40000) << "the cart goes on appending; in a coroutine: " << in_coroutine;
        EXPECT_LE(heap_peak, ZENTO_HEAP_SOFT_LIMIT + 4 * appended) << "in a coroutine: " << in_coroutine;
        harness_stop(h);
    }
}

TEST_F(Runtime, ProgramThatOutgrowsItsTextBufferIsRefused) {
    ASSERT_TRUE(harness_start_code(h, "y=1"));
    // within both limits, but each "a+=1" more than doubles when rewritten:
    // the program no longer fits the 81,920-byte text buffer
    std::string code = "y=2\n";
    for (int i = 0; i < 2700; i++) code += "a+=1\n";
    std::string tail = "\n]]\n";
    code += "s=[[" + std::string(65536 - code.size() - 4 - tail.size(), 'z') + tail;
    ASSERT_EQ(code.size(), 65536u);
    run_code(h, code);
    EXPECT_TRUE(printed("program exceeds char limit"));
    // the limit passed is the rewritten program's, not the cart's own
    EXPECT_FALSE(printed("65536 / 65536 chars"));
    bool named = false;
    for (const std::string &line : h.printed) {
        int rewritten = 0, limit = 0;
        if (sscanf(line.c_str(), "%d / %d chars rewritten", &rewritten, &limit) == 2) {
            named = true;
            EXPECT_EQ(limit, 81920) << line;
            EXPECT_GT(rewritten, limit) << line;
        }
    }
    EXPECT_TRUE(named) << "the rewritten length and its limit";
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_CONSOLE);
    lua_getglobal(L0, "y");
    EXPECT_TRUE(lua_isnil(L0, -1)) << "nothing of the refused program ran";
    lua_pop(L0, 1);
}

TEST_F(Runtime, AllocatorLimits) {
    int &heap = pstate.draw_state.heap_count;
    pstate.code_charge = 1000;
    heap = 1000 + 0x200000;  // at the soft limit: nothing yet
    pstate.rerun_flag = 0;
    void *a = zento_lua_alloc(nullptr, nullptr, 0, 16, 16);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(pstate.rerun_flag, 0);
    // past it: the frame asks for a rerun, the block is still given
    void *b = zento_lua_alloc(nullptr, nullptr, 0, 16, 16);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(pstate.rerun_flag, 1);
    // past the hard limit: refused
    heap = 1000 + 0x8000001;
    pstate.out_of_memory = 0;
    EXPECT_EQ(zento_lua_alloc(nullptr, nullptr, 0, 16, 16), nullptr);
    EXPECT_EQ(pstate.out_of_memory, 1);
    // a block that grows is refused there too, but shrinking never fails
    pstate.out_of_memory = 0;
    EXPECT_EQ(zento_lua_alloc(nullptr, a, 16, 600, 600), nullptr);
    EXPECT_EQ(pstate.out_of_memory, 1);
    pstate.out_of_memory = 0;
    a = zento_lua_alloc(nullptr, a, 16, 8, 8);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pstate.out_of_memory, 0);
    EXPECT_EQ(heap, 1000 + 0x8000001 - 16 + 8);
    a = zento_lua_alloc(nullptr, a, 8, 8, 8);
    ASSERT_NE(a, nullptr) << "a resize to the same size does not grow";
    heap = 1000 + 24;
    zento_lua_alloc(nullptr, a, 8, 0, 0);
    zento_lua_alloc(nullptr, b, 16, 0, 0);
    EXPECT_EQ(heap, 1000);
    pstate.code_charge = 0;
    pstate.rerun_flag = pstate.out_of_memory = 0;
}

TEST_F(Runtime, FrameRateStepsUpOnlyWhenTheHostKeepsUp) {
    ASSERT_TRUE(harness_start_code(h, "function _update60() end\n"));
    harness_frames(h, 2);
    int saved_sleep = cconfig.foreground_sleep_ms;
    cconfig.foreground_sleep_ms = 0;
    app.host_framerate_control = 1;
    // load: cycles between _mark_cpu(0) and (2) as a 16.16 share of the
    // frame's budget; the ring holds the host's rate
    struct Case {
        int target, current, avg, cycles, ms, draw, prev_cycles, want;
    } cases[] = {
        {60, 30, 58, 1000, 5, 1, 0, 60},      // all within bounds
        {60, 30, 57, 1000, 5, 1, 0, 30},      // the host is not fast enough
        {60, 30, 58, 1000, 16, 1, 0, 30},     // 17 ms with the draw
        {60, 30, 58, 1000, 15, 1, 0, 60},     // 16 ms
        {60, 30, 58, 67718, 5, 1, 0, 60},     // load 63,486
        {60, 30, 58, 67720, 5, 1, 0, 60},     // load 63,487
        {60, 30, 58, 67721, 5, 1, 0, 30},     // load 63,488
        {60, 30, 58, 1000, 5, 1, 67721, 30},  // the frame before was too heavy
        {30, 15, 28, 135000, 40, 1, 0, 30},   // 30 fps ignores the frame time
        {30, 15, 28, 135500, 5, 1, 0, 15},    // load over 63,487 of 139,810
        {30, 15, 20, 1000, 5, 1, 0, 15},      // (the host's own rate joins the ring)
        {60, 30, 58, 1000, 0, 0, 0, 60},      // a frame of under a millisecond
        {60, 30, 58, 0, 0, 0, 0, 60},         // that charges no cycles either
    };
    for (const Case &c : cases) {
        pstate.target_fps = c.target;
        pstate.current_fps = c.current;
        pstate.fps_penalty = 0;
        app.holdframe_drop_request = 0;
        app.draw_time = c.draw;
        for (int &l : pstate.cpu_load) l = 0;
        for (int &f : pstate.host_fps) f = c.avg;
        pstate.cpu_mark_ms[0] = 100;
        pstate.cpu_mark_ms[2] = 100 + c.ms;
        pstate.cpu_mark_cycles[0] = 0;
        if (c.prev_cycles) {
            pstate.cpu_mark_cycles[2] = c.prev_cycles;
            update_frame_rate();
            pstate.current_fps = c.current;
        }
        pstate.cpu_mark_cycles[2] = c.cycles;
        update_frame_rate();
        EXPECT_EQ(pstate.current_fps, c.want) << "target " << c.target << " avg " << c.avg << " cycles " << c.cycles
                                              << " ms " << c.ms << " prev " << c.prev_cycles;
    }
    // Without this frame's marks its time and load are unknown: no step up.
    // None made in this run, or mark 2 left from an earlier frame:
    for (int stale : {0, 1}) {
        pstate.target_fps = 60;
        pstate.current_fps = 30;
        app.draw_time = 0;
        for (int &l : pstate.cpu_load) l = 0;
        for (int i = 0; i < 3; i++) pstate.cpu_mark_cycles[i] = pstate.cpu_mark_ms[i] = -1;
        if (stale) {
            pstate.cpu_mark_cycles[0] = 500, pstate.cpu_mark_cycles[2] = 400;
            pstate.cpu_mark_ms[0] = 100, pstate.cpu_mark_ms[2] = 99;
        }
        update_frame_rate();
        EXPECT_EQ(pstate.current_fps, 30) << (stale ? "marks of an earlier frame" : "no marks in this run");
    }
    cconfig.foreground_sleep_ms = saved_sleep;
}

TEST(ScriptAllocator, SmallBlocksAreKeptAndReused) {
    int &heap = pstate.draw_state.heap_count;
    heap = 0;
    zento_release_alloc_pool();
    char *a = (char *)zento_lua_alloc(nullptr, nullptr, 4, 40, 24);
    memset(a, 7, 40);
    zento_lua_alloc(nullptr, a, 40, 0, 0);
    char *b = (char *)zento_lua_alloc(nullptr, nullptr, 4, 36, 20);
    EXPECT_EQ(a, b);  // same size class: the kept block comes back
    EXPECT_EQ(heap, 20);
    char *c = (char *)zento_lua_alloc(nullptr, b, 36, 39, 28);
    EXPECT_EQ(c, b);  // still fits its class
    char *d = (char *)zento_lua_alloc(nullptr, c, 39, 2000, 2000);
    ASSERT_TRUE(d);
    for (int i = 0; i < 36; i++) EXPECT_EQ(d[i], 7);  // contents move with a resize
    d = (char *)zento_lua_alloc(nullptr, d, 2000, 100, 100);
    EXPECT_EQ(d[0], 7);
    EXPECT_EQ(heap, 100);
    zento_lua_alloc(nullptr, d, 100, 0, 0);
    EXPECT_EQ(heap, 0);
    zento_release_alloc_pool();
}
