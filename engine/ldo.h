// Calls, stack growth, errors and protected calls. Owned by the call machinery's author.
//
// Error unwinding: setjmp/longjmp through a chain of protected-call records (lua_longjmp,
// ldo.cpp) hung from L->errorJmp. Engine frames that an error can cross hold no C++ objects
// with destructors; code in engine/ must keep it that way (plain structures only).
#pragma once

#include "engine/lgc.h"
#include "engine/lobject.h"
#include "engine/lstate.h"
#include "engine/lzio.h"

#define luaD_checkstack(L, n)          \
    if (L->stack_last - L->top <= (n)) \
        luaD_growstack(L, n);          \
    else                               \
        condmovestack(L);

#define incr_top(L)            \
    {                          \
        L->top++;              \
        luaD_checkstack(L, 0); \
    }

#define savestack(L, p) ((char *)(p) - (char *)L->stack)
#define restorestack(L, n) ((TValue *)((char *)L->stack + (n)))

typedef void (*Pfunc)(lua_State *L, void *ud);

LUAI_FUNC int luaD_protectedparser(lua_State *L, ZIO *z, const char *name, const char *mode);
LUAI_FUNC void luaD_hook(lua_State *L, int event, int line);
// 0: a script function is ready to run; 1: a native function ran; 2: it yielded by
// returning (lua_yieldk), and the interpreter loop that called it must return.
LUAI_FUNC int luaD_precall(lua_State *L, StkId func, int nresults);
LUAI_FUNC void luaD_plainmeta(lua_State *L);
LUAI_FUNC void luaD_call(lua_State *L, StkId func, int nResults, int allowyield);
LUAI_FUNC void luaD_ccallcheck(lua_State *L);
LUAI_FUNC void luaV_execute(lua_State *L);  // the interpreter loop (lvm.cpp), which luaD_callinline enters
LUAI_FUNC int luaD_pcall(lua_State *L, Pfunc func, void *u, ptrdiff_t oldtop, ptrdiff_t ef);
LUAI_FUNC int luaD_poscall(lua_State *L, StkId firstResult);
LUAI_FUNC void luaD_reallocstack(lua_State *L, int newsize);
LUAI_FUNC void luaD_growstack(lua_State *L, int n);
LUAI_FUNC void luaD_shrinkstack(lua_State *L);
// The same for a stack whose slots in use are already counted (luaD_stackinuse).
LUAI_FUNC void luaD_shrinkstackto(lua_State *L, int inuse);
LUAI_FUNC int luaD_stackinuse(lua_State *L);

LUAI_FUNC l_noret luaD_throw(lua_State *L, int errcode);
LUAI_FUNC int luaD_rawrunprotected(lua_State *L, Pfunc f, void *ud);
// The return and line hooks of a return, out of line so that a return without them saves
// no registers. Gives firstResult again (the stack may have moved).
LUAI_FUNC StkId luaD_rethook(lua_State *L, StkId firstResult);

// The steps of a call and of a return. luaD_precall and luaD_poscall are made of them, and
// so is every path that makes or ends a frame without them (the interpreter's calls and
// returns, luaD_call, the resume of a native function's yield), so that all take one form.

// Moves the results first .. last-1 to res and up, as many as wanted (all for LUA_MULTRET),
// the missing ones nil. Gives the slot after the last one written.
static inline StkId luaD_moveresults(lua_State *L, StkId res, StkId first, StkId last, int wanted) {
    if (wanted == 1) {                           // the commonest: a value for an expression, a comparator's answer
        if ((char *)last - (char *)first > 0) {  // a difference folds for a known count, unlike <
            setobjs2s(L, res, first);
        } else
            setnilvalue(res);
        return res + 1;
    }
    if (wanted == 0) return res;  // a call made as a statement
    int i = wanted;
    for (; i != 0 && first < last; i--) setobjs2s(L, res++, first++);
    for (; i > 0; i--) setnilvalue(res++);
    return res;
}

// The return step, once the hooks are done with: the results first .. last-1 of ci, the
// current record, which wants wanted of them (its nresults, read by the caller), go to its
// function's slot, and its caller's record becomes current and is given. *end is the slot
// after the last result; the caller sets the top.
static inline CallInfo *luaD_retstep(lua_State *L, CallInfo *ci, StkId first, StkId last, int wanted, StkId *end) {
    StkId res = ci->func;
    CallInfo *caller = ci->previous;
    L->ci = caller;
    *end = luaD_moveresults(L, res, first, last, wanted);
    return caller;
}

// luaD_poscall for ci, the current record, which wants wanted results (its nresults, read
// by the caller): the hooks, the return step for the results from firstResult to the top,
// the top after the last result. 0 when all results were wanted, else the wanted count + 1.
static inline int luaD_poscall_ci(lua_State *L, CallInfo *ci, int wanted, StkId firstResult) {
    if (__builtin_expect((L->hookmask & (LUA_MASKRET | LUA_MASKLINE)) != 0, 0)) {
        firstResult = luaD_rethook(L, firstResult);
        ci = L->ci;  // the same record, read again so that nothing needs keeping across the hook
        wanted = ci->nresults;
    }
    StkId end;
    luaD_retstep(L, ci, firstResult, L->top, wanted, &end);
    L->top = end;
    return wanted - LUA_MULTRET;
}

// A script function that needs none of luaD_precall's general steps: not vararg, its frame
// of fsize slots (cl's, read once by the caller) fits above top, and no call hook.
static inline int luaD_plainscript(lua_State *L, const LClosure *cl, StkId top, int fsize) {
    // Each term hinted on its own: a hint on the whole leaves the first tests to guesses.
    return !__builtin_expect(cl->is_vararg, 0) && __builtin_expect(top + fsize < L->stack_last, 1) &&
        !__builtin_expect(L->hookmask & LUA_MASKCALL, 0);
}

// The script call step, once the stack has room for the frame: the missing fixed parameters
// (up to base + nparams) become nil above top, the end of the arguments, and a record after
// caller, the current one, becomes current: func, base, a frame of fsize slots, which the
// stack top is set to, and code as its first instruction (none given: the caller saves its
// pc later). A new record is made with the top past the arguments, so that a collection for
// its memory sees them.
static inline CallInfo *luaD_scriptframe(lua_State *L, CallInfo *caller, StkId func, StkId top, StkId base, int nparams,
                                         int fsize, const Instruction *code, int nresults, int callstatus) {
    StkId lim = base + nparams;
    if (__builtin_expect(top < lim, 0)) {  // seldom: callers mostly pass every parameter
        do setnilvalue(top++);
        while (top < lim);
    }
    CallInfo *ci = caller->next;
    if (__builtin_expect(ci == NULL, 0)) {
        L->top = top;
        ci = luaE_extendCI(L);
    }
    L->ci = ci;
    ci->nresults = cast(short, nresults);
    ci->func = func;
    ci->u.l.base = base;
    L->top = ci->top = base + fsize;
    if (code != NULL) ci->u.l.savedpc = code;
    ci->callstatus = cast_byte(callstatus);
    return ci;
}

// luaD_call in line, for native code that calls script functions by the million (sort's
// comparator): a plain script function's frame is made here, anything else goes through
// luaD_precall; the same C-call and non-yield counts and collector check.
static inline __attribute__((always_inline)) void luaD_callinline(lua_State *L, StkId func, int nResults,
                                                                  int allowyield) {
    if (__builtin_expect(++L->nCcalls >= LUAI_MAXCCALLS, 0)) luaD_ccallcheck(L);
    if (!allowyield) L->nny++;
    LClosure *cl = ttisLclosure(func) ? clLvalue(func) : NULL;
    if (cl != NULL && luaD_plainscript(L, cl, L->top, cl->maxstacksize)) {
        // A script function from native code (sort's comparator, metamethods), without the
        // general steps of luaD_precall.
        luaD_scriptframe(L, L->ci, func, L->top, func + 1, cl->numparams, cl->maxstacksize, cl->code, nResults,
                         CIST_LUA);
        luaC_checkGC(L);
        luaV_execute(L);
    } else if (!luaD_precall(L, func, nResults)) {
        luaV_execute(L);
    }
    if (!allowyield) L->nny--;
    L->nCcalls--;
}

// The native call step, once LUA_MINSTACK slots are free above the top: a record for func
// after caller, the current one, the collector check, the call hook, the call of f and the
// return. 1 when f returned, 2 when it yielded by returning (lua_yieldk): the interpreter
// loop that called it must return.
static inline int luaD_nativecall(lua_State *L, CallInfo *caller, StkId func, lua_CFunction f, int nresults) {
    CallInfo *ci = caller->next;
    if (__builtin_expect(ci == NULL, 0)) ci = luaE_extendCI(L);
    L->ci = ci;
    ci->nresults = cast(short, nresults);
    ci->func = func;
    ci->top = L->top + LUA_MINSTACK;
    ci->callstatus = 0;
    luaC_checkGC(L);
    if (__builtin_expect((L->hookmask & LUA_MASKCALL) != 0, 0)) luaD_hook(L, LUA_HOOKCALL, -1);
    int n = (*f)(L);
    if (__builtin_expect(L->yieldret, 0)) {
        L->yieldret = 0;
        return 2;
    }
    luaD_poscall_ci(L, ci, nresults, L->top - n);
    return 1;
}
