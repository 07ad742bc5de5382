// Cart API: save data.
#include "console/machine/api_savedata.h"

#include "console/machine/api.h"
#include "console/machine/api_memory.h"
#include "console/machine/cartdata.h"
#include "console/machine/machine.h"

// ---- save data ---------------------------------------------------------------------

int zn_cartdata(lua_State *L) {
    int t = lua_type(L, 1);
    // Numbers pass as well as strings, because lua_tolstring turns them into text. Other types
    // return nothing and load nothing.
    if (t != LUA_TSTRING && t != LUA_TNUMBER) return 0;
    size_t len = 0;
    const char *id = lua_tolstring(L, 1, &len);
    lua_pushboolean(L, load_cdata_n(id, len) == 0);
    return stop_on_recorded_error(L, 1);
}

// A cart from the cart server's cache has its save data without cartdata().
static bool save_data_open() {
    return pstate.cart_data_id[0] || (pstate.published_id[0] && pstate.cart_program_running);
}

int zn_dget(lua_State *L) {
    if (!save_data_open()) {
        zento_runtime_error("** dget called before cartdata()");
        // Yielding here, with the error recorded, keeps the cart from carrying on with a value it
        // never read.
        return lua_yield(L, 0);
    }
    int i = zn_arg_int(L, 1);
    // An index outside the save slots reads as 0, while dset ignores one.
    zn_push_raw(L, i >= 0 && i < ZENTO_CDATA_VALUES ? pstate.save_data[i] : 0);
    return 1;
}

int zn_dset(lua_State *L) {
    if (!save_data_open()) {
        zento_runtime_error("** dset called before cartdata()");
        return lua_yield(L, 0);
    }
    int i = zn_arg_int(L, 1);
    if (i < 0 || i >= ZENTO_CDATA_VALUES) return 0;
    pstate.save_data[i] = zn_arg_raw(L, 2);
    // Set after each accepted write, even when the slot already held the same value.
    pstate.save_data_dirty = 1;
    return 0;
}
