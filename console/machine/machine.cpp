// Machine state, pending commands, reboot and the machine's random generator.
#include "console/machine/machine.h"

#include <stddef.h>
#include <string.h>

#include "console/carts/cart_types.h"
#include "console/machine/cpu.h"
#include "console/shell/shell.h"
#include "framework/fixmath.h"
#include "framework/graphics/ctext.h"
#include "engine/lua.h"

zento_machine pstate;
zento_cart *pitem;
lua_State *L0;
vorn_rng_t zento_rng;

zento_command_ops zento_command_actions = {
    run_cart, suspend_program, reboot_machine, reset_lua_machine, zento_print_col,
};

// Commands are carried out in number order, re-reading pending_command after
// every action: an action that asks for a higher command has it run in the
// same call; whatever is left is cleared at the end.
void process_command() {
    if (pstate.pending_command == ZENTO_CMD_NONE) return;
    const zento_command_ops &op = zento_command_actions;
    pstate.reset_glitch_step = 0;
    if (pstate.pending_command == ZENTO_CMD_RUN) op.run_cart();
    if (pstate.pending_command == ZENTO_CMD_STOP) op.suspend_program();
    if (pstate.pending_command == ZENTO_CMD_REBOOT) op.reboot_machine();
    if (pstate.pending_command == ZENTO_CMD_ERROR) {
        op.suspend_program();
        op.reset_lua_machine();
        op.print_col("", 6);
        op.print_col(pstate.error_text, 6);
    }
    if (pstate.pending_command == ZENTO_CMD_REBOOT_2) op.reboot_machine();
    if (pstate.pending_command == ZENTO_CMD_RESTART_LUA) op.reset_lua_machine();
    pstate.pending_command = ZENTO_CMD_NONE;
}

void zento_runtime_error(const char *text) {
    if (pstate.reset_glitch_step > 0) return;
    if (!text) text = "";
    size_t n = strnlen(text, ZENTO_ERROR_TEXT_LEN - 1);
    memcpy(pstate.error_text, text, n);
    pstate.error_text[n] = 0;
    pstate.pending_command = ZENTO_CMD_ERROR;
}

void init_editor_state() { memset(&pstate.editor_state, 0, sizeof pstate.editor_state); }

void zento_create_code_tabs(int capacity) {
    for (int i = 0; i < ZENTO_NUM_CODE_TABS; i++) {
        ctext *t = vorn_create_ctext(nullptr, capacity);
        if (t) {
            t->glyph_width = 4;
            t->line_height = 6;
        }
        pstate.code_tab[i] = t;
    }
    pstate.current_tab = pstate.code_tab[0];
    pstate.current_tab_index = 0;
}

void zento_destroy_code_tabs() {
    for (int i = 0; i < ZENTO_NUM_CODE_TABS; i++) {
        vorn_destroy_ctext(pstate.code_tab[i]);
        pstate.code_tab[i] = nullptr;
    }
    pstate.current_tab = nullptr;
}

void reboot_machine() {
    vorn_destroy_zento_cart(pstate.live_cart);
    pstate.live_cart = nullptr;
    vorn_destroy_zento_cart(pitem);
    pitem = nullptr;
    zento_destroy_code_tabs();

    // The run block: everything from its first field to the marker.
    char *from = (char *)&pstate + offsetof(zento_machine, machine_mode);
    char *to = (char *)&pstate + offsetof(zento_machine, ls_search);
    memset(from, 0, (size_t)(to - from));
    init_editor_state();
    pstate.current_tab_index = 0;
    pstate.current_folder[0] = 0;

    pstate.live_cart = vorn_create_zento_cart();
    pitem = vorn_create_zento_cart();
    zento_create_code_tabs(65535);

    boot_init();
    pstate.cart_file_name[0] = 0;
    if (pitem) hash_cart(pitem, pstate.cart_hash);
}

void reset_lua_machine() {
    zento_close_lua_state();  // the heap count goes with the state
    L0 = lua_newstate(zento_lua_alloc, nullptr);
    if (L0) add_c_functions(L0);
}

// ---- the machine's random generator --------------------------------------

uint32_t zento_rand() { return vorn_rng_step(&zento_rng); }

uint32_t zento_random(uint32_t n) { return vorn_rng_below(&zento_rng, n); }

// Unlike the framework's, this one drops its first 32 values.
void zento_srand(uint32_t seed) {
    vorn_rng_seed(&zento_rng, seed);
    for (int i = 0; i < 32; i++) vorn_rng_step(&zento_rng);
}

int fatan2(int dx, int dy) { return ftan2(dx, dy); }
