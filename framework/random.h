#pragma once
// The framework random generator. One shared sequence, stepped by the main
// thread and the audio thread; every draw is guarded.
#include <stdint.h>

struct vorn_random_state_t {
    uint32_t m_high, m_low;
    uint32_t m_high_backup, m_low_backup;
};
extern vorn_random_state_t vorn_random_state;

uint32_t vorn_rand(void);
uint32_t vorn_random(uint32_t n);  // 0 for n = 0 (no step)
void vorn_srand(uint32_t seed);
void vorn_random_save(void);
void vorn_random_restore(void);
void vorn_random_get_seeds(uint32_t *high, uint32_t *low);
void vorn_random_set_seeds(uint32_t high, uint32_t low);
// Holds the generator's guard for a run of draws made with the _unlocked
// forms (the node synthesizer saves, seeds, draws and restores under it).
void vorn_random_lock(void);
void vorn_random_unlock(void);
uint32_t vorn_rand_unlocked(void);
