// Pooled small blocks over the counted allocator.
#include "framework/memory_pool.h"

#include <string.h>

#include "framework/memory.h"

vorn_pool_stack vorn_pool_stacks[VORN_POOL_CLASSES + 1];
#if !VORN_POOL_SLABS
size_t vorn_pool_kept;
#endif
// Blocks cut from slabs, and those that found no room on their stack and stay in their
// slab for good: the blocks in use are the cut ones less these and the waiting ones.
static size_t cut_blocks, stranded_blocks;

static inline void *payload(vorn_pool_header *h) { return (char *)h + VORN_POOL_HEADER; }

#if VORN_POOL_SLABS
// Slabs are linked through their first word; blocks are cut from the newest one.
static void **slab_list;
static char *slab_next;
static size_t slab_left;

static vorn_pool_header *cut(uint32_t k) {
    size_t bytes = (size_t)k * VORN_POOL_STEP;
    if (slab_left < bytes) {
        void **slab = (void **)vorn_malloc(VORN_POOL_SLAB);
        if (!slab) return nullptr;
        *slab = slab_list;
        slab_list = slab;
        slab_next = (char *)slab + sizeof(void *);
        slab_left = VORN_POOL_SLAB - sizeof(void *);
    }
    vorn_pool_header *h = (vorn_pool_header *)slab_next;
    slab_next += bytes;
    slab_left -= bytes;
    return h;
}
#else
static vorn_pool_header *cut(uint32_t k) { return (vorn_pool_header *)vorn_malloc((size_t)k * VORN_POOL_STEP); }
#endif

// A block with nothing waiting for its class.
void *vorn_pool_alloc_new(size_t size) {
    uint32_t k = vorn_pool_class_for(size);
    vorn_pool_header *h = k ? cut(k) : (vorn_pool_header *)vorn_malloc(size + VORN_POOL_HEADER);
    if (!h) return nullptr;
    h->size_class = k;
    if (k && VORN_POOL_SLABS) cut_blocks++;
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

// A block that its stack has no room for: the stack grows. A block of its own
// size, one over the waiting limit, or one that finds no memory for its stack
// goes back to the counted allocator (a slab's block just stays in its slab).
void vorn_pool_free_block(vorn_pool_header *h, uint32_t k) {
    if (!k) {
        vorn_free(h);
        return;
    }
    vorn_pool_stack *st = &vorn_pool_stacks[k];
    if (VORN_POOL_MAY_KEEP()) {
        uint32_t room = st->room ? st->room * 2 : 256;
        void *grown = vorn_realloc(st->blocks, (size_t)room * sizeof(vorn_pool_header *));
        if (grown) {
            st->blocks = (vorn_pool_header **)grown;
            st->room = room;
            st->blocks[st->count++] = h;
            VORN_POOL_KEEP_COUNT((size_t)k * VORN_POOL_STEP);
            VORN_POOL_POISON(payload(h), (size_t)k * VORN_POOL_STEP - VORN_POOL_HEADER);
            return;
        }
    }
    if (VORN_POOL_SLABS)
        stranded_blocks++;
    else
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
#if VORN_POOL_SLABS
    size_t waiting = stranded_blocks;
    for (const vorn_pool_stack &st : vorn_pool_stacks) waiting += st.count;
    if (cut_blocks != waiting) return;  // blocks of some slab are still in use
    while (slab_list) {
        void **next = (void **)*slab_list;
        vorn_free(slab_list);
        slab_list = next;
    }
    slab_next = nullptr;
    slab_left = 0;
    cut_blocks = stranded_blocks = 0;
#endif
    for (vorn_pool_stack &st : vorn_pool_stacks) {
        uint32_t k = (uint32_t)(&st - vorn_pool_stacks);
        (void)k;  // only the sanitizer build unpoisons
        while (st.count) {
            vorn_pool_header *h = st.blocks[--st.count];
            VORN_POOL_UNPOISON(payload(h), (size_t)k * VORN_POOL_STEP - VORN_POOL_HEADER);
            if (!VORN_POOL_SLABS) vorn_free(h);
        }
        vorn_free(st.blocks);
        st.blocks = nullptr;
        st.room = 0;
    }
#if !VORN_POOL_SLABS
    vorn_pool_kept = 0;
#endif
}
