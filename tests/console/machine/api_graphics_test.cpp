// The cart API's drawing bindings, called from script on a small machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "api_fixture.h"
#include "tests/console/harness.h"
#include "console/machine/draw.h"
#include "console/machine/memory_map.h"
#include "framework/image.h"
#include "framework/memory.h"

namespace {

class Gfx : public ApiTest {
  protected:
    void SetUp() override {
        ApiTest::SetUp();
        std::string pod = std::string(ZN_BINARY_DIR) + "/data.pod";
        ASSERT_EQ(0, zento_load_data_pod(pod.c_str())) << pod;
        ASSERT_NE(nullptr, pstate.font_pod);
        pstate.draw_state.pen = 6;
        vorn_reset_clip(pstate.screen);
    }
    void TearDown() override {
        zento_free_data_pod();
        ApiTest::TearDown();
    }
    int px(int x, int y) { return pstate.screen->rows[y][x]; }
    int sheet(int x, int y) { return pstate.live_cart->gfx->rows[y][x]; }
    void set_sheet(int x, int y, int c) { pstate.live_cart->gfx->rows[y][x] = (uint8_t)c; }
    // Sprite n filled with a pattern that tells every pixel apart: colour
    // 1 + (x + 2y) mod 15 (never 0, so nothing is transparent).
    void make_sprite(int n) {
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) set_sheet((n & 15) * 8 + x, (n >> 4) * 8 + y, 1 + (x + 2 * y) % 15);
    }
    int sprite_px(int n, int x, int y) { return sheet((n & 15) * 8 + x, (n >> 4) * 8 + y); }
    void fill_screen(int c) {
        for (int y = 0; y < 128; y++) memset(pstate.screen->rows[y], c, 128);
    }
    int count_not(int c) {
        int n = 0;
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) n += px(x, y) != c;
        return n;
    }
    int ival(const std::string &expr) { return raw(expr) >> 16; }
};

// ---- pixels, colours and the draw state ------------------------------------------

TEST_F(Gfx, PsetStoresTheWholeColourByte) {
    run_ok("pset(10, 10, 0x87)");
    EXPECT_EQ(0x87, px(10, 10));
    EXPECT_EQ(135, ival("pget(10, 10)"));
    // Memory and the display see the low nibble only.
    EXPECT_EQ(7, zento_peek(&pstate, pstate.live_cart, ZENTO_ADDR_SCREEN + 10 * 64 + 5));
    EXPECT_EQ(0x87, pstate.draw_state.pen);
    // The pen is used when the colour is left out.
    run_ok("pset(11, 10)");
    EXPECT_EQ(0x87, px(11, 10));
    // The pattern bit selects the high nibble.
    run_ok("fillp(0x8000) pset(0, 0, 0x87) pset(1, 0, 0x87)");
    EXPECT_EQ(8, px(0, 0));
    EXPECT_EQ(0x87, px(1, 0));
    // Too few arguments: nothing drawn, 0 read.
    run_ok("fillp() pset(5)");
    EXPECT_EQ(4, count_not(0));
    EXPECT_EQ(0, raw("pget(10)"));
    EXPECT_EQ(0, raw("pget(200, 10)"));
}

TEST_F(Gfx, ColoursGoThroughTheDrawPaletteWithoutTransparency) {
    run_ok("pal(7, 3) pset(0, 0, 7) pset(1, 0, 0x77)");
    EXPECT_EQ(3, px(0, 0));
    EXPECT_EQ(0x33, px(1, 0));
    // Primitives draw transparent colours too.
    run_ok("pal() palt(9, true) pset(2, 0, 9) pset(3, 0, 0)");
    EXPECT_EQ(9, px(2, 0));
    EXPECT_EQ(0, px(3, 0));
    run_ok("pal(7, 3) rectfill(0, 1, 3, 1, 7)");
    EXPECT_EQ(3, px(2, 1));
}

TEST_F(Gfx, PaletteCalls) {
    int *dp = pstate.draw_state.draw_pal, *sp = pstate.draw_state.screen_pal;
    run_ok("pal(1, 2)");
    EXPECT_EQ(2, dp[1]);
    run_ok("pal(0, 5)");  // keeps its transparency mark
    EXPECT_EQ(16 + 5, dp[0]);
    run_ok("pal(17, 0x24)");  // both taken AND 15
    EXPECT_EQ(4, dp[1]);
    run_ok("pal(3, 9, 1)");
    EXPECT_EQ(9, sp[3]);
    EXPECT_EQ(3, dp[3]);
    run_ok("pal(3, 10, 0)");  // p = 0 is the two-argument form
    EXPECT_EQ(10, dp[3]);
    EXPECT_EQ(9, sp[3]);
    run_ok("palt(3, 0)");  // 0 is true
    EXPECT_EQ(16 + 10, dp[3]);
    run_ok("palt(3, false)");
    EXPECT_EQ(10, dp[3]);
    run_ok("palt(4, true) palt(0, false) palt()");
    EXPECT_EQ(4, dp[1]);
    EXPECT_EQ(16 + 5, dp[0]);
    run_ok("pal()");
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(i ? i : 16, dp[i]) << i;
        EXPECT_EQ(i, sp[i]) << i;
    }
}

TEST_F(Gfx, FillPatternFromTheRawNumber) {
    struct {
        const char *call;
        int pattern;
    } cases[] = {
        {"fillp(0x5a5a.8)", 0x15a5a}, {"fillp(-1)", 0xffff}, {"fillp(0x8000)", 0x8000}, {"fillp(-1.5)", 0x1fffe},
        {"fillp(0.25)", 0},           {"fillp()", 0},        {"fillp('x')", 0},
    };
    for (auto &c : cases) {
        pstate.draw_state.fill_pattern = 0x1234;
        run_ok(c.call);
        EXPECT_EQ(c.pattern, pstate.draw_state.fill_pattern) << c.call;
    }
    // The transparent flag leaves pattern pixels alone.
    run_ok("cls(2) fillp(0xffff.8) rectfill(0, 0, 9, 9, 7) pset(20, 20, 7) line(0, 30, 9, 30, 7)");
    EXPECT_EQ(0, count_not(2));
}

TEST_F(Gfx, ClipClampsAndCanLeaveNothing) {
    zento_draw_state &d = pstate.draw_state;
    run_ok("clip(10, 10, -5, 20)");
    EXPECT_EQ(10, d.clip_x0);
    EXPECT_EQ(5, d.clip_x1);
    EXPECT_EQ(30, d.clip_y1);
    run_ok("rectfill(0, 0, 127, 127, 8) spr(0, 0, 0) circfill(64, 64, 50, 8)");
    EXPECT_EQ(0, count_not(0));
    run_ok("clip(-10, 120, 300, 300)");
    EXPECT_EQ(0, d.clip_x0);
    EXPECT_EQ(120, d.clip_y0);
    EXPECT_EQ(128, d.clip_x1);
    EXPECT_EQ(128, d.clip_y1);
    EXPECT_EQ(120, pstate.screen->clip_y0);
    run_ok("rectfill(0, 0, 127, 127, 8)");
    EXPECT_EQ(128 * 8, count_not(0));
    run_ok("clip(1, 2, 3)");  // fewer than four: the whole screen
    EXPECT_EQ(0, d.clip_x0);
    EXPECT_EQ(0, d.clip_y0);
    EXPECT_EQ(0, pstate.screen->clip_y0);
}

TEST_F(Gfx, ClsResetsClipAndCursorAndIgnoresPaletteAndCamera) {
    run_ok("clip(5, 5, 5, 5) cursor(30, 40) camera(10, 10) pal(3, 9) fillp(0xffff) cls(3)");
    EXPECT_EQ(128 * 128, count_not(0));
    EXPECT_EQ(3, px(0, 0));
    EXPECT_EQ(3, px(127, 127));
    EXPECT_EQ(0, pstate.draw_state.cursor_x);
    EXPECT_EQ(0, pstate.draw_state.cursor_y);
    EXPECT_EQ(128, pstate.draw_state.clip_x1);
    EXPECT_EQ(0, pstate.screen->clip_x0);
    EXPECT_EQ(6, pstate.draw_state.pen);
    run_ok("cls()");
    EXPECT_EQ(0, count_not(0));
}

TEST_F(Gfx, CameraMovesDrawingAndLivesInMemory) {
    run_ok("camera(-5, -3) pset(0, 0, 9) r = pget(0, 0)");
    EXPECT_EQ(9, px(5, 3));
    EXPECT_EQ(9, global_raw("r") >> 16);
    EXPECT_EQ(0xfb, zento_peek(&pstate, pstate.live_cart, 0x5f28));
    EXPECT_EQ(0xff, zento_peek(&pstate, pstate.live_cart, 0x5f29));
    struct {
        int x, y;
    } cases[] = {{-32768, 32767}, {300, -300}, {0, 0}, {255, 256}};
    for (auto &c : cases) {
        run_ok("camera(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
        EXPECT_EQ(c.x, pstate.draw_state.camera_x);
        EXPECT_EQ(c.y, pstate.draw_state.camera_y);
    }
    run_ok("camera(7, 8) camera()");
    EXPECT_EQ(0, pstate.draw_state.camera_x);
    EXPECT_EQ(0, pstate.draw_state.camera_y);
    // Sheet, map and flag access ignore the camera.
    set_sheet(1, 1, 4);
    EXPECT_EQ(4, ival("sget(1, 1)"));
}

TEST_F(Gfx, PenAndCursor) {
    run_ok("color(0x1f3)");
    EXPECT_EQ(0xf3, pstate.draw_state.pen);
    run_ok("color()");
    EXPECT_EQ(0, pstate.draw_state.pen);
    run_ok("cursor(3, -4)");
    EXPECT_EQ(3, pstate.draw_state.cursor_x);
    EXPECT_EQ(-4, pstate.draw_state.cursor_y);
    run_ok("cursor()");
    EXPECT_EQ(0, pstate.draw_state.cursor_x);
    // Every colour argument becomes the pen.
    const char *calls[] = {"pset(0, 0, 0x1a)",           "line(0, 0, 1, 1, 0x1a)", "rect(0, 0, 1, 1, 0x1a)",
                           "rectfill(0, 0, 1, 1, 0x1a)", "circ(9, 9, 1, 0x1a)",    "circfill(9, 9, 1, 0x1a)",
                           "print('x', 0, 0, 0x1a)"};
    for (const char *c : calls) {
        pstate.draw_state.pen = 6;
        run_ok(c);
        EXPECT_EQ(0x1a, pstate.draw_state.pen) << c;
    }
}

// ---- primitives ------------------------------------------------------------------

TEST_F(Gfx, LinesAndRectangles) {
    run_ok("line(0, 5, 10, 5, 7)");
    for (int x = 0; x <= 10; x++) EXPECT_EQ(7, px(x, 5)) << x;
    EXPECT_EQ(11, count_not(0));
    run_ok("cls() rect(10, 20, 2, 30, 8)");  // any order of the ends
    EXPECT_EQ(8, px(2, 20));
    EXPECT_EQ(8, px(10, 30));
    EXPECT_EQ(8, px(2, 25));
    EXPECT_EQ(0, px(5, 25));
    EXPECT_EQ(2 * 9 + 2 * 9, count_not(0));
    run_ok("cls() rectfill(10, 20, 2, 30, 8)");
    EXPECT_EQ(9 * 11, count_not(0));
    EXPECT_EQ(8, px(2, 30));
    // Patterned fill: the first colour where the bit is clear.
    run_ok("cls() fillp(0x5a5a) rectfill(0, 0, 3, 3, 0x1c)");
    EXPECT_EQ(12, px(0, 0));  // bit 15 of 0x5a5a is 0
    EXPECT_EQ(1, px(1, 0));   // bit 14 is 1
    EXPECT_EQ(1, px(0, 1));   // bit 11 is 1
    EXPECT_EQ(12, px(1, 1));  // bit 10 is 0
}

TEST_F(Gfx, Circles) {
    run_ok("circfill(64, 64, -0.5, 8)");
    EXPECT_EQ(6, pstate.draw_state.pen);
    EXPECT_EQ(0, count_not(0));
    run_ok("circ(64, 64, -1, 8)");
    EXPECT_EQ(8, pstate.draw_state.pen);
    EXPECT_EQ(0, count_not(0));
    run_ok("circ(64, 64)");  // radius 4 in the pen
    EXPECT_EQ(8, px(68, 64));
    EXPECT_EQ(8, px(64, 60));
    EXPECT_EQ(0, px(64, 64));
    run_ok("cls() circ(64)");
    EXPECT_EQ(0, count_not(0));
    run_ok("circfill(64, 64, 0, 9)");
    EXPECT_EQ(1, count_not(0));
    run_ok("cls() circfill(64, 64, 2, 9)");
    EXPECT_EQ(21, count_not(0));  // rows of 3, 5, 5, 5, 3
}

// ---- text ------------------------------------------------------------------------

TEST_F(Gfx, PrintMovesTheCursorOnlyWithOneArgument) {
    zento_draw_state &d = pstate.draw_state;
    run_ok("print('a')");
    EXPECT_EQ(0, d.cursor_x);
    EXPECT_EQ(6, d.cursor_y);
    run_ok("print('a\\nb')");
    EXPECT_EQ(18, d.cursor_y);
    run_ok("print('a', 0, 0)");
    EXPECT_EQ(0, d.cursor_y);
    run_ok("cursor(10, 20) print('a', 5)");
    EXPECT_EQ(10, d.cursor_x);
    EXPECT_EQ(20, d.cursor_y);
    run_ok("print('a', 1, 2, 9)");
    EXPECT_EQ(1, d.cursor_x);
    EXPECT_EQ(2, d.cursor_y);
    EXPECT_EQ(9, d.pen);
    // While stop prints (pending command 2) a long text wraps at the clip's
    // right edge instead of running off it.
    auto rows_lit = [&](int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = 0; x < 128; x++) n += px(x, y) != 0;
        return n;
    };
    const char *long_text = "print('0123456789012345678901234567890123456789', 0, 0, 7)";
    run_ok(std::string("cls() ") + long_text);
    EXPECT_EQ(0, rows_lit(6, 12));
    pstate.pending_command = ZENTO_CMD_STOP;
    run_ok(std::string("cls() ") + long_text);
    pstate.pending_command = ZENTO_CMD_NONE;
    EXPECT_GT(rows_lit(6, 12), 0);
}

TEST_F(Gfx, PrintTextOfValues) {
    auto pixels_of = [&](const std::string &call) {
        fill_screen(0);
        run_ok("pal() camera() " + call);
        std::string s;
        for (int y = 0; y < 12; y++) s.append((const char *)pstate.screen->rows[y], 60);
        return s;
    };
    struct {
        const char *value, *text;
    } cases[] = {{"nil", "'[nil]'"}, {"true", "'true'"},        {"false", "'false'"}, {"{}", "'[table]'"},
                 {"1.5", "'1.5'"},   {"print", "'[function]'"}, {"-3", "'-3'"}};
    for (auto &c : cases) {
        std::string got = pixels_of(std::string("print(") + c.value + ", 2, 3, 7)");
        std::string want = pixels_of(std::string("print(") + c.text + ", 2, 3, 7)");
        EXPECT_EQ(want, got) << c.value;
        EXPECT_NE(std::string(got.size(), '\0'), got) << c.value;
    }
    // Nothing at all without arguments.
    EXPECT_EQ(std::string(12 * 60, '\0'), pixels_of("print()"));
    // The text is drawn in the pen's colour through the palette, at the
    // cursor minus the camera.
    pixels_of("pal(7, 10) camera(-20, 0) print('x', 0, 0, 7)");
    int lit = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 40; x++) {
            if (px(x, y) == 0) continue;
            EXPECT_EQ(10, px(x, y));
            EXPECT_GE(x, 20);
            lit++;
        }
    EXPECT_GT(lit, 0);
}

// ---- sprites ---------------------------------------------------------------------

TEST_F(Gfx, SpriteSizes) {
    make_sprite(1);
    make_sprite(2);
    run_ok("spr(1, 0, 0, 2)");  // width without height
    EXPECT_EQ(0, count_not(0));
    run_ok("spr(1, 0, 0, 0.5, 0.5)");
    EXPECT_EQ(16, count_not(0));
    EXPECT_EQ(sprite_px(1, 3, 3), px(3, 3));
    run_ok("cls() spr(1, 0, 0, 1.5, 1)");  // 12 pixels: half of sprite 2 too
    EXPECT_EQ(12 * 8, count_not(0));
    EXPECT_EQ(sprite_px(2, 3, 0), px(11, 0));
    run_ok("cls() spr(1, 0, 0)");
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) EXPECT_EQ(sprite_px(1, x, y), px(x, y));
    EXPECT_EQ(64, count_not(0));
    // Numbers outside 0..255 draw nothing; so do sizes below one pixel.
    const char *nothing[] = {"spr(256, 0, 0)", "spr(-1, 0, 0)", "spr(1, 0, 0, -1, 1)", "spr(1, 0, 0, 1, 0.1)",
                             "spr(1, 0, 0, -4096, -4096)"};
    for (const char *c : nothing) {
        run_ok(std::string("cls() ") + c);
        EXPECT_EQ(0, count_not(0)) << c;
    }
    // Huge sizes are capped at 128 pixels, whatever the raw value's size.
    const char *whole[] = {"spr(0, 0, 0, 16, 16)", "spr(0, 0, 0, 4096, 4096)", "spr(0, 0, 0, 32767, 32767)",
                           "spr(0, 0, 0, 8192.5, 300)"};
    for (const char *c : whole) {
        fill_screen(0xee);
        run_ok(std::string("palt(0, false) ") + c);
        EXPECT_EQ(128 * 128, count_not(0xee)) << c;
    }
}

TEST_F(Gfx, SpritePastTheSheetEdgeIsColourZero) {
    make_sprite(15);
    fill_screen(5);
    run_ok("spr(15, 0, 0, 2, 1)");
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) EXPECT_EQ(sprite_px(15, x, y), px(x, y));
        for (int x = 8; x < 16; x++) EXPECT_EQ(0, px(x, y)) << x << "," << y;
    }
    EXPECT_EQ(5, px(16, 0));
    fill_screen(5);
    run_ok("spr(255, 0, 0, 1, 2)");  // below the sheet's last row
    for (int y = 8; y < 16; y++) EXPECT_EQ(0, px(0, y));
}

TEST_F(Gfx, SpriteFlipsPaletteAndTransparency) {
    make_sprite(1);
    run_ok("spr(1, 0, 0, 1, 1, true)");
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) EXPECT_EQ(sprite_px(1, 7 - x, y), px(x, y));
    run_ok("cls() spr(1, 0, 0, 1, 1, false, true)");
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) EXPECT_EQ(sprite_px(1, x, 7 - y), px(x, y));
    run_ok("cls() spr(1, 0, 0, 1, 1, 1, 1)");  // numbers are true
    EXPECT_EQ(sprite_px(1, 7, 7), px(0, 0));
    // Transparent colours are skipped, mapped colours drawn.
    set_sheet(8, 0, 0);
    set_sheet(9, 0, 4);
    fill_screen(5);
    run_ok("pal(4, 11) spr(1, 0, 0)");
    EXPECT_EQ(5, px(0, 0));
    EXPECT_EQ(11, px(1, 0));
    fill_screen(5);
    run_ok("pal() palt(0, false) palt(4, true) spr(1, 0, 0, 1, 1, true)");
    EXPECT_EQ(0, px(7, 0));
    EXPECT_EQ(5, px(6, 0));
    // The camera moves it; the clip cuts it.
    fill_screen(5);
    run_ok("palt() camera(-10, -20) clip(0, 0, 14, 128) spr(1, 0, 0)");
    EXPECT_EQ(sprite_px(1, 3, 1), px(13, 21));
    EXPECT_EQ(5, px(14, 21));
}

TEST_F(Gfx, SsprMirroredAndDoubled) {
    make_sprite(0);
    run_ok("sspr(0, 0, 8, 8, 20, 20, -16, 16)");
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) EXPECT_EQ(sprite_px(0, 7 - x / 2, y / 2), px(4 + x, 20 + y)) << x << "," << y;
    EXPECT_EQ(256, count_not(0));
    // Negative height mirrors upward; flip arguments mirror again.
    run_ok("cls() sspr(0, 0, 8, 8, 20, 20, 8, -8, true, true)");
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) EXPECT_EQ(sprite_px(0, 7 - x, y), px(20 + x, 12 + y));
    // Same size: a plain copy; the destination size defaults to the source's.
    run_ok("cls() sspr(2, 3, 4, 2, 0, 0)");
    EXPECT_EQ(sprite_px(0, 2, 3), px(0, 0));
    EXPECT_EQ(sprite_px(0, 5, 4), px(3, 1));
    EXPECT_EQ(8, count_not(0));
    // Source pixels off the sheet are colour 0, drawn even while 0 is transparent.
    fill_screen(5);
    run_ok("sspr(-4, 0, 8, 1, 0, 0)");
    for (int x = 0; x < 4; x++) {
        EXPECT_EQ(0, px(x, 0)) << x;
        EXPECT_EQ(sprite_px(0, x, 0), px(4 + x, 0)) << x;
    }
    EXPECT_EQ(5, px(8, 0));
    const char *nothing[] = {"sspr(0, 0, 0, 8, 0, 0)", "sspr(0, 0, 129, 8, 0, 0)", "sspr(0, 0, 8, 8, 0, 0, 0, 8)",
                             "sspr(0, 0, 8, -1, 0, 0, 8, 8)"};
    for (const char *c : nothing) {
        run_ok(std::string("cls() ") + c);
        EXPECT_EQ(0, count_not(0)) << c;
    }
}

TEST_F(Gfx, SpriteCallsDoNotAllocate) {
    make_sprite(3);
    lua_CFunction fns[] = {zn_spr, zn_sspr};
    // (n, x, y, w, h, flip_x, flip_y) and (sx, sy, sw, sh, dx, dy, dw, dh, flip_x)
    int32_t spr_args[] = {FIX(3), FIX(10), FIX(10), FIX(2.5), FIX(2), 1, 1};
    int32_t sspr_args[] = {FIX(0), FIX(0), FIX(40), FIX(30), FIX(60), FIX(60), FIX(-50), FIX(20), 1};
    uint32_t before = vorn_total_mallocs.load();
    int items = vorn_items_created.load();
    for (int f = 0; f < 2; f++) {
        lua_settop(L0, 0);
        if (f == 0)
            for (int32_t a : spr_args) lua_pushnumber(L0, a);
        else
            for (int32_t a : sspr_args) lua_pushnumber(L0, a);
        for (int i = 0; i < 50; i++) fns[f](L0);
    }
    lua_settop(L0, 0);
    EXPECT_EQ(before, vorn_total_mallocs.load());
    EXPECT_EQ(items, vorn_items_created.load());
    EXPECT_GT(count_not(0), 0);
}

// ---- map, sheet and flags ----------------------------------------------------------

TEST_F(Gfx, MapCellsLayersAndEdges) {
    make_sprite(1);
    make_sprite(2);
    zento_cart *c = pstate.live_cart;
    for (int x = 0; x < 128; x++) c->map->rows[0][x] = (uint8_t)(x & 1 ? 2 : 1);
    c->sprite_flags[2] = 0x04;
    run_ok("map(0, 0, 0, 0, 2, 1)");
    EXPECT_EQ(sprite_px(1, 0, 0), px(0, 0));
    EXPECT_EQ(sprite_px(2, 7, 7), px(15, 7));
    EXPECT_EQ(128, count_not(0));
    run_ok("cls() mapdraw(0, 0, 3, 2, 4, 1, 0x0c)");  // only sprite 2 shares a bit
    EXPECT_EQ(0, px(3, 2));
    EXPECT_EQ(sprite_px(2, 0, 0), px(11, 2));
    EXPECT_EQ(128, count_not(0));
    // No wrapping past the map's right edge; sprite 0 cells are skipped.
    run_ok("cls() map(126, 0, 0, 0, 4, 2)");
    EXPECT_EQ(128, count_not(0));
    // Cells left of the screen are dropped by whole cells, the camera moves
    // the map.
    run_ok("cls() camera(20, 0) map(0, 0, 0, 0, 8, 1)");
    EXPECT_EQ(sprite_px(1, 4, 0), px(0, 0));  // cell 2 (sprite 1) from x 16
    EXPECT_EQ((64 - 20) * 8, count_not(0));
    run_ok("cls() camera() map(0, 0, 0, 0, 0, 5)");
    EXPECT_EQ(0, count_not(0));
}

TEST_F(Gfx, MsetAndSsetThroughTheSharedHalf) {
    run_ok("mset(3, 40, 0x2f)");
    EXPECT_EQ(15, ival("sget(6, 80)"));
    EXPECT_EQ(2, ival("sget(7, 80)"));
    EXPECT_EQ(0x2f, ival("mget(3, 40)"));
    run_ok("sset(6, 80, 0x11)");  // low nibble of the shared byte
    EXPECT_EQ(0x21, ival("mget(3, 40)"));
    run_ok("sset(7, 80, 9)");
    EXPECT_EQ(0x91, ival("mget(3, 40)"));
    run_ok("mset(70, 63, 0x45)");  // second half of the row: the odd sheet row
    EXPECT_EQ(5, sheet(12, 127));
    EXPECT_EQ(4, sheet(13, 127));
    // The upper half of the map is apart from the sheet.
    run_ok("mset(3, 10, 0x2f)");
    EXPECT_EQ(0x2f, ival("mget(3, 10)"));
    EXPECT_EQ(0, sheet(6, 20));
    EXPECT_EQ(0, ival("mget(-1, 0)"));
    EXPECT_EQ(0, ival("mget(0, 64)"));
    EXPECT_EQ(0, ival("sget(128, 0)"));
    EXPECT_EQ(0, ival("sget(0, -1)"));
    // Positions outside the sheet and the map change nothing.
    auto sum = [&]() {
        long n = 0;
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) n += sheet(x, y) * (x + 1) + (y < 64 ? pstate.live_cart->map->rows[y][x] : 0);
        return n;
    };
    long before = sum();
    run_ok("mset(128, 0, 1) mset(0, -1, 1) mset(-1, 40, 1) sset(-1, 0, 1) sset(0, 128, 1) sset(128, 5, 1)");
    EXPECT_EQ(before, sum());
}

TEST_F(Gfx, SpriteFlags) {
    run_ok("fset(5, 0x1ff)");
    EXPECT_EQ(255, ival("fget(5)"));
    run_ok("fset(5, 1, false)");
    EXPECT_EQ(253, ival("fget(5)"));
    run_ok("a = fget(5, 0) b = fget(5, 1) c = fget(5, 8) d = fget(300, 0) e = fget(-1)");
    EXPECT_TRUE(global_bool("a"));
    EXPECT_FALSE(global_bool("b"));
    EXPECT_EQ(LUA_TBOOLEAN, global_type("c"));
    EXPECT_FALSE(global_bool("c"));
    EXPECT_FALSE(global_bool("d"));
    EXPECT_EQ(0, global_raw("e"));
    run_ok("fset(6, 3, 0) fset(6, 9, true) fset(300, 1) fset(6)");  // 0 is true
    EXPECT_EQ(8, pstate.live_cart->sprite_flags[6]);
    EXPECT_EQ(0, count("fget()"));
    EXPECT_EQ(1, count("fget(1)"));
    // The flags are the memory bytes at 0x3000.
    EXPECT_EQ(8, zento_peek(&pstate, pstate.live_cart, 0x3006));
}

// ---- cycle charges -------------------------------------------------------------------

TEST_F(Gfx, CycleCharges) {
    make_sprite(1);
    for (int x = 0; x < 4; x++) pstate.live_cart->map->rows[0][x] = 1;
    struct {
        const char *code;
        int cycles;
    } cases[] = {
        {"cls()", 1024},
        {"clip()", 16},
        {"line(0, 5, 10, 5)", 6},
        {"line(-50, -5, -10, -5)", 1},
        {"line(-10, 0, 10, 0)", 11 / 2 + 1},
        {"rect(0, 0, 9, 9)", 3 + 3 + 4 + 4},
        {"rect(-5, 0, 9, 9)", 3 + 3 + 0 + 4},
        {"rect(0, -1, 9, 200)", 0 + 0 + 63 + 63},
        {"rect(-20, -20, -10, -10)", 0},
        {"clip(10, 10, -5, 20) rect(0, 0, 20, 20)", 16 + 1},
        {"clip(10, 10, -5, 20) rect(8, 0, 9, 20)", 16},
        {"rectfill(0, 0, 15, 15)", 16},
        {"rectfill(-8, -8, 3, 3)", 1},
        {"rectfill(200, 0, 300, 9)", 1},
        {"circ(64, 64, 10)", (74 - 54) * 2 + 2},
        {"circ(64, 2, 10)", 12 * 2 + 2},
        {"circ(64, 125, 10)", (128 - 115) * 2 + 2},
        {"circ(64, -100, 10)", 0},
        {"circ(64, 64, -1)", 0},
        {"circfill(64, 64, 10)", 441 / 16 + 20},
        {"circfill(0, 0, 3)", 16 / 16 + 6},
        {"circfill(64, 64, -1)", 0},
        {"spr(1, 0, 0)", 64},
        {"spr(1, -4, 0)", 32},
        {"spr(1, 200, 0)", 1},
        {"spr(300, 0, 0)", 0},
        {"sspr(8, 0, 8, 8, 0, 0, 16, 16)", 256},
        {"sspr(8, 0, 8, 8, 0, 0, -16, 16)", 0 + 1},
        {"sspr(8, 0, 0, 8, 0, 0)", 0},
        {"map(0, 0, 0, 0, 4, 1)", 4 * 64},
        {"map(0, 0, -4, 0, 4, 1)", 4 * 64 - 32},
        {"map(0, 0, 0, 0, 0, 1)", 0},
        {"map(0, 0, 0, 200, 4, 1)", 1},
        {"print('abc')", 8 * 3 + 2},
        {"print('', 0, 0)", 2},
        {"print(12.5, 0, 0)", 8 * 4 + 2},
        {"print()", 0},
        {"pset(1, 1) pget(1, 1) camera() color() cursor() pal() palt() fillp()", 0},
        {"mget(0, 0) mset(0, 0, 1) fget(0) fset(0, 1) sget(0, 0) sset(0, 0, 1)", 0},
    };
    for (auto &c : cases) {
        run_ok("cls() clip() camera() cursor()");
        EXPECT_EQ(c.cycles, cycles(c.code)) << c.code;
    }
}

// ---- a cart that draws with every graphics call ------------------------------------

// The screen as displayed (low nibbles) through a fixed 16-colour palette.
const uint32_t test_palette[16] = {0x000000, 0x1d2b53, 0x7e2553, 0x008751, 0xab5236, 0x5f574f, 0xc2c3c7, 0xfff1e8,
                                   0xff004d, 0xffa300, 0xffec27, 0x00e436, 0x29adff, 0x83769c, 0xff77a8, 0xffccaa};

// The cart's code: what follows its "__lua__" line.
std::string every_call_cart() {
    std::string path = harness_path("every_graphics_call.zn");
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return "error('no " + path + "')";
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    size_t at = text.find("__lua__\n");
    return at == std::string::npos ? "error('no code')" : text.substr(at + 8);
}

const char *expected_image_path = ZN_SOURCE_DIR "/tests/fixtures/api_graphics_every_call.png";

// Differences between the screen (low nibbles) and the expected image, with
// the first few reported.
int differences_from_expected(int (*pixel)(int x, int y)) {
    vorn_bitmap *want = vorn_load_png(expected_image_path);
    if (!want || want->width != 128 || want->height != 128 || want->depth != 32) {
        vorn_destroy_bitmap(want);
        ADD_FAILURE() << expected_image_path << " missing or not 128x128 (ZN_WRITE_FIXTURES=1 writes it)";
        return -1;
    }
    int differ = 0;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            uint32_t a = 0xff000000u | test_palette[pixel(x, y) & 15];
            uint32_t b = ((uint32_t *)want->rows[y])[x] | 0xff000000u;
            if (a != b && differ++ < 10) ADD_FAILURE() << "pixel " << x << "," << y;
        }
    vorn_destroy_bitmap(want);
    return differ;
}

int screen_pixel(int x, int y) { return pstate.screen->rows[y][x]; }

TEST_F(Gfx, EveryCallRendersTheExpectedImage) {
    run_ok(every_call_cart() + "\n_draw()");
    // A few pixels checked by hand against the rules.
    EXPECT_EQ(8, px(2, 2));
    EXPECT_EQ(9, px(3, 2));
    EXPECT_EQ(11, px(4, 2));
    EXPECT_EQ(7, px(0, 10));
    EXPECT_EQ(7, px(127, 20));
    EXPECT_EQ(9, px(5, 25));
    EXPECT_EQ(12, px(45, 25));  // 0x5a5a bit 10 clear: first colour
    EXPECT_EQ(1, px(46, 25));   // bit 9 set: second colour
    EXPECT_EQ(14, px(85, 25));  // transparent flag: clear bits drawn
    EXPECT_EQ(1, px(86, 25));   // set bits left alone (cls(1))
    EXPECT_EQ(8, px(50, 60));   // circfill 0x28 without pattern: spans take the low nibble
    EXPECT_EQ(0, sheet(8, 0));  // sprite 1 starts with colour 0: transparent in spr
    EXPECT_EQ(1, px(94, 47));   // (camera (-4, -2))
    EXPECT_EQ(3, px(96, 48));
    EXPECT_EQ(8, px(90, 62));   // pal(12, 8) while sprite 2's border is drawn
    EXPECT_EQ(1, px(91, 63));   // its inside skipped: colour 0 transparent
    EXPECT_EQ(0, px(101, 63));  // palt(0, false): drawn as 0

    if (getenv("ZN_WRITE_FIXTURES")) {
        vorn_bitmap *got = vorn_create_bitmap(128, 128, 32);
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) ((uint32_t *)got->rows[y])[x] = 0xff000000u | test_palette[px(x, y) & 15];
        EXPECT_EQ(0, vorn_save_png(expected_image_path, got));
        vorn_destroy_bitmap(got);
    }
    EXPECT_EQ(0, differences_from_expected(screen_pixel));
}

// The same drawing as a cart's _draw on the whole machine: header and footer
// scripts, the runtime reset of the draw state, frames under the budget.
TEST(GfxCart, EveryCallOnTheWholeMachine) {
    cart_harness h;
    if (harness_start(h, harness_path("every_graphics_call.zn"))) {
        harness_frames(h, 4);
        EXPECT_EQ(ZENTO_MODE_RUNNING, pstate.machine_mode);
        EXPECT_EQ(0, differences_from_expected(harness_pixel));
    } else {
        ADD_FAILURE() << "the cart did not load";
    }
    harness_stop(h);
}

}  // namespace
