// The machine's raster routines on the 128x128 screen: a full-screen
// rectfill (plain and with a fill pattern), 1,000 8x8 sprites on both paths
// of spr() (straight through the draw palette; mirrored, through the one
// scratch bitmap and a transparent copy), a full-screen map, and circles of
// radius 32767. Prints CPU time per operation.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "console/carts/cart_types.h"
#include "console/machine/draw.h"
#include "console/machine/machine.h"
#include "framework/vorn.h"

static double cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

static volatile int sink;

// Median over rounds of the time per call of `op`, each round `reps` calls.
template <class F>
static double measure(F op, int reps) {
    std::vector<double> t;
    for (int round = 0; round < 15; round++) {
        double a = cpu_ns();
        for (int i = 0; i < reps; i++) op(i);
        t.push_back((cpu_ns() - a) / reps);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

int main() {
    vorn_bitmap *screen = vorn_create_bitmap(128, 128, 8);
    pstate.screen = screen;
    zento_reset_palettes(&pstate);
    zento_cart *cart = vorn_create_zento_cart();
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) cart->gfx->rows[y][x] = (uint8_t)((x * 7 + y * 3) & 15);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++) cart->map->rows[y][x] = (uint8_t)(1 + (x + y) % 255);
    const int *pal = pstate.draw_state.draw_pal;

    printf("%-44s %12s\n", "operation (128x128 screen)", "time");

    double t = measure(
        [&](int i) {
            for (int y = 0; y < 128; y++) draw_hline(screen, 0, 127, y, i & 15, 0);
        },
        2000);
    printf("%-44s %9.2f us\n", "rectfill 0,0,127,127", t / 1e3);

    t = measure(
        [&](int i) {
            for (int y = 0; y < 128; y++) draw_hline(screen, 0, 127, y, 0x5a | (i & 1), 0x5a5a);
        },
        2000);
    printf("%-44s %9.2f us\n", "rectfill full screen, fill pattern 0x5a5a", t / 1e3);

    // spr(n, x, y) without mirroring: one copy through the draw palette.
    t = measure(
        [&](int) {
            for (int k = 0; k < 1000; k++) {
                int n = k & 255;
                zento_draw_sprite_pal(cart->gfx, screen, (n & 15) * 8, (n / 16) * 8, (k * 13) % 128 - 4,
                                      (k * 29) % 128 - 4, 8, 8, pal);
            }
        },
        50);
    printf("%-44s %9.2f us\n", "1,000 8x8 sprites (spr, through the palette)", t / 1e3);

    // spr(n, x, y, 1, 1, true): the mirrored copy into the binding's one
    // scratch bitmap, then the transparent copy onto the screen.
    vorn_bitmap *scratch = vorn_create_bitmap(8, 8, 8);
    t = measure(
        [&](int) {
            for (int k = 0; k < 1000; k++) {
                int n = k & 255;
                for (int r = 0; r < 8; r++) memset(scratch->rows[r], 0, 8);  // as the binding clears it
                zento_blit(cart->gfx, scratch, (n & 15) * 8, (n / 16) * 8, 0, 0, 8, 8, 1, k & 1, pal);
                zento_draw_sprite(scratch, screen, 0, 0, (k * 13) % 128 - 4, (k * 29) % 128 - 4, 8, 8);
            }
        },
        50);
    vorn_destroy_bitmap(scratch);
    printf("%-44s %9.2f us\n", "1,000 8x8 sprites (spr mirrored, scratch)", t / 1e3);

    t = measure([&](int i) { sink = zento_draw_map(screen, cart, pal, i & 7, 0, 0, 0, 16, 16, 0); }, 2000);
    printf("%-44s %9.2f us\n", "map 16x16 cells, full screen", t / 1e3);

    t = measure([&](int i) { sink = zento_draw_map(screen, cart, pal, 0, 0, -(i & 7), 0, 128, 32, 0); }, 2000);
    printf("%-44s %9.2f us\n", "map() default 128x32 cells, clipped", t / 1e3);

    t = measure([&](int i) { draw_circle(screen, 64, 64 + 32767 - 60, 32767, 7 + (i & 1)); }, 2000);
    printf("%-44s %9.2f us\n", "circ radius 32767 crossing the screen", t / 1e3);

    t = measure([&](int i) { draw_fillcircle(screen, 64, 64 + 32767 - 60, 32767, 7 + (i & 1)); }, 2000);
    printf("%-44s %9.2f us\n", "circfill radius 32767 crossing the screen", t / 1e3);

    t = measure([&](int i) { draw_fillcircle(screen, 64, 64, 64, 7 + (i & 1)); }, 2000);
    printf("%-44s %9.2f us\n", "circfill radius 64 centred", t / 1e3);

    t = measure(
        [&](int i) {
            for (int k = 0; k < 100; k++) sink = draw_line(screen, -20 + k, -30, 150 - k, 160, i & 15);
        },
        200);
    printf("%-44s %9.2f us\n", "100 lines across the screen, clipped", t / 1e3);

    vorn_destroy_zento_cart(cart);
    pstate.screen = nullptr;
    vorn_destroy_bitmap(screen);
    return 0;
}
