// Starting, choosing, stealing and stopping sfx channels, and the queries.
#include "tests/sound/sound_fixture.h"

namespace {

TEST_F(SoundTest, FifthSfxStealsTheFastestHighestChannel) {
    const int speeds[4] = {8, 4, 4, 6};
    for (int i = 0; i < 4; i++) {
        make_sfx(i, speeds[i], 30, 0, 5);
        EXPECT_EQ(vorn_play_sfx_ex(&cart.sfx[i], 0, 0, &cart, -1), i);
    }
    make_sfx(9, 12, 30, 0, 5);
    EXPECT_EQ(vorn_play_sfx_ex(&cart.sfx[9], 0, 0, &cart, -1), 2);
    EXPECT_EQ(ms0[2].sfx, &cart.sfx[9]);
    EXPECT_EQ(ms0[1].sfx, &cart.sfx[1]);
}

TEST_F(SoundTest, StartSetsTheChannelRecord) {
    make_sfx(5, 10, 30, 0, 5);
    ASSERT_EQ(vorn_play_sfx_ex(&cart.sfx[5], 4, 8, &cart, 3), 3);
    EXPECT_EQ(ms0[3].tick, 40);
    EXPECT_EQ(ms0[3].ticks_left, 80);
    EXPECT_EQ(ms0[3].track, 3);
    EXPECT_EQ(ms0[3].cart, &cart);
    EXPECT_EQ(ms0[3].loop_enabled, 1);
    EXPECT_EQ(vorn_get_sfx_playing_note(&cart.sfx[5]), 4);
    EXPECT_EQ(vorn_get_zento_channel_sfx(3), &cart.sfx[5]);
    // A music channel can be named directly; its track is channel mod 4.
    EXPECT_EQ(vorn_play_sfx_ex(&cart.sfx[5], 0, 0, &cart, 6), 6);
    EXPECT_EQ(ms0[6].track, 2);
    EXPECT_EQ(vorn_play_sfx_ex(&cart.sfx[5], 0, 0, &cart, 8), -1);
    EXPECT_EQ(vorn_play_sfx_ex(&cart.sfx[5], 0, 0, &cart, -3), -1);
    EXPECT_EQ(vorn_get_sfx_playing_note(&cart.sfx[6]), -1);
    EXPECT_EQ(vorn_get_zento_channel_sfx(9), nullptr);
}

// A song on channels 4..7 with track 1 off, and a music mask reserving 0 and 1.
class ChannelChoiceTest : public SoundTest {
  protected:
    void SetUp() override {
        SoundTest::SetUp();
        make_sfx(20, 16, 30, 0, 5);
        make_pattern(0, 0, 20, 0x41, 20, 20);
        vorn_play_zento_song(&cart, 0, 0);
        ASSERT_EQ(ms0[5].sfx, nullptr);
        ASSERT_EQ(ms0[5].music, 1);
        make_sfx(1, 4, 30, 0, 5);
    }
};

TEST_F(ChannelChoiceTest, ReservedChannelsAreLeftToTheMusic) {
    music_mask = 0x3;
    // The reserved 0 and 1 are passed over; channel 2 is taken although its
    // music track sounds (pass 3), then 3.
    EXPECT_EQ(vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, -1), 2);
    EXPECT_EQ(vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, -1), 3);
    // Steal: the reserved channels are never chosen while their music runs.
    EXPECT_EQ(vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, -1), 3);
}

TEST_F(ChannelChoiceTest, UnreservedIdleChannelWithSilentTrackComesFirst) {
    music_mask = 0;
    // Channel 1's music track is off (no sfx) though it carries the music
    // flag: pass 2 prefers it over channel 0, whose track plays.
    EXPECT_EQ(vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, -1), 1);
    EXPECT_EQ(vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, -1), 0);
}

TEST_F(ChannelChoiceTest, ReservedChannelTakenWhenItsTrackIsIdle) {
    vorn_stop_zento_song(&cart);
    music_mask = 0xF;
    EXPECT_EQ(vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, -1), 0);  // pass 1
    for (int c = 1; c < 4; c++) vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, c);
    EXPECT_EQ(vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, -1), 3);  // steal, music idle
}

TEST_F(SoundTest, NullSfxStopsByChannel) {
    make_sfx(1, 8, 30, 0, 5);
    for (int c = 0; c < 8; c++) vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, c);
    ms0[1].music = 1;
    EXPECT_EQ(vorn_play_sfx_ex(nullptr, 0, 0, &cart, -2), -1);
    for (int c = 0; c < 8; c++) EXPECT_NE(ms0[c].sfx, nullptr) << c;
    EXPECT_EQ(vorn_play_sfx_ex(nullptr, 0, 0, &cart, 5), -1);
    EXPECT_EQ(ms0[5].sfx, nullptr);
    EXPECT_EQ(vorn_play_sfx_ex(nullptr, 0, 0, &cart, -1), -1);
    for (int c = 0; c < 4; c++) EXPECT_EQ(ms0[c].sfx, nullptr) << c;  // music flag or not
    EXPECT_EQ(ms0[1].music, 0);
    EXPECT_NE(ms0[4].sfx, nullptr);
}

TEST_F(SoundTest, StopFunctions) {
    make_sfx(1, 8, 30, 0, 5);
    make_sfx(2, 8, 30, 0, 5);
    vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, 0);
    vorn_play_sfx_ex(&cart.sfx[2], 0, 0, &cart, 1);
    vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, 4);
    ms0[4].music = 1;
    vorn_play_sfx_ex(&cart.sfx[2], 0, 0, &cart, 5);
    ms0[5].music = 1;
    EXPECT_TRUE(vorn_sfx_is_playing(&cart.sfx[1]));
    vorn_stop_sfx(&cart.sfx[1]);  // music channels too
    EXPECT_EQ(ms0[0].sfx, nullptr);
    EXPECT_EQ(ms0[4].sfx, nullptr);
    EXPECT_FALSE(vorn_sfx_is_playing(&cart.sfx[1]));
    vorn_stop_sfx(nullptr);  // all but music
    EXPECT_EQ(ms0[1].sfx, nullptr);
    EXPECT_EQ(ms0[5].sfx, &cart.sfx[2]);
    EXPECT_TRUE(vorn_any_sound_is_playing());
    vorn_stop_all_sounds();
    EXPECT_FALSE(vorn_any_sound_is_playing());
}

struct end_case {
    const char *name;
    int length;  // notes; 0 = until silent
    int speed;
    int silent_from;   // notes from here on have volume 0 (32 = none)
    bool slide_there;  // the first silent note slides
    int ticks;         // ticks after which the channel is free
};

class SfxEndTest : public SoundTest, public ::testing::WithParamInterface<end_case> {};

TEST_P(SfxEndTest, ChannelFreedOnTime) {
    const end_case &c = GetParam();
    zento_sfx &s = make_sfx(7, c.speed, 30, 3, 6);
    for (int i = c.silent_from; i < 32; i++) s.notes[i].volume = 0;
    if (c.slide_there) s.notes[c.silent_from].effect = 1;
    int ch = vorn_play_sfx_ex(&s, 0, c.length, &cart, -1);
    ASSERT_EQ(ch, 0);
    render_ticks(c.ticks - 1);
    EXPECT_NE(ms0[0].sfx, nullptr);
    render_ticks(1);
    EXPECT_EQ(ms0[0].sfx, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ends, SfxEndTest,
                         ::testing::Values(end_case{"length8speed16", 8, 16, 32, false, 128},
                                           end_case{"lengthCutsAudibleNotes", 3, 5, 32, false, 15},
                                           // Until silent: ends on the first tick of the silent note.
                                           end_case{"silentFromNote5", 0, 4, 5, false, 21},
                                           end_case{"slideKeepsNote5", 0, 4, 5, true, 25},
                                           end_case{"allNotes", 0, 2, 32, false, 65},
                                           end_case{"lastNoteSilent", 0, 2, 31, false, 63}),
                         [](const ::testing::TestParamInfo<end_case> &i) { return std::string(i.param.name); });

TEST_F(SoundTest, LoopHoldsUntilReleased) {
    make_sfx(1, 1, 30, 0, 5, 0, 4);
    ASSERT_EQ(vorn_play_sfx(&cart.sfx[1]), 0);  // the boot form: endless when looping
    render_ticks(50);
    EXPECT_LT(ms0[0].tick, 4);
    vorn_release_looping_zento_channel(0);
    vorn_release_looping_zento_channel(9);  // ignored
    render_ticks(60);
    // Plays on past note 31 in silence and keeps its channel.
    EXPECT_GT(ms0[0].tick, 40);
    EXPECT_EQ(ms0[0].sfx, &cart.sfx[1]);
}

TEST_F(SoundTest, BootFormPlays32NotesWithoutACart) {
    make_sfx(0, 1, 30, 0, 5);
    vorn_play_sfx_ex(&cart.sfx[0], 0, 0, &cart, 2);
    ASSERT_EQ(vorn_play_sfx(&cart.sfx[0]), 0);  // stopped on 2 first
    EXPECT_EQ(ms0[2].sfx, nullptr);
    EXPECT_EQ(ms0[0].cart, nullptr);
    EXPECT_EQ(ms0[0].ticks_left, 32);
}

}  // namespace

namespace {

TEST_F(SoundTest, InitClearsChannelsWithoutADevice) {
    make_sfx(1, 8, 30, 0, 5);
    vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, 2);
    ms0[2].tick_pos = 5;
    cconfig.mix_buffer_size = 0;  // silent run: no device
    EXPECT_EQ(vorn_sound_init(16), 0);
    EXPECT_EQ(vorn_sound_inited, 0);
    for (auto &ch : ms0) {
        EXPECT_EQ(ch.sfx, nullptr);
        EXPECT_EQ(ch.tick_pos, VORN_TICK_SAMPLES);
    }
    EXPECT_EQ(vorn_sound_exit(), 0);
}

TEST_F(SoundTest, VolumeSettersHoldTheirRange) {
    vorn_sound_inited = 0;
    cconfig.sound_volume = 100;
    vorn_set_sound_volume(50);  // no device yet: unchanged
    EXPECT_EQ(cconfig.sound_volume, 100);
    vorn_sound_inited = 1;
    const int cases[][2] = {{128, 128}, {300, 256}, {-5, 0}, {256, 256}};
    for (const auto &c : cases) {
        vorn_set_sound_volume(c[0]);
        vorn_set_music_volume(c[0]);
        EXPECT_EQ(cconfig.sound_volume, c[1]) << c[0];
        EXPECT_EQ(cconfig.music_volume, c[1]) << c[0];
    }
    vorn_sound_inited = 0;
}

}  // namespace
