// Debug interface and runtime error messages. Runtime errors carry no position prefix:
// the failing line goes to zento_runtime_line for the console's report instead.
#include "engine/ldebug.h"

#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include "engine/lapi.h"
#include "engine/ldo.h"
#include "engine/lfunc.h"
#include "engine/lobject.h"
#include "engine/lopcodes.h"
#include "engine/lparser.h"
#include "engine/lstate.h"
#include "engine/lstring.h"
#include "engine/ltable.h"
#include "engine/ltm.h"
#include "engine/lvm.h"

#ifndef LUA_ENV
// Answers questions about running and suspended code, and raises the interpreter's runtime errors.
// A CallInfo leads to its function slot, then to the Proto, and the saved pc to a line or, by
// walking the bytecode without running it, to the name of a value or called function. lua_getinfo
// and the type errors share that naming path; the error functions end in luaG_errormsg, which
// calls the handler and throws. lua_sethook sets mask, countdown and dispatch together, and
// luaG_traceexec acts on them as instructions run.
#define LUA_ENV "_ENV"
#endif

// One variable shared by all states. An error raised while a C function is current leaves the
// earlier value in place.
int zento_runtime_line = 0;

#define noLuaClosure(f) ((f) == NULL || (f)->c.tt == LUA_TCCL)

static const char *getfuncname(lua_State *L, CallInfo *ci, const char **name);

// A suspended thread's yielding record has its function slot moved above the values it
// yielded; its real slot is the saved offset. Records may stand above it while it waits
// (finalizers, a traceback taken on the suspended thread).
static StkId ci_funcslot(lua_State *L, CallInfo *ci) {
    if (ci == L->yieldci) return restorestack(L, ci->extra);
    return ci->func;
}

static Proto *ci_proto(lua_State *L, CallInfo *ci) { return clLvalue(ci_funcslot(L, ci))->p; }

// The saved pc points at the next instruction, and pcRel steps back to the one being run.
static int currentpc(lua_State *L, CallInfo *ci) { return pcRel(ci->u.l.savedpc, ci_proto(L, ci)); }

static int currentline(lua_State *L, CallInfo *ci) { return getfuncline(ci_proto(L, ci), currentpc(L, ci)); }

int lua_sethook(lua_State *L, lua_Hook func, int mask, int count) {
    if (func == NULL || mask == 0) {
        mask = 0;
        func = NULL;
    }
    // Makes the current place the last one seen, so the first line event is judged from here and
    // not from a stale pc.
    if (isLua(L->ci)) L->oldpc = L->ci->u.l.savedpc;
    L->hook = func;
    L->basehookcount = count;
    resethookcount(L);
    L->hookmask = cast_byte(mask);
    L->dispatch = luaV_dispatch(mask);
    return 1;
}

// Cuts the countdown to 1, so a pending count hook runs at the next count. A countdown already at
// 1 or 0 stays as it is, and without a count hook nothing happens.
void lua_zento_hook_soon(lua_State *L) {
    if ((L->hookmask & LUA_MASKCOUNT) && L->hookcount > 1) L->hookcount = 1;
}

lua_Hook lua_gethook(lua_State *L) { return L->hook; }

int lua_gethookmask(lua_State *L) { return L->hookmask; }

int lua_gethookcount(lua_State *L) { return L->basehookcount; }

int lua_getstack(lua_State *L, int level, lua_Debug *ar) {
    CallInfo *ci;
    if (level < 0) return 0;
    // Level 0 is the running function. base_ci lies below the first call and never counts as a
    // level, so reaching it means the level is too deep.
    for (ci = L->ci; level > 0 && ci != &L->base_ci; ci = ci->previous) level--;
    if (level == 0 && ci != &L->base_ci) {
        ar->i_ci = ci;
        return 1;
    }
    return 0;
}

static const char *findvararg(lua_State *L, CallInfo *ci, int n, StkId *pos) {
    StkId func = ci_funcslot(L, ci);
    int nparams = clLvalue(func)->p->numparams;
    // Extra arguments lie between the fixed ones and base. With func at slot 10, 2 parameters and
    // 3 extras, base is 16: 16 - 10 - 2 is 4, so n may be 1 to 3, and n = 1 gives slot 13.
    if (n >= ci->u.l.base - func - nparams) return NULL;
    *pos = func + nparams + n;
    return "(*vararg)";
}

static const char *findlocal(lua_State *L, CallInfo *ci, int n, StkId *pos) {
    const char *name = NULL;
    StkId base;
    if (isLua(ci)) {
        if (n < 0) return findvararg(L, ci, -n, pos);
        base = ci->u.l.base;
        name = luaF_getlocalname(ci_proto(L, ci), n, currentpc(L, ci));
    } else
        base = ci_funcslot(L, ci) + 1;
    if (name == NULL) {
        // A slot without a debug name still counts if it lies below the live end: the stack top
        // for the running call, otherwise the next call's function slot.
        StkId limit = (ci == L->ci) ? L->top : ci_funcslot(L, ci->next);
        if (limit - base >= n && n > 0)
            name = "(*temporary)";
        else
            return NULL;
    }
    *pos = base + (n - 1);
    return name;
}

const char *lua_getlocal(lua_State *L, const lua_Debug *ar, int n) {
    const char *name;
    if (ar == NULL) {
        if (!isLfunction(L->top - 1))
            name = NULL;
        else
            name = luaF_getlocalname(clLvalue(L->top - 1)->p, n, 0);
    } else {
        StkId pos = 0;
        name = findlocal(L, ar->i_ci, n, &pos);
        if (name) {
            setobj2s(L, L->top, pos);
            api_incr_top(L);
        }
    }
    return name;
}

const char *lua_setlocal(lua_State *L, const lua_Debug *ar, int n) {
    StkId pos = 0;
    const char *name = findlocal(L, ar->i_ci, n, &pos);
    if (name) {
        setobjs2s(L, pos, L->top - 1);
        L->top--;
    }
    return name;
}

static void funcinfo(lua_Debug *ar, Closure *cl) {
    if (noLuaClosure(cl)) {
        ar->source = "=[C]";
        ar->linedefined = -1;
        ar->lastlinedefined = -1;
        ar->what = "C";
    } else {
        Proto *p = cl->l.p;
        ar->source = p->source ? getstr(p->source) : "=?";
        ar->linedefined = p->linedefined;
        ar->lastlinedefined = p->lastlinedefined;
        ar->what = (ar->linedefined == 0) ? "main" : "Lua";
    }
    luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
}

static void collectvalidlines(lua_State *L, Closure *f) {
    if (noLuaClosure(f)) {
        setnilvalue(L->top);
        api_incr_top(L);
    } else {
        int *lineinfo = f->l.p->lineinfo;
        Table *t = luaH_new(L);
        // The table goes on the stack before it is filled, since luaH_set may allocate and a
        // collection could otherwise free it.
        sethvalue(L, L->top, t);
        api_incr_top(L);
        for (int i = 0; i < f->l.p->sizelineinfo; i++) {
            TValue key;
            setnvalue(&key, zn_int2num(lineinfo[i]));
            TValue *slot = luaH_set(L, t, &key);
            setbvalue(slot, 1);
        }
    }
}

static int auxgetinfo(lua_State *L, const char *what, lua_Debug *ar, Closure *f, CallInfo *ci) {
    int status = 1;
    for (; *what; what++) {
        switch (*what) {
        case 'S': funcinfo(ar, f); break;
        case 'l': ar->currentline = (ci && isLua(ci)) ? currentline(L, ci) : -1; break;
        case 'u':
            ar->nups = (f == NULL) ? 0 : f->c.nupvalues;
            if (noLuaClosure(f)) {
                ar->isvararg = 1;
                ar->nparams = 0;
            } else {
                ar->isvararg = f->l.p->is_vararg;
                ar->nparams = f->l.p->numparams;
            }
            break;
        case 't': ar->istailcall = (ci) ? (ci->callstatus & CIST_TAIL) != 0 : 0; break;
        case 'n':
            // The name comes from the caller's current instruction. A tail call has replaced its
            // caller's frame and a C caller has no bytecode, so neither can give one.
            if (ci != NULL && !(ci->callstatus & CIST_TAIL) && isLua(ci->previous))
                ar->namewhat = getfuncname(L, ci->previous, &ar->name);
            else
                ar->namewhat = NULL;
            if (ar->namewhat == NULL) {
                ar->namewhat = "";
                ar->name = NULL;
            }
            break;
        case 'L':
        case 'f': break;
        default: status = 0;
        }
    }
    return status;
}

int lua_getinfo(lua_State *L, const char *what, lua_Debug *ar) {
    int status;
    Closure *cl;
    CallInfo *ci;
    StkId func;
    if (*what == '>') {
        ci = NULL;
        func = L->top - 1;
        what++;
        // The popped slot keeps its value until something is pushed, and auxgetinfo pushes
        // nothing, so func can still be read.
        L->top--;
    } else {
        ci = ar->i_ci;
        func = ci_funcslot(L, ci);
    }
    cl = ttisclosure(func) ? clvalue(func) : NULL;
    status = auxgetinfo(L, what, ar, cl, ci);
    if (strchr(what, 'f')) {
        setobjs2s(L, L->top, func);
        api_incr_top(L);
    }
    if (strchr(what, 'L')) collectvalidlines(L, cl);
    return status;
}

// Symbolic execution: which instruction last set a register, and what it names.
static const char *getobjname(Proto *p, int lastpc, int reg, const char **name);

// Names a key operand. A constant counts when it is a string, a register when it traces back to a
// string constant; 'c' matches "constant" alone among the kinds getobjname returns. Anything else
// is "?".
static void kname(Proto *p, int pc, int c, const char **name) {
    if (ISK(c)) {
        TValue *kvalue = &p->k[INDEXK(c)];
        if (ttisstring(kvalue)) {
            *name = svalue(kvalue);
            return;
        }
    } else {
        const char *what = getobjname(p, pc, c, name);
        if (what && *what == 'c') return;
    }
    *name = "?";
}

// Scans the code before lastpc in order and keeps the latest instruction that may have written
// reg, or -1 if there is none.
static int findsetreg(Proto *p, int lastpc, int reg) {
    int setreg = -1;
    for (int pc = 0; pc < lastpc; pc++) {
        Instruction i = p->code[pc];
        OpCode op = GET_OPCODE(i);
        int a = GETARG_A(i);
        switch (op) {
        case OP_LOADNIL: {
            int b = GETARG_B(i);
            if (a <= reg && reg <= a + b) setreg = pc;
            break;
        }
        case OP_TFORCALL:
            if (reg >= a + 2) setreg = pc;
            break;
        case OP_CALL:
        case OP_TAILCALL:
            if (reg >= a) setreg = pc;
            break;
        case OP_JMP: {
            int b = GETARG_sBx(i);
            int dest = pc + 1 + b;
            // Follows a forward jump that does not pass lastpc, because the skipped code does not
            // run on that path. At pc 4 with b = 3, dest is 8; pc becomes 7 and the loop steps to
            // 8.
            if (pc < dest && dest <= lastpc) pc += b;
            break;
        }
        case OP_TEST:
            if (reg == a) setreg = pc;
            break;
        default:
            if (testAMode(op) && reg == a) setreg = pc;
            break;
        }
    }
    return setreg;
}

static const char *upvalname(Proto *p, int uv) {
    TString *s = p->upvalues[uv].name;
    if (s == NULL) return "?";
    return getstr(s);
}

// Explains a register by its local name if one is in scope, otherwise by the instruction that last
// set it. Registers count from 0 and locals from 1, hence reg + 1. Returns NULL when nothing names
// it.
static const char *getobjname(Proto *p, int lastpc, int reg, const char **name) {
    int pc;
    *name = luaF_getlocalname(p, reg + 1, lastpc);
    if (*name) return "local";
    pc = findsetreg(p, lastpc, reg);
    if (pc != -1) {
        Instruction i = p->code[pc];
        OpCode op = GET_OPCODE(i);
        switch (op) {
        case OP_MOVE: {
            int b = GETARG_B(i);
            // A copy from a lower register is traced again from this earlier pc, so the recursion
            // moves backwards and ends.
            if (b < GETARG_A(i)) return getobjname(p, pc, b, name);
            break;
        }
        case OP_GETTABUP:
        case OP_GETTABLE: {
            int k = GETARG_C(i);
            int t = GETARG_B(i);
            // The table's own name decides the kind: a key looked up in LUA_ENV is a global, in
            // another table a field.
            const char *vn = (op == OP_GETTABLE) ? luaF_getlocalname(p, t + 1, pc) : upvalname(p, t);
            kname(p, pc, k, name);
            return (vn && strcmp(vn, LUA_ENV) == 0) ? "global" : "field";
        }
        case OP_GETUPVAL: *name = upvalname(p, GETARG_B(i)); return "upvalue";
        case OP_LOADK:
        case OP_LOADKX: {
            int b = (op == OP_LOADK) ? GETARG_Bx(i) : GETARG_Ax(p->code[pc + 1]);
            if (ttisstring(&p->k[b])) {
                *name = svalue(&p->k[b]);
                return "constant";
            }
            break;
        }
        case OP_SELF: {
            int k = GETARG_C(i);
            kname(p, pc, k, name);
            return "method";
        }
        default: break;
        }
    }
    return NULL;
}

// Names the function called by the caller's current instruction. Besides plain calls and for
// iterators, an operator can call one through a metamethod, so an OP_ADD yields the event name
// "__add". Other instructions give NULL.
static const char *getfuncname(lua_State *L, CallInfo *ci, const char **name) {
    TMS tm;
    Proto *p = ci_proto(L, ci);
    int pc = currentpc(L, ci);
    Instruction i = p->code[pc];
    switch (GET_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL: return getobjname(p, pc, GETARG_A(i), name);
    case OP_TFORCALL: *name = "for iterator"; return "for iterator";
    case OP_SELF:
    case OP_GETTABUP:
    case OP_GETTABLE: tm = TM_INDEX; break;
    case OP_SETTABUP:
    case OP_SETTABLE: tm = TM_NEWINDEX; break;
    case OP_EQ: tm = TM_EQ; break;
    case OP_ADD: tm = TM_ADD; break;
    case OP_SUB: tm = TM_SUB; break;
    case OP_MUL: tm = TM_MUL; break;
    case OP_DIV: tm = TM_DIV; break;
    case OP_MOD: tm = TM_MOD; break;
    case OP_POW: tm = TM_POW; break;
    case OP_UNM: tm = TM_UNM; break;
    case OP_LEN: tm = TM_LEN; break;
    case OP_LT: tm = TM_LT; break;
    case OP_LE: tm = TM_LE; break;
    case OP_CONCAT: tm = TM_CONCAT; break;
    default: return NULL;
    }
    *name = getstr(G(L)->tmname[tm]);
    return "metamethod";
}

// Tests each slot for equality because o may point outside the stack, and ordering pointers into
// different arrays is not defined.
static int isinstack(CallInfo *ci, const TValue *o) {
    for (StkId p = ci->u.l.base; p < ci->top; p++)
        if (o == p) return 1;
    return 0;
}

static const char *getupvalname(CallInfo *ci, const TValue *o, const char **name) {
    LClosure *c = ci_func(ci);
    for (int i = 0; i < c->nupvalues; i++) {
        if (c->upvals[i]->v == o) {
            *name = upvalname(c->p, i);
            return "upvalue";
        }
    }
    return NULL;
}

l_noret luaG_typeerror(lua_State *L, const TValue *o, const char *op) {
    CallInfo *ci = L->ci;
    const char *name = NULL;
    const char *t = objtypename(o);
    const char *kind = NULL;
    if (isLua(ci)) {
        // The value is matched by its address: an upvalue first, then a register of this call. One
        // found in neither gets the message without a name.
        kind = getupvalname(ci, o, &name);
        if (!kind && isinstack(ci, o))
            kind = getobjname(ci_func(ci)->p, currentpc(L, ci), cast_int(o - ci->u.l.base), &name);
    }
    if (kind)
        luaG_runerror(L, "attempt to %s %s '%s' (a %s value)", op, kind, name, t);
    else
        luaG_runerror(L, "attempt to %s a %s value", op, t);
}

l_noret luaG_concaterror(lua_State *L, StkId p1, StkId p2) {
    if (ttisstring(p1) || ttisnumber(p1)) p1 = p2;
    luaG_typeerror(L, p1, "concatenate");
}

l_noret luaG_aritherror(lua_State *L, const TValue *p1, const TValue *p2) {
    TValue temp;
    if (luaV_tonumber(p1, &temp) == NULL) p2 = p1;
    luaG_typeerror(L, p2, "perform arithmetic on");
}

l_noret luaG_ordererror(lua_State *L, const TValue *p1, const TValue *p2) {
    const char *t1 = objtypename(p1);
    const char *t2 = objtypename(p2);
    if (t1 == t2)
        luaG_runerror(L, "attempt to compare two %s values", t1);
    else
        luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}

l_noret luaG_errormsg(lua_State *L) {
    if (L->errfunc != 0) {
        StkId errfunc = restorestack(L, L->errfunc);
        if (!ttisfunction(errfunc)) luaD_throw(L, LUA_ERRERR);
        // Turns message into handler, message, so the call takes the message as its argument and
        // leaves its one result as the new message. errfunc is a saved offset, since the stack can
        // move.
        setobjs2s(L, L->top, L->top - 1);
        setobjs2s(L, L->top - 1, errfunc);
        incr_top(L);
        luaD_call(L, L->top - 2, 1, 0);
    }
    luaD_throw(L, LUA_ERRRUN);
}

l_noret luaG_runerror(lua_State *L, const char *fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    CallInfo *ci = L->ci;
    if (isLua(ci)) zento_runtime_line = currentline(L, ci);
    luaG_errormsg(L);
}

// The trace step, before an instruction when the countdown reached 0 or line hooks are on.
void luaG_traceexec(lua_State *L) {
    CallInfo *ci = L->ci;
    lu_byte mask = L->hookmask;
    int counthook = ((mask & LUA_MASKCOUNT) && L->hookcount == 0);
    if (counthook) resethookcount(L);
    if (ci->callstatus & CIST_HOOKYIELD) {
        ci->callstatus &= ~CIST_HOOKYIELD;  // the hook already ran for this instruction
        return;
    }
    if (counthook) luaD_hook(L, LUA_HOOKCOUNT, -1);
    if (mask & LUA_MASKLINE) {
        Proto *p = ci_func(ci)->p;
        int npc = pcRel(ci->u.l.savedpc, p);
        int newline = getfuncline(p, npc);
        // The last place counts only when it is an instruction of this function; one left
        // elsewhere (by code that ran on this thread without returning here) reads as a new
        // line, never as an index into another function's line information.
        uintptr_t old = (uintptr_t)L->oldpc;
        // The end is included because a saved pc points past the instruction it stands for.
        // Addresses are compared as integers, since oldpc may belong to another array.
        int oldhere = old > (uintptr_t)p->code && old <= (uintptr_t)(p->code + p->sizecode);
        // A line event comes on function entry, a foreign last place, a backward jump or a changed
        // line. A one-line loop thus reports its line on each pass.
        if (npc == 0 || !oldhere || ci->u.l.savedpc <= L->oldpc || newline != getfuncline(p, pcRel(L->oldpc, p)))
            luaD_hook(L, LUA_HOOKLINE, newline);
    }
    L->oldpc = ci->u.l.savedpc;
    if (L->status == LUA_YIELD) {
        // The rerun counts down to 0 again and so comes back here, where CIST_HOOKYIELD is cleared
        // without a second hook call.
        if (counthook) L->hookcount = 1;
        ci->u.l.savedpc--;  // run the interrupted instruction again on resume
        ci->callstatus |= CIST_HOOKYIELD;
        // From here func no longer marks the function, and setting yieldci makes ci_funcslot use
        // the saved offset.
        ci->func = L->top - 1;
        L->yieldci = ci;
        luaD_throw(L, LUA_YIELD);
    }
}

// Maps the line through find_tab_line and drops the tab it reports. Results up to 65535 are
// shifted left by 16 bits, so 3 becomes 196608; larger ones would lose bits and return unshifted.
// The shift is unsigned because 32768 and up reach the sign bit.
int get_zento_line(int line) {
    int tab;
    int r = find_tab_line(line, &tab);
    if (r <= 65535) return (int)((unsigned)r << 16);
    return r;
}
