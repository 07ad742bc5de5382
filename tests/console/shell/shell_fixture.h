#pragma once
// A machine with the built data pod, its palette and fresh bitmaps, for the
// shell's tests. Tests that need the pod skip when it has not been built.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/carts/cart_types.h"
#include "console/machine/cpu.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "console/shell/shell_ui.h"
#include "framework/config.h"
#include "framework/pod.h"
#include "framework/vorn.h"
#include "tests/tools_required.h"

namespace shell_test {

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::string temp_dir() {
    char tmpl[] = "/tmp/zn_shell_XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "";
}

inline void remove_tree(const std::string &dir) {
    if (dir.size() > 5) {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
}

inline int test_now;
inline int test_clock() { return test_now; }

inline std::string data_pod_path() { return std::string(ZN_BINARY_DIR) + "/data.pod"; }

// pstate and app zeroed, the built data pod loaded, the palette in place,
// screen and display bitmaps, live and loaded carts, desktop and home in a
// temporary folder.
class ShellTest : public ::testing::Test {
  protected:
    std::string dir;
    bool have_pod = false;

    void SetUp() override {
        memset(&pstate, 0, sizeof pstate);
        memset(&app, 0, sizeof app);
        set_default_app_config();
        dir = temp_dir();
        snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/desktop/", dir.c_str());
        snprintf(cconfig.home, sizeof cconfig.home, "%s/home/", dir.c_str());
        snprintf(pstate.root_path, sizeof pstate.root_path, "%s/carts/", dir.c_str());
        mkdir((dir + "/carts").c_str(), 0755);
        if (file_exists(data_pod_path())) have_pod = zento_load_data_pod(data_pod_path().c_str()) == 0;
        if (!vorn_palette) vorn_palette = vorn_create_palette();
        uint8_t *pal = have_pod ? (uint8_t *)cpod_get_item(pstate.gfx_pod, 1, CPOD_PALETTE) : nullptr;
        if (pal) memcpy(vorn_palette, pal, 768);
        pstate.screen = vorn_create_bitmap(128, 128, 8);
        pstate.display = vorn_create_bitmap(128, 128, 8);
        pstate.live_cart = vorn_create_zento_cart();
        pitem = vorn_create_zento_cart();
        for (int i = 0; i < 16; i++) pstate.draw_state.screen_pal[i] = i;
        test_now = 1000;
        zento_set_clock(test_clock);
    }

    void TearDown() override {
        zento_set_clock(nullptr);
        zento_free_video_clip();
        zento_close_lua_state();  // boot and run make one; the next fixture zeroes pstate
        vorn_destroy_zento_cart(pitem);
        pitem = nullptr;
        vorn_destroy_zento_cart(pstate.live_cart);
        vorn_destroy_bitmap(pstate.screen);
        vorn_destroy_bitmap(pstate.display);
        zento_free_data_pod();
        memset(&pstate, 0, sizeof pstate);
        cconfig.desktop_path[0] = 0;
        cconfig.home[0] = 0;
        remove_tree(dir);
    }

    void require_pod() {
        if (!have_pod) ZN_MISSING_TOOL("no data.pod in the build folder");
    }
};

}  // namespace shell_test
