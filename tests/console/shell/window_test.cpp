// The console in a real window (Xvfb) with SDL's disk audio driver: it boots
// into the head cart, plays the boot sound, and a cart's sound effect leaves
// the audio device as the mixer renders it in memory.
#include <lodepng.h>
#include <math.h>
#include <sys/wait.h>

#include <functional>

#include "framework/graphics/bitmap.h"
#include "framework/graphics/font.h"
#include "sound/sound.h"
#include "tests/console/shell/shell_fixture.h"
#include "tests/tools_required.h"

using namespace shell_test;

namespace {

bool have_tools() {
    return system("command -v Xvfb >/dev/null 2>&1 && command -v xwd >/dev/null 2>&1 && "
                  "command -v convert >/dev/null 2>&1") == 0;
}

std::string quote(const std::string &s) { return "'" + s + "'"; }

struct shot {
    unsigned w = 0, h = 0;
    std::vector<unsigned char> rgba;
    vorn_screen_rect picture{};
    // Colour of machine pixel (x, y), read at the middle of its square.
    uint32_t at(int x, int y) const {
        int px = picture.x + (2 * x + 1) * picture.w / 256;
        int py = picture.y + (2 * y + 1) * picture.h / 256;
        const unsigned char *p = &rgba[((size_t)py * w + px) * 4];
        return (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
    }
};

bool load_shot(const std::string &path, shot &s) {
    unsigned char *data = nullptr;
    if (lodepng_decode32_file(&data, &s.w, &s.h, path.c_str()) != 0) return false;
    s.rgba.assign(data, data + (size_t)s.w * s.h * 4);
    free(data);
    // The picture is scaled by a whole factor and centred.
    int k = (int)(s.w < s.h ? s.w : s.h) / 128;
    s.picture = {((int)s.w - 128 * k) / 2, ((int)s.h - 128 * k) / 2, 128 * k, 128 * k};
    return true;
}

std::vector<int16_t> read_samples(const std::string &path) {
    std::string bytes = read_file(path);
    std::vector<int16_t> s(bytes.size() / 2);
    memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

size_t first_sound(const std::vector<int16_t> &s) {
    for (size_t i = 0; i < s.size(); i++)
        if (s[i] != 0) return i;
    return s.size();
}

class Window : public ShellTest {
  protected:
    uint32_t colour(int c) {
        return (uint32_t)vorn_palette[c * 3] << 16 | vorn_palette[c * 3 + 1] << 8 | vorn_palette[c * 3 + 2];
    }
    int run_window(const std::string &exe, const std::string &out, int seconds, int shots = 1) {
        std::string cmd = quote(std::string(ZN_SOURCE_DIR) + "/tests/console/window_test.sh") + " " + quote(out) + " " +
            std::to_string(seconds) + " " + std::to_string(shots) + " -- " + quote(exe) + " -home " +
            quote(dir + "/home") + " -windowed 1 > " + quote(out + ".log") + " 2>&1";
        int st = system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // The same with steps of the keyboard and captures (window_test.sh
    // --steps), the program's arguments after its home, and environment
    // settings before it.
    int run_steps(const std::string &out, const std::string &steps, const std::string &args,
                  const std::string &env = "") {
        std::string cmd = quote(std::string(ZN_SOURCE_DIR) + "/tests/console/window_test.sh") + " " + quote(out) +
            " --steps " + quote(steps) + " -- env " + env + " " + quote(std::string(ZN_BINARY_DIR) + "/zento") +
            " -home " + quote(dir + "/home") + " -windowed 1 " + args + " > " + quote(out + ".log") + " 2>&1";
        int st = system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // The same for another program file (a copy beside its own data pod).
    int run_steps_of(const std::string &exe, const std::string &out, const std::string &steps,
                     const std::string &args = "") {
        std::string cmd = quote(std::string(ZN_SOURCE_DIR) + "/tests/console/window_test.sh") + " " + quote(out) +
            " --steps " + quote(steps) + " -- " + quote(exe) + " -home " + quote(dir + "/home") + " -windowed 1 " +
            args + " > " + quote(out + ".log") + " 2>&1";
        int st = system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // Pixel checks of the "wait" step: machine pixel (x, y) is, or is not,
    // colour c.
    std::string is(int x, int y, int c) { return pixel_spec(x, y, "=", colour(c)); }
    std::string is_not(int x, int y, int c) { return pixel_spec(x, y, "!", colour(c)); }
    static std::string pixel_spec(int x, int y, const char *op, uint32_t rgb) {
        char b[64];
        snprintf(b, sizeof b, "%d,%d%s%06x", x, y, op, rgb);
        return b;
    }
    // The lit pixels of a text in the console font drawn at (x, y) in colour c
    // (those from column min_x on).
    std::string text_is(const char *text, int x, int y, int c, int min_x = 0) {
        vorn_bitmap *b = vorn_create_bitmap(128, 128, 8);
        vorn_clear_bitmap(b);
        vorn_draw_text_ex(b, text, pstate.font_pod, x, y, VORN_TEXT_COL, 15);
        std::string specs;
        for (int yy = 0; yy < 128; yy++)
            for (int xx = 0; xx < 128; xx++)
                if (b->rows[yy][xx] == 15 && xx >= min_x) specs += " " + is(xx, yy, c);
        vorn_destroy_bitmap(b);
        return specs;
    }
    // A step that waits up to `seconds` for every check.
    static std::string wait(int seconds, const std::vector<std::string> &checks) {
        std::string step = "wait " + std::to_string(seconds);
        for (const std::string &c : checks) step += " " + c;
        return step;
    }
    // The head cart's picture: the title bar, two colour swatches, the
    // bottom bar.
    std::vector<std::string> head_cart() { return {is(126, 4, 12), is(68, 14, 8), is(92, 14, 11), is(126, 124, 2)}; }
    bool head_cart_shown(const shot &s) {
        return s.at(126, 4) == colour(12) && s.at(8 * 8 + 4, 14) == colour(8) && s.at(11 * 8 + 4, 14) == colour(11) &&
            s.at(126, 124) == colour(2);
    }
    // The browser on an empty list: its background, and the list's header line.
    std::vector<std::string> browser() { return {is(2, 60, 5), is(125, 60, 5), is(20, 81, 6), is(64, 81, 6)}; }
    // The key configuration: the title bar, the box, the background.
    std::vector<std::string> key_config() { return {is(3, 2, 7), is(5, 60, 6), is(0, 127, 1)}; }
    // A cart of colour 11 that opens the key configuration on O.
    std::string keyconfig_cart() {
        std::string cart = dir + "/keys.zn";
        std::ofstream(cart) << "zento cartridge\nversion 14\n__lua__\n"
                               "function _update() if btnp(4) then keyconfig() end end\n"
                               "function _draw() cls(11) end\n";
        return cart;
    }
    // Binds a (4) to m (16) to the 13 buttons, up to the saved message.
    std::string bind_a_to_m() {
        std::string steps;
        for (int i = 0; i < 13; i++) {
            steps += "; press " + std::string(1, (char)('a' + i)) + "; ";
            steps +=
                i < 12 ? wait(10, {is(8, 44 + 6 * (i + 1), 14)}) : wait(10, {text_is("saved config.", 60, 12, 11)});
        }
        return steps;
    }
};

bool is_xdotool_there() { return system("command -v xdotool >/dev/null 2>&1") == 0; }

// Without Xvfb and the X tools a window test skips, except under ./test.sh,
// which installs them: there it fails.
TEST_F(Window, MissingToolsFailWhereToolsAreRequired) {
    require_pod();  // the child's first check
    // A PATH with the fixture's own tools and none of the X ones.
    std::string bin = dir + "/bin";
    ASSERT_EQ(system(("mkdir -p " + quote(bin) + " && for t in rm mkdir cp; do ln -s \"$(command -v $t)\" " +
                      quote(bin) + "/$t; done")
                         .c_str()),
              0);
    for (const char *required : {"1", "0"}) {
        std::string cmd = "env PATH=" + quote(bin) + " ZN_REQUIRE_TOOLS=" + required + " " +
            quote(std::string(ZN_BINARY_DIR) + "/test_console") +
            " --gtest_filter=Window.BootsIntoTheHeadCartWithSound > " + quote(dir + "/child.log") + " 2>&1";
        int st = system(cmd.c_str());
        std::string log = read_file(dir + "/child.log");
        ASSERT_TRUE(WIFEXITED(st)) << log;
        if (required[0] == '1') {
            EXPECT_NE(WEXITSTATUS(st), 0) << log;
            EXPECT_NE(log.find("[  FAILED  ] Window.BootsIntoTheHeadCartWithSound"), std::string::npos) << log;
        } else {
            EXPECT_EQ(WEXITSTATUS(st), 0) << log;
            EXPECT_NE(log.find("[  SKIPPED ] Window.BootsIntoTheHeadCartWithSound"), std::string::npos) << log;
        }
    }
}

TEST_F(Window, BootsIntoTheHeadCartWithSound) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) ZN_MISSING_TOOL("needs Xvfb, xwd, convert and xdotool");
    std::string out = dir + "/run";
    ASSERT_EQ(run_steps(out, wait(40, head_cart()) + "; shot head.png", ""), 0) << read_file(out + ".log");
    shot s;
    ASSERT_TRUE(load_shot(out + "/head.png", s));
    ASSERT_GE(s.picture.w, 128);
    EXPECT_TRUE(head_cart_shown(s));
    std::vector<int16_t> a = read_samples(out + "/audio.raw");
    EXPECT_LT(first_sound(a), a.size()) << "the boot sound and the head cart's music are heard";
}

TEST_F(Window, MissingHeadCartKeepsTheBootScreenAndItsSound) {
    require_pod();
    if (!have_tools()) ZN_MISSING_TOOL("needs Xvfb, xwd and convert");
    // A data pod like the built one but without slot 3.
    std::string data = dir + "/data";
    std::string cmd = "cp -r " + quote(std::string(ZN_SOURCE_DIR) + "/data") + " " + quote(data) +
        " && sed -i '/^3 /d' " + quote(data + "/manifest.txt") + " && mkdir -p " + quote(dir + "/bin") + " && cp " +
        quote(std::string(ZN_BINARY_DIR) + "/zento") + " " + quote(dir + "/bin/zento") + " && " +
        quote(std::string(ZN_BINARY_DIR) + "/podbuild") + " " + quote(data) + " " + quote(dir + "/bin/data.pod");
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string out = dir + "/run";
    // The boot prints its lines from the top, six rows each: "head cart not
    // found" comes on the ninth at boot step 80.
    ASSERT_EQ(
        run_steps_of(dir + "/bin/zento", out, wait(40, {text_is("head cart not found", 0, 48, 6)}) + "; shot shot.png"),
        0)
        << read_file(out + ".log");
    shot s;
    ASSERT_TRUE(load_shot(out + "/shot.png", s));
    vorn_bitmap *logo = (vorn_bitmap *)cpod_get_item(pstate.gfx_pod, 2, CPOD_BITMAP);
    ASSERT_NE(logo, nullptr);
    int same = 0;
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 40; x++) same += s.at(1 + x, 1 + y) == colour(logo->rows[y][x]);
    EXPECT_GT(same, 380) << "the boot screen with its logo stays";
    EXPECT_NE(s.at(126, 4), colour(12)) << "no head cart runs";
    std::vector<int16_t> a = read_samples(out + "/audio.raw");
    EXPECT_LT(first_sound(a), a.size()) << "the boot sound alone";
}

TEST_F(Window, SplashBesideTheProgramIsShownInPlaceOfTheBoot) {
    require_pod();
    if (!have_tools()) ZN_MISSING_TOOL("needs Xvfb, xwd and convert");
    std::string bin = dir + "/bin";
    std::string cmd = "mkdir -p " + quote(bin) + " && cp " + quote(std::string(ZN_BINARY_DIR) + "/zento") + " " +
        quote(data_pod_path()) + " " + quote(bin);
    ASSERT_EQ(system(cmd.c_str()), 0);
    // A 64x32 picture in palette colour 11 with a colour-8 left half.
    std::vector<unsigned char> rgba(64 * 32 * 4);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++) {
            int c = x < 32 ? 8 : 11;
            unsigned char *p = &rgba[(y * 64 + x) * 4];
            p[0] = vorn_palette[c * 3];
            p[1] = vorn_palette[c * 3 + 1];
            p[2] = vorn_palette[c * 3 + 2];
            p[3] = 255;
        }
    ASSERT_EQ(lodepng_encode32_file((bin + "/splash.png").c_str(), rgba.data(), 64, 32), 0u);
    std::string out = dir + "/run";
    char halves[80];
    snprintf(halves, sizeof halves, "c-40,0=%06x c40,0=%06x", colour(8), colour(11));
    ASSERT_EQ(run_steps_of(bin + "/zento", out, std::string("wait 40 ") + halves + "; shot shot.png"), 0)
        << read_file(out + ".log");
    shot s;
    ASSERT_TRUE(load_shot(out + "/shot.png", s));
    // The splash fills the window at its own aspect: sample its two halves
    // around the window's centre.
    int cx = (int)s.w / 2, cy = (int)s.h / 2;
    auto pixel = [&](int x, int y) {
        const unsigned char *p = &s.rgba[((size_t)y * s.w + x) * 4];
        return (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
    };
    EXPECT_EQ(pixel(cx - 40, cy), colour(8));
    EXPECT_EQ(pixel(cx + 40, cy), colour(11));
    EXPECT_EQ(read_samples(out + "/audio.raw").size(), first_sound(read_samples(out + "/audio.raw")))
        << "no boot sound while the splash waits for a key";
}

// -run with a cart name: after the boot the cart runs in the window in the
// head cart's place, with its sound, the keyboard and its save data.
TEST_F(Window, RunStartsTheNamedCartInTheWindow) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) ZN_MISSING_TOOL("needs Xvfb, xwd, convert and xdotool");
    std::string out = dir + "/run";
    // The cart's picture: two quadrants on colour 1, and colour 12 at the
    // bottom left only while right is held.
    auto picture = [&](int bottom_left) {
        return std::vector<std::string>{is(20, 20, 8), is(100, 100, 11), is(100, 20, 1), is(20, 100, bottom_left)};
    };
    std::string steps =
        wait(40, picture(1)) + "; keydown Right; " + wait(10, picture(12)) + "; keyup Right; " + wait(10, picture(1));
    ASSERT_EQ(run_steps(out, steps, "-run " + quote(std::string(ZN_SOURCE_DIR) + "/tests/carts/run_window.zn")), 0)
        << read_file(out + ".log");
    // The cart's looping tone is still heard at the end (the boot sound is
    // long over, and no head cart plays its music).
    std::vector<int16_t> a = read_samples(out + "/audio.raw");
    ASSERT_GT(a.size(), 22050u);
    EXPECT_LT(first_sound(std::vector<int16_t>(a.end() - 11025, a.end())), 11025u) << "the cart's sound";
    // Its save data: one start counted (1.0 in 16.16), written at shut-down.
    EXPECT_EQ(read_file(dir + "/home/cdata/zn_run_window.znd.txt").substr(0, 8), "00010000");
}

// A fresh account without a Desktop folder: the screenshot hot key writes
// into HOME, and the file is a PNG of the picture.
TEST_F(Window, ScreenshotLandsInHomeWithoutADesktop) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) ZN_MISSING_TOOL("needs Xvfb, xwd, convert and xdotool");
    std::string home = dir + "/fresh";
    mkdir(home.c_str(), 0755);
    std::string out = dir + "/run";
    // The file, once the pass that took the key has written it (the message
    // that names the folder shows too briefly to be sure of a capture).
    std::string steps = wait(40, {is(20, 20, 8), is(100, 100, 11)}) + "; key F6; until 10 test -e " +
        quote(home + "/zento_000.png") + " -o -e " + quote(home + "/ZENTO_000.png");
    ASSERT_EQ(run_steps(out, steps, "-run " + quote(std::string(ZN_SOURCE_DIR) + "/tests/carts/run_window.zn"),
                        "-u XDG_CONFIG_HOME HOME=" + quote(home)),
              0)
        << read_file(out + ".log");
    ASSERT_FALSE(file_exists(home + "/Desktop"));
    std::string found;
    for (const std::string &name : {std::string("zento_000.png"), std::string("ZENTO_000.png")})
        if (file_exists(home + "/" + name)) found = home + "/" + name;
    ASSERT_NE(found, "") << "no screenshot in " << home << ": " << read_file(out + ".log");
    unsigned char *data = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32_file(&data, &w, &h, found.c_str()), 0u) << "opens as a PNG";
    EXPECT_EQ(w, 384u);
    EXPECT_EQ(h, 384u);
    // The cart's red quadrant at the top left.
    if (data) {
        EXPECT_EQ((uint32_t)data[0] << 16 | data[1] << 8 | data[2], colour(8));
    }
    free(data);
}

// The browser from the keyboard alone in the window: [search] chosen with X's
// key, text typed, mended with Backspace and searched with Return; a second
// entry left with Escape, after which the right key changes the list.
TEST_F(Window, BrowserSearchEntryFromTheKeyboard) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) ZN_MISSING_TOOL("needs Xvfb, xwd, convert and xdotool");
    // Transfers are refused at once, so none is running when keys follow.
    mkdir((dir + "/home").c_str(), 0755);
    std::ofstream(dir + "/home/config.txt") << "kurio_server http://127.0.0.1:1\n";
    std::string out = dir + "/run";
    // The favourites list is empty and says so; left goes to the local list,
    // left again to the search list, whose one row "[search]" is selected
    // on a header bar; while text is entered a block cursor blinks in it.
    // Each key waits for the picture of the one before.
    const char *hint = "press \x91 and then \x97";
    std::string search_row = text_is("[search]", 24, 86, 1);
    std::string entering = wait(10, {is(25, 88, 14)});
    std::string steps = wait(40, browser()) + text_is(hint, 22, 50, 7) + "; press Left; " +
        wait(10, {text_is(hint, 22, 50, 5)}) + "; press Left; " + wait(10, {is(100, 88, 6)}) + search_row +
        "; press x; " + entering + "; type abx; key BackSpace; type d; key Return; " +
        wait(10, {text_is("abd", 32, 74, 7)}) + "; shot searched.png; " +
        // the refused transfer is over once its animation at the top left,
        // whose every frame lights some of these in colours 6 and 7, is gone
        wait(10,
             {is(5, 2, 5), is(3, 3, 5), is(8, 3, 5), is(2, 6, 5), is(8, 6, 5), is(3, 8, 5), is(6, 8, 5), is(8, 8, 5)}) +
        "; press x; " + entering + "; type q; key Escape; " + wait(10, {search_row}) + "; press Right; " +
        wait(10, {is_not(100, 88, 6)});
    ASSERT_EQ(run_steps(out, steps, "-kurio"), 0) << read_file(out + ".log");
    // The search list's title is the searched text, drawn in colour 7 in the
    // header at (32, 74).
    vorn_bitmap *expect = vorn_create_bitmap(128, 128, 8);
    vorn_clear_bitmap(expect);
    vorn_draw_text_ex(expect, "abd", pstate.font_pod, 32, 74, VORN_TEXT_COL, 7);
    auto title_shown = [&](const shot &s) {
        int n = 0, same = 0;
        for (int y = 70; y < 82; y++)
            for (int x = 28; x < 60; x++)
                if (expect->rows[y][x] == 7) n++, same += s.at(x, y) == colour(7);
        return n > 10 && same == n;
    };
    shot searched;
    ASSERT_TRUE(load_shot(out + "/searched.png", searched));
    EXPECT_TRUE(title_shown(searched)) << "typed, mended and searched: abd";
    vorn_destroy_bitmap(expect);
}

// ---- the ways on from where a cart stopped ----------------------------------

// A cart that draws colour 12 with the console cursor at row 60, then stops
// with a runtime error: the report is printed from row 60.
const char *const failing_cart = "zento cartridge\nversion 14\n__lua__\n"
                                 "function _update() n = (n or 0) + 1 if n > 30 then no_such_function() end end\n"
                                 "function _draw() cls(12) cursor(0, 60) end\n";

TEST_F(Window, RunCartStoppedByAnErrorRunsAgainMendedWithCtrlR) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) ZN_MISSING_TOOL("needs Xvfb, xwd, convert and xdotool");
    std::string cart = dir + "/cart.zn", mended = dir + "/mended.zn";
    std::ofstream(cart) << failing_cart;
    std::ofstream(mended) << "zento cartridge\nversion 14\n__lua__\nfunction _draw() cls(11) end\n";
    std::string out = dir + "/run";
    // The cart, then its report; a second later (no key pressed) the report
    // is still there; the cart mended on disk; Ctrl+R runs the mended one.
    std::string steps = wait(40, {is(5, 5, 12), is(127, 61, 12)}) + "; " + wait(10, {is(5, 5, 12), is(127, 61, 0)}) +
        "; sleep 1; shot report.png; run cp " + quote(mended) + " " + quote(cart) +
        "; keydown ctrl; press r; keyup ctrl; " + wait(10, {is(5, 5, 11), is(127, 61, 11)});
    ASSERT_EQ(run_steps(out, steps, "-run " + quote(cart)), 0) << read_file(out + ".log");
    shot report;
    ASSERT_TRUE(load_shot(out + "/report.png", report));
    EXPECT_EQ(report.at(127, 61), colour(0)) << "the report stays until a key";
}

TEST_F(Window, EscapeAfterAnErrorInADemoReturnsToTheHeadCart) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) ZN_MISSING_TOOL("needs Xvfb, xwd, convert and xdotool");
    // The demos are installed (the head cart's save data says so), and the
    // first of them fails.
    std::string home = dir + "/home";
    for (const char *sub : {"", "/carts", "/carts/demos", "/cdata"}) mkdir((home + sub).c_str(), 0755);
    std::ofstream(home + "/cdata/zento_head.znd.txt") << "00010000\n";
    std::ofstream(home + "/carts/demos/bounce.zn") << failing_cart;
    std::string out = dir + "/run";
    std::vector<std::string> with_demos = head_cart();
    with_demos.push_back(is(60, 75, 6));
    std::string steps = wait(40, with_demos) + "; press x; " + wait(10, {is(5, 5, 12), is(127, 61, 12)}) + "; " +
        wait(10, {is(5, 5, 12), is(127, 61, 0)}) + "; key Escape; " + wait(20, with_demos);
    ASSERT_EQ(run_steps(out, steps, ""), 0) << read_file(out + ".log");
}

// A cart over the token limit started from the browser's local list: its
// report stays on the screen under the "finished" notice, and a button
// brings the list back.
TEST_F(Window, TooLargeCartFromTheLocalListShowsItsReport) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) ZN_MISSING_TOOL("needs Xvfb, xwd, convert and xdotool");
    std::string home = dir + "/home";
    for (const char *sub : {"", "/carts"}) mkdir((home + sub).c_str(), 0755);
    std::ofstream(home + "/config.txt") << "kurio_server http://127.0.0.1:1\n";
    {
        std::ofstream big(home + "/carts/big.zn");
        big << "zento cartridge\nversion 14\n__lua__\n";
        for (int i = 0; i < 3000; i++) big << "x=1\n";  // 9000 tokens
    }
    std::string out = dir + "/run";
    std::string list = wait(10, {is(100, 88, 14)});  // the cart's row, selected
    std::string finished = text_is(" finished. press button to exit", 1, 122, 1);
    std::string steps = wait(40, browser()) + "; press Left; " + list + "; press x; " +
        wait(20,
             {text_is("program too large", 0, 0, 6), text_is("9000 / 8192 tokens", 0, 6, 6), is(64, 121, 6),
              is(64, 120, 0)}) +
        finished + "; press x; " + list;
    ASSERT_EQ(run_steps(out, steps, "-kurio"), 0) << read_file(out + ".log");
}

// After -run, a runtime error's report stands on a cleared console: nothing
// of the boot's lines is left beside it.
TEST_F(Window, RunCartReportStandsOnAClearedConsole) {
    require_pod();
    if (!have_tools()) ZN_MISSING_TOOL("needs Xvfb, xwd and convert");
    std::string cart = dir + "/cart.zn";
    std::ofstream(cart) << "zento cartridge\nversion 14\n__lua__\nfunction _update() nofn() end\n";
    std::string out = dir + "/run";
    // The report's four rows come first; the boot printed its version at
    // row 18, the makers' line at 24 (where the prompt follows the report)
    // and "booting cartridge.." at 36.
    std::string steps = wait(40, {text_is("runtime error line 1 tab 0", 0, 0, 14)}) + "; " +
        wait(5, {text_is("booting cartridge..", 0, 36, 0), text_is("(c) 2026 the zento makers", 0, 24, 0, 16)});
    ASSERT_EQ(run_steps(out, steps, "-run " + quote(cart)), 0) << read_file(out + ".log");
}

// The browser's exit menu leaves a clean console, from which Escape returns.
TEST_F(Window, BrowserExitToConsoleAndEscapeBack) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) ZN_MISSING_TOOL("needs Xvfb, xwd, convert and xdotool");
    mkdir((dir + "/home").c_str(), 0755);
    std::ofstream(dir + "/home/config.txt") << "kurio_server http://127.0.0.1:1\n";
    std::string out = dir + "/run";
    // The exit menu: a framed box with the pointer at the chosen entry.
    std::vector<std::string> menu = {is(20, 40, 7), is(107, 40, 7), is(100, 30, 0)};
    std::vector<std::string> second = menu;
    second.push_back(is(23, 39, 7));
    std::string console = text_is("press esc to return to kurio", 0, 12, 6);
    std::string steps = wait(40, browser()) + "; key Escape; " + wait(10, menu) + "; press Down; " + wait(10, second) +
        "; press x; " + wait(10, {is(100, 100, 0), is(2, 60, 0)}) + console + "; key Escape; " + wait(10, browser());
    ASSERT_EQ(run_steps(out, steps, "-kurio"), 0) << read_file(out + ".log");
}

// keyconfig() from a cart: Escape cancels every time, held or tapped, and
// never becomes a binding; after the last binding any key returns to the cart.
TEST_F(Window, KeyConfigurationCancelsWithEscapeAndReturnsToTheCart) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) ZN_MISSING_TOOL("needs Xvfb, xwd, convert and xdotool");
    std::string cart = keyconfig_cart();
    std::string out = dir + "/run";
    std::vector<std::string> the_cart = {is(5, 60, 11), is(64, 64, 11)};
    std::string steps = wait(40, the_cart);
    for (int start = 0; start < 6; start++)
        steps += "; press z; " + wait(10, key_config()) + (start % 2 ? "; press Escape; " : "; key Escape; ") +
            wait(10, the_cart);
    // Then 13 keys, a to m, each moving the bar to the next row.
    steps += "; press z; " + wait(10, key_config());
    steps += bind_a_to_m();
    steps += "; press n; " + wait(10, the_cart);
    ASSERT_EQ(run_steps(out, steps, "-run " + quote(cart)), 0) << read_file(out + ".log");
    // config.txt, written at shut-down: the 13 keys, a (4) to m (16).
    std::string config = read_file(dir + "/home/config.txt");
    EXPECT_NE(config.find("\nbutton_keys 4 5 6 7 8 9 10 11 12 13 14 15 16 \n"), std::string::npos) << config;
}

// Alt held for a binding, then Enter: the window toggles and the binding is
// taken back, both ways. The keys after it bind from the first button on.
TEST_F(Window, KeyConfigurationLeavesTheWindowsShortcutsUnbound) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) ZN_MISSING_TOOL("needs Xvfb, xwd, convert and xdotool");
    std::string cart = keyconfig_cart();
    std::string out = dir + "/run";
    auto bar_at = [&](int row) { return wait(10, {is(8, 44 + 6 * row, 14), is(8, 44 + 6 * (1 - row), 6)}); };
    auto window_is = [](bool windowed) {
        return std::string("until 10 ") + (windowed ? "" : "! ") +
            "xdotool search --name ^zento$ getwindowgeometry | grep -q 580x540";
    };
    std::string steps =
        wait(40, {is(5, 60, 11), is(64, 64, 11)}) + "; press z; " + wait(10, key_config()) + "; " + window_is(true);
    for (bool back : {false, true})
        steps +=
            "; keydown alt; " + bar_at(1) + "; key Return; " + bar_at(0) + "; " + window_is(back) + "; release alt";
    steps += bind_a_to_m();
    steps += "; press n; " + wait(10, {is(5, 60, 11), is(64, 64, 11)});
    ASSERT_EQ(run_steps(out, steps, "-run " + quote(cart)), 0) << read_file(out + ".log");
    std::string config = read_file(dir + "/home/config.txt");
    EXPECT_NE(config.find("\nbutton_keys 4 5 6 7 8 9 10 11 12 13 14 15 16 \n"), std::string::npos) << config;
}

// Quitting during the key configuration (Alt+F4 or a quit signal) cancels it
// as Escape does: config.txt keeps the bindings from before it began.
TEST_F(Window, QuittingDuringTheKeyConfigurationKeepsTheBindingsBefore) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) ZN_MISSING_TOOL("needs Xvfb, xwd, convert and xdotool");
    std::string cart = keyconfig_cart();
    const char *before = "button_keys 80 79 82 81 29 27 22 9 8 7 43 20 19 ";
    for (const char *quit : {"keydown alt+F4", "signal TERM"}) {
        SCOPED_TRACE(quit);
        std::string home = dir + "/home";
        (void)system(("rm -rf " + quote(home) + " && mkdir -p " + quote(home)).c_str());
        std::ofstream(home + "/config.txt") << before << "\n";
        std::string out = dir + "/run";
        std::string steps = wait(40, {is(5, 60, 11), is(64, 64, 11)}) + "; press z; " + wait(10, key_config()) +
            "; press q; " + wait(10, {is(8, 50, 14)}) + "; press w; " + wait(10, {is(8, 56, 14)}) + "; " + quit +
            "; ends 5";
        ASSERT_EQ(run_steps(out, steps, "-run " + quote(cart)), 0) << read_file(out + ".log");
        std::string config = read_file(home + "/config.txt");
        EXPECT_NE(config.find(std::string("\n") + before + "\n"), std::string::npos) << config;
    }
}

// A coroutine that spins, resumed by a loop that spins: every frame still ends
// at its budget, so the window keeps up. The pause menu opens over the cart,
// and Alt+F4 (held until the program ends: a pass sees it) or a quit signal
// ends the program at once.
std::string write_spin_cart(const std::string &dir) {
    std::string cart = dir + "/spin.zn";
    std::ofstream(cart) << "zento cartridge\nversion 14\n__lua__\n"
                           "cls(8) c = cocreate(function() while true do end end) while true do coresume(c) end\n";
    return cart;
}

TEST_F(Window, SpinningCartKeepsThePauseMenuAndAltF4) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) ZN_MISSING_TOOL("needs Xvfb, xwd, convert and xdotool");
    std::string cart = write_spin_cart(dir);
    std::string out = dir + "/run";
    // The cart's red screen, then the pause menu's frame in colour 7 across it.
    std::string steps = wait(40, {is(64, 64, 8)}) + "; key Escape; " +
        wait(10, {is(24, 64, 7), is(104, 64, 7), is(10, 10, 8)}) + "; keydown alt+F4; ends 3";
    ASSERT_EQ(run_steps(out, steps, "-run " + quote(cart)), 0) << read_file(out + ".log");
}

// A window size no display holds in config.txt: the console starts in a
// window that fits, goes fullscreen and back with Alt+Enter, and ends in
// order, so the next start is no different.
TEST_F(Window, OversizedWindowSettingStartsInAWindowThatFits) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) ZN_MISSING_TOOL("needs Xvfb, xwd, convert and xdotool");
    mkdir((dir + "/home").c_str(), 0755);
    std::ofstream(dir + "/home/config.txt") << "window_size 99999 99999\n";
    std::string out = dir + "/run";
    auto window_is = [](const char *size) {
        return std::string("until 10 xdotool search --name ^zento$ getwindowgeometry | grep -q ") + size;
    };
    std::string steps = wait(40, head_cart()) + "; " + window_is("640x480") + "; keydown alt; key Return; " +
        window_is("1280x1024") + "; " + wait(10, head_cart()) + "; key Return; " + window_is("640x480") +
        "; keyup alt; " + wait(10, head_cart()) + "; signal TERM; ends 5";
    ASSERT_EQ(run_steps(out, steps, ""), 0) << read_file(out + ".log") << read_file(out + "/prog.log");
    EXPECT_EQ(read_file(out + "/prog.log").find("FATAL"), std::string::npos) << read_file(out + "/prog.log");
    std::string log = read_file(dir + "/home/log.txt");
    EXPECT_NE(log.find("could not make a 99999x99999 window"), std::string::npos) << log;
    EXPECT_NE(log.find("vorn_main_exit"), std::string::npos) << "shut down in order";
}

TEST_F(Window, SpinningCartEndsOnAQuitSignal) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) ZN_MISSING_TOOL("needs Xvfb, xwd, convert and xdotool");
    std::string cart = write_spin_cart(dir);
    std::string out = dir + "/run";
    std::string steps = wait(40, {is(64, 64, 8)}) + "; signal TERM; ends 2";
    ASSERT_EQ(run_steps(out, steps, "-run " + quote(cart)), 0) << read_file(out + ".log");
    EXPECT_NE(read_file(dir + "/home/log.txt").find("vorn_main_exit"), std::string::npos) << "shut down in order";
}

// A steady square wave: pitch 33, volume 5, long notes.
const char *tone_cart = "zento cartridge\nversion 14\n__lua__\nfunction _init() sfx(0) end\nfunction _update() end\n"
                        "__sfx__\n"
                        "0020000021350213502135021350213502135021350213502135021350213502135021350213502135021350"
                        "213502135021350213502135021350213502135021350213502135021350213502135021350213502135021350\n";

struct measure {
    double rms = 0;
    double crossings_per_s = 0;
};

measure measure_at(const std::vector<int16_t> &s, size_t from, size_t n) {
    measure m;
    double sum = 0;
    int crossings = 0;
    for (size_t i = from; i < from + n && i < s.size(); i++) {
        sum += (double)s[i] * s[i];
        if (i > from && (s[i - 1] < 0) != (s[i] < 0)) crossings++;
    }
    m.rms = sqrt(sum / (double)n);
    m.crossings_per_s = crossings * 22050.0 / (double)n;
    return m;
}

TEST_F(Window, DiskDriverPlaysWhatTheMixerRenders) {
    std::string cart = dir + "/tone.zn";
    std::ofstream(cart) << tone_cart;
    std::string raw = dir + "/tone.raw";
    std::string cmd = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + quote(raw) + " timeout 3 " +
        quote(std::string(ZN_BINARY_DIR) + "/zento") + " -home " + quote(dir + "/home") + " -x " + quote(cart) +
        " > /dev/null 2>&1";
    int st = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    std::vector<int16_t> disk = read_samples(raw);
    size_t onset = first_sound(disk);
    const size_t N = 11025;
    ASSERT_GT(disk.size(), onset + 2205 + N) << "half a second of the tone reached the device";

    // The same sound effect rendered in memory.
    zento_cart *c = vorn_load_zento_cart(cart.c_str());
    ASSERT_NE(c, nullptr);
    int sound = cconfig.sound_volume, synth = cconfig.synth_mode;
    cconfig.sound_volume = 256;
    cconfig.synth_mode = 1;  // as start-up sets it
    vorn_set_sound_volume(256);
    vorn_stop_all_sounds();
    vorn_play_sfx_ex(&c->sfx[0], 0, 0, c, -1);
    std::vector<int16_t> mem(44 * 1024);
    for (size_t at = 0; at < mem.size(); at += 1024) vorn_mixer_callback(nullptr, (uint8_t *)&mem[at], 2048);
    vorn_stop_all_sounds();
    vorn_destroy_zento_cart(c);
    cconfig.sound_volume = sound;
    cconfig.synth_mode = synth;
    size_t mem_onset = first_sound(mem);
    ASSERT_LT(mem_onset + 2205 + N, mem.size());

    measure d = measure_at(disk, onset + 2205, N), m = measure_at(mem, mem_onset + 2205, N);
    ASSERT_GT(m.rms, 500.0);
    EXPECT_NEAR(d.rms / m.rms, 1.0, 0.1) << "level: disk " << d.rms << ", memory " << m.rms;
    EXPECT_NEAR(d.crossings_per_s / m.crossings_per_s, 1.0, 0.05)
        << "pitch: disk " << d.crossings_per_s << ", memory " << m.crossings_per_s;
}

}  // namespace
