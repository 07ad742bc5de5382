// Pooled small blocks over the counted allocator.
#include "framework/memory_pool.h"

#include <string.h>

#include "framework/memory.h"

vorn_pool_header *vorn_pool_lists[VORN_POOL_CLASSES + 1];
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

void vorn_pool_free_block(vorn_pool_header *h) { vorn_free(h); }

void *vorn_pool_resize(void *block, size_t oldsize, size_t size) {
    vorn_pool_header *old = vorn_pool_header_of(block);
    uint32_t k = vorn_pool_class_for(size);
    if (old->size_class && k == old->size_class) return block;  // still fits its pooled block
    if (!old->size_class && !k) {
        vorn_pool_header *h = (vorn_pool_header *)vorn_realloc(old, size + VORN_POOL_HEADER);
        if (!h) return nullptr;  // the old block stays as it was
        return payload(h);
    }
    void *p = vorn_pool_alloc(size);
    if (!p) return nullptr;
    memcpy(p, block, oldsize < size ? oldsize : size);
    vorn_pool_header_of(p)->tag = old->tag;
    vorn_pool_free(block);
    return p;
}

void vorn_pool_release() {
    for (vorn_pool_header *&list : vorn_pool_lists)
        while (list) {
            vorn_pool_header *next = list->next;
            VORN_POOL_UNPOISON(payload(list), (size_t)list->size_class * VORN_POOL_STEP - VORN_POOL_HEADER);
            vorn_free(list);
            list = next;
        }
    vorn_pool_kept = 0;
}
