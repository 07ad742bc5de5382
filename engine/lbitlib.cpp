// bit32 on 16.16 numbers: operands are floors as 32-bit patterns; results are pushed
// shifted left by 16, so only their low 16 bits survive.
#include <stdint.h>

#include "engine/lauxlib.h"
#include "engine/lualib.h"

// Implements the bit library. The library functions read their operands from the Lua stack as
// unsigned 32-bit patterns, work in uint32_t, push one result and return 1. Logical shifts and the
// simple cases of the arithmetic one meet in b_shift, both rotations in b_rot, and extract and
// replace share the range checks of fieldargs. luaopen_bit32 puts the functions in a new table
// under their Lua names.
#define NBITS 32
#define mask(n) ((n) >= NBITS ? 0xFFFFFFFFu : ((1u << (n)) - 1u))

// Starts from all ones, the identity of AND, so without arguments the pattern stays full and
// b_test answers true.
static uint32_t andaux(lua_State *L) {
    int n = lua_gettop(L);
    uint32_t r = ~0u;
    for (int i = 1; i <= n; i++) r &= luaL_checkunsigned(L, i);
    return r;
}

static int b_and(lua_State *L) {
    lua_pushunsigned(L, andaux(L));
    return 1;
}

static int b_test(lua_State *L) {
    lua_pushboolean(L, andaux(L) != 0);
    return 1;
}

static int b_or(lua_State *L) {
    int n = lua_gettop(L);
    uint32_t r = 0;
    for (int i = 1; i <= n; i++) r |= luaL_checkunsigned(L, i);
    lua_pushunsigned(L, r);
    return 1;
}

static int b_xor(lua_State *L) {
    int n = lua_gettop(L);
    uint32_t r = 0;
    for (int i = 1; i <= n; i++) r ^= luaL_checkunsigned(L, i);
    lua_pushunsigned(L, r);
    return 1;
}

static int b_not(lua_State *L) {
    lua_pushunsigned(L, ~luaL_checkunsigned(L, 1));
    return 1;
}

// Shifts left for i >= 0, right for i < 0; the magnitude is taken without overflow.
static int b_shift(lua_State *L, uint32_t r, int64_t i) {
    if (i < 0) {
        // A shift by 32 or more is undefined in C++, so it gives 0 here; i = -4 turns 0xF0 into
        // 0x0F.
        r = (-i >= NBITS) ? 0 : r >> (int)-i;
    } else {
        r = (i >= NBITS) ? 0 : r << (int)i;
    }
    lua_pushunsigned(L, r);
    return 1;
}

static int b_lshift(lua_State *L) { return b_shift(L, luaL_checkunsigned(L, 1), luaL_checkint(L, 2)); }
static int b_rshift(lua_State *L) { return b_shift(L, luaL_checkunsigned(L, 1), -(int64_t)luaL_checkint(L, 2)); }

static int b_arshift(lua_State *L) {
    uint32_t r = luaL_checkunsigned(L, 1);
    int i = luaL_checkint(L, 2);
    // A negative count means a left shift, and a clear top bit needs no sign fill, so both are
    // plain shifts. Below, 0x80000000 by 4 gives 0x08000000 | 0xF0000000 = 0xF8000000.
    if (i < 0 || !(r & 0x80000000u)) return b_shift(L, r, -(int64_t)i);
    if (i >= NBITS)
        r = 0xFFFFFFFFu;
    else
        r = (r >> i) | ~(0xFFFFFFFFu >> i);
    lua_pushunsigned(L, r);
    return 1;
}

static int b_rot(lua_State *L, int i) {
    uint32_t r = luaL_checkunsigned(L, 1);
    // Reduces the count to 0..31, so -1 becomes 31, a right rotation by 1. Zero is skipped because
    // r >> 32 is undefined.
    i &= NBITS - 1;
    if (i != 0) r = (r << i) | (r >> (NBITS - i));
    lua_pushunsigned(L, r);
    return 1;
}

static int b_lrot(lua_State *L) { return b_rot(L, luaL_checkint(L, 2)); }
// Negated as unsigned, since negating the lowest int would overflow.
static int b_rrot(lua_State *L) { return b_rot(L, (int)(0u - (unsigned)luaL_checkint(L, 2))); }

static int fieldargs(lua_State *L, int farg, int *width) {
    int f = luaL_checkint(L, farg);
    int w = luaL_optint(L, farg + 1, 1);
    luaL_argcheck(L, 0 <= f, farg, "field cannot be negative");
    luaL_argcheck(L, 0 < w, farg + 1, "width must be positive");
    // The sum is taken in 64 bits so that it cannot wrap. Past these checks f is 0..31 and f + w
    // at most 32.
    if ((int64_t)f + w > NBITS) luaL_error(L, "trying to access non-existent bits");
    *width = w;
    return f;
}

static int b_extract(lua_State *L) {
    int w;
    uint32_t r = luaL_checkunsigned(L, 1);
    int f = fieldargs(L, 2, &w);
    r = (r >> f) & mask(w);
    lua_pushunsigned(L, r);
    return 1;
}

static int b_replace(lua_State *L) {
    int w;
    uint32_t r = luaL_checkunsigned(L, 1);
    uint32_t v = luaL_checkunsigned(L, 2);
    int f = fieldargs(L, 3, &w);
    uint32_t m = mask(w);
    v &= m;
    // Clears the field, then fills it: r = 0xFF, v = 0, f = 4, w = 4 gives m = 0xF and r = 0x0F.
    r = (r & ~(m << f)) | (v << f);
    lua_pushunsigned(L, r);
    return 1;
}

static const luaL_Reg bitlib[] = {
    {"arshift", b_arshift}, {"band", b_and},        {"bnot", b_not},     {"bor", b_or},        {"bxor", b_xor},
    {"btest", b_test},      {"extract", b_extract}, {"lrotate", b_lrot}, {"lshift", b_lshift}, {"replace", b_replace},
    {"rrotate", b_rrot},    {"rshift", b_rshift},   {NULL, NULL},
};

int luaopen_bit32(lua_State *L) {
    luaL_newlib(L, bitlib);
    return 1;
}
