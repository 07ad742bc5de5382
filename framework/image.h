#pragma once
// Image files: PNG (through LodePNG), uncompressed TGA and 24-bit BMP, and
// the SHA-1 digest as text.
#include <stddef.h>
#include <stdint.h>

#include "framework/graphics/bitmap.h"
#include "framework/graphics/palette.h"
#include "framework/stream.h"

#define VORN_PNG_MAX_SIDE 8192

vorn_bitmap *vorn_load_png(const char *path);
vorn_bitmap *vorn_load_png_from_file(vorn_file *file);
// Decodes a PNG held in memory into a new 32-bit bitmap; null when it is not a
// PNG or a side is 0 or above 8192 (checked before any pixel is decoded).
vorn_bitmap *vorn_load_png_from_memory(const uint8_t *data, size_t size);
// Pictures of a known size: the width and height are read from the file's
// header first, and only a picture of exactly that size is decoded, so a
// small file that claims a huge picture costs nothing. error (may be null):
// 0 read, 1 not a PNG (or no file), 2 a PNG of another size.
vorn_bitmap *vorn_load_png_sized(const char *path, int width, int height, int *error);
vorn_bitmap *vorn_load_png_from_file_sized(vorn_file *file, int width, int height, int *error);
// The size in a PNG file's header, nothing decoded; 0, or 1 when the file has
// no PNG header. The file is left at its start.
int vorn_png_file_size(vorn_file *file, int *width, int *height);
unsigned LodePNG_decode_vorn_file(uint8_t **out, unsigned *w, unsigned *h, vorn_file *file, int colour_type,
                                  int bit_depth);
unsigned LodePNG_decode32_vorn_file(uint8_t **out, unsigned *w, unsigned *h, vorn_file *file);
// 0 when the file was written whole; non-zero otherwise (nothing is left
// half-written: the picture goes to a temporary file renamed into place).
int vorn_save_png(const char *path, vorn_bitmap *bitmap);

int vorn_save_tga(const char *path, vorn_bitmap *bitmap);
vorn_bitmap *vorn_load_tga(const char *path);
rgb_palette *get_tga_palette(void);
int vorn_save_bmp(const char *path, vorn_bitmap *bitmap);
vorn_bitmap *vorn_load_bmp(const char *path);
vorn_bitmap *vorn_load_image(const char *path);

// 40 lower-case hex digits and a zero into text (41 bytes); returns 1.
int vorn_sha1(const void *data, size_t length, char *text);
