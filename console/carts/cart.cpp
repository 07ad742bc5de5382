// The cart record: defaults, construction and destruction.
#include "console/carts/cart_types.h"

#include <cstring>

#include "console/machine/machine.h"
#include "framework/vorn.h"
#include "sound/sound.h"

zento_cart *vorn_create_zento_cart() {
    zento_cart *cart = (zento_cart *)vorn_malloc(sizeof(zento_cart));
    memset(cart, 0, sizeof(zento_cart));
    cart->code = (char *)vorn_malloc(ZENTO_CODE_BUFFER_SIZE);
    memset(cart->code, 0, ZENTO_CODE_BUFFER_SIZE);
    cart->gfx = vorn_create_bitmap(128, 128, 8);
    cart->map = vorn_create_bitmap(128, 64, 8);
    cart->label = nullptr;
    cart->version = 0;
    for (int i = 0; i < ZENTO_SFX_COUNT; i++) cart->sfx[i].speed = i == 0 ? 1 : 16;
    for (int p = 0; p < ZENTO_PATTERN_COUNT; p++)
        for (int c = 0; c < 4; c++) cart->music[p][c] = 0x41 + c;
    return cart;
}

void vorn_destroy_zento_cart(zento_cart *cart) {
    if (!cart) return;
    // The audio thread reads the sound records of a playing cart: silence
    // them before anything of the record goes away.
    {
        vorn_audio_lock lock;
        vorn_stop_zento_song(cart);
        for (int i = 0; i < ZENTO_SFX_COUNT; i++) vorn_stop_sfx(&cart->sfx[i]);
    }

    vorn_destroy_bitmap(cart->gfx);
    vorn_destroy_bitmap(cart->map);
    vorn_destroy_bitmap(cart->label);
    vorn_free(cart->code);
    if (pstate.live_cart == cart) pstate.live_cart = nullptr;
    vorn_free(cart);
}

int hexchar2int(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// Guesses the format version from the code text alone.
int vorn_determine_cart_version(zento_cart *cart) {
    const char *code = cart ? cart->code : nullptr;
    if (!code || !code[0]) return 8;
    // "[[" at the start or after anything but "-" (a long comment "--[[" is fine).
    if (code[0] == '[' && code[1] == '[') return 9;
    for (const char *p = code + 1; *p; p++)
        if (p[0] == '[' && p[1] == '[' && p[-1] != '-') return 9;

    for (const char *p = strstr(code, "printh"); p; p = strstr(p + 1, "printh")) {
        const char *q = p + 6;
        while (*q && *q != '(') {
            if (*q != ' ' && *q != '\t' && *q != '\n' && *q != '\r') return 10;
            q++;
        }
        if (*q != '(') continue;
        int depth = 0;
        for (; *q; q++) {
            if (*q == '(')
                depth++;
            else if (*q == ')') {
                if (--depth == 0) break;
            } else if (*q == ',' && depth == 1) {
                return 10;
            }
        }
    }
    return 8;
}
