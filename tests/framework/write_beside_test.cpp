// Writers of whole files go through "<name>.tmp" and a rename: a write that
// fails half way (the disk full, the process killed) keeps the old file.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "framework/image.h"
#include "framework/platform/system.h"
#include "fw_util.h"

#include <string>

namespace {

// 128x128 of noise, so no writer's output shrinks below the size limit.
vorn_bitmap *noise_bitmap(int depth) {
    vorn_bitmap *b = vorn_create_bitmap(128, 128, depth);
    srand(7);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128 * depth / 8; x++) b->rows[y][x] = (uint8_t)rand();
    return b;
}

std::string source_path;  // the big file the copy case copies

int write_copy(const char *path) { return vorn_copy_file(source_path.c_str(), path); }
// A noise picture written by one of the image writers.
template <int (*save)(const char *, vorn_bitmap *)>
int write_image(const char *path) {
    vorn_bitmap *b = noise_bitmap(32);
    int r = save(path, b);
    vorn_destroy_bitmap(b);
    return r;
}
int write_tga(const char *path) { return write_image<vorn_save_tga>(path); }
int write_bmp(const char *path) { return write_image<vorn_save_bmp>(path); }
int write_png(const char *path) { return write_image<vorn_save_png>(path); }
int write_clipboard(const char *path) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return -1;  // the clipboard is the video driver's
    vorn_set_clipboard_text(std::string(200000, 'c').c_str());
    int r = vorn_save_clipboard_to_file(path);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return r;
}
int write_pod(const char *path) {
    cpod *pod = vorn_create_pod(4);
    cpod_add_item(pod, CPOD_BITMAP, noise_bitmap(32));
    int r = vorn_save_pod(path, pod);
    vorn_destroy_pod(pod);
    return r;
}

TEST(WriteBeside, FailedWriteKeepsTheOldFileAndLeavesNoHalfFile) {
    fw_temp_home home("beside");
    source_path = home.path("source.bin");
    fw_write_file(source_path, std::string(200000, 'x'));
    struct {
        const char *what;
        int (*write)(const char *path);
    } cases[] = {
        {"vorn_copy_file", write_copy}, {"vorn_save_tga", write_tga}, {"vorn_save_bmp", write_bmp},
        {"vorn_save_png", write_png},   {"vorn_save_pod", write_pod}, {"vorn_save_clipboard_to_file", write_clipboard},
    };
    const std::string old_text = "the old file, whole\n";
    for (auto &c : cases) {
        std::string path = home.path("out.dat"), tmp = path + ".tmp";
        fw_write_file(path, old_text);
        fw_write_file(tmp, "stale half file of a kill");
        EXPECT_TRUE(fw_fails_when_full(8192, [&] { return c.write(path.c_str()) != 0; }))
            << c.what << ": the failure is reported";
        EXPECT_EQ(fw_read_file(path), old_text) << c.what;
        EXPECT_EQ(access(tmp.c_str(), F_OK), -1) << c.what << ": no half file left";

        // Without a limit the same write replaces the file.
        EXPECT_EQ(c.write(path.c_str()), 0) << c.what;
        EXPECT_GT(fw_read_file(path).size(), 8192u) << c.what;
        EXPECT_EQ(access(tmp.c_str(), F_OK), -1) << c.what;
    }
}

}  // namespace
