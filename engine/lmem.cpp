// Memory through the state's allocation function; heap counts in nominal bytes.
#include "engine/lmem.h"

#include <stdio.h>

#include "engine/ldebug.h"
#include "engine/ldo.h"
#include "engine/lgc.h"
#include "engine/lobject.h"
#include "engine/lstate.h"

#define MINSIZEARRAY 4

void *luaM_growaux_(lua_State *L, void *block, int *size, size_t size_elems, size_t nominal_elem, int limit,
                    const char *what) {
    int newsize;
    if (*size >= limit / 2) {
        if (*size >= limit) {
            char lim[16];  // the limit reads as a whole number, not as raw number bits
            snprintf(lim, sizeof(lim), "%d", limit);
            luaG_runerror(L, "too many %s (limit is %s)", what, lim);
        }
        newsize = limit;
    } else {
        newsize = (*size) * 2;
        if (newsize < MINSIZEARRAY) newsize = MINSIZEARRAY;
    }
    if ((size_t)newsize + 1 > MAX_SIZET / nominal_elem) luaM_toobig(L);
    void *newblock = luaM_realloc_(L, block, zn_sz((size_t)*size * size_elems, (size_t)*size * nominal_elem),
                                   zn_sz((size_t)newsize * size_elems, (size_t)newsize * nominal_elem));
    *size = newsize;  // only after the reallocation succeeded
    return newblock;
}

l_noret luaM_toobig(lua_State *L) { luaG_runerror(L, "memory allocation error: block too big"); }

// The allocator refused nsize bytes: with the collector running, an emergency collection
// and one more try; otherwise, or when that fails too, the memory error.
void *luaM_refused_(lua_State *L, void *block, zn_size osize, zn_size nsize) {
    global_State *g = G(L);
    void *newblock = NULL;
    if (g->gcrunning) {
        g->gcemergencies++;
        luaC_fullgc(L, 1);
        newblock = (*g->frealloc)(g->ud, block, osize.real, nsize.real, nsize.nominal);
    }
    if (newblock == NULL) luaD_throw(L, LUA_ERRMEM);
    return newblock;
}

void *luaM_realloc_(lua_State *L, void *block, zn_size osize, zn_size nsize) {
    global_State *g = G(L);
    size_t onominal = block ? osize.nominal : 0;
    void *newblock = (*g->frealloc)(g->ud, block, osize.real, nsize.real, nsize.nominal);
    if (newblock == NULL && nsize.real > 0) newblock = luaM_refused_(L, block, osize, nsize);
    g->GCdebt = (l_mem)((lu_mem)g->GCdebt + (lu_mem)nsize.nominal - (lu_mem)onominal);
    return newblock;
}

// luaM_realloc_ to size 0: a free cannot fail, so the count comes first and the
// allocator's call is the last thing done.
void luaM_free_(lua_State *L, void *block, zn_size osize) {
    global_State *g = G(L);
    if (block) g->GCdebt = (l_mem)((lu_mem)g->GCdebt - (lu_mem)osize.nominal);
    (*g->frealloc)(g->ud, block, osize.real, 0, 0);
}
