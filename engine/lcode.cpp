// Code generator. Instruction sequences are machine behaviour (a cart's CPU budget counts
// them), so constant folding and the constant cache below are exact, quirks included.
#include "engine/lcode.h"

#include <stdlib.h>

#include "engine/ldebug.h"
#include "engine/ldo.h"
#include "engine/lgc.h"
#include "engine/llex.h"
#include "engine/lmem.h"
#include "engine/lnumber.h"
#include "engine/lobject.h"
#include "engine/lopcodes.h"
#include "engine/lparser.h"
#include "engine/lstring.h"
#include "engine/ltable.h"

// Turns expression descriptors into instructions appended to fs->f->code. An expdesc stays
// undecided as long as possible: a discharge function or luaK_exp2RK later gives it a register or
// a constant operand, and a VRELOCABLE has its target register patched into code already emitted.
// Jumps with unknown targets are chained through their own offset fields; those meant for the next
// instruction wait in fs->jpc until luaK_code emits it. Registers form a stack topped by
// fs->freereg, so temporaries have to be freed in the reverse order of their reservation.
#define MAXSTACK 250  // registers per function, exclusive

#define hasjumps(e) ((e)->t != (e)->f)

// Pending jumps disqualify a number, since the expression's value then depends on the path taken.
static int isnumeral(expdesc *e) { return (e->k == VKNUM && e->t == NO_JUMP && e->f == NO_JUMP); }

// Widens a LOADNIL just before instead of adding another. This is barred at a jump target: a jump
// landing here would skip the widened instruction and leave the new registers unset.
void luaK_nil(FuncState *fs, int from, int n) {
    int l = from + n - 1;           // last register set to nil
    if (fs->pc > fs->lasttarget) {  // no jump targets the current position
        Instruction *previous = &fs->f->code[fs->pc - 1];
        if (GET_OPCODE(*previous) == OP_LOADNIL) {
            int pfrom = GETARG_A(*previous);
            int pl = pfrom + GETARG_B(*previous);
            // The ranges must overlap or touch. If the previous one covers registers 2..3 and from
            // = 4, n = 2, then l = 5 and the merged instruction gets A = 2, B = 3.
            if ((pfrom <= from && from <= pl + 1) || (from <= pfrom && pfrom <= l + 1)) {
                if (pfrom < from) from = pfrom;
                if (pl > l) l = pl;
                SETARG_A(*previous, from);
                SETARG_B(*previous, l - from);
                return;
            }
        }
    }
    luaK_codeABC(fs, OP_LOADNIL, from, n - 1, 0);
}

// Jumps waiting for this position would only land on the new jump, so they join its list and later
// go straight to its final target. jpc has to be emptied before the JMP is emitted, or luaK_code
// would patch them to the JMP itself.
int luaK_jump(FuncState *fs) {
    int jpc = fs->jpc;  // jumps to here are kept on hold
    fs->jpc = NO_JUMP;
    int j = luaK_codeAsBx(fs, OP_JMP, 0, NO_JUMP);
    luaK_concat(fs, &j, jpc);
    return j;
}

// The count is stored plus one, so LUA_MULTRET (-1) becomes 0, an open number of values.
void luaK_ret(FuncState *fs, int first, int nret) { luaK_codeABC(fs, OP_RETURN, first, nret + 1, 0); }

// The jump has to follow its test directly, because getjumpcontrol looks one instruction back for
// it. The result is the position of the jump, not of the test.
static int condjump(FuncState *fs, OpCode op, int A, int B, int C) {
    luaK_codeABC(fs, op, A, B, C);
    return luaK_jump(fs);
}

// Offsets count from the instruction after the jump: a jump at 10 to 15 stores 4.
static void fixjump(FuncState *fs, int pc, int dest) {
    Instruction *jmp = &fs->f->code[pc];
    int offset = dest - (pc + 1);
    if (abs(offset) > MAXARG_sBx) luaX_syntaxerror(fs->ls, "control structure too long");
    SETARG_sBx(*jmp, offset);
}

// Recording the position in lasttarget is what stops luaK_nil from merging across it.
int luaK_getlabel(FuncState *fs) {
    fs->lasttarget = fs->pc;
    return fs->pc;
}

static int getjump(FuncState *fs, int pc) {
    int offset = GETARG_sBx(fs->f->code[pc]);
    if (offset == NO_JUMP) return NO_JUMP;  // a jump to itself ends the list
    return (pc + 1) + offset;
}

// Gives the test that governs a conditional jump, or the jump itself when the instruction before
// it is no test.
static Instruction *getjumpcontrol(FuncState *fs, int pc) {
    Instruction *pi = &fs->f->code[pc];
    if (pc >= 1 && testTMode(GET_OPCODE(*(pi - 1)))) return pi - 1;
    return pi;
}

// Whether some jump of the list does not produce a value (is not a TESTSET).
static int need_value(FuncState *fs, int list) {
    for (; list != NO_JUMP; list = getjump(fs, list)) {
        Instruction i = *getjumpcontrol(fs, list);
        if (GET_OPCODE(i) != OP_TESTSET) return 1;
    }
    return 0;
}

// Settles where a TESTSET leaves its operand: in reg, or nowhere, by turning it into a plain TEST.
// Returns 0 and changes nothing for a jump under any other control, which carries no value.
static int patchtestreg(FuncState *fs, int node, int reg) {
    Instruction *i = getjumpcontrol(fs, node);
    if (GET_OPCODE(*i) != OP_TESTSET) return 0;
    if (reg != NO_REG && reg != GETARG_B(*i))
        SETARG_A(*i, reg);
    else  // no register for the value, or it is there already
        *i = CREATE_ABC(OP_TEST, GETARG_B(*i), 0, GETARG_C(*i));
    return 1;
}

static void removevalues(FuncState *fs, int list) {
    for (; list != NO_JUMP; list = getjump(fs, list)) patchtestreg(fs, list, NO_REG);
}

// Sends jumps that deliver a value to vtarget and the others to dtarget, where the caller can have
// a value loaded.
static void patchlistaux(FuncState *fs, int list, int vtarget, int reg, int dtarget) {
    while (list != NO_JUMP) {
        // Read before fixjump, which overwrites the link with the real offset.
        int next = getjump(fs, list);
        if (patchtestreg(fs, list, reg))
            fixjump(fs, list, vtarget);
        else
            fixjump(fs, list, dtarget);
        list = next;
    }
}

// Patches the waiting jumps to fs->pc, so it must run before the instruction for that position is
// stored and pc moves on. NO_REG drops the values the jumps could have carried.
static void dischargejpc(FuncState *fs) {
    patchlistaux(fs, fs->jpc, fs->pc, NO_REG, fs->pc);
    fs->jpc = NO_JUMP;
}

// A target at the current position goes through jpc, so that a JMP emitted next can still take
// over the list.
void luaK_patchlist(FuncState *fs, int list, int target) {
    if (target == fs->pc)
        luaK_patchtohere(fs, list);
    else
        patchlistaux(fs, list, target, NO_REG, target);
}

// Changes just the A fields; the links in the offsets survive, so the list can still be patched to
// its target afterwards.
void luaK_patchclose(FuncState *fs, int list, int level) {
    level++;  // A is level + 1; 0 means no close
    while (list != NO_JUMP) {
        int next = getjump(fs, list);
        SETARG_A(fs->f->code[list], level);
        list = next;
    }
}

// Only queues the list: the offsets are written when the next instruction is emitted.
void luaK_patchtohere(FuncState *fs, int list) {
    luaK_getlabel(fs);
    luaK_concat(fs, &fs->jpc, list);
}

// Appends l2 by pointing the last jump of l1 at its head. The link is an ordinary offset, so it
// obeys the same length limit as a real jump.
void luaK_concat(FuncState *fs, int *l1, int l2) {
    if (l2 == NO_JUMP) return;
    if (*l1 == NO_JUMP) {
        *l1 = l2;
    } else {
        int list = *l1;
        int next;
        while ((next = getjump(fs, list)) != NO_JUMP) list = next;
        fixjump(fs, list, l2);
    }
}

// Every instruction passes through here, which keeps lineinfo in step with code. Growing may move
// the code array, so a pointer into it must not be kept across a call.
static int luaK_code(FuncState *fs, Instruction i) {
    Proto *f = fs->f;
    dischargejpc(fs);
    luaM_growvector(fs->ls->L, f->code, fs->pc, f->sizecode, Instruction, MAX_INT, "opcodes");
    f->code[fs->pc] = i;
    luaM_growvector(fs->ls->L, f->lineinfo, fs->pc, f->sizelineinfo, int, MAX_INT, "opcodes");
    f->lineinfo[fs->pc] = fs->ls->lastline;
    return fs->pc++;
}

int luaK_codeABC(FuncState *fs, OpCode o, int a, int b, int c) { return luaK_code(fs, CREATE_ABC(o, a, b, c)); }

int luaK_codeABx(FuncState *fs, OpCode o, int a, unsigned int bc) { return luaK_code(fs, CREATE_ABx(o, a, bc)); }

static int codeextraarg(FuncState *fs, int a) { return luaK_code(fs, CREATE_Ax(OP_EXTRAARG, a)); }

// An index too big for Bx goes into an EXTRAARG that must directly follow the LOADKX; the position
// returned is that of the LOADKX.
int luaK_codek(FuncState *fs, int reg, int k) {
    if (k <= MAXARG_Bx) return luaK_codeABx(fs, OP_LOADK, reg, (unsigned)k);
    int p = luaK_codeABx(fs, OP_LOADKX, reg, 0);
    codeextraarg(fs, k);
    return p;
}

// maxstacksize is a high-water mark and never shrinks here. The limit keeps it at 249 or less, so
// it fits its byte.
void luaK_checkstack(FuncState *fs, int n) {
    int newstack = fs->freereg + n;
    if (newstack > fs->f->maxstacksize) {
        if (newstack >= MAXSTACK) luaX_syntaxerror(fs->ls, "function or expression too complex");
        fs->f->maxstacksize = cast_byte(newstack);
    }
}

void luaK_reserveregs(FuncState *fs, int n) {
    luaK_checkstack(fs, n);
    fs->freereg = cast_byte(fs->freereg + n);
}

// Only temporaries are released: constants hold no register and those below nactvar belong to
// locals. The count just drops by one, so reg has to be the topmost temporary.
static void freereg(FuncState *fs, int reg) {
    if (!ISK(reg) && reg >= fs->nactvar) fs->freereg--;
}

static void freeexp(FuncState *fs, expdesc *e) {
    if (e->k == VNONRELOC) freereg(fs, e->u.info);
}

// Same type and raw-equal (long strings by content).
static int sameconstant(const TValue *a, const TValue *b) {
    if (rttype(a) != rttype(b)) return 0;
    switch (ttype(a)) {
    case LUA_TNIL: return 1;
    case LUA_TNUMBER: return num_(a) == num_(b);
    case LUA_TBOOLEAN: return val_(a).b == val_(b).b;
    case LUA_TLNGSTR: return luaS_eqlngstr(rawtsvalue(a), rawtsvalue(b));
    default: return val_(a).gc == val_(b).gc;
    }
}

// The cache stores a new constant's index as a number with the index as its raw value,
// and reads it back by the number-to-integer rule (a shift right by 16): every index below
// 65536 reads as 0. So a constant is found again only when it equals the function's
// constant 0; every other use appends a new constant and re-points the cache entry.
static int addk(FuncState *fs, TValue *key, TValue *v) {
    lua_State *L = fs->ls->L;
    TValue *idx = luaH_set(L, fs->h, key);
    Proto *f = fs->f;
    int k;
    if (ttisnumber(idx)) {
        // If a string is constant 3, its entry holds raw 3 and reads back as 0; unless k[0] equals
        // it, the next use appends it again. The index read is never above the one stored, so the
        // access stays in bounds.
        k = zn_num2int(nvalue(idx));
        if (sameconstant(&f->k[k], v)) return k;
    }
    int oldsize = f->sizek;
    k = fs->nk;
    setnvalue(idx, (lua_Number)k);  // unshifted
    luaM_growvector(L, f->k, k, f->sizek, TValue, MAXARG_Ax, "constants");
    while (oldsize < f->sizek) setnilvalue(&f->k[oldsize++]);
    setobj(L, &f->k[k], v);
    fs->nk++;
    // The prototype may already be marked while v is not; the barrier keeps the collector from
    // missing it.
    luaC_barrier(L, f, v);
    return k;
}

int luaK_stringK(FuncState *fs, TString *s) {
    TValue o;
    setsvalue(fs->ls->L, &o, s);
    return addk(fs, &o, &o);
}

int luaK_numberK(FuncState *fs, lua_Number r) {
    lua_State *L = fs->ls->L;
    TValue o;
    setnvalue(&o, r);
    if (r == 0) {  // keyed by its four raw bytes
        // The key is held on the stack so that a collection during addk cannot free it. A source
        // string of the same four bytes shares the cache entry, but sameconstant compares types
        // first.
        setsvalue(L, L->top++, luaS_newlstr(L, (char *)&r, sizeof(r)));
        int n = addk(fs, L->top - 1, &o);
        L->top--;
        return n;
    }
    return addk(fs, &o, &o);
}

static int boolK(FuncState *fs, int b) {
    TValue o;
    setbvalue(&o, b);
    return addk(fs, &o, &o);
}

static int nilK(FuncState *fs) {
    TValue k, v;
    setnilvalue(&v);
    sethvalue(fs->ls->L, &k, fs->h);  // nil cannot be a key: the cache table stands for it
    return addk(fs, &k, &v);
}

// The count is stored plus one, so LUA_MULTRET becomes 0. A call already has its base register,
// while a vararg is given the next free one here, and just that one is reserved however many
// values arrive.
void luaK_setreturns(FuncState *fs, expdesc *e, int nresults) {
    if (e->k == VCALL) {
        SETARG_C(getcode(fs, e), nresults + 1);
    } else if (e->k == VVARARG) {
        SETARG_B(getcode(fs, e), nresults + 1);
        SETARG_A(getcode(fs, e), fs->freereg);
        luaK_reserveregs(fs, 1);
    }
}

// A call leaves its result in its base register, so it is fixed there. For a vararg, B = 2 asks
// for one value, and its register can still be chosen.
void luaK_setoneret(FuncState *fs, expdesc *e) {
    if (e->k == VCALL) {
        e->k = VNONRELOC;
        e->u.info = GETARG_A(getcode(fs, e));
    } else if (e->k == VVARARG) {
        SETARG_B(getcode(fs, e), 2);
        e->k = VRELOCABLE;
    }
}

// Turns variables, calls and varargs into values: afterwards e is a register, a relocatable
// instruction, a constant or a jump. A local is its own register and costs no instruction.
void luaK_dischargevars(FuncState *fs, expdesc *e) {
    switch (e->k) {
    case VLOCAL: {
        e->k = VNONRELOC;
        break;
    }
    case VUPVAL: {
        e->u.info = luaK_codeABC(fs, OP_GETUPVAL, 0, e->u.info, 0);
        e->k = VRELOCABLE;
        break;
    }
    case VINDEXED: {
        OpCode op = OP_GETTABUP;
        // The key's temporary lies above the table's, so it goes first. An upvalue table holds no
        // register, hence the test before the second release.
        freereg(fs, e->u.ind.idx);
        if (e->u.ind.vt == VLOCAL) {
            freereg(fs, e->u.ind.t);
            op = OP_GETTABLE;
        }
        e->u.info = luaK_codeABC(fs, op, 0, e->u.ind.t, e->u.ind.idx);
        e->k = VRELOCABLE;
        break;
    }
    case VVARARG:
    case VCALL: {
        luaK_setoneret(fs, e);
        break;
    }
    default: break;
    }
}

// A jump argument of 1 makes LOADBOOL skip the next instruction, which lets a false load step over
// the true one after it.
static int code_label(FuncState *fs, int A, int b, int jump) {
    luaK_getlabel(fs);  // may be a jump target
    return luaK_codeABC(fs, OP_LOADBOOL, A, b, jump);
}

// Puts just the plain value into reg; the pending jump lists are left to exp2reg. A relocatable
// instruction only has its A field filled in, with nothing emitted.
static void discharge2reg(FuncState *fs, expdesc *e, int reg) {
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case VNIL: {
        luaK_nil(fs, reg, 1);
        break;
    }
    case VFALSE:
    case VTRUE: {
        luaK_codeABC(fs, OP_LOADBOOL, reg, e->k == VTRUE, 0);
        break;
    }
    case VK: {
        luaK_codek(fs, reg, e->u.info);
        break;
    }
    case VKNUM: {
        luaK_codek(fs, reg, luaK_numberK(fs, e->u.nval));
        break;
    }
    case VRELOCABLE: {
        Instruction *pc = &getcode(fs, e);
        SETARG_A(*pc, reg);
        break;
    }
    case VNONRELOC: {
        if (reg != e->u.info) luaK_codeABC(fs, OP_MOVE, reg, e->u.info, 0);
        break;
    }
    default: return;  // VVOID or VJMP: nothing to do
    }
    e->u.info = reg;
    e->k = VNONRELOC;
}

static void discharge2anyreg(FuncState *fs, expdesc *e) {
    if (e->k != VNONRELOC) {
        luaK_reserveregs(fs, 1);
        discharge2reg(fs, e, fs->freereg - 1);
    }
}

// Makes each path through e end with its value in reg. For a comparison at 10 with its JMP at 11,
// the false load goes to 12 and skips 13, the true load goes to 13, and both continue at 14. The
// JMP is taken when the comparison holds, so it is patched to 13.
static void exp2reg(FuncState *fs, expdesc *e, int reg) {
    discharge2reg(fs, e, reg);
    if (e->k == VJMP) luaK_concat(fs, &e->t, e->u.info);
    if (hasjumps(e)) {
        int p_f = NO_JUMP;  // position of a LOADBOOL false
        int p_t = NO_JUMP;  // position of a LOADBOOL true
        if (need_value(fs, e->t) || need_value(fs, e->f)) {
            // A value already computed into reg must jump over the two loads; a comparison has
            // none and falls into the false load on purpose.
            int fj = (e->k == VJMP) ? NO_JUMP : luaK_jump(fs);
            p_f = code_label(fs, reg, 0, 1);
            p_t = code_label(fs, reg, 1, 0);
            luaK_patchtohere(fs, fj);
        }
        int final = luaK_getlabel(fs);
        patchlistaux(fs, e->f, final, reg, p_f);
        patchlistaux(fs, e->t, final, reg, p_t);
    }
    e->f = e->t = NO_JUMP;
    e->u.info = reg;
    e->k = VNONRELOC;
}

// The expression's own temporary is freed before a register is reserved, so a value on top of the
// stack gets the same register back and needs no MOVE.
void luaK_exp2nextreg(FuncState *fs, expdesc *e) {
    luaK_dischargevars(fs, e);
    freeexp(fs, e);
    luaK_reserveregs(fs, 1);
    exp2reg(fs, e, fs->freereg - 1);
}

// A local with pending jumps is copied to a new register, since writing the other outcomes into
// its own would change the variable.
int luaK_exp2anyreg(FuncState *fs, expdesc *e) {
    luaK_dischargevars(fs, e);
    if (e->k == VNONRELOC) {
        if (!hasjumps(e)) return e->u.info;
        if (e->u.info >= fs->nactvar) {  // not a local: put the value there
            exp2reg(fs, e, e->u.info);
            return e->u.info;
        }
    }
    luaK_exp2nextreg(fs, e);
    return e->u.info;
}

// An upvalue may stay where it is, as GETTABUP and SETTABUP index it directly.
void luaK_exp2anyregup(FuncState *fs, expdesc *e) {
    if (e->k != VUPVAL || hasjumps(e)) luaK_exp2anyreg(fs, e);
}

// With pending jumps the value differs by path, so only a register can hold it; otherwise a
// constant or a relocatable instruction is left open.
void luaK_exp2val(FuncState *fs, expdesc *e) {
    if (hasjumps(e))
        luaK_exp2anyreg(fs, e);
    else
        luaK_dischargevars(fs, e);
}

// A constant operand names its constant while the index fits (255); nil and booleans are
// constants only while the count is at most 255, else they go to a register.
int luaK_exp2RK(FuncState *fs, expdesc *e) {
    luaK_exp2val(fs, e);
    switch (e->k) {
    case VTRUE:
    case VFALSE:
    case VNIL: {
        if (fs->nk <= MAXINDEXRK) {
            e->u.info = (e->k == VNIL) ? nilK(fs) : boolK(fs, (e->k == VTRUE));
            e->k = VK;
            return RKASK(e->u.info);
        }
        break;
    }
    case VKNUM: {
        e->u.info = luaK_numberK(fs, e->u.nval);
        e->k = VK;
    }
        // fall through
    case VK: {
        if (e->u.info <= MAXINDEXRK) return RKASK(e->u.info);
        break;
    }
    default: break;
    }
    return luaK_exp2anyreg(fs, e);
}

void luaK_storevar(FuncState *fs, expdesc *var, expdesc *ex) {
    switch (var->k) {
    case VLOCAL: {
        freeexp(fs, ex);
        // Built straight into the local's register: x = a + b just patches the A field of the ADD.
        exp2reg(fs, ex, var->u.info);
        return;
    }
    case VUPVAL: {
        int e = luaK_exp2anyreg(fs, ex);
        luaK_codeABC(fs, OP_SETUPVAL, e, var->u.info, 0);
        break;
    }
    case VINDEXED: {
        OpCode op = (var->u.ind.vt == VLOCAL) ? OP_SETTABLE : OP_SETTABUP;
        int e = luaK_exp2RK(fs, ex);
        luaK_codeABC(fs, op, var->u.ind.t, var->u.ind.idx, e);
        break;
    }
    default: break;
    }
    freeexp(fs, ex);
}

// SELF fills two consecutive registers, the method in the base and the object after it, ready as
// first argument. The object's temporary is freed first so that the base may reuse it.
void luaK_self(FuncState *fs, expdesc *e, expdesc *key) {
    luaK_exp2anyreg(fs, e);
    int ereg = e->u.info;
    freeexp(fs, e);
    e->u.info = fs->freereg;  // base register of SELF
    e->k = VNONRELOC;
    luaK_reserveregs(fs, 2);  // function and self
    luaK_codeABC(fs, OP_SELF, e->u.info, ereg, luaK_exp2RK(fs, key));
    freeexp(fs, key);
}

// Works for comparisons only, whose A is the condition; in a TEST or TESTSET that field is a
// register.
static void invertjump(FuncState *fs, expdesc *e) {
    Instruction *pc = getjumpcontrol(fs, e->u.info);
    SETARG_A(*pc, !(GETARG_A(*pc)));
}

// Emits a jump taken when the truth of e equals cond. For "not a" with cond 0 the NOT is removed
// and a TEST on a with condition 1 takes its place, which relies on the NOT being the last
// instruction emitted.
static int jumponcond(FuncState *fs, expdesc *e, int cond) {
    if (e->k == VRELOCABLE) {
        Instruction ie = getcode(fs, e);
        if (GET_OPCODE(ie) == OP_NOT) {
            fs->pc--;  // drop the NOT, test the operand with the opposite condition
            return condjump(fs, OP_TEST, GETARG_B(ie), 0, !cond);
        }
    }
    discharge2anyreg(fs, e);
    freeexp(fs, e);
    // NO_REG is a placeholder: patchtestreg fills in the register once it is known, or makes this
    // a TEST.
    return condjump(fs, OP_TESTSET, NO_REG, e->u.info, cond);
}

// Leaves execution falling through when e is true and gathers the false exits in e->f. A
// comparison jumps when it holds, so its condition is inverted first.
void luaK_goiftrue(FuncState *fs, expdesc *e) {
    int pc;
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case VJMP: {
        invertjump(fs, e);
        pc = e->u.info;
        break;
    }
    case VK:
    case VKNUM:
    case VTRUE: {
        pc = NO_JUMP;  // always true
        break;
    }
    default: {
        pc = jumponcond(fs, e, 0);
        break;
    }
    }
    luaK_concat(fs, &e->f, pc);
    // Jumps that already found e true continue with whatever is emitted next, such as the right
    // operand of "and".
    luaK_patchtohere(fs, e->t);
    e->t = NO_JUMP;
}

// The mirror of luaK_goiftrue: falls through when e is false and gathers the true exits in e->t. A
// comparison's jump already fires on true and is kept as it is.
void luaK_goiffalse(FuncState *fs, expdesc *e) {
    int pc;
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case VJMP: {
        pc = e->u.info;
        break;
    }
    case VNIL:
    case VFALSE: {
        pc = NO_JUMP;  // always false
        break;
    }
    default: {
        pc = jumponcond(fs, e, 1);
        break;
    }
    }
    luaK_concat(fs, &e->t, pc);
    luaK_patchtohere(fs, e->f);
    e->f = NO_JUMP;
}

static void codenot(FuncState *fs, expdesc *e) {
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case VNIL:
    case VFALSE: {
        e->k = VTRUE;
        break;
    }
    case VK:
    case VKNUM:
    case VTRUE: {
        e->k = VFALSE;
        break;
    }
    case VJMP: {
        invertjump(fs, e);
        break;
    }
    case VRELOCABLE:
    case VNONRELOC: {
        discharge2anyreg(fs, e);
        freeexp(fs, e);
        e->u.info = luaK_codeABC(fs, OP_NOT, 0, e->u.info, 0);
        e->k = VRELOCABLE;
        break;
    }
    default: break;
    }
    int temp = e->f;  // swap the true and false lists
    e->f = e->t;
    e->t = temp;
    // The result of "not" is a boolean, so values carried by the operand's jumps are dropped.
    // need_value then finds plain tests and exp2reg adds the boolean loads.
    removevalues(fs, e->f);
    removevalues(fs, e->t);
}

// The table has to be in a register or be an upvalue by now, since its info is taken as it stands;
// the key may become a constant. The kind of t is read before VINDEXED replaces it.
void luaK_indexed(FuncState *fs, expdesc *t, expdesc *k) {
    t->u.ind.t = cast_byte(t->u.info);
    t->u.ind.idx = cast(short, luaK_exp2RK(fs, k));
    t->u.ind.vt = (t->k == VUPVAL) ? VUPVAL : VLOCAL;
    t->k = VINDEXED;
}

// Folds an arithmetic operation on two numerals with the run-time operations (power
// charges its cycles now). Division and modulo by 0 are left to run time; nothing else
// is refused, overflow included.
static int constfolding(OpCode op, expdesc *e1, expdesc *e2) {
    if (!isnumeral(e1) || !isnumeral(e2)) return 0;
    if ((op == OP_DIV || op == OP_MOD) && e2->u.nval == 0) return 0;
    lua_Number a = e1->u.nval, b = e2->u.nval, r;
    switch (op) {
    case OP_ADD: r = luai_numadd(NULL, a, b); break;
    case OP_SUB: r = luai_numsub(NULL, a, b); break;
    case OP_MUL: r = zn_fmul(a, b); break;
    case OP_DIV: r = zn_fdiv(a, b); break;
    case OP_MOD: r = zn_fmod(a, b); break;
    case OP_POW: r = zn_fpow(a, b); break;
    case OP_UNM: r = luai_numunm(NULL, a); break;
    default: return 0;
    }
    // e1 stays a numeral, so folding chains: 2 * 3 + 4 becomes 6 + 4 and then 10, with no
    // instruction emitted.
    e1->u.nval = r;
    return 1;
}

static void codearith(FuncState *fs, OpCode op, expdesc *e1, expdesc *e2, int line) {
    if (constfolding(op, e1, e2)) return;
    // luaK_infix leaves a numeral on the left untouched for folding. When folding fails, as in 2 -
    // x, the 2 enters the constants only here, after the operand on the right.
    int o2 = (op != OP_UNM && op != OP_LEN) ? luaK_exp2RK(fs, e2) : 0;
    int o1 = luaK_exp2RK(fs, e1);
    // The higher register was reserved later and must be freed first: with o1 = 5 and o2 = 6, 6
    // goes before 5. Constants pass through freeexp without effect.
    if (o1 > o2) {
        freeexp(fs, e1);
        freeexp(fs, e2);
    } else {
        freeexp(fs, e2);
        freeexp(fs, e1);
    }
    e1->u.info = luaK_codeABC(fs, op, 0, o1, o2);
    e1->k = VRELOCABLE;
    // Errors at run time then name the line passed in for the operator, not that of the last token
    // read.
    luaK_fixline(fs, line);
}

// cond is the outcome on which the jump is taken, 1 for == and 0 for ~=. No boolean is made yet:
// the VJMP becomes a branch or, in exp2reg, a pair of loads.
static void codecomp(FuncState *fs, OpCode op, int cond, expdesc *e1, expdesc *e2) {
    int o1 = luaK_exp2RK(fs, e1);
    int o2 = luaK_exp2RK(fs, e2);
    freeexp(fs, e2);
    freeexp(fs, e1);
    // Only the operand fields are swapped, after both sides have been coded, so evaluation still
    // runs from left to right.
    if (cond == 0 && op != OP_EQ) {  // a > b is b < a, a >= b is b <= a
        int temp = o1;
        o1 = o2;
        o2 = temp;
        cond = 1;
    }
    e1->u.info = condjump(fs, op, cond, o1, o2);
    e1->k = VJMP;
}

void luaK_prefix(FuncState *fs, UnOpr op, expdesc *e, int line) {
    expdesc e2;
    e2.t = e2.f = NO_JUMP;
    e2.k = VKNUM;
    e2.u.nval = 0;
    switch (op) {
    case OPR_MINUS: {
        if (isnumeral(e)) {
            e->u.nval = luai_numunm(NULL, e->u.nval);  // wraps: -(-32768.0) stays
        } else {
            luaK_exp2anyreg(fs, e);
            codearith(fs, OP_UNM, e, &e2, line);
        }
        break;
    }
    case OPR_NOT: codenot(fs, e); break;
    case OPR_LEN: {
        luaK_exp2anyreg(fs, e);  // never folded
        codearith(fs, OP_LEN, e, &e2, line);
        break;
    }
    default: break;
    }
}

// Has to run after the left operand is read and before the right one is coded: it fixes the left
// value in place, or emits the jump that skips the right side.
void luaK_infix(FuncState *fs, BinOpr op, expdesc *v) {
    switch (op) {
    case OPR_AND: {
        luaK_goiftrue(fs, v);
        break;
    }
    case OPR_OR: {
        luaK_goiffalse(fs, v);
        break;
    }
    case OPR_CONCAT: {
        luaK_exp2nextreg(fs, v);  // operands must be consecutive registers
        break;
    }
    case OPR_ADD:
    case OPR_SUB:
    case OPR_MUL:
    case OPR_DIV:
    case OPR_MOD:
    case OPR_POW: {
        // A numeral is kept as it is, because constfolding needs to see both values.
        if (!isnumeral(v)) luaK_exp2RK(fs, v);
        break;
    }
    default: {
        luaK_exp2RK(fs, v);
        break;
    }
    }
}

void luaK_posfix(FuncState *fs, BinOpr op, expdesc *e1, expdesc *e2, int line) {
    switch (op) {
    case OPR_AND: {
        luaK_dischargevars(fs, e2);
        // luaK_infix has already settled the true exits of e1, so the result is e2 plus the false
        // exits of e1. "or" does the same with the true lists.
        luaK_concat(fs, &e2->f, e1->f);
        *e1 = *e2;
        break;
    }
    case OPR_OR: {
        luaK_dischargevars(fs, e2);
        luaK_concat(fs, &e2->t, e1->t);
        *e1 = *e2;
        break;
    }
    case OPR_CONCAT: {
        luaK_exp2val(fs, e2);
        // Concatenation groups to the right, so the inner CONCAT exists already. With a, b, c in
        // registers 3, 4, 5 it spans 4..5, and setting B to 3 joins all three in one instruction.
        if (e2->k == VRELOCABLE && GET_OPCODE(getcode(fs, e2)) == OP_CONCAT) {
            freeexp(fs, e1);  // merge into the following CONCAT
            SETARG_B(getcode(fs, e2), e1->u.info);
            e1->k = VRELOCABLE;
            e1->u.info = e2->u.info;
        } else {
            luaK_exp2nextreg(fs, e2);
            codearith(fs, OP_CONCAT, e1, e2, line);
        }
        break;
    }
    case OPR_ADD:
    case OPR_SUB:
    case OPR_MUL:
    case OPR_DIV:
    case OPR_MOD:
    case OPR_POW: {
        // The arithmetic operators and their opcodes must be declared in the same order for this
        // offset to hold; the two comparison cases below depend on the same rule.
        codearith(fs, cast(OpCode, op - OPR_ADD + OP_ADD), e1, e2, line);
        break;
    }
    case OPR_EQ:
    case OPR_LT:
    case OPR_LE: {
        codecomp(fs, cast(OpCode, op - OPR_EQ + OP_EQ), 1, e1, e2);
        break;
    }
    case OPR_NE:
    case OPR_GT:
    case OPR_GE: {
        // NE, GT and GE map onto EQ, LT and LE; cond 0 makes codecomp negate the first and swap
        // the operands of the others.
        codecomp(fs, cast(OpCode, op - OPR_NE + OP_EQ), 0, e1, e2);
        break;
    }
    default: break;
    }
}

// Touches only the instruction emitted last, so it has to be called before another one is added.
void luaK_fixline(FuncState *fs, int line) { fs->f->lineinfo[fs->pc - 1] = line; }

// c is the batch number, counted from 1: a full first batch gives 1 and one element more gives 2.
// b = 0 stores an open number of values.
void luaK_setlist(FuncState *fs, int base, int nelems, int tostore) {
    int c = (nelems - 1) / LFIELDS_PER_FLUSH + 1;
    int b = (tostore == LUA_MULTRET) ? 0 : tostore;
    if (c <= MAXARG_C) {
        luaK_codeABC(fs, OP_SETLIST, base, b, c);
    } else if (c <= MAXARG_Ax) {
        // C = 0 signals that the batch number is in the EXTRAARG that follows.
        luaK_codeABC(fs, OP_SETLIST, base, b, 0);
        codeextraarg(fs, c);
    } else {
        luaX_syntaxerror(fs->ls, "constructor too long");
    }
    // The stored items are released at once and only the table at base stays reserved.
    fs->freereg = cast_byte(base + 1);
}
