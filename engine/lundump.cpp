// Binary chunk reader and writer. Nothing in the machine loads or writes binary chunks;
// they complete lua_load and lua_dump.
#include "engine/lundump.h"

#include <string.h>

#include "engine/ldebug.h"
#include "engine/ldo.h"
#include "engine/lfunc.h"
#include "engine/lmem.h"
#include "engine/lobject.h"
#include "engine/lstring.h"

// Turns function prototypes into a byte stream and back. Both directions share the header built
// here: the dumper writes it first, and the loader rebuilds it to compare with what it reads.
// After it, loadfunction and dumpfunction walk a prototype in the same field order and recurse
// into nested ones, so a change to one side needs the same change in the other. Loading stops by
// throwing at the first bad read, while dumping keeps the writer's first failure in a status.
void luaU_header(lu_byte *h) {
    memcpy(h, LUA_SIGNATURE, 4);
    h[4] = LUAC_VERSION;
    h[5] = LUAC_FORMAT;
    h[6] = 1;   // little-endian
    h[7] = 4;   // int
    h[8] = 4;   // size
    h[9] = 4;   // instruction
    h[10] = 4;  // number
    h[11] = 1;  // integral numbers
    memcpy(h + 12, LUAC_TAIL, 6);
}

typedef struct {
    lua_State *L;
    ZIO *Z;
    Mbuffer *b;
    const char *name;
} LoadState;

// Pushes the message, then throws it, so callers carry on as if the failed check had passed and
// need no return after it.
static l_noret lerror(LoadState *S, const char *why) {
    luaO_pushfstring(S->L, "%s: %s precompiled chunk", S->name, why);
    luaD_throw(S->L, LUA_ERRSYNTAX);
}

// luaZ_read returns how many bytes it could not deliver, so anything but 0 means the input ended
// early.
static void loadblock(LoadState *S, void *b, size_t size) {
    if (luaZ_read(S->Z, b, size) != 0) lerror(S, "truncated");
}

static lu_byte loadbyte(LoadState *S) {
    lu_byte c;
    loadblock(S, &c, 1);
    return c;
}

// Built byte by byte, so the host's own byte order does not matter: 01 02 00 00 gives 513.
static int32_t loadint32(LoadState *S) {
    lu_byte b[4];
    loadblock(S, b, 4);
    return (int32_t)((uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24));
}

// A count of FF FF FF FF reads as -1 and is refused before it can size an array.
static int loadcount(LoadState *S) {
    int n = loadint32(S);
    if (n < 0) lerror(S, "corrupted");
    return n;
}

// The stored size includes the closing zero: 0 means no string (NULL), 1 the empty string, and
// "abc" is stored as 4 followed by four bytes.
static TString *loadstring(LoadState *S) {
    uint32_t size = (uint32_t)loadint32(S);
    if (size == 0) return NULL;
    if (size > 0xFFFFFFFDu) luaM_toobig(S->L);
    char *s = luaZ_openspace(S->L, S->b, size);
    loadblock(S, s, size);
    return luaS_newlstr(S->L, s, size - 1);
}

// Needed early because loadconstants calls it for nested prototypes.
static void loadfunction(LoadState *S, Proto *f);

static void loadconstants(LoadState *S, Proto *f) {
    int n = loadcount(S);
    f->k = luaM_newvector(S->L, n, TValue);
    f->sizek = n;
    // The slots are filled before anything else is allocated, so a collection or an error midway
    // finds nils instead of raw memory.
    for (int i = 0; i < n; i++) setnilvalue(&f->k[i]);
    for (int i = 0; i < n; i++) {
        TValue *o = &f->k[i];
        int t = loadbyte(S);
        switch (t) {
        case LUA_TNIL: setnilvalue(o); break;
        case LUA_TBOOLEAN: setbvalue(o, loadbyte(S) != 0); break;
        case LUA_TNUMBER: setnvalue(o, loadint32(S)); break;
        case LUA_TSTRING: {
            TString *ts = loadstring(S);
            if (ts == NULL) lerror(S, "corrupted");
            setsvalue2n(S->L, o, ts);
            break;
        }
        default: lerror(S, "corrupted");
        }
    }
    n = loadcount(S);
    f->p = luaM_newvector(S->L, n, Proto *);
    f->sizep = n;
    for (int i = 0; i < n; i++) f->p[i] = NULL;
    for (int i = 0; i < n; i++) {
        // Linked into its parent before it is filled, so it can be reached while its own parts are
        // allocated.
        f->p[i] = luaF_newproto(S->L);
        loadfunction(S, f->p[i]);
    }
}

static void loadupvalues(LoadState *S, Proto *f) {
    int n = loadcount(S);
    f->upvalues = luaM_newvector(S->L, n, Upvaldesc);
    f->sizeupvalues = n;
    for (int i = 0; i < n; i++) f->upvalues[i].name = NULL;
    for (int i = 0; i < n; i++) {
        f->upvalues[i].instack = loadbyte(S);
        f->upvalues[i].idx = loadbyte(S);
    }
}

static void loaddebug(LoadState *S, Proto *f) {
    f->source = loadstring(S);
    int n = loadcount(S);
    f->lineinfo = luaM_newvector(S->L, n, int);
    f->sizelineinfo = n;
    for (int i = 0; i < n; i++) f->lineinfo[i] = loadint32(S);
    n = loadcount(S);
    f->locvars = luaM_newvector(S->L, n, LocVar);
    f->sizelocvars = n;
    for (int i = 0; i < n; i++) f->locvars[i].varname = NULL;
    for (int i = 0; i < n; i++) {
        f->locvars[i].varname = loadstring(S);
        f->locvars[i].startpc = loadint32(S);
        f->locvars[i].endpc = loadint32(S);
    }
    n = loadcount(S);
    // Fewer names than upvalues is fine, as a stripped chunk has none; more would write past the
    // array.
    if (n > f->sizeupvalues) lerror(S, "corrupted");
    for (int i = 0; i < n; i++) f->upvalues[i].name = loadstring(S);
}

// loaddebug has to come after loadupvalues, since it stores names into the array made there.
static void loadfunction(LoadState *S, Proto *f) {
    f->linedefined = loadint32(S);
    f->lastlinedefined = loadint32(S);
    f->numparams = loadbyte(S);
    f->is_vararg = loadbyte(S);
    f->maxstacksize = loadbyte(S);
    int n = loadcount(S);
    f->code = luaM_newvector(S->L, n, Instruction);
    f->sizecode = n;
    for (int i = 0; i < n; i++) f->code[i] = (Instruction)loadint32(S);
    loadconstants(S, f);
    loadupvalues(S, f);
    loaddebug(S, f);
}

static void checkheader(LoadState *S) {
    lu_byte h[LUAC_HEADERSIZE];
    lu_byte s[LUAC_HEADERSIZE];
    luaU_header(h);
    memcpy(s, h, sizeof(char));  // the first byte was already read
    loadblock(S, s + 1, LUAC_HEADERSIZE - 1);
    if (memcmp(h, s, LUAC_HEADERSIZE) == 0) return;
    // Longer and longer prefixes are compared, so the message names the first part that differs:
    // bytes 0 to 3 the signature, 4 and 5 version and format, 6 to 11 sizes and number kind, the
    // rest the tail.
    if (memcmp(h, s, 4) != 0) lerror(S, "not a");
    if (memcmp(h, s, 6) != 0) lerror(S, "version mismatch in");
    if (memcmp(h, s, 12) != 0) lerror(S, "incompatible");
    lerror(S, "corrupted");
}

// Leaves the new closure on top of the stack as well as returning it.
Closure *luaU_undump(lua_State *L, ZIO *Z, Mbuffer *buff, const char *name) {
    LoadState S;
    // A leading '@' or '=' is dropped for messages, so "@main" is reported as "main".
    if (*name == '@' || *name == '=')
        S.name = name + 1;
    else if (*name == LUA_SIGNATURE[0])
        S.name = "binary string";
    else
        S.name = name;
    S.L = L;
    S.Z = Z;
    S.b = buff;
    checkheader(&S);
    Closure *cl = luaF_newLclosure(L, 1);
    // On the stack before the prototype is created, so the collector can reach the closure and all
    // that is loaded into it.
    setclLvalue(L, L->top, cl);
    incr_top(L);
    cl->l.p = luaF_newproto(L);
    loadfunction(&S, cl->l.p);
    // The upvalue count is known only after loading. If it is not 1, a closure of the right size
    // takes over the prototype; the old one stays in its stack slot until then and keeps the
    // prototype reachable.
    if (cl->l.p->sizeupvalues != 1) {
        Proto *p = cl->l.p;
        cl = luaF_newLclosure(L, cl->l.p->sizeupvalues);
        cl->l.p = p;
        setclLvalue(L, L->top - 1, cl);
    }
    luaF_setproto(&cl->l, cl->l.p);
    return cl;
}

typedef struct {
    lua_State *L;
    lua_Writer writer;
    void *data;
    int strip;
    int status;
} DumpState;

static void dumpblock(DumpState *D, const void *b, size_t size) {
    // Once the writer returns nonzero it is not called again; the walk runs on to its end but
    // writes nothing.
    if (D->status == 0) D->status = (*D->writer)(D->L, b, size, D->data);
}

static void dumpbyte(DumpState *D, int y) {
    lu_byte x = (lu_byte)y;
    dumpblock(D, &x, 1);
}

static void dumpint32(DumpState *D, int32_t v) {
    uint32_t u = (uint32_t)v;
    lu_byte b[4] = {(lu_byte)u, (lu_byte)(u >> 8), (lu_byte)(u >> 16), (lu_byte)(u >> 24)};
    dumpblock(D, b, 4);
}

static void dumpstring(DumpState *D, const TString *s) {
    if (s == NULL) {
        dumpint32(D, 0);
    } else {
        size_t size = s->tsv.len + 1;
        dumpint32(D, (int32_t)size);
        dumpblock(D, getstr(s), size);
    }
}

static void dumpfunction(DumpState *D, const Proto *f) {
    dumpint32(D, f->linedefined);
    dumpint32(D, f->lastlinedefined);
    dumpbyte(D, f->numparams);
    dumpbyte(D, f->is_vararg);
    dumpbyte(D, f->maxstacksize);
    dumpint32(D, f->sizecode);
    for (int i = 0; i < f->sizecode; i++) dumpint32(D, (int32_t)f->code[i]);
    dumpint32(D, f->sizek);
    for (int i = 0; i < f->sizek; i++) {
        const TValue *o = &f->k[i];
        // The tag without its variant, so short and long strings are both written as LUA_TSTRING,
        // the one string tag loadconstants accepts.
        dumpbyte(D, ttypenv(o));
        switch (ttypenv(o)) {
        case LUA_TBOOLEAN: dumpbyte(D, bvalue(o)); break;
        case LUA_TNUMBER: dumpint32(D, nvalue(o)); break;
        case LUA_TSTRING: dumpstring(D, rawtsvalue(o)); break;
        // Nil is complete with its type byte.
        default: break;
        }
    }
    dumpint32(D, f->sizep);
    for (int i = 0; i < f->sizep; i++) dumpfunction(D, f->p[i]);
    dumpint32(D, f->sizeupvalues);
    for (int i = 0; i < f->sizeupvalues; i++) {
        dumpbyte(D, f->upvalues[i].instack);
        dumpbyte(D, f->upvalues[i].idx);
    }
    // Stripping writes a null source and zero counts instead of leaving fields out, so the loader
    // reads both kinds of chunk the same way.
    dumpstring(D, D->strip ? NULL : f->source);
    int n = D->strip ? 0 : f->sizelineinfo;
    dumpint32(D, n);
    for (int i = 0; i < n; i++) dumpint32(D, f->lineinfo[i]);
    n = D->strip ? 0 : f->sizelocvars;
    dumpint32(D, n);
    for (int i = 0; i < n; i++) {
        dumpstring(D, f->locvars[i].varname);
        dumpint32(D, f->locvars[i].startpc);
        dumpint32(D, f->locvars[i].endpc);
    }
    n = D->strip ? 0 : f->sizeupvalues;
    dumpint32(D, n);
    for (int i = 0; i < n; i++) dumpstring(D, f->upvalues[i].name);
}

// Returns 0, or the first nonzero value the writer gave.
int luaU_dump(lua_State *L, const Proto *f, lua_Writer w, void *data, int strip) {
    DumpState D;
    lu_byte h[LUAC_HEADERSIZE];
    D.L = L;
    D.writer = w;
    D.data = data;
    D.strip = strip;
    D.status = 0;
    luaU_header(h);
    dumpblock(&D, h, LUAC_HEADERSIZE);
    dumpfunction(&D, f);
    return D.status;
}
