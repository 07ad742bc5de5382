// The memory map: address ranges, nibble orders and the draw state in memory.
#include <gtest/gtest.h>

#include <cstring>

#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "console/machine/memory_map.h"
#include "framework/vorn.h"

namespace {

// Gives each test a zeroed machine with an 8-bit 128 by 128 screen and a new cart, and sends peek
// and poke through both. Tests write through memory and read the records, or the other way round.
class MemoryMap : public ::testing::Test {
  protected:
    zento_cart *cart = nullptr;
    void SetUp() override {
        // Clearing comes first, because it would also wipe the screen and cart pointers set below.
        memset(&pstate, 0, sizeof pstate);
        pstate.screen = vorn_create_bitmap(128, 128, 8);
        cart = vorn_create_zento_cart();
        pstate.live_cart = cart;
    }
    void TearDown() override {
        vorn_destroy_zento_cart(cart);
        vorn_destroy_bitmap(pstate.screen);
        // The screen and cart have just been destroyed, so zeroing the state also removes the
        // pointers to them.
        memset(&pstate, 0, sizeof pstate);
    }
    int peek(int a) { return zento_peek(&pstate, cart, a); }
    void poke(int a, int v) { zento_poke(&pstate, cart, a, v); }
};

}  // namespace

// A sheet row takes 64 bytes, with the left pixel in the low nibble, so 0x1000 is row 64 and 0x21
// gives pixels 1 and 2. The same byte is also a whole map cell, in row 32, where the shared half
// of the map begins.
TEST_F(MemoryMap, SharedSpriteAndMapHalf) {
    poke(0x1000, 0x21);
    EXPECT_EQ(1, cart->gfx->rows[64][0]);
    EXPECT_EQ(2, cart->gfx->rows[64][1]);
    EXPECT_EQ(0x21, cart->map->rows[32][0]);
    EXPECT_EQ(0x21, peek(0x1000));
    // Last byte of the shared half: sheet row 127, map cell (127, 63).
    poke(0x1FFF, 0xF3);
    EXPECT_EQ(3, cart->gfx->rows[127][126]);
    EXPECT_EQ(15, cart->gfx->rows[127][127]);
    EXPECT_EQ(0xF3, cart->map->rows[63][127]);
    // The upper half touches the sheet only.
    poke(0x0FFF, 0x12);
    EXPECT_EQ(2, cart->gfx->rows[63][126]);
    EXPECT_EQ(0, cart->map->rows[31][127]);
}

TEST_F(MemoryMap, MapFlagsAndMusic) {
    // 5 * 128 + 7 is 647, or 0x287, which is why the read below uses 0x2287.
    poke(0x2000 + 5 * 128 + 7, 0x99);
    EXPECT_EQ(0x99, cart->map->rows[5][7]);
    EXPECT_EQ(0x99, peek(0x2287));
    poke(0x30FF, 0x81);
    EXPECT_EQ(0x81, cart->sprite_flags[255]);
    cart->sprite_flags[3] = 0x1ff;  // only the low byte is memory
    EXPECT_EQ(0xff, peek(0x3003));

    EXPECT_EQ(0x41, peek(0x3100));  // new cart: channel 0 off, no flags
    // The low seven bits go to the channel, so 0xC1 stores 0x41. Bit 7 goes to the pattern's
    // flags, at the bit of its channel: channel 0 sets 1 and channel 2 sets 4. Reading joins them
    // again.
    poke(0x3100, 0xC1);
    EXPECT_EQ(0x41, cart->music[0][0]);
    EXPECT_EQ(1, cart->music_flags[0]);
    EXPECT_EQ(0xC1, peek(0x3100));
    poke(0x3100 + 4 * 63 + 2, 0x85);  // pattern 63 channel 2, stop flag
    EXPECT_EQ(5, cart->music[63][2]);
    EXPECT_EQ(4, cart->music_flags[63]);
    // Writing the channel without bit 7 must clear its flag as well, not only leave it unset.
    poke(0x3100 + 4 * 63 + 2, 0x05);
    EXPECT_EQ(0, cart->music_flags[63]);
}

TEST_F(MemoryMap, SoundEffectBytes) {
    // Each effect takes 68 bytes: 32 notes of two bytes, then mode, speed, loop start and loop end
    // at offsets 64 to 67.
    int base = 0x3200 + 68 * 2;  // sfx 2
    poke(base + 2, 0xC5);        // note 1, low byte: pitch 5, waveform bits 0-1 = 3
    // 0xBB is 1 011 101 1 in binary: custom on, effect 3, volume 5, and waveform bit 2, which adds
    // 4 to the 3 from the low byte and makes 7.
    poke(base + 3, 0xBB);        // high byte: waveform bit 2, volume 5, effect 3, custom
    const zento_note &n = cart->sfx[2].notes[1];
    EXPECT_EQ(5, n.pitch);
    EXPECT_EQ(7, n.waveform);
    EXPECT_EQ(5, n.volume);
    EXPECT_EQ(3, n.effect);
    EXPECT_EQ(128, n.custom);
    EXPECT_EQ(0xC5, peek(base + 2));
    EXPECT_EQ(0xBB, peek(base + 3));
    poke(base + 2, 0x00);  // waveform bit 2 survives a low-byte write
    EXPECT_EQ(4, n.waveform);
    poke(base + 64, 1);
    poke(base + 65, 200);
    poke(base + 66, 3);
    poke(base + 67, 9);
    EXPECT_EQ(1, cart->sfx[2].mode);
    EXPECT_EQ(200, cart->sfx[2].speed);
    EXPECT_EQ(3, cart->sfx[2].loop_start);
    EXPECT_EQ(9, cart->sfx[2].loop_end);
    EXPECT_EQ(16, peek(0x3200 + 68 * 1 + 65));  // default speed of sfx 1
    poke(0x42FF, 7);                            // last byte: sfx 63 loop end
    EXPECT_EQ(7, cart->sfx[63].loop_end);
}

// The low byte alone leaves a positive 200. Once the high byte is 0xFF the pair is 0xFFC8, which
// is -56 as a signed 16-bit value. In the same way -300 reads back as 0xD4 and 0xFE.
TEST_F(MemoryMap, CameraBytesAreSigned) {
    poke(0x5F28, 200);
    EXPECT_EQ(200, pstate.draw_state.camera_x);
    poke(0x5F29, 0xFF);
    EXPECT_EQ(-56, pstate.draw_state.camera_x);
    EXPECT_EQ(0xFF, peek(0x5F29));
    EXPECT_EQ(200, peek(0x5F28));
    pstate.draw_state.camera_y = -300;
    EXPECT_EQ(((-300) >> 8) & 255, peek(0x5F2B));
    EXPECT_EQ((-300) & 255, peek(0x5F2A));
}

TEST_F(MemoryMap, DrawStateFields) {
    poke(0x5F03, 0x13);
    EXPECT_EQ(0x13, pstate.draw_state.draw_pal[3]);
    poke(0x5F1F, 9);
    EXPECT_EQ(9, pstate.draw_state.screen_pal[15]);
    poke(0x5F25, 0x87);
    EXPECT_EQ(0x87, pstate.draw_state.pen);
    // The pattern is built from three bytes, lowest first: 0x34, 0x12 and 0x01 make 0x11234.
    // Rewriting the middle one must leave its neighbours alone, giving 0x1AB34.
    poke(0x5F31, 0x34);
    poke(0x5F32, 0x12);
    poke(0x5F33, 0x01);
    EXPECT_EQ(0x11234, pstate.draw_state.fill_pattern);
    poke(0x5F32, 0xAB);
    EXPECT_EQ(0x34, peek(0x5F31));
    EXPECT_EQ(0x1AB34, pstate.draw_state.fill_pattern);
    // Only the low four bits are kept, and the read returns the masked value, not the byte that
    // was written.
    poke(0x5F41, 0xFE);
    EXPECT_EQ(0x0E, pstate.audio_fx[1]);
    EXPECT_EQ(0x0E, peek(0x5F41));
    poke(0x5F2E, 1);  // no field: memory only
    EXPECT_EQ(1, peek(0x5F2E));
    poke(0x5F80 + 5, 77);
    EXPECT_EQ(77, gpio_read(5));
    gpio_write(6, 12);
    EXPECT_EQ(12, peek(0x5F86));
}

TEST_F(MemoryMap, ClipBytesClipTheScreen) {
    poke(0x5F20, 10);
    poke(0x5F21, 20);
    // The bitmap's clip edge is limited to the screen width of 128, while memory still returns the
    // 200 that was written.
    poke(0x5F22, 200);
    poke(0x5F23, 30);
    EXPECT_EQ(10, pstate.screen->clip_x0);
    EXPECT_EQ(20, pstate.screen->clip_y0);
    EXPECT_EQ(128, pstate.screen->clip_x1);
    EXPECT_EQ(30, pstate.screen->clip_y1);
    EXPECT_EQ(200, peek(0x5F22));
}

TEST_F(MemoryMap, ScreenNibbles) {
    poke(0x6000, 0x4A);
    EXPECT_EQ(0x0A, pstate.screen->rows[0][0]);
    EXPECT_EQ(0x04, pstate.screen->rows[0][1]);
    EXPECT_EQ(0x4A, peek(0x6000));
    // Screen rows hold whole bytes but memory has four bits per pixel, so a read drops the high
    // halves: 7 on the left and 2 on the right make 0x27.
    pstate.screen->rows[127][126] = 0x87;  // a whole byte drawn by pset
    pstate.screen->rows[127][127] = 0x12;
    EXPECT_EQ(0x27, peek(0x7FFF));
}

// Save data is read as 32-bit words, lowest byte first, so word 1 starts at 0x5E04. A write to
// 0x5E05 changes only bits 8 to 15 and marks the data as changed.
TEST_F(MemoryMap, SaveDataWords) {
    pstate.save_data[1] = 0x12345678;
    EXPECT_EQ(0x78, peek(0x5E04));
    EXPECT_EQ(0x12, peek(0x5E07));
    poke(0x5E05, 0xAA);
    EXPECT_EQ(0x1234AA78, pstate.save_data[1]);
    EXPECT_EQ(1, pstate.save_data_dirty);

    pstate.save_data_dirty = 0;
    // While the glitch runs, a write reaches plain memory but neither the save data nor its
    // changed mark.
    pstate.reset_glitch_step = 3;
    poke(0x5E00, 0x55);
    EXPECT_EQ(0, pstate.save_data[0]);
    EXPECT_EQ(0, pstate.save_data_dirty);
    EXPECT_EQ(0x55, pstate.ram_shadow[0x5E00]);
}

TEST_F(MemoryMap, OutsideTheMap) {
    EXPECT_EQ(0, peek(0x8000));
    EXPECT_EQ(0, peek(-1));
    for (int a : {0x8000, -1, 0x7FFFFFFF}) {
        // Both fields are reset for each address; otherwise the error from the first one would let
        // the others pass.
        pstate.pending_command = 0;
        pstate.error_text[0] = 0;
        poke(a, 1);
        EXPECT_EQ(4, pstate.pending_command) << a;
        EXPECT_STREQ("bad memory access", pstate.error_text);
    }
}

// With a null machine only the cart's own records can be reached. Higher addresses read 0 and
// writes there do nothing, even though pstate holds values.
TEST_F(MemoryMap, CartAloneWithoutMachine) {
    pstate.ram_shadow[0x4300] = 9;
    EXPECT_EQ(0, zento_peek(nullptr, cart, 0x4300));
    EXPECT_EQ(0, zento_peek(nullptr, cart, 0x6000));
    zento_poke(nullptr, cart, 0x6000, 0xFF);
    EXPECT_EQ(0, pstate.screen->rows[0][0]);
    zento_poke(nullptr, cart, 0x0000, 0x12);
    EXPECT_EQ(2, cart->gfx->rows[0][0]);
    EXPECT_EQ(0, pstate.ram_shadow[0]);  // no machine, no shadow
}

TEST_F(MemoryMap, MemcpyOverlapsBothWays) {
    for (int i = 0; i < 8; i++) pstate.ram_shadow[0x4300 + i] = (uint8_t)(i + 1);
    // Copying upward from the first byte would read bytes already overwritten and repeat 1, 2 to
    // the end. The second copy overlaps the other way and needs the rising order.
    zento_memcpy(&pstate, cart, 0x4302, 0x4300, 6);  // forward overlap: copy backward
    const uint8_t up[8] = {1, 2, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, memcmp(up, pstate.ram_shadow + 0x4300, 8));
    for (int i = 0; i < 8; i++) pstate.ram_shadow[0x4300 + i] = (uint8_t)(i + 1);
    zento_memcpy(&pstate, cart, 0x4300, 0x4302, 6);
    const uint8_t down[8] = {3, 4, 5, 6, 7, 8, 7, 8};
    EXPECT_EQ(0, memcmp(down, pstate.ram_shadow + 0x4300, 8));
    // Through records: the sprite sheet to the screen.
    cart->gfx->rows[0][0] = 5;
    zento_memcpy(&pstate, cart, 0x6000, 0x0000, 64);
    EXPECT_EQ(5, pstate.screen->rows[0][0]);
}

// Lengths of 0, 32768 and -1 write nothing. A value wider than a byte is cut to its low eight
// bits, so 0x107 stores 7.
TEST_F(MemoryMap, MemsetLengths) {
    zento_memset(&pstate, cart, 0x4300, 7, 0);
    zento_memset(&pstate, cart, 0x4300, 7, 32768);
    zento_memset(&pstate, cart, 0x4300, 7, -1);
    EXPECT_EQ(0, pstate.ram_shadow[0x4300]);
    zento_memset(&pstate, cart, 0x4300, 0x107, 3);
    EXPECT_EQ(7, pstate.ram_shadow[0x4302]);
    EXPECT_EQ(0, pstate.ram_shadow[0x4303]);
    // A run past the end stops the cart.
    zento_memset(&pstate, cart, 0x7FFF, 1, 2);
    EXPECT_EQ(4, pstate.pending_command);
}

TEST_F(MemoryMap, ReloadFromTheLoadedCart) {
    // pitem is a global outside the fixture's care, so it is saved here and restored at the end.
    zento_cart *saved = pitem;
    pitem = vorn_create_zento_cart();
    pitem->gfx->rows[0][0] = 3;
    pitem->gfx->rows[0][1] = 4;
    strcpy(pstate.last_cstore_file, "other.zn");
    // One byte carries two pixels, so a length of 1 is enough to bring over both 3 and 4. A reload
    // also clears the last stored file name and sets 30 hold frames.
    zento_reload(&pstate, cart, 0x0000, 0x0000, 1);
    EXPECT_EQ(3, cart->gfx->rows[0][0]);
    EXPECT_EQ(4, cart->gfx->rows[0][1]);
    EXPECT_EQ(0, pstate.last_cstore_file[0]);
    EXPECT_EQ(30, pstate.hold_frames);
    // The loaded cart has no machine part: 0x4300 and up read 0.
    pstate.ram_shadow[0x4300] = 9;
    zento_reload(&pstate, cart, 0x4300, 0x4300, 1);
    EXPECT_EQ(0, pstate.ram_shadow[0x4300]);
    vorn_destroy_zento_cart(pitem);
    pitem = saved;
}
