#pragma once
// Pooled blocks for the script engine's allocator: script carts make and drop
// small blocks by the million, so small blocks are cut from large slabs, packed
// at their class size, and a freed one waits on a list per size class for the
// next block of that class. Each block carries a 32-bit word for its owner (the
// console keeps a block's heap charge there). Callers give the block's size when
// they resize or free it, as the engine does. Main thread only: nothing is guarded.
//
// The sanitizer build gives every block an allocation of its own instead of a
// place in a slab, so that it still sees the bounds of each block.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define VORN_POOL_HEADER 8  // the engine's objects need no more than 8-byte alignment
#define VORN_POOL_STEP 8
#define VORN_POOL_CLASSES 64        // blocks up to 512 bytes, header included
#define VORN_POOL_SLAB (64u << 10)  // bytes per slab

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VORN_POOL_SLABS 0
#define VORN_POOL_KEEP (8u << 20)  // at most this many bytes of own blocks wait on the lists
// a kept block's payload is out of bounds for everyone until it is handed out again
#define VORN_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VORN_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VORN_POOL_SLABS 1
#define VORN_POOL_KEEP ((size_t)-1)  // a slab's block never leaves its slab
#define VORN_POOL_POISON(p, n) ((void)0)
#define VORN_POOL_UNPOISON(p, n) ((void)0)
#endif

// While a block waits, its whole header is the link to the next waiting block of its
// class: the owner reads the tag just before it frees a block and writes it just
// after it gets one, so the lists touch no memory that the owner does not.
struct vorn_pool_header {
    uint32_t tag;
    // The class in the low half, 0 for a block of its own size; VORN_POOL_LARGER above it.
    // Checked against the caller's size in debug builds.
    uint32_t size_class;
};
// The block kept its class through a shrink that could get no smaller block, so its size
// may belong to a smaller class than the block's own.
#define VORN_POOL_LARGER 0x10000u
static_assert(sizeof(vorn_pool_header) == VORN_POOL_HEADER, "the header keeps the payload 8-byte aligned");
static_assert(sizeof(vorn_pool_header *) <= VORN_POOL_HEADER, "a waiting block's header holds a pointer");

extern vorn_pool_header *vorn_pool_waiting[VORN_POOL_CLASSES + 1];  // list 0 stays empty
#if VORN_POOL_SLABS
#define VORN_POOL_KEEP_COUNT(n) ((void)0)  // no limit, so no count to keep
#define VORN_POOL_MAY_KEEP() 1
#else
extern size_t vorn_pool_kept;  // bytes waiting on the lists
#define VORN_POOL_KEEP_COUNT(n) (vorn_pool_kept += (n))
#define VORN_POOL_MAY_KEEP() (vorn_pool_kept < VORN_POOL_KEEP)
#endif

static inline vorn_pool_header *vorn_pool_header_of(void *block) {
    return (vorn_pool_header *)((char *)block - VORN_POOL_HEADER);
}
static inline uint32_t vorn_pool_class_for(size_t size) {
    size_t k = (size + VORN_POOL_HEADER + VORN_POOL_STEP - 1) / VORN_POOL_STEP;
    return k <= VORN_POOL_CLASSES ? (uint32_t)k : 0;
}
static inline uint32_t vorn_pool_class_of(const vorn_pool_header *h) { return h->size_class & 0xFFFFu; }
static inline vorn_pool_header *vorn_pool_next_waiting(vorn_pool_header *h) {
    vorn_pool_header *next;
    memcpy(&next, h, sizeof next);
    return next;
}

// Where new blocks' memory comes from: the counted allocator (slabs, each block in the
// sanitizer build, and the blocks of their own size). Tests put one that refuses.
extern void *(*vorn_pool_source)(size_t size);
// How blocks of their own size are resized: the counted allocator's realloc. Tests put
// one that refuses.
extern void *(*vorn_pool_regrow)(void *block, size_t size);

void *vorn_pool_alloc_new(size_t size);
void vorn_pool_free_block(vorn_pool_header *h);
#ifndef NDEBUG
void vorn_pool_check_class(vorn_pool_header *h, uint32_t k);  // aborts on a wrong size
#else
static inline void vorn_pool_check_class(vorn_pool_header *, uint32_t) {}
#endif

// The waiting block of size's class (size above 0) with its tag set, or null when none
// waits (or the size has no class): the engine's allocators take most blocks this way and
// call vorn_pool_alloc only when this finds none.
static inline void *vorn_pool_take(size_t size, uint32_t tag) {
    if (size > VORN_POOL_CLASSES * VORN_POOL_STEP - VORN_POOL_HEADER) return nullptr;  // no class
    size_t k = (size + VORN_POOL_HEADER + VORN_POOL_STEP - 1) / VORN_POOL_STEP;
    vorn_pool_header *h = vorn_pool_waiting[k];
    if (!h) return nullptr;
    vorn_pool_header *next = vorn_pool_next_waiting(h);
    vorn_pool_waiting[k] = next;
    __builtin_prefetch(next, 1);  // the next block of this class is read as soon as it is asked for
    h->tag = tag;
    h->size_class = (uint32_t)k;
    VORN_POOL_KEEP_COUNT(-(size_t)k * VORN_POOL_STEP);
    VORN_POOL_UNPOISON((char *)h + VORN_POOL_HEADER, (size_t)k * VORN_POOL_STEP - VORN_POOL_HEADER);
    return (char *)h + VORN_POOL_HEADER;
}

// A block of size bytes (size above 0), or null. Its tag is for the owner to set.
static inline void *vorn_pool_alloc(size_t size) {
    void *block = vorn_pool_take(size, 0);
    return block ? block : vorn_pool_alloc_new(size);
}

// Puts a block of size bytes (the size it was made or last resized to) on its class's
// list, or says no: a block of its own size, or one past the waiting limit, which
// vorn_pool_free then gives back. The class is read from the header, beside the tag.
static inline bool vorn_pool_give(void *block, size_t size) {
    vorn_pool_header *h = vorn_pool_header_of(block);
    uint32_t k = vorn_pool_class_of(h);
    vorn_pool_check_class(h, vorn_pool_class_for(size));
    (void)size;
    if (!k || !VORN_POOL_MAY_KEEP()) return false;
    vorn_pool_header *next = vorn_pool_waiting[k];
    memcpy(h, &next, sizeof next);
    vorn_pool_waiting[k] = h;
    VORN_POOL_KEEP_COUNT((size_t)k * VORN_POOL_STEP);
    VORN_POOL_POISON(block, (size_t)k * VORN_POOL_STEP - VORN_POOL_HEADER);
    return true;
}

// A resize of a block of oldsize bytes to size bytes (above 0) that its block still holds
// at its own class: the block stays, marked as of its class again, and true. The engine's
// allocators take a join buffer's growth by a byte or a few this way.
static inline bool vorn_pool_stays(void *block, size_t oldsize, size_t size) {
    vorn_pool_header *h = vorn_pool_header_of(block);
    uint32_t k = vorn_pool_class_for(size);
    vorn_pool_check_class(h, vorn_pool_class_for(oldsize));
    (void)oldsize;
    if (!k || k != vorn_pool_class_of(h)) return false;
    h->size_class = k;
    return true;
}

// Frees a block of size bytes (the size it was made or last resized to).
static inline void vorn_pool_free(void *block, size_t size) {
    if (!block || vorn_pool_give(block, size)) return;
    vorn_pool_free_block(vorn_pool_header_of(block));
}

// Resizes a block to size bytes (above 0), keeping the first min(oldsize, size)
// bytes and the tag; null leaves the old block as it was. A shrink never fails: when no
// block of the smaller class can be had (or a block of its own size cannot be resized),
// the old block stays, at its own class.
void *vorn_pool_resize(void *block, size_t oldsize, size_t size);
// Gives the waiting blocks back to the counted allocator, and the slabs too once
// no pooled block is in use (so a state still open elsewhere keeps its blocks).
void vorn_pool_release();
