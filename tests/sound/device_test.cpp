// The mixer on a real audio thread (the dummy driver): sounds started and
// stopped under the counted lock while the callback runs.
#include "tests/sound/sound_fixture.h"

#include <SDL.h>

namespace {

TEST_F(SoundTest, CallbackThreadPlaysWhatTheMainThreadStarts) {
    cconfig.mix_buffer_size = 512;
    ASSERT_EQ(vorn_sound_init(16), 0);
    if (!vorn_sound_inited) GTEST_SKIP() << "no audio device";
    make_sfx(1, 1, 33, 6, 7, 0, 8); // noise, looping
    make_sfx(2, 4, 40, 3, 5);
    make_pattern(0, ZENTO_PATTERN_LOOP_START | ZENTO_PATTERN_LOOP_BACK, 2, 2, 0x42, 2);
    vorn_play_zento_song(&cart, 0, 0);
    // Track 2 is off, so its sfx channel is the first choice.
    ASSERT_EQ(vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, -1), 2);
    int ticks = 0;
    for (int i = 0; i < 400 && ticks < 40; i++) {
        SDL_Delay(5);
        vorn_lock_audio_plat();
        ticks = ms0[2].tick + ms0[4].tick;
        vorn_unlock_audio_plat();
        vorn_play_sfx_ex(&cart.sfx[2], 0, 0, &cart, -1); // churn the sfx channels
    }
    EXPECT_GE(ticks, 40);
    vorn_stop_all_sounds();
    vorn_sound_exit();
    EXPECT_EQ(vorn_sound_inited, 0);
}

} // namespace
