// Cart API: sound effects and music.
#include "tests/console/machine/api_fixture.h"

// Starts effects and music from Lua and reads the outcome from the channels in ms0 and the music
// mask. Steps share those channels, so each relies on what earlier calls left playing.
TEST_F(ApiTest, SoundEffectArguments) {
    zento_sfx *sfx = pstate.live_cart->sfx;
    auto playing = [&](int n) {
        for (int c = 0; c < 4; c++)
            if (ms0[c].sfx == &sfx[n]) return c;
        return -1;
    };
    run_ok("sfx(3, 4)");
    EXPECT_EQ(-1, playing(3));
    run_ok("sfx(-5)");
    // An effect number below 0 other than the special ones is held to 0.
    EXPECT_GE(playing(0), 0);
    run_ok("sfx(70, 2)");
    EXPECT_EQ(2, playing(63));
    run_ok("sfx(63, -2)");
    EXPECT_EQ(-1, playing(63));
    run_ok("sfx(4, 1)");
    EXPECT_EQ(1, ms0[1].loop_enabled);
    run_ok("sfx(-2)");  // no channel: nothing to release
    EXPECT_EQ(1, ms0[1].loop_enabled);
    run_ok("sfx(-2, 1)");
    EXPECT_EQ(0, ms0[1].loop_enabled);
    // The offset is held to the 32 notes.
    run_ok("sfx(6, 3, 31)");
    int last_note = ms0[3].tick;
    EXPECT_GT(last_note, 0);
    run_ok("sfx(6, 3, 40)");
    // Equal ticks show that offset 40 was treated as 31.
    EXPECT_EQ(last_note, ms0[3].tick);
    run_ok("sfx(-1)");
    for (int c = 0; c < 4; c++) EXPECT_EQ(nullptr, ms0[c].sfx) << c;
}

TEST_F(ApiTest, MusicMask) {
    pstate.music_mask = 5;
    run_ok("music(-1, 500)");
    // Stopping the music keeps the mask, while starting it without one clears it.
    EXPECT_EQ(5, pstate.music_mask);
    run_ok("music(2)");
    EXPECT_EQ(0, pstate.music_mask);
    run_ok("music(1, 0, 3)");
    EXPECT_EQ(3, pstate.music_mask);
}
