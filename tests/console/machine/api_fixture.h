#pragma once
// A small machine for calling cart API bindings straight from script: a live
// and a loaded cart, the screen, a fresh script state with the API in it, and
// a temporary home folder for files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "console/carts/cart_types.h"
#include "console/machine/api.h"
#include "console/machine/cpu.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "engine/lauxlib.h"
#include "engine/lua.h"
#include "framework/vorn.h"
#include "sound/sound.h"

class ApiTest : public ::testing::Test {
  protected:
    std::string dir;
    char saved_home[sizeof cconfig.home];
    std::string error;

    void SetUp() override {
        zento_close_lua_state();  // a state an earlier test left open
        memset(&pstate, 0, sizeof pstate);
        memset(&app, 0, sizeof app);
        dir = std::string(ZN_BINARY_DIR) + "/api_home_" + std::to_string(getpid()) + "/";
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "cstore").c_str(), 0755);
        mkdir((dir + "cdata").c_str(), 0755);
        memcpy(saved_home, cconfig.home, sizeof saved_home);
        snprintf(cconfig.home, sizeof cconfig.home, "%s", dir.c_str());
        snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "%scdata/", dir.c_str());
        pstate.screen = vorn_create_bitmap(128, 128, 8);
        pstate.live_cart = vorn_create_zento_cart();
        pitem = vorn_create_zento_cart();
        pstate.current_fps = pstate.target_fps = 30;
        pstate.machine_mode = ZENTO_MODE_RUNNING;
        pstate.cart_program_running = 1;
        for (int i = 0; i < 16; i++) pstate.draw_state.draw_pal[i] = i;
        pstate.draw_state.draw_pal[0] = 16;
        pstate.draw_state.clip_x1 = pstate.draw_state.clip_y1 = 128;
        L0 = lua_newstate(zento_lua_alloc, nullptr);
        ASSERT_NE(nullptr, L0);
        add_c_functions(L0);
    }

    void TearDown() override {
        vorn_stop_all_sounds();
        zento_close_lua_state();
        vorn_destroy_zento_cart(pstate.live_cart);
        vorn_destroy_zento_cart(pitem);
        pitem = nullptr;
        vorn_destroy_bitmap(pstate.screen);
        memset(&pstate, 0, sizeof pstate);
        memcpy(cconfig.home, saved_home, sizeof saved_home);
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
    }

    // Runs code as the cart program does (a resume of the main thread, so
    // bindings may yield). Returns the resume status; error holds a message.
    int run(const std::string &code) {
        error.clear();
        lua_reset_call_state_zento(L0);
        lua_settop(L0, 0);
        int s = luaL_loadstring(L0, code.c_str());
        if (s != LUA_OK) {
            error = lua_tostring(L0, -1) ? lua_tostring(L0, -1) : "?";
            return s;
        }
        s = lua_resume(L0, nullptr, 0);
        if (s != LUA_OK && s != LUA_YIELD) error = lua_tostring(L0, -1) ? lua_tostring(L0, -1) : "?";
        return s;
    }

    void run_ok(const std::string &code) { ASSERT_EQ(LUA_OK, run(code)) << code << ": " << error; }

    // The global r after running code.
    int global_type(const char *name) {
        lua_getglobal(L0, name);
        int t = lua_type(L0, -1);
        lua_pop(L0, 1);
        return t;
    }
    int32_t global_raw(const char *name) {
        lua_getglobal(L0, name);
        int32_t v = (int32_t)lua_tonumber(L0, -1);
        lua_pop(L0, 1);
        return v;
    }
    std::string global_str(const char *name) {
        lua_getglobal(L0, name);
        const char *s = lua_tostring(L0, -1);
        std::string v = s ? s : "<not a string>";
        lua_pop(L0, 1);
        return v;
    }
    bool global_bool(const char *name) {
        lua_getglobal(L0, name);
        bool v = lua_toboolean(L0, -1) != 0;
        lua_pop(L0, 1);
        return v;
    }

    // Raw 16.16 value of an expression.
    int32_t raw(const std::string &expr) {
        if (run("r = " + expr) != LUA_OK) ADD_FAILURE() << expr << ": " << error;
        return global_raw("r");
    }
    std::string str(const std::string &expr) {
        if (run("r = " + expr) != LUA_OK) ADD_FAILURE() << expr << ": " << error;
        return global_str("r");
    }
    // How many values a call returns.
    int count(const std::string &call) {
        if (run("local t = {" + call + "} r = #t") != LUA_OK) ADD_FAILURE() << call << ": " << error;
        return global_raw("r") >> 16;
    }
    // Cycles a statement charges (no count hook runs here, so only native
    // charges move the frame's count).
    int cycles(const std::string &code) {
        int before = pstate.frame_cycles;
        if (run(code) != LUA_OK) ADD_FAILURE() << code << ": " << error;
        return pstate.frame_cycles - before;
    }
};

#define FIX(x) ((int32_t)((x)*65536.0))
