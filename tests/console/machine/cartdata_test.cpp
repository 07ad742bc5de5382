// Cart save data: id checks, the 520-byte file, load and save.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "console/machine/cartdata.h"
#include "console/machine/machine.h"

namespace {

// Gives each test an empty save folder of its own process and a machine that counts as running a
// cart. The folder is removed again in TearDown.
class CartData : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        memset(&pstate, 0, sizeof pstate);
        // The process id keeps test processes running side by side out of each other's folder. The
        // closing slash is needed because file names are appended directly.
        dir = std::string(ZN_BINARY_DIR) + "/mach_cdata_" + std::to_string(getpid()) + "/";
        mkdir(dir.c_str(), 0755);
        snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "%s", dir.c_str());
        pstate.machine_mode = ZENTO_MODE_RUNNING;
        pstate.cart_program_running = 1;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
        memset(&pstate, 0, sizeof pstate);
    }
    std::string file(const char *id) { return dir + id + ".znd.txt"; }
    std::string read_file(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write_file(const std::string &path, const std::string &text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    // Clears the stored id first, because load_cdata refuses a second call while one is set.
    int load_fresh(const char *id) {
        pstate.cart_data_id[0] = 0;
        return load_cdata(id);
    }
};

}  // namespace

TEST_F(CartData, NewIdStartsWithZeros) {
    // A leftover value, to show that loading an id without a file zeroes the data.
    pstate.save_data[5] = 99;
    EXPECT_EQ(1, load_cdata("new_cart_1"));
    EXPECT_STREQ("new_cart_1", pstate.cart_data_id);
    for (int i = 0; i < 64; i++) EXPECT_EQ(0, pstate.save_data[i]);
}

TEST_F(CartData, NotRunningOrNoId) {
    // Results of load_cdata in these tests: 0 a file was loaded, 1 there was none or no cart is
    // running, 2 the id was refused, 3 the id was null.
    EXPECT_EQ(3, load_cdata(nullptr));
    pstate.cart_program_running = 0;
    EXPECT_EQ(1, load_cdata("abc"));
    EXPECT_EQ(0, pstate.cart_data_id[0]);
    pstate.cart_program_running = 1;
    // Either condition alone is enough to stop the load: the program flag above, the machine mode
    // here.
    pstate.machine_mode = ZENTO_MODE_CONSOLE;
    EXPECT_EQ(1, load_cdata("abc"));
}

TEST_F(CartData, IdChecks) {
    struct {
        std::string id;
        const char *error;
    } cases[] = {
        {std::string(65, 'a'), "cart data id too long"},
        {"", "cart data id too long"},
        {"Abc", "cart data id: bad char"},
        {"my-cart", "cart data id: bad char"},
        {"a b", "cart data id: bad char"},
    };
    for (auto &k : cases) {
        // Reset for each case, so the message and command checked below come from this id and not
        // the one before.
        pstate.pending_command = 0;
        pstate.error_text[0] = 0;
        EXPECT_EQ(2, load_fresh(k.id.c_str())) << k.id;
        EXPECT_STREQ(k.error, pstate.error_text) << k.id;
        EXPECT_EQ(4, pstate.pending_command);
        EXPECT_EQ(0, pstate.cart_data_id[0]);
    }
    // 64 characters is the longest id accepted. It stays stored, which is what makes the following
    // call with another id fail.
    EXPECT_EQ(1, load_fresh(std::string(64, 'z').c_str()));
    pstate.error_text[0] = 0;
    EXPECT_EQ(2, load_cdata("other"));
    EXPECT_STREQ("cartdata() can only be called once", pstate.error_text);
    EXPECT_EQ(1, is_legal_cart_label_char('_'));
    EXPECT_EQ(0, is_legal_cart_label_char('Z'));
}

TEST_F(CartData, SaveWritesTheFile) {
    ASSERT_EQ(1, load_cdata("scores"));
    pstate.save_data[0] = (int)0xfffe8000;  // -1.5 in 16.16
    pstate.save_data[63] = 0x10000;
    pstate.save_data_dirty = 1;
    EXPECT_EQ(0, save_cdata());
    EXPECT_EQ(0, pstate.save_data_dirty);
    std::string text = read_file(file("scores"));
    // 64 values of 8 hex digits are 512 bytes, plus a newline after each 8 values: 512 + 8 = 520.
    ASSERT_EQ(520u, text.size());
    EXPECT_EQ("fffe8000", text.substr(0, 8));
    EXPECT_EQ(std::string("00000000", 8), text.substr(8, 8));
    EXPECT_EQ('\n', text[64]);
    // The last value starts after 7 full lines of 65 bytes and 7 values of 8: 455 + 56 = 511.
    EXPECT_EQ("00010000\n", text.substr(511));
    // No temporary file may be left beside the finished one.
    EXPECT_NE(0, access((file("scores") + ".tmp").c_str(), F_OK));

    // And back.
    memset(pstate.save_data, 0, sizeof pstate.save_data);
    EXPECT_EQ(0, load_fresh("scores"));
    EXPECT_EQ((int)0xfffe8000, pstate.save_data[0]);
    EXPECT_EQ(0x10000, pstate.save_data[63]);
}

TEST_F(CartData, LooseFilesLoad) {
    // Blanks, upper case and a short file.
    write_file(file("loose"), "0000000A 0000000b\r\nFFFFFFFF xyz 1234");
    // The letters of xyz are not hex digits and are skipped without using up a value, so 1234
    // lands in slot 3.
    EXPECT_EQ(0, load_fresh("loose"));
    EXPECT_EQ(10, pstate.save_data[0]);
    EXPECT_EQ(11, pstate.save_data[1]);
    EXPECT_EQ(-1, pstate.save_data[2]);
    EXPECT_EQ(0x1234, pstate.save_data[3]);  // a cut group reads what it has
    EXPECT_EQ(0, pstate.save_data[4]);
    // More than 512 digits: the rest is ignored.
    write_file(file("long"), std::string(600, '1'));
    EXPECT_EQ(0, load_fresh("long"));
    // 512 digits fill all 64 slots, so the last one is complete.
    EXPECT_EQ(0x11111111, pstate.save_data[63]);
}

TEST_F(CartData, SaveOnlyWhileACartRuns) {
    pstate.save_data_dirty = 1;
    EXPECT_EQ(0, save_cdata());  // no id: nothing to write
    // The dirty flag is cleared even though nothing was written.
    EXPECT_EQ(0, pstate.save_data_dirty);
    ASSERT_EQ(1, load_cdata("quiet"));
    pstate.machine_mode = ZENTO_MODE_CONSOLE;
    EXPECT_EQ(0, save_cdata());
    EXPECT_NE(0, access(file("quiet").c_str(), F_OK));
    pstate.machine_mode = ZENTO_MODE_RUNNING;
    // The folder does not exist, so the file cannot be created and the save reports 1.
    snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "/nonexistent-folder/");
    EXPECT_EQ(1, save_cdata());
}
