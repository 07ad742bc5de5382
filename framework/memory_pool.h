#pragma once
// Pooled blocks for the script engine's allocator: freed small blocks wait on a
// list per size class instead of going back to the counted allocator, since
// script carts make and drop small blocks by the million. Each block carries a
// 32-bit word for its owner (the console keeps a block's heap charge there).
// Main thread only: the lists are not guarded.
#include <stddef.h>
#include <stdint.h>

#define VORN_POOL_HEADER 16  // keeps the payload aligned on this host
#define VORN_POOL_STEP 16
#define VORN_POOL_CLASSES 32        // blocks up to 512 bytes, header included
#define VORN_POOL_KEEP (8u << 20)   // at most this many bytes wait on the lists

struct vorn_pool_header {
    uint32_t tag;
    uint32_t size_class;  // 0: a block of its own size; else a pooled block
    vorn_pool_header *next;  // while the block waits in its pool
};
static_assert(sizeof(vorn_pool_header) <= VORN_POOL_HEADER, "the header must keep the payload aligned");

// A block of size bytes (size above 0), or null. Its tag is left as it was.
void *vorn_pool_alloc(size_t size);
// Resizes a block to size bytes (above 0), keeping the first min(oldsize, size)
// bytes and the tag; null leaves the old block as it was.
void *vorn_pool_resize(void *block, size_t oldsize, size_t size);
void vorn_pool_free(void *block);
// Gives every waiting block back to the counted allocator.
void vorn_pool_release();

static inline vorn_pool_header *vorn_pool_header_of(void *block) {
    return (vorn_pool_header *)((char *)block - VORN_POOL_HEADER);
}
