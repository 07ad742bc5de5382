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
        std::string cmd = quote(std::string(ZN_SOURCE_DIR) + "/tests/console/window_test.sh") + " " + quote(out) +
                          " " + std::to_string(seconds) + " " + std::to_string(shots) + " -- " + quote(exe) + " -home " + quote(dir + "/home") +
                          " -windowed 1 > " + quote(out + ".log") + " 2>&1";
        int st = system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // The same with steps of the keyboard and captures (window_test.sh
    // --steps), the program's arguments after its home, and environment
    // settings before it.
    int run_steps(const std::string &out, const std::string &steps, const std::string &args, const std::string &env = "") {
        std::string cmd = quote(std::string(ZN_SOURCE_DIR) + "/tests/console/window_test.sh") + " " + quote(out) +
                          " --steps " + quote(steps) + " -- env " + env + " " +
                          quote(std::string(ZN_BINARY_DIR) + "/zento") + " -home " + quote(dir + "/home") +
                          " -windowed 1 " + args + " > " + quote(out + ".log") + " 2>&1";
        int st = system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // The first of the captures NAME1.png ... NAMEn.png that passes the check.
    int first_shot(const std::string &out, const std::string &name, int n, const std::function<bool(const shot &)> &ok) {
        for (int i = 1; i <= n; i++) {
            shot s;
            if (load_shot(out + "/" + name + std::to_string(i) + ".png", s) && s.picture.w >= 128 && ok(s)) return i;
        }
        return 0;
    }
};

// Captures NAME1..NAMEn, a second apart.
std::string shots_every_second(const std::string &name, int n) {
    std::string steps;
    for (int i = 1; i <= n; i++) steps += (i > 1 ? "; sleep 1; shot " : "shot ") + name + std::to_string(i) + ".png";
    return steps;
}

bool is_xdotool_there() { return system("command -v xdotool >/dev/null 2>&1") == 0; }

TEST_F(Window, BootsIntoTheHeadCartWithSound) {
    require_pod();
    if (!have_tools()) GTEST_SKIP() << "needs Xvfb, xwd and convert";
    std::string out = dir + "/run";
    // Boot takes about four seconds; a loaded machine gets a few more.
    const int shots = 8;
    ASSERT_EQ(run_window(std::string(ZN_BINARY_DIR) + "/zento", out, 5, shots), 0) << read_file(out + ".log");
    // The head cart's picture: the title bar, two colour swatches, the
    // bottom bar.
    auto head_cart_shown = [&](const shot &s) {
        return s.at(126, 4) == colour(12) && s.at(8 * 8 + 4, 14) == colour(8) && s.at(11 * 8 + 4, 14) == colour(11) &&
               s.at(126, 124) == colour(2);
    };
    bool shown = false;
    for (int n = 1; n <= shots && !shown; n++) {
        shot s;
        std::string name = n == 1 ? "/shot.png" : "/shot_" + std::to_string(n) + ".png";
        ASSERT_TRUE(load_shot(out + name, s)) << name;
        ASSERT_GE(s.picture.w, 128);
        shown = head_cart_shown(s);
    }
    EXPECT_TRUE(shown) << "no capture shows the head cart";
    std::vector<int16_t> a = read_samples(out + "/audio.raw");
    EXPECT_LT(first_sound(a), a.size()) << "the boot sound and the head cart's music are heard";
}

TEST_F(Window, MissingHeadCartKeepsTheBootScreenAndItsSound) {
    require_pod();
    if (!have_tools()) GTEST_SKIP() << "needs Xvfb, xwd and convert";
    // A data pod like the built one but without slot 3.
    std::string data = dir + "/data";
    std::string cmd = "cp -r " + quote(std::string(ZN_SOURCE_DIR) + "/data") + " " + quote(data) +
                      " && sed -i '/^3 /d' " + quote(data + "/manifest.txt") + " && mkdir -p " +
                      quote(dir + "/bin") + " && cp " + quote(std::string(ZN_BINARY_DIR) + "/zento") + " " +
                      quote(dir + "/bin/zento") + " && " + quote(std::string(ZN_BINARY_DIR) + "/podbuild") + " " +
                      quote(data) + " " + quote(dir + "/bin/data.pod");
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string out = dir + "/run";
    ASSERT_EQ(run_window(dir + "/bin/zento", out, 7), 0) << read_file(out + ".log");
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
    if (!have_tools()) GTEST_SKIP() << "needs Xvfb, xwd and convert";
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
    ASSERT_EQ(run_window(bin + "/zento", out, 6), 0) << read_file(out + ".log");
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
    if (!have_tools() || !is_xdotool_there()) GTEST_SKIP() << "needs Xvfb, xwd, convert and xdotool";
    std::string out = dir + "/run";
    std::string steps = "sleep 5; " + shots_every_second("up", 8) +
                        "; keydown Right; sleep 1.5; shot held.png; keyup Right; sleep 1.5; shot let_go.png";
    ASSERT_EQ(run_steps(out, steps, "-run " + quote(std::string(ZN_SOURCE_DIR) + "/tests/carts/run_window.zn")), 0)
        << read_file(out + ".log");
    // The cart's picture: two quadrants on colour 1, and colour 12 at the
    // bottom left only while right is held.
    auto picture = [&](const shot &s, int bottom_left) {
        return s.at(20, 20) == colour(8) && s.at(100, 100) == colour(11) && s.at(100, 20) == colour(1) &&
               s.at(20, 100) == colour(bottom_left);
    };
    EXPECT_GT(first_shot(out, "up", 8, [&](const shot &s) { return picture(s, 1); }), 0) << "no capture shows the cart";
    shot held, let_go;
    ASSERT_TRUE(load_shot(out + "/held.png", held));
    ASSERT_TRUE(load_shot(out + "/let_go.png", let_go));
    EXPECT_TRUE(picture(held, 12)) << "the held key reaches the cart";
    EXPECT_TRUE(picture(let_go, 1)) << "and its release";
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
    if (!have_tools() || !is_xdotool_there()) GTEST_SKIP() << "needs Xvfb, xwd, convert and xdotool";
    std::string home = dir + "/fresh";
    mkdir(home.c_str(), 0755);
    std::string out = dir + "/run";
    std::string steps = "sleep 5; " + shots_every_second("up", 8) + "; key F6; sleep 1.5; shot after.png";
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
    if (data) EXPECT_EQ((uint32_t)data[0] << 16 | data[1] << 8 | data[2], colour(8));
    free(data);
}

// The browser from the keyboard alone in the window: [search] chosen with X's
// key, text typed, mended with Backspace and searched with Return; a second
// entry left with Escape, after which the right key changes the list.
TEST_F(Window, BrowserSearchEntryFromTheKeyboard) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) GTEST_SKIP() << "needs Xvfb, xwd, convert and xdotool";
    // Transfers are refused at once, so none is running when keys follow.
    mkdir((dir + "/home").c_str(), 0755);
    std::ofstream(dir + "/home/config.txt") << "kurio_server http://127.0.0.1:1\n";
    std::string out = dir + "/run";
    std::string steps =
        "sleep 6; press Left; sleep 0.3; press Left; sleep 0.3; press x; sleep 0.5; type abx; key BackSpace; type d; "
        "sleep 0.3; key Return; sleep 1.5; shot searched.png; press x; sleep 0.5; type q; key Escape; sleep 0.5; "
        "press Right; sleep 1; shot moved.png";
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
    shot searched, moved;
    ASSERT_TRUE(load_shot(out + "/searched.png", searched));
    ASSERT_TRUE(load_shot(out + "/moved.png", moved));
    EXPECT_TRUE(title_shown(searched)) << "typed, mended and searched: abd";
    EXPECT_FALSE(title_shown(moved)) << "after Escape the right key goes to the next list";
    vorn_destroy_bitmap(expect);
}

// A coroutine that spins, resumed by a loop that spins: every frame still ends
// at its budget, so the window keeps up. The pause menu opens over the cart,
// and Alt+F4 (held until the program ends: a pass sees it) or a quit signal
// ends the program at once.
const char *spin_cart =
    "zento cartridge\nversion 14\n__lua__\n"
    "cls(8) c = cocreate(function() while true do end end) while true do coresume(c) end\n";

TEST_F(Window, SpinningCartKeepsThePauseMenuAndAltF4) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) GTEST_SKIP() << "needs Xvfb, xwd, convert and xdotool";
    std::string cart = dir + "/spin.zn";
    std::ofstream(cart) << spin_cart;
    std::string out = dir + "/run";
    std::string steps = "sleep 5; " + shots_every_second("up", 8) +
                        "; key Escape; sleep 1.5; shot paused.png; keydown alt+F4; ends 3";
    ASSERT_EQ(run_steps(out, steps, "-run " + quote(cart)), 0) << read_file(out + ".log");
    EXPECT_GT(first_shot(out, "up", 8, [&](const shot &s) { return s.at(64, 64) == colour(8); }), 0)
        << "the cart's red screen";
    shot paused;
    ASSERT_TRUE(load_shot(out + "/paused.png", paused));
    // the menu's frame in colour 7 across the red screen
    EXPECT_EQ(paused.at(24, 64), colour(7));
    EXPECT_EQ(paused.at(104, 64), colour(7));
    EXPECT_EQ(paused.at(10, 10), colour(8));
}

TEST_F(Window, SpinningCartEndsOnAQuitSignal) {
    require_pod();
    if (!have_tools() || !is_xdotool_there()) GTEST_SKIP() << "needs Xvfb, xwd, convert and xdotool";
    std::string cart = dir + "/spin.zn";
    std::ofstream(cart) << spin_cart;
    std::string out = dir + "/run";
    std::string steps = "sleep 5; " + shots_every_second("up", 8) + "; signal TERM; ends 2";
    ASSERT_EQ(run_steps(out, steps, "-run " + quote(cart)), 0) << read_file(out + ".log");
    EXPECT_GT(first_shot(out, "up", 8, [&](const shot &s) { return s.at(64, 64) == colour(8); }), 0)
        << "the cart's red screen";
    EXPECT_NE(read_file(dir + "/home/log.txt").find("vorn_main_exit"), std::string::npos) << "shut down in order";
}

// A steady square wave: pitch 33, volume 5, long notes.
const char *tone_cart =
    "zento cartridge\nversion 14\n__lua__\nfunction _init() sfx(0) end\nfunction _update() end\n"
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
                      quote(std::string(ZN_BINARY_DIR) + "/zento") + " -home " + quote(dir + "/home") + " -x " +
                      quote(cart) + " > /dev/null 2>&1";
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
