// config.txt reading and writing, clamps and the framework options.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "fw_util.h"

namespace {

// The tests run the configuration code against a config.txt in a temporary home and check both the
// global cconfig and the exact bytes written back. The fixture's reset puts defaults into cconfig
// and points it at that home, load_text adds a file load, and args feeds words in as a command
// line. A save takes some keys from cconfig and others from cconfig0, so tests that check saved
// values copy cconfig into cconfig0 first, normally between the file load and the options. The
// load and save hooks are global too, so the fixture clears them around each test.
std::vector<std::string> hook_lines;
void record_line(const char *line) { hook_lines.push_back(line); }
// Runs after the framework has written its own sections, so this line ends up last in the file.
void write_extra(vorn_file *f) { vorn_fprintf_1d(f, "app_key %d\n", 7); }
// _exit ends the process at once without flushing stdio buffers, like a kill in the middle of a
// save. It may only run in a forked child, or it would end the whole test program.
void killed_in_hook(vorn_file *) { _exit(0); }

struct ConfigTest : ::testing::Test {
    // As a member it is built before SetUp and destroyed after TearDown, so the folder exists for
    // as long as cconfig.home names it.
    fw_temp_home home{"config"};
    void SetUp() override {
        hook_lines.clear();
        vorn_set_load_config_func(nullptr);
        vorn_set_save_config_func(nullptr);
        reset();
    }
    void TearDown() override {
        vorn_set_load_config_func(nullptr);
        vorn_set_save_config_func(nullptr);
        vorn_config_default();
    }
    void reset() {
        vorn_config_default();
        // Set after the defaults, so that the temporary folder is the home whatever the defaults
        // put there.
        snprintf(cconfig.home, sizeof cconfig.home, "%s", home.dir.c_str());
    }
    void load_text(const std::string &text) {
        fw_write_file(home.path("config.txt"), text);
        // Defaults go in before the load, so a key missing from the text has its default and not a
        // value from an earlier load.
        reset();
        vorn_config_load();
    }
    // Options are applied on top of the current cconfig without a reset, so successive calls add
    // up.
    static void args(std::vector<const char *> words) {
        words.insert(words.begin(), "zento");
        vorn_process_arguments((int)words.size(), (char **)words.data());
    }
};

// The whole file as the framework writes it, with the given values in key
// order: window_size, screen_size, show_fps, windowed, window_position,
// frameless, fullscreen_method, foreground_sleep_ms, background_sleep_ms,
// sessions, rmb_key, emulate_textinput, desktop_path, sound_volume,
// music_volume, mix_buffer_size.
std::string expected_file(const char *title, std::vector<const char *> v) {
    EXPECT_EQ(v.size(), 16u);
    // EXPECT_EQ does not stop the function, so the list is padded to keep v[0] to v[15] valid when
    // the count is wrong.
    v.resize(16, "");
    char buf[8192];
    snprintf(
        buf, sizeof buf,
        "// - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n"
        "// Configuration for %s\n// \n"
        "// config.txt is read on startup and saved on exit.\n"
        "// To generate the default config.txt, delete this file.\n// \n"
        "// - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n"
        "\n\n// :: Video Settings\n\n"
        "window_size %s // window width, height\n"
        "screen_size %s // screen width, height (stretched to window) \n"
        "show_fps %s // Draw frames per second in the corner\n"
        "\n\n// :: Window Settings\n\n"
        "windowed %s // 1 to start up in windowed mode\n"
        "window_position %s // x and y position of window, or -1, -1 to let the window manager decide\n"
        "frameless %s // 1 to use a window with no frame\n"
        "fullscreen_method %s // 0 maximized window (linux)  1 borderless desktop-sized window  2 fullscreen\n"
        "\n\n// :: System Settings\n\n"
        "foreground_sleep_ms %s // number of milliseconds to sleep each frame. Try 10 to conserve battery power\n\n"
        "background_sleep_ms %s // number of milliseconds to sleep each frame when running in the background\n\n"
        "sessions %s // number of times program has been run\n\n"
        "// (scancode) hold this key down and left-click to simulate right-click\n"
        "rmb_key %s // 0 for none  226 for LALT\n\n"
        "// 0:off  1: ignore SDL_TEXTINPUT and use SDL_GetKeyboardState instead (mapped to a US layout)\n"
        "emulate_textinput %s \n\n"
        "// Desktop for saving screenshots etc. Defaults to $HOME/Desktop\n"
        "desktop_path %s\n\n"
        "\n\n// :: Audio Settings\n\n"
        "sound_volume %s // 0..256\n"
        "music_volume %s // 0..256\n"
        "mix_buffer_size %s // usually 1024. Try 2048 if you get choppy sound\n"
        "\n\n// :: \n\n",
        title, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
    return buf;
}

// The live window mode, which the saved windowed line takes, for as long as
// it lives.
struct WindowMode {
    // Initialised before the constructor body runs, so it holds the mode from before the change.
    int saved = vorn_screen_mode;
    explicit WindowMode(int mode) { vorn_screen_mode = mode; }
    ~WindowMode() { vorn_screen_mode = saved; }
};

TEST_F(ConfigTest, DefaultsWrittenExactlyAndReadBack) {
    // Mode 1 makes the saved line read windowed 0.
    WindowMode fullscreen(1);
    // Keys such as window_size are written from cconfig0, which would otherwise still hold what an
    // earlier test left there.
    cconfig0 = cconfig;
    vorn_config_save();
    std::string first = fw_read_file(home.path("config.txt"));
    EXPECT_EQ(
        first,
        expected_file(vorn_state.application_title,
                      {"0 0", "0 0", "0", "0", "-1 -1", "0", "1", "5", "20", "0", "0", "0", "", "256", "256", "1024"}));
    EXPECT_NE(first.find("window_size 0 0 //"), std::string::npos);
    cconfig_t saved = cconfig;

    reset();
    vorn_config_load();
    EXPECT_EQ(cconfig.loaded, 1);
    // The loaded flag is the one difference expected between the saved defaults and what the file
    // gives back.
    saved.loaded = 1;
    // Compares the whole record, so a field that a save and load fail to carry over shows up
    // without being named here.
    EXPECT_EQ(memcmp(&saved, &cconfig, sizeof saved), 0);
    cconfig0 = cconfig;
    vorn_config_save();
    EXPECT_EQ(fw_read_file(home.path("config.txt")), first);
}

// Every saved key with a value other than its default, changed again after
// the load as the second option pass and the running program change them:
// each line is written from its own copy, the option keys from the file as
// loaded (cconfig0), the live ones from cconfig.
TEST_F(ConfigTest, ChangedValuesRoundTrip) {
    load_text("window_size 640 480\nscreen_size 128 128\nshow_fps 1\nwindowed 1\nwindow_position 10 20\n"
              "frameless 1\nfullscreen_method 2\nforeground_sleep_ms 7\nbackground_sleep_ms 30\n"
              "sessions 41\nrmb_key 226\nemulate_textinput 1\ndesktop_path /tmp/desk\n"
              "sound_volume 100\nmusic_volume 200\nmix_buffer_size 2048\n");
    // Freezes the values as loaded. The options below change only cconfig, so each written line
    // shows which copy it came from.
    cconfig0 = cconfig;
    const char *options[][2] = {{"-width", "320"},
                                {"-height", "200"},
                                {"-show_fps", "0"},
                                {"-frameless", "0"},
                                {"-fullscreen_method", "1"},
                                {"-foreground_sleep_ms", "3"},
                                {"-background_sleep_ms", "9"},
                                {"-emulate_textinput", "0"},
                                {"-desktop", "/tmp/d2"},
                                {"-sound", "10"},
                                {"-music", "20"},
                                {"-mix_buffer_size", "4096"}};
    for (auto &o : options) args({o[0], o[1]});
    cconfig.screen_size[0] = cconfig.screen_size[1] = 64;
    cconfig.window_position[0] = 30;
    cconfig.window_position[1] = 40;
    cconfig.sessions = 42;
    cconfig.rmb_key = 0;
    WindowMode fullscreen(1);
    vorn_config_save();
    std::string text = fw_read_file(home.path("config.txt"));
    // Six lines follow the live cconfig: window_position, fullscreen_method, sessions, both
    // volumes and mix_buffer_size. The windowed line follows the window mode, and the rest keep
    // the loaded values: rmb_key is still 226 although cconfig now has 0, while sound_volume is 10
    // and not the loaded 100.
    EXPECT_EQ(text,
              expected_file(vorn_state.application_title,
                            {"640 480", "128 128", "1", "0", "30 40", "1", "1", "7", "30", "42", "226", "1",
                             "/tmp/desk", "10", "20", "4096"}));
    // Read back, every value comes again: saved once more, the file is the same.
    reset();
    vorn_config_load();
    cconfig0 = cconfig;
    vorn_config_save();
    EXPECT_EQ(fw_read_file(home.path("config.txt")), text);
}

TEST_F(ConfigTest, FileValuesAreClamped) {
    // Volumes and sleep times move to the nearest bound (999 becomes 256, 250 becomes 200), but a
    // mix_buffer_size out of range falls back to 1024 from either side, so 100 does not become
    // 512.
    struct {
        const char *line;
        int32_t cconfig_t::*field;
        int32_t value;
    } cases[] = {
        {"mix_buffer_size 100", &cconfig_t::mix_buffer_size, 1024},
        {"mix_buffer_size 9000", &cconfig_t::mix_buffer_size, 1024},
        {"mix_buffer_size 512", &cconfig_t::mix_buffer_size, 512},
        {"mix_buffer_size 0", &cconfig_t::mix_buffer_size, 1024},
        {"sound_volume 999", &cconfig_t::sound_volume, 256},
        {"sound_volume -5", &cconfig_t::sound_volume, 0},
        {"music_volume 300", &cconfig_t::music_volume, 256},
        {"foreground_sleep_ms 250", &cconfig_t::foreground_sleep_ms, 200},
        {"background_sleep_ms -1", &cconfig_t::background_sleep_ms, 0},
        {"sound_volume x", &cconfig_t::sound_volume, 256},  // unreadable: unchanged
    };
    for (auto &c : cases) {
        load_text(std::string(c.line) + "\n");
        // Member access binds tighter than .*, so this reads the cconfig field that the case
        // points to.
        EXPECT_EQ(cconfig.*c.field, c.value) << c.line;
    }
    // Saved as clamped.
    load_text("mix_buffer_size 100\n");
    cconfig0 = cconfig;
    vorn_config_save();
    // The leading newline ties the match to the start of a line, and the trailing " //" ends the
    // number, so 10240 would not match.
    EXPECT_NE(fw_read_file(home.path("config.txt")).find("\nmix_buffer_size 1024 //"), std::string::npos);
}

TEST_F(ConfigTest, OptionsAreTakenAsGiven) {
    // The same 100 that a file load turns into 1024 is kept when it comes from the command line,
    // and is saved that way.
    args({"-mix_buffer_size", "100"});
    EXPECT_EQ(cconfig.mix_buffer_size, 100);
    cconfig0 = cconfig;
    vorn_config_save();
    EXPECT_NE(fw_read_file(home.path("config.txt")).find("\nmix_buffer_size 100 //"), std::string::npos);

    reset();
    args({"-sound", "300", "-mix_buffer_size", "0"});
    EXPECT_EQ(cconfig.sound_volume, 256);  // volumes are clamped like the file's
    args({"-music", "999"});
    EXPECT_EQ(cconfig.music_volume, 256);
    EXPECT_EQ(cconfig.mix_buffer_size, 0);
    reset();
    args({"-sound", "-music", "10"});  // the pending option is replaced
    EXPECT_EQ(cconfig.sound_volume, 256);
    EXPECT_EQ(cconfig.music_volume, 10);
    reset();
    // Two numbers fill only x and y; the last two entries then read 4096.
    args({"-draw_rect", "10,20"});
    EXPECT_EQ(cconfig.draw_rect[0], 10);
    EXPECT_EQ(cconfig.draw_rect[1], 20);
    EXPECT_EQ(cconfig.draw_rect[2], 4096);
    EXPECT_EQ(cconfig.draw_rect[3], 4096);
    reset();
    // The timeout is held to 1..240, so 0 becomes 1 and 1000 becomes 240.
    args({"-timeout", "0"});
    EXPECT_EQ(cconfig.timeout, 1);
    args({"-timeout", "1000"});
    EXPECT_EQ(cconfig.timeout, 240);
    // The 0 after -headless does not switch it off: its presence is enough, and the options after
    // it are still read.
    args({"-headless", "0", "-width", "800", "-height", "600", "-windowed", "1"});
    EXPECT_EQ(cconfig.headless, 1);
    EXPECT_EQ(cconfig.window_size[0], 800);
    EXPECT_EQ(cconfig.window_size[1], 600);
    EXPECT_EQ(cconfig.windowed, 1);
    // A shell redirection or pipe word ends the option scan, so the second -width is not seen. The
    // next call starts with one and leaves the width at 5.
    args({"-width", "5", ">", "-width", "9"});
    EXPECT_EQ(cconfig.window_size[0], 5);
    args({"|", "-width", "9"});
    EXPECT_EQ(cconfig.window_size[0], 5);
    // Plain words before or after an option do not stop the scan.
    args({"cart.zn", "-width", "11", "cart2.zn"});
    EXPECT_EQ(cconfig.window_size[0], 11);
    args({"-desktop", "/d/e", "-home", "/h/o"});
    EXPECT_STREQ(cconfig.desktop_path, "/d/e");
    EXPECT_STREQ(cconfig.home, "/h/o");
    // At 2001 characters the path is too long for cconfig.home. No reset comes before this call,
    // so the /h/o set above must still be there.
    std::string huge = "/" + std::string(2000, 'x');
    args({"-home", huge.c_str()});
    EXPECT_STREQ(cconfig.home, "/h/o");  // refused, never cut into another folder
}

TEST_F(ConfigTest, CommandLineWinsButFileValueIsSaved) {
    fw_write_file(home.path("config.txt"), "window_size 640 480\n");
    reset();
    vorn_config_load();
    // This copy has to come before the option: taken after it, cconfig0 would hold the 800 and the
    // save would lose the user's 640.
    cconfig0 = cconfig;
    args({"-width", "800"});
    EXPECT_EQ(cconfig.window_size[0], 800);
    vorn_config_save();
    EXPECT_NE(fw_read_file(home.path("config.txt")).find("window_size 640 480 //"), std::string::npos);
}

TEST_F(ConfigTest, HooksSeeUnknownLinesAndAppend) {
    vorn_set_load_config_func(record_line);
    vorn_set_save_config_func(write_extra);
    // The hook gets comments, blank lines and unknown keys with the line ending removed, including
    // the \r. Known keys are not passed on. One video_mode line sets both window_size and
    // screen_size, and spaces around the desktop_path value are dropped.
    load_text("// comment\n\nwindowed 1\ncdata_path /x\r\nvideo_mode 320 200\ndesktop_path     /Users/a/Desktop   \n");
    EXPECT_EQ(hook_lines, (std::vector<std::string>{"// comment", "", "cdata_path /x"}));
    EXPECT_EQ(cconfig.window_size[0], 320);
    EXPECT_EQ(cconfig.screen_size[1], 200);
    EXPECT_STREQ(cconfig.desktop_path, "/Users/a/Desktop");
    cconfig0 = cconfig;
    vorn_config_save();
    std::string text = fw_read_file(home.path("config.txt"));
    // The text "app_key 7" and its newline are exactly 10 characters, so this checks that the
    // hook's output ends the file.
    EXPECT_EQ(text.substr(text.size() - 10), "app_key 7\n");
}

// A save that dies or fails part way (the process killed at exit, the disk
// full) leaves the config.txt of before whole; the next save goes through.
TEST_F(ConfigTest, InterruptedSaveKeepsTheOldFile) {
    struct {
        const char *what;
        bool kill;          // the process ends inside the save
        rlim_t size_limit;  // else writes fail past this many bytes
    } cases[] = {{"killed during the write", true, RLIM_INFINITY}, {"write fails half way", false, 300}};
    for (auto &c : cases) {
        // The 77 differs from the 256 in cconfig, so the volume in the file tells whether the old
        // text or a new save is there.
        const std::string old_text = "windowed 1\nsound_volume 77\n";
        fw_write_file(home.path("config.txt"), old_text);
        // The hook, signal setting and size limit below change only the child, so the parent can
        // save normally afterwards.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.kill) vorn_set_save_config_func(killed_in_hook);
            // By default SIGXFSZ kills the process at the limit. Ignored, it lets the write return
            // an error, which is the failure this case needs.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {c.size_limit, c.size_limit};
            setrlimit(RLIMIT_FSIZE, &lim);
            vorn_config_save();
            // Leaves without running the fixture's destructor, which would delete the temporary
            // home while the parent still uses it.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(fw_read_file(home.path("config.txt")), old_text) << c.what;
        // Only a save that fails and returns can remove its temporary file; a killed one has no
        // chance to.
        if (!c.kill) {
            EXPECT_EQ(access(home.path("config.txt.tmp").c_str(), F_OK), -1) << c.what << ": no half file left";
        }

        vorn_config_save();
        EXPECT_NE(fw_read_file(home.path("config.txt")).find("sound_volume 256 //"), std::string::npos) << c.what;
        EXPECT_EQ(access(home.path("config.txt.tmp").c_str(), F_OK), -1) << c.what << ": a stale half file goes";
    }
}

TEST_F(ConfigTest, NoFileLeavesDefaults) {
    reset();
    // A load that clamped would turn 5 into 1024, so the 5 shows whether the clamp ran.
    cconfig.mix_buffer_size = 5;
    vorn_config_load();
    EXPECT_EQ(cconfig.loaded, 0);
    EXPECT_EQ(cconfig.mix_buffer_size, 5);  // nothing read, nothing clamped
}

TEST_F(ConfigTest, LongLinesSplit) {
    vorn_set_load_config_func(record_line);
    std::string line(300, 'q');
    load_text(line + "\n");
    ASSERT_EQ(hook_lines.size(), 2u);
    // A long line reaches the hook in pieces of at most 254 characters: 254 + 46 = 300, with the
    // newline in neither.
    EXPECT_EQ(hook_lines[0].size(), 254u);
    EXPECT_EQ(hook_lines[1].size(), 46u);
}

}  // namespace
