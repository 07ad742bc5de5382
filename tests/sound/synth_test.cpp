// Notes, effects, waveforms and custom instruments, checked on the
// oscillator and on rendered samples.
#include "tests/sound/sound_fixture.h"

#include <algorithm>

namespace {

// pitch16 is a pitch with 16 fraction bits, and dx is the phase step per sample expected for it.
struct dx_case {
    int32_t pitch16;
    int32_t dx;
};

TEST(SynthDx, PhaseStepsOfWholeAndFractionalPitches) {
    // A cycle is 65536 phase units and a second 22050 samples, so 440 Hz gives 440 * 65536 / 22050
    // = 1307, cut to a whole number. Octaves scale the step: pitch 0 is 1554 / 8 = 194. A
    // fractional pitch lies on the line between its neighbours: (1554 + 1646) / 2 = 1600.
    const dx_case cases[] = {
        {33 << 16, 1307},             // 440 Hz
        {36 << 16, 1554},             // reference octave
        {0, 194},                     // three octaves down
        {45 << 16, 2615},             // 880 Hz
        {63 << 16, 7392},             // top note: 1848 * 4
        {(36 << 16) + 0x8000, 1600},  // halfway to 554 Hz
    };
    for (const auto &c : cases) EXPECT_EQ(get_dx_for_note_fine(c.pitch16), c.dx) << c.pitch16;
}

TEST_F(SoundTest, OscillatorTakesTheNoteOfTheTick) {
    make_sfx(3, 4, 33, 3, 7);
    ms0[0].sfx = &cart.sfx[3];
    // At speed 4, tick 9 is 9 / 4 = note 2, so the pitch 36 set below must be the one that is
    // read.
    ms0[0].tick = 9;  // note 2
    cart.sfx[3].notes[2].pitch = 36;
    calculate_osc_state(&ms0[0], &ms0[0].osc);
    EXPECT_EQ(ms0[0].osc.dx, 1554);
    EXPECT_EQ(ms0[0].osc.vol, 7 * 256);
    EXPECT_EQ(ms0[0].osc.wave, 3);
    // The 32 notes cover ticks 0 to 127, so tick 128 is the first one without a note; it must give
    // silence and a zero step, not a read past the notes.
    ms0[0].tick = 32 * 4;  // past the last note
    calculate_osc_state(&ms0[0], &ms0[0].osc);
    EXPECT_EQ(ms0[0].osc.vol, 0);
    EXPECT_EQ(ms0[0].osc.dx, 0);
}

TEST_F(SoundTest, VolumeSevenSquarePeaksAt8062) {
    make_sfx(1, 16, 33, 3, 7);
    ASSERT_EQ(vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, 0), 0);
    auto out = render(4000);
    // Past the first cross-fade the square sits at its two levels.
    EXPECT_EQ(peak(out, 64), 8062);
    EXPECT_EQ(trough(out, 64), -8062);
}

TEST_F(SoundTest, Pitch33SoundsNear440HzByZeroCrossings) {
    for (int wave : {0, 1, 2, 3, 4}) {
        // The channels are cleared for each waveform; otherwise the sfx of the previous pass would
        // still sound and add its own crossings.
        memset(ms0, 0, sizeof ms0);
        for (auto &ch : ms0) ch.tick_pos = VORN_TICK_SAMPLES;
        make_sfx(1, 32, 33, wave, 5);
        ASSERT_EQ(vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, -1), 0);
        // 22050 samples are one second, so the number of rising crossings is the frequency. The
        // step 1307 gives 1307 * 22050 / 65536 = 439.7 cycles, and the bounds below leave room for
        // where the first and last cycles are cut.
        auto out = render(22050);
        int rising = 0;
        for (size_t i = 1; i < out.size(); i++)
            if (out[i - 1] < 0 && out[i] >= 0) rising++;
        EXPECT_GE(rising, 438) << "wave " << wave;
        EXPECT_LE(rising, 441) << "wave " << wave;
    }
}

TEST_F(SoundTest, SilentNoteResetsPhaseAndOnlyTheCrossFadeSounds) {
    // Speed 1 makes each note one tick long, so the two calls below render note 0, which sounds,
    // and note 1, which is silent.
    zento_sfx &s = make_sfx(1, 1, 33, 3, 7);
    s.notes[1].volume = 0;
    s.notes[2].volume = 7;  // keeps the sfx from running out at note 1
    ms0[0].sfx = &s;
    int16_t buf[VORN_TICK_SAMPLES];
    mix_sfx_tick(&ms0[0], buf);
    mix_sfx_tick(&ms0[0], buf);
    EXPECT_EQ(ms0[0].osc.phase, 0);
    // The silent tick still begins with the tail of the note before it, faded out to avoid a
    // click; from VORN_XFADE_SAMPLES on it must be exactly zero.
    EXPECT_NE(buf[0], 0);
    for (int i = VORN_XFADE_SAMPLES; i < VORN_TICK_SAMPLES; i++) ASSERT_EQ(buf[i], 0) << i;
}

TEST_F(SoundTest, SlideOnNoteZeroStartsFromPitch24) {
    // With four ticks to a note, the slide from 24 to 48 gains 6 a tick: 36 at tick 2 and 42 at
    // tick 3. SetUp zeroed prev_pitch and prev_vol, so neither the start at 24 nor the steady
    // volume comes from them.
    zento_sfx &s = make_sfx(1, 4, 48, 0, 4);
    s.notes[0].effect = 1;
    s.notes[1].effect = 1;
    s.notes[1].pitch = 40;
    ms0[0].sfx = &s;
    struct step {
        int tick;
        int32_t pitch16;
        int32_t vol;
    } steps[] = {
        {0, 24 << 16, 4 * 256},
        {2, 36 << 16, 4 * 256},
        {3, 42 << 16, 4 * 256},
    };
    for (const auto &st : steps) {
        ms0[0].tick = st.tick;
        calculate_osc_state(&ms0[0], &ms0[0].osc);
        EXPECT_EQ(ms0[0].osc.pitch16, st.pitch16) << st.tick;
        EXPECT_EQ(ms0[0].osc.vol, st.vol) << st.tick;
    }
    // Later notes slide from the previous note's pitch and volume.
    ms0[0].prev_pitch = 48;
    ms0[0].prev_vol = 2;
    ms0[0].tick = 5;  // note 1, sub 1 of 4
    calculate_osc_state(&ms0[0], &ms0[0].osc);
    // One quarter of the way from 48 to 40 is pitch 46, and from volume 512 to 1024 it is 640.
    EXPECT_EQ(ms0[0].osc.pitch16, (48 * 3 + 40) * 65536 / 4);
    EXPECT_EQ(ms0[0].osc.vol, (512 * 3 + 1024) / 4);
}

TEST_F(SoundTest, FadeEffectsScaleVolumeAcrossTheNote) {
    zento_sfx &s = make_sfx(1, 8, 30, 0, 7);
    s.notes[0].effect = 4;
    s.notes[1].effect = 5;
    ms0[0].sfx = &s;
    ms0[0].tick = 2;
    calculate_osc_state(&ms0[0], &ms0[0].osc);
    // Effect 4 rises with the ticks gone by: 2 of 8 gives 448. Effect 5, checked next, falls with
    // the ticks left: at tick 2 of its note 6 of 8 remain, which gives 1344.
    EXPECT_EQ(ms0[0].osc.vol, 2 * 1792 / 8);
    ms0[0].tick = 8 + 2;
    calculate_osc_state(&ms0[0], &ms0[0].osc);
    EXPECT_EQ(ms0[0].osc.vol, 6 * 1792 / 8);
}

TEST_F(SoundTest, ArpeggioStepRateDependsOnSpeed) {
    // A step lasts twice as long once the speed passes 8, and effect 7 steps at half the rate of
    // effect 6.
    struct arp_case {
        int effect, speed, ticks_per_step;
    } cases[] = {{6, 8, 2}, {6, 9, 4}, {7, 8, 4}, {7, 9, 8}};
    for (const auto &c : cases) {
        zento_sfx &s = make_sfx(1, c.speed, 0, 0, 5);
        for (int i = 0; i < 4; i++) {
            s.notes[i].pitch = 10 * (i + 1);
            s.notes[i].effect = c.effect;
        }
        ms0[0].sfx = &s;
        for (int tick = 0; tick < c.speed; tick++) {
            ms0[0].tick = tick;
            calculate_osc_state(&ms0[0], &ms0[0].osc);
            // The first four notes hold pitches 10, 20, 30 and 40. For effect 6 at speed 8, tick 5
            // falls in step 5 / 2 = 2 and so expects 30.
            int expect = 10 * ((tick / c.ticks_per_step) % 4 + 1);
            EXPECT_EQ(ms0[0].osc.pitch16 >> 16, expect) << c.effect << "/" << c.speed << " @" << tick;
        }
    }
}

TEST_F(SoundTest, VibratoAndDropBendThePhaseStep) {
    zento_sfx &s = make_sfx(1, 16, 36, 0, 5);
    s.notes[0].effect = 2;
    s.notes[1].effect = 3;
    ms0[0].sfx = &s;
    // The step is scaled by n / 128, with n going 128, 129, 130, 129, 128, 127, 126, 127. Each
    // entry lasts two ticks, so the eight entries fill the 16 ticks of note 0.
    const int32_t vib[8] = {1554, 1554 * 129 >> 7,  1554 * 130 >> 7,  1554 * 129 >> 7,
                            1554, 1554 * 127 / 128, 1554 * 126 / 128, 1554 * 127 / 128};
    for (int t = 0; t < 8; t++) {
        ms0[0].tick = 2 * t;
        calculate_osc_state(&ms0[0], &ms0[0].osc);
        EXPECT_EQ(ms0[0].osc.dx, vib[t]) << t;
    }
    // Tick 30 is tick 14 of note 1. The drop scales the step by the ticks left, 2 of 16, so 1554
    // falls to 194.
    ms0[0].tick = 16 + 14;  // drop: rem 2 of 16
    calculate_osc_state(&ms0[0], &ms0[0].osc);
    EXPECT_EQ(ms0[0].osc.dx, 2 * 1554 / 16);
}

// Instrument sfx 1 has speed 1 and note j at pitch 24 + j.
class InstrumentTest : public SoundTest {
  protected:
    // The song sfx plays instrument 1 through waveform 1 with the custom bit 128 set. Its pitch 24
    // leaves the instrument's own pitches as they are, and speed 200 keeps all the ticks these
    // tests render within song note 0.
    void SetUp() override {
        SoundTest::SetUp();
        zento_sfx &inst = make_sfx(1, 1, 0, 3, 7);
        for (int j = 0; j < 32; j++) inst.notes[j].pitch = 24 + j;
        zento_sfx &song = make_sfx(10, 200, 24, 1, 7);
        for (auto &n : song.notes) n.custom = 128;
        ms0[0].sfx = &song;
        ms0[0].cart = &cart;
    }
    // Renders tick by tick and records the whole pitch, or -1 where the volume is zero. The
    // position is kept in ms0[0], so a second call would go on from where the first stopped.
    std::vector<int> pitches(int ticks) {
        std::vector<int> seen;
        int16_t buf[VORN_TICK_SAMPLES];
        for (int i = 0; i < ticks; i++) {
            mix_sfx_tick(&ms0[0], buf);
            seen.push_back(ms0[0].osc.vol ? ms0[0].osc.pitch16 >> 16 : -1);
        }
        return seen;
    }
};

TEST_F(InstrumentTest, LoopingInstrumentRepeatsItsLoop) {
    cart.sfx[1].loop_start = 4;
    cart.sfx[1].loop_end = 8;
    auto seen = pitches(16);
    // Notes 0 to 7 play once, then 4 to 7 repeat: loop_end is the first note outside the loop.
    std::vector<int> expect = {24, 25, 26, 27, 28, 29, 30, 31, 28, 29, 30, 31, 28, 29, 30, 31};
    EXPECT_EQ(seen, expect);
    EXPECT_EQ(ms0[0].osc.wave, 3);  // the instrument's own waveform
}

TEST_F(InstrumentTest, InstrumentWithoutLoopFallsSilentAfterNote31) {
    auto seen = pitches(34);
    EXPECT_EQ(seen[31], 55);
    EXPECT_EQ(seen[32], -1);
    EXPECT_EQ(seen[33], -1);
}

TEST_F(InstrumentTest, InstrumentPlaysRelativeToPitch24AndScalesVolume) {
    cart.sfx[10].notes[0].pitch = 30;
    cart.sfx[10].notes[0].volume = 4;
    cart.sfx[1].notes[0].volume = 7;
    calculate_osc_state(&ms0[0], &ms0[0].osc);
    EXPECT_EQ(ms0[0].osc.pitch16 >> 16, 30);
    // The two volumes multiply and are divided by the full 1792. The instrument note is at full
    // volume, so the song's 4 * 256 = 1024 remains, while osc.volume below holds the instrument
    // note's own 7.
    EXPECT_EQ(ms0[0].osc.vol, 1792 * 1024 / 1792);
    EXPECT_EQ(ms0[0].osc.pitch, 30);
    EXPECT_EQ(ms0[0].osc.volume, 7);
}

TEST_F(InstrumentTest, RestartRuleOnANewNote) {
    struct restart_case {
        int effect;
        bool same_pitch, same_inst, restart;
    } cases[] = {
        {0, false, true, true},  {0, true, true, false},  {0, true, false, true},
        {1, false, true, false}, {1, false, false, true}, {3, false, true, false},
        {3, true, true, true},   {4, true, true, true},   {5, true, false, true},
    };
    // With effect 0 the instrument restarts on a new pitch or a new instrument. Effects 1 and 3
    // carry it over to a new pitch, yet effect 3 on the same pitch restarts it, as does effect 4.
    // A change of instrument restarts it in each case listed.
    for (const auto &c : cases) {
        zento_sfx &song = cart.sfx[10];
        song.speed = 4;
        song.notes[1].effect = c.effect;
        song.notes[1].pitch = c.same_pitch ? 24 : 30;
        song.notes[1].waveform = c.same_inst ? 1 : 2;
        ms0[0].prev_pitch = 24;
        ms0[0].prev_wave = 1;
        ms0[0].tick = 4;  // first tick of note 1
        // Any value but zero will do here: a restart shows as inst_tick back at 0.
        ms0[0].inst_tick = 9;
        calculate_osc_state(&ms0[0], &ms0[0].osc);
        EXPECT_EQ(ms0[0].inst_tick == 0, c.restart)
            << "effect " << c.effect << " same pitch " << c.same_pitch << " same inst " << c.same_inst;
    }
}

// The noise waveform with a large step drives its value far past the hold
// before the sample is taken: the sample saturates instead of wrapping.
TEST_F(SoundTest, NoiseSamplesSaturateToSixteenBits) {
    osc_state osc{};
    osc.wave = 6;
    // A step of half a cycle makes the phase alternate between 0 and 32768.
    osc.dx = 32768;
    osc.vol = 1792;
    osc.pitch = 63;
    osc.volume = 7;
    osc.noise = 6143;
    vorn_noise_srand(1234);
    // The generator is copied right after seeding, before the mixer draws from the global one. The
    // lambda repeats the generator's step on the copy, so the expected samples are worked out
    // apart from the mixer; the draws must come in the same order as the mixer's.
    vorn_rng_t rng = vorn_noise_rng;
    auto draw = [&rng](uint32_t n) -> int32_t {
        if (!n) return 0;
        uint32_t h = (rng.m_high >> 16 | rng.m_high << 16) + rng.m_low;
        rng.m_high = h;
        rng.m_low += h;
        return (int32_t)(h % n);
    };
    std::vector<int16_t> out(VORN_TICK_SAMPLES);
    mix_osc_tick(&osc, out.data(), VORN_TICK_SAMPLES);

    // These work out to k = 263264, t = 11089, m = 73 and a = 2688. The mask 0x1FFF below leaves
    // at most 8191, which is less than t, so the second draw happens on each sample.
    int32_t k = 32768 * 8 + 1120, t = (32768 + 500) / 3, m = 2048 / 79 + 48, a = 1792 * 3 / 2;
    int32_t noise = 6143, toggle = 0, phase = 0;
    int clipped = 0;
    for (int i = 0; i < VORN_TICK_SAMPLES; i++) {
        toggle = (toggle + 1) & 1;
        if (toggle) noise = noise - (k >> 1) + draw((uint32_t)k);
        uint32_t p = (uint32_t)phase;
        if ((int32_t)(((p + 317) * (p + 101)) & 0x1FFF) < t) noise += (draw(12286) - 6143) * 7 / 7;
        int64_t raw = (int64_t)(noise >> 6) * a * m / 2048;
        if (raw > 32767 || raw < -32768) clipped++;
        int16_t expect = (int16_t)std::max<int64_t>(-32768, std::min<int64_t>(32767, raw));
        ASSERT_EQ(out[(size_t)i], expect) << i;
        // The limit applies to the value carried into the next sample. Moving it above the
        // computation of raw would hide the overshoot that this test is about.
        noise = std::max(-6143, std::min(6143, noise));
        phase = (phase + 32768) & 0xFFFF;
    }
    // Without enough clipped samples the comparison would pass and say nothing about saturation.
    EXPECT_GT(clipped, 10);
}

// The noise waveform's own sequence, fixed from two seeds.
TEST(NoiseGenerator, SequencesFromFixedSeeds) {
    struct {
        uint32_t seed;
        uint32_t first[4];  // draws below 32,000
    } cases[] = {{0, {12015, 15073, 25183, 8016}}, {777, {7606, 29554, 29594, 29019}}};
    for (auto &c : cases) {
        vorn_noise_srand(c.seed);
        // A draw below 0 choices must leave the generator alone, or the sequence checked next
        // would be shifted by one.
        EXPECT_EQ(vorn_noise_random(0), 0u);  // no step
        for (uint32_t want : c.first) EXPECT_EQ(vorn_noise_random(32000), want) << c.seed;
    }
}

TEST_F(SoundTest, NoiseOfANoteIsDeterministicForItsSeedAndBounded) {
    make_sfx(1, 8, 40, 6, 7);
    vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, 0);
    vorn_noise_srand(0);
    auto a = render(3000);
    // The second run starts from cleared channels and the same seed, so any difference would come
    // from state kept elsewhere.
    memset(ms0, 0, sizeof ms0);
    for (auto &ch : ms0) ch.tick_pos = VORN_TICK_SAMPLES;
    vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, 0);
    vorn_noise_srand(0);
    auto b = render(3000);
    EXPECT_EQ(a, b);
    EXPECT_GT(peak(a), 1000);
    EXPECT_LT(trough(a), -1000);
}

// Noise and phaser can pass 16 bits at full volume (they saturate); the
// other six stay well inside.
TEST_F(SoundTest, WaveformsStayWithinTheirRange) {
    for (int wave = 0; wave < 6; wave++) {
        osc_state osc{};
        osc.wave = wave;
        osc.dx = 997;
        osc.vol = 1792;
        osc.pitch = 30;
        osc.volume = 7;
        std::vector<int16_t> out(4096);
        // The oscillator keeps its phase between the four blocks. A step of 997 is about 66
        // samples a cycle, so 4096 samples hold some 62 cycles and reach both extremes.
        for (int i = 0; i < 4; i++) mix_osc_tick(&osc, out.data() + i * 1024, 1024);
        int16_t hi = peak(out), lo = trough(out);
        EXPECT_GT(hi, 2000) << wave;
        EXPECT_LT(lo, -2000) << wave;
        EXPECT_LE(hi, 16200) << wave;
        EXPECT_GE(lo, -16200) << wave;
    }
}

}  // namespace
