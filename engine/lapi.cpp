// The native interface. Numbers cross it as raw 16.16 bits; lua_pushinteger and the
// integer positions of lua_rawseti are not shifted, lua_pushunsigned and lengths are.
#include "engine/lapi.h"

#include <stdarg.h>
#include <string.h>

#include "engine/ldebug.h"
#include "engine/ldo.h"
#include "engine/lfunc.h"
#include "engine/lgc.h"
#include "engine/lmem.h"
#include "engine/lnumber.h"
#include "engine/lobject.h"
#include "engine/lstate.h"
#include "engine/lstring.h"
#include "engine/ltable.h"
#include "engine/ltm.h"
#include "engine/lundump.h"
#include "engine/lvm.h"
#include "engine/lzio.h"

// Pseudo-indices do not depend on the stack top: LUA_REGISTRYINDEX itself names the registry, and
// LUA_REGISTRYINDEX - i names upvalue i of the running C function.
#define ispseudo(i) ((i) <= LUA_REGISTRYINDEX)
// Compares addresses, not types: api_index2addr returns luaO_nilobject for an absent slot, while
// an existing slot that holds nil still counts as valid.
#define isvalid(o) ((o) != luaO_nilobject)

// Takes its size through ud because luaD_rawrunprotected passes a single pointer; lua_checkstack
// runs it that way so that a failed growth comes back as a status.
static void growstack(lua_State *L, void *ud) {
    int size = *(int *)ud;
    luaD_growstack(L, size);
}

// Returns 1 when size more slots can be pushed and 0 when they cannot, without raising an error.
// Growing can move the stack, so a StkId taken before the call must be fetched again after it.
int lua_checkstack(lua_State *L, int size) {
    int res;
    CallInfo *ci = L->ci;
    if (L->stack_last - L->top > size)
        res = 1;
    else {
        // The slots in use are counted with the EXTRA_STACK reserve, so that growth is refused
        // before it would pass LUAI_MAXSTACK.
        int inuse = cast_int(L->top - L->stack) + EXTRA_STACK;
        if (inuse > LUAI_MAXSTACK - size)
            res = 0;
        else
            res = (luaD_rawrunprotected(L, &growstack, &size) == LUA_OK);
    }
    // api_incr_top checks against the frame's own ceiling, so ci->top has to rise even when the
    // stack already had the room.
    if (res && ci->top < L->top + size) ci->top = L->top + size;
    return res;
}

// Pops n values from one thread and pushes them on the other in the same order. The popped slots
// are read just above the lowered top, so nothing may push on the source in between. The target
// needs n free slots; they are not checked here.
void lua_xmove(lua_State *from, lua_State *to, int n) {
    if (from == to) return;
    from->top -= n;
    for (int i = 0; i < n; i++) setobj2s(to, to->top++, from->top + i);
}

lua_CFunction lua_atpanic(lua_State *L, lua_CFunction panicf) {
    lua_CFunction old = G(L)->panic;
    G(L)->panic = panicf;
    return old;
}

static const lua_Number lua_version_num = LUA_VERSION_NUM;

const lua_Number *lua_version(lua_State *L) {
    // Without a state the answer is the address of this file's constant; with one it is the
    // pointer kept in the global state.
    if (L == NULL) return &lua_version_num;
    return G(L)->version;
}

int lua_absindex(lua_State *L, int idx) {
    // With three values on the stack, top - func is 4, so index -1 becomes 3. Positive and
    // pseudo-indices come back unchanged.
    return (idx > 0 || ispseudo(idx)) ? idx : cast_int(L->top - L->ci->func + idx);
}

int lua_gettop(lua_State *L) { return api_gettop(L); }

// A non-negative index sets the number of values, filling new slots with nil; a negative one
// counts from the top, so -1 changes nothing and -3 pops two values.
void lua_settop(lua_State *L, int idx) { api_settop(L, idx); }

// Closes the gap by moving each higher value down one slot, so the index must name a real stack
// slot, not a pseudo-index.
void lua_remove(lua_State *L, int idx) {
    StkId p = api_index2addr(L, idx);
    while (++p < L->top) setobjs2s(L, p - 1, p);
    L->top--;
}

// The value on top moves to idx and the values from there up shift by one. The slot at L->top
// serves as scratch space, and the height stays the same.
void lua_insert(lua_State *L, int idx) { api_insert(L, idx); }

// Shared store of lua_replace and lua_copy; the target may be a stack slot, the registry or an
// upvalue.
static void moveto(lua_State *L, TValue *fr, int idx) {
    TValue *to = api_index2addr(L, idx);
    setobj(L, to, fr);
    // An index below LUA_REGISTRYINDEX writes into an upvalue of the running C closure, a heap
    // object the collector may already have marked, so the barrier must tell it of the new
    // reference.
    if (idx < LUA_REGISTRYINDEX) luaC_barrier(L, clCvalue(L->ci->func), fr);
}

// Copies before popping, so the source slot is still live while moveto resolves idx; a negative
// idx therefore counts with the value still on the stack.
void lua_replace(lua_State *L, int idx) {
    moveto(L, L->top - 1, idx);
    L->top--;
}

void lua_copy(lua_State *L, int fromidx, int toidx) {
    TValue *fr = api_index2addr(L, fromidx);
    moveto(L, fr, toidx);
}

void lua_pushvalue(lua_State *L, int idx) {
    setobj2s(L, L->top, api_index2addr(L, idx));
    api_incr_top(L);
}

int lua_type(lua_State *L, int idx) { return api_type(L, idx); }

const char *lua_typename(lua_State *L, int t) {
    (void)L;
    return ttypename(t);
}

int lua_iscfunction(lua_State *L, int idx) {
    StkId o = api_index2addr(L, idx);
    return (ttislcf(o) || (ttisCclosure(o)));
}

// A string that converts to a number counts too. The conversion goes into the local n, so the
// stack slot keeps its string.
int lua_isnumber(lua_State *L, int idx) {
    TValue n;
    const TValue *o = api_index2addr(L, idx);
    return tonumber(o, &n);
}

int lua_isstring(lua_State *L, int idx) {
    int t = lua_type(L, idx);
    return (t == LUA_TSTRING || t == LUA_TNUMBER);
}

int lua_isuserdata(lua_State *L, int idx) {
    const TValue *o = api_index2addr(L, idx);
    return (ttisuserdata(o) || ttislightuserdata(o));
}

// Compares without metamethods; an absent index gives 0, even when both are absent.
int lua_rawequal(lua_State *L, int index1, int index2) {
    StkId o1 = api_index2addr(L, index1);
    StkId o2 = api_index2addr(L, index2);
    return (isvalid(o1) && isvalid(o2)) ? luaV_rawequalobj(o1, o2) : 0;
}

// Works on raw 16.16 bits. Sums and differences go through uint32_t so that overflow wraps instead
// of being undefined: 0x18000 (1.5) + 0x24000 (2.25) gives 0x3C000 (3.75), and 0x7FFFFFFF + 1
// wraps to the lowest number.
static lua_Number api_arith(int op, lua_Number a, lua_Number b) {
    switch (op) {
    case LUA_OPADD: return (lua_Number)((uint32_t)a + (uint32_t)b);
    case LUA_OPSUB: return (lua_Number)((uint32_t)a - (uint32_t)b);
    case LUA_OPMUL: return zn_fmul(a, b);
    case LUA_OPDIV: return zn_fdiv(a, b);
    case LUA_OPMOD: return zn_fmod(a, b);
    case LUA_OPPOW: return zn_fpow(a, b);
    case LUA_OPUNM: return (lua_Number)(0u - (uint32_t)a);
    default: return 0;
    }
}

// Replaces the operands on top of the stack with the result. Two numbers are computed directly;
// other operands go to luaV_arith, which handles conversion and metamethods and so may run Lua
// code or raise an error.
void lua_arith(lua_State *L, int op) {
    StkId o1, o2;
    if (op == LUA_OPUNM) {
        // Unary minus duplicates its operand, so the rest of the function can treat it as binary
        // and pop one slot at the end.
        setobjs2s(L, L->top, L->top - 1);
        api_incr_top(L);
    }
    o1 = L->top - 2;
    o2 = L->top - 1;
    if (ttisnumber(o1) && ttisnumber(o2)) {
        setnvalue(o1, api_arith(op, nvalue(o1), nvalue(o2)));
    } else
        luaV_arith(L, o1, o1, o2, cast(TMS, op - LUA_OPADD + TM_ADD));
    L->top--;
}

// Equality and ordering may call metamethods and so raise errors. An absent index or an unknown op
// gives 0.
int lua_compare(lua_State *L, int index1, int index2, int op) {
    StkId o1 = api_index2addr(L, index1);
    StkId o2 = api_index2addr(L, index2);
    int i = 0;
    if (isvalid(o1) && isvalid(o2)) {
        switch (op) {
        case LUA_OPEQ: i = equalobj(L, o1, o2); break;
        case LUA_OPLT: i = luaV_lessthan(L, o1, o2); break;
        case LUA_OPLE: i = luaV_lessequal(L, o1, o2); break;
        default: break;
        }
    }
    return i;
}

lua_Number lua_tonumberx(lua_State *L, int idx, int *isnum) {
    TValue n;
    const TValue *o = api_index2addr(L, idx);
    if (tonumber(o, &n)) {
        if (isnum) *isnum = 1;
        // Read through o rather than n: tonumber points o at n when it had to convert a string,
        // and leaves it on the stack slot otherwise.
        return nvalue(o);
    }
    if (isnum) *isnum = 0;
    return 0;
}

// Yields the whole part of the 16.16 number, so raw 0x38000 (3.5) gives 3; a value that is no
// number gives 0 and clears isnum.
lua_Integer lua_tointegerx(lua_State *L, int idx, int *isnum) { return api_tointegerx(L, idx, isnum); }

// The same 32 bits as the integer: both are the number's whole part.
lua_Unsigned lua_tounsignedx(lua_State *L, int idx, int *isnum) { return (lua_Unsigned)api_tointegerx(L, idx, isnum); }

int lua_toboolean(lua_State *L, int idx) {
    const TValue *o = api_index2addr(L, idx);
    return !l_isfalse(o);
}

// Converts a number to a string in the stack slot itself, so later calls see a string there. Do
// not use it on a key during lua_next, whose search needs the original key. The returned pointer
// belongs to the string object and lasts only while that stays reachable.
const char *lua_tolstring(lua_State *L, int idx, size_t *len) {
    StkId o = api_index2addr(L, idx);
    if (!ttisstring(o)) {
        if (!luaV_tostring(L, o)) {
            if (len != NULL) *len = 0;
            return NULL;
        }
        luaC_checkGC(L);
        o = api_index2addr(L, idx);  // the collector may have moved the stack
    }
    if (len != NULL) *len = tsvalue(o)->len;
    return svalue(o);
}

// The length without metamethods: bytes for strings and userdata, the border for tables, 0 for
// other types. It is a plain size_t, not a 16.16 number.
size_t lua_rawlen(lua_State *L, int idx) {
    StkId o = api_index2addr(L, idx);
    switch (ttypenv(o)) {
    case LUA_TSTRING: return tsvalue(o)->len;
    case LUA_TUSERDATA: return uvalue(o)->len;
    case LUA_TTABLE: return luaH_getn(hvalue(o));
    default: return 0;
    }
}

lua_CFunction lua_tocfunction(lua_State *L, int idx) {
    StkId o = api_index2addr(L, idx);
    if (ttislcf(o)) return fvalue(o);
    if (ttisCclosure(o)) return clCvalue(o)->f;
    return NULL;
}

void *lua_touserdata(lua_State *L, int idx) {
    StkId o = api_index2addr(L, idx);
    switch (ttypenv(o)) {
    // The user's block starts right after the Udata header, the same address lua_newuserdata
    // returned.
    case LUA_TUSERDATA: return (rawuvalue(o) + 1);
    case LUA_TLIGHTUSERDATA: return pvalue(o);
    default: return NULL;
    }
}

lua_State *lua_tothread(lua_State *L, int idx) {
    StkId o = api_index2addr(L, idx);
    return (!ttisthread(o)) ? NULL : thvalue(o);
}

const void *lua_topointer(lua_State *L, int idx) {
    StkId o = api_index2addr(L, idx);
    switch (ttype(o)) {
    case LUA_TTABLE: return hvalue(o);
    case LUA_TLCL: return clLvalue(o);
    case LUA_TCCL: return clCvalue(o);
    case LUA_TLCF: return cast(void *, cast(size_t, fvalue(o)));
    case LUA_TTHREAD: return thvalue(o);
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA: return lua_touserdata(L, idx);
    default: return NULL;
    }
}

void lua_pushnil(lua_State *L) {
    setnilvalue(L->top);
    api_incr_top(L);
}

void lua_pushnumber(lua_State *L, lua_Number n) { api_pushnumber(L, n); }

// Stores n as raw bits: 0x10000 pushes the number 1, while 1 pushes 1/65536. Use lua_pushunsigned
// for a whole number.
void lua_pushinteger(lua_State *L, lua_Integer n) {
    setnvalue(L->top, (lua_Number)n);
    api_incr_top(L);
}

// Shifts the whole number into 16.16 form, so 3 is stored as 0x30000.
void lua_pushunsigned(lua_State *L, lua_Unsigned u) {
    setnvalue(L->top, zn_int2num(u));
    api_incr_top(L);
}

const char *lua_pushlstring(lua_State *L, const char *s, size_t len) {
    TString *ts;
    // The collector runs before the string is made: afterwards the new string would be unreachable
    // until it is on the stack, and a step could free it.
    luaC_checkGC(L);
    ts = luaS_newlstr(L, s, len);
    setsvalue2s(L, L->top, ts);
    api_incr_top(L);
    return getstr(ts);
}

void lua_zento_pushcached(lua_State *L, int slot, const char *s, size_t len) {
    luaC_checkGC(L);
    setsvalue2s(L, L->top, luaS_newcached(L, slot, s, len));
    api_incr_top(L);
}

int lua_zento_pushplain(lua_State *L, int idx) { return api_pushplain(L, idx); }

const char *lua_pushstring(lua_State *L, const char *s) {
    // A null pointer pushes nil, so one value is pushed either way and the caller's stack count
    // holds.
    if (s == NULL) {
        lua_pushnil(L);
        return NULL;
    }
    TString *ts;
    luaC_checkGC(L);
    ts = luaS_new(L, s);
    setsvalue2s(L, L->top, ts);
    api_incr_top(L);
    return getstr(ts);
}

const char *lua_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
    luaC_checkGC(L);
    return luaO_pushvfstring(L, fmt, argp);
}

const char *lua_pushfstring(lua_State *L, const char *fmt, ...) {
    const char *ret;
    va_list argp;
    luaC_checkGC(L);
    va_start(argp, fmt);
    ret = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    return ret;
}

// With n equal to 0 the bare function pointer is stored and nothing is allocated. Otherwise the
// top n values are popped into the closure as upvalues 1 to n, the deepest first.
void lua_pushcclosure(lua_State *L, lua_CFunction fn, int n) {
    if (n == 0) {
        setfvalue(L->top, fn);
    } else {
        Closure *cl;
        // The collector step comes while the future upvalues are still on the stack and thus
        // reachable.
        luaC_checkGC(L);
        cl = luaF_newCclosure(L, n);
        cl->c.f = fn;
        L->top -= n;
        while (n--) setobj2n(L, &cl->c.upvalue[n], L->top + n);
        setclCvalue(L, L->top, cl);
    }
    api_incr_top(L);
}

void lua_pushboolean(lua_State *L, int b) {
    setbvalue(L->top, (b != 0));
    api_incr_top(L);
}

void lua_pushlightuserdata(lua_State *L, void *p) {
    setpvalue(L->top, p);
    api_incr_top(L);
}

int lua_pushthread(lua_State *L) {
    setthvalue(L, L->top, L);
    api_incr_top(L);
    return (G(L)->mainthread == L);
}

// Returns the slot inside the registry table, not a stack slot, so it stays valid when the stack
// moves.
static const TValue *globals_of(lua_State *L) {
    Table *reg = hvalue(&G(L)->l_registry);
    return luaH_getint(reg, LUA_RIDX_GLOBALS);
}

void lua_getglobal(lua_State *L, const char *var) {
    const TValue *gt = globals_of(L);
    setsvalue2s(L, L->top++, luaS_new(L, var));
    // The key's slot also receives the result, so the name is replaced by the value. The lookup
    // respects __index and can run Lua code.
    luaV_gettable(L, gt, L->top - 1, L->top - 1);
}

void lua_gettable(lua_State *L, int idx) {
    StkId t = api_index2addr(L, idx);
    luaV_gettable(L, t, L->top - 1, L->top - 1);
}

void lua_getfield(lua_State *L, int idx, const char *k) {
    // The table is resolved before the key is pushed; a negative idx would name another slot
    // afterwards.
    StkId t = api_index2addr(L, idx);
    setsvalue2s(L, L->top, luaS_new(L, k));
    api_incr_top(L);
    luaV_gettable(L, t, L->top - 1, L->top - 1);
}

void lua_rawget(lua_State *L, int idx) {
    StkId t = api_index2addr(L, idx);
    // Overwrites the key with its value, with no metamethod; the indexed value must be a table, as
    // hvalue does not check.
    setobj2s(L, L->top - 1, luaH_get(hvalue(t), L->top - 1));
}

void lua_rawgeti(lua_State *L, int idx, int n) {
    StkId t = api_index2addr(L, idx);
    setobj2s(L, L->top, luaH_getint(hvalue(t), n));
    api_incr_top(L);
}

void lua_rawgetp(lua_State *L, int idx, const void *p) {
    StkId t = api_index2addr(L, idx);
    TValue k;
    setpvalue(&k, cast(void *, p));
    setobj2s(L, L->top, luaH_get(hvalue(t), &k));
    api_incr_top(L);
}

void lua_createtable(lua_State *L, int narray, int nrec) {
    Table *t;
    luaC_checkGC(L);
    t = luaH_new(L);
    // The table is put on the stack before it is sized, so it is already anchored while its parts
    // are allocated.
    sethvalue(L, L->top, t);
    api_incr_top(L);
    if (narray > 0 || nrec > 0) luaH_sizenew(L, t, narray, nrec);
}

// Pushes nothing when it returns 0, so callers must pop only after a 1. Types other than tables
// and userdata share one metatable per type.
int lua_getmetatable(lua_State *L, int objindex) {
    const TValue *obj = api_index2addr(L, objindex);
    Table *mt = NULL;
    switch (ttypenv(obj)) {
    case LUA_TTABLE: mt = hvalue(obj)->metatable; break;
    case LUA_TUSERDATA: mt = uvalue(obj)->metatable; break;
    default: mt = G(L)->mt[ttypenv(obj)]; break;
    }
    if (mt == NULL) return 0;
    sethvalue(L, L->top, mt);
    api_incr_top(L);
    return 1;
}

void lua_getuservalue(lua_State *L, int idx) {
    StkId o = api_index2addr(L, idx);
    if (uvalue(o)->env) {
        sethvalue(L, L->top, uvalue(o)->env);
    } else
        setnilvalue(L->top);
    api_incr_top(L);
}

void lua_setglobal(lua_State *L, const char *var) {
    const TValue *gt = globals_of(L);
    setsvalue2s(L, L->top++, luaS_new(L, var));
    // The name was pushed above the value, so the key is at top - 1 and the value at top - 2, the
    // reverse of lua_settable.
    luaV_settable(L, gt, L->top - 1, L->top - 2);
    L->top -= 2;
}

void lua_settable(lua_State *L, int idx) {
    StkId t = api_index2addr(L, idx);
    luaV_settable(L, t, L->top - 2, L->top - 1);
    L->top -= 2;
}

void lua_setfield(lua_State *L, int idx, const char *k) {
    StkId t = api_index2addr(L, idx);
    setsvalue2s(L, L->top++, luaS_new(L, k));
    luaV_settable(L, t, L->top - 1, L->top - 2);
    L->top -= 2;
}

void lua_rawset(lua_State *L, int idx) {
    StkId t = api_index2addr(L, idx);
    setobj2t(L, luaH_set(L, hvalue(t), L->top - 2), L->top - 1);
    // The table may serve as a metatable whose flags remember missing metamethods; a raw write
    // could add one, so those flags are dropped.
    invalidateTMcache(L, hvalue(t));
    // The table may already be marked while the stored value is not; the barrier makes the
    // collector visit the table again.
    luaC_barrierback(L, gcvalue(t), L->top - 1);
    L->top -= 2;
}

// Past the array part the whole number n is replaced when present; a new key takes the raw
// value n itself. A key of raw value n that is already there is reused, never doubled.
void lua_rawseti(lua_State *L, int idx, int n) {
    StkId t = api_index2addr(L, idx);
    Table *h = hvalue(t);
    TValue *cell;
    // The subtraction is unsigned, so n = 0 wraps to the largest value and negative n also fails
    // the test; one comparison covers both ends of 1..sizearray.
    if ((unsigned int)n - 1u < (unsigned int)h->sizearray) {
        cell = &h->array[n - 1];
    } else {
        TValue k;
        // Looks for the whole number first: n = 3 is searched as 0x30000, and only when that is
        // absent as raw 3.
        setnvalue(&k, (lua_Number)((uint32_t)n << 16));
        const TValue *p = luaH_get(h, &k);
        if (p == luaO_nilobject) {
            setnvalue(&k, (lua_Number)n);
            p = luaH_get(h, &k);
        }
        cell = (p != luaO_nilobject) ? cast(TValue *, p) : luaH_newkey(L, h, &k);
    }
    setobj2t(L, cell, L->top - 1);
    invalidateTMcache(L, h);
    luaC_barrierback(L, gcvalue(t), L->top - 1);
    L->top--;
}

void lua_rawsetp(lua_State *L, int idx, const void *p) {
    StkId t = api_index2addr(L, idx);
    TValue k;
    setpvalue(&k, cast(void *, p));
    setobj2t(L, luaH_set(L, hvalue(t), &k), L->top - 1);
    invalidateTMcache(L, hvalue(t));
    luaC_barrierback(L, gcvalue(t), L->top - 1);
    L->top--;
}

// Pops a table or nil and makes it the metatable; nil removes the present one. A table or userdata
// changes alone, while for other types the change reaches every value of that type.
int lua_setmetatable(lua_State *L, int objindex) {
    TValue *obj = api_index2addr(L, objindex);
    Table *mt;
    if (ttisnil(L->top - 1))
        mt = NULL;
    else
        mt = hvalue(L->top - 1);
    switch (ttypenv(obj)) {
    case LUA_TTABLE: luaC_settablemeta(L, hvalue(obj), mt); break;
    case LUA_TUSERDATA:
        uvalue(obj)->metatable = mt;
        if (mt) {
            // The userdata now refers to mt, so the barrier must run before the collector can
            // overlook that reference.
            luaC_objbarrier(L, rawuvalue(obj), mt);
            if (!(mt->flags & (1u << TM_GC))) luaC_checkfinalizer(L, gcvalue(obj), mt);  // else known to have no __gc
        }
        break;
    default: G(L)->mt[ttypenv(obj)] = mt; break;
    }
    L->top--;
    return 1;
}

void lua_setuservalue(lua_State *L, int idx) {
    StkId o = api_index2addr(L, idx);
    if (ttisnil(L->top - 1))
        uvalue(o)->env = NULL;
    else {
        uvalue(o)->env = hvalue(L->top - 1);
        luaC_objbarrier(L, gcvalue(o), hvalue(L->top - 1));
    }
    L->top--;
}

#define checkresults(L, na, nr) ((void)0)

// Expects the function below its nargs arguments and replaces them with the results; errors
// propagate to the caller. The call may yield only with a continuation and no non-yieldable call
// pending. The continuation is stored first because a yield does not return here.
void lua_callk(lua_State *L, int nargs, int nresults, int ctx, lua_CFunction k) {
    StkId func = L->top - (nargs + 1);
    if (k != NULL && L->nny == 0) {
        L->ci->u.c.k = k;
        L->ci->u.c.ctx = ctx;
        luaD_call(L, func, nresults, 1);
    } else
        luaD_call(L, func, nresults, 0);
    // With LUA_MULTRET the results may rise above the frame's ceiling, which is lifted to match so
    // that later pushes pass their check.
    adjustresults(L, nresults);
}

int lua_zento_isyieldable(lua_State *L) { return L->nny == 0; }

// Tells a continuation whether it was entered after a yield: only then does it fill ctx and return
// the saved status. Otherwise it returns LUA_OK and leaves ctx untouched.
int lua_getctx(lua_State *L, int *ctx) {
    if (L->ci->callstatus & CIST_YIELDED) {
        if (ctx) *ctx = L->ci->u.c.ctx;
        return L->ci->u.c.status;
    }
    return LUA_OK;
}

struct CallS {
    StkId func;
    int nresults;
};

// Carries the call's arguments through luaD_pcall's single pointer, and calls with yields
// disallowed.
static void f_call(lua_State *L, void *ud) {
    struct CallS *c = cast(struct CallS *, ud);
    luaD_call(L, c->func, c->nresults, 0);
}

// Returns LUA_OK with the results on the stack, or an error status with one error value in place
// of function and arguments.
int lua_pcallk(lua_State *L, int nargs, int nresults, int errfunc, int ctx, lua_CFunction k) {
    struct CallS c;
    int status;
    ptrdiff_t func;
    if (errfunc == 0)
        func = 0;
    else {
        StkId o = api_index2addr(L, errfunc);
        // Kept as an offset, since the stack may move during the call; 0 means no handler.
        func = savestack(L, o);
    }
    c.func = L->top - (nargs + 1);
    if (k == NULL || L->nny > 0) {
        c.nresults = nresults;
        status = luaD_pcall(L, f_call, &c, savestack(L, c.func), func);
    } else {
        CallInfo *ci = L->ci;
        ci->u.c.k = k;
        ci->u.c.ctx = ctx;
        // The call may yield, which would discard this C frame. All that recovery needs therefore
        // goes into the CallInfo, and CIST_YPCALL marks that frame as the place where an error is
        // caught. On a normal return the flag and the old handler are restored below.
        ci->extra = savestack(L, c.func);
        ci->u.c.old_allowhook = L->allowhook;
        ci->u.c.old_errfunc = L->errfunc;
        L->errfunc = func;
        ci->callstatus |= CIST_YPCALL;
        luaD_call(L, c.func, nresults, 1);
        ci->callstatus &= ~CIST_YPCALL;
        L->errfunc = ci->u.c.old_errfunc;
        status = LUA_OK;
    }
    adjustresults(L, nresults);
    return status;
}

// Leaves the compiled function on top, or an error message with a nonzero status; the chunk is not
// run.
int lua_load(lua_State *L, lua_Reader reader, void *data, const char *chunkname, const char *mode) {
    ZIO z;
    int status;
    if (!chunkname) chunkname = "?";
    luaZ_init(L, &z, reader, data);
    status = luaD_protectedparser(L, &z, chunkname, mode);
    if (status == LUA_OK) {
        LClosure *f = clLvalue(L->top - 1);
        // A chunk with a single upvalue gets the globals table there, which is how its global
        // names are resolved. The closure on top keeps that upvalue alive, but the store still
        // needs a barrier.
        if (f->nupvalues == 1) {
            const TValue *gt = globals_of(L);
            setobj(L, f->upvals[0]->v, gt);
            luaC_barrier(L, f->upvals[0], gt);
        }
    }
    return status;
}

// Only Lua functions can be dumped; anything else gives 1. The function stays on the stack.
int lua_dump(lua_State *L, lua_Writer writer, void *data) {
    TValue *o = L->top - 1;
    if (isLfunction(o)) return luaU_dump(L, getproto(o), writer, data, 0);
    return 1;
}

int lua_status(lua_State *L) { return L->status; }

// A full collection outside every protected call runs under one, so that a failing
// finalizer cannot end the process: the status is returned with the message on top.
static void f_fullgc(lua_State *L, void *ud) {
    (void)ud;
    luaC_fullgc(L, 0);
}

static void f_gcstep(lua_State *L, void *ud) {
    (void)ud;
    luaC_forcestep(L);
}

static int protected_gc(lua_State *L, Pfunc f) {
    // An error is caught by this thread's handler or, failing that, the main thread's, so f runs
    // directly when either exists and a failure never returns here. With neither, luaD_pcall turns
    // it into a status.
    if (L->errorJmp != NULL || G(L)->mainthread->errorJmp != NULL) {
        f(L, NULL);
        return LUA_OK;
    }
    return luaD_pcall(L, f, NULL, savestack(L, L->top), 0);
}

int lua_gc(lua_State *L, int what, int data) {
    int res = 0;
    global_State *g = G(L);
    switch (what) {
    case LUA_GCSTOP: g->gcrunning = 0; break;
    case LUA_GCRESTART:
        // Clearing the debt makes collection resume from a fresh count instead of paying at once
        // for what was allocated while stopped.
        luaE_setdebt(g, 0);
        g->gcrunning = 1;
        break;
    case LUA_GCCOLLECT: res = protected_gc(L, f_fullgc); break;
    // Whole kilobytes here and the remaining bytes under LUA_GCCOUNTB: 5000 bytes give 4 and 904.
    // These are plain integers, not 16.16 numbers.
    case LUA_GCCOUNT: res = cast_int(gettotalbytes(g) >> 10); break;
    case LUA_GCCOUNTB: res = cast_int(gettotalbytes(g) & 0x3ff); break;
    case LUA_GCSTEP:
        if (g->gckind == KGC_GEN) {
            // Read before the step, which can change the estimate.
            res = (g->GCestimate == 0);
            if (protected_gc(L, f_gcstep) != LUA_OK) res = 0;
        } else {
            // Computed in 64 bits, since data * 1024 can exceed 32, and clamped before the cast to
            // l_mem. A data of 2 gives 2048 - 1600 = 448, plus the current debt if the collector
            // is running.
            long long debt = (long long)data * 1024 - 1600;
            if (g->gcrunning) debt += g->GCdebt;
            if (debt > 0x7FFFFFFC) debt = 0x7FFFFFFC;
            if (debt < -0x7FFFFFFC) debt = -0x7FFFFFFC;
            luaE_setdebt(g, (l_mem)debt);
            // Returns 1 only when the step succeeded and ended a cycle, so a caller can loop until
            // then.
            if (protected_gc(L, f_gcstep) == LUA_OK && g->gcstate == GCSpause) res = 1;
        }
        break;
    case LUA_GCSETPAUSE:
        res = g->gcpause;
        g->gcpause = data;
        break;
    case LUA_GCSETMAJORINC:
        res = g->gcmajorinc;
        g->gcmajorinc = data;
        break;
    case LUA_GCSETSTEPMUL:
        res = g->gcstepmul;
        g->gcstepmul = data;
        break;
    case LUA_GCISRUNNING: res = g->gcrunning; break;
    case LUA_GCGEN: luaC_changemode(L, KGC_GEN); break;
    case LUA_GCINC: luaC_changemode(L, KGC_NORMAL); break;
    default: res = -1;
    }
    return res;
}

// Raises the value on top as the error. Control does not come back; the return lets callers write
// it as a return expression.
int lua_error(lua_State *L) {
    luaG_errormsg(L);
    return 0;
}

// Takes the key on top and replaces it with the next key and its value, or pops it and returns 0
// at the end. Start with nil; between calls pop the value and keep the key.
int lua_next(lua_State *L, int idx) {
    StkId t = api_index2addr(L, idx);
    int more = luaH_next(L, hvalue(t), L->top - 1);
    if (more) {
        api_incr_top(L);
    } else
        L->top -= 1;
    return more;
}

// Joins the top n values into one. A single value stays as it is, and n = 0 pushes the empty
// string, so one result is left in each case.
void lua_concat(lua_State *L, int n) {
    if (n >= 2) {
        luaC_checkGC(L);
        luaV_concat(L, n);
    } else if (n == 0) {
        setsvalue2s(L, L->top, luaS_newlstr(L, "", 0));
        api_incr_top(L);
    }
}

void lua_len(lua_State *L, int idx) { api_len(L, idx); }

lua_Alloc lua_getallocf(lua_State *L, void **ud) {
    lua_Alloc f;
    if (ud) *ud = G(L)->ud;
    f = G(L)->frealloc;
    return f;
}

void lua_setallocf(lua_State *L, lua_Alloc f, void *ud) {
    G(L)->ud = ud;
    G(L)->frealloc = f;
}

// The block belongs to the collector, so the userdata must stay reachable for as long as the
// pointer is used. No metatable is set yet.
void *lua_newuserdata(lua_State *L, size_t size) {
    Udata *u;
    luaC_checkGC(L);
    u = luaS_newudata(L, size, NULL);
    setuvalue(L, L->top, u);
    api_incr_top(L);
    return u + 1;
}

// Finds upvalue n, counted from 1, and returns NULL when n is out of range or the value has no
// upvalues. C closures have no names, so they give an empty string, which still means found.
static const char *aux_upvalue(StkId fi, int n, TValue **val, GCObject **owner) {
    switch (ttype(fi)) {
    case LUA_TCCL: {
        CClosure *f = clCvalue(fi);
        if (!(1 <= n && n <= f->nupvalues)) return NULL;
        *val = &f->upvalue[n - 1];
        if (owner) *owner = obj2gco(f);
        return "";
    }
    case LUA_TLCL: {
        LClosure *f = clLvalue(fi);
        TString *name;
        Proto *p = f->p;
        if (!(1 <= n && n <= p->sizeupvalues)) return NULL;
        *val = f->upvals[n - 1]->v;
        // A Lua closure's upvalue is a separate object that several closures can share, so that
        // object, not the closure, is the owner the barrier needs.
        if (owner) *owner = obj2gco(f->upvals[n - 1]);
        name = p->upvalues[n - 1].name;
        return (name == NULL) ? "" : getstr(name);
    }
    default: return NULL;
    }
}

const char *lua_getupvalue(lua_State *L, int funcindex, int n) {
    TValue *val = NULL;
    const char *name = aux_upvalue(api_index2addr(L, funcindex), n, &val, NULL);
    if (name) {
        setobj2s(L, L->top, val);
        api_incr_top(L);
    }
    return name;
}

// Pops the value only when the upvalue exists; on NULL it is still on the stack for the caller to
// remove.
const char *lua_setupvalue(lua_State *L, int funcindex, int n) {
    TValue *val = NULL;
    GCObject *owner = NULL;
    // Resolved before the pop, so a negative funcindex counts with the new value still on top.
    StkId fi = api_index2addr(L, funcindex);
    const char *name = aux_upvalue(fi, n, &val, &owner);
    if (name) {
        L->top--;
        setobj(L, val, L->top);
        luaC_barrier(L, owner, L->top);
    }
    return name;
}

// Returns the closure's own pointer cell, so lua_upvaluejoin can redirect it. The index must name
// a Lua closure and n must be in range; neither is checked here.
static UpVal **getupvalref(lua_State *L, int fidx, int n, LClosure **pf) {
    StkId fi = api_index2addr(L, fidx);
    LClosure *f = clLvalue(fi);
    if (pf) *pf = f;
    return &f->upvals[n - 1];
}

// Equal results mean a shared variable: Lua closures that share an upvalue return the same UpVal,
// while a C closure returns the address of its private slot.
void *lua_upvalueid(lua_State *L, int fidx, int n) {
    StkId fi = api_index2addr(L, fidx);
    switch (ttype(fi)) {
    case LUA_TLCL: return *getupvalref(L, fidx, n, NULL);
    case LUA_TCCL: return &clCvalue(fi)->upvalue[n - 1];
    default: return NULL;
    }
}

// Makes the first closure's upvalue refer to the second's, so both see later assignments; other
// closures that shared the old upvalue keep it. Both must be Lua closures.
void lua_upvaluejoin(lua_State *L, int fidx1, int n1, int fidx2, int n2) {
    LClosure *f1;
    UpVal **up1 = getupvalref(L, fidx1, n1, &f1);
    UpVal **up2 = getupvalref(L, fidx2, n2, NULL);
    *up1 = *up2;
    luaC_objbarrier(L, f1, *up2);
}
