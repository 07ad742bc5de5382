// Cart API registry and system functions: order of the globals, frame hooks,
// flip and yield, time, stat, pause-menu items, stop/reboot/shutdown.
#include "tests/console/machine/api_fixture.h"

#include "console/machine/tokens.h"
#include "engine/lcartlib.h"

// Checks the table of cart calls and the system functions behind it. The registry test ties
// position, name and native function together; the others mostly set fields in pstate or app, run
// a little Lua and read back both sides. Calls that hand control to the console show up as a yield
// from run, with a pending command when the cart is to be stopped or rebooted. Some tests call the
// native functions directly on L0, where running script would disturb what is measured.
extern int vorn_quit;

TEST_F(ApiTest, RegistryOrderAndAliases) {
    struct {
        int position;  // 1-based, as registered
        const char *name;
        lua_CFunction func;
    } cases[] = {
        {1, "flip", zn_flip},
        {7, "dir", zn_ls},
        {33, "map", zn_mapdraw},
        {32, "mapdraw", zn_mapdraw},
        {43, "poke", zn_poke},
        {72, "exit", zn_shutdown},
        {77, "time", zn_time},
        {78, "t", zn_time},
        {91, "sub", str_sub},
        {97, "cocreate", luaB_cocreate},
        {98, "coresume", zn_coresume},  // the console's, with the budget's rules
        {99, "yield", zn_yield},
        {101, "trace", db_traceback},
        {106, "_update_framerate", zn_update_frame_rate},
        {110, "_set_paused", zn_set_paused},
    };
    // The position is part of what is pinned, so adding or moving an entry ahead of one of these
    // rows fails here. Aliases such as time and t share one function but take a position each.
    for (auto &c : cases) {
        EXPECT_STREQ(c.name, zento_api_table[c.position - 1].name);
        EXPECT_EQ(c.func, zento_api_table[c.position - 1].func) << c.name;
    }
    // Every entry is a distinct global holding its native function.
    for (int i = 0; i < ZENTO_API_COUNT; i++) {
        const zento_api_entry &e = zento_api_table[i];
        // Comparing with the earlier entries covers each pair once; a repeated name would make one
        // global overwrite the other.
        for (int j = 0; j < i; j++) EXPECT_STRNE(e.name, zento_api_table[j].name);
        lua_getglobal(L0, e.name);
        EXPECT_EQ(e.func, lua_tocfunction(L0, -1)) << e.name;
        // Takes the global off again so the stack does not grow with each entry.
        lua_pop(L0, 1);
    }
    // The token scanner knows every name but "t".
    get_first_token("flip");
    EXPECT_EQ(TOK_API, get_token());
    get_first_token("_set_paused");
    EXPECT_EQ(TOK_API, get_token());
    get_first_token("t");
    // A lone t is left as an ordinary name to the scanner, although it is registered as a global.
    EXPECT_EQ(TOK_NAME, get_token());
}

TEST_F(ApiTest, TimeCountsButtonUpdatesAtThirtyPerSecond) {
    run_ok("for i = 1, 45 do _update_buttons() end r = time() s = t()");
    EXPECT_EQ(45, pstate.cart_frame);
    // 45 updates / 30 = 1.5 seconds, and both names must agree.
    EXPECT_EQ(FIX(1.5), global_raw("r"));
    EXPECT_EQ(FIX(1.5), global_raw("s"));
    // Truncated toward zero: one frame is 2184.53 raw units.
    pstate.cart_frame = 1;
    EXPECT_EQ(2184, raw("time()"));
    // A frame count whose product passes 32 bits is still computed exactly.
    pstate.cart_frame = 40000;
    // 40000 * 65536 = 2,621,440,000 is above the signed 32-bit limit, but divided by 30 it is
    // 87,381,333 and fits again, so the product has to be formed in 64 bits.
    EXPECT_EQ((int32_t)(40000LL * 65536 / 30), raw("time()"));
}

TEST_F(ApiTest, FlipClearsTheFrameAndYields) {
    // Non-zero values are planted in the budget counters and the hold flag so that their clearing
    // by flip can be seen.
    pstate.frame_cycles = 5000;
    pstate.slice_cycles = 700;
    app.api_cycles = 300;
    pstate.holdframe = 1;
    EXPECT_EQ(LUA_YIELD, run("a = 1 flip() a = 2"));
    // a is still 1 because the cart is suspended inside flip, before its second assignment.
    EXPECT_EQ(FIX(1), global_raw("a"));
    EXPECT_EQ(0, pstate.frame_cycles);
    EXPECT_EQ(0, pstate.slice_cycles);
    EXPECT_EQ(0, app.api_cycles);
    EXPECT_EQ(0, pstate.holdframe);
    // The next resume continues after the flip.
    EXPECT_EQ(LUA_OK, lua_resume(L0, nullptr, 0));
    EXPECT_EQ(FIX(2), global_raw("a"));
}

TEST_F(ApiTest, FlipInsideACoroutineYieldsOnlyTheCoroutine) {
    pstate.frame_cycles = 5000;
    pstate.slice_cycles = 700;
    pstate.holdframe = 1;
    run_ok("co = cocreate(function() flip() b = 1 end) ok = coresume(co) st = costatus(co) a = 1");
    // The yield is caught by coresume, so the main program runs to its end and run_ok sees no
    // yield.
    EXPECT_TRUE(global_bool("ok"));
    EXPECT_EQ("suspended", global_str("st"));
    EXPECT_EQ(FIX(1), global_raw("a"));
    // The coroutine is not resumed again, so the code after its flip has not run.
    EXPECT_EQ(LUA_TNIL, global_type("b"));
    // The cart must not get a fresh budget from a coroutine.
    EXPECT_EQ(5000, pstate.frame_cycles);
    EXPECT_EQ(700, pstate.slice_cycles);
    EXPECT_EQ(1, pstate.holdframe);
}

TEST_F(ApiTest, YieldPassesNoValues) {
    // Only the true from coresume comes back; the 1 and 2 given to yield are dropped.
    EXPECT_EQ(1, count("coresume(cocreate(function() yield(1, 2) end))"));
    run_ok("co = cocreate(function() yield(1, 2) end) a, b = coresume(co)");
    EXPECT_TRUE(global_bool("a"));
    EXPECT_EQ(LUA_TNIL, global_type("b"));
}

TEST_F(ApiTest, FrameRateHooks) {
    run_ok("_set_fps(60) a = stat(7) b = stat(8)");
    // stat(7) and stat(8) report the current and target rates, and _set_fps sets both.
    EXPECT_EQ(FIX(60), global_raw("a"));
    EXPECT_EQ(FIX(60), global_raw("b"));
    // Rates outside 15..60 are held to it: the frame budget divides by it.
    struct {
        const char *arg;
        int fps;
    } cases[] = {{"0", 15}, {"-30", 15}, {"14.9", 15}, {"30", 30}, {"61", 60}, {"1000", 60}};
    // 14.9 sits just under the lower bound and 61 just over the upper one.
    for (auto &c : cases) {
        run_ok(std::string("_set_fps(") + c.arg + ")");
        EXPECT_EQ(c.fps, pstate.current_fps) << c.arg;
        EXPECT_EQ(c.fps, pstate.target_fps) << c.arg;
    }
    run_ok("_set_mainloop_exists(2)");
    EXPECT_EQ(2, pstate.main_loop_kind);
    run_ok("_set_paused(1)");
    EXPECT_EQ(1, pstate.cart_paused);
    // The pause is a count, so pausing and unpausing have to balance to bring it back to 0.
    EXPECT_EQ(1, vorn_state.audio_pause_count);
    run_ok("_set_paused(0)");
    EXPECT_EQ(0, vorn_state.audio_pause_count);
    run_ok("holdframe()");
    EXPECT_EQ(1, pstate.holdframe);
}

TEST_F(ApiTest, MarkCpuStampsWithTheIndexHeld) {
    pstate.frame_cycles = 1234;
    run_ok("_mark_cpu(7)");
    // Index 7 is held to 2, the last mark, which keeps the write inside the array.
    EXPECT_EQ(1234, pstate.cpu_mark_cycles[2]);
    pstate.frame_cycles = 99;
    run_ok("_mark_cpu(-3)");
    EXPECT_EQ(99, pstate.cpu_mark_cycles[0]);
    // The middle mark stays 0, so neither held index spilled over into it.
    EXPECT_EQ(0, pstate.cpu_mark_cycles[1]);
}

TEST_F(ApiTest, StatValues) {
    // stat charges its own 16 cycles after it has read the counts.
    app.api_cycles = 139810 / 2;  // half a 30 fps frame
    EXPECT_EQ(FIX(0.5), raw("stat()"));
    // Set again because the stat call before has added its own charge to the count.
    app.api_cycles = 139810 / 2;
    EXPECT_EQ(FIX(0.5), raw("stat(2)"));
    pstate.frame_cycles = 139810;
    // stat(1) counts the cycles of the whole frame: 139810 is one full frame at 30 fps, so it
    // reads 1.
    EXPECT_EQ(FIX(1), raw("stat(1)"));
    EXPECT_EQ(0, raw("stat(3)"));
    EXPECT_EQ(FIX(14), raw("stat(5)"));
    EXPECT_EQ("", str("stat(4)"));
    char clip[] = "pasted";
    app.clipboard_text = clip;
    EXPECT_EQ("pasted", str("stat(4)"));
    // The text is a local array, so the app must not keep a pointer to it after the test. With a
    // null pointer stat(4) gives an empty string, as checked first.
    app.clipboard_text = nullptr;
    snprintf(pstate.run_param, sizeof pstate.run_param, "level 3");
    EXPECT_EQ("level 3", str("stat(6)"));
    pstate.fps_penalty = 4;
    EXPECT_EQ(FIX(4), raw("stat(10)"));
    EXPECT_EQ(0, raw("stat(11)"));
    EXPECT_EQ(0, raw("stat(-1)"));
    // Date fields are plausible numbers.
    int32_t year = raw("stat(80)") >> 16, month = raw("stat(91)") >> 16;
    // The year and month are taken from the upper 16 bits, the whole part of a 16.16 value.
    EXPECT_GE(year, 2020);
    EXPECT_GE(month, 1);
    EXPECT_LE(month, 12);
}

TEST_F(ApiTest, StatHeapIsHeldToTwoMegabytes) {
    // Called directly: running script would move the heap count itself.
    auto stat0 = [&]() {
        // Builds the call by hand: an empty stack, then the argument 0, so the result ends up on
        // top.
        lua_settop(L0, 0);
        lua_pushnumber(L0, 0);
        zn_stat(L0);
        return (int32_t)lua_tonumber(L0, -1);
    };
    int saved = pstate.draw_state.heap_count;
    pstate.draw_state.heap_count = 1024;
    pstate.code_charge = 512;
    // Heap and code charge are added and scaled by 1024: 1536 / 1024 = 1.5.
    EXPECT_EQ(FIX(1.5), stat0());
    pstate.draw_state.heap_count = 0x7fffffff - 100;
    pstate.code_charge = 1000;  // the sum passes 32 bits
    // The total is held to 2048 units of 1024 bytes; a sum that wrapped round to a negative number
    // would read 0 instead.
    EXPECT_EQ(FIX(2048), stat0());
    pstate.draw_state.heap_count = -5000;
    pstate.code_charge = 0;
    EXPECT_EQ(0, stat0());
    // The engine itself moves this count when script runs, so the true figure is put back.
    pstate.draw_state.heap_count = saved;
}

TEST_F(ApiTest, StatCycleCharges) {
    EXPECT_EQ(16, cycles("stat(3)"));
    EXPECT_EQ(16, cycles("stat(7)"));
    // The two entries that return text are free, while the numeric ones cost 16 cycles.
    EXPECT_EQ(0, cycles("stat(4)"));
    EXPECT_EQ(0, cycles("stat(6)"));
}

TEST_F(ApiTest, StatSoundChannels) {
    // -1 stands for an idle channel, both for the effect number and for the note.
    EXPECT_EQ(FIX(-1), raw("stat(16)"));
    EXPECT_EQ(FIX(-1), raw("stat(20)"));
    run_ok("sfx(5, 0)");
    EXPECT_EQ(FIX(5), raw("stat(16)"));
    EXPECT_EQ(0, raw("stat(20)"));  // note 0 of the effect
    // A music track on channel 4 answers for sfx channel 0 when it is idle.
    run_ok("sfx(-1, 0)");
    ms0[4].sfx = &pstate.live_cart->sfx[9];
    ms0[4].music = 1;
    ms0[4].cart = pstate.live_cart;
    // Music starts at channel 4, so channel 4 stands in for effect channel 0 while that one is
    // silent.
    EXPECT_EQ(FIX(9), raw("stat(16)"));
    // An effect of another cart is none of the live cart's.
    zento_cart *other = vorn_create_zento_cart();
    // The index is 9 again but the address lies in another cart, so only the pointer tells the two
    // apart.
    ms0[4].sfx = &other->sfx[9];
    EXPECT_EQ(FIX(-1), raw("stat(16)"));
    // Cleared before the cart is destroyed, or the channel would keep a pointer into freed memory.
    vorn_clear_channel(&ms0[4]);
    vorn_destroy_zento_cart(other);
}

TEST_F(ApiTest, DevkitMouseOnlyWhenEnabled) {
    EXPECT_EQ(0, raw("stat(32)"));
    EXPECT_EQ(0, pstate.devkit_mouse_notice);
    pstate.button_state.wheel_y = -2;
    // The poke and the read share one run, and the wheel value was set beforehand, so the only
    // thing that changes is the enabling byte at 0x5f2d.
    run_ok("poke(0x5f2d, 1) r = stat(36)");
    EXPECT_EQ(FIX(-2), global_raw("r"));
    EXPECT_EQ(1, pstate.devkit_mouse_notice);
}

TEST_F(ApiTest, MenuItems) {
    run_ok("_menuitem(1, 'a label of twenty ch') _menuitem(2, 42) _menuitem(6, 'never')");
    // Labels are cut to 16 characters: the 20 given lose their last four.
    EXPECT_STREQ("a label of twent", pstate.menu_item_label[1]);
    EXPECT_STREQ("42", pstate.menu_item_label[2]);
    // Item 6 is ignored and not held to 5, so slot 5 stays empty.
    EXPECT_EQ(0, pstate.menu_item_label[5][0]);
    run_ok("_menuitem(1)");
    EXPECT_EQ(0, pstate.menu_item_label[1][0]);
    EXPECT_STREQ("42", pstate.menu_item_label[2]);

    pstate.menu_item_picked[3] = 1;
    // Reading a pick also clears it, so the second call in the same run gives false.
    run_ok("a = _get_menu_item_selected(3) b = _get_menu_item_selected(3)");
    EXPECT_TRUE(global_bool("a"));
    EXPECT_EQ(LUA_TBOOLEAN, global_type("b"));
    EXPECT_FALSE(global_bool("b"));
    // Item numbers outside 1 to 5 return no result.
    EXPECT_EQ(0, count("_get_menu_item_selected(0)"));
    EXPECT_EQ(0, count("_get_menu_item_selected(6)"));
}

TEST_F(ApiTest, RebootAndShutdownDoNothingForACart) {
    // All three calls fall through for a running cart, and a = 1 proves that the program went on
    // past them.
    EXPECT_EQ(LUA_OK, run("reboot() shutdown() exit() a = 1"));
    EXPECT_EQ(FIX(1), global_raw("a"));
    EXPECT_EQ(ZENTO_CMD_NONE, pstate.pending_command);
    EXPECT_EQ(0, vorn_quit);

    // With no cart program running, the same calls take effect.
    pstate.cart_program_running = 0;
    app.kurio_flag = 1;
    EXPECT_EQ(LUA_YIELD, run("reboot() b = 1"));
    EXPECT_EQ(ZENTO_CMD_REBOOT, pstate.pending_command);
    EXPECT_EQ(0, app.kurio_flag);
    EXPECT_EQ(LUA_TNIL, global_type("b"));
    EXPECT_EQ(LUA_YIELD, run("shutdown()"));
    EXPECT_EQ(1, vorn_quit);
    // This is a global of the whole process, so it is put back to keep the quit request from
    // reaching later tests.
    vorn_quit = 0;
}

TEST_F(ApiTest, StopAsksForTheStopAndResetsTheCamera) {
    run_ok("camera(3, 4)");
    pstate.draw_state.camera_x = 3;  // whether or not the graphics bindings are in
    EXPECT_EQ(LUA_YIELD, run("stop() a = 1"));
    // The stop is only requested through the pending command; the yield hands control back so that
    // it can be acted on.
    EXPECT_EQ(ZENTO_CMD_STOP, pstate.pending_command);
    EXPECT_EQ(0, pstate.draw_state.camera_x);
    EXPECT_EQ(0, pstate.draw_state.camera_y);
    EXPECT_EQ(LUA_TNIL, global_type("a"));
}

TEST_F(ApiTest, NetworkStubs) {
    // scoresub returns two results, nil and then 0, whatever its arguments are here.
    EXPECT_EQ(2, count("scoresub('x', 1)"));
    run_ok("a, b = scoresub()");
    EXPECT_EQ(LUA_TNIL, global_type("a"));
    EXPECT_EQ(0, global_raw("b"));
    EXPECT_EQ(LUA_TNUMBER, global_type("b"));
    // logout and bbsreq return one nil.
    for (lua_CFunction f : {zn_logout, zn_bbsreq}) {
        // An emptied stack makes lua_gettop count only what the function itself pushed.
        lua_settop(L0, 0);
        EXPECT_EQ(1, f(L0));
        EXPECT_EQ(1, lua_gettop(L0));
        EXPECT_TRUE(lua_isnil(L0, 1));
    }
    // Removes the nil left by the last direct call before script is run again.
    lua_settop(L0, 0);
    EXPECT_EQ(0, count("printh('x')"));
    EXPECT_EQ(0, count("extcmd('x')"));
}
