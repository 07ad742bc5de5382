#pragma once
// cstore and reload against other cart files, embedded carts on the vdisk,
// raw ".bin" images and the "[cart]" hex text form.
#include <stddef.h>

struct zento_cart;
struct vorn_bitmap;

#define EMBEDDED_CART_MAX 64
#define CSTORE_FILES_MAX 256

struct embedded_cart_entry {
    char hash[41];
    char filename[256];
};
extern embedded_cart_entry hash_to_filename[EMBEDDED_CART_MAX];
extern int embedded_carts;

// 0, 2 when writing the file failed (or the existing file could not be read:
// it is never replaced by an empty cart), 3 after 256 different files.
int cstore_cart_partial(const char *file, int dest, int src, int len, int also_rom);
// 0, or 1 when the file cannot be read.
int reload_cart_partial(const char *file, int dest, int src, int len);
const char *get_sandboxed_cstore_filename(const char *name);
char *zento_prefix_with_cstore_path(const char *name, const char *prefix, char *out);
// 1 for a plain file name a cart may pass: not empty, no "..", no path
// separator, not absolute, within 255 bytes.
int zento_cart_file_name_ok(const char *name);
// A name of len bytes as a script passed it, or null when it holds a NUL
// byte: wherever C reads the name it would end there, and name another file.
const char *zento_whole_name(const char *name, size_t len);

void clear_embedded_carts();
void mount_embedded_cart(zento_cart *cart, const char *name);
const char *get_embedded_cart_hash_for_filename(const char *name);
const char *get_embedded_cart_filename_for_hash(const char *hash);

zento_cart *load_zento_cart_bin(const char *path);
zento_cart *load_zento_cart_hex(const char *path);
int convert_binary_file_to_hex(const char *src, const char *dst);
int convert_hex_to_binary_file(const char *text, const char *path);
// 1 when text has the "[cart]" ... "[/cart]" form with whole byte pairs.
int is_cart_hex_text(const char *text, size_t max_length);
void convert_bmp_to_bbs_code(vorn_bitmap *bitmap, char *out);
vorn_bitmap *convert_bbs_code_to_bmp(const char *text);
