// Installs of the demo carts and the preloaded games from the data pod.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "console/browser/kurio.h"
#include "console/carts/png_cart.h"
#include "console/machine/memory_map.h"
#include "tests/console/shell/shell_fixture.h"
#include "tests/framework/fw_util.h"

using namespace shell_test;

namespace {

// The browser's lists outlive a single test, so they are freed on both sides: before, so that an
// install starts without them, and after, so that nothing built here reaches the next test.
class Installs : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        kurio_free_lists();  // no browser lists left by an earlier test
    }
    void TearDown() override {
        kurio_free_lists();
        ShellTest::TearDown();
    }
};

TEST_F(Installs, DemosLandInTheCartFolderAsTheirSources) {
    require_pod();
    install_demo_carts();
    // Each installed demo must match its source byte for byte and also load as a cart.
    for (const char *name : {"bounce.zn", "tones.zn", "paint.zn"}) {
        std::string got = read_file(dir + "/carts/demos/" + name);
        EXPECT_EQ(got, read_file(std::string(ZN_SOURCE_DIR) + "/data/demos/" + name)) << name;
        zento_cart *c = vorn_load_zento_cart((dir + "/carts/demos/" + name).c_str());
        EXPECT_NE(c, nullptr) << name;
        vorn_destroy_zento_cart(c);
    }
}

// A demo install whose writes fail half way (the disk full) keeps the carts
// that were there whole and leaves no half file beside them.
TEST_F(Installs, FailedDemoInstallKeepsTheOldCarts) {
    require_pod();
    std::string folder = dir + "/carts/demos/";
    mkdir(folder.c_str(), 0755);
    const std::string old_text = "-- the old cart, whole\n";
    const char *names[] = {"bounce.zn", "tones.zn", "paint.zn"};
    // Each stream is a temporary that closes at the end of its statement, so the old carts are
    // fully on disk before the fork.
    for (const char *name : names) std::ofstream(folder + name, std::ios::binary) << old_text;
    // The install runs in a child because the file size limit applies to a whole process: it ends
    // with the child, and the test runner's own output is not cut short.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, the
        // write fails with an error instead, and the installer's own error path is what gets
        // tested.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};  // each demo cart is far larger
        setrlimit(RLIMIT_FSIZE, &lim);
        install_demo_carts();
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // runner.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    for (const char *name : names) {
        EXPECT_EQ(read_file(folder + name), old_text) << name;
        EXPECT_EQ(access((folder + name + ".tmp").c_str(), F_OK), -1) << name << ": no half file left";
    }
}

// The second install must add the block again after the first, neither replacing it nor dropping
// the duplicates.
TEST_F(Installs, GamesTwiceAppendTheFavouritesBlockTwice) {
    require_pod();
    std::string block = read_file(std::string(ZN_SOURCE_DIR) + "/data/preload/favourites.txt");
    ASSERT_FALSE(block.empty());
    install_games();
    std::string fav = dir + "/home/favourites.txt";
    EXPECT_EQ(read_file(fav), block);
    install_games();
    EXPECT_EQ(read_file(fav), block + block);
    // The carts land in the download cache under their ids.
    for (const char *id : {"31001", "31002"}) {
        const char *cache = get_bbs_cart_filename(id);
        if (!cache) continue;  // no cart browser in this build
        // rfind with position 0 can match only at the start, so this checks that the cache path
        // lies inside the test's own folder.
        EXPECT_EQ(std::string(cache).rfind(dir, 0), 0u) << cache;
        zento_cart *c = load_zento_cart_png(cache);
        EXPECT_NE(c, nullptr) << cache;
        vorn_destroy_zento_cart(c);
    }
    // Every favourite line has the six fields.
    std::istringstream lines(block);
    std::string line;
    int favourites = 0;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] == '|') {
            favourites++;
            // Each field is preceded by its own bar, so six fields mean six bars, counting the one
            // that opens the line.
            EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 6) << line;
        }
    EXPECT_EQ(favourites, 2);
}

// The favourites block is appended to "favourites.txt" in place: a FIFO
// there is refused with a line in the log instead of holding up the install.
TEST_F(Installs, FavouritesThatAreAFifoAreLeftAlone) {
    require_pod();
    std::string fav = dir + "/home/favourites.txt";
    mkdir((dir + "/home").c_str(), 0755);
    ASSERT_EQ(mkfifo(fav.c_str(), 0600), 0);
    // Opening a FIFO for writing normally waits until a reader opens it. The guarded run turns
    // such a wait into a failed check on finished instead of a hung test.
    fw_guarded g = fw_run_guarded([&] {
        // The log is sent to stderr so that the refusal can be looked for in g.err.
        vorn_state.log_file = stderr;
        install_games();
        return 0;
    });
    EXPECT_TRUE(g.finished) << "the install blocked";
    EXPECT_NE(g.err.find("not a regular file, not written: " + fav), std::string::npos) << g.err;
}

TEST_F(Installs, PreloadedCartsArePngCartsOfTheirSources) {
    require_pod();
    // Item 6 of the data pod is a file that is itself a pod, with one PNG cart per game. Positions
    // are set to 0 before each load so that reading starts at the first byte.
    vorn_file *item = (vorn_file *)cpod_get_item(pstate.data_pod, 6, CPOD_FILE);
    ASSERT_NE(item, nullptr);
    item->pos = 0;
    cpod *pod = vorn_load_pod_from_file_item(item);
    ASSERT_NE(pod, nullptr);
    int n = 0;
    for (const char *name : {"star_catcher.zn", "snake.zn"}) {
        // Items are fetched from 1 upwards, so the names in the loop must stand in the same order
        // as the carts in the inner pod.
        vorn_file *f = (vorn_file *)cpod_get_item(pod, ++n, CPOD_FILE);
        ASSERT_NE(f, nullptr) << name;
        f->pos = 0;
        zento_cart *png = load_zento_cart_png_from_file(f);
        ASSERT_NE(png, nullptr) << name << ": " << app.png_cart_error;
        zento_cart *src = vorn_load_zento_cart((std::string(ZN_SOURCE_DIR) + "/data/preload/" + name).c_str());
        ASSERT_NE(src, nullptr);
        EXPECT_STREQ(png->code, src->code) << name;
        int diff = 0;
        // The code was compared as text above; this compares the 0x4300 bytes of cart data and
        // counts the differences, so that a mismatch gives one failure with a total and not
        // thousands.
        for (int a = 0; a < 0x4300; a++) diff += zento_peek(nullptr, png, a) != zento_peek(nullptr, src, a);
        EXPECT_EQ(diff, 0) << name;
        EXPECT_EQ(png->version, 14);
        vorn_destroy_zento_cart(png);
        vorn_destroy_zento_cart(src);
        if (n == 1) {
            std::string out = dir + "/first.zn.png";
            std::ofstream(out, std::ios::binary).write((const char *)f->data, f->length);
            if (getenv("ZN_KEEP_PNG_CART")) system(("cp " + out + " " + getenv("ZN_KEEP_PNG_CART")).c_str());
        }
    }
    vorn_destroy_pod(pod);
}

TEST_F(Installs, MissingPodItemsInstallNothing) {
    require_pod();
    // With both items gone the installs must leave no trace, not even an empty demos folder or
    // favourites file.
    cpod_delete_item(pstate.data_pod, 5);
    cpod_delete_item(pstate.data_pod, 6);
    install_demo_carts();
    install_games();
    EXPECT_FALSE(file_exists(dir + "/carts/demos"));
    EXPECT_FALSE(file_exists(dir + "/home/favourites.txt"));
}

}  // namespace
