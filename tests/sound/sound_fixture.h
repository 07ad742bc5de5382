#pragma once
// Shared set-up for the sound tests: a cart record in memory, eight fresh
// channels, a stand-in clock and effect masks owned by the test. Rendering
// goes through the real audio callback into memory; no device is opened.
#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "console/carts/cart_types.h"
#include "framework/vorn.h"
#include "sound/sound.h"

extern uint32_t sound_test_now;

class SoundTest : public ::testing::Test {
  protected:
    zento_cart cart{};
    int fx[4] = {0, 0, 0, 0};
    int music_mask = 0;

    void SetUp() override;
    void TearDown() override;

    // Blank sfx: speed, loop and 32 notes of one pitch, waveform and volume.
    zento_sfx &make_sfx(int n, int speed, int pitch, int wave, int vol, int loop_start = 0, int loop_end = 0);
    // Pattern p plays sfx a..d (values above 63 switch a track off).
    void make_pattern(int p, int flags, int a, int b = 0x41, int c = 0x42, int d = 0x43);

    // n samples through the audio callback.
    std::vector<int16_t> render(int n);
    // One tick's worth of samples at a time, k times.
    void render_ticks(int k);
};

int16_t peak(const std::vector<int16_t> &v, size_t from = 0);
int16_t trough(const std::vector<int16_t> &v, size_t from = 0);
