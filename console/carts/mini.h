#pragma once
// Compression of cart code for the 32 KB cart image.
#include <stddef.h>
#include <stdint.h>

// The compressed code form of a 32 KB cart image: ":c:\0", the decoded
// length (high byte first), two zero bytes, then the codes.
#define MINI_HEADER_SIZE 8
#define MINI_CODE_AREA 15360
// out must hold at least 2 * length + MINI_HEADER_SIZE bytes.
int compress_mini(const char *text, uint8_t *out, int length);
// Zeroes limit bytes of out and decodes at most limit characters from the
// block_size bytes at block; returns the decoded length, or 1 when the
// header's length exceeds limit. Malformed codes end the text early.
int decompress_mini(const uint8_t *block, size_t block_size, char *out, int limit);
int find_repeatable_block(const char *text, int pos, int length, int *out_offset);
int is_mini_block(const uint8_t *block, size_t block_size);
