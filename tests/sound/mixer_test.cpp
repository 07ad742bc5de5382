// The mix: the summing tree and its soft clip, master volume, the per-track
// filters, half rate, pause, sample playback and requests of any size.
#include "tests/sound/sound_fixture.h"

#include "framework/memory.h"

namespace {

// Constant-level sample sounds make the summing exact to check.
struct level_sound {
    std::vector<int16_t> data;
    csound snd{};
    level_sound(int16_t level, int length, bool loop) : data((size_t)length, level) {
        snd.length = length;
        snd.bits = 16;
        snd.data = data.data();
        snd.loop = loop ? 1 : 0;
        snd.channel = -1;
    }
};

TEST(SoftClip, Values) {
    const int32_t cases[][2] = {{40000, 27660}, {24575, 24575},   {24576, 24576}, {-40000, -27660},
                                {65534, 32767}, {-65536, -32768}, {0, 0},         {-24575, -24575}};
    for (const auto &c : cases) EXPECT_EQ(vorn_soft_clip(c[0]), c[1]) << c[0];
    int16_t a[2] = {20000, -1}, b[2] = {20000, 1};
    mix_down(a, b, 2);
    EXPECT_EQ(a[0], 27660);
    EXPECT_EQ(a[1], 0);
}

TEST(BitCrush, KeepsTheTopFourBitsOfTheMagnitude) {
    const int32_t cases[][2] = {{0x1234, 0x1000}, {-0x1234, -0x1000}, {0x0FFF, 0},
                                {-0x0FFF, 0},     {32767, 0x7000},    {-32768, -32768}};
    for (const auto &c : cases) EXPECT_EQ(vorn_crush_sample(c[0]), c[1]) << c[0];
}

TEST_F(SoundTest, TwoChannelsAt20000SumTo27660) {
    level_sound a(20000, 5000, true), b(20000, 5000, true);
    ms0[0].csound = &a.snd;
    ms0[5].csound = &b.snd;
    auto out = render(1024);
    EXPECT_EQ(peak(out), 27660);
    EXPECT_EQ(trough(out), 27660);
}

// A mix of silent channels is left out: one sample of sound in any channel,
// at either end of a request or past its first part, still reaches the mix.
TEST_F(SoundTest, OneSampleInOneChannelReachesTheMix) {
    struct {
        int channel, request, at, volume;
        int16_t level, heard;
    } cases[] = {
        {0, 1024, 0, 256, 1000, 1000},  {7, 1024, 1023, 256, -1, -1},
        {3, 1024, 511, 128, 1000, 500}, {4, 5000, 4999, 256, 24575, 24575},
        {6, 5000, 4096, 256, 2, 2},     {1, 1, 0, 256, -24575, -24575},
        {5, 700, 699, 64, 4, 1},        {2, 5000, 4095, 256, 7, 7},
    };
    for (const auto &c : cases) {
        SetUp();
        std::vector<int16_t> data((size_t)c.request + 10, 0);
        data[(size_t)c.at] = c.level;
        csound snd{};
        snd.length = (int)data.size();
        snd.bits = 16;
        snd.data = data.data();
        snd.channel = -1;
        ms0[c.channel].csound = &snd;
        cconfig.sound_volume = c.volume;
        auto out = render(c.request);
        for (int i = 0; i < c.request; i++)
            ASSERT_EQ(out[(size_t)i], i == c.at ? c.heard : 0) << "channel " << c.channel << " sample " << i;
        auto next = render(c.request);  // silence again after it
        EXPECT_EQ(peak(next), 0);
        EXPECT_EQ(trough(next), 0);
        ms0[c.channel].csound = nullptr;
        TearDown();
    }
}

TEST_F(SoundTest, EightFullScaleChannelsStayInSixteenBits) {
    for (int16_t level : {int16_t(32767), int16_t(-32768)}) {
        level_sound s(level, 3000, true);
        for (auto &ch : ms0) ch.csound = &s.snd;
        auto out = render(512);
        EXPECT_EQ(peak(out), level);
        EXPECT_EQ(trough(out), level);
    }
}

TEST_F(SoundTest, MasterVolume) {
    level_sound s(-12000, 5000, true);
    ms0[3].csound = &s.snd;
    const int cases[][2] = {{256, -12000}, {128, -6000}, {0, 0}, {64, -3000}};
    for (const auto &c : cases) {
        cconfig.sound_volume = c[0];
        auto out = render(300);
        EXPECT_EQ(peak(out), c[1]) << c[0];
        EXPECT_EQ(trough(out), c[1]) << c[0];
    }
}

TEST_F(SoundTest, SampleSoundReplacesSynthOutputThenFreesTheChannel) {
    make_sfx(1, 16, 33, 3, 7);
    vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, 0);
    level_sound s(1000, 100, false);
    ms0[0].csound = &s.snd;
    auto out = render(400);
    for (int i = 0; i < 100; i++) ASSERT_EQ(out[(size_t)i], 1000) << i;
    EXPECT_EQ(ms0[0].csound, nullptr);
    EXPECT_EQ(ms0[0].sfx, nullptr);   // clearing takes the sfx too
    EXPECT_EQ(peak(out, 100), 8062);  // the rest of that call keeps the synth
}

TEST_F(SoundTest, PauseGivesSilenceWithoutAdvancing) {
    make_sfx(1, 16, 33, 3, 7);
    vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, 0);
    render(500);
    audio_channel before = ms0[0];
    for (int which = 0; which < 2; which++) {
        vorn_state.paused = which == 0;
        vorn_state.audio_pause_count = which == 1;
        auto out = render(1000);
        EXPECT_EQ(peak(out), 0);
        EXPECT_EQ(trough(out), 0);
        EXPECT_EQ(ms0[0].tick, before.tick);
        EXPECT_EQ(ms0[0].tick_pos, before.tick_pos);
        EXPECT_EQ(ms0[0].osc.phase, before.osc.phase);
    }
    vorn_state.paused = vorn_state.audio_pause_count = 0;
    EXPECT_EQ(peak(render(1000)), 8062);
}

// Two identical channels from the same start: one plain, one filtered.
class FilterTest : public SoundTest {
  protected:
    std::vector<std::vector<int16_t>> ticks(int track_fx, int mask_index, int n) {
        fx[mask_index] = track_fx;
        std::vector<std::vector<int16_t>> out;
        for (int i = 0; i < n; i++) {
            mix_sfx_channel(&ms0[0], VORN_TICK_SAMPLES);
            out.emplace_back(ms0[0].out, ms0[0].out + VORN_TICK_SAMPLES);
        }
        fx[mask_index] = 0;
        return out;
    }
    void start() {
        memset(ms0, 0, sizeof ms0);
        for (auto &ch : ms0) ch.tick_pos = VORN_TICK_SAMPLES;
        zento_sfx &s = make_sfx(1, 3, 30, 2, 7);
        for (int i = 0; i < 32; i++) s.notes[i].pitch = 20 + i;  // saw, rising
        vorn_play_sfx_ex(&s, 0, 0, &cart, 0);
    }
};

TEST_F(FilterTest, BitCrushEveryTick) {
    start();
    auto plain = ticks(0, 2, 12);
    start();
    auto crushed = ticks(1, 2, 12);
    for (size_t t = 0; t < plain.size(); t++)
        for (int i = 0; i < VORN_TICK_SAMPLES; i++)
            ASSERT_EQ(crushed[t][(size_t)i], vorn_crush_sample(plain[t][(size_t)i])) << t << ":" << i;
}

TEST_F(FilterTest, LowPassCarriesAcrossTicks) {
    start();
    auto plain = ticks(0, 3, 12);
    start();
    auto smooth = ticks(1, 3, 12);
    int32_t y = 0;
    for (size_t t = 0; t < plain.size(); t++)
        for (int i = 0; i < VORN_TICK_SAMPLES; i++) {
            y = (7 * y + plain[t][(size_t)i]) / 8;
            ASSERT_EQ(smooth[t][(size_t)i], y) << t << ":" << i;
        }
}

TEST_F(FilterTest, EchoRepeatsTheTickFourBackAndDecays) {
    start();
    auto plain = ticks(0, 1, 20);
    start();
    auto echoed = ticks(1, 1, 20);
    for (size_t t = 0; t < plain.size(); t++)
        for (int i = 0; i < VORN_TICK_SAMPLES; i++) {
            int32_t back = t >= 4 ? echoed[t - 4][(size_t)i] : 0;
            ASSERT_EQ(echoed[t][(size_t)i], (plain[t][(size_t)i] * 3 + back * 2) / 4) << t << ":" << i;
        }
}

TEST_F(FilterTest, MaskBitSelectsTheTrack) {
    start();
    auto plain = ticks(0, 2, 4);
    start();
    auto other = ticks(0xE, 2, 4);  // bits of tracks 1..3 only
    EXPECT_EQ(plain, other);
}

TEST_F(SoundTest, HalfRateRenders513OfA1024CallAndPlaysEachTwice) {
    make_sfx(1, 16, 33, 3, 7);
    vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, 0);
    fx[0] = 1;
    auto out = render(1024);
    // 513 samples: two whole ticks and 147 of a third.
    EXPECT_EQ(ms0[0].tick, 3);
    EXPECT_EQ(ms0[0].tick_pos, 513 - 2 * VORN_TICK_SAMPLES);
    for (int i = 0; i < 1024; i += 2) ASSERT_EQ(out[(size_t)i], out[(size_t)i + 1]) << i;

    // The same 512 samples at full rate, one each.
    memset(ms0, 0, sizeof ms0);
    for (auto &ch : ms0) ch.tick_pos = VORN_TICK_SAMPLES;
    vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, 0);
    fx[0] = 0;
    auto full = render(512);
    for (int i = 0; i < 512; i++) ASSERT_EQ(out[(size_t)(2 * i)], full[(size_t)i]) << i;
}

TEST_F(SoundTest, HalfRateMusicTrackLeavesLockstep) {
    make_sfx(10, 1, 30, 3, 5);
    make_pattern(0, 0, 10, 10, 10, 10);
    make_pattern(1, 0, 10, 10, 10, 10);
    vorn_play_zento_song(&cart, 0, 0);
    fx[0] = 1;                                 // track 0: channel 4 runs at half speed
    for (int i = 0; i < 8; i++) render(1024);  // 44 ticks at full rate, 22 at half
    EXPECT_EQ(ms0[5].pattern, 1);
    EXPECT_EQ(ms0[4].pattern, 0);
}

TEST_F(SoundTest, LargeRequestsAreServedInParts) {
    make_sfx(1, 16, 33, 2, 7);
    make_sfx(2, 16, 40, 0, 6);
    auto start = [this] {
        memset(ms0, 0, sizeof ms0);
        for (auto &ch : ms0) ch.tick_pos = VORN_TICK_SAMPLES;
        vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, 0);
        vorn_play_sfx_ex(&cart.sfx[2], 0, 0, &cart, 7);
    };
    start();
    std::vector<int16_t> big(10000 + 8, 0x5A5A);
    vorn_mixer_callback(nullptr, reinterpret_cast<uint8_t *>(big.data()), 10000 * 2);
    for (int i = 10000; i < 10008; i++) EXPECT_EQ(big[(size_t)i], 0x5A5A);  // nothing past the end
    EXPECT_EQ(ms0[0].cart, &cart);                                          // the record after out is untouched
    start();
    std::vector<int16_t> small;
    for (int i = 0; i < 10; i++) {
        auto part = render(1000);
        small.insert(small.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(std::equal(small.begin(), small.end(), big.begin()));
}

TEST_F(SoundTest, PostMixHookSeesTheMix) {
    static int calls, last_n;
    static int16_t first;
    calls = last_n = 0;
    vorn_set_post_mix_func([](int16_t *buf, int n) {
        calls++;
        last_n = n;
        first = buf[0];
        buf[0] = 77;
    });
    level_sound s(500, 3000, true);
    ms0[1].csound = &s.snd;
    auto out = render(600);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last_n, 600);
    EXPECT_EQ(first, 500);
    EXPECT_EQ(out[0], 77);
}

// Past its first 352,000 bytes the recording goes on in blocks that the main
// loop prepares ahead; the callback itself never allocates.
TEST_F(SoundTest, RecordingGrowsPastItsFirstRoomWithoutAllocatingInTheCallback) {
    level_sound ramp(0, 3001, true);
    for (int i = 0; i < 3001; i++) ramp.data[(size_t)i] = (int16_t)(i * 7 - 10000);
    ms0[1].csound = &ramp.snd;
    vorn_audio_rec();
    const int chunk = 1024, chunks = 900;  // 1,843,200 bytes: several blocks
    for (int c = 0; c < chunks; c++) {
        uint32_t before = vorn_total_mallocs;
        render(chunk);
        ASSERT_EQ(vorn_total_mallocs, before) << "the callback allocated, chunk " << c;
        vorn_audio_rec_update();  // what every main-loop pass does
    }
    vorn_file *rec = vorn_audio_end();
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->length, chunk * chunks * 2);
    for (int i = 0; i < chunk * chunks; i++) {
        uint16_t want = (uint16_t)ramp.data[(size_t)(i % 3001)];
        uint16_t got = (uint16_t)(rec->data[2 * i] | rec->data[2 * i + 1] << 8);
        ASSERT_EQ(got, want) << "sample " << i;
    }
    // A new recording starts empty in the same buffer, and with nothing
    // prepared the callback drops what has no room rather than allocate.
    const int room = rec->capacity;
    vorn_audio_rec();
    for (int c = 0; c * chunk * 2 < room + 4 * chunk; c++) {
        uint32_t before = vorn_total_mallocs;
        render(chunk);
        ASSERT_EQ(vorn_total_mallocs, before) << "chunk " << c;
    }
    rec = vorn_audio_end();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->length, room - room % 2);
    EXPECT_EQ(rec->data[0] | rec->data[1] << 8, (uint16_t)ramp.data[(size_t)(chunk * chunks % 3001)]);
}

TEST_F(SoundTest, RecordingAppendsLittleEndianSamples) {
    EXPECT_EQ(vorn_audio_end(), nullptr);
    vorn_audio_rec();
    level_sound s(0x1234, 3000, true);
    ms0[2].csound = &s.snd;
    render(100);
    vorn_file *rec = vorn_audio_end();
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->length, 200);
    EXPECT_EQ(rec->data[0], 0x34);
    EXPECT_EQ(rec->data[1], 0x12);
    render(100);
    EXPECT_EQ(rec->length, 200);  // stopped
}

// What a run of callbacks gives, as one number: the samples and every channel's
// tick state after each call (counters, the tick buffer, the echo ring, the
// oscillator), so that two ways of rendering a silent channel can be held to
// the same bytes.
struct run_digest {
    uint64_t h = 1469598103934665603ull;
    void add(const void *p, size_t n) {
        for (size_t i = 0; i < n; i++) h = (h ^ ((const uint8_t *)p)[i]) * 1099511628211ull;
    }
    void channels() {
        for (const auto &ch : ms0) {
            int32_t words[] = {ch.tick,           ch.ticks_left,        ch.inst_tick,  ch.tick_pos,  ch.echo_slot,
                               ch.music,          ch.pattern,           ch.prev_pitch, ch.prev_wave, ch.prev_vol,
                               ch.sfx != nullptr, ch.csound != nullptr, ch.sample_pos};
            add(words, sizeof words);
            add(ch.tick_buf, sizeof ch.tick_buf);
            add(ch.echo_ring, sizeof ch.echo_ring);
            add(&ch.osc, sizeof ch.osc);
        }
    }
};

// Channels that go silent, stay silent under every effect mask and start
// again: the same samples and tick state as the callback has always given.
// The digests were taken from the mixer that rendered every silent tick.
TEST_F(SoundTest, SilentChannelsRenderAndAdvanceAsBefore) {
    make_sfx(1, 1, 33, 3, 7);  // a short sfx: two notes at speed 1, then silence
    for (int i = 2; i < 32; i++) cart.sfx[1].notes[i].volume = 0;
    make_sfx(2, 4, 40, 1, 5);
    make_sfx(10, 1, 30, 3, 5);
    make_pattern(0, 0, 10, 10, 0x41, 0x42);
    make_pattern(1, 4, 10, 0x41, 0x42, 0x43);  // stops at its end
    level_sound tone(300, 700, false);
    const int sizes[] = {1024, 1024, 700, 1, 5000, 183, 366, 182, 4097, 1024, 333, 1024};
    struct step {
        const char *what;
        void (*before)(zento_cart *cart, csound *tone);
    };
    static int *fxw;
    fxw = fx;
    const step steps[] = {
        {"nothing plays", [](zento_cart *, csound *) {}},
        {"a short sfx ends", [](zento_cart *c, csound *) { vorn_play_sfx_ex(&c->sfx[1], 0, 0, c, 0); }},
        {"echo and low-pass on silence", [](zento_cart *, csound *) { fxw[1] = fxw[3] = 0xF; }},
        {"a sfx under echo and low-pass", [](zento_cart *c, csound *) { vorn_play_sfx_ex(&c->sfx[1], 0, 0, c, 1); }},
        {"crush and half rate on silence",
         [](zento_cart *, csound *) { fxw[1] = fxw[3] = 0, fxw[2] = 0xF, fxw[0] = 0x5; }},
        {"a sfx at half rate", [](zento_cart *c, csound *) { vorn_play_sfx_ex(&c->sfx[1], 0, 0, c, 2); }},
        {"masks off, a sample sound",
         [](zento_cart *, csound *s) {
             fxw[0] = fxw[2] = 0;
             ms0[3].csound = s;
         }},
        {"music that stops", [](zento_cart *c, csound *) { vorn_play_zento_song(c, 0, 0); }},
        {"a looping sfx stopped", [](zento_cart *c, csound *) { vorn_play_sfx_ex(&c->sfx[2], 0, 0, c, 6); }},
        {"nothing plays again", [](zento_cart *c, csound *) { vorn_stop_sfx(&c->sfx[2]); }},
        {"echo alone as a sfx ends",
         [](zento_cart *c, csound *) {
             fxw[1] = 0xF;
             vorn_play_sfx_ex(&c->sfx[1], 0, 0, c, 0);
         }},
        {"low-pass alone as a sfx ends",
         [](zento_cart *c, csound *) {
             fxw[1] = 0, fxw[3] = 0xF;
             vorn_play_sfx_ex(&c->sfx[1], 0, 0, c, 3);
         }},
    };
    const uint64_t want[] = {0x62bf7009f4f60ab3ull, 0xaf9644aa1f378a82ull, 0xb8fce232cdd07553ull,
                             0xbbea3f1c2061c7e9ull, 0x9d1bb7ef6289ab87ull, 0x5df1786d821217f3ull,
                             0xc4aeec1f0db2ad0cull, 0x14a9d7345c21c003ull, 0xc65c38f24d007232ull,
                             0xe4d439d7ce49dc04ull, 0xf2c02e87f0c5ca46ull, 0xe0e960a2ca27865cull};
    for (size_t k = 0; k < sizeof steps / sizeof steps[0]; k++) {
        steps[k].before(&cart, &tone.snd);
        run_digest d;
        for (int round = 0; round < 3; round++)
            for (int n : sizes) {
                auto out = render(n);
                d.add(out.data(), out.size() * 2);
                d.channels();
            }
        EXPECT_EQ(d.h, want[k]) << steps[k].what;
    }
}

// A sfx that ends on a silent note still fades its last tone in at the start of
// its last tick; the stream is the same however the calls cut it, so a call that
// ends inside that fade hands the rest of it out in the next one, beside a
// channel that plays and channels that are silent.
TEST_F(SoundTest, CallsCutAnywhereGiveTheSameStream) {
    zento_sfx &ends = make_sfx(3, 1, 33, 3, 7);
    for (int i = 3; i < 32; i++) ends.notes[i].volume = 0;
    make_sfx(4, 8, 45, 1, 4);
    auto start = [this] {
        memset(ms0, 0, sizeof ms0);
        for (auto &ch : ms0) ch.tick_pos = VORN_TICK_SAMPLES;
        vorn_play_sfx_ex(&cart.sfx[3], 0, 0, &cart, 0);
    };
    const int total = 2000;
    for (bool beside : {false, true}) {
        start();
        if (beside) vorn_play_sfx_ex(&cart.sfx[4], 0, 0, &cart, 5);
        auto whole = render(total);
        EXPECT_NE(peak(whole, 3 * VORN_TICK_SAMPLES), 0);  // the last tick's fade
        for (int cut = 1; cut < 2 * VORN_TICK_SAMPLES; cut += 5)
            for (int then : {cut, 200}) {  // after the first call, calls of `then` samples
                start();
                if (beside) vorn_play_sfx_ex(&cart.sfx[4], 0, 0, &cart, 5);
                std::vector<int16_t> cut_up;
                for (int at = 0; at < total;) {
                    int n = std::min(at == 0 ? 3 * VORN_TICK_SAMPLES + cut : then, total - at);
                    auto piece = render(n);
                    cut_up.insert(cut_up.end(), piece.begin(), piece.end());
                    at += n;
                }
                ASSERT_EQ(cut_up, whole) << "cut " << cut << ", then " << then
                                         << (beside ? ", beside a playing channel" : "");
            }
    }
}

}  // namespace
