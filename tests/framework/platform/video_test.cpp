// The picture rectangle, the frame-rate measure, and the frame reaching a
// window on SDL's dummy video driver (renderer and window-surface paths).
#include <gtest/gtest.h>

#include "framework/platform/plat_internal.h"
#include "framework/vorn.h"
#include "tests/framework/fw_util.h"

#include <SDL.h>

#include <stdlib.h>

#include <string>
#include <vector>

namespace {

TEST(DestRect, CasesOfScaleFitAndFixedRectangle) {
    struct Case {
        int pixel_perfect, aspect_fit, ww, wh, bw, bh;
        int x, y, w, h;
    } cases[] = {
        {1, 1, 580, 540, 128, 128, 34, 14, 512, 512},
        {1, 1, 100, 100, 128, 128, -14, -14, 128, 128},  // smaller than the page: scale 1
        {1, 1, 1920, 1080, 128, 128, 448, 28, 1024, 1024},
        {0, 1, 640, 480, 128, 128, 80, 0, 480, 480},
        {0, 1, 480, 640, 128, 128, 0, 80, 480, 480},
        {0, 1, 300, 300, 256, 128, 0, 75, 300, 150},
        {0, 0, 640, 480, 128, 128, 0, 0, 640, 480},  // stretched
        {1, 1, 0, 480, 128, 128, 0, 0, 0, 0},        // no window size: nothing
        {1, 1, 640, 480, 0, 0, 0, 0, 0, 0},          // no page: nothing, no division by 0
    };
    for (const Case &c : cases) {
        vorn_config_default();
        cconfig.pixel_perfect = c.pixel_perfect;
        cconfig.aspect_fit = c.aspect_fit;
        vorn_screen_rect r;
        vorn_dest_rect_for(c.ww, c.wh, c.bw, c.bh, &r);
        EXPECT_EQ(r.x, c.x) << c.ww << "x" << c.wh;
        EXPECT_EQ(r.y, c.y) << c.ww << "x" << c.wh;
        EXPECT_EQ(r.w, c.w) << c.ww << "x" << c.wh;
        EXPECT_EQ(r.h, c.h) << c.ww << "x" << c.wh;
    }
    vorn_config_default();
    cconfig.draw_rect[0] = 10, cconfig.draw_rect[1] = 20, cconfig.draw_rect[2] = 300, cconfig.draw_rect[3] = 200;
    for (int ww : {100, 640, 4000}) {
        vorn_screen_rect r;
        vorn_dest_rect_for(ww, 480, 128, 128, &r);
        EXPECT_EQ(r.x, 10);
        EXPECT_EQ(r.y, 20);
        EXPECT_EQ(r.w, 300);
        EXPECT_EQ(r.h, 200);
    }
    vorn_config_default();
}

TEST(FrameRate, FirstPassMovesTowardThousandAndOne) {
    smoothed_fps = 0x3C0000;
    frame_start_t = 0;
    vorn_measure_fps(5000);
    // (1001 - 60) / 16 plus the 1/16 step.
    EXPECT_EQ(smoothed_fps, 0x3C0000 + (941 << 16) / 16 + 4096);
    EXPECT_EQ(vorn_get_fps(), 118);

    // Steady 16 ms passes settle on 1000 / 16 + 1 = 63 and stay there.
    for (uint32_t t = 5016; t < 5016 + 16 * 400; t += 16) vorn_measure_fps(t);
    EXPECT_EQ(smoothed_fps, 63 << 16);
    // A pause over a second counts as one second.
    vorn_measure_fps(5016 + 16 * 400 + 5000);
    EXPECT_LT(smoothed_fps, 63 << 16);
    EXPECT_GE(smoothed_fps, 2 << 16);
    smoothed_fps = 0x3C0000;
    frame_start_t = 0;
}

TEST(BlitToVideo, OffsetsShowNothingAndReturnNonZero) {
    EXPECT_EQ(vorn_blit_to_video_plat(nullptr, nullptr, 1, 0, 0, 4), 5);
    EXPECT_NE(vorn_blit_to_video_plat(nullptr, nullptr, 0, 0, 2, 0), 0);
}

struct SavedEnv {
    std::string name, value;
    bool had;
    explicit SavedEnv(const char *n) : name(n) {
        const char *v = getenv(n);
        had = v != nullptr;
        if (v) value = v;
        unsetenv(n);
    }
    ~SavedEnv() {
        if (had) setenv(name.c_str(), value.c_str(), 1);
    }
};

TEST(Headless, RunAndExitStartsWithoutAnyDisplay) {
    for (const char *flag : {"-x", "-exec"}) {
        SavedEnv driver("SDL_VIDEODRIVER"), display("DISPLAY"), wayland("WAYLAND_DISPLAY");
        vorn_config_default();
        char *argv[] = {(char *)"zento", (char *)flag, (char *)"cart.zn", nullptr};
        vorn_argc = 3;
        vorn_argv = argv;
        ASSERT_EQ(vorn_system_init(), 0);
        EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "dummy");
        SDL_Quit();
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        vorn_argc = 0;
        vorn_argv = nullptr;
    }
}

struct Video : ::testing::Test {
    void SetUp() override {
        vorn_config_default();
        vorn_state.window_size_chosen = 0;
        ASSERT_EQ(vorn_system_init(), 0);
        ASSERT_EQ(vorn_video_init(), 0);
    }
    void TearDown() override {
        vorn_video_exit();
        SDL_Quit();
        vorn_config_default();
        vorn_state.window_size_chosen = 0;
    }
    // Fills the back page with colour index 5 and the palette entry 5 with a
    // known colour.
    void paint() {
        rgb_palette pal[768] = {};
        pal[15] = 0x12, pal[16] = 0x34, pal[17] = 0x56;
        vorn_set_palette(pal);
        for (int y = 0; y < vorn_back_page->height; y++)
            memset(vorn_back_page->rows[y], 5, (size_t)vorn_back_page->width);
    }
};

TEST_F(Video, HeadlessSetsUpPageAndScreenWithoutAWindow) {
    cconfig.headless = 1;
    ASSERT_EQ(vorn_set_screen(128, 128, 8, 0x100), 0);
    EXPECT_EQ(cconfig.pixel_perfect, 1);
    EXPECT_EQ(plat_window(), nullptr);
    ASSERT_NE(vorn_back_page, nullptr);
    EXPECT_EQ(vorn_back_page->width, 128);
    ASSERT_NE(vorn_screen, nullptr);
    EXPECT_EQ(vorn_screen->width, 128);
    EXPECT_EQ(vorn_screen->clip_x1, 128);
    vorn_toggle_fullscreen();  // does nothing headless
    EXPECT_EQ(plat_window(), nullptr);
    EXPECT_EQ(vorn_blit_back_page(), 0);
}

TEST_F(Video, TallPageTurnsPixelPerfectOff) {
    cconfig.headless = 1;
    vorn_set_screen(640, 480, 8, 0x100);
    EXPECT_EQ(cconfig.pixel_perfect, 0);
}

TEST_F(Video, RendererShowsThePageScaledAndCentred) {
    cconfig.windowed = 1;
    cconfig.show_fps = 1;  // the overlay path runs too
    vorn_set_window_size(580, 540);
    ASSERT_EQ(vorn_set_screen(128, 128, 8, 0x100), 0);
    ASSERT_NE(plat_window(), nullptr);
    EXPECT_EQ(vorn_get_windowed(), 1);
    SDL_Renderer *r = SDL_GetRenderer(plat_window());
    ASSERT_NE(r, nullptr);
    paint();
    ASSERT_EQ(vorn_blit_back_page(), 0);

    std::vector<uint32_t> px(580 * 540);
    ASSERT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), 580 * 4), 0) << SDL_GetError();
    auto at = [&](int x, int y) { return px[(size_t)y * 580 + x] & 0xFFFFFF; };
    // 512x512 at 34, 14: inside is the colour, outside is black.
    EXPECT_EQ(at(34, 14 + 20), 0x123456u);
    EXPECT_EQ(at(34 + 511, 14 + 511), 0x123456u);
    EXPECT_EQ(at(300, 300), 0x123456u);
    EXPECT_EQ(at(33, 300), 0u);
    EXPECT_EQ(at(34 + 512, 300), 0u);
    EXPECT_EQ(at(300, 13), 0u);
    EXPECT_EQ(at(300, 14 + 512), 0u);
}

// Passes that bring no new page draw the kept texture again; a changed
// pixel or palette entry reaches the window on the next pass.
TEST_F(Video, RendererShowsEveryChangeOfPageOrPalette) {
    cconfig.windowed = 1;
    vorn_set_window_size(128, 128);
    ASSERT_EQ(vorn_set_screen(128, 128, 8, 0x100), 0);
    SDL_Renderer *r = SDL_GetRenderer(plat_window());
    ASSERT_NE(r, nullptr);
    paint();
    std::vector<uint32_t> px(128 * 128);
    auto at = [&](int x, int y) {
        EXPECT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), 128 * 4), 0);
        return px[(size_t)y * 128 + x] & 0xFFFFFF;
    };
    ASSERT_EQ(vorn_blit_back_page(), 0);
    EXPECT_EQ(at(70, 70), 0x123456u);
    ASSERT_EQ(vorn_blit_back_page(), 0);  // the same page again
    EXPECT_EQ(at(70, 70), 0x123456u);
    vorn_back_page->rows[70][70] = 6;  // palette entry 6 is black
    ASSERT_EQ(vorn_blit_back_page(), 0);
    EXPECT_EQ(at(70, 70), 0u);
    EXPECT_EQ(at(71, 70), 0x123456u);
    rgb_palette pal[768] = {};
    memcpy(pal, vorn_palette, 768);
    pal[15] = 0xAB;
    vorn_set_palette(pal);
    ASSERT_EQ(vorn_blit_back_page(), 0);
    EXPECT_EQ(at(71, 70), 0xAB3456u);
}

// Without a window passes keep a rhythm of 60 a second: a pass waits for its
// step after the previous one; a late pass waits for nothing and the next
// ones make up for it; a stall starts the rhythm again.
TEST(Headless, PassesKeepASixtyHertzRhythm) {
    struct Step {
        uint32_t now, want;
    } steps[] = {
        {1000, 1000}, {1006, 1016}, {1022, 1033}, {1045, 1050},  // later than usual, still before its refresh
        {1070, 1066},                                            // past its refresh: no wait
        {1072, 1083}, {1089, 1100},                              // the rhythm holds
        {1300, 1300},                                            // more than four refreshes behind: again from now
        {1306, 1316}, {1322, 1333},
    };
    vorn_refresh_clock c = {};
    for (const Step &s : steps) EXPECT_EQ(vorn_refresh_next(&c, s.now), s.want) << s.now;
    // a second's refreshes land on the second, across the clock's wrap too
    c = {};
    uint32_t t = 0xFFFFFF00u, now = t, last = 0;
    vorn_refresh_next(&c, now);
    for (int i = 0; i < 60; i++) {
        last = vorn_refresh_next(&c, now);
        now = last + 6;
    }
    EXPECT_EQ(last, t + 1000);
}

// The frame-rate overlay sits at the window's top-left corner, over the black
// border above the picture: its glyphs must show there, in white.
TEST_F(Video, FpsOverlayShowsItsGlyphs) {
    ASSERT_EQ(vorn_text_init(), 0);
    cconfig.windowed = 1;
    vorn_set_window_size(580, 540);
    ASSERT_EQ(vorn_set_screen(128, 128, 8, 0x100), 0);
    SDL_Renderer *r = SDL_GetRenderer(plat_window());
    ASSERT_NE(r, nullptr);
    paint();
    for (int show : {0, 1}) {
        cconfig.show_fps = show;
        ASSERT_EQ(vorn_blit_back_page(), 0);
        std::vector<uint32_t> px(580 * 8);
        SDL_Rect top = {0, 0, 580, 8};
        ASSERT_EQ(SDL_RenderReadPixels(r, &top, SDL_PIXELFORMAT_ARGB8888, px.data(), 580 * 4), 0) << SDL_GetError();
        int white = 0, other = 0;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 580; x++) {
                uint32_t c = px[(size_t)y * 580 + x] & 0xFFFFFF;
                if (c == 0xFFFFFF && x < 128)
                    white++;
                else if (c != 0)
                    other++;
            }
        if (show)
            EXPECT_GT(white, 20) << "the digits and \"fps\" are drawn";
        else
            EXPECT_EQ(white, 0);
        EXPECT_EQ(other, 0) << "the rest of the strip stays black";
    }
    cconfig.show_fps = 0;
    vorn_text_exit();
}

// What start-up and the first window write to the debug log about the
// platform: versions, drivers and the renderers.
TEST(VideoLog, DriversAndRenderersArePrinted) {
    fw_temp_home home("videolog");
    vorn_config_default();
    vorn_state.window_size_chosen = 0;
    snprintf(cconfig.home, sizeof cconfig.home, "%s", home.dir.c_str());
    vorn_debug_indentation = 0;  // lines at the first level
    vorn_open_logs();
    ASSERT_NE(vorn_state.log_file, nullptr);
    ASSERT_EQ(vorn_system_init(), 0);
    ASSERT_EQ(vorn_video_init(), 0);
    cconfig.windowed = 1;
    vorn_set_window_size(300, 200);
    ASSERT_EQ(vorn_set_screen(128, 128, 8, 0x100), 0);
    vorn_video_exit();
    SDL_Quit();
    vorn_close_logs();
    vorn_config_default();
    vorn_state.window_size_chosen = 0;

    std::vector<std::string> lines = fw_lines(fw_read_file(home.path("log.txt")));
    auto index_of = [&](const std::string &prefix, size_t from) {
        for (size_t i = from; i < lines.size(); i++)
            if (lines[i].compare(0, prefix.size(), prefix) == 0) return (int)i;
        return -1;
    };
    std::string all;
    for (auto &l : lines) all += l + "\n";
    int at = 0;
    for (const char *prefix : {"Compiled against SDL version: 2.", "Linked against SDL version:   2.",
                               "Built-in video drivers: 0 ", "Current video driver: dummy", "Built-in render drivers:",
                               "  Renderer ", "    Flags: 0x", "    Texture formats (", "vorn_set_screen 128 128 8 100",
                               "Current renderer:", "  Renderer software:", "    Flags: 0x", "    Texture formats ("}) {
        int i = index_of(prefix, at);
        ASSERT_GE(i, at) << "no \"" << prefix << "\" in order\n" << all;
        at = i + 1;
    }
    // Flags are eight capital hex digits and a list of names or values.
    for (const std::string &l : lines) {
        if (l.compare(0, 13, "    Flags: 0x") != 0) continue;
        ASSERT_GE(l.size(), 25u) << l;
        EXPECT_EQ(l.substr(13, 8).find_first_not_of("0123456789ABCDEF"), std::string::npos) << l;
        EXPECT_EQ(l.substr(21, 2), " (") << l;
        EXPECT_EQ(l.back(), ')') << l;
    }
    EXPECT_NE(all.find(" dummy"), std::string::npos);
}

// A window size no display holds (SDL refuses sides over 16384): the window
// is made at a size that fits, on both paths and after going fullscreen and
// back, with a log line; the setting itself is left as it was written.
TEST(VideoLog, OversizedWindowIsMadeAtASizeThatFits) {
    for (int software : {0, 1}) {
        fw_temp_home home("bigwindow");
        vorn_config_default();
        vorn_state.window_size_chosen = 0;
        snprintf(cconfig.home, sizeof cconfig.home, "%s", home.dir.c_str());
        vorn_open_logs();
        ASSERT_EQ(vorn_system_init(), 0);
        ASSERT_EQ(vorn_video_init(), 0);
        cconfig.windowed = 1;
        cconfig.software_blit = software;
        vorn_set_window_size(99999, 99999);
        ASSERT_EQ(vorn_set_screen(128, 128, 8, 0x100), 0);
        auto fits = [&](const char *when) {
            ASSERT_NE(plat_window(), nullptr) << when;
            int w = 0, h = 0;
            SDL_GetWindowSize(plat_window(), &w, &h);
            EXPECT_GE(w, 128) << when;
            EXPECT_LE(w, vorn_get_desktop_width()) << when;
            EXPECT_GE(h, 128) << when;
            EXPECT_LE(h, vorn_get_desktop_height()) << when;
            EXPECT_EQ(vorn_screen->width, w) << when;
        };
        fits("first window");
        EXPECT_EQ(vorn_get_windowed(), 1);
        vorn_toggle_fullscreen();
        EXPECT_EQ(vorn_get_windowed(), 0);
        ASSERT_NE(plat_window(), nullptr);
        vorn_toggle_fullscreen();
        EXPECT_EQ(vorn_get_windowed(), 1);
        fits("windowed again");
        EXPECT_EQ(cconfig.window_size[0], 99999);
        EXPECT_EQ(cconfig.window_size[1], 99999);
        vorn_video_exit();
        SDL_Quit();
        vorn_close_logs();
        vorn_config_default();
        vorn_state.window_size_chosen = 0;
        std::string log = fw_read_file(home.path("log.txt"));
        EXPECT_NE(log.find("could not make a 99999x99999 window"), std::string::npos) << log;
    }
}

TEST_F(Video, FullscreenToggleRemakesTheWindowAndItsTextures) {
    cconfig.windowed = 1;
    vorn_set_window_size(300, 200);
    vorn_set_screen(128, 128, 8, 0x100);
    paint();
    vorn_toggle_fullscreen();
    EXPECT_EQ(vorn_get_windowed(), 0);
    ASSERT_NE(plat_window(), nullptr);
    EXPECT_EQ(vorn_blit_back_page(), 0);  // no stale texture of the old renderer
    vorn_toggle_fullscreen();
    EXPECT_EQ(vorn_get_windowed(), 1);
    EXPECT_EQ(vorn_blit_back_page(), 0);
}

TEST_F(Video, SoftwarePathScalesIntoTheWindowSurface) {
    cconfig.windowed = 1;
    cconfig.software_blit = 1;
    cconfig.pixel_perfect = 1;
    vorn_set_window_size(300, 200);
    ASSERT_EQ(vorn_set_screen(128, 128, 8, 0x100), 0);
    ASSERT_NE(plat_window(), nullptr);
    paint();
    ASSERT_EQ(vorn_blit_back_page(), 0);
    SDL_Surface *s = SDL_GetWindowSurface(plat_window());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->format->BytesPerPixel, 4);
    SDL_LockSurface(s);
    auto at = [&](int x, int y) {
        uint32_t p = ((uint32_t *)((uint8_t *)s->pixels + (size_t)y * s->pitch))[x];
        uint8_t rr, gg, bb;
        SDL_GetRGB(p, s->format, &rr, &gg, &bb);
        return (uint32_t)rr << 16 | gg << 8 | bb;
    };
    // Scale 1: 128x128 at 86, 36.
    EXPECT_EQ(at(86, 36), 0x123456u);
    EXPECT_EQ(at(86 + 127, 36 + 127), 0x123456u);
    EXPECT_EQ(at(85, 100), 0u);
    EXPECT_EQ(at(86 + 128, 100), 0u);
    SDL_UnlockSurface(s);
}

TEST_F(Video, EightBitRowsBecomeThirtyTwoBitThroughThePalette) {
    rgb_palette pal[768] = {};
    for (int i = 0; i < 256; i++) pal[i * 3] = (uint8_t)i, pal[i * 3 + 1] = (uint8_t)(255 - i), pal[i * 3 + 2] = 7;
    vorn_set_palette(pal);
    auto colour = [](int i) { return 0xFF000000u | (uint32_t)i << 16 | (uint32_t)(255 - i) << 8 | 7u; };
    vorn_bitmap *b = vorn_create_bitmap(4, 3, 8);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) b->rows[y][x] = (uint8_t)(10 * y + x);
    const uint32_t untouched = 0x12345678u;
    struct Case {
        int x, row, width, height;
    } cases[] = {
        {0, 0, 4, 3},    // the whole bitmap
        {1, 1, 3, 2},    // a window inside it
        {2, 1, 4, 4},    // running off the right and the bottom
        {-2, -1, 4, 3},  // starting before the left and the top
        {5, 0, 2, 2},    // wholly off it
    };
    const int pitch_px = 7;  // wider than any row: the padding stays as it was
    for (const Case &c : cases) {
        std::vector<uint32_t> dest((size_t)pitch_px * 6, untouched);
        blit_from_8_to_32(b, dest.data(), c.x, c.row, c.width, c.height, pitch_px * 4);
        for (int r = 0; r < 6; r++)
            for (int i = 0; i < pitch_px; i++) {
                int sx = c.x + i, sy = c.row + r;
                bool on = i < c.width && r < c.height && sx >= 0 && sx < 4 && sy >= 0 && sy < 3;
                uint32_t want = on ? colour(10 * sy + sx) : untouched;
                EXPECT_EQ(dest[(size_t)r * pitch_px + i], want) << c.x << "," << c.row << " at " << i << "," << r;
            }
    }
    // Other depths, no room and overlapping rows do nothing.
    vorn_bitmap *b32 = vorn_create_bitmap(4, 3, 32);
    std::vector<uint32_t> dest(64, untouched);
    blit_from_8_to_32(b32, dest.data(), 0, 0, 4, 3, 16);
    blit_from_8_to_32(b, dest.data(), 0, 0, 4, 3, 12);
    blit_from_8_to_32(b, nullptr, 0, 0, 4, 3, 16);
    blit_from_8_to_32(nullptr, dest.data(), 0, 0, 4, 3, 16);
    for (uint32_t v : dest) EXPECT_EQ(v, untouched);
    vorn_destroy_bitmap(b32);
    vorn_destroy_bitmap(b);
}

TEST_F(Video, WindowIconTakesOnly32BitBitmaps) {
    cconfig.windowed = 1;
    vorn_set_screen(128, 128, 8, 0x100);
    ASSERT_NE(plat_window(), nullptr);
    vorn_bitmap *b8 = vorn_create_bitmap(16, 16, 8);
    vorn_bitmap *b32 = vorn_create_bitmap(16, 16, 32);
    vorn_bitmap *other32 = vorn_create_bitmap(16, 16, 32);
    vorn_set_window_icon(b8);
    EXPECT_EQ(plat_window_icon(), nullptr) << "an 8-bit bitmap is not an icon";
    vorn_set_window_icon(nullptr);
    EXPECT_EQ(plat_window_icon(), nullptr);
    vorn_set_window_icon(b32);
    EXPECT_EQ(plat_window_icon(), b32) << "set at once on the open window";
    vorn_set_window_icon(b8);
    vorn_set_window_icon(nullptr);
    EXPECT_EQ(plat_window_icon(), b32) << "refused bitmaps leave the icon alone";
    vorn_toggle_fullscreen();  // a new window takes the kept icon
    EXPECT_EQ(plat_window_icon(), b32);
    vorn_toggle_fullscreen();
    EXPECT_EQ(plat_window_icon(), b32);
    vorn_set_window_icon(other32);
    EXPECT_EQ(plat_window_icon(), other32);
    vorn_destroy_bitmap(b8);
    vorn_destroy_bitmap(b32);
    vorn_destroy_bitmap(other32);
}

}  // namespace
