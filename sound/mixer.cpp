// The mixer and the audio callback: each channel renders its ticks through
// the per-track filters, sfx channels silence their music track, the eight
// outputs are summed in a fixed tree with a soft clip, and the master volume
// is applied. The callback runs on the audio thread, which holds the device's
// lock around it: no allocation, no logging and no lock of its own, and what
// the main thread writes meanwhile is read whole, relaxed. The recording's
// start and end run on the main thread and take the audio lock.
#include "sound/sound.h"

#include <string.h>

#include <atomic>

#include "sound/cart_records.h"
#include "framework/memory.h"
#include "framework/vorn.h"

std::atomic<vorn_post_mix_func_t> vorn_post_mix_func{nullptr};

// Recording. The callback writes into rec_buffer while it has room, then into
// blocks that the main thread prepares one ahead (vorn_audio_rec_update, every
// main-loop pass); vorn_audio_end joins them. The callback never allocates:
// with no block ready, what has no room is dropped.
enum { REC_ROOM = 352000 };
struct rec_block {
    rec_block *next;
    int used;
    uint8_t bytes[REC_ROOM];
};
static cbuffer *rec_buffer = nullptr;
static rec_block *rec_first = nullptr, *rec_last = nullptr;  // written by the callback
static std::atomic<rec_block *> rec_spare{nullptr};

void vorn_set_post_mix_func(vorn_post_mix_func_t f) { vorn_post_mix_func.store(f, std::memory_order_relaxed); }

namespace {

inline int load_word(int *w) { return __atomic_load_n(w, __ATOMIC_RELAXED); }

// A channel with no sfx, no music and no tone fading out, on a track without echo,
// crush or low-pass, renders ticks of zeros that change nothing but its counters.
bool renders_silence(const audio_channel *ch) {
    if (ch->sfx || ch->music || (ch->osc.dx && ch->osc.vol)) return false;
    int bit = 1 << (ch->track & 3);
    return !((vorn_sound_fx_mask(1) | vorn_sound_fx_mask(2) | vorn_sound_fx_mask(3)) & bit);
}

// The counters of `left` samples of fresh silent ticks, as render_tick leaves them
// tick after tick, with the last tick's samples handed out as far as they go.
void count_silent_ticks(audio_channel *ch, int left) {
    int k = (left + VORN_TICK_SAMPLES - 1) / VORN_TICK_SAMPLES;
    if (!ch->tick_silent) memset(ch->tick_buf, 0, sizeof ch->tick_buf);
    ch->tick_silent = 1;
    ch->osc.vol = 0;
    ch->tick += k;
    ch->ticks_left -= k;
    ch->inst_tick = 1;
    ch->tick_pos = (int16_t)(left - (k - 1) * VORN_TICK_SAMPLES);
}

// update_mix_channel's round for a channel that plays nothing, without writing its
// out: true when the channel's samples of the round are all zero and its counters
// have moved as that round moves them (out then holds what it held before).
bool quiet_round(audio_channel *ch, int n, int synth) {
    if (ch->csound) return false;
    if (!synth) return true;
    int pending = ch->tick_pos >= 0 && ch->tick_pos < VORN_TICK_SAMPLES ? VORN_TICK_SAMPLES - ch->tick_pos : 0;
    if ((pending && !ch->tick_silent) || !renders_silence(ch)) return false;
    int samples = vorn_sound_fx_mask(0) & (1 << (ch->track & 3)) ? n / 2 + 1 : n;
    if (samples <= pending) {
        ch->tick_pos = (int16_t)(ch->tick_pos + samples);
        return true;
    }
    count_silent_ticks(ch, samples - pending);
    return true;
}

void render_tick(audio_channel *ch) {
    ch->tick_silent = 0;
    int bit = 1 << (ch->track & 3);
    int16_t *buf = ch->tick_buf;
    int32_t last = buf[VORN_TICK_SAMPLES - 1];
    if (vorn_sound_fx_mask(1) & bit) {
        int slot = ch->echo_slot & 7;
        memcpy(ch->echo_ring[slot], buf, sizeof ch->tick_buf);
        ch->echo_slot = (slot + 1) & 7;
        mix_sfx_tick(ch, buf);
        // The tick four back, itself already echoed: the echo decays.
        const int16_t *delayed = ch->echo_ring[(ch->echo_slot + 4) & 7];
        for (int i = 0; i < VORN_TICK_SAMPLES; i++) buf[i] = vorn_sat16((buf[i] * 3 + delayed[i] * 2) / 4);
    } else {
        mix_sfx_tick(ch, buf);
    }
    if (vorn_sound_fx_mask(2) & bit) {
        for (int i = 0; i < VORN_TICK_SAMPLES; i++) buf[i] = vorn_crush_sample(buf[i]);
    }
    if (vorn_sound_fx_mask(3) & bit) {
        int32_t y = last;
        for (int i = 0; i < VORN_TICK_SAMPLES; i++) {
            y = (7 * y + buf[i]) / 8;
            buf[i] = (int16_t)y;
        }
    }
    ch->tick_pos = 0;
}

void record(const int16_t *samples, int n) {
    int i = 0;
    // The buffer's own room first.
    if (!rec_first) {
        for (; i < n && rec_buffer->pos + 2 <= rec_buffer->capacity; i++) {
            uint16_t v = (uint16_t)samples[i];
            rec_buffer->data[rec_buffer->pos++] = (uint8_t)(v & 0xFF);
            rec_buffer->data[rec_buffer->pos++] = (uint8_t)(v >> 8);
        }
        if (rec_buffer->pos > rec_buffer->length) rec_buffer->length = rec_buffer->pos;
    }
    for (; i < n; i++) {
        if (!rec_last || rec_last->used + 2 > REC_ROOM) {
            rec_block *b = rec_spare.exchange(nullptr);
            if (!b) return;  // nothing prepared: dropped
            b->next = nullptr;
            b->used = 0;
            if (rec_last)
                rec_last->next = b;
            else
                rec_first = b;
            rec_last = b;
        }
        uint16_t v = (uint16_t)samples[i];
        rec_last->bytes[rec_last->used++] = (uint8_t)(v & 0xFF);
        rec_last->bytes[rec_last->used++] = (uint8_t)(v >> 8);
    }
}

void free_blocks(rec_block *b) {
    while (b) {
        rec_block *next = b->next;
        vorn_free(b);
        b = next;
    }
}

// Non-zero when some sample is; written to run many samples at a time.
static int16_t any_sample(const int16_t *s, int n) {
    int16_t bits = 0;
    for (int i = 0; i < n; i++) bits |= s[i];
    return bits;
}

// dst: the device's bytes, which need not be aligned for samples.
void mix_chunk(uint8_t *dst, int n) {
    int synth = load_word(&cconfig.synth_mode);
    unsigned quiet = 0;  // channels whose zeros of this round are not written in their out
    for (int c = 0; c < VORN_SOUND_CHANNELS; c++) {
        if (quiet_round(&ms0[c], n, synth))
            quiet |= 1u << c;
        else
            update_mix_channel(&ms0[c], n);
    }
    if (synth) {
        for (int c = 0; c < 4; c++)
            if (ms0[c].sfx) memset(ms0[c + 4].out, 0, sizeof(int16_t) * (size_t)n), quiet &= ~(1u << (c + 4));
    }
    // All quiet: the mix is channel 0's zeros. Else the quiet channels' zeros are
    // written for the tree.
    if (quiet == 0xFFu) {
        memset(ms0[0].out, 0, sizeof(int16_t) * (size_t)n);
    } else {
        for (int c = 0; c < VORN_SOUND_CHANNELS; c++)
            if (quiet & (1u << c)) memset(ms0[c].out, 0, sizeof(int16_t) * (size_t)n);
    }
    int16_t *c0 = ms0[0].out, *c1 = ms0[1].out, *c2 = ms0[2].out, *c3 = ms0[3].out;
    int16_t *c4 = ms0[4].out, *c5 = ms0[5].out, *c6 = ms0[6].out, *c7 = ms0[7].out;
    // Eight silent channels mix to silence, which c0 already holds: the tree
    // and the volume are left out (a scan is a fraction of their work).
    int16_t any = 0;
    for (int c = 0; c < VORN_SOUND_CHANNELS; c++)
        if (!(quiet & (1u << c))) any |= any_sample(ms0[c].out, n);
    if (any) {
        for (int i = 0; i < n; i++) {
            int32_t a = vorn_soft_clip(c0[i] + c1[i]);
            int32_t b = vorn_soft_clip(c2[i] + c3[i]);
            int32_t sfx = vorn_soft_clip((int16_t)a + (int16_t)b);
            int32_t d = vorn_soft_clip(c4[i] + c5[i]);
            int32_t e = vorn_soft_clip(c6[i] + c7[i]);
            int32_t mus = vorn_soft_clip((int16_t)d + (int16_t)e);
            c0[i] = (int16_t)vorn_soft_clip((int16_t)sfx + (int16_t)mus);
        }
        int volume = load_word(&cconfig.sound_volume);
        if (volume != 256) {
            for (int i = 0; i < n; i++) c0[i] = vorn_sat16((volume * c0[i]) >> 8);
        }
    }
    mix_in_xm(c0, n);  // the module player, when it plays
    if (vorn_post_mix_func_t post = vorn_post_mix_func.load(std::memory_order_relaxed)) post(c0, n);
    memcpy(dst, c0, sizeof(int16_t) * (size_t)n);
    if (load_word(&vorn_state.audio_recording) && rec_buffer) record(c0, n);
}

}  // namespace

// out_zero: out[0, n) holds zeros already (update_mix_channel cleared it).
static inline void mix_sfx_samples(audio_channel *ch, int n, bool out_zero) {
    int done = 0;
    while (done < n) {
        if (ch->tick_pos < 0 || ch->tick_pos >= VORN_TICK_SAMPLES) {
            if (renders_silence(ch)) {
                // The rest of the call in silent ticks, counted at once: as render_tick
                // would leave them, each tick's counters advanced and the last one's
                // samples handed out as far as this call takes them.
                int left = n - done;
                if (!out_zero) memset(ch->out + done, 0, sizeof(int16_t) * (size_t)left);
                count_silent_ticks(ch, left);
                return;
            }
            render_tick(ch);
        }
        int take = VORN_TICK_SAMPLES - ch->tick_pos;
        if (take > n - done) take = n - done;
        memcpy(ch->out + done, ch->tick_buf + ch->tick_pos, sizeof(int16_t) * (size_t)take);
        ch->tick_pos = (int16_t)(ch->tick_pos + take);
        done += take;
    }
}

void mix_sfx_channel(audio_channel *ch, int n) { mix_sfx_samples(ch, n, false); }

void update_mix_channel(audio_channel *ch, int n) {
    if (n > VORN_CHANNEL_SAMPLES) n = VORN_CHANNEL_SAMPLES;
    if (n < 0) n = 0;
    // Only the samples of this round are read.
    memset(ch->out, 0, sizeof(int16_t) * (size_t)n);
    if (load_word(&cconfig.synth_mode)) {
        if (vorn_sound_fx_mask(0) & (1 << (ch->track & 3))) {
            // Half rate: half as many samples (plus one), each played twice.
            mix_sfx_samples(ch, n / 2 + 1, n / 2 + 1 <= n);
            for (int i = n - 1; i >= 0; i--) ch->out[i] = ch->out[i / 2];
        } else {
            mix_sfx_samples(ch, n, true);
        }
    }
    csound *snd = ch->csound;
    if (snd) {
        const int16_t *data = (const int16_t *)snd->data;
        if (!data || snd->length <= 0) {
            vorn_clear_channel(ch);
            return;
        }
        int i = 0;
        while (i < n) {
            if (ch->sample_pos < 0 || ch->sample_pos >= snd->length) {
                if (!snd->loop) {
                    vorn_clear_channel(ch);
                    break;
                }
                ch->sample_pos = 0;
            }
            int take = snd->length - ch->sample_pos;
            if (take > n - i) take = n - i;
            memcpy(ch->out + i, data + ch->sample_pos, sizeof(int16_t) * (size_t)take);
            ch->sample_pos += take;
            i += take;
        }
        if (ch->csound && !snd->loop && ch->sample_pos >= snd->length) vorn_clear_channel(ch);
    }
}

void vorn_mixer_callback(void *userdata, uint8_t *stream, int len) {
    if (!stream || len <= 0) return;
    if (load_word(&vorn_state.paused) || load_word(&vorn_state.audio_pause_count)) {
        memset(stream, 0, (size_t)len);
        return;
    }
    int n = len / 2;
    vorn_pattern_changed = 0;
    // The channels hold 4,096 samples; a larger request is served in parts.
    for (int done = 0; done < n;) {
        int m = n - done;
        if (m > VORN_CHANNEL_SAMPLES) m = VORN_CHANNEL_SAMPLES;
        mix_chunk(stream + 2 * (size_t)done, m);
        done += m;
    }
    if (len & 1) stream[len - 1] = 0;
    if (vorn_pattern_changed)
        __atomic_store_n(&vorn_state.patterns_played,
                         __atomic_load_n(&vorn_state.patterns_played, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

void mix_down(int16_t *dst, const int16_t *src, int n) {
    for (int i = 0; i < n; i++) dst[i] = (int16_t)vorn_soft_clip(dst[i] + src[i]);
}

void vorn_audio_rec(void) {
    if (!rec_buffer) rec_buffer = vorn_create_buffer(REC_ROOM);
    if (!rec_buffer) return;
    rec_block *old;
    {
        vorn_audio_lock lock;
        old = rec_first;
        rec_first = rec_last = nullptr;
        // A memory stream keeps the bytes past its length zero.
        if (rec_buffer->length > 0) memset(rec_buffer->data, 0, (size_t)rec_buffer->length);
        rec_buffer->pos = 0;
        rec_buffer->length = 0;
        __atomic_store_n(&vorn_state.audio_recording, 1, __ATOMIC_RELAXED);
    }
    free_blocks(old);
}

void vorn_audio_rec_update(void) {
    if (!__atomic_load_n(&vorn_state.audio_recording, __ATOMIC_RELAXED) || rec_spare.load()) return;
    rec_block *b = (rec_block *)vorn_malloc(sizeof(rec_block));
    if (!b) return;
    b->next = nullptr;
    b->used = 0;
    rec_block *none = nullptr;
    if (!rec_spare.compare_exchange_strong(none, b)) vorn_free(b);
}

vorn_file *vorn_audio_end(void) {
    if (!__atomic_load_n(&vorn_state.audio_recording, __ATOMIC_RELAXED)) return nullptr;
    rec_block *blocks;
    {
        vorn_audio_lock lock;
        __atomic_store_n(&vorn_state.audio_recording, 0, __ATOMIC_RELAXED);
        blocks = rec_first;
        rec_first = rec_last = nullptr;
    }
    // The callback no longer writes: the blocks join the buffer here.
    for (rec_block *b = blocks; b; b = b->next) vorn_fwrite(b->bytes, 1, b->used, rec_buffer);
    free_blocks(blocks);
    free_blocks(rec_spare.exchange(nullptr));
    return rec_buffer;
}
