// Music: songs of a cart's patterns on channels 4..7, the pattern length and
// advance rules, and the fade level that scales every music note.
#include "sound/sound.h"
#include "sound/xm.h"

#include "sound/cart_records.h"
#include "framework/vorn.h"

std::atomic<int32_t> fade0{0}, fade1{0}, fade_vol{0}, fade_start_t{0}, fade_len{0};

int vorn_pattern_changed = 0;

namespace {

inline int32_t now_ms() { return (int32_t)vorn_get_time(); }

inline bool track_off(int32_t v) { return v < 0 || v > 63; }

inline int32_t pattern_steps(const zento_sfx *sfx) {
    int32_t speed = zento_sound_load(&sfx->speed);
    return 32 * (speed > 1 ? speed : 1);
}

// Only the main thread gives a channel music or starts the module player;
// the audio thread only lets them go. So when the main thread sees neither,
// there is nothing to let go and no need to hold up the audio thread.
bool music_held() {
    if (__atomic_load_n(&ps0.active, __ATOMIC_RELAXED)) return true;
    for (auto &ch : ms0)
        if (__atomic_load_n(&ch.music, __ATOMIC_RELAXED)) return true;
    return false;
}

void clear_music_channels(zento_cart *cart) {
    for (auto &ch : ms0) {
        if (ch.music && (!cart || ch.cart == cart)) vorn_clear_channel(&ch);
    }
}

}  // namespace

int vorn_zento_pattern_length(zento_cart *cart, int pattern) {
    if (!cart || pattern < 0 || pattern >= ZENTO_PATTERN_COUNT) return 0;
    int32_t longest_loop = 0;
    for (int t = 0; t < 4; t++) {
        // Read on the audio thread too, while the cart pokes the records.
        int32_t v = zento_sound_load(&cart->music[pattern][t]);
        if (track_off(v)) continue;
        const zento_sfx *sfx = &cart->sfx[v];
        int32_t steps = pattern_steps(sfx);
        // The first track that does not loop sets the length.
        if (zento_sound_load(&sfx->loop_end) <= zento_sound_load(&sfx->loop_start)) return steps;
        if (steps > longest_loop) longest_loop = steps;
    }
    return longest_loop;
}

void vorn_play_zento_song(zento_cart *cart, int pattern, int fade_ms) {
    {
        vorn_audio_lock lock;
        clear_music_channels(cart);
    }
    vorn_audio_lock lock;
    int32_t length = vorn_zento_pattern_length(cart, pattern);
    if (length > 0) {
        __atomic_store_n(&vorn_state.patterns_played, 0, __ATOMIC_RELAXED);
        __atomic_store_n(&vorn_state.current_pattern, pattern, __ATOMIC_RELAXED);
        for (int t = 0; t < 4; t++) {
            int32_t v = cart->music[pattern][t];
            int32_t held = v < 0 ? 0 : v > 63 ? 63 : v;
            int c = t + 4;
            vorn_play_sfx_ex(&cart->sfx[held], 0, 32, cart, c);
            audio_channel &ch = ms0[c];
            if (track_off(v)) ch.sfx = nullptr;
            ch.music = 1;
            ch.cart = cart;
            ch.pattern = pattern;
            ch.track = t;
            ch.ticks_left = length;
        }
        fade_len.store(fade_ms);
        fade_start_t.store(now_ms());
        fade0.store(0);
        fade1.store(0x10000);
        // A new song fades in from silence even when the level already
        // stood at full (the step alone would leave it there).
        if (fade_ms != 0) fade_vol.store(0);
        vorn_update_music_fading();
    }
}

void vorn_stop_zento_song(zento_cart *cart) {
    vorn_audio_lock lock;
    clear_music_channels(cart);
}

int cmusic_stop(void *music, int ms) {
    fade0.store(fade_vol.load());
    fade1.store(0);
    fade_start_t.store(now_ms());
    fade_len.store(ms);
    vorn_update_music_fading();
    return 0;
}

int vorn_update_music_fading(void) {
    int32_t target = fade1.load();
    if (fade_vol.load() != target) {
        int32_t len = fade_len.load();
        int32_t elapsed = now_ms() - fade_start_t.load();
        if (len != 0 && elapsed < len) {
            int64_t v = ((int64_t)(len - elapsed) * fade0.load() + (int64_t)elapsed * target) / len;
            fade_vol.store((int32_t)(v < 0 ? 0 : v > 0x10000 ? 0x10000 : v));
            return 0;
        }
        fade_vol.store(target);
    }
    // Music only starts with a target above zero and a call here, so once the
    // channels are seen free at zero they stay free: later passes look at no
    // channel (eight of them lie pages apart).
    static bool let_go = false;
    if (target != 0) {
        let_go = false;
    } else if (!let_go) {
        if (music_held()) {
            // Faded out: the music channels and the module player are let go.
            vorn_audio_lock lock;
            clear_music_channels(nullptr);
            ps0.active = 0;
        }
        let_go = true;
    }
    return 0;
}

int vorn_music_get_fading_state(void) {
    if (!vorn_music_is_playing() && !__atomic_load_n(&ps0.active, __ATOMIC_RELAXED)) return 0;
    int32_t target = fade1.load(), level = fade_vol.load();
    if (target > 0 && target > level) return 1;
    if (target == 0 && level >= 1) return 2;
    return 0;
}

void vorn_music_pattern_step(audio_channel *ch) {
    zento_cart *cart = ch->cart;
    if (!cart || !ch->music || ch->ticks_left != 0) return;
    int32_t p = ch->pattern;
    if (p < 0 || p >= ZENTO_PATTERN_COUNT) return;
    vorn_pattern_changed = 1;
    int32_t f = zento_sound_load(&cart->music_flags[p]);
    if (f & ZENTO_PATTERN_STOP) {
        p = -1;
    } else if (!(f & ZENTO_PATTERN_LOOP_BACK)) {
        p = p + 1;
    } else if (p >= 1 && !(f & ZENTO_PATTERN_LOOP_START)) {
        do p--;
        while (p > 0 && !(zento_sound_load(&cart->music_flags[p]) & ZENTO_PATTERN_LOOP_START));
    }
    __atomic_store_n(&vorn_state.current_pattern, p, __ATOMIC_RELAXED);
    if (p < 0 || p >= ZENTO_PATTERN_COUNT) {
        vorn_clear_channel(ch);
        return;
    }
    int32_t length = vorn_zento_pattern_length(cart, p);
    if (length == 0) {
        vorn_clear_channel(ch);  // every track off: the song ends
        return;
    }
    int32_t v = zento_sound_load(&cart->music[p][ch->track & 3]);
    ch->sfx = track_off(v) ? nullptr : &cart->sfx[v];
    ch->pattern = p;  // the channel moves on with the song
    ch->tick = 0;
    ch->ticks_left = length;
}
