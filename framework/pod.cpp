// Pods: slots with typed items, pea pods of fixed records.
#include "framework/pod.h"

#include <string.h>

#include "framework/graphics/anim.h"
#include "framework/graphics/bitmap.h"
#include "framework/graphics/model.h"
#include "framework/graphics/palette.h"
#include "framework/graphics/voxmap.h"
#include "framework/log.h"
#include "framework/memory.h"
#include "framework/sound_records.h"

// Stores items in numbered slots that stay put while other items come and go. An ordinary pod
// holds typed pointers, grows on demand and destroys its items on deletion; a pea pod hands out
// fixed-size records from one block. In both, order is a permutation of the slots with the live
// ones in its first count entries, and pos is its inverse, so taking or freeing a slot needs no
// search. The destroy hook handles application types, while the load and save hooks are only
// stored here.
vorn_destroy_item_func_t vorn_destroy_item_func = nullptr;
vorn_load_item_func_t vorn_load_item_func = nullptr;
vorn_save_item_func_t vorn_save_item_func = nullptr;

void vorn_set_destroy_item_func(vorn_destroy_item_func_t f) { vorn_destroy_item_func = f; }
void vorn_set_load_item_func(vorn_load_item_func_t f) { vorn_load_item_func = f; }
void vorn_set_save_item_func(vorn_save_item_func_t f) { vorn_save_item_func = f; }

static void assertion_failed(const char *what) { vorn_debugf("\nAssertion failed: %s\n", what); }

// Only ever grows: a request at or below the current capacity does nothing. New slots start free
// and join the end of order, past the live entries.
void cpod_set_size(cpod *pod, int capacity) {
    if (!pod || capacity <= pod->capacity) return;
    size_t n = (size_t)capacity;
    void **items = (void **)vorn_realloc(pod->items, n * sizeof(void *));
    // Each successful realloc is stored at once because the old block may have moved, even if a
    // later one fails.
    if (items) pod->items = items;
    cpod_item_type *types = (cpod_item_type *)vorn_realloc(pod->types, n * sizeof(cpod_item_type));
    if (types) pod->types = types;
    int32_t *order = (int32_t *)vorn_realloc(pod->order, n * sizeof(int32_t));
    if (order) pod->order = order;
    int32_t *pos = (int32_t *)vorn_realloc(pod->pos, n * sizeof(int32_t));
    if (pos) pod->pos = pos;
    if (!items || !types || !order || !pos) return;  // keeps the old capacity
    for (int i = pod->capacity; i < capacity; i++) {
        pod->types[i] = CPOD_FREE;
        pod->items[i] = nullptr;
        pod->order[i] = i;
        pod->pos[i] = i;
    }
    pod->capacity = capacity;
}

static cpod *new_pod(void) {
    cpod *pod = (cpod *)vorn_malloc(sizeof(cpod));
    if (!pod) return nullptr;
    memset(pod, 0, sizeof *pod);
    vorn_items_created++;
    return pod;
}

cpod *vorn_create_pod(int capacity) {
    cpod *pod = new_pod();
    if (pod && capacity > 0) cpod_set_size(pod, capacity);
    return pod;
}

cpod *vorn_create_pea_pod(int n, int record_size) {
    if (n < 0 || record_size < 0) return nullptr;
    cpod *pod = new_pod();
    if (!pod) return nullptr;
    pod->fixed = 1;
    pod->item_size = record_size;
    cpod_set_size(pod, n);
    uint8_t *block = (uint8_t *)vorn_malloc((size_t)n * (size_t)record_size);
    // Records lie back to back, so with 16-byte records slot 2 starts at byte 32. If the block
    // allocation fails, the records are null.
    for (int i = 0; i < pod->capacity; i++) pod->items[i] = block ? block + (size_t)i * record_size : nullptr;
    return pod;
}

static void destroy_item(void *item, int type) {
    switch (type) {
    case CPOD_MEMORY: vorn_free(item); break;
    case CPOD_POD: vorn_destroy_pod((cpod *)item); break;
    case CPOD_BITMAP: vorn_destroy_bitmap((vorn_bitmap *)item); break;
    case CPOD_PALETTE: vorn_destroy_palette((rgb_palette *)item); break;
    case CPOD_MODEL: vorn_destroy_model((cmodel *)item); break;
    case CPOD_MATERIAL: vorn_destroy_material((cmaterial *)item); break;
    case CPOD_ANIM: vorn_destroy_anim((canim *)item); break;
    case CPOD_SOUND:
        if (vorn_sound_calls.destroy_sound) vorn_sound_calls.destroy_sound((csound *)item);
        break;
    case CPOD_VOXMAP: vorn_destroy_voxmap((vorn_voxmap *)item); break;
    case CPOD_SYNTH:
        if (vorn_sound_calls.destroy_synth) vorn_sound_calls.destroy_synth((vorn_synth *)item);
        break;
    case CPOD_FILE: vorn_fclose((vorn_file *)item); break;
    default:
        // Application types need the hook to be set before their items are deleted; otherwise the
        // slot is freed and the item is left alone.
        if (type >= CPOD_APP && vorn_destroy_item_func) vorn_destroy_item_func(item, type);
        break;
    }
}

static void free_slot(cpod *pod, int s) {
    pod->types[s] = CPOD_FREE;
    if (!pod->fixed) pod->items[s] = nullptr;  // a pea pod's slot keeps its record
    pod->count--;
    // Swaps the freed slot with the last live one to keep the live entries contiguous. With order
    // 0,1,2 and count 3, freeing slot 0 gives order 2,1,0 and count 2, so slot 0 is the next one
    // handed out.
    int last = pod->order[pod->count];
    int ps = pod->pos[s];
    pod->order[ps] = last;
    pod->pos[last] = ps;
    pod->order[pod->count] = s;
    pod->pos[s] = pod->count;
}

static int slot_ok(const cpod *pod, int slot) { return pod && slot >= 0 && slot < pod->capacity; }

void cpod_delete_item(cpod *pod, int slot) {
    if (!slot_ok(pod, slot) || pod->types[slot] == CPOD_FREE) return;
    // A pea pod's records belong to its shared block, so they are not destroyed singly.
    if (!pod->fixed) destroy_item(pod->items[slot], pod->types[slot]);
    free_slot(pod, slot);
}

// Gives up the slot without destroying the item, which in an ordinary pod leaves the caller to
// dispose of it.
void cpod_delete_item_soft(cpod *pod, int slot) {
    if (!slot_ok(pod, slot) || pod->types[slot] == CPOD_FREE) return;
    free_slot(pod, slot);
}

void vorn_destroy_pod(cpod *pod) {
    if (!pod) return;
    if (!pod->fixed) {
        if (pod->count != 0) vorn_debug("vorn_destroy_pod: cpod->items != 0\n");
        while (pod->count > 0) cpod_delete_item(pod, pod->order[pod->count - 1]);
    } else if (pod->capacity > 0) {
        // Slot 0 points at the start of the block, so this one call frees all the records.
        vorn_free(pod->items[0]);
    }
    vorn_free(pod->items);
    vorn_free(pod->types);
    vorn_free(pod->order);
    vorn_free(pod->pos);
    vorn_free(pod);
    vorn_items_created--;
}

static int take_slot(cpod *pod) {
    pod->count++;
    if (pod->count > pod->capacity) {
        if (pod->fixed) {
            pod->count--;
            return -1;
        }
        // Grows by half plus 8, so capacity goes 0, 8, 20, 38; the 8 lets an empty pod grow at
        // all.
        cpod_set_size(pod, pod->capacity + pod->capacity / 2 + 8);
        if (pod->count > pod->capacity) {  // out of memory
            pod->count--;
            return -1;
        }
    }
    int slot = pod->order[pod->count - 1];
    pod->types[slot] = CPOD_RESERVED;
    return slot;
}

int cpod_add_item(cpod *pod, int type, void *item) {
    if (!pod) return -1;
    if (type == 0) assertion_failed("Bad cpod_add_item type");
    if (!item) assertion_failed("Bad cpod_add_item");
    int slot = take_slot(pod);
    if (slot < 0) return -1;
    pod->items[slot] = item;
    pod->types[slot] = type;
    return slot;
}

int cpod_get_free_item(cpod *pod) {
    if (!pod) return -1;
    return take_slot(pod);
}

void *cpod_get_item(cpod *pod, int slot, int type) {
    // Bounded by the capacity: after a delete, live slots may lie past the count.
    if (!slot_ok(pod, slot)) return nullptr;
    int t = pod->types[slot];
    if (t == CPOD_FREE) return nullptr;
    if (type != 0 && t != type) return nullptr;
    return pod->items[slot];
}

// Works from the address alone, so a pointer inside a record also finds it: with 12-byte records,
// offset 30 gives 2. An ordinary pod has item_size 0 and gets -1.
int cpod_get_item_index(cpod *pod, void *record) {
    if (!pod || pod->capacity < 1 || pod->item_size <= 0 || !pod->items[0]) return -1;
    ptrdiff_t d = (uint8_t *)record - (uint8_t *)pod->items[0];
    return (int)(d / pod->item_size);
}

void *cpod_first(cpod *pod) {
    if (!pod || pod->count <= 0) return nullptr;
    return pod->items[pod->order[pod->count - 1]];
}

// Walks order backwards from cpod_first. To delete during a walk, fetch the next record first:
// deletion moves the record's place in order, but not that of entries before it.
void *cpod_next(cpod *pod, void *record) {
    int slot = cpod_get_item_index(pod, record);
    if (!slot_ok(pod, slot)) return nullptr;
    int p = pod->pos[slot];
    if (p <= 0) return nullptr;
    return pod->items[pod->order[p - 1]];
}

void cpod_clear(cpod *pod) {
    if (!pod) return;
    if (pod->fixed) {
        // Zeroing must precede the deletions, which shrink count and leave record bytes untouched.
        for (int p = 0; p < pod->count; p++) {
            int s = pod->order[p];
            if (pod->items[s]) memset(pod->items[s], 0, (size_t)pod->item_size);
        }
    }
    while (pod->count > 0) cpod_delete_item(pod, pod->order[pod->count - 1]);
    // Restores ascending order, so an emptied pod hands out slots 0, 1, 2 again.
    for (int i = 0; i < pod->capacity; i++) {
        pod->order[i] = i;
        pod->pos[i] = i;
    }
}

void cpod_set_init(cpod_set set) {
    for (int i = 0; i < CPOD_SET_SIZE; i++) set[i] = nullptr;
}

// Needs a set prepared by cpod_set_init, since each non-null entry is destroyed. Nulling the
// entries afterwards makes a repeated call harmless.
void cpod_set_clear(cpod_set set) {
    for (int i = 0; i < CPOD_SET_SIZE; i++) {
        vorn_destroy_pod(set[i]);
        set[i] = nullptr;
    }
}
