/*
 * Checks how carts of older versions are changed on load: channel order in music patterns, noise
 * volume, silent slides and the API block put before the code. The tests set a version and the
 * data it affects, call apply_legacy_changes on the cart and look at the result in place. The call
 * itself raises the version, so a test that applies it again sets the version anew first.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "console/carts/cart_types.h"
#include "console/carts/legacy.h"
#include "console/shell/shell.h"

static std::vector<std::string> printed;
static void keep_print(const char *text, int) { printed.push_back(text); }

namespace {
struct Legacy : ::testing::Test {
    zento_cart *cart = nullptr;
    void SetUp() override {
        cart = vorn_create_zento_cart();
        ASSERT_TRUE(cart);
        // Gives all channels one common value, so a pattern differs between its channels only
        // where a test sets it.
        for (int p = 0; p < ZENTO_PATTERN_COUNT; p++)
            for (int t = 0; t < 4; t++) cart->music[p][t] = 0x41;
    }
    void TearDown() override {
        zento_set_print_observer(nullptr);
        vorn_destroy_zento_cart(cart);
    }
    // The speed decides a track's length: 16 counts as 512 and 8 as 256, that is 32 times the
    // speed. A loop_end of 8 above loop_start 0 makes the track loop.
    void sfx(int i, int speed, bool loops) {
        cart->sfx[i].speed = speed;
        cart->sfx[i].loop_start = 0;
        cart->sfx[i].loop_end = loops ? 8 : 0;
    }
};
}  // namespace

TEST_F(Legacy, LongestNonLoopingTrackMovesFirst) {
    cart->version = 4;
    sfx(1, 16, true);
    sfx(2, 8, false);
    cart->music[0][0] = 1;  // loops, 512
    cart->music[0][1] = 2;  // plain, 256: no plain track has 512, left alone
    sfx(3, 8, false);
    sfx(4, 16, false);
    // Both tracks are plain here. Track 4 (512) in channel 2 is longer than track 3 (256) in
    // channel 0, so the two channels change places.
    cart->music[1][0] = 3;
    cart->music[1][2] = 4;
    printed.clear();
    zento_set_print_observer(keep_print);
    apply_legacy_changes(cart);
    EXPECT_EQ(printed, std::vector<std::string>{"legacy: pat 1 swap chan: 0 2"});
    EXPECT_EQ(cart->music[0][0], 1);
    EXPECT_EQ(cart->music[0][1], 2);
    EXPECT_EQ(cart->music[1][0], 4);
    EXPECT_EQ(cart->music[1][2], 3);
    EXPECT_EQ(cart->version, 14);
}

TEST_F(Legacy, NoiseVolumeByVersion) {
    for (int v : {4, 5}) {
        cart->version = v;
        cart->sfx[0].notes[0].waveform = 6;
        cart->sfx[0].notes[0].volume = 7;
        apply_legacy_changes(cart);
        EXPECT_EQ(cart->sfx[0].notes[0].volume, v == 4 ? 5 : 7) << v;
    }
}

TEST_F(Legacy, SilentSlidesDropOnlyWithoutLaterFeatures) {
    cart->version = 10;
    cart->sfx[5].notes[3].effect = 1;
    cart->sfx[5].notes[3].volume = 0;
    apply_legacy_changes(cart);
    EXPECT_EQ(cart->sfx[5].notes[3].effect, 0);

    // Volume is still 0 from the first case. The one custom note in another sfx is enough to keep
    // the slide, so the test for later features covers the whole cart.
    cart->version = 10;
    cart->sfx[5].notes[3].effect = 1;
    cart->sfx[9].notes[0].custom = 128;
    apply_legacy_changes(cart);
    EXPECT_EQ(cart->sfx[5].notes[3].effect, 1);

    // With the custom note gone, the version alone must now keep the slide.
    cart->version = 14;
    cart->sfx[9].notes[0].custom = 0;
    apply_legacy_changes(cart);
    EXPECT_EQ(cart->sfx[5].notes[3].effect, 1);
}

TEST_F(Legacy, ApiBlockOnlyWhenItFits) {
    cart->version = 3;
    std::string code = std::string("cls()\n") + legacy_api_marker + "\n";
    strcpy(cart->code, code.c_str());
    apply_legacy_changes(cart);
    EXPECT_EQ(std::string(cart->code), std::string(legacy_api_block) + code);

    cart->version = 3;
    // The text is two bytes shorter than the buffer, leaving one spare byte after the terminator.
    // The marker is present, but the block has no room, so the code must stay unchanged.
    memset(cart->code, 'x', ZENTO_CODE_BUFFER_SIZE - 2);
    cart->code[ZENTO_CODE_BUFFER_SIZE - 2] = 0;
    memcpy(cart->code, legacy_api_marker, strlen(legacy_api_marker));
    apply_legacy_changes(cart);
    EXPECT_EQ(strncmp(cart->code, legacy_api_marker, strlen(legacy_api_marker)), 0);
    EXPECT_EQ(strlen(cart->code), (size_t)ZENTO_CODE_BUFFER_SIZE - 2);
}
