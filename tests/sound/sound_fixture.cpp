/*
 * Puts the globals of the sound code into a known state before a test and renders by calling the
 * mixer callback directly on a buffer in memory. SetUp points the clock and the mask words at
 * storage the test controls, and TearDown unhooks them before that storage goes away. The builders
 * fill the fixture's cart, and peak and trough read the rendered samples.
 */
#include "tests/sound/sound_fixture.h"

#include <algorithm>

uint32_t sound_test_now = 0;

static uint32_t test_clock() { return sound_test_now; }

void SoundTest::SetUp() {
    vorn_config_default();
    cconfig.synth_mode = 1;
    memset(&vorn_state, 0, sizeof vorn_state);
    memset(ms0, 0, sizeof ms0);
    for (auto &ch : ms0) ch.tick_pos = VORN_TICK_SAMPLES;
    vorn_noise_srand(0);
    vorn_set_time_source(test_clock);
    sound_test_now = 1000;
    vorn_sound_set_machine_words(fx, &music_mask);
    fade0 = 0x10000;
    fade1 = 0x10000;
    fade_vol = 0x10000;
    fade_len = 0;
    fade_start_t = 0;
    for (int i = 0; i < ZENTO_SFX_COUNT; i++) cart.sfx[i].speed = 16;
    // 0x41 to 0x44 are 65 to 68, all above 63, so each pattern starts with its four tracks off.
    for (int p = 0; p < ZENTO_PATTERN_COUNT; p++) make_pattern(p, 0, 0x41, 0x42, 0x43, 0x44);
}

void SoundTest::TearDown() {
    memset(ms0, 0, sizeof ms0);
    vorn_sound_set_machine_words(nullptr, nullptr);
    vorn_set_time_source(nullptr);
    vorn_set_post_mix_func(nullptr);
}

zento_sfx &SoundTest::make_sfx(int n, int speed, int pitch, int wave, int vol, int loop_start, int loop_end) {
    zento_sfx &s = cart.sfx[n];
    memset(&s, 0, sizeof s);
    s.speed = speed;
    s.loop_start = loop_start;
    s.loop_end = loop_end;
    for (auto &note : s.notes) {
        note.pitch = pitch;
        note.waveform = wave;
        note.volume = vol;
    }
    return s;
}

void SoundTest::make_pattern(int p, int flags, int a, int b, int c, int d) {
    cart.music_flags[p] = flags;
    cart.music[p][0] = a;
    cart.music[p][1] = b;
    cart.music[p][2] = c;
    cart.music[p][3] = d;
}

std::vector<int16_t> SoundTest::render(int n) {
    std::vector<int16_t> out((size_t)n);
    // The callback takes its length in bytes, two to a 16-bit sample.
    vorn_mixer_callback(nullptr, reinterpret_cast<uint8_t *>(out.data()), n * 2);
    return out;
}

void SoundTest::render_ticks(int k) {
    for (int i = 0; i < k; i++) render(VORN_TICK_SAMPLES);
}

// v must hold more than from samples, because the result of the search is dereferenced.
int16_t peak(const std::vector<int16_t> &v, size_t from) { return *std::max_element(v.begin() + (long)from, v.end()); }

int16_t trough(const std::vector<int16_t> &v, size_t from) {
    return *std::min_element(v.begin() + (long)from, v.end());
}
