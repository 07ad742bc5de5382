// Screenshots and GIF capture: names, scaling, the ring of frames and the
// GIF file as a standard decoder reads it.
#include <gif_lib.h>
#include <lodepng.h>

#include "framework/memory.h"
#include "framework/platform/input.h"
#include "framework/platform/system.h"
#include "tests/console/shell/shell_fixture.h"
#include "tests/framework/fw_util.h"

using namespace shell_test;

// The GIF loop block's application identifier.
static const unsigned char loop_app_id[11] = {0x4e, 0x45, 0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2e, 0x30};

namespace {

// Saves screenshots and GIFs into a scratch desktop folder and reads them back with lodepng and
// giflib, so the files are judged by decoders other than the console's own code. Frames enter the
// ring video_clip through record_video_frame, or through repeat_video_frame when the picture has
// not changed, and video_clip_index tells how many are held. save_gif writes out what the ring
// holds, while save_png_screenshot takes a bitmap directly. Both build names from the title in the
// system-graphics pod and a free number. The ring, the settings and the key states are global, so
// a test sets those it depends on.
class Capture : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The scratch folder's path comes from the base SetUp, so the desktop folder can only be
        // made after it.
        mkdir((dir + "/desktop").c_str(), 0755);
    }
    std::string desktop(const std::string &name) { return dir + "/desktop/" + name; }
    // The name base is asked for at each call, so it follows the current title. GIF numbers carry
    // no leading zeros, unlike the three digits of the PNG names.
    std::string gif_name(int n) {
        return desktop(std::string(get_output_file_name_base()) + "_" + std::to_string(n) + ".gif");
    }
    void touch(const std::string &path) { std::ofstream(path) << "x"; }
    // Makes the system-graphics pod's title say `title`.
    void set_title(const char *title) {
        // The whole graphics pod is replaced, so its pictures and other items are gone for the
        // rest of the test.
        vorn_destroy_pod(pstate.gfx_pod);
        pstate.gfx_pod = vorn_create_pod(0);
        for (int i = 0; i < 5; i++) {
            cbuffer *b = vorn_create_buffer(0);
            // The title is read from item 4; items 0 to 3 are empty buffers that only bring it to
            // that place.
            if (i == 4) vorn_fwrite(title, 1, (int)strlen(title), b);
            // Writing leaves the position at the end, so it is rewound for the reader.
            b->pos = 0;
            cpod_add_item(pstate.gfx_pod, CPOD_FILE, b);
        }
    }
    void fill_display(int base) {
        // Paints 8x8 blocks whose colour grows by one per block and with base, so frames filled
        // with i and i + 1 differ everywhere. The mask keeps colours within 0 to 15, which the
        // 16-colour GIF check needs.
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) pstate.display->rows[y][x] = (uint8_t)((x / 8 + y / 8 + base) & 15);
    }
};

struct png_image {
    unsigned w = 0, h = 0;
    std::vector<unsigned char> rgba;
};

// A file that cannot be opened gives a 0x0 image with no pixels, so the callers' size checks fail
// before any pixel is read.
png_image load_png(const std::string &path) {
    png_image p;
    unsigned char *data = nullptr;
    if (lodepng_decode32_file(&data, &p.w, &p.h, path.c_str()) == 0) {
        p.rgba.assign(data, data + (size_t)p.w * p.h * 4);
    }
    // lodepng allocates the pixels with malloc by default. The pointer starts as null, which free
    // accepts, so the failure path needs no case of its own.
    free(data);
    return p;
}

TEST_F(Capture, ScreenshotIsScaledWithColourZeroOpaque) {
    require_pod();
    fill_display(0);
    pstate.display->rows[0][0] = 0;
    ASSERT_EQ(save_png_screenshot(pstate.display), 0);
    png_image p = load_png(desktop("zento_000.png"));
    // The side is 128 pixels at the scale of 3.
    ASSERT_EQ(p.w, 384u);
    ASSERT_EQ(p.h, 384u);
    // The top-left 3x3 block is colour 0, written opaque in its own colour.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++) {
            const unsigned char *px = &p.rgba[((size_t)y * p.w + x) * 4];
            EXPECT_EQ(px[3], 255);
            EXPECT_EQ(px[0], vorn_palette[0]);
        }
    // Pixel (8, 0) of the display (colour 1) lands at (24..26, 0..2).
    const unsigned char *c1 = &p.rgba[(size_t)(24) * 4];
    EXPECT_EQ(c1[0], vorn_palette[3]);
    EXPECT_EQ(c1[1], vorn_palette[4]);
    EXPECT_EQ(c1[2], vorn_palette[5]);
}

TEST_F(Capture, ScreenshotScaleIsHeldBetweenOneAndThirtyTwo) {
    struct {
        int scale;
        // Scales below 1 count as 1 and 100 is cut to 32, giving 32 * 128 = 4096. The 9 shows that
        // screenshots go past the limit of 8 that GIFs have.
        unsigned side;
    } cases[] = {{-4, 128}, {0, 128}, {1, 128}, {8, 1024}, {9, 1152}, {100, 4096}};
    int n = 0;
    for (auto c : cases) {
        app.screenshot_scale = c.scale;
        ASSERT_EQ(save_png_screenshot(pstate.display), 0) << c.scale;
        char name[64];
        // Each save takes the next free number, so the third case, for example, lands in the file
        // ending in _002.
        snprintf(name, sizeof name, "%s_%03d.png", get_output_file_name_base(), n++);
        png_image p = load_png(desktop(name));
        EXPECT_EQ(p.w, c.side) << c.scale;
        EXPECT_EQ(p.h, c.side) << c.scale;
    }
}

TEST_F(Capture, NamesComeFromTheTitleAndSkipTakenNumbers) {
    set_title("TITLE");
    touch(desktop("TITLE_000.png"));
    touch(desktop("TITLE_001.png"));
    ASSERT_EQ(save_png_screenshot(pstate.display), 0);
    EXPECT_TRUE(file_exists(desktop("TITLE_002.png")));
    // PNG and GIF numbers are counted apart: three PNG files exist by now, yet the next GIF is
    // number 1 because only 0 is taken.
    touch(desktop("TITLE_0.gif"));
    ASSERT_EQ(save_gif(), 0);
    EXPECT_TRUE(file_exists(desktop("TITLE_1.gif")));
    set_title("");
    ASSERT_EQ(save_png_screenshot(pstate.display), 0);
    EXPECT_TRUE(file_exists(desktop("ZENTO_000.png"))) << "an empty title gives ZENTO";
}

// A FIFO where a capture writes its half file is refused with a line in the
// log: the save fails instead of waiting for a reader.
TEST_F(Capture, FifoInPlaceOfTheHalfFileIsRefused) {
    set_title("TITLE");
    // The half file bears the final name with .tmp added.
    std::string fifo = desktop("TITLE_0.gif.tmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    record_video_frame(pstate.display);
    fw_guarded g = fw_run_guarded([&] {
        // The log is sent to stderr so that the refusal can be found in g.err.
        vorn_state.log_file = stderr;
        return save_gif();
    });
    EXPECT_TRUE(g.finished) << "the capture blocked";
    EXPECT_EQ(g.result, 1);
    EXPECT_NE(g.err.find("not a regular file"), std::string::npos) << g.err;
    EXPECT_FALSE(file_exists(desktop("TITLE_0.gif")));
}

TEST_F(Capture, RingKeepsTheLastFramesInOrder) {
    app.gif_len = 1;  // 30 frames
    pstate.display->rows[0][0] = 0;
    for (int i = 0; i < 100; i++) {
        pstate.display->rows[0][0] = (uint8_t)i;
        record_video_frame(pstate.display);
    }
    // One of the 30 slots is not counted as held, so a full ring shows 29 frames.
    ASSERT_EQ(video_clip_index, 29);
    // The frames carried 0 to 99; the last 29 are 71 to 99, oldest first, so slot 0 holds 71 and
    // slot 28 holds 99.
    for (int i = 0; i < 29; i++) EXPECT_EQ(video_clip[i]->rows[0][0], 71 + i) << i;
    reset_video();
    EXPECT_EQ(video_clip_index, 0);
    record_video_frame(pstate.display);
    EXPECT_EQ(video_clip_index, 1);
}

// Repeats share a picture: whatever mix of new and repeated frames, the ring
// holds the last 29 pictures in order, and a shared one is never rewritten
// while a slot still shows it.
TEST_F(Capture, RepeatedFramesShareAndTheRingStillHoldsTheLastOnes) {
    app.gif_len = 1;  // 30 frames, 29 kept
    EXPECT_FALSE(repeat_video_frame()) << "nothing to repeat before the first frame";
    // The model is a plain list of the values that the ring has to show, oldest first.
    std::vector<int> model;
    // A small generator of its own, wrapping at 32 bits, gives the same mix of steps on every run.
    uint32_t seed = 12345;
    int value = 0;
    for (int i = 0; i < 600; i++) {
        seed = seed * 1103515245 + 12345;
        // A long run makes 1 to 40 repeats. Forty is more than the 29 frames kept, so at times
        // every slot shows one shared picture.
        int run = (seed >> 16) % 4 == 0 ? (int)((seed >> 20) % 40) : 0;  // now and then a long repeat
        // The first step must record, since there is nothing to repeat yet; after that about one
        // step in three brings a new picture.
        if (model.empty() || (seed >> 8) % 3 == 0) {
            value = (value + 1) & 255;
            // Both corners carry the value, so a picture that was only partly rewritten is noticed
            // too.
            pstate.display->rows[0][0] = pstate.display->rows[127][127] = (uint8_t)value;
            record_video_frame(pstate.display);
            model.push_back(value);
        } else {
            for (int r = 0; r <= run; r++) {
                ASSERT_TRUE(repeat_video_frame());
                model.push_back(model.back());
            }
        }
        if (model.size() > 29) model.erase(model.begin(), model.end() - 29);
        // The whole ring is compared after every step, so a shared picture that is reused too
        // early is caught at once and not hidden by later frames.
        ASSERT_EQ(video_clip_index, (int)model.size());
        for (int k = 0; k < video_clip_index; k++) {
            ASSERT_EQ(video_clip[k]->rows[0][0], model[k]) << "step " << i << " slot " << k;
            ASSERT_EQ(video_clip[k]->rows[127][127], model[k]) << "step " << i << " slot " << k;
        }
    }
    reset_video();
    EXPECT_FALSE(repeat_video_frame()) << "a reset ring has no newest frame";
    record_video_frame(pstate.display);
    EXPECT_EQ(video_clip[0]->rows[0][0], value);
}

TEST_F(Capture, RecordingAllocatesNothingAfterTheFirstFrame) {
    app.gif_len = 2;
    record_video_frame(pstate.display);
    // The counts are taken after the first frame because that one allocates the whole ring.
    int items = vorn_items_created.load();
    uint32_t mallocs = vorn_total_mallocs.load();
    // With 60 slots, 500 frames go round the ring several times, so reuse of old slots is covered
    // as well.
    for (int i = 0; i < 500; i++) record_video_frame(pstate.display);
    EXPECT_EQ(vorn_items_created.load(), items);
    EXPECT_EQ(vorn_total_mallocs.load(), mallocs);
    zento_free_video_clip();
    EXPECT_EQ(vorn_items_created.load(), items - 60) << "the ring's 60 frames go back";
}

struct gif_facts {
    int error = 0;
    int images = 0, width = 0, global_colours = 0, local_maps = 0, loops = 0;
    std::vector<int> delays;
};

// Reads the file with giflib and copies out plain numbers. The delays list gets an entry only for
// an image with a graphics control block, so it can be shorter than the image count.
gif_facts read_gif(const std::string &path) {
    gif_facts f;
    int err = 0;
    GifFileType *g = DGifOpenFileName(path.c_str(), &err);
    // If the library gives no code, -1 takes its place, so a failed open does not look like the 0
    // of success.
    if (!g) return f.error = err ? err : -1, f;
    if (DGifSlurp(g) != GIF_OK) f.error = g->Error ? g->Error : -1;
    f.images = g->ImageCount;
    f.width = g->SWidth;
    f.global_colours = g->SColorMap ? g->SColorMap->ColorCount : 0;
    for (int i = 0; i < g->ImageCount; i++) {
        SavedImage *s = &g->SavedImages[i];
        if (s->ImageDesc.ColorMap) f.local_maps++;
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(g, i, &gcb) == GIF_OK) f.delays.push_back(gcb.DelayTime);
        for (int e = 0; e < s->ExtensionBlockCount; e++) {
            ExtensionBlock *b = &s->ExtensionBlocks[e];
            // giflib keeps extension blocks with the image they precede, so the loop block is
            // looked for image by image. The length is tested first so that memcmp stays inside
            // the block.
            if (b->Function == APPLICATION_EXT_FUNC_CODE && b->ByteCount == 11 &&
                memcmp(b->Bytes, loop_app_id, 11) == 0)
                f.loops++;
        }
    }
    // Closing frees the saved images, so everything wanted has been copied by now.
    DGifCloseFile(g, &err);
    return f;
}

TEST_F(Capture, GifOfALongRecordingHolds239FramesOfThreeHundredths) {
    require_pod();
    app.gif_len = 8;
    // Eight seconds make 240 slots, of which 239 are held; 400 frames overfill them, and each
    // differs from the one before.
    for (int i = 0; i < 400; i++) {
        fill_display(i);
        record_video_frame(pstate.display);
    }
    ASSERT_EQ(save_gif(), 0);
    gif_facts f = read_gif(desktop("zento_0.gif"));
    EXPECT_EQ(f.error, 0);
    EXPECT_EQ(f.images, 239);
    EXPECT_EQ(f.width, 256) << "gif_scale 2";
    EXPECT_EQ(f.global_colours, 16);
    EXPECT_EQ(f.local_maps, 0) << "frames carry no colour map of their own";
    EXPECT_EQ(f.loops, 1) << "the loop block rides on frame 0 only";
    // The number of delays is fixed first; otherwise frames without one would slip through the
    // loop below.
    ASSERT_EQ(f.delays.size(), 239u);
    for (int d : f.delays) EXPECT_EQ(d, 3);

    // A standard decoder reads it too.
    if (system("command -v identify >/dev/null 2>&1") == 0) {
        std::string cmd = "identify '" + desktop("zento_0.gif") + "' 2>/dev/null | wc -l > '" + dir + "/n.txt'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        EXPECT_EQ(atoi(read_file(dir + "/n.txt").c_str()), 239);
    }
}

TEST_F(Capture, GifRightAfterTheStartingPointHoldsNoImage) {
    for (int i = 0; i < 10; i++) record_video_frame(pstate.display);
    reset_video();
    ASSERT_EQ(save_gif(), 0);
    gif_facts f = read_gif(gif_name(0));
    EXPECT_EQ(f.error, D_GIF_ERR_NO_IMAG_DSCR) << "the decoder finds the screen and no image";
    EXPECT_EQ(f.images, 0);
    EXPECT_EQ(f.width, 256);
    std::string bytes = read_file(gif_name(0));
    // A GIF's signature and version take 6 bytes and its screen descriptor 7, so anything past 13
    // is data after the header.
    ASSERT_GT(bytes.size(), 13u);
    EXPECT_EQ(bytes.substr(0, 3), "GIF");
    EXPECT_EQ(bytes.back(), ';') << "the file ends with the trailer";
}

TEST_F(Capture, HighColoursMakeTheWholeGifUse256AndScaleIsHeld) {
    app.gif_scale = 0;
    record_video_frame(pstate.display);
    // A single pixel above colour 15, first seen in the second of three frames, is enough to widen
    // the palette of the whole file.
    pstate.display->rows[5][5] = 140;
    record_video_frame(pstate.display);
    record_video_frame(pstate.display);
    ASSERT_EQ(save_gif(), 0);
    gif_facts f = read_gif(gif_name(0));
    EXPECT_EQ(f.images, 3);
    EXPECT_EQ(f.width, 128) << "gif_scale below 1 counts as 1";
    EXPECT_EQ(f.global_colours, 256);
    app.gif_scale = 50;
    ASSERT_EQ(save_gif(), 0);
    EXPECT_EQ(read_gif(gif_name(1)).width, 1024) << "gif_scale above 8 counts as 8";
}

TEST_F(Capture, UnwritableDesktopFailsAndKeepsTheRecording) {
    std::string blocker = dir + "/blocker";
    touch(blocker);
    // The path runs through an ordinary file, so the folder cannot be created whatever rights the
    // user has.
    snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/sub/", blocker.c_str());
    for (int i = 0; i < 5; i++) record_video_frame(pstate.display);
    EXPECT_EQ(save_gif(), 1);
    EXPECT_EQ(save_png_screenshot(pstate.display), 1);
    EXPECT_EQ(video_clip_index, 5) << "a failed save loses no frame";
}

// The hot keys' messages say where the file went: the desktop folder falls
// back to the pictures folder and then to home.
TEST_F(Capture, HotKeyMessagesNameTheFolderThatTookTheFile) {
    require_pod();
    // An account whose desktop and pictures folders are named but not there.
    std::string home = dir + "/account";
    mkdir(home.c_str(), 0755);
    mkdir((home + "/.config").c_str(), 0755);
    std::ofstream(home + "/.config/user-dirs.dirs")
        << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
    // The values are copied because setenv may invalidate what getenv returned. old_config is used
    // later only to tell whether the variable was set.
    std::string old_home = getenv("HOME") ? getenv("HOME") : "";
    const char *old_config = getenv("XDG_CONFIG_HOME");
    std::string saved_config = old_config ? old_config : "";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    // With no folder set, the user's own folders are searched.
    cconfig.desktop_path[0] = 0;
    struct {
        const char *make, *where;
    } cases[] = {{nullptr, "home"}, {"/Pictures", "pictures"}, {"/Desktop", "desktop"}};
    for (auto &c : cases) {
        if (c.make) mkdir((home + c.make).c_str(), 0755);
        // Folder lookups are remembered, so a folder made just now is not seen until they are
        // forgotten.
        vorn_forget_user_folders();
        // Clearing all keys leaves just one pressed, so a single hot key is answered at a time.
        memset(vornkey, 0, sizeof vornkey);
        vornkey[63] = 3;  // F6
        process_hot_keys();
        EXPECT_EQ(std::string(app.message_text), std::string("saved screenshot to ") + c.where);
        for (int i = 0; i < 3; i++) record_video_frame(pstate.display);
        memset(vornkey, 0, sizeof vornkey);
        vornkey[61] = 3;  // F4
        process_hot_keys();
        EXPECT_EQ(std::string(app.message_text), std::string("saved video to ") + c.where);
    }
    // A desktop_path setting: the folder it names, called "desktop" only when
    // it is the desktop.
    struct {
        std::string path;
        // The label is the last part of the path with a trailing slash dropped, as "/a/b/" gives
        // "b", while known folders get their usual names.
        const char *where;
    } settings[] = {{home + "/shots", "shots"},
                    {home + "/Desktop/", "desktop"},
                    {home + "/Pictures", "pictures"},
                    {home, "home"},
                    {home + "/a/b/", "b"}};
    for (auto &c : settings) {
        snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s", c.path.c_str());
        memset(vornkey, 0, sizeof vornkey);
        vornkey[63] = 3;  // F6
        process_hot_keys();
        EXPECT_EQ(std::string(app.message_text), std::string("saved screenshot to ") + c.where) << c.path;
    }
    cconfig.desktop_path[0] = 0;
    memset(vornkey, 0, sizeof vornkey);
    setenv("HOME", old_home.c_str(), 1);
    if (old_config) setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
    // This comes after the environment is restored, so later lookups do not return the scratch
    // account's folders.
    vorn_forget_user_folders();
}

}  // namespace
