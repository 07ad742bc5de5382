// The interpreter loop. Numbers are raw 16.16 values: add, subtract and negate wrap in
// 32 bits, the other operators call the fixed-point routines, comparisons are signed.
#include "engine/lvm.h"

#include <stdint.h>
#include <string.h>

#include "engine/ldebug.h"
#include "engine/ldo.h"
#include "engine/lfunc.h"
#include "engine/lgc.h"
#include "engine/lnumber.h"
#include "engine/lobject.h"
#include "engine/lopcodes.h"
#include "engine/lstate.h"
#include "engine/lstring.h"
#include "engine/ltable.h"
#include "engine/ltm.h"

#define MAXTAGLOOP 100

// Branch hints: the fast paths fall through, the slow ones are placed out of line.
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

static inline lua_Number wrap_add(lua_Number a, lua_Number b) { return (lua_Number)((uint32_t)a + (uint32_t)b); }
static inline lua_Number wrap_sub(lua_Number a, lua_Number b) { return (lua_Number)((uint32_t)a - (uint32_t)b); }
static inline lua_Number wrap_neg(lua_Number a) { return (lua_Number)(0u - (uint32_t)a); }

// Inline copies of the fixed-point routines' common cases for the interpreter's fast paths;
// everything else goes to the routines themselves.
static inline lua_Number fast_mul(lua_Number a, lua_Number b) {
  return (lua_Number)(uint32_t)(((int64_t)a * (int64_t)b) >> 16);
}
static inline lua_Number fast_div(lua_Number a, lua_Number b) {
  if (b == 0) return zn_fdiv(a, b);
  return (lua_Number)(uint32_t)(((int64_t)a * 65536) / b);
}
static inline lua_Number fast_mod(lua_Number a, lua_Number b) {
  if (a >= 0 && b > 0) return a < b ? a : a % b;  // a counter still in range needs no divide
  return zn_fmod(a, b);
}

static lua_Number arith_op(int op, lua_Number a, lua_Number b) {
  switch (op) {
    case TM_ADD: return wrap_add(a, b);
    case TM_SUB: return wrap_sub(a, b);
    case TM_MUL: return zn_fmul(a, b);
    case TM_DIV: return zn_fdiv(a, b);
    case TM_MOD: return zn_fmod(a, b);
    case TM_POW: return zn_fpow(a, b);
    case TM_UNM: return wrap_neg(a);
    default: return 0;
  }
}

const TValue *luaV_tonumber(const TValue *obj, TValue *n) {
  lua_Number num;
  if (ttisnumber(obj)) return obj;
  if (ttisstring(obj) && luaO_str2d(svalue(obj), tsvalue(obj)->len, &num)) {
    setnvalue(n, num);
    return n;
  }
  return NULL;
}

int luaV_tostring(lua_State *L, StkId obj) {
  if (!ttisnumber(obj)) return 0;
  char s[40];
  lua_Number n = nvalue(obj);
  int l = ((n & 0xFFFF) == 0) ? zento_int_to_string(s, n >> 16) : zento_fixed_to_string(s, n);
  setsvalue2s(L, obj, luaS_newlstr(L, s, (size_t)l));
  return 1;
}

static void callTM(lua_State *L, const TValue *f, const TValue *p1, const TValue *p2, TValue *p3, int hasres) {
  ptrdiff_t result = savestack(L, p3);
  setobj2s(L, L->top++, f);
  setobj2s(L, L->top++, p1);
  setobj2s(L, L->top++, p2);
  if (!hasres) setobj2s(L, L->top++, p3);
  luaD_checkstack(L, 0);
  luaD_call(L, L->top - (4 - hasres), hasres, isLua(L->ci));
  if (hasres) {
    p3 = restorestack(L, result);
    setobjs2s(L, p3, --L->top);
  }
}

// Array slot for a number key that is a whole number 1..sizearray, else null.
static inline const TValue *array_slot(Table *h, lua_Number n) {
  uint32_t u = (uint32_t)n;
  if ((u & 0xFFFFu) == 0) {
    uint32_t idx = (u >> 16) - 1u;
    if (idx < (uint32_t)h->sizearray && (int32_t)u > 0) return &h->array[idx];
  }
  return NULL;
}

// Short strings are interned: their chain is walked comparing pointers.
static inline const TValue *fast_getstr(Table *h, TString *key) {
  Node *n = gnode(h, lmod(key->tsv.hash, sizenode(h)));
  do {
    const TValue *k = gkey(n);
    if (ttisshrstring(k) && rawtsvalue(k) == key) return gval(n);
    n = gnext(n);
  } while (n);
  return luaO_nilobject;
}

static inline const TValue *fastget(Table *h, const TValue *key) {
  if (ttisnumber(key)) {
    const TValue *s = array_slot(h, nvalue(key));
    if (s) return s;
  } else if (ttisshrstring(key))
    return fast_getstr(h, rawtsvalue(key));
  return luaH_get(h, key);
}

// The rest of a lookup whose first step found no value in t but tm as its __index.
static void finishget(lua_State *L, const TValue *t, TValue *key, StkId val, const TValue *tm) {
  int loop = 1;
  if (ttisshrstring(key)) {
    // A chain of __index tables with a short-string key (methods, fields): the same steps
    // as the loop below, with the key's kind known.
    TString *ks = rawtsvalue(key);
    for (; ttistable(tm) && loop < MAXTAGLOOP; loop++) {
      Table *h = hvalue(tm);
      const TValue *res = fast_getstr(h, ks);
      const TValue *ntm;
      if (!ttisnil(res) || (ntm = fasttm(L, h->metatable, TM_INDEX)) == NULL) {
        setobj2s(L, val, res);
        return;
      }
      t = tm;
      tm = ntm;
    }
  }
  for (;; loop++) {
    if (ttisfunction(tm)) {
      callTM(L, tm, t, key, val, 1);
      return;
    }
    t = tm;
    if (loop >= MAXTAGLOOP) luaG_runerror(L, "loop in gettable");
    if (ttistable(t)) {
      Table *h = hvalue(t);
      const TValue *res = fastget(h, key);
      if (!ttisnil(res) || (tm = fasttm(L, h->metatable, TM_INDEX)) == NULL) {
        setobj2s(L, val, res);
        return;
      }
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_INDEX)))
      luaG_typeerror(L, t, "index");
  }
}

// Lookups of a short-string key that an object lacks, through its metatable's __index tables,
// are remembered by (metatable, key) as the slot that answered them. Every table such a walk
// looked at is marked, and a write to a marked table, a new key, a resize, a new metatable or
// its freeing, and every collection's atomic phase, start a new epoch that forgets them all.
static inline zn_icache *icache_entry(global_State *g, Table *mt, TString *ks) {
  return &g->icache[((uint32_t)((uintptr_t)mt >> 6) ^ ks->tsv.hash) & (ZN_ICACHE_SIZE - 1)];
}

static inline int index_remembered(lua_State *L, Table *mt, TString *ks, StkId val) {
  global_State *g = G(L);
  const zn_icache *e = icache_entry(g, mt, ks);
  if (e->mt != mt || e->key != ks || e->epoch != g->icepoch) return 0;
  setobj2s(L, val, e->slot);
  return 1;
}

// The walk for short-string key in t, which lacks it (or is no table), whose metatable is mt:
// remembered when only tables answer. Anything else takes the general walk from its start.
static void index_walk(lua_State *L, const TValue *t, TValue *key, StkId val, Table *mt) {
  TString *ks = rawtsvalue(key);
  const TValue *tm = fasttm(L, mt, TM_INDEX);
  if (tm == NULL && !ttistable(t)) luaG_typeerror(L, t, "index");
  const TValue *first = tm;
  const TValue *res = luaO_nilobject;
  Table *m = mt;
  m->flags |= ZN_TREMEMBERED;
  for (int loop = 1; tm != NULL; loop++) {
    if (!ttistable(tm) || loop >= MAXTAGLOOP) {
      finishget(L, t, key, val, first);
      return;
    }
    Table *h = hvalue(tm);
    h->flags |= ZN_TREMEMBERED;
    res = fast_getstr(h, ks);
    if (!ttisnil(res)) break;
    m = h->metatable;
    if (m == NULL) break;
    m->flags |= ZN_TREMEMBERED;
    tm = fasttm(L, m, TM_INDEX);
  }
  zn_icache *e = icache_entry(G(L), mt, ks);
  e->mt = mt;
  e->key = ks;
  e->slot = res;
  e->epoch = G(L)->icepoch;
  setobj2s(L, val, res);
}

// The lookup past a table that lacks key, whose metatable is mt.
static void index_from_meta(lua_State *L, const TValue *t, TValue *key, StkId val, Table *mt) {
  if (ttisshrstring(key)) {
    index_walk(L, t, key, val, mt);
    return;
  }
  const TValue *tm = fasttm(L, mt, TM_INDEX);
  if (tm == NULL)
    setnilvalue(val);
  else
    finishget(L, t, key, val, tm);
}

void luaV_gettable(lua_State *L, const TValue *t, TValue *key, StkId val) {
  const TValue *tm;
  Table *mt;
  if (ttistable(t)) {
    Table *h = hvalue(t);
    const TValue *res = fastget(h, key);
    if (!ttisnil(res) || (mt = h->metatable) == NULL) {
      setobj2s(L, val, res);
      return;
    }
    if (!ttisshrstring(key) || !index_remembered(L, mt, rawtsvalue(key), val))
      index_from_meta(L, t, key, val, mt);
    return;
  } else if (ttisstring(t) && ttisshrstring(key) && (mt = G(L)->mt[LUA_TSTRING]) != NULL) {
    if (!index_remembered(L, mt, rawtsvalue(key), val)) index_walk(L, t, key, val, mt);
    return;
  } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_INDEX)))
    luaG_typeerror(L, t, "index");
  finishget(L, t, key, val, tm);
}

void luaV_settable(lua_State *L, const TValue *t, TValue *key, StkId val) {
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue *tm;
    if (ttistable(t)) {
      Table *h = hvalue(t);
      TValue *oldval = cast(TValue *, luaH_get(h, key));
      if (!ttisnil(oldval) ||
          ((tm = fasttm(L, h->metatable, TM_NEWINDEX)) == NULL &&
           (oldval != luaO_nilobject || (oldval = luaH_newkey(L, h, key), 1)))) {
        setobj2t(L, oldval, val);
        invalidateTMcache(L, h);
        luaC_barrierback(L, obj2gco(h), val);
        return;
      }
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_NEWINDEX)))
      luaG_typeerror(L, t, "index");
    if (ttisfunction(tm)) {
      callTM(L, tm, t, key, val, 0);
      return;
    }
    t = tm;
  }
  luaG_runerror(L, "loop in settable");
}

static int call_binTM(lua_State *L, const TValue *p1, const TValue *p2, StkId res, TMS event) {
  const TValue *tm = luaT_gettmbyobj(L, p1, event);
  if (ttisnil(tm)) tm = luaT_gettmbyobj(L, p2, event);
  if (ttisnil(tm)) return 0;
  callTM(L, tm, p1, p2, res, 1);
  return 1;
}

static const TValue *get_equalTM(lua_State *L, Table *mt1, Table *mt2, TMS event) {
  const TValue *tm1 = fasttm(L, mt1, event);
  const TValue *tm2;
  if (tm1 == NULL) return NULL;
  if (mt1 == mt2) return tm1;
  tm2 = fasttm(L, mt2, event);
  if (tm2 == NULL) return NULL;
  if (luaV_rawequalobj(tm1, tm2)) return tm1;
  return NULL;
}

static int call_orderTM(lua_State *L, const TValue *p1, const TValue *p2, TMS event) {
  if (!call_binTM(L, p1, p2, L->top, event)) return -1;
  return !l_isfalse(L->top);
}

// Piecewise across embedded zeros, so that strings with NUL bytes order by all their bytes.
static int l_strcmp(const TString *ls, const TString *rs) {
  const char *l = getstr(ls);
  size_t ll = ls->tsv.len;
  const char *r = getstr(rs);
  size_t lr = rs->tsv.len;
  for (;;) {
    int temp = strcoll(l, r);
    if (temp != 0) return temp;
    size_t len = strlen(l);
    if (len == lr) return (len == ll) ? 0 : 1;
    if (len == ll) return -1;
    len++;
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
}

int luaV_lessthan(lua_State *L, const TValue *l, const TValue *r) {
  int res;
  if (ttisnumber(l) && ttisnumber(r)) return nvalue(l) < nvalue(r);
  if (ttisstring(l) && ttisstring(r)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) < 0;
  if ((res = call_orderTM(L, l, r, TM_LT)) < 0) luaG_ordererror(L, l, r);
  return res;
}

int luaV_lessequal(lua_State *L, const TValue *l, const TValue *r) {
  int res;
  if (ttisnumber(l) && ttisnumber(r)) return nvalue(l) <= nvalue(r);
  if (ttisstring(l) && ttisstring(r)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) <= 0;
  if ((res = call_orderTM(L, l, r, TM_LE)) >= 0) return res;
  if ((res = call_orderTM(L, r, l, TM_LT)) < 0) luaG_ordererror(L, l, r);
  return !res;
}

int luaV_equalobj_(lua_State *L, const TValue *t1, const TValue *t2) {
  const TValue *tm;
  switch (ttype(t1)) {
    case LUA_TNIL: return 1;
    case LUA_TNUMBER: return nvalue(t1) == nvalue(t2);
    case LUA_TBOOLEAN: return bvalue(t1) == bvalue(t2);
    case LUA_TLIGHTUSERDATA: return pvalue(t1) == pvalue(t2);
    case LUA_TLCF: return fvalue(t1) == fvalue(t2);
    case LUA_TSHRSTR: return eqshrstr(rawtsvalue(t1), rawtsvalue(t2));
    case LUA_TLNGSTR: return luaS_eqlngstr(rawtsvalue(t1), rawtsvalue(t2));
    case LUA_TUSERDATA:
      if (uvalue(t1) == uvalue(t2)) return 1;
      if (L == NULL) return 0;
      tm = get_equalTM(L, uvalue(t1)->metatable, uvalue(t2)->metatable, TM_EQ);
      break;
    case LUA_TTABLE:
      if (hvalue(t1) == hvalue(t2)) return 1;
      if (L == NULL) return 0;
      tm = get_equalTM(L, hvalue(t1)->metatable, hvalue(t2)->metatable, TM_EQ);
      break;
    default: return gcvalue(t1) == gcvalue(t2);
  }
  if (tm == NULL) return 0;
  callTM(L, tm, t1, t2, L->top, 1);
  return !l_isfalse(L->top);
}

void luaV_concat(lua_State *L, int total) {
  do {
    StkId top = L->top;
    int n = 2;
    if (!(ttisstring(top - 2) || ttisnumber(top - 2)) || !tostring(L, top - 1)) {
      if (!call_binTM(L, top - 2, top - 1, top - 2, TM_CONCAT)) luaG_concaterror(L, top - 2, top - 1);
    } else if (tsvalue(top - 1)->len == 0)
      (void)tostring(L, top - 2);
    else if (ttisstring(top - 2) && tsvalue(top - 2)->len == 0) {
      setobjs2s(L, top - 2, top - 1);
    } else {
      size_t tl = tsvalue(top - 1)->len;
      char *buffer;
      int i;
      for (i = 1; i < total && tostring(L, top - i - 1); i++) {
        size_t l = tsvalue(top - i - 1)->len;
        if (l >= (size_t)0xFFFFFFFDu - tl) luaG_runerror(L, "string length overflow");
        tl += l;
      }
      buffer = luaZ_openspace(L, &G(L)->buff, tl);
      tl = 0;
      n = i;
      do {
        size_t l = tsvalue(top - i)->len;
        memcpy(buffer + tl, svalue(top - i), l);
        tl += l;
      } while (--i > 0);
      setsvalue2s(L, top - n, luaS_newlstr(L, buffer, tl));
    }
    total -= n - 1;
    L->top -= n - 1;
  } while (total > 1);
}

void luaV_objlen(lua_State *L, StkId ra, const TValue *rb) {
  const TValue *tm;
  switch (ttypenv(rb)) {
    case LUA_TTABLE: {
      Table *h = hvalue(rb);
      tm = fasttm(L, h->metatable, TM_LEN);
      if (tm) break;
      setnvalue(ra, (lua_Number)((uint32_t)luaH_getn(h) << 16));
      return;
    }
    case LUA_TSTRING:
      setnvalue(ra, (lua_Number)((uint32_t)tsvalue(rb)->len << 16));
      return;
    default:
      tm = luaT_gettmbyobj(L, rb, TM_LEN);
      if (ttisnil(tm)) luaG_typeerror(L, rb, "get length of");
      break;
  }
  callTM(L, tm, rb, rb, ra, 1);
}

void luaV_arith(lua_State *L, StkId ra, const TValue *rb, const TValue *rc, TMS op) {
  TValue tempb, tempc;
  const TValue *b, *c;
  if ((b = luaV_tonumber(rb, &tempb)) != NULL && (c = luaV_tonumber(rc, &tempc)) != NULL) {
    setnvalue(ra, arith_op(op, nvalue(b), nvalue(c)));
  } else if (!call_binTM(L, rb, rc, ra, op))
    luaG_aritherror(L, rb, rc);
}

// A closure is reused when every upvalue it holds is the one a new closure would get.
static Closure *getcached(Proto *p, UpVal **encup, StkId base) {
  Closure *c = p->cache;
  if (c != NULL) {
    int nup = p->sizeupvalues;
    Upvaldesc *uv = p->upvalues;
    for (int i = 0; i < nup; i++) {
      TValue *v = uv[i].instack ? base + uv[i].idx : encup[uv[i].idx]->v;
      if (c->l.upvals[i]->v != v) return NULL;
    }
  }
  return c;
}

static void pushclosure(lua_State *L, Proto *p, UpVal **encup, StkId base, StkId ra) {
  int nup = p->sizeupvalues;
  Upvaldesc *uv = p->upvalues;
  Closure *ncl = luaF_newLclosure(L, nup);
  luaF_setproto(&ncl->l, p);
  setclLvalue(L, ra, ncl);
  for (int i = 0; i < nup; i++) {
    if (uv[i].instack)
      ncl->l.upvals[i] = luaF_findupval(L, base + uv[i].idx);
    else
      ncl->l.upvals[i] = encup[uv[i].idx];
  }
  luaC_barrierproto(L, p, ncl);
  p->cache = ncl;
}

void luaV_finishOp(lua_State *L) {
  CallInfo *ci = L->ci;
  StkId base = ci->u.l.base;
  Instruction inst = *(ci->u.l.savedpc - 1);
  OpCode op = GET_OPCODE(inst);
  switch (op) {
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_MOD: case OP_POW:
    case OP_UNM: case OP_LEN: case OP_GETTABUP: case OP_GETTABLE: case OP_SELF:
      setobjs2s(L, base + GETARG_A(inst), --L->top);
      break;
    case OP_LE: case OP_LT: case OP_EQ: {
      int res = !l_isfalse(L->top - 1);
      L->top--;
      if (op == OP_LE && ttisnil(luaT_gettmbyobj(L, base + GETARG_B(inst), TM_LE))) res = !res;
      if (res != GETARG_A(inst)) ci->u.l.savedpc++;
      break;
    }
    case OP_CONCAT: {
      StkId top = L->top - 1;
      int b = GETARG_B(inst);
      int total = cast_int(top - 1 - (base + b));
      setobj2s(L, top - 2, top);
      if (total > 1) {
        L->top = top - 1;
        luaV_concat(L, total);
      }
      setobj2s(L, ci->u.l.base + GETARG_A(inst), L->top - 1);
      L->top = ci->top;
      break;
    }
    case OP_TFORCALL:
      L->top = ci->top;
      break;
    case OP_CALL:
      luaV_finishcall(L, ci, inst);
      break;
    default:
      break;
  }
}

// Register access; pc and base live in locals and are written back before anything
// that may raise, call out, run the collector or inspect the frame.
// A value is 16 bytes, so a register's byte offset is its field shifted left by 4: one
// shift and one mask instead of three steps.
static_assert(sizeof(TValue) == 16, "register offsets assume 16-byte values");
#define REGOFF(i, pos, size) (((i) >> ((pos) - 4)) & (((1u << (size)) - 1) << 4))
#define RA(i) ((StkId)((char *)base + REGOFF(i, POS_A, SIZE_A)))
#define RB(i) ((StkId)((char *)base + ((i) >> (POS_B - 4) & ~0xFu)))
#define RC(i) ((StkId)((char *)base + REGOFF(i, POS_C, SIZE_C)))
#define RKB(i) (ISK(GETARG_B(i)) ? k + INDEXK(GETARG_B(i)) : base + GETARG_B(i))
#define RKC(i) (ISK(GETARG_C(i)) ? k + INDEXK(GETARG_C(i)) : base + GETARG_C(i))
#define KBx(i) (k + GETARG_Bx(i))

#define savepc() (ci->u.l.savedpc = pc)
#define Protect(x) \
  {                \
    savepc();      \
    x;             \
    base = ci->u.l.base; \
  }

#define dojump(i, e)                                      \
  {                                                       \
    int a_ = GETARG_A(i);                                 \
    if (a_ > 0) luaF_close(L, ci->u.l.base + a_ - 1);     \
    pc += GETARG_sBx(i) + e;                              \
  }
#define donextjump() \
  {                  \
    Instruction ni_ = *pc; \
    dojump(ni_, 1);  \
  }

#define checkGC(L, c)               \
  {                                 \
    if (unlikely(G(L)->GCdebt > 0)) { \
      savepc();                     \
      L->top = (c);                 \
      luaC_step(L);                 \
      L->top = ci->top;             \
      base = ci->u.l.base;          \
    }                               \
  }

#define ARITH_FAST(expr, tm)                                      \
  {                                                               \
    TValue *rb = RKB(i);                                          \
    TValue *rc = RKC(i);                                          \
    if (likely(ttisnumber(rb) && ttisnumber(rc))) {               \
      lua_Number nb = nvalue(rb), nc = nvalue(rc);                \
      setnvalue(ra, expr);                                        \
    } else                                                        \
      Protect(luaV_arith(L, ra, rb, rc, tm));                     \
  }

// The interpreter's opcodes in the order of their numbers.
#define VM_OPS(X) X(MOVE) X(LOADK) X(LOADKX) X(LOADBOOL) X(LOADNIL) X(GETUPVAL) X(GETTABUP) \
  X(GETTABLE) X(SETTABUP) X(SETUPVAL) X(SETTABLE) X(NEWTABLE) X(SELF) X(ADD) X(SUB) X(MUL) \
  X(DIV) X(MOD) X(POW) X(UNM) X(NOT) X(LEN) X(CONCAT) X(JMP) X(EQ) X(LT) X(LE) X(TEST) \
  X(TESTSET) X(CALL) X(TAILCALL) X(RETURN) X(FORLOOP) X(FORPREP) X(TFORCALL) X(TFORLOOP) \
  X(SETLIST) X(CLOSURE) X(VARARG)
#define VM_OP_INDEX(op) VMOP_##op,
enum { VM_OPS(VM_OP_INDEX) VMOP_COUNT };
#define VM_OP_IN_PLACE(op) static_assert((int)VMOP_##op == (int)OP_##op, "VM_OPS follows the opcode numbers");
VM_OPS(VM_OP_IN_PLACE)
static_assert(VMOP_COUNT + 25 == 64, "NO_OPS fills the tables to 64 entries");

static const void *const *dispatch_plain;
static const void *const *dispatch_hooked;

const void *const *luaV_dispatch(int hookmask) {
  if (!dispatch_plain) luaV_execute(NULL);
  return (hookmask & (LUA_MASKLINE | LUA_MASKCOUNT)) ? dispatch_hooked : dispatch_plain;
}

void luaV_execute(lua_State *L) {
  // EXTRAARG, which the instruction before it reads, and the numbers past it do nothing.
#define PLAIN_ENTRY(op) &&L_##op,
#define HOOKED_ENTRY(op) &&H_##op,
#define NO_OPS(p) p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, \
    p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP, p##NOP
  static const void *const disp[64] = {VM_OPS(PLAIN_ENTRY) NO_OPS(&&L_)};
  static const void *const hooked[64] = {VM_OPS(HOOKED_ENTRY) NO_OPS(&&H_)};
  if (unlikely(L == NULL)) {  // luaV_dispatch asks for the tables
    dispatch_plain = disp;
    dispatch_hooked = hooked;
    return;
  }
  CallInfo *ci = L->ci;
  LClosure *cl;
  TValue *k;
  StkId base;
  const Instruction *pc;
  Instruction i;
  StkId ra;

newframe:
  cl = clLvalue(ci->func);
  k = cl->p->k;
  base = ci->u.l.base;
  pc = ci->u.l.savedpc;

// Fetch and dispatch through the thread's table, which lua_sethook switches: while a line
// or count hook is set, every instruction first takes its hook step below.
#define vmdispatch()                        \
  {                                         \
    i = *pc++;                              \
    ra = RA(i);                             \
    goto *L->dispatch[GET_OPCODE(i)];       \
  }
#define vmnext() vmdispatch()

// The hook step, then the instruction. The countdown lives in the thread so that native
// work and the allocator can change it between any two instructions.
#define HOOKSTEP(op)                                                                   \
  H_##op:                                                                              \
  if (--L->hookcount == 0 || (*(volatile lu_byte *)&L->hookmask & LUA_MASKLINE)) {   \
    savepc();                                                                          \
    luaG_traceexec(L);                                                                 \
    base = ci->u.l.base;                                                               \
    ra = RA(i);                                                                        \
  }                                                                                    \
  goto L_##op;

  vmdispatch();

L_MOVE:
  setobjs2s(L, ra, RB(i));
  vmnext();
L_LOADK: {
  TValue *rb = KBx(i);
  setobj2s(L, ra, rb);
  vmnext();
}
L_LOADKX: {
  TValue *rb = k + GETARG_Ax(*pc++);
  setobj2s(L, ra, rb);
  vmnext();
}
L_LOADBOOL:
  setbvalue(ra, GETARG_B(i));
  if (GETARG_C(i)) pc++;
  vmnext();
L_LOADNIL: {
  int b = GETARG_B(i);
  do {
    setnilvalue(ra++);
  } while (b--);
  vmnext();
}
L_GETUPVAL: {
  int b = GETARG_B(i);
  setobj2s(L, ra, cl->upvals[b]->v);
  vmnext();
}
L_GETTABUP: {
  TValue *t = cl->upvals[GETARG_B(i)]->v;
  TValue *rc = RKC(i);
  if (likely(ttistable(t))) {
    Table *h = hvalue(t);
    const TValue *res = fastget(h, rc);
    Table *mt;
    if (!ttisnil(res) || (mt = h->metatable) == NULL) {
      setobj2s(L, ra, res);
      vmnext();
    }
    if (ttisshrstring(rc) && index_remembered(L, mt, rawtsvalue(rc), ra)) vmnext();
    Protect(index_from_meta(L, t, rc, ra, mt));
    vmnext();
  }
  Protect(luaV_gettable(L, t, rc, ra));
  vmnext();
}
L_GETTABLE: {
  TValue *rb = RB(i);
  TValue *rc = RKC(i);
  if (likely(ttistable(rb))) {
    Table *h = hvalue(rb);
    const TValue *res = fastget(h, rc);
    Table *mt;
    if (!ttisnil(res) || (mt = h->metatable) == NULL) {
      setobj2s(L, ra, res);
      vmnext();
    }
    if (ttisshrstring(rc) && index_remembered(L, mt, rawtsvalue(rc), ra)) vmnext();
    Protect(index_from_meta(L, rb, rc, ra, mt));
    vmnext();
  }
  Protect(luaV_gettable(L, rb, rc, ra));
  vmnext();
}
L_SETTABUP: {
  TValue *t = cl->upvals[GETARG_A(i)]->v;
  TValue *rb = RKB(i);
  TValue *rc = RKC(i);
  if (likely(ttistable(t))) {
    Table *h = hvalue(t);
    TValue *slot = cast(TValue *, fastget(h, rb));
    if (!ttisnil(slot)) {
      setobj2t(L, slot, rc);
      invalidateTMcache(L, h);
      luaC_barrierback(L, obj2gco(h), rc);
      vmnext();
    }
  }
  Protect(luaV_settable(L, t, rb, rc));
  vmnext();
}
L_SETUPVAL: {
  UpVal *uv = cl->upvals[GETARG_B(i)];
  setobj(L, uv->v, ra);
  luaC_barrier(L, uv, ra);
  vmnext();
}
L_SETTABLE: {
  TValue *rb = RKB(i);
  TValue *rc = RKC(i);
  if (likely(ttistable(ra))) {
    Table *h = hvalue(ra);
    TValue *slot = cast(TValue *, fastget(h, rb));
    if (!ttisnil(slot)) {
      setobj2t(L, slot, rc);
      invalidateTMcache(L, h);
      luaC_barrierback(L, obj2gco(h), rc);
      vmnext();
    }
  }
  Protect(luaV_settable(L, ra, rb, rc));
  vmnext();
}
L_NEWTABLE: {
  int b = GETARG_B(i);
  int c = GETARG_C(i);
  Table *t;
  savepc();
  t = luaH_new(L);
  sethvalue(L, ra, t);
  if (b != 0 || c != 0) luaH_resize(L, t, luaO_fb2int(b), luaO_fb2int(c));
  checkGC(L, ra + 1);
  vmnext();
}
L_SELF: {
  StkId rb = RB(i);
  TValue *rc = RKC(i);
  setobjs2s(L, ra + 1, rb);
  if (likely(ttistable(rb))) {
    Table *h = hvalue(rb);
    const TValue *res = fastget(h, rc);
    Table *mt;
    if (!ttisnil(res) || (mt = h->metatable) == NULL) {
      setobj2s(L, ra, res);
      vmnext();
    }
    if (ttisshrstring(rc) && index_remembered(L, mt, rawtsvalue(rc), ra)) vmnext();
    Protect(index_from_meta(L, rb, rc, ra, mt));
    vmnext();
  }
  Protect(luaV_gettable(L, rb, rc, ra));
  vmnext();
}
L_ADD:
  ARITH_FAST(wrap_add(nb, nc), TM_ADD);
  vmnext();
L_SUB:
  ARITH_FAST(wrap_sub(nb, nc), TM_SUB);
  vmnext();
L_MUL:
  ARITH_FAST(fast_mul(nb, nc), TM_MUL);
  vmnext();
L_DIV:
  ARITH_FAST(fast_div(nb, nc), TM_DIV);
  vmnext();
L_MOD:
  ARITH_FAST(fast_mod(nb, nc), TM_MOD);
  vmnext();
L_POW: {
  TValue *rb = RKB(i);
  TValue *rc = RKC(i);
  // zn_fpow charges cycles through the console, which may reach the thread's countdown.
  savepc();
  if (ttisnumber(rb) && ttisnumber(rc)) {
    lua_Number nb = nvalue(rb), nc = nvalue(rc);
    setnvalue(ra, zn_fpow(nb, nc));
  } else
    Protect(luaV_arith(L, ra, rb, rc, TM_POW));
  vmnext();
}
L_UNM: {
  TValue *rb = RB(i);
  if (ttisnumber(rb)) {
    setnvalue(ra, wrap_neg(nvalue(rb)));
  } else
    Protect(luaV_arith(L, ra, rb, rb, TM_UNM));
  vmnext();
}
L_NOT: {
  TValue *rb = RB(i);
  int res = l_isfalse(rb);
  setbvalue(ra, res);
  vmnext();
}
L_LEN:
  Protect(luaV_objlen(L, ra, RB(i)));
  vmnext();
L_CONCAT: {
  int b = GETARG_B(i);
  int c = GETARG_C(i);
  StkId rb;
  L->top = base + c + 1;
  Protect(luaV_concat(L, c - b + 1));
  ra = RA(i);
  rb = b + base;
  setobjs2s(L, ra, rb);
  checkGC(L, (ra >= rb ? ra + 1 : rb));
  L->top = ci->top;
  vmnext();
}
L_JMP:
  dojump(i, 0);
  vmnext();
L_EQ: {
  TValue *rb = RKB(i);
  TValue *rc = RKC(i);
  int res;
  if (likely(ttisnumber(rb) && ttisnumber(rc)))
    res = nvalue(rb) == nvalue(rc);
  else if (!ttisequal(rb, rc))
    res = 0;
  else
    Protect(res = luaV_equalobj_(L, rb, rc));
  if (res != GETARG_A(i))
    pc++;
  else
    donextjump();
  vmnext();
}
L_LT: {
  TValue *rb = RKB(i);
  TValue *rc = RKC(i);
  int res;
  if (likely(ttisnumber(rb) && ttisnumber(rc)))
    res = nvalue(rb) < nvalue(rc);
  else
    Protect(res = luaV_lessthan(L, rb, rc));
  if (res != GETARG_A(i))
    pc++;
  else
    donextjump();
  vmnext();
}
L_LE: {
  TValue *rb = RKB(i);
  TValue *rc = RKC(i);
  int res;
  if (likely(ttisnumber(rb) && ttisnumber(rc)))
    res = nvalue(rb) <= nvalue(rc);
  else
    Protect(res = luaV_lessequal(L, rb, rc));
  if (res != GETARG_A(i))
    pc++;
  else
    donextjump();
  vmnext();
}
L_TEST:
  if (GETARG_C(i) ? l_isfalse(ra) : !l_isfalse(ra))
    pc++;
  else
    donextjump();
  vmnext();
L_TESTSET: {
  TValue *rb = RB(i);
  if (GETARG_C(i) ? l_isfalse(rb) : !l_isfalse(rb))
    pc++;
  else {
    setobjs2s(L, ra, rb);
    donextjump();
  }
  vmnext();
}
L_CALL: {
  int b = GETARG_B(i);
  int nresults = GETARG_C(i) - 1;
  StkId top = (b != 0) ? ra + b : L->top;
  savepc();
  if (likely(ttisLclosure(ra))) {
    // The common script-to-script call, without leaving the loop.
    LClosure *ncl = clLvalue(ra);
    int fsize = ncl->maxstacksize;  // read once: the stores below may alias byte fields
    const Instruction *ncode = ncl->code;
    if (likely(luaD_plainscript(L, ncl, top, fsize))) {
      Proto *np = ncl->p;
      StkId nbase = ra + 1;
      CallInfo *nci = luaD_scriptframe(L, ci, ra, top, nbase, ncl->numparams, fsize, ncode, nresults,
                                       CIST_LUA | CIST_REENTRY);
      nci->u.l.callercl = cl;
      nci->u.l.callerk = k;
      ci = nci;
      if (unlikely(G(L)->GCdebt > 0)) {  // luaC_checkGC; a step may move the stack
        luaC_step(L);
        goto newframe;
      }
      // The new frame's closure, constants, base and first instruction are all at hand.
      cl = ncl;
      k = np->k;
      base = nbase;
      pc = ncode;
      vmdispatch();
    }
  }
  L->top = top;  // the script fast path above sets its own
  if ((ttislcf(ra) || ttisCclosure(ra)) && L->stack_last - L->top > LUA_MINSTACK) {
    if (luaD_nativecall(L, ci, ra, ttislcf(ra) ? fvalue(ra) : clCvalue(ra)->f, nresults) == 2)
      return;  // the native function yielded
    if (nresults >= 0) L->top = ci->top;
    base = ci->u.l.base;
    vmnext();
  }
  if (int r = luaD_precall(L, ra, nresults)) {
    if (r == 2) return;  // the native function yielded
    if (nresults >= 0) L->top = ci->top;
    base = ci->u.l.base;
    vmnext();
  }
  ci = L->ci;
  ci->callstatus |= CIST_REENTRY;
  ci->u.l.callercl = cl;
  ci->u.l.callerk = k;
  goto newframe;
}
L_TAILCALL: {
  int b = GETARG_B(i);
  if (b != 0) L->top = ra + b;
  savepc();
  if (int r = luaD_precall(L, ra, LUA_MULTRET)) {
    if (r == 2) return;  // the native function yielded
    base = ci->u.l.base;
    vmnext();
  }
  CallInfo *nci = L->ci;
  CallInfo *oci = nci->previous;
  StkId nfunc = nci->func;
  StkId ofunc = oci->func;
  StkId lim = nci->u.l.base + getproto(nfunc)->numparams;
  if (cl->hasinner) luaF_close(L, oci->u.l.base);
  for (int aux = 0; nfunc + aux < lim; aux++) setobjs2s(L, ofunc + aux, nfunc + aux);
  oci->u.l.base = ofunc + (nci->u.l.base - nfunc);
  oci->top = L->top = ofunc + (L->top - nfunc);
  oci->u.l.savedpc = nci->u.l.savedpc;
  oci->callstatus |= CIST_TAIL;
  ci = L->ci = oci;
  goto newframe;
}
L_RETURN: {
  int b = GETARG_B(i);
  if (cl->hasinner) luaF_close(L, base);  // closing reads no stack top and makes no object
  if (likely((ci->callstatus & CIST_REENTRY) && !(L->hookmask & (LUA_MASKRET | LUA_MASKLINE)))) {
    // Back to a script caller in this loop, without hooks; the frame's own saved place
    // dies with it.
    StkId end;
    cl = ci->u.l.callercl;
    k = ci->u.l.callerk;
    if (likely(b == 2 && ci->nresults == 1)) {  // one value for one wanted: the commonest return
      ci = luaD_retstep(L, ci, ra, ra + 1, 1, &end);
      L->top = ci->top;
      base = ci->u.l.base;
      pc = ci->u.l.savedpc;
      vmdispatch();
    }
    int wanted = ci->nresults;
    ci = luaD_retstep(L, ci, ra, (b != 0) ? ra + b - 1 : L->top, wanted, &end);
    L->top = (wanted != LUA_MULTRET) ? ci->top : end;
    base = ci->u.l.base;
    pc = ci->u.l.savedpc;
    vmdispatch();
  }
  savepc();  // hooks and the native caller may read it
  if (b != 0) L->top = ra + b - 1;
  if (!(ci->callstatus & CIST_REENTRY)) {  // back to a native caller: out of the loop
    luaD_poscall(L, ra);
    return;
  }
  b = luaD_poscall(L, ra);
  ci = L->ci;
  if (b) L->top = ci->top;
  goto newframe;
}
L_FORLOOP: {
  lua_Number step = nvalue(ra + 2);
  lua_Number idx = nvalue(ra);
  lua_Number limit = nvalue(ra + 1);
  lua_Number next = wrap_add(idx, step);
  // A positive step that wraps past the top of the range ends the loop; so does a
  // zero step from zero. Both tests branch straight on their comparisons.
  bool cont;
  if (step > 0)
    cont = next <= limit && !(idx >= 0 && next <= 0);
  else
    cont = limit <= next && !((step | idx) >= 0 && next <= 0);
  if (likely(cont)) {
    pc += GETARG_sBx(i);
    setnvalue(ra, next);
    setnvalue(ra + 3, next);
  }
  vmnext();
}
L_FORPREP: {
  const TValue *init = ra;
  const TValue *plimit = ra + 1;
  const TValue *pstep = ra + 2;
  TValue tmp;
  const TValue *cv;
  savepc();
  if ((cv = luaV_tonumber(init, &tmp)) == NULL) luaG_runerror(L, "'for' initial value must be a number");
  setnvalue(ra, nvalue(cv));
  if ((cv = luaV_tonumber(plimit, &tmp)) == NULL) luaG_runerror(L, "'for' limit must be a number");
  setnvalue(ra + 1, nvalue(cv));
  if ((cv = luaV_tonumber(pstep, &tmp)) == NULL) luaG_runerror(L, "'for' step must be a number");
  setnvalue(ra + 2, nvalue(cv));
  setnvalue(ra, wrap_sub(nvalue(ra), nvalue(ra + 2)));
  pc += GETARG_sBx(i);
  vmnext();
}
L_TFORCALL: {
  StkId cb = ra + 3;
  setobjs2s(L, cb + 2, ra + 2);
  setobjs2s(L, cb + 1, ra + 1);
  setobjs2s(L, cb, ra);
  L->top = cb + 3;
  Protect(luaD_call(L, cb, GETARG_C(i), 1));
  L->top = ci->top;
  i = *pc++;  // the TFORLOOP that follows runs at once, uncounted
  ra = RA(i);
  goto l_tforloop;
}
L_TFORLOOP:
l_tforloop:
  if (!ttisnil(ra + 1)) {
    setobjs2s(L, ra, ra + 1);
    pc += GETARG_sBx(i);
  }
  vmnext();
L_SETLIST: {
  int n = GETARG_B(i);
  int c = GETARG_C(i);
  int last;
  Table *h;
  if (n == 0) n = cast_int(L->top - ra) - 1;
  if (c == 0) c = GETARG_Ax(*pc++);
  h = hvalue(ra);
  last = ((c - 1) * LFIELDS_PER_FLUSH) + n;
  savepc();
  if (last > h->sizearray) luaH_resizearray(L, h, last);
  for (; n > 0; n--) {
    TValue *val = ra + n;
    luaH_setint(L, h, last--, val);
    luaC_barrierback(L, obj2gco(h), val);
  }
  L->top = ci->top;
  vmnext();
}
L_CLOSURE: {
  Proto *p = cl->p->p[GETARG_Bx(i)];
  Closure *ncl = getcached(p, cl->upvals, base);
  savepc();
  if (ncl == NULL)
    pushclosure(L, p, cl->upvals, base, ra);
  else
    setclLvalue(L, ra, ncl);
  checkGC(L, ra + 1);
  vmnext();
}
L_VARARG: {
  int b = GETARG_B(i) - 1;
  int n = cast_int(base - ci->func) - cl->p->numparams - 1;
  if (b < 0) {
    b = n;
    Protect(luaD_checkstack(L, n));
    ra = RA(i);
    L->top = ra + n;
  }
  for (int j = 0; j < b; j++) {
    if (j < n) {
      setobjs2s(L, ra + j, base - n + j);
    } else
      setnilvalue(ra + j);
  }
  vmnext();
}
L_NOP:
  vmnext();

  VM_OPS(HOOKSTEP)
  HOOKSTEP(NOP)
}
