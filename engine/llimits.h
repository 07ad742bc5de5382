// Basic types and limits of the engine.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include "engine/lua.h"

typedef uint32_t lu_int32;
typedef uint32_t lu_mem;  // heap counts are of the nominal 32-bit layout, so 32 bits hold them
typedef int32_t l_mem;
typedef unsigned char lu_byte;

#define MAX_SIZET ZN_MAX_SIZET
#define MAX_LUMEM ((lu_mem)(~(lu_mem)0) - 2)
#define MAX_LMEM ((l_mem)(MAX_LUMEM >> 1))
#define MAX_INT ZN_MAX_INT

#define IntPoint(p) ((unsigned int)(uintptr_t)(p))

typedef LUAI_USER_ALIGNMENT_T L_Umaxalign;
typedef LUAI_UACNUMBER l_uacNumber;

#if defined(ZN_ENGINE_ASSERT)
#include <assert.h>
#define lua_assert(c) assert(c)
#define check_exp(c, e) (lua_assert(c), (e))
#define lua_longassert(c) lua_assert(c)
#else
#define lua_assert(c) ((void)0)
#define check_exp(c, e) (e)
#define lua_longassert(c) ((void)0)
#endif

#define luai_apicheck(L, e) lua_assert(e)
#define api_check(l, e, msg) luai_apicheck(l, (e) && msg)

#define UNUSED(x) ((void)(x))

#define cast(t, exp) ((t)(exp))
#define cast_byte(i) cast(lu_byte, (i))
#define cast_num(i) cast(lua_Number, (i))
#define cast_int(i) cast(int, (i))
#define cast_uchar(i) cast(unsigned char, (i))

#define l_noret __attribute__((noreturn)) void

#define MAXUPVAL UCHAR_MAX  // 255 upvalues per function

typedef lu_int32 Instruction;

#define LUAI_MAXSHORTLEN_ 40
#define MINSTRTABSIZE 32
#define LUA_MINBUFFER 32

#define lua_lock(L) ((void)0)
#define lua_unlock(L) ((void)0)
#define luai_threadyield(L) \
    {                       \
        lua_unlock(L);      \
        lua_lock(L);        \
    }

#define luai_userstateopen(L) ((void)L)
#define luai_userstateclose(L) ((void)L)
#define luai_userstatethread(L, L1) ((void)L)
#define luai_userstatefree(L, L1) ((void)L)
#define luai_userstateresume(L, n) ((void)L)
#define luai_userstateyield(L, n) ((void)L)

#define condmovestack(L) ((void)0)
#define condchangemem(L) ((void)0)

// Raw 16.16 arithmetic on the bits; adds and subtracts wrap in 32 bits.
#define luai_numadd(L, a, b) ((lua_Number)((uint32_t)(a) + (uint32_t)(b)))
#define luai_numsub(L, a, b) ((lua_Number)((uint32_t)(a) - (uint32_t)(b)))
#define luai_numunm(L, a) ((lua_Number)(0u - (uint32_t)(a)))
#define luai_nummul(L, a, b) zn_fmul(a, b)
#define luai_numdiv(L, a, b) zn_fdiv(a, b)
#define luai_nummod(L, a, b) zn_fmod(a, b)
#define luai_numpow(L, a, b) zn_fpow(a, b)
#define luai_numeq(a, b) ((a) == (b))
#define luai_numlt(L, a, b) ((a) < (b))
#define luai_numle(L, a, b) ((a) <= (b))
#define luai_numisnan(L, a) 0

// Number <-> integer: floor by arithmetic shift; integer to number by a wrapping shift.
#define zn_num2int(n) ((int)((int32_t)(n) >> 16))
#define zn_int2num(i) ((lua_Number)((uint32_t)(i) << 16))
#define lua_number2int(i, n) ((i) = zn_num2int(n))
#define lua_number2integer(i, n) ((i) = (lua_Integer)zn_num2int(n))
#define lua_number2unsigned(i, n) ((i) = (lua_Unsigned)zn_num2int(n))
#define lua_unsigned2number(u) zn_int2num(u)
