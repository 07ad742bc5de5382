// The screen turned into the displayed picture: screen palette, the hidden
// second colour bank and the screen modes; the splash picture.
#include <string.h>

#include "console/machine/machine.h"
#include "console/machine/memory_map.h"
#include "console/shell/shell_ui.h"
#include "console/shell/shell.h"
#include "framework/vorn.h"

// Four bytes at 0x5F60..0x5F63 that unlock colours 128..143.
const uint8_t zento_hidden_display_code[4] = {0x7a, 0x6e, 0x31, 0x36};

void apply_draw_mode(vorn_bitmap *b, int mode) {
    if (!vorn_bitmap_has_pixels(b) || b->width < 128 || b->height < 128) return;
    if (mode == 1 || mode == 3) {
        for (int y = 0; y < 128; y++) {
            uint8_t *row = b->rows[y];
            for (int x = 127; x >= 0; x--) row[x] = row[x / 2];
        }
    }
    if (mode == 2 || mode == 3) {
        for (int y = 127; y >= 0; y--) memcpy(b->rows[y], b->rows[y / 2], 128);
    }
    if (mode == 5 || mode == 7) {
        for (int y = 0; y < 128; y++) {
            uint8_t *row = b->rows[y];
            for (int x = 0; x < 64; x++) row[127 - x] = row[x];
        }
    }
    if (mode == 6 || mode == 7) {
        for (int y = 127; y >= 64; y--) memcpy(b->rows[y], b->rows[127 - y], 128);
    }
}

void blit_zento_back_page_to_zento_screen() {
    zento_machine &m = pstate;
    if (!vorn_bitmap_has_pixels(m.screen) || !vorn_bitmap_has_pixels(m.display)) return;
    if (m.screen->depth != 8 || m.display->depth != 8) return;
    m.draw_state.hidden_display = memcmp(m.ram_shadow + 0x5F60, zento_hidden_display_code, 4) == 0;
    int keep = m.draw_state.hidden_display ? 0x8F : 0x0F;
    uint8_t map[256];
    bool identity = true;
    for (int i = 0; i < 16; i++) {
        m.draw_state.screen_pal[i] &= keep;
        identity = identity && m.draw_state.screen_pal[i] == i;
    }
    for (int i = 0; i < 256; i++) map[i] = (uint8_t)m.draw_state.screen_pal[i & 15];
    // The screen is 128x128 here (the copy of the whole screen that vorn_blit
    // made is folded into the mapping); the plain palette is a mask, which
    // the compiler does 16 or more pixels at a time.
    vorn_bitmap *sc = m.screen, *d = m.display;
    int w = sc->width < d->width ? sc->width : d->width;
    int h = sc->height < d->height ? sc->height : d->height;
    if (w > 128) w = 128;
    if (h > 128) h = 128;
    for (int y = 0; y < h; y++) {
        const uint8_t *src = sc->rows[y];
        uint8_t *row = d->rows[y];
        if (identity)
            for (int x = 0; x < w; x++) row[x] = src[x] & 15;
        else
            for (int x = 0; x < w; x++) row[x] = map[src[x]];
    }
    if (m.machine_mode == ZENTO_MODE_RUNNING && m.cart_program_running) apply_draw_mode(d, m.draw_state.screen_mode);
}

// No caller in this system.
void apply_screen_mode(vorn_bitmap *b) {
    if (!vorn_palette || !vorn_bitmap_has_pixels(b) || b->depth != 8) return;
    uint8_t pal[768];
    memcpy(pal, vorn_palette, 768);
    for (int g = 0; g < 16; g++) {
        for (int i = 0; i < 16; i++) {
            for (int c = 0; c < 3; c++)
                pal[(g * 16 + i) * 3 + c] = (uint8_t)((vorn_palette[g * 3 + c] + vorn_palette[i * 3 + c]) / 2);
        }
    }
    vorn_set_palette(pal);
    for (int y = 0; y < b->height; y++) {
        uint8_t *row = b->rows[y];
        for (int x = 0; x + 1 < b->width; x += 2) {
            uint8_t v = (uint8_t)((row[x] & 15) + 16 * (row[x + 1] & 15));
            row[x] = row[x + 1] = v;
        }
    }
}

// The update and draw passes carry these rules out themselves.
void move_splash() {
    if (pstate.machine_mode != ZENTO_MODE_SPLASH) return;
    int held = 0;
    for (int b = 0; b < 7; b++) held |= pstate.button_state.held[0][b];
    if (vorn_get_any_key_down() || held) boot_init();
}

void draw_splash_screen() {
    if (!app.splash) return;
    vorn_bitmap *bp = vorn_back_page;
    if (!bp || bp->width != app.splash->width || bp->height != app.splash->height || bp->depth != 8) {
        vorn_destroy_bitmap(bp);
        vorn_back_page = bp = vorn_create_bitmap(app.splash->width, app.splash->height, 8);
    }
    vorn_clear_bitmap(bp);
    vorn_blit(app.splash, bp, 0, 0, 0, 0, app.splash->width, app.splash->height);
}
