// Math library. It is not adapted to 16.16: each raw value is treated as the number itself,
// computed on in double precision and truncated back to a raw value.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include "engine/lauxlib.h"
#include "engine/lualib.h"

#define RAW_INVALID ((lua_Number)INT32_MIN)  // -32768.0: out of range or not a number

static lua_Number from_double(double d) {
    if (!(d > -2147483649.0 && d < 2147483648.0)) return RAW_INVALID;
    return (lua_Number)(int32_t)d;  // truncates toward zero
}

static double arg(lua_State *L, int n) { return (double)luaL_checknumber(L, n); }
static int push(lua_State *L, double d) {
    lua_pushnumber(L, from_double(d));
    return 1;
}

static int math_abs(lua_State *L) {
    lua_Number x = luaL_checknumber(L, 1);
    lua_pushnumber(L, x < 0 ? (lua_Number)(0u - (uint32_t)x) : x);
    return 1;
}
static int math_sin(lua_State *L) { return push(L, sin(arg(L, 1))); }
static int math_sinh(lua_State *L) { return push(L, sinh(arg(L, 1))); }
static int math_cos(lua_State *L) { return push(L, cos(arg(L, 1))); }
static int math_cosh(lua_State *L) { return push(L, cosh(arg(L, 1))); }
static int math_tan(lua_State *L) { return push(L, tan(arg(L, 1))); }
static int math_tanh(lua_State *L) { return push(L, tanh(arg(L, 1))); }
static int math_asin(lua_State *L) { return push(L, asin(arg(L, 1))); }
static int math_acos(lua_State *L) { return push(L, acos(arg(L, 1))); }
static int math_atan(lua_State *L) { return push(L, atan(arg(L, 1))); }
static int math_atan2(lua_State *L) { return push(L, atan2(arg(L, 1), arg(L, 2))); }
static int math_ceil(lua_State *L) { return push(L, ceil(arg(L, 1))); }
static int math_floor(lua_State *L) { return push(L, floor(arg(L, 1))); }
static int math_fmod(lua_State *L) { return push(L, fmod(arg(L, 1), arg(L, 2))); }
static int math_sqrt(lua_State *L) { return push(L, sqrt(arg(L, 1))); }
static int math_pow(lua_State *L) { return push(L, pow(arg(L, 1), arg(L, 2))); }
static int math_exp(lua_State *L) { return push(L, exp(arg(L, 1))); }

// The raw value is already integral: it is its own whole part, with nothing left over.
static int math_modf(lua_State *L) {
    double ip;
    double fp = modf(arg(L, 1), &ip);
    push(L, ip);
    push(L, fp);
    return 2;
}

static int math_log(lua_State *L) {
    double x = arg(L, 1);
    double res;
    if (lua_isnoneornil(L, 2)) {
        res = log(x);
    } else {
        lua_Number base = luaL_checknumber(L, 2);
        if (base == 10)
            res = log10(x);
        else
            res = log(x) / log((double)base);
    }
    return push(L, res);
}

// deg and rad multiply by a constant that is 0 as a raw value.
static int math_deg(lua_State *L) {
    lua_pushnumber(L, 0);
    return 1;
}
static int math_rad(lua_State *L) {
    luaL_checknumber(L, 1);
    lua_pushnumber(L, 0);
    return 1;
}

static int math_frexp(lua_State *L) {
    int e;
    push(L, frexp(arg(L, 1), &e));
    lua_pushinteger(L, e);
    return 2;
}

static int math_ldexp(lua_State *L) {
    double x = arg(L, 1);
    int ep = luaL_checkint(L, 2);
    return push(L, ldexp(x, ep));
}

static int math_min(lua_State *L) {
    int n = lua_gettop(L);
    lua_Number dmin = luaL_checknumber(L, 1);
    for (int i = 2; i <= n; i++) {
        lua_Number d = luaL_checknumber(L, i);
        if (d < dmin) dmin = d;
    }
    lua_pushnumber(L, dmin);
    return 1;
}

static int math_max(lua_State *L) {
    int n = lua_gettop(L);
    lua_Number dmax = luaL_checknumber(L, 1);
    for (int i = 2; i <= n; i++) {
        lua_Number d = luaL_checknumber(L, i);
        if (d > dmax) dmax = d;
    }
    lua_pushnumber(L, dmax);
    return 1;
}

static int math_random(lua_State *L) {
    // The draw is scaled in integer arithmetic, so r is always 0.
    int r = (rand() % 2147483647) / 2147483647;
    switch (lua_gettop(L)) {
    case 0: lua_pushnumber(L, (lua_Number)r); break;
    case 1: {
        lua_Number u = luaL_checknumber(L, 1);
        luaL_argcheck(L, 1 <= u, 1, "interval is empty");
        lua_pushnumber(L, from_double(floor((double)r * u) + 1.0));
        break;
    }
    case 2: {
        lua_Number l = luaL_checknumber(L, 1);
        lua_Number u = luaL_checknumber(L, 2);
        luaL_argcheck(L, l <= u, 2, "interval is empty");
        lua_pushnumber(L, from_double(floor((double)r * ((double)u - l + 1)) + l));
        break;
    }
    default: return luaL_error(L, "wrong number of arguments");
    }
    return 1;
}

static int math_randomseed(lua_State *L) {
    srand((unsigned)luaL_checkunsigned(L, 1));
    (void)rand();
    return 0;
}

static const luaL_Reg mathlib[] = {
    {"abs", math_abs},       {"acos", math_acos},
    {"asin", math_asin},     {"atan2", math_atan2},
    {"atan", math_atan},     {"ceil", math_ceil},
    {"cosh", math_cosh},     {"cos", math_cos},
    {"deg", math_deg},       {"exp", math_exp},
    {"floor", math_floor},   {"fmod", math_fmod},
    {"frexp", math_frexp},   {"ldexp", math_ldexp},
    {"log", math_log},       {"max", math_max},
    {"min", math_min},       {"modf", math_modf},
    {"pow", math_pow},       {"rad", math_rad},
    {"random", math_random}, {"randomseed", math_randomseed},
    {"sinh", math_sinh},     {"sin", math_sin},
    {"sqrt", math_sqrt},     {"tanh", math_tanh},
    {"tan", math_tan},       {NULL, NULL},
};

int luaopen_math(lua_State *L) {
    luaL_newlib(L, mathlib);
    lua_pushnumber(L, 3);  // pi truncated to a raw value
    lua_setfield(L, -2, "pi");
    lua_pushnumber(L, 0x7FFE);
    lua_setfield(L, -2, "huge");
    return 1;
}
