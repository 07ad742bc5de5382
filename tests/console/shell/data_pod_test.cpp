// The data pod: what start-up takes from it, and what happens without it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/graphics/bitmap.h"
#include "framework/pod.h"
#include "framework/stream.h"
#include "tests/tools_required.h"

namespace {

// mkdtemp writes the name it made over the X's, so the template has to be a writable local array,
// copied into the returned string before it goes away. A failure gives "".
std::string make_temp_dir() {
    char tmpl[] = "/tmp/zn_spine_XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "";
}

// A file that cannot be opened reads as "", so the waiting loops below can poll a log that does
// not exist yet.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The item holds the bytes of the text without a closing NUL. Its position goes back to 0 after
// the write so that a reader starts at the first byte.
cbuffer *text_item(const std::string &text) {
    cbuffer *b = vorn_create_buffer((int)text.size());
    vorn_fwrite(text.data(), 1, (int)text.size(), b);
    b->pos = 0;
    return b;
}

// A pod file inside a file item, as the data pod nests its pods.
cbuffer *pod_item(cpod *inner) {
    cbuffer *b = vorn_create_buffer(0);
    vorn_save_pod_file("inner", inner, b);
    b->pos = 0;
    // The pod passed in is used up here: its contents now live in b. Add every item before the
    // call, because later additions would not be in the saved bytes, and do not touch the pod
    // afterwards.
    vorn_destroy_pod(inner);
    return b;
}

TEST(DataPod, MissingPodIsReported) {
    // Cleared first, so that the null check on data_pod below cannot depend on what an earlier
    // test left in the shared state.
    memset(&pstate, 0, sizeof pstate);
    std::string dir = make_temp_dir();
    std::string path = dir + "/data.pod";
    testing::internal::CaptureStdout();
    int r = zento_load_data_pod(path.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 1);
    EXPECT_EQ(out, "couldn't load " + path + "\n");
    EXPECT_EQ(pstate.data_pod, nullptr);
    rmdir(dir.c_str());
}

TEST(DataPod, ConsoleSlotsAreTaken) {
    memset(&pstate, 0, sizeof pstate);
    std::string dir = make_temp_dir();
    std::string path = dir + "/data.pod";

    // The four pads only push the title to index 4, where the title lookup expects it.
    cpod *gfx = vorn_create_pod(0);
    for (int i = 0; i < 4; i++) cpod_add_item(gfx, CPOD_FILE, text_item("pad"));
    cpod_add_item(gfx, CPOD_FILE, text_item("zento\n"));  // slot 4: title
    cpod *font = vorn_create_pod(0);
    cpod_add_item(font, CPOD_FILE, text_item("glyphs"));

    // The order of the items is what matters to the loader: item 0 is the boot cart, item 1 the
    // graphics pod, item 2 the font pod.
    cpod *pod = vorn_create_pod(0);
    cpod_add_item(pod, CPOD_FILE, text_item("zento cartridge\nversion 14\n__lua__\nprint(1)\n\n"));
    cpod_add_item(pod, CPOD_FILE, pod_item(gfx));
    cpod_add_item(pod, CPOD_FILE, pod_item(font));
    ASSERT_EQ(vorn_save_pod(path.c_str(), pod), 0);
    vorn_destroy_pod(pod);

    ASSERT_EQ(zento_load_data_pod(path.c_str()), 0);
    ASSERT_NE(pstate.data_pod, nullptr);
    ASSERT_NE(pstate.boot_cart, nullptr);
    EXPECT_NE(strstr(pstate.boot_cart->code, "print(1)"), nullptr) << pstate.boot_cart->code;
    ASSERT_NE(pstate.gfx_pod, nullptr);
    ASSERT_NE(pstate.font_pod, nullptr);
    // The item was stored as "zento\n"; the title comes back without the line end.
    EXPECT_STREQ(get_embedded_cart_title(), "zento");
    vorn_file *boot = (vorn_file *)cpod_get_item(pstate.data_pod, 0, CPOD_FILE);
    EXPECT_EQ(boot->pos, 0) << "the boot cart item is left rewound";

    zento_free_data_pod();
    EXPECT_EQ(pstate.data_pod, nullptr);
    // With the pods freed, the title has to read as an empty string, not as text from the old pod.
    EXPECT_STREQ(get_embedded_cart_title(), "");
    unlink(path.c_str());
    rmdir(dir.c_str());
}

// A pod that opens counts as loaded (result 0) even when its items are no use; only the pointers
// tell. Items 0 and 1 hold text of the wrong kind, and item 2 is not there at all, so the font
// slot covers an absent item too.
TEST(DataPod, DamagedItemsLeaveTheirSlotsEmpty) {
    memset(&pstate, 0, sizeof pstate);
    std::string dir = make_temp_dir();
    std::string path = dir + "/data.pod";
    cpod *pod = vorn_create_pod(0);
    cpod_add_item(pod, CPOD_FILE, text_item("not a cart"));
    cpod_add_item(pod, CPOD_FILE, text_item("not a pod"));
    ASSERT_EQ(vorn_save_pod(path.c_str(), pod), 0);
    vorn_destroy_pod(pod);

    ASSERT_EQ(zento_load_data_pod(path.c_str()), 0);
    EXPECT_EQ(pstate.boot_cart, nullptr);
    EXPECT_EQ(pstate.gfx_pod, nullptr);
    EXPECT_EQ(pstate.font_pod, nullptr);
    EXPECT_STREQ(get_embedded_cart_title(), "");
    zento_free_data_pod();
    unlink(path.c_str());
    rmdir(dir.c_str());
}

// The pods above are made by hand; this one comes from the build folder, so the item numbers and
// bitmap depths are checked against the real data.
TEST(DataPod, TheBuiltPodHoldsWhatTheConsoleTakes) {
    std::string path = std::string(ZN_BINARY_DIR) + "/data.pod";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) ZN_MISSING_TOOL("no data.pod in the build folder");
    memset(&pstate, 0, sizeof pstate);
    ASSERT_EQ(zento_load_data_pod(path.c_str()), 0);
    EXPECT_NE(pstate.boot_cart, nullptr);
    ASSERT_NE(pstate.gfx_pod, nullptr);
    EXPECT_NE(pstate.font_pod, nullptr);
    EXPECT_NE(cpod_get_item(pstate.gfx_pod, 1, CPOD_PALETTE), nullptr) << "palette";
    vorn_bitmap *icon = (vorn_bitmap *)cpod_get_item(pstate.gfx_pod, 6, CPOD_BITMAP);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->depth, 32);
    EXPECT_STREQ(get_embedded_cart_title(), "zento");
    for (int item : {212, 223, 229, 244, 245}) {
        vorn_bitmap *spr = (vorn_bitmap *)cpod_get_item(pstate.gfx_pod, item, CPOD_BITMAP);
        ASSERT_NE(spr, nullptr) << item;
        EXPECT_EQ(spr->depth, 8) << item;
    }
    zento_free_data_pod();
}

// ---- the executable -------------------------------------------------------

struct Run {
    int status = -1;
    std::string out;
};

// Starts exe with args; when stop_after_init, waits for start-up to finish
// (the log's first "<" line) and sends SIGTERM.
pid_t spawn(const std::string &exe, const std::vector<std::string> &args, const std::string &out_path) {
    // The parent returns at once with the child's pid, and the caller has to collect it with
    // wait_child.
    pid_t pid = fork();
    if (pid == 0) {
        // Reopened before execv, so the new program inherits it as its standard output. Mode "w"
        // empties the file, so runs that share one path each start with a blank one.
        FILE *o = freopen(out_path.c_str(), "w", stdout);
        (void)o;
        // The array borrows the characters of exe and args, which stay alive until execv replaces
        // the process. execv needs the null pointer at the end.
        std::vector<char *> argv;
        argv.push_back((char *)exe.c_str());
        for (const auto &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        // SDL's dummy drivers let the program start on a machine with no display or sound device.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails. _exit leaves without running the exit handlers or
        // flushing the buffers copied from the test process.
        _exit(127);
    }
    return pid;
}

// Waits for the child; gives up (and kills it) after a generous limit so a
// hang fails the test instead of stalling the suite.
int wait_child(pid_t pid) {
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child still runs. The limit is 600 polls of 50 ms,
    // about 30 seconds.
    for (int i = 0; i < 600; i++) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // SIGKILL cannot be caught, so the blocking wait that follows comes to an end. The status then
    // tells of a signal, and the callers' WIFEXITED checks fail as well.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "zento did not stop";
    return status;
}

std::string zento_exe() { return std::string(ZN_BINARY_DIR) + "/zento"; }

// A folder holding a copy of zento and, when asked, a small data pod.
struct ExeDir {
    // zento looks for data.pod beside its own executable, so a private copy lets each test decide
    // whether there is one. Pass this record by reference: a copy's destructor would delete the
    // folder while the first is still in use.
    std::string dir, exe, out;
    explicit ExeDir(bool with_pod) {
        dir = make_temp_dir();
        exe = dir + "/zento";
        out = dir + "/out.txt";
        std::ifstream src(zento_exe(), std::ios::binary);
        EXPECT_TRUE(src.good()) << "build zento first";
        std::ofstream dst(exe, std::ios::binary);
        dst << src.rdbuf();
        // Closed before the copy is run: the last bytes may still be buffered, and Linux refuses
        // to execute a file that is open for writing.
        dst.close();
        // A file made by ofstream has no execute permission.
        chmod(exe.c_str(), 0755);
        if (with_pod) {
            cpod *gfx = vorn_create_pod(0);
            cpod_add_item(gfx, CPOD_FILE, text_item("zento"));
            cpod *pod = vorn_create_pod(0);
            cpod_add_item(pod, CPOD_FILE, text_item("zento cartridge\nversion 14\n__lua__\n\n"));
            cpod_add_item(pod, CPOD_FILE, pod_item(gfx));
            // An empty pod is enough to fill the font slot.
            cpod_add_item(pod, CPOD_FILE, pod_item(vorn_create_pod(0)));
            EXPECT_EQ(vorn_save_pod((dir + "/data.pod").c_str(), pod), 0);
            vorn_destroy_pod(pod);
        }
    }
    ~ExeDir() {
        // The runs leave logs, configuration and homes in here, so the whole tree has to go, not
        // just the files made above.
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
};

TEST(Executable, MissingDataPodEndsStartUpWithAFailure) {
    ExeDir d(false);
    std::string home = d.dir + "/home";
    pid_t pid = spawn(d.exe, {"-home", home}, d.out);
    int status = wait_child(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    // The exit check alone would also accept the 127 of a failed execv; the message proves that
    // zento itself ran and missed its pod.
    EXPECT_NE(read_file(d.out).find("couldn't load " + d.dir + "/data.pod\n"), std::string::npos) << read_file(d.out);
}

TEST(Executable, ExecModeWithAMissingCartEndsWithStatusOne) {
    // The pod is present, so start-up gets past it and the failure comes from the cart.
    ExeDir d(true);
    pid_t pid = spawn(d.exe, {"-home", d.dir + "/home", "-x", "no_such_cart"}, d.out);
    int status = wait_child(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(read_file(d.out).find("could not load no_such_cart\n"), std::string::npos) << read_file(d.out);
}

TEST(Executable, StartsAndStopsCleanlyOnSignal) {
    ExeDir d(true);
    for (int sig : {SIGTERM, SIGINT}) {
        // Each signal gets a home of its own, such as home15 for SIGTERM on Linux. In a shared
        // one, the "ok" line of the first run could end the second run's wait too early.
        std::string home = d.dir + "/home" + std::to_string(sig);
        pid_t pid = spawn(d.exe, {"-home", home}, d.out);
        // Wait until the framework's start-up has finished.
        std::string log;
        for (int i = 0; i < 400; i++) {
            log = read_file(home + "/log.txt");
            if (log.find("ok\n") != std::string::npos) break;
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, sig);
        int status = wait_child(pid);
        // A signal left to its default action would kill the process and make WIFEXITED false, so
        // this shows that zento caught it and left by itself.
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig;
        EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(d.out);
        // Read again, since the copy from the waiting loop ends before the lines written at
        // shutdown.
        log = read_file(home + "/log.txt");
        EXPECT_EQ(log.rfind("vorn_init\n", 0), 0u) << log;
        EXPECT_NE(log.find("vorn_main_exit\n"), std::string::npos) << log;
        EXPECT_NE(log.find("  vorn_items_created: 0\n"), std::string::npos) << "everything made is destroyed\n" << log;
        // Start-up writes an "ok" line too, so only one at the very end counts. The size is tested
        // first because size() - 3 would wrap round on a shorter log.
        EXPECT_TRUE(log.size() >= 3 && log.compare(log.size() - 3, 3, "ok\n") == 0) << log;
        std::string config = read_file(home + "/config.txt");
        EXPECT_NE(config.find("/carts/\n"), std::string::npos) << config;
        EXPECT_NE(config.find("host_framerate_control 1\n"), std::string::npos) << config;
        struct stat st;
        EXPECT_EQ(stat((home + "/bbs/labels").c_str(), &st), 0) << "application folders are made";
    }
}

// Runs zento in home until start-up is over, then stops it with SIGTERM.
int run_and_stop(const ExeDir &d, const std::string &home) {
    // home must not hold a log.txt from an earlier run, or its "ok" line would end the wait at
    // once. The result is the raw wait status, to be read with WIFEXITED and WEXITSTATUS.
    pid_t pid = spawn(d.exe, {"-home", home}, d.out);
    for (int i = 0; i < 400; i++) {
        if (read_file(home + "/log.txt").find("ok\n") != std::string::npos) break;
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGTERM);
    return wait_child(pid);
}

TEST(Executable, ConfigFoldersAreKeptOnlyWhenTheyExist) {
    ExeDir d(true);
    std::string home = d.dir + "/home";
    std::string saves = d.dir + "/saves/";
    // Made ahead of the run so that a configuration is already there at start-up. saves/ is made
    // as well, while missing/ is deliberately not.
    mkdir(home.c_str(), 0755);
    mkdir(saves.c_str(), 0755);
    {
        // The inner block closes the file, and so writes it out, before zento starts.
        std::ofstream cfg(home + "/config.txt");
        cfg << "root_path " << d.dir << "/missing/\n"
            << "cdata_path " << saves << "\n"
            << "gif_len 20\n"
            << "button_keys 4 5 6\n";
    }
    int status = run_and_stop(d, home);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string config = read_file(home + "/config.txt");
    // The missing folder is replaced by carts/ in the home, while cdata_path, whose folder exists,
    // stays as given. The "\n" in front of each key ties the match to the start of a line.
    EXPECT_NE(config.find("\nroot_path " + home + "/carts/\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\ncdata_path " + saves + "\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\ngif_len 20\n"), std::string::npos) << config;
    // Three keys were given; the rest of the row is written back as zeros.
    EXPECT_NE(config.find("\nbutton_keys 4 5 6 0 0 0 0 0 0 0 0 0 0 \n"), std::string::npos) << config;
}

}  // namespace
