// Sample sounds on the mixer channels, music objects, and the sound and synth
// items of pod files.
#include "tests/framework/fw_util.h"
#include "tests/sound/sound_fixture.h"

#include <string>

#include "framework/pod.h"

namespace {

class SoundObjectTest : public SoundTest {
  protected:
    int saved_inited = 0;
    void SetUp() override {
        SoundTest::SetUp();
        saved_inited = vorn_sound_inited;
        vorn_sound_inited = 1;  // as once the device is open; no device is needed
    }
    void TearDown() override {
        vorn_sound_inited = saved_inited;
        SoundTest::TearDown();
    }
    // A looping or one-shot 16-bit sound of one level.
    csound *level(int length, int16_t v, int loop = 0) {
        csound *s = vorn_create_sound(length, 16);
        for (int i = 0; i < length; i++) ((int16_t *)s->data)[i] = v;
        s->loop = loop;
        return s;
    }
};

void put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; i++) s.push_back((char)(v >> (8 * i)));
}

// A pod file: the CPOD chunk, then the given chunks.
std::string pod_file(const std::string &chunks) {
    std::string s = "CPOD";
    put32(s, 68);
    put32(s, 1);
    s += std::string(32, '\0');
    put32(s, 1);
    s += std::string(28, '\0');
    return s + chunks;
}

std::string csnd(uint32_t length, uint32_t bits, uint32_t size, const std::string &samples) {
    std::string s = "CSND";
    put32(s, size);
    put32(s, length);
    put32(s, bits);
    put32(s, 11025);
    put32(s, 0);
    put32(s, 0);
    put32(s, 0);
    return s + samples;
}

std::string cpal() { return "CPAL" + std::string("\x00\x03\x00\x00", 4) + std::string(768, '\x05'); }

}  // namespace

TEST(SoundObjects, MadeAsTheRecordSays) {
    int before = vorn_items_created.load();
    csound *s = vorn_create_sound(100, 16);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vorn_items_created.load(), before + 1);
    EXPECT_EQ(s->length, 100);
    EXPECT_EQ(s->bits, 16);
    EXPECT_EQ(s->frequency, 22050);
    EXPECT_EQ(s->reserved, 0);
    EXPECT_EQ(s->loop, 0);
    EXPECT_EQ(s->volume, 256);
    EXPECT_EQ(s->channel, -1);
    EXPECT_EQ(s->data2, s->data);
    EXPECT_EQ(vorn_sound_lock(s), s->data);
    csound_set_frequency(s, 8000);
    EXPECT_EQ(s->frequency, 8000);
    EXPECT_EQ(vorn_destroy_sound(s), 0);
    EXPECT_EQ(vorn_items_created.load(), before);
    // Lengths and bit sizes that make no sound.
    const int bad[][2] = {{-1, 16}, {10, 0}, {10, 12}, {10, 40}, {0x7FFFFFFF, 32}};
    for (const auto &b : bad) EXPECT_EQ(vorn_create_sound(b[0], b[1]), nullptr) << b[0] << " " << b[1];
    EXPECT_EQ(vorn_items_created.load(), before);
    vorn_destroy_sound(nullptr);
    csound_set_frequency(nullptr, 1);
    EXPECT_EQ(csound_set_volume(nullptr, 1), nullptr);
    EXPECT_EQ(vorn_sound_is_playing(nullptr), 0);
}

TEST_F(SoundObjectTest, EightBitSoundsNeverLetTheMixerReadPastTheirData) {
    // The mixer reads every sound as 16-bit; an 8-bit block still holds that.
    csound *s = vorn_create_sound(301, 8);
    ASSERT_NE(s, nullptr);
    vorn_play_sound(s);
    auto out = render(400);  // ASan would catch a read past the block
    EXPECT_EQ(peak(out), 0);
    EXPECT_FALSE(vorn_sound_is_playing(s));
    vorn_destroy_sound(s);
}

TEST_F(SoundObjectTest, PlayTakesIdleChannelsThenTheShortestSound) {
    make_sfx(1, 16, 33, 3, 7);
    vorn_play_sfx_ex(&cart.sfx[1], 0, 0, &cart, 0);  // channel 0 busy with an sfx
    csound *s[9];
    for (int i = 0; i < 8; i++) s[i] = level(1000 + 10 * ((i * 5) % 8), 100);
    for (int i = 0; i < 7; i++) {
        vorn_play_sound(s[i]);
        EXPECT_EQ(s[i]->channel, i + 1);
        EXPECT_TRUE(vorn_sound_is_playing(s[i]));
    }
    // No idle channel: the new sound replaces the shortest (s[0], 1000) ...
    vorn_play_sound(s[7]);
    EXPECT_EQ(s[7]->channel, 1);
    EXPECT_FALSE(vorn_sound_is_playing(s[0]));
    EXPECT_EQ(ms0[0].sfx, &cart.sfx[1]);  // the sfx is never taken
    // ... unless that one loops: then nothing starts.
    int shortest = 1;
    for (int c = 1; c < 8; c++)
        if (ms0[c].csound->length < ms0[shortest].csound->length) shortest = c;
    ms0[shortest].csound->loop = 1;
    s[8] = level(5000, 1);
    vorn_play_sound(s[8]);
    EXPECT_FALSE(vorn_sound_is_playing(s[8]));
    EXPECT_EQ(s[8]->channel, -1);
    // Playing a sound that plays restarts it on a free channel.
    ms0[shortest].csound->loop = 0;
    ms0[3].sample_pos = 77;
    csound *on3 = ms0[3].csound;
    vorn_play_sound(on3);
    EXPECT_EQ(on3->channel, 3);
    EXPECT_EQ(ms0[3].sample_pos, 0);
    vorn_stop_sound(on3);
    EXPECT_EQ(ms0[3].csound, nullptr);
    EXPECT_EQ(on3->channel, -1);
    for (auto *x : s) vorn_destroy_sound(x);
    for (int c = 1; c < 8; c++) EXPECT_EQ(ms0[c].csound, nullptr);
}

TEST_F(SoundObjectTest, DestroyingAPlayingSoundStopsItFirst) {
    csound *s = level(5000, 1234, 1);
    vorn_play_sound(s);
    ASSERT_EQ(ms0[0].csound, s);
    vorn_destroy_sound(s);
    EXPECT_EQ(ms0[0].csound, nullptr);
    auto out = render(256);
    EXPECT_EQ(peak(out), 0);
}

TEST_F(SoundObjectTest, HundredSamplesReplaceTheChannelThenFreeIt) {
    csound *s = level(100, -900);
    vorn_play_sound(s);
    auto out = render(300);
    for (int i = 0; i < 100; i++) ASSERT_EQ(out[(size_t)i], -900) << i;
    EXPECT_EQ(peak(out, 100), 0);
    EXPECT_EQ(trough(out, 100), 0);
    EXPECT_FALSE(vorn_sound_is_playing(s));
    vorn_destroy_sound(s);
}

TEST_F(SoundObjectTest, NothingPlaysBeforeTheDeviceIsOpen) {
    vorn_sound_inited = 0;
    csound *s = level(100, 5);
    vorn_play_sound(s);
    EXPECT_EQ(s->channel, -1);
    EXPECT_EQ(csound_set_volume(s, 9), s);
    EXPECT_EQ(s->volume, 256);
    vorn_sound_inited = 1;
    csound_set_volume(s, 9);
    EXPECT_EQ(s->volume, 9);
    vorn_destroy_sound(s);
}

TEST_F(SoundObjectTest, MusicObjectsWithoutModules) {
    cmusic *m = vorn_create_music();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->xm, nullptr);
    cmusic_play(m, 0, 0, 0);  // holds no module: nothing
    EXPECT_EQ(vorn_get_current_music(), nullptr);
    EXPECT_EQ(cmusic_load(m, "/nonexistent/zento/song.xm"), 1);
    EXPECT_EQ(cmusic_load(nullptr, "x"), 1);
    EXPECT_EQ(cmusic_load_from_file(m, nullptr), 1);
    vorn_destroy_music(m);
    vorn_destroy_music(nullptr);
    disable_music(nullptr);
}

TEST(SoundPodItems, SoundsAndSynthsRoundTrip) {
    cpod *pod = vorn_create_pod(0);
    csound *s = vorn_create_sound(5, 16);
    const int16_t v[5] = {1, -2, 300, -32768, 32767};
    memcpy(s->data, v, sizeof v);
    s->frequency = 11025;
    s->reserved = 7;
    cpod_add_item(pod, CPOD_SOUND, s);
    vorn_synth *y = vorn_create_synth(100);
    y->seed = 99;
    y->nodes[2].kind = 1;
    y->nodes[2].subkind = 5;
    y->nodes[2].flags = 1;
    y->nodes[2].last_word = -4;
    y->nodes[2].wave = (uint8_t *)vorn_malloc(3);
    memcpy(y->nodes[2].wave, "\x01\x80\x7f", 3);
    y->nodes[2].wave_size = 3;
    y->nodes[2].p[1] = {0x8000, 0, 3, 1};
    y->nodes[2].p[7] = {-5, 0, 31, 2};
    y->nodes[20].kind = 2;  // past the 16 nodes that are stored
    cpod_add_item(pod, CPOD_SYNTH, y);
    std::string file = fw_pod_bytes(pod);
    vorn_destroy_pod(pod);

    cpod *back = fw_pod_from_bytes(file);
    ASSERT_NE(back, nullptr);
    csound *s2 = (csound *)cpod_get_item(back, 0, CPOD_SOUND);
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(s2->length, 5);
    EXPECT_EQ(s2->bits, 16);
    EXPECT_EQ(s2->frequency, 11025);
    EXPECT_EQ(s2->reserved, 7);
    EXPECT_EQ(memcmp(s2->data, v, sizeof v), 0);
    vorn_synth *y2 = (vorn_synth *)cpod_get_item(back, 1, CPOD_SYNTH);
    ASSERT_NE(y2, nullptr);
    EXPECT_EQ(y2->length, 400);
    EXPECT_EQ(y2->seed, 99u);
    EXPECT_EQ(y2->nodes[2].kind, 1);
    EXPECT_EQ(y2->nodes[2].subkind, 5);
    EXPECT_EQ(y2->nodes[2].last_word, -4);
    ASSERT_EQ(y2->nodes[2].wave_size, 3);
    EXPECT_EQ(memcmp(y2->nodes[2].wave, "\x01\x80\x7f", 3), 0);
    EXPECT_EQ(y2->nodes[2].p[1].base, 0x8000);
    EXPECT_EQ(y2->nodes[2].p[1].src, 3);
    EXPECT_EQ(y2->nodes[2].p[7].mode, 2);
    EXPECT_EQ(y2->nodes[2].p[7].base, -5);
    EXPECT_EQ(y2->nodes[20].kind, 0);
    vorn_destroy_pod(back);
}

TEST(SoundPodItems, DamagedSoundChunks) {
    const std::string four(8, '\x11');
    // A sound that cannot be made is skipped by its size; the palette after it is read.
    cpod *p = fw_pod_from_bytes(pod_file(csnd(4, 12, 24 + 6, std::string(6, 'x')) + cpal()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->count, 1);
    EXPECT_NE(cpod_get_item(p, 0, CPOD_PALETTE), nullptr);
    vorn_destroy_pod(p);
    // A good sound, then the palette.
    p = fw_pod_from_bytes(pod_file(csnd(4, 16, 32, four) + cpal()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->count, 2);
    csound *s = (csound *)cpod_get_item(p, 0, CPOD_SOUND);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frequency, 11025);
    vorn_destroy_pod(p);
    // Claims the file cannot hold: refused whole.
    const std::string bad[] = {
        csnd(400, 16, 32, four),               // samples past the end, size too short to skip
        csnd(0xFFFFFFFF, 32, 24, ""),          // a length that overflows
        csnd(4, 16, 32, std::string(3, 'x')),  // samples cut short
        csnd(4, 16, 0xFFFFFF00, "") + cpal(),  // unmade and a size past the end
    };
    for (const auto &c : bad) {
        p = fw_pod_from_bytes(pod_file(c));
        EXPECT_EQ(p, nullptr);
        vorn_destroy_pod(p);
    }
}

TEST(SoundPodItems, DamagedSynthChunksAreRefused) {
    auto synth_chunk = [](uint32_t length, uint32_t whole, uint32_t nodes, uint32_t wave, uint32_t params, bool cut) {
        std::string s = "CSYN";
        put32(s, 0);
        put32(s, length);
        put32(s, 5);
        put32(s, whole);
        put32(s, 0);
        put32(s, nodes);
        for (uint32_t k = 0; k < (nodes < 40 ? nodes : 1); k++) {
            put32(s, 1);
            put32(s, 3);
            put32(s, 0);
            put32(s, 0);
            put32(s, wave);
            s += std::string(wave < 100 ? wave : 0, 'w');
            put32(s, params);
            for (uint32_t i = 0; i < (params < 20 ? params : 0); i++) {
                put32(s, 0x10000);
                put32(s, 1);
                put32(s, 0);
            }
        }
        if (cut) s.resize(s.size() - 5);
        return s;
    };
    cpod *p = fw_pod_from_bytes(pod_file(synth_chunk(800, 0, 2, 4, 8, false)));
    ASSERT_NE(p, nullptr);
    vorn_synth *y = (vorn_synth *)cpod_get_item(p, 0, CPOD_SYNTH);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->length, 400);  // a third header value of 0 halves it
    EXPECT_EQ(y->nodes[1].p[7].base, 0x10000);
    vorn_destroy_pod(p);
    const std::string bad[] = {
        synth_chunk(800, 1, 33, 0, 8, false),        // more than 32 nodes
        synth_chunk(800, 1, 1, 65, 8, false),        // a wave table over 64 bytes
        synth_chunk(800, 1, 1, 4, 17, false),        // more than 16 parameters
        synth_chunk(800, 1, 2, 4, 8, true),          // cut short
        synth_chunk(0x7FFFFFF0, 1, 1, 0, 0, false),  // longer than any synth
    };
    int before = vorn_items_created.load();
    for (const auto &c : bad) EXPECT_EQ(fw_pod_from_bytes(pod_file(c)), nullptr);
    EXPECT_EQ(vorn_items_created.load(), before);
}
