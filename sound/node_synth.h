#pragma once
// The node synthesizer: renders a sound offline from a graph of up to 32
// oscillator and filter nodes whose parameters other nodes can modulate.
#include <stdint.h>

#include "framework/sound_records.h"  // vorn_synth, csound

struct vorn_file;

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
