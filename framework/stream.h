#pragma once
// Streams over disk files and memory blocks, growable memory buffers, the
// in-memory file table (vdisk) and the small file-format helpers.
#include <stdint.h>
#include <stdio.h>

enum { VORN_FILE_DISK = 0, VORN_FILE_MEMORY = 1 };

struct vorn_file {
    int32_t kind;      // VORN_FILE_DISK or VORN_FILE_MEMORY
    int32_t vdisk;     // 1 for a vdisk entry
    FILE *handle;      // disk
    uint8_t *data;     // memory
    int32_t length;    // valid bytes (memory)
    int32_t pos;       // next read or write (memory)
    char name[64];     // vdisk key
    int32_t capacity;  // 0 = borrowed data; else owned vorn_malloc block
};
// A memory stream that owns its data; bytes past length are always zero.
typedef vorn_file cbuffer;

#define VDISK_MAX_FILES 512
extern cbuffer *vdisk_file[VDISK_MAX_FILES];
extern int vdisk_files;

// ---- opening and closing --------------------------------------------------
// Read modes open regular files only: a FIFO or device would block or never
// end, a folder reads nothing.
vorn_file *vorn_fopen(const char *path, const char *mode);
// fopen for reading that refuses what is not a regular file (null, errno set).
FILE *vorn_fopen_regular(const char *path, const char *mode);
// fopen for writing or appending ("w", "a", with "b", "+" or "x") that refuses
// what is not, or does not become, a regular file: null, errno set, and a
// line in the log. An open of a FIFO would wait for a reader.
FILE *vorn_fopen_write_regular(const char *path, const char *mode);
vorn_file *vorn_fopen_memory(void *data, int length);
vorn_file *vorn_fopen_vdisk(const char *path, const char *mode);
void vorn_fclose(vorn_file *f);
int vdisk_file_owned(vorn_file *f);
cbuffer *vorn_create_buffer(int capacity);
void vorn_destroy_buffer(cbuffer *b);

// ---- reading and writing --------------------------------------------------
// Memory streams: byte counts; disk: item counts (standard I/O results).
int vorn_fwrite(const void *src, int size, int count, vorn_file *f);
int vorn_fread(void *dest, int size, int count, vorn_file *f);
int vorn_fgetc(vorn_file *f);
int vorn_feof(vorn_file *f);
int vorn_fseek(vorn_file *f, int offset, int whence);
int vorn_copy_file(const char *src_path, const char *dest_path);

// ---- writing a whole file beside and renaming it -------------------------
// Opens "<path>.tmp" for writing (mode "wb" or "w"); tmp receives its name.
// A kill or a failed write then leaves the old file at path whole, and a
// stale half file of an earlier kill is simply written over.
vorn_file *vorn_fopen_beside(const char *path, const char *mode, char *tmp, size_t tmp_size);
// Flushes f, syncs it to the disk and closes it; when ok and every write
// went through, renames tmp over path and answers 0, else removes tmp and
// answers 1.
int vorn_fclose_beside(vorn_file *f, const char *tmp, const char *path, int ok);
// Writes size bytes to path in that way: 0 on success.
int vorn_write_file_beside(const char *path, const void *data, size_t size);

char *vorn_fgets_sensitive(char *buf, int size, vorn_file *f);
// The same, but only while a byte is left: null at the end of the data for a
// disk file as for a memory stream, so that a disk file gives no empty line
// past its final line break and every line read was in the data.
char *vorn_fgets_line(char *buf, int size, vorn_file *f);
char *vorn_fgets(char *buf, int size, vorn_file *f);

// ---- typed little-endian values -------------------------------------------
int vorn_fwrite_uint8(uint8_t v, vorn_file *f);
int vorn_fwrite_int8(int8_t v, vorn_file *f);
int vorn_fwrite_uint16(uint16_t v, vorn_file *f);
int vorn_fwrite_int16(int16_t v, vorn_file *f);
int vorn_fwrite_uint32(uint32_t v, vorn_file *f);
int vorn_fwrite_int32(int32_t v, vorn_file *f);
int vorn_fwrite_float(float v, vorn_file *f);
int vorn_fwrite_int16s(const int16_t *v, int count, vorn_file *f);
int vorn_fwrite_int32s(const int32_t *v, int count, vorn_file *f);
uint8_t vorn_fread_uint8(vorn_file *f);
int8_t vorn_fread_int8(vorn_file *f);
uint16_t vorn_fread_uint16(vorn_file *f);
int16_t vorn_fread_int16(vorn_file *f);
uint32_t vorn_fread_uint32(vorn_file *f);
int32_t vorn_fread_int32(vorn_file *f);
float vorn_fread_float(vorn_file *f);
int vorn_fread_int16s(int16_t *v, int count, vorn_file *f);
int vorn_fread_int32s(int32_t *v, int count, vorn_file *f);

// ---- formatted text (1,024-byte buffer; longer texts are cut) --------------
int vorn_fprintf_1d(vorn_file *f, const char *fmt, int v);
int vorn_fprintf_1s(vorn_file *f, const char *fmt, const char *s);
int vorn_fprintf_4x(vorn_file *f, const char *fmt, int a, int b, int c, int d);

// ---- LZ4 blocks -----------------------------------------------------------
// Packed size (u32) then the packed bytes; returns the packed size.
int vorn_fwrite_lz4(const void *src, int size, vorn_file *f);
// Returns the unpacked size, negative for damaged data.
int vorn_fread_lz4(void *dest, int capacity, vorn_file *f);

// ---- cbuffer --------------------------------------------------------------
int vorn_allocate_buffer_size(cbuffer *b, int n);
uint8_t *cbuffer_add_uint8(cbuffer *b, uint8_t byte);
void *cbuffer_add_data(cbuffer *b, const void *data, int n);
char *cbuffer_add_string(cbuffer *b, const char *text);
// 0 past the length.
uint8_t cbuffer_get_uint8(cbuffer *b);

// ---- file names (outputs hold 1,024 bytes) --------------------------------
void vorn_split_filename(const char *path, char *dir, char *name, char *ext);
char *vorn_get_filename_extension(const char *path, char *out);
// Returns out; a result that does not fit 1,024 bytes leaves out empty and
// returns null.
char *vorn_resolve_filename(const char *path, char *out);
int vorn_unroll_filename(const char *path, char *out);
void vorn_fix_backslashes(char *path);
// Copy without leading and trailing blanks (bytes <= 32 as signed char),
// valid until the next call.
char *vorn_trim(const char *text);

// ---- other helpers --------------------------------------------------------
uint32_t vorn_fix_uint32(uint32_t v);
int32_t vorn_fix_int32(int32_t v);
uint32_t vorn_fix_uint16(uint16_t v);
int32_t vorn_fix_int16(int16_t v);
int vorn_int6_to_ascii(int code);
int vorn_ascii_to_int6(int c);
int vorn_compress(const uint8_t *in, size_t size, uint8_t **out, size_t *out_size);
int vorn_decompress(const uint8_t *in, size_t size, uint8_t **out, size_t *out_size);
void vorn_set_zlib_window_size(int size);
