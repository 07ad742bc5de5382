#pragma once
// Pods: typed item containers, pea pods of fixed records, pod sets, and the
// chunked pod file format.
#include <stdint.h>
#include "framework/stream.h"

typedef int32_t cpod_item_type;
enum {
    CPOD_FREE = 0,
    CPOD_RESERVED = 1,
    CPOD_MEMORY = 2,    // vorn_malloc block
    CPOD_POD = 3,       // cpod
    CPOD_BITMAP = 4,    // vorn_bitmap
    CPOD_PALETTE = 5,   // rgb_palette
    CPOD_MODEL = 6,     // cmodel
    CPOD_MATERIAL = 7,  // cmaterial
    CPOD_ANIM = 8,      // canim
    CPOD_SOUND = 9,     // csound
    CPOD_VOXMAP = 10,   // vorn_voxmap
    CPOD_SYNTH = 11,    // vorn_synth
    CPOD_FILE = 12,     // vorn_file (memory)
    CPOD_APP = 100,     // types from here up belong to the application
};

struct cpod {
    void **items;           // by slot
    cpod_item_type *types;  // by slot
    int32_t *order;         // slots by position: used first, then free
    int32_t *pos;           // positions by slot
    int32_t count;
    int32_t capacity;
    int32_t fixed;      // pea pod
    int32_t item_size;  // pea pod record size
    char name[32];
};

#define CPOD_SET_SIZE 256
typedef cpod *cpod_set[CPOD_SET_SIZE];

// Hooks (null until set).
typedef void (*vorn_destroy_item_func_t)(void *item, int type);
typedef int (*vorn_load_item_func_t)(vorn_file *f, cpod *pod, uint32_t chunk_id);
typedef void (*vorn_save_item_func_t)(vorn_file *f, cpod *pod, int slot);
extern vorn_destroy_item_func_t vorn_destroy_item_func;
extern vorn_load_item_func_t vorn_load_item_func;
extern vorn_save_item_func_t vorn_save_item_func;
void vorn_set_destroy_item_func(vorn_destroy_item_func_t f);
void vorn_set_load_item_func(vorn_load_item_func_t f);
void vorn_set_save_item_func(vorn_save_item_func_t f);

extern int vorn_pod_version;

// ---- pods -----------------------------------------------------------------
cpod *vorn_create_pod(int capacity);
cpod *vorn_create_pea_pod(int n, int record_size);
void vorn_destroy_pod(cpod *pod);
int cpod_add_item(cpod *pod, int type, void *item);
int cpod_get_free_item(cpod *pod);
// Null for a slot outside 0..capacity-1, a free slot or another type
// (type 0 matches any used slot).
void *cpod_get_item(cpod *pod, int slot, int type);
int cpod_get_item_index(cpod *pod, void *record);
void *cpod_first(cpod *pod);
void *cpod_next(cpod *pod, void *record);
void cpod_delete_item(cpod *pod, int slot);
void cpod_delete_item_soft(cpod *pod, int slot);
void cpod_clear(cpod *pod);
void cpod_set_size(cpod *pod, int capacity);

// ---- pod files ------------------------------------------------------------
// Chunk ids as the file holds them (first character in the low byte).
#define VORN_CHUNK_ID(a, b, c, d)                                                              \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
     ((uint32_t)(uint8_t)(d) << 24))

// Upper bound on any one item's data read from a pod file (outside input).
#define VORN_POD_MAX_ITEM_BYTES (256u << 20)

cpod *vorn_load_pod_file(const char *name, vorn_file *f);
int vorn_save_pod_file(const char *name, cpod *pod, vorn_file *f);
struct vorn_synth;
// Writes the synth as a "CSYN" pod chunk: the first 16 nodes, 8 parameters each.
void vorn_serialise_synth(vorn_synth *synth, vorn_file *file);
cpod *vorn_load_pod(const char *path);
// 0 on success, non-zero when the file cannot be made.
int vorn_save_pod(const char *path, cpod *pod);

// Reads a nested pod out of a file item (a memory stream holding a pod file)
// without disturbing its position. Null when it is no pod.
cpod *vorn_load_pod_from_file_item(vorn_file *item);

// ---- pod sets -------------------------------------------------------------
void cpod_set_init(cpod_set set);
void cpod_set_clear(cpod_set set);
int vorn_load_pod_set(const char *path, cpod_set set);
int vorn_load_pod_set_from_memory(const void *data, int length, cpod_set set);
int vorn_save_pod_set(const char *path, cpod_set set);
int vorn_load_pod_set_from_text_file(const char *path, cpod_set set);
