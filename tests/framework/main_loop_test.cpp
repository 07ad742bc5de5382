// Start-up, the main loop and shut-down, driven through a small application.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "fw_util.h"

// The application callbacks of this test program, handed to the main loop in
// place of the console's.
namespace app {
int passes = 0;
int quit_after = 1;
int quit_in_init = 0;
int exit_calls = 0;
int nested_exit_result = -1;
int made_pod = 0;
std::vector<std::string> hook_lines;
}  // namespace app

static void app_load_line(const char *line) { app::hook_lines.push_back(line); }
static void app_save(vorn_file *f) { vorn_fprintf_1s(f, "app_setting %s\n", "on"); }

static int test_main_init(int, char **) {
    vorn_set_application_title("zntest");
    vorn_set_load_config_func(app_load_line);
    vorn_set_save_config_func(app_save);
    vorn_init();
    vorn_set_application_title("ignored");
    if (app::made_pod) {
        cpod *p = vorn_create_pod(0);  // made and destroyed: the count is back to 0
        vorn_destroy_pod(p);
    }
    if (app::quit_in_init) vorn_quit = 1;
    return 0;
}

static int test_main_update() {
    app::passes++;
    if (app::passes >= app::quit_after) vorn_quit = 1;
    return 0;
}

static int test_main_draw() { return 0; }

static int test_main_exit() {
    app::exit_calls++;
    app::nested_exit_result = vorn_exit();  // returns at once
    return 0;
}

namespace {

struct MainLoopTest : ::testing::Test {
    fw_temp_home home{"main"};
    vorn_app_funcs_t saved_funcs = vorn_app_funcs;
    void SetUp() override {
        vorn_app_funcs = {test_main_init, test_main_update, test_main_draw, test_main_exit};
        app::passes = 0;
        app::quit_after = 1;
        app::quit_in_init = 0;
        app::exit_calls = 0;
        app::nested_exit_result = -1;
        app::made_pod = 0;
        app::hook_lines.clear();
    }
    void TearDown() override {
        vorn_quit = 0;  // every run ends with it set
        vorn_app_funcs = saved_funcs;
        vorn_set_load_config_func(nullptr);
        vorn_set_save_config_func(nullptr);
    }
    int run() {
        std::string h = home.dir;
        const char *argv[] = {"/opt/zento/zento",     "-home", h.c_str(), "-headless", "1", "-mix_buffer_size", "0",
                              "-foreground_sleep_ms", "0",     nullptr};
        return vorn_main(9, (char **)argv);
    }
    std::vector<std::string> log() { return fw_lines(fw_read_file(home.path("log.txt"))); }
};

// Index of the first line equal to text at or after `from`; -1 if none.
int find_line(const std::vector<std::string> &lines, const std::string &text, int from = 0) {
    for (int i = from; i < (int)lines.size(); i++)
        if (lines[i] == text) return i;
    return -1;
}

TEST_F(MainLoopTest, LogOfOneRun) {
    app::made_pod = 1;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(app::passes, 1);
    auto lines = log();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "vorn_init");
    EXPECT_EQ(lines[1], "  platform: Linux");
    EXPECT_EQ(lines.back(), "ok");
    EXPECT_EQ(lines[lines.size() - 2], "  vorn_items_created: 0");
    // Start-up steps in order, each at the first level.
    int at = 0;
    for (const char *step : {"vorn_system_init", "vorn_reset_timer", "vorn_gui_init", "vorn_keys_init",
                             "vorn_text_init", "vorn_video_init", "vorn_mouse_init", "vorn_joystick_init"}) {
        int i = find_line(lines, std::string("  ") + step, at);
        EXPECT_GT(i, at - 1) << step;
        if (i >= 0) at = i + 1;
    }
    // Shut-down in order.
    int ex = find_line(lines, "vorn_exit");
    ASSERT_GT(ex, 0);
    at = ex;
    for (const char *step : {"cmusic_stop", "vorn_main_exit", "vorn_config_save", "vorn_sound_exit", "vorn_video_exit",
                             "vorn_joystick_exit", "vorn_system_exit", "vorn_items_created: 0"}) {
        int i = find_line(lines, std::string("  ") + step, at);
        EXPECT_GE(i, at) << step;
        if (i >= 0) at = i + 1;
    }
    EXPECT_EQ(find_line(lines, "vorn_exit", ex + 1), -1);  // the nested exit did nothing
    EXPECT_EQ(app::exit_calls, 1);
    EXPECT_EQ(app::nested_exit_result, 0);
    EXPECT_STREQ(vorn_state.application_title, "zntest");  // a title after vorn_init is ignored
    EXPECT_EQ(vorn_inited, 0);
    EXPECT_EQ(vorn_state.log_file, nullptr);
    // The second log gets the same texts; -home keeps it in the home folder
    // too, so that nothing is written beside it.
    auto state = fw_lines(fw_read_file(home.path("zntest.log")));
    ASSERT_GE(state.size(), 2u);
    EXPECT_EQ(state.front(), "vorn_init");
    EXPECT_EQ(state.back(), "ok");
    struct stat st;
    EXPECT_NE(stat((home.dir + "/state/zntest").c_str(), &st), 0) << "nothing in the state folder";
    // The application's lines follow the framework's in config.txt.
    std::string cfg = fw_read_file(home.path("config.txt"));
    EXPECT_EQ(cfg.find("// Configuration for zntest\n"), 59u);
    EXPECT_NE(cfg.find("\n\n// :: \n\napp_setting on\n"), std::string::npos);
}

// Without a home folder of its own the second log lives in the XDG state
// folder, and log.txt in the data folder.
TEST_F(MainLoopTest, WithoutHomeTheSecondLogIsInTheStateFolder) {
    std::string old_home = getenv("HOME") ? getenv("HOME") : "";
    const char *old_data = getenv("XDG_DATA_HOME");
    std::string saved_data = old_data ? old_data : "";
    setenv("HOME", home.dir.c_str(), 1);
    setenv("XDG_DATA_HOME", (home.dir + "/data").c_str(), 1);
    vorn_config_default();
    cconfig.home[0] = 0;
    vorn_argc = 0;
    vorn_argv = nullptr;
    vorn_set_application_title("zntest");
    vorn_console_program();
    vorn_init();
    vorn_exit();
    vorn_console_flag = 0;
    EXPECT_NE(fw_read_file(home.dir + "/state/zntest/zntest.log").find("vorn_init"), std::string::npos);
    EXPECT_NE(fw_read_file(home.dir + "/data/zntest/log.txt").find("vorn_init"), std::string::npos);
    setenv("HOME", old_home.c_str(), 1);
    if (old_data)
        setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST_F(MainLoopTest, SessionsCountUpAndOptionsStayOffTheFile) {
    fw_write_file(home.path("config.txt"), "foreground_sleep_ms 7\n");
    run();
    EXPECT_NE(fw_read_file(home.path("config.txt")).find("\nsessions 1 //"), std::string::npos);
    run();
    std::string cfg = fw_read_file(home.path("config.txt"));
    EXPECT_NE(cfg.find("\nsessions 2 //"), std::string::npos);
    // -foreground_sleep_ms 0 on the command line is not saved over the file's value.
    EXPECT_NE(cfg.find("\nforeground_sleep_ms 7 //"), std::string::npos);
    // -mix_buffer_size 0 is saved as given (it lives in cconfig).
    EXPECT_NE(cfg.find("\nmix_buffer_size 0 //"), std::string::npos);
    // The application saw its own line on the second start.
    EXPECT_NE(std::find(app::hook_lines.begin(), app::hook_lines.end(), "app_setting on"), app::hook_lines.end());
    auto lines = log();
    EXPECT_NE(find_line(lines, "  Found config.txt"), -1);
}

TEST_F(MainLoopTest, QuitDuringStartUpIsDroppedAndTheLoopRunsOnce) {
    app::quit_in_init = 1;
    app::quit_after = 3;
    run();
    EXPECT_EQ(app::passes, 3);
    app::quit_in_init = 0;
    app::quit_after = 0;  // quit asked in the very first pass
    app::passes = 0;
    run();
    EXPECT_EQ(app::passes, 1);
}

TEST_F(MainLoopTest, InitTwiceAndExitWhenNotInited) {
    EXPECT_EQ(vorn_exit(), 0);  // not inited: nothing
    vorn_config_default();
    snprintf(cconfig.home, sizeof cconfig.home, "%s", home.dir.c_str());
    vorn_argc = 0;
    vorn_argv = nullptr;
    // A second vorn_init does nothing: the first log stays whole.
    vorn_set_application_title("zntest");
    vorn_console_program();
    vorn_init();
    int sessions = cconfig.sessions;
    vorn_init();
    EXPECT_EQ(cconfig.sessions, sessions);
    vorn_exit();
    vorn_console_flag = 0;
    auto lines = log();
    EXPECT_EQ(find_line(lines, "vorn_init", 1), -1);
    EXPECT_EQ(find_line(lines, "  vorn_system_init"), -1);  // console program: no platform
}

TEST(MainState, TitlesAndTimer) {
    vorn_set_window_title("a window");
    EXPECT_STREQ(vorn_state.title, "a window");
    vorn_set_window_title(nullptr);
    EXPECT_EQ(vorn_state.title, nullptr);
    std::string long_title(400, 't');
    vorn_set_window_title(long_title.c_str());
    EXPECT_EQ(strlen(vorn_state.window_title), 255u);
    std::string long_argv0(900, 'p');
    vorn_set_argv0(long_argv0.c_str());
    EXPECT_EQ(strlen(vorn_argv0), 511u);
    vorn_start_time = 0xFFFFFFF0u;  // later than any clock reading here
    EXPECT_EQ(vorn_get_elapsed_time(), 0u);
    EXPECT_LE(vorn_start_time, vorn_get_time());
    vorn_set_paused(3);
    EXPECT_EQ(vorn_state.paused, 3);
    vorn_set_paused(0);
}

TEST(MainStateDeathTest, FatalErrorEndsWithFailure) {
    // The text goes to standard output; the death test reads standard error.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            vorn_fatal_error("boom");
        },
        ::testing::ExitedWithCode(1), "\n\n\\*\\* FATAL ERROR: boom\n");
}

}  // namespace
