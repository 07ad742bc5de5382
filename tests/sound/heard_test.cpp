// Durations and song order measured on the rendered samples alone: what a
// listener would hear, not the channel records.
#include "tests/sound/sound_fixture.h"

#include <cstdlib>

namespace {

int rising_crossings(const std::vector<int16_t> &v) {
    int n = 0;
    for (size_t i = 1; i < v.size(); i++) n += v[i - 1] < 0 && v[i] >= 0;
    return n;
}

// Index one past the last sample that is not silent, 0 when all are.
size_t sound_end(const std::vector<int16_t> &v) {
    size_t end = 0;
    for (size_t i = 0; i < v.size(); i++)
        if (v[i]) end = i + 1;
    return end;
}

TEST_F(SoundTest, SfxOfLengthEightAtSpeed16Lasts128Ticks) {
    make_sfx(1, 16, 33, 3, 7);
    ASSERT_EQ(vorn_play_sfx_ex(&cart.sfx[1], 0, 8, &cart, -1), 0);
    auto out = render(200 * VORN_TICK_SAMPLES);
    // Sound for 128 ticks, then the 64-sample fade of the stopped tone.
    size_t end = sound_end(out);
    EXPECT_GT(end, (size_t)128 * VORN_TICK_SAMPLES);
    EXPECT_LE(end, (size_t)128 * VORN_TICK_SAMPLES + VORN_XFADE_SAMPLES);
    std::vector<int16_t> body(out.begin(), out.begin() + 128 * VORN_TICK_SAMPLES);
    // 440 Hz throughout: 128 ticks are 23,424 samples, about 467 cycles.
    EXPECT_NEAR(rising_crossings(body), 467, 2);
}

TEST_F(SoundTest, LoopedSongIsHeardInOrder) {
    // One octave apart per pattern, so each pattern's pitch names it.
    make_sfx(10, 1, 24, 3, 6);  // about 261 Hz
    make_sfx(11, 1, 36, 3, 6);  // about 523 Hz
    make_sfx(12, 1, 48, 3, 6);  // about 1046 Hz
    make_pattern(0, ZENTO_PATTERN_LOOP_START, 10);
    make_pattern(1, 0, 11);
    make_pattern(2, ZENTO_PATTERN_LOOP_BACK, 12);
    vorn_play_zento_song(&cart, 0, 0);
    const int window = 32 * VORN_TICK_SAMPLES;  // one pattern: 32 ticks of speed 1
    const int expected_crossings[3] = {69, 139, 278};
    std::vector<int> heard;
    for (int w = 0; w < 7; w++) {
        int c = rising_crossings(render(window));
        int best = 0;
        for (int p = 1; p < 3; p++)
            if (std::abs(c - expected_crossings[p]) < std::abs(c - expected_crossings[best])) best = p;
        EXPECT_NEAR(c, expected_crossings[best], 3) << "window " << w;
        heard.push_back(best);
    }
    EXPECT_EQ(heard, (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
}

}  // namespace
