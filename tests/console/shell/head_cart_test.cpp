// The head cart of the built data pod, whole: its pause menu installs the
// demos, its screen then offers them, and a demo it starts leads back to it
// through the pause menu.
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "console/machine/machine.h"
#include "console/shell/run_chain.h"
#include "console/shell/shell.h"
#include "console/shell/shell_ui.h"
#include "framework/platform/input.h"
#include "tests/console/harness.h"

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
        HarnessTest::TearDown();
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
};

TEST_F(HeadCart, InstalledDemosArePlayedAndThePauseMenuLeadsBack) {
    if (!harness_start_head(h)) GTEST_SKIP() << "no head cart in the built data pod";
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

}  // namespace
