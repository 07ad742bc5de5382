// Text listing of compiled functions for tests: one line per instruction with opcode and
// operands, then the constants, for a prototype and (optionally) its nested ones.
#pragma once

#include <string>

#include "engine/lobject.h"

// Lines: "<pc> <OPNAME> <A> <B> <C>" (iABC), "<pc> <OPNAME> <A> <Bx>" (iABx/iAsBx with sBx),
// "<pc> EXTRAARG <Ax>"; constants as "K<i> <text>" with strings quoted and numbers as raw hex.
std::string luaP_listing(const Proto *f, bool nested);
