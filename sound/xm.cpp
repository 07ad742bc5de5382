// The XM module player. Modules are outside input: the reader takes the whole
// stream into memory and reads it through a bounded cursor, refusing a module
// whose counts, sizes or offsets do not fit. The renderer runs on the audio
// thread: it allocates nothing, logs nothing and takes no lock, and every
// index it takes from module data is bounded where it is used.
#include "sound/sound.h"

#include <math.h>
#include <string.h>

#include "framework/log.h"
#include "framework/memory.h"
#include "framework/vorn.h"

// Static storage starts zeroed, so active is 0 and vorn_mix_xm_chunk gives silence until a module
// is set up here.
xm_playstate ps0;

void *vorn_get_xm_playstate(void) { return &ps0; }

// Periods for one octave, eight to a semitone, so get_delta resolves pitch to 32 of the 256 fine
// units. A smaller period means a higher pitch; the other octaves come from halving.
const int16_t ptab[96] = {
    907, 900, 894, 887, 881, 875, 868, 862, 856, 850, 844, 838, 832, 826, 820, 814, 808, 802, 796, 791,
    785, 779, 774, 768, 762, 757, 752, 746, 741, 736, 730, 725, 720, 715, 709, 704, 699, 694, 689, 684,
    678, 674, 670, 665, 660, 655, 651, 646, 640, 637, 632, 628, 623, 619, 614, 610, 604, 601, 597, 592,
    588, 584, 580, 575, 570, 567, 563, 559, 555, 551, 547, 543, 538, 535, 532, 528, 524, 520, 516, 513,
    508, 505, 502, 498, 494, 491, 487, 484, 480, 477, 474, 470, 467, 463, 460, 457,
};

#define XM_ID "Extended Module: "
#define XM_TRACKER "zento module writer "  // 20 characters
#define XM_MAX_FILE (64 << 20)

namespace {

// Takes the place of a pattern that the order list names but the module does not have, in playing
// and in saving, so neither has to deal with null.
const xm_pattern empty_pattern = {VORN_XM_ROWS, {}};

xm_instrument *new_instrument(int samples) {
    xm_instrument *in = (xm_instrument *)vorn_malloc(sizeof(xm_instrument));
    if (!in) return nullptr;
    memset(in, 0, sizeof *in);
    // One sample more than the length, because interpolation in render_channel reads the sample
    // after the current one.
    in->data = (int16_t *)vorn_malloc(sizeof(int16_t) * ((size_t)samples + 1));
    if (!in->data) {
        vorn_free(in);
        return nullptr;
    }
    memset(in->data, 0, sizeof(int16_t) * ((size_t)samples + 1));
    in->length = samples;
    in->volume = 64;
    return in;
}

void free_instrument(xm_instrument *in) {
    if (!in) return;
    vorn_free(in->data);
    vorn_free(in);
}

// Instrument 0: one looping cycle of a sine.
xm_instrument *builtin_instrument() {
    xm_instrument *in = new_instrument(VORN_XM_BUILTIN_SAMPLES);
    if (!in) return nullptr;
    strcpy(in->name, "sine");
    for (int i = 0; i < VORN_XM_BUILTIN_SAMPLES; i++)
        in->data[i] = (int16_t)lrint(32000.0 * sin(6.283185307179586 * i / VORN_XM_BUILTIN_SAMPLES));
    // The extra sample repeats the first, so interpolation across the loop point is smooth.
    in->data[VORN_XM_BUILTIN_SAMPLES] = in->data[0];
    in->loop_length = VORN_XM_BUILTIN_SAMPLES;
    // Bit 1 makes render_channel loop; bit 16 marks 16-bit data.
    in->type = 1 | 16;
    return in;
}

// ---- bounded reading --------------------------------------------------------

struct cursor {
    // The bytes are borrowed: slurp's buffer has to outlive the cursor. Once bad is set it stays
    // set, reads return 0 and the position stops, so a caller can read a run of fields and test
    // bad once after them.
    const uint8_t *p;
    size_t len, at;
    bool bad;
    // at does not pass len, so the subtraction cannot wrap. Comparing n with what is left, instead
    // of at + n with len, also holds for huge n.
    bool has(size_t n) const { return !bad && n <= len - at; }
    void need(size_t n) {
        if (!has(n)) bad = true;
    }
    uint8_t u8() {
        need(1);
        return bad ? 0 : p[at++];
    }
    uint16_t u16() {
        need(2);
        if (bad) return 0;
        uint16_t v = (uint16_t)(p[at] | p[at + 1] << 8);
        at += 2;
        return v;
    }
    uint32_t u32() {
        need(4);
        if (bad) return 0;
        // Each byte is widened first; shifting a promoted int by 24 could run into its sign bit.
        uint32_t v = (uint32_t)p[at] | (uint32_t)p[at + 1] << 8 | (uint32_t)p[at + 2] << 16 | (uint32_t)p[at + 3] << 24;
        at += 4;
        return v;
    }
    // On failure dst is left unwritten, so test bad before using it.
    void bytes(void *dst, size_t n) {
        need(n);
        if (!bad) {
            memcpy(dst, p + at, n);
            at += n;
        }
    }
    void skip(size_t n) {
        need(n);
        if (!bad) at += n;
    }
    // Moves to an offset from an origin (never backwards past it).
    void seek(size_t origin, uint64_t offset) {
        // The 64-bit offset is compared before it is narrowed to size_t, so a large value from the
        // file cannot be cut down to one that fits.
        if (bad || origin > len || offset > len - origin) {
            bad = true;
            return;
        }
        at = origin + (size_t)offset;
    }
};

// Reads to the end of the stream into a buffer that doubles from 64 KiB. The caller frees the
// result; len is written only on success.
uint8_t *slurp(vorn_file *f, size_t *len) {
    size_t cap = 65536, n = 0;
    uint8_t *buf = (uint8_t *)vorn_malloc(cap);
    while (buf) {
        if (n == cap) {
            // A full buffer at the limit is refused without looking for the end, so a module has
            // to be smaller than 64 MiB.
            if (cap >= XM_MAX_FILE) break;  // larger than any module we take
            uint8_t *grown = (uint8_t *)vorn_malloc(cap * 2);
            if (grown) memcpy(grown, buf, n);
            vorn_free(buf);
            // If the larger buffer could not be had, buf is null here, which ends the loop and
            // returns null.
            buf = grown;
            cap *= 2;
            continue;
        }
        int got = vorn_fread(buf + n, 1, (int)(cap - n), f);
        // An error counts as the end of the stream. A module cut short by it is caught later, when
        // the cursor runs out of bytes.
        if (got <= 0) {
            *len = n;
            return buf;
        }
        n += (size_t)got;
    }
    vorn_free(buf);
    return nullptr;
}

// Returning false makes the caller drop the whole module. The pattern is put in xm->patterns
// before its cells are decoded, so vorn_destroy_xm frees it on the later failures.
bool read_pattern(cursor &c, vorn_xm *xm, int index) {
    size_t start = c.at;
    uint32_t header = c.u32();
    if (c.bad) return false;
    if (header != 9) {
        vorn_debug("** vorn_load_xm warning: pattern reader failure!\n");
        return false;
    }
    c.u8();  // packing type
    int rows = c.u16();
    uint32_t packed = c.u16();
    c.seek(start, header);
    if (c.bad || rows < 1 || rows > 256 || !c.has(packed)) return false;
    xm_pattern *pat = (xm_pattern *)vorn_malloc(sizeof(xm_pattern));
    if (!pat) return false;
    memset(pat, 0, sizeof *pat);
    // Rows past VORN_XM_ROWS are still decoded below, so bad packing there is refused too, but
    // they are not kept.
    pat->rows = rows > VORN_XM_ROWS ? VORN_XM_ROWS : rows;
    xm->patterns[index] = pat;
    if (packed == 0) {
        pat->rows = VORN_XM_ROWS;  // an empty pattern of 64 rows
        return true;
    }
    // The cells get a cursor of their own over just the packed bytes, so a cell that runs over
    // fails instead of reading into the next pattern. The main cursor moves past the block
    // whatever the cells use.
    cursor d{c.p + c.at, packed, 0, false};
    c.skip(packed);
    for (int r = 0; r < rows; r++) {
        for (int ch = 0; ch < xm->channels; ch++) {
            uint8_t b[5] = {0, 0, 0, 0, 0};
            uint8_t first = d.u8();
            // With the top bit set, the low five bits tell which fields follow: 0x83, 49, 1 is
            // note 49 with instrument 1 and the rest 0. Without it, the byte is the note itself
            // and the other four fields follow in full.
            if (first & 0x80) {
                for (int k = 0; k < 5; k++)
                    if (first & (1 << k)) b[k] = d.u8();
            } else {
                b[0] = first;
                for (int k = 1; k < 5; k++) b[k] = d.u8();
            }
            if (d.bad) return false;
            if (r < VORN_XM_ROWS) {
                xm_cell &cell = pat->cells[r][ch];
                cell.note = b[0];
                cell.inst = b[1];
                cell.vol = b[2];
                cell.fx = b[3];
                cell.param = b[4];
            }
        }
    }
    return true;
}

// Loads one instrument and keeps only its first sample. The others are measured so that the cursor
// can step over them to the next instrument.
bool read_instrument(cursor &c, vorn_xm *xm, int index) {
    size_t start = c.at;
    uint32_t header = c.u32();
    char name[22];
    c.bytes(name, 22);
    c.u8();  // type
    int samples = c.u16();
    if (c.bad || header < 29) return false;
    xm_envelope env;
    memset(&env, 0, sizeof env);
    uint32_t sample_header = 40;
    if (samples > 0) {
        sample_header = c.u32();
        c.skip(96);
        for (int i = 0; i < VORN_XM_ENV_POINTS; i++) {
            // The mask and the limit of 64 keep ticks from going negative and levels in 0..64, so
            // envelope_value needs no checks of its own.
            env.tick[i] = (int16_t)(c.u16() & 0x7FFF);
            int v = c.u16();
            env.value[i] = (int16_t)(v > 64 ? 64 : v);
        }
        c.skip(48);
        int points = c.u8();
        c.u8();
        env.sustain = c.u8();
        env.loop_start = c.u8();
        env.loop_end = c.u8();
        c.skip(3);
        env.flags = c.u8();
        env.points = points > VORN_XM_ENV_POINTS ? VORN_XM_ENV_POINTS : points;
        if (c.bad || sample_header < 40 || samples > 16) return false;
    }
    // The stored header size, not the bytes read so far, says where the sample headers begin, so
    // extra fields in a longer header are passed over.
    c.seek(start, header);
    if (c.bad) return false;
    // Sample headers, then the data of each sample in turn; the first is kept.
    uint32_t len = 0, ls = 0, ll = 0;
    int vol = 64, fine = 0, type = 0, pan = 128, rel = 0;
    // 64 bits wide, since up to sixteen 32-bit sizes are added.
    uint64_t data_bytes = 0;
    for (int s = 0; s < samples; s++) {
        size_t sh = c.at;
        uint32_t l = c.u32();
        if (s == 0) {
            len = l;
            ls = c.u32();
            ll = c.u32();
            vol = c.u8();
            fine = (int8_t)c.u8();
            type = c.u8();
            pan = c.u8();
            rel = (int8_t)c.u8();
        }
        data_bytes += l;
        c.seek(sh, sample_header);
        if (c.bad) return false;
    }
    // Checked before anything is allocated. It also bounds len by what is left of the file, which
    // is below 64 MiB, so the cast to int further down cannot overflow.
    if (data_bytes > c.len - c.at) return false;
    bool wide = (type & 16) != 0;
    // The file counts bytes; from here on length and loop are in samples.
    if (wide) {
        len /= 2;
        ls /= 2;
        ll /= 2;
    }
    xm_instrument *in = new_instrument((int)len);
    if (!in) return false;
    // In the table from here on, so a failure below is cleaned up by vorn_destroy_xm.
    xm->instruments[index] = in;
    memcpy(in->name, name, 22);
    in->name[22] = 0;
    in->vol_env = env;
    in->volume = vol > 64 ? 64 : vol;
    in->finetune = fine;
    in->type = type;
    in->panning = pan;
    in->relative_note = rel;
    // A loop outside the sample is cut to fit; an empty one is no loop.
    if (ls >= len) ls = ll = 0;
    // ls is within the sample or both are 0, so the subtraction cannot wrap. With 100 samples, a
    // loop of 50 from 80 is cut to 20.
    if (ll > len - ls) ll = len - ls;
    if (ll == 0) in->type &= ~3;
    in->loop_start = (int32_t)ls;
    in->loop_length = (int32_t)ll;
    if (wide) {
        int16_t old = 0;
        // Each stored value is the difference from the sample before, and the sum is meant to wrap
        // at 16 bits.
        for (uint32_t i = 0; i < len; i++) {
            old = (int16_t)(uint16_t)(old + c.u16());
            in->data[i] = old;
        }
        c.skip((data_bytes - (uint64_t)len * 2));
    } else {
        uint8_t old = 0;
        for (uint32_t i = 0; i < len; i++) {
            // The sum wraps at 8 bits before it is scaled up: 0x7F and then 0x02 gives 0x81, which
            // is -127 and is stored as -32512.
            old = (uint8_t)(old + c.u8());
            in->data[i] = (int16_t)((int8_t)old * 256);
        }
        // Steps over the data of the samples that are not kept.
        c.skip((size_t)(data_bytes - len));
    }
    // Fills the extra sample that interpolation reads at the last position.
    in->data[len] = in->data[0];
    return !c.bad;
}

// ---- rendering ----------------------------------------------------------------

inline const xm_instrument *instrument_of(const xm_channel &ch) {
    const vorn_xm *xm = ch.xm;
    // The table has instrument_count + 1 entries, entry 0 being the built-in sine, so an index
    // equal to the count is valid.
    if (!xm || !xm->instruments || ch.inst < 0 || ch.inst > xm->instrument_count) return nullptr;
    return xm->instruments[ch.inst];
}

// Fills all n samples of out and moves the channel's position on. Once a sample has ended the rest
// is zeros, so do_tick can blend and mix the buffer without asking how far it got.
void render_channel(xm_channel &ch, int32_t *out, int n) {
    const xm_instrument *in = instrument_of(ch);
    if (!ch.playing || !in || in->length <= 0 || !in->data) {
        ch.playing = 0;
        memset(out, 0, sizeof(int32_t) * (size_t)n);
        return;
    }
    // An instrument with its own mix function takes over here; none of the position, loop or
    // volume handling below is applied to it.
    if (in->mix) {
        in->mix(&ch, out, n);
        return;
    }
    // The envelope reaches 64 and the volume 63, so v is at most 4032. The shift by 12 then keeps
    // the output just under the sample's own level, and s * v fits 32 bits.
    int32_t v = ch.env_vol * ch.volume;
    const int16_t *d = in->data;
    int32_t len = in->length;
    bool loop = (in->type & 3) && in->loop_length > 0;
    int32_t loop_end = in->loop_start + in->loop_length;
    bool noise = (in->type & 8) != 0;
    for (int i = 0; i < n; i++) {
        if (ch.pos < 0 || ch.pos >= len) {
            ch.playing = 0;
            memset(out + i, 0, sizeof(int32_t) * (size_t)(n - i));
            return;
        }
        int32_t s;
        if (noise) {
            // Noise replaces only the sample value. The position still advances, so the note loops
            // or ends like any other.
            s = (int32_t)(vorn_rng_step(&ch.noise) % 32000);
        } else {
            int32_t a = d[ch.pos], b = d[ch.pos + 1];
            // Only the top 8 of the 24 fraction bits are used, which keeps the product within 32
            // bits.
            s = a + (((b - a) * (int32_t)(ch.frac >> 16)) >> 8);
        }
        out[i] = (s * v) >> 12;
        ch.frac += ch.step;
        // step is in 1/2^24 of a sample: the top 8 bits move the position and the rest stays in
        // frac.
        ch.pos += (int32_t)(ch.frac >> 24);
        ch.frac &= 0xFFFFFF;
        // The remainder copes with a step longer than the loop. For a loop of 4 from 10, position
        // 19 is 5 past the end and lands on 11.
        if (loop && ch.pos >= loop_end) ch.pos = in->loop_start + (ch.pos - loop_end) % in->loop_length;
    }
}

void start_note(xm_channel &ch) {
    const xm_instrument *in = instrument_of(ch);
    ch.pos = 0;
    ch.frac = 0;
    ch.env_pos = 0;
    ch.vib_phase = 0;
    // With no instrument the channel stays silent and keeps its old volume.
    ch.playing = in != nullptr;
    if (in) ch.volume = in->volume > 63 ? 63 : in->volume;
}

void read_row(xm_playstate *s, const xm_pattern *pat) {
    // The row is held to the pattern's last one, since patterns may differ in length.
    int row = s->row < pat->rows ? s->row : pat->rows - 1;
    const vorn_xm *xm = s->xm;
    for (int c = 0; c < xm->channels && c < VORN_XM_CHANNELS; c++) {
        xm_channel &ch = s->ch[c];
        const xm_cell &cell = pat->cells[row][c];
        ch.prev_fx = ch.fx;
        ch.prev_param = ch.param;
        // Set before start_note, which takes its volume from the instrument. An unknown number
        // keeps the old instrument, and a number without a note changes it without restarting the
        // sample.
        if (cell.inst && cell.inst <= xm->instrument_count) ch.inst = cell.inst;
        ch.fx = cell.fx;
        ch.param = cell.param;
        if (cell.note >= 1 && cell.note <= 96) {
            // With effect 3 the note is only a target. The sample keeps playing and
            // channel_effects slides towards it.
            if (cell.fx == 3) {
                ch.target = (cell.note - 1) * 256;
            } else {
                ch.note = cell.note - 1;
                ch.fine = 0;
                start_note(ch);
            }
        } else if (cell.note == 97) {
            ch.playing = 0;
        }
        // Comes after start_note so that the cell's volume overrides the instrument's. 16..80
        // stands for 0..64, with 64 held to 63.
        if (cell.vol >= 16 && cell.vol <= 80) ch.volume = cell.vol - 16 > 63 ? 63 : cell.vol - 16;
    }
}

// Does not return null: a position, order entry or pattern that is out of range or absent gives
// empty_pattern.
const xm_pattern *pattern_at(const xm_playstate *s) {
    const vorn_xm *xm = s->xm;
    int p = s->song_pos >= 0 && s->song_pos < 256 ? xm->order[s->song_pos] : -1;
    if (p < 0 || p >= xm->pattern_count || !xm->patterns || !xm->patterns[p]) return &empty_pattern;
    return xm->patterns[p];
}

// A jump past the end of the song goes to its start.
int jump_target(const xm_playstate *s, int param) { return param < s->xm->song_length ? param : 0; }

int32_t envelope_value(xm_channel &ch, const xm_instrument *in) {
    if (!in || !(in->vol_env.flags & 1) || in->vol_env.points < 1) return 64;
    const xm_envelope &e = in->vol_env;
    int t = ch.env_pos;
    // Each call moves the envelope on, so call this once per channel and tick. The counter stops
    // at 0x7FFF, the largest tick a loaded point can have.
    if (ch.env_pos < 0x7FFF) ch.env_pos++;
    if (t <= e.tick[0]) return e.value[0];
    for (int i = 0; i + 1 < e.points; i++) {
        int t0 = e.tick[i], t1 = e.tick[i + 1];
        if (t < t1) {
            if (t1 <= t0) return e.value[i + 1];
            // Straight line between two points: from 64 at tick 0 to 32 at tick 10, tick 5 gives
            // 64 - 32 * 5 / 10 = 48.
            return e.value[i] + (e.value[i + 1] - e.value[i]) * (t - t0) / (t1 - t0);
        }
    }
    return e.value[e.points - 1];
}

void channel_effects(xm_playstate *s, xm_channel &ch) {
    const xm_instrument *in = instrument_of(ch);
    int32_t add = 0, vib = 0;
    int p = ch.param;
    // Effects do not move anything on a row's first tick, but the pitch step and envelope below
    // are worked out on every tick.
    if (s->tick != 0) {
        switch (ch.fx) {
        case 0:
            // Arpeggio adds whole semitones of 256 units for one tick each: parameter 0x47 plays
            // the note, then 4 up, then 7 up.
            if (s->tick % 3 == 1) add = (p >> 4) * 256;
            if (s->tick % 3 == 2) add = (p & 15) * 256;
            break;
        case 1: ch.fine += 16 * p; break;
        case 2: ch.fine -= 16 * p; break;
        case 3: {
            // Note and fine are joined into one number in units of 1/256 semitone, the same scale
            // as target. The slide stops at the target and does not pass it.
            int32_t at = ch.note * 256 + ch.fine;
            if (at < ch.target)
                at = at + 16 * p > ch.target ? ch.target : at + 16 * p;
            else if (at > ch.target)
                at = at - 16 * p < ch.target ? ch.target : at - 16 * p;
            ch.note = at >> 8;
            ch.fine = at & 255;
            break;
        }
        case 4:
            ch.vib_rate = p;
            // The high digit sets the speed over a cycle of 2048: 4 moves 128 a tick, so a cycle
            // takes 16 ticks.
            ch.vib_phase = (ch.vib_phase + 32 * (p >> 4)) % 2048;
            break;
        case 10:
            ch.volume -= p;
            if (ch.volume < 0) ch.volume = 0;
            break;
        default: break;
        }
        if (ch.volume > 63) ch.volume = 63;
    }
    unify_note_identity(&ch.note, &ch.fine);
    if (ch.fx == 4) {
        int32_t tri = ch.vib_phase < 1024 ? ch.vib_phase : 2047 - ch.vib_phase;
        // The low digit sets the depth: 8 swings from 256 down to -255, about a semitone either
        // way.
        vib = -(tri - 512) * (ch.param & 15) / 16;
    }
    // Arpeggio, vibrato and the instrument's tuning go into local copies, so they do not build up
    // in the channel's own pitch from tick to tick.
    int32_t note = ch.note + (in ? in->relative_note : 0);
    int32_t fine = ch.fine + add + vib - (in ? in->finetune / 2 : 0);
    unify_note_identity(&note, &fine);
    ch.step = get_delta(note, fine);
    ch.env_vol = envelope_value(ch, in);
}

// Renders one whole tick of every channel into its buffer and then moves tick, row and song
// position on. vorn_mix_xm_chunk calls it when the last tick has been used up, and must look at
// active again afterwards.
void do_tick(xm_playstate *s) {
    const vorn_xm *xm = s->xm;
    int nch = xm->channels < VORN_XM_CHANNELS ? xm->channels : VORN_XM_CHANNELS;
    // The end is dealt with one call after the position passes it, so the last tick is heard. A
    // jump on the last row comes first, then the loop flag; otherwise the player stops.
    if (s->song_pos >= xm->song_length) {
        int jump = -1;
        for (int c = 0; c < nch; c++)
            if (s->ch[c].fx == 11) jump = jump_target(s, s->ch[c].param);
        if (jump >= 0 && xm->song_length > 0) {
            s->song_pos = jump;
            s->row = 0;
            s->tick = 0;
            for (int c = 0; c < nch; c++)
                if (s->ch[c].fx == 11) s->ch[c].fx = 0;
        } else if (s->loop && xm->song_length > 0) {
            s->song_pos = 0;
            s->row = 0;
            s->tick = 0;
        } else {
            // The main thread looks at the flag without the lock (music.cpp).
            __atomic_store_n(&s->active, 0, __ATOMIC_RELAXED);
            return;
        }
    }
    xm_channel kept[VORN_XM_CHANNELS];
    // The copies are taken before the row is read and the effects run. Rendered below, they give
    // the sound as it would have gone on, and are then dropped, so the real channels advance once.
    memcpy(kept, s->ch, sizeof kept);
    if (s->tick == 0) {
        for (int c = 0; c < nch; c++) {
            // These effects still belong to the row that has just ended, because read_row has not
            // replaced them yet, so a jump takes hold after its own row has played. The lowest
            // channel with a jump decides.
            if (s->ch[c].fx == 11) {
                s->song_pos = jump_target(s, s->ch[c].param);
                s->row = 0;
                break;
            }
        }
        read_row(s, pattern_at(s));
    }
    int n = s->samples_per_tick;
    for (int c = 0; c < nch; c++) {
        xm_channel &ch = s->ch[c];
        channel_effects(s, ch);
        render_channel(ch, ch.buf, n);
        int m = n < VORN_XM_XFADE ? n : VORN_XM_XFADE;
        render_channel(kept[c], s->old_buf, m);
        // Starts wholly on the old sound and moves to the new one in steps of 1/128, which hides
        // the click of a new note or a sudden volume change.
        for (int i = 0; i < m; i++) ch.buf[i] = ((128 - i) * s->old_buf[i] + ch.buf[i] * i) >> 7;
    }
    s->tick_pos = 0;
    if (++s->tick >= s->speed) {
        s->tick = 0;
        // The pattern is looked up again, since a jump above may have changed the position.
        if (++s->row >= pattern_at(s)->rows) {
            s->row = 0;
            s->song_pos++;
        }
    }
}

}  // namespace

// ---- modules ------------------------------------------------------------------

vorn_xm *vorn_create_xm(void) {
    vorn_xm *xm = (vorn_xm *)vorn_malloc(sizeof(vorn_xm));
    if (!xm) return nullptr;
    // Zeroing leaves instrument_count at 0 while the table has its one entry, which is what
    // vorn_destroy_xm expects even when creation fails halfway.
    memset(xm, 0, sizeof *xm);
    xm->channels = VORN_XM_CHANNELS;
    xm->speed = 6;
    xm->tempo = 125;
    xm->instruments = (xm_instrument **)vorn_malloc(sizeof(xm_instrument *));
    if (xm->instruments) xm->instruments[0] = builtin_instrument();
    if (!xm->instruments || !xm->instruments[0]) {
        vorn_destroy_xm(xm);
        return nullptr;
    }
    return xm;
}

// Frees instruments up to and including the count, so the built-in one goes too. Play states point
// at the module without owning it, so none may still be playing it.
void vorn_destroy_xm(vorn_xm *xm) {
    if (!xm) return;
    if (xm->patterns)
        for (int i = 0; i < xm->pattern_count; i++) vorn_free(xm->patterns[i]);
    if (xm->instruments)
        for (int i = 0; i <= xm->instrument_count; i++) free_instrument(xm->instruments[i]);
    vorn_free(xm->patterns);
    vorn_free(xm->instruments);
    vorn_free(xm);
}

// Returns a module that the caller owns, or null with everything freed. The file stays open;
// closing it is left to the caller.
vorn_xm *vorn_load_xm_from_file(vorn_file *file) {
    if (!file) return nullptr;
    size_t len = 0;
    uint8_t *data = slurp(file, &len);
    if (!data) return nullptr;
    cursor c{data, len, 0, false};
    char id[17];
    c.bytes(id, 17);
    vorn_xm *xm = nullptr;
    if (c.bad || memcmp(id, XM_ID, 17) != 0) goto fail;
    xm = vorn_create_xm();
    if (!xm) goto fail;
    c.bytes(xm->name, 20);
    xm->name[20] = 0;
    c.skip(1 + 20 + 2);
    {
        size_t hstart = c.at;
        uint32_t hsize = c.u32();
        int song_length = c.u16();
        xm->restart = c.u16();
        int channels = c.u16();
        int patterns = c.u16();
        int instruments = c.u16();
        xm->flags = c.u16();
        xm->speed = c.u16();
        xm->tempo = c.u16();
        c.bytes(xm->order, 256);
        // These limits are relied on later: tempo is a divisor, speed ends a row, and channels
        // bounds the cells that read_pattern writes.
        if (c.bad || hsize < 20 + 256 || song_length > 256 || channels < 1 || channels > VORN_XM_CHANNELS ||
            patterns > VORN_XM_MAX_PATTERNS || instruments > VORN_XM_MAX_INSTRUMENTS || xm->speed < 1 ||
            xm->speed > 255 || xm->tempo < 1 || xm->tempo > 1000)
            goto fail;
        xm->song_length = song_length;
        xm->channels = channels;
        c.seek(hstart, hsize);
        if (c.bad) goto fail;
        if (patterns > 0) {
            xm->patterns = (xm_pattern **)vorn_malloc(sizeof(xm_pattern *) * (size_t)patterns);
            if (!xm->patterns) goto fail;
            // Zeroed, with the count set before the first pattern is read, so a failure partway
            // can free the whole table.
            memset(xm->patterns, 0, sizeof(xm_pattern *) * (size_t)patterns);
            xm->pattern_count = patterns;
            for (int i = 0; i < patterns; i++)
                if (!read_pattern(c, xm, i)) goto fail;
        }
        xm_instrument **table = (xm_instrument **)vorn_malloc(sizeof(xm_instrument *) * ((size_t)instruments + 1));
        if (!table) goto fail;
        memset(table, 0, sizeof(xm_instrument *) * ((size_t)instruments + 1));
        // The built-in sine moves to the new table before the old one is freed. The count is
        // raised only once the larger table is in place.
        table[0] = xm->instruments[0];
        vorn_free(xm->instruments);
        xm->instruments = table;
        xm->instrument_count = instruments;
        for (int i = 1; i <= instruments; i++)
            if (!read_instrument(c, xm, i)) goto fail;
    }
    vorn_free(data);
    return xm;
fail:
    vorn_destroy_xm(xm);
    vorn_free(data);
    return nullptr;
}

vorn_xm *vorn_load_xm(const char *path) {
    vorn_file *f = path ? vorn_fopen(path, "rb") : nullptr;
    if (!f) {
        vorn_debug("could not open\n");
        return nullptr;
    }
    vorn_xm *xm = vorn_load_xm_from_file(f);
    vorn_fclose(f);
    return xm;
}

// Writes a form that vorn_load_xm_from_file reads back. The built-in instrument is not written,
// since loading creates it again.
int vorn_save_xm_to_file(vorn_xm *xm, vorn_file *f) {
    if (!xm || !f) return 1;
    char text[20];
    vorn_fwrite(XM_ID, 1, 17, f);
    memset(text, 0, sizeof text);
    memcpy(text, xm->name, strnlen(xm->name, 20));  // a full field has no terminator
    vorn_fwrite(text, 1, 20, f);
    vorn_fwrite_uint8(0x1A, f);
    vorn_fwrite(XM_TRACKER, 1, 20, f);
    vorn_fwrite_uint16(0x0104, f);
    vorn_fwrite_uint32(276, f);
    vorn_fwrite_uint16((uint16_t)xm->song_length, f);
    vorn_fwrite_uint16((uint16_t)xm->restart, f);
    vorn_fwrite_uint16((uint16_t)xm->channels, f);
    vorn_fwrite_uint16((uint16_t)xm->pattern_count, f);
    vorn_fwrite_uint16((uint16_t)xm->instrument_count, f);
    vorn_fwrite_uint16((uint16_t)xm->flags, f);
    vorn_fwrite_uint16((uint16_t)xm->speed, f);
    vorn_fwrite_uint16((uint16_t)xm->tempo, f);
    vorn_fwrite(xm->order, 1, 256, f);
    int nch = xm->channels < 1 ? 1 : xm->channels > VORN_XM_CHANNELS ? VORN_XM_CHANNELS : xm->channels;
    for (int p = 0; p < xm->pattern_count; p++) {
        const xm_pattern *pat = xm->patterns && xm->patterns[p] ? xm->patterns[p] : &empty_pattern;
        int rows = pat->rows < 1 ? 1 : pat->rows > VORN_XM_ROWS ? VORN_XM_ROWS : pat->rows;
        // A cell takes at most six bytes: the mask and five fields. An empty one is the single
        // byte 0x80, so a saved pattern does not have packed size 0.
        uint8_t packed[VORN_XM_ROWS * VORN_XM_CHANNELS * 6];
        int n = 0;
        for (int r = 0; r < rows; r++) {
            for (int c = 0; c < nch; c++) {
                const xm_cell &cell = pat->cells[r][c];
                const uint8_t b[5] = {cell.note, cell.inst, cell.vol, cell.fx, cell.param};
                uint8_t mask = 0x80;
                for (int k = 0; k < 5; k++)
                    if (b[k]) mask |= (uint8_t)(1 << k);
                packed[n++] = mask;
                for (int k = 0; k < 5; k++)
                    if (b[k]) packed[n++] = b[k];
            }
        }
        vorn_fwrite_uint32(9, f);
        vorn_fwrite_uint8(0, f);
        vorn_fwrite_uint16((uint16_t)rows, f);
        vorn_fwrite_uint16((uint16_t)n, f);
        vorn_fwrite(packed, 1, n, f);
    }
    for (int i = 1; i <= xm->instrument_count; i++) {
        const xm_instrument *in = xm->instruments ? xm->instruments[i] : nullptr;
        int samples = in && in->length > 0 && in->data ? 1 : 0;
        // 29 is the header without the sample part, the least that read_instrument takes.
        vorn_fwrite_uint32(samples ? 263 : 29, f);
        memset(text, 0, sizeof text);
        char name[22];
        memset(name, 0, sizeof name);
        if (in) memcpy(name, in->name, strnlen(in->name, 22));
        vorn_fwrite(name, 1, 22, f);
        vorn_fwrite_uint8(0, f);
        vorn_fwrite_uint16((uint16_t)samples, f);
        if (!samples) continue;
        vorn_fwrite_uint32(40, f);
        uint8_t zeros[96];
        memset(zeros, 0, sizeof zeros);
        vorn_fwrite(zeros, 1, 96, f);
        const xm_envelope &e = in->vol_env;
        for (int k = 0; k < VORN_XM_ENV_POINTS; k++) {
            vorn_fwrite_uint16((uint16_t)e.tick[k], f);
            vorn_fwrite_uint16((uint16_t)e.value[k], f);
        }
        vorn_fwrite(zeros, 1, 48, f);
        vorn_fwrite_uint8((uint8_t)e.points, f);
        vorn_fwrite_uint8(0, f);
        vorn_fwrite_uint8(e.sustain, f);
        vorn_fwrite_uint8(e.loop_start, f);
        vorn_fwrite_uint8(e.loop_end, f);
        vorn_fwrite(zeros, 1, 3, f);
        vorn_fwrite_uint8((uint8_t)e.flags, f);
        // 234 bytes of the header are written by now, counting 48 for the envelope points. The
        // padding brings it to the declared 263, from where the reader looks for the sample
        // header.
        vorn_fwrite(zeros, 1, 263 - 234, f);
        // Sizes are in bytes and the data is written as 16-bit, hence the doubling here and the
        // forced bit 16 in the type below, even for a sample that was loaded from 8-bit data.
        vorn_fwrite_uint32((uint32_t)in->length * 2, f);
        vorn_fwrite_uint32((uint32_t)in->loop_start * 2, f);
        vorn_fwrite_uint32((uint32_t)in->loop_length * 2, f);
        vorn_fwrite_uint8((uint8_t)in->volume, f);
        vorn_fwrite_int8((int8_t)in->finetune, f);
        vorn_fwrite_uint8((uint8_t)(in->type | 16), f);
        vorn_fwrite_uint8((uint8_t)in->panning, f);
        vorn_fwrite_int8((int8_t)in->relative_note, f);
        vorn_fwrite_uint8(0, f);
        memset(name, 0, sizeof name);
        vorn_fwrite(name, 1, 22, f);
        int16_t old = 0;
        for (int k = 0; k < in->length; k++) {
            // Differences wrap at 16 bits, as the reader's sum does: 100 then -50 is written as
            // 100 and 65386.
            vorn_fwrite_uint16((uint16_t)(in->data[k] - old), f);
            old = in->data[k];
        }
    }
    return 0;
}

int vorn_save_xm(vorn_xm *xm, const char *path) {
    if (!xm || !path) return 1;
    // Written beside and renamed over it: a failed write keeps the old file.
    char tmp[1100];
    vorn_file *f = vorn_fopen_beside(path, "wb", tmp, sizeof tmp);
    if (!f) return 1;
    int r = vorn_save_xm_to_file(xm, f);
    return vorn_fclose_beside(f, tmp, path, r == 0) ? 1 : 0;
}

// ---- playing ------------------------------------------------------------------

void vorn_mix_xm_init(const vorn_xm *xm, xm_playstate *s, int rate) {
    // Rewinds the play state to the start of the module but leaves active alone; the caller sets
    // it when playing is to begin.
    if (!s) return;
    memset(s->ch, 0, sizeof s->ch);
    for (int c = 0; c < VORN_XM_CHANNELS; c++) {
        s->ch[c].xm = xm;
        // Each channel points into this same play state, so a state copied elsewhere would still
        // render into the first one.
        s->ch[c].buf = s->buf[c];
        s->ch[c].env_vol = 64;
        s->ch[c].noise = {0x60009755u + (uint32_t)c, 0xDEADBEEFu};  // each channel its own sequence
    }
    s->xm = xm;
    s->speed = xm && xm->speed > 0 ? xm->speed : 6;
    int tempo = xm && xm->tempo > 0 ? xm->tempo : 125;
    // A tick always fits the channel buffers.
    int64_t spt = (int64_t)rate * 5 / (tempo * 2);
    // At 22050 and tempo 125 a tick is 110250 / 250 = 441 samples.
    s->samples_per_tick = (int32_t)(spt < 1 ? 1 : spt > VORN_XM_TICK_MAX ? VORN_XM_TICK_MAX : spt);
    s->song_pos = s->row = s->tick = 0;
    // Marks the tick buffers as used up, so the first mix call renders a tick before it reads
    // them.
    s->tick_pos = s->samples_per_tick;
    s->jump = -1;
    s->loop = 0;
}

void mix_channels_to_target(xm_playstate *s, int16_t *out, int from, int n) {
    const vorn_xm *xm = s->xm;
    int nch = xm ? (xm->channels < VORN_XM_CHANNELS ? xm->channels : VORN_XM_CHANNELS) : 0;
    for (int i = 0; i < n; i++) {
        int32_t sum = 0;
        for (int c = 0; c < nch; c++) sum += s->buf[c][from + i];
        // The channels are summed at full width, scaled to a third and then limited, so loud
        // passages flatten instead of wrapping.
        sum /= 3;
        out[i] = (int16_t)(sum > 32767 ? 32767 : sum < -32767 ? -32767 : sum);
    }
}

// Serves any n from ticks of fixed size, keeping the unused part for the next call: 512 samples
// from ticks of 441 take one whole tick and 71 of the next. After the song ends the rest is
// silence.
void vorn_mix_xm_chunk(xm_playstate *s, int16_t *buf, int n) {
    if (!s || !buf || n <= 0) return;
    int done = 0;
    while (done < n) {
        if (!s->active || !s->xm) break;
        if (s->tick_pos >= s->samples_per_tick) {
            do_tick(s);
            if (!s->active) break;
        }
        int take = s->samples_per_tick - s->tick_pos;
        if (take > n - done) take = n - done;
        mix_channels_to_target(s, buf + done, s->tick_pos, take);
        s->tick_pos += take;
        done += take;
    }
    if (done < n) memset(buf + done, 0, sizeof(int16_t) * (size_t)(n - done));
}

int vorn_calculate_xm_length(const vorn_xm *xm) {
    if (!xm || xm->song_length <= 0 || xm->tempo <= 0) return 0;
    // Counts 64 rows for each song position at 22050 samples a second, whatever the patterns hold.
    // Tempo 125, speed 6 and one position give 441 * 6 * 64 = 169344 samples, 7.68 seconds.
    int64_t n = (int64_t)(110250 / (xm->tempo * 2)) * xm->speed * 64 * xm->song_length;
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : (int)n;
}

// Renders the module into a sound, creating one of the calculated length if none is given. It uses
// a play state of its own, so ps0 is not disturbed. If there is no memory for that state, the
// sound comes back unmixed.
csound *vorn_mix_xm(const vorn_xm *xm, csound *sound) {
    if (!xm) return sound;
    if (!sound) sound = vorn_create_sound(vorn_calculate_xm_length(xm), 16);
    if (!sound) return nullptr;
    xm_playstate *s = (xm_playstate *)vorn_malloc(sizeof(xm_playstate));
    if (!s) return sound;
    vorn_mix_xm_init(xm, s, 22050);
    // Needed because the memory is not cleared and vorn_mix_xm_init does not set active; without
    // it the mix could be silent.
    s->active = 1;
    int16_t *out = (int16_t *)sound->data;
    for (int done = 0; done < sound->length;) {
        int m = sound->length - done < VORN_XM_TICK_MAX ? sound->length - done : VORN_XM_TICK_MAX;
        vorn_mix_xm_chunk(s, out + done, m);
        done += m;
    }
    vorn_free(s);
    return sound;
}

uint32_t get_delta(int32_t note, int32_t fine) {
    unify_note_identity(&note, &fine);
    // Low notes stop here with an almost frozen step, which also keeps the table index below from
    // going negative.
    if (note < 0) return 1;
    int p = ptab[(fine / 32) + (note % 12) * 8];
    if (p == 0) return 3749769;
    // The period halves with every octave. Note 48 has 907 * 1024 / 16 = 58048, which comes to
    // about 0.353 of a sample per output sample.
    double period = (double)p * 16 * 64 / ldexp(1.0, note / 12);
    double step = 916317184.0 / period / 44742.0 * 16777216.0;
    return step >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)lrint(step);
}

// Brings fine into 0..255 and carries the rest into note, so the pitch stays the same: note 5 with
// fine -10 becomes note 4 with fine 246.
void unify_note_identity(int32_t *note, int32_t *fine) {
    int32_t f = *fine;
    *note += f >> 8;  // arithmetic: floor division by 256
    *fine = f & 255;
}
