// The node synthesizer: node order, modulation, output shaping, slices, and
// that generation leaves the framework generator as it found it.
#include "tests/sound/sound_fixture.h"

#include <math.h>

#include "framework/random.h"

namespace {

// Sets up node k as an oscillator at full amplitude, 0x10000 being 1.0. The pitch in p[0] stays as
// vorn_create_synth left it, which gives one cycle over the whole sound.
void osc(vorn_synth *s, int k, int wave, int32_t amp = 0x10000) {
    vorn_synth_node &n = s->nodes[k];
    n.kind = 1;
    n.subkind = wave;
    n.flags = 1;  // phases wrap
    n.p[1].base = amp;
}

// Returns a copy, so a result can still be compared after the synth has generated again. The data
// is read as 16-bit samples, so it must not be used on an 8-bit sound.
std::vector<int16_t> samples(const csound *snd) {
    const int16_t *d = (const int16_t *)snd->data;
    return std::vector<int16_t>(d, d + snd->length);
}

}  // namespace

TEST(NodeSynth, RecordAndProduct) {
    int before = vorn_items_created.load();
    vorn_synth *s = vorn_create_synth(250);
    ASSERT_NE(s, nullptr);
    // Node buffers hold four values per output sample: 250 * 4 = 1000.
    EXPECT_EQ(s->length, 1000);
    EXPECT_EQ(s->output_node, -1);
    EXPECT_EQ(vorn_items_created.load(), before + 1);
    vorn_destroy_synth(s);
    vorn_destroy_synth(nullptr);
    EXPECT_EQ(vorn_items_created.load(), before);
    // Products are 16.16 fixed point: 2.0 * 0.5 = 1.0. The last row overflows, 32767.0 * 2.0 =
    // 65534.0, and wraps to the low 32 bits, 0xFFFE0000, instead of saturating.
    const int32_t fm[][3] = {{0x10000, 0x10000, 0x10000},
                             {0x20000, 0x8000, 0x10000},
                             {-0x30000, 0x10000, -0x30000},
                             {0x7FFF0000, 0x20000, (int32_t)0xFFFE0000}};
    for (const auto &c : fm) EXPECT_EQ(fmul_i(c[0], c[1]), c[2]) << c[0] << " " << c[1];
    EXPECT_EQ(synth_vorn_malloc(0), nullptr);
}

TEST(NodeSynth, OneSineCycleOverTheSoundWithFadedEnds) {
    vorn_synth *s = vorn_create_synth(1024);
    osc(s, 0, 3);
    vorn_synth_generate(s, nullptr, 0);
    ASSERT_NE(s->sound, nullptr);
    EXPECT_EQ(s->sound->length, 1024);
    EXPECT_EQ(s->sound->bits, 16);
    EXPECT_EQ(s->output_node, 0);
    // The last argument of vorn_synth_generate was 0, so node buffers are released once the sound
    // is made.
    EXPECT_EQ(s->nodes[0].buf, nullptr);  // not kept
    auto out = samples(s->sound);
    // Only the middle is compared with a plain sine, because the ends are faded. The centre of
    // values 4j to 4j + 7 is 4j + 3.5, which is j + 0.875 in output samples.
    for (int j = 256; j < 768; j += 32) {
        // Output j is the mean of node values 4j .. 4j + 7.
        double want = 32767 * sin(6.283185307179586 * (j + 0.875) / 1024);
        EXPECT_NEAR(out[(size_t)j], want, 40) << j;
    }
    EXPECT_EQ(out[0], 0);
    // Sample 128 is halfway through the 256-sample fade-in, so the sine there, about 23294, is
    // scaled by 128 / 256 to about 11647.
    EXPECT_NEAR(out[128], 32767 * sin(6.283185307179586 * 128.875 / 1024) * 128 / 256, 40);
    EXPECT_NEAR(out[1023], 0, 40);
    vorn_destroy_synth(s);
}

TEST(NodeSynth, SourcesComeFirstAndTheLastTopNodeIsTheOutput) {
    vorn_synth *s = vorn_create_synth(600);
    osc(s, 5, 2);  // a square, used only as node 0's source
    vorn_synth_node &mix = s->nodes[0];
    mix.kind = 2;
    mix.subkind = 4;
    // Source 5 with mode 1: p[0] takes its values from node 5, so node 5 must be rendered first
    // although its number is higher.
    mix.p[0] = {0, 0, 5, 1};
    mix.p[4].base = 0x8000;  // half gain
    mix.p[6].base = 0;
    vorn_synth_generate(s, nullptr, 1);
    // Node 5 feeds another node, so it isn't a top node and can't be the output, even with the
    // higher number.
    EXPECT_EQ(s->output_node, 0);
    ASSERT_NE(s->nodes[0].buf, nullptr);  // kept
    ASSERT_NE(s->nodes[5].buf, nullptr);
    // The gain rounds down, as the shift does: 32767 becomes 16383, but -32767 becomes -16384,
    // where a division by 2 would give -16383.
    for (int i = 0; i < s->length; i += 37) ASSERT_EQ(s->nodes[0].buf[i], s->nodes[5].buf[i] >> 1) << i;
    EXPECT_EQ(s->nodes[5].buf[10], 32767);
    EXPECT_EQ(s->nodes[5].buf[s->length - 10], -32767);
    // Clearing frees the finished sound along with the node buffers, so pointers taken from either
    // are dead afterwards.
    vorn_synth_clear_buffers(s);
    EXPECT_EQ(s->nodes[0].buf, nullptr);
    EXPECT_EQ(s->sound, nullptr);
    vorn_destroy_synth(s);
}

TEST(NodeSynth, BadSourcesAndCyclesEndGeneration) {
    vorn_synth *s = vorn_create_synth(400);
    osc(s, 0, 3);
    // Nodes are numbered 0 to 31. A source outside that range, or the node itself, is switched off
    // by setting its mode to 0 and leaves the parameter with its base value.
    s->nodes[0].p[1] = {0x10000, 0, 40, 1};  // no such node
    s->nodes[0].p[2] = {0, 0, 0, 2};         // itself
    s->nodes[0].p[5] = {0, 0, -3, 1};
    // Nodes 1 and 2 feed each other.
    osc(s, 1, 1);
    s->nodes[1].p[0] = {0x1000, 0, 2, 1};
    osc(s, 2, 2);
    s->nodes[2].p[0] = {0x1000, 0, 1, 1};
    s->nodes[3].kind = 2;
    s->nodes[3].subkind = 99;  // an unknown filter is silent
    s->nodes[4].kind = 7;      // an unknown kind renders nothing
    vorn_synth_generate(s, nullptr, 0);
    EXPECT_EQ(s->nodes[0].p[1].mode, 0);
    EXPECT_EQ(s->nodes[0].p[2].mode, 0);
    EXPECT_EQ(s->nodes[0].p[5].mode, 0);
    // Both ends of the two-node cycle are valid nodes, so this link stays on; generation has to
    // finish without following it round forever.
    EXPECT_EQ(s->nodes[1].p[0].mode, 1);
    // Nodes 0, 3 and 4 feed nothing, and the highest of them wins even though its unknown kind
    // renders nothing.
    EXPECT_EQ(s->output_node, 4);
    ASSERT_NE(s->sound, nullptr);
    vorn_destroy_synth(s);
}

// A noise node's output is fixed by the synth's seed: a few of its samples,
// pinned.
TEST(NodeSynth, NoiseFromAFixedSeed) {
    vorn_synth *s = vorn_create_synth(512);
    osc(s, 3, 4);
    s->seed = 1234;
    vorn_synth_generate(s, nullptr, 0);
    auto got = samples(s->sound);
    ASSERT_EQ(got.size(), 512u);
    // Sample 100 lies inside the fade-in, so the pinned values depend on the fade as well as on
    // the noise.
    const size_t at[] = {100, 256, 300, 400};
    const int16_t want[] = {725, 2973, -6943, -696};
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(got[at[i]], want[i]) << at[i];
    vorn_destroy_synth(s);
}

TEST(NodeSynth, OneNodeASliceAndTheGeneratorRestored) {
    vorn_synth *s = vorn_create_synth(512);
    osc(s, 3, 4);  // noise from the seeded generator
    s->seed = 1234;
    vorn_srand(77);
    uint32_t h0, l0;
    vorn_random_get_seeds(&h0, &l0);
    // A sliced run is started by setting these two fields by hand; every slice call then handles
    // one node slot, empty ones included.
    s->generating = 1;
    s->next_node = 0;
    for (int k = 0; k < 31; k++) {
        vorn_synth_generate_slice(s, nullptr, 0);
        ASSERT_EQ(s->generating, 1) << k;
        ASSERT_EQ(s->next_node, k + 1);
    }
    // The 32nd call handles the last slot, builds the sound and clears generating.
    vorn_synth_generate_slice(s, nullptr, 0);
    EXPECT_EQ(s->generating, 0);
    uint32_t h1, l1;
    vorn_random_get_seeds(&h1, &l1);
    // Noise draws from the framework generator under the synth's own seed, so the state set by
    // vorn_srand(77) has to be put back, or making a sound would change the random numbers the
    // program sees next.
    EXPECT_EQ(h1, h0);
    EXPECT_EQ(l1, l0);
    vorn_synth_generate_slice(s, nullptr, 0);  // not generating: nothing
    auto first = samples(s->sound);
    EXPECT_GT(peak(first), 1000);
    // The same seed gives the same sound; another seed another.
    vorn_synth_generate(s, nullptr, 0);
    // This also holds the sliced run and the one-call run to the same samples.
    EXPECT_EQ(samples(s->sound), first);
    s->seed = 99;
    vorn_synth_generate(s, nullptr, 0);
    EXPECT_NE(samples(s->sound), first);
    vorn_destroy_synth(s);
}

TEST(NodeSynth, FiltersAndTheWindowedMix) {
    struct filter_case {
        int subkind;
        vorn_synth_param p1, p2, p3;
        int32_t lo, hi;  // bounds of the node's values
    };
    // Each filters a full-scale square.
    const filter_case cases[] = {
        {1, {0x10000, 0, 0, 0}, {}, {}, -32767, 32767},                                  // low-pass wide open
        {3, {10000, 0, 0, 0}, {-5000, 0, 0, 0}, {}, -5000, 10000},                       // limiter
        {3, {0x7FFFFFFF, 0, 0, 0}, {0, 0, 0, 0}, {16, 0, 0, 0}, 0, 32768},               // held to >= 0, steps of 4096
        {2, {0x200000, 0, 0, 0}, {0x8000, 0, 0, 0}, {0x30000, 0, 0, 0}, -61439, 61439},  // delay: 3 taps, 1/2 each
    };
    for (const auto &c : cases) {
        vorn_synth *s = vorn_create_synth(800);
        osc(s, 1, 2);
        vorn_synth_node &f = s->nodes[0];
        f.kind = 2;
        f.subkind = c.subkind;
        f.p[0] = {0, 0, 1, 1};
        f.p[1] = c.p1;
        f.p[2] = c.p2;
        f.p[3] = c.p3;
        // Buffers are kept so that the checks see raw node values, before they are averaged into
        // samples and faded.
        vorn_synth_generate(s, nullptr, 1);
        ASSERT_NE(s->nodes[0].buf, nullptr) << c.subkind;
        for (int i = 0; i < s->length; i++) {
            ASSERT_GE(s->nodes[0].buf[i], c.lo) << c.subkind << " " << i;
            ASSERT_LE(s->nodes[0].buf[i], c.hi) << c.subkind << " " << i;
        }
        // Value 8 comes before the first tap and is the input alone. Value 60 is past the third
        // tap, at 48, so all of them add up to 61436: node values may exceed 16 bits.
        if (c.subkind == 2) {
            // Taps 16 values apart (the spacing is halved): x + x/2 + x/4 + x/8 on the flat top.
            EXPECT_EQ(s->nodes[0].buf[8], 32767);
            EXPECT_EQ(s->nodes[0].buf[60], 32767 + 16383 + 8191 + 4095);
        }
        if (c.p3.base == 16) {
            for (int i = 0; i < s->length; i++) ASSERT_EQ(s->nodes[0].buf[i] % 4096, 0) << i;
        }
        vorn_destroy_synth(s);
    }
    // A mix with its window set is not faded at the ends.
    vorn_synth *s = vorn_create_synth(1000);
    osc(s, 1, 2);
    s->nodes[0].kind = 2;
    s->nodes[0].subkind = 4;
    s->nodes[0].p[0] = {0, 0, 1, 1};
    s->nodes[0].p[4].base = 0x10000;
    // A 1 here sets the window; the half-gain mix in the earlier test had 0.
    s->nodes[0].p[6].base = 1;
    vorn_synth_generate(s, nullptr, 0);
    auto out = samples(s->sound);
    EXPECT_NE(out[999], 0);
    EXPECT_NE(out[100], 0);
    vorn_destroy_synth(s);
}

TEST_F(SoundTest, SynthIntoAGivenSoundAndDestroyStopsItsOwn) {
    int saved = vorn_sound_inited;
    // Forced on for the play and destroy calls below, and put back at the end for the tests that
    // follow.
    vorn_sound_inited = 1;
    vorn_synth *s = vorn_create_synth(2000);
    osc(s, 0, 3);
    csound *small = vorn_create_sound(100, 16);
    // The shorter sound sets the limit, not the synth's own length. It stays with the caller,
    // which is why s->sound remains null and the test destroys it.
    vorn_synth_generate(s, small, 0);  // writes only its 100 samples
    EXPECT_EQ(s->sound, nullptr);
    EXPECT_NE(peak(samples(small)), 0);
    vorn_destroy_sound(small);
    vorn_synth_generate(s, nullptr, 0);
    vorn_play_sound(s->sound);
    ASSERT_EQ(ms0[0].csound, s->sound);
    vorn_destroy_synth(s);
    // The channel has to let go of the sound before its samples are freed, or the mixer would read
    // released memory.
    EXPECT_EQ(ms0[0].csound, nullptr);
    vorn_synth *empty = vorn_create_synth(0);
    vorn_synth_generate(empty, nullptr, 0);
    ASSERT_NE(empty->sound, nullptr);
    EXPECT_EQ(empty->sound->length, 0);
    vorn_destroy_synth(empty);
    vorn_sound_inited = saved;
}

TEST(NodeSynth, AnyStoredGraphGeneratesSafely) {
    // Pod items are outside input: kinds, parameters, sources and wave tables
    // of any value must render without a fault.
    uint32_t r = 777;
    // A fixed start value and wrapping 32-bit arithmetic give the same graphs on every run, so a
    // failing round can be repeated.
    auto next = [&r]() { return r = r * 1664525u + 1013904223u; };
    const int32_t picks[] = {0, 1, -1, 0x10000, 0x8000, 0x7FFFFFFF, (int32_t)0x80000000, 0x10000000, 4, -4, 300};
    for (int round = 0; round < 60; round++) {
        // Between 64 and 263 samples, so some sounds are shorter than the 256-sample fade-in.
        vorn_synth *s = vorn_create_synth(64 + (int)(next() % 200));
        s->seed = next();
        for (int k = 0; k < VORN_SYNTH_NODES; k++) {
            vorn_synth_node &n = s->nodes[k];
            if (next() % 3 == 0) continue;
            n.kind = 1 + (int)(next() % 2);
            // Runs from 0 to 8, which takes in kinds of wave and filter that don't exist.
            n.subkind = (int)(next() % 9);
            n.flags = (int)(next() % 2);
            if (next() % 2) {
                n.wave_size = 1 + (int)(next() % 64);
                // The table is handed over to the synth; the test itself never frees it.
                n.wave = (uint8_t *)vorn_malloc((size_t)n.wave_size);
                for (int i = 0; i < n.wave_size; i++) n.wave[i] = (uint8_t)next();
            }
            for (auto &p : n.p) {
                p.base = next() % 2 ? picks[next() % 11] : (int32_t)next();
                p.mode = (int)(next() % 4);
                // Sources run from -4 to 35, past both ends of the node range. The cast comes
                // before the subtraction, which would otherwise wrap in unsigned arithmetic.
                p.src = (int)(next() % 40) - 4;
            }
        }
        vorn_synth_generate(s, nullptr, (int)(next() % 2));
        ASSERT_NE(s->sound, nullptr);
        vorn_destroy_synth(s);
    }
}
