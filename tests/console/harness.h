#pragma once
// Whole-cart harness: a machine started as the program starts it, with a
// temporary home folder, run frame by frame on a fake clock.
#include <stdint.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct cart_harness {
    std::string home;
    int clock_ms = 0;
    bool started = false;
    std::vector<std::string> printed;  // console output, one entry per print
};

// Starts the machine (no boot animation) and loads the cart file; true when
// the cart loaded.
bool harness_start(cart_harness &h, const std::string &cart_path);
// The same with a cart made from code alone.
bool harness_start_code(cart_harness &h, const std::string &code);
// Starts the machine as the boot animation ends: the head cart of the built
// data pod is loaded and asked to run.
bool harness_start_head(cart_harness &h);
// Runs machine frames: each advances the fake clock by one frame of the
// machine's current rate and makes one update and draw pass.
void harness_frames(cart_harness &h, int frames);
void harness_stop(cart_harness &h);
// A pixel of the machine screen (0..15).
int harness_pixel(int x, int y);
int harness_peek(int addr);
std::string harness_path(const char *name);  // a file in tests/carts
// The save data file of a cart data id as written ("" when there is none).
std::string harness_save_data(const char *id);

// A script global of the running cart: its raw 16.16 bits, or its type.
int32_t harness_global_raw(const char *name);
int harness_global_type(const char *name);
// True when some console print holds the text.
bool harness_printed(const cart_harness &h, const std::string &text);

// A test with one harness, stopped at the end.
struct HarnessTest : ::testing::Test {
    cart_harness h;
    void TearDown() override { harness_stop(h); }
    int32_t global_raw(const char *name) { return harness_global_raw(name); }
    int global_type(const char *name) { return harness_global_type(name); }
    bool printed(const std::string &text) { return harness_printed(h, text); }
};
