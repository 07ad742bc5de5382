// Per-thread and global state, call records, and the union of all collectable objects.
#pragma once

#include <cstddef>
#include <cstring>

#include "engine/lobject.h"
#include "engine/ltm.h"
#include "engine/lua.h"
#include "engine/lzio.h"

// All collectable objects are on allgc (or finobj once given a finalizer, then tobefnz
// when due); open upvalues are not: each thread's openupval list holds its own, and the
// global ring uvhead holds all of them. Strings live in the string table instead.

struct lua_longjmp;  // protected-call record, defined in ldo.cpp

#define EXTRA_STACK 5                        // spare slots beyond stack_last
#define BASIC_STACK_SIZE (2 * LUA_MINSTACK)  // 40 slots for a new thread

// Collector kinds.
#define KGC_NORMAL 0
#define KGC_EMERGENCY 1  // full collection after a failed allocation
#define KGC_GEN 2        // generational

typedef struct stringtable {
    GCObject **hash;
    lu_int32 nuse;   // number of interned strings
    int size;        // number of buckets (a power of two)
    lu_int32 limit;  // size, or 0 while a halving is put off (newshrstr's test for its slow path)
    // While a halving is put off (lstring.cpp): the 2 * size chains it would have merged,
    // each as it was and then the strings made since, oldest first; hash is then empty.
    // Otherwise NULL.
    GCObject **unmerged;
} stringtable;

// Call record. Status bits below.
typedef struct CallInfo {
    StkId func;  // function slot
    StkId top;   // top of this call
    struct CallInfo *previous, *next;
    short nresults;  // expected results, -1 for all
    lu_byte callstatus;
    lu_byte kindpad;  // always 0: the word from nresults to here is the frame's kind (ci_kind)
    ptrdiff_t extra;  // saved offset of func, kept across a yield
    union {
        struct {  // script function
            StkId base;
            const Instruction *savedpc;
            struct LClosure *closure;  // the frame's closure and constants while the
            TValue *consts;            // interpreter loop runs it (set as it enters the frame)
            // The caller's saved pc, also kept here for a return to the caller within the
            // loop (CIST_REENTRY): its next instruction is then fetched without first going
            // through previous.
            const Instruction *retpc;
        } l;
        struct {      // native function
            int ctx;  // continuation context
            lua_CFunction k;
            ptrdiff_t old_errfunc;
            lu_byte old_allowhook;
            lu_byte status;
        } c;
    } u;
} CallInfo;

#define CIST_LUA (1 << 0)        // running a script function
#define CIST_HOOKED (1 << 1)     // running a hook
#define CIST_REENTRY (1 << 2)    // entered by the same luaV_execute as its caller
#define CIST_YIELDED (1 << 3)    // resumed after a yield
#define CIST_YPCALL (1 << 4)     // a yieldable protected call
#define CIST_STAT (1 << 5)       // carries an error status
#define CIST_TAIL (1 << 6)       // reached by a tail call
#define CIST_HOOKYIELD (1 << 7)  // its last count or line hook yielded

#define isLua(ci) ((ci)->callstatus & CIST_LUA)

// nresults and callstatus read as one word, so that a return tests both at once.
#define CI_KIND(nresults, callstatus) ((uint32_t)(uint16_t)(nresults) | (uint32_t)(callstatus) << 16)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "ci_kind reads the fields as one word");
static_assert(offsetof(CallInfo, callstatus) == offsetof(CallInfo, nresults) + 2 &&
                  offsetof(CallInfo, kindpad) == offsetof(CallInfo, nresults) + 3,
              "the frame's kind is one word");
static inline uint32_t ci_kind(const CallInfo *ci) {
    uint32_t k;
    memcpy(&k, &ci->nresults, sizeof k);
    return k;
}
// The nresults of a metamethod's frame that the interpreter loop made in place of luaD_call
// (lvm.cpp): one result, for the instruction that called it. A resume turns such frames into
// plain ones (luaD_plainmeta).
#define ZN_TMRESULT (-2)

// A remembered lookup through __index tables: key in the chain below metatable mt, answered
// by slot, good while epoch is the global one.
#define ZN_ICACHE_SIZE 256
typedef struct zn_icache {
    struct Table *mt;
    TString *key;
    const TValue *slot;
    lu_mem epoch;
} zn_icache;

// Pieces of strings taken lately, remembered by their source and place. Only a sweep frees a
// string, and every start of one begins a new epoch, so an entry of the current epoch names
// the same object that interning the piece would find. An entry whose source lives on past
// a sweep's start goes on into the next epoch with its hash; its piece too, unless that dies.
#define ZN_SCACHE_SIZE 256
typedef struct zn_scache {
    const TString *src;
    size_t off;
    unsigned int len, hash;
    TString *res;  // NULL: the piece died, its hash is known
    lu_mem epoch;
} zn_scache;

// Short joins of two strings found lately, remembered by both pieces under the same epochs.
#define ZN_JCACHE_SIZE 1024
typedef struct zn_jcache {
    const TString *a, *b;
    TString *res;
    lu_mem epoch;
} zn_jcache;

// The one-byte string of a byte, remembered under the same epochs.
typedef struct zn_ccache {
    TString *res;
    lu_mem epoch;
} zn_ccache;

// Fixed strings are the reserved words, the metamethods' names, _ENV and the memory
// error's message: a sweep without dead strings recolours them from this list.
#define ZN_FIXEDSTR 48

// The text of a number made lately, remembered by the number under the same epochs.
#define ZN_NCACHE_SIZE 256
// A string table of at most this many buckets puts its halving off (lstring.cpp).
#define ZN_STRT_PUTOFF 2048
typedef struct zn_ncache {
    TString *res;
    lu_mem epoch;
    lua_Number n;
} zn_ncache;

typedef struct global_State {
    lua_Alloc frealloc;
    void *ud;
    lu_mem totalbytes;  // nominal bytes allocated less GCdebt
    l_mem GCdebt;       // bytes not yet paid for by the collector
    lu_mem GCmemtrav;   // memory traversed by the collector
    lu_mem GCestimate;  // estimate of memory in use
    stringtable strt;
    TValue l_registry;
    unsigned int seed;  // string hash seed
    lu_byte currentwhite;
    lu_byte gcblack;  // the other white, which marking gives (see lgc.h)
    lu_byte gcstate;
    lu_byte gckind;
    lu_byte gcrunning;
    lu_byte gcdeadwhite;        // the white that the sweep under way frees; 0 outside a sweep
    lu_byte gcfull;             // a full collection is under way: a cycle without dead may skip its sweep
    int sweepstrgc;             // string-table bucket being swept
    GCObject *allgc;            // all collectable objects
    GCObject *finobj;           // objects with finalizers
    GCObject **sweepgc;         // sweep position in allgc
    GCObject **sweepfin;        // sweep position in finobj
    GCObject *gray;             // gray objects
    GCObject *grayagain;        // objects to traverse again in the atomic phase
    GCObject *weak;             // tables with weak values
    GCObject *ephemeron;        // tables with weak keys
    GCObject *allweak;          // tables with weak keys and values
    GCObject *tobefnz;          // userdata due for finalization
    lu_mem gcobjects;           // collectable objects that are not fixed
    lu_mem gcmarked;            // of them, marked in this cycle: all but the short strings
    lu_mem gcstrmarked;         // the short strings among them marked in this cycle
    struct lua_State *threads;  // every coroutine (not the main thread), newest first
    UpVal uvhead;               // ring of all open upvalues
    Mbuffer buff;               // concatenation buffer
    int gcpause;
    int gcmajorinc;
    int gcstepmul;
    lua_CFunction panic;
    struct lua_State *mainthread;
    const lua_Number *version;
    TString *memerrmsg;
    TString *tmname[TM_N];
    TString *strcache[ZN_SLOTS];  // remembered short strings; cleared whenever strings may be freed
    struct Table *mt[LUA_NUMTAGS];
    unsigned int gcemergencies;  // emergency collections run so far (a refused block)
    lu_mem icepoch;              // a change to a table a remembered lookup went through starts a new one
    zn_icache icache[ZN_ICACHE_SIZE];
    lu_mem scepoch;  // one more at every start of a sweep
    zn_scache scache[ZN_SCACHE_SIZE];
    int nscused;  // the entries of the current epoch, listed once each
    lu_byte scused[ZN_SCACHE_SIZE];
    zn_ccache ccache[256];  // one-byte pieces by their byte, whatever their source
    zn_jcache jcache[ZN_JCACHE_SIZE];
    lu_byte gcstrnodead;  // the sweep under way has no dead short string to look for
    int nfixedstr;        // fixed short strings; the first ZN_FIXEDSTR of them are in fixedstr
    TString *fixedstr[ZN_FIXEDSTR];
    zn_ncache ncache[ZN_NCACHE_SIZE];
    GCObject *strtunmerged[ZN_STRT_PUTOFF];  // where strt.unmerged points
    int nstrtmade;                           // the strings made while a halving is put off
    TString *strtmade[ZN_STRT_PUTOFF / 2];   // they, in the order they were made
} global_State;

struct lua_State {
    CommonHeader;
    lu_byte status;
    int gcinuse;  // stack slots in use, as a full collection's mark counted them; -1 when not
    StkId top;
    global_State *l_G;
    CallInfo *ci;
    const Instruction *oldpc;
    StkId stack_last;
    StkId stack;
    int stacksize;
    unsigned short nny;
    unsigned short nCcalls;
    lu_byte hookmask;
    lu_byte allowhook;
    unsigned short baseCcalls;  // nCcalls of the running resume: no luaD_call above it
    lu_byte yieldret;           // the native function now returning has yielded (lua_yieldk)
    CallInfo *yieldci;          // while suspended: the record whose function slot the yield moved
    int basehookcount;
    int hookcount;                // the machine's CPU countdown
    const void *const *dispatch;  // the interpreter's table for hookmask (luaV_dispatch)
    lua_Hook hook;
    GCObject *openupval;
    GCObject *gclist;
    struct lua_State *nextthread, *prevthread;  // the global state's list of coroutines
    struct lua_longjmp *errorJmp;
    ptrdiff_t errfunc;
    CallInfo base_ci;
};

#define G(L) (L->l_G)

union GCObject {
    GCheader gch;
    union TString ts;
    union Udata u;
    union Closure cl;
    struct Table h;
    struct Proto p;
    struct UpVal uv;
    struct lua_State th;
};

#define gch(o) (&(o)->gch)

#define rawgco2ts(o) check_exp(novariant((o)->gch.tt) == LUA_TSTRING, &((o)->ts))
#define gco2ts(o) (&rawgco2ts(o)->tsv)
#define rawgco2u(o) check_exp((o)->gch.tt == LUA_TUSERDATA, &((o)->u))
#define gco2u(o) (&rawgco2u(o)->uv)
#define gco2lcl(o) check_exp((o)->gch.tt == LUA_TLCL, &((o)->cl.l))
#define gco2ccl(o) check_exp((o)->gch.tt == LUA_TCCL, &((o)->cl.c))
#define gco2cl(o) check_exp(novariant((o)->gch.tt) == LUA_TFUNCTION, &((o)->cl))
#define gco2t(o) check_exp((o)->gch.tt == LUA_TTABLE, &((o)->h))
#define gco2p(o) check_exp((o)->gch.tt == LUA_TPROTO, &((o)->p))
#define gco2uv(o) check_exp((o)->gch.tt == LUA_TUPVAL, &((o)->uv))
#define gco2th(o) check_exp((o)->gch.tt == LUA_TTHREAD, &((o)->th))

#define obj2gco(v) (cast(GCObject *, (v)))

#define gettotalbytes(g) ((g)->totalbytes + (g)->GCdebt)

// Registry shortcuts: the main thread at 1.0 and the globals at 2.0 (array slots 1, 2).
#define registry_globals(g) (&hvalue(&(g)->l_registry)->array[LUA_RIDX_GLOBALS - 1])

LUAI_FUNC void luaE_setdebt(global_State *g, l_mem debt);
LUAI_FUNC void luaE_freethread(lua_State *L, lua_State *L1);
LUAI_FUNC CallInfo *luaE_extendCI(lua_State *L);
LUAI_FUNC void luaE_freeCI(lua_State *L);

ZN_NOMINAL(CallInfo, ZN_NS_CALLINFO);
