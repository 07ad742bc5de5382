// Our compiler against the stock compiler's listing (`luac5.2 -l -l -p`): for each
// function of each corpus program, the same header counts, lines, opcodes, registers,
// jump offsets, constant values, locals and upvalues. The corpus keeps to constants on
// which both number types agree and to fewer than 256 constants per function, where the
// constant cache's extra entries change no instruction.
#include <gtest/gtest.h>

#include "tests/engine/oracle.h"

#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lopcodes.h"
#include "tests/engine/eng1_support.h"

namespace {

const char *const kLuac = kStockLuac;

// Both sides are reduced to these strings, so functions are compared by plain equality and a
// mismatch prints as readable text. Functions are kept in a flat list with a parent before its
// nested functions, the order in which both ours() and the stock listing give them.
struct Func {
    std::string header;               // "<first,last> params slots upvalues locals functions"
    std::vector<std::string> code;    // "[line] OPNAME operands", constants by value
    std::vector<std::string> locals;  // "name start end"
    std::vector<std::string> upvals;  // "name instack idx"
};

// Works by length and not by terminator, so a constant with zero bytes inside is written whole.
// Bytes outside 32..126 without a short escape become three decimal digits, so byte 1 gives \001.
std::string quote(const char *s, size_t n) {
    std::string out = "\"";
    for (size_t i = 0; i < n; i++) {
        // Unsigned, or a byte such as 0xFF would be negative here and print as a negative number
        // in the decimal escape.
        unsigned char c = (unsigned char)s[i];
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
            if (c >= 32 && c < 127) {
                out += (char)c;
            } else {
                char b[8];
                snprintf(b, sizeof b, "\\%03d", c);
                out += b;
            }
        }
    }
    return out + "\"";
}

// Numbers are 16.16 fixed point, so the raw value is divided by 65536 and then printed with
// stock's "%.14g": raw 0x8000 gives 0.5. What is not a string, number or nil is taken for a
// boolean.
std::string const_text(const TValue *o) {
    if (ttisstring(o)) return quote(getstr(rawtsvalue(o)), tsvalue(o)->len);
    if (ttisnumber(o)) {
        char b[64];
        snprintf(b, sizeof b, "%.14g", (double)nvalue(o) / 65536.0);
        return b;
    }
    if (ttisnil(o)) return "nil";
    return bvalue(o) ? "true" : "false";
}

// stock() needs the opcode only for its operand mode. A name not in the table falls back to
// OP_EXTRAARG, and since the compared text keeps the listing's own name, such an instruction still
// shows up as a difference.
OpCode opcode_named(const std::string &name) {
    for (int i = 0; i < NUM_OPCODES; i++)
        if (name == luaP_opnames[i]) return (OpCode)i;
    return NUM_OPCODES > 0 ? OP_EXTRAARG : OP_MOVE;
}

// Operands as the stock listing writes them (constants as -1-index), then each constant
// operand replaced by its value.
std::string operands(OpCode o, const std::vector<int> &args, const std::vector<std::string> &k) {
    std::string out;
    for (size_t i = 0; i < args.size(); i++) {
        int v = args[i];
        // A negative operand means a constant except in iAsBx, where it is a backward jump
        // distance and must stay a number. So -2 becomes the text of k[1] in a LOADK, but remains
        // -2 in a JMP.
        bool is_const = v < 0 && getOpMode(o) != iAsBx;
        out += " ";
        if (is_const) {
            size_t idx = (size_t)(-1 - v);
            out += "K:" + (idx < k.size() ? k[idx] : std::string("?"));
        } else {
            out += std::to_string(v);
        }
    }
    return out;
}

// Appends the function before it descends into f->p, so index i in the result means the same
// function as in the stock listing. Moving the recursion above the push_back would misalign the
// two lists.
void ours(const Proto *f, std::vector<Func> *out) {
    Func fn;
    std::vector<std::string> k;
    for (int i = 0; i < f->sizek; i++) k.push_back(const_text(&f->k[i]));
    // The number of constants is left out because the constant cache may add entries that stock
    // does not have. stock() skips the same number, nums[4], when it builds its header.
    fn.header = "<" + std::to_string(f->linedefined) + "," + std::to_string(f->lastlinedefined) + "> " +
        std::to_string(f->numparams) + (f->is_vararg ? "+" : "") + " " + std::to_string(f->maxstacksize) + " " +
        std::to_string(f->sizeupvalues) + " " + std::to_string(f->sizelocvars) + " " + std::to_string(f->sizep);
    for (int pc = 0; pc < f->sizecode; pc++) {
        Instruction i = f->code[pc];
        OpCode o = GET_OPCODE(i);
        int a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i);
        std::vector<int> args;
        switch (getOpMode(o)) {
        case iABC:
            args.push_back(a);
            // An operand that fits a register or a constant carries a flag for the latter. INDEXK
            // strips the flag, and -1-index keeps constant 0, written as -1, apart from register
            // 0. Operands the opcode does not use are not listed.
            if (getBMode(o) != OpArgN) args.push_back(ISK(b) ? -1 - INDEXK(b) : b);
            if (getCMode(o) != OpArgN) args.push_back(ISK(c) ? -1 - INDEXK(c) : c);
            break;
        case iABx:
            args.push_back(a);
            // In this format the B mode describes the whole Bx field: a constant index for LOADK,
            // a plain number such as the nested function's index for CLOSURE. If it is unused,
            // only A is listed.
            if (getBMode(o) == OpArgK) args.push_back(-1 - GETARG_Bx(i));
            if (getBMode(o) == OpArgU) args.push_back(GETARG_Bx(i));
            break;
        case iAsBx:
            args.push_back(a);
            args.push_back(GETARG_sBx(i));
            break;
        case iAx: args.push_back(-1 - GETARG_Ax(i)); break;
        }
        fn.code.push_back("[" + std::to_string(f->lineinfo[pc]) + "] " + luaP_opnames[o] + operands(o, args, k));
    }
    // The listing counts instructions from 1, while startpc and endpc count from 0.
    for (int i = 0; i < f->sizelocvars; i++)
        fn.locals.push_back(std::string(getstr(f->locvars[i].varname)) + " " +
                            std::to_string(f->locvars[i].startpc + 1) + " " + std::to_string(f->locvars[i].endpc + 1));
    // The listing writes "-" for an upvalue without a name.
    for (int i = 0; i < f->sizeupvalues; i++)
        fn.upvals.push_back(std::string(f->upvalues[i].name ? getstr(f->upvalues[i].name) : "-") + " " +
                            std::to_string(f->upvalues[i].instack) + " " + std::to_string(f->upvalues[i].idx));
    out->push_back(fn);
    for (int i = 0; i < f->sizep; i++) ours(f->p[i], out);
}


// Keeps empty fields, so column numbers stay fixed: "a\t\tb" gives three entries, and an empty
// line gives one.
std::vector<std::string> split_tabs(const std::string &line) {
    std::vector<std::string> v;
    std::string cur;
    for (char c : line) {
        if (c == '\t') {
            v.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    v.push_back(cur);
    return v;
}

std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Parses the stock listing into the same form.
std::vector<Func> stock(const std::string &listing) {
    std::vector<Func> funcs;
    std::istringstream in(listing);
    std::string line;
    enum { NONE, CODE, CONSTS, LOCALS, UPVALS } sect = NONE;
    // The listing prints a function's constants after its code, so operand text is held here
    // unresolved until k is complete.
    struct Raw {
        Func f;
        std::vector<std::pair<std::string, std::string>> code;  // line+op, operand text
        std::vector<std::string> k;
    };
    std::vector<Raw> raws;
    while (std::getline(in, line)) {
        if (line.rfind("main <", 0) == 0 || line.rfind("function <", 0) == 0) {
            raws.emplace_back();
            // The last colon before '>' is taken, since the path may hold colons too: "main
            // <a/b.lua:0,0>" gives the range "0,0".
            size_t colon = line.rfind(':', line.find('>')), gt = line.find('>');
            std::string range = line.substr(colon + 1, gt - colon - 1);
            std::string second;
            std::getline(in, second);
            // "0+ params, 3 slots, 1 upvalue, 2 locals, 5 constants, 1 function"
            std::vector<int> nums;
            // Only the start of each run of digits counts as a number, so the words between,
            // singular or plural, do not matter.
            for (size_t q = 0; q < second.size(); q++)
                if (isdigit((unsigned char)second[q]) && (q == 0 || !isdigit((unsigned char)second[q - 1])))
                    nums.push_back(atoi(second.c_str() + q));
            if (nums.size() != 6) continue;
            int np = nums[0], slots = nums[1], ups = nums[2], locs = nums[3], fns = nums[5];
            bool plus = second.find("+ param") != std::string::npos;
            raws.back().f.header = "<" + range + "> " + std::to_string(np) + (plus ? "+" : "") + " " +
                std::to_string(slots) + " " + std::to_string(ups) + " " + std::to_string(locs) + " " +
                std::to_string(fns);
            sect = CODE;
            continue;
        }
        if (raws.empty()) continue;
        if (line.rfind("constants (", 0) == 0) {
            sect = CONSTS;
            continue;
        }
        if (line.rfind("locals (", 0) == 0) {
            sect = LOCALS;
            continue;
        }
        if (line.rfind("upvalues (", 0) == 0) {
            sect = UPVALS;
            continue;
        }
        if (line.empty() || line[0] != '\t') continue;
        // With the leading tab gone, "1\t[3]\tLOADK    \t0 -1\t; 5" splits into pc, line, padded
        // name, operands and remark. The pc and the remark are dropped.
        std::vector<std::string> t = split_tabs(line.substr(1));
        Raw &r = raws.back();
        switch (sect) {
        case CODE:
            if (t.size() >= 4) r.code.push_back({t[1] + " " + trim(t[2]), t[3]});
            break;
        case CONSTS:
            if (t.size() >= 2) {
                std::string v = t[1];
                for (size_t i = 2; i < t.size(); i++) v += "\t" + t[i];
                r.k.push_back(v);
            }
            break;
        case LOCALS:
            if (t.size() >= 4) r.f.locals.push_back(t[1] + " " + t[2] + " " + t[3]);
            break;
        case UPVALS:
            if (t.size() >= 4) r.f.upvals.push_back(t[1] + " " + t[2] + " " + t[3]);
            break;
        default: break;
        }
    }
    // All constant lists are known now, so the operands can be replaced by values through the same
    // operands() that ours() uses.
    for (Raw &r : raws) {
        for (auto &c : r.code) {
            std::string op = c.first.substr(c.first.find(' ') + 1);
            std::vector<int> args;
            std::istringstream a(c.second);
            int v;
            while (a >> v) args.push_back(v);
            r.f.code.push_back(c.first + operands(opcode_named(op), args, r.k));
        }
        funcs.push_back(r.f);
    }
    return funcs;
}


}  // namespace

TEST(CompileDifferential, CorpusMatchesTheStockCompiler) {
    REQUIRE_ORACLE(kLuac);
    std::vector<std::string> files = lua_files_in("compile_corpus");
    // Guards against a missing or nearly empty corpus directory, with which the loop below would
    // pass without comparing much.
    ASSERT_GE(files.size(), 10u);
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string code = ss.str();
        eng1::Bare b;
        std::string err;
        Proto *p = eng1::compile(b.L, code, &err);
        ASSERT_TRUE(p) << err;
        std::vector<Func> mine;
        ours(p, &mine);
        // The doubled -l adds constants, locals and upvalues to the listing, and -p keeps luac
        // from writing an output file.
        std::vector<Func> ref = stock(run_capture(std::string(kLuac) + " -l -l -p '" + file + "'"));
        // An ASSERT, because the loop indexes ref by mine's size; the same holds for the code
        // sizes below. The other checks are EXPECTs, so one run reports every difference in a
        // function.
        ASSERT_EQ(mine.size(), ref.size());
        for (size_t i = 0; i < mine.size(); i++) {
            SCOPED_TRACE("function " + std::to_string(i) + " " + ref[i].header);
            EXPECT_EQ(mine[i].header, ref[i].header);
            ASSERT_EQ(mine[i].code.size(), ref[i].code.size());
            for (size_t j = 0; j < mine[i].code.size(); j++)
                EXPECT_EQ(mine[i].code[j], ref[i].code[j]) << "pc " << j + 1;
            EXPECT_EQ(mine[i].locals, ref[i].locals);
            EXPECT_EQ(mine[i].upvals, ref[i].upvals);
        }
    }
}
