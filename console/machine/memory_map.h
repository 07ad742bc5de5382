#pragma once
// The machine's 32 KB address space, 0x0000..0x7FFF, translated byte by byte
// to and from the cart record, the machine state and the screen bitmap.
#include <stdint.h>

struct zento_machine;
struct zento_cart;

#define ZENTO_ADDR_GFX 0x0000
#define ZENTO_ADDR_GFX_SHARED 0x1000  // sprite rows 64..127 = map rows 32..63
#define ZENTO_ADDR_MAP 0x2000
#define ZENTO_ADDR_FLAGS 0x3000
#define ZENTO_ADDR_MUSIC 0x3100
#define ZENTO_ADDR_SFX 0x3200
#define ZENTO_ADDR_USER 0x4300
#define ZENTO_ADDR_SAVE_DATA 0x5E00
#define ZENTO_ADDR_DRAW_STATE 0x5F00
#define ZENTO_ADDR_GPIO 0x5F80
#define ZENTO_ADDR_SCREEN 0x6000
#define ZENTO_ADDR_END 0x8000
#define ZENTO_SFX_BYTES 68

// ps: the machine (pstate) or null to address the cart alone, in which case
// everything from 0x4300 up reads 0 and ignores writes.
int zento_peek(zento_machine *ps, zento_cart *cart, int addr);
// Outside 0..0x7FFF raises "bad memory access" and writes nothing.
void zento_poke(zento_machine *ps, zento_cart *cart, int addr, int value);
void zento_memset(zento_machine *ps, zento_cart *cart, int dst, int value, int len);
void zento_memcpy(zento_machine *ps, zento_cart *cart, int dst, int src, int len);
// Copies from the loaded cart (pitem) into the given cart and machine.
void zento_reload(zento_machine *ps, zento_cart *cart, int dst, int src, int len);
// Copies from the live cart and machine into the given cart, then saves that
// cart to the machine's cart file. Returns len, or 0 when there is no file or
// the save failed.
int zento_cstore(zento_machine *ps, zento_cart *cart, int dst, int src, int len);

int gpio_read(int i);
void gpio_write(int i, int v);
void gpio_open();
void gpio_close();

// The memory-block store (no caller in this system).
void allocate_user_memblock(int n);
void poke_memblock(int a, int v);
void generate_super_memblocks();
int peek_memblock(int a);
void visualize_memblocks();
