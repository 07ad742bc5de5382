// The engine's allocator for benchmarks that run a bare engine state: the pooled blocks the
// console's state uses, each tagged with its nominal size, with no heap limit.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "framework/memory_pool.h"

static inline void *bench_pool_alloc(void *, void *ptr, size_t osize, size_t nsize, size_t nominal) {
    if (nsize == 0) {
        if (ptr) vorn_pool_free(ptr, osize);
        return nullptr;
    }
    void *block = ptr ? vorn_pool_resize(ptr, osize, nsize) : vorn_pool_alloc(nsize);
    if (block) vorn_pool_header_of(block)->tag = (uint32_t)nominal;
    return block;
}
