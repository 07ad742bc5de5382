/*
 * Runs the console without a window for tests, on a fake clock and in a temporary home directory.
 * A start function boots the framework and loads a cart, harness_frames then advances time and
 * runs update and draw, and the remaining helpers read back pixels, memory, Lua globals, save data
 * and printed text. The hooks and console state are global, so one harness runs at a time, and
 * harness_stop ends it.
 */
#include "tests/console/harness.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/carts/cart_files.h"
#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "console/machine/memory_map.h"
#include "console/shell/shell.h"
#include "framework/graphics/bitmap.h"
#include "framework/main.h"
#include "engine/lua.h"

static cart_harness *current;
static int fake_clock() { return current ? current->clock_ms : 0; }
static void observe_print(const char *text, int) {
    if (current) current->printed.push_back(text);
}

static bool start_machine(cart_harness &h) {
    char tmpl[] = "/tmp/zn-harness-XXXXXX";
    h.home = mkdtemp(tmpl);
    // Set before the hooks are installed, because the callbacks take no context argument and find
    // their harness through this pointer.
    current = &h;
    h.clock_ms = 1000;
    zento_set_clock(fake_clock);
    zento_set_print_observer(observe_print);
    std::string home = h.home + "/";
    // Static, like argv below, because vorn_argv keeps pointing at them after this function
    // returns. Each start refreshes argv[2], since assigning the string may move its buffer.
    static std::string home_arg;
    home_arg = home;
    static const char *argv[] = {"zento", "-home", nullptr, "-headless", "1", nullptr};
    argv[2] = home_arg.c_str();
    // the framework reads its options from the kept argument list
    vorn_argc = 5;
    vorn_argv = (char **)argv;
    if (vorn_main_init(5, (char **)argv) != 0) return false;
    // no boot animation: straight to the console
    pstate.machine_mode = ZENTO_MODE_CONSOLE;
    h.started = true;
    return true;
}

bool harness_start(cart_harness &h, const std::string &cart_path) {
    if (!start_machine(h)) return false;
    if (load_working_cart(cart_path.c_str()) != 0) return false;
    pstate.pending_command = ZENTO_CMD_RUN;
    zento_reset_frame_clock();
    return true;
}

bool harness_start_code(cart_harness &h, const std::string &code) {
    if (!start_machine(h)) return false;
    std::string path = h.home + "/carts/test.zn";
    zento_cart *c = vorn_create_zento_cart();
    // Code longer than the buffer is cut to ZENTO_CODE_BUFFER_SIZE - 1 characters plus the
    // terminator.
    snprintf(c->code, ZENTO_CODE_BUFFER_SIZE, "%s", code.c_str());
    int failed = vorn_save_zento_cart(c, path.c_str());
    vorn_destroy_zento_cart(c);
    if (failed || load_working_cart(path.c_str()) != 0) return false;
    pstate.pending_command = ZENTO_CMD_RUN;
    zento_reset_frame_clock();
    return true;
}

bool harness_start_head(cart_harness &h) {
    if (!start_machine(h)) return false;
    boot_embedded_cart();
    zento_reset_frame_clock();
    // Unlike the other starts, this one doesn't queue the run command itself; it succeeds if
    // booting the embedded cart left one pending.
    return pstate.pending_command == ZENTO_CMD_RUN;
}

void harness_frames(cart_harness &h, int frames) {
    for (int i = 0; i < frames; i++) {
        int fps = pstate.current_fps > 0 ? pstate.current_fps : 30;
        if (vorn_state.paused || app.pause_menu_open || pstate.machine_mode != ZENTO_MODE_RUNNING) fps = 30;
        int ms = 1000 / fps;
        h.clock_ms += ms;
        // owe exactly one frame after this pass's step
        app.frame_accumulator = 0x10000 - fps * (int)(((int64_t)ms * 65536) / 1000);
        vorn_main_update();
        vorn_main_draw();
    }
}

void harness_stop(cart_harness &h) {
    // False when init failed; the shutdown calls are then skipped, but the hooks and home
    // directory are still cleaned up.
    if (h.started) {
        vorn_main_exit();
        vorn_exit();
    }
    h.started = false;
    zento_set_clock(nullptr);
    zento_set_print_observer(nullptr);
    current = nullptr;
    if (!h.home.empty()) (void)system(("rm -rf '" + h.home + "'").c_str());
}

// Keeps the low four bits, so 0x87 reads as 7; -1 means there is no screen. Coordinates aren't
// range-checked.
int harness_pixel(int x, int y) { return pstate.screen ? pstate.screen->rows[y][x] & 15 : -1; }
int harness_peek(int addr) { return zento_peek(&pstate, pstate.live_cart, addr); }
std::string harness_path(const char *name) { return std::string(ZN_SOURCE_DIR) + "/tests/carts/" + name; }

std::string harness_save_data(const char *id) {
    std::string path = std::string(pstate.cdata_path) + id + ".znd.txt";
    std::string text;
    // A file that can't be opened yields an empty string, the same as an empty file.
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
    }
    return text;
}

int32_t harness_global_raw(const char *name) {
    if (!L0) return 0;
    lua_getglobal(L0, name);
    int32_t v = (int32_t)lua_tonumber(L0, -1);
    lua_pop(L0, 1);
    return v;
}

int harness_global_type(const char *name) {
    // LUA_TNONE means no Lua state, while an unset global gives LUA_TNIL.
    if (!L0) return LUA_TNONE;
    lua_getglobal(L0, name);
    int t = lua_type(L0, -1);
    lua_pop(L0, 1);
    return t;
}

bool harness_printed(const cart_harness &h, const std::string &text) {
    // Each print is searched separately, so text split across two prints isn't found.
    for (auto &p : h.printed)
        if (p.find(text) != std::string::npos) return true;
    return false;
}
