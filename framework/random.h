#pragma once
// The random generator of the system: one type, its step and its seeding.
// Three instances: the framework's shared one below (the main thread and the
// node synthesizer, every draw guarded), the noise waveform's (sound/, the
// audio thread alone) and the machine's for rnd (console/).
#include <stdint.h>

struct vorn_rng_t {
    uint32_t m_high, m_low;
};

// high becomes high rotated by 16 plus low, low gains the new high; the new
// high is the value.
static inline uint32_t vorn_rng_step(vorn_rng_t *r) {
    r->m_high = ((r->m_high >> 16) | (r->m_high << 16)) + r->m_low;
    r->m_low += r->m_high;
    return r->m_high;
}
// 0 for n = 0 without a step; otherwise one step's value modulo n.
static inline uint32_t vorn_rng_below(vorn_rng_t *r, uint32_t n) { return n ? vorn_rng_step(r) % n : 0; }
// Seed 0 stands for a fixed pair; no steps follow.
static inline void vorn_rng_seed(vorn_rng_t *r, uint32_t seed) {
    if (seed == 0) {
        r->m_low = 0xDEADBEEFu;
        r->m_high = 0x60009755u;
    } else {
        r->m_low = seed;
        r->m_high = seed ^ 0xBEAD29BAu;
    }
}

// The framework's generator, with its backup pair.
struct vorn_random_state_t {
    vorn_rng_t now, backup;
};
extern vorn_random_state_t vorn_random_state;

uint32_t vorn_rand(void);
uint32_t vorn_random(uint32_t n);  // 0 for n = 0 (no step)
void vorn_srand(uint32_t seed);
void vorn_random_save(void);
void vorn_random_restore(void);
void vorn_random_get_seeds(uint32_t *high, uint32_t *low);
void vorn_random_set_seeds(uint32_t high, uint32_t low);
// Holds the generator's guard for a run of steps on vorn_random_state.now
// made directly (the node synthesizer saves, seeds, draws and restores under it).
void vorn_random_lock(void);
void vorn_random_unlock(void);
