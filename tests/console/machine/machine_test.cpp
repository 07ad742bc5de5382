// Pending commands, runtime errors, reboot and the machine's generator.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "console/carts/cart_types.h"
#include "console/machine/cpu.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/graphics/ctext.h"

namespace {

// The fakes append to this log in the order they are called, so comparing it with a list checks
// both which actions ran and their order.
std::vector<std::string> calls;
// A negative value means the fake leaves the pending command alone. Zero would count as a request
// and overwrite it.
int next_command_after_run;  // what the fake run_cart asks for next
int next_command_after_suspend;

void fake_run_cart() {
    calls.push_back("run");
    if (next_command_after_run >= 0) pstate.pending_command = next_command_after_run;
}
void fake_suspend() {
    calls.push_back("suspend");
    if (next_command_after_suspend >= 0) pstate.pending_command = next_command_after_suspend;
}
void fake_reboot() { calls.push_back("reboot"); }
void fake_reset_lua() { calls.push_back("reset_lua"); }
// Text and colour are joined into one entry, so an empty line in colour 6 is logged as "print::6".
void fake_print(const char *text, int colour) {
    calls.push_back("print:" + std::string(text) + ":" + std::to_string(colour));
}

// Replaces the console's action table with the logging fakes for the length of a test, so
// process_command can be checked without running a cart, rebooting or touching Lua.
class PendingCommands : public ::testing::Test {
  protected:
    zento_command_ops saved;
    void SetUp() override {
        // The real table must be copied before it is overwritten, or TearDown would put the fakes
        // back and later tests would call them.
        saved = zento_command_actions;
        zento_command_actions = {fake_run_cart, fake_suspend, fake_reboot, fake_reset_lua, fake_print};
        memset(&pstate, 0, sizeof pstate);
        calls.clear();
        next_command_after_run = -1;
        next_command_after_suspend = -1;
    }
    void TearDown() override { zento_command_actions = saved; }
};

// Command 4 must suspend before it resets Lua, and prints an empty line before the error text.
// Command 7 has no action, yet it is cleared like the others.
TEST_F(PendingCommands, EachCommandRunsItsActionsAndIsCleared) {
    struct Case {
        int command;
        std::vector<std::string> want;
    } cases[] = {
        {0, {}},
        {1, {"run"}},
        {2, {"suspend"}},
        {3, {"reboot"}},
        {4, {"suspend", "reset_lua", "print::6", "print:boom:6"}},
        {5, {"reboot"}},
        {6, {"reset_lua"}},
        {7, {}},
    };
    for (const Case &c : cases) {
        calls.clear();
        strcpy(pstate.error_text, "boom");
        pstate.pending_command = c.command;
        // Any command other than 0 ends the reset glitch; with no command the step must stay at 2.
        pstate.reset_glitch_step = 2;
        process_command();
        EXPECT_EQ(calls, c.want) << "command " << c.command;
        EXPECT_EQ(pstate.pending_command, 0) << "command " << c.command;
        EXPECT_EQ(pstate.reset_glitch_step, c.command ? 0 : 2) << "command " << c.command;
    }
}

// Commands are checked in rising order within one call. Run is handled first, its fake asks for
// the error command, and that check is still to come, so the suspend, reset and prints follow at
// once.
TEST_F(PendingCommands, AHigherCommandSetByAnActionRunsInTheSameCall) {
    // run_cart whose program stops at once with an error
    next_command_after_run = ZENTO_CMD_ERROR;
    strcpy(pstate.error_text, "e");
    pstate.pending_command = ZENTO_CMD_RUN;
    process_command();
    std::vector<std::string> want = {"run", "suspend", "reset_lua", "print::6", "print:e:6"};
    EXPECT_EQ(calls, want);
    EXPECT_EQ(pstate.pending_command, 0);
}

// The opposite case: when stop asks for run, the check for run has already passed. The final
// clearing then drops the request, so it does not survive into the next call either.
TEST_F(PendingCommands, ALowerCommandSetByAnActionIsDropped) {
    next_command_after_suspend = ZENTO_CMD_RUN;
    pstate.pending_command = ZENTO_CMD_STOP;
    process_command();
    EXPECT_EQ(calls, std::vector<std::string>{"suspend"});
    EXPECT_EQ(pstate.pending_command, 0);
}

// The error call only stores the text and sets the command. Nothing is printed until
// process_command runs.
TEST_F(PendingCommands, RuntimeErrorAsksForTheReport) {
    zento_runtime_error("attempt to call a nil value");
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_ERROR);
    EXPECT_STREQ(pstate.error_text, "attempt to call a nil value");
    process_command();
    EXPECT_EQ(calls.back(), "print:attempt to call a nil value:6");
}

// During the glitch neither the text nor the command is stored, and the step keeps its value, so
// the glitch goes on.
TEST_F(PendingCommands, RuntimeErrorIsIgnoredDuringTheResetGlitch) {
    pstate.reset_glitch_step = 1;
    zento_runtime_error("noise");
    EXPECT_EQ(pstate.pending_command, 0);
    EXPECT_STREQ(pstate.error_text, "");
    EXPECT_EQ(pstate.reset_glitch_step, 1);
}

// The marker at index 510 is the last character kept, which shows that the front of the text
// survives and the terminator lands at index 511.
TEST_F(PendingCommands, LongRuntimeErrorKeeps511Bytes) {
    std::string text(700, 'x');
    text[510] = 'y';
    zento_runtime_error(text.c_str());
    EXPECT_EQ(strlen(pstate.error_text), 511u);
    EXPECT_EQ(pstate.error_text[510], 'y');
}

// Exact values fix the generator's sequence for each seed, so any change to its seeding or
// stepping shows up here.
TEST(MachineRandom, KnownSequences) {
    zento_srand(0);
    EXPECT_EQ(zento_rand(), 0x24b88474u);
    EXPECT_EQ(zento_rand(), 0xebfc5724u);
    EXPECT_EQ(zento_rand(), 0xaaa9758cu);
    zento_srand(1);
    EXPECT_EQ(zento_rand(), 0x294c1b11u);
    EXPECT_EQ(zento_rand(), 0x925a616cu);
    EXPECT_EQ(zento_rand(), 0x6b102be6u);
    zento_srand(12345);
    uint32_t want[] = {0, 72, 70, 2, 56};
    for (uint32_t w : want) EXPECT_EQ(zento_random(100), w);
}

// A range of 0 returns 0 without using up a number. If it stepped the generator, the last call
// would give the third value of the sequence and not the first.
TEST(MachineRandom, ZeroRangeDoesNotStep) {
    zento_srand(7);
    uint32_t a = zento_rand();
    zento_srand(7);
    EXPECT_EQ(zento_random(0), 0u);
    EXPECT_EQ(zento_random(0), 0u);
    EXPECT_EQ(zento_rand(), a);
}

// This range does not fit a signed 32-bit integer; treated as signed it would be negative and the
// results could leave the range.
TEST(MachineRandom, LargeRangesAreUnsigned) {
    zento_srand(99);
    for (int i = 0; i < 100; i++) EXPECT_LT(zento_random(0x80000001u), 0x80000001u);
}

// Fills fields on both sides of the boundary between kept and cleared state, reboots, and checks
// each side. A field moved across that boundary in the struct changes what a reboot does to it.
TEST(Reboot, ClearsTheRunBlockAndKeepsTheRest) {
    memset(&pstate, 0, sizeof pstate);
    strcpy(pstate.root_path, "/carts/");
    strcpy(pstate.cdata_path, "/cdata/");
    strcpy(pstate.current_folder, "games/");
    strcpy(pstate.cart_file_name, "/carts/a.zn");
    pstate.machine_mode = ZENTO_MODE_RUNNING;
    pstate.pending_command = ZENTO_CMD_REBOOT;
    pstate.cart_program_running = 1;
    // This is not the same field as holdframe in the kept list below: hold_frames is cleared by a
    // reboot, holdframe survives it.
    pstate.hold_frames = 20;
    pstate.draw_state.pen = 7;
    pstate.button_state.held[0][4] = 1;
    pstate.ram_shadow[0x5F00] = 9;
    strcpy(pstate.next_run_param, "p");
    pstate.editor_state.view = 3;
    pstate.sub_screen = ZENTO_SUB_KURIO;
    pstate.spinner_counter = 5;
    pstate.ls_phase = 1;
    pstate.ls_lines_left = 4;
    // Fields laid out for the idle pass: the head's last ones are kept, the
    // run block's first and last ones go.
    int *kept[] = {&pstate.cycle_remainder, &pstate.slice_cycles, &pstate.yield_flag,        &pstate.frame_cycles,
                   &pstate.holdframe,       &pstate.cart_paused,  &pstate.reset_glitch_step, &pstate.exec_mode};
    int *cleared[] = {&pstate.command_pos,       &pstate.main_loop_kind, &pstate.slice_count,   &pstate.compile_flag,
                      &pstate.code_charge,       &pstate.host_fps[29],   &pstate.current_fps,   &pstate.rerun_flag,
                      &pstate.running_code_kept, &pstate.save_data[63],  &pstate.future_version};
    // Nonzero marks are needed because pstate starts zeroed; without them a cleared field would
    // look the same as one never touched.
    for (int *f : kept) *f = 11;
    for (int *f : cleared) *f = 12;
    pstate.menu_item_picked[5] = 1;
    pstate.error_text[0] = 'e';
    pstate.ram_shadow[ZENTO_RAM_SIZE - 1] = 3;

    reboot_machine();

    for (size_t i = 0; i < sizeof kept / sizeof kept[0]; i++) EXPECT_EQ(*kept[i], 11) << "kept field " << i;
    for (size_t i = 0; i < sizeof cleared / sizeof cleared[0]; i++) EXPECT_EQ(*cleared[i], 0) << "run field " << i;
    EXPECT_EQ(pstate.menu_item_picked[5], 0);
    EXPECT_EQ(pstate.error_text[0], 0);
    EXPECT_EQ(pstate.ram_shadow[ZENTO_RAM_SIZE - 1], 0);

    EXPECT_STREQ(pstate.root_path, "/carts/");
    EXPECT_STREQ(pstate.cdata_path, "/cdata/");
    // The root and save paths survive, but the folder inside the root goes back to the top.
    EXPECT_STREQ(pstate.current_folder, "");
    EXPECT_STREQ(pstate.cart_file_name, "");
    EXPECT_EQ(pstate.pending_command, 0);
    EXPECT_EQ(pstate.cart_program_running, 0);
    EXPECT_EQ(pstate.hold_frames, 0);
    EXPECT_EQ(pstate.button_state.held[0][4], 0);
    EXPECT_EQ(pstate.ram_shadow[0x5F00], 0);
    EXPECT_STREQ(pstate.next_run_param, "");
    EXPECT_EQ(pstate.editor_state.view, 0);
    EXPECT_EQ(pstate.sub_screen, ZENTO_SUB_KURIO);
    EXPECT_EQ(pstate.spinner_counter, 5);
    EXPECT_EQ(pstate.ls_phase, 1);
    EXPECT_EQ(pstate.ls_lines_left, 4);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_BOOT) << "a reboot restarts the boot animation";

    ASSERT_NE(pstate.live_cart, nullptr);
    ASSERT_NE(pitem, nullptr);
    // The running cart and the loaded cart are separate objects, so changes to one do not reach
    // the other, and each is destroyed on its own below.
    EXPECT_NE(pstate.live_cart, pitem);
    for (int i = 0; i < ZENTO_NUM_CODE_TABS; i++) {
        ASSERT_NE(pstate.code_tab[i], nullptr);
        EXPECT_EQ(pstate.code_tab[i]->capacity, 65535) << "tabs made by a reboot";
        EXPECT_EQ(pstate.code_tab[i]->glyph_width, 4);
        EXPECT_EQ(pstate.code_tab[i]->line_height, 6);
    }
    EXPECT_EQ(pstate.current_tab, pstate.code_tab[0]);
    EXPECT_EQ(pstate.current_tab_index, 0);
    // The hash text has its full 40 characters even though no cart has been loaded.
    EXPECT_EQ(strlen(pstate.cart_hash), 40u);

    // a second reboot frees what the first made (the sanitizer build checks)
    reboot_machine();
    // What a reboot makes stays alive until the next one, so the test has to release the Lua
    // state, the tabs and both carts itself.
    zento_close_lua_state();
    zento_destroy_code_tabs();
    vorn_destroy_zento_cart(pstate.live_cart);
    vorn_destroy_zento_cart(pitem);
    // Since a reboot frees the carts it finds, pointers left here would be freed a second time by
    // a later one.
    pstate.live_cart = nullptr;
    pitem = nullptr;
}

}  // namespace
