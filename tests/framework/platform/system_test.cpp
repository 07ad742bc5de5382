// Audio lock, folders, directory search, clipboard, downloads and launching.
#include <gtest/gtest.h>

#include "framework/vorn.h"
#include "sound/sound.h"
#include "tests/framework/fw_util.h"
#include "tests/tools_required.h"

#include <SDL.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Temporary folders live until the test program ends: a launched stand-in
// may still be writing into one after its test is over.
std::vector<std::string> temp_dirs;
// GoogleTest calls an environment's TearDown after the last test has run, which is what lets
// folders outlive the test that made them.
struct RemoveTempDirs : ::testing::Environment {
    void TearDown() override {
        for (const std::string &d : temp_dirs) fw_remove_tree(d);
    }
};
// The variable exists for its initializer: registration has to happen before RUN_ALL_TESTS, and
// static initialization comes before main. GoogleTest takes ownership of the object, so nothing
// here deletes it.
const ::testing::Environment *remove_temp_dirs = ::testing::AddGlobalTestEnvironment(new RemoveTempDirs);

// The path is recorded as soon as the folder is made, so a test that leaves early through a failed
// ASSERT still has its folder removed at the end.
std::string make_temp_dir(const char *tag) {
    std::string d = fw_make_temp_dir(tag);
    EXPECT_FALSE(d.empty());
    temp_dirs.push_back(d);
    return d;
}

// Replaces any earlier content. The stream closes when it goes out of scope, so the bytes can be
// read by another process once this returns; binary mode and the string's own length keep control
// bytes intact.
void write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

// A file that cannot be opened reads as an empty string, so a missing result shows up as a failed
// comparison in the caller.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// True for folders as well as files; several tests use it to check that a folder was created.
bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// ---- audio lock -------------------------------------------------------------

std::vector<int> lock_calls;
// Keeps the order of the hook's calls: 1 is logged when the device is locked and 0 when it is
// released.
void record_lock(int lock) { lock_calls.push_back(lock); }

TEST(AudioLock, NestedPairsTouchTheDeviceLockOnlyAtTheOutermostLevel) {
    lock_calls.clear();
    vorn_set_audio_lock_hook(record_lock);
    vorn_lock_audio_plat();
    vorn_lock_audio_plat();
    // The second lock raises the count to 2 without reaching the hook, hence a single entry.
    EXPECT_EQ(lock_calls, std::vector<int>({1}));
    EXPECT_EQ(vorn_audio_is_locked, 2);
    vorn_unlock_audio_plat();
    EXPECT_EQ(lock_calls, std::vector<int>({1})) << "one unlock of two leaves the device locked";
    vorn_unlock_audio_plat();
    EXPECT_EQ(lock_calls, std::vector<int>({1, 0}));
    EXPECT_EQ(vorn_audio_is_locked, 0);
    // An unpaired unlock neither goes negative nor releases anything.
    vorn_unlock_audio_plat();
    EXPECT_EQ(vorn_audio_is_locked, 0);
    EXPECT_EQ(lock_calls.size(), 2u);
    // The hook is global, so it is taken out again; otherwise locks in later tests would still be
    // recorded here.
    vorn_set_audio_lock_hook(nullptr);
}

std::vector<int> mix_lengths;
// The length is in bytes. Filling the chunk with a marker lets the caller count how much of its
// buffer was really handed to the mixer.
void record_mix(void *, uint8_t *stream, int len) {
    mix_lengths.push_back(len);
    memset(stream, 0x11, (size_t)len);
}

TEST(AudioDevice, CallbackMixesInChunksOfAtMost4096Samples) {
    vorn_set_mix_func_plat(record_mix);
    std::vector<uint8_t> buf(20000, 0);  // 10,000 samples of 16 bits
    vorn_audio_callback_plat(nullptr, buf.data(), (int)buf.size());
    // 4096 samples of 2 bytes are 8192 bytes, so 20000 bytes split into 8192 + 8192 and the
    // remaining 3616.
    EXPECT_EQ(mix_lengths, std::vector<int>({8192, 8192, 3616}));
    // The lengths alone would not reveal chunks that overlap or start at the wrong place; 20000
    // marked bytes show that the chunks cover the buffer without gaps.
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0x11), 20000);
    mix_lengths.clear();
    vorn_audio_callback_plat(nullptr, buf.data(), 2048);
    EXPECT_EQ(mix_lengths, std::vector<int>({2048}));
    vorn_set_mix_func_plat(nullptr);
}

TEST(AudioDevice, ZeroBufferSizeOpensNoDevice) {
    vorn_config_default();
    cconfig.mix_buffer_size = 0;
    vorn_sound_inited = 0;
    // Zero is returned although no device was opened. Whether there is one is told by
    // vorn_sound_inited, which is why the tests below check the flag after the call.
    EXPECT_EQ(vorn_sound_init_plat(16), 0);
    EXPECT_EQ(vorn_sound_inited, 0);
    EXPECT_EQ(vorn_sound_init_plat(8), 1);
}

// No audio device to be had: the machine goes on, silent.
TEST(AudioDevice, MissingDeviceLeavesASilentMachine) {
    vorn_config_default();
    // A later setenv may invalidate the pointer from getenv, so the text is copied first. After
    // that the pointer serves just to tell whether the variable was set at all.
    const char *was = getenv("SDL_AUDIODRIVER");
    std::string saved = was ? was : "";
    setenv("SDL_AUDIODRIVER", "no_such_audio_driver", 1);
    vorn_sound_inited = 0;
    EXPECT_EQ(vorn_sound_init_plat(16), 0);
    EXPECT_EQ(vorn_sound_inited, 0);
    vorn_lock_audio_plat();  // the lock pair still works with no device
    vorn_unlock_audio_plat();
    EXPECT_EQ(vorn_audio_is_locked, 0);
    vorn_close_audio_plat();
    vorn_finish_audio_close();
    // SDL picks its audio driver when the audio subsystem starts. Shutting it down makes the next
    // test's start read SDL_AUDIODRIVER afresh.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (was)
        setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
}

TEST(AudioDevice, OpensOnTheDummyDriverAndLocksForReal) {
    vorn_config_default();
    vorn_sound_inited = 0;
    ASSERT_EQ(vorn_sound_init_plat(16), 0);
    // The init call succeeds with or without a device, so the flag decides whether there is
    // anything to lock for the rest of the test.
    if (!vorn_sound_inited) ZN_MISSING_TOOL("no audio device here");
    vorn_lock_audio_plat();
    vorn_lock_audio_plat();
    vorn_unlock_audio_plat();
    vorn_unlock_audio_plat();
    EXPECT_EQ(vorn_audio_is_locked, 0);
    vorn_close_audio_plat();
    EXPECT_EQ(vorn_sound_inited, 0);
    // The close may leave work running on SDL's device thread; it is completed here, before the
    // subsystem beneath it is shut down.
    vorn_finish_audio_close();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Every driver is given the configured buffer and mixes it in one go a
// callback: a headless run on the dummy driver sees the sound move in the
// same steps as a driver that plays.
TEST(AudioDevice, EveryDriverMixesOneConfiguredBufferACallback) {
    const char *was = getenv("SDL_AUDIODRIVER");
    std::string saved = was ? was : "";
    std::string dir = make_temp_dir("disk");
    // SDL's disk driver writes the sound it is given to a file, and this variable names it.
    // Pointing it into the temporary folder keeps the output out of the working directory.
    setenv("SDL_DISKAUDIOFILE", (dir + "/out.raw").c_str(), 1);
    for (const char *driver : {"dummy", "disk"}) {
        setenv("SDL_AUDIODRIVER", driver, 1);
        vorn_config_default();
        cconfig.mix_buffer_size = 1024;
        vorn_sound_inited = 0;
        ASSERT_EQ(vorn_sound_init_plat(16), 0);
        if (vorn_sound_inited) {
            EXPECT_EQ(vorn_audio_device_samples(), 1024) << driver;
            vorn_lock_audio_plat();  // the device thread stays out of the recording
            // Cleared and hooked up while the lock is held: mix_lengths is a plain vector, and a
            // push from the device thread at the same time would be a data race.
            mix_lengths.clear();
            vorn_set_mix_func_plat(record_mix);
            // Two bytes a sample: 1024 samples make 2048 bytes, which is below the 8192-byte chunk
            // limit and so must arrive as one mix.
            std::vector<uint8_t> buf((size_t)vorn_audio_device_samples() * 2, 0);
            vorn_audio_callback_plat(nullptr, buf.data(), (int)buf.size());
            // The recorder is removed before the unlock, so the device thread finds no mixer when
            // it gets going again.
            vorn_set_mix_func_plat(nullptr);
            EXPECT_EQ(mix_lengths, std::vector<int>({2048})) << driver;
            mix_lengths.clear();
            vorn_unlock_audio_plat();
            vorn_close_audio_plat();
            EXPECT_EQ(vorn_audio_device_samples(), 0);
        }
        vorn_finish_audio_close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    unsetenv("SDL_DISKAUDIOFILE");
    unlink((dir + "/out.raw").c_str());
    if (was)
        setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
}

// The close returns before SDL has joined its device thread, but the mixer
// is never entered once it has returned; a reopen waits for that close.
std::atomic<int> live_mixes;
// Runs on the device thread while the test reads the counter, which is why the counter is atomic.
// It writes zeros so that the device plays silence.
void count_mix(void *, uint8_t *stream, int len) {
    live_mixes++;
    memset(stream, 0, (size_t)len);
}

TEST(AudioDevice, CloseSilencesAtOnceAndAReopenWorks) {
    vorn_config_default();
    cconfig.mix_buffer_size = 512;
    vorn_set_mix_func_plat(count_mix);
    for (int round = 0; round < 2; round++) {
        vorn_sound_inited = 0;
        ASSERT_EQ(vorn_sound_init_plat(16), 0);
        if (!vorn_sound_inited) ZN_MISSING_TOOL("no audio device here");
        // Waits for two callbacks, at most 200 steps of 5 ms or about a second, and goes on as
        // soon as they have come.
        for (int i = 0; i < 200 && live_mixes.load() < 2; i++) SDL_Delay(5);
        EXPECT_GE(live_mixes.load(), 2) << "the device calls the mixer";
        vorn_close_audio_plat();
        // Taken after the close has returned, so a mix that was still finishing during the close
        // is counted and only later ones fail the test.
        int after_close = live_mixes.load();
        SDL_Delay(100);  // several buffers' worth on the device thread
        EXPECT_EQ(live_mixes.load(), after_close) << "no mix after the close returned";
        // The second round has to see two mixes of its own. That round opens the device straight
        // after this close, with no call to finish it in between.
        live_mixes = 0;
    }
    vorn_finish_audio_close();
    vorn_set_mix_func_plat(nullptr);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// ---- folders ------------------------------------------------------------------

TEST(Folders, ProgramPathRuleOnArgv0) {
    // The name is cut at its last separator, slash or backslash, and joined with a forward slash.
    // Without a separator the folder part is empty but the slash stays, so "x" gives "/data.pod";
    // an empty argv0 gives the bare file name.
    struct Case {
        const char *argv0, *want;
    } cases[] = {
        {"/opt/zento/bin/x", "/opt/zento/bin/data.pod"},
        {"x", "/data.pod"},
        {"", "data.pod"},
        {"./build/zento", "./build/data.pod"},
        {"c:\\zn\\zento", "c:\\zn/data.pod"},
    };
    for (const Case &c : cases) {
        char out[VORN_PATH_MAX];
        EXPECT_STREQ(vorn_prefix_with_folder_of(c.argv0, "data.pod", out), c.want) << c.argv0;
    }
}

TEST(Folders, ProgramPathIsTheExecutablesFolder) {
    char out[VORN_PATH_MAX];
    vorn_prefix_with_program_path("data.pod", out);
    char exe[VORN_PATH_MAX];
    // readlink does not terminate what it writes, so one byte of the buffer is held back and the
    // end is set by hand from the returned length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    EXPECT_EQ(std::string(out), dir + "/data.pod");
}

TEST(Folders, HomeSettingMakesTheFolderWithParents) {
    vorn_config_default();
    std::string base = make_temp_dir("home");
    std::string home = base + "/a/b";
    snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
    char out[VORN_PATH_MAX];
    EXPECT_EQ(std::string(vorn_prefix_with_appdata_path("log.txt", out)), home + "/log.txt");
    struct stat st;
    // Asking for a path creates its folder: neither "a" nor "a/b" existed before the call above.
    EXPECT_EQ(stat(home.c_str(), &st), 0);
    // A trailing slash is not doubled.
    snprintf(cconfig.home, sizeof cconfig.home, "%s/", home.c_str());
    EXPECT_EQ(std::string(vorn_prefix_with_appdata_path("log.txt", out)), home + "/log.txt");
    vorn_config_default();
}

TEST(Folders, AppDataFollowsXdgDataHomeThenHome) {
    vorn_config_default();
    // The title becomes the last folder of the path when no home setting is given, as in
    // "/data/zento/config.txt".
    snprintf(vorn_state.application_title, sizeof vorn_state.application_title, "zento");
    std::string base = make_temp_dir("xdg");
    const char *old_xdg = getenv("XDG_DATA_HOME");
    std::string saved_xdg = old_xdg ? old_xdg : "";
    std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
    char out[VORN_PATH_MAX];

    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    EXPECT_EQ(std::string(vorn_prefix_with_appdata_path("config.txt", out)), base + "/data/zento/config.txt");
    EXPECT_TRUE(exists(base + "/data/zento"));

    unsetenv("XDG_DATA_HOME");
    setenv("HOME", (base + "/h").c_str(), 1);
    EXPECT_EQ(std::string(vorn_prefix_with_appdata_path("config.txt", out)), base + "/h/.local/share/zento/config.txt");
    EXPECT_TRUE(exists(base + "/h/.local/share/zento"));

    // A home setting that begins with a space counts as unset.
    snprintf(cconfig.home, sizeof cconfig.home, " /nowhere");
    EXPECT_EQ(std::string(vorn_prefix_with_appdata_path("config.txt", out)), base + "/h/.local/share/zento/config.txt");

    setenv("HOME", saved_home.c_str(), 1);
    // The variable was unset halfway through the test, so if it was absent at the start there is
    // nothing to put back.
    if (old_xdg) setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
    vorn_config_default();
}

TEST(Folders, DesktopSettingAndOverlongPaths) {
    vorn_config_default();
    std::string base = make_temp_dir("desk");
    snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/shots", base.c_str());
    char out[VORN_PATH_MAX];
    EXPECT_EQ(std::string(vorn_prefix_with_desktop_path("a.png", out)), base + "/shots/a.png");
    EXPECT_TRUE(exists(base + "/shots"));
    // A result that does not fit is empty rather than cut into another path.
    std::string name(1100, 'n');
    EXPECT_STREQ(vorn_prefix_with_desktop_path(name.c_str(), out), "");
    vorn_config_default();
}

// Without a desktop_path setting captures go to the first folder that exists
// of xdg-user-dir's desktop, its pictures folder and HOME.
TEST(Folders, DesktopIsTheFirstExistingOfDesktopPicturesAndHome) {
    vorn_config_default();
    std::string base = make_temp_dir("xdgdesk");
    std::string script = base + "/xdg-user-dir";
    // Answers like xdg-user-dir for the two folder names the test needs. One name contains a
    // space, so a reader that splits the output at blanks would fail the first case.
    write_file(script,
               "#!/bin/sh\n[ \"$1\" = DESKTOP ] && echo '" + base + "/My Desk'\n[ \"$1\" = PICTURES ] && echo '" +
                   base + "/Pics'\nexit 0\n");
    chmod(script.c_str(), 0755);
    std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
    // Put in front of the old PATH so this script is found first, while other programs can still
    // be found behind it.
    setenv("PATH", (base + ":" + saved_path).c_str(), 1);
    struct {
        bool desk, pics, home;
        std::string expect;
    } cases[] = {
        {true, true, true, base + "/My Desk/a.png"},
        {false, true, true, base + "/Pics/a.png"},
        {false, false, true, base + "/home/a.png"},
        {false, false, false, "a.png"},
    };
    for (auto &c : cases) {
        // Brings the folders to this case's state whatever the last case left. A mkdir on a folder
        // that is already there just fails, and rmdir works because nothing is ever written into
        // them.
        for (auto [made, folder] : {std::pair{c.desk, "/My Desk"}, {c.pics, "/Pics"}, {c.home, "/home"}}) {
            std::string p = base + folder;
            if (made)
                mkdir(p.c_str(), 0755);
            else
                rmdir(p.c_str());
        }
        setenv("HOME", (base + "/home").c_str(), 1);
        // An answer remembered from the previous case would hide the folders just added or
        // removed, so it is dropped before each lookup.
        vorn_forget_user_folders();
        char out[VORN_PATH_MAX];
        EXPECT_EQ(std::string(vorn_prefix_with_desktop_path("a.png", out)), c.expect);
    }
    setenv("PATH", saved_path.c_str(), 1);
    setenv("HOME", saved_home.c_str(), 1);
    vorn_forget_user_folders();
}

TEST(DirectorySearch, SuffixIgnoresCaseAndMaskPicksKinds) {
    std::string dir = make_temp_dir("find");
    write_file(dir + "/label.png", "x");
    write_file(dir + "/other.txt", "x");
    mkdir((dir + "/sub.png").c_str(), 0755);

    vorn_find_data fd;
    std::vector<std::string> files;
    // A return of 0 means fd holds an entry. "sub.png" fits the pattern too, but it is a folder
    // and this mask leaves it out.
    for (int r = vorn_find_first(dir.c_str(), "*.PNG", &fd, 0x8000); r == 0; r = vorn_find_next(&fd))
        files.push_back(fd.name);
    vorn_find_close(&fd);
    EXPECT_EQ(files, std::vector<std::string>({"label.png"}));

    std::vector<std::string> folders;
    for (int r = vorn_find_first(dir.c_str(), "*", &fd, 0x4000); r == 0; r = vorn_find_next(&fd))
        folders.push_back(fd.name);
    vorn_find_close(&fd);
    // A directory is read in no particular order, so the names are sorted before comparing.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, std::vector<std::string>({".", "..", "sub.png"}));

    // A missing folder gives 1 at once, the same value as a search without a match; the close is
    // called after a failed start as well.
    EXPECT_EQ(vorn_find_first((dir + "/missing").c_str(), "*", &fd, 0xC000), 1);
    vorn_find_close(&fd);
    EXPECT_EQ(vorn_directory_exists(dir.c_str()), 1);
    EXPECT_EQ(vorn_directory_exists((dir + "/missing").c_str()), 0);
}

// ---- threads ----------------------------------------------------------------------

std::atomic<int> thread_runs{0};
std::atomic<bool> thread_arg_null{false};
std::atomic<bool> thread_may_end{false};
// Holds the thread until the test allows it to end, so that its record is certain to be freed
// while it is still running. The flag is stored before the run is counted: whoever sees the count
// rise can rely on the flag.
int thread_body(void *arg) {
    thread_arg_null = arg == nullptr;
    while (!thread_may_end) usleep(1000);
    thread_runs++;
    return 7;
}

// A thread is detached when its record goes: it runs on to its end by itself.
TEST(Threads, DetachedThreadRunsOnAfterItsRecordIsFreed) {
    thread_runs = 0;
    thread_may_end = false;
    vorn_thread *t = vorn_create_thread(thread_body);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->spare, 0);
    EXPECT_NE(t->handle, nullptr);
    vorn_destroy_thread(t);  // does not wait
    // Had the call above waited for the thread, the test would hang there, since the body cannot
    // end before the next line lets it.
    EXPECT_EQ(thread_runs, 0);
    thread_may_end = true;
    // The thread can no longer be joined, so its counter is polled, for about five seconds at
    // most.
    for (int i = 0; i < 5000 && thread_runs == 0; i++) usleep(1000);
    EXPECT_EQ(thread_runs, 1);
    EXPECT_TRUE(thread_arg_null);
}

TEST(Dates, DateHasEightDigitsAndDatetimeIsFilled) {
    int y = 0, m = 0, d = 0;
    int v = vorn_get_date(&y, &m, &d);
    // The digits are year, month, day: 9 May 2031 would be 2031 * 10000 + 5 * 100 + 9 = 20310509.
    EXPECT_EQ(v, y * 10000 + m * 100 + d);
    EXPECT_GE(v, 10000000);
    EXPECT_LE(v, 99999999);
    vorn_datetime dt;
    // A marker that the call must leave alone, unlike the date fields beside it.
    dt.spare = 77;
    vorn_get_datetime(&dt, 0);
    EXPECT_EQ(dt.spare, 77);
    EXPECT_GE(dt.year, 2000);
    EXPECT_TRUE(dt.month >= 1 && dt.month <= 12);
}

// ---- clipboard -----------------------------------------------------------------

TEST(Clipboard, LoadFromFileTakesAtMostOneMegabyte) {
    // SDL's clipboard belongs to its video subsystem, which must be running before the clipboard
    // is used.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    std::string dir = make_temp_dir("clip");
    std::string big(2 * 1024 * 1024, 'q');
    write_file(dir + "/big.txt", big);
    // The file is twice the limit, yet loading it succeeds: the text is cut to its first 1048576
    // bytes rather than refused.
    ASSERT_EQ(vorn_load_clipboard_from_file((dir + "/big.txt").c_str()), 0);
    // The returned text belongs to the caller and goes back through vorn_free.
    char *text = vorn_get_clipboard_text();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(strlen(text), 1048576u);
    vorn_free(text);

    EXPECT_EQ(vorn_load_clipboard_from_file((dir + "/missing.txt").c_str()), 1);

    vorn_set_clipboard_text("[cart]abc");
    ASSERT_EQ(vorn_save_clipboard_to_file((dir + "/out.txt").c_str()), 0);
    EXPECT_EQ(read_file(dir + "/out.txt"), "[cart]abc");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// ---- downloads -----------------------------------------------------------------

TEST(Download, FileUrlLandsInPlaceWithNoLeftovers) {
    vorn_config_default();
    std::string dir = make_temp_dir("wget");
    // The length 12 is ten characters of text and two control bytes, so the comparison below also
    // notices a transfer that alters non-text bytes.
    write_file(dir + "/src.zn.png", std::string("cart body\n\x01\x02", 12));
    std::string target = dir + "/got.zn.png";
    write_file(target, "stale");
    ASSERT_EQ(vorn_wget(("file://" + dir + "/src.zn.png").c_str(), target.c_str()), 0);
    EXPECT_EQ(read_file(target), std::string("cart body\n\x01\x02", 12));

    vorn_find_data fd;
    int count = 0;
    for (int r = vorn_find_first(dir.c_str(), "*", &fd, 0x8000); r == 0; r = vorn_find_next(&fd)) count++;
    vorn_find_close(&fd);
    // The two are the source and the target; a partly written download under another name would
    // make it three.
    EXPECT_EQ(count, 2) << "no temporary file is left behind";
}

TEST(Download, FailureLeavesNoFileEvenWhereOneWas) {
    vorn_config_default();
    std::string dir = make_temp_dir("wgetfail");
    std::string target = dir + "/got.zn.png";
    write_file(target, "stale from an earlier run");
    EXPECT_NE(vorn_wget(("file://" + dir + "/missing").c_str(), target.c_str()), 0);
    EXPECT_FALSE(exists(target));
    // A URL that looks like an option is still taken as the URL.
    cconfig.timeout = 2;  // it names no reachable host
    EXPECT_NE(vorn_wget("-o/tmp/zn_plat_injected", target.c_str()), 0);
    EXPECT_FALSE(exists("/tmp/zn_plat_injected"));
    EXPECT_FALSE(exists(target));

    vorn_find_data fd;
    // The mask asks for files, so "." and ".." do not count and an empty folder gives 1 on the
    // first call.
    EXPECT_EQ(vorn_find_first(dir.c_str(), "*", &fd, 0x8000), 1) << "the folder holds no file at all";
    vorn_find_close(&fd);
}

// A body that runs past the download bound, whether its size is known
// beforehand (a file) or not (a stream with no length), is no download: the
// transfer fails and leaves no file, and a stream is cut off instead of
// filling the disk to the time limit.
TEST(Download, BodyPastTheBoundIsRefused) {
    vorn_config_default();
    std::string dir = make_temp_dir("wgetbig");
    std::string target = dir + "/got.zn.png", big = dir + "/big.zn.png";
    write_file(big, "");
    // truncate sets the size without writing the data, so a file one byte over the bound is made
    // quickly.
    ASSERT_EQ(truncate(big.c_str(), VORN_WGET_MAX_BYTES + 1), 0);
    EXPECT_NE(vorn_wget(("file://" + big).c_str(), target.c_str()), 0);
    EXPECT_FALSE(exists(target));
    ASSERT_EQ(truncate(big.c_str(), VORN_WGET_MAX_BYTES), 0);
    EXPECT_EQ(vorn_wget(("file://" + big).c_str(), target.c_str()), 0) << "a body of the bound itself is taken";
    // Removed so that the later check for the target speaks of the streamed transfer alone.
    unlink(target.c_str());

    // One answer of no stated length that goes on for 256 MiB unless cut off.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(s, (sockaddr *)&a, sizeof a), 0);
    // The port was left at 0, which lets the system choose a free one; it is read back here to
    // build the URL.
    ASSERT_EQ(getsockname(s, (sockaddr *)&a, &len), 0);
    ASSERT_EQ(listen(s, 1), 0);
    struct timeval wait_limit = {30, 0};  // no transfer comes: the server gives up
    // On Linux this limit applies to accept as well, so the join below cannot wait forever if
    // nothing connects.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait_limit, sizeof wait_limit);
    std::atomic<long long> sent{0};
    std::thread server([&] {
        int c = accept(s, nullptr, nullptr);
        if (c < 0) return;
        char req[4096];
        (void)!recv(c, req, sizeof req, 0);
        // With no Content-Length, the body of an HTTP/1.0 answer ends when the connection closes,
        // so the client cannot know the size in advance. The terminating zero of the array is not
        // sent.
        const char head[] = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n";
        (void)!send(c, head, sizeof head - 1, MSG_NOSIGNAL);
        std::vector<char> block(65536, 'x');
        while (sent < (256ll << 20)) {
            // Once the client hangs up, sending would raise SIGPIPE and end the test program; with
            // this flag it returns an error and the loop stops.
            ssize_t n = send(c, block.data(), block.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
        }
        close(c);
    });
    cconfig.timeout = 60;
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/cart.zn.png";
    EXPECT_NE(vorn_wget(url.c_str(), target.c_str()), 0);
    // The thread uses the socket and the counter by reference, so it must have ended before the
    // socket is closed and the total is judged.
    server.join();
    close(s);
    EXPECT_FALSE(exists(target));
    // Counts what the system accepted for sending, which can exceed what the client read because
    // of socket buffers. Half of the 256 MiB leaves room for that.
    EXPECT_LT(sent.load(), 128ll << 20) << "the stream was cut off";
    vorn_find_data fd;
    // Matches names that go on after ".zn.png"; the source file itself ends there and is not
    // found.
    EXPECT_EQ(vorn_find_first(dir.c_str(), "*.zn.png.*", &fd, 0x8000), 1) << "no part file is left";
    vorn_find_close(&fd);
}

// ---- launching --------------------------------------------------------------------

struct Launch : ::testing::Test {
    std::string dir, saved_path;
    void SetUp() override {
        dir = make_temp_dir("launch");
        std::string script = dir + "/xdg-open";
        // Writes the argument count and then one argument a line into the script's own folder. The
        // final rename makes "args" appear complete, so a reader never meets a half-written file.
        write_file(script,
                   "#!/bin/sh\n"
                   "out=\"$(dirname \"$0\")/args\"\n"
                   "printf '%s\\n' \"$#\" \"$@\" > \"$out.tmp\"\n"
                   "mv \"$out.tmp\" \"$out\"\n");
        chmod(script.c_str(), 0755);
        saved_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (dir + ":" + saved_path).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }

    // The launcher never waits, so wait here for the stand-in to finish.
    std::string args_of(const char *target) {
        // The result of an earlier launch would satisfy the wait below at once, so it is removed
        // first.
        unlink((dir + "/args").c_str());
        EXPECT_EQ(vorn_launch_html(target), 0);
        // Waits about ten seconds at most. If the file never comes, an empty string is returned
        // and the caller's comparison fails.
        for (int i = 0; i < 1000 && !exists(dir + "/args"); i++) usleep(10000);
        return read_file(dir + "/args");
    }
};

TEST_F(Launch, WebAddressesArePercentEncodedAndPassedAsOneArgument) {
    EXPECT_EQ(args_of("http:/a b"), "1\nhttp:/a%20b\n");
    // The two bytes of the accented letter, the semicolon and the space are encoded, while
    // characters with a meaning in the address, such as ? = and &, stay. The leading 1 is the
    // argument count: the shell never splits the text.
    EXPECT_EQ(args_of("https://x.org/p?q=1&r=\xC3\xA9;rm -rf"), "1\nhttps://x.org/p?q=1&r=%c3%a9%3brm%20-rf\n");
    // A folder goes as it stands, spaces and all.
    EXPECT_EQ(args_of("/tmp/my carts"), "1\n/tmp/my carts\n");
}

TEST_F(Launch, TargetsThatLookLikeOptionsAreRefused) {
    unlink((dir + "/args").c_str());
    EXPECT_NE(vorn_launch_html("--help"), 0);
    // A launch would leave its trace a little later, so the check for its absence has to wait too.
    usleep(100000);
    EXPECT_FALSE(exists(dir + "/args"));
}

TEST(LaunchEncoding, StopsNearTheLimitAndNeverOverrunsTheBuffer) {
    // Each space grows to three characters, so the full result would be 5 + 2000 * 3 = 6005, far
    // beyond the buffer.
    std::string url = "http:" + std::string(2000, ' ');
    char out[1024];
    vorn_create_osx_launch_html_string(url.c_str(), out, sizeof out);
    size_t n = strlen(out);
    // Whole escapes can give only 5 + 337 * 3 = 1016 within this range, which leaves room for the
    // terminator in 1024 bytes.
    EXPECT_GE(n, 1014u);
    EXPECT_LE(n, 1016u);
    char small[8];
    vorn_create_osx_launch_html_string("   ", small, sizeof small);
    // Two escapes take 6 characters and a terminator. A third would need 10 bytes in all, so it is
    // left out whole instead of being cut in the middle.
    EXPECT_STREQ(small, "%20%20");
}

}  // namespace
