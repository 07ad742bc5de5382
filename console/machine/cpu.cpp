#include "console/machine/cpu.h"

#include <stdlib.h>
#include <string.h>

#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "engine/lua.h"
#include "framework/memory.h"

int zento_frame_budget() {
  int fps = pstate.current_fps > 0 ? pstate.current_fps : 30;
  return ZENTO_CYCLES_PER_SECOND / fps;
}

void instruction_limiter(lua_State *L, lua_Debug *) {
  pstate.frame_cycles += ZENTO_HOOK_PERIOD;
  pstate.slice_cycles += ZENTO_HOOK_PERIOD;
  if (pstate.slice_cycles >= zento_frame_budget()) {
    pstate.slice_cycles = 0;
    pstate.yield_flag = 1;
    lua_yield(L, 0);
  }
}

static void hand_to_engine() {
  int k = pstate.cycle_remainder / ZENTO_HOOK_PERIOD;
  if (k > 0) {
    pstate.cycle_remainder -= k * ZENTO_HOOK_PERIOD;
    lua_spend_cpu(L0, k);
  }
}

void spend_cpu(int n) {
  if (!L0) return;
  if (n < 1) n = 1;
  app.api_cycles += n;
  pstate.cycle_remainder += n;
  pstate.frame_cycles += n;
  pstate.slice_cycles += n;
  hand_to_engine();
}

void refund_cpu(int n) {
  if (!L0) return;
  if (n > 0) app.api_cycles += n;
  pstate.cycle_remainder += n;
  pstate.frame_cycles += n;
  pstate.slice_cycles += n;
  hand_to_engine();
}

void spend_cpu_0(int n, int keep) {
  if (n < 0 && keep) return;
  if (n > 0) app.api_cycles += n;
  refund_cpu(n);
}

int cycles_2_frame_capacity(int cycles) {
  int fps = pstate.target_fps > 1 ? pstate.target_fps : 1;
  int64_t per_frame = ZENTO_CYCLES_PER_SECOND / fps;
  return (int)(((int64_t)cycles * 65536) / per_frame);
}

// Each block carries its charge and its size class in front of it; 16 bytes
// keep the payload aligned on this host.
#define CHARGE_HEADER 16
struct charge_header {
  uint32_t charge;
  uint32_t size_class; // 0: a block of its own size; else a pooled block
  charge_header *next; // while the block waits in its pool
};
static_assert(sizeof(charge_header) <= 16, "the header must keep the payload aligned");

// Script carts make and drop small blocks by the million: freed small blocks
// wait on a list per size class instead of going back to the system.
#define POOL_STEP 16
#define POOL_CLASSES 32 // blocks up to 512 bytes, header included
#define POOL_KEEP (8u << 20)
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// a kept block is out of bounds for everyone until it is handed out again
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)0)
#define POOL_UNPOISON(p, n) ((void)0)
#endif
static charge_header *pool_free[POOL_CLASSES + 1];
static size_t pool_bytes;

static inline charge_header *header_of(void *ptr) { return (charge_header *)((char *)ptr - CHARGE_HEADER); }
static inline uint32_t class_for(size_t total) {
  size_t k = (total + POOL_STEP - 1) / POOL_STEP;
  return k <= POOL_CLASSES ? (uint32_t)k : 0;
}

static charge_header *block_alloc(size_t nsize) {
  size_t total = nsize + CHARGE_HEADER;
  uint32_t k = class_for(total);
  charge_header *h;
  if (k && pool_free[k]) {
    h = pool_free[k];
    pool_free[k] = h->next;
    POOL_UNPOISON((char *)h + CHARGE_HEADER, (size_t)k * POOL_STEP - CHARGE_HEADER);
    pool_bytes -= (size_t)k * POOL_STEP;
  } else {
    h = (charge_header *)vorn_malloc(k ? (size_t)k * POOL_STEP : total);
    if (!h) return nullptr;
  }
  h->size_class = k;
  return h;
}

static void block_free(charge_header *h) {
  uint32_t k = h->size_class;
  if (k && pool_bytes < POOL_KEEP) {
    h->next = pool_free[k];
    pool_free[k] = h;
    pool_bytes += (size_t)k * POOL_STEP;
    POOL_POISON((char *)h + CHARGE_HEADER, (size_t)k * POOL_STEP - CHARGE_HEADER);
  } else {
    vorn_free(h);
  }
}

void zento_release_alloc_pool() {
  for (charge_header *&list : pool_free)
    while (list) {
      charge_header *next = list->next;
      POOL_UNPOISON((char *)list + CHARGE_HEADER, (size_t)list->size_class * POOL_STEP - CHARGE_HEADER);
      vorn_free(list);
      list = next;
    }
  pool_bytes = 0;
}

void *zento_lua_alloc(void *, void *ptr, size_t osize, size_t nsize, size_t nominal) {
  int &heap = pstate.draw_state.heap_count;
  if (nsize == 0) {
    if (ptr) {
      heap -= (int)header_of(ptr)->charge;
      block_free(header_of(ptr));
    }
    return nullptr;
  }
  if (heap - pstate.code_charge > ZENTO_HEAP_SOFT_LIMIT) {
    pstate.rerun_flag = 1;
    if (L0) lua_zento_soft_yield(L0);
    if (heap - pstate.code_charge > ZENTO_HEAP_HARD_LIMIT) {
      pstate.out_of_memory = 1;
      return nullptr;
    }
  }
  uint32_t charge;
  charge_header *h;
  if (ptr) {
    charge_header *old = header_of(ptr);
    uint32_t old_charge = old->charge;
    uint32_t k = class_for(nsize + CHARGE_HEADER);
    if (old->size_class && k == old->size_class) {
      h = old; // still fits its pooled block
    } else if (!old->size_class && !k) {
      h = (charge_header *)vorn_realloc(old, nsize + CHARGE_HEADER);
      if (!h) return nullptr; // the old block stays as it was
      h->size_class = 0;
    } else {
      h = block_alloc(nsize);
      if (!h) return nullptr;
      size_t keep = osize < nsize ? osize : nsize;
      memcpy((char *)h + CHARGE_HEADER, ptr, keep);
      block_free(old);
    }
    heap -= (int)old_charge;
    charge = old_charge ? (uint32_t)nominal : 0;
  } else {
    h = block_alloc(nsize);
    if (!h) return nullptr;
    switch (osize) {
    case 0: charge = pstate.compile_flag ? 0 : (uint32_t)nominal; break;
    case 1: case 3: case 4: case 5: case 6: charge = (uint32_t)nominal; break;
    case 2: charge = 0; break;
    default: charge = osize >= 7 && osize <= 19 ? 32 : 0; break;
    }
  }
  heap += (int)charge;
  h->charge = charge;
  return (char *)h + CHARGE_HEADER;
}

void zento_close_lua_state() {
  if (L0) lua_close(L0);
  L0 = nullptr;
  pstate.draw_state.heap_count = 0;
  zento_release_alloc_pool();
}
