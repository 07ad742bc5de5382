/*
 * Gives each browser test the same starting point by resetting the globals the browser keeps
 * between tests, then undoing that in reverse. Time for the download poll comes from a counter
 * that moves when a test moves it, while the download worker itself runs in real time and is
 * waited for by sleeping. Server replies are imitated by PNG images that carry pictures and text
 * in their pixels, and a python3 process can serve such files over HTTP. A test writes its files
 * under the home folder first, then calls the browser code that reads them.
 */
#pragma once
// The browser's tests: a shell machine with fresh lists, a fake clock for
// the download poll, a palette of 16 distinct colours, and small makers of
// list images, cart files and a loopback web server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "console/browser/kurio.h"
#include "console/carts/png_cart.h"
#include "framework/image.h"
#include "framework/platform/system.h"
#include "tests/console/shell/shell_fixture.h"

// POSIX leaves this declaration to the program; posix_spawnp needs it to hand the child our
// environment.
extern char **environ;

namespace browser_test {

using namespace shell_test;

// Milliseconds. It stands still between polls, so a timeout cannot pass by itself.
inline uint32_t fake_now;
inline uint32_t fake_clock() { return fake_now; }

// Colour i of the test palette.
inline uint32_t test_rgb(int i) { return 0xFF000000u | (uint32_t)(i * 16) << 16 | (uint32_t)(255 - i * 16) << 8 | 40; }

class BrowserTest : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The palette holds three bytes an entry: red, green, blue. Colour 3 is 48, 207, 40.
        // Entries from 16 up repeat colour 0, so they add no further colour that a picture could
        // match.
        for (int i = 0; i < 256; i++) {
            uint32_t c = i < 16 ? test_rgb(i) : test_rgb(0);
            vorn_palette[i * 3] = (uint8_t)(c >> 16);
            vorn_palette[i * 3 + 1] = (uint8_t)(c >> 8);
            vorn_palette[i * 3 + 2] = (uint8_t)c;
        }
        kurio_free_lists();
        list_index = KURIO_LIST_FAV;
        cart_menu = 0;
        cart_menu_tt = 0;
        cart_launch_t = 0;
        expand_cats = 0;
        kurio_exit_menu = 0;
        snprintf(kurio_server, sizeof kurio_server, "%s", KURIO_DEFAULT_SERVER);
        fake_now = 100000;
        vorn_set_time_source(fake_clock);
        // The folder must exist before a test writes a file through home().
        mkdir((dir + "/home").c_str(), 0755);
    }

    void TearDown() override {
        // The worker has to end before the lists are freed and the clock is put back, as it may
        // still be running when a test returns early on a failed ASSERT.
        wait_for_worker();
        cancel_download(nullptr);
        kurio_free_lists();
        vorn_set_time_source(nullptr);
        ShellTest::TearDown();
    }

    std::string home(const std::string &name) { return dir + "/home/" + name; }

    // Real time: the worker runs curl. Bounded so a hung transfer fails the
    // test instead of hanging it.
    bool wait_for_worker(int seconds = 20) {
        // Fifty sleeps of 20 ms make a second, so the default 20 gives at most 1000 rounds. With
        // no download running it returns true at once.
        for (int i = 0; i < seconds * 50 && app.download_state == ZENTO_DL_RUNNING; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return app.download_state != ZENTO_DL_RUNNING;
    }

    // The poll looks at results from 500 ms after the start.
    void poll_after_wait() {
        fake_now += 600;
        update_kurio_download();
    }

    void press(int button) {
        // Clearing the previous state as well makes the button look newly pressed, not held over.
        // A negative button leaves everything up, which is how release() works.
        memset(pstate.button_state.held, 0, sizeof pstate.button_state.held);
        memset(pstate.button_state.previous, 0, sizeof pstate.button_state.previous);
        if (button >= 0) pstate.button_state.held[0][button] = 1;
    }
    void release() { press(-1); }
};

struct slot_text {
    std::string head, title, author, lid, mid;
};

// One character a pixel, its code in the green byte: "A" (65) becomes 0xFF004100. Text is cut at
// 128, the width of a slot, so it cannot run into the next one.
inline void put_line(vorn_bitmap *b, int x0, int y, const std::string &s) {
    uint32_t *row = (uint32_t *)b->rows[y];
    for (size_t i = 0; i < s.size() && i < 128; i++) row[x0 + i] = 0xFF000000u | (uint32_t)(unsigned char)s[i] << 8;
}

// A list image of the reply layout; slot i's label is filled with colour
// (i % 15) + 1 of the test palette.
inline bool write_list_image(const std::string &path, const std::vector<slot_text> &slots, int w = 1024, int h = 544) {
    vorn_bitmap *b = vorn_create_bitmap(w, h, 32);
    if (!b) return false;
    // Opaque black means green 0, so the pixels after a text line read as zero bytes and end it.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) ((uint32_t *)b->rows[y])[x] = 0xFF000000u;
    // At any other size the slots are ignored and the image stays black, which is enough for tests
    // of a wrong size.
    if (w == 1024 && h == 544) {
        for (size_t i = 0; i < slots.size() && i < 32; i++) {
            // Eight slots a row, each 128 wide and 136 high: 128 rows of label, then the text
            // rows. Slot 9 starts at x 128, y 136; four rows of slots fill the 544.
            int x0 = (int)(i % 8) * 128, y0 = (int)(i / 8) * 136;
            for (int y = 0; y < 128; y++)
                for (int x = 0; x < 128; x++) ((uint32_t *)b->rows[y0 + y])[x0 + x] = test_rgb((int)(i % 15) + 1);
            put_line(b, x0, y0 + 128, slots[i].head);
            put_line(b, x0, y0 + 129, slots[i].title);
            put_line(b, x0, y0 + 130, slots[i].author);
            put_line(b, x0, y0 + 131, slots[i].lid);
            put_line(b, x0, y0 + 132, slots[i].mid);
        }
    }
    int r = vorn_save_png(path.c_str(), b);
    vorn_destroy_bitmap(b);
    return r == 0;
}

// Id 100 gives the head "100 5100 2", the title "Cart 100" and the lid "cart_100".
inline std::vector<slot_text> numbered_slots(int n, int first_id = 100) {
    std::vector<slot_text> v;
    for (int i = 0; i < n; i++) {
        int id = first_id + i;
        v.push_back({std::to_string(id) + " " + std::to_string(id + 5000) + " 2", "Cart " + std::to_string(id), "Maker",
                     "cart_" + std::to_string(id), ""});
    }
    return v;
}

inline void write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A python3 web server on 127.0.0.1, serving one folder; stopped by its pid.
struct loopback_server {
    pid_t pid = 0;
    int port = 0;

    static bool have_python() { return system("python3 -c 'import http.server' >/dev/null 2>&1") == 0; }

    bool start(const std::string &folder) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return false;
        // The zeroed port asks the system for a free one, and getsockname tells which it gave.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(s, (sockaddr *)&a, sizeof a) != 0 || getsockname(s, (sockaddr *)&a, &len) != 0) {
            close(s);
            return false;
        }
        port = ntohs(a.sin_port);
        // Closed before the spawn so that python3 can bind the same port.
        close(s);
        std::string p = std::to_string(port);
        const char *argv[] = {"python3",   "-m",          "http.server",  p.c_str(), "--bind",
                              "127.0.0.1", "--directory", folder.c_str(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pid, "python3", &fa, nullptr, const_cast<char *const *>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        // posix_spawnp returns the error itself. The pid is not defined after a failure, so it is
        // zeroed to keep stop() from signalling a stranger.
        if (rc != 0) {
            pid = 0;
            return false;
        }
        for (int i = 0; i < 250; i++) {  // at most 5 s for it to listen
            // A fresh socket for each try, since POSIX leaves a socket's state unspecified after a
            // failed connect.
            int c = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons((uint16_t)port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = connect(c, (sockaddr *)&to, sizeof to) == 0;
            close(c);
            if (up) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        return false;
    }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port); }

    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st;
            // Reaps the child so no zombie is left. With pid back at 0, a second call, such as the
            // destructor's, does nothing.
            waitpid(pid, &st, 0);
        }
        pid = 0;
    }
    ~loopback_server() { stop(); }
};

}  // namespace browser_test
