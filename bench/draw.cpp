// Framework drawing on a 128x128 8-bit target: spans, filled rectangles,
// sprite copies (transparent, one colour, 32-bit blended), blits, stretches,
// lines and text. Prints operations per second (median of 15 rounds).
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "framework/vorn.h"

namespace {

// Takes pixels read back from the finished bitmaps, so the drawing has a result that the program
// visibly uses.
volatile uint32_t sink;

// Times 15 calls of `round` and returns the middle rate: after sorting, index 7 has seven rates on
// each side, so a few disturbed rounds hardly move it. `ops_per_round` must equal the number of
// operations the callback performs; nothing checks it.
template <typename F>
double per_second(int ops_per_round, F &&round) {
    std::vector<double> rates;
    for (int r = 0; r < 15; r++) {
        auto t0 = std::chrono::steady_clock::now();
        round();
        auto t1 = std::chrono::steady_clock::now();
        double s = std::chrono::duration<double>(t1 - t0).count();
        rates.push_back(ops_per_round / s);
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

// The unit changes at one million: 2,500,000 prints as 2.5 M/s, 250,000 as 250.0 k/s.
void report(const char *what, double rate) {
    if (rate >= 1e6)
        printf("%-48s %10.1f M/s\n", what, rate / 1e6);
    else
        printf("%-48s %10.1f k/s\n", what, rate / 1e3);
}

}  // namespace

int main() {
    vorn_text_init();
    vorn_bitmap *screen = vorn_create_bitmap(128, 128, 8);
    vorn_bitmap *screen32 = vorn_create_bitmap(128, 128, 32);
    vorn_bitmap *sheet = vorn_create_bitmap(128, 128, 8);
    // Zeros are scattered among the colours so that transparent copies meet both kinds of pixel:
    // x=1, y=1 gives 10 % 5 = 0 and stores 0, while x=2, y=1 gives 17 % 5 = 2 and stores 2 ^ 1 =
    // 3.
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) sheet->rows[y][x] = (uint8_t)((x * 7 + y * 3) % 5 ? (x ^ y) & 15 : 0);
    vorn_bitmap *spr32 = vorn_create_bitmap(16, 16, 32);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) ((uint32_t *)spr32->rows[y])[x] = (uint32_t)((x * 16) << 24) | 0x00FF8040u;

    // The slower operations run N / 10 times a round; the count passed to per_second and the loop
    // bound have to change together.
    const int N = 20000;
    report("hline, full row (128 px)", per_second(N, [&] {
               // Both ends lie off the bitmap, so clipping is part of the measured cost.
               for (int i = 0; i < N; i++) vorn_hline(screen, -5, 140, i & 127, (uint32_t)i);
           }));
    report("hline, 16 px at varying x", per_second(N, [&] {
               // Starts above 112 run over the right edge: x = 120 ends at 135, leaving 8 pixels
               // on the screen.
               for (int i = 0; i < N; i++) vorn_hline(screen, i & 127, (i & 127) + 15, (i >> 7) & 127, (uint32_t)i);
           }));
    report("vline, full column", per_second(N, [&] {
               for (int i = 0; i < N; i++) vorn_vline(screen, i & 127, -5, 140, (uint32_t)i);
           }));
    report("rectfill 0,0,127,127", per_second(N / 10, [&] {
               for (int i = 0; i < N / 10; i++) vorn_rectfill(screen, 0, 0, 127, 127, (uint32_t)i);
           }));
    report("draw_sprite 8x8, 8-bit, transparent", per_second(N, [&] {
               // Walks the sheet's 16 by 16 grid of cells: i = 37 reads from (40, 16) and draws at
               // (97, 3).
               for (int i = 0; i < N; i++)
                   vorn_draw_sprite(sheet, screen, (i & 15) * 8, ((i >> 4) & 15) * 8, (i * 13) & 127, (i * 7) & 127, 8,
                                    8);
           }));
    report("draw_sprite 16x16, 8-bit, transparent", per_second(N, [&] {
               for (int i = 0; i < N; i++)
                   vorn_draw_sprite(sheet, screen, (i & 7) * 16, ((i >> 3) & 7) * 16, (i * 13) & 127, (i * 7) & 127, 16,
                                    16);
           }));
    report("draw_sprite_col 8x8 (glyph path)", per_second(N, [&] {
               for (int i = 0; i < N; i++)
                   vorn_draw_sprite_col(sheet, screen, (i & 15) * 8, 0, (i * 13) & 127, (i * 7) & 127, 8, 8, 7, 0);
           }));
    report("draw_sprite 16x16, 32-bit, blended", per_second(N, [&] {
               for (int i = 0; i < N; i++)
                   vorn_draw_sprite(spr32, screen32, 0, 0, (i * 13) & 127, (i * 7) & 127, 16, 16);
           }));
    report("blit 128x128, 8-bit", per_second(N / 10, [&] {
               for (int i = 0; i < N / 10; i++) vorn_blit(sheet, screen, 0, 0, 0, 0, 128, 128);
           }));
    report("stretch_blit 128x128 -> 256x256 clipped, 8-bit", per_second(N / 10, [&] {
               // Twice the sheet's size and centred, so only its middle 64x64 pixels land on the
               // screen.
               for (int i = 0; i < N / 10; i++) vorn_stretch_blit(sheet, screen, -64, -64, 256, 256, 0);
           }));
    report("line, clipped diagonal across the screen", per_second(N, [&] {
               for (int i = 0; i < N; i++) vorn_line(screen, -50, (i & 63) - 40, 180, 170 - (i & 63), (uint32_t)i);
           }));
    report("draw_text_ex, 32 characters, one colour", per_second(N / 10, [&] {
               // One operation is a whole string, not a character.
               for (int i = 0; i < N / 10; i++)
                   vorn_draw_text_ex(screen, "the quick brown fox jumps over t", vorn_font1, 0, i & 127, VORN_TEXT_COL,
                                     7);
           }));
    // Must come before the bitmaps are destroyed.
    sink = screen->rows[5][5] + screen32->rows[5][5];

    vorn_destroy_bitmap(screen);
    vorn_destroy_bitmap(screen32);
    vorn_destroy_bitmap(sheet);
    vorn_destroy_bitmap(spr32);
    vorn_text_exit();
    return 0;
}
