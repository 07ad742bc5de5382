#pragma once
// Whole-cart harness: a machine started as the program starts it, with a
// temporary home folder, run frame by frame on a fake clock.
#include <stdint.h>

#include <string>
#include <vector>

struct cart_harness {
  std::string home;
  int clock_ms = 0;
  bool started = false;
  std::vector<std::string> printed; // console output, one entry per print
};

// Starts the machine (no boot animation) and loads the cart file; true when
// the cart loaded.
bool harness_start(cart_harness &h, const std::string &cart_path);
// The same with a cart made from code alone.
bool harness_start_code(cart_harness &h, const std::string &code);
// Runs machine frames: each advances the fake clock by one frame of the
// machine's current rate and makes one update and draw pass.
void harness_frames(cart_harness &h, int frames);
void harness_stop(cart_harness &h);
// A pixel of the machine screen (0..15).
int harness_pixel(int x, int y);
int harness_peek(int addr);
std::string harness_path(const char *name); // a file in tests/carts
