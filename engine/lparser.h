// Parser: one pass from tokens to prototypes, with the code generator.
#pragma once

#include "engine/llimits.h"
#include "engine/lobject.h"
#include "engine/lzio.h"

typedef enum {
    VVOID,  // no value
    VNIL,
    VTRUE,
    VFALSE,
    VK,          // info = constant index
    VKNUM,       // nval = numerical value
    VNONRELOC,   // info = result register
    VLOCAL,      // info = local register
    VUPVAL,      // info = upvalue index
    VINDEXED,    // t = table register or upvalue, idx = key RK, vt = VLOCAL or VUPVAL
    VJMP,        // info = instruction pc
    VRELOCABLE,  // info = instruction pc
    VCALL,       // info = instruction pc
    VVARARG      // info = instruction pc
} expkind;

#define vkisvar(k) (VLOCAL <= (k) && (k) <= VINDEXED)
#define vkisinreg(k) ((k) == VNONRELOC || (k) == VLOCAL)

typedef struct expdesc {
    expkind k;
    union {
        struct {
            short idx;
            lu_byte t;
            lu_byte vt;
        } ind;
        int info;
        lua_Number nval;
    } u;
    int t;  // patch list of 'exit when true'
    int f;  // patch list of 'exit when false'
} expdesc;

typedef struct Vardesc {
    short idx;  // variable index in the debug records
} Vardesc;

// Pending goto or label.
typedef struct Labeldesc {
    TString *name;
    int pc;
    int line;
    lu_byte nactvar;  // active locals at that point
} Labeldesc;

typedef struct Labellist {
    Labeldesc *arr;
    int n;
    int size;
} Labellist;

typedef struct Dyndata {
    struct {
        Vardesc *arr;
        int n;
        int size;
    } actvar;
    Labellist gt;
    Labellist label;
} Dyndata;

struct BlockCnt;

typedef struct FuncState {
    Proto *f;
    Table *h;  // constant cache
    struct FuncState *prev;
    struct LexState *ls;
    struct BlockCnt *bl;
    int pc;  // next instruction
    int lasttarget;
    int jpc;  // jumps pending to pc
    int nk;
    int np;
    int firstlocal;
    short nlocvars;
    lu_byte nactvar;
    lu_byte nups;
    lu_byte freereg;
} FuncState;

ZN_NOMINAL(Vardesc, ZN_NS_VARDESC);
ZN_NOMINAL(Labeldesc, ZN_NS_LABELDESC);

LUAI_FUNC Closure *luaY_parser(lua_State *L, ZIO *z, Mbuffer *buff, Dyndata *dyd, const char *name, int firstchar);

// Maps a 0-based line of the merged cart code to its code tab (stored in *tab when tab is
// not null) and its 0-based line in that tab; -1 (tab 0) beyond the last tab. Uses
// zento_tab_breaks_hook; without it every line is in tab 0.
int find_tab_line(int line, int *tab);
