// The synthesizer: one 183-sample tick of a channel, the oscillator from the
// current note with its effects and custom instruments, and the eight
// waveforms. Runs on the audio thread only: no allocation, no logging, no
// locks. The cart's sound effects are read through zento_sound_load, since
// the main thread pokes them meanwhile. Integer arithmetic throughout;
// divisions truncate toward zero and the results depend on it.
#include "sound/sound.h"

#include <string.h>

#include "sound/cart_records.h"
#include "framework/vorn.h"

// The thirteenth entry is twice the first, one octave up, so pitch_dx can read semitone + 1 even
// at semitone 11.
const int32_t note_dx[13] = {523, 554, 587, 622, 659, 698, 740, 784, 831, 880, 932, 984, 1046};

// One generator serves every call of noise_draw, so draws made for one channel shift the sequence
// that another hears.
vorn_rng_t vorn_noise_rng = {0x60009755u, 0xDEADBEEFu};

void vorn_noise_srand(uint32_t seed) { vorn_rng_seed(&vorn_noise_rng, seed); }

static inline uint32_t noise_draw(uint32_t n) { return vorn_rng_below(&vorn_noise_rng, n); }

uint32_t vorn_noise_random(uint32_t n) { return noise_draw(n); }

namespace {

// Ticks per note. A speed of 0 or below counts as 1, because the callers divide by the result.
inline int32_t steps_of(const zento_sfx *sfx) {
    int32_t speed = zento_sound_load(&sfx->speed);
    return speed > 1 ? speed : 1;
}

// Phase step for a 16.16 pitch, before the 8..32768 bounds.
inline int32_t pitch_dx(int32_t pitch16) {
    // The arithmetic shift rounds down, so the fraction below is positive for negative pitches
    // too: -1.5 splits into -2 and 0x8000.
    int32_t p = pitch16 >> 16;
    int32_t f = pitch16 & 0xFFFF;
    // Adding 48 before dividing keeps the dividend positive down to pitch -48, so truncation
    // rounds down there: -1 gives 47 / 12 - 4 = -1, where -1 / 12 would give 0.
    int32_t octave = (p + 48) / 12 - 4;
    int32_t semitone = p % 12;
    if (semitone < 0) semitone += 12;
    // The table holds the frequencies of octave 3, and a cycle is 65536 phase units. Pitch 33 is
    // octave 2, semitone 9: 65536 * 880 / 22050 = 2615, halved once to 1307, which is about 440 Hz
    // at 22050 samples a second.
    int32_t dx = ((65536 - f) * note_dx[semitone] + f * note_dx[semitone + 1]) / 22050;
    if (octave < 3) {
        for (int i = octave; i < 3 && dx; i++) dx /= 2;
    } else {
        // Stop doubling once past the upper bound; the result is held there.
        for (int i = 3; i < octave && dx <= 32768; i++) dx *= 2;
    }
    return dx;
}

// The upper bound is half a cycle per sample, the highest tone the sample rate can carry.
inline int32_t hold_dx(int32_t dx) { return dx < 8 ? 8 : dx > 32768 ? 32768 : dx; }

}  // namespace

// The shift is done unsigned because shifting a negative value left is undefined in older C++.
// Unlike the fine form, this result is not held to 8..32768.
int32_t get_dx_for_note(int n) { return pitch_dx((int32_t)((uint32_t)n << 16)); }

int32_t get_dx_for_note_fine(int32_t pitch16) { return hold_dx(pitch_dx(pitch16)); }

// ---- waveforms ----------------------------------------------------------------

namespace {

// One loop per waveform keeps the per-sample work branch-free of the
// waveform choice.
template <typename Wave>
inline void run_wave(osc_state *osc, int16_t *out, int n, int32_t a, Wave wave) {
    // Phase is worked on in a local and written back at the end, so the next tick carries on in
    // the same place of the cycle without a click.
    int32_t phase = osc->phase, dx = osc->dx;
    for (int i = 0; i < n; i++) {
        out[i] = vorn_sat16(wave(phase) * a / 2048);
        phase = (phase + dx) & 0xFFFF;
    }
    osc->phase = phase;
}

void run_noise(osc_state *osc, int16_t *out, int n, int32_t a) {
    int32_t dx = osc->dx;
    // k is the width of the random step and grows with pitch. The two formulas nearly meet at dx
    // 78 and 79 (1692 and 1752); at dx 50 k is 12, and from 49 down it would be negative and is
    // set to 0.
    int32_t k = dx <= 78 ? 1752 - (79 - dx) * 60 : dx * 8 + 1120;
    if (k < 0) k = 0;
    int32_t t = (dx + 500) / 3;
    int32_t m;
    // Higher pitches are made quieter. The branches join without a jump: pitch 48 gives 2048 / 64
    // + 48 = 80, and pitch 63 gives 73.
    if (osc->pitch <= 47) {
        m = 80;
    } else {
        m = 2048 / (osc->pitch + 16) + 48;
        if (m < 64) m = 64;
    }
    int32_t phase = osc->phase, noise = osc->noise, toggle = osc->noise_toggle;
    int32_t volume = osc->volume;
    int64_t am = (int64_t)a * m;
    for (int i = 0; i < n; i++) {
        // The random step is taken on every second sample. The toggle is stored in the oscillator
        // so that the alternation goes on across ticks.
        toggle = (toggle + 1) & 1;
        if (toggle == 1) noise = noise - (k >> 1) + (int32_t)noise_draw((uint32_t)k);
        // Unsigned, because the product below can pass 32 bits near the end of the cycle and has
        // to wrap.
        uint32_t up = (uint32_t)phase;
        // A hash of the phase against a threshold out of 8192 picks the samples that get a big
        // extra jump, scaled by the note's volume. Higher dx raises the threshold: 1307 gives 602.
        if ((int32_t)(((up + 317u) * (up + 101u)) & 0x1FFF) < t)
            noise += ((int32_t)noise_draw(12286) - 6143) * volume / 7;
        // The sample takes the value before it is held; it can pass 16 bits.
        out[i] = vorn_sat16((int32_t)(((int64_t)(noise >> 6) * am) / 2048));
        if (noise > 6143) noise = 6143;
        if (noise < -6143) noise = -6143;
        phase = (phase + dx) & 0xFFFF;
    }
    osc->phase = phase;
    osc->noise = noise;
    osc->noise_toggle = toggle;
}

void run_phaser(osc_state *osc, int16_t *out, int n, int32_t a) {
    int32_t phase = osc->phase, dx = osc->dx;
    uint32_t h = (uint32_t)osc->phaser_phase;
    for (int i = 0; i < n; i++) {
        // The second triangle runs at 127/128 of the pitch, so the two drift in and out of step,
        // about 3.4 times a second at 440 Hz. h is not cut to 16 bits, because the slower phase
        // has to run on over many cycles; 2^32 / 128 is a multiple of 65536, so the wrap of h does
        // not break it.
        int32_t q = ((int32_t)(h * 127u) / 128) & 0xFFFF;
        int32_t x1 = (q & 0x8000) ? (0xFFFF - q) >> 2 : q >> 2;
        int32_t x2 = (phase & 0x8000) ? (0xFFFF - phase) >> 1 : phase >> 1;
        out[i] = vorn_sat16((x1 + x2 - 0x4000) * a / 2048);
        phase = (phase + dx) & 0xFFFF;
        h += (uint32_t)dx;
    }
    osc->phase = phase;
    osc->phaser_phase = (int32_t)h;
}

}  // namespace

// Writes n samples and advances the oscillator in place. A caller that wants to hear a state
// without moving it must pass a copy, as mix_sfx_tick does for the crossfade.
void mix_osc_tick(osc_state *osc, int16_t *out, int n) {
    // Silence rewinds the phase, so the next audible note starts at the beginning of its cycle.
    if (osc->vol == 0) {
        osc->phase = 0;
        memset(out, 0, sizeof(int16_t) * (size_t)n);
        return;
    }
    // Full volume is 7 * 256 = 1792 and gives a gain of 2688, so a square peak of 6143 leaves
    // run_wave as 6143 * 2688 / 2048 = 8062.
    int32_t a = osc->vol * 3 / 2;
    switch (osc->wave & 7) {
    case 0:
        run_wave(osc, out, n, a, [](int32_t p) { return (p & 0x8000) ? (0xC000 - p) * 3 / 4 : (3 * p - 0xC000) / 4; });
        break;
    case 1:
        // A lopsided triangle: it climbs for 7/8 of the cycle (57344 of 65536) and falls back in
        // the last eighth.
        run_wave(osc, out, n, a,
                 [](int32_t p) { return p < 57344 ? p * 6143 / 14336 - 12286 : (0xFFFF - p) * 6143 / 2048 - 12286; });
        break;
    case 2: run_wave(osc, out, n, a, [](int32_t p) { return (p - 0x8000) / 4; }); break;
    case 3: run_wave(osc, out, n, a, [](int32_t p) { return (p & 0x8000) ? 6143 : -6143; }); break;
    // The pulse is high for 20480 of 65536 phase units, 5/16 of the cycle.
    case 4: run_wave(osc, out, n, a, [](int32_t p) { return p >= 45056 ? 6143 : -6143; }); break;
    case 5:
        // Two humps in a cycle. Both start from -8192; the first rises to 8192 and the second only
        // to about 2730.
        run_wave(osc, out, n, a, [](int32_t p) {
            if (p & 0x8000) {
                int32_t t = (p & 0x4000) ? 65536 - p : p - 0x8000;
                return 2 * t / 3 - 0x2000;
            }
            int32_t t = (p & 0x4000) ? 0x8000 - p : p;
            return t - 0x2000;
        });
        break;
    case 6: run_noise(osc, out, n, a); break;
    default: run_phaser(osc, out, n, a); break;
    }
}

// ---- notes ----------------------------------------------------------------------

void apply_meta_instrument(audio_channel *ch, const zento_note *note, osc_state *osc) {
    // Plays one of the first eight effects as an instrument under the outer note. The oscillator
    // must already hold that note's pitch and volume with its effect applied, because the
    // instrument's values are combined with them here.
    zento_cart *cart = ch->cart;
    if (!cart) return;
    const zento_sfx *inst = &cart->sfx[zento_sound_load(&note->waveform) & 7];
    int32_t is = steps_of(inst);
    int32_t it = ch->inst_tick;
    int32_t loop_start = zento_sound_load(&inst->loop_start), loop_end = zento_sound_load(&inst->loop_end);
    // The instrument loops on its own clock, inst_tick, apart from the channel's tick. With a loop
    // of 2..4 at speed 5, tick 20 goes back to 10.
    if (loop_end > loop_start && it >= loop_end * is) {
        it = loop_start * is;
        ch->inst_tick = it;
    }
    int32_t j = it / is;
    if (j > 31 || j < 0) {
        osc->vol = 0;
        osc->wave = 0;
        return;
    }
    const zento_note inote = zento_sound_note(&inst->notes[j]);
    const zento_note *in = &inote;
    int32_t ipitch = in->pitch & 63, iwave = in->waveform & 7, ivol = in->volume & 7;
    int32_t isub = it % is, irem = is - isub;
    // Saved on the last tick of the step, so a slide in the next step finds where it has to start
    // from.
    if (isub == is - 1) {
        ch->prev_inst_pitch = ipitch;
        ch->prev_inst_wave = iwave;
        ch->prev_inst_vol = ivol;
    }
    int32_t iv = ivol * 256;
    int32_t ip = ipitch * 65536;
    switch (in->effect & 7) {
    case 1: {
        // The first step has nothing before it, so it slides from pitch 24, which is no
        // transposition, at its own volume.
        int32_t from_pitch = j == 0 ? 24 : ch->prev_inst_pitch;
        int32_t from_vol = j == 0 ? iv : ch->prev_inst_vol * 256;
        ip = (int32_t)(((int64_t)from_pitch * 65536 * irem + (int64_t)ipitch * 65536 * isub) / is);
        iv = (int32_t)(((int64_t)irem * from_vol + (int64_t)isub * iv) / is);
        break;
    }
    case 4: iv = (int32_t)((int64_t)isub * iv / is); break;
    case 5: iv = (int32_t)((int64_t)irem * iv / is); break;
    case 6:
    case 7: {
        int32_t d = (in->effect & 7) == 6 ? 2 : 4;
        if (zento_sound_load(&inst->speed) >= 9) d *= 2;
        int32_t k = ch->inst_tick / d;
        ip = (zento_sound_load(&inst->notes[(j & ~3) + (k & 3)].pitch) & 63) * 65536;
        break;
    }
    default: break;
    }
    osc->wave = iwave;
    // Pitch 24 in the instrument leaves the outer note as it is; 36 raises it an octave.
    osc->pitch16 = osc->pitch16 - 24 * 65536 + ip;
    // 1792 is full volume, so an instrument step at volume 7 keeps the outer volume unchanged.
    osc->vol = (int32_t)((int64_t)iv * osc->vol / 1792);
    osc->pitch = ipitch + osc->pitch - 24;
    osc->volume = ivol;
}

// Works out the oscillator for the channel's current tick. It reads prev_pitch, prev_wave and
// prev_vol, which mix_sfx_tick must have set from the raw fields before this call overwrites them.
void calculate_osc_state(audio_channel *ch, osc_state *osc) {
    const zento_sfx *sfx = ch->sfx;
    int32_t s = sfx ? steps_of(sfx) : 1;
    int32_t idx = sfx ? ch->tick / s : -1;
    if (!sfx || idx < 0 || idx > 31) {
        osc->vol = 0;
        osc->wave = 0;
        osc->dx = 0;
        return;
    }
    int32_t sub = ch->tick % s;
    const zento_note this_note = zento_sound_note(&sfx->notes[idx]);
    const zento_note *note = &this_note;
    int32_t npitch = note->pitch & 63, nwave = note->waveform & 7, nvol = note->volume & 7;
    int32_t effect = note->effect & 7;
    osc->wave = nwave;
    osc->vol = nvol * 256;
    osc->pitch16 = npitch * 65536;
    osc->raw_pitch = npitch;
    osc->raw_wave = nwave;
    osc->raw_vol = nvol;
    if (ch->music) {
        // Both music factors use 256 as full: the fade after its shift, and the configured volume.
        // They are applied before the effects, so a slide ends at the scaled volume.
        osc->vol = ((fade_vol.load(std::memory_order_relaxed) >> 8) * osc->vol) / 256;
        osc->vol = osc->vol * __atomic_load_n(&cconfig.music_volume, __ATOMIC_RELAXED) / 256;
    }
    int32_t rem = s - sub;
    switch (effect) {
    case 1: {
        int32_t from_pitch = idx == 0 ? 24 : ch->prev_pitch;
        int32_t from_vol = idx == 0 ? osc->vol : ch->prev_vol * 256;
        // The first tick plays the old pitch exactly, and the new one is reached only as the next
        // note begins. From 24 to 28 at speed 4, the second tick gives (24 * 3 + 28) / 4 = 25.
        osc->pitch16 = (int32_t)(((int64_t)from_pitch * 65536 * rem + (int64_t)npitch * 65536 * sub) / s);
        osc->vol = (int32_t)(((int64_t)from_vol * rem + (int64_t)sub * osc->vol) / s);
        break;
    }
    case 4: osc->vol = (int32_t)((int64_t)sub * osc->vol / s); break;
    case 5: osc->vol = (int32_t)((int64_t)rem * osc->vol / s); break;
    case 6:
    case 7: {
        // Arpeggio steps through the group of four notes that holds this one. Effect 7 at speed 16
        // has d = 8, so tick 20 gives k = 2 and the third note's pitch.
        int32_t d = effect == 6 ? 2 : 4;
        if (zento_sound_load(&sfx->speed) >= 9) d *= 2;
        int32_t k = ch->tick / d;
        osc->pitch16 = (zento_sound_load(&sfx->notes[(idx & ~3) + (k & 3)].pitch) & 63) * 65536;
        break;
    }
    default: break;
    }
    osc->pitch = npitch;
    osc->volume = nvol;
    if (note->custom) {
        // Only a note's first tick can restart the instrument. A slide lets it run on through a
        // pitch change, a drop restarts it when the pitch repeats, a fade-in restarts it every
        // time, and other effects restart it on a new pitch or instrument.
        if (sub == 0) {
            bool new_pitch = npitch != ch->prev_pitch || idx == 0;
            bool new_inst = nwave != ch->prev_wave;
            bool restart;
            switch (effect) {
            case 1: restart = new_inst; break;
            case 3: restart = new_pitch ? new_inst : true; break;
            case 4: restart = true; break;
            default: restart = new_pitch ? true : new_inst; break;
            }
            if (restart) ch->inst_tick = 0;
        }
        apply_meta_instrument(ch, note, osc);
    } else {
        ch->inst_tick = 0;
    }
    osc->dx = hold_dx(pitch_dx(osc->pitch16));
    if (effect == 2) {
        // Vibrato takes eight steps of two ticks each and moves dx by at most 2/128, about a
        // quarter of a semitone, either way.
        switch ((ch->tick >> 1) & 7) {
        case 1:
        case 3: osc->dx = osc->dx * 129 >> 7; break;
        case 2: osc->dx = osc->dx * 130 >> 7; break;
        case 5:
        case 7: osc->dx = osc->dx * 127 / 128; break;
        case 6: osc->dx = osc->dx * 126 / 128; break;
        default: break;
        }
    }
    // Applied after hold_dx, so a drop may sink below the lower bound of 8.
    if (effect == 3 && !note->custom) osc->dx = (int32_t)((int64_t)rem * osc->dx / s);
}

// ---- one tick -------------------------------------------------------------------

static int16_t xfade_buf[VORN_XFADE_SAMPLES];

static bool sfx_has_run_out(const zento_sfx *sfx, int32_t idx) {
    if (idx > 31) return true;
    if (idx < 0) return false;
    if (idx == 31) return (zento_sound_load(&sfx->notes[31].volume) & 7) == 0;
    // A slide can still be heard at volume 0, since it starts from the volume of the note before.
    if ((zento_sound_load(&sfx->notes[idx].effect) & 7) == 1) return false;
    for (int i = idx; i < 32; i++)
        if (zento_sound_load(&sfx->notes[i].volume) & 7) return false;
    return true;
}

void mix_sfx_tick(audio_channel *ch, int16_t *buf) {
    memset(buf, 0, sizeof(int16_t) * VORN_TICK_SAMPLES);
    const zento_sfx *sfx = ch->sfx;
    if (sfx) {
        int32_t s = steps_of(sfx);
        int32_t idx = ch->tick / s;
        int32_t sub = ch->tick % s;
        // This copy keeps the old pitch, volume and phase for the crossfade. It has to be taken
        // before calculate_osc_state changes the channel's oscillator.
        osc_state old = ch->osc;
        if (sub == 0) {
            ch->prev_pitch = old.raw_pitch;
            ch->prev_wave = old.raw_wave;
            ch->prev_vol = old.raw_vol;
        }
        calculate_osc_state(ch, &ch->osc);
        mix_osc_tick(&ch->osc, buf, VORN_TICK_SAMPLES);
        // Fade in from where the previous tick's oscillator would have gone.
        mix_osc_tick(&old, xfade_buf, VORN_XFADE_SAMPLES);
        for (int i = 0; i < VORN_XFADE_SAMPLES; i++) buf[i] = (int16_t)((xfade_buf[i] * (64 - i) + buf[i] * i) / 64);
        ch->tick++;
        ch->inst_tick++;
        ch->ticks_left--;
        int32_t loop_start = zento_sound_load(&sfx->loop_start), loop_end = zento_sound_load(&sfx->loop_end);
        if (ch->loop_enabled && loop_start < loop_end && ch->tick >= loop_end * s) ch->tick = loop_start * s;
        // Music channels do not end here; vorn_music_pattern_step below is called for them even
        // when sfx is null. The count is tested for exactly 0, so one that starts at 0 or below
        // passes by and the run-out test decides.
        if (!ch->music) {
            if (ch->ticks_left == 0) {
                ch->sfx = nullptr;
            } else if (loop_end <= loop_start && sfx_has_run_out(sfx, idx)) {
                ch->sfx = nullptr;
            }
        }
    } else {
        if (ch->osc.dx && ch->osc.vol) {
            // Just stopped: fade the last tone out instead of clicking.
            mix_osc_tick(&ch->osc, buf, VORN_XFADE_SAMPLES);
            for (int i = 0; i < VORN_XFADE_SAMPLES; i++) buf[i] = (int16_t)(buf[i] * (64 - i) / 64);
        }
        // Clearing the volume makes the tail above play once only.
        ch->osc.vol = 0;
        ch->tick++;
        ch->ticks_left--;
        ch->inst_tick = 1;
    }
    if (ch->music) vorn_music_pattern_step(ch);
}

// An older form of the instrument step that fills the channel's note slots;
// kept for its name, nothing calls it.
void generate_sfx_inst_note(audio_channel *ch, const zento_note *note, int slot) {
    // The oscillator is a local copy, but apply_meta_instrument still moves the channel's
    // inst_tick and its prev_inst fields.
    if (!ch || !note || slot < 0 || slot > 1) return;
    osc_state osc = ch->osc;
    osc.pitch16 = (note->pitch & 63) * 65536;
    osc.vol = (note->volume & 7) * 256;
    osc.pitch = note->pitch & 63;
    apply_meta_instrument(ch, note, &osc);
    int32_t *w = ch->inst_note_slots[slot];
    w[0] = osc.pitch16 >> 16;
    w[1] = osc.wave;
    w[2] = osc.vol >> 8;
    w[3] = note->effect & 7;
    w[4] = note->custom;
}
