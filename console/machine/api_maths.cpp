// Cart API: random numbers, maths and bits on raw 16.16 values, and number
// and text conversion.
#include "console/machine/api_maths.h"

#include <stdio.h>

#include "console/machine/api.h"
#include "console/machine/cpu.h"
#include "console/machine/machine.h"
#include "engine/lnumber.h"
#include "framework/vorn.h"

// ---- random numbers ----------------------------------------------------------------

int zn_rnd(lua_State *L) {
    // With no argument the limit is raw 0x10000, which is 1.0 in 16.16.
    uint32_t x = lua_gettop(L) == 0 ? 0x10000u : (uint32_t)zn_arg_raw(L, 1);
    spend_cpu(4);
    zn_push_raw(L, (int32_t)zento_random(x));
    return 1;
}

int zn_srand(lua_State *L) {
    // The top bit is dropped, so two seeds that differ only in sign bit start the same sequence.
    zento_srand((uint32_t)zn_arg_raw(L, 1) & 0x7fffffffu);
    return 0;
}

// ---- maths -------------------------------------------------------------------------

int zn_flr(lua_State *L) {
    // The cost adjustment applies only to a call with exactly one argument.
    if (lua_gettop(L) == 1) refund_cpu(-2);
    // Clearing the fraction bits rounds towards minus infinity, for negatives too: -1.5 is raw
    // 0xfffe8000 and becomes 0xfffe0000, which is -2.0.
    zn_push_raw(L, (int32_t)((uint32_t)zn_arg_raw(L, 1) & ~0xffffu));
    return 1;
}

int zn_abs(lua_State *L) {
    int32_t x = zn_arg_raw(L, 1);
    // Negating as unsigned avoids signed overflow. The lowest value, 0x80000000, has no positive
    // counterpart and comes back unchanged.
    zn_push_raw(L, x < 0 ? (int32_t)(0u - (uint32_t)x) : x);
    return 1;
}

int zn_sgn(lua_State *L) {
    // Zero counts as positive here: the answer is 1.0 or -1.0, not 0.
    zn_push_raw(L, zn_arg_raw(L, 1) < 0 ? -0x10000 : 0x10000);
    return 1;
}

int zn_min(lua_State *L) {
    int32_t a = zn_arg_raw(L, 1), b = zn_arg_raw(L, 2);
    zn_push_raw(L, a < b ? a : b);
    return 1;
}

int zn_max(lua_State *L) {
    int32_t a = zn_arg_raw(L, 1), b = zn_arg_raw(L, 2);
    zn_push_raw(L, a > b ? a : b);
    return 1;
}

int zn_mid(lua_State *L) {
    int32_t a = zn_arg_raw(L, 1), b = zn_arg_raw(L, 2), c = zn_arg_raw(L, 3);
    // Ordering a and b first leaves one comparison chain for c. For 5, 1, 3 the swap gives a = 1
    // and b = 5, and c = 3 lies between them, so 3 is the median.
    if (a > b) {
        int32_t t = a;
        a = b;
        b = t;
    }
    // now a <= b: the median is b clamped to [a, c] when c is below b
    int32_t m = c < b ? (c > a ? c : a) : b;
    zn_push_raw(L, m);
    return 1;
}

int zn_cos(lua_State *L) {
    zn_push_raw(L, fcos(zn_arg_raw(L, 1)));
    return 1;
}

int zn_sin(lua_State *L) {
    zn_push_raw(L, fsin(zn_arg_raw(L, 1)));
    return 1;
}

int zn_atan2(lua_State *L) {
    zn_push_raw(L, fatan2(zn_arg_raw(L, 1), zn_arg_raw(L, 2)));
    return 1;
}

int zn_sqrt(lua_State *L) {
    spend_cpu(16);
    zn_push_raw(L, fsqrt(zn_arg_raw(L, 1)));
    return 1;
}

// ---- bits ----------------------------------------------------------------------------

static inline uint32_t uarg(lua_State *L, int i) { return (uint32_t)zn_arg_raw(L, i); }

// Shared by the two-operand bit calls. Only a call with exactly two arguments gets the adjustment,
// so extra arguments cost the cart the full price.
static inline void binary_refund(lua_State *L) {
    if (lua_gettop(L) == 2) refund_cpu(-3);
}

int zn_band(lua_State *L) {
    binary_refund(L);
    zn_push_raw(L, (int32_t)(uarg(L, 1) & uarg(L, 2)));
    return 1;
}

int zn_bor(lua_State *L) {
    binary_refund(L);
    zn_push_raw(L, (int32_t)(uarg(L, 1) | uarg(L, 2)));
    return 1;
}

int zn_bxor(lua_State *L) {
    binary_refund(L);
    zn_push_raw(L, (int32_t)(uarg(L, 1) ^ uarg(L, 2)));
    return 1;
}

int zn_bnot(lua_State *L) {
    if (lua_gettop(L) == 1) refund_cpu(-2);
    // The fraction bits flip as well, so 0 becomes raw 0xffffffff, which is -1/65536 and not -1.
    zn_push_raw(L, (int32_t)~uarg(L, 1));
    return 1;
}

// Shifts by 32 or more give 0; a negative count shifts by its low five bits.
int zn_shl(lua_State *L) {
    binary_refund(L);
    int n = zn_arg_int(L, 2);
    uint32_t x = uarg(L, 1);
    zn_push_raw(L, n < 32 ? (int32_t)(x << (n & 31)) : 0);
    return 1;
}

int zn_shr(lua_State *L) {
    binary_refund(L);
    int n = zn_arg_int(L, 2);
    int32_t x = zn_arg_raw(L, 1);
    // x stays signed so that the sign bit is copied down: -1.0 shifted by 1 gives -0.5. From 32
    // on, even a negative x gives 0.
    zn_push_raw(L, n < 32 ? (x >> (n & 31)) : 0);
    return 1;
}

// ---- numbers and text ------------------------------------------------------------

int zn_tonum(lua_State *L) {
    switch (lua_type(L, 1)) {
    case LUA_TNUMBER: lua_pushvalue(L, 1); return 1;
    case LUA_TSTRING: {
        size_t len = 0;
        const char *s = lua_tolstring(L, 1, &len);
        lua_Number v = 0;
        // Text that does not parse returns no value at all, which a cart's assignment sees as nil.
        if (!luaO_str2d(s, len, &v)) return 0;
        // A leading minus that the hex and binary readers ignore still counts.
        if (s[0] == '-' && v >= 0) v = (lua_Number)(0u - (uint32_t)v);
        zn_push_raw(L, v);
        return 1;
    }
    default: return 0;
    }
}

int zn_tostr(lua_State *L) {
    int t = lua_type(L, 1);
    switch (t) {
    case LUA_TSTRING: lua_pushvalue(L, 1); return 1;
    case LUA_TNUMBER: {
        char text[32];
        uint32_t raw = (uint32_t)zn_arg_raw(L, 1);
        if (lua_toboolean(L, 2)) {
            // Both halves print as unsigned, so -1 gives 0xffff.0000 and 1.5 gives 0x0001.8000.
            snprintf(text, sizeof text, "0x%04x.%04x", raw >> 16, raw & 0xffff);
            lua_pushstring(L, text);
        } else if ((raw & 0xffff) == 0) {
            // whole numbers, the common case in carts that build names: digits only
            int32_t v = (int32_t)raw >> 16;
            uint32_t m = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
            // Digits are produced lowest first, so the buffer is filled backwards from its end.
            char *end = text + sizeof text, *p = end;
            do {
                *--p = (char)('0' + m % 10);
                m /= 10;
            } while (m);
            if (v < 0) *--p = '-';
            // The text has no terminating zero, so its length must be passed along.
            lua_pushlstring(L, p, (size_t)(end - p));
        } else {
            int n = zento_fixed_to_string(text, (lua_Number)raw);
            lua_pushlstring(L, text, (size_t)n);
        }
        return 1;
    }
    case LUA_TBOOLEAN: lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false"); return 1;
    // A missing argument is named as nil, so tostr() gives "[nil]".
    default: lua_pushfstring(L, "[%s]", lua_typename(L, t == LUA_TNONE ? LUA_TNIL : t)); return 1;
    }
}
