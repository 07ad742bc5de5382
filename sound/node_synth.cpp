// The node synthesizer. Nodes render at four times the output rate into
// buffers of `length` 32-bit values; the output is their mean over windows of
// eight values. Generation runs on the caller's thread and borrows the
// framework generator (seeded with the synth's seed, restored afterwards).
#include "sound/sound.h"

#include <math.h>
#include <string.h>

#include "framework/memory.h"
#include "framework/random.h"
#include "framework/vorn.h"

// Renders a graph of nodes into one 16-bit sound. Slices walk the nodes in index order;
// evaluate_synth_node first renders whatever feeds a node, then runs the oscillator or a filter,
// and these refresh the node's parameters for each sample through evaluate_all_p. A node's buffer
// is both its output and the mark that it has been rendered, so a shared source is rendered once.
// The last slice averages the chosen node's buffer down into the sound. Slices do nothing unless
// `generating` is set.
#define ONE 0x10000
#define CYCLE 0x10000000  // phase units of one cycle

namespace {

inline int32_t clamp32(int64_t v, int64_t lo, int64_t hi) { return (int32_t)(v < lo ? lo : v > hi ? hi : v); }

// A node may not name itself as its source. Longer cycles pass this test and are cut by the buffer
// check in evaluate_synth_node.
inline bool valid_source(const vorn_synth *s, int node, int src) {
    return src >= 0 && src < VORN_SYNTH_NODES && src != node;
}

void free_buffers(vorn_synth *s) {
    for (auto &n : s->nodes) {
        vorn_free(n.buf);
        n.buf = nullptr;
    }
}

// A source that is out of range or has no buffer reads as 0, so callers need no check of their
// own.
inline int32_t src_value(const vorn_synth *s, int src, int i) {
    if (src < 0 || src >= VORN_SYNTH_NODES) return 0;
    const int32_t *b = s->nodes[src].buf;
    return b ? b[i] : 0;
}

// Drawn under the generator's guard, which the slice holds.
inline int32_t rnd_signed(int32_t amp) {
    if (amp <= 0) return 0;
    // The modulus 2 * amp + 1 makes both ends reachable: amp 32767 draws 0..65534, shifted to
    // -32767..32767.
    return (int32_t)(vorn_rng_step(&vorn_random_state.now) % (uint32_t)(2 * amp + 1)) - amp;
}

// A wave value in -32767..32767 at phase x (0..CYCLE).
int32_t osc_wave(const vorn_synth_node &n, int subkind, int64_t x, int32_t shape) {
    // The mask folds a phase of exactly CYCLE, where a one-shot oscillator comes to rest, back to
    // the start of the wave.
    double f = (double)(x & (CYCLE - 1)) / CYCLE;
    // A shape outside the open range 0..ONE becomes one half, which also keeps both divisions in
    // case 1 away from zero.
    double sh = shape > 0 && shape < ONE ? (double)shape / ONE : 0.5;
    switch (subkind) {
    case 1: return (int32_t)(32767 * (f < sh ? -1 + 2 * f / sh : 1 - 2 * (f - sh) / (1 - sh)));
    case 2: return f < sh ? 32767 : -32767;
    case 3:
    case 6: return (int32_t)lrint(32767 * sin(6.283185307179586 * f));
    case 5: {
        if (!n.wave || n.wave_size < 1) return 0;
        double at = f * n.wave_size;
        int k = (int)at;
        double t = at - k;
        // The neighbour index wraps, so the last byte of the wave blends into the first.
        int a = (int8_t)n.wave[k % n.wave_size], b = (int8_t)n.wave[(k + 1) % n.wave_size];
        return (int32_t)((a + (b - a) * t) * 258);
    }
    default: return 0;
    }
}

}  // namespace

void *synth_vorn_malloc(int n) { return n > 0 ? vorn_malloc((size_t)n) : nullptr; }

// 16.16 product, formed in 64 bits: 0x18000 (1.5) times 0x20000 (2.0) gives 0x30000 (3.0).
int32_t fmul_i(int32_t a, int32_t b) { return (int32_t)(((int64_t)a * b) >> 16); }

vorn_synth *vorn_create_synth(int length) {
    vorn_synth *s = (vorn_synth *)vorn_malloc(sizeof(vorn_synth));
    if (!s) return nullptr;
    memset(s, 0, sizeof *s);
    int64_t l = (int64_t)length * 4;
    // `length` counts output samples, the record counts rendered values: 1000 becomes 4000. A
    // negative length becomes 0, and evaluate_synth_node then renders nothing.
    s->length = clamp32(l, 0, VORN_SYNTH_MAX_LENGTH);
    s->output_node = -1;
    vorn_items_created++;
    return s;
}

void vorn_synth_clear_buffers(vorn_synth *s) {
    if (!s) return;
    vorn_destroy_sound(s->sound);  // stops it first
    s->sound = nullptr;
    free_buffers(s);
}

int vorn_destroy_synth(vorn_synth *s) {
    if (!s) return 0;
    vorn_synth_clear_buffers(s);
    // The synth owns the nodes' wave tables. Clearing the buffers leaves them alone, so they are
    // freed only here.
    for (auto &n : s->nodes) vorn_free(n.wave);
    vorn_free(s);
    vorn_items_created--;
    return 0;
}

// Sets the value of the first eight parameters for sample i. Mode 1 adds the source to the base,
// mode 2 multiplies them as 16.16, and other modes use the base alone. In mode 2 a source of
// 0x8000 and a base of 0x10000 give 0x800 * 0x1000 >> 8 = 0x8000. Sources must be rendered
// already, or they read as 0.
void evaluate_all_p(vorn_synth *s, int node, int i) {
    vorn_synth_node &n = s->nodes[node];
    for (int k = 0; k < 8; k++) {
        vorn_synth_param &p = n.p[k];
        int32_t v = p.base;
        if (p.mode == 1)
            v = (int32_t)((uint32_t)p.base + (uint32_t)src_value(s, p.src, i));
        else if (p.mode == 2)
            v = (int32_t)(((int64_t)(src_value(s, p.src, i) >> 4) * (p.base >> 4)) >> 8);
        p.value = v;
    }
    if (n.kind == 1) {
        // Unsigned arithmetic makes an overflow wrap, where signed overflow would be undefined.
        n.p[0].value = (int32_t)((uint32_t)n.p[0].value * 2);
        n.p[7].value = (int32_t)((uint32_t)n.p[7].value * 2);
    } else if (n.kind == 2 && n.subkind == 2) {
        n.p[1].value /= 2;
    }
}

void generate_osc(vorn_synth *s, int node) {
    vorn_synth_node &n = s->nodes[node];
    int32_t len = s->length;
    int32_t *out = n.buf;
    int64_t phase[16] = {0};
    int64_t glide = 0;
    int32_t noise_table[4096];
    int32_t walk = 0, smooth = 0;
    bool table_ready = false, wrapped = false;
    const int32_t *other = nullptr;
    // Parameter 8 lies outside the eight that evaluate_all_p refreshes; only its source is used,
    // as a waveform. evaluate_synth_node has rendered that source by now.
    if (n.subkind == 7 && n.p[8].mode && valid_source(s, node, n.p[8].src)) other = s->nodes[n.p[8].src].buf;
    for (int i = 0; i < len; i++) {
        evaluate_all_p(s, node, i);
        const vorn_synth_param *p = n.p;
        // The glide accumulates once every 256 values, so parameter 7 is a change of step per
        // block and not per value.
        if (i > 0 && (i & 255) == 0) glide = clamp32(glide + p[7].value, -CYCLE, CYCLE);
        // With no pitch set, the phase crosses exactly one cycle over the buffer, up to rounding:
        // 4096 values give a step of 0x10000.
        int64_t step = (n.p[0].base == 0 && n.p[0].mode == 0) ? CYCLE / (len > 0 ? len : 1) : p[0].value;
        if (n.subkind == 6 && n.wave && n.wave_size > 0) {
            // The wave bytes act as a note list spread evenly over the buffer: with 8 notes and
            // 8000 values, value 2500 plays note 2.
            int note = n.wave[(int64_t)i * n.wave_size / len];
            step = get_delta(note, 0) / 8;
        }
        step += glide;
        int partials = p[3].value >> 16;
        partials = partials < 1 ? 1 : partials > 16 ? 16 : partials;
        int64_t gain = ONE, freq = ONE, sum = 0;
        for (int k = 0; k < partials; k++) {
            // Each partial starts parameter 5 further along than the one before: 0x4000 shifts
            // partial k by k quarter cycles.
            int64_t x = phase[k] + (int64_t)p[5].value * k * (CYCLE / ONE);
            int32_t w;
            if (n.subkind == 4) {
                if (p[2].value == 0) {
                    // One cycle spans the 4096 entries. The table is redrawn when partial 0
                    // wrapped on the previous value, so a looping oscillator gets fresh noise each
                    // cycle, while a one-shot keeps its first table.
                    if (!table_ready || (k == 0 && wrapped)) {
                        for (auto &v : noise_table) v = rnd_signed(32767);
                        table_ready = true;
                    }
                    w = noise_table[(x >> 16) & 4095];
                } else {
                    int32_t size = clamp32((glide < 0 ? -glide : glide) >> 12, 256, 32767);
                    // A bounded random walk whose largest stride follows the size of the glide;
                    // the smoothing then moves an eighth of the way to it per value.
                    walk = clamp32((int64_t)walk + rnd_signed(size), -32767, 32767);
                    smooth += (walk - smooth) / 8;
                    w = smooth;
                }
            } else if (n.subkind == 7) {
                if (!other) {
                    w = 0;
                } else {
                    // A cycle is 2^28 units, so shifting by 12 leaves 16 fraction bits: half a
                    // cycle in 4000 values gives index 2000.0.
                    int64_t at = ((x & (CYCLE - 1)) * len) >> 12;  // 16.16 index
                    int32_t a = (int32_t)(at >> 16) % len, b = (a + 1) % len;
                    w = (int32_t)(other[a] + (((int64_t)other[b] - other[a]) * (at & 0xFFFF) >> 16));
                }
            } else {
                w = osc_wave(n, n.subkind, x, p[2].value);
            }
            sum += (int64_t)w * gain >> 16;
            // Gain decays geometrically over the partials: 0x8000 gives 1, 1/2, 1/4 and so on.
            gain = clamp32(gain * p[6].value >> 16, -0x7FFFFFFF, 0x7FFFFFFF);
            int64_t st = step * freq >> 16;
            if (n.flags == 0) {
                // With flags 0 the phase stops at either end instead of wrapping, so the wave runs
                // once.
                phase[k] = phase[k] + st >= CYCLE ? CYCLE : phase[k] + st < 0 ? 0 : phase[k] + st;
            } else {
                if (k == 0) wrapped = phase[0] + st >= CYCLE || phase[0] + st < 0;
                phase[k] = (phase[k] + st) & (CYCLE - 1);
            }
            if (p[4].value > 0) {
                // Division and multiplication take turns, so a value of 0x20000 runs partial 0 at
                // the full step, partial 1 at half, partial 2 at the full step again.
                freq = (k & 1) ? freq * p[4].value >> 16 : (freq << 16) / p[4].value;
                freq = freq < 1 ? 1 : freq > ((int64_t)1 << 24) ? ((int64_t)1 << 24) : freq;
            }
        }
        sum = clamp32(sum, -0x7FFFFFFF, 0x7FFFFFFF);
        out[i] = clamp32(sum * p[1].value >> 16, -0x7FFFFFFF, 0x7FFFFFFF);
    }
}

// Reads the source's raw sample, not the parameter's value, so the mode of parameter 0 does not
// matter here.
static int32_t filter_input(vorn_synth *s, int node, int i) { return src_value(s, s->nodes[node].p[0].src, i); }

// One-pole low-pass; flag bit 0 outputs what the low-pass removes, a high-pass. The cutoff is
// cubed for finer control at the low end: 0x8000 becomes 0x2000, so y moves an eighth of the way
// to the input per value.
void apply_synth_filter_lphp(vorn_synth *s, int node) {
    vorn_synth_node &n = s->nodes[node];
    int64_t y = 0;
    for (int i = 0; i < s->length; i++) {
        evaluate_all_p(s, node, i);
        int64_t c = clamp32(n.p[1].value, 0, ONE);
        int64_t coef = c * c >> 16;
        coef = coef * c >> 16;
        int32_t x = filter_input(s, node, i);
        y += (x - y) * coef >> 16;
        n.buf[i] = (n.flags & 1) ? clamp32(x - y, INT32_MIN, INT32_MAX) : (int32_t)y;
    }
}

// Sums echoes of the input, never of its own output, so the tail is finite.
void apply_synth_filter_delay(vorn_synth *s, int node) {
    vorn_synth_node &n = s->nodes[node];
    for (int i = 0; i < s->length; i++) {
        evaluate_all_p(s, node, i);
        int64_t spacing = n.p[1].value >> 16;
        if (n.p[0].base != ONE && n.p[0].base > 0) spacing = spacing * n.p[0].base >> 16;
        int taps = clamp32(n.p[3].value >> 16, 0, 64);
        int64_t acc = filter_input(s, node, i);
        int64_t g = 16384;
        for (int k = 1; k <= taps && spacing > 0; k++) {
            g = g * n.p[2].value >> 16;
            // Gain 16384 is unity. With a feedback of 0x8000 it reaches 128 at tap 7 and 64 at tap
            // 8, so seven echoes sound at most. A negative feedback stops at the first tap.
            if (g < 65) break;
            int64_t at = i - spacing * k;
            if (at < 0) break;
            acc += filter_input(s, node, (int)at) * g >> 14;
        }
        n.buf[i] = clamp32(acc, INT32_MIN, INT32_MAX);
    }
}

void apply_synth_filter_reduce(vorn_synth *s, int node) {
    vorn_synth_node &n = s->nodes[node];
    for (int i = 0; i < s->length; i++) {
        evaluate_all_p(s, node, i);
        int64_t v = filter_input(s, node, i);
        int32_t hi = n.p[1].value, lo = n.p[2].value;
        // Limits apply only when the upper one is above the lower; otherwise clipping is off.
        if (hi > lo) v = v < lo ? lo : v > hi ? hi : v;
        int32_t q = n.p[3].value / 4;
        if (q >= 1 || q <= -1) {
            // Rounds to the nearest multiple of the step, halves away from zero: parameter 64
            // gives q 16 and step 1024, so 1500 becomes 1024 and 1600 becomes 2048. A step of 1
            // changes nothing and avoids dividing by zero.
            int64_t step = 16384 / (q < 0 ? -q : q);
            if (step < 1) step = 1;
            v = (v >= 0 ? v + step / 2 : v - step / 2) / step * step;
        }
        n.buf[i] = clamp32(v, INT32_MIN, INT32_MAX);
    }
}

void apply_synth_filter_mix(vorn_synth *s, int node) {
    vorn_synth_node &n = s->nodes[node];
    int32_t len = s->length;
    for (int i = 0; i < len; i++) {
        evaluate_all_p(s, node, i);
        // An unmodulated parameter adds its base as a constant offset.
        int64_t sum = (int64_t)n.p[0].value + n.p[1].value + n.p[2].value + n.p[3].value;
        n.buf[i] = clamp32(sum * (n.p[4].value >> 4) >> 12, INT32_MIN, INT32_MAX);
    }
    if (n.p[6].base) {
        // Fold the second half onto the first under a triangle: the first half
        // then loops without a seam.
        int32_t h = len / 2;
        // Value 0 becomes the old value h, and value h - 1 stays close to its old self, so the
        // wrap joins former neighbours. Reads at i + h never meet a value already rewritten.
        for (int i = 0; i < h; i++) n.buf[i] = (int32_t)(((int64_t)n.buf[i] * i + (int64_t)n.buf[i + h] * (h - i)) / h);
    }
}

void apply_synth_filter(vorn_synth *s, int node) {
    switch (s->nodes[node].subkind) {
    case 1: apply_synth_filter_lphp(s, node); break;
    case 2: apply_synth_filter_delay(s, node); break;
    case 3: apply_synth_filter_reduce(s, node); break;
    case 4: apply_synth_filter_mix(s, node); break;
    default: break;  // an unknown filter stays silent
    }
}

void evaluate_synth_node(vorn_synth *s, int node) {
    if (!s || node < 0 || node >= VORN_SYNTH_NODES) return;
    vorn_synth_node &n = s->nodes[node];
    if (n.kind == 0 || n.buf || s->length <= 0) return;
    // The buffer is made (zeroed) before the sources: a cycle back to this
    // node finds it and reads silence instead of recursing.
    n.buf = (int32_t *)synth_vorn_malloc((int)(sizeof(int32_t) * (size_t)s->length));
    if (!n.buf) return;
    memset(n.buf, 0, sizeof(int32_t) * (size_t)s->length);
    for (int k = 0; k < VORN_SYNTH_PARAMS; k++) {
        vorn_synth_param &p = n.p[k];
        if (!p.mode) continue;
        if (!valid_source(s, node, p.src)) {
            // Clears the mode in the synth itself, so the parameter stays at its base from now on.
            p.mode = 0;
            continue;
        }
        evaluate_synth_node(s, p.src);
    }
    // A filter needs its input even when parameter 0 has mode 0, which the loop above skips.
    if (n.kind == 2 && valid_source(s, node, n.p[0].src)) evaluate_synth_node(s, n.p[0].src);
    if (n.kind == 1)
        generate_osc(s, node);
    else if (n.kind == 2)
        apply_synth_filter(s, node);
}

// Renders at most one top-level node per call, plus its unrendered sources. To spread the work
// over several calls, set `generating` and zero next_node first, as vorn_synth_generate does.
void vorn_synth_generate_slice(vorn_synth *s, csound *sound, int keep) {
    if (!s || !s->generating) return;
    vorn_random_lock();
    vorn_rng_t saved = vorn_random_state.now;
    // Reseeding in every slice makes the noise independent of draws made elsewhere between slices.
    vorn_rng_seed(&vorn_random_state.now, s->seed);
    int k = s->next_node;
    if (k <= 0) {
        k = 0;
        s->output_node = -1;
        free_buffers(s);
    }
    if (k < VORN_SYNTH_NODES) {
        vorn_synth_node &n = s->nodes[k];
        if (n.kind != 0 && !n.buf) {
            // The last node rendered at this level wins. A node already pulled in as a source has
            // a buffer and is passed over, so if node 0 reads node 1, node 0 stays the output.
            s->output_node = k;
            evaluate_synth_node(s, k);
        }
        s->next_node = ++k;
    }
    if (k >= VORN_SYNTH_NODES) {
        s->generating = 0;
        csound *target = sound;
        if (!target) {
            if (!s->sound) s->sound = vorn_create_sound(s->length / 4, 16);
            target = s->sound;
        }
        if (target && target->data) {
            int16_t *out = (int16_t *)target->data;
            int32_t n = s->length / 4 < target->length ? s->length / 4 : target->length;
            const int32_t *b = s->output_node >= 0 ? s->nodes[s->output_node].buf : nullptr;
            for (int32_t j = 0; j < n; j++) {
                int64_t sum = 0;
                int cnt = 0;
                // Windows of eight advance by four, so neighbours overlap by half. The last window
                // may hold fewer values, hence the count.
                for (int32_t t = 4 * j; t < 4 * j + 8 && t < s->length; t++, cnt++) sum += b ? b[t] : 0;
                out[j] = (int16_t)clamp32(cnt ? sum / cnt : 0, -32767, 32767);
            }
            const vorn_synth_node *on = s->output_node >= 0 ? &s->nodes[s->output_node] : nullptr;
            bool windowed = on && on->kind == 2 && on->subkind == 4 && on->p[6].base;
            // Ramps both ends over 256 samples to avoid clicks. A folded mix is left out, since
            // the ramps would break its loop.
            if (!windowed && n > 256) {
                for (int j = 0; j < 256; j++) {
                    out[j] = (int16_t)(out[j] * j / 256);
                    out[n - 1 - j] = (int16_t)(out[n - 1 - j] * j / 256);
                }
            }
        }
        if (!(keep & 1)) free_buffers(s);
    }
    vorn_random_state.now = saved;
    vorn_random_unlock();
}

void vorn_synth_generate(vorn_synth *s, csound *sound, int keep) {
    if (!s) return;
    s->generating = 1;
    s->next_node = 0;
    while (s->generating) vorn_synth_generate_slice(s, sound, keep);
}
