#pragma once
// The cart record's files and digests; the record itself lives with the
// synthesizer that reads it (sound/cart_records.h).
#include <cstdint>

#include "sound/cart_records.h"

struct vorn_bitmap;
struct vorn_file;

// Size of the code buffer: 65,536 characters the console allows, a NUL and
// one spare byte.
#define ZENTO_CODE_BUFFER_SIZE 65538
// Longest code text a file can bring in.
#define ZENTO_CODE_FILE_MAX 65535
#define ZENTO_CART_VERSION 14

zento_cart *vorn_create_zento_cart();
void vorn_destroy_zento_cart(zento_cart *cart);

int vorn_save_zento_cart_to_file(zento_cart *cart, vorn_file *file);
int vorn_save_zento_cart(zento_cart *cart, const char *path);
zento_cart *vorn_load_zento_cart_from_file(vorn_file *file);
zento_cart *vorn_load_zento_cart(const char *path);

int hexchar2int(int c);
int vorn_determine_cart_version(zento_cart *cart);

// Cart hash: 40 lower-case hex digits and a NUL into out (41 bytes).
int hash_cart(zento_cart *cart, char *out);
