#pragma once
// PNG carts: a 160x205 cartridge picture whose colour bytes carry the cart's
// 32 KB image in their two lowest bits.

struct zento_cart;
struct vorn_file;
struct vorn_bitmap;

#define PNG_CART_WIDTH 160
#define PNG_CART_HEIGHT 205
#define PNG_CART_DATA_SIZE 32773
#define PNG_CART_VERSION 14

zento_cart *load_zento_cart_png_from_file(vorn_file *file);
zento_cart *load_zento_cart_png(const char *path);
// 0, or 1 when the code does not fit or the file could not be written.
int save_zento_cart_png(zento_cart *cart, const char *path);
void draw_cart_comment(vorn_bitmap *bitmap, const char *text, int x, int y);
int get_platform_char(void);

// Reads the data bytes out of a 160x205 32-bit picture.
void png_cart_read_bytes(const vorn_bitmap *picture, unsigned char *data, int count);

// create_label_from_file: with the cart browser's labels (console/browser/kurio.h).
