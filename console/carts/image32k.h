#pragma once
// The 32 KB cart image: the cart's memory 0x0000..0x42FF, then its code, as a
// compressed block when that is shorter.
#include <stdint.h>

struct zento_cart;

#define CART_32K_SIZE 0x8000
#define CART_32K_CODE_AT 0x4300
#define CART_32K_CODE_SIZE 15360

typedef uint8_t cart_32k_block[CART_32K_SIZE];

// 0, or 1 when the code does not fit (the block then holds no code).
int save_zento_cart_32k(zento_cart *cart, uint8_t *block);
int load_zento_cart_32k(zento_cart *cart, const uint8_t *block);
