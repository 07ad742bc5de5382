// Values and objects of the engine. A value is a 64-bit payload and a type tag; a number
// keeps its raw 16.16 bits in the low 32 bits of the payload (`value_.n`), and numbers are
// compared, hashed and used as keys by those 32 bits only.
#pragma once

#include <stdarg.h>

#include "engine/llimits.h"
#include "engine/lmem.h"
#include "engine/lua.h"

// Non-value kinds of collectable object.
#define LUA_TPROTO LUA_NUMTAGS        // 9
#define LUA_TUPVAL (LUA_NUMTAGS + 1)  // 10
#define LUA_TDEADKEY (LUA_NUMTAGS + 2)
#define LUA_TOTALTAGS (LUA_TUPVAL + 2)

// Tag bits: 0-3 basic type, 4-5 variant, 6 collectable.
#define VARBITS (3 << 4)

#define LUA_TLCL (LUA_TFUNCTION | (0 << 4))  // script closure
#define LUA_TLCF (LUA_TFUNCTION | (1 << 4))  // light native function
#define LUA_TCCL (LUA_TFUNCTION | (2 << 4))  // native closure

#define LUA_TSHRSTR (LUA_TSTRING | (0 << 4))
#define LUA_TLNGSTR (LUA_TSTRING | (1 << 4))

#define BIT_ISCOLLECTABLE (1 << 6)
#define ctb(t) ((t) | BIT_ISCOLLECTABLE)

typedef union GCObject GCObject;

#define CommonHeader \
    GCObject *next;  \
    lu_byte tt;      \
    lu_byte marked

typedef struct GCheader {
    CommonHeader;
} GCheader;

typedef union Value {
    GCObject *gc;
    void *p;
    int b;
    lua_CFunction f;
    lua_Number n;
    uint64_t w;  // the whole payload word
} Value;

// Numbers and booleans are stored as a whole payload word (the value zero-extended), so
// that a copy of the value just stored, which moves the whole word, reads it straight
// from the store instead of waiting for it to reach memory. Their readers look only at
// the low 32 bits.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define setword32_(v, x) ((v).w = (uint64_t)(uint32_t)(x))
#else
#define setword32_(v, x) ((v).w = 0, (v).n = (lua_Number)(x))
#endif

#define TValuefields \
    Value value_;    \
    int tt_

typedef struct lua_TValue {
    TValuefields;
} TValue;

#define NILCONSTANT {NULL}, LUA_TNIL

#define val_(o) ((o)->value_)
#define num_(o) (val_(o).n)

#define rttype(o) ((o)->tt_)
#define novariant(x) ((x)&0x0F)
#define ttype(o) (rttype(o) & 0x3F)
#define ttypenv(o) (novariant(rttype(o)))

#define checktag(o, t) (rttype(o) == (t))
#define checktype(o, t) (ttypenv(o) == (t))
#define ttisnumber(o) checktag((o), LUA_TNUMBER)
#define ttisnil(o) checktag((o), LUA_TNIL)
#define ttisboolean(o) checktag((o), LUA_TBOOLEAN)
#define ttislightuserdata(o) checktag((o), LUA_TLIGHTUSERDATA)
#define ttisstring(o) checktype((o), LUA_TSTRING)
#define ttisshrstring(o) checktag((o), ctb(LUA_TSHRSTR))
#define ttislngstring(o) checktag((o), ctb(LUA_TLNGSTR))
#define ttistable(o) checktag((o), ctb(LUA_TTABLE))
#define ttisfunction(o) checktype(o, LUA_TFUNCTION)
#define ttisclosure(o) ((rttype(o) & 0x1F) == LUA_TFUNCTION)
#define ttisCclosure(o) checktag((o), ctb(LUA_TCCL))
#define ttisLclosure(o) checktag((o), ctb(LUA_TLCL))
#define ttislcf(o) checktag((o), LUA_TLCF)
#define ttisuserdata(o) checktag((o), ctb(LUA_TUSERDATA))
#define ttisthread(o) checktag((o), ctb(LUA_TTHREAD))
#define ttisdeadkey(o) checktag((o), LUA_TDEADKEY)

#define ttisequal(o1, o2) (rttype(o1) == rttype(o2))

#define gcvalue(o) check_exp(iscollectable(o), val_(o).gc)
#define pvalue(o) check_exp(ttislightuserdata(o), val_(o).p)
#define nvalue(o) check_exp(ttisnumber(o), num_(o))
#define rawtsvalue(o) check_exp(ttisstring(o), &val_(o).gc->ts)
#define tsvalue(o) (&rawtsvalue(o)->tsv)
#define rawuvalue(o) check_exp(ttisuserdata(o), &val_(o).gc->u)
#define uvalue(o) (&rawuvalue(o)->uv)
#define clvalue(o) check_exp(ttisclosure(o), &val_(o).gc->cl)
#define clLvalue(o) check_exp(ttisLclosure(o), &val_(o).gc->cl.l)
#define clCvalue(o) check_exp(ttisCclosure(o), &val_(o).gc->cl.c)
#define fvalue(o) check_exp(ttislcf(o), val_(o).f)
#define hvalue(o) check_exp(ttistable(o), &val_(o).gc->h)
#define bvalue(o) check_exp(ttisboolean(o), val_(o).b)
#define thvalue(o) check_exp(ttisthread(o), &val_(o).gc->th)
#define deadvalue(o) check_exp(ttisdeadkey(o), cast(void *, val_(o).gc))

#define l_isfalse(o) (ttisnil(o) || (ttisboolean(o) && bvalue(o) == 0))

#define iscollectable(o) (rttype(o) & BIT_ISCOLLECTABLE)
#define righttt(obj) (ttype(obj) == gcvalue(obj)->gch.tt)
#define checkliveness(g, obj) lua_longassert(!iscollectable(obj) || (righttt(obj) && !isdead(g, gcvalue(obj))))

#define settt_(o, t) ((o)->tt_ = (t))

#define setnvalue(obj, x)           \
    {                               \
        TValue *io_ = (obj);        \
        setword32_(val_(io_), (x)); \
        settt_(io_, LUA_TNUMBER);   \
    }
#define setnilvalue(obj) settt_(obj, LUA_TNIL)
#define setfvalue(obj, x)      \
    {                          \
        TValue *io_ = (obj);   \
        val_(io_).f = (x);     \
        settt_(io_, LUA_TLCF); \
    }
#define setpvalue(obj, x)                \
    {                                    \
        TValue *io_ = (obj);             \
        val_(io_).p = (x);               \
        settt_(io_, LUA_TLIGHTUSERDATA); \
    }
#define setbvalue(obj, x)           \
    {                               \
        TValue *io_ = (obj);        \
        setword32_(val_(io_), (x)); \
        settt_(io_, LUA_TBOOLEAN);  \
    }
#define setgcovalue(L, obj, x)          \
    {                                   \
        TValue *io_ = (obj);            \
        GCObject *i_g = (x);            \
        val_(io_).gc = i_g;             \
        settt_(io_, ctb(gch(i_g)->tt)); \
    }
#define setsvalue(L, obj, x)                 \
    {                                        \
        TValue *io_ = (obj);                 \
        TString *x_ = (x);                   \
        val_(io_).gc = cast(GCObject *, x_); \
        settt_(io_, ctb(x_->tsv.tt));        \
        checkliveness(G(L), io_);            \
    }
#define setuvalue(L, obj, x)                  \
    {                                         \
        TValue *io_ = (obj);                  \
        val_(io_).gc = cast(GCObject *, (x)); \
        settt_(io_, ctb(LUA_TUSERDATA));      \
        checkliveness(G(L), io_);             \
    }
#define setthvalue(L, obj, x)                 \
    {                                         \
        TValue *io_ = (obj);                  \
        val_(io_).gc = cast(GCObject *, (x)); \
        settt_(io_, ctb(LUA_TTHREAD));        \
        checkliveness(G(L), io_);             \
    }
#define setclLvalue(L, obj, x)                \
    {                                         \
        TValue *io_ = (obj);                  \
        val_(io_).gc = cast(GCObject *, (x)); \
        settt_(io_, ctb(LUA_TLCL));           \
        checkliveness(G(L), io_);             \
    }
#define setclCvalue(L, obj, x)                \
    {                                         \
        TValue *io_ = (obj);                  \
        val_(io_).gc = cast(GCObject *, (x)); \
        settt_(io_, ctb(LUA_TCCL));           \
        checkliveness(G(L), io_);             \
    }
#define sethvalue(L, obj, x)                  \
    {                                         \
        TValue *io_ = (obj);                  \
        val_(io_).gc = cast(GCObject *, (x)); \
        settt_(io_, ctb(LUA_TTABLE));         \
        checkliveness(G(L), io_);             \
    }
#define setdeadvalue(obj) settt_(obj, LUA_TDEADKEY)

#define setobj(L, obj1, obj2)        \
    {                                \
        const TValue *io2_ = (obj2); \
        TValue *io1_ = (obj1);       \
        io1_->value_ = io2_->value_; \
        io1_->tt_ = io2_->tt_;       \
        checkliveness(G(L), io1_);   \
    }

// Copy variants named by their destination.
#define setobjs2s setobj  // stack to stack
#define setobj2s setobj   // to stack
#define setsvalue2s setsvalue
#define sethvalue2s sethvalue
#define setptvalue2s setptvalue
#define setobjt2t setobj  // table to table
#define setobj2n setobj   // to new object
#define setsvalue2n setsvalue
#define setobj2t setobj  // to table

typedef TValue *StkId;  // index into the stack

// String object: header, reserved-word position (short) or hash-computed flag (long),
// hash, length; the bytes and a terminating NUL follow the header.
typedef union TString {
    L_Umaxalign dummy;
    struct {
        CommonHeader;
        lu_byte extra;
        unsigned int hash;
        size_t len;
    } tsv;
} TString;

#define getstr(ts) cast(const char *, (ts) + 1)
#define svalue(o) getstr(rawtsvalue(o))

typedef union Udata {
    L_Umaxalign dummy;
    struct {
        CommonHeader;
        struct Table *metatable;
        struct Table *env;
        size_t len;
    } uv;
} Udata;

typedef struct Upvaldesc {
    TString *name;
    lu_byte instack;  // in the enclosing function's registers?
    lu_byte idx;      // register or upvalue index there
} Upvaldesc;

typedef struct LocVar {
    TString *varname;
    int startpc;  // first instruction where live
    int endpc;    // first instruction where dead
} LocVar;

typedef struct Proto {
    CommonHeader;
    TValue *k;
    Instruction *code;
    struct Proto **p;
    int *lineinfo;
    LocVar *locvars;
    Upvaldesc *upvalues;
    union Closure *cache;  // last closure made from this prototype
    TString *source;
    int sizeupvalues;
    int sizek;
    int sizecode;
    int sizelineinfo;
    int sizep;
    int sizelocvars;
    int linedefined;
    int lastlinedefined;
    GCObject *gclist;
    lu_byte numparams;
    lu_byte is_vararg;
    lu_byte maxstacksize;
} Proto;

typedef struct UpVal {
    CommonHeader;
    TValue *v;  // the stack slot, or the value below once closed
    union {
        TValue value;
        struct {
            struct UpVal *prev;
            struct UpVal *next;
        } l;  // open: links in the global ring
    } u;
} UpVal;

#define ClosureHeader  \
    CommonHeader;      \
    lu_byte nupvalues; \
    GCObject *gclist

typedef struct CClosure {
    ClosureHeader;
    lua_CFunction f;
    TValue upvalue[1];
} CClosure;

typedef struct LClosure {
    CommonHeader;
    lu_byte nupvalues;
    // Copies of p's fields that a call reads first, so that a call needs one load less
    // before its first instruction: set with p once p is complete (luaF_setproto).
    lu_byte numparams, is_vararg, maxstacksize;
    lu_byte hasinner;  // p makes closures (sizep above 0): its returns close upvalues
    GCObject *gclist;
    struct Proto *p;
    const Instruction *code;
    UpVal *upvals[1];
} LClosure;

typedef union Closure {
    CClosure c;
    LClosure l;
} Closure;

#define isLfunction(o) ttisLclosure(o)
#define getproto(o) (clLvalue(o)->p)

typedef union TKey {
    struct {
        TValuefields;
        struct Node *next;
    } nk;
    TValue tvk;
} TKey;

typedef struct Node {
    TValue i_val;
    TKey i_key;
} Node;

typedef struct Table {
    CommonHeader;
    lu_byte flags;          // 1<<p means metamethod p is known absent
    lu_byte lsizenode;      // log2 of the node count
    unsigned int nodemask;  // node count - 1, set with lsizenode: a key's main position is hash & nodemask
    struct Table *metatable;
    TValue *array;
    Node *node;
    Node *lastfree;  // every free position lies before it
    GCObject *gclist;
    int sizearray;
} Table;

// Nominal sizes of array elements (see lmem.h).
ZN_NOMINAL(TValue, ZN_NS_TVALUE);
ZN_NOMINAL(Node, ZN_NS_NODE);
ZN_NOMINAL(LocVar, ZN_NS_LOCVAR);
ZN_NOMINAL(Upvaldesc, ZN_NS_UPVALDESC);
ZN_NOMINAL(Proto *, ZN_NS_POINTER);
ZN_NOMINAL(TString *, ZN_NS_POINTER);
ZN_NOMINAL(GCObject *, ZN_NS_POINTER);
ZN_NOMINAL(UpVal *, ZN_NS_POINTER);

#define lmod(s, size) (check_exp((size & (size - 1)) == 0, (cast(int, (s) & ((size)-1)))))
#define twoto(x) (1 << (x))
#define sizenode(t) (twoto((t)->lsizenode))
// A hash's node in t's hash part, with the mask kept in the table.
#define hashnode(t, h) (&(t)->node[(unsigned int)(h) & (t)->nodemask])

#define luaO_nilobject (&luaO_nilobject_)
LUAI_DDEC const TValue luaO_nilobject_;

LUAI_FUNC int luaO_int2fb(unsigned int x);
// Inline: every table constructor with sizes takes both.
static inline int luaO_fb2int(int x) {
    int e = (x >> 3) & 0x1f;
    if (e == 0) return x;
    return ((x & 7) + 8) << (e - 1);
}
static inline int luaO_ceillog2(unsigned int x) {
    if (x <= 1) return 0;
    return 32 - __builtin_clz(x - 1);
}
LUAI_FUNC lua_Number luaO_arith(int op, lua_Number v1, lua_Number v2);
LUAI_FUNC int luaO_hexavalue(int c);
// "%d" pushes its int as raw 16.16 bits (i shows as i/65536): shift left 16 to show it whole.
LUAI_FUNC const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp);
LUAI_FUNC const char *luaO_pushfstring(lua_State *L, const char *fmt, ...);
LUAI_FUNC void luaO_chunkid(char *out, const char *source, size_t len);
