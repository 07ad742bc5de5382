// Text listing of compiled functions, for tests and tools. Operands are written as the
// stock compiler's listing writes them: constants in RK and Bx operands as -1-index.
#include "engine/ldump_list.h"

#include <stdio.h>

#include "engine/lnumber.h"
#include "engine/lopcodes.h"
#include "engine/lstate.h"

// Turns a compiled function into text: a header with its counts, one line for each instruction,
// then the constants and, if asked, the functions nested inside it. luaP_listing owns the string,
// and the helpers append to it in order, so output order is call order. The Proto is only read.
// The helper here maps index 0 to -1 and 3 to -4, which keeps constants apart from registers,
// whose numbers are not negative.
static int myk(int x) { return -1 - x; }

static void list_constant(std::string &out, const TValue *o) {
    char buf[64];
    switch (ttype(o)) {
    case LUA_TNIL: out += "nil"; break;
    case LUA_TBOOLEAN: out += bvalue(o) ? "true" : "false"; break;
    case LUA_TNUMBER: {
        char t[32];
        zento_fixed_to_string(t, nvalue(o));
        // The raw word is printed too, so constants whose decimal text comes out alike can still
        // be told apart.
        snprintf(buf, sizeof(buf), "%s (raw 0x%08X)", t, (unsigned)nvalue(o));
        out += buf;
        break;
    }
    case LUA_TSHRSTR:
    case LUA_TLNGSTR: {
        const TString *ts = rawtsvalue(o);
        out += '"';
        const char *s = getstr(ts);
        // Runs to the stored length, not to a zero byte, so strings with embedded zeros are listed
        // whole.
        for (size_t i = 0; i < ts->tsv.len; i++) {
            unsigned char c = (unsigned char)s[i];
            if (c == '"' || c == '\\') {
                out += '\\';
                out += (char)c;
            } else if (c >= 32 && c < 127) {
                out += (char)c;
            } else {
                // Always three digits, so a digit that follows cannot be read as part of the
                // escape: byte 10 then '1' gives \0101.
                snprintf(buf, sizeof(buf), "\\%03u", c);
                out += buf;
            }
        }
        out += '"';
        break;
    }
    default: out += "?"; break;
    }
}

static void list_function(std::string &out, const Proto *f, bool nested, int depth) {
    char buf[128];
    snprintf(buf, sizeof(buf), "function <%d,%d> (%d instructions, %d constants, %d functions)\n", f->linedefined,
             f->lastlinedefined, f->sizecode, f->sizek, f->sizep);
    out += buf;
    for (int pc = 0; pc < f->sizecode; pc++) {
        Instruction i = f->code[pc];
        OpCode o = GET_OPCODE(i);
        int a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i);
        int n = snprintf(buf, sizeof(buf), "%d\t%s\t", pc + 1, luaP_opnames[o]);
        char *p = buf + n;
        size_t room = sizeof(buf) - (size_t)n;
        switch (getOpMode(o)) {
        case iABC: {
            int k = snprintf(p, room, "%d", a);
            // An operand the opcode does not use is left out, so the number of columns varies by
            // opcode.
            if (getBMode(o) != OpArgN) k += snprintf(p + k, room - (size_t)k, " %d", ISK(b) ? myk(INDEXK(b)) : b);
            if (getCMode(o) != OpArgN) snprintf(p + k, room - (size_t)k, " %d", ISK(c) ? myk(INDEXK(c)) : c);
            break;
        }
        case iABx: {
            int k = snprintf(p, room, "%d", a);
            if (getBMode(o) == OpArgK) snprintf(p + k, room - (size_t)k, " %d", myk(GETARG_Bx(i)));
            if (getBMode(o) == OpArgU) snprintf(p + k, room - (size_t)k, " %d", GETARG_Bx(i));
            break;
        }
        case iAsBx: snprintf(p, room, "%d %d", a, GETARG_sBx(i)); break;
        case iAx: snprintf(p, room, "%d", myk(GETARG_Ax(i))); break;
        }
        out += buf;
        out += '\n';
    }
    for (int k = 0; k < f->sizek; k++) {
        // Labels count from 0, so operand -3 in the code above refers to K2.
        snprintf(buf, sizeof(buf), "K%d\t", k);
        out += buf;
        list_constant(out, &f->k[k]);
        out += '\n';
    }
    if (nested)
        for (int k = 0; k < f->sizep; k++) list_function(out, f->p[k], true, depth + 1);
}

std::string luaP_listing(const Proto *f, bool nested) {
    std::string out;
    list_function(out, f, nested, 0);
    return out;
}
