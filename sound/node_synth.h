#pragma once
// The node synthesizer: renders a sound offline from a graph of up to 32
// oscillator and filter nodes whose parameters other nodes can modulate.
#include <stdint.h>

struct csound;
struct vorn_file;

#define VORN_SYNTH_NODES 32
#define VORN_SYNTH_PARAMS 16
#define VORN_SYNTH_WAVE_MAX 64
// Longest length field a synth may have (a minute of output at four values a
// sample): pod items are outside input.
#define VORN_SYNTH_MAX_LENGTH (4 * 22050 * 60)

struct vorn_synth_param {
    int32_t base, value;
    int32_t src;  // node 0..31
    int32_t mode; // 0 base, 1 base + source, 2 base x source
};

struct vorn_synth_node {
    int32_t kind;    // 0 empty, 1 oscillator, 2 filter
    int32_t subkind; // waveform or filter type
    int32_t flags;
    vorn_synth_param p[VORN_SYNTH_PARAMS];
    uint8_t *wave; // owned
    int32_t wave_size;
    int32_t *buf; // length values; null until generated
    int32_t last_word; // kept for the pod form
};

struct vorn_synth {
    int32_t length; // 4 x output samples
    uint32_t seed;
    vorn_synth_node nodes[VORN_SYNTH_NODES];
    csound *sound; // owned, made on demand
    int32_t generating, next_node, output_node;
};

vorn_synth *vorn_create_synth(int length);
int vorn_destroy_synth(vorn_synth *synth);
void vorn_synth_clear_buffers(vorn_synth *synth);
void *synth_vorn_malloc(int n);
void vorn_synth_generate(vorn_synth *synth, csound *sound, int keep);
void vorn_synth_generate_slice(vorn_synth *synth, csound *sound, int keep);
void evaluate_synth_node(vorn_synth *synth, int node);
void evaluate_all_p(vorn_synth *synth, int node, int i);
int32_t fmul_i(int32_t a, int32_t b);
void generate_osc(vorn_synth *synth, int node);
void apply_synth_filter(vorn_synth *synth, int node);
void apply_synth_filter_lphp(vorn_synth *synth, int node);
void apply_synth_filter_delay(vorn_synth *synth, int node);
void apply_synth_filter_reduce(vorn_synth *synth, int node);
void apply_synth_filter_mix(vorn_synth *synth, int node);
// Writes the synth as a "CSYN" pod chunk: the first 16 nodes, 8 parameters each.
void vorn_serialise_synth(vorn_synth *synth, vorn_file *file);
