// Counted memory blocks.
#include "framework/memory.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Wraps the system allocator so that each block sits behind a 16-byte header, and callers hold
// only the address after it. New blocks pass through stamp, which fills the header and adds to the
// byte total; free and realloc step back to the header for the old size.
std::atomic<uint32_t> vorn_total_mallocs{0};
std::atomic<uint32_t> vorn_total_deallocs{0};
std::atomic<uint32_t> vorn_total_malloced{0};
std::atomic<int> vorn_items_created{0};

static void *stamp(vorn_malloc_header *h, uint32_t size) {
    h->magic = VORN_MALLOC_MAGIC;
    h->size = size;
    h->spare[0] = h->spare[1] = 0;
    vorn_total_malloced += size;
    return h + 1;
}

void *vorn_malloc(size_t size) {
    // Counted before the checks, so refused and failed requests raise this total too.
    vorn_total_mallocs++;
    if (size == 0 || size > UINT32_MAX) return nullptr;
    vorn_malloc_header *h = (vorn_malloc_header *)malloc(sizeof(vorn_malloc_header) + size);
    if (!h) return nullptr;
    return stamp(h, (uint32_t)size);
}

void vorn_free(void *block) {
    if (!block) return;
    vorn_total_deallocs++;
    vorn_malloc_header *h = vorn_block_header(block);
    if (h->magic != VORN_MALLOC_MAGIC) {
        printf("vorn_free fail %x %x\n", h->magic, h->size);
        fflush(stdout);
        abort();
    }
    uint32_t size = h->size;
    // Only whole words are overwritten: a 10-byte block gets 2 words and its last 2 bytes keep
    // their contents.
    uint32_t words = size / 4;
    const uint32_t dead = 0xDEADBEEFu;
    uint8_t *p = (uint8_t *)block;
    for (uint32_t i = 0; i < words; i++) memcpy(p + i * 4, &dead, 4);
    vorn_total_malloced -= size;
    h->magic = VORN_FREED_MAGIC;
    h->size = VORN_FREED_SIZE;
    free(h);
}

void *vorn_realloc(void *block, size_t size) {
    if (!block) {
        vorn_total_mallocs++;
        if (size == 0 || size > UINT32_MAX) return nullptr;
        vorn_malloc_header *h = (vorn_malloc_header *)malloc(sizeof(vorn_malloc_header) + size);
        if (!h) return nullptr;
        return stamp(h, (uint32_t)size);
    }
    if (size > UINT32_MAX) return nullptr;
    vorn_malloc_header *h = vorn_block_header(block);
    uint32_t old = h->size;
    // Size 0 leaves a live block with just its header, and the magic word moves along with the
    // contents.
    vorn_malloc_header *n = (vorn_malloc_header *)realloc(h, sizeof(vorn_malloc_header) + size);
    if (!n) return nullptr;                       // the old block stays live and counted
    // Shrinking from 100 to 40 bytes adds 2^32 - 60, which lowers the total by 60.
    vorn_total_malloced += (uint32_t)size - old;  // wraps as the counter's rule says
    n->size = (uint32_t)size;
    return n + 1;
}

void *vorn_memset(void *dest, int byte, size_t count) { return memset(dest, byte, count); }
