// The console's config.txt block and command-line options.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "console/browser/kurio.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/config.h"
#include "framework/stream.h"

namespace {

// Both records are zeroed before the defaults go in; the other order would wipe the defaults.
// Paths stay empty, so a test that needs them sets them itself.
void reset_records() {
    memset(&pstate, 0, sizeof pstate);
    memset(&app, 0, sizeof app);
    set_default_app_config();
    kurio_load_config_line("kurio_server https://carts.zento.example");  // as a fresh start has it
}

std::string saved_block() {
    cbuffer *b = vorn_create_buffer(0);
    zento_save_config(b);
    // The string is built from the buffer's length, so it needs no terminator. It is a copy, which
    // is why the buffer can be destroyed before returning.
    std::string text((const char *)b->data, (size_t)b->length);
    vorn_destroy_buffer(b);
    return text;
}

// Feeds the text to the load hook line by line, without line breaks, as the
// framework's reader does.
void load_block(const std::string &text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) zento_load_config(line.c_str());
}

// Compared byte for byte, so blank lines and the space that ends the button_keys line count too.
// That line holds 13 numbers, seven for player 0 and six for player 1.
const char *const default_block =
    "version 0.1.11d\n"
    "\n"
    "\n"
    "// Location of zento's root folder\n"
    "root_path /home/u/.local/share/zento/carts/\n"
    "\n"
    "\n"
    "// Location of cartridge save data\n"
    "cdata_path /home/u/.local/share/zento/cdata/\n"
    "\n"
    "\n"
    "// Specify which player index joystick control begins at (0..7)\n"
    "joystick_index 0\n"
    "\n"
    "\n"
    "// Custom keyboard scancodes for buttons. player0 0..6, player1 0..5\n"
    "button_keys 0 0 0 0 0 0 0 0 0 0 0 0 0 \n"
    "\n"
    "// Play notes as they are plotted in frequency mode\n"
    "live_notes 0\n"
    "\n"
    "// iff 1: when using keyboard cursor, snap to closest pixel / map cel\n"
    "cursor_snap 0\n"
    "\n"
    "// maximum length of gif in seconds (1..120, default 8)\n"
    "gif_len 8\n"
    "\n"
    "// 0 classic  1 dark blue background in code editor\n"
    "gui_theme 0\n"
    "\n"
    "// scale of screenshots and gifs // 2 means 256x256\n"
    "screenshot_scale 3\n"
    "gif_scale 2\n"
    "\n"
    "// when 1 can enter glyphs using shift-A..Z\n"
    "shift_glyphs 1\n"
    "\n"
    "// 0 for off. 1 to notify whenever unsaved changes are backed up\n"
    "show_backup_messages 1\n"
    "\n"
    "// 0 for off. 1 to allow control of a cart's framerate due to host machine's cpu capacity "
    "(recommended)\n"
    "host_framerate_control 1\n"
    "\n"
    "// Address of the cart server\n"
    "kurio_server https://carts.zento.example\n"
    "\n";

TEST(ConsoleConfig, DefaultBlockIsWrittenExactly) {
    reset_records();
    strcpy(pstate.root_path, "/home/u/.local/share/zento/carts/");
    strcpy(pstate.cdata_path, "/home/u/.local/share/zento/cdata/");
    EXPECT_EQ(saved_block(), default_block);
}

// Each option set here differs from its default, for example gif_len 30 against 8 and shift_glyphs
// 0 against 1. A key that was not written, or not read back, would therefore show up as the
// default value. The space in root_path checks that a path is not cut at a blank.
TEST(ConsoleConfig, RoundTrip) {
    reset_records();
    strcpy(pstate.root_path, "/data/my carts/");
    strcpy(pstate.cdata_path, "/data/save/");
    app.joystick_index = 2;
    // Gives 4, 7, 10 and so on, all different, so a list that came back shifted or in another
    // order would fail the comparison.
    for (int i = 0; i < ZENTO_NUM_BUTTON_KEYS; i++) app.button_keys[i] = 4 + i * 3;
    app.live_notes = 1;
    app.cursor_snap = 1;
    app.gif_len = 30;
    app.gui_theme = 1;
    app.screenshot_scale = 5;
    app.gif_scale = 4;
    app.shift_glyphs = 0;
    app.show_backup_messages = 0;
    app.host_framerate_control = 0;
    // Copies are taken because the reset below wipes both globals before the block is loaded.
    zento_machine want_m = pstate;
    zento_app want_a = app;
    std::string text = saved_block();

    reset_records();
    load_block(text);
    EXPECT_STREQ(pstate.root_path, want_m.root_path);
    EXPECT_STREQ(pstate.cdata_path, want_m.cdata_path);
    EXPECT_EQ(memcmp(app.button_keys, want_a.button_keys, sizeof app.button_keys), 0);
    EXPECT_EQ(app.joystick_index, 2);
    EXPECT_EQ(app.live_notes, 1);
    EXPECT_EQ(app.cursor_snap, 1);
    EXPECT_EQ(app.gif_len, 30);
    EXPECT_EQ(app.gui_theme, 1);
    EXPECT_EQ(app.screenshot_scale, 5);
    EXPECT_EQ(app.gif_scale, 4);
    EXPECT_EQ(app.shift_glyphs, 0);
    EXPECT_EQ(app.show_backup_messages, 0);
    EXPECT_EQ(app.host_framerate_control, 0);
    EXPECT_EQ(saved_block(), text) << "saving again gives the same block";
}

// The load hook is a plain function with no context argument, so the lines it receives are
// gathered in this global. It has to be cleared before a load.
std::vector<std::string> recorded_lines;
void record_line(const char *line) { recorded_lines.push_back(line); }

// The framework reads config.txt first and keeps each line whose key begins
// it. A key in both tables would be written twice, the later line winning at
// the next start, and a console key that a framework key begins would never
// reach the console: every line of the console's block, read back through
// the framework's reader, reaches the console whole.
TEST(ConsoleConfig, TheFrameworkTakesNoLineOfTheConsolesBlock) {
    reset_records();
    std::string block = saved_block();
    char tmpl[] = "/tmp/zn_keys_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The final slash matters: the file name is appended directly, and the same string becomes
    // cconfig.home.
    std::string home = std::string(tmpl) + "/";
    FILE *f = fopen((home + "config.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(block.c_str(), f);
    fclose(f);
    // The hook in force is kept and put back after the load; otherwise later config lines would
    // still go to record_line.
    vorn_load_config_func_t saved_hook = vorn_load_config_func;
    vorn_config_default();
    snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
    recorded_lines.clear();
    vorn_set_load_config_func(record_line);
    vorn_config_load();
    vorn_set_load_config_func(saved_hook);
    vorn_config_default();
    std::vector<std::string> written;
    std::istringstream in(block);
    for (std::string line; std::getline(in, line);) written.push_back(line);
    std::string taken;
    size_t r = 0;
    // Walks both lists in step, and r moves on only when a line matches. If A, B, C were written
    // and A, C recorded, B lands in taken and C still matches, so the failure names just the lost
    // line. The full comparison at the end also catches added or altered lines.
    for (const std::string &w : written) {
        if (r < recorded_lines.size() && recorded_lines[r] == w)
            r++;
        else
            taken += w + "\n";
    }
    EXPECT_EQ(taken, "") << "lines of the console's block that the framework took";
    EXPECT_EQ(recorded_lines, written);
    EXPECT_EQ(system(("rm -rf '" + home + "'").c_str()), 0);
}

TEST(ConsoleConfig, PathValues) {
    struct Case {
        const char *line, *want;
    } cases[] = {
        {"root_path /Users/a/carts/", "/Users/a/carts/"},
        {"root_path /Users/a/carts", "/Users/a/"},  // no final separator: last part goes
        {"root_path carts", ""},                    // no separator at all
        {"root_path", ""},
        {"root_path=/x/y/", "/x/y/"},  // the separator is skipped whatever it is
        {"root_path C:\\games\\carts\\", "C:\\games\\carts\\"},
        {"root_path /a/b/\r", "/a/b/"},
    };
    // The value is kept up to and including its last separator, slash or backslash. With "/a/b/\r"
    // the carriage return comes after the last slash, so it is dropped as a last part would be.
    for (const Case &c : cases) {
        reset_records();
        // A filler value shows that a key with no usable path empties the field instead of leaving
        // it as it was.
        strcpy(pstate.root_path, "unchanged");
        zento_load_config(c.line);
        EXPECT_STREQ(pstate.root_path, c.want) << c.line;
    }
    reset_records();
    // The same cut applies to cdata_path, and the root_path check shows that one key does not
    // write the other's field.
    zento_load_config("cdata_path /s/d/x");
    EXPECT_STREQ(pstate.cdata_path, "/s/d/");
    EXPECT_STREQ(pstate.root_path, "");
}

// One reset serves the whole test, so each check builds on the lines before it: gif_len goes to
// 12, survives two lines without a usable number, then becomes -3.
TEST(ConsoleConfig, IntegerValues) {
    reset_records();
    zento_load_config("gif_len 12");
    EXPECT_EQ(app.gif_len, 12);
    zento_load_config("gif_length 40");  // prefix matches, but no number follows the key
    EXPECT_EQ(app.gif_len, 12);
    zento_load_config("gif_len");
    EXPECT_EQ(app.gif_len, 12);
    zento_load_config("gif_len -3");  // taken as given: the console does not clamp
    EXPECT_EQ(app.gif_len, -3);
    zento_load_config("joystick_index 3 // trailing comment");
    EXPECT_EQ(app.joystick_index, 3);
    // The key must begin the line, so a commented-out setting is ignored and gif_len stays -3.
    zento_load_config("// gif_len 99");
    zento_load_config("");
    EXPECT_EQ(app.gif_len, -3);

    // Entries beyond the given numbers are not touched; index 3 still holds the 0 from the reset.
    zento_load_config("button_keys 1 2 3");  // a short list fills what it has
    EXPECT_EQ(app.button_keys[0], 1);
    EXPECT_EQ(app.button_keys[2], 3);
    EXPECT_EQ(app.button_keys[3], 0);
    zento_load_config("version 0.1.11d");  // written only
}

// ---- command line ---------------------------------------------------------

struct Args {
    // Owns the text that argv points into, so an Args must outlive any use of its argv.
    std::vector<std::string> words;
    std::vector<char *> argv;
    explicit Args(std::vector<std::string> w) : words(std::move(w)) {
        // The program name is inserted before any pointer is taken, because inserting can move the
        // strings and leave earlier pointers dangling.
        words.insert(words.begin(), "zento");
        for (auto &s : words) argv.push_back(&s[0]);
        // The closing null pointer is not counted by argc: for one word, argc is 2 and argv has
        // three entries.
        argv.push_back(nullptr);
    }
    int argc() const { return (int)words.size(); }
};

void parse(std::vector<std::string> words) {
    reset_records();
    // headless lives in cconfig, outside the two records that are zeroed. The -x option sets it,
    // so without this line the value would leak into the next parse.
    cconfig.headless = 0;
    Args a(std::move(words));
    process_arguments(a.argc(), a.argv.data());
}

TEST(CommandLine, ExecModeAndCartName) {
    parse({"-width", "640", "-x", "game"});
    EXPECT_EQ(pstate.exec_mode, 1);
    EXPECT_EQ(app.run_flag, 1);
    EXPECT_EQ(cconfig.headless, 1);
    EXPECT_STREQ(app.auto_load_fn, "game") << "640 is the framework's value, not a cart";

    parse({"-exec", "a.zn"});
    EXPECT_EQ(pstate.exec_mode, 1);
    EXPECT_STREQ(app.auto_load_fn, "a.zn");
}

TEST(CommandLine, ParameterText) {
    // -p consumes the word after it, which is why "hello" becomes the parameter and "game" the
    // cart name.
    parse({"-p", "hello", "-x", "game"});
    EXPECT_STREQ(pstate.next_run_param, "hello");
    EXPECT_STREQ(app.auto_load_fn, "game");

    // A parameter that is too long is cut, not refused: 1024 of the 2000 characters remain.
    std::string long_param(2000, 'q');
    parse({"-p", long_param});
    EXPECT_EQ(strlen(pstate.next_run_param), 1024u);
}

TEST(CommandLine, Options) {
    // No bare word is given, so the empty cart name at the end shows that none of the option
    // values was mistaken for one.
    parse({"-run", "-kurio", "-joystick", "2", "-gif_len", "20", "-gui_theme", "1", "-screenshot_scale", "4",
           "-gif_scale", "3", "-gpio_base", "7", "-glitch_test", "5"});
    EXPECT_EQ(app.run_flag, 1);
    EXPECT_EQ(app.kurio_flag, 1);
    EXPECT_EQ(pstate.exec_mode, 0);
    EXPECT_EQ(cconfig.headless, 0);
    EXPECT_EQ(app.joystick_index, 2);
    EXPECT_EQ(app.gif_len, 20);
    EXPECT_EQ(app.gui_theme, 1);
    EXPECT_EQ(app.screenshot_scale, 4);
    EXPECT_EQ(app.gif_scale, 3);
    EXPECT_EQ(app.gpio_base, 7);
    EXPECT_EQ(app.glitch_test_counter, 5);
    EXPECT_STREQ(app.auto_load_fn, "");

    parse({"-gif_len", "abc"});
    EXPECT_EQ(app.gif_len, 0) << "a value that is no number reads 0";
    parse({"-gif_length", "9"});
    EXPECT_EQ(app.gif_len, 8) << "options are compared whole";
}

TEST(CommandLine, FrameworkOptionsAndTheirValuesPassThrough) {
    // The values of -home, -desktop and -headless are skipped along with their options, leaving
    // cart.zn as the only candidate for the cart name.
    parse({"-home", "/tmp/z", "-desktop", "/tmp/d", "-headless", "1", "cart.zn"});
    EXPECT_STREQ(app.auto_load_fn, "cart.zn");
    EXPECT_EQ(pstate.exec_mode, 0);

    parse({"first", "second"});
    EXPECT_STREQ(app.auto_load_fn, "second") << "a later name replaces an earlier one";
}

// Everything from the first shell operator on is ignored. In "a.zn | -x" the -x is never seen, so
// exec_mode stays 0. A word that merely starts with an operator, such as ">out.txt", ends the list
// as well.
TEST(CommandLine, RedirectionEndsTheList) {
    struct Case {
        std::vector<std::string> words;
        const char *name;
        int exec;
    } cases[] = {
        {{"a.zn", "&", "b.zn"}, "a.zn", 0}, {{"a.zn", "|", "-x"}, "a.zn", 0}, {{">out.txt", "-x", "b.zn"}, "", 0},
        {{"-x", "a", "&&", "b"}, "a", 1},   {{"-gif_len", ">", "c"}, "", 0},  // a value word can end it too
    };
    for (const Case &c : cases) {
        parse(c.words);
        EXPECT_STREQ(app.auto_load_fn, c.name) << c.words[0];
        EXPECT_EQ(pstate.exec_mode, c.exec) << c.words[0];
    }
    // With no word left to read, the option is dropped and the default of 8 stays, unlike a value
    // that is no number, which gives 0.
    parse({"-gif_len"});  // an option with no value left
    EXPECT_EQ(app.gif_len, 8);
}

}  // namespace
