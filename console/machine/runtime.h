#pragma once
// The runtime driver: assembles, compiles and resumes the cart program frame
// by frame. Its entry points are declared with the machine (machine.h).
#include "console/machine/machine.h"

#define ZENTO_PROGRAM_TEXT_SIZE 0x14000
// What stands between two tabs of a cart's code.
#define TAB_SEPARATOR "\n-->8\n"

extern const char *const immediate_commands[21];

// The code of the cart program that runs, as it was compiled: a cart may load
// another cart while it runs, and its error reports still quote its own lines.
// Without a compiled cart program, the loaded cart's code.
const char *zento_running_code();

int start_lua_machine();
void line_counter();

// Error reports (printed on the console): after a failed compile, with the
// cart's code and the engine's message; after a runtime error, with the
// message on top of L0's stack.
void zento_syntax_error_report(const char *code, const char *message);
void zento_runtime_error_report();
