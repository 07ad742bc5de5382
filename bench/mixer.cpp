// One second of audio (22,050 samples in callbacks of 1,024) with all eight
// channels busy: four sfx channels and a four-track song, every waveform,
// several effects, a custom instrument and all four per-track filters.
// Prints the CPU time per second of audio; the goal is under 5 ms.
#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <vector>

#include "console/carts/cart_types.h"
#include "framework/vorn.h"
#include "sound/sound.h"

static double cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void fill_sfx(zento_sfx &s, int speed, int wave, int effect, int base, int custom) {
    s.speed = speed;
    s.loop_start = 0;
    s.loop_end = 32;  // keeps sounding for the whole run
    for (int i = 0; i < 32; i++) {
        zento_note &n = s.notes[i];
        n.pitch = (base + i * 5) % 64;
        n.waveform = custom ? 1 : (wave + i) % 8;
        n.volume = 3 + i % 5;
        n.effect = (effect + i) % 8;
        n.custom = custom ? 128 : 0;
    }
}

int main() {
    cconfig.synth_mode = 1;
    cconfig.sound_volume = 200;
    cconfig.music_volume = 256;
    static int fx[4] = {0x0, 0x3, 0x4, 0x8};  // echo 0,1; crush 2; low-pass 3
    static int music_mask = 0;
    vorn_sound_set_machine_words(fx, &music_mask);

    zento_cart *cart = new zento_cart{};
    fill_sfx(cart->sfx[1], 1, 0, 0, 24, 0);  // instrument
    for (int i = 10; i < 18; i++) fill_sfx(cart->sfx[i], 6 + i % 5, i, i, 12 + i, i == 13);
    for (int p = 0; p < 64; p++) {
        for (int t = 0; t < 4; t++) cart->music[p][t] = 14 + t;
        cart->music_flags[p] = p == 0 ? 3 : 0;
    }

    const int callbacks = (22050 + 1023) / 1024;
    std::vector<uint8_t> stream(1024 * 2);
    std::vector<double> runs;
    long checksum = 0;
    for (int run = 0; run < 30; run++) {
        memset(ms0, 0, sizeof ms0);
        for (auto &ch : ms0) ch.tick_pos = VORN_TICK_SAMPLES;
        fade_vol = 0x10000;
        fade1 = 0x10000;
        vorn_play_zento_song(cart, 0, 0);
        for (int c = 0; c < 4; c++) vorn_play_sfx_ex(&cart->sfx[10 + c], 0, 0, cart, c);
        double t0 = cpu_ms();
        for (int i = 0; i < callbacks; i++) {
            vorn_mixer_callback(nullptr, stream.data(), (int)stream.size());
            checksum += stream[i % stream.size()];
        }
        runs.push_back((cpu_ms() - t0) * 22050.0 / (callbacks * 1024.0));
        int busy = 0;
        for (auto &ch : ms0) busy += ch.sfx != nullptr;
        if (busy != 8) {
            fprintf(stderr, "only %d channels busy\n", busy);
            return 1;
        }
    }
    std::sort(runs.begin(), runs.end());
    printf("mixer: one second of eight busy channels: median %.3f ms CPU, best %.3f ms (%.0fx real time)"
           " [checksum %ld]\n",
           runs[runs.size() / 2], runs[0], 1000.0 / runs[runs.size() / 2], checksum);
    delete cart;
    return 0;
}
