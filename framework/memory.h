#pragma once
// Counted memory: every framework block carries a header with a magic word and
// its size, so that freeing a foreign pointer is caught at once.
#include <stddef.h>
#include <stdint.h>
#include <atomic>

#define VORN_MALLOC_MAGIC 0xA110CA7Eu
#define VORN_FREED_MAGIC 0x00ABBA00u
#define VORN_FREED_SIZE 0x00CDDC00u

// Two words as the format has them, padded to 16 bytes so that the payload
// keeps the system allocator's alignment on 64-bit hosts.
struct alignas(16) vorn_malloc_header {
    uint32_t magic;
    uint32_t size;
    uint32_t spare[2];
};

// Atomic: the download worker allocates and frees too.
extern std::atomic<uint32_t> vorn_total_mallocs;
extern std::atomic<uint32_t> vorn_total_deallocs;
extern std::atomic<uint32_t> vorn_total_malloced;
// Live framework items (pods, bitmaps, palettes, ...); creators add 1,
// destroyers take 1. Use vorn_items_created.load() when passing it to printf.
extern std::atomic<int> vorn_items_created;

// Null for size 0 and for sizes above UINT32_MAX (the header holds 32 bits).
void *vorn_malloc(size_t size);
void vorn_free(void *block);
// Null block: as vorn_malloc. Sizes above UINT32_MAX return null and leave the
// block alone.
void *vorn_realloc(void *block, size_t size);
void *vorn_memset(void *dest, int byte, size_t count);

// Header of a live counted block (tests and the stream buffers read it).
static inline vorn_malloc_header *vorn_block_header(void *block) { return (vorn_malloc_header *)block - 1; }
