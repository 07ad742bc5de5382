#pragma once
// The cart's CPU budget and script heap accounting.
#include <signal.h>
#include <stddef.h>
#include <stdint.h>

struct lua_State;
struct lua_Debug;

#define ZENTO_CYCLES_PER_SECOND 0x400000
#define ZENTO_HOOK_PERIOD 1024
#define ZENTO_HEAP_SOFT_LIMIT 0x200000
#define ZENTO_HEAP_HARD_LIMIT 0x8000000

// Finalizers may run this many instructions in the collections before one resume
// (or when a state closes): four seconds of the machine's work, whatever the frame's
// budget. Past it the running finalizer fails with "finalizers ran too long".
#define ZENTO_FINALIZER_LIMIT (4 * ZENTO_CYCLES_PER_SECOND)

// The count hook of the cart's program, also run in place of hooks while finalizers
// run (the engine's zento_finalizer_hook).
void instruction_limiter(lua_State *L, lua_Debug *ar);
// Set by the quit signals: the program stops at its next count hook, so the pass
// that ends the program comes at once.
extern volatile sig_atomic_t zento_quit_request;
// Before a resume: clears what the last section's yields left.
void zento_section_start();
// The resume must end where the program now is: the frame's budget ran out (in a
// coroutine, or where the program could not yield), a coroutine stopped for a collection, the cart was stopped, or a quit
// was asked for. coresume then stops its resumer too.
bool zento_section_over();
// A recorded error or stop() waits for the next pass: the program must not go on.
bool zento_cart_stopping();
// On while the console collects between resumes or closes a state: finalizers then
// share ZENTO_FINALIZER_LIMIT instructions.
void zento_watch_finalizers(bool on);
// Budget of one machine frame at the current rate.
int zento_frame_budget();
// c as a 16.16 fraction of one frame's budget at the target rate.
int cycles_2_frame_capacity(int cycles);
// The cost of a cart API call: at least one cycle, counted as the API's and added to
// the frame's and the slice's cycles; whole hook periods go on to the engine's count,
// so the budget check comes at the next count hook, not inside the call. Nothing
// without a program state.
void spend_cpu(int cycles);
// As spend_cpu, without the minimum: a negative count gives cycles back (a call that
// charged ahead for work it did not do); only a positive one counts as the API's.
void refund_cpu(int cycles);
void spend_cpu_0(int n, int keep);
// Closes the script state (if any) and forgets its heap count.
void zento_close_lua_state();
// Gives the script allocator's kept small blocks back.
void zento_release_alloc_pool();
