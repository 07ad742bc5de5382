// Buffered input streams.
#include "engine/lzio.h"

#include <string.h>

#include "engine/llimits.h"
#include "engine/lmem.h"
#include "engine/lstate.h"

int luaZ_fill(ZIO *z) {
    size_t size;
    lua_State *L = z->L;
    const char *buff = z->reader(L, z->data, &size);
    if (buff == NULL || size == 0) return EOZ;
    z->n = size - 1;  // the character returned is consumed
    z->p = buff;
    return cast_uchar(*(z->p++));
}

void luaZ_init(lua_State *L, ZIO *z, lua_Reader reader, void *data) {
    z->L = L;
    z->reader = reader;
    z->data = data;
    z->n = 0;
    z->p = NULL;
}

size_t luaZ_read(ZIO *z, void *b, size_t n) {
    while (n) {
        if (z->n == 0) {
            if (luaZ_fill(z) == EOZ) return n;  // bytes missing
            z->n++;                             // luaZ_fill consumed the first byte: put it back
            z->p--;
        }
        size_t m = (n <= z->n) ? n : z->n;
        memcpy(b, z->p, m);
        z->n -= m;
        z->p += m;
        b = (char *)b + m;
        n -= m;
    }
    return 0;
}

// The allocator refused the buffer's growth to n: the emergency collection (which leaves
// the buffer as it is) and one more try.
static __attribute__((noinline)) void *refusedgrowth(lua_State *L, Mbuffer *buff, size_t n) {
    return luaM_refused_(L, buff->buffer, zn_sz(buff->buffsize, buff->buffsize), zn_sz(n, n));
}

// The growth is luaZ_resizebuffer's in one frame (a join's buffer grows back a byte at a
// time after every cycle): the same size check, the allocator's call with the same sizes,
// the emergency collection on a refusal, then the count.
char *luaZ_openspace(lua_State *L, Mbuffer *buff, size_t n) {
    if (n > buff->buffsize) {
        if (n < LUA_MINBUFFER) n = LUA_MINBUFFER;
        if (n + 1 > MAX_SIZET) luaM_toobig(L);
        global_State *g = G(L);
        void *b = (*g->frealloc)(g->ud, buff->buffer, buff->buffsize, n, n);
        if (b == NULL) b = refusedgrowth(L, buff, n);
        g = G(L);
        g->GCdebt = (l_mem)((lu_mem)g->GCdebt + (lu_mem)n - (lu_mem)(buff->buffer ? buff->buffsize : 0));
        buff->buffer = (char *)b;
        buff->buffsize = n;
    }
    return buff->buffer;
}
