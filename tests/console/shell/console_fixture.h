#pragma once
// A machine with a screen, the console font of the built data pod, a script
// state and code tabs; printing at the console in -x mode goes to standard
// output as "** text" lines, which the tests read back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "console/carts/cart_types.h"
#include "console/machine/cpu.h"
#include "console/machine/machine.h"
#include "console/machine/runtime.h"
#include "console/shell/shell.h"
#include "engine/lua.h"
#include "framework/graphics/bitmap.h"
#include "framework/graphics/ctext.h"

class ConsoleTest : public testing::Test {
  protected:
    std::string dir;  // holds the cart folder "carts/"
    lua_State *L = nullptr;

    void SetUp() override {
        memset(&pstate, 0, sizeof pstate);
        memset(&app, 0, sizeof app);
        std::string pod = std::string(ZN_BINARY_DIR) + "/data.pod";
        ASSERT_EQ(zento_load_data_pod(pod.c_str()), 0) << "build data.pod first";
        pstate.screen = vorn_create_bitmap(128, 128, 8);
        pstate.target_fps = pstate.current_fps = 30;
        zento_create_code_tabs(65538);
        pitem = vorn_create_zento_cart();
        char tmpl[] = "/tmp/zn_console_XXXXXX";
        const char *d = mkdtemp(tmpl);
        ASSERT_NE(d, nullptr);
        dir = d;
        std::string root = dir + "/carts/";
        mkdir(root.c_str(), 0755);
        snprintf(pstate.root_path, sizeof pstate.root_path, "%s", root.c_str());
        ASSERT_EQ(start_lua_machine(), 0);
        L = L0;
    }

    void TearDown() override {
        // finish an open listing (on the screen), which closes its search
        pstate.exec_mode = 0;
        for (int i = 0; i < 10000 && pstate.ls_phase != 0; i++) {
            pstate.ls_lines_left = 1;
            zento_list_files();
        }
        zento_close_lua_state();
        vorn_destroy_zento_cart(pitem);
        pitem = nullptr;
        zento_destroy_code_tabs();
        vorn_destroy_bitmap(pstate.screen);
        pstate.screen = nullptr;
        zento_free_data_pod();
        memset(&pstate, 0, sizeof pstate);
        std::string cmd = "rm -rf '" + dir + "'";
        if (!dir.empty()) {
            EXPECT_EQ(system(cmd.c_str()), 0);
        }
    }

    // Console lines come out as "** text\n" on standard output.
    void text_mode() {
        pstate.exec_mode = 1;
        pstate.machine_mode = ZENTO_MODE_CONSOLE;
    }

    // Calls a command as the script engine would, with string arguments.
    std::string call(lua_CFunction f, std::initializer_list<const char *> args = {}, int *results = nullptr) {
        lua_settop(L, 0);
        for (const char *a : args) lua_pushstring(L, a);
        testing::internal::CaptureStdout();
        int n = f(L);
        std::string out = testing::internal::GetCapturedStdout();
        if (results) *results = n;
        return out;
    }

    void set_tab(int t, const char *text) { snprintf(pstate.code_tab[t]->text, 65538, "%s", text); }
};
