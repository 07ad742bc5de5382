// Screenshots as PNG files, the ring of recorded frames and animated GIFs,
// and the start-up splash picture.
#include <fcntl.h>
#include <gif_lib.h>
#include <lz4.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "console/shell/shell_ui.h"
#include "framework/image.h"
#include "framework/log.h"
#include "framework/stream.h"
#include "framework/vorn.h"

#define VIDEO_CLIP_MAX 3600
#define SCREENSHOT_SCALE_MAX 32
#define GIF_SCALE_MAX 8  // a GIF keeps many frames: 8 is already 1024x1024 each

vorn_bitmap *video_clip[VIDEO_CLIP_MAX];
int video_clip_index;
static int video_clip_frames;  // N, fixed when the ring is made

static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

const char *get_output_file_name_base() {
    static char base[256];  // as long as the embedded title can be
    const char *title = get_embedded_cart_title();
    snprintf(base, sizeof base, "%s", title && title[0] ? title : "ZENTO");
    return base;
}

void get_capture_path(const char *format, char *out) {
    char name[VORN_PATH_MAX];
    const char *base = get_output_file_name_base();
    for (int n = 0;; n++) {
        snprintf(name, sizeof name, format, base, n);
        vorn_prefix_with_desktop_path(name, out);
        if (!vorn_file_exists(out) || n == 0x7fffffff) return;
    }
}

int save_png_screenshot(vorn_bitmap *bitmap) {
    if (!vorn_bitmap_has_pixels(bitmap) || bitmap->depth != 8) return 1;
    int scale = clamp(app.screenshot_scale, 1, SCREENSHOT_SCALE_MAX);
    char path[VORN_PATH_MAX];
    get_capture_path("%s_%03d.png", path);
    vorn_bitmap *big = vorn_create_bitmap(bitmap->width * scale, bitmap->height * scale, 8);
    if (!big) return 1;
    vorn_stretch_blit(bitmap, big, 0, 0, big->width, big->height, 0);
    // The PNG writer makes index 0 transparent; entry 16 shows colour 0 opaque.
    for (int y = 0; y < big->height; y++) {
        uint8_t *row = big->rows[y];
        for (int x = 0; x < big->width; x++)
            if (row[x] == 0) row[x] = 16;
    }
    vorn_debugf("saving screenshot to: %s\n", path);
    vorn_save_png(path, big);
    vorn_destroy_bitmap(big);
    return vorn_file_exists(path) ? 0 : 1;
}

int video_clip_size() { return clamp(app.gif_len * 30, 30, VIDEO_CLIP_MAX); }

// The ring's slots point into a store of N frames. A frame that repeats the
// newest one shares its picture instead of copying 16 KB into a cold slot;
// a stored frame is rewritten only once no slot points to it.
static vorn_bitmap *clip_store[VIDEO_CLIP_MAX];
static int clip_uses[VIDEO_CLIP_MAX];
static int clip_slot_store[VIDEO_CLIP_MAX];  // the store index of each ring slot
static int clip_free[VIDEO_CLIP_MAX], clip_free_count;

static bool make_ring() {
    int n = video_clip_size();
    for (int i = 0; i < n; i++) {
        clip_store[i] = vorn_create_bitmap(128, 128, 8);
        if (!clip_store[i]) {
            for (int j = 0; j < i; j++) {
                vorn_destroy_bitmap(clip_store[j]);
                clip_store[j] = nullptr;
            }
            return false;
        }
    }
    video_clip_frames = n;
    reset_video();
    return true;
}

// Drops the oldest frame once the ring holds all it keeps (N - 1).
static void make_room() {
    int n = video_clip_frames;
    if (video_clip_index < n - 1) return;
    int s = clip_slot_store[0];
    if (--clip_uses[s] == 0) clip_free[clip_free_count++] = s;
    memmove(video_clip, video_clip + 1, sizeof(video_clip[0]) * (size_t)(n - 2));
    memmove(clip_slot_store, clip_slot_store + 1, sizeof(clip_slot_store[0]) * (size_t)(n - 2));
    video_clip_index = n - 2;
}

static void put_slot(int s) {
    video_clip[video_clip_index] = clip_store[s];
    clip_slot_store[video_clip_index] = s;
    video_clip_index++;
}

void record_video_frame(vorn_bitmap *bitmap) {
    if (!vorn_bitmap_has_pixels(bitmap) || bitmap->depth != 8) return;
    if (!video_clip_frames && !make_ring()) return;
    make_room();
    int s = clip_free[--clip_free_count];  // N frames, at most N - 2 in use here
    vorn_bitmap *f = clip_store[s];
    int w = bitmap->width < 128 ? bitmap->width : 128;
    int h = bitmap->height < 128 ? bitmap->height : 128;
    for (int y = 0; y < h; y++) memcpy(f->rows[y], bitmap->rows[y], (size_t)w);
    clip_uses[s] = 1;
    put_slot(s);
}

bool repeat_video_frame() {
    if (!video_clip_frames || video_clip_index == 0) return false;
    int s = clip_slot_store[video_clip_index - 1];
    clip_uses[s]++;  // before the oldest may leave: it could be this one
    make_room();
    put_slot(s);
    return true;
}

void reset_video() {
    video_clip_index = 0;
    clip_free_count = 0;
    for (int i = video_clip_frames - 1; i >= 0; i--) {
        clip_uses[i] = 0;
        clip_free[clip_free_count++] = i;
    }
}

// What EGifCloseFile leaves to the caller differs between giflib releases:
// from 5.2 on it frees neither the saved images nor the screen's colour map.
#if GIFLIB_MAJOR > 5 || (GIFLIB_MAJOR == 5 && GIFLIB_MINOR >= 2)
#define ZN_GIF_CALLER_FREES 1
#else
#define ZN_GIF_CALLER_FREES 0
#endif

struct gif_parts {
    SavedImage *images;
    int count;
    ColorMapObject *map;
};

static gif_parts take_parts(GifFileType *gif) { return {gif->SavedImages, gif->ImageCount, gif->SColorMap}; }

static void free_parts(gif_parts p) {
    if (!ZN_GIF_CALLER_FREES) return;
    for (int i = 0; i < p.count && p.images; i++) {
        free(p.images[i].RasterBits);
        GifFreeExtensions(&p.images[i].ExtensionBlockCount, &p.images[i].ExtensionBlocks);
    }
    free(p.images);
    GifFreeMapObject(p.map);
}

// Closes the file after a failure, leaving no half-written GIF behind.
static int give_up(GifFileType *gif, const char *path) {
    int err = 0;
    gif_parts p = take_parts(gif);
    EGifCloseFile(gif, &err);
    free_parts(p);
    remove(path);
    return 1;
}

// Frees the ring (tests; the program keeps it until exit).
void zento_free_video_clip() {
    for (int i = 0; i < video_clip_frames; i++) {
        vorn_destroy_bitmap(clip_store[i]);
        clip_store[i] = nullptr;
        video_clip[i] = nullptr;
    }
    video_clip_frames = 0;
    video_clip_index = 0;
    clip_free_count = 0;
}

int save_gif() {
    char path[VORN_PATH_MAX];
    get_capture_path("%s_%d.gif", path);
    // giflib owns the file, so it writes "<path>.tmp" which is renamed into
    // place once whole: a kill part way leaves no half GIF under the name.
    char tmp[VORN_PATH_MAX + 8];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    // Opened as every writer opens its file: a FIFO there is refused.
    FILE *out = vorn_fopen_write_regular(tmp, "wb");
    int fd = out ? dup(fileno(out)) : -1;
    if (out) fclose(out);
    if (fd < 0) return 1;
    int err = 0;
    GifFileType *gif = EGifOpenFileHandle(fd, &err);  // giflib closes fd from now on
    if (!gif) {
        close(fd);
        remove(tmp);
        return 1;
    }
    vorn_debugf("saving video to: %s\n", path);

    int scale = clamp(app.gif_scale, 1, GIF_SCALE_MAX);
    int S = 128 * scale;
    int frames = video_clip_frames ? video_clip_index : 0;

    int K = 16;
    for (int i = 0; i < frames && K == 16; i++)
        for (int y = 0; y < 128 && K == 16; y++)
            for (int x = 0; x < 128; x++)
                if (video_clip[i]->rows[y][x] >= 16) {
                    K = 256;
                    break;
                }
    GifColorType colours[256];
    memset(colours, 0, sizeof colours);
    for (int i = 0; i < K; i++) {
        if (vorn_palette) {
            colours[i].Red = vorn_palette[i * 3];
            colours[i].Green = vorn_palette[i * 3 + 1];
            colours[i].Blue = vorn_palette[i * 3 + 2];
        }
    }
    ColorMapObject *map = GifMakeMapObject(1 << GifBitSize(K), colours);
    vorn_bitmap *canvas = vorn_create_bitmap(S, S, 8);
    if (!map || !canvas) {
        GifFreeMapObject(map);
        vorn_destroy_bitmap(canvas);
        return give_up(gif, tmp);
    }
    gif->SWidth = S;
    gif->SHeight = S;
    gif->SColorResolution = K;
    gif->SBackGroundColor = 0;
    gif->SColorMap = map;  // the one map; frames carry none (giflib frees it once)

    int ok = 1;
    for (int i = 0; i < frames && ok; i++) {
        vorn_stretch_blit(video_clip[i], canvas, 0, 0, S, S, 0);
        SavedImage *img = GifMakeSavedImage(gif, nullptr);
        uint8_t *raster = img ? (uint8_t *)malloc((size_t)S * (size_t)S) : nullptr;
        if (!raster) {
            ok = 0;
            break;
        }
        img->ImageDesc.Left = 0;
        img->ImageDesc.Top = 0;
        img->ImageDesc.Width = S;
        img->ImageDesc.Height = S;
        img->ImageDesc.Interlace = false;
        img->ImageDesc.ColorMap = nullptr;
        for (int y = 0; y < S; y++) {
            const uint8_t *row = canvas->rows[y];
            uint8_t *out = raster + (size_t)y * (size_t)S;
            for (int x = 0; x < S; x++) out[x] = (uint8_t)(row[x] % K);
        }
        img->RasterBits = raster;
        if (i == 0) {
            // the application identifier that GIF readers take as "loop forever"
            unsigned char app_id[11] = {0x4e, 0x45, 0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2e, 0x30};
            unsigned char loop[3] = {1, 0, 0};
            GifAddExtensionBlock(&img->ExtensionBlockCount, &img->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                                 app_id);
            GifAddExtensionBlock(&img->ExtensionBlockCount, &img->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, 3, loop);
        }
        unsigned char control[4] = {8, 3, 0, 0};
        GifAddExtensionBlock(&img->ExtensionBlockCount, &img->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE, 4, control);
    }
    vorn_destroy_bitmap(canvas);
    if (!ok) return give_up(gif, tmp);
    gif_parts parts = take_parts(gif);
    // EGifSpew leaves the file open when it stops early; when it succeeds it
    // has closed the file and freed the record.
    if (EGifSpew(gif) == GIF_ERROR) return give_up(gif, tmp);
    free_parts(parts);
    // giflib has closed it: synced through a new descriptor, before the
    // rename, as every file written beside is.
    int sync_fd = open(tmp, O_RDONLY | O_CLOEXEC);
    bool synced = sync_fd >= 0 && fsync(sync_fd) == 0;
    if (sync_fd >= 0) close(sync_fd);
    if (!synced || rename(tmp, path) != 0) {
        remove(tmp);
        return 1;
    }
    return 0;
}

int load_splash_bmp() {
    char path[VORN_PATH_MAX];
    vorn_prefix_with_program_path("splash.png", path);
    if (!vorn_file_exists(path)) return 0;
    vorn_bitmap *png = vorn_load_png(path);
    if (!png) return 0;
    vorn_bitmap *splash = vorn_create_bitmap(png->width, png->height, 8);
    if (!splash || !vorn_palette) {
        vorn_destroy_bitmap(png);
        vorn_destroy_bitmap(splash);
        return 0;
    }
    vorn_convert_bitmap(png, splash, vorn_palette);
    vorn_destroy_bitmap(png);
    vorn_destroy_bitmap(app.splash);
    app.splash = splash;
    return 1;
}

// ---- no caller in this system ---------------------------------------------

int save_video() {
    static int saved;
    if (saved) return 0;
    saved = 1;
    vorn_mkdir("vidout");
    char name[64];
    int frames = video_clip_frames ? video_clip_index : 0;
    for (int i = 0; i < frames; i++) {
        snprintf(name, sizeof name, "vidout/frame%03d.tga", i);
        vorn_save_tga(name, video_clip[i]);
    }
    return 0;
}

int rle_compress(const uint8_t *data, int length, vorn_file *buffer) {
    int written = 0;
    int i = 0;
    while (i < length) {
        int run = 1;
        while (i + run < length && data[i + run] == data[i] && run < 32512) run++;
        if (run < 128) {
            cbuffer_add_uint8(buffer, (uint8_t)run);
            written += 1;
        } else {
            cbuffer_add_uint8(buffer, (uint8_t)(128 + ((run - 128) >> 8)));
            cbuffer_add_uint8(buffer, (uint8_t)((run - 128) & 255));
            written += 2;
        }
        cbuffer_add_uint8(buffer, data[i]);
        written += 1;
        i += run;
    }
    return written;
}

void record_stream() {
    static uint8_t previous[128 * 128];
    vorn_bitmap *d = pstate.display;
    if (!vorn_bitmap_has_pixels(d)) return;
    uint8_t frame[128 * 128], diff[128 * 128];
    for (int y = 0; y < 128; y++) memcpy(frame + 128 * y, d->rows[y], 128);
    for (int i = 0; i < 128 * 128; i++) diff[i] = frame[i] ^ previous[i];
    int bound = LZ4_compressBound(128 * 128);
    char *out = (char *)malloc((size_t)bound);
    cbuffer *rle = vorn_create_buffer(1024);
    if (out && rle) {
        int lz = LZ4_compress_default((const char *)frame, out, 128 * 128, bound);
        int r = rle_compress(frame, 128 * 128, rle);
        int rl = LZ4_compress_default((const char *)rle->data, out, r, bound);
        int df = LZ4_compress_default((const char *)diff, out, 128 * 128, bound);
        printf("lz4: %4d  ", lz);
        printf("rle: %4d  ", r);
        printf("r&l: %4d  ", rl);
        printf("diff: %4d\n", df);
    }
    free(out);
    vorn_destroy_buffer(rle);
    memcpy(previous, frame, sizeof previous);
}
