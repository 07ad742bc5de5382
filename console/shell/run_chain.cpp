// The run chain: carts that loaded other carts, with the way back.
#include "console/shell/run_chain.h"

#include <stdio.h>
#include <string.h>

#include "console/carts/cart_files.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"

// Holds a stack of carts to return to, each with the parameter that was current when it was added.
// Entries go on and come off at the end of the array, and run_chain_go_back reloads the newest.
// The getters return pointers into that entry, or null when the chain is empty, so a caller must
// copy what it needs before the slot is reused.
run_chain_entry run_chain_item[RUN_CHAIN_MAX];
int run_chain_items;

static void copy_cut(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src ? src : ""); }

void add_run_chain_item(const char *file, const char *label, int pending, int head) {
    if (run_chain_items >= RUN_CHAIN_MAX) return;
    run_chain_entry &e = run_chain_item[run_chain_items++];
    copy_cut(e.file, sizeof e.file, file);
    copy_cut(e.label, sizeof e.label, label);
    copy_cut(e.param, sizeof e.param, pstate.run_param);
    e.pending = pending;
    e.head = head;
}

void reset_run_chain() { run_chain_items = 0; }

void pop_run_chain() {
    if (run_chain_items > 0) run_chain_items--;
}

static run_chain_entry *newest() { return run_chain_items > 0 ? &run_chain_item[run_chain_items - 1] : nullptr; }

const char *get_run_chain_label() { return newest() ? newest()->label : nullptr; }
const char *get_run_chain_filename() { return newest() ? newest()->file : nullptr; }
const char *get_run_chain_param_str() { return newest() ? newest()->param : nullptr; }

void run_chain_cancel_pending() {
    // Drops the newest entry only if it was never confirmed; a confirmed one stays.
    if (newest() && newest()->pending) pop_run_chain();
}

void run_chain_confirm_pending() {
    if (newest()) newest()->pending = 0;
}

int run_chain_go_back() {
    run_chain_entry *e = newest();
    if (!e || !e->file[0]) return 1;
    // Loading comes first: on failure nothing has been requested and the entry is still there for
    // another try. An entry without a file name is refused above, even a head one.
    if ((e->head ? zento_install_head_cart() : load_working_cart(e->file)) != 0) return 1;
    pstate.pending_command = ZENTO_CMD_RUN;
    copy_cut(pstate.next_run_param, sizeof pstate.next_run_param, e->param);
    pstate.hold_frames = 20;
    pop_run_chain();
    return 0;
}
