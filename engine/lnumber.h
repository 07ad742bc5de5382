// Script numbers: signed 32-bit 16.16 fixed point (raw 0x10000 is 1.0); conversions to
// and from text and the arithmetic that the interpreter, folding and the API share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "engine/lua.h"

lua_Number zn_fmul(lua_Number a, lua_Number b);  // floor of the product, wrapping
lua_Number zn_fdiv(lua_Number a, lua_Number b);  // truncating, wrapping; x/0 is +-32767.99998
lua_Number zn_fmod(lua_Number a, lua_Number b);  // in [0, |b|); x%0 is x
lua_Number zn_fpow(lua_Number a, lua_Number b);  // charges cycles through zento_spend_cpu_hook
lua_Number fsqrt(lua_Number a);                  // charges 8 cycles except for the quick answers
lua_Number zn_fpow_0110(lua_Number a, lua_Number b);

// Writes the text of n into buf (at least 32 bytes) and returns its length.
int zento_fixed_to_string(char *buf, lua_Number n);
// Writes a whole number in plain decimal, with a terminator, into buf (at least 12 bytes)
// and returns its length.
int zento_int_to_string(char *buf, int32_t n);

// Text to number as luaO_str2d; declared in lobject.h too.
int luaO_str2d(const char *s, size_t len, lua_Number *result);
