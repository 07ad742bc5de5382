// Pooled small blocks over the counted allocator.
#include "framework/memory_pool.h"

#include <string.h>

#include "framework/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// a kept block is out of bounds for everyone until it is handed out again
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)0)
#define POOL_UNPOISON(p, n) ((void)0)
#endif

static vorn_pool_header *pool_free[VORN_POOL_CLASSES + 1];
static size_t pool_bytes;

static inline uint32_t class_for(size_t total) {
    size_t k = (total + VORN_POOL_STEP - 1) / VORN_POOL_STEP;
    return k <= VORN_POOL_CLASSES ? (uint32_t)k : 0;
}

static inline void *payload(vorn_pool_header *h) { return (char *)h + VORN_POOL_HEADER; }

static vorn_pool_header *block_alloc(size_t size) {
    size_t total = size + VORN_POOL_HEADER;
    uint32_t k = class_for(total);
    vorn_pool_header *h;
    if (k && pool_free[k]) {
        h = pool_free[k];
        pool_free[k] = h->next;
        POOL_UNPOISON(payload(h), (size_t)k * VORN_POOL_STEP - VORN_POOL_HEADER);
        pool_bytes -= (size_t)k * VORN_POOL_STEP;
    } else {
        h = (vorn_pool_header *)vorn_malloc(k ? (size_t)k * VORN_POOL_STEP : total);
        if (!h) return nullptr;
    }
    h->size_class = k;
    return h;
}

static void block_free(vorn_pool_header *h) {
    uint32_t k = h->size_class;
    if (k && pool_bytes < VORN_POOL_KEEP) {
        h->next = pool_free[k];
        pool_free[k] = h;
        pool_bytes += (size_t)k * VORN_POOL_STEP;
        POOL_POISON(payload(h), (size_t)k * VORN_POOL_STEP - VORN_POOL_HEADER);
    } else {
        vorn_free(h);
    }
}

void *vorn_pool_alloc(size_t size) {
    vorn_pool_header *h = block_alloc(size);
    return h ? payload(h) : nullptr;
}

void *vorn_pool_resize(void *block, size_t oldsize, size_t size) {
    vorn_pool_header *old = vorn_pool_header_of(block);
    uint32_t k = class_for(size + VORN_POOL_HEADER);
    if (old->size_class && k == old->size_class) return block;  // still fits its pooled block
    vorn_pool_header *h;
    if (!old->size_class && !k) {
        h = (vorn_pool_header *)vorn_realloc(old, size + VORN_POOL_HEADER);
        if (!h) return nullptr;  // the old block stays as it was
        h->size_class = 0;
        return payload(h);
    }
    h = block_alloc(size);
    if (!h) return nullptr;
    memcpy(payload(h), block, oldsize < size ? oldsize : size);
    h->tag = old->tag;
    block_free(old);
    return payload(h);
}

void vorn_pool_free(void *block) {
    if (block) block_free(vorn_pool_header_of(block));
}

void vorn_pool_release() {
    for (vorn_pool_header *&list : pool_free)
        while (list) {
            vorn_pool_header *next = list->next;
            POOL_UNPOISON(payload(list), (size_t)list->size_class * VORN_POOL_STEP - VORN_POOL_HEADER);
            vorn_free(list);
            list = next;
        }
    pool_bytes = 0;
}
