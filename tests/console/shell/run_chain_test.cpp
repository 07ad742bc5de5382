/*
 * Tests the run chain, a last-in, first-out record of carts to return to, each stored with its
 * back label and the parameter it was run with. The first two tests call the chain functions
 * directly and read the result from the globals pstate and pitem. The fixture covers the same path
 * as a player meets it: zn_load adds an entry, the pause menu offers its label, and picking it
 * loads the earlier cart. The chain outlives a single test, so each test resets it before use.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "console/shell/run_chain.h"

TEST(RunChain, GoesBackToEachCartWithItsParameter) {
    char tmpl[] = "/tmp/zn-chain-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string a = dir + "/a.zn", b = dir + "/b.zn";
    zento_cart *c = vorn_create_zento_cart();
    strcpy(c->code, "-- a\n");
    ASSERT_EQ(vorn_save_zento_cart(c, a.c_str()), 0);
    strcpy(c->code, "-- b\n");
    ASSERT_EQ(vorn_save_zento_cart(c, b.c_str()), 0);
    vorn_destroy_zento_cart(c);

    reset_run_chain();
    // The entry takes its parameter from pstate.run_param at the moment it is added, so run_param
    // has to be set before each add.
    strcpy(pstate.run_param, "level=3");
    add_run_chain_item(a.c_str(), "back to a", 0);
    strcpy(pstate.run_param, "from b");
    add_run_chain_item(b.c_str(), "back to b", 0);
    EXPECT_STREQ(get_run_chain_label(), "back to b");

    pstate.pending_command = 0;
    ASSERT_EQ(run_chain_go_back(), 0);
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_RUN);
    EXPECT_STREQ(pstate.next_run_param, "from b");
    EXPECT_EQ(pstate.hold_frames, 20);
    EXPECT_EQ(std::string(pstate.cart_file_name), b);
    // Entries come back newest first: b was added last and has just returned, so this call reaches
    // a with "level=3".
    ASSERT_EQ(run_chain_go_back(), 0);
    EXPECT_STREQ(pstate.next_run_param, "level=3");
    EXPECT_EQ(std::string(pitem->code), "-- a\n");
    EXPECT_EQ(run_chain_items, 0);
    // On an empty chain going back returns 1 and the label is a null pointer, not an empty string.
    EXPECT_EQ(run_chain_go_back(), 1);
    EXPECT_EQ(get_run_chain_label(), nullptr);
    vorn_destroy_zento_cart(pitem);
    pitem = nullptr;
    (void)system(("rm -rf '" + dir + "'").c_str());
}

TEST(RunChain, BoundsAndPending) {
    reset_run_chain();
    // One add beyond the limit leaves the count at RUN_CHAIN_MAX.
    for (int i = 0; i < RUN_CHAIN_MAX + 1; i++) add_run_chain_item("x.zn", "l", 0);
    EXPECT_EQ(run_chain_items, RUN_CHAIN_MAX);
    reset_run_chain();
    std::string long_label(100, 'q');
    add_run_chain_item("x.zn", long_label.c_str(), 1);
    EXPECT_EQ(strlen(get_run_chain_label()), 31u);
    // Confirming turns the pending entry into a lasting one, so the cancel after it removes
    // nothing. The second entry is cancelled unconfirmed, and the count goes 1, 2, 1.
    run_chain_confirm_pending();
    run_chain_cancel_pending();
    EXPECT_EQ(run_chain_items, 1);
    add_run_chain_item("y.zn", "dl", 1);
    run_chain_cancel_pending();
    EXPECT_EQ(run_chain_items, 1);
    reset_run_chain();
}

#include "console/carts/cart_files.h"
#include "console/machine/api.h"
#include "console/machine/buttons.h"
#include "console/shell/shell_ui.h"
#include "tests/console/shell/console_fixture.h"

namespace {
class RunChainMenu : public ConsoleTest {
  protected:
    void TearDown() override {
        reset_run_chain();
        ConsoleTest::TearDown();
    }
    std::string cart_file(const char *name, const char *code) {
        // The name is joined with no separator, so root_path must already end in one. Saving there
        // lets zn_load find the cart by its bare name.
        std::string p = std::string(pstate.root_path) + name;
        zento_cart *c = vorn_create_zento_cart();
        strcpy(c->code, code);
        EXPECT_EQ(vorn_save_zento_cart(c, p.c_str()), 0);
        vorn_destroy_zento_cart(c);
        return p;
    }
    // What a run does with the parameter that was asked for.
    void start_run() {
        // The copy has to come before next_run_param is emptied, or the run would start with no
        // parameter.
        memcpy(pstate.run_param, pstate.next_run_param, sizeof pstate.run_param);
        pstate.next_run_param[0] = 0;
        pstate.pending_command = ZENTO_CMD_NONE;
        pstate.cart_program_running = 1;
    }
    // Opens the pause menu and picks the entry with this label.
    bool pick(const char *label) {
        open_paused_menu();
        for (int i = 0; i < app.pause_menu_items; i++)
            if (!strcmp(paused_menu_item[i].label, label)) {
                app.pause_menu_selection = i;
                zento_button_state &bs = pstate.button_state;
                // With previous and blocked cleared, the held O button counts as a new press and
                // not as one carried over.
                memset(bs.held, 0, sizeof bs.held);
                memset(bs.previous, 0, sizeof bs.previous);
                memset(bs.blocked, 0, sizeof bs.blocked);
                bs.held[0][ZENTO_BUTTON_O] = 1;
                process_paused_keypresses();
                return true;
            }
        return false;
    }
};
}  // namespace

// A runs with its parameter and loads B with a back label; B's pause menu
// offers the way back, which runs A again with A's parameter.
TEST_F(RunChainMenu, AToBAndBackToAWithItsParameter) {
    std::string a = cart_file("a.zn", "-- cart a\n");
    std::string b = cart_file("b.zn", "-- cart b\n");
    reset_run_chain();
    ASSERT_EQ(load_working_cart(a.c_str()), 0);
    snprintf(pstate.next_run_param, sizeof pstate.next_run_param, "level=3");
    start_run();

    call(zn_load, {"b.zn", "back to a", "from a"});
    EXPECT_EQ(std::string(pstate.cart_file_name), b);
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_RUN);
    start_run();
    EXPECT_STREQ(pstate.run_param, "from a");
    ASSERT_EQ(run_chain_items, 1);

    ASSERT_TRUE(pick("back to a"));
    EXPECT_EQ(app.pause_menu_open, 0);
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_RUN);
    EXPECT_EQ(std::string(pstate.cart_file_name), a);
    EXPECT_STREQ(pitem->code, "-- cart a\n");
    EXPECT_EQ(run_chain_items, 0);
    start_run();
    EXPECT_STREQ(pstate.run_param, "level=3");
    // The only entry was used up by going back, so the menu must no longer offer the action.
    open_paused_menu();
    for (int i = 0; i < app.pause_menu_items; i++) EXPECT_NE(paused_menu_item[i].action, MENU_RUN_CHAIN_BACK);

    // a back label of one character leaves no way back
    call(zn_load, {"b.zn", "x", "p"});
    EXPECT_EQ(std::string(pstate.cart_file_name), b);
    EXPECT_EQ(run_chain_items, 0);
}
