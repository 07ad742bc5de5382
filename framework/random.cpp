// The framework random generator: one sequence that the main thread draws from
// and the node synthesizer borrows; a small spin lock keeps each draw whole,
// whichever thread makes it.
#include "framework/random.h"

#include <atomic>

vorn_random_state_t vorn_random_state = {{0xDEADBEEFu, 0x01234567u}, {0xDEADBEEFu, 0x01234567u}};

static std::atomic_flag guard = ATOMIC_FLAG_INIT;

void vorn_random_lock(void) {
    while (guard.test_and_set(std::memory_order_acquire)) {
    }
}
void vorn_random_unlock(void) { guard.clear(std::memory_order_release); }

uint32_t vorn_rand(void) {
    vorn_random_lock();
    uint32_t r = vorn_rng_step(&vorn_random_state.now);
    vorn_random_unlock();
    return r;
}

uint32_t vorn_random(uint32_t n) {
    if (n == 0) return 0;
    return vorn_rand() % n;
}

void vorn_srand(uint32_t seed) {
    vorn_random_lock();
    vorn_rng_seed(&vorn_random_state.now, seed);
    vorn_random_unlock();
}

void vorn_random_save(void) {
    vorn_random_lock();
    vorn_random_state.backup = vorn_random_state.now;
    vorn_random_unlock();
}

void vorn_random_restore(void) {
    vorn_random_lock();
    vorn_random_state.now = vorn_random_state.backup;
    vorn_random_unlock();
}

void vorn_random_get_seeds(uint32_t *high, uint32_t *low) {
    vorn_random_lock();
    if (high) *high = vorn_random_state.now.m_high;
    if (low) *low = vorn_random_state.now.m_low;
    vorn_random_unlock();
}

void vorn_random_set_seeds(uint32_t high, uint32_t low) {
    vorn_random_lock();
    vorn_random_state.now = {high, low};
    vorn_random_unlock();
}
