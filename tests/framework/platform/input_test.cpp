// The key table, repeat timing, typed characters, hot keys, the mouse mapping
// and the controller-mapping file, driven through the key-state seam.
#include <gtest/gtest.h>

#include "framework/vorn.h"
#include "tests/framework/fw_util.h"

#include <SDL.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint32_t fake_now;
uint32_t fake_clock() { return fake_now; }

std::vector<int> hotkeys;
void record_hotkey(int what) { hotkeys.push_back(what); }

enum {
    S_A = 4,
    S_2 = 31,
    S_1 = 30,
    S_RETURN = 40,
    S_TAB = 43,
    S_F11 = 68,
    S_F4 = 61,
    S_RIGHT = 79,
    S_LCTRL = 224,
    S_LSHIFT = 225,
    S_LALT = 226,
    S_LGUI = 227,
    S_RALT = 230
};

struct Keys : ::testing::Test {
    uint8_t keys[VORN_KEY_SLOTS] = {};
    void SetUp() override {
        vorn_config_default();
        vorn_keys_init();
        vornkey_buffer_pos = 0;
        next_press_t = 0;
        last_inactive_time = 0;
        fake_now = 1000;
        hotkeys.clear();
        vorn_set_time_source(fake_clock);
        vorn_set_key_source(keys, VORN_KEY_SLOTS);
        vorn_set_hotkey_hook(record_hotkey);
    }
    void TearDown() override {
        vorn_set_time_source(nullptr);
        vorn_set_key_source(nullptr, 0);
        vorn_set_hotkey_hook(nullptr);
        vorn_config_default();
    }
    // One pass at time t with the given key-downs arriving as events.
    void pass(uint32_t t, std::vector<std::pair<int, int>> downs = {}, const char *text = nullptr) {
        fake_now = t;
        vorn_begin_key_pass();
        for (auto &d : downs) vorn_key_down_event(d.first, d.second);
        if (text) vorn_text_event(text);
        vorn_end_key_pass();
    }
    std::vector<int> queue() {
        std::vector<int> q(vornkey_buffer, vornkey_buffer + vornkey_buffer_pos);
        vornkey_buffer_pos = 0;
        return q;
    }
};

TEST_F(Keys, HeldKeyRepeatsAfter500ThenEvery80FromTheSecondPass) {
    keys[S_A] = 1;
    struct Step {
        uint32_t t;
        int want;
    } steps[] = {
        {1000, 3},                        // pressed on this pass
        {1016, 1},                        // second pass: the timer starts again, at 1516
        {1500, 1}, {1515, 1}, {1516, 3},  // first repeat
        {1530, 1}, {1595, 1}, {1596, 3},  // then every 80 ms
        {1600, 1}, {1676, 3},
    };
    for (const Step &s : steps) {
        pass(s.t);
        EXPECT_EQ(vorn_get_key_state(S_A), s.want) << "at " << s.t;
    }
    keys[S_A] = 0;
    pass(1700);
    EXPECT_EQ(vorn_get_key_state(S_A), 0);
}

TEST_F(Keys, AllHeldKeysTickOnTheSamePass) {
    keys[S_A] = 1;
    pass(1000);
    pass(1016);
    keys[S_2] = 1;  // joins later; restarts the one shared timer
    pass(1200);
    EXPECT_EQ(vorn_get_key_state(S_2), 3);
    pass(1216);
    pass(1716);
    EXPECT_EQ(vorn_get_key_state(S_A), 3);
    EXPECT_EQ(vorn_get_key_state(S_2), 3);
}

TEST_F(Keys, BlockedKeyReadsUpUntilReleasedAndOutOfRangeSlotsAreRefused) {
    keys[S_A] = 1;
    pass(1000);
    EXPECT_EQ(vorn_block_key(S_A), 0);
    pass(1016);
    EXPECT_EQ(vorn_get_key_state(S_A), 0);
    pass(2000);
    EXPECT_EQ(vorn_get_key_state(S_A), 0) << "a repeat does not lift the block";
    keys[S_A] = 0;
    pass(2016);
    keys[S_A] = 1;
    pass(2032);
    EXPECT_EQ(vorn_get_key_state(S_A), 3);

    EXPECT_EQ(vorn_block_key(512), 1);
    EXPECT_EQ(vorn_block_key(-1), 1);
    EXPECT_EQ(vorn_get_key_state(512), 0);
    EXPECT_EQ(vorn_get_key_state(100000), 0);
    EXPECT_EQ(vorn_get_key_state(-7), 0);
}

TEST_F(Keys, PseudoCodesForModifiers) {
    keys[S_LGUI] = 1;  // the command key stands in slot 0
    pass(1000);
    EXPECT_EQ(vorn_get_key_state(-5), 3);
    EXPECT_EQ(vorn_get_key_state(-2), 3);
    EXPECT_EQ(vorn_get_key_state(-4), 0);
    keys[S_LGUI] = 0;
    keys[S_LSHIFT] = 1;
    keys[S_LALT] = 1;
    pass(1016);
    EXPECT_EQ(vorn_get_key_state(-6), 3);
    EXPECT_EQ(vorn_get_key_state(-4), 3);
    EXPECT_EQ(vorn_get_key_state(-5), 0);
    EXPECT_EQ(vorn_get_any_key_down(), S_LSHIFT);
}

TEST_F(Keys, RightAltClearsControlOnEachKeyDown) {
    keys[S_LCTRL] = 1;
    keys[S_RALT] = 1;
    pass(1000, {{S_A, 'a'}});
    EXPECT_EQ(vorn_get_key_state(-5), 0);
    // AltGr+a is not Ctrl+a: only the "typed nothing" mark of the new keys.
    EXPECT_EQ(queue(), std::vector<int>({-1}));
}

TEST_F(Keys, ControlLetterAndDigitGiveTheirCharacters) {
    keys[S_LCTRL] = 1;
    pass(1000, {{S_A, 'a'}, {32, '3'}});
    EXPECT_EQ(queue(), std::vector<int>({'a', '3'}));
}

TEST_F(Keys, CharactersOfSpecialKeysAndTheQueueLimit) {
    pass(1000, {{S_RETURN, 13}, {42, 8}, {41, 27}, {S_TAB, 9}});
    EXPECT_EQ(queue(), std::vector<int>({13, 8, 27, 9}));
    std::vector<std::pair<int, int>> many(40, {S_RETURN, 13});
    pass(1016, many);
    EXPECT_EQ(queue().size(), (size_t)VORN_KEY_QUEUE);
}

TEST_F(Keys, ArrowKeyQueuesMinusOne) {
    keys[S_RIGHT] = 1;
    pass(1000, {{S_RIGHT, VORN_KEYCODE(S_RIGHT)}});
    EXPECT_EQ(queue(), std::vector<int>({-1}));
    pass(1016);
    EXPECT_TRUE(queue().empty()) << "held, no tick";
}

TEST_F(Keys, TabRightAfterRegainingFocusTypesNothing) {
    last_inactive_time = 995;
    pass(1000, {{S_TAB, 9}});
    EXPECT_EQ(queue(), std::vector<int>({-1}));
    pass(1010, {{S_TAB, 9}});
    EXPECT_EQ(queue(), std::vector<int>({9}));
}

TEST_F(Keys, EmulatedUsKeyboard) {
    cconfig.emulate_textinput = 1;
    struct Case {
        int scancode, keycode, shift;
        int want;
    } cases[] = {
        {S_2, '2', 1, '@'}, {S_A, 'a', 1, 'a'},  {S_A, 'a', 0, 'a'}, {39, '0', 1, ')'},
        {45, '-', 1, '_'},  {52, '\'', 0, '\''}, {52, '\'', 1, '"'}, {49, '\\', 1, '|'},
        {53, '`', 0, '`'},  {44, ' ', 0, ' '},   {56, '/', 1, '?'},
    };
    uint32_t t = 1000;
    for (const Case &c : cases) {
        keys[S_LSHIFT] = (uint8_t)c.shift;
        pass(t += 16, {{c.scancode, c.keycode}}, "x");  // the platform's text is ignored
        EXPECT_EQ(queue(), std::vector<int>({c.want})) << "scancode " << c.scancode << " shift " << c.shift;
    }
}

TEST_F(Keys, AltReturnTogglesFullscreenOncePerPress) {
    keys[S_LALT] = 1;
    keys[S_RETURN] = 1;
    pass(1000, {{S_RETURN, 13}});
    EXPECT_EQ(hotkeys, std::vector<int>({1}));
    EXPECT_EQ(queue(), std::vector<int>({-1})) << "the 13 is not queued";
    pass(1016, {{S_RETURN, 13}});  // the platform's own repeat
    EXPECT_EQ(hotkeys, std::vector<int>({1}));
}

TEST_F(Keys, F11AndAltF4WorkOnTheKeyItself) {
    keys[S_F11] = 1;
    pass(1000, {{S_F11, VORN_KEYCODE(S_F11)}});
    pass(1016, {{S_F11, VORN_KEYCODE(S_F11)}});
    EXPECT_EQ(hotkeys, std::vector<int>({1}));
    keys[S_F11] = 0;
    pass(1032);
    keys[S_F11] = 1;
    pass(1048, {{S_F11, VORN_KEYCODE(S_F11)}});
    EXPECT_EQ(hotkeys, std::vector<int>({1, 1}));
    hotkeys.clear();
    keys[S_F11] = 0;
    keys[S_LALT] = 1;
    keys[S_F4] = 1;
    pass(1064, {{S_F4, VORN_KEYCODE(S_F4)}});
    EXPECT_EQ(hotkeys, std::vector<int>({2}));
}

TEST_F(Keys, CtrlOneFlipsFpsAndTypesNothingEvenWithTheDesktopsText) {
    keys[S_LCTRL] = 1;
    keys[S_1] = 1;
    pass(1000, {{S_1, '1'}}, "1");
    EXPECT_EQ(cconfig.show_fps, 1);
    EXPECT_EQ(vorn_get_key_state(S_1), 0) << "slot 30 reads 0 for the rest of the pass";
    EXPECT_EQ(queue(), std::vector<int>({-1})) << "no '1' from the key nor from the text";
    pass(1016);
    EXPECT_EQ(vorn_get_key_state(S_1), 3) << "newly pressed on the next pass";
}

TEST_F(Keys, TextInputOutsideChordsIsQueued) {
    pass(1000, {}, "q");
    pass(1016, {}, "\xC3\xA9");  // more than one byte: ignored
    keys[S_RALT] = 1;
    pass(1032, {}, "@");  // AltGr still types
    EXPECT_EQ(queue(), std::vector<int>({'q', '@'}));
}

TEST_F(Keys, FullPumpReadsPlatformEvents) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    cconfig.foreground_sleep_ms = 0;
    cconfig.background_sleep_ms = 0;
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_TEXTINPUT;
    strcpy(e.text.text, "z");
    SDL_PushEvent(&e);
    SDL_zero(e);
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = 3;
    SDL_PushEvent(&e);
    int wheel = vorn_state.wheel_y;
    vorn_handle_system_messages();
    EXPECT_EQ(queue(), std::vector<int>({'z'}));
    EXPECT_EQ(vorn_state.wheel_y, wheel + 3);
    EXPECT_EQ(vorn_state.last_wheel_y, wheel + 3);
    vorn_state.wheel_y = vorn_state.last_wheel_y = 0;
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

// Without a window the pass looks at the queue only when the platform's watch
// saw an event arrive: whatever arrives, from this thread or another, is
// still read in the first pass after it.
TEST_F(Keys, WithoutAWindowEveryQueuedEventIsReadInTheNextPass) {
    cconfig.headless = 1;
    cconfig.foreground_sleep_ms = cconfig.background_sleep_ms = 0;
    ASSERT_EQ(vorn_system_init(), 0);
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "dummy");
    auto push_text = [](const char *t) {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_TEXTINPUT;
        strcpy(e.text.text, t);
        SDL_PushEvent(&e);
    };
    vorn_handle_system_messages();  // whatever start-up queued
    queue();
    push_text("a");
    vorn_handle_system_messages();
    EXPECT_EQ(queue(), std::vector<int>({'a'}));
    vorn_handle_system_messages();  // nothing new
    EXPECT_EQ(queue(), std::vector<int>());
    for (int round = 0; round < 20; round++) {
        SDL_Thread *t = SDL_CreateThread(
            [](void *) -> int {
                SDL_Event e;
                SDL_zero(e);
                e.type = SDL_TEXTINPUT;
                strcpy(e.text.text, "b");
                SDL_PushEvent(&e);
                return 0;
            },
            "pusher", nullptr);
        SDL_WaitThread(t, nullptr);
        vorn_handle_system_messages();
        EXPECT_EQ(queue(), std::vector<int>({'b'})) << "round " << round;
    }
    SDL_Quit();
}

// With no window nothing has the focus; headless (-x) keeps the foreground
// sleep all the same, so a cart run without a display is not slowed down.
TEST(PumpSleep, HeadlessTakesTheForegroundSleep) {
    vorn_config_default();
    cconfig.foreground_sleep_ms = 7;
    cconfig.background_sleep_ms = 50;
    cconfig.headless = 1;
    EXPECT_EQ(vorn_pass_sleep_ms(), 7);
    cconfig.headless = 0;
    EXPECT_EQ(vorn_pass_sleep_ms(), 50);
    cconfig.background_sleep_ms = 900;
    EXPECT_EQ(vorn_pass_sleep_ms(), 200);
    vorn_config_default();
}

// The pass's sleep waits for the next pass; the pass that asks the program to end (a quit,
// a cart under -x that has finished) has none, so the events are read and it returns.
TEST_F(Keys, ThePassThatEndsTheProgramDoesNotSleep) {
    cconfig.headless = 1;
    vorn_quit = 0;  // a run of the main loop before this one leaves it set
    ASSERT_EQ(vorn_system_init(), 0);
    auto pass_ms = [](int sleep_ms) {
        cconfig.foreground_sleep_ms = cconfig.background_sleep_ms = sleep_ms;
        auto t0 = std::chrono::steady_clock::now();
        vorn_handle_system_messages();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    EXPECT_GE(pass_ms(20), 20.0);
    vorn_quit = 1;
    EXPECT_LT(pass_ms(200), 200.0);  // a sleep would take all of it
    vorn_quit = 0;
    SDL_Quit();
}

TEST_F(Keys, RightMouseKeyTurnsALeftClickIntoARightClick) {
    cconfig.rmb_key = S_LALT;
    pass(1000);
    EXPECT_EQ(vorn_map_mouse_buttons(1, 0, 0), 1);
    keys[S_LALT] = 1;
    pass(1016);
    EXPECT_EQ(vorn_map_mouse_buttons(1, 0, 0), 2);
    EXPECT_EQ(vorn_map_mouse_buttons(1, 1, 1), 6) << "right from two sources is still one button";
    cconfig.rmb_key = 9999;  // a bad config slot reads as up
    EXPECT_EQ(vorn_map_mouse_buttons(1, 0, 0), 1);
}

TEST(MouseMapping, PictureRectangleToBackPagePixels) {
    int x = -5, y = -5;
    vorn_map_mouse_position(34 + 256, 14 + 4, 34, 14, 512, 512, 128, 128, &x, &y);
    EXPECT_EQ(x, 64);
    EXPECT_EQ(y, 1);
    vorn_map_mouse_position(0, 0, 34, 14, 512, 512, 128, 128, &x, &y);
    EXPECT_EQ(x, -8);
    EXPECT_EQ(y, -3);
    // A rectangle with no area leaves the outputs alone instead of dividing by 0.
    x = 7, y = 9;
    vorn_map_mouse_position(10, 10, 0, 0, 0, 512, 128, 128, &x, &y);
    vorn_map_mouse_position(10, 10, 0, 0, 512, 0, 128, 128, &x, &y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 9);
}

TEST(KeyNames, BuiltFromScancodesInCapitals) {
    vorn_build_key_names();
    EXPECT_STREQ(vorn_key_name[4], "A");
    EXPECT_STREQ(vorn_key_name[40], "RETURN");
    EXPECT_STREQ(vorn_key_name[0], "");
}

TEST(Controllers, MappingFileIsCreatedInAFreshHomeOnly) {
    vorn_config_default();
    fw_temp_home tmp("pads");
    ASSERT_FALSE(tmp.dir.empty());
    std::string home = tmp.dir + "/home";
    snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    add_sdl_controllers();
    std::ifstream f(home + "/sdl_controllers.txt");
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), "// add SDL2 game controller mappings to this file\n");
    char beside[VORN_PATH_MAX];
    vorn_prefix_with_program_path("sdl_controllers.txt", beside);
    EXPECT_NE(access(beside, F_OK), 0) << "the file beside the program is never created";

    // A user line is read, a bad one is refused without harm.
    std::ofstream(home + "/sdl_controllers.txt")
        << "  03000000aa0000000600000010010000,Test Pad,a:b0,b:b1,platform:Linux,  \n"
        << "not a mapping\n"
        << std::string(3000, 'x') << "\n";
    add_sdl_controllers();
    char *m = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString("03000000aa0000000600000010010000"));
    ASSERT_NE(m, nullptr);
    EXPECT_NE(strstr(m, "Test Pad"), nullptr);
    SDL_free(m);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    vorn_config_default();
}

// A mapping file that is a FIFO is neither read nor created in its place (an
// open for writing would wait for a reader): the start goes on, with a line
// in the log.
TEST(Controllers, MappingFileThatIsNoRegularFileIsLeftAlone) {
    vorn_config_default();
    fw_temp_home tmp("padfifo");
    ASSERT_FALSE(tmp.dir.empty());
    snprintf(cconfig.home, sizeof cconfig.home, "%s", tmp.dir.c_str());
    std::string fifo = tmp.path("sdl_controllers.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fw_guarded g = fw_run_guarded([&] {
        vorn_state.log_file = stderr;
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return 2;
        add_sdl_controllers();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        return 0;
    });
    EXPECT_TRUE(g.finished) << "the start blocked on the mapping file";
    EXPECT_EQ(g.result, 0);
    EXPECT_NE(g.err.find("not a regular file"), std::string::npos) << g.err;
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    vorn_config_default();
}

}  // namespace

namespace {

// A game controller attached through SDL's virtual joystick driver: its
// d-pad reaches the button mask as buttons 11 to 14 (up, down, left,
// right), each only once it has been seen released, as every button.
TEST(Controllers, VirtualControllersDpadIsReportedOnceSeenReleased) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_EQ(index, 0) << SDL_GetError();
    SDL_Joystick *pad = SDL_JoystickOpen(index);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    ASSERT_TRUE(SDL_IsGameController(index));
    auto buttons = [&](std::vector<int> down) {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; b++) SDL_JoystickSetVirtualButton(pad, b, 0);
        for (int b : down) SDL_JoystickSetVirtualButton(pad, b, 1);
        SDL_JoystickUpdate();
        int x = 0, y = 0, mask = 0;
        vorn_get_joystick(0, &x, &y, &mask);
        return mask;
    };
    // Held from the start: nothing until it is let go once.
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    SDL_JoystickUpdate();
    ASSERT_EQ(vorn_joystick_init(), 0);
    EXPECT_EQ(buttons({SDL_CONTROLLER_BUTTON_DPAD_LEFT}), 0);
    EXPECT_EQ(buttons({}), 0);
    const struct {
        int button, bit;
    } dpad[] = {{SDL_CONTROLLER_BUTTON_DPAD_UP, 1 << 11},
                {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1 << 12},
                {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1 << 13},
                {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1 << 14}};
    for (const auto &d : dpad) EXPECT_EQ(buttons({d.button}), d.bit) << "button " << d.button;
    EXPECT_EQ(buttons({SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_A}), (1 << 11) | 1);
    vorn_joystick_exit();
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
}

}  // namespace
