// Pooled small blocks over the counted allocator.
#include "framework/memory_pool.h"

#include <string.h>

#include "framework/memory.h"

vorn_pool_header *vorn_pool_waiting[VORN_POOL_CLASSES + 1];
void *(*vorn_pool_source)(size_t size) = vorn_malloc;
void *(*vorn_pool_regrow)(void *block, size_t size) = vorn_realloc;
#if !VORN_POOL_SLABS
size_t vorn_pool_kept;
#endif

static inline void *payload(vorn_pool_header *h) { return (char *)h + VORN_POOL_HEADER; }

#if VORN_POOL_SLABS
// Slabs are linked through their first word; blocks are cut from the newest one.
static void **slab_list;
static char *slab_next;
static size_t slab_left;
static size_t cut_blocks;  // blocks cut from the slabs: the ones in use and the waiting ones

static vorn_pool_header *cut(uint32_t k) {
    size_t bytes = (size_t)k * VORN_POOL_STEP;
    if (slab_left < bytes) {
        void **slab = (void **)vorn_pool_source(VORN_POOL_SLAB);
        if (!slab) return nullptr;
        *slab = slab_list;
        slab_list = slab;
        slab_next = (char *)slab + sizeof(void *);
        slab_left = VORN_POOL_SLAB - sizeof(void *);
    }
    vorn_pool_header *h = (vorn_pool_header *)slab_next;
    slab_next += bytes;
    slab_left -= bytes;
    cut_blocks++;
    return h;
}
#else
static vorn_pool_header *cut(uint32_t k) { return (vorn_pool_header *)vorn_pool_source((size_t)k * VORN_POOL_STEP); }
#endif

// A block with nothing waiting for its class.
void *vorn_pool_alloc_new(size_t size) {
    uint32_t k = vorn_pool_class_for(size);
    vorn_pool_header *h = k ? cut(k) : (vorn_pool_header *)vorn_pool_source(size + VORN_POOL_HEADER);
    if (!h) return nullptr;
    h->size_class = k;
    return payload(h);
}

#ifndef NDEBUG
#include <stdio.h>
#include <stdlib.h>
void vorn_pool_check_class(vorn_pool_header *h, uint32_t k) {
    uint32_t held = vorn_pool_class_of(h);
    if (held == k) return;
    // kept through a refused shrink: the block holds more than its size needs
    if ((h->size_class & VORN_POOL_LARGER) && k != 0 && (held == 0 || held > k)) return;
    fprintf(stderr, "pooled block of class %u given back as class %u\n", held, k);
    abort();
}
#endif

// A block of its own size, or one over the waiting limit, goes back to the counted
// allocator.
void vorn_pool_free_block(vorn_pool_header *h) { vorn_free(h); }

void *vorn_pool_resize(void *block, size_t oldsize, size_t size) {
    if (vorn_pool_stays(block, oldsize, size)) return block;  // still fits its pooled block
    vorn_pool_header *old = vorn_pool_header_of(block);
    uint32_t k = vorn_pool_class_for(size);
    uint32_t held = vorn_pool_class_of(old);  // the block's own class, which a kept shrink left larger
    if (!held && !k) {
        vorn_pool_header *h = (vorn_pool_header *)vorn_pool_regrow(old, size + VORN_POOL_HEADER);
        // Shrinking never fails: refused, the old block holds size bytes and stays.
        if (!h) return size <= oldsize ? block : nullptr;
        h->size_class = 0;
        return payload(h);
    }
    void *p = vorn_pool_alloc(size);
    if (!p) {
        // Shrinking never fails: a block that holds size bytes stays, and says so.
        if (k && (!held || k < held)) {
            old->size_class = held | VORN_POOL_LARGER;
            return block;
        }
        return nullptr;
    }
    memcpy(p, block, oldsize < size ? oldsize : size);
    vorn_pool_header_of(p)->tag = old->tag;
    vorn_pool_free(block, oldsize);
    return p;
}

void vorn_pool_release() {
#if VORN_POOL_SLABS
    size_t waiting = 0;
    for (vorn_pool_header *h : vorn_pool_waiting)
        for (; h; h = vorn_pool_next_waiting(h)) waiting++;
    if (waiting != cut_blocks) return;  // blocks of some slab are still in use
    while (slab_list) {
        void **next = (void **)*slab_list;
        vorn_free(slab_list);
        slab_list = next;
    }
    slab_next = nullptr;
    slab_left = 0;
    cut_blocks = 0;
    for (vorn_pool_header *&list : vorn_pool_waiting) list = nullptr;
#else
    for (uint32_t k = 1; k <= VORN_POOL_CLASSES; k++) {
        while (vorn_pool_header *h = vorn_pool_waiting[k]) {
            vorn_pool_waiting[k] = vorn_pool_next_waiting(h);
            VORN_POOL_UNPOISON(payload(h), (size_t)k * VORN_POOL_STEP - VORN_POOL_HEADER);
            vorn_free(h);
        }
    }
    vorn_pool_kept = 0;
#endif
}
