#pragma once
// The cart's CPU budget and script heap accounting.
#include <stddef.h>
#include <stdint.h>

struct lua_State;
struct lua_Debug;

#define ZENTO_CYCLES_PER_SECOND 0x400000
#define ZENTO_HOOK_PERIOD 1024
#define ZENTO_HEAP_SOFT_LIMIT 0x200000
#define ZENTO_HEAP_HARD_LIMIT 0x8000000

void instruction_limiter(lua_State *L, lua_Debug *ar);
// Budget of one machine frame at the current rate.
int zento_frame_budget();
// c as a 16.16 fraction of one frame's budget at the target rate.
int cycles_2_frame_capacity(int cycles);
void spend_cpu_0(int n, int keep);
// Closes the script state (if any) and forgets its heap count.
void zento_close_lua_state();
// Gives the script allocator's kept small blocks back.
void zento_release_alloc_pool();
