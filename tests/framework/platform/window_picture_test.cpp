// The built console in a real window on a private X server: the back page
// reaches the window scaled into the picture rectangle, with black around it.
// The head cart is swapped for one that fills the screen with one colour, so
// the picture's edges can be found exactly in a capture of the window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "tests/framework/fw_util.h"
#include "tests/tools_required.h"

namespace {

bool have_tools() {
    return system("command -v Xvfb >/dev/null 2>&1 && command -v xwd >/dev/null 2>&1 && "
                  "command -v convert >/dev/null 2>&1 && command -v identify >/dev/null 2>&1") == 0;
}

bool is_file(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The optimised program when there is one, else this build's own.
std::string built_zento() {
    std::string release = std::string(ZN_SOURCE_DIR) + "/build/zento";
    if (is_file(release)) return release;
    return std::string(ZN_BINARY_DIR) + "/zento";
}

std::string quote(const std::string &s) { return "'" + s + "'"; }

int run(const std::string &cmd) {
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Colour `index` of the palette source, as RRGGBB.
std::string palette_colour(const std::string &palette_txt, int index) {
    int n = 0;
    for (const std::string &line : fw_lines(fw_read_file(palette_txt))) {
        if (line.size() < 7 || line[0] != '#') continue;
        if (n++ == index) return line.substr(1, 6);
    }
    return "";
}

struct WindowPicture : ::testing::Test {
    std::string dir = fw_make_temp_dir("window");
    void TearDown() override { fw_remove_tree(dir); }
};

TEST_F(WindowPicture, BackPageFillsTheDestRectOfTheWindow) {
    if (!have_tools()) ZN_MISSING_TOOL("needs Xvfb, xwd and ImageMagick");
    // The pod builder of this build reads the data sources of this tree.
    std::string zento = built_zento(), podbuild = std::string(ZN_BINARY_DIR) + "/podbuild";
    if (!is_file(zento) || !is_file(podbuild)) ZN_MISSING_TOOL("zento and podbuild are not built");
    ASSERT_FALSE(dir.empty());

    // zento beside a data pod whose head cart clears the screen to colour 8.
    std::string data = dir + "/data", bin = dir + "/bin";
    ASSERT_EQ(run("cp -r " + quote(std::string(ZN_SOURCE_DIR) + "/data") + " " + quote(data) + " && mkdir -p " +
                  quote(bin) + " && cp " + quote(zento) + " " + quote(bin + "/zento")),
              0);
    fw_write_file(data + "/carts/head.zn",
                  "zento cartridge\nversion 14\n__lua__\nfunction _update() end\nfunction _draw() cls(8) end\n");
    ASSERT_EQ(run(quote(podbuild) + " " + quote(data) + " " + quote(bin + "/data.pod") + " > " +
                  quote(dir + "/podbuild.log") + " 2>&1"),
              0)
        << fw_read_file(dir + "/podbuild.log");
    std::string red = palette_colour(data + "/gfx/palette.txt", 8);
    ASSERT_EQ(red.size(), 6u);

    struct Case {
        const char *args;  // after -home H -windowed 1
        const char *rect;  // x,y,w,h of the picture in the window
    } cases[] = {
        {"", "34,14,512,512"},                                         // 580x540 by default: scale 4
        {"-width 640 -height 480 -pixel_perfect 0", "80,0,480,480"},   // fitted to the height
        {"-width 300 -height 200 -software_blit 1", "86,36,128,128"},  // window surface, scale 1
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string home = dir + "/home" + std::to_string(n), log = dir + "/check" + std::to_string(n++) + ".log";
        std::string cmd = quote(std::string(ZN_SOURCE_DIR) + "/tests/framework/platform/xvfb_window_check.sh") +
            " zento " + c.rect + " " + red + " 40 -- " + quote(bin + "/zento") + " -home " + quote(home) +
            " -windowed 1 " + c.args + " > " + quote(log) + " 2>&1";
        int st = run(cmd);
        if (st == 2) ZN_MISSING_TOOL("no X server: " + fw_read_file(log));
        EXPECT_EQ(st, 0) << c.args << "\n" << fw_read_file(log) << fw_read_file(home + "/log.txt");
    }
}

}  // namespace
