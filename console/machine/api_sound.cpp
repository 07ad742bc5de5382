// Cart API: sound effects and music.
#include "console/machine/api_sound.h"

#include "console/carts/cart_types.h"
#include "console/machine/api.h"
#include "console/machine/cpu.h"
#include "console/machine/machine.h"
#include "sound/sound.h"

// ---- sound -------------------------------------------------------------------

int zn_sfx(lua_State *L) {
    int top = lua_gettop(L);
    zento_cart *cart = pstate.live_cart;
    if (top == 0 || !cart) return 0;
    int n = zn_arg_int(L, 1);
    int channel = top >= 2 ? zn_arg_int(L, 2) : -1;
    // This test precedes the special values of n, so a bad channel makes even a stop or release
    // request do nothing.
    if (channel < -2 || channel > 3) return 0;
    int offset = zn_arg_int(L, 3);
    int length = zn_arg_int(L, 4);
    if (n == -1) {
        vorn_play_sfx_ex(nullptr, 0, 0, cart, channel);
        return 0;
    }
    if (n == -2) {
        if (channel >= 0) vorn_release_looping_zento_channel(channel);
        return 0;
    }
    if (channel == -2) {
        // A bad effect number is ignored here, not clamped as below, since clamping would stop
        // some other effect.
        if (n >= 0 && n < ZENTO_SFX_COUNT) vorn_stop_sfx(&cart->sfx[n]);
        return 0;
    }
    zento_sfx *sfx = &cart->sfx[clampi(n, 0, ZENTO_SFX_COUNT - 1)];
    // The stop must come before the start, or it would end the sound just begun.
    vorn_stop_sfx(sfx);
    vorn_play_sfx_ex(sfx, clampi(offset, 0, 31), length, cart, channel);
    spend_cpu(16);
    return 0;
}

int zn_music(lua_State *L) {
    int n = zn_arg_int(L, 1);
    int fade = zn_arg_int(L, 2);
    int mask = zn_arg_int(L, 3);
    if (n == -1) {
        cmusic_stop(nullptr, fade);
    } else if (pstate.live_cart) {
        vorn_play_zento_song(pstate.live_cart, clampi(n, 0, ZENTO_PATTERN_COUNT - 1), fade);
        // The relaxed store keeps the mask itself whole for the other thread but orders no other
        // data around it.
        __atomic_store_n(&pstate.music_mask, mask, __ATOMIC_RELAXED);  // read by the audio thread
    }
    spend_cpu(16);
    return 0;
}
