// Generic functions over values: size bytes, arithmetic table, formatted messages,
// chunk names for messages.
#include "engine/lobject.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "engine/ldebug.h"
#include "engine/ldo.h"
#include "engine/lnumber.h"
#include "engine/lstate.h"
#include "engine/lstring.h"
#include "engine/lvm.h"

LUAI_DDEF const TValue luaO_nilobject_ = {NILCONSTANT};

// A count as a floating-point byte: eeeeexxx is (1xxx) * 2^(eeeee - 1), counts below 8 as
// they are.
int luaO_int2fb(unsigned int x) {
    int e = 0;
    if (x < 8) return (int)x;
    while (x >= 0x10) {
        x = (x + 1) >> 1;
        e++;
    }
    return ((e + 1) << 3) | (cast_int(x) - 8);
}


lua_Number luaO_arith(int op, lua_Number v1, lua_Number v2) {
    switch (op) {
    case LUA_OPADD: return luai_numadd(NULL, v1, v2);
    case LUA_OPSUB: return luai_numsub(NULL, v1, v2);
    case LUA_OPMUL: return zn_fmul(v1, v2);
    case LUA_OPDIV: return zn_fdiv(v1, v2);
    case LUA_OPMOD: return zn_fmod(v1, v2);
    case LUA_OPPOW: return zn_fpow(v1, v2);
    case LUA_OPUNM: return luai_numunm(NULL, v1);
    default: return 0;
    }
}

int luaO_hexavalue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

static void pushstr(lua_State *L, const char *str, size_t l) { setsvalue2s(L, L->top++, luaS_newlstr(L, str, l)); }

// Items: %s (null gives "(null)"), %c, %d and %f (one 32-bit word pushed as a number with
// exactly those raw bits), %p, %%.
const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
    int n = 0;
    for (;;) {
        const char *e = strchr(fmt, '%');
        if (e == NULL) break;
        luaD_checkstack(L, 2);
        pushstr(L, fmt, (size_t)(e - fmt));
        switch (*(e + 1)) {
        case 's': {
            const char *s = va_arg(argp, char *);
            if (s == NULL) s = "(null)";
            pushstr(L, s, strlen(s));
            break;
        }
        case 'c': {
            char buff = cast(char, va_arg(argp, int));
            pushstr(L, &buff, 1);
            break;
        }
        case 'd': {
            setnvalue(L->top++, (lua_Number)va_arg(argp, int));
            break;
        }
        case 'f': {
            setnvalue(L->top++, (lua_Number)va_arg(argp, l_uacNumber));
            break;
        }
        case 'p': {
            char buff[4 * sizeof(void *) + 8];
            int l = snprintf(buff, sizeof(buff), "%p", va_arg(argp, void *));
            pushstr(L, buff, (size_t)l);
            break;
        }
        case '%': {
            pushstr(L, "%", 1);
            break;
        }
        default: {
            luaG_runerror(L, "invalid option '%%%c' to 'lua_pushfstring'", *(e + 1));
        }
        }
        n += 2;
        fmt = e + 2;
    }
    luaD_checkstack(L, 1);
    pushstr(L, fmt, strlen(fmt));
    if (n > 0) luaV_concat(L, n + 1);  // leaves the one joined string on top
    return svalue(L->top - 1);
}

const char *luaO_pushfstring(lua_State *L, const char *fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    const char *msg = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    return msg;
}

#define LL(x) (sizeof(x) / sizeof(char) - 1)
#define RETS "..."
#define PRE "[string \""
#define POS "\"]"
#define addstr(a, b, l) (memcpy(a, b, (l) * sizeof(char)), a += (l))

// A source name shortened to bufflen bytes with its NUL: "=name" as it is, "@file" with
// "..." before the tail, anything else as [string "first line..."].
void luaO_chunkid(char *out, const char *source, size_t bufflen) {
    size_t l = strlen(source);
    if (*source == '=') {
        if (l <= bufflen) {
            memcpy(out, source + 1, l * sizeof(char));
        } else {
            addstr(out, source + 1, bufflen - 1);
            *out = '\0';
        }
    } else if (*source == '@') {
        if (l <= bufflen) {
            memcpy(out, source + 1, l * sizeof(char));
        } else {
            addstr(out, RETS, LL(RETS));
            bufflen -= LL(RETS);
            memcpy(out, source + 1 + l - bufflen, bufflen * sizeof(char));
        }
    } else {
        const char *nl = strchr(source, '\n');
        addstr(out, PRE, LL(PRE));
        bufflen -= LL(PRE RETS POS) + 1;
        if (l < bufflen && nl == NULL) {
            addstr(out, source, l);
        } else {
            if (nl != NULL) l = (size_t)(nl - source);
            if (l > bufflen) l = bufflen;
            addstr(out, source, l);
            addstr(out, RETS, LL(RETS));
        }
        memcpy(out, POS, (LL(POS) + 1) * sizeof(char));
    }
}
