// Cart API: buttons.
#include "console/machine/api_input.h"

#include "console/machine/api.h"
#include "console/machine/cpu.h"
#include "console/machine/machine.h"

// ---- buttons -----------------------------------------------------------------------

static int buttons(lua_State *L, const uint8_t (*state)[ZENTO_NUM_BUTTONS]) {
    int top = lua_gettop(L);
    if (top == 0) {
        int bits = 0;
        // Player p's button i lands at bit p * 8 + i, so player 1's button 2 sets bit 10, value
        // 1024. Players above 1 are left out of the mask.
        for (int p = 0; p < 2; p++)
            for (int i = 0; i < ZENTO_NUM_BUTTONS; i++)
                if (state[p][i]) bits |= 1 << (p * 8 + i);
        zn_push_int(L, bits);
        return 1;
    }
    spend_cpu(4);
    int i = clampi(zn_arg_int(L, 1), 0, ZENTO_NUM_BUTTONS - 1);
    int p = top >= 2 ? zn_arg_int(L, 2) : 0;
    // The player range is tested before the array is indexed, so an unknown player reads as false.
    lua_pushboolean(L, p >= 0 && p < ZENTO_NUM_PLAYERS && state[p][i] != 0);
    return 1;
}

int zn_btn(lua_State *L) { return buttons(L, pstate.button_state.held); }

int zn_btnp(lua_State *L) { return buttons(L, pstate.button_state.pressed); }
