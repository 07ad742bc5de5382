// Memory interface of the engine. Every block goes through the state's allocation
// function. Sizes travel as pairs: the bytes this host needs and the nominal bytes of the
// described 32-bit layout; heap counts (totalbytes, GCdebt, the console's charges) use the
// nominal size only, so collection pacing and memory limits are host-independent.
#pragma once

#include <stddef.h>

#include <type_traits>

#include "engine/llimits.h"
#include "engine/lua.h"

struct zn_size {
    size_t real;
    size_t nominal;
};
static inline zn_size zn_sz(size_t real, size_t nominal) { return zn_size{real, nominal}; }
// With a null block, both halves of the old size carry the block kind.
static inline zn_size zn_kind(int kind) { return zn_size{(size_t)kind, (size_t)kind}; }

// ---- Nominal sizes: the one table of the described 32-bit layout (4-byte pointers, sizes
// and ints, 8-byte values). Objects: header = next pointer, tag, mark (padded).
#define ZN_NS_TVALUE 8u
#define ZN_NS_POINTER 4u
#define ZN_NS_INT 4u
#define ZN_NS_INSTRUCTION 4u
#define ZN_NS_NODE 20u       // value, key, next
#define ZN_NS_LOCVAR 12u     // name, startpc, endpc
#define ZN_NS_UPVALDESC 8u   // name, instack, idx
#define ZN_NS_VARDESC 2u     // parser: active local (short)
#define ZN_NS_LABELDESC 16u  // parser: name, pc, line, nactvar
#define ZN_NS_CALLINFO 40u
#define ZN_NS_TSTRING 16u  // header, extra, hash, len; bytes and NUL follow
#define ZN_NS_UDATA 20u    // header, metatable, env, len; bytes follow
#define ZN_NS_TABLE 32u
#define ZN_NS_CCLOSURE(n) (16u + 8u * (size_t)(n))
#define ZN_NS_LCLOSURE(n) (16u + 4u * (size_t)(n))
#define ZN_NS_UPVAL 20u
#define ZN_NS_PROTO 80u
#define ZN_NS_THREAD 112u  // lua_State with its embedded base CallInfo
#define ZN_NS_GLOBAL 260u
#define ZN_NS_LG (ZN_NS_THREAD + ZN_NS_GLOBAL)

// Nominal size of one array element, per element type. Every type that goes into an
// engine array has an entry here; an unlisted type fails to compile.
template <typename T>
struct zn_nominal_of;
#define ZN_NOMINAL(T, n)                    \
    template <>                             \
    struct zn_nominal_of<T> {               \
        static constexpr size_t size = (n); \
    }
ZN_NOMINAL(char, 1u);
ZN_NOMINAL(unsigned char, 1u);
ZN_NOMINAL(int, ZN_NS_INT);
ZN_NOMINAL(unsigned int, ZN_NS_INT);
// (Instruction is unsigned int; lu_mem likewise.)

#define MEMERRMSG "not enough memory"

// Resizes an array of e from on to n elements; "block too big" when the nominal bytes
// of n + 1 elements would not fit the described machine's size.
#define luaM_reallocv(L, b, on, n, e) luaM_reallocv_<e>(L, (b), (size_t)(on), (size_t)(n))

#define luaM_freemem(L, b, s) luaM_free_(L, (b), (s))
#define luaM_free(L, b, s) luaM_free_(L, (b), (s))
#define zn_elem_of(b) std::remove_cv<std::remove_pointer<std::remove_reference<decltype(b)>::type>::type>::type
#define luaM_freearray(L, b, n) luaM_freev_<zn_elem_of(b)>(L, (b), (size_t)(n))

#define luaM_malloc(L, s) luaM_realloc_(L, NULL, zn_kind(0), (s))
#define luaM_new(L, t, nominal) cast(t *, luaM_malloc(L, zn_sz(sizeof(t), nominal)))
#define luaM_newvector(L, n, t) cast(t *, luaM_reallocv(L, NULL, 0, n, t))

#define luaM_newobject(L, tag, s) luaM_realloc_(L, NULL, zn_kind(tag), (s))

#define luaM_growvector(L, v, nelems, sz_, t, limit, e) \
    if ((nelems) + 1 > (sz_))                           \
    ((v) = cast(t *, luaM_growaux_(L, v, &(sz_), sizeof(t), zn_nominal_of<t>::size, limit, e)))

#define luaM_reallocvector(L, v, oldn, n, t) ((v) = cast(t *, luaM_reallocv(L, v, oldn, n, t)))

LUAI_FUNC l_noret luaM_toobig(lua_State *L);
LUAI_FUNC void *luaM_realloc_(lua_State *L, void *block, zn_size oldsize, zn_size size);
LUAI_FUNC void luaM_free_(lua_State *L, void *block, zn_size oldsize);
LUAI_FUNC void *luaM_refused_(lua_State *L, void *block, zn_size oldsize, zn_size size);
LUAI_FUNC void *luaM_growaux_(lua_State *L, void *block, int *size, size_t size_elem, size_t nominal_elem, int limit,
                              const char *what);

template <typename E>
static inline void *luaM_reallocv_(lua_State *L, void *b, size_t on, size_t n) {
    if (n + 1 > MAX_SIZET / zn_nominal_of<E>::size) luaM_toobig(L);
    return luaM_realloc_(L, b, zn_sz(on * sizeof(E), on * zn_nominal_of<E>::size),
                         zn_sz(n * sizeof(E), n * zn_nominal_of<E>::size));
}

// Freeing an array: the same call to the allocator and the same count as resizing it to
// nothing, without the resize's path for a refused block.
template <typename E>
static inline void luaM_freev_(lua_State *L, void *b, size_t n) {
    luaM_free_(L, b, zn_sz(n * sizeof(E), n * zn_nominal_of<E>::size));
}
