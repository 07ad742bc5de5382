// One second of an eight-channel XM module (22,050 samples in chunks of 1,024)
// through the module player: every channel plays a looping 16-bit sample with
// a volume envelope, a new note every row, and arpeggio, portamento, vibrato
// and volume-slide effects. Prints the CPU time per second of audio.
#include <algorithm>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <vector>

#include "framework/vorn.h"
#include "sound/sound.h"

// Builds a synthetic module in memory and times the mixer on it. busy_module fills four patterns
// and two instruments by formula, so the notes and samples are the same on each launch. main mixes
// that module 30 times, setting up the play state again before each run, then sorts the scaled
// timings and prints their median and best.
static double cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static vorn_xm *busy_module() {
    vorn_xm *xm = vorn_create_xm();
    xm->channels = 8;
    xm->speed = 3;
    xm->tempo = 150;
    xm->song_length = 4;
    xm->pattern_count = 4;
    xm->patterns = (xm_pattern **)vorn_malloc(sizeof(xm_pattern *) * 4);
    const uint8_t effects[][2] = {{0, 0x37}, {1, 2}, {2, 1}, {4, 0x86}, {10, 1}, {3, 8}, {0, 0}, {4, 0x43}};
    for (int p = 0; p < 4; p++) {
        xm_pattern *pat = (xm_pattern *)vorn_malloc(sizeof(xm_pattern));
        memset(pat, 0, sizeof *pat);
        pat->rows = 64;
        // Notes range from 25 to 72. Row 1, channel 2 of pattern 0 gets note 25 + 17 % 48 = 42,
        // instrument 1 and effect pair 3. The pair index moves by one per row, so a channel goes
        // through all eight pairs in eight rows.
        for (int r = 0; r < 64; r++)
            for (int c = 0; c < 8; c++)
                pat->cells[r][c] = {(uint8_t)(25 + (r * 7 + c * 5 + p) % 48), (uint8_t)(1 + c % 2), 0x40,
                                    effects[(r + c) % 8][0], effects[(r + c) % 8][1]};
        xm->patterns[p] = pat;
        xm->order[p] = (uint8_t)p;
    }
    // Slot 0 keeps the instrument the module was created with, and only the old pointer array is
    // freed. Slots 1 and 2 match the instrument numbers in the cells.
    xm_instrument **table = (xm_instrument **)vorn_malloc(sizeof(xm_instrument *) * 3);
    table[0] = xm->instruments[0];
    vorn_free(xm->instruments);
    xm->instruments = table;
    xm->instrument_count = 2;
    for (int i = 1; i <= 2; i++) {
        xm_instrument *in = (xm_instrument *)vorn_malloc(sizeof(xm_instrument));
        memset(in, 0, sizeof *in);
        in->length = 2048;
        // The loop runs from 512 to 2048, ending exactly at the sample's length.
        in->loop_start = 512;
        in->loop_length = 1536;
        in->type = 1 | 16;
        in->volume = 60;
        in->vol_env.points = 3;
        in->vol_env.flags = 1;
        in->vol_env.tick[1] = 6;
        in->vol_env.tick[2] = 40;
        in->vol_env.value[0] = 64;
        in->vol_env.value[1] = 48;
        in->vol_env.value[2] = 20;
        in->data = (int16_t *)vorn_malloc(sizeof(int16_t) * 2049);
        for (int k = 0; k < 2048; k++) in->data[k] = (int16_t)(20000 * sin(k * (i * 0.049)));
        in->data[2048] = in->data[0];
        table[i] = in;
    }
    return xm;
}

int main() {
    vorn_xm *xm = busy_module();
    static xm_playstate s;
    std::vector<int16_t> out(1024);
    std::vector<double> runs;
    long checksum = 0;
    for (int run = 0; run < 30; run++) {
        vorn_mix_xm_init(xm, &s, 22050);
        s.active = 1;
        s.loop = 1;
        double t0 = cpu_ms();
        // This makes 22 chunks, or 22,528 samples, a little over a second, so the time is scaled
        // by 22050 / 22528 below.
        for (int done = 0; done < 22050; done += 1024) {
            vorn_mix_xm_chunk(&s, out.data(), 1024);
            checksum += out[(size_t)(done / 1024) % out.size()];
        }
        runs.push_back((cpu_ms() - t0) * 22050.0 / (22 * 1024.0));
    }
    std::sort(runs.begin(), runs.end());
    printf("xm: one second of an eight-channel module: median %.3f ms CPU, best %.3f ms (%.0fx real time)"
           " [checksum %ld]\n",
           runs[runs.size() / 2], runs[0], 1000.0 / runs[runs.size() / 2], checksum);
    vorn_destroy_xm(xm);
    return 0;
}
