#pragma once
// The run chain: carts that loaded other carts, with the way back.

#define RUN_CHAIN_MAX 2047

struct run_chain_entry {
    char file[256];
    char label[32];
    char param[1025];
    int pending;
    int head;  // the data pod's head cart: going back takes it from the pod, not by its name
};
extern run_chain_entry run_chain_item[RUN_CHAIN_MAX];
extern int run_chain_items;

void add_run_chain_item(const char *file, const char *label, int pending, int head = 0);
void reset_run_chain();
void pop_run_chain();
const char *get_run_chain_label();
const char *get_run_chain_filename();
const char *get_run_chain_param_str();
void run_chain_cancel_pending();
void run_chain_confirm_pending();
// Loads the newest entry's cart and asks for its run with its parameter.
// 0 when the run was asked for, 1 when there was nothing to go back to or
// the cart did not load (the entry then stays).
int run_chain_go_back();
