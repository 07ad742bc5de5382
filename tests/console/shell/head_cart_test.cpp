// The head cart of the built data pod, whole: its pause menu installs the
// demos, its screen then offers them, and a demo it starts leads back to it
// through the pause menu.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <string>

#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "console/shell/run_chain.h"
#include "console/shell/shell.h"
#include "console/shell/shell_ui.h"
#include "engine/lua.h"
#include "framework/graphics/bitmap.h"
#include "framework/graphics/draw.h"
#include "framework/graphics/font.h"
#include "framework/platform/input.h"
#include "tests/console/harness.h"
#include "tests/tools_required.h"

namespace {

enum { K_X = 27, K_ESCAPE = 41, K_DOWN = 81 };

class HeadCart : public HarnessTest {
  protected:
    void SetUp() override {
        memset(vornkey, 0, sizeof vornkey);
        memset(block_vornkey, 0, sizeof block_vornkey);
    }
    void TearDown() override {
        memset(vornkey, 0, sizeof vornkey);
        if (old_cwd[0]) {
            EXPECT_EQ(chdir(old_cwd), 0);
        }
        HarnessTest::TearDown();
    }
    // The working folder (the home, until TearDown) holds a cart file of the
    // head cart's name that sets decoy: the head cart must not be taken from it.
    void put_decoy_in_working_folder() {
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(h.home.c_str()), 0);
        std::ofstream("head.zn") << "zento cartridge\nversion 14\n__lua__\ndecoy = 1\n";
    }
    // A key held for one frame, then a frame with it up.
    void tap(int key) {
        vornkey[key] = key == K_ESCAPE ? 3 : 1;
        harness_frames(h, 1);
        vornkey[key] = 0;
        harness_frames(h, 1);
    }
    std::string cart_name() { return pstate.cart_file_name; }
    int menu_index(const char *label) {
        for (int i = 0; i < app.pause_menu_items; i++)
            if (!strcmp(paused_menu_item[i].label, label)) return i;
        return -1;
    }
    // Opens the pause menu and chooses the entry with the label.
    bool choose(const char *label) {
        tap(K_ESCAPE);
        int i = menu_index(label);
        if (!app.pause_menu_open || i < 0) return false;
        for (int n = 0; n < 30 && app.pause_menu_selection != i; n++) tap(K_DOWN);
        tap(K_X);
        return true;
    }
    bool demo_panel_shown() { return harness_pixel(60, 75) == 6 && harness_pixel(121, 75) == 6; }
    char old_cwd[4096] = "";
};

TEST_F(HeadCart, InstalledDemosArePlayedAndThePauseMenuLeadsBack) {
    if (!harness_start_head(h)) ZN_MISSING_TOOL("no head cart in the built data pod");
    harness_frames(h, 10);
    ASSERT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
    ASSERT_EQ(cart_name(), "head.zn");
    EXPECT_FALSE(demo_panel_shown()) << "no demos offered before they are installed";

    ASSERT_TRUE(choose("install demos"));
    harness_frames(h, 5);
    struct stat st;
    ASSERT_EQ(stat((std::string(pstate.root_path) + "demos/bounce.zn").c_str(), &st), 0);
    EXPECT_TRUE(demo_panel_shown()) << "the installed demos are offered";

    // The second demo, chosen on the screen.
    tap(K_DOWN);
    tap(K_X);
    harness_frames(h, 40);
    ASSERT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
    EXPECT_NE(cart_name().find("demos/tones.zn"), std::string::npos) << cart_name();
    ASSERT_EQ(run_chain_items, 1);

    ASSERT_TRUE(choose("back to zento"));
    harness_frames(h, 30);
    EXPECT_EQ(cart_name(), "head.zn");
    EXPECT_EQ(run_chain_items, 0);
    EXPECT_TRUE(demo_panel_shown()) << "the head cart remembers the installed demos";
    tap(K_ESCAPE);
    ASSERT_TRUE(app.pause_menu_open);
    EXPECT_EQ(menu_index("back to zento"), -1) << "the way back is used up";
}

// "back to zento" goes back to the data pod's head cart, even when the
// working folder holds a file of the head cart's name.
TEST_F(HeadCart, BackToZentoTakesThePodsHeadCartNotAFileOfItsName) {
    if (!harness_start_head(h)) ZN_MISSING_TOOL("no head cart in the built data pod");
    ASSERT_NO_FATAL_FAILURE(put_decoy_in_working_folder());
    harness_frames(h, 10);
    ASSERT_TRUE(choose("install demos"));
    harness_frames(h, 5);
    tap(K_X);  // the first demo
    harness_frames(h, 40);
    ASSERT_EQ(run_chain_items, 1);
    ASSERT_TRUE(choose("back to zento"));
    harness_frames(h, 30);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
    EXPECT_NE(std::string(pitem->code).find("the head cart"), std::string::npos) << pitem->code;
    EXPECT_EQ(harness_global_type("decoy"), LUA_TNIL);
    EXPECT_TRUE(demo_panel_shown());
}

// Ctrl+R in the head cart runs it again as the pod has it: it has no file
// of its own, so a file of its name in the working folder is no change.
TEST_F(HeadCart, CtrlRKeepsThePodsHeadCart) {
    if (!harness_start_head(h)) ZN_MISSING_TOOL("no head cart in the built data pod");
    ASSERT_NO_FATAL_FAILURE(put_decoy_in_working_folder());
    harness_frames(h, 10);
    last_quick_reload_ms = -100000;
    vornkey[224] = 1;  // left Control
    vornkey_buffer[vornkey_buffer_pos++] = 'r';
    harness_frames(h, 1);
    vornkey[224] = 0;
    EXPECT_GT(pstate.reset_glitch_step, 0) << "the reset glitch all the same";
    harness_frames(h, 10);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
    EXPECT_NE(std::string(pitem->code).find("the head cart"), std::string::npos) << pitem->code;
    EXPECT_EQ(harness_global_type("decoy"), LUA_TNIL);
}

// A demo that stops with an error leads back to the head cart with Escape.
TEST_F(HeadCart, EscapeAfterAnErrorInADemoReturnsToTheHeadCart) {
    if (!harness_start_head(h)) ZN_MISSING_TOOL("no head cart in the built data pod");
    harness_frames(h, 10);
    ASSERT_TRUE(choose("install demos"));
    harness_frames(h, 5);
    std::ofstream(std::string(pstate.root_path) + "demos/bounce.zn")
        << "zento cartridge\nversion 14\n__lua__\nfunction _update() t = (t or 0) + 1 "
           "if t > 2 then no_such_function() end end\n";
    tap(K_X);
    for (int i = 0; i < 80 && pstate.machine_mode == ZENTO_MODE_RUNNING; i++) harness_frames(h, 1);
    ASSERT_EQ(pstate.machine_mode, ZENTO_MODE_CONSOLE);
    ASSERT_TRUE(harness_printed(h, "no_such_function"));
    harness_frames(h, 5);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_CONSOLE) << "the report stays";
    tap(K_ESCAPE);
    harness_frames(h, 30);
    EXPECT_EQ(pstate.machine_mode, ZENTO_MODE_RUNNING);
    EXPECT_EQ(cart_name(), "head.zn");
    EXPECT_EQ(run_chain_items, 0);
    EXPECT_TRUE(demo_panel_shown());
}

// "install games" says where the games are and how to get there.
TEST_F(HeadCart, InstallGamesNamesTheWayToTheBrowser) {
    if (!harness_start_head(h)) ZN_MISSING_TOOL("no head cart in the built data pod");
    harness_frames(h, 10);
    ASSERT_TRUE(choose("install games"));
    harness_frames(h, 3);
    vorn_bitmap *want = vorn_create_bitmap(128, 128, 8);
    vorn_clear_bitmap(want);
    vorn_rectfill(want, 0, 119, 127, 127, 2);
    vorn_draw_text_ex(want, "games added: start with -kurio", pstate.font_pod, 2, 121, VORN_TEXT_COL, 10);
    int same = 1;
    for (int y = 119; y < 128; y++)
        for (int x = 0; x < 128; x++) same = same && harness_pixel(x, y) == want->rows[y][x];
    EXPECT_TRUE(same) << "the notice names -kurio";
    vorn_destroy_bitmap(want);
}

}  // namespace
