// Build settings of the script engine. Numbers are signed 32-bit 16.16 fixed point.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#define LUA_API extern
#define LUALIB_API extern
#define LUAMOD_API extern
#define LUAI_FUNC extern
#define LUAI_DDEC extern
#define LUAI_DDEF

// Bits of a script number: raw 0x10000 is 1.0.
#define LUA_NUMBER int32_t
#define LUA_NUMBER_FRACBITS 16
#define LUAI_UACNUMBER int32_t  // a number in a variable argument list is one 32-bit word
#define LUA_INTEGER int32_t     // the described machine's ptrdiff_t
#define LUA_UNSIGNED uint32_t

#define LUAI_BITSINT 32
#define LUAI_MAXSTACK 1000000
#define LUAI_FIRSTPSEUDOIDX (-LUAI_MAXSTACK - 1000)
#define LUAI_MAXCCALLS 200
#define LUA_IDSIZE 60
#define LUAL_BUFFERSIZE 1024
#define LUAI_MAXSHORTLEN 40
#define LUAI_EXTRASPACE 0
#define LUA_MAXCAPTURES 32

#define LUA_QL(x) "'" x "'"
#define LUA_QS LUA_QL("%s")

#define LUAI_USER_ALIGNMENT_T \
    union {                   \
        double u;             \
        void *s;              \
        long l;               \
    }

// Limits that the described 32-bit machine derives from its size_t: fixed here so that
// behaviour does not change with the host's word size.
#define ZN_MAX_SIZET ((size_t)0xFFFFFFFDu)  // largest block size (MAX_SIZET minus the +1 slack)
#define ZN_MAX_INT 2147483645               // INT_MAX - 2
#define ZN_MAX_ARRAY 0x1FFFFFFF             // table array slots (bytes of a TValue array fit 32 bits)
