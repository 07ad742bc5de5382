// Parser: recursive descent, one pass, calling the code generator as it goes. Lines that
// messages name are shown as lines of the cart's code tab.
#include "engine/lparser.h"

#include <stdio.h>
#include <string.h>

#include "engine/lcode.h"
#include "engine/ldebug.h"
#include "engine/ldo.h"
#include "engine/lfunc.h"
#include "engine/lgc.h"
#include "engine/llex.h"
#include "engine/lmem.h"
#include "engine/lobject.h"
#include "engine/lopcodes.h"
#include "engine/lstate.h"
#include "engine/lstring.h"
#include "engine/ltable.h"

// Compiles the source text of a chunk into function prototypes in a single pass, without building
// a syntax tree. luaY_parser prepares a closure and the lexer, mainfunc opens the outermost
// function, and statlist then dispatches statement after statement; expressions travel as expdesc
// records saying where a value is, which the luaK functions turn into instructions. Functions
// being compiled are chained through FuncState.prev and blocks through BlockCnt.previous. Active
// locals, pending gotos and labels sit in arrays shared by all of them, each level remembering
// where its part starts, so opening and closing must nest strictly. This variable holds the line
// of the statement begun last.
int zento_last_line_number = 0;
// When set, it is asked for the size of each tab so that messages can count lines within a tab.
// Without it, chunk lines are shown unchanged.
zento_tab_breaks_fn zento_tab_breaks_hook = nullptr;

// Has to stay below 256, because the number of active locals is kept in a single byte.
#define MAXVARS 200  // active locals per function

// These two kinds can yield a variable number of values, and their instruction can still be
// patched to the number wanted.
#define hasmultret(k) ((k) == VCALL || (k) == VVARARG)

// Lives in the C frame of the function that parses the block and is linked from fs->bl until
// leaveblock. The saved counts let that function cut the shared lists back to their state at
// entry.
typedef struct BlockCnt {
    struct BlockCnt *previous;
    short firstlabel;  // index of first label of this block
    short firstgoto;   // index of first pending goto of this block
    lu_byte nactvar;   // active locals outside the block
    lu_byte upval;     // some local is an upvalue
    // Makes leaveblock create the "break" label at the end of the block.
    lu_byte isloop;
} BlockCnt;

static void statement(LexState *ls);
static void expr(LexState *ls, expdesc *v);

// ---- Lines of code tabs ----

int find_tab_line(int line, int *tab) {
    if (tab) *tab = 0;
    if (!zento_tab_breaks_hook) return line;
    if (line < 0) return line;
    for (int t = 0; t < 8; t++) {
        int n = zento_tab_breaks_hook(t) + 2;  // its lines plus the separator line
        if (line < n) {
            if (tab) *tab = t;
            return line;
        }
        line -= n;
    }
    if (tab) *tab = 0;
    return -1;
}

// The line a message shows for chunk line `line`, as raw number bits reading as a whole
// number. The 3 is the header script's two lines plus the step to counting from 0.
static int shown_line(int line) {
    int r = zento_tab_breaks_hook ? find_tab_line(line - 3, NULL) + 1 : line;
    return (int)((unsigned)r << 16);
}

// ---- Errors ----

static l_noret semerror(LexState *ls, const char *msg) {
    ls->t.token = 0;  // no " near <token>"
    luaX_syntaxerror(ls, msg);
}

static l_noret error_expected(LexState *ls, int token) {
    luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "%s expected", luaX_token2str(ls, token)));
}

static l_noret errorlimit(FuncState *fs, int limit, const char *what) {
    lua_State *L = fs->ls->L;
    int line = fs->f->linedefined;
    const char *where = (line == 0) ? "main function" : luaO_pushfstring(L, "function at line %d", shown_line(line));
    char lim[16];  // the limit reads as a whole number
    snprintf(lim, sizeof(lim), "%d", limit);
    const char *msg = luaO_pushfstring(L, "too many %s (limit is %s) in %s", what, lim, where);
    luaX_syntaxerror(fs->ls, msg);
}

// Reaching the limit is allowed and only passing it fails, so callers that are about to add an
// item pass the count including it.
static void checklimit(FuncState *fs, int v, int l, const char *what) {
    if (v > l) errorlimit(fs, l, what);
}

// Consumes the token only when it matches, so callers can use it to probe for optional syntax.
static int testnext(LexState *ls, int c) {
    if (ls->t.token == c) {
        luaX_next(ls);
        return 1;
    }
    return 0;
}

static void check(LexState *ls, int c) {
    if (ls->t.token != c) error_expected(ls, c);
}

static void checknext(LexState *ls, int c) {
    check(ls, c);
    luaX_next(ls);
}

#define check_condition(ls, c, msg)          \
    {                                        \
        if (!(c)) luaX_syntaxerror(ls, msg); \
    }

static void check_match(LexState *ls, int what, int who, int where) {
    if (!testnext(ls, what)) {
        // When the opening token is on the current line, a short message is enough; otherwise the
        // message also tells where the unclosed construct began.
        if (where == ls->linenumber) {
            error_expected(ls, what);
        } else {
            luaX_syntaxerror(ls,
                             luaO_pushfstring(ls->L, "%s expected (to close %s at line %d)", luaX_token2str(ls, what),
                                              luaX_token2str(ls, who), shown_line(where)));
        }
    }
}

static TString *str_checkname(LexState *ls) {
    check(ls, TK_NAME);
    // The name must be saved first, because luaX_next overwrites the current token.
    TString *ts = ls->t.seminfo.ts;
    luaX_next(ls);
    return ts;
}

static void init_exp(expdesc *e, expkind k, int i) {
    // Both jump lists start empty. They collect the exits of and, or and comparisons that still
    // wait for a destination.
    e->f = e->t = NO_JUMP;
    e->k = k;
    e->u.info = i;
}

static void codestring(LexState *ls, expdesc *e, TString *s) { init_exp(e, VK, luaK_stringK(ls->fs, s)); }

static void checkname(LexState *ls, expdesc *e) { codestring(ls, e, str_checkname(ls)); }

// ---- Variables ----

static int registerlocalvar(LexState *ls, TString *varname) {
    FuncState *fs = ls->fs;
    Proto *f = fs->f;
    int oldsize = f->sizelocvars;
    // The bound is SHRT_MAX because new_localvar stores the resulting index in a short. The slots
    // gained are set to NULL below so that a collection does not meet uninitialized pointers.
    luaM_growvector(ls->L, f->locvars, fs->nlocvars, f->sizelocvars, LocVar, SHRT_MAX, "local variables");
    while (oldsize < f->sizelocvars) f->locvars[oldsize++].varname = NULL;
    f->locvars[fs->nlocvars].varname = varname;
    // The prototype may already have been marked by a running collection, so storing a new string
    // in it needs the barrier.
    luaC_objbarrier(ls->L, f, varname);
    return fs->nlocvars++;
}

// Declares a local without making it visible. It joins the shared list here, but searchvar does
// not see it until adjustlocalvars raises nactvar.
static void new_localvar(LexState *ls, TString *name) {
    FuncState *fs = ls->fs;
    Dyndata *dyd = ls->dyd;
    int reg = registerlocalvar(ls, name);
    checklimit(fs, dyd->actvar.n + 1 - fs->firstlocal, MAXVARS, "local variables");
    luaM_growvector(ls->L, dyd->actvar.arr, dyd->actvar.n + 1, dyd->actvar.size, Vardesc, MAX_INT, "local variables");
    dyd->actvar.arr[dyd->actvar.n++].idx = cast(short, reg);
}

static void new_localvarliteral_(LexState *ls, const char *name, size_t sz) {
    new_localvar(ls, luaX_newstring(ls, name, sz));
}

// The empty string in front makes this compile for string literals only, for which sizeof gives
// the length plus the terminator: "self" is 5 - 1 = 4.
#define new_localvarliteral(ls, v) new_localvarliteral_(ls, "" v, (sizeof(v) / sizeof(char)) - 1)

static LocVar *getlocvar(FuncState *fs, int i) {
    // Index i counts within the current function, while the array is shared by all open functions;
    // firstlocal bridges the two.
    int idx = fs->ls->dyd->actvar.arr[fs->firstlocal + i].idx;
    return &fs->f->locvars[idx];
}

static void adjustlocalvars(LexState *ls, int nvars) {
    FuncState *fs = ls->fs;
    // The count goes up first and the loop then walks the new entries: with 2 added to 3, nactvar
    // is 5 and indexes 3 and 4 get their start position.
    fs->nactvar = cast_byte(fs->nactvar + nvars);
    for (; nvars; nvars--) getlocvar(fs, fs->nactvar - nvars)->startpc = fs->pc;
}

static void removevars(FuncState *fs, int tolevel) {
    // The shared count drops before the loop, yet getlocvar can still read the entries, as nothing
    // has overwritten them.
    fs->ls->dyd->actvar.n -= (fs->nactvar - tolevel);
    while (fs->nactvar > tolevel) getlocvar(fs, --fs->nactvar)->endpc = fs->pc;
}

static int searchupvalue(FuncState *fs, TString *name) {
    Upvaldesc *up = fs->f->upvalues;
    for (int i = 0; i < fs->nups; i++)
        if (luaS_eqstr(up[i].name, name)) return i;
    return -1;
}

static int newupvalue(FuncState *fs, TString *name, expdesc *v) {
    Proto *f = fs->f;
    int oldsize = f->sizeupvalues;
    checklimit(fs, fs->nups + 1, MAXUPVAL, "upvalues");
    luaM_growvector(fs->ls->L, f->upvalues, fs->nups, f->sizeupvalues, Upvaldesc, MAXUPVAL, "upvalues");
    while (oldsize < f->sizeupvalues) f->upvalues[oldsize++].name = NULL;
    // Tells the closure where to capture from: a register of the enclosing function when true,
    // otherwise the enclosing function's own upvalue list. The index below is read accordingly.
    f->upvalues[fs->nups].instack = (v->k == VLOCAL);
    f->upvalues[fs->nups].idx = cast_byte(v->u.info);
    f->upvalues[fs->nups].name = name;
    luaC_objbarrier(fs->ls->L, f, name);
    return fs->nups++;
}

static int searchvar(FuncState *fs, TString *n) {
    // Searches from the newest local down, so an inner declaration hides an older one of the same
    // name. The index found is also the local's register.
    for (int i = cast_int(fs->nactvar) - 1; i >= 0; i--)
        if (luaS_eqstr(n, getlocvar(fs, i)->varname)) return i;
    return -1;
}

// Marks the block where the local at `level` was defined as having an upvalue.
static void markupval(FuncState *fs, int level) {
    // With blocks that began at 5 and 2 active locals, level 3 belongs to the one that began at 2.
    // That block must close the upvalue when it ends.
    BlockCnt *bl = fs->bl;
    while (bl->nactvar > level) bl = bl->previous;
    bl->upval = 1;
}

// Resolves a name by recursion through the enclosing functions. On the way back every function in
// between registers an upvalue of its own, so a name used two functions deep is handed down one
// level at a time. base is 1 only for the function that uses the name, where a local needs no
// capture.
static int singlevaraux(FuncState *fs, TString *n, expdesc *var, int base) {
    if (fs == NULL) return VVOID;  // global
    int v = searchvar(fs, n);
    if (v >= 0) {
        init_exp(var, VLOCAL, v);
        if (!base) markupval(fs, v);  // used as an upvalue
        return VLOCAL;
    }
    int idx = searchupvalue(fs, n);
    if (idx < 0) {
        if (singlevaraux(fs->prev, n, var, 0) == VVOID) return VVOID;
        idx = newupvalue(fs, n, var);
    }
    init_exp(var, VUPVAL, idx);
    return VUPVAL;
}

static void singlevar(LexState *ls, expdesc *var) {
    TString *varname = str_checkname(ls);
    FuncState *fs = ls->fs;
    if (singlevaraux(fs, varname, var, 1) == VVOID) {  // global: _ENV[name]
        expdesc key;
        // This lookup succeeds because mainfunc registers the environment name as an upvalue of
        // the outermost function.
        singlevaraux(fs, ls->envn, var, 1);
        codestring(ls, &key, varname);
        luaK_indexed(fs, var, &key);
    }
}

static void adjust_assign(LexState *ls, int nvars, int nexps, expdesc *e) {
    FuncState *fs = ls->fs;
    // For three variables and the list 1, f(), extra is 1 and grows to 2 because the call fills
    // its own place too; it is then asked for two results. With only the value 1, extra is 2 and
    // two registers are set to nil. A surplus of expressions stays in registers for the caller to
    // drop.
    int extra = nvars - nexps;
    if (hasmultret(e->k)) {
        extra++;  // the call itself
        if (extra < 0) extra = 0;
        luaK_setreturns(fs, e, extra);
        if (extra > 1) luaK_reserveregs(fs, extra - 1);
    } else {
        if (e->k != VVOID) luaK_exp2nextreg(fs, e);
        if (extra > 0) {
            int reg = fs->freereg;
            luaK_reserveregs(fs, extra);
            luaK_nil(fs, reg, extra);
        }
    }
}

static void enterlevel(LexState *ls) {
    lua_State *L = ls->L;
    // Nested statements and expressions recurse in C, so this count keeps deep source from
    // exhausting the C stack. It must be matched by leavelevel on each normal way out.
    ++L->nCcalls;
    checklimit(ls->fs, L->nCcalls, LUAI_MAXCCALLS, "C levels");
}

#define leavelevel(ls) ((ls)->L->nCcalls--)

// ---- Gotos and labels ----

static void closegoto(LexState *ls, int g, Labeldesc *label) {
    FuncState *fs = ls->fs;
    Labellist *gl = &ls->dyd->gt;
    Labeldesc *gt = &gl->arr[g];
    // The label has more active locals than the goto had, so the jump would skip a declaration.
    // The goto's count is also the index of the first local skipped, which the message names.
    if (gt->nactvar < label->nactvar) {
        TString *vname = getlocvar(fs, gt->nactvar)->varname;
        const char *msg = luaO_pushfstring(ls->L, "<goto %s> at line %d jumps into the scope of local '%s'",
                                           getstr(gt->name), shown_line(gt->line), getstr(vname));
        semerror(ls, msg);
    }
    luaK_patchlist(fs, gt->pc, label->pc);
    // Later entries shift down to keep their order, since blocks refer to this list by index. The
    // next goto therefore lands at index g, and a caller looping over the list must not advance
    // after a removal.
    for (int i = g; i < gl->n - 1; i++) gl->arr[i] = gl->arr[i + 1];
    gl->n--;
}

// Tries to close goto g with a visible label of the current block.
static int findlabel(LexState *ls, int g) {
    BlockCnt *bl = ls->fs->bl;
    Dyndata *dyd = ls->dyd;
    Labeldesc *gt = &dyd->gt.arr[g];
    for (int i = bl->firstlabel; i < dyd->label.n; i++) {
        Labeldesc *lb = &dyd->label.arr[i];
        if (luaS_eqstr(lb->name, gt->name)) {
            // The goto leaves the scope of locals declared after the label, so its jump also has
            // to close upvalues down to the label's level.
            if (gt->nactvar > lb->nactvar && (bl->upval || dyd->label.n > bl->firstlabel))
                luaK_patchclose(ls->fs, gt->pc, lb->nactvar);
            closegoto(ls, g, lb);
            return 1;
        }
    }
    return 0;
}

// Serves both labels and gotos, recording how many locals are active at that point. It returns an
// index because a pointer would go stale when the array grows.
static int newlabelentry(LexState *ls, Labellist *l, TString *name, int line, int pc) {
    int n = l->n;
    luaM_growvector(ls->L, l->arr, n, l->size, Labeldesc, SHRT_MAX, "labels/gotos");
    l->arr[n].name = name;
    l->arr[n].line = line;
    l->arr[n].nactvar = ls->fs->nactvar;
    l->arr[n].pc = pc;
    l->n++;
    return n;
}

// Closes the pending gotos that match a new label.
static void findgotos(LexState *ls, Labeldesc *lb) {
    Labellist *gl = &ls->dyd->gt;
    // Starts at the block's first pending goto, leaving those of enclosing blocks alone.
    int i = ls->fs->bl->firstgoto;
    while (i < gl->n) {
        if (luaS_eqstr(gl->arr[i].name, lb->name))
            closegoto(ls, i, lb);
        else
            i++;
    }
}

// Pending gotos of a closing block move to the enclosing one; they must leave the scope
// of the block's locals (and close their upvalues).
static void movegotosout(FuncState *fs, BlockCnt *bl) {
    int i = bl->firstgoto;
    Labellist *gl = &fs->ls->dyd->gt;
    while (i < gl->n) {
        Labeldesc *gt = &gl->arr[i];
        // Lowering the count to the block's starting level keeps closegoto from taking the locals
        // that just ended for a jump into scope.
        if (gt->nactvar > bl->nactvar) {
            if (bl->upval) luaK_patchclose(fs, gt->pc, bl->nactvar);
            gt->nactvar = bl->nactvar;
        }
        // fs->bl is already the enclosing block here, so its labels are the ones searched. A match
        // removes entry i, and the index then stays where it is.
        if (!findlabel(fs->ls, i)) i++;
    }
}

// The record must stay alive until the matching leaveblock, which reads it back from fs->bl.
static void enterblock(FuncState *fs, BlockCnt *bl, lu_byte isloop) {
    bl->isloop = isloop;
    bl->nactvar = fs->nactvar;
    bl->firstlabel = cast(short, fs->ls->dyd->label.n);
    bl->firstgoto = cast(short, fs->ls->dyd->gt.n);
    bl->upval = 0;
    bl->previous = fs->bl;
    fs->bl = bl;
}

// `break` is a goto to the implicit label "break" at the end of the loop.
static void breaklabel(LexState *ls) {
    TString *n = luaS_new(ls->L, "break");
    int l = newlabelentry(ls, &ls->dyd->label, n, 0, ls->fs->pc);
    // fs->bl is still the loop's block at this point, so the breaks pending inside the loop are
    // the ones resolved.
    findgotos(ls, &ls->dyd->label.arr[l]);
}

static l_noret undefgoto(LexState *ls, Labeldesc *gt) {
    const char *msg =
        isreserved(gt->name) ? "<%s> at line %d not inside a loop" : "no visible label '%s' for <goto> at line %d";
    msg = luaO_pushfstring(ls->L, msg, getstr(gt->name), shown_line(gt->line));
    semerror(ls, msg);
}

static void leaveblock(FuncState *fs) {
    BlockCnt *bl = fs->bl;
    LexState *ls = fs->ls;
    // The outermost block of a function needs no such jump, because the return instruction closes
    // what is left.
    if (bl->previous && bl->upval) {
        // A jump to the end of the block closes its upvalues.
        int j = luaK_jump(fs);
        luaK_patchclose(fs, j, bl->nactvar);
        luaK_patchtohere(fs, j);
    }
    if (bl->isloop) breaklabel(ls);
    // The enclosing block becomes current before the gotos are moved, as findlabel searches
    // fs->bl. The break label had to be made before this step.
    fs->bl = bl->previous;
    removevars(fs, bl->nactvar);
    fs->freereg = fs->nactvar;
    ls->dyd->label.n = bl->firstlabel;
    if (bl->previous)
        movegotosout(fs, bl);
    else if (bl->firstgoto < ls->dyd->gt.n)
        undefgoto(ls, &ls->dyd->gt.arr[bl->firstgoto]);
}

// ---- Functions ----

static Proto *addprototype(LexState *ls) {
    lua_State *L = ls->L;
    FuncState *fs = ls->fs;
    Proto *f = fs->f;
    if (fs->np >= f->sizep) {
        int oldsize = f->sizep;
        // The limit is the largest Bx, 262143, because OP_CLOSURE names the prototype by its index
        // in that operand.
        luaM_growvector(L, f->p, fs->np, f->sizep, Proto *, MAXARG_Bx, "functions");
        while (oldsize < f->sizep) f->p[oldsize++] = NULL;
    }
    Proto *clp = luaF_newproto(L);
    // Stored right after creation, since until then nothing the collector can see refers to the
    // new prototype.
    f->p[fs->np++] = clp;
    luaC_objbarrier(L, f, clp);
    return clp;
}

static void codeclosure(LexState *ls, expdesc *v) {
    // Must run before close_func: ls->fs is still the inner function, and the instruction belongs
    // to its parent. The parent's newest prototype, np - 1, is the one just compiled.
    FuncState *fs = ls->fs->prev;
    init_exp(v, VRELOCABLE, luaK_codeABx(fs, OP_CLOSURE, 0, fs->np - 1));
    luaK_exp2nextreg(fs, v);  // at the stack top, for the collector
}

// Expects fs->f to be set by the caller. Pushes one table on the Lua stack, which close_func pops
// again.
static void open_func(LexState *ls, FuncState *fs, BlockCnt *bl) {
    lua_State *L = ls->L;
    fs->prev = ls->fs;
    fs->ls = ls;
    ls->fs = fs;
    fs->pc = 0;
    fs->lasttarget = 0;
    fs->jpc = NO_JUMP;
    fs->freereg = 0;
    fs->nk = 0;
    fs->np = 0;
    fs->nups = 0;
    fs->nlocvars = 0;
    fs->nactvar = 0;
    // This function's locals begin where the enclosing functions' locals end in the shared array.
    fs->firstlocal = ls->dyd->actvar.n;
    fs->bl = NULL;
    Proto *f = fs->f;
    f->source = ls->source;
    f->maxstacksize = 2;  // registers 0 and 1 are always valid
    fs->h = luaH_new(L);
    sethvalue2s(L, L->top, fs->h);  // anchor the constant cache
    incr_top(L);
    enterblock(fs, bl, 0);
}

// The last token was anchored in the finished function's cache: anchor it again.
static void anchor_token(LexState *ls) {
    if (ls->t.token == TK_NAME || ls->t.token == TK_STRING) {
        TString *ts = ls->t.seminfo.ts;
        luaX_newstring(ls, getstr(ts), ts->tsv.len);
    }
}

static void close_func(LexState *ls) {
    lua_State *L = ls->L;
    FuncState *fs = ls->fs;
    Proto *f = fs->f;
    // A return without values is emitted even after an explicit one, so execution cannot run off
    // the end of the code.
    luaK_ret(fs, 0, 0);
    leaveblock(fs);
    // The arrays grew in larger steps while compiling and are now cut to the size used. Each size
    // field must follow its array, because the collector relies on it.
    luaM_reallocvector(L, f->code, f->sizecode, fs->pc, Instruction);
    f->sizecode = fs->pc;
    luaM_reallocvector(L, f->lineinfo, f->sizelineinfo, fs->pc, int);
    f->sizelineinfo = fs->pc;
    luaM_reallocvector(L, f->k, f->sizek, fs->nk, TValue);
    f->sizek = fs->nk;
    luaM_reallocvector(L, f->p, f->sizep, fs->np, Proto *);
    f->sizep = fs->np;
    luaM_reallocvector(L, f->locvars, f->sizelocvars, fs->nlocvars, LocVar);
    f->sizelocvars = fs->nlocvars;
    luaM_reallocvector(L, f->upvalues, f->sizeupvalues, fs->nups, Upvaldesc);
    f->sizeupvalues = fs->nups;
    ls->fs = fs->prev;
    // Has to come after ls->fs is switched, so that the string goes into the parent's cache, and
    // before the finished cache is popped and a collection may run.
    if (ls->fs) anchor_token(ls);
    L->top--;  // the constant cache
    luaC_checkGC(L);
}

// ---- Grammar ----

static int block_follow(LexState *ls, int withuntil) {
    switch (ls->t.token) {
    case TK_ELSE:
    case TK_ELSEIF:
    case TK_END:
    case TK_EOS: return 1;
    case TK_UNTIL: return withuntil;
    default: return 0;
    }
}

static void statlist(LexState *ls) {
    // Leaves the closing token unread, so the caller checks that it is the one its construct
    // needs.
    while (!block_follow(ls, 1)) {
        if (ls->t.token == TK_RETURN) {
            statement(ls);
            return;  // 'return' must be last
        }
        statement(ls);
    }
}

static void fieldsel(LexState *ls, expdesc *v) {
    FuncState *fs = ls->fs;
    expdesc key;
    // The table is settled before the key is read; it may remain an upvalue, which indexing can
    // address directly.
    luaK_exp2anyregup(fs, v);
    luaX_next(ls);  // skip the dot or colon
    checkname(ls, &key);
    luaK_indexed(fs, v, &key);
}

static void yindex(LexState *ls, expdesc *v) {
    luaX_next(ls);  // skip '['
    expr(ls, v);
    luaK_exp2val(ls->fs, v);
    checknext(ls, ']');
}

// State of one table constructor. The last list item is held back in v, because only at the
// closing brace is it known whether a final call or '...' should supply all its values.
struct ConsControl {
    expdesc v;    // last list item read
    expdesc *t;   // table descriptor
    int nh;       // record items
    int na;       // list items
    int tostore;  // list items pending
};

static void recfield(LexState *ls, struct ConsControl *cc) {
    FuncState *fs = ls->fs;
    // Remembers the free register so that those used for key and value can be released after the
    // store.
    int reg = ls->fs->freereg;
    expdesc key, val;
    if (ls->t.token == TK_NAME) {
        checklimit(fs, cc->nh, MAX_INT, "items in a constructor");
        checkname(ls, &key);
    } else {
        yindex(ls, &key);
    }
    cc->nh++;
    checknext(ls, '=');
    // The key is fixed as a register or constant before the value is parsed, which keeps
    // evaluation in source order.
    int rkkey = luaK_exp2RK(fs, &key);
    expr(ls, &val);
    luaK_codeABC(fs, OP_SETTABLE, cc->t->u.info, rkkey, luaK_exp2RK(fs, &val));
    fs->freereg = cast_byte(reg);
}

static void closelistfield(FuncState *fs, struct ConsControl *cc) {
    if (cc->v.k == VVOID) return;
    luaK_exp2nextreg(fs, &cc->v);
    // Marks the item as stored, so that a record field following it does not store it a second
    // time.
    cc->v.k = VVOID;
    // Writing in batches limits the registers needed. For 120 single-valued items, batches go out
    // at 50 and 100, and lastlistfield writes the remaining 20.
    if (cc->tostore == LFIELDS_PER_FLUSH) {
        luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
        cc->tostore = 0;
    }
}

static void lastlistfield(FuncState *fs, struct ConsControl *cc) {
    if (cc->tostore == 0) return;
    // Reached with an open call or '...' only if it is the final field; with anything after it,
    // closelistfield has already cut it to one value.
    if (hasmultret(cc->v.k)) {
        luaK_setmultret(fs, &cc->v);
        luaK_setlist(fs, cc->t->u.info, cc->na, LUA_MULTRET);
        cc->na--;  // the last expression's count is unknown
    } else {
        if (cc->v.k != VVOID) luaK_exp2nextreg(fs, &cc->v);
        luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
    }
}

static void listfield(LexState *ls, struct ConsControl *cc) {
    expr(ls, &cc->v);
    checklimit(ls->fs, cc->na, MAX_INT, "items in a constructor");
    cc->na++;
    cc->tostore++;
}

static void field(LexState *ls, struct ConsControl *cc) {
    switch (ls->t.token) {
    case TK_NAME: {
        // A name can start a record field, as in {x=1}, or be an expression, as in {x}, and only
        // the token after it tells which.
        if (luaX_lookahead(ls) != '=')
            listfield(ls, cc);
        else
            recfield(ls, cc);
        break;
    }
    case '[': {
        recfield(ls, cc);
        break;
    }
    default: {
        listfield(ls, cc);
        break;
    }
    }
}

static void constructor(LexState *ls, expdesc *t) {
    FuncState *fs = ls->fs;
    int line = ls->linenumber;
    // Emitted with sizes of zero and patched at the end, when the items have been counted. pc
    // remembers the instruction.
    int pc = luaK_codeABC(fs, OP_NEWTABLE, 0, 0, 0);
    struct ConsControl cc;
    cc.na = cc.nh = cc.tostore = 0;
    cc.t = t;
    init_exp(t, VRELOCABLE, pc);
    init_exp(&cc.v, VVOID, 0);
    // The table takes a fixed register first, so that the list items can follow in the registers
    // directly above it.
    luaK_exp2nextreg(ls->fs, t);
    checknext(ls, '{');
    do {
        // Testing again after each separator allows both an empty constructor and a trailing comma
        // or semicolon.
        if (ls->t.token == '}') break;
        closelistfield(fs, &cc);
        field(ls, &cc);
    } while (testnext(ls, ',') || testnext(ls, ';'));
    check_match(ls, '}', '{', line);
    lastlistfield(fs, &cc);
    // The counts are packed by luaO_int2fb because the operands have only 9 bits and could not
    // hold more than 511 directly.
    SETARG_B(fs->f->code[pc], luaO_int2fb((unsigned)cc.na));
    SETARG_C(fs->f->code[pc], luaO_int2fb((unsigned)cc.nh));
}

static void parlist(LexState *ls) {
    FuncState *fs = ls->fs;
    Proto *f = fs->f;
    int nparams = 0;
    f->is_vararg = 0;
    if (ls->t.token != ')') {
        do {
            switch (ls->t.token) {
            case TK_NAME: {
                new_localvar(ls, str_checkname(ls));
                nparams++;
                break;
            }
            case TK_DOTS: {
                luaX_next(ls);
                f->is_vararg = 1;
                break;
            }
            default: luaX_syntaxerror(ls, "<name> or '...' expected");
            }
        } while (!f->is_vararg && testnext(ls, ','));
    }
    adjustlocalvars(ls, nparams);
    // Uses nactvar instead of nparams so that an implicit self is included: a method declared with
    // (a, b) has three parameters.
    f->numparams = cast_byte(fs->nactvar);
    luaK_reserveregs(fs, fs->nactvar);
}

static void statlist(LexState *ls);

static void body(LexState *ls, expdesc *e, int ismethod, int line) {
    FuncState new_fs;
    BlockCnt bl;
    // ls->fs is still the enclosing function, so the prototype is added to that one before
    // open_func switches over.
    new_fs.f = addprototype(ls);
    new_fs.f->linedefined = line;
    open_func(ls, &new_fs, &bl);
    checknext(ls, '(');
    if (ismethod) {
        new_localvarliteral(ls, "self");
        adjustlocalvars(ls, 1);
    }
    parlist(ls);
    checknext(ls, ')');
    statlist(ls);
    new_fs.f->lastlinedefined = ls->linenumber;
    check_match(ls, TK_END, TK_FUNCTION, line);
    // Emits the closure instruction into the parent while the inner function is still open;
    // codeclosure depends on this order.
    codeclosure(ls, e);
    close_func(ls);
}

static int explist(LexState *ls, expdesc *v) {
    int n = 1;
    expr(ls, v);
    while (testnext(ls, ',')) {
        // Each finished expression moves to the next register, but the last is left open in v so
        // that the caller can ask it for zero, one or many values.
        luaK_exp2nextreg(ls->fs, v);
        expr(ls, v);
        n++;
    }
    return n;
}

static void funcargs(LexState *ls, expdesc *f, int line) {
    FuncState *fs = ls->fs;
    expdesc args;
    int base, nparams;
    switch (ls->t.token) {
    case '(': {
        luaX_next(ls);
        if (ls->t.token == ')') {
            args.k = VVOID;
        } else {
            explist(ls, &args);
            // If the last argument is a call or '...', it passes on all its values, and the number
            // of arguments is then known only at run time.
            luaK_setmultret(fs, &args);
        }
        check_match(ls, ')', '(', line);
        break;
    }
    case '{': {
        constructor(ls, &args);
        break;
    }
    case TK_STRING: {
        codestring(ls, &args, ls->t.seminfo.ts);
        luaX_next(ls);
        break;
    }
    default: {
        luaX_syntaxerror(ls, "function arguments expected");
    }
    }
    base = f->u.info;  // the function's register
    if (hasmultret(args.k)) {
        nparams = LUA_MULTRET;
    } else {
        if (args.k != VVOID) luaK_exp2nextreg(fs, &args);
        // The arguments sit directly above the function. With base 4 and two arguments, freereg is
        // 7, so nparams is 2 and B becomes 3. A method's self occupies base + 1 and is counted as
        // well.
        nparams = fs->freereg - (base + 1);
    }
    init_exp(f, VCALL, luaK_codeABC(fs, OP_CALL, base, nparams + 1, 2));
    // Reports the call at the line where the expression began, not where its arguments ended.
    luaK_fixline(fs, line);
    fs->freereg = cast_byte(base + 1);  // the call leaves one result by default
}

static void primaryexp(LexState *ls, expdesc *v) {
    switch (ls->t.token) {
    case '(': {
        int line = ls->linenumber;
        luaX_next(ls);
        expr(ls, v);
        check_match(ls, ')', '(', line);
        // Turns the variable or call into a plain value. A parenthesized call therefore gives
        // exactly one result, and a parenthesized variable cannot be assigned to.
        luaK_dischargevars(ls->fs, v);
        return;
    }
    case TK_NAME: {
        singlevar(ls, v);
        return;
    }
    default: {
        luaX_syntaxerror(ls, "unexpected symbol");
    }
    }
}

static void suffixedexp(LexState *ls, expdesc *v) {
    FuncState *fs = ls->fs;
    int line = ls->linenumber;
    primaryexp(ls, v);
    for (;;) {
        switch (ls->t.token) {
        case '.': {
            fieldsel(ls, v);
            break;
        }
        case '[': {
            expdesc key;
            // The table must be in place before the key is parsed, because parsing the key emits
            // instructions of its own.
            luaK_exp2anyregup(fs, v);
            yindex(ls, &key);
            luaK_indexed(fs, v, &key);
            break;
        }
        case ':': {
            expdesc key;
            luaX_next(ls);
            checkname(ls, &key);
            // Puts the function and the object into consecutive registers, with the object as the
            // first argument. The object expression is thus evaluated once.
            luaK_self(fs, v, &key);
            funcargs(ls, v, line);
            break;
        }
        case '(':
        case TK_STRING:
        case '{': {
            // funcargs expects the function in a register, with the free registers starting right
            // after it.
            luaK_exp2nextreg(fs, v);
            funcargs(ls, v, line);
            break;
        }
        default: return;
        }
    }
}

static void simpleexp(LexState *ls, expdesc *v) {
    switch (ls->t.token) {
    case TK_NUMBER: {
        init_exp(v, VKNUM, 0);
        // Assigned after init_exp, which writes to another member of the same union.
        v->u.nval = ls->t.seminfo.r;
        break;
    }
    case TK_STRING: {
        codestring(ls, v, ls->t.seminfo.ts);
        break;
    }
    case TK_NIL: {
        init_exp(v, VNIL, 0);
        break;
    }
    case TK_TRUE: {
        init_exp(v, VTRUE, 0);
        break;
    }
    case TK_FALSE: {
        init_exp(v, VFALSE, 0);
        break;
    }
    case TK_DOTS: {
        FuncState *fs = ls->fs;
        check_condition(ls, fs->f->is_vararg, "cannot use '...' outside a vararg function");
        // The instruction asks for no values yet; its operands are patched once the context shows
        // how many are wanted.
        init_exp(v, VVARARG, luaK_codeABC(fs, OP_VARARG, 0, 1, 0));
        break;
    }
    case '{': {
        // Constructors, function bodies and suffixed expressions consume their own tokens, so they
        // return instead of reaching the luaX_next at the end.
        constructor(ls, v);
        return;
    }
    case TK_FUNCTION: {
        luaX_next(ls);
        body(ls, v, 0, ls->linenumber);
        return;
    }
    default: {
        suffixedexp(ls, v);
        return;
    }
    }
    luaX_next(ls);
}

static UnOpr getunopr(int op) {
    switch (op) {
    case TK_NOT: return OPR_NOT;
    case '-': return OPR_MINUS;
    case '#': return OPR_LEN;
    default: return OPR_NOUNOPR;
    }
}

static BinOpr getbinopr(int op) {
    switch (op) {
    case '+': return OPR_ADD;
    case '-': return OPR_SUB;
    case '*': return OPR_MUL;
    case '/': return OPR_DIV;
    case '%': return OPR_MOD;
    case '^': return OPR_POW;
    case TK_CONCAT: return OPR_CONCAT;
    case TK_NE: return OPR_NE;
    case TK_EQ: return OPR_EQ;
    case '<': return OPR_LT;
    case TK_LE: return OPR_LE;
    case '>': return OPR_GT;
    case TK_GE: return OPR_GE;
    case TK_AND: return OPR_AND;
    case TK_OR: return OPR_OR;
    default: return OPR_NOBINOPR;
    }
}

// Indexed by BinOpr, so the rows must follow that enum. Equal numbers group to the left: in a - b
// - c the right operand is parsed with limit 6, and the next minus does not exceed it. For ^ the
// limit is 9 against a left priority of 10, so 2^3^2 is 2^(3^2).
static const struct {
    lu_byte left;
    lu_byte right;
} priority[] = {
    {6, 6},  {6, 6}, {7, 7}, {7, 7}, {7, 7},  // + - * / %
    {10, 9}, {5, 4},                          // ^ and .. (right associative)
    {3, 3},  {3, 3}, {3, 3},                  // == < <=
    {3, 3},  {3, 3}, {3, 3},                  // ~= > >=
    {2, 2},  {1, 1}                           // and or
};

// Lies between * at 7 and ^ at 10: -x^2 is -(x^2), while -x * y is (-x) * y.
#define UNARY_PRIORITY 8

// Parses operators that bind tighter than limit and returns the first one it did not take, so that
// the caller can continue with it.
static BinOpr subexpr(LexState *ls, expdesc *v, int limit) {
    enterlevel(ls);
    UnOpr uop = getunopr(ls->t.token);
    if (uop != OPR_NOUNOPR) {
        int line = ls->linenumber;
        luaX_next(ls);
        subexpr(ls, v, UNARY_PRIORITY);
        luaK_prefix(ls->fs, uop, v, line);
    } else {
        simpleexp(ls, v);
    }
    BinOpr op = getbinopr(ls->t.token);
    while (op != OPR_NOBINOPR && priority[op].left > limit) {
        expdesc v2;
        int line = ls->linenumber;
        luaX_next(ls);
        // Must come before the right operand is parsed: it secures the left value and, for and /
        // or, emits the jump that skips the right side.
        luaK_infix(ls->fs, op, v);
        BinOpr nextop = subexpr(ls, &v2, priority[op].right);
        luaK_posfix(ls->fs, op, v, &v2, line);
        op = nextop;
    }
    leavelevel(ls);
    return op;
}

static void expr(LexState *ls, expdesc *v) { subexpr(ls, v, 0); }

// ---- Statements ----

static void block(LexState *ls) {
    FuncState *fs = ls->fs;
    BlockCnt bl;
    enterblock(fs, &bl, 0);
    statlist(ls);
    leaveblock(fs);
}

// The targets of one assignment, linked from the last back to the first. Each record lives in the
// C frame of its own assignment call.
struct LHS_assign {
    struct LHS_assign *prev;
    expdesc v;
};

// A local of the left-hand side that a later target indexes gets a copy, so that the
// assignment reads the table from before the local changes.
static void check_conflict(LexState *ls, struct LHS_assign *lh, expdesc *v) {
    FuncState *fs = ls->fs;
    int extra = fs->freereg;
    int conflict = 0;
    for (; lh; lh = lh->prev) {
        if (lh->v.k == VINDEXED) {
            if (lh->v.u.ind.vt == v->k && lh->v.u.ind.t == v->u.info) {
                conflict = 1;
                lh->v.u.ind.vt = VLOCAL;
                lh->v.u.ind.t = cast_byte(extra);
            }
            // In a[i], i = 1, 2 the index of the first target is the register that the second one
            // overwrites. The index is redirected to the copy at extra. An upvalue cannot clash
            // here, since an index does not name one.
            if (v->k == VLOCAL && lh->v.u.ind.idx == v->u.info) {
                conflict = 1;
                lh->v.u.ind.idx = cast(short, extra);
            }
        }
    }
    if (conflict) {
        OpCode op = (v->k == VLOCAL) ? OP_MOVE : OP_GETUPVAL;
        luaK_codeABC(fs, op, extra, v->u.info, 0);
        luaK_reserveregs(fs, 1);
    }
}

// Handles one target per recursion level, so stores happen from last to first. For a, b = 1, 2 the
// innermost call stores 2 in b straight from the expression, and the outer call then takes 1 from
// the top register for a.
static void assignment(LexState *ls, struct LHS_assign *lh, int nvars) {
    expdesc e;
    check_condition(ls, vkisvar(lh->v.k), "syntax error");
    if (testnext(ls, ',')) {
        struct LHS_assign nv;
        nv.prev = lh;
        suffixedexp(ls, &nv.v);
        if (nv.v.k != VINDEXED) check_conflict(ls, lh, &nv.v);
        checklimit(ls->fs, nvars + ls->L->nCcalls, LUAI_MAXCCALLS, "C levels");
        assignment(ls, &nv, nvars + 1);
    } else {
        checknext(ls, '=');
        int nexps = explist(ls, &e);
        if (nexps != nvars) {
            adjust_assign(ls, nvars, nexps, &e);
            // With one target and three values, two registers are released, which leaves the first
            // value on top.
            if (nexps > nvars) ls->fs->freereg -= nexps - nvars;  // drop the extra values
        } else {
            luaK_setoneret(ls->fs, &e);
            luaK_storevar(ls->fs, &lh->v, &e);
            return;
        }
    }
    // Takes the topmost remaining value. Storing it frees its register, so the next outer target
    // finds its own value on top.
    init_exp(&e, VNONRELOC, ls->fs->freereg - 1);  // the default assignment
    luaK_storevar(ls->fs, &lh->v, &e);
}

static int cond(LexState *ls) {
    expdesc v;
    expr(ls, &v);
    if (v.k == VNIL) v.k = VFALSE;  // 'falses' are all equal here
    luaK_goiftrue(ls->fs, &v);
    // The list of jumps taken when the condition is false; the caller decides where they lead.
    return v.f;
}

static void gotostat(LexState *ls, int pc) {
    int line = ls->linenumber;
    TString *label;
    if (testnext(ls, TK_GOTO)) {
        label = str_checkname(ls);
    } else {
        luaX_next(ls);  // skip break
        label = luaS_new(ls->L, "break");
    }
    int g = newlabelentry(ls, &ls->dyd->gt, label, line, pc);
    // Resolves a jump back to a label already seen in this block. Otherwise the entry stays
    // pending until a label appears or the block closes.
    findlabel(ls, g);
}

static void checkrepeated(FuncState *fs, Labellist *ll, TString *label) {
    // Compares only the current block's labels, so an enclosing block may use the same name.
    for (int i = fs->bl->firstlabel; i < ll->n; i++) {
        if (luaS_eqstr(label, ll->arr[i].name)) {
            const char *msg = luaO_pushfstring(fs->ls->L, "label '%s' already defined on line %d", getstr(label),
                                               shown_line(ll->arr[i].line));
            semerror(fs->ls, msg);
        }
    }
}

// Passes over statements that emit no code, so that a label followed by nothing else still counts
// as standing at the end of its block.
static void skipnoopstat(LexState *ls) {
    while (ls->t.token == ';' || ls->t.token == TK_DBCOLON) statement(ls);
}

static void labelstat(LexState *ls, TString *label, int line) {
    FuncState *fs = ls->fs;
    Labellist *ll = &ls->dyd->label;
    checkrepeated(fs, ll, label);
    checknext(ls, TK_DBCOLON);
    int l = newlabelentry(ls, ll, label, line, fs->pc);
    skipnoopstat(ls);
    // The until token does not count as an end here, because the loop condition can still use the
    // block's locals. At a true end, a goto may jump forward past a local declaration to the
    // label, as in the usual continue idiom.
    if (block_follow(ls, 0)) {
        // A label at the end of a block: the block's locals are out of scope there.
        ll->arr[l].nactvar = fs->bl->nactvar;
    }
    findgotos(ls, &ll->arr[l]);
}

static void whilestat(LexState *ls, int line) {
    FuncState *fs = ls->fs;
    BlockCnt bl;
    luaX_next(ls);
    // Marks this position as a jump target, so later code is not merged with the instruction
    // before it.
    int whileinit = luaK_getlabel(fs);
    int condexit = cond(ls);
    enterblock(fs, &bl, 1);
    checknext(ls, TK_DO);
    // The body gets its own block inside the loop block, so its captured locals are closed before
    // the jump back.
    block(ls);
    luaK_jumpto(fs, whileinit);
    check_match(ls, TK_END, TK_WHILE, line);
    // Creates the break label after the backward jump, so breaks and a failed condition end up at
    // the same place.
    leaveblock(fs);
    luaK_patchtohere(fs, condexit);
}

static void repeatstat(LexState *ls, int line) {
    FuncState *fs = ls->fs;
    int repeat_init = luaK_getlabel(fs);
    BlockCnt bl1, bl2;
    enterblock(fs, &bl1, 1);  // loop block
    enterblock(fs, &bl2, 0);  // scope block
    luaX_next(ls);
    statlist(ls);
    check_match(ls, TK_UNTIL, TK_REPEAT, line);
    int condexit = cond(ls);  // read the condition inside the scope block
    // When the condition is false the jump goes back out of the body's scope, so it must close
    // captured locals itself. The normal exit gets this from leaveblock.
    if (bl2.upval) luaK_patchclose(fs, condexit, bl2.nactvar);
    leaveblock(fs);
    luaK_patchlist(fs, condexit, repeat_init);
    leaveblock(fs);
}

static int exp1(LexState *ls) {
    expdesc e;
    expr(ls, &e);
    luaK_exp2nextreg(ls->fs, &e);
    return e.u.info;
}

static void forbody(LexState *ls, int base, int line, int nvars, int isnum) {
    BlockCnt bl;
    FuncState *fs = ls->fs;
    int prep, endfor;
    adjustlocalvars(ls, 3);  // the control variables
    checknext(ls, TK_DO);
    // Jumps ahead to the loop instruction, so the test runs before the first pass. In a numeric
    // loop FORPREP also subtracts the step, which FORLOOP then adds: from 1 by 1 the index starts
    // at 0.
    prep = isnum ? luaK_codeAsBx(fs, OP_FORPREP, base, NO_JUMP) : luaK_jump(fs);
    // The declared variables have a block of their own that ends before the loop instruction,
    // giving closures a fresh variable in each pass.
    enterblock(fs, &bl, 0);
    adjustlocalvars(ls, nvars);
    luaK_reserveregs(fs, nvars);
    block(ls);
    leaveblock(fs);
    luaK_patchtohere(fs, prep);
    if (isnum) {
        endfor = luaK_codeAsBx(fs, OP_FORLOOP, base, NO_JUMP);
    } else {
        luaK_codeABC(fs, OP_TFORCALL, base, 0, nvars);
        luaK_fixline(fs, line);
        // TFORLOOP tests the register after its A. With base + 2 it looks at base + 3, the first
        // declared variable, and copies it into the control slot.
        endfor = luaK_codeAsBx(fs, OP_TFORLOOP, base + 2, NO_JUMP);
    }
    // Continues at the instruction after the preparing jump, the first of the body.
    luaK_patchlist(fs, endfor, prep + 1);
    luaK_fixline(fs, line);
}

static void fornum(LexState *ls, TString *varname, int line) {
    FuncState *fs = ls->fs;
    int base = fs->freereg;
    new_localvarliteral(ls, "(for index)");
    new_localvarliteral(ls, "(for limit)");
    new_localvarliteral(ls, "(for step)");
    new_localvar(ls, varname);
    // The names are declared but not yet active, so the start, limit and step expressions cannot
    // see the loop variable.
    checknext(ls, '=');
    exp1(ls);
    checknext(ls, ',');
    exp1(ls);
    if (testnext(ls, ',')) {
        exp1(ls);
    } else {  // step 1
        // 0x10000 is the whole number 1 in the raw form that shown_line also produces. Writing the
        // constant does not claim its register, hence the reservation below.
        luaK_codek(fs, fs->freereg, luaK_numberK(fs, 0x10000));
        luaK_reserveregs(fs, 1);
    }
    forbody(ls, base, line, 1, 1);
}

static void forlist(LexState *ls, TString *indexname) {
    FuncState *fs = ls->fs;
    expdesc e;
    int nvars = 4;  // generator, state, control, and the first declared name
    int base = fs->freereg;
    new_localvarliteral(ls, "(for generator)");
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for control)");
    new_localvar(ls, indexname);
    while (testnext(ls, ',')) {
        new_localvar(ls, str_checkname(ls));
        nvars++;
    }
    checknext(ls, TK_IN);
    int line = ls->linenumber;
    // The control slots need exactly three values. A single call such as pairs(t) is therefore
    // asked for three results.
    adjust_assign(ls, 3, explist(ls, &e), &e);
    luaK_checkstack(fs, 3);  // room for the call of the generator
    // For two declared names nvars is 5, so forbody receives 2.
    forbody(ls, base, line, nvars - 3, 0);
}

static void forstat(LexState *ls, int line) {
    FuncState *fs = ls->fs;
    BlockCnt bl;
    // This outer loop block covers the hidden control variables and supplies the target for break.
    enterblock(fs, &bl, 1);
    luaX_next(ls);
    TString *varname = str_checkname(ls);
    switch (ls->t.token) {
    case '=': fornum(ls, varname, line); break;
    case ',':
    case TK_IN: forlist(ls, varname); break;
    default: luaX_syntaxerror(ls, "'=' or 'in' expected");
    }
    check_match(ls, TK_END, TK_FOR, line);
    leaveblock(fs);
}

static void test_then_block(LexState *ls, int *escapelist) {
    BlockCnt bl;
    FuncState *fs = ls->fs;
    expdesc v;
    int jf;
    luaX_next(ls);  // skip IF or ELSEIF
    expr(ls, &v);
    checknext(ls, TK_THEN);
    if (ls->t.token == TK_GOTO || ls->t.token == TK_BREAK) {
        luaK_goiffalse(ls->fs, &v);  // jump to the label when true
        enterblock(fs, &bl, 0);
        // The jump taken when the condition holds serves as the goto itself, so no separate jump
        // instruction is needed.
        gotostat(ls, v.t);
        skipnoopstat(ls);
        // Nothing follows the goto in this branch: a true condition has jumped away and a false
        // one falls through to the next branch.
        if (block_follow(ls, 0)) {
            leaveblock(fs);
            return;
        }
        // More statements follow the goto, and a false condition has to skip them.
        jf = luaK_jump(fs);
    } else {
        luaK_goiftrue(ls->fs, &v);
        enterblock(fs, &bl, 0);
        jf = v.f;
    }
    statlist(ls);
    leaveblock(fs);
    // The jump over the remaining branches is needed only if there are some. ifstat directs the
    // whole list to the end.
    if (ls->t.token == TK_ELSE || ls->t.token == TK_ELSEIF) luaK_concat(fs, escapelist, luaK_jump(fs));
    luaK_patchtohere(fs, jf);
}

static void ifstat(LexState *ls, int line) {
    FuncState *fs = ls->fs;
    int escapelist = NO_JUMP;
    test_then_block(ls, &escapelist);
    while (ls->t.token == TK_ELSEIF) test_then_block(ls, &escapelist);
    if (testnext(ls, TK_ELSE)) block(ls);
    check_match(ls, TK_END, TK_IF, line);
    luaK_patchtohere(fs, escapelist);
}

static void localfunc(LexState *ls) {
    expdesc b;
    FuncState *fs = ls->fs;
    new_localvar(ls, str_checkname(ls));
    // Activated before the body is parsed, so the function can call itself by name.
    adjustlocalvars(ls, 1);  // in scope inside its own body
    body(ls, &b, 0, ls->linenumber);
    // The debug record starts after the closure is made.
    getlocvar(fs, b.u.info)->startpc = fs->pc;
}

static void localstat(LexState *ls) {
    int nvars = 0;
    int nexps;
    expdesc e;
    do {
        new_localvar(ls, str_checkname(ls));
        nvars++;
    } while (testnext(ls, ','));
    if (testnext(ls, '=')) {
        nexps = explist(ls, &e);
    } else {
        e.k = VVOID;
        nexps = 0;
    }
    adjust_assign(ls, nvars, nexps, &e);
    // Activated after the expressions, so in local x = x the right side still means the outer x.
    adjustlocalvars(ls, nvars);
}

static int funcname(LexState *ls, expdesc *v) {
    int ismethod = 0;
    singlevar(ls, v);
    while (ls->t.token == '.') fieldsel(ls, v);
    // Checked once after the dotted path, so a colon can only introduce the last name. The result
    // tells body to add the self parameter.
    if (ls->t.token == ':') {
        ismethod = 1;
        fieldsel(ls, v);
    }
    return ismethod;
}

static void funcstat(LexState *ls, int line) {
    expdesc v, b;
    luaX_next(ls);
    int ismethod = funcname(ls, &v);
    body(ls, &b, ismethod, line);
    luaK_storevar(ls->fs, &v, &b);
    luaK_fixline(ls->fs, line);  // the definition happens on the first line
}

static void exprstat(LexState *ls) {
    FuncState *fs = ls->fs;
    struct LHS_assign v;
    suffixedexp(ls, &v.v);
    if (ls->t.token == '=' || ls->t.token == ',') {
        v.prev = NULL;
        assignment(ls, &v, 1);
    } else {
        // A call is the only expression that may stand as a statement.
        check_condition(ls, v.v.k == VCALL, "syntax error");
        SETARG_C(getcode(fs, &v.v), 1);  // the call keeps no results
    }
}

static void retstat(LexState *ls) {
    FuncState *fs = ls->fs;
    expdesc e;
    int first, nret;
    if (block_follow(ls, 1) || ls->t.token == ';') {
        first = nret = 0;
    } else {
        nret = explist(ls, &e);
        if (hasmultret(e.k)) {
            luaK_setmultret(fs, &e);
            // Only a single call can become a tail call; in return f(), g() the result of f must
            // be kept.
            if (e.k == VCALL && nret == 1) {  // tail call
                SET_OPCODE(getcode(fs, &e), OP_TAILCALL);
            }
            // The returned values were placed in the registers directly above the active locals.
            first = fs->nactvar;
            nret = LUA_MULTRET;
        } else {
            if (nret == 1) {
                // A single value can be returned from the register it is in, so returning a local
                // needs no copy.
                first = luaK_exp2anyreg(fs, &e);
            } else {
                luaK_exp2nextreg(fs, &e);
                first = fs->nactvar;
            }
        }
    }
    luaK_ret(fs, first, nret);
    testnext(ls, ';');
}

static void statement(LexState *ls) {
    int line = ls->linenumber;
    zento_last_line_number = line;
    enterlevel(ls);
    switch (ls->t.token) {
    case ';': {
        luaX_next(ls);
        break;
    }
    case TK_IF: {
        ifstat(ls, line);
        break;
    }
    case TK_WHILE: {
        whilestat(ls, line);
        break;
    }
    case TK_DO: {
        luaX_next(ls);
        block(ls);
        check_match(ls, TK_END, TK_DO, line);
        break;
    }
    case TK_FOR: {
        forstat(ls, line);
        break;
    }
    case TK_REPEAT: {
        repeatstat(ls, line);
        break;
    }
    case TK_FUNCTION: {
        funcstat(ls, line);
        break;
    }
    case TK_LOCAL: {
        luaX_next(ls);
        if (testnext(ls, TK_FUNCTION))
            localfunc(ls);
        else
            localstat(ls);
        break;
    }
    case TK_DBCOLON: {
        luaX_next(ls);
        labelstat(ls, str_checkname(ls), line);
        break;
    }
    case TK_RETURN: {
        luaX_next(ls);
        retstat(ls);
        break;
    }
    case TK_BREAK:
    case TK_GOTO: {
        gotostat(ls, luaK_jump(ls->fs));
        break;
    }
    default: {
        exprstat(ls);
        break;
    }
    }
    // Temporaries do not outlive a statement. This also drops surplus values, such as the 2 in
    // local a = 1, 2.
    ls->fs->freereg = ls->fs->nactvar;  // free registers
    leavelevel(ls);
}

// The main function is a vararg function with one upvalue, _ENV, from register 0 of an
// enclosing level.
static void mainfunc(LexState *ls, FuncState *fs) {
    BlockCnt bl;
    expdesc v;
    open_func(ls, fs, &bl);
    fs->f->is_vararg = 1;
    // Describes register 0 of the enclosing level, so newupvalue records the environment as
    // captured from the stack. As the first upvalue registered, it gets index 0.
    init_exp(&v, VLOCAL, 0);
    newupvalue(fs, ls->envn, &v);
    luaX_next(ls);
    statlist(ls);
    // statlist also stops at a stray end or else, which this check turns into an error.
    check(ls, TK_EOS);
    close_func(ls);
}

// The new closure is left on top of the Lua stack as well as returned. The buffers in buff and dyd
// belong to the caller, and only the counts in dyd are reset here.
Closure *luaY_parser(lua_State *L, ZIO *z, Mbuffer *buff, Dyndata *dyd, const char *name, int firstchar) {
    LexState lexstate;
    FuncState funcstate;
    Closure *cl = luaF_newLclosure(L, 1);
    setclLvalue(L, L->top, cl);  // anchored on the stack
    incr_top(L);
    // Storing the prototype in the anchored closure keeps it reachable while the source name is
    // created and the chunk is compiled.
    funcstate.f = cl->l.p = luaF_newproto(L);
    funcstate.f->source = luaS_new(L, name);
    lexstate.buff = buff;
    lexstate.dyd = dyd;
    dyd->actvar.n = dyd->gt.n = dyd->label.n = 0;
    luaX_setinput(L, &lexstate, z, funcstate.f->source, firstchar);
    mainfunc(&lexstate, &funcstate);
    luaF_setproto(&cl->l, funcstate.f);
    return cl;
}
