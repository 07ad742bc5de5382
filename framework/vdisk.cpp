// The vdisk: named memory files that vorn_fopen falls back on for reading.
#include <string.h>

#include "framework/stream.h"

cbuffer *vdisk_file[VDISK_MAX_FILES];
int vdisk_files = 0;

int vdisk_file_owned(vorn_file *f) {
    if (!f || !f->vdisk) return 0;
    for (int i = 0; i < vdisk_files; i++)
        if (vdisk_file[i] == f) return 1;
    return 0;
}

vorn_file *vorn_fopen_vdisk(const char *path, const char *mode) {
    if (!path || !mode) return nullptr;
    char name[1024], ext[1024], key[1024];
    vorn_split_filename(path, nullptr, name, ext);
    // Keys longer than an entry's name would alias each other: refuse them.
    if (strlen(name) + strlen(ext) >= sizeof vdisk_file[0]->name) return nullptr;
    strcpy(key, name);
    strcat(key, ext);
    cbuffer *found = nullptr;
    for (int i = 0; i < vdisk_files; i++)
        if (strcmp(vdisk_file[i]->name, key) == 0) {
            found = vdisk_file[i];
            break;
        }
    if (mode[0] == 'r') {
        if (found) found->pos = 0;
        return found;
    }
    if (mode[0] != 'w') return nullptr;
    if (found) {
        // Truncated in place; the bytes past the new length must read zero.
        if (found->capacity) memset(found->data, 0, (size_t)found->capacity);
        found->length = 0;
        found->pos = 0;
        return found;
    }
    if (vdisk_files >= VDISK_MAX_FILES) return nullptr;
    cbuffer *b = vorn_create_buffer(0);
    if (!b) return nullptr;
    b->vdisk = 1;
    strcpy(b->name, key);
    vdisk_file[vdisk_files++] = b;
    return b;
}
