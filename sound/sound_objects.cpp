// Sample sounds on the mixer channels, and music objects for the module
// player. The mixer reads a playing sound's record and data on the audio
// thread, so every change to what plays happens under the audio lock.
#include "sound/sound.h"

#include <string.h>

#include "framework/config.h"
#include "framework/memory.h"
#include "framework/platform/system.h"
#include "framework/pod.h"
#include "framework/vorn.h"

// Puts sample sounds on the shared mixer channels and hands loaded modules to the single player
// ps0. A sound and its channel point at each other, and both links are checked before either is
// used. Music goes through load, then cmusic_play, which starts the player and the fade; mix_in_xm
// then adds the module to the output at the fade level. Whatever may be playing is detached under
// the audio lock before its memory is freed.
cmusic *vorn_current_music = nullptr;

namespace {

// A music track can be silent with no sfx, so the music flag must be tested too or its channel
// would be taken.
inline bool idle(const audio_channel &ch) { return !ch.csound && !ch.sfx && !ch.music; }

// Takes the sound off every channel that plays it (caller holds the lock).
void detach(csound *sound) {
    for (auto &ch : ms0)
        if (ch.csound == sound) vorn_clear_channel(&ch);
    sound->channel = -1;
}

void stop_player_locked() {
    ps0.active = 0;
    // Dropping the pointer matters as well as the flag: callers go on to free the module.
    ps0.xm = nullptr;
}

void stop_player_if_current(cmusic *music) {
    if (music != vorn_current_music) return;
    vorn_audio_lock lock;
    stop_player_locked();
}

}  // namespace

int16_t xm_mix_buffer[VORN_XM_TICK_MAX];  // 8,192 bytes

csound *vorn_create_sound(int length, int bits) {
    if (length < 0 || bits <= 0 || bits > 32 || (bits & 7)) return nullptr;
    uint64_t bytes = (uint64_t)length * (uint64_t)bits / 8;
    // Reserves at least two bytes per sample whatever the depth: 100 samples at 8 bits need 100
    // bytes but get 200. The node synthesizer writes 16-bit samples without looking at `bits`.
    uint64_t room = (uint64_t)length * 2 > bytes ? (uint64_t)length * 2 : bytes;
    if (room > VORN_POD_MAX_ITEM_BYTES) return nullptr;
    csound *s = (csound *)vorn_malloc(sizeof(csound));
    if (!s) return nullptr;
    memset(s, 0, sizeof *s);
    // An empty sound still gets two bytes, so data is never null in a sound that was created.
    s->data = vorn_malloc(room ? (size_t)room : 2);
    if (!s->data) {
        vorn_free(s);
        return nullptr;
    }
    memset(s->data, 0, room ? (size_t)room : 2);
    s->length = length;
    s->bits = bits;
    s->frequency = vorn_sound_freq;
    // Both pointers name one block; vorn_destroy_sound frees it once, through data.
    s->data2 = s->data;
    s->volume = 256;
    s->channel = -1;
    vorn_items_created++;
    return s;
}

int vorn_destroy_sound(csound *sound) {
    if (!sound) return 0;
    {
        vorn_audio_lock lock;
        // Must come before the frees, or the audio thread could read a sound that is gone.
        detach(sound);
    }
    vorn_free(sound->data);
    vorn_free(sound);
    vorn_items_created--;
    return 0;
}

void *vorn_sound_lock(csound *sound) { return sound ? sound->data : nullptr; }
void vorn_sound_release(void) {}

void csound_set_frequency(csound *sound, int f) {
    if (sound) sound->frequency = f;
}

csound *csound_set_volume(csound *sound, int v) {
    if (sound && vorn_sound_inited) sound->volume = v;
    return sound;
}

int vorn_get_sound_position(void) { return 0; }
int vorn_sound_status(void) { return 0; }
void vorn_set_sound_position(void) {}

void vorn_play_sound(csound *sound) {
    if (!sound || !vorn_sound_inited) return;
    vorn_audio_lock lock;
    int c0 = sound->channel;
    // Replaying a sound restarts it instead of layering it. The channel index counts only if that
    // channel still points back at this sound.
    if (c0 >= 0 && c0 < VORN_SOUND_CHANNELS && ms0[c0].csound == sound) vorn_clear_channel(&ms0[c0]);
    sound->channel = -1;
    int take = -1;
    for (int c = 0; c < VORN_SOUND_CHANNELS && take < 0; c++)
        if (idle(ms0[c])) take = c;
    // With no idle channel, the shortest sample sound gives way: of lengths 9000, 4000 and 6000,
    // the 4000 one. Channels without a sample sound are not candidates, and if the shortest one
    // loops, the new sound is dropped.
    if (take < 0) {
        for (int c = 0; c < VORN_SOUND_CHANNELS; c++) {
            const csound *s = ms0[c].csound;
            if (s && (take < 0 || s->length < ms0[take].csound->length)) take = c;
        }
        if (take < 0 || ms0[take].csound->loop) return;
        ms0[take].csound->channel = -1;  // the replaced sound no longer plays
    }
    audio_channel &ch = ms0[take];
    ch.csound = sound;
    ch.sample_pos = 0;
    sound->channel = take;
}

void vorn_stop_sound(csound *sound) {
    if (!sound || !vorn_sound_inited) return;
    vorn_audio_lock lock;
    int c = sound->channel;
    if (c >= 0 && c < VORN_SOUND_CHANNELS && ms0[c].csound == sound) {
        vorn_clear_channel(&ms0[c]);
        sound->channel = -1;
    }
}

int vorn_sound_is_playing(csound *sound) {
    if (!sound) return 0;
    int c = sound->channel;
    return c >= 0 && c < VORN_SOUND_CHANNELS && ms0[c].csound == sound;
}

// ---- music ------------------------------------------------------------------

cmusic *vorn_create_music(void) {
    cmusic *m = (cmusic *)vorn_malloc(sizeof(cmusic));
    if (m) m->xm = nullptr;
    return m;
}

// Frees the object together with its module, which it owns.
void vorn_destroy_music(cmusic *music) {
    if (!music) return;
    if (music == vorn_current_music) {
        vorn_audio_lock lock;
        stop_player_locked();
        vorn_current_music = nullptr;
    }
    vorn_destroy_xm(music->xm);
    vorn_free(music);
}

int cmusic_load_from_file(cmusic *music, vorn_file *file) {
    if (!music || !file) return 1;
    // The old module may be playing, so the player lets go of it before it is freed. Playback does
    // not resume by itself; cmusic_play must be called again.
    stop_player_if_current(music);
    vorn_destroy_xm(music->xm);
    music->xm = vorn_load_xm_from_file(file);
    // On failure the music is left without a module, and cmusic_play ignores it.
    return music->xm ? 0 : 1;
}

int cmusic_load(cmusic *music, const char *path) {
    if (!music) return 1;
    stop_player_if_current(music);
    vorn_destroy_xm(music->xm);
    music->xm = vorn_load_xm(path);
    return music->xm ? 0 : 1;
}

void cmusic_play(cmusic *music, int fade_ms, int position, int loop) {
    if (!music || !music->xm) return;
    {
        vorn_audio_lock lock;
        stop_player_locked();
        vorn_mix_xm_init(music->xm, &ps0, 22050);
        int last = music->xm->song_length - 1;
        // Clamps to the song: with length 10, position 12 starts at 9; an empty song starts at 0.
        ps0.song_pos = position < 0 ? 0 : position > last ? (last < 0 ? 0 : last) : position;
        // The fade starts from the present level, so music that follows other music at full level
        // does not dip to silence.
        fade0.store(fade_vol.load());
        fade1.store(0x10000);
        fade_start_t.store((int32_t)vorn_get_time());
        fade_len.store(fade_ms);
        ps0.loop = loop;
        ps0.active = 1;
        vorn_current_music = music;
    }
    // Applies the first fade step at once; a fade of 0 ms jumps to full level. It also rearms the
    // release of the player at the end of a later fade-out.
    vorn_update_music_fading();
}

void disable_music(cmusic *music) {
    // Null stops whatever is playing; a music that is not current changes nothing.
    if (music && music != vorn_current_music) return;
    vorn_audio_lock lock;
    stop_player_locked();
}

cmusic *vorn_get_current_music(void) { return vorn_current_music; }

void mix_in_xm(int16_t *buf, int n) {
    if (!ps0.active || !ps0.xm || !vorn_current_music) return;
    int32_t level = fade_vol.load(std::memory_order_relaxed);
    // At level 0 no chunk is requested, so nothing is mixed in at all.
    if (level == 0) return;
    if (n > VORN_XM_TICK_MAX) n = VORN_XM_TICK_MAX;
    // A gain of 256 is unity: full level with volume 256 gives 256, and half level gives 128.
    int32_t g = (int32_t)(((int64_t)level * __atomic_load_n(&cconfig.music_volume, __ATOMIC_RELAXED)) >> 16);
    vorn_mix_xm_chunk(&ps0, xm_mix_buffer, n);
    for (int i = 0; i < n; i++) buf[i] = (int16_t)vorn_soft_clip(buf[i] + ((xm_mix_buffer[i] * g) >> 8));
}
