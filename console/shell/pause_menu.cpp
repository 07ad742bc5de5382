// The pause menu and the keys read while a cart runs.
#include <stdio.h>
#include <string.h>

#include "console/carts/cart_files.h"
#include "console/machine/buttons.h"
#include "console/machine/draw.h"
#include "console/machine/machine.h"
#include "console/machine/memory_map.h"
#include "console/shell/run_chain.h"
#include "console/shell/shell.h"
#include "console/shell/shell_ui.h"
#include "framework/memory.h"
#include "framework/pod.h"
#include "framework/vorn.h"

// Builds, steers and draws the pause menu, and reads the typed shortcuts and the pause button of a
// running cart. process_running_keypresses ends by checking the pause button, which may open the
// menu; from then on process_paused_keypresses moves the selection and hands the chosen entry's
// action to act_on_entry. The entries are a list in paused_menu_item, with their count, the
// selection and the open flag in app, and the list is rebuilt at each opening.
paused_menu_entry paused_menu_item[PAUSED_MENU_MAX];

enum { GFX_MENU_POINTER = 245 };

void add_paused_menu_item(const char *label, int action) {
    // A full table drops the entry without notice.
    if (app.pause_menu_items >= PAUSED_MENU_MAX) return;
    paused_menu_entry &e = paused_menu_item[app.pause_menu_items++];
    memset(e.label, 0, sizeof e.label);
    if (label) strncpy(e.label, label, PAUSED_MENU_LABEL);
    e.action = action;
}

void build_paused_menu() {
    app.pause_menu_items = 0;
    add_paused_menu_item("continue", MENU_CONTINUE);
    // The action carries the cart's own slot number, not the row in the menu: with only slots 1
    // and 3 labelled, the rows act as MENU_CART_ITEM + 1 and + 3.
    for (int i = 1; i <= 5; i++)
        if (pstate.menu_item_label[i][0]) add_paused_menu_item(pstate.menu_item_label[i], MENU_CART_ITEM + i);
    add_paused_menu_item("reset cart", MENU_RESET_CART);
    if (run_chain_items > 0) add_paused_menu_item(get_run_chain_label(), MENU_RUN_CHAIN_BACK);
    add_paused_menu_item("quit", MENU_QUIT);
    if (pstate.sub_screen == ZENTO_SUB_KURIO) add_paused_menu_item("exit to kurio", MENU_EXIT_TO_KURIO);
}

void open_paused_menu() {
    app.pause_menu_open = 1;
    app.pause_menu_selection = 0;
    build_paused_menu();
}

// Player 0's pause button while a cart program runs with the menu closed.
static void pause_button_rule() {
    zento_machine &m = pstate;
    if (!m.cart_program_running || app.pause_menu_open) return;
    if (!m.button_state.held[0][ZENTO_BUTTON_PAUSE]) return;
    // A 1 at this address lets the cart keep one press for itself. It is set back to 0 here, so
    // the next press opens the menu unless the cart writes it again.
    if (zento_peek(&m, m.live_cart, 0x5F30) == 1) {
        zento_poke(&m, m.live_cart, 0x5F30, 0);
        m.button_state.held[0][ZENTO_BUTTON_PAUSE] = 0;
        m.button_state.blocked[0][ZENTO_BUTTON_PAUSE] = 1;
        return;
    }
    block_buttons();
    open_paused_menu();
}

static void act_on_entry(int action) {
    zento_machine &m = pstate;
    // Cart entries only raise a flag for their slot, 1 to 5, and close the menu; the cart's own
    // code is not called from here.
    if (action > MENU_CART_ITEM && action <= MENU_CART_ITEM + 5) {
        m.menu_item_picked[action - MENU_CART_ITEM] = 1;
        app.pause_menu_open = 0;
        return;
    }
    switch (action) {
    case MENU_CONTINUE: app.pause_menu_open = 0; break;
    case MENU_RESET_CART:
        app.pause_menu_open = 0;
        m.reset_glitch_step = 1;
        break;
    case MENU_EXIT_TO_KURIO:
        app.pause_menu_open = 0;
        m.pending_command = ZENTO_CMD_STOP;
        app.kurio_finished_notice = 2;
        break;
    case MENU_RUN_CHAIN_BACK: {
        const char *file = get_run_chain_filename();
        if (!file || !file[0]) break;  // nothing to go back to: the menu stays
        char name[256];
        // file points into the chain's newest entry, so the name is copied before the load and
        // stays usable for the message whatever happens to the chain.
        snprintf(name, sizeof name, "%s", file);
        if (run_chain_go_back() == 0) {
            app.pause_menu_open = 0;
        } else {
            // The way back failed: say so rather than run the current cart again.
            char text[300];  // the bar keeps 255 characters of it
            snprintf(text, sizeof text, "could not load %s", name);
            show_message(text, 1500);
        }
        break;
    }
    case MENU_QUIT: vorn_quit = 1; break;
    default: break;
    }
}

void process_paused_keypresses() {
    int n = app.pause_menu_items;
    if (n > 0) {
        if (button_pressed(ZENTO_BUTTON_UP, 0)) app.pause_menu_selection--;
        if (button_pressed(ZENTO_BUTTON_DOWN, 0)) app.pause_menu_selection++;
        // Wraps at both ends. C's remainder keeps the sign, hence the added n: with 4 entries, -1
        // gives -1, then 3, the last row.
        app.pause_menu_selection = ((app.pause_menu_selection % n) + n) % n;
    } else {
        app.pause_menu_selection = 0;
    }
    zento_button_state &bs = pstate.button_state;
    if (button_pressed(ZENTO_BUTTON_O, 0) || button_pressed(ZENTO_BUTTON_X, 0) ||
        button_pressed(ZENTO_BUTTON_PAUSE, 0)) {
        // All three buttons are taken whichever was pressed, and before the entry acts, so the
        // press that picks an entry is not left held when the menu closes.
        static const int take[3] = {ZENTO_BUTTON_O, ZENTO_BUTTON_X, ZENTO_BUTTON_PAUSE};
        for (int b : take) {
            bs.held[0][b] = 0;
            bs.blocked[0][b] = 1;
        }
        if (n > 0) act_on_entry(paused_menu_item[app.pause_menu_selection].action);
    }
    if (!vorn_state.paused && !app.pause_menu_open) block_buttons();
}

void process_running_keypresses() {
    // Ctrl is read once for the whole queue; without it the typed keys are still removed, but do
    // nothing.
    int ctrl = vorn_get_key_state(-5) != 0;
    while (vorn_keypressed()) {
        int c = vorn_readkey();
        if (!ctrl) continue;
        if (c == 'r') {
            // Once a reload has started, the keys still queued were meant for the old run and are
            // thrown away. A refused reload goes on with the next key.
            if (zento_quick_reload()) {
                while (vorn_keypressed()) vorn_readkey();
                break;
            }
        } else if (c == 's') {
            do_quick_save();
        } else if (c == 'v') {
            char *text = vorn_get_clipboard_text();
            if (text) {
                // app owns the clipboard text: the old one is freed only when a new one has
                // arrived, so a failed read keeps the last text.
                vorn_free(app.clipboard_text);
                app.clipboard_text = text;
            }
        }
    }
    pause_button_rule();
}

void draw_paused_menu(vorn_bitmap *target) {
    if (!vorn_bitmap_has_pixels(target)) return;
    int n = app.pause_menu_items;
    // Half the frame's height, at 8 rows an entry plus a margin, centred on row 64. Three entries
    // give h = 16, a frame from row 48 to 80 and entries at 53, 61 and 69.
    int h = (n + 1) * 4;
    draw_tinted_rect_adaptive(target, 23, 63 - h, 105, h + 65, 1);
    vorn_rect(target, 24, 64 - h, 104, h + 64, 7);
    vorn_bitmap *pointer = (vorn_bitmap *)cpod_get_item(pstate.gfx_pod, GFX_MENU_POINTER, CPOD_BITMAP);
    for (int i = 0; i < n; i++) {
        int y = 69 - h + 8 * i;
        int selected = i == app.pause_menu_selection;
        vorn_draw_text_ex(target, paused_menu_item[i].label, pstate.font_pod, selected ? 35 : 34, y + 1, VORN_TEXT_COL,
                          7);
        if (selected && pointer) vorn_draw_sprite(pointer, target, 0, 0, 25, y, 7, 7);
    }
}
