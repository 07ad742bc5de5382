// The framework random generator. The audio thread (noise) and the main thread
// draw from one sequence; a small spin lock keeps each draw whole.
#include "framework/random.h"

#include <atomic>

vorn_random_state_t vorn_random_state = {0xDEADBEEFu, 0x01234567u, 0xDEADBEEFu, 0x01234567u};

static std::atomic_flag guard = ATOMIC_FLAG_INIT;

void vorn_random_lock(void) {
    while (guard.test_and_set(std::memory_order_acquire)) {
    }
}
void vorn_random_unlock(void) { guard.clear(std::memory_order_release); }

uint32_t vorn_rand_unlocked(void) {
    vorn_random_state_t &s = vorn_random_state;
    s.m_high = ((s.m_high >> 16) | (s.m_high << 16)) + s.m_low;
    s.m_low += s.m_high;
    return s.m_high;
}

uint32_t vorn_rand(void) {
    vorn_random_lock();
    uint32_t r = vorn_rand_unlocked();
    vorn_random_unlock();
    return r;
}

uint32_t vorn_random(uint32_t n) {
    if (n == 0) return 0;
    return vorn_rand() % n;
}

void vorn_srand(uint32_t seed) {
    vorn_random_lock();
    if (seed == 0) {
        vorn_random_state.m_low = 0xDEADBEEFu;
        vorn_random_state.m_high = 0x60009755u;
    } else {
        vorn_random_state.m_low = seed;
        vorn_random_state.m_high = seed ^ 0xBEAD29BAu;
    }
    vorn_random_unlock();
}

void vorn_random_save(void) {
    vorn_random_lock();
    vorn_random_state.m_high_backup = vorn_random_state.m_high;
    vorn_random_state.m_low_backup = vorn_random_state.m_low;
    vorn_random_unlock();
}

void vorn_random_restore(void) {
    vorn_random_lock();
    vorn_random_state.m_high = vorn_random_state.m_high_backup;
    vorn_random_state.m_low = vorn_random_state.m_low_backup;
    vorn_random_unlock();
}

void vorn_random_get_seeds(uint32_t *high, uint32_t *low) {
    vorn_random_lock();
    if (high) *high = vorn_random_state.m_high;
    if (low) *low = vorn_random_state.m_low;
    vorn_random_unlock();
}

void vorn_random_set_seeds(uint32_t high, uint32_t low) {
    vorn_random_lock();
    vorn_random_state.m_high = high;
    vorn_random_state.m_low = low;
    vorn_random_unlock();
}
