// Calls, returns, stack growth, errors, protected calls, coroutines and the CPU-budget hooks.
//
// Error unwinding jumps over a chain of lua_longjmp records on the host stack. Engine frames
// hold no objects with destructors, so skipping them is safe.
#include "engine/ldo.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include "engine/lapi.h"
#include "engine/ldebug.h"
#include "engine/lfunc.h"
#include "engine/lgc.h"
#include "engine/lmem.h"
#include "engine/lobject.h"
#include "engine/lopcodes.h"
#include "engine/lparser.h"
#include "engine/lstate.h"
#include "engine/lstring.h"
#include "engine/ltable.h"
#include "engine/ltm.h"
#include "engine/lundump.h"
#include "engine/lvm.h"
#include "engine/lzio.h"

int zento_soft_yield_count = 0;

// Every resume and protected call sets a jump point. The compiler's own jump keeps only the
// frame, stack and resume addresses (the function that sets it keeps its registers on the
// stack), where the library's saves and mangles every register: a tenth of a resume. The
// address sanitizer is told of the jump, as its hook of the library's jump would be.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__aarch64__))
typedef void *zn_jmpbuf[5];
#define zn_setjmp(b) __builtin_setjmp(b)
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define zn_longjmp(b) (__asan_handle_no_return(), __builtin_longjmp(b, 1))
#else
#define zn_longjmp(b) __builtin_longjmp(b, 1)
#endif
#else
typedef jmp_buf zn_jmpbuf;
#define zn_setjmp(b) setjmp(b)
#define zn_longjmp(b) longjmp(b, 1)
#endif

struct lua_longjmp {
    struct lua_longjmp *previous;
    zn_jmpbuf b;
    volatile int status;
};

static void seterrorobj(lua_State *L, int errcode, StkId oldtop) {
    switch (errcode) {
    case LUA_ERRMEM: setsvalue2s(L, oldtop, G(L)->memerrmsg); break;
    case LUA_ERRERR: setsvalue2s(L, oldtop, luaS_newliteral(L, "error in error handling")); break;
    default: setobjs2s(L, oldtop, L->top - 1); break;
    }
    L->top = oldtop + 1;
}

l_noret luaD_throw(lua_State *L, int errcode) {
    if (L->errorJmp) {
        L->errorJmp->status = errcode;
        zn_longjmp(L->errorJmp->b);
    } else {
        global_State *g = G(L);
        L->status = cast_byte(errcode);
        if (g->mainthread->errorJmp) {
            setobjs2s(L, g->mainthread->top++, L->top - 1);
            luaD_throw(g->mainthread, errcode);
        } else {
            if (g->panic) g->panic(L);
            abort();
        }
    }
}

int luaD_rawrunprotected(lua_State *L, Pfunc f, void *ud) {
    unsigned short oldnCcalls = L->nCcalls;
    struct lua_longjmp lj;
    lj.status = LUA_OK;
    lj.previous = L->errorJmp;
    L->errorJmp = &lj;
    if (zn_setjmp(lj.b) == 0) (*f)(L, ud);
    L->errorJmp = lj.previous;
    L->nCcalls = oldnCcalls;
    return lj.status;
}

static void correctstack(lua_State *L, TValue *oldstack) {
    CallInfo *ci;
    GCObject *up;
    L->top = (L->top - oldstack) + L->stack;
    for (up = L->openupval; up != NULL; up = gch(up)->next) gco2uv(up)->v = (gco2uv(up)->v - oldstack) + L->stack;
    for (ci = L->ci; ci != NULL; ci = ci->previous) {
        ci->top = (ci->top - oldstack) + L->stack;
        ci->func = (ci->func - oldstack) + L->stack;
        if (isLua(ci)) ci->u.l.base = (ci->u.l.base - oldstack) + L->stack;
    }
}

#define ERRORSTACKSIZE (LUAI_MAXSTACK + 200)

void luaD_reallocstack(lua_State *L, int newsize) {
    TValue *oldstack = L->stack;
    int lim = L->stacksize;
    luaM_reallocvector(L, L->stack, L->stacksize, newsize, TValue);
    for (; lim < newsize; lim++) setnilvalue(L->stack + lim);
    L->stacksize = newsize;
    L->stack_last = L->stack + newsize - EXTRA_STACK;
    correctstack(L, oldstack);
}

void luaD_growstack(lua_State *L, int n) {
    int size = L->stacksize;
    if (size > LUAI_MAXSTACK) luaD_throw(L, LUA_ERRERR);
    int needed = cast_int(L->top - L->stack) + n + EXTRA_STACK;
    int newsize = 2 * size;
    if (newsize > LUAI_MAXSTACK) newsize = LUAI_MAXSTACK;
    if (newsize < needed) newsize = needed;
    if (newsize > LUAI_MAXSTACK) {
        luaD_reallocstack(L, ERRORSTACKSIZE);
        luaG_runerror(L, "stack overflow");
    }
    luaD_reallocstack(L, newsize);
}

int luaD_stackinuse(lua_State *L) {
    StkId lim = L->top;
    for (CallInfo *ci = L->ci; ci != NULL; ci = ci->previous)
        if (lim < ci->top) lim = ci->top;
    return cast_int(lim - L->stack) + 1;
}

void luaD_shrinkstack(lua_State *L) { luaD_shrinkstackto(L, luaD_stackinuse(L)); }

void luaD_shrinkstackto(lua_State *L, int inuse) {
    int goodsize = inuse + (inuse / 8) + 2 * EXTRA_STACK;
    if (goodsize > LUAI_MAXSTACK) goodsize = LUAI_MAXSTACK;
    if (inuse <= LUAI_MAXSTACK && goodsize < L->stacksize) luaD_reallocstack(L, goodsize);
}

void luaD_hook(lua_State *L, int event, int line) {
    lua_Hook hook = L->hook;
    if (hook && L->allowhook) {
        CallInfo *ci = L->ci;
        ptrdiff_t top = savestack(L, L->top);
        ptrdiff_t ci_top = savestack(L, ci->top);
        lua_Debug ar;
        ar.event = event;
        ar.currentline = line;
        ar.i_ci = ci;
        luaD_checkstack(L, LUA_MINSTACK);
        ci->top = L->top + LUA_MINSTACK;
        L->allowhook = 0;
        ci->callstatus |= CIST_HOOKED;
        (*hook)(L, &ar);
        L->allowhook = 1;
        ci->top = restorestack(L, ci_top);
        L->top = restorestack(L, top);
        ci->callstatus &= ~CIST_HOOKED;
    }
}

static void callhook(lua_State *L, CallInfo *ci) {
    int hook = LUA_HOOKCALL;
    ci->u.l.savedpc++;  // hooks assume 'pc' is already incremented
    if (isLua(ci->previous) && GET_OPCODE(*(ci->previous->u.l.savedpc - 1)) == OP_TAILCALL) {
        ci->callstatus |= CIST_TAIL;
        hook = LUA_HOOKTAILCALL;
    }
    luaD_hook(L, hook, -1);
    ci->u.l.savedpc--;
}

static StkId adjust_varargs(lua_State *L, Proto *p, int actual) {
    int i;
    int nfixargs = p->numparams;
    StkId base, fixed;
    for (; actual < nfixargs; ++actual) setnilvalue(L->top++);
    fixed = L->top - actual;
    base = L->top;
    for (i = 0; i < nfixargs; i++) {
        setobjs2s(L, L->top++, fixed + i);
        setnilvalue(fixed + i);
    }
    return base;
}

static StkId tryfuncTM(lua_State *L, StkId func) {
    const TValue *tm = luaT_gettmbyobj(L, func, TM_CALL);
    StkId p;
    ptrdiff_t funcr = savestack(L, func);
    if (!ttisfunction(tm)) luaG_typeerror(L, func, "call");
    for (p = L->top; p > func; p--) setobjs2s(L, p, p - 1);
    incr_top(L);
    func = restorestack(L, funcr);
    setobj2s(L, func, tm);
    return func;
}

int luaD_precall(lua_State *L, StkId func, int nresults) {
    lua_CFunction f;
    ptrdiff_t funcr = savestack(L, func);
    switch (ttype(func)) {
    case LUA_TLCF: f = fvalue(func); goto Cfunc;
    case LUA_TCCL: {
        f = clCvalue(func)->f;
    Cfunc:
        luaD_checkstack(L, LUA_MINSTACK);
        return luaD_nativecall(L, L->ci, restorestack(L, funcr), f, nresults);
    }
    case LUA_TLCL: {
        Proto *p = clLvalue(func)->p;
        luaD_checkstack(L, p->maxstacksize);
        func = restorestack(L, funcr);
        StkId base = func + 1;
        if (p->is_vararg) {
            int n = cast_int(L->top - func) - 1;
            for (; n < p->numparams; n++) setnilvalue(L->top++);
            base = adjust_varargs(L, p, n);
        }
        CallInfo *ci =
            luaD_scriptframe(L, L->ci, func, L->top, base, p->numparams, p->maxstacksize, p->code, nresults, CIST_LUA);
        luaC_checkGC(L);
        if (L->hookmask & LUA_MASKCALL) callhook(L, ci);
        return 0;
    }
    default: func = tryfuncTM(L, func); return luaD_precall(L, func, nresults);
    }
}

__attribute__((noinline)) StkId luaD_rethook(lua_State *L, StkId firstResult) {
    if (L->hookmask & LUA_MASKRET) {
        ptrdiff_t fr = savestack(L, firstResult);
        luaD_hook(L, LUA_HOOKRET, -1);
        firstResult = restorestack(L, fr);
    }
    L->oldpc = L->ci->previous->u.l.savedpc;
    return firstResult;
}

int luaD_poscall(lua_State *L, StkId firstResult) {
    CallInfo *ci = L->ci;
    return luaD_poscall_ci(L, ci, ci->nresults, firstResult);
}

// Past the C-call limit: the error at the limit, and a harder one past the room that the
// error's handling may use.
void luaD_ccallcheck(lua_State *L) {
    if (L->nCcalls == LUAI_MAXCCALLS)
        luaG_runerror(L, "C stack overflow");
    else if (L->nCcalls >= (LUAI_MAXCCALLS + (LUAI_MAXCCALLS >> 3)))
        luaD_throw(L, LUA_ERRERR);
}

void luaD_call(lua_State *L, StkId func, int nResults, int allowyield) {
    luaD_callinline(L, func, nResults, allowyield);
}

static void finishCcall(lua_State *L) {
    CallInfo *ci = L->ci;
    int n;
    if (ci->callstatus & CIST_YPCALL) {
        ci->callstatus &= ~CIST_YPCALL;
        L->errfunc = ci->u.c.old_errfunc;
    }
    adjustresults(L, ci->nresults);
    if (!(ci->callstatus & CIST_STAT)) ci->u.c.status = LUA_YIELD;
    ci->callstatus |= CIST_YIELDED;
    n = (*ci->u.c.k)(L);
    if (L->yieldret) {  // the continuation yielded again (lua_yieldk): unroll stops
        L->yieldret = 0;
        return;
    }
    luaD_poscall(L, L->top - n);
}

// The unroll step for ci, the current record, a script function's: its interrupted
// instruction is completed, and it runs on. The usual one is the CALL of a native function
// that yielded.
static inline void unroll_script(lua_State *L, CallInfo *ci) {
    Instruction inst = *(ci->u.l.savedpc - 1);
    if (GET_OPCODE(inst) == OP_CALL)
        luaV_finishcall(L, ci, inst);
    else
        luaV_finishOp(L);
    luaV_execute(L);
}

static inline __attribute__((always_inline)) void unroll(lua_State *L, void *ud) {
    (void)ud;
    for (;;) {
        CallInfo *ci = L->ci;
        if (ci == &L->base_ci || L->status == LUA_YIELD) return;
        if (!isLua(ci))
            finishCcall(L);
        else
            unroll_script(L, ci);
    }
}

static CallInfo *findpcall(lua_State *L) {
    for (CallInfo *ci = L->ci; ci != NULL; ci = ci->previous)
        if (ci->callstatus & CIST_YPCALL) return ci;
    return NULL;
}

static int recover(lua_State *L, int status) {
    StkId oldtop;
    CallInfo *ci = findpcall(L);
    if (ci == NULL) return 0;
    oldtop = restorestack(L, ci->extra);
    luaF_close(L, oldtop);
    seterrorobj(L, status, oldtop);
    L->ci = ci;
    L->allowhook = ci->u.c.old_allowhook;
    L->nny = 0;
    luaD_shrinkstack(L);
    L->errfunc = ci->u.c.old_errfunc;
    ci->callstatus |= CIST_STAT;
    ci->u.c.status = cast_byte(status);
    return 1;
}

static l_noret resume_error(lua_State *L, const char *msg, StkId firstArg) {
    L->top = firstArg;
    setsvalue2s(L, L->top, luaS_new(L, msg));
    incr_top(L);
    luaD_throw(L, -1);
}

static void resume(lua_State *L, void *ud) {
    int nCcalls = L->nCcalls;
    StkId firstArg = cast(StkId, ud);
    CallInfo *ci = L->ci;
    if (nCcalls >= LUAI_MAXCCALLS) resume_error(L, "C stack overflow", firstArg);
    if (L->status == LUA_OK) {
        if (ci != &L->base_ci) resume_error(L, "cannot resume non-suspended coroutine", firstArg);
        if (!luaD_precall(L, firstArg - 1, LUA_MULTRET)) luaV_execute(L);
    } else if (L->status != LUA_YIELD)
        resume_error(L, "cannot resume dead coroutine", firstArg);
    else {
        L->status = LUA_OK;
        ci->func = restorestack(L, ci->extra);
        L->yieldci = NULL;
        if (isLua(ci))
            luaV_execute(L);
        else {
            if (ci->u.c.k != NULL) {
                int n;
                ci->u.c.status = LUA_YIELD;
                ci->callstatus |= CIST_YIELDED;
                n = (*ci->u.c.k)(L);
                if (L->yieldret) {  // the continuation yielded again (lua_yieldk)
                    L->yieldret = 0;
                    return;
                }
                firstArg = L->top - n;
            }
            // the values passed to resume are the results of the native call that yielded
            luaD_poscall_ci(L, ci, ci->nresults, firstArg);
        }
        unroll(L, NULL);
    }
}

// After a throw out of a resume, the metamethod frames that a loop made (ZN_TMRESULT) lose
// that loop: if the coroutine runs on, they return as luaD_call's frames do, out of the loop
// that continues them, and their instruction is finished by the unroll, with no C-call level
// to end, since the resume counts its own.
void luaD_plainmeta(lua_State *L) {
    for (CallInfo *ci = L->ci; ci != &L->base_ci; ci = ci->previous) {
        if (ci->nresults == ZN_TMRESULT) {
            ci->nresults = 1;
            ci->callstatus &= cast_byte(~CIST_REENTRY);
        }
    }
}

int lua_resume(lua_State *L, lua_State *from, int nargs) {
    int status;
    int oldnny = L->nny;
    unsigned short oldbase = L->baseCcalls;
    L->nCcalls = (from) ? from->nCcalls + 1 : 1;
    L->baseCcalls = L->nCcalls;
    L->nny = 0;
    {  // luaD_rawrunprotected(L, resume, L->top - nargs), one call less on every switch
        unsigned short oldnCcalls = L->nCcalls;
        struct lua_longjmp lj;
        lj.status = LUA_OK;
        lj.previous = L->errorJmp;
        L->errorJmp = &lj;
        if (zn_setjmp(lj.b) == 0) resume(L, L->top - nargs);
        L->errorJmp = lj.previous;
        L->nCcalls = oldnCcalls;
        status = lj.status;
    }
    if (status != LUA_OK) luaD_plainmeta(L);
    if (status == -1)
        status = LUA_ERRRUN;
    else if (status != LUA_OK) {
        while (status != LUA_OK && status != LUA_YIELD) {
            if (recover(L, status))
                status = luaD_rawrunprotected(L, unroll, NULL);
            else {
                L->status = cast_byte(status);
                seterrorobj(L, status, L->top);
                L->ci->top = L->top;
                break;
            }
        }
    }
    // A yield by returning (lua_yieldk) ends the run without a throw, at the first exit as
    // well as after an unroll that follows a caught error.
    if (status == LUA_OK && L->status == LUA_YIELD) status = LUA_YIELD;
    L->nny = oldnny;
    L->baseCcalls = oldbase;
    L->nCcalls--;
    return status;
}

int lua_yieldk(lua_State *L, int nresults, int ctx, lua_CFunction k) {
    CallInfo *ci = L->ci;
    if (L->nny > 0) {
        if (L != G(L)->mainthread)
            luaG_runerror(L, "attempt to yield across a C-call boundary");
        else
            luaG_runerror(L, "attempt to yield from outside a coroutine");
    }
    L->status = LUA_YIELD;
    ci->extra = savestack(L, ci->func);
    if (isLua(ci)) return 0;  // inside a hook: the trace step finishes the yield
    if ((ci->u.c.k = k) != NULL) ci->u.c.ctx = ctx;
    ci->func = L->top - nresults - 1;
    L->yieldci = ci;
    // Called straight from a script function in the resume's own interpreter loop (or as a
    // continuation run by the resume itself), with no native call between and not from a
    // hook: nothing needs unwinding, so the yield returns through its caller, which sees
    // yieldret (luaD_precall gives 2 and the loop returns), instead of jumping.
    if (L->nCcalls == L->baseCcalls && isLua(ci->previous) && !(ci->callstatus & CIST_HOOKED)) {
        L->yieldret = 1;
        return 0;
    }
    luaD_throw(L, LUA_YIELD);
    return 0;
}

int luaD_pcall(lua_State *L, Pfunc func, void *u, ptrdiff_t old_top, ptrdiff_t ef) {
    int status;
    CallInfo *old_ci = L->ci;
    lu_byte old_allowhooks = L->allowhook;
    unsigned short old_nny = L->nny;
    ptrdiff_t old_errfunc = L->errfunc;
    L->errfunc = ef;
    status = luaD_rawrunprotected(L, func, u);
    if (status != LUA_OK) {
        StkId oldtop = restorestack(L, old_top);
        luaF_close(L, oldtop);
        seterrorobj(L, status, oldtop);
        L->ci = old_ci;
        L->allowhook = old_allowhooks;
        L->nny = old_nny;
        luaD_shrinkstack(L);
    }
    L->errfunc = old_errfunc;
    return status;
}

// Protected parser.
struct SParser {
    ZIO *z;
    Mbuffer buff;
    Dyndata dyd;
    const char *mode;
    const char *name;
};

static void checkmode(lua_State *L, const char *mode, const char *x) {
    if (mode && strchr(mode, x[0]) == NULL) {
        luaO_pushfstring(L, "attempt to load a %s chunk (mode is '%s')", x, mode);
        luaD_throw(L, LUA_ERRSYNTAX);
    }
}

static void f_parser(lua_State *L, void *ud) {
    int i;
    Closure *cl;
    struct SParser *p = cast(struct SParser *, ud);
    int c = zgetc(p->z);
    if (c == LUA_SIGNATURE[0]) {
        checkmode(L, p->mode, "binary");
        cl = luaU_undump(L, p->z, &p->buff, p->name);
    } else {
        checkmode(L, p->mode, "text");
        cl = luaY_parser(L, p->z, &p->buff, &p->dyd, p->name, c);
    }
    for (i = 0; i < cl->l.nupvalues; i++) {
        UpVal *up = luaF_newupval(L);
        cl->l.upvals[i] = up;
        luaC_objbarrier(L, cl, up);
    }
}

int luaD_protectedparser(lua_State *L, ZIO *z, const char *name, const char *mode) {
    struct SParser p;
    int status;
    L->nny++;
    p.z = z;
    p.name = name;
    p.mode = mode;
    p.dyd.actvar.arr = NULL;
    p.dyd.actvar.size = 0;
    p.dyd.gt.arr = NULL;
    p.dyd.gt.size = 0;
    p.dyd.label.arr = NULL;
    p.dyd.label.size = 0;
    luaZ_initbuffer(L, &p.buff);
    status = luaD_pcall(L, f_parser, &p, savestack(L, L->top), L->errfunc);
    luaZ_freebuffer(L, &p.buff);
    luaM_freearray(L, p.dyd.actvar.arr, p.dyd.actvar.size);
    luaM_freearray(L, p.dyd.gt.arr, p.dyd.gt.size);
    luaM_freearray(L, p.dyd.label.arr, p.dyd.label.size);
    L->nny--;
    return status;
}

// CPU-budget additions. They only write integers, so the allocator may call them anywhere.
int lua_spend_cpu(lua_State *L, int n) {
    if (zento_soft_yield_count != 0) {
        L->hookcount = zento_soft_yield_count;
        zento_soft_yield_count = 0;
    }
    int c = (int)((unsigned)L->hookcount - (unsigned)n);
    L->hookcount = c <= 0 ? 1 : c;
    return L->hookcount;
}

int lua_get_cpu(lua_State *L) { return L->hookcount; }

void lua_zento_soft_yield(lua_State *L) {
    zento_soft_yield_count = L->hookcount;
    L->hookcount = 1;
}

void lua_reset_call_state_zento(lua_State *L) {
    L->status = LUA_OK;
    L->ci = &L->base_ci;
    L->yieldci = NULL;
    luaF_close(L, L->stack);
    L->allowhook = 1;
}
