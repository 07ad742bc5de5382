// Carts through the clipboard: "save @clip" puts the cart's "[cart]" hex text
// there, "load @clip" turns it back into a cart, and any other text the
// clipboard may hold is refused before a file is made from it.
#include <SDL2/SDL.h>

#include <fstream>
#include <string>

#include "console/carts/png_cart.h"
#include "console/machine/api.h"
#include "framework/config.h"
#include "framework/memory.h"
#include "framework/platform/system.h"
#include "tests/console/shell/console_fixture.h"
#include "tests/tools_required.h"

namespace {
// Sends carts through the system clipboard with the console's save and load commands and checks
// that other texts are turned away. The fixture points the console's home at the scratch folder,
// where loading would place its _clip.zn.png file, and puts the real home back afterwards. SDL's
// clipboard needs the video subsystem, so each test first asks whether it started.
class ClipboardCart : public ConsoleTest {
  protected:
    char saved_home[sizeof cconfig.home];
    bool have_clipboard = false;
    void SetUp() override {
        ConsoleTest::SetUp();
        memcpy(saved_home, cconfig.home, sizeof saved_home);
        snprintf(cconfig.home, sizeof cconfig.home, "%s/", dir.c_str());
        have_clipboard = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        text_mode();
    }
    void TearDown() override {
        // SDL counts subsystem starts, so only a start that succeeded is undone.
        if (have_clipboard) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        memcpy(cconfig.home, saved_home, sizeof saved_home);
        ConsoleTest::TearDown();
    }
    std::string clip_file() { return dir + "/_clip.zn.png"; }
    bool clip_file_exists() {
        struct stat st;
        return stat(clip_file().c_str(), &st) == 0;
    }
};
}  // namespace

TEST_F(ClipboardCart, SaveAndLoadThroughTheClipboard) {
    if (!have_clipboard) ZN_MISSING_TOOL("no clipboard");
    set_tab(0, "-- from the clipboard\nprint(1)\n");
    std::string out = call(zn_save, {"@clip"});
    EXPECT_NE(out.find("** saved to clipboard\n"), std::string::npos) << out;
    // The returned text belongs to the caller and is released with vorn_free.
    char *text = vorn_get_clipboard_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(strncmp(text, "[cart]", 6), 0);
    vorn_free(text);

    set_tab(0, "");
    // Both the editor tab and the cart's code are overwritten, so the old text can only come back
    // through the clipboard.
    strcpy(pitem->code, "something else");
    EXPECT_EQ(call(zn_load, {"@clip"}).rfind("** loaded from clipboard", 0), 0u);
    EXPECT_STREQ(pitem->code, "-- from the clipboard\nprint(1)\n");
    EXPECT_EQ(pstate.cart_file_name[0], 0);
}

TEST_F(ClipboardCart, OtherTextsAreRefusedBeforeAFileIsMade) {
    if (!have_clipboard) ZN_MISSING_TOOL("no clipboard");
    // Well formed but for its size: 2097154 digits make 1048577 bytes, one more than 1 MiB.
    std::string too_long = "[cart]" + std::string(2 * (1 << 20) + 2, '0') + "[/cart]";
    const std::string texts[] = {
        "hello",
        "[cart]",
        "[cart]0102",           // no end tag
        "[cart]010[/cart]",     // half a byte
        "[cart]01zz02[/cart]",  // not hex
        "[gfx]0808[/gfx]",
        too_long,
    };
    strcpy(pitem->code, "kept");
    for (auto &t : texts) {
        // A file left by an earlier text would spoil the check below; removing one that is not
        // there does no harm.
        remove(clip_file().c_str());
        vorn_set_clipboard_text(t.c_str());
        EXPECT_EQ(call(zn_load, {"@clip"}), "** could not load\n") << t.substr(0, 40);
        EXPECT_FALSE(clip_file_exists()) << t.substr(0, 40);
        EXPECT_STREQ(pitem->code, "kept");
    }
}
