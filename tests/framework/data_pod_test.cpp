// The data-pod builder and what the data pod it makes from data/ holds.
#include <gtest/gtest.h>

#include "fw_util.h"

#define PODBUILD_NO_MAIN
#include "tools/podbuild.cpp"
#include "tools/podbuild_cart.cpp"

namespace {

// These tests build pods from manifest files with the podbuild sources compiled into this test,
// then fetch items by slot and check their type and content. The first builds the real data
// manifest, saves and reloads it, and opens the pods nested inside it; the others write small
// manifests into a temporary home. Program items are looked up in a folder held in a global
// setting, so it is set before a build and cleared afterwards. Comparing vorn_items_created before
// and after shows whether everything made was released.
struct DataPodTest : ::testing::Test {
    fw_temp_home home{"datapod"};
    // Each call overwrites the same manifest.txt, so a returned path stands for the latest text
    // only.
    std::string write_manifest(const std::string &text) {
        fw_write_file(home.path("manifest.txt"), text);
        return home.path("manifest.txt");
    }
};

TEST_F(DataPodTest, BuiltFromSourcesWithTheConsoleSlots) {
    int live = vorn_items_created;
    podbuild_set_program_dir(ZN_BINARY_DIR);  // where the build puts zento
    cpod *pod = podbuild_manifest(ZN_SOURCE_DIR "/data/manifest.txt");
    // Cleared before the first assertion, which could leave the test early with the setting still
    // in place.
    podbuild_set_program_dir(nullptr);
    ASSERT_NE(pod, nullptr);
    std::string out = home.path("data.pod");
    ASSERT_EQ(vorn_save_pod(out.c_str(), pod), 0);
    // The built pod goes before the reload, so everything below is read from the saved file.
    vorn_destroy_pod(pod);

    cpod *data = vorn_load_pod(out.c_str());
    ASSERT_NE(data, nullptr);
    ASSERT_GE(data->count, 3);
    vorn_file *boot = (vorn_file *)cpod_get_item(data, 0, CPOD_FILE);
    ASSERT_NE(boot, nullptr);
    char line[256];
    ASSERT_NE(vorn_fgets_sensitive(line, sizeof line, boot), nullptr);
    // Compares just the 15 characters of the prefix, so the rest of the line may differ.
    EXPECT_EQ(strncmp(line, "zento cartridge", 15), 0);
    vorn_file *head = (vorn_file *)cpod_get_item(data, 3, CPOD_FILE);  // the head cart's image
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->length, 0x8000);

    // Slot 1 is a file item whose bytes are themselves a pod. Opening it makes a separate pod that
    // needs its own destroy, while items fetched from a pod go with that pod.
    cpod *gfx = vorn_load_pod_from_file_item((vorn_file *)cpod_get_item(data, 1, CPOD_FILE));
    ASSERT_NE(gfx, nullptr);
    rgb_palette *pal = (rgb_palette *)cpod_get_item(gfx, 1, CPOD_PALETTE);
    ASSERT_NE(pal, nullptr);
    // The palette has three bytes per colour, so the OR is 0 only when red, green and blue all
    // are. Colours 1 and 2 start at bytes 3 and 6.
    EXPECT_EQ(pal[0] | pal[1] | pal[2], 0);     // colour 0 black
    EXPECT_NE(memcmp(pal + 3, pal + 6, 3), 0);  // distinct colours
    vorn_file *title = (vorn_file *)cpod_get_item(gfx, 4, CPOD_FILE);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(std::string((char *)title->data, (size_t)title->length), "zento");
    vorn_bitmap *logo = (vorn_bitmap *)cpod_get_item(gfx, 2, CPOD_BITMAP);
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->width, 40);
    EXPECT_EQ(logo->height, 10);
    vorn_bitmap *icon = (vorn_bitmap *)cpod_get_item(gfx, 6, CPOD_BITMAP);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->depth, 32);
    vorn_bitmap *tmpl = (vorn_bitmap *)cpod_get_item(gfx, 145, CPOD_BITMAP);
    ASSERT_NE(tmpl, nullptr);
    EXPECT_EQ(tmpl->width, 160);
    EXPECT_EQ(tmpl->height, 205);
    EXPECT_EQ(tmpl->depth, 32);
    for (int s : {168, 175, 176, 187, 201, 204, 211, 212, 223, 226, 229, 244, 245}) {
        vorn_bitmap *b = (vorn_bitmap *)cpod_get_item(gfx, s, CPOD_BITMAP);
        ASSERT_NE(b, nullptr) << s;
        EXPECT_EQ(b->depth, 8) << s;
    }
    vorn_destroy_pod(gfx);

    // Item 7, the exporter's runtime pod: the Linux player (slot 2) is the
    // program this build made; the other platforms' players are not built here.
    cpod *runtime = vorn_load_pod_from_file_item((vorn_file *)cpod_get_item(data, 7, CPOD_FILE));
    ASSERT_NE(runtime, nullptr);
    vorn_file *linux_player = (vorn_file *)cpod_get_item(runtime, 2, CPOD_FILE);
    ASSERT_NE(linux_player, nullptr);
    std::string program = fw_read_file(ZN_BINARY_DIR "/zento");
    // fw_read_file gives an empty string for a missing file, which would match an empty player
    // item, so the test stops here first.
    ASSERT_FALSE(program.empty());
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole programs.
    EXPECT_TRUE(std::string((char *)linux_player->data, (size_t)linux_player->length) == program);
    for (int slot : {0, 1, 3, 4}) {
        vorn_file *f = (vorn_file *)cpod_get_item(runtime, slot, CPOD_FILE);
        EXPECT_TRUE(!f || f->length == 0) << slot;
    }
    vorn_destroy_pod(runtime);
    vorn_destroy_pod(data);
    EXPECT_EQ(vorn_items_created, live);
}

TEST_F(DataPodTest, ProgramItemsComeFromTheProgramFolder) {
    fw_write_file(home.path("player"), "#!player bytes");
    std::string m = write_manifest("1 program player\n");
    podbuild_set_program_dir(home.dir.c_str());
    cpod *pod = podbuild_manifest(m.c_str());
    ASSERT_NE(pod, nullptr);
    vorn_file *f = (vorn_file *)cpod_get_item(pod, 1, CPOD_FILE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string((char *)f->data, (size_t)f->length), "#!player bytes");
    EXPECT_STREQ(f->name, "player");
    vorn_destroy_pod(pod);
    // The refused manifests below write their messages to standard error; capturing keeps them out
    // of the test output until the matching Get call ends it.
    testing::internal::CaptureStderr();
    // A file that is not there, a name that leads out of the folder, and no name at all each give
    // no pod.
    for (const char *bad : {"1 program missing\n", "1 program ../player\n", "1 program\n"}) {
        m = write_manifest(bad);
        EXPECT_EQ(podbuild_manifest(m.c_str()), nullptr) << bad;
    }
    testing::internal::GetCapturedStderr();
    podbuild_set_program_dir(nullptr);
}

TEST_F(DataPodTest, ManifestErrorsAreReported) {
    fw_write_file(home.path("a.txt"), "alpha");
    // Each hex digit is one pixel, so this is a 2 by 2 bitmap with 15 at the top right and bottom
    // left.
    fw_write_file(home.path("g.txt"), "0f\nf0\n");
    fw_write_file(home.path("bad.txt"), "0g\n");
    struct {
        const char *manifest;
        bool ok;
    } cases[] = {
        {"0 text a.txt\n2 grid g.txt\n", true},
        {"# nothing\n", true},
        {"0 text missing.txt\n", false},
        {"0 grid bad.txt\n", false},
        {"0 text a.txt\n0 text a.txt\n", false},
        {"x text a.txt\n", false},
        {"0 unknown a.txt\n", false},
        {"0 grid32 g.txt\n", false},  // needs the palette first
        {"0 box8 0 4 1\n", false},
        {"fill nothing\n", false},
    };
    for (auto &c : cases) {
        int live = vorn_items_created;
        cpod *pod = podbuild_manifest(write_manifest(c.manifest).c_str());
        EXPECT_EQ(pod != nullptr, c.ok) << c.manifest;
        if (pod && std::string(c.manifest) == "0 text a.txt\n2 grid g.txt\n") {
            // The count is the highest slot plus one, so slots 0 and 2 give 3.
            EXPECT_EQ(pod->count, 3);
            EXPECT_EQ(pod->types[1], CPOD_FILE);  // the gap holds an empty file item
            vorn_bitmap *g = (vorn_bitmap *)cpod_get_item(pod, 2, CPOD_BITMAP);
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->rows[0][1], 15);
            EXPECT_EQ(g->rows[1][0], 15);
        }
        // Refused manifests reach this with a null pod, so vorn_destroy_pod has to accept null.
        vorn_destroy_pod(pod);
        // A failing manifest must also free what its earlier lines made, such as the first a.txt
        // item when the second one repeats slot 0.
        EXPECT_EQ(vorn_items_created, live) << c.manifest;
    }
}

}  // namespace
