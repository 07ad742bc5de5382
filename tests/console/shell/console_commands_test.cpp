// Console commands as a cart reaches them: listings, folders, saving and
// loading, and the bounds on every path a cart hands over.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lodepng.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "console/carts/cart_files.h"
#include "console/machine/api.h"
#include "console/machine/tokens.h"
#include "engine/lauxlib.h"
#include "framework/config.h"
#include "framework/platform/system.h"
#include "console/shell/run_chain.h"
#include "console_fixture.h"

namespace {

std::vector<std::string> lines_of(const std::string &out) {
    std::vector<std::string> v;
    std::stringstream ss(out);
    std::string l;
    while (std::getline(ss, l)) v.push_back(l);
    return v;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void touch(const std::string &path) { std::ofstream(path) << "x"; }

// Works in another folder for the life of the record.
struct Cwd {
    char old[4096];
    explicit Cwd(const std::string &to) {
        if (!getcwd(old, sizeof old)) old[0] = 0;
        EXPECT_EQ(chdir(to.c_str()), 0);
    }
    ~Cwd() {
        if (old[0]) {
            EXPECT_EQ(chdir(old), 0);
        }
    }
};

// A home folder of the test's own with these files in its cstore/, for as long as it lives.
struct CstoreHome {
    char saved[sizeof cconfig.home];
    CstoreHome(const std::string &dir, std::initializer_list<const char *> files) {
        memcpy(saved, cconfig.home, sizeof saved);
        std::string home = dir + "/home/";
        snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
        mkdir(home.c_str(), 0755);
        mkdir((home + "cstore").c_str(), 0755);
        for (const char *f : files) touch(home + "cstore/" + f);
    }
    ~CstoreHome() { memcpy(cconfig.home, saved, sizeof saved); }
};

class ConsoleCommands : public ConsoleTest {
  protected:
    std::string root() const { return pstate.root_path; }

    // What the update pass does while a listing waits for lines.
    std::string drain_listing() {
        testing::internal::CaptureStdout();
        for (int i = 0; i < 1000 && pstate.ls_phase != 0 && pstate.ls_lines_left > 0; i++) zento_list_files();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(ConsoleCommands, ListingPagesSeventeenLinesAtATime) {
    text_mode();
    for (int i = 0; i < 30; i++) touch(root() + "cart" + std::to_string(100 + i) + ".zn");
    touch(root() + "notes.txt");
    mkdir((root() + "games").c_str(), 0755);

    std::string out = call(zn_ls);
    out += drain_listing();
    std::vector<std::string> l = lines_of(out);
    ASSERT_EQ(l.size(), 19u) << out;
    EXPECT_EQ(l[0], "** directory: /");
    EXPECT_EQ(l[1], "** games") << "folders come first";
    for (int i = 2; i < 18; i++) EXPECT_NE(l[i].find(".zn"), std::string::npos) << l[i];
    EXPECT_EQ(l[18], "** --more--");

    // the next page goes on where the first stopped, without the heading
    out = call(zn_ls);
    out += drain_listing();
    l = lines_of(out);
    ASSERT_EQ(l.size(), 14u) << out;
    for (const std::string &s : l) EXPECT_NE(s.find(".zn"), std::string::npos) << s;
    EXPECT_EQ(pstate.ls_phase, 0) << "the listing is over";
    EXPECT_EQ(out.find("notes.txt"), std::string::npos);

    // other files need a "*" filter; each later page keeps asking with it
    out.clear();
    for (int page = 0; page < 4 && (page == 0 || pstate.ls_phase != 0); page++) {
        out += call(zn_ls, {"*"});
        out += drain_listing();
    }
    EXPECT_NE(out.find("** notes.txt\n"), std::string::npos) << out;
    EXPECT_EQ(pstate.ls_phase, 0);
}

TEST_F(ConsoleCommands, ThirtyCartsShowSeventeenNamesThenMore) {
    text_mode();
    for (int i = 0; i < 30; i++) touch(root() + "c" + std::to_string(10 + i) + ".zn");
    std::string out = call(zn_ls);
    out += drain_listing();
    std::vector<std::string> l = lines_of(out);
    ASSERT_EQ(l.size(), 19u) << out;
    EXPECT_EQ(l[0], "** directory: /");
    for (int i = 1; i < 18; i++) EXPECT_NE(l[i].find(".zn"), std::string::npos) << l[i];
    EXPECT_EQ(l[18], "** --more--");
}

TEST_F(ConsoleCommands, CartFormOfLsListsTheCstoreFolder) {
    CstoreHome home(dir, {"alpha.zn", "beta.zn.png", "notes.txt", "alpha.zn~"});
    touch(root() + "in_the_cart_folder.zn");

    pstate.cart_program_running = 1;
    // As a cart sees it: a sequence 1..#t of the cart names only, at whole
    // number keys (their sum is 1 + 2), so that appending goes on at 3.
    ASSERT_EQ(luaL_loadstring(L,
                              "t = ls() n = #t s = '' for i = 1, n do s = s .. t[i] .. '|' end "
                              "keys = 0 for k, v in pairs(t) do keys = keys + k end "
                              "t[#t + 1] = 'x' added = #t"),
              LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK) << lua_tostring(L, -1);
    auto number = [&](const char *name) {
        lua_getglobal(L, name);
        int32_t v = (int32_t)lua_tonumber(L, -1);
        lua_pop(L, 1);
        return v;
    };
    EXPECT_EQ(number("n"), 2 << 16);
    EXPECT_EQ(number("keys"), 3 << 16);
    EXPECT_EQ(number("added"), 3 << 16);
    lua_getglobal(L, "s");
    std::string names = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    EXPECT_TRUE(names == "alpha.zn|beta.zn.png|" || names == "beta.zn.png|alpha.zn|") << names;
    lua_settop(L, 0);
    int n = -1;
    call(zn_ls, {"x"}, &n);
    EXPECT_EQ(n, 0) << "with an argument a cart gets nothing";
}

TEST_F(ConsoleCommands, CdStaysInsideTheCartFolder) {
    text_mode();
    mkdir((root() + "sub").c_str(), 0755);
    mkdir((root() + "sub/deep").c_str(), 0755);
    // a sibling whose name begins like the cart folder's
    std::string sibling = dir + "/carts2";
    mkdir(sibling.c_str(), 0755);

    EXPECT_EQ(call(zn_cd, {".."}), "** cd: failed\n");
    EXPECT_EQ(call(zn_cd, {"../carts2"}), "** cd: failed\n");
    EXPECT_EQ(call(zn_cd, {"../../"}), "** cd: failed\n");
    EXPECT_EQ(call(zn_cd, {"nosuch"}), "** directory not found\n");
    EXPECT_STREQ(pstate.current_folder, "");

    EXPECT_EQ(call(zn_cd, {"sub"}), "** /sub/\n");
    EXPECT_EQ(call(zn_cd, {"deep"}), "** /sub/deep/\n");
    EXPECT_EQ(call(zn_cd), "** directory: /sub/deep/\n");
    EXPECT_EQ(call(zn_cd, {".."}), "** /sub/\n");
    EXPECT_EQ(call(zn_cd, {"/"}), "** /\n");
    EXPECT_STREQ(pstate.current_folder, "");
    EXPECT_EQ(call(zn_cd, {"/sub/deep"}), "** /sub/deep/\n");
    EXPECT_EQ(call(zn_cd, {"../../.."}), "** cd: failed\n");
    EXPECT_STREQ(pstate.current_folder, "sub/deep/");

    std::string long_name(600, 'a');
    EXPECT_EQ(call(zn_cd, {long_name.c_str()}), "");
}

TEST_F(ConsoleCommands, ACartCannotSaveOrMakeFoldersOutsideTheCartFolder) {
    text_mode();
    pstate.cart_program_running = 1;  // -x: a cart may save
    struct Case {
        const char *name;
        const char *out;
    };
    std::string abs = dir + "/abs_target";
    std::string long_name(600, 'a');
    const Case saves[] = {
        {"../escaped", "** invalid filename\n"}, {"sub/../../escaped", "** invalid filename\n"},
        {abs.c_str(), "** invalid filename\n"},  {long_name.c_str(), "** filename too long\n"},
        {"", "** please specify filename\n"},
    };
    for (const Case &c : saves) EXPECT_EQ(call(zn_save, {c.name}), c.out) << c.name;
    EXPECT_FALSE(exists(dir + "/escaped.zn"));
    EXPECT_FALSE(exists(abs + ".zn"));

    EXPECT_EQ(call(zn_mkdir, {"../outside"}), "** invalid filename\n");
    EXPECT_EQ(call(zn_mkdir, {abs.c_str()}), "** invalid filename\n");
    EXPECT_FALSE(exists(dir + "/outside"));
    EXPECT_FALSE(exists(abs));
    int n = 0;
    call(zn_mkdir, {long_name.c_str()}, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(lua_tonumberx(L, -1, nullptr), 0);

    EXPECT_EQ(call(zn_cd, {"../"}), "** cd: failed\n");
    EXPECT_EQ(call(zn_cd, {"/../.."}), "** cd: failed\n");

    // a cart file outside the cart folder, by a way up, by its absolute
    // path and by a name past the bound
    std::string outside = dir + "/outside_cart.zn";
    std::ofstream(outside) << "zento cartridge // https://zento.example/\nversion 14\n__lua__\nx=1\n";
    std::string long_load(5000, 'b');
    for (const std::string &name : {std::string("../escaped"), std::string("../outside_cart.zn"), outside, long_load}) {
        lua_settop(L, 0);
        lua_pushstring(L, name.c_str());
        ASSERT_EQ(zn_load(L), 1);
        EXPECT_FALSE(lua_toboolean(L, -1)) << name.substr(0, 40);
    }
    EXPECT_EQ(load_working_cart(outside.c_str()), 0) << "the machine itself can load it";
}

// A NUL byte would cut a name short where C reads it: save, load, mkdir and
// cd refuse such a name, inside a running cart and at the console alike.
TEST_F(ConsoleCommands, NamesWithANulByteAreRefused) {
    text_mode();
    set_tab(0, "x=1\n");
    ASSERT_EQ(call(zn_save, {"front"}), "** saved front.zn\n");
    mkdir((root() + "sub").c_str(), 0755);
    auto with_nul = [&](lua_CFunction f, const std::string &front, const char *back, bool *result = nullptr) {
        std::string name = front + '\0' + back;
        lua_settop(L, 0);
        lua_pushlstring(L, name.data(), name.size());
        testing::internal::CaptureStdout();
        int n = f(L);
        std::string out = testing::internal::GetCapturedStdout();
        if (result) *result = n > 0 && lua_toboolean(L, -1);
        return out;
    };
    for (int running : {0, 1}) {
        pstate.cart_program_running = running;
        SCOPED_TRACE(running ? "in a cart" : "at the console");
        EXPECT_EQ(with_nul(zn_save, "a", "b"), "** invalid filename\n");
        EXPECT_FALSE(exists(root() + "a.zn"));
        bool loaded = true;
        std::string out = with_nul(zn_load, running ? "front.zn" : root() + "front.zn", "x", &loaded);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(out, running ? "" : "** could not load\n");
        EXPECT_EQ(with_nul(zn_mkdir, "d", "e"), "** invalid filename\n");
        EXPECT_FALSE(exists(root() + "d"));
        EXPECT_EQ(with_nul(zn_cd, "sub", "x"), "** cd: failed\n");
        EXPECT_STREQ(pstate.current_folder, "");
    }
}

TEST_F(ConsoleCommands, JoinedPathsAreBounded) {
    text_mode();
    // a deep cart folder leaves too little room for a 500-character name
    std::string deep = dir + "/" + std::string(200, 'd');
    for (int i = 0; i < 2; i++) {
        mkdir(deep.c_str(), 0755);
        deep += "/" + std::string(200, 'd');
    }
    mkdir(deep.c_str(), 0755);
    snprintf(pstate.root_path, sizeof pstate.root_path, "%s/", deep.c_str());
    std::string name(500, 'n');
    EXPECT_EQ(call(zn_save, {name.c_str()}), "** filename too long\n");
    EXPECT_EQ(call(zn_mkdir, {name.c_str()}), "** filename too long\n");
}

TEST_F(ConsoleCommands, SaveAndLoadInsideTheCartFolder) {
    text_mode();
    set_tab(0, "x=1\n");
    mkdir((root() + "sub").c_str(), 0755);
    snprintf(pstate.current_folder, sizeof pstate.current_folder, "sub/");
    EXPECT_EQ(call(zn_save, {"mine"}), "** saved mine.zn\n");
    EXPECT_TRUE(exists(root() + "sub/mine.zn"));
    EXPECT_EQ(std::string(pstate.cart_file_name), root() + "sub/mine.zn");

    // outside a running cart the name is taken as given (a leading "/"
    // dropped): from the working folder
    Cwd here(dir);
    EXPECT_EQ(call(zn_load, {"carts/sub/mine.zn"}), "** loaded mine.zn (4 chars)\n");
    EXPECT_TRUE(lua_toboolean(L, -1));
    EXPECT_EQ(call(zn_load, {"/carts/sub/mine"}), "** loaded mine.zn (4 chars)\n");

    // a cart's load looks in its folder and asks for the run
    pstate.cart_program_running = 1;
    pstate.exec_mode = 0;
    pstate.cart_file_name[0] = 0;
    EXPECT_EQ(call(zn_load, {"mine"}), "");
    EXPECT_TRUE(lua_toboolean(L, -1));
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_RUN);
    EXPECT_EQ(pstate.hold_frames, 30);
}

TEST_F(ConsoleCommands, LoadFailures) {
    text_mode();
    EXPECT_EQ(call(zn_load, {"#some_id"}), "") << "a published id fails at once, silently";
    EXPECT_FALSE(lua_toboolean(L, -1));
    EXPECT_EQ(call(zn_load, {"nosuch"}), "** could not load\n");
    EXPECT_FALSE(lua_toboolean(L, -1));
    EXPECT_EQ(call(zn_load, {"__system"}), "** could not load\n");
    // a newer cart is named as such, as text or as a picture; a flag left
    // from an earlier read does not make a missing file one
    std::ofstream(root() + "newer.zn") << "zento cartridge // https://zento.example/\nversion 15\n__lua__\nx=1\n";
    std::vector<uint8_t> img(160 * 205 * 4, 0);
    img[32768 * 4 + 1] = 3;  // version 15 in the low bits of green and blue
    img[32768 * 4 + 2] = 3;
    ASSERT_EQ(lodepng_encode32_file((root() + "newpic.zn.png").c_str(), img.data(), 160, 205), 0u);
    Cwd here(root());
    for (const char *name : {"newer", "newer.zn", "newpic", "newpic.zn.png"}) {
        std::string out = call(zn_load, {name});
        const std::string end = "** could not load: future version\n";
        ASSERT_GE(out.size(), end.size()) << name;
        EXPECT_EQ(out.substr(out.size() - end.size()), end) << name;
        EXPECT_FALSE(lua_toboolean(L, -1)) << name;
    }
    pstate.future_version = 1;
    EXPECT_EQ(call(zn_load, {"nosuch"}), "** could not load\n");
    int n = -1;
    lua_settop(L, 0);
    EXPECT_EQ(zn_load(L), 0) << "no name: no result";
    (void)n;
}

TEST_F(ConsoleCommands, LoadWithABackLabelRecordsTheWayBack) {
    text_mode();
    set_tab(0, "y=2\n");
    call(zn_save, {"b"});
    snprintf(pstate.cart_file_name, sizeof pstate.cart_file_name, "%.900sa.zn", pstate.root_path);
    reset_run_chain();
    Cwd here(dir);
    call(zn_load, {"carts/b.zn", "back to a", "p=1"});
    ASSERT_EQ(run_chain_items, 1);
    EXPECT_EQ(std::string(run_chain_item[0].file), root() + "a.zn");
    EXPECT_STREQ(run_chain_item[0].label, "back to a");
    EXPECT_STREQ(pstate.next_run_param, "p=1");
    reset_run_chain();
}

TEST_F(ConsoleCommands, RunSetsTheParameterAndAsksForTheRun) {
    call(zn_run, {"level=3"});
    EXPECT_STREQ(pstate.next_run_param, "level=3");
    EXPECT_EQ(pstate.pending_command, ZENTO_CMD_RUN);
    call(zn_run);
    EXPECT_STREQ(pstate.next_run_param, "");
}

TEST_F(ConsoleCommands, MessagesOfTheSmallCommands) {
    text_mode();
    EXPECT_EQ(call(zn_export), "** please specify a file\n");
    EXPECT_EQ(call(zn_mkdir), "** mkdir [name]\n");
    std::string help = call(zn_help);
    EXPECT_EQ(help.rfind("** \n** commands\n** \n** load <filename>  save <filename>\n", 0), 0u) << help;
    EXPECT_NE(help.find("** kurio     to explore cartridges\n"), std::string::npos);
    pstate.cart_program_running = 1;
    EXPECT_EQ(call(zn_help), "") << "help says nothing inside a cart";

    pstate.cart_program_running = 0;
    set_tab(0, "x=1");
    snprintf(pstate.cart_file_name, sizeof pstate.cart_file_name, "%.900sgame", pstate.root_path);
    std::string info = call(zn_info);
    EXPECT_EQ(info.rfind("** file: game.zn\n** tokens:         3 /  8192\n** chars:          3 / 65535\n", 0), 0u)
        << info;
    EXPECT_NE(info.find("** compressed: "), std::string::npos);
}

// The colour of the line's first lit pixel on the console screen.
int line_colour(int y) {
    for (int yy = y; yy < y + 6; yy++)
        for (int x = 0; x < 128; x++)
            if (pstate.screen->rows[yy][x]) return pstate.screen->rows[yy][x];
    return 0;
}

TEST_F(ConsoleCommands, InfoShowsALimitInColourNineOnlyBeyondIt) {
    for (int extra : {0, 1}) {
        std::string code;
        for (int i = 0; i < 2730; i++) code += "x=1\n";  // three tokens a line
        code += extra ? "a b c" : "a b";
        ASSERT_EQ(count_tokens(code.c_str()), 8192 + extra);
        set_tab(0, code.c_str());
        vorn_clear_bitmap(pstate.screen);
        pstate.draw_state.cursor_y = 0;
        call(zn_info);
        EXPECT_EQ(line_colour(0), extra ? 9 : 6) << "tokens line, " << 8192 + extra;
        EXPECT_EQ(line_colour(6), 6) << "chars line";
    }
}

TEST_F(ConsoleCommands, DownloadOutcomesOutsideARunningCart) {
    text_mode();
    app.download_state = ZENTO_DL_FAILED;
    testing::internal::CaptureStdout();
    update_load_download();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "** download failed\n");
    EXPECT_EQ(app.download_state, ZENTO_DL_IDLE);

    // a running transfer older than the timeout is given up
    int timeout = cconfig.timeout;
    cconfig.timeout = 1;
    app.download_state = ZENTO_DL_RUNNING;
    app.download_start_ms = (int)vorn_get_time() - 5000;
    testing::internal::CaptureStdout();
    update_load_download();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "** download timed out\n");
    cconfig.timeout = timeout;
}

TEST_F(ConsoleCommands, ImportChargesCycles) {
    call(zn_import, {"x"});
    EXPECT_EQ(pstate.frame_cycles, 4096);
    call(zn_export, {"x"});
    EXPECT_EQ(pstate.frame_cycles, 8192);
}

// The commands are globals of the state a cart runs in (the fixture's L0, made
// as every run makes it), each holding its own function.
TEST_F(ConsoleCommands, RegisteredAsScriptGlobals) {
    struct {
        const char *name;
        lua_CFunction func;
    } commands[] = {
        {"help", zn_help},
        {"info", zn_info},
        {"run", zn_run},
        {"save", zn_save},
        {"load", zn_load},
        {"import", zn_import},
        {"export", zn_export},
        {"kurio", zn_kurio},
        {"keyconfig", zn_keyconfig},
        {"install_games", zn_install_games},
        {"install_demos", zn_install_demos},
        {"mkdir", zn_mkdir},
        {"cd", zn_cd},
        {"ls", zn_ls},
        {"dir", zn_ls},
        {"folder", zn_folder},
    };
    for (const auto &c : commands) {
        lua_getglobal(L, c.name);
        EXPECT_EQ(lua_tocfunction(L, -1), c.func) << c.name;
        lua_pop(L, 1);
    }
}

}  // namespace

// Half files left by a killed save ("<name>.tmp") are no carts: neither form
// of ls lists them as carts.
TEST_F(ConsoleCommands, LsLeavesOutTmpFiles) {
    {
        CstoreHome home(dir, {"kept.zn", "kept.zn.tmp", "half.zn.png.tmp"});
        pstate.cart_program_running = 1;
        int n = -1;
        call(zn_ls, {}, &n);
        ASSERT_EQ(n, 1);
        std::vector<std::string> names;
        for (int i = 1; lua_rawgeti(L, -1, i), !lua_isnil(L, -1); i++) {
            names.push_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        EXPECT_EQ(names, std::vector<std::string>{"kept.zn"});
    }

    pstate.cart_program_running = 0;
    text_mode();
    for (const char *f : {"game.zn", "game.zn.tmp", "pic.zn.png.tmp"}) touch(root() + f);
    std::string out = call(zn_ls);
    out += drain_listing();
    EXPECT_EQ(lines_of(out), (std::vector<std::string>{"** directory: /", "** game.zn"}));
}

// save() refuses a half-file name as cstore and reload do: such a file would
// be invisible to ls and load.
TEST_F(ConsoleCommands, SaveRefusesATmpName) {
    text_mode();
    set_tab(0, "x=1\n");
    for (const char *name : {"x.zn.tmp", "x.zn.png.tmp"}) {
        EXPECT_EQ(call(zn_save, {name}), "** invalid filename\n") << name;
        EXPECT_FALSE(exists(root() + name)) << name;
    }
    EXPECT_EQ(call(zn_save, {"x.tmp"}), "** saved x.tmp.zn\n") << "a name that only holds .tmp is a cart name";
}

namespace {
uint32_t folder_test_ms;
uint32_t folder_test_clock() { return folder_test_ms; }

int lines_in(const std::string &path) {
    std::ifstream in(path);
    int n = 0;
    for (std::string l; std::getline(in, l);) n++;
    return n;
}
}  // namespace

// Inside a running cart folder() starts the file browser only while no
// launch is still starting, and at most once a second; the stand-in
// xdg-open notes each start and waits until it is let go.
TEST_F(ConsoleCommands, FolderFromACartStartsOneLaunchAtATimeAndOneASecond) {
    std::string bin = dir + "/bin", notes = dir + "/bin/launches", go = dir + "/bin/go";
    mkdir(bin.c_str(), 0755);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\n"
                                        "echo \"$1\" >> \""
                                     << notes
                                     << "\"\n"
                                        "while [ ! -e \""
                                     << go << "\" ]; do sleep 0.01; done\n";
    chmod((bin + "/xdg-open").c_str(), 0755);
    std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + saved_path).c_str(), 1);
    vorn_set_time_source(folder_test_clock);
    auto wait_until = [](const std::function<bool()> &done) {
        for (int i = 0; i < 2000 && !done(); i++) usleep(5000);
        return done();
    };
    auto launches_ended = [] { return vorn_launches_running() == 0; };

    pstate.cart_program_running = 1;
    folder_test_ms = 10000;
    for (int i = 0; i < 50; i++) call(zn_folder);
    ASSERT_TRUE(wait_until([&] { return lines_in(notes) >= 1; }));
    EXPECT_EQ(vorn_launches_running(), 1);
    folder_test_ms = 15000;
    call(zn_folder);
    EXPECT_EQ(vorn_launches_running(), 1) << "one is still starting";

    touch(go);
    ASSERT_TRUE(wait_until(launches_ended));
    call(zn_folder);
    ASSERT_TRUE(wait_until(launches_ended));
    EXPECT_EQ(lines_in(notes), 2);
    folder_test_ms = 15999;
    call(zn_folder);
    EXPECT_TRUE(wait_until(launches_ended));
    EXPECT_EQ(lines_in(notes), 2) << "not a second since the last";
    folder_test_ms = 16000;
    call(zn_folder);
    ASSERT_TRUE(wait_until(launches_ended));
    EXPECT_EQ(lines_in(notes), 3);

    vorn_set_time_source(nullptr);
    setenv("PATH", saved_path.c_str(), 1);
}
