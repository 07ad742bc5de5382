// Pooled small blocks over the counted allocator.
#include "framework/memory_pool.h"

#include <string.h>

#include "framework/memory.h"

vorn_pool_stack vorn_pool_stacks[VORN_POOL_CLASSES + 1];
size_t vorn_pool_kept;

static inline void *payload(vorn_pool_header *h) { return (char *)h + VORN_POOL_HEADER; }

// A block with nothing waiting for its class: from the counted allocator.
void *vorn_pool_alloc_new(size_t size) {
    uint32_t k = vorn_pool_class_for(size);
    vorn_pool_header *h = (vorn_pool_header *)vorn_malloc(k ? (size_t)k * VORN_POOL_STEP : size + VORN_POOL_HEADER);
    if (!h) return nullptr;
    h->size_class = k;
    return payload(h);
}

#ifndef NDEBUG
#include <stdio.h>
#include <stdlib.h>
void vorn_pool_check_class(vorn_pool_header *h, uint32_t k) {
    if (h->size_class == k) return;
    fprintf(stderr, "pooled block of class %u given back as class %u\n", h->size_class, k);
    abort();
}
#endif

// A block that its stack has no room for: the stack grows, or (over the limit,
// or without memory for the stack) the block goes back to the counted allocator.
void vorn_pool_free_block(vorn_pool_header *h, uint32_t k) {
    vorn_pool_stack *st = &vorn_pool_stacks[k];
    if (k && vorn_pool_kept < VORN_POOL_KEEP) {
        uint32_t room = st->room ? st->room * 2 : 256;
        void *grown = vorn_realloc(st->blocks, (size_t)room * sizeof(vorn_pool_header *));
        if (grown) {
            st->blocks = (vorn_pool_header **)grown;
            st->room = room;
            st->blocks[st->count++] = h;
            vorn_pool_kept += (size_t)k * VORN_POOL_STEP;
            VORN_POOL_POISON(payload(h), (size_t)k * VORN_POOL_STEP - VORN_POOL_HEADER);
            return;
        }
    }
    vorn_free(h);
}

void *vorn_pool_resize(void *block, size_t oldsize, size_t size) {
    vorn_pool_header *old = vorn_pool_header_of(block);
    uint32_t k_old = vorn_pool_class_for(oldsize);
    uint32_t k = vorn_pool_class_for(size);
    vorn_pool_check_class(old, k_old);
    if (k_old && k == k_old) return block;  // still fits its pooled block
    if (!k_old && !k) {
        vorn_pool_header *h = (vorn_pool_header *)vorn_realloc(old, size + VORN_POOL_HEADER);
        return h ? payload(h) : nullptr;  // null: the old block stays as it was
    }
    void *p = vorn_pool_alloc(size);
    if (!p) return nullptr;
    memcpy(p, block, oldsize < size ? oldsize : size);
    vorn_pool_header_of(p)->tag = old->tag;
    vorn_pool_free(block, oldsize);
    return p;
}

void vorn_pool_release() {
    for (vorn_pool_stack &st : vorn_pool_stacks) {
        uint32_t k = (uint32_t)(&st - vorn_pool_stacks);
        (void)k;  // only the sanitizer build unpoisons
        while (st.count) {
            vorn_pool_header *h = st.blocks[--st.count];
            VORN_POOL_UNPOISON(payload(h), (size_t)k * VORN_POOL_STEP - VORN_POOL_HEADER);
            vorn_free(h);
        }
        vorn_free(st.blocks);
        st.blocks = nullptr;
        st.room = 0;
    }
    vorn_pool_kept = 0;
}
