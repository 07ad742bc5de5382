// The machine and its sound seen from carts: the effect bytes and the music
// mask reach the mixer, stat reads the playing state back, and the memory-map
// and save-data examples through the cart API.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/machine/cartdata.h"
#include "console/machine/memory_map.h"
#include "framework/platform/platform.h"
#include "tests/console/harness.h"
#include "tests/console/machine/api_fixture.h"

namespace {

// n samples through the audio callback, under the audio lock so that a
// device thread cannot mix at the same time.
std::vector<int16_t> mix(int n) {
    std::vector<int16_t> out((size_t)n);
    vorn_lock_audio_plat();
    vorn_mixer_callback(nullptr, reinterpret_cast<uint8_t *>(out.data()), n * 2);
    vorn_unlock_audio_plat();
    return out;
}

int peak_of(const std::vector<int16_t> &v) {
    int p = 0;
    for (int16_t s : v) p = s > p ? s : p;
    return p;
}

struct SoundCart : HarnessTest {};

// Sfx 1 (at 0x3244) becomes a looping square of pitch 33 at volume 7: note
// bytes 0xe1 (pitch 33, waveform bits 0-1 = 3) and 0x0e (volume 7).
const char *square_cart = "for i=0,31 do poke(0x3244+2*i, 0xe1) poke(0x3245+2*i, 0x0e) end\n"
                          "poke(0x3244+65, 16) poke(0x3244+66, 0) poke(0x3244+67, 32)\n"
                          "sfx(1, 0)\n"
                          "music(0, 0, 5)\n"  // pattern 0 has every track off: only the mask changes
                          "f = 0\n"
                          "function _update()\n"
                          "  f += 1\n"
                          "  if f == 10 then poke(0x5f42, 1) end\n"
                          "  s16 = stat(16) s20 = stat(20)\n"
                          "end\n";

}  // namespace

TEST_F(SoundCart, EffectBytesAndMusicMaskReachTheMixer) {
    ASSERT_TRUE(harness_start_code(h, square_cart));
    harness_frames(h, 3);
    ASSERT_EQ(ZENTO_MODE_RUNNING, pstate.machine_mode);
    ASSERT_EQ(1, cconfig.synth_mode);
    EXPECT_EQ(5, vorn_sound_music_mask());
    EXPECT_EQ(1 << 16, global_raw("s16"));
    EXPECT_GE(global_raw("s20"), 0);
    ASSERT_EQ(&pstate.live_cart->sfx[1], vorn_get_zento_channel_sfx(0));
    vorn_state.audio_pause_count = 0;
    EXPECT_EQ(0, vorn_sound_fx_mask(2));
    int plain = peak_of(mix(4096));
    EXPECT_EQ((8062 * cconfig.sound_volume) >> 8, plain);

    harness_frames(h, 10);  // the cart pokes 0x5f42: bit crush on track 0
    ASSERT_EQ(ZENTO_MODE_RUNNING, pstate.machine_mode);
    EXPECT_EQ(1, vorn_sound_fx_mask(2));
    vorn_state.audio_pause_count = 0;
    cconfig.sound_volume = 256;
    // Past what is left of the tick rendered before the poke, every sample
    // is crushed: 8062 keeps its top four bits.
    std::vector<int16_t> out = mix(4096);
    std::vector<int16_t> crushed(out.begin() + VORN_TICK_SAMPLES, out.end());
    EXPECT_EQ(0x1000, peak_of(crushed));
    for (int16_t s : crushed) ASSERT_EQ(0, s & 0x0fff) << s;

    // The program's end clears the effect words the mixer reads.
    pstate.pending_command = ZENTO_CMD_STOP;
    harness_frames(h, 2);
    EXPECT_EQ(0, vorn_sound_fx_mask(2));
}

TEST_F(SoundCart, SaveDataIsWrittenWhenTheProgramStops) {
    ASSERT_TRUE(harness_start_code(h,
                                   "cartdata('stop_example') dset(0, -1.5) dset(63, 2)\n"
                                   "function _update() end\n"));
    harness_frames(h, 3);
    ASSERT_EQ(ZENTO_MODE_RUNNING, pstate.machine_mode);
    std::string path = std::string(pstate.cdata_path) + "stop_example.znd.txt";
    pstate.pending_command = ZENTO_CMD_STOP;
    harness_frames(h, 2);
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path;
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    ASSERT_EQ(520u, s.size());
    EXPECT_EQ("fffe8000", s.substr(0, 8));
    EXPECT_EQ("00020000\n", s.substr(511));
}

// stat 16..26 from a cart while a song plays through the mixer.
struct StatSound : ApiTest {
    int saved_synth = 0;
    void SetUp() override {
        ApiTest::SetUp();
        saved_synth = cconfig.synth_mode;
        cconfig.synth_mode = 1;
        vorn_state.paused = vorn_state.audio_pause_count = 0;
        // Ticks count from music() only when no part of an older tick is
        // still to be handed out: a process that never ran the sound
        // start-up has a whole silent tick pending on every channel, and an
        // earlier test may stop a channel mid-tick. Start on a boundary, as
        // vorn_sound_init leaves the channels.
        vorn_lock_audio_plat();
        for (auto &ch : ms0) ch.tick_pos = VORN_TICK_SAMPLES;
        vorn_unlock_audio_plat();
        zento_cart *c = pstate.live_cart;
        for (int s = 10; s <= 11; s++) {
            c->sfx[s].speed = 1;
            for (auto &n : c->sfx[s].notes) n = {30, 3, 5, 0, 0};
        }
        // Patterns 0 (loop start) and 1 (loop back), track 0 only.
        c->music[0][0] = 10;
        c->music_flags[0] = 1;
        c->music[1][0] = 11;
        c->music_flags[1] = 2;
    }
    void TearDown() override {
        cmusic_stop(nullptr, 0);
        cconfig.synth_mode = saved_synth;
        ApiTest::TearDown();
    }
    void ticks(int k) {
        for (int i = 0; i < k; i++) mix(VORN_TICK_SAMPLES);
    }
};

TEST_F(StatSound, PatternNoteAndTicksReadBack) {
    EXPECT_EQ(0, raw("stat(24)"));
    EXPECT_EQ(FIX(-1), raw("stat(16)"));
    run_ok("music(0)");
    ticks(10);
    // Nothing on sfx channel 0: its music track answers.
    EXPECT_EQ(FIX(10), raw("stat(16)"));
    EXPECT_EQ(FIX(10), raw("stat(20)"));
    EXPECT_EQ(FIX(10), raw("stat(26)"));
    EXPECT_EQ(0, raw("stat(24)"));
    EXPECT_EQ(0, raw("stat(25)"));
    EXPECT_EQ(FIX(-1), raw("stat(17)"));  // track 1 is off
    ticks(22);
    EXPECT_EQ(FIX(1), raw("stat(24)"));
    EXPECT_EQ(FIX(1), raw("stat(25)"));
    EXPECT_EQ(FIX(11), raw("stat(16)"));
    EXPECT_EQ(0, raw("stat(26)"));
    ticks(32 + 5);
    EXPECT_EQ(0, raw("stat(24)"));  // back at the loop start
    EXPECT_EQ(FIX(2), raw("stat(25)"));
    EXPECT_EQ(FIX(5), raw("stat(26)"));
    // An sfx on channel 0 answers before the music track.
    pstate.live_cart->sfx[3].notes[0] = {40, 2, 5, 0, 0};
    run_ok("sfx(3, 0, 0)");
    EXPECT_EQ(FIX(3), raw("stat(16)"));
    EXPECT_EQ(0, raw("stat(20)"));
    run_ok("music(-1)");
    EXPECT_EQ(0, raw("stat(24)"));
    EXPECT_EQ(0, raw("stat(25)"));
}

// The memory-map and save-data examples, through the cart API.
TEST_F(ApiTest, MemoryMapExamplesFromACart) {
    run_ok("poke(0x1000, 0x21) a = sget(0, 64) b = sget(1, 64) c = mget(0, 32) d = peek(0x1000)");
    EXPECT_EQ(FIX(1), global_raw("a"));
    EXPECT_EQ(FIX(2), global_raw("b"));
    EXPECT_EQ(FIX(0x21), global_raw("c"));
    EXPECT_EQ(FIX(0x21), global_raw("d"));

    run_ok("camera(200, 0) poke(0x5f29, 0xff) pset(0, 0, 9)");
    EXPECT_EQ(-56, pstate.draw_state.camera_x);
    EXPECT_EQ(9, pstate.screen->rows[0][56]);  // drawing moves by the camera
    EXPECT_EQ(0xff, zento_peek(&pstate, pstate.live_cart, 0x5f29));
}

TEST_F(ApiTest, DsetThenSaveWritesTheFile) {
    run_ok("cartdata('save_example') dset(0, -1.5)");
    ASSERT_EQ(0, save_cdata());
    std::ifstream in(dir + "cdata/save_example.znd.txt", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    EXPECT_EQ(520u, s.size());
    EXPECT_EQ("fffe8000", s.substr(0, 8));
}
