// Creating and closing states and threads; call-record lists.
#include "engine/lstate.h"

#include <stddef.h>
#include <string.h>
#include <time.h>

#include "engine/lapi.h"
#include "engine/ldebug.h"
#include "engine/ldo.h"
#include "engine/lfunc.h"
#include "engine/lgc.h"
#include "engine/llex.h"
#include "engine/lmem.h"
#include "engine/lstring.h"
#include "engine/ltable.h"
#include "engine/ltm.h"
#include "engine/lvm.h"

// Main thread and global state share one block.
typedef struct LG {
    lua_State l;
    global_State g;
} LG;

// This works only for the main thread, which lies at the start of the block because l is LG's
// first member; a coroutine is allocated on its own.
#define fromstate(L) (cast(LG *, (L)))

// Seed for string hashes: the time mixed with four addresses (their low 32 bits), so that
// hashes and the order of string-keyed tables change from run to run.
static unsigned int makeseed(lua_State *L) {
#ifdef ZN_FIXED_SEED
    return 0x2545f491u;  // a measurement build (CMake's ZN_FIXED_SEED): the same in every run
#endif
    char buff[16];
    unsigned int h = (unsigned int)time(NULL);
    uint32_t a[4] = {(uint32_t)(uintptr_t)L, (uint32_t)(uintptr_t)&h, (uint32_t)(uintptr_t)luaO_nilobject,
                     (uint32_t)(uintptr_t)&lua_newstate};
    // The four 4-byte addresses fill the 16 bytes of buff exactly. The time takes part as the
    // hash's seed, and the address of h as one of the four inputs.
    memcpy(buff, a, sizeof(buff));
    return luaS_hash(buff, sizeof(buff), h);
}

// Keeps gettotalbytes, the sum of both fields, unchanged: with totalbytes 1000 and GCdebt 0, a
// debt of -200 makes totalbytes 1200, and the sum is still 1000.
void luaE_setdebt(global_State *g, l_mem debt) {
    g->totalbytes -= (lu_mem)(debt - g->GCdebt);
    g->GCdebt = debt;
}

// Appends a record after L->ci without making it current. L->ci must be the last record, since its
// next link is overwritten; func, top, nresults and callstatus are left for the caller to set.
CallInfo *luaE_extendCI(lua_State *L) {
    CallInfo *ci = luaM_new(L, CallInfo, ZN_NS_CALLINFO);
    L->ci->next = ci;
    ci->previous = L->ci;
    ci->next = NULL;
    ci->kindpad = 0;
    return ci;
}

// Frees the records after L->ci and keeps L->ci itself, so records of calls still running are
// untouched.
void luaE_freeCI(lua_State *L) {
    CallInfo *ci = L->ci;
    CallInfo *next = ci->next;
    ci->next = NULL;
    while ((ci = next) != NULL) {
        next = ci->next;
        luaM_free(L, ci, zn_sz(sizeof(CallInfo), ZN_NS_CALLINFO));
    }
}

// L1 gets the stack but L does the allocating, so a failure is raised in L; a new coroutine has no
// errorJmp of its own yet.
static void stack_init(lua_State *L1, lua_State *L) {
    L1->stack = luaM_newvector(L, BASIC_STACK_SIZE, TValue);
    L1->stacksize = BASIC_STACK_SIZE;
    for (int i = 0; i < BASIC_STACK_SIZE; i++) setnilvalue(L1->stack + i);
    L1->top = L1->stack;
    // With 40 slots and 5 spare, stack_last is slot 35. The base record's top is slot 21: one slot
    // for its function, then LUA_MINSTACK (20) free ones.
    L1->stack_last = L1->stack + L1->stacksize - EXTRA_STACK;
    CallInfo *ci = &L1->base_ci;
    ci->next = ci->previous = NULL;
    ci->callstatus = 0;
    ci->kindpad = 0;
    ci->func = L1->top;
    setnilvalue(L1->top++);  // the base record's function
    ci->top = L1->top + LUA_MINSTACK;
    L1->ci = ci;
}

static void freestack(lua_State *L) {
    if (L->stack == NULL) return;  // the stack was never made
    // Going back to the base record makes luaE_freeCI free the whole list; base_ci is part of the
    // thread and is not freed separately.
    L->ci = &L->base_ci;
    luaE_freeCI(L);
    luaM_freearray(L, L->stack, L->stacksize);
}

// Registry: exactly two array slots, the main thread at 1.0 and the globals at 2.0.
static void init_registry(lua_State *L, global_State *g) {
    TValue mt;
    Table *registry = luaH_new(L);
    // Stored in the global state before the resize below allocates, so the table can already be
    // reached from there.
    sethvalue(L, &g->l_registry, registry);
    // Sizes the array part for both slots and leaves the hash part empty; registry_globals reads
    // the array directly.
    luaH_resize(L, registry, LUA_RIDX_LAST, 0);
    setthvalue(L, &mt, L);
    luaH_setint(L, registry, LUA_RIDX_MAINTHREAD, &mt);
    sethvalue(L, &mt, luaH_new(L));
    luaH_setint(L, registry, LUA_RIDX_GLOBALS, &mt);
}

static void f_luaopen(lua_State *L, void *ud) {
    global_State *g = G(L);
    UNUSED(ud);
    stack_init(L, L);
    init_registry(L, g);
    // Must come before the first string is made: interning indexes strt.hash, which is NULL with
    // size 0 until this call.
    luaS_resize(L, MINSTRTABSIZE);
    luaT_init(L);
    luaX_init(L);
    g->memerrmsg = luaS_newliteral(L, MEMERRMSG);
    // Fixed so that no collection frees it: the message must already exist when memory runs out.
    luaS_fix(g, g->memerrmsg);
    g->gcrunning = 1;
    g->version = lua_version(NULL);
}

static void preinit_state(lua_State *L, global_State *g) {
    G(L) = g;
    L->stack = NULL;
    L->ci = NULL;
    L->stacksize = 0;
    L->errorJmp = NULL;
    L->nCcalls = 0;
    L->baseCcalls = 0;
    L->yieldret = 0;
    L->yieldci = NULL;
    L->hook = NULL;
    L->hookmask = 0;
    L->dispatch = luaV_dispatch(0);
    L->basehookcount = 0;
    L->allowhook = 1;
    // Comes after basehookcount is set, because the countdown restarts from it.
    resethookcount(L);
    L->openupval = NULL;
    L->nny = 1;
    L->status = LUA_OK;
    L->errfunc = 0;
    L->oldpc = NULL;
    L->gclist = NULL;
}

static void close_state(lua_State *L) {
    global_State *g = G(L);
    // Open upvalues point into the stack, so they are closed while it still exists. The block
    // holding both L and g goes last, since every step before it uses them.
    luaF_close(L, L->stack);  // close all upvalues of this thread
    luaC_freeallobjects(L);
    luaM_freearray(L, G(L)->strt.hash, (size_t)G(L)->strt.size);
    luaZ_freebuffer(L, &g->buff);
    freestack(L);
    (*g->frealloc)(g->ud, fromstate(L), sizeof(LG), 0, 0);
}

lua_State *lua_newthread(lua_State *L) {
    lua_lock(L);
    luaC_checkGC(L);
    lua_State *L1 = &luaC_newobj(L, LUA_TTHREAD, zn_sz(sizeof(lua_State), ZN_NS_THREAD), NULL, 0)->th;
    // Puts the thread on L's stack before stack_init allocates, so a collection there finds it in
    // use.
    setthvalue(L, L->top, L1);
    api_incr_top(L);
    preinit_state(L1, G(L));
    global_State *g = G(L);
    L1->prevthread = NULL;
    L1->nextthread = g->threads;
    if (g->threads) g->threads->prevthread = L1;
    g->threads = L1;
    L1->hookmask = L->hookmask;
    // The dispatch table belongs to the hookmask, so the two are copied together.
    L1->dispatch = L->dispatch;
    L1->basehookcount = L->basehookcount;
    L1->hook = L->hook;
    resethookcount(L1);
    // If this raises an error, L1 is already on the list with a NULL stack, which freestack
    // accepts when the thread is freed.
    stack_init(L1, L);
    lua_unlock(L);
    return L1;
}

void luaE_freethread(lua_State *L, lua_State *L1) {
    global_State *g = G(L);
    if (L1->prevthread)
        L1->prevthread->nextthread = L1->nextthread;
    else
        g->threads = L1->nextthread;
    if (L1->nextthread) L1->nextthread->prevthread = L1->prevthread;
    // Must precede freestack, as open upvalues still refer to slots of L1's stack.
    luaF_close(L1, L1->stack);
    freestack(L1);
    luaM_free(L, L1, zn_sz(sizeof(lua_State), ZN_NS_THREAD));
}

lua_State *lua_newstate(lua_Alloc f, void *ud) {
    // No state exists yet to raise an error in, so a refused block is reported by returning NULL.
    LG *l = cast(LG *, (*f)(ud, NULL, LUA_TTHREAD, sizeof(LG), ZN_NS_LG));
    if (l == NULL) return NULL;
    // Fields not set below, such as threads, nscused and nstrtmade, rely on this zeroing.
    memset(l, 0, sizeof(LG));
    lua_State *L = &l->l;
    global_State *g = &l->g;
    zento_soft_yield_count = 0;  // a countdown parked by an old state means nothing here
    L->next = NULL;
    L->tt = LUA_TTHREAD;
    luaC_setwhite(g, bit2mask(WHITE0BIT, FIXEDBIT));
    L->marked = luaC_white(g);
    g->gckind = KGC_NORMAL;
    preinit_state(L, g);
    g->frealloc = f;
    g->ud = ud;
    g->mainthread = L;
    g->gcobjects = 1;  // the main thread, marked in every cycle like any other object
    g->seed = makeseed(L);
    // An empty ring is the head linked to itself.
    g->uvhead.u.l.prev = &g->uvhead;
    g->uvhead.u.l.next = &g->uvhead;
    g->gcrunning = 0;  // no collection until the state is built
    g->GCestimate = 0;
    g->strt.size = 0;
    g->strt.limit = 0;
    g->strt.nuse = 0;
    g->strt.hash = NULL;
    g->strt.unmerged = NULL;
    setnilvalue(&g->l_registry);
    luaZ_initbuffer(L, &g->buff);
    g->panic = NULL;
    g->version = NULL;
    g->gcstate = GCSpause;
    g->allgc = NULL;
    g->finobj = NULL;
    g->tobefnz = NULL;
    g->sweepgc = g->sweepfin = NULL;
    g->gray = g->grayagain = NULL;
    g->weak = g->ephemeron = g->allweak = NULL;
    // Counts the nominal size given to the allocator above, not sizeof(LG).
    g->totalbytes = ZN_NS_LG;
    g->GCdebt = 0;
    g->gcpause = GCPAUSE;
    g->gcmajorinc = GCMAJORINC;
    g->gcstepmul = GCSTEPMUL;
    // Epochs start at 1 while zeroed cache entries carry 0, so no empty entry passes for a
    // remembered one.
    g->icepoch = 1;
    g->scepoch = 1;
    memset(g->scache, 0, sizeof(g->scache));
    memset(g->ccache, 0, sizeof(g->ccache));
    memset(g->jcache, 0, sizeof(g->jcache));
    memset(g->ncache, 0, sizeof(g->ncache));
    for (int i = 0; i < LUA_NUMTAGS; i++) g->mt[i] = NULL;
    // Runs protected, so a failed allocation comes back as a status; the half-built state is then
    // freed and the caller gets NULL.
    if (luaD_rawrunprotected(L, f_luaopen, NULL) != LUA_OK) {
        close_state(L);
        L = NULL;
    }
    return L;
}

void lua_close(lua_State *L) {
    L = G(L)->mainthread;  // only the main thread can be closed
    lua_lock(L);
    close_state(L);
}
