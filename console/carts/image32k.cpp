// The 32 KB cart image: a cart packed into it and read back, and the cart hash taken over it.
#include "console/carts/image32k.h"

#include <stdlib.h>
#include <string.h>

#include "console/carts/cart_types.h"
#include "console/carts/mini.h"
#include "console/machine/memory_map.h"
#include "framework/image.h"
#include "framework/memory.h"

#define SCRATCH_SIZE 0x40000

int save_zento_cart_32k(zento_cart *cart, uint8_t *block) {
    memset(block, 0, CART_32K_SIZE);
    for (int a = 0; a < CART_32K_CODE_AT; a++) block[a] = (uint8_t)zento_peek(nullptr, cart, a);
    const char *code = cart->code ? cart->code : "";
    int length = (int)strnlen(code, ZENTO_CODE_BUFFER_SIZE);
    uint8_t *scratch = (uint8_t *)vorn_malloc(SCRATCH_SIZE);
    if (!scratch) return 1;
    int n = compress_mini(code, scratch, length);
    int result = 1;
    if (n <= CART_32K_CODE_SIZE) {
        memcpy(block + CART_32K_CODE_AT, scratch, (size_t)n);
        result = 0;
    }
    vorn_free(scratch);
    return result;
}

int load_zento_cart_32k(zento_cart *cart, const uint8_t *block) {
    for (int a = 0; a < CART_32K_CODE_AT; a++) zento_poke(nullptr, cart, a, block[a]);
    if (!cart->code) {
        cart->code = (char *)vorn_malloc(ZENTO_CODE_BUFFER_SIZE);
        if (!cart->code) return 1;
        memset(cart->code, 0, ZENTO_CODE_BUFFER_SIZE);
    }
    const uint8_t *code = block + CART_32K_CODE_AT;
    if (is_mini_block(code, CART_32K_CODE_SIZE)) {
        // Only the whole ":c:\0" header marks compressed code: raw text that merely
        // begins with ":" stays text. The limit keeps the buffer's last byte as
        // the terminator.
        decompress_mini(code, CART_32K_CODE_SIZE, cart->code, ZENTO_CODE_BUFFER_SIZE - 1);
    } else {
        memset(cart->code, 0, ZENTO_CODE_BUFFER_SIZE);
        memcpy(cart->code, code, strnlen((const char *)code, CART_32K_CODE_SIZE));
    }
    return 0;
}

int hash_cart(zento_cart *cart, char *out) {
    memset(out, '0', 40);
    out[40] = 0;
    uint8_t *block = (uint8_t *)vorn_malloc(CART_32K_SIZE);
    if (!block) return 0;
    if (save_zento_cart_32k(cart, block) == 0) {
        vorn_sha1(block, CART_32K_SIZE, out);
    } else if (cart->code) {
        // too big to pack: stand the code's own digest in for it
        char digest[41];
        vorn_sha1(cart->code, strnlen(cart->code, ZENTO_CODE_BUFFER_SIZE), digest);
        char *own = cart->code;
        cart->code = digest;
        if (save_zento_cart_32k(cart, block) == 0) vorn_sha1(block, CART_32K_SIZE, out);
        cart->code = own;
    }
    out[40] = 0;
    vorn_free(block);
    return 0;
}
