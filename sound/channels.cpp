// Mixer channel records: starting, stealing and stopping sound effects, and
// the queries behind the cart's stat values.
#include "sound/sound.h"

#include <stdio.h>
#include <string.h>

#include "sound/cart_records.h"
#include "framework/graphics/font.h"
#include "framework/platform/video.h"
#include "framework/vorn.h"

// Holds the channel table and the main thread's side of it: starting, stealing, stopping and
// querying. Channels 0..3 play sound effects and c + 4 is the music partner of c; the mixer
// silences the partner's output while c has an sfx. The audio callback advances the same records,
// so changes here are made under vorn_audio_lock. A start picks a channel, then binds the sfx with
// its position in ticks, which the queries turn back into notes.
audio_channel ms0[VORN_SOUND_CHANNELS];

// The framework reaches the sound only through this table, filled in before
// main runs.
static const bool sound_calls_filled = [] {
    // Filled by position: the order here must match the order of the table's fields.
    vorn_sound_calls = {vorn_mixer_callback, vorn_set_sound_volume,    vorn_set_music_volume, vorn_create_sound,
                        vorn_destroy_sound,  csound_set_frequency,     vorn_create_synth,     vorn_destroy_synth,
                        cmusic_stop,         vorn_update_music_fading, vorn_audio_rec_update, vorn_sound_exit};
    return true;
}();

static int zero_fx_masks[4];
static int zero_music_mask;
static std::atomic<int *> fx_masks_src{zero_fx_masks};
static std::atomic<int *> music_mask_src{&zero_music_mask};

// fx_masks must point to four words, and both targets must outlive their use, since only the
// pointers are kept. A null goes back to the zero words, so the readers need no null check.
void vorn_sound_set_machine_words(int *fx_masks, int *music_mask) {
    fx_masks_src.store(fx_masks ? fx_masks : zero_fx_masks);
    music_mask_src.store(music_mask ? music_mask : &zero_music_mask);
}

// Bit t of a mask stands for track t. The mixer reads word 0 for half rate, 1 for echo, 2 for
// crush and 3 for low-pass.
int vorn_sound_fx_mask(int which) {
    // The console's memory map writes these bytes on the main thread.
    return __atomic_load_n(&fx_masks_src.load(std::memory_order_relaxed)[which & 3], __ATOMIC_RELAXED);
}

int vorn_sound_music_mask(void) {
    return __atomic_load_n(music_mask_src.load(std::memory_order_relaxed), __ATOMIC_RELAXED);
}

namespace {

// Ticks per note, at least 1: a speed of 0 would otherwise divide by zero in
// vorn_get_sfx_playing_note.
inline int sfx_steps(const zento_sfx *sfx) { return sfx->speed > 1 ? sfx->speed : 1; }

inline bool channel_idle(const audio_channel &ch) { return !ch.csound && !ch.sfx && !ch.music; }

// Call with the audio lock held. The passes go from least to most disturbing: a free pair, a free
// channel whose partner has no sfx or csound, then a free channel that will mute its partner's
// music. Only the first pass ignores the reserved mask. Answers -1 when nothing can be taken.
int choose_channel() {
    int reserved = vorn_sound_music_mask();
    for (int c = 0; c < 4; c++)
        if (channel_idle(ms0[c]) && channel_idle(ms0[c + 4])) return c;
    for (int c = 0; c < 4; c++)
        if (channel_idle(ms0[c]) && !ms0[c + 4].csound && !ms0[c + 4].sfx && !(reserved & (1 << c))) return c;
    for (int c = 0; c < 4; c++)
        if (channel_idle(ms0[c]) && !(reserved & (1 << c))) return c;
    // Steal from the fastest sfx; the higher channel wins a tie.
    int best = -1, best_speed = 0;
    for (int c = 0; c < 4; c++) {
        if (!ms0[c].sfx) continue;
        // A reserved track is spared only while its music partner is busy.
        if ((reserved & (1 << c)) && !channel_idle(ms0[c + 4])) continue;
        // With speeds 8, 4, 4, 16 the choice moves from 0 to 1, then through the equality to 2,
        // and stays there.
        if (best < 0 || ms0[c].sfx->speed <= best_speed) {
            best = c;
            best_speed = ms0[c].sfx->speed;
        }
    }
    return best;
}

}  // namespace

// Leaves the tick buffer, its position and the oscillator alone, so the mixer can still hand out
// the rest of a tick and fade the tone.
void vorn_clear_channel(audio_channel *ch) {
    ch->sfx = nullptr;
    ch->music = 0;
    ch->cart = nullptr;
    ch->csound = nullptr;
    ch->loop_enabled = 0;
}

int vorn_sound_init(int arg) {
    {
        vorn_audio_lock lock;
        memset(xm_mix_buffer, 0, sizeof(int16_t) * VORN_XM_TICK_MAX);
        ps0.xm = nullptr;
        memset(ms0, 0, sizeof ms0);
        // A fresh channel has no tick samples waiting to be handed out.
        for (auto &ch : ms0) ch.tick_pos = VORN_TICK_SAMPLES;
    }
    vorn_noise_srand(0);
    vorn_debugf("vorn_sound_init mix_buffer_size: %d\n", cconfig.mix_buffer_size);
    return vorn_sound_init_plat(arg);
}

int vorn_sound_exit(void) {
    vorn_close_audio_plat();
    vorn_sound_inited = 0;
    return 0;
}

// offset and length count notes and are stored as ticks: at speed 16, offset 4 and length 8 give
// tick 64 and ticks_left 128. Length 0 becomes -1 note, hence a negative ticks_left. A null sfx
// stops the given channel, or 0..3 for -1, and returns -1 even then.
int vorn_play_sfx_ex(zento_sfx *sfx, int offset, int length, zento_cart *cart, int channel) {
    vorn_audio_lock lock;
    if (length == 0) length = -1;
    if (!sfx) {
        if (channel == -1) {
            for (int c = 0; c < 4; c++) vorn_clear_channel(&ms0[c]);
        } else if (channel >= 0 && channel < VORN_SOUND_CHANNELS) {
            vorn_clear_channel(&ms0[channel]);
        }
        return -1;
    }
    if (channel == -1) {
        channel = choose_channel();
        if (channel < 0) return -1;
    } else if (channel < 0 || channel >= VORN_SOUND_CHANNELS) {
        return -1;
    }
    audio_channel &ch = ms0[channel];
    int s = sfx_steps(sfx);
    ch.sfx = sfx;
    // Channels c and c + 4 share a track, and so the same effect mask bits.
    ch.track = channel & 3;
    ch.tick = offset * s;
    ch.ticks_left = length * s;
    ch.cart = cart;
    ch.music = 0;
    ch.loop_enabled = 1;
    return channel;
}

// Stopping first keeps one sfx from sounding on two channels; a null sfx thereby stops everything
// but music. The calls below lock again, so vorn_audio_lock has to nest.
static int play_boot_style(zento_sfx *sfx, zento_cart *cart) {
    vorn_audio_lock lock;
    vorn_stop_sfx(sfx);
    if (!sfx) return -1;
    int length = sfx->loop_end > sfx->loop_start ? 0 : 32;
    return vorn_play_sfx_ex(sfx, 0, length, cart, -1);
}

int vorn_play_sfx(zento_sfx *sfx) { return play_boot_style(sfx, nullptr); }

int vorn_play_sfx_cart(zento_sfx *sfx, zento_cart *cart) { return play_boot_style(sfx, cart); }

// Null clears every channel not marked as music, csounds included.
void vorn_stop_sfx(zento_sfx *sfx) {
    vorn_audio_lock lock;
    for (auto &ch : ms0) {
        if (sfx ? ch.sfx == sfx : !ch.music) vorn_clear_channel(&ch);
    }
}

void vorn_stop_all_sounds(void) {
    vorn_audio_lock lock;
    for (auto &ch : ms0) vorn_clear_channel(&ch);
}

void vorn_release_looping_zento_channel(int channel) {
    if (channel < 0 || channel >= VORN_SOUND_CHANNELS) return;
    vorn_audio_lock lock;
    ms0[channel].loop_enabled = 0;
}

zento_sfx *vorn_get_zento_channel_sfx(int channel) {
    if (channel < 0 || channel >= VORN_SOUND_CHANNELS) return nullptr;
    vorn_audio_lock lock;
    return ms0[channel].sfx;
}

// The first channel playing sfx decides. Tick 70 at speed 16 is note 4; the division uses the
// current speed, not the one at the start.
int vorn_get_sfx_playing_note(zento_sfx *sfx) {
    if (!sfx) return -1;
    vorn_audio_lock lock;
    for (auto &ch : ms0) {
        if (ch.sfx == sfx) return ch.tick / sfx_steps(sfx);
    }
    return -1;
}

int vorn_get_zento_song_ticks(void) {
    vorn_audio_lock lock;
    int best = 0;
    for (auto &ch : ms0) {
        if (ch.sfx && ch.music && ch.tick > best) best = ch.tick;
    }
    return best;
}

int vorn_music_is_playing(void) {
    vorn_audio_lock lock;
    for (auto &ch : ms0) {
        if (ch.music && ch.cart) {
            // The first music channel with a cart speaks for the song; at pattern -1 the module
            // player is asked instead.
            if (ch.pattern != -1) return 1;
            break;
        }
    }
    // The module player: its music current and bound, the player on, and a
    // fade that has not reached silence.
    return vorn_current_music && ps0.xm && ps0.active && (fade1.load() > 0 || fade_vol.load() > 0);
}

int vorn_zento_song_is_playing(zento_cart *cart) {
    vorn_audio_lock lock;
    for (auto &ch : ms0) {
        if (ch.music && (!cart || ch.cart == cart)) return ch.pattern;
    }
    return -1;
}

int vorn_sfx_is_playing(zento_sfx *sfx) {
    if (!sfx) return 0;
    vorn_audio_lock lock;
    for (auto &ch : ms0) {
        if (ch.sfx == sfx) return 1;
    }
    return 0;
}

// A music channel counts only while it has an sfx bound, and the module player is not considered.
int vorn_any_sound_is_playing(void) {
    vorn_audio_lock lock;
    for (auto &ch : ms0) {
        if (ch.sfx || ch.csound) return 1;
    }
    return 0;
}

void debug_zento_channels(void) {
    if (!vorn_back_page) return;
    for (int c = 0; c < VORN_SOUND_CHANNELS; c++) {
        const audio_channel &ch = ms0[c];
        char line[64];
        snprintf(line, sizeof line, "chan %d %c %c %d", c, (ch.csound || ch.sfx || ch.music) ? 'P' : '-',
                 ch.music ? 'S' : '-', ch.ticks_left);
        vorn_draw_text(vorn_back_page, line, vorn_font2, 0, 8 * c);
    }
}

// 256 is full volume: the mixer multiplies by it and shifts right by 8, so 128 turns a sample of
// 1000 into 500.
static int clamp_volume(int v) { return v < 0 ? 0 : v > 256 ? 256 : v; }

void vorn_set_sound_volume(int v) {
    if (!vorn_sound_inited) return;
    __atomic_store_n(&cconfig.sound_volume, clamp_volume(v), __ATOMIC_RELAXED);
}

void vorn_set_music_volume(int v) { __atomic_store_n(&cconfig.music_volume, clamp_volume(v), __ATOMIC_RELAXED); }
