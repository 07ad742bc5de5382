/*
 * Runs the cart loading, saving, cstore, reload and hex conversion functions on real files and
 * checks return codes, on-screen messages and what is left on disk. The fixture points the
 * console's home folder at a fresh temporary folder, so files reached through home stay apart from
 * the user's own. The tests share the program's globals: the working cart in pitem, the running
 * cart in pstate.live_cart, the current name and hash in pstate, and the message text in app. A
 * typical test writes carts with write_cart, calls the function under test, then reads those
 * globals or loads the file again. Order matters within a test, because a successful load or save
 * changes which file counts as the current one.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "console/carts/cart_files.h"
#include "console/carts/cart_types.h"
#include "console/carts/cstore.h"
#include "console/carts/png_cart.h"
#include "console/machine/machine.h"
#include "console/machine/memory_map.h"
#include "console/shell/shell.h"
#include "framework/config.h"
#include "framework/graphics/bitmap.h"
#include "tests/console/memory_bound.h"
#include "tests/framework/fw_util.h"

namespace {
// A test may leave a cart in pitem or pstate.live_cart, since TearDown destroys both. A cart held
// in a local variable, such as one returned by vorn_load_zento_cart, is the test's own to destroy.
struct CartFiles : ::testing::Test {
    std::string dir;
    // Copied as a whole buffer, not as a string, so that TearDown puts back exactly the bytes that
    // were there.
    char saved_home[sizeof cconfig.home];
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a string literal.
        char tmpl[] = "/tmp/zn-cartfiles-XXXXXX";
        dir = mkdtemp(tmpl);
        memcpy(saved_home, cconfig.home, sizeof saved_home);
        // The closing slash is part of the home value. InstalledCartGetsItsHashedCstoreBack
        // expects a store path of the form dir/cstore/__HASH.zn built from it.
        snprintf(cconfig.home, sizeof cconfig.home, "%s/", dir.c_str());
        for (const char *sub : {"backup", "cstore", "carts"}) mkdir((dir + "/" + sub).c_str(), 0755);
        // These globals outlive a test within one process. Without the reset, names from an
        // earlier test would carry over into tests that expect to start with no current file.
        app.cstore_names[0] = 0;
        pstate.cart_file_name[0] = 0;
        pstate.last_cstore_file[0] = 0;
    }
    void TearDown() override {
        // The pointers are nulled as well as destroyed, so the next test neither frees a cart
        // twice nor takes a dead one for loaded. PictureBombIsNoCartToAnyReader relies on pitem
        // being null at its start.
        if (pitem) vorn_destroy_zento_cart(pitem);
        pitem = nullptr;
        if (pstate.live_cart) vorn_destroy_zento_cart(pstate.live_cart);
        pstate.live_cart = nullptr;
        memcpy(cconfig.home, saved_home, sizeof saved_home);
        (void)system(("rm -rf '" + dir + "'").c_str());
    }
    std::string path(const std::string &n) { return dir + "/" + n; }
    // Chooses the writer by whether ".png" occurs in the path: "c.png" becomes a picture, "d" and
    // "a.zn" become text. A failed ASSERT here marks the test as failed but returns only from this
    // helper, so the calling test runs on.
    void write_cart(const std::string &p, const char *code) {
        zento_cart *c = vorn_create_zento_cart();
        strcpy(c->code, code);
        ASSERT_EQ(p.find(".png") != std::string::npos ? save_zento_cart_png(c, p.c_str())
                                                      : vorn_save_zento_cart(c, p.c_str()),
                  0);
        vorn_destroy_zento_cart(c);
    }
    static bool exists(const std::string &p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    }
};
}  // namespace

TEST_F(CartFiles, InjectExtension) {
    // A name that has ".zn" stays as it is. A final ".png" gets ".zn" put in front of it, and
    // another ending such as ".txt" is kept and followed by ".zn". In "x/y.b/c" the dot belongs to
    // the folder, so the file name counts as having no extension.
    struct {
        const char *in, *out;
    } cases[] = {{"game", "game.zn"},    {"game.png", "game.zn.png"}, {"dir/game.txt", "dir/game.txt.zn"},
                 {"game.zn", "game.zn"}, {"a.zn.png", "a.zn.png"},    {"x/y.b/c", "x/y.b/c.zn"}};
    char out[1024];
    for (auto &c : cases) EXPECT_STREQ(inject_zn_extention(c.in, out), c.out) << c.in;
}

TEST_F(CartFiles, LoadTriesEachName) {
    struct {
        const char *file;
    } cases[] = {{"a.zn"}, {"b.zn.png"}, {"c.png"}};
    write_cart(path("a.zn"), "-- a\n");
    write_cart(path("b.zn.png"), "-- b\n");
    write_cart(path("c.png"), "-- c\n");
    // Runs parallel to cases: names[i] is the bare name asked for, and cases[i].file is the file
    // that the search has to end at.
    const char *names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(load_working_cart(path(names[i]).c_str()), 0) << names[i];
        EXPECT_EQ(std::string(pstate.cart_file_name), path(cases[i].file));
        EXPECT_EQ(std::string(pitem->code).substr(0, 4), std::string("-- ") + names[i]);
        // The hash is 40 characters long, so a copy with its terminator takes 41 bytes, as in
        // FailedWritesAreReportedAsFailures.
        EXPECT_EQ(strlen(pstate.cart_hash), 40u);
    }
    EXPECT_EQ(load_working_cart(path("nothing").c_str()), 1);
}

// With all four files there, the name itself wins, then NAME.zn, then
// NAME.zn.png, then NAME.png; each try reads a PNG cart or ".zn" text.
TEST_F(CartFiles, LoadTakesTheFirstNameThatExists) {
    write_cart(path("d"), "-- plain\n");
    write_cart(path("d.zn"), "-- zn\n");
    write_cart(path("d.zn.png"), "-- zn.png\n");
    write_cart(path("d.png"), "-- png\n");
    struct {
        const char *file, *code;
    } order[] = {{"d", "-- plain\n"}, {"d.zn", "-- zn\n"}, {"d.zn.png", "-- zn.png\n"}, {"d.png", "-- png\n"}};
    // Each round deletes the file that just won, so the next candidate becomes the first that
    // exists. After "d" is removed the same request finds "d.zn", and after four rounds nothing is
    // left and the load returns 1.
    for (auto &o : order) {
        ASSERT_EQ(load_working_cart(path("d").c_str()), 0) << o.file;
        EXPECT_EQ(std::string(pstate.cart_file_name), path(o.file));
        EXPECT_STREQ(pitem->code, o.code);
        remove(path(o.file).c_str());
    }
    EXPECT_EQ(load_working_cart(path("d").c_str()), 1);

    // the name itself may be a PNG cart whatever its extension
    write_cart(path("e.zn.png"), "-- picture\n");
    // The cart is first written under a picture name so that write_cart picks the PNG writer. The
    // rename then leaves PNG content behind a name with no extension.
    rename(path("e.zn.png").c_str(), path("e").c_str());
    ASSERT_EQ(load_working_cart(path("e").c_str()), 0);
    EXPECT_EQ(std::string(pstate.cart_file_name), path("e"));
    EXPECT_STREQ(pitem->code, "-- picture\n");

    // A single path component of 1100 characters is longer than common file systems allow, so no
    // such file can exist. The load has to answer 1 like any other name that isn't found.
    std::string long_name(1100, 'n');
    EXPECT_EQ(load_working_cart(long_name.c_str()), 1);
}

TEST_F(CartFiles, BackupMessageOnlyWhenABackupWasWritten) {
    pitem = vorn_create_zento_cart();
    strcpy(pitem->code, "print(1)");
    write_cart(path("other.zn"), "-- someone else's\n");
    // Cleared before each save so that the comparison sees only what this save reported.
    app.message_text[0] = 0;
    ASSERT_EQ(save_working_cart(path("other.zn").c_str()), 0);
    EXPECT_STREQ(app.message_text, "** overwriting; saved backup **");

    // no backup folder to write into: the file is saved, the message not shown
    write_cart(path("third.zn"), "-- a third\n");
    (void)system(("rm -rf '" + path("backup") + "'").c_str());
    // A plain file under the folder's name keeps the folder from being created again. The backup
    // then fails whatever rights the test runs with, which removing write permission would not
    // achieve for root.
    std::ofstream(path("backup")) << "a file where the folder was";
    app.message_text[0] = 0;
    ASSERT_EQ(save_working_cart(path("third.zn").c_str()), 0);
    EXPECT_EQ(strstr(app.message_text, "overwriting"), nullptr) << app.message_text;
    EXPECT_EQ(std::string(pstate.cart_file_name), path("third.zn"));
}

TEST_F(CartFiles, FailedWritesAreReportedAsFailures) {
    pitem = vorn_create_zento_cart();
    strcpy(pitem->code, "print(1)");
    // This first save succeeds and sets the current name and hash. They are the values that the
    // failing saves below must leave alone, even though the code has changed to print(2) by then.
    ASSERT_EQ(save_working_cart(path("mine.zn").c_str()), 0);
    char hash[41];
    memcpy(hash, pstate.cart_hash, sizeof hash);
    strcpy(pitem->code, "print(2)");
    // One name for each writer, PNG and text. The folder does not exist, so neither can create its
    // file.
    for (const char *bad : {"nofolder/x.zn.png", "nofolder/x.zn"}) {
        app.message_text[0] = 0;
        EXPECT_EQ(save_working_cart(path(bad).c_str()), 1) << bad;
        EXPECT_STREQ(app.message_text, "** failed to save **") << bad;
        EXPECT_EQ(std::string(pstate.cart_file_name), path("mine.zn")) << bad;
        EXPECT_STREQ(pstate.cart_hash, hash) << bad;
    }
    EXPECT_EQ(save_zento_cart_png(pitem, path("nofolder/y.zn.png").c_str()), 1);

    // do_quick_save takes its target from pstate.cart_file_name, so the test sets that field
    // directly to steer each case.
    snprintf(pstate.cart_file_name, sizeof pstate.cart_file_name, "%s", path("nofolder/z.zn").c_str());
    do_quick_save();
    EXPECT_STREQ(app.message_text, "** save failed **");
    pstate.cart_file_name[0] = 0;
    do_quick_save();
    EXPECT_STREQ(app.message_text, "*** no filename. not saved! ***");
    // The folder is created so that a write into it would succeed. The file's absence afterwards
    // therefore comes from the refusal and not from a path that cannot be opened.
    mkdir(path("bbs").c_str(), 0755);
    snprintf(pstate.cart_file_name, sizeof pstate.cart_file_name, "%s", path("bbs/dl.zn.png").c_str());
    do_quick_save();
    EXPECT_STREQ(app.message_text, "* can not overwrite bbs cart! *");
    EXPECT_FALSE(exists(path("bbs/dl.zn.png")));
    snprintf(pstate.cart_file_name, sizeof pstate.cart_file_name, "%s", path("mine.zn").c_str());
    do_quick_save();
    // The message shows the file name without its folder.
    EXPECT_STREQ(app.message_text, "saved mine.zn\n");
}

TEST_F(CartFiles, SharedHalfFollowsTheMapWhenItHasData) {
    zento_cart *c = vorn_create_zento_cart();
    // Sprite rows from 64 on and map rows from 32 on describe the same memory. The map is empty
    // here, so it is filled from the sprites: two 4-bit pixels make one byte with the left pixel
    // in the low half, and 3 then 10 give 0xA3.
    c->gfx->rows[64][0] = 3;
    c->gfx->rows[64][1] = 10;
    prepare_loaded_cart(c, "x.zn");
    EXPECT_EQ(pitem->map->rows[32][0], 0xA3);
    zento_cart *d = vorn_create_zento_cart();
    // Now the map has data and the sprites follow it. A map row of 128 bytes covers two sprite
    // rows of 64 bytes, so column 70 is byte 6 of the second one, which starts at pixel 12. The
    // low half 0xC goes to pixel 12 and the high half 0x5 to pixel 13.
    d->map->rows[33][70] = 0x5C;  // sprite row 64 + 2 + 1, pixels 12 and 13
    prepare_loaded_cart(d, "y.zn");
    EXPECT_EQ(pitem->gfx->rows[67][12], 0xC);
    EXPECT_EQ(pitem->gfx->rows[67][13], 0x5);
}

TEST_F(CartFiles, SaveChecksAndBackups) {
    pitem = vorn_create_zento_cart();
    // The limit is 65536 characters of code. This is one more, and the save must refuse it.
    memset(pitem->code, 'a', 65537);
    EXPECT_EQ(save_working_cart(path("big.zn").c_str()), 1);
    // Zeroed first because the character at index 65536 would otherwise still be 'a', and the code
    // would stay one character too long.
    memset(pitem->code, 0, ZENTO_CODE_BUFFER_SIZE);
    memset(pitem->code, 'a', 65536);
    EXPECT_EQ(save_working_cart(path("big.zn").c_str()), 0);
    EXPECT_TRUE(exists(path("big.zn")));

    strcpy(pitem->code, "print(1)");
    write_cart(path("other.zn"), "-- someone else's\n");
    // "other" becomes "other.zn", which exists while the current file is big.zn. The save
    // therefore overwrites a different cart's file, and that is the case that calls for a backup.
    ASSERT_EQ(save_working_cart(path("other").c_str()), 0);
    EXPECT_TRUE(exists(path("backup/other.zn")));
    std::ifstream b(path("backup/other.zn"));
    std::stringstream ss;
    ss << b.rdbuf();
    // The old text in the backup shows that the copy was taken before the new cart was written.
    EXPECT_NE(ss.str().find("someone else's"), std::string::npos);
    // saving over the cart's own file makes no new backup
    remove(path("backup/other.zn").c_str());
    ASSERT_EQ(save_working_cart(path("other.zn").c_str()), 0);
    EXPECT_FALSE(exists(path("backup/other.zn")));

    // no label: warnings, still written
    ASSERT_EQ(save_working_cart(path("pic.png").c_str()), 0);
    // The name asked for was "pic.png"; the save inserts ".zn" and writes "pic.zn.png".
    EXPECT_TRUE(exists(path("pic.zn.png")));
}

TEST_F(CartFiles, CstoreAndReload) {
    pstate.live_cart = vorn_create_zento_cart();
    pitem = vorn_create_zento_cart();
    // Each poked value follows from its address, so bytes that land in the wrong place show up.
    // With a step of 5 the values run through the whole range of a byte, for example 0x00, 0x05
    // and, at address 0x104, 0x04.
    for (int a = 0; a < 0x4300; a += 5) zento_poke(nullptr, pstate.live_cart, a, a & 0xFF);
    std::string target = path("cstore/target.zn");
    ASSERT_EQ(cstore_cart_partial(target.c_str(), 0, 0, 0x4300, 0), 0);
    EXPECT_EQ(pstate.hold_frames, 30);
    zento_cart *back = vorn_load_zento_cart(target.c_str());
    ASSERT_TRUE(back);
    for (int a = 0; a < 0x3000; a += 5) ASSERT_EQ(zento_peek(nullptr, back, a), a & 0xFF) << a;
    vorn_destroy_zento_cart(back);

    // reload into another cart's memory; the same file twice holds the display once
    zento_cart *live = pstate.live_cart;
    // A fresh running cart makes sure that the bytes checked below came from the file. The old one
    // stays in live until it is destroyed by hand, because TearDown sees only the new one.
    pstate.live_cart = vorn_create_zento_cart();
    pstate.hold_frames = 0;
    // A reload of the file named last does not hold the display, as the second call shows. The
    // name is cleared so that the first reload counts as a new file.
    pstate.last_cstore_file[0] = 0;
    ASSERT_EQ(reload_cart_partial(target.c_str(), 0, 0, 0x3000), 0);
    EXPECT_EQ(pstate.hold_frames, 30);
    pstate.hold_frames = 0;
    ASSERT_EQ(reload_cart_partial(target.c_str(), 0, 0, 0x3000), 0);
    EXPECT_EQ(pstate.hold_frames, 0);
    for (int a = 0; a < 0x3000; a += 5) ASSERT_EQ(zento_peek(nullptr, pstate.live_cart, a), a & 0xFF);
    vorn_destroy_zento_cart(live);
    EXPECT_EQ(reload_cart_partial(path("none.zn").c_str(), 0, 0, 10), 1);

    // an unreadable existing file is not replaced
    std::ofstream(path("cstore/broken.zn.png")) << "garbage";
    // The result 2 means that nothing was stored, unlike 1 from a reload, which means that no cart
    // could be read.
    EXPECT_EQ(cstore_cart_partial(path("cstore/broken.zn.png").c_str(), 0, 0, 16, 0), 2);
    std::ifstream g(path("cstore/broken.zn.png"));
    std::string content;
    g >> content;
    EXPECT_EQ(content, "garbage");
}

// A store under a cart's hash is laid whole over that cart when it is
// installed: a new one starts as that cart (the loaded cart for its own
// store, an embedded cart for the store of its file), so that only what was
// stored differs. Any other new file starts empty.
TEST_F(CartFiles, NewHashedStoresStartFromTheirCart) {
    pstate.live_cart = vorn_create_zento_cart();
    zento_poke(nullptr, pstate.live_cart, 0x2000, 0x44);
    zento_cart *e = vorn_create_zento_cart();
    strcpy(e->code, "-- embedded\n");
    // The pixel at the top left is the low half of address 0, and flag 3 lies at 0x3003. Those are
    // the two addresses read back below to recognise the embedded cart.
    e->gfx->rows[0][0] = 5;
    e->sprite_flags[3] = 9;
    clear_embedded_carts();
    mount_embedded_cart(e, "emb_store.zn");
    // The mounted entry has to stand on its own: this cart is destroyed before the store under its
    // hash is made.
    vorn_destroy_zento_cart(e);
    std::string store = get_sandboxed_cstore_filename(get_embedded_cart_hash_for_filename("emb_store.zn"));
    // Just one byte is stored, so the pixel and the flag can reach the new file only from the
    // embedded cart it starts as.
    ASSERT_EQ(cstore_cart_partial(store.c_str(), 0x2000, 0x2000, 1, 0), 0);
    std::string other = path("cstore/other.zn");
    ASSERT_EQ(cstore_cart_partial(other.c_str(), 0x2000, 0x2000, 1, 0), 0);
    clear_embedded_carts();

    zento_cart *back = vorn_load_zento_cart(store.c_str());
    ASSERT_TRUE(back);
    EXPECT_EQ(zento_peek(nullptr, back, 0), 5);
    EXPECT_EQ(zento_peek(nullptr, back, 0x3003), 9);
    EXPECT_EQ(zento_peek(nullptr, back, 0x2000), 0x44);
    vorn_destroy_zento_cart(back);
    back = vorn_load_zento_cart(other.c_str());
    ASSERT_TRUE(back);
    // The same one-byte store under an ordinary name holds 0 here, where the hashed store holds 5.
    EXPECT_EQ(zento_peek(nullptr, back, 0), 0);
    EXPECT_EQ(zento_peek(nullptr, back, 0x2000), 0x44);
    vorn_destroy_zento_cart(back);
}

TEST_F(CartFiles, CstoreRefusesThe257thFile) {
    pstate.live_cart = vorn_create_zento_cart();
    // f0 to f254 are 255 different files, which leaves room for exactly one more.
    for (int i = 0; i < 255; i++) {
        std::string f = path("cstore/f" + std::to_string(i) + ".zn");
        ASSERT_EQ(cstore_cart_partial(f.c_str(), 0, 0, 4, 0), 0) << i;
    }
    std::string f1 = path("cstore/f1.zn");
    EXPECT_EQ(cstore_cart_partial(path("cstore/last.zn").c_str(), 0, 0, 4, 0), 0);  // the 256th
    EXPECT_EQ(cstore_cart_partial(path("cstore/over.zn").c_str(), 0, 0, 4, 0), 3);
    // The limit counts different files, not calls: f1 has been stored to before, so it is still
    // accepted when the table is full.
    EXPECT_EQ(cstore_cart_partial(f1.c_str(), 0, 0, 4, 0), 0);
    EXPECT_FALSE(exists(path("cstore/over.zn")));
}

TEST_F(CartFiles, BinHexAndNames) {
    std::ofstream(path("m.bin"), std::ios::binary) << std::string("\x01\x02\x03", 3);
    zento_cart *c = load_zento_cart_bin(path("m.bin").c_str());
    ASSERT_TRUE(c);
    EXPECT_EQ(zento_peek(nullptr, c, 0), 1);
    EXPECT_EQ(zento_peek(nullptr, c, 2), 3);
    EXPECT_EQ(zento_peek(nullptr, c, 3), 0);
    vorn_destroy_zento_cart(c);
    // reload takes a ".bin" that reads neither as a PNG cart nor as text
    pstate.live_cart = vorn_create_zento_cart();
    // Puts a value other than 0 at the destination so that the reload has something to overwrite.
    zento_poke(&pstate, pstate.live_cart, 0x10, 0x77);
    // The destination address comes before the source address. Four bytes from the start of the
    // file's image go to 0x10 to 0x13, and the three-byte file supplies the first three of them.
    ASSERT_EQ(reload_cart_partial(path("m.bin").c_str(), 0x10, 0, 4), 0);
    EXPECT_EQ(zento_peek(&pstate, pstate.live_cart, 0x10), 1);
    EXPECT_EQ(zento_peek(&pstate, pstate.live_cart, 0x12), 3);
    EXPECT_EQ(zento_peek(&pstate, pstate.live_cart, 0x13), 0) << "past the file's end the image is 0";

    ASSERT_EQ(convert_binary_file_to_hex(path("m.bin").c_str(), path("m.hex").c_str()), 0);
    std::ifstream h(path("m.hex"));
    std::string text;
    h >> text;
    EXPECT_EQ(text, "[cart]010203[/cart]");
    EXPECT_TRUE(is_cart_hex_text(text.c_str(), 1000));
    // The text must hold hex digits between its two tags. This one has an x among them, and the
    // next one stops after an odd digit with no closing tag.
    EXPECT_FALSE(is_cart_hex_text("[cart]0102x3[/cart]", 1000));
    EXPECT_FALSE(is_cart_hex_text("[cart]01020", 1000));
    ASSERT_EQ(convert_hex_to_binary_file(text.c_str(), path("back.bin").c_str()), 0);
    std::ifstream bb(path("back.bin"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(bb)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string("\x01\x02\x03", 3));
    // A source that cannot be opened gives 1. The tests further down get 2 when it is the output
    // that fails.
    EXPECT_EQ(convert_binary_file_to_hex(path("nope").c_str(), path("x").c_str()), 1);

    // A name given by a cart must be a plain file name: not empty, no parent folder, no absolute
    // path and no separator of either kind.
    for (const char *bad : {"", "../x.zn", "/etc/passwd", "a/b.zn", "..", "a\\b"})
        EXPECT_FALSE(zento_cart_file_name_ok(bad)) << bad;
    EXPECT_TRUE(zento_cart_file_name_ok("scores.zn"));
}

TEST_F(CartFiles, EmbeddedCartTableHolds64) {
    // SetUp does not touch the table of embedded carts, so the test empties it itself before
    // counting.
    clear_embedded_carts();
    zento_cart *c = vorn_create_zento_cart();
    for (int i = 0; i < 65; i++) {
        std::string name = "emb" + std::to_string(i) + ".zn";
        mount_embedded_cart(c, name.c_str());
    }
    EXPECT_EQ(embedded_carts, 64);
    clear_embedded_carts();
    // A name of 256 characters is dropped whole and not cut to fit, so the count stays at 0.
    mount_embedded_cart(c, std::string(256, 'n').c_str());
    EXPECT_EQ(embedded_carts, 0) << "the name field holds 255 characters";
    for (int i = 0; i < 65; i++) mount_embedded_cart(c, ("emb" + std::to_string(i) + ".zn").c_str());
    EXPECT_TRUE(get_embedded_cart_hash_for_filename("emb3.zn"));
    // emb64.zn is the 65th cart. It found the table full, and no earlier entry was pushed out for
    // it.
    EXPECT_FALSE(get_embedded_cart_hash_for_filename("emb64.zn"));
    zento_cart *back = vorn_load_zento_cart("emb3.zn");  // from the vdisk
    EXPECT_TRUE(back);
    if (back) vorn_destroy_zento_cart(back);
    vorn_destroy_zento_cart(c);
    clear_embedded_carts();
}

// What cstore stored under a cart's hash comes back over the cart whenever it
// is installed, whatever name it is installed under.
TEST_F(CartFiles, InstalledCartGetsItsHashedCstoreBack) {
    zento_cart *c = vorn_create_zento_cart();
    strcpy(c->code, "-- hashed\n");
    // With no file name given, the current name becomes the path of the store under the cart's
    // hash.
    prepare_loaded_cart(c, nullptr);
    std::string own = get_sandboxed_cstore_filename(pstate.cart_hash);
    EXPECT_EQ(own, path("cstore/__" + std::string(pstate.cart_hash) + ".zn"));
    EXPECT_EQ(std::string(pstate.cart_file_name), own);

    pstate.live_cart = vorn_create_zento_cart();
    // The two pokes mark both ends of the stored range: 0x3100 plus 0x1200 is 0x4300, so 0x42FF is
    // its last byte.
    zento_poke(nullptr, pstate.live_cart, 0x3100, 0x2A);
    zento_poke(nullptr, pstate.live_cart, 0x42FF, 0x17);
    ASSERT_EQ(cstore_cart_partial(own.c_str(), 0x3100, 0x3100, 0x1200, 0), 0);

    zento_cart *again = vorn_create_zento_cart();
    // The same contents give the same hash, which is what leads to the store. The poked bytes were
    // never in this cart, so finding them in pitem shows that they came from the file.
    strcpy(again->code, "-- hashed\n");
    prepare_loaded_cart(again, "elsewhere.zn");
    EXPECT_EQ(zento_peek(nullptr, pitem, 0x3100), 0x2A);
    EXPECT_EQ(zento_peek(nullptr, pitem, 0x42FF), 0x17);
    EXPECT_STREQ(pitem->code, "-- hashed\n") << "the code is the cart's own";
}

TEST_F(CartFiles, QuickLoadTakesOnlyChangedFiles) {
    write_cart(path("q.zn"), "-- first\n");
    ASSERT_EQ(load_working_cart(path("q.zn").c_str()), 0);
    // The pointer is kept to show that an unchanged file leaves the very same cart in place. After
    // the change the test looks at the code instead, since a new cart may be allocated at the same
    // address.
    zento_cart *before = pitem;
    app.message_text[0] = 0;
    do_quick_load();
    EXPECT_EQ(pitem, before) << "unchanged: nothing happens";
    EXPECT_STREQ(app.message_text, "");

    write_cart(path("q.zn"), "-- changed\n");
    do_quick_load();
    EXPECT_STREQ(pitem->code, "-- changed\n");
    EXPECT_STREQ(app.message_text, "loaded external changes");
    EXPECT_EQ(std::string(pstate.cart_file_name), path("q.zn"));
}

// A save killed part way leaves "<name>.tmp" beside the file. Such names are
// no carts: they are neither loaded nor reloaded, and a cart cannot name them.
TEST_F(CartFiles, TmpNamesAreNoCarts) {
    pstate.live_cart = vorn_create_zento_cart();
    for (const char *name : {"cstore/half.zn.tmp", "cstore/half.zn.png.tmp"}) {
        // Cuts off the four characters of ".tmp". The cart is written under its proper name and
        // then renamed, because the writers refuse a ".tmp" name.
        std::string whole = std::string(name).substr(0, strlen(name) - 4);
        write_cart(path(whole), "-- half\n");
        ASSERT_EQ(rename(path(whole).c_str(), path(name).c_str()), 0);
        EXPECT_EQ(load_working_cart(path(name).c_str()), 1) << name;
        EXPECT_EQ(reload_cart_partial(path(name).c_str(), 0, 0, 16), 1) << name;
        // The folder part is skipped because a name with a slash is refused anyway. What remains
        // tests the ".tmp" ending alone.
        EXPECT_FALSE(zento_cart_file_name_ok(name + strlen("cstore/"))) << name;
    }
    EXPECT_TRUE(zento_cart_file_name_ok("half.zn"));
    // Only the ending matters; ".tmp" in the middle of a name is allowed.
    EXPECT_TRUE(zento_cart_file_name_ok("half.tmp.zn"));
    // nor are they written: a save, a cstore under such a name writes nothing
    pitem = vorn_create_zento_cart();
    strcpy(pitem->code, "-- mine\n");
    for (const char *name : {"carts/x.zn.tmp", "carts/x.zn.png.tmp"}) {
        EXPECT_EQ(save_working_cart(path(name).c_str()), 1) << name;
        EXPECT_FALSE(exists(path(name))) << name;
        EXPECT_EQ(cstore_cart_partial(path(name).c_str(), 0, 0, 16, 0), 2) << name;
        EXPECT_FALSE(exists(path(name))) << name;
    }
    // The refused saves must not have set a current file name either.
    EXPECT_STREQ(pstate.cart_file_name, "");
}

// The next write of a file takes the place of a stale half file beside it.
TEST_F(CartFiles, WriteLeavesNoStaleTmpFile) {
    for (const char *name : {"a.zn", "a.zn.png"}) {
        std::string stale = path(name) + ".tmp";
        std::ofstream(stale) << "half a cart";
        write_cart(path(name), "-- a\n");
        EXPECT_FALSE(exists(stale)) << name;
        zento_cart *back = load_zento_cart_any_format(path(name).c_str());
        ASSERT_NE(back, nullptr) << name;
        EXPECT_EQ(std::string(back->code).substr(0, 4), "-- a");
        vorn_destroy_zento_cart(back);
    }
}

// A PNG cart of about a megabyte whose picture data inflates to 1 GiB: no
// reader of cart files takes it, and none costs more than a small bound.
TEST_F(CartFiles, PictureBombIsNoCartToAnyReader) {
    std::string bomb = path("carts/bomb.zn.png");
    // 1ull << 30 is the inflated size, 1 GiB. A picture of 160 by 205 pixels at four bytes a pixel
    // needs about 131 KB, so nearly all of that data is excess.
    ASSERT_TRUE(write_inflate_bomb_png(bomb, 160, 205, 1ull << 30));
    pstate.live_cart = vorn_create_zento_cart();
    struct {
        const char *what;
        // Each function checks the return code together with any global the reader should have set
        // or left null, so that the refusal and the memory use are judged in the same run.
        std::function<bool()> refused;
    } cases[] = {
        {"load_zento_cart_png",
         [&] { return load_zento_cart_png(bomb.c_str()) == nullptr && app.png_cart_error == 1; }},
        {"load_working_cart", [&] { return load_working_cart(bomb.c_str()) == 1 && pitem == nullptr; }},
        {"reload_cart_partial", [&] { return reload_cart_partial(bomb.c_str(), 0, 0, 0x4300) == 1; }},
        {"cstore_cart_partial", [&] { return cstore_cart_partial(bomb.c_str(), 0, 0, 16, 0) == 2; }},
    };
    // 150 << 20 is 150 MiB, far below the 1 GiB that inflating the whole picture would take.
    for (auto &c : cases) EXPECT_TRUE(within_memory_bound(150 << 20, c.refused)) << c.what;
}

// The hex form of a cart goes through "<name>.tmp" and a rename: a write that
// fails half way (here past 8 KB, as on a full disk) is reported and keeps
// the old file whole, with no half file beside it.
TEST_F(CartFiles, HexFormIsWrittenBesideAndRenamed) {
    std::string src = path("big.bin"), dst = path("big.hex");
    {
        std::ofstream out(src, std::ios::binary);
        out << std::string(100000, '\x5a');
    }
    std::ofstream(dst) << "the old hex text";
    // The hex text runs to about 200 KB, so a limit of 8192 bytes stops the write after some of it
    // has gone out.
    EXPECT_TRUE(fw_fails_when_full(8192, [&] { return convert_binary_file_to_hex(src.c_str(), dst.c_str()) == 2; }))
        << "the failure is reported";
    std::string text = fw_read_file(dst);
    // Compared as a bool with a short excerpt, so that a failure does not print some 200,000
    // characters.
    EXPECT_TRUE(text == "the old hex text") << text.substr(0, 40);
    EXPECT_FALSE(exists(dst + ".tmp"));
    ASSERT_EQ(convert_binary_file_to_hex(src.c_str(), dst.c_str()), 0);
    // Two digits for each of the 100000 bytes, plus 6 characters for "[cart]" and 7 for "[/cart]".
    EXPECT_EQ(fw_read_file(dst).size(), 200000u + 13);
    EXPECT_FALSE(exists(dst + ".tmp"));
}

// The hex clip file (and the half file it goes through) may not be a FIFO:
// the conversion is refused with a line in the log instead of waiting.
TEST_F(CartFiles, HexFileThatIsAFifoIsRefusedWithAMessage) {
    std::string src = path("c.bin");
    std::ofstream(src) << "abc";
    // The first round puts the FIFO at the destination, the second at the half file beside it.
    for (const char *name : {"clip.hex", "clip.hex.tmp"}) {
        std::string fifo = path(name);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << name;
        // Opening a FIFO for writing can wait for a reader that never comes. The guarded run turns
        // such a wait into finished being false instead of hanging the whole test program.
        fw_guarded g = fw_run_guarded([&] {
            // The log is sent to stderr because the guarded run hands that text back in g.err,
            // where the message is looked for.
            vorn_state.log_file = stderr;
            return convert_binary_file_to_hex(src.c_str(), path("clip.hex").c_str());
        });
        EXPECT_TRUE(g.finished) << name << ": the conversion blocked";
        EXPECT_EQ(g.result, 2) << name;
        EXPECT_NE(g.err.find("not a regular file"), std::string::npos) << name << ": " << g.err;
        // Removed so that the next round meets only its own FIFO.
        unlink(fifo.c_str());
    }
}
