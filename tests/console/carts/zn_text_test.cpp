// The cart record and the ".zn" text format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "framework/vorn.h"
#include "sound/sound.h"

namespace {

// Checks that a cart survives the trip to ".zn" text and back, and pins how the reader treats old
// versions, odd lines and damage. Tests build a cart or a text by hand, pass it through
// save_to_text and load_from_text, which run the real writer and reader over a memory buffer, and
// compare fields; some repeat the trip through a file on disk. The cart record's defaults,
// destruction and version guess are tested as well. Tests share the global pstate, so one that
// reads a flag there first sets it to a known value.
struct cart_deleter {
    void operator()(zento_cart *c) const { vorn_destroy_zento_cart(c); }
};
// A unique_ptr does not call its deleter on null, so a refused load is simply an empty cart_ptr
// that tests as false.
typedef std::unique_ptr<zento_cart, cart_deleter> cart_ptr;

// Uses EXPECT because the ASSERT macros need a function returning void; after a failed save the
// test goes on with whatever text was written.
std::string save_to_text(zento_cart *cart) {
    cbuffer *b = vorn_create_buffer(0);
    EXPECT_EQ(0, vorn_save_zento_cart_to_file(cart, b));
    // Copies by length, not up to a terminator, and before the buffer that owns the bytes is
    // destroyed.
    std::string s((const char *)b->data, b->length);
    vorn_destroy_buffer(b);
    return s;
}

// Gives an empty cart_ptr when the reader refuses the text. The buffer is destroyed before the
// cart is used, so a cart must not keep pointers into it.
cart_ptr load_from_text(const std::string &text) {
    cbuffer *b = vorn_create_buffer(0);
    vorn_fwrite(text.data(), 1, (int)text.size(), b);
    // The reader starts at the buffer's position, so it has to go back to the first byte after the
    // write.
    b->pos = 0;
    zento_cart *c = vorn_load_zento_cart_from_file(b);
    vorn_destroy_buffer(b);
    return cart_ptr(c);
}

std::string header(int version) { return "zento cartridge // x\nversion " + std::to_string(version) + "\n"; }

// Lines as the writer ends a file, so the memory reader keeps the last one.
std::string tail() { return "\n"; }

// Fills a cart with repeatable values, each masked to what the text can carry: a pixel is one hex
// digit, so 0..15, and a pitch is 0..63. A value out of range would come back changed and break
// expect_same_cart.
void fill_cart(zento_cart *c, unsigned seed) {
    srand(seed);
    // An empty line in the middle and no final line break, so the round trip covers both.
    strcpy(c->code, "-- a cart\nx = 1\n\nprint(x)");
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) c->gfx->rows[y][x] = rand() & 15;
    // Fills only the upper 32 of the map's 64 rows; RoundTripThroughMemory relies on the lower
    // ones staying zero.
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 128; x++) c->map->rows[y][x] = rand() & 255;
    for (int i = 0; i < 256; i++) c->sprite_flags[i] = rand() & 255;
    for (int s = 0; s < 64; s++) {
        zento_sfx *x = &c->sfx[s];
        x->mode = rand() & 1;
        x->speed = rand() & 255;
        x->loop_start = rand() & 31;
        x->loop_end = rand() & 31;
        for (int n = 0; n < 32; n++) {
            x->notes[n].pitch = rand() & 63;
            x->notes[n].waveform = rand() & 7;
            x->notes[n].volume = rand() & 7;
            x->notes[n].effect = rand() & 7;
            // The custom mark is stored as 128 or 0, not as 1, and a read note has to give the
            // same value for the byte comparison to hold.
            x->notes[n].custom = (rand() & 1) ? 128 : 0;
        }
    }
    for (int p = 0; p < 64; p++) {
        c->music_flags[p] = rand() & 7;
        for (int ch = 0; ch < 4; ch++) c->music[p][ch] = rand() & 127;
    }
}

// Leaves out the version, which is 0 in a new cart and 14 in one read back, as well as the label
// and map rows 32..63. An ASSERT that fails here leaves only this helper; the calling test goes
// on.
void expect_same_cart(const zento_cart *a, const zento_cart *b) {
    EXPECT_STREQ(a->code, b->code);
    for (int y = 0; y < 128; y++) ASSERT_EQ(0, memcmp(a->gfx->rows[y], b->gfx->rows[y], 128)) << "gfx row " << y;
    for (int y = 0; y < 32; y++) ASSERT_EQ(0, memcmp(a->map->rows[y], b->map->rows[y], 128)) << "map row " << y;
    EXPECT_EQ(0, memcmp(a->sprite_flags, b->sprite_flags, sizeof a->sprite_flags));
    // Compares raw bytes, so a field added to zento_sfx takes part without a change here.
    for (int s = 0; s < 64; s++) ASSERT_EQ(0, memcmp(&a->sfx[s], &b->sfx[s], sizeof(zento_sfx))) << "sfx " << s;
    EXPECT_EQ(0, memcmp(a->music, b->music, sizeof a->music));
    EXPECT_EQ(0, memcmp(a->music_flags, b->music_flags, sizeof a->music_flags));
}

// The process id keeps test runs at the same time apart. Within one process the same name gives
// the same path, so each test picks its own name and unlinks the file itself.
std::string temp_path(const char *name) {
    return std::string(ZN_BINARY_DIR) + "/mach_test_" + std::to_string(getpid()) + "_" + name;
}

}  // namespace

TEST(CartRecord, NewCartDefaults) {
    cart_ptr c(vorn_create_zento_cart());
    ASSERT_TRUE(c);
    EXPECT_EQ(0, c->code[0]);
    ASSERT_TRUE(c->gfx && c->map);
    EXPECT_EQ(128, c->gfx->width);
    EXPECT_EQ(128, c->gfx->height);
    EXPECT_EQ(128, c->map->width);
    EXPECT_EQ(64, c->map->height);
    EXPECT_EQ(nullptr, c->label);
    EXPECT_EQ(0, c->version);
    // Sound 0 is the exception: its speed starts at 1, the other 63 start at 16.
    EXPECT_EQ(1, c->sfx[0].speed);
    for (int i = 1; i < 64; i++) EXPECT_EQ(16, c->sfx[i].speed);
    for (int p = 0; p < 64; p++) {
        EXPECT_EQ(0, c->music_flags[p]);
        // Channels 0..3 start as 0x41..0x44, which the writer prints as 41424344; WriterLayout
        // looks for that text.
        for (int ch = 0; ch < 4; ch++) EXPECT_EQ(0x41 + ch, c->music[p][ch]);
    }
}

// Holds a raw pointer because the test destroys the cart itself; a cart_ptr would destroy it a
// second time.
TEST(CartRecord, DestroyClearsTheLiveCartPointer) {
    zento_cart *c = vorn_create_zento_cart();
    pstate.live_cart = c;
    vorn_destroy_zento_cart(c);
    EXPECT_EQ(nullptr, pstate.live_cart);
    // Destroying null must be harmless.
    vorn_destroy_zento_cart(nullptr);
}

TEST(ZnText, RoundTripThroughMemory) {
    cart_ptr a(vorn_create_zento_cart());
    fill_cart(a.get(), 7);
    std::string text = save_to_text(a.get());
    // Position 0, not merely found: the header has to be the very first thing in the text.
    EXPECT_EQ(0u, text.find("zento cartridge // "));
    EXPECT_NE(std::string::npos, text.find("\nversion 14\n__lua__\n"));
    cart_ptr b = load_from_text(text);
    ASSERT_TRUE(b);
    EXPECT_EQ(14, b->version);
    expect_same_cart(a.get(), b.get());
    // Rows 32..63 of the map travel in the sprite sheet, not in the map section.
    for (int y = 32; y < 64; y++)
        for (int x = 0; x < 128; x++) ASSERT_EQ(0, b->map->rows[y][x]);
}

TEST(ZnText, RoundTripThroughDiskOfANewCart) {
    cart_ptr a(vorn_create_zento_cart());
    std::string path = temp_path("new.zn");
    ASSERT_EQ(0, vorn_save_zento_cart(a.get(), path.c_str()));
    EXPECT_EQ(0, access(path.c_str(), F_OK));
    // access() gives non-zero for a file that is not there, so this passes only when no ".tmp"
    // neighbour remains after the save.
    EXPECT_NE(0, access((path + ".tmp").c_str(), F_OK)) << "temporary file left behind";
    cart_ptr b(vorn_load_zento_cart(path.c_str()));
    ASSERT_TRUE(b);
    EXPECT_EQ(14, b->version);
    expect_same_cart(a.get(), b.get());
    unlink(path.c_str());
}

TEST(ZnText, SaveToAMissingFolderFails) {
    cart_ptr a(vorn_create_zento_cart());
    // A failed save is reported as 1, and a failed load as null.
    EXPECT_EQ(1, vorn_save_zento_cart(a.get(), "/nonexistent-folder/x.zn"));
    EXPECT_EQ(nullptr, vorn_load_zento_cart("/nonexistent-folder/x.zn"));
}

TEST(ZnText, WriterLayout) {
    cart_ptr a(vorn_create_zento_cart());
    a->sfx[0].speed = 0;  // sfx 0..2 empty but sfx 3 not: lines for 0..3
    // The default speed of 16 would make each of these sounds count as non-empty and get a line.
    for (int i = 1; i < 64; i++) a->sfx[i].speed = 0;
    // The fields are pitch, waveform, volume, effect, custom. Pitch 63 is 3f, waveform 5 plus 8
    // for the custom mark is d, then 7 and 3, which gives 3fd73.
    a->sfx[3].notes[0] = {63, 5, 7, 3, 128};
    a->sfx[3].speed = 300;  // held to 255
    a->music_flags[1] = 5;
    std::string text = save_to_text(a.get());
    size_t sfx = text.find("\n__sfx__\n");
    size_t music = text.find("__music__\n");
    ASSERT_NE(std::string::npos, sfx);
    ASSERT_NE(std::string::npos, music);
    // The sfx marker with its two line breaks is 9 characters, so the section's lines start at sfx
    // + 9 and run up to the music marker.
    std::string lines = text.substr(sfx + 9, music - sfx - 9);
    // A line is 8 header digits and 32 notes of 5 digits: 8 + 160 = 168.
    std::string empty(168, '0');
    // Mode 00, speed ff, loop start 00 and loop end 00, then note 0. The other 31 notes take 31 *
    // 5 = 155 zeros.
    std::string third = "00ff0000"
                        "3fd73" +
        std::string(155, '0');
    EXPECT_EQ(empty + "\n" + empty + "\n" + empty + "\n" + third + "\n", lines);
    EXPECT_NE(std::string::npos, text.find("__music__\n00 41424344\n05 41424344\n"));
    // The last pattern's 8 digits, its line break and one empty line make the 10 characters
    // compared.
    EXPECT_EQ("41424344\n\n", text.substr(text.size() - 10));
    EXPECT_EQ(std::string::npos, text.find("__label__"));
}

// Speed has to be cleared by hand, since it alone makes a new cart's sounds non-empty. With no
// sound left to write, the next marker follows at once.
TEST(ZnText, AllZeroSfxWriteNoLines) {
    cart_ptr a(vorn_create_zento_cart());
    for (int i = 0; i < 64; i++) a->sfx[i].speed = 0;
    std::string text = save_to_text(a.get());
    EXPECT_NE(std::string::npos, text.find("__sfx__\n__music__\n"));
}

// One line break only ends the last code line and is not part of the code, so "print(1)" and
// "print(1)\n" must be written differently to come back distinct. Each text goes through memory
// and through disk.
TEST(ZnText, CodeFinalNewlineSurvives) {
    std::string path = temp_path("final.zn");
    for (const char *code : {"print(1)", "print(1)\n", "", "\n\n", "a\n\nb"}) {
        cart_ptr a(vorn_create_zento_cart());
        strcpy(a->code, code);
        cart_ptr b = load_from_text(save_to_text(a.get()));
        ASSERT_TRUE(b);
        EXPECT_STREQ(code, b->code);
        ASSERT_EQ(0, vorn_save_zento_cart(a.get(), path.c_str()));
        cart_ptr d(vorn_load_zento_cart(path.c_str()));
        ASSERT_TRUE(d);
        EXPECT_STREQ(code, d->code) << "from disk";
    }
    unlink(path.c_str());
}

TEST(ZnText, LongestCodeReadsBackWhole) {
    // The console allows 65,536 characters; both one huge line and many lines
    // must come back unchanged.
    std::string one(65536, 'a');
    std::string many;
    while (many.size() < 65536) many += "x=1\n";
    // 16384 lines of 4 characters make exactly 65536, so nothing is cut now; the call keeps the
    // length exact if the repeated line changes. This text also ends in a line break, which must
    // survive.
    many.resize(65536);
    for (const std::string &code : {one, many}) {
        cart_ptr a(vorn_create_zento_cart());
        memcpy(a->code, code.data(), code.size());
        // The terminator sits at index 65536, so the code array needs at least 65537 bytes.
        a->code[code.size()] = 0;
        cart_ptr b = load_from_text(save_to_text(a.get()));
        ASSERT_TRUE(b);
        EXPECT_EQ(code.size(), strlen(b->code));
        // A plain truth check, so that a mismatch does not print two texts of 65536 characters.
        EXPECT_TRUE(code == b->code);
    }
}

// A line is dropped for not fitting in the space left, not for its own length: the first 40000
// characters are kept, a second 40000 would pass the limit, and "short" still fits after them. The
// dropped line leaves no empty line behind.
TEST(ZnText, OversizedCodeLinesAreSkipped) {
    std::string big(40000, 'b');
    std::string text = header(14) + "__lua__\n" + big + "\n" + big + "\nshort\n" + "__gfx__\n" + tail();
    cart_ptr c = load_from_text(text);
    ASSERT_TRUE(c);
    EXPECT_EQ(big + "\nshort", std::string(c->code));
}

TEST(ZnText, FirstLineMustBeTheHeader) {
    EXPECT_FALSE(load_from_text("not a cart\nversion 14\n__lua__\nx\n\n"));
    EXPECT_FALSE(load_from_text(""));
    // Starts from a stale 1 to show that a load that succeeds clears the flag. The header is
    // matched by its beginning only, so "XYZ" after it does no harm.
    pstate.future_version = 1;
    cart_ptr c = load_from_text("zento cartridgeXYZ\nversion 3\n\n");
    ASSERT_TRUE(c);
    EXPECT_EQ(3, c->version);
    EXPECT_EQ(0, pstate.future_version);
}

TEST(ZnText, FutureVersionIsRefused) {
    // Cleared first, so the 1 expected below can only come from the refused load. Version 15 is
    // one above the 14 the writer produces.
    pstate.future_version = 0;
    EXPECT_FALSE(load_from_text(header(15) + "__lua__\nx\n\n"));
    EXPECT_EQ(1, pstate.future_version);
    cart_ptr c = load_from_text(header(14) + tail());
    ASSERT_TRUE(c);
    EXPECT_EQ(0, pstate.future_version);
}

TEST(ZnText, MissingVersionLineIsVersionZero) {
    cart_ptr c = load_from_text("zento cartridge\n__lua__\nignored\n__lua__\nkept\n");
    ASSERT_TRUE(c);
    EXPECT_EQ(0, c->version);
    // The "__lua__" second line was taken as the version line; what follows
    // is before any marker.
    EXPECT_STREQ("kept", c->code);
}

TEST(ZnText, MarkersAndLookalikes) {
    // A marker counts even with text after it: "__lua__ trailing" opens the code section, and
    // "before", which stands ahead of it, is dropped.
    cart_ptr c = load_from_text(header(14) + "before\n__lua__ trailing\n__foo__\n__gfxx__\n__gfx__\n" + tail());
    ASSERT_TRUE(c);
    EXPECT_STREQ("__foo__\n__gfxx__", c->code);  // lookalikes are content
}

TEST(ZnText, GfxDigitsAndShortLines) {
    std::string row0 = "0123456789abcdefABCDEF";
    cart_ptr c = load_from_text(header(14) + "__gfx__\n" + row0 + "\n7\n" + tail());
    ASSERT_TRUE(c);
    for (int x = 0; x < 16; x++) EXPECT_EQ(x, c->gfx->rows[0][x]);
    // Columns 16..21 hold ABCDEF, which read as 0 because pixel digits are lower case only; the
    // columns after them have no digit at all.
    for (int x = 16; x < 128; x++) EXPECT_EQ(0, c->gfx->rows[0][x]) << x;  // upper case and past the end
    EXPECT_EQ(7, c->gfx->rows[1][0]);
    EXPECT_EQ(0, c->gfx->rows[1][1]);
}

TEST(ZnText, SfxLineFields) {
    // Header in upper case, note 0 waveform digit 9, note 1 effect digit a,
    // note 2 cut short after its pitch.
    std::string line = "01FF0210"
                       "3f970"
                       "0a27a"
                       "2b";
    cart_ptr c = load_from_text(header(14) + "__sfx__\n" + line + "\n" + tail());
    ASSERT_TRUE(c);
    const zento_sfx &s = c->sfx[0];
    EXPECT_EQ(1, s.mode);
    // Unlike pixels, the header bytes accept upper case: FF is 255.
    EXPECT_EQ(255, s.speed);
    EXPECT_EQ(2, s.loop_start);
    EXPECT_EQ(16, s.loop_end);
    EXPECT_EQ(63, s.notes[0].pitch);
    // Digit 9 is 8 + 1: the low three bits give waveform 1 and the bit worth 8 gives the custom
    // mark.
    EXPECT_EQ(1, s.notes[0].waveform);
    EXPECT_EQ(128, s.notes[0].custom);
    EXPECT_EQ(7, s.notes[0].volume);
    EXPECT_EQ(0, s.notes[0].effect);
    EXPECT_EQ(10, s.notes[1].pitch);
    EXPECT_EQ(2, s.notes[1].waveform);
    EXPECT_EQ(7, s.notes[1].volume);
    // Digit a is 10 = 8 + 2, so the effect is 2.
    EXPECT_EQ(2, s.notes[1].effect);
    // The waveform digit 2 has no bit worth 8, so here the mark comes from the effect digit a;
    // either digit can set it.
    EXPECT_EQ(128, s.notes[1].custom);
    EXPECT_EQ(0x2b & 63, s.notes[2].pitch);
    EXPECT_EQ(0, s.notes[2].waveform);
    EXPECT_EQ(0, s.notes[2].custom);
    EXPECT_EQ(16, c->sfx[1].speed);  // untouched default
}

TEST(ZnText, SectionLimits) {
    std::string text = header(14) + "__sfx__\n";
    // One line more than the 64 sounds. Line i carries speed i + 1, so a 65th line that landed on
    // some sound would show as a wrong speed there.
    for (int i = 0; i < 65; i++) {
        // Eight digits and the terminator; the largest speed, 65, is 41 in hex and still takes two
        // digits.
        char head[9];
        snprintf(head, sizeof head, "00%02x0000", i + 1);
        text += std::string(head) + "\n";
    }
    // At two digits a flag, 256 characters hold 128 flags, so two lines fill all 256 and the third
    // has to be ignored.
    text += "__gff__\n" + std::string(256, '1') + "\n" + std::string(256, '2') + "\n" + std::string(256, '3') + "\n";
    cart_ptr c = load_from_text(text + tail());
    ASSERT_TRUE(c);
    for (int i = 0; i < 64; i++) EXPECT_EQ(i + 1, c->sfx[i].speed);
    EXPECT_EQ(0x11, c->sprite_flags[0]);
    EXPECT_EQ(0x22, c->sprite_flags[255]);
}

TEST(ZnText, VersionTwoFlagsAndMusic) {
    std::string flags0 = std::string(128, '5');
    std::string text = header(2) + "__gff__\n" + flags0 + "\n" + std::string(128, 'f') + "\n" + "__music__\n" +
        "00014243\n" + "05 41424344\n" + tail();
    cart_ptr c = load_from_text(text);
    ASSERT_TRUE(c);
    EXPECT_EQ(2, c->version);
    // Below version 3 a flag is a single digit, so "55" is two flags of 5, not one of 0x55, and a
    // line of 128 characters covers 128 flags.
    EXPECT_EQ(5, c->sprite_flags[0]);
    EXPECT_EQ(5, c->sprite_flags[127]);
    EXPECT_EQ(15, c->sprite_flags[128]);
    // No flag word below version 3; a 0 channel value means off.
    EXPECT_EQ(0, c->music_flags[0]);
    // The channels are read from character 0 as 00, 01, 42, 43. The 00 turns into 0x41, the value
    // channel 0 has in a new cart; the others are kept as written.
    EXPECT_EQ(0x41, c->music[0][0]);
    EXPECT_EQ(0x01, c->music[0][1]);
    EXPECT_EQ(0x42, c->music[0][2]);
    EXPECT_EQ(0x43, c->music[0][3]);
    EXPECT_EQ(0, c->music_flags[1]);
    EXPECT_EQ(0x05, c->music[1][0]);  // the line is read from character 0
}

TEST(ZnText, MusicFromVersionThree) {
    cart_ptr c = load_from_text(header(3) + "__music__\n" + "05 00AB0102\n" + tail());
    ASSERT_TRUE(c);
    EXPECT_EQ(5, c->music_flags[0]);
    EXPECT_EQ(0x41, c->music[0][0]);  // still below version 4
    // Channel bytes accept upper case digits, as the sfx header does.
    EXPECT_EQ(0xab, c->music[0][1]);
    cart_ptr d = load_from_text(header(4) + "__music__\n" + "00 00010203\n" + tail());
    ASSERT_TRUE(d);
    // From version 4 on, a 0 is an ordinary value and is kept.
    EXPECT_EQ(0, d->music[0][0]);
}

TEST(ZnText, LabelOnlyWhenItHasPixels) {
    cart_ptr a(vorn_create_zento_cart());
    a->label = vorn_create_bitmap(128, 128, 8);
    EXPECT_EQ(std::string::npos, save_to_text(a.get()).find("__label__"));
    cart_ptr none = load_from_text(save_to_text(a.get()));
    ASSERT_TRUE(none);
    EXPECT_EQ(nullptr, none->label);

    // A single pixel in the last corner is enough to have the label written, so the whole bitmap
    // has to be looked at.
    a->label->rows[127][127] = 9;
    // Held to 15, not masked: 20 & 15 would be 4.
    a->label->rows[0][0] = 20;  // written as f
    cart_ptr b = load_from_text(save_to_text(a.get()));
    ASSERT_TRUE(b);
    ASSERT_NE(nullptr, b->label);
    EXPECT_EQ(9, b->label->rows[127][127]);
    EXPECT_EQ(15, b->label->rows[0][0]);
}

// Many editors end a file without a final line break, some with CR LF: the
// last line is kept, and a disk file and a memory stream of the same bytes
// read alike.
TEST(ZnText, LastLineIsKeptWithOrWithoutABreak) {
    // A CR before the break or at the end of the text is dropped, and the break ending the last
    // line adds nothing. In "a\r\nb\r\n\r\n" the third line is empty, so the code is "a\nb\n".
    struct {
        const char *text;
        const char *code;
    } cases[] = {
        {"zento cartridge\nversion 14\n__lua__\nfirst\nlast", "first\nlast"},
        {"zento cartridge\r\nversion 14\r\n__lua__\r\nx=0\r\nfunction f()\r\nend", "x=0\nfunction f()\nend"},
        {"zento cartridge\nversion 14\n__lua__\nfirst\nlast\n", "first\nlast"},
        {"zento cartridge\r\nversion 14\r\n__lua__\r\na\r\nb\r\n\r\n", "a\nb\n"},
        {"zento cartridge\nversion 14\n__lua__\nx\r", "x"},
        {"zento cartridge\nversion 14\n__lua__\na\n\n", "a\n"},
        {"zento cartridge\nversion 14\n__lua__\n", ""},
    };
    std::string path = temp_path("lines.zn");
    for (auto &c : cases) {
        cart_ptr m = load_from_text(c.text);
        ASSERT_TRUE(m) << c.text;
        EXPECT_STREQ(c.code, m->code) << "memory: " << c.text;
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        fputs(c.text, f);
        fclose(f);
        cart_ptr d(vorn_load_zento_cart(path.c_str()));
        ASSERT_TRUE(d) << c.text;
        EXPECT_STREQ(c.code, d->code) << "disk: " << c.text;
    }
    unlink(path.c_str());
}

TEST(ZnText, CrLfLines) {
    // The CR must not hide a marker either: if "__gfx__\r" were not recognised, it would end up in
    // the code.
    cart_ptr c = load_from_text("zento cartridge\r\nversion 14\r\n__lua__\r\na\r\nb\r\n__gfx__\r\n");
    ASSERT_TRUE(c);
    EXPECT_EQ(14, c->version);
    EXPECT_STREQ("a\nb", c->code);
}

TEST(CartVersionGuess, FromCode) {
    cart_ptr c(vorn_create_zento_cart());
    // The starting answer is 8. A [[ ]] string raises it to 9, but not inside a comment. A printh
    // without parentheses or with a second argument raises it to 10; the comma in f(1,2) belongs
    // to the inner call and does not count.
    struct {
        const char *code;
        int version;
    } cases[] = {
        {"", 8},
        {"[[x]]", 9},
        {"a=[[x]]", 9},
        {"--[[ comment ]]", 8},
        {"printh(\"a\")", 8},
        {"printh \"a\"", 10},
        {"printh(\"a\", \"f\")", 10},
        {"printh(f(1,2))", 8},
    };
    for (auto &k : cases) {
        strcpy(c->code, k.code);
        EXPECT_EQ(k.version, vorn_determine_cart_version(c.get())) << k.code;
    }
    EXPECT_EQ(0, hexchar2int('A'));
    EXPECT_EQ(15, hexchar2int('f'));
    // A character that is no lower case hex digit gives 0, so the result alone cannot tell it from
    // a real '0'.
    EXPECT_EQ(0, hexchar2int('g'));
}

// Both carts are raw pointers because one has to be destroyed while the other still plays.
TEST(CartRecord, DestroyStopsItsSounds) {
    zento_cart *c = vorn_create_zento_cart();
    zento_cart *other = vorn_create_zento_cart();
    c->sfx[5].notes[0] = {30, 1, 5, 0, 0};
    // Pattern 0 plays sound 5 on its first channel, so the cart is in use by the song as well as
    // by the direct call on channel 2.
    c->music[0][0] = 5;
    ASSERT_GE(vorn_play_sfx_ex(&c->sfx[5], 0, 0, c, 2), 0);
    ASSERT_GE(vorn_play_sfx_ex(&other->sfx[1], 0, 0, other, 3), 0);
    vorn_play_zento_song(c, 0, 0);
    ASSERT_EQ(&c->sfx[5], vorn_get_zento_channel_sfx(2));
    vorn_destroy_zento_cart(c);
    for (int ch = 0; ch < 8; ch++) {
        zento_sfx *s = vorn_get_zento_channel_sfx(ch);
        // Only addresses are compared; the cart is already freed, so a leftover pointer must not
        // be followed.
        EXPECT_TRUE(s == nullptr || s == &other->sfx[1]) << "channel " << ch << " still plays the freed cart";
    }
    // Stopping one cart's sounds must leave those of another cart playing.
    EXPECT_EQ(&other->sfx[1], vorn_get_zento_channel_sfx(3));
    vorn_destroy_zento_cart(other);
}

// Damaged text carts: cut, flipped, with lines doubled or sections shuffled.
// Each reads as a cart or as nothing, never out of bounds (the sanitizer
// build checks that), and whatever reads keeps its fields in range.
TEST(ZnText, DamagedFilesReadSafely) {
    cart_ptr a(vorn_create_zento_cart());
    fill_cart(a.get(), 3);
    const std::string good = save_to_text(a.get());
    // A fixed seed and a generator of its own make each round the same in every run, so the round
    // number printed on a failure is enough to repeat it.
    unsigned x = 99;
    // The comma expression first advances the state, which wraps as unsigned numbers do, then
    // returns it without its low 8 bits, since the low bits of such a generator repeat after short
    // cycles.
    auto next = [&x]() { return x = x * 1103515245u + 12345u, x >> 8; };
    for (int round = 0; round < 200; round++) {
        std::string t = good;
        switch (round % 4) {
        case 0: t.resize(next() % t.size()); break;
        case 1:
            for (int i = 0; i < 40; i++) t[next() % t.size()] = (char)(next() & 0xFF);
            break;
        case 2: {
            // at is always inside the text, and substr shortens a length that runs past the end,
            // so neither call can throw.
            size_t at = next() % t.size(), len = next() % 300;
            t.insert(at, t.substr(at, len));
            break;
        }
        case 3:
            // Picks from characters that matter to the reader: a line break, the marker's
            // underscore, and digits in both cases.
            for (int i = 0; i < 20; i++) t[next() % t.size()] = "\n_0f9A"[next() % 6];
            break;
        }
        cart_ptr b = load_from_text(t);
        // Refusing a damaged text is a valid outcome; only a cart that was read has its ranges
        // checked.
        if (!b) continue;
        for (const zento_sfx &s : b->sfx)
            for (const zento_note &n : s.notes) {
                ASSERT_TRUE(n.pitch >= 0 && n.pitch < 64) << round;
                ASSERT_TRUE(n.volume >= 0 && n.volume < 8) << round;
                ASSERT_TRUE(n.effect >= 0 && n.effect < 8) << round;
            }
        ASSERT_LE(strlen(b->code), (size_t)ZENTO_CODE_FILE_MAX + 1) << round;
    }
}
