// Songs: pattern lengths, the advance rule, loops, stops and fades, heard
// through the mixer.
#include "tests/sound/sound_fixture.h"

namespace {

// One row per pattern set-up: speed and loops shape sfx 10 to 13, values are the pattern's four
// track bytes (0x40 set means the track is off), and length is the expected result in ticks.
struct length_case {
    const char *name;
    int speed[4];
    bool loops[4];
    int values[4];
    int length;
};

// A track lasts 32 notes times its speed. Row one takes track 1, 8 * 32 = 256, although the
// non-looping track 2 is longer; row two takes the longest loop, 9 * 32 = 288; row three skips the
// off track 0 and takes 7 * 32 = 224.
TEST_F(SoundTest, PatternLengthRule) {
    const length_case cases[] = {
        {"firstNonLoopingDecides", {16, 8, 30, 2}, {true, false, false, true}, {10, 11, 12, 13}, 256},
        {"allLoopTakeLongest", {4, 9, 6, 2}, {true, true, true, true}, {10, 11, 12, 13}, 288},
        {"offTracksDoNotCount", {2, 7, 3, 3}, {false, false, false, false}, {0x41, 11, 12, 0x7f}, 224},
        {"speedZeroCountsAsOne", {0, 0, 0, 0}, {false, false, false, false}, {10, 0x40, 0x40, 0x40}, 32},
        {"allOff", {1, 1, 1, 1}, {false, false, false, false}, {0x40, 0x41, 0x42, 0x43}, 0},
    };
    for (const auto &c : cases) {
        for (int t = 0; t < 4; t++) make_sfx(10 + t, c.speed[t], 30, 0, 5, 0, c.loops[t] ? 8 : 0);
        make_pattern(5, 0, c.values[0], c.values[1], c.values[2], c.values[3]);
        EXPECT_EQ(vorn_zento_pattern_length(&cart, 5), c.length) << c.name;
    }
    // Pattern numbers end at 63, so 64 is the first one out of range; it and a null cart give
    // length 0.
    EXPECT_EQ(vorn_zento_pattern_length(&cart, 64), 0);
    EXPECT_EQ(vorn_zento_pattern_length(nullptr, 0), 0);
}

// Patterns of 32 ticks each (speed 1), track 0 on sfx 10 + p.
class SongTest : public SoundTest {
  protected:
    void SetUp() override {
        SoundTest::SetUp();
        // Tracks 0 and 2 share a sfx while tracks 1 and 3 are off, so these songs also show that
        // off tracks advance with the sounding ones.
        for (int p = 0; p < 8; p++) {
            make_sfx(10 + p, 1, 20 + p, 3, 5);
            make_pattern(p, 0, 10 + p, 0x41, 10 + p, 0x43);
        }
    }
    // The pattern heard in each of n patterns' time, all four music channels
    // checked to move together.
    std::vector<int> patterns_heard(int n) {
        std::vector<int> seen;
        for (int i = 0; i < n; i++) {
            // Channel 4 carries track 0 and serves as the reference. Pattern 0 is a real pattern,
            // so a channel without music is recorded as -1.
            int p = ms0[4].music ? ms0[4].pattern : -1;
            for (int c = 5; c < 8; c++)
                EXPECT_EQ(ms0[c].music ? ms0[c].pattern : -1, p) << "channel " << c << " step " << i;
            // SetUp pairs pattern p with sfx 10 + p for patterns 0 to 7 only; pattern 63, used by
            // a later test, has its own sfx.
            if (p >= 0 && p < 8) {
                EXPECT_EQ(ms0[4].sfx, &cart.sfx[10 + p]);
            }
            // The pattern is noted before its time is rendered, so the first entry is the starting
            // pattern and a song that ended during the last 32 ticks shows as -1 in the next
            // entry.
            seen.push_back(p);
            render_ticks(32);
        }
        return seen;
    }
};

TEST_F(SongTest, LoopBackReturnsToLoopStart) {
    cart.music_flags[0] = ZENTO_PATTERN_LOOP_START;
    cart.music_flags[2] = ZENTO_PATTERN_LOOP_BACK;
    vorn_play_zento_song(&cart, 0, 0);
    EXPECT_EQ(patterns_heard(7), (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
    EXPECT_EQ(vorn_state.patterns_played, 7);
    // The advance has already happened once the 32nd tick is rendered: after the seventh pattern,
    // which was 0, the current pattern is 1.
    EXPECT_EQ(vorn_state.current_pattern, 1);
}

TEST_F(SongTest, LoopBackWithoutLoopStartGoesToZero) {
    cart.music_flags[3] = ZENTO_PATTERN_LOOP_BACK;
    // Starting at 1 separates the two possible targets: the loop goes to pattern 0, not back to
    // where the song began.
    vorn_play_zento_song(&cart, 1, 0);
    EXPECT_EQ(patterns_heard(6), (std::vector<int>{1, 2, 3, 0, 1, 2}));
}

TEST_F(SongTest, PatternWithBothFlagsRepeats) {
    // The search for a loop start includes the pattern that loops back, so pattern 2 finds itself.
    cart.music_flags[2] = ZENTO_PATTERN_LOOP_START | ZENTO_PATTERN_LOOP_BACK;
    vorn_play_zento_song(&cart, 1, 0);
    EXPECT_EQ(patterns_heard(4), (std::vector<int>{1, 2, 2, 2}));
}

TEST_F(SongTest, StopFlagEndsTheSongAfterOnePlay) {
    cart.music_flags[1] = ZENTO_PATTERN_STOP;
    vorn_play_zento_song(&cart, 0, 0);
    EXPECT_EQ(vorn_music_is_playing(), 1);
    EXPECT_EQ(patterns_heard(3), (std::vector<int>{0, 1, -1}));
    EXPECT_EQ(vorn_state.current_pattern, -1);
    EXPECT_EQ(vorn_music_is_playing(), 0);
    // Ending the song clears the cart pointer on all four music channels, the off tracks included.
    for (int c = 4; c < 8; c++) EXPECT_EQ(ms0[c].cart, nullptr);
}

TEST_F(SongTest, SongEndsPastPattern63AndAtAnEmptyPattern) {
    make_sfx(63, 1, 30, 3, 5);
    make_pattern(63, 0, 63);
    vorn_play_zento_song(&cart, 63, 0);
    EXPECT_EQ(patterns_heard(2), (std::vector<int>{63, -1}));
    // An all-off pattern has length 0, so the song ends on reaching pattern 3 instead of playing
    // it as silence.
    make_pattern(3, 0, 0x40, 0x41, 0x42, 0x43);
    vorn_play_zento_song(&cart, 2, 0);
    EXPECT_EQ(patterns_heard(2), (std::vector<int>{2, -1}));
}

TEST_F(SongTest, InvalidStartsPlayNothing) {
    vorn_play_zento_song(&cart, 1, 0);
    // A marker value: a start that fails must leave the counter at 9 instead of resetting it.
    vorn_state.patterns_played = 9;
    make_pattern(6, 0, 0x40, 0x41, 0x42, 0x43);
    vorn_play_zento_song(&cart, 6, 0);  // all off: the old song is stopped, nothing starts
    EXPECT_EQ(ms0[4].music, 0);
    EXPECT_EQ(vorn_state.patterns_played, 9);
    vorn_play_zento_song(&cart, 64, 0);
    vorn_play_zento_song(nullptr, 0, 0);
    for (int c = 4; c < 8; c++) EXPECT_EQ(ms0[c].sfx, nullptr);
}

TEST_F(SongTest, NewSongReplacesAnotherCartsSong) {
    // This cart lives on the stack and the channels point straight at it, so the second song must
    // replace it on every music channel before the test returns.
    zento_cart other{};
    other.sfx[3] = cart.sfx[10];
    other.music[0][0] = 3;
    other.music[0][1] = other.music[0][2] = other.music[0][3] = 0x41;
    vorn_play_zento_song(&other, 0, 0);
    EXPECT_EQ(ms0[4].cart, &other);
    vorn_play_zento_song(&cart, 4, 0);
    for (int c = 4; c < 8; c++) {
        EXPECT_EQ(ms0[c].cart, &cart);
        EXPECT_EQ(ms0[c].pattern, 4);
        EXPECT_EQ(ms0[c].track, c - 4);
        // Off tracks get the pattern's 32 ticks too, which keeps them in step with the track that
        // sounds.
        EXPECT_EQ(ms0[c].ticks_left, 32);
    }
    EXPECT_EQ(ms0[5].sfx, nullptr);  // track 1 off
}

TEST_F(SongTest, SongTicksCountIntoThePattern) {
    vorn_play_zento_song(&cart, 0, 0);
    render_ticks(10);
    EXPECT_EQ(vorn_get_zento_song_ticks(), 10);
    // Here 0 means playing and -1 means not playing, so the result can't be used as a truth value.
    // A null cart is accepted as well.
    EXPECT_EQ(vorn_zento_song_is_playing(&cart), 0);
    EXPECT_EQ(vorn_zento_song_is_playing(nullptr), 0);
    vorn_stop_zento_song(&cart);
    EXPECT_EQ(vorn_get_zento_song_ticks(), 0);
    EXPECT_EQ(vorn_zento_song_is_playing(nullptr), -1);
}

// A single square track at volume 7 peaks at 8062 at full level.
class FadeTest : public SoundTest {
  protected:
    void SetUp() override {
        SoundTest::SetUp();
        make_sfx(10, 16, 33, 3, 7);
        // At speed 16 a pattern lasts 512 ticks, and with both flags it repeats itself, so the
        // song can't run out during a fade.
        make_pattern(0, ZENTO_PATTERN_LOOP_START | ZENTO_PATTERN_LOOP_BACK, 10, 0x41, 0x42, 0x43);
    }
    // Each call moves the song on by four ticks; only the last two are measured.
    int16_t level_now() {
        render(VORN_TICK_SAMPLES * 2);  // past the cross-fade into the new level
        return peak(render(VORN_TICK_SAMPLES * 2));
    }
};

TEST_F(FadeTest, FadeOutHalvesAtHalfTimeAndEndsTheSong) {
    vorn_play_zento_song(&cart, 0, 0);
    EXPECT_EQ(fade_vol.load(), 0x10000);
    EXPECT_EQ(level_now(), 8062);
    cmusic_stop(nullptr, 1000);
    // Time here is a test variable, and the fade level moves only when vorn_update_music_fading
    // runs after it has changed.
    sound_test_now += 500;
    vorn_update_music_fading();
    EXPECT_EQ(fade_vol.load(), 0x8000);
    // Half level: 896 * 3 / 2 = 1344, and 6143 * 1344 / 2048 = 4031 in integers, half of the 8062
    // heard at full level.
    EXPECT_EQ(level_now(), 6143 * (896 * 3 / 2) / 2048);
    sound_test_now += 499;
    vorn_update_music_fading();
    // At 999 of 1000 ms the music still holds its channels; the pass at exactly 1000 lets them go.
    EXPECT_EQ(ms0[4].music, 1);
    sound_test_now += 1;
    vorn_update_music_fading();
    EXPECT_EQ(fade_vol.load(), 0);
    for (int c = 4; c < 8; c++) EXPECT_EQ(ms0[c].music, 0);
    EXPECT_EQ(level_now(), 0);
}

TEST_F(FadeTest, FadeInRisesFromSilence) {
    vorn_play_zento_song(&cart, 0, 1000);
    EXPECT_EQ(fade_vol.load(), 0);
    EXPECT_EQ(vorn_music_get_fading_state(), 1);
    sound_test_now += 250;
    vorn_update_music_fading();
    // 250 of 1000 ms gives a quarter of 0x10000, which is 0x4000.
    EXPECT_EQ(fade_vol.load(), 0x4000);
    sound_test_now += 750;
    vorn_update_music_fading();
    EXPECT_EQ(fade_vol.load(), 0x10000);
    EXPECT_EQ(vorn_music_get_fading_state(), 0);
    EXPECT_EQ(level_now(), 8062);
}

TEST_F(FadeTest, ImmediateStopAndMusicVolume) {
    cconfig.music_volume = 128;
    vorn_play_zento_song(&cart, 0, 0);
    EXPECT_EQ(level_now(), 6143 * (896 * 3 / 2) / 2048);
    cmusic_stop(nullptr, 0);
    // With a fade time of 0 the channels are released inside the call, with no fade pass needed.
    EXPECT_EQ(ms0[4].music, 0);
}

int locks_taken;
// Adding the argument counts calls that pass 1 and ignores calls that pass 0. The hook has no
// context argument, so the counter sits at namespace scope.
void count_lock(int lock) { locks_taken += lock; }

// The main loop steps the fade on every pass: once the music is let go there
// is nothing left to clear, and no pass may hold up the audio thread for it.
TEST_F(FadeTest, PassesAfterTheMusicIsLetGoTakeNoAudioLock) {
    vorn_play_zento_song(&cart, 0, 0);
    cmusic_stop(nullptr, 100);
    sound_test_now += 100;
    locks_taken = 0;
    // Installed after the song is started and its fade requested, so locks taken by those calls
    // stay out of the count.
    vorn_set_audio_lock_hook(count_lock);
    vorn_update_music_fading();
    EXPECT_EQ(locks_taken, 1) << "the pass that ends the fade lets the music go";
    for (int c = 4; c < 8; c++) EXPECT_EQ(ms0[c].music, 0);
    for (int i = 0; i < 10; i++) vorn_update_music_fading();
    EXPECT_EQ(locks_taken, 1);
    // The hook is global and would go on counting in whatever runs next.
    vorn_set_audio_lock_hook(nullptr);
    // A song started later still plays and is still let go by its fade.
    vorn_play_zento_song(&cart, 0, 0);
    // The ended fade left the level at 0; starting a song has to bring it back to full.
    EXPECT_EQ(level_now(), 8062);
    cmusic_stop(nullptr, 0);
    EXPECT_EQ(ms0[4].music, 0);
    EXPECT_EQ(level_now(), 0);
    // ... and so is one faded out over later passes.
    vorn_play_zento_song(&cart, 0, 0);
    EXPECT_EQ(level_now(), 8062);
    cmusic_stop(nullptr, 100);
    sound_test_now += 50;
    vorn_update_music_fading();
    EXPECT_EQ(ms0[4].music, 1);
    sound_test_now += 50;
    vorn_update_music_fading();
    for (int c = 4; c < 8; c++) EXPECT_EQ(ms0[c].music, 0);
}

TEST_F(FadeTest, SfxSilencesItsMusicTrackWhileOnTheChannel) {
    make_pattern(0, 0, 0x40, 0x41, 10, 0x43);  // the music on track 2
    vorn_play_zento_song(&cart, 0, 0);
    EXPECT_EQ(level_now(), 8062);
    // The sfx has volume 0, so any sound in the next 4000 samples would be music leaking through,
    // and it loops so that it can't end and free the channel early.
    make_sfx(1, 16, 33, 3, 0, 0, 8);  // silent, looping: holds channel 2
    ASSERT_EQ(vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, 2), 2);
    auto quiet = render(4000);
    EXPECT_EQ(peak(quiet), 0);
    EXPECT_EQ(trough(quiet), 0);
    // Channel 2 mutes music channel 6, the one carrying track 2, but that channel keeps its sfx
    // and position.
    EXPECT_NE(ms0[6].sfx, nullptr);  // the track runs on unheard
    vorn_stop_sfx(&cart.sfx[1]);
    EXPECT_EQ(level_now(), 8062);
}

}  // namespace
