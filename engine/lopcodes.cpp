// Opcode names and operand modes.
#include "engine/lopcodes.h"

#include <stddef.h>

// These two tables describe the instruction set to code that needs to name an opcode or reason
// about its operands. Both are indexed by opcode number, so their rows must stay in the order of
// the OpCode enum; reordering one without the other pairs names with the wrong operand rules. The
// name table has one entry more than there are opcodes, a NULL that lets a scan stop without
// knowing the count.
LUAI_DDEF const char *const luaP_opnames[NUM_OPCODES + 1] = {
    "MOVE",     "LOADK",    "LOADKX",   "LOADBOOL", "LOADNIL", "GETUPVAL", "GETTABUP", "GETTABLE", "SETTABUP",
    "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF",     "ADD",     "SUB",      "MUL",      "DIV",      "MOD",
    "POW",      "UNM",      "NOT",      "LEN",      "CONCAT",  "JMP",      "EQ",       "LT",       "LE",
    "TEST",     "TESTSET",  "CALL",     "TAILCALL", "RETURN",  "FORLOOP",  "FORPREP",  "TFORCALL", "TFORLOOP",
    "SETLIST",  "CLOSURE",  "VARARG",   "EXTRAARG", NULL};

// Packs one row into a byte that getOpMode, getBMode, getCMode and testAMode later pick apart. For
// MOVE the sum is 64 for the A bit plus 2 << 4 for OpArgR, giving 96; for EQ it is 128 + 48 + 12 =
// 188.
#define opmode(t, a, b, c, m) (((t) << 7) | ((a) << 6) | ((b) << 4) | ((c) << 2) | (m))

// An extra row fails to compile, but a forgotten one does not: the rows after it slide down by one
// opcode and the last entry becomes zero.
LUAI_DDEF const lu_byte luaP_opmodes[NUM_OPCODES] = {
    //     T  A  B       C       mode
    opmode(0, 1, OpArgR, OpArgN, iABC),   // MOVE
    opmode(0, 1, OpArgK, OpArgN, iABx),   // LOADK
    opmode(0, 1, OpArgN, OpArgN, iABx),   // LOADKX
    opmode(0, 1, OpArgU, OpArgU, iABC),   // LOADBOOL
    opmode(0, 1, OpArgU, OpArgN, iABC),   // LOADNIL
    opmode(0, 1, OpArgU, OpArgN, iABC),   // GETUPVAL
    opmode(0, 1, OpArgU, OpArgK, iABC),   // GETTABUP
    opmode(0, 1, OpArgR, OpArgK, iABC),   // GETTABLE
    opmode(0, 0, OpArgK, OpArgK, iABC),   // SETTABUP
    opmode(0, 0, OpArgU, OpArgN, iABC),   // SETUPVAL
    opmode(0, 0, OpArgK, OpArgK, iABC),   // SETTABLE
    opmode(0, 1, OpArgU, OpArgU, iABC),   // NEWTABLE
    opmode(0, 1, OpArgR, OpArgK, iABC),   // SELF
    opmode(0, 1, OpArgK, OpArgK, iABC),   // ADD
    opmode(0, 1, OpArgK, OpArgK, iABC),   // SUB
    opmode(0, 1, OpArgK, OpArgK, iABC),   // MUL
    opmode(0, 1, OpArgK, OpArgK, iABC),   // DIV
    opmode(0, 1, OpArgK, OpArgK, iABC),   // MOD
    opmode(0, 1, OpArgK, OpArgK, iABC),   // POW
    opmode(0, 1, OpArgR, OpArgN, iABC),   // UNM
    opmode(0, 1, OpArgR, OpArgN, iABC),   // NOT
    opmode(0, 1, OpArgR, OpArgN, iABC),   // LEN
    opmode(0, 1, OpArgR, OpArgR, iABC),   // CONCAT
    opmode(0, 0, OpArgR, OpArgN, iAsBx),  // JMP
    opmode(1, 0, OpArgK, OpArgK, iABC),   // EQ
    opmode(1, 0, OpArgK, OpArgK, iABC),   // LT
    opmode(1, 0, OpArgK, OpArgK, iABC),   // LE
    opmode(1, 0, OpArgN, OpArgU, iABC),   // TEST
    opmode(1, 1, OpArgR, OpArgU, iABC),   // TESTSET
    opmode(0, 1, OpArgU, OpArgU, iABC),   // CALL
    opmode(0, 1, OpArgU, OpArgU, iABC),   // TAILCALL
    opmode(0, 0, OpArgU, OpArgN, iABC),   // RETURN
    opmode(0, 1, OpArgR, OpArgN, iAsBx),  // FORLOOP
    opmode(0, 1, OpArgR, OpArgN, iAsBx),  // FORPREP
    opmode(0, 0, OpArgN, OpArgU, iABC),   // TFORCALL
    opmode(0, 1, OpArgR, OpArgN, iAsBx),  // TFORLOOP
    opmode(0, 0, OpArgU, OpArgU, iABC),   // SETLIST
    opmode(0, 1, OpArgU, OpArgN, iABx),   // CLOSURE
    opmode(0, 1, OpArgU, OpArgN, iABC),   // VARARG
    opmode(0, 0, OpArgU, OpArgU, iAx),    // EXTRAARG
};
