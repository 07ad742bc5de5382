// The memory map behind peek and poke.
#include "console/machine/memory_map.h"

#include <cstring>

#include "console/carts/cart_types.h"
#include "console/carts/png_cart.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/vorn.h"

// ---- cart part (0x0000..0x42FF) -------------------------------------------

static inline int note_word(const zento_note *e) {
    // Pitch takes bits 0-5, waveform 6-8, volume 9-11, effect 12-14, custom 15. Pitch 24, waveform
    // 3, volume 5 give 24 + 192 + 2560 = 0x0AD8, so peek_cart returns 0xD8 for the even byte and
    // 0x0A for the odd one.
    return (e->pitch & 63) | ((e->waveform & 7) << 6) | ((e->volume & 7) << 9) | ((e->effect & 7) << 12) |
        (e->custom ? 0x8000 : 0);
}

// The regions are tested in ascending order, each test relying on the ones before it. The caller
// must already have limited a to the cart part, as zento_peek does.
static int peek_cart(zento_cart *cart, int a) {
    if (!cart) return 0;
    if (a < ZENTO_ADDR_MAP) {
        // The sheet keeps one pixel per byte while memory packs two, left pixel in the low nibble.
        // Address 0x41 is row 1, pixels 2 and 3; colours 7 and 12 there read as 0xC7.
        const uint8_t *row = cart->gfx->rows[a >> 6];
        int x = (a & 63) * 2;
        return ((row[x + 1] & 15) << 4) | (row[x] & 15);
    }
    if (a < ZENTO_ADDR_FLAGS) {
        a -= ZENTO_ADDR_MAP;
        return cart->map->rows[a >> 7][a & 127];
    }
    if (a < ZENTO_ADDR_MUSIC) return cart->sprite_flags[a - ZENTO_ADDR_FLAGS] & 255;
    if (a < ZENTO_ADDR_SFX) {
        a -= ZENTO_ADDR_MUSIC;
        int p = a >> 2, c = a & 3;
        // Bit 7 of a channel's byte is not stored with the channel: it is bit c of the pattern's
        // flags.
        return (cart->music[p][c] & 127) | (((cart->music_flags[p] >> c) & 1) << 7);
    }
    a -= ZENTO_ADDR_SFX;
    const zento_sfx *s = &cart->sfx[a / ZENTO_SFX_BYTES];
    int o = a % ZENTO_SFX_BYTES;
    if (o < 64) {
        int w = note_word(&s->notes[o >> 1]);
        return (o & 1) ? w >> 8 : w & 255;
    }
    switch (o) {
    case 64: return s->mode & 255;
    case 65: return s->speed & 255;
    case 66: return s->loop_start & 255;
    default: return s->loop_end & 255;
    }
}

// Inverse of peek_cart. b must be 0..255: the sheet's high nibble is taken as b >> 4 without a
// mask.
static void poke_cart(zento_cart *cart, int a, int b) {
    if (!cart) return;
    if (a < ZENTO_ADDR_MAP) {
        uint8_t *row = cart->gfx->rows[a >> 6];
        int x = (a & 63) * 2;
        row[x] = (uint8_t)(b & 15);
        row[x + 1] = (uint8_t)(b >> 4);
        // The lower half of the sheet is also map rows 32..63.
        if (a >= ZENTO_ADDR_GFX_SHARED) cart->map->rows[a >> 7][a & 127] = (uint8_t)b;
        return;
    }
    if (a < ZENTO_ADDR_FLAGS) {
        a -= ZENTO_ADDR_MAP;
        cart->map->rows[a >> 7][a & 127] = (uint8_t)b;
        return;
    }
    if (a < ZENTO_ADDR_MUSIC) {
        cart->sprite_flags[a - ZENTO_ADDR_FLAGS] = b;
        return;
    }
    if (a < ZENTO_ADDR_SFX) {
        a -= ZENTO_ADDR_MUSIC;
        int p = a >> 2, c = a & 3;
        // Patterns and sound effects: the audio thread reads them as it plays.
        zento_sound_store(&cart->music[p][c], b & 127);
        // Only bit c is replaced, so the flags of the other channels survive. Poking 0x85 to
        // channel 2 with flags 1 stores 5 as the channel's value and makes the flags 5.
        zento_sound_store(&cart->music_flags[p], (cart->music_flags[p] & ~(1 << c)) | (((b >> 7) & 1) << c));
        return;
    }
    a -= ZENTO_ADDR_SFX;
    zento_sfx *s = &cart->sfx[a / ZENTO_SFX_BYTES];
    int o = a % ZENTO_SFX_BYTES;
    if (o < 64) {
        zento_note *e = &s->notes[o >> 1];
        // The waveform straddles both bytes: its low two bits sit in the even byte, its top bit in
        // the odd one. Each write keeps the other's share, so the two bytes can be poked in either
        // order.
        if (!(o & 1)) {
            zento_sound_store(&e->pitch, b & 63);
            zento_sound_store(&e->waveform, (e->waveform & 4) | (b >> 6));
        } else {
            zento_sound_store(&e->waveform, (e->waveform & 3) | ((b & 1) << 2));
            zento_sound_store(&e->volume, (b >> 1) & 7);
            zento_sound_store(&e->effect, (b >> 4) & 7);
            // Holds 0 or 128, not 0 or 1; note_word tests it for non-zero.
            zento_sound_store(&e->custom, b & 128);
        }
        return;
    }
    switch (o) {
    case 64: s->mode = b; break;  // the editor's alone
    case 65: zento_sound_store(&s->speed, b); break;
    case 66: zento_sound_store(&s->loop_start, b); break;
    default: zento_sound_store(&s->loop_end, b); break;
    }
}

// ---- machine part (0x4300..0x7FFF) ----------------------------------------

static int peek_draw_state(zento_machine *ps, int a) {
    const zento_draw_state *d = &ps->draw_state;
    int i = a - ZENTO_ADDR_DRAW_STATE;
    if (i < 16) return d->draw_pal[i] & 255;
    if (i < 32) return d->screen_pal[i - 16] & 255;
    switch (a) {
    case 0x5F20: return d->clip_x0 & 255;
    case 0x5F21: return d->clip_y0 & 255;
    case 0x5F22: return d->clip_x1 & 255;
    case 0x5F23: return d->clip_y1 & 255;
    case 0x5F25: return d->pen & 255;
    case 0x5F26: return d->cursor_x & 255;
    case 0x5F27: return d->cursor_y & 255;
    // The camera reads as a 16-bit two's complement value, low byte first: -20 gives 0xEC, then
    // 0xFF.
    case 0x5F28: return d->camera_x & 255;
    case 0x5F29: return (d->camera_x >> 8) & 255;
    case 0x5F2A: return d->camera_y & 255;
    case 0x5F2B: return (d->camera_y >> 8) & 255;
    case 0x5F2C: return d->screen_mode & 255;
    case 0x5F31: return d->fill_pattern & 255;
    case 0x5F32: return (d->fill_pattern >> 8) & 255;
    case 0x5F33: return (d->fill_pattern >> 16) & 255;
    case 0x5F40:
    case 0x5F41:
    case 0x5F42:
    // Relaxed order is enough, since each word stands alone. poke_draw_state keeps four bits, so
    // poking 0x1F reads back as 0x0F.
    case 0x5F43: return __atomic_load_n(&ps->audio_fx[a - 0x5F40], __ATOMIC_RELAXED) & 255;
    default: return ps->ram_shadow[a];
    }
}

// Copies the whole clip rectangle to the screen bitmap, which keeps its own. Without a screen only
// the draw state changes.
static void apply_clip(zento_machine *ps) {
    const zento_draw_state *d = &ps->draw_state;
    if (ps->screen) vorn_set_clip(ps->screen, d->clip_x0, d->clip_y0, d->clip_x1, d->clip_y1);
}

// The high byte is sign-extended so that negative positions work. From 0, poking high 0xFF gives
// -256 and then low 0xEC gives -20; the reverse order ends at the same value.
static void set_camera_byte(int *camera, int high, int b) {
    if (high)
        *camera = (int)(int8_t)b * 256 + (*camera & 255);
    else
        *camera = (*camera & ~255) | b;
}

static void poke_draw_state(zento_machine *ps, int a, int b) {
    zento_draw_state *d = &ps->draw_state;
    int i = a - ZENTO_ADDR_DRAW_STATE;
    if (i < 16) {
        d->draw_pal[i] = b;
        return;
    }
    if (i < 32) {
        d->screen_pal[i - 16] = b;
        return;
    }
    switch (a) {
    case 0x5F20:
        d->clip_x0 = b;
        apply_clip(ps);
        break;
    case 0x5F21:
        d->clip_y0 = b;
        apply_clip(ps);
        break;
    case 0x5F22:
        d->clip_x1 = b;
        apply_clip(ps);
        break;
    case 0x5F23:
        d->clip_y1 = b;
        apply_clip(ps);
        break;
    case 0x5F25: d->pen = b; break;
    case 0x5F26: d->cursor_x = b; break;
    case 0x5F27: d->cursor_y = b; break;
    case 0x5F28: set_camera_byte(&d->camera_x, 0, b); break;
    case 0x5F29: set_camera_byte(&d->camera_x, 1, b); break;
    case 0x5F2A: set_camera_byte(&d->camera_y, 0, b); break;
    case 0x5F2B: set_camera_byte(&d->camera_y, 1, b); break;
    case 0x5F2C: d->screen_mode = b; break;
    case 0x5F31:
    case 0x5F32:
    case 0x5F33: {
        // The address selects the byte to replace: with pattern 0x1A5A5, poking 0x3C at 0x5F32
        // shifts by 8 and leaves 0x13CA5.
        int shift = (a - 0x5F31) * 8;
        d->fill_pattern = (d->fill_pattern & ~(255 << shift)) | (b << shift);
        break;
    }
    case 0x5F40:
    case 0x5F41:
    case 0x5F42:
    case 0x5F43:
        // The audio thread reads these words while it mixes.
        __atomic_store_n(&ps->audio_fx[a - 0x5F40], b & 15, __ATOMIC_RELAXED);
        break;
    default: break;  // ram_shadow only
    }
}

int zento_peek(zento_machine *ps, zento_cart *cart, int addr) {
    // The cast makes negative addresses huge, so one test covers both ends. A bad read quietly
    // gives 0, whereas zento_poke records a runtime error.
    if ((unsigned)addr >= ZENTO_ADDR_END) return 0;
    if (addr < ZENTO_ADDR_USER) return peek_cart(cart, addr);
    if (!ps) return 0;
    if (addr < ZENTO_ADDR_SAVE_DATA) return ps->ram_shadow[addr];
    if (addr < ZENTO_ADDR_DRAW_STATE) {
        int i = addr - ZENTO_ADDR_SAVE_DATA;
        // Save data is little-endian within each int: offset 6 is byte 2 of save_data[1], so
        // 0x11223344 there reads as 0x22.
        return ((uint32_t)ps->save_data[i >> 2] >> ((i & 3) * 8)) & 255;
    }
    if (addr < ZENTO_ADDR_GPIO) return peek_draw_state(ps, addr);
    if (addr < ZENTO_ADDR_SCREEN) return ps->ram_shadow[addr];
    if (!ps->screen) return 0;
    // Read from the bitmap, not ram_shadow, because drawing changes pixels without going through
    // zento_poke. Packing is the same as for the sprite sheet.
    int i = addr - ZENTO_ADDR_SCREEN;
    const uint8_t *row = ps->screen->rows[i >> 6];
    int x = (i & 63) * 2;
    return ((row[x + 1] & 15) << 4) | (row[x] & 15);
}

void zento_poke(zento_machine *ps, zento_cart *cart, int addr, int value) {
    if ((unsigned)addr >= ZENTO_ADDR_END) {
        zento_runtime_error("bad memory access");
        return;
    }
    int b = value & 255;
    // Done before routing, so user memory, GPIO and unassigned draw-state addresses need no
    // further store. A null machine leaves only the cart part writable, which zento_cstore relies
    // on.
    if (ps) ps->ram_shadow[addr] = (uint8_t)b;
    if (addr < ZENTO_ADDR_USER) {
        poke_cart(cart, addr, b);
        return;
    }
    if (!ps || addr < ZENTO_ADDR_SAVE_DATA) return;
    if (addr < ZENTO_ADDR_DRAW_STATE) {
        // While the reset glitch runs, save data is neither changed nor marked dirty. The byte is
        // already in ram_shadow, but zento_peek reads this range from save_data, so the refused
        // write stays invisible.
        if (ps->reset_glitch_step > 0) return;
        int i = addr - ZENTO_ADDR_SAVE_DATA;
        int shift = (i & 3) * 8;
        uint32_t w = (uint32_t)ps->save_data[i >> 2];
        // Unsigned arithmetic, because a byte of 128 or more shifted by 24 would not fit an int.
        w = (w & ~(255u << shift)) | ((uint32_t)b << shift);
        ps->save_data[i >> 2] = (int)w;
        ps->save_data_dirty = 1;
        return;
    }
    if (addr < ZENTO_ADDR_GPIO) {
        poke_draw_state(ps, addr, b);
        return;
    }
    if (addr < ZENTO_ADDR_SCREEN || !ps->screen) return;
    int i = addr - ZENTO_ADDR_SCREEN;
    uint8_t *row = ps->screen->rows[i >> 6];
    int x = (i & 63) * 2;
    row[x] = (uint8_t)(b & 15);
    row[x + 1] = (uint8_t)(b >> 4);
}

void zento_memset(zento_machine *ps, zento_cart *cart, int dst, int value, int len) {
    if (len < 1 || len > 32767) return;
    // Going through zento_poke keeps the side effects, such as clip updates and the dirty mark.
    for (int i = 0; i < len; i++) zento_poke(ps, cart, dst + i, value);
}

void zento_memcpy(zento_machine *ps, zento_cart *cart, int dst, int src, int len) {
    if (len > 32767 || len <= 0) return;
    // The direction protects overlapping ranges: copying up by one address from the front would
    // read bytes already overwritten, so that case runs from the end.
    if (dst < src) {
        for (int i = 0; i < len; i++) zento_poke(ps, cart, dst + i, zento_peek(ps, cart, src + i));
    } else {
        for (int i = len - 1; i >= 0; i--) zento_poke(ps, cart, dst + i, zento_peek(ps, cart, src + i));
    }
}

void zento_reload(zento_machine *ps, zento_cart *cart, int dst, int src, int len) {
    if (len > 32767) return;
    // The source is the loaded cart, not the running one. With a null machine, source addresses
    // past the cart part read as 0.
    for (int i = 0; i < len; i++) zento_poke(ps, cart, dst + i, zento_peek(nullptr, pitem, src + i));
    if (ps && ps->last_cstore_file[0]) {
        ps->last_cstore_file[0] = 0;
        ps->hold_frames = 30;
    }
}

int zento_cstore(zento_machine *ps, zento_cart *cart, int dst, int src, int len) {
    // An oversized length copies nothing, yet the cart is still saved and the result is 0.
    if (len > 32767) len = 0;
    // The reverse of zento_reload: reads the running cart and machine, writes only the cart part
    // of the given cart. Without a file name the change stays in memory and the result is 0.
    for (int i = 0; i < len; i++) zento_poke(nullptr, cart, dst + i, zento_peek(ps, pstate.live_cart, src + i));
    int result = 0;
    const char *file = pstate.cart_file_name;
    if (file[0]) {
        int failed = strstr(file, ".png") ? save_zento_cart_png(cart, file) : vorn_save_zento_cart(cart, file);
        if (!failed) result = len;
    }
    pstate.last_cstore_file[0] = 0;
    // Adds 30 frames but never ends above 60: 10 becomes 40, 45 becomes 60.
    pstate.hold_frames = pstate.hold_frames <= 30 ? pstate.hold_frames + 30 : 60;
    return result;
}

// The index wraps at 128, so 130 reads pin 2. These are the same bytes peek and poke see in the
// GPIO range.
int gpio_read(int i) { return pstate.ram_shadow[ZENTO_ADDR_GPIO + (i & 127)]; }

void gpio_write(int i, int v) { pstate.ram_shadow[ZENTO_ADDR_GPIO + (i & 127)] = (uint8_t)v; }

void gpio_open() {}
void gpio_close() {}

// ---- memory-block store ----------------------------------------------------

#define MEMBLOCK_ENTRIES 16384

// Each entry owns its data; entry 0 is the newest block and the one poke_memblock writes.
struct memblock_entry {
    uint8_t *data;
    int size;
    int in_use;
};

static memblock_entry memblocks[MEMBLOCK_ENTRIES];
static int memblock_count;
static uint8_t *super_memblock;

void allocate_user_memblock(int n) {
    if (memblocks[0].in_use || n < 1) return;
    // Freed before the shift, which overwrites this entry and with it the table's pointer to the
    // block.
    vorn_free(memblocks[MEMBLOCK_ENTRIES - 1].data);
    memmove(&memblocks[1], &memblocks[0], sizeof(memblock_entry) * (MEMBLOCK_ENTRIES - 1));
    memblocks[0].data = (uint8_t *)vorn_malloc(n);
    memset(memblocks[0].data, 0, n);
    memblocks[0].size = n;
    memblocks[0].in_use = 1;
    if (memblock_count < MEMBLOCK_ENTRIES) memblock_count++;
}

void poke_memblock(int a, int v) {
    if (!memblocks[0].in_use) return;
    // For a power-of-two size the mask wraps the address: with 256 bytes, 300 lands on 44.
    memblocks[0].data[a & (memblocks[0].size - 1)] = (uint8_t)v;
}

// Builds a flat snapshot of the blocks, newest first, for peek_memblock. Later poke_memblock
// writes show there only after another call; the buffer is allocated once and reused.
void generate_super_memblocks() {
    if (!super_memblock) super_memblock = (uint8_t *)vorn_malloc(ZENTO_ADDR_END);
    memset(super_memblock, 0, ZENTO_ADDR_END);
    int at = 0;
    for (int i = 0; i < memblock_count && at < ZENTO_ADDR_END; i++) {
        if (!memblocks[i].data) continue;
        int n = memblocks[i].size;
        // The block that crosses the end is cut: at 0x7000, a block of 0x2000 bytes contributes
        // 0x1000.
        if (n > ZENTO_ADDR_END - at) n = ZENTO_ADDR_END - at;
        memcpy(super_memblock + at, memblocks[i].data, n);
        at += n;
    }
}

// Gives 0 until generate_super_memblocks has run once.
int peek_memblock(int a) { return super_memblock ? super_memblock[a & 0x7FFF] : 0; }

void visualize_memblocks() {}
