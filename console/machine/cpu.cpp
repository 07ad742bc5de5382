// The cart's CPU budget (the count hook, charges and refunds) and the script state's allocator.
#include "console/machine/cpu.h"

#include <stdlib.h>
#include <string.h>

#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "engine/lcartlib.h"
#include "engine/lua.h"
#include "framework/memory_pool.h"

int zento_frame_budget() {
    int fps = pstate.current_fps > 0 ? pstate.current_fps : 30;
    return ZENTO_CYCLES_PER_SECOND / fps;
}

volatile sig_atomic_t zento_quit_request;

static bool budget_spent;            // this section's budget ran out: the program stops where it can
static bool yielded_for_collection;  // the last section ended on a yield for a collection
static int finalizer_periods = -1;   // while the console collects: hook periods left to finalizers

static bool heap_over_limit() { return pstate.draw_state.heap_count - pstate.code_charge > ZENTO_HEAP_SOFT_LIMIT; }

bool zento_cart_stopping() {
    return pstate.pending_command == ZENTO_CMD_ERROR || pstate.pending_command == ZENTO_CMD_STOP;
}

void zento_section_start() {
    budget_spent = false;
    yielded_for_collection = false;
}

bool zento_section_over() {
    return budget_spent || yielded_for_collection || zento_quit_request || zento_cart_stopping();
}


void zento_watch_finalizers(bool on) { finalizer_periods = on ? ZENTO_FINALIZER_LIMIT / ZENTO_HOOK_PERIOD : -1; }

// Finalizers run between resumes, outside any frame: they are not charged, and a
// finalizer (or a coroutine it resumes) that would run for ever fails instead.
static void watch_finalizers(lua_State *L) {
    if (finalizer_periods > 0) {
        finalizer_periods--;
        return;
    }
    finalizer_periods = 0;
    lua_pushliteral(L, "finalizers ran too long");
    lua_error(L);
}

void instruction_limiter(lua_State *L, lua_Debug *) {
    if (finalizer_periods >= 0) {
        watch_finalizers(L);
        return;
    }
    pstate.frame_cycles += ZENTO_HOOK_PERIOD;
    pstate.slice_cycles += ZENTO_HOOK_PERIOD;
    if (pstate.slice_cycles >= zento_frame_budget()) {
        pstate.slice_cycles = 0;
        pstate.yield_flag = 1;
        if (L == L0 && lua_zento_isyieldable(L)) {
            lua_yield(L, 0);
            return;
        }
        budget_spent = true;
    }
    // The budget ran out here, or in a coroutine that this thread resumed and could
    // not stop at: where native code called script code (a __pairs metamethod) the
    // program cannot yield, so it goes on, and stops at the first hook where it can.
    if (budget_spent) {
        if (lua_zento_isyieldable(L)) lua_yield(L, 0);
        return;
    }
    // Past the heap limit (the allocator brought this hook forward): stop, so that
    // the collection before the rerun frees the garbage within this frame. A quit
    // stops the program too. Both only where the program can yield.
    bool heap_over = heap_over_limit();
    if ((!heap_over && !zento_quit_request) || !lua_zento_isyieldable(L)) return;
    if (heap_over) {
        // As a budget yield: the rerun after the collection gets a frame's budget.
        pstate.slice_cycles = 0;
        yielded_for_collection = true;
    }
    lua_yield(L, 0);
}

static void hand_to_engine() {
    int k = pstate.cycle_remainder / ZENTO_HOOK_PERIOD;
    if (k > 0) {
        pstate.cycle_remainder -= k * ZENTO_HOOK_PERIOD;
        lua_spend_cpu(L0, k);
    }
}

void spend_cpu(int n) {
    if (!L0) return;
    if (n < 1) n = 1;
    app.api_cycles += n;
    pstate.cycle_remainder += n;
    pstate.frame_cycles += n;
    pstate.slice_cycles += n;
    hand_to_engine();
}

void refund_cpu(int n) {
    if (!L0) return;
    if (n > 0) app.api_cycles += n;
    pstate.cycle_remainder += n;
    pstate.frame_cycles += n;
    pstate.slice_cycles += n;
    hand_to_engine();
}

void spend_cpu_0(int n, int keep) {
    if (n < 0 && keep) return;
    if (n > 0) app.api_cycles += n;
    refund_cpu(n);
}

int cycles_2_frame_capacity(int cycles) {
    int fps = pstate.target_fps > 1 ? pstate.target_fps : 1;
    int64_t per_frame = ZENTO_CYCLES_PER_SECOND / fps;
    return (int)(((int64_t)cycles * 65536) / per_frame);
}

// Blocks come from the pooled allocator; each carries its charge in its tag.
void zento_release_alloc_pool() { vorn_pool_release(); }

// A new block's charge, from the kind the engine gives in osize.
static inline uint32_t new_block_charge(size_t osize, size_t nominal) {
    switch (osize) {
    case 0: return pstate.compile_flag ? 0 : (uint32_t)nominal;
    case 1:
    case 3:
    case 4:
    case 5:
    case 6: return (uint32_t)nominal;
    case 2: return 0;
    default: return osize >= 7 && osize <= 19 ? 32 : 0;
    }
}

// A resized block keeps being charged, at its new nominal size, or stays free of charge.
static inline uint32_t resized_charge(uint32_t old_charge, size_t nominal) {
    return old_charge ? (uint32_t)nominal : 0;
}

// All but the common new block and free (which zento_lua_alloc does itself, with no saved
// registers): the limits, resizes, new memory for a class, blocks of their own size. A
// freed block comes here uncharged already.
__attribute__((noipa)) static void *lua_alloc_rest(void *, void *ptr, size_t osize, size_t nsize, size_t nominal) {
    int &heap = pstate.draw_state.heap_count;
    if (nsize == 0) {
        vorn_pool_free(ptr, osize);
        return nullptr;
    }
    if (heap - pstate.code_charge > ZENTO_HEAP_SOFT_LIMIT) {
        pstate.rerun_flag = 1;
        // Between resumes (finalizers) no program runs that the hook could stop.
        if (L0 && finalizer_periods < 0) {
            lua_zento_soft_yield(L0);
            // a coroutine counts down on its own: its hook must come as soon
            if (zento_running_coroutine) lua_zento_hook_soon(zento_running_coroutine);
        }
        // Only a block that grows is refused: the engine counts on shrinking never failing.
        if (heap - pstate.code_charge > ZENTO_HEAP_HARD_LIMIT && (!ptr || nsize > osize)) {
            pstate.out_of_memory = 1;
            return nullptr;
        }
    }
    uint32_t charge;
    void *block;
    if (ptr) {
        uint32_t old_charge = vorn_pool_header_of(ptr)->tag;
        block = vorn_pool_resize(ptr, osize, nsize);
        if (!block) return nullptr;  // the old block stays as it was
        heap -= (int)old_charge;
        charge = resized_charge(old_charge, nominal);
    } else {
        block = vorn_pool_alloc(nsize);
        if (!block) return nullptr;
        charge = new_block_charge(osize, nominal);
    }
    heap += (int)charge;
    vorn_pool_header_of(block)->tag = charge;
    return block;
}

void *zento_lua_alloc(void *ud, void *ptr, size_t osize, size_t nsize, size_t nominal) {
    int &heap = pstate.draw_state.heap_count;
    if (nsize == 0) {
        if (!ptr) return nullptr;
        heap -= (int)vorn_pool_header_of(ptr)->tag;
        if (vorn_pool_give(ptr, osize)) return nullptr;
    } else if (!ptr && heap - pstate.code_charge <= ZENTO_HEAP_SOFT_LIMIT) {
        uint32_t charge = new_block_charge(osize, nominal);
        void *block = vorn_pool_take(nsize, charge);
        if (block) {
            heap += (int)charge;
            return block;
        }
    } else if (ptr && heap - pstate.code_charge <= ZENTO_HEAP_SOFT_LIMIT && vorn_pool_stays(ptr, osize, nsize)) {
        vorn_pool_header *h = vorn_pool_header_of(ptr);  // a resize within its block: lua_alloc_rest's steps
        uint32_t charge = resized_charge(h->tag, nominal);
        heap += (int)charge - (int)h->tag;
        h->tag = charge;
        return ptr;
    }
    return lua_alloc_rest(ud, ptr, osize, nsize, nominal);
}

void zento_close_lua_state() {
    if (L0) {
        zento_watch_finalizers(true);  // the last finalizers run now
        lua_close(L0);
        zento_watch_finalizers(false);
    }
    L0 = nullptr;
    pstate.draw_state.heap_count = 0;
    zento_release_alloc_pool();
}
