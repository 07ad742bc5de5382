// Whole carts from their files: what a file holds reaches the running cart,
// and what a cart keeps comes back whole the next time it starts.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/carts/cart_files.h"
#include "console/carts/cart_types.h"
#include "console/carts/png_cart.h"
#include "console/machine/machine.h"
#include "console/machine/memory_map.h"
#include "console/shell/shell.h"
#include "engine/lua.h"
#include "framework/graphics/bitmap.h"
#include "tests/console/harness.h"

namespace {

struct CartRuns : HarnessTest {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/zn-cartruns-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        HarnessTest::TearDown();
        (void)system(("rm -rf '" + dir + "'").c_str());
    }
    std::string write(const char *name, const std::string &bytes) {
        std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string read(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Loads the file as the console's load does and runs it for some frames.
    bool load_and_run(const std::string &p, int frames = 3) {
        if (load_working_cart(p.c_str()) != 0) return false;
        pstate.pending_command = ZENTO_CMD_RUN;
        harness_frames(h, frames);
        return true;
    }
};

void put_be32(std::string &s, uint32_t v) {
    for (int k = 3; k >= 0; k--) s += (char)(v >> (8 * k));
}

}  // namespace

// A cart whose file ends without a line break (with LF or CR LF lines) runs
// its last line.
TEST_F(CartRuns, LastLineWithoutABreakRuns) {
    for (const char *eol : {"\n", "\r\n"}) {
        std::string text;
        for (const char *line : {"zento cartridge // x", "version 14", "__lua__", "x=0", "function _init()", "x=7"})
            text += std::string(line) + eol;
        text += "end";
        cart_harness run;
        ASSERT_TRUE(harness_start(run, write("nobreak.zn", text))) << (eol[0] == '\r' ? "CR LF" : "LF");
        harness_frames(run, 3);
        EXPECT_EQ(harness_global_raw("x"), 7 << 16) << (eol[0] == '\r' ? "CR LF" : "LF");
        harness_stop(run);
    }
}

// A picture cart the console saved, with a text chunk of 3 MB added before
// its end chunk, as picture tools add comments and profiles.
TEST_F(CartRuns, PictureCartWithALargeTextChunkLoadsAndRuns) {
    ASSERT_TRUE(harness_start_code(h, "x=0\nfunction _init() x=5 end\n"));
    std::string png = dir + "/big.zn.png";
    ASSERT_EQ(save_zento_cart_png(pitem, png.c_str()), 0);
    std::string bytes = read(png);
    ASSERT_GT(bytes.size(), 12u);
    std::string chunk = "tEXtComment";
    chunk += '\0';
    chunk += std::string(3 << 20, 'c');
    std::string framed;
    put_be32(framed, (uint32_t)chunk.size() - 4);
    framed += chunk;
    put_be32(framed, lodepng_crc32((const unsigned char *)chunk.data(), chunk.size()));
    bytes.insert(bytes.size() - 12, framed);
    write("big.zn.png", bytes);
    ASSERT_TRUE(load_and_run(png));
    EXPECT_EQ(global_raw("x"), 5 << 16);
}

// A NUL byte is no character of an id: the cart stops with the message of a
// bad character, and no file of the id's front part is written.
TEST_F(CartRuns, CartdataIdWithANulStopsTheCart) {
    ASSERT_TRUE(harness_start_code(h, "cartdata(\"ab\\0/../x\") dset(0, 1) after = 1\n"));
    harness_frames(h, 40);
    EXPECT_TRUE(printed("cart data id: bad char"));
    EXPECT_EQ(global_type("after"), LUA_TNIL);
    EXPECT_EQ(harness_save_data("ab"), "");
    EXPECT_EQ(harness_save_data("x"), "");
}

// Code after the eighth tab separator joins the last tab: a cart of nine
// tabs runs its ninth.
TEST_F(CartRuns, NineTabCartRunsItsLastTab) {
    std::string code;
    for (int i = 0; i < 9; i++)
        code += (i ? "\n-->8\n" : "") + std::string("t") + std::to_string(i) + " = " + std::to_string(i);
    ASSERT_TRUE(harness_start_code(h, code));
    harness_frames(h, 3);
    EXPECT_EQ(global_raw("t7"), 7 << 16);
    EXPECT_EQ(global_raw("t8"), 8 << 16);
    EXPECT_STREQ(pitem->code, code.c_str()) << "the loaded cart keeps every line";
}

// An error in such a joined tab names its line within the last tab.
TEST_F(CartRuns, ErrorAfterTheEighthSeparatorNamesItsLine) {
    std::string code;
    for (int i = 0; i < 9; i++)
        code += (i ? "\n-->8\n" : "") + std::string("t") + std::to_string(i) + " = " + std::to_string(i);
    code += "\nfunction _init() y = nil + 1 end";
    ASSERT_TRUE(harness_start_code(h, code));
    harness_frames(h, 3);
    EXPECT_TRUE(printed("runtime error line 4 tab 7")) << (h.printed.empty() ? "" : h.printed[0]);
    EXPECT_TRUE(printed("function _init() y = nil + 1 end"));
}

// cstore() without a name keeps the cart's own data: after a restart the
// cart has its sprites, map, flags and sound, and the stored byte.
TEST_F(CartRuns, CstoreWithoutANameKeepsTheCartsData) {
    ASSERT_TRUE(harness_start_code(h, "x=1\n"));
    zento_cart *c = vorn_create_zento_cart();
    strcpy(c->code, "poke(0x2005, 9) cstore(0x2005, 0x2005, 1) stored = 1\n");
    c->gfx->rows[3][4] = 12;
    c->map->rows[1][2] = 0x41;
    c->sprite_flags[7] = 0x83;
    c->sfx[2].notes[5] = {30, 3, 5, 1, 0};
    c->music[4][0] = 2;
    std::string p = dir + "/keeper.zn";
    ASSERT_EQ(vorn_save_zento_cart(c, p.c_str()), 0);
    vorn_destroy_zento_cart(c);
    int image[4] = {};
    const int at[4] = {3 * 64 + 2, 0x2000 + 128 + 2, 0x3000 + 7, 0x3200 + 68 * 2 + 10};
    ASSERT_TRUE(load_and_run(p));
    EXPECT_EQ(global_raw("stored"), 1 << 16);
    for (int i = 0; i < 4; i++) image[i] = zento_peek(nullptr, pitem, at[i]);
    EXPECT_EQ(image[0], 12);
    EXPECT_EQ(image[1], 0x41);

    // the restart: the cart is loaded afresh
    pstate.machine_mode = ZENTO_MODE_CONSOLE;
    ASSERT_EQ(load_working_cart(p.c_str()), 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(zento_peek(nullptr, pitem, at[i]), image[i]) << "address " << at[i];
    EXPECT_EQ(zento_peek(nullptr, pitem, 0x2005), 9);
    EXPECT_EQ(zento_peek(nullptr, pitem, 0x3110), 2) << "the music";
}

// Ctrl+R on a file that did not change does nothing and shows nothing, also
// for a cart with code tabs and for one that stored data with cstore().
TEST_F(CartRuns, QuickLoadOfAnUnchangedFileDoesNothing) {
    const char *carts[] = {"a = 1\n-->8\nb = 2\n-->8\n", "a = 1\n-->8\nb = 2",
                           "poke(0x10, 3) cstore(0x10, 0x10, 1) done = 1\n"};
    for (const char *code : carts) {
        cart_harness run;
        ASSERT_TRUE(harness_start_code(run, code));
        harness_frames(run, 3);
        pstate.machine_mode = ZENTO_MODE_CONSOLE;
        zento_cart *before = pitem;
        app.message_text[0] = 0;
        do_quick_load();
        EXPECT_EQ(pitem, before) << code;
        EXPECT_STREQ(app.message_text, "") << code;
        harness_stop(run);
    }
}
