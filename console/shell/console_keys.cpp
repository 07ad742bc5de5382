// The console screen once a cart has stopped (its error report, or what its
// last frame left) and once the browser was left for it. There is no typed
// command line, so these keys are the way on: Ctrl+R runs the cart again
// from its file, Escape or the pause button goes back.
#include <stdio.h>
#include <string.h>

#include "console/browser/kurio.h"
#include "console/carts/cart_files.h"
#include "console/carts/cstore.h"
#include "console/machine/buttons.h"
#include "console/machine/machine.h"
#include "console/shell/run_chain.h"
#include "console/shell/shell.h"
#include "console/shell/shell_ui.h"
#include "framework/platform/input.h"
#include "framework/vorn.h"

enum { KEY_ESCAPE = 41, CHAR_ESCAPE = 27, CODE_CONTROL = -5 };

int last_quick_reload_ms;
static int have_reloaded;

// A cart of the in-memory files (the head cart of the data pod) has no file
// of its own: its bare name may be a file in the working folder, which is no
// change to it.
static int loaded_from_memory() {
    const char *name = pstate.cart_file_name;
    return zento_loaded_cart_is_head() || (name[0] && !strchr(name, '/') && get_embedded_cart_hash_for_filename(name));
}

int zento_quick_reload() {
    int now = zento_clock();
    if (pstate.reset_glitch_step != 0 || (have_reloaded && now - last_quick_reload_ms <= 500)) return 0;
    if (!loaded_from_memory()) do_quick_load();
    pstate.reset_glitch_step = 1;
    last_quick_reload_ms = now;
    have_reloaded = 1;
    return 1;
}

int zento_stopped_cart_keys() {
    int ctrl = vorn_get_key_state(CODE_CONTROL) != 0;
    // Escape comes through the typed queue as well as the key table: the queue
    // keeps a press that went down and up between two machine frames.
    int escape = vorn_get_key_state(KEY_ESCAPE) == 3;
    while (vorn_keypressed()) {
        int c = vorn_readkey();
        if (c == CHAR_ESCAPE)
            escape = 1;
        else if (ctrl && c == 'r' && zento_quick_reload())
            break;
    }
    while (vorn_keypressed()) vorn_readkey();
    // The press is used up: it opens no pause menu in the cart it leads to.
    if (escape) vorn_block_key(KEY_ESCAPE);
    return escape;
}

void zento_console_left_browser() { app.console_from_kurio = 1; }

void zento_console_go_back() {
    block_buttons();
    if (run_chain_items > 0) {
        char name[256];
        snprintf(name, sizeof name, "%s", get_run_chain_filename() ? get_run_chain_filename() : "");
        if (run_chain_go_back() == 0) return;
        // A way back that does not load is dropped, so the next one is tried.
        char text[300];  // the bar keeps 255 characters of it
        snprintf(text, sizeof text, "could not load %s", name);
        show_message(text, 1500);
        pop_run_chain();
        if (run_chain_items > 0) return;  // the next press tries the next one
    }
    zento_run_head_cart();
}

void zento_console_update() {
    zento_machine &m = pstate;
    if (m.machine_mode != ZENTO_MODE_CONSOLE || m.sub_screen != ZENTO_SUB_NONE) return;
    if (m.exec_mode || m.pending_command != ZENTO_CMD_NONE || m.reset_glitch_step > 0) return;
    int arriving = m.frame_counter != app.console_seen_frame + 1;
    app.console_seen_frame = m.frame_counter;
    if (arriving) {
        // A button held as the cart stopped is not a press on this screen.
        block_buttons();
        return;
    }
    if (app.console_from_kurio) {
        // No cart stopped here: only the way back to the browser.
        int escape = vorn_get_key_state(KEY_ESCAPE) == 3;
        while (vorn_keypressed())
            if (vorn_readkey() == CHAR_ESCAPE) escape = 1;
        if (escape) vorn_block_key(KEY_ESCAPE);
        if (escape || button_pressed(ZENTO_BUTTON_PAUSE, 0)) {
            app.console_from_kurio = 0;
            kurio_enter();
            m.sub_screen = ZENTO_SUB_KURIO;
            block_buttons();
        }
        return;
    }
    int escape = zento_stopped_cart_keys();
    if (m.reset_glitch_step > 0) return;  // Ctrl+R: the cart runs again
    if (escape || button_pressed(ZENTO_BUTTON_PAUSE, 0)) zento_console_go_back();
}
