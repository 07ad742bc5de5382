// The bundle exporter: parameters, refusals that leave nothing behind, the
// three bundles and their data pod, the icon, its shadow and its two file
// forms, and the icon written into the Windows player.
#include <gtest/gtest.h>
#include <lodepng.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console/carts/cart_types.h"
#include "console/carts/image32k.h"
#include "console/machine/machine.h"
#include "console/shell/exporter.h"
#include "console/shell/shell.h"
#include "framework/graphics/bitmap.h"
#include "framework/graphics/palette.h"
#include "framework/pod.h"
#include "framework/stream.h"
#include "tests/tools_required.h"

namespace fs = std::filesystem;

namespace {

// Checks the bundle export by running it on a small machine built in a temporary folder and
// reading back the files, modes, pixels and printed lines. Console output reaches this list
// through observe, which has to be installed as the print observer, and tests clear the list
// before a run whose messages they look at. The Export fixture supplies the pods, the loaded cart
// and the carts folder, and its tests then call export_bin and inspect the folder. Two of them
// also start the exported Linux player as a child process and judge it by its log and saved data.
// The icon, file and parameter functions are called directly, without the fixture.
std::vector<std::pair<std::string, int>> printed;
void observe(const char *text, int colour) { printed.push_back({text, colour}); }

// The text has to match a whole printed entry, including a trailing newline; a negative colour
// accepts any colour.
bool was_printed(const std::string &text, int colour = -1) {
    for (auto &p : printed)
        if (p.first == text && (colour < 0 || p.second == colour)) return true;
    return false;
}

std::string all_printed() {
    std::string s;
    // The brackets keep entries apart, so an empty line or a stray newline shows in a failure
    // message.
    for (auto &p : printed) s += "[" + p.first + "]";
    return s;
}

// A file that cannot be opened reads as an empty string. run_bundle relies on this while it polls
// for files the player has not written yet.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

cbuffer *bytes_item(const std::string &bytes) {
    cbuffer *b = vorn_create_buffer((int)bytes.size());
    vorn_fwrite(bytes.data(), 1, (int)bytes.size(), b);
    // Writing leaves the position at the end; rewinding lets a reader start at the first byte.
    b->pos = 0;
    return b;
}

// Takes over inner: it is written into the buffer and then destroyed, so callers must not use it
// afterwards.
cbuffer *pod_item(cpod *inner) {
    cbuffer *b = vorn_create_buffer(0);
    vorn_save_pod_file("", inner, b);
    b->pos = 0;
    vorn_destroy_pod(inner);
    return b;
}

// The byte run by which inject_windows_icon finds the placeholder; a player without it is refused.
const uint8_t icon_marker[16] = {0xE8, 0xF1, 0xFF, 0xFF, 0xE8, 0xF1, 0xFF, 0xFF,
                                 0x9C, 0x76, 0x83, 0xFF, 0x9C, 0x76, 0x83, 0xFF};
const int marker_at = 20000;

// A stand-in Windows player with the placeholder icon's pixels at marker_at.
std::string windows_player() {
    // A uniform filler makes any byte written outside the icon area stand out.
    std::string exe(100000, 'w');
    memcpy(&exe[marker_at], icon_marker, 16);
    return exe;
}

// Palette entry i is (i * 16, 255 - i * 16, i).
uint32_t colour_of(int i) {
    // Packed with alpha on top, then red, green and blue, and has to agree with the palette made
    // in SetUp. Entry 2 is red 32, green 223, blue 2: 0xFF20DF02.
    return 0xFF000000u | (uint32_t)(i * 16) << 16 | (uint32_t)(255 - i * 16) << 8 | (uint32_t)i;
}

// A machine with a small data pod of its own: boot cart, system graphics
// (palette and title), font, and the runtime pod in item 7; a loaded cart
// with a label.
class Export : public ::testing::Test {
  protected:
    // carts ends in a slash, because file names are appended to it directly.
    std::string dir, carts;

    void SetUp() override {
        // set_runtime destroys whatever data_pod it finds, so a leftover pointer here would be
        // freed again.
        memset(&pstate, 0, sizeof pstate);
        printed.clear();
        zento_set_print_observer(observe);
        // mkdtemp writes the final name into its argument, which therefore has to be a writable
        // array and not a literal.
        char tmpl[] = "/tmp/zn_export_XXXXXX";
        dir = mkdtemp(tmpl);
        carts = dir + "/carts/";
        fs::create_directories(carts);
        snprintf(pstate.root_path, sizeof pstate.root_path, "%s", carts.c_str());
        // The palette is global, made once and kept for the tests that follow; TearDown leaves it
        // alone.
        if (!vorn_palette) vorn_palette = vorn_create_palette();

        pstate.boot_cart = vorn_create_zento_cart();
        strcpy(pstate.boot_cart->code, "-- boot\n");
        pstate.gfx_pod = vorn_create_pod(0);
        // Items are found by their position, so the filler texts matter: they put the palette in
        // slot 1 and the title in slot 4, and show later whether the other slots survived.
        cpod_add_item(pstate.gfx_pod, CPOD_FILE, bytes_item("zero"));
        rgb_palette *pal = vorn_create_palette();
        for (int i = 0; i < 16; i++) {
            pal[3 * i] = (uint8_t)(i * 16);
            pal[3 * i + 1] = (uint8_t)(255 - i * 16);
            pal[3 * i + 2] = (uint8_t)i;
        }
        cpod_add_item(pstate.gfx_pod, CPOD_PALETTE, pal);
        cpod_add_item(pstate.gfx_pod, CPOD_FILE, bytes_item("two"));
        cpod_add_item(pstate.gfx_pod, CPOD_FILE, bytes_item("three"));
        cpod_add_item(pstate.gfx_pod, CPOD_FILE, bytes_item("zento"));
        cpod_add_item(pstate.gfx_pod, CPOD_FILE, bytes_item("five"));
        pstate.font_pod = vorn_create_pod(0);
        cpod_add_item(pstate.font_pod, CPOD_FILE, bytes_item("glyphs"));
        // In order: Windows player, Windows SDL2 library, Linux player, macOS player, macOS SDL2
        // framework. The exporter's messages number them the same way.
        set_runtime({windows_player(), "dll", "#!linux player", "mac player", "framework"});

        pitem = vorn_create_zento_cart();
        strcpy(pitem->code, "print('loaded cart')\n");
        // The label is what the icon comes from when no -i is given, so it must not be blank. Its
        // colour changes every 8 pixels across and down: pixel (20, 0) is 20 / 8 = 2.
        pitem->label = vorn_create_bitmap(128, 128, 8);
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) pitem->label->rows[y][x] = (uint8_t)((x / 8 + y / 8) & 15);
        // The exporter names the loaded cart in the data pod after this file, as game.zn.
        snprintf(pstate.cart_file_name, sizeof pstate.cart_file_name, "%sgame.zn", carts.c_str());
    }

    void TearDown() override {
        zento_set_print_observer(nullptr);
        vorn_destroy_zento_cart(pitem);
        pitem = nullptr;
        // Tests may have replaced these since SetUp, so what is destroyed is what pstate holds
        // now.
        vorn_destroy_zento_cart(pstate.boot_cart);
        vorn_destroy_pod(pstate.gfx_pod);
        vorn_destroy_pod(pstate.font_pod);
        vorn_destroy_pod(pstate.data_pod);
        memset(&pstate, 0, sizeof pstate);
        fs::remove_all(dir);
    }

    // Data pod items 0..6 empty, item 7 a runtime pod of these items (an
    // empty text leaves an empty item; fewer texts leave slots out).
    void set_runtime(const std::vector<std::string> &items) {
        vorn_destroy_pod(pstate.data_pod);
        pstate.data_pod = vorn_create_pod(0);
        // Seven fillers put the runtime pod at index 7, where the exporter looks for it.
        for (int i = 0; i < 7; i++) cpod_add_item(pstate.data_pod, CPOD_FILE, bytes_item(""));
        cpod *runtime = vorn_create_pod(0);
        for (auto &s : items) cpod_add_item(runtime, CPOD_FILE, bytes_item(s));
        cpod_add_item(pstate.data_pod, CPOD_FILE, pod_item(runtime));
    }

    void write_cart(const std::string &name, const std::string &code) {
        zento_cart *c = vorn_create_zento_cart();
        snprintf(c->code, ZENTO_CODE_BUFFER_SIZE, "%s", code.c_str());
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(vorn_save_zento_cart(c, (carts + name).c_str()), 0);
        vorn_destroy_zento_cart(c);
    }

    // Lists paths, not contents, and starts at dir rather than carts, so a file that escapes the
    // carts folder through .. is seen too.
    std::set<std::string> tree() {
        std::set<std::string> all;
        for (auto &e : fs::recursive_directory_iterator(dir)) all.insert(e.path().string());
        return all;
    }
};

// ---- parameters -----------------------------------------------------------

TEST(ExportParameters, NamesAndOptionsSplitAtSpacesAndCommas) {
    // Commas and spaces are interchangeable and runs of them count as one. Numeric values are
    // indexed by the option's letter, whereas -p takes text: it lands in p_text and options['p']
    // only becomes 0.
    ASSERT_EQ(extract_parameters("game.bin,-i 3  -s,2 extra.zn -c 0 -p hello"), 0);
    EXPECT_EQ(param_list0.count, 2);
    EXPECT_STREQ(param_list0.names[0], "game.bin");
    EXPECT_STREQ(param_list0.names[1], "extra.zn");
    EXPECT_EQ(param_list0.options['i'], 3);
    EXPECT_EQ(param_list0.options['s'], 2);
    EXPECT_EQ(param_list0.options['c'], 0);
    EXPECT_EQ(param_list0.options['p'], 0);
    EXPECT_STREQ(param_list0.p_text, "hello");
    EXPECT_EQ(param_list0.options['x'], -1) << "absent options read -1";

    ASSERT_EQ(extract_parameters("g -c -1"), 0) << "a negative value is a value, not an option";
    // This equals the reading of an absent option, so -c -1 has the same effect on the list as no
    // -c.
    EXPECT_EQ(param_list0.options['c'], -1);

    std::string many;
    for (int i = 0; i < 40; i++) many += "c" + std::to_string(i) + " ";
    // Surplus names are dropped without an error.
    ASSERT_EQ(extract_parameters(many.c_str()), 0);
    EXPECT_EQ(param_list0.count, 31) << "at most 31 names are kept";
}

TEST(ExportParameters, BadArguments) {
    zento_set_print_observer(observe);
    std::string overlong(1100, 'n');
    // In turn: an unknown letter, a dash with no letter, two letters after one dash, an option
    // without its value, and an argument of 1100 characters.
    for (const char *text : {"game -X 1", "game - 1", "game -ab 1", "game -i", overlong.c_str()}) {
        printed.clear();
        EXPECT_EQ(extract_parameters(text), 1) << text;
        EXPECT_TRUE(was_printed("bad argument")) << text << all_printed();
    }
    zento_set_print_observer(nullptr);
}

// ---- refusals -------------------------------------------------------------

TEST_F(Export, RefusalsWriteNothing) {
    write_cart("big.zn", [] {
        std::string code;
        // Pseudo-random letters hardly compress, so the code outgrows the cart's block on export
        // although the cart file itself can be saved. The fixed seed gives the same text on every
        // run.
        uint32_t r = 12345;
        for (int i = 0; i < 60000; i++) {
            r = r * 1103515245u + 12345u;
            code += (char)('a' + (r >> 16) % 26);
            if (i % 70 == 69) code += '\n';
        }
        return code;
    }());
    write_cart("small.zn", "print(2)\n");
    // Taken after the input carts are written, so any difference later comes from the export.
    const std::set<std::string> before = tree();

    struct Case {
        const char *text;
        std::vector<std::string> expected;  // printed lines, in order, among others
        int missing_item = -1;              // runtime pod item left empty
        bool no_label = false;
    } cases[] = {
        {"", {"no output file"}},
        {"-i 2", {"no output file"}},
        {"game", {"no icon found", "please capture a label or use -i"}, -1, true},
        {"a b c d e f g h i j k l m n o p q", {"too many carts! max: 16"}},
        {"../up", {"bad output name: ../up"}},
        {"sub/game", {"bad output name: sub/game"}},
        {"..", {"bad output name: .."}},
        {"data.pod.bin", {"bad output name: data.pod.bin"}},
        {"game", {"export: runtime pod item 2 missing (linux player)"}, 2},
        {"game", {"export: runtime pod item 4 missing (macos SDL2 framework)"}, 4},
        {"game", {"export: runtime pod item 1 missing (windows SDL2 library)"}, 1},
        {"game", {"export: runtime pod item 3 missing (macos player)"}, 3},
        {"game small.zn nothere.zn", {"exporting 3 carts\n", "game.bin", "** nothere.zn not found"}},
        {"game ../carts/small.zn", {"bad cart name: ../carts/small.zn"}},
        {"game /etc/passwd", {"bad cart name: /etc/passwd"}},
        {"game small.zn big.zn", {"failed: code block too large", "  (cart #3)\n"}},
    };
    // Cart counts include the loaded one. The letters a to q are one output name and 16 further
    // carts, which makes 17 and passes the limit; in the last case small.zn is cart 2 and big.zn
    // is cart 3.
    for (const Case &c : cases) {
        printed.clear();
        std::vector<std::string> runtime = {windows_player(), "dll", "linux", "mac", "framework"};
        if (c.missing_item >= 0) runtime[c.missing_item] = "";
        set_runtime(runtime);
        vorn_bitmap *label = pitem->label;
        // The label is only set aside: the cart owns it, so it goes back before any check or
        // TearDown can run.
        if (c.no_label) pitem->label = nullptr;
        EXPECT_EQ(export_bin(c.text), 1) << c.text;
        pitem->label = label;
        // The position carries over from one expected line to the next, which is what checks their
        // order; other lines may stand between them.
        size_t at = 0;
        for (const std::string &line : c.expected) {
            while (at < printed.size() && printed[at].first != line) at++;
            EXPECT_LT(at, printed.size()) << c.text << ": " << line << " in " << all_printed();
        }
        // Not even an output folder may appear, also when the failure comes late, as with the
        // third cart being too large.
        EXPECT_EQ(tree(), before) << c.text;
    }
    // Colours of the messages that carry one.
    printed.clear();
    export_bin("game nothere.zn");
    EXPECT_TRUE(was_printed("game.bin", 12)) << all_printed();
    EXPECT_TRUE(was_printed("** nothere.zn not found", 6)) << all_printed();
}

TEST_F(Export, NoRuntimePodIsACleanRefusal) {
    vorn_destroy_pod(pstate.data_pod);
    pstate.data_pod = vorn_create_pod(0);
    // Only items 0 to 6 exist, so slot 7 is absent altogether rather than present and empty.
    for (int i = 0; i < 7; i++) cpod_add_item(pstate.data_pod, CPOD_FILE, bytes_item(""));
    const std::set<std::string> before = tree();
    EXPECT_EQ(export_bin("game"), 1);
    EXPECT_TRUE(was_printed("export: runtime pod not found (data pod item 7)")) << all_printed();
    EXPECT_EQ(tree(), before);
}

TEST_F(Export, BlankLabelCountsAsNone) {
    // The bitmap stays attached to the cart, so the exporter has to look at its pixels and not
    // just at the pointer.
    vorn_clear_bitmap(pitem->label);
    EXPECT_EQ(export_bin("game"), 1);
    EXPECT_TRUE(was_printed("no icon found"));
    // Sprite 0 is a real choice: only -1 means that -i was not given.
    printed.clear();
    EXPECT_EQ(export_bin("game -i 0"), 0) << all_printed() << ": a sprite icon needs no label";
}

// ---- the bundles ----------------------------------------------------------

TEST_F(Export, ThreeBundlesBesideTheirDataPod) {
    fs::create_directories(carts + "games");
    // Both the output name and the further cart names are taken relative to the current folder, so
    // other.zn is found in games/ and the bundle is written there.
    snprintf(pstate.current_folder, sizeof pstate.current_folder, "games/");
    write_cart("games/other.zn", "print('other')\n");
    // The ampersand needs escaping in XML but not in a path, and the given .bin is not added a
    // second time or used in the player names.
    ASSERT_EQ(export_bin("My&Game.bin other.zn"), 0) << all_printed();
    EXPECT_TRUE(was_printed("exporting 2 carts\n"));
    EXPECT_TRUE(was_printed("games/My&Game.bin", 12)) << all_printed();
    for (const char *f : {"windows", "linux", "My&Game.app"}) EXPECT_TRUE(was_printed(f, 14)) << f;

    const std::string out = carts + "games/My&Game.bin/";
    const std::string app = out + "My&Game.app/Contents/";
    // A mode of -1 means that the file has to exist but its permissions are not compared.
    struct Expect {
        std::string path;
        int mode;
    } files[] = {
        {out + "windows/data.pod", 0644},
        {out + "windows/My&Game.exe", 0775},
        {out + "windows/SDL2.dll", 0644},
        {out + "linux/data.pod", 0644},
        {out + "linux/My&Game", 0775},
        {out + "linux/My&Game.png", -1},
        {app + "MacOS/data.pod", 0644},
        {app + "MacOS/My&Game", 0775},
        {app + "Resources/My&Game.icns", 0644},
        {app + "Frameworks/SDL2.framework/Versions/A/SDL2", 0644},
        {app + "Info.plist", 0644},
    };
    for (auto &f : files) {
        struct stat st;
        ASSERT_EQ(stat(f.path.c_str(), &st), 0) << f.path;
        if (f.mode >= 0) {
            // The comparison is exact, so the exporter cannot leave the mode to file creation: a
            // common umask of 022 would turn 0775 into 0755.
            EXPECT_EQ(st.st_mode & 0777, (unsigned)f.mode) << f.path;
        }
    }
    int entries = 0;
    for (auto &e : fs::recursive_directory_iterator(out)) {
        entries++;
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
    // The folders are windows, linux, the .app, Contents, MacOS, Resources, Frameworks,
    // SDL2.framework, Versions and A; the .bin folder itself is not listed by the iterator.
    EXPECT_EQ(entries, 11 + 10) << "eleven files and the ten folders that hold them";

    EXPECT_EQ(read_file(out + "linux/My&Game"), "#!linux player");
    EXPECT_EQ(read_file(app + "MacOS/My&Game"), "mac player");
    EXPECT_EQ(read_file(out + "windows/SDL2.dll"), "dll");
    EXPECT_EQ(read_file(app + "Frameworks/SDL2.framework/Versions/A/SDL2"), "framework");
    std::string pod_bytes = read_file(out + "linux/data.pod");
    EXPECT_EQ(read_file(out + "windows/data.pod"), pod_bytes);
    EXPECT_EQ(read_file(app + "MacOS/data.pod"), pod_bytes);
    EXPECT_EQ(read_file(app + "Resources/My&Game.icns").size(), (size_t)EXPORT_ICNS_LENGTH);

    std::string plist = read_file(app + "Info.plist");
    EXPECT_NE(plist.find("<key>CFBundleExecutable</key>\n\t<string>My&amp;Game</string>"), std::string::npos) << plist;
    EXPECT_NE(plist.find("<string>My&amp;Game.icns</string>"), std::string::npos);
    EXPECT_NE(plist.find("<string>com.zento_author.My&amp;Game</string>"), std::string::npos);
    EXPECT_NE(plist.find("<key>LSMinimumSystemVersion</key>\n\t<string>10.5</string>"), std::string::npos);
    // The escaped form reads My&amp;Game, so this sequence can only come from a raw name.
    EXPECT_EQ(plist.find("My&G"), std::string::npos) << "the name is escaped everywhere";

    unsigned w = 0, h = 0;
    unsigned char *rgba = nullptr;
    ASSERT_EQ(lodepng_decode32_file(&rgba, &w, &h, (out + "linux/My&Game.png").c_str()), 0u);
    EXPECT_EQ(w, 128u);
    EXPECT_EQ(h, 128u);
    // Label pixel (20, 0) is colour 2, opaque.
    uint32_t c = colour_of(2);
    // lodepng returns bytes in the order red, green, blue, alpha, while colour_of holds red in
    // bits 16 to 23.
    EXPECT_EQ(rgba[4 * 20 + 0], (c >> 16) & 255);
    EXPECT_EQ(rgba[4 * 20 + 1], (c >> 8) & 255);
    EXPECT_EQ(rgba[4 * 20 + 3], 255);
    free(rgba);

    // The data pod: boot cart, titled graphics, font, the loaded cart under
    // its file name, the further cart under its given name.
    cpod *pod = vorn_load_pod((out + "linux/data.pod").c_str());
    ASSERT_NE(pod, nullptr);
    // Boot cart, graphics, font and two carts.
    EXPECT_EQ(pod->count, 5);
    vorn_file *boot = (vorn_file *)cpod_get_item(pod, 0, CPOD_FILE);
    ASSERT_NE(boot, nullptr);
    zento_cart *bc = vorn_load_zento_cart_from_file(boot);
    ASSERT_NE(bc, nullptr);
    EXPECT_STREQ(bc->code, "-- boot\n");
    vorn_destroy_zento_cart(bc);
    // The graphics are a pod stored inside a file item, loaded as a pod of its own that has to be
    // destroyed separately.
    cpod *gfx = vorn_load_pod_from_file_item((vorn_file *)cpod_get_item(pod, 1, CPOD_FILE));
    ASSERT_NE(gfx, nullptr);
    vorn_file *title = (vorn_file *)cpod_get_item(gfx, 4, CPOD_FILE);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(std::string((char *)title->data, title->length), "My&Game");
    uint8_t *pal = (uint8_t *)cpod_get_item(gfx, 1, CPOD_PALETTE);
    ASSERT_NE(pal, nullptr);
    // The red of entry 5 is 5 * 16 = 80, so the palette came through both layers of packing.
    EXPECT_EQ(pal[3 * 5], 80);
    vorn_file *five = (vorn_file *)cpod_get_item(gfx, 5, CPOD_FILE);
    ASSERT_NE(five, nullptr) << "the other items stay in their slots";
    EXPECT_EQ(std::string((char *)five->data, five->length), "five");
    vorn_destroy_pod(gfx);
    cpod *font = vorn_load_pod_from_file_item((vorn_file *)cpod_get_item(pod, 2, CPOD_FILE));
    ASSERT_NE(font, nullptr);
    vorn_destroy_pod(font);
    const char *codes[] = {"print('loaded cart')", "print('other')"};
    const char *names[] = {"game.zn", "other.zn"};
    for (int i = 0; i < 2; i++) {
        // Carts begin at item 3, with the loaded one first.
        vorn_file *item = (vorn_file *)cpod_get_item(pod, 3 + i, CPOD_FILE);
        ASSERT_NE(item, nullptr);
        EXPECT_STREQ(item->name, names[i]);
        // load_zento_cart_32k is given only a pointer, so the length has to be checked before the
        // call.
        ASSERT_EQ(item->length, CART_32K_SIZE);
        zento_cart *cart = vorn_create_zento_cart();
        ASSERT_EQ(load_zento_cart_32k(cart, item->data), 0);
        EXPECT_NE(strstr(cart->code, codes[i]), nullptr) << cart->code;
        vorn_destroy_zento_cart(cart);
    }
    vorn_destroy_pod(pod);

    // The live system graphics keep their own title.
    vorn_file *live = (vorn_file *)cpod_get_item(pstate.gfx_pod, 4, CPOD_FILE);
    EXPECT_EQ(std::string((char *)live->data, live->length), "zento");

    // A second export replaces the first in place.
    set_runtime({windows_player(), "dll2", "linux2", "mac2", "fw2"});
    // Without .bin the name leads to the same folder, and the changed runtime texts tell new files
    // from old ones.
    ASSERT_EQ(export_bin("My&Game"), 0) << all_printed();
    EXPECT_EQ(read_file(out + "linux/My&Game"), "linux2");
}

// What a Linux bundle's player did, run with its own home folder until its
// cart had saved or a time ran out.
struct player_run {
    bool mounted = false;
    int status = 0;
    std::string log, out, saves;
};

// Runs the player; the cart mounts the embedded cart `embedded` and saves
// into "exported" (its first frames run before the player is stopped).
player_run run_bundle(const std::string &player, const std::string &dir, const std::string &embedded) {
    player_run r;
    // The log and the saves go below the test's own folder, which TearDown removes.
    const std::string home = dir + "/home", out = dir + "/player_out.txt";
    pid_t pid = fork();
    // The child leaves through _exit, so a failed start does not run the test program's exit
    // handlers or flush its copied output buffers. 126 stands for the redirect, 127 for the start.
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout)) _exit(126);
        // The dummy drivers let the player run without a display or a sound device; they are set
        // in the child only.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(player.c_str(), player.c_str(), "-home", home.c_str(), (char *)nullptr);
        _exit(127);
    }
    if (pid <= 0) return r;
    // Waits at most 600 * 50 ms, about 30 seconds, for the mount line.
    for (int i = 0; i < 600 && !r.mounted; i++) {
        r.log = read_file(home + "/log.txt");
        // The space after the name ends it, so a longer name that begins the same way does not
        // match.
        r.mounted = r.log.find("@ mount_embedded_cart: " + embedded + " ") != std::string::npos;
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            // waitpid has already collected the child here. With pid at -1 the later steps neither
            // wait for it nor signal a process that is gone.
            pid = -1;
            break;
        }
        if (!r.mounted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Seeing the mount line does not mean that the cart has run, so allow about 10 seconds more
    // for its save file to fill.
    for (int i = 0; i < 200 && r.mounted && pid > 0; i++) {
        if (!read_file(home + "/cdata/exported.znd.txt").empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid > 0) {
        // The callers expect a normal exit with status 0, so the player has to turn this signal
        // into an orderly end.
        kill(pid, SIGTERM);
        for (int i = 0; i < 400 && waitpid(pid, &r.status, WNOHANG) != pid; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!WIFEXITED(r.status)) {
            kill(pid, SIGKILL);
            waitpid(pid, &r.status, 0);
        }
    }
    // Read again after the stop, because the copy from the polling loop lacks whatever was logged
    // later.
    r.log = read_file(home + "/log.txt");
    r.out = read_file(out);
    r.saves = read_file(home + "/cdata/exported.znd.txt");
    return r;
}

// The Linux bundle with this system's own program as its player: the player
// finds the data pod beside it, mounts both carts and runs the loaded one.
TEST_F(Export, LinuxBundleRunsWithThisProgramAsItsPlayer) {
    const std::string zento = std::string(ZN_BINARY_DIR) + "/zento";
    std::string program = read_file(zento);
    if (program.empty()) ZN_MISSING_TOOL("no zento in the build folder");
    set_runtime({windows_player(), "dll", program, "mac", "framework"});
    // The name given to cartdata decides the save file that run_bundle watches, exported.znd.txt.
    strcpy(pitem->code, "cartdata(\"exported\")\ndset(0, 42)\nfunction _update() end\n");
    write_cart("other.zn", "print('other')\n");
    ASSERT_EQ(export_bin("runs other.zn"), 0) << all_printed();

    // Waits for the further cart, which comes after the loaded one in the data pod; the line for
    // game.zn is looked up afterwards.
    player_run r = run_bundle(carts + "runs.bin/linux/runs", dir, "other.zn");
    ASSERT_TRUE(r.mounted) << r.log << r.out;
    EXPECT_NE(r.log.find("@ mount_embedded_cart: game.zn "), std::string::npos) << r.log;
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
    // rfind with position 0 tests for a prefix. 42 is 0x2a, and the save keeps the whole part in
    // the upper 16 bits: 002a0000.
    EXPECT_EQ(r.saves.rfind("002a0000", 0), 0u) << "the loaded cart ran: " << r.saves;
}

// A runtime pod without the players of a platform: that bundle is left out,
// the others are made.
TEST_F(Export, PlatformsWithoutAPlayerAreLeftOut) {
    // Items 0 and 1 are present but empty, while 3 and 4 do not exist at all; both count as
    // absent. A platform is left out only when both its items are absent: with just one of the
    // pair missing, the export is refused.
    set_runtime({"", "", "#!linux player"});
    ASSERT_EQ(export_bin("game"), 0) << all_printed();
    EXPECT_TRUE(was_printed("no windows player here: windows left out")) << all_printed();
    EXPECT_TRUE(was_printed("no macos player here: macos left out")) << all_printed();
    EXPECT_TRUE(was_printed("linux", 14));
    EXPECT_FALSE(was_printed("windows", 14));
    const std::string out = carts + "game.bin/";
    EXPECT_EQ(read_file(out + "linux/game"), "#!linux player");
    EXPECT_FALSE(fs::exists(out + "windows"));
    EXPECT_FALSE(fs::exists(out + "game.app"));

    printed.clear();
    // Now the Windows pair is complete and only the macOS items are absent.
    set_runtime({windows_player(), "dll", "#!linux player"});
    // Clears away the first export, so that the folder checks below see only the second.
    fs::remove_all(out);
    ASSERT_EQ(export_bin("game"), 0) << all_printed();
    EXPECT_TRUE(fs::exists(out + "windows/game.exe"));
    EXPECT_FALSE(fs::exists(out + "game.app"));
    EXPECT_FALSE(was_printed("no windows player here: windows left out")) << all_printed();
}

// The data pod this build makes carries the exporter's runtime pod: an
// export from it gives a Linux bundle whose player runs the exported cart.
TEST_F(Export, BundleFromTheBuiltDataPodRunsItsCart) {
    const std::string pod = std::string(ZN_BINARY_DIR) + "/data.pod";
    const std::string program = read_file(std::string(ZN_BINARY_DIR) + "/zento");
    ASSERT_FALSE(program.empty()) << "no zento in the build folder";
    // The hand-made machine from SetUp makes way for the built one.
    vorn_destroy_zento_cart(pstate.boot_cart);
    vorn_destroy_pod(pstate.gfx_pod);
    vorn_destroy_pod(pstate.font_pod);
    vorn_destroy_pod(pstate.data_pod);
    // If loading fails, the ASSERT below returns early and TearDown runs on these pointers, which
    // must not be the freed ones.
    pstate.boot_cart = nullptr;
    pstate.gfx_pod = pstate.font_pod = pstate.data_pod = nullptr;
    ASSERT_EQ(zento_load_data_pod(pod.c_str()), 0);

    strcpy(pitem->code, "cartdata(\"exported\")\ndset(0, 42)\nfunction _update() end\n");
    write_cart("other.zn", "print('other')\n");
    ASSERT_EQ(export_bin("real other.zn"), 0) << all_printed();
    const std::string player = carts + "real.bin/linux/real";
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole programs.
    EXPECT_TRUE(read_file(player) == program) << "the Linux player is this build's program";
    struct stat st;
    ASSERT_EQ(stat(player.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
    EXPECT_TRUE(fs::exists(carts + "real.bin/linux/real.png"));

    player_run r = run_bundle(player, dir, "other.zn");
    ASSERT_TRUE(r.mounted) << r.log << r.out;
    EXPECT_NE(r.log.find("@ mount_embedded_cart: game.zn "), std::string::npos) << r.log;
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
    EXPECT_EQ(r.saves.rfind("002a0000", 0), 0u) << "the exported cart ran: " << r.saves;
}

// ---- the icon -------------------------------------------------------------

// The Windows player's icon area as exported: rows bottom up, BGRA.
uint32_t exe_pixel(const std::string &exe, int x, int y) {
    // Row 0 of the picture is stored last: pixel (0, 127) is at 5368, the start of the area, and
    // pixel (0, 0) is at 5368 + 127 * 512 = 70392. With blue as the first byte, the packed result
    // has the same layout as colour_of.
    size_t at = (size_t)(marker_at - 14632) + ((size_t)(127 - y) * 128 + x) * 4;
    const uint8_t *p = (const uint8_t *)exe.data() + at;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

TEST_F(Export, SpriteIconsAreScaledToTheirSize) {
    // Sprite 17 (8, 8) and its right and lower neighbours: colour 9, one
    // pixel colour 3 that -c makes transparent.
    for (int y = 8; y < 48; y++)
        for (int x = 8; x < 48; x++) pitem->gfx->rows[y][x] = 9;
    pitem->gfx->rows[8][8] = 3;
    // The scale is a whole number and the square is centred. One sprite is 8 * 14 = 112 pixels,
    // leaving (128 - 112) / 2 = 8 on each side; five sprites are 40 * 3 = 120, leaving 4.
    struct Case {
        const char *text;
        int from, to;  // the icon's opaque square
        int cell;      // icon pixels per sheet pixel
    } cases[] = {
        {"g -i 17 -c 3", 8, 120, 14},      // one sprite: 112 at 8
        {"g -i 17 -s 2 -c 3", 8, 120, 7},  // 112 at 8
        {"g -i 17 -s 4 -c 3", 0, 128, 4},  // 128 at 0
        {"g -i 17 -s 5 -c 3", 4, 124, 3},  // 120 at 4 (40 pixels, three each)
    };
    for (const Case &c : cases) {
        printed.clear();
        ASSERT_EQ(export_bin(c.text), 0) << c.text << all_printed();
        std::string exe = read_file(carts + "g.bin/windows/g.exe");
        ASSERT_EQ(exe.size(), 100000u);
        // One cell to the right of the transparent pixel, so the sprite's colour has to start
        // exactly here.
        EXPECT_EQ(exe_pixel(exe, c.from + c.cell, c.from), colour_of(9)) << c.text;
        EXPECT_EQ(exe_pixel(exe, c.to - 1, c.to - 1), colour_of(9)) << c.text;
        // The transparent pixel: no colour, at most a shadow's alpha.
        uint32_t t = exe_pixel(exe, c.from, c.from);
        EXPECT_EQ(t & 0xFFFFFF, 0u) << c.text;
        EXPECT_LE(t >> 24, 80u) << c.text;
        // A square from 0 has no column to its left. Elsewhere only the colour is compared,
        // because the shadow reaches a few pixels to the left and may leave alpha there.
        if (c.from > 0) {
            EXPECT_EQ(exe_pixel(exe, c.from - 1, c.to - 1) & 0xFFFFFF, 0u) << c.text;
        }
        // What lies before the icon area is the player's own.
        EXPECT_EQ(exe[marker_at - 14633], 'w');
        EXPECT_EQ(exe[marker_at - 14632 + 65536], 'w');
    }
    // Sprites at the sheet's edge read nothing past it.
    ASSERT_EQ(export_bin("g -i 255 -s 16"), 0) << all_printed();
}

TEST(ExportIcon, ShadowFallsDownAndRightOfOpaquePixels) {
    vorn_bitmap *icon = vorn_create_bitmap(128, 128, 32);
    ((uint32_t *)icon->rows[64])[64] = 0xFF123456;
    generate_shadow(icon);
    auto px = [&](int x, int y) { return ((uint32_t *)icon->rows[y])[x]; };
    // The sum of all weights in an 11 by 11 square, each 2048 / distance squared in whole numbers,
    // with max avoiding a division by zero at the centre. It comes to 30660, and a single opaque
    // pixel gives alpha 80 * weight / 30660.
    int total = 0;
    for (int dy = -5; dy <= 5; dy++)
        for (int dx = -5; dx <= 5; dx++) total += 2048 / std::max(dx * dx + dy * dy, 1);
    EXPECT_EQ(px(64, 64), 0xFF123456u) << "opaque pixels stay";
    // 80 * 2048 / 30660 is 5 after truncation.
    EXPECT_EQ(px(66, 66), (uint32_t)(80 * 2048 / total) << 24) << "strongest two pixels down and right";
    EXPECT_EQ(px(67, 66), (uint32_t)(80 * 2048 / total) << 24);  // distance 1 weighs as much as 0
    // Two pixels from the shadow's centre the weight is 2048 / 4 = 512, which leaves an alpha of
    // 1.
    EXPECT_EQ(px(68, 66), (uint32_t)(80 * 512 / total) << 24);
    EXPECT_EQ(px(61, 61), (uint32_t)(80 * (2048 / 50) / total) << 24) << "the far corner";
    // The centre at 66 with a reach of 5 covers 61 to 71 both ways; these three points lie just
    // outside.
    EXPECT_EQ(px(60, 64), 0u);
    EXPECT_EQ(px(72, 66), 0u);
    EXPECT_EQ(px(66, 60), 0u);
    vorn_destroy_bitmap(icon);

    // A full icon casts no shadow; an empty one gets none.
    icon = vorn_create_bitmap(128, 128, 32);
    generate_shadow(icon);
    EXPECT_EQ(((uint32_t *)icon->rows[100])[100], 0u);
    vorn_destroy_bitmap(icon);
}

TEST(ExportIcon, IcnsLayout) {
    vorn_bitmap *icon = vorn_create_bitmap(128, 128, 32);
    ((uint32_t *)icon->rows[0])[0] = 0xFF112233;
    ((uint32_t *)icon->rows[127])[127] = 0x01445566;
    cbuffer *b = vorn_create_buffer(0);
    write_icns(icon, b);
    ASSERT_EQ(b->length, EXPORT_ICNS_LENGTH);
    const uint8_t *d = b->data;
    auto be32 = [&](int at) { return (uint32_t)d[at] << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3]; };
    EXPECT_EQ(std::string((const char *)d, 4), "icns");
    // The 8 bytes of file header plus the two blocks, 49548 + 16392. Each length includes its own
    // 8-byte header.
    EXPECT_EQ(be32(4), 65948u);
    EXPECT_EQ(std::string((const char *)d + 8, 4), "it32");
    // 8 bytes of header, 4 zero bytes and three colour planes of 16512 bytes.
    EXPECT_EQ(be32(12), 49548u);
    EXPECT_EQ(be32(16), 0u);
    // Each of the 128 rows is a control byte of 127, announcing 128 literal values, followed by
    // those values: 129 bytes a row, so the size does not depend on the picture.
    const int plane = 128 * 129;
    EXPECT_EQ(d[20], 127);
    EXPECT_EQ(d[21], 0x11) << "red of pixel (0, 0)";
    EXPECT_EQ(d[20 + plane + 1], 0x22) << "green";
    EXPECT_EQ(d[20 + 2 * plane + 1], 0x33) << "blue";
    EXPECT_EQ(d[20 + 127 * 129], 127);
    EXPECT_EQ(d[20 + 127 * 129 + 128], 0x44);
    EXPECT_EQ(d[20 + 2 * plane + 127 * 129 + 128], 0x66);
    const int mask = 8 + 49548;
    EXPECT_EQ(std::string((const char *)d + mask, 4), "t8mk");
    // 8 bytes of header and one byte for each of the 128 * 128 pixels.
    EXPECT_EQ(be32(mask + 4), 16392u);
    EXPECT_EQ(d[mask + 8], 255);
    EXPECT_EQ(d[mask + 9], 0);
    EXPECT_EQ(d[mask + 8 + 128 * 128 - 1], 255) << "any alpha above 0 is in the mask";
    vorn_destroy_buffer(b);
    vorn_destroy_bitmap(icon);
}

TEST(ExportIcon, PlayerWithoutARoomyPlaceholderIsLeftAlone) {
    vorn_bitmap *icon = vorn_create_bitmap(128, 128, 32);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) ((uint32_t *)icon->rows[y])[x] = 0xFFABCDEF;
    // The icon area has to lie wholly inside the file. A marker at 14631 would start it one byte
    // before the beginning, one at 49097 would end it one byte past the end, and a 20-byte file
    // holds the marker but not the area.
    struct Case {
        int size, at;  // at < 0: no placeholder
    } cases[] = {{100000, -1}, {100000, 14631}, {100000, 100000 - 65536 + 14632 + 1}, {20, 2}};
    for (const Case &c : cases) {
        std::string bytes(c.size, 'p');
        if (c.at >= 0) memcpy(&bytes[c.at], icon_marker, std::min<size_t>(16, c.size - c.at));
        cbuffer *exe = bytes_item(bytes);
        EXPECT_EQ(inject_windows_icon(icon, exe), 1) << c.at;
        // A refusal must leave each byte as it was, not just report failure.
        EXPECT_EQ(std::string((char *)exe->data, exe->length), bytes) << c.at;
        vorn_destroy_buffer(exe);
    }
    // The tightest fit still takes the icon.
    std::string bytes(100000, 'p');
    // At 49096 the area runs from 34464 to 99999, exactly up to the last byte. The first byte
    // written is the blue of 0xFFABCDEF, the last its alpha.
    int at = 100000 - 65536 + 14632;
    memcpy(&bytes[at], icon_marker, 16);
    cbuffer *exe = bytes_item(bytes);
    EXPECT_EQ(inject_windows_icon(icon, exe), 0);
    EXPECT_EQ(exe->data[99999], 0xFF);
    EXPECT_EQ(exe->data[at - 14632], 0xEF);
    EXPECT_EQ(exe->data[at - 14633], 'p');
    vorn_destroy_buffer(exe);
    vorn_destroy_bitmap(icon);
}

TEST(ExportFiles, WritesReplaceWholeOrNotAtAll) {
    char tmpl[] = "/tmp/zn_export_XXXXXX";
    std::string d = mkdtemp(tmpl);
    std::string path = d + "/f.bin";
    { std::ofstream(path) << "old"; }
    // The target already exists with other permissions, so the mode has to apply to a replacement
    // as well as to a new file.
    EXPECT_EQ(save_binary_file(path.c_str(), "new bytes", 9, 0775), 0);
    EXPECT_EQ(read_file(path), "new bytes");
    struct stat st;
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
    zento_set_print_observer(observe);
    printed.clear();
    // save_binary_file does not create folders; a missing one makes the write fail.
    std::string bad = d + "/missing/f.bin";
    EXPECT_EQ(save_binary_file(bad.c_str(), "x", 1, 0644), 1);
    EXPECT_TRUE(was_printed("could not write " + bad)) << all_printed();
    zento_set_print_observer(nullptr);
    int entries = 0;
    for (auto &e : fs::directory_iterator(d)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1) << "no temporary file is left";
    fs::remove_all(d);

    zento_cart *cart = vorn_create_zento_cart();
    strcpy(cart->code, "x=1");
    cbuffer *b = vorn_create_buffer(0);
    EXPECT_EQ(save_cart_to_file_as_32k_block(cart, b), 0);
    // Three characters of code still give a whole block, because the size is fixed.
    EXPECT_EQ(b->length, CART_32K_SIZE);
    vorn_destroy_buffer(b);
    vorn_destroy_zento_cart(cart);
}

}  // namespace
