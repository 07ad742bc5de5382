// The window, the renderer or window-surface blit of the back page, and the
// frame-rate measure.
#include "framework/platform/video.h"
#include "framework/platform/input.h"
#include "framework/platform/plat_internal.h"
#include "framework/platform/system.h"
#include "framework/vorn.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Carries the back page to the screen and keeps the window, palettes and frame-rate figure behind
// it. vorn_system_init starts SDL, vorn_video_init makes the palettes, and vorn_set_screen builds
// the window and the back page, in that order. vorn_blit_back_page then measures the rate and
// hands the page to vorn_blit_to_video_plat, which converts it to 32 bits and shows it through a
// renderer texture or, failing that, the window surface. An unchanged 8-bit page skips conversion
// and upload. Headless runs keep the page but make no window, and are paced by a computed refresh
// time instead.
static vorn_bitmap screen_record;
vorn_bitmap *vorn_screen;
vorn_bitmap *vorn_back_page;
rgb_palette *vorn_palette;
rgb_palette *vorn_black_palette;
int vorn_screen_mode = 1;
int desktop_w, desktop_h;
// 60.0 in 16.16 fixed point, so the smoothed rate starts from 60 and not from zero.
int32_t smoothed_fps = 0x3C0000;
uint32_t frame_start_t;
int vorn_video_inited;

static SDL_Window *window;
static SDL_Renderer *renderer;
static SDL_Texture *texture;
static int texture_w, texture_h;
static SDL_Texture *overlay_texture;
static vorn_bitmap *overlay_bmp;
static vorn_bitmap *bmp32;
static vorn_bitmap *window_icon_bmp;
static vorn_bitmap *window_icon_shown;  // the icon the current window was given
// The renderer keeps no picture from one present to the next, so every pass
// draws the texture again; the texture itself changes only when the 8-bit
// page or the palette did. The last page uploaded, with its palette
// and the texture it went into:
static uint8_t *uploaded_page;
static int uploaded_w, uploaded_h;
static uint8_t uploaded_palette[VORN_PALETTE_BYTES];
// Doubles as the valid mark for the saved page and palette: null means the texture's contents are
// unknown and the next picture must be uploaded.
static SDL_Texture *uploaded_texture;
// The window size last asked for (not the desktop size of a fullscreen window).
static int asked_w, asked_h;

SDL_Window *plat_window(void) { return window; }

void plat_back_page_size(int *w, int *h) {
    *w = vorn_back_page ? vorn_back_page->width : 0;
    *h = vorn_back_page ? vorn_back_page->height : 0;
}

// ---- start-up and the log ---------------------------------------------------

static const char *format_name(Uint32 f) {
    if (f == 0) return "Unknwon";
    switch (f) {
    case SDL_PIXELFORMAT_INDEX1LSB: return "Index1LSB";
    case SDL_PIXELFORMAT_INDEX1MSB: return "Index1MSB";
    case SDL_PIXELFORMAT_INDEX4LSB: return "Index4LSB";
    case SDL_PIXELFORMAT_INDEX4MSB: return "Index4MSB";
    case SDL_PIXELFORMAT_INDEX8: return "Index8";
    case SDL_PIXELFORMAT_RGB332: return "RGB332";
    case SDL_PIXELFORMAT_RGB444: return "RGB444";
    case SDL_PIXELFORMAT_RGB555: return "RGB555";
    case SDL_PIXELFORMAT_BGR555: return "BGR555";
    case SDL_PIXELFORMAT_ARGB4444: return "ARGB4444";
    case SDL_PIXELFORMAT_ABGR4444: return "ABGR4444";
    case SDL_PIXELFORMAT_ARGB1555: return "ARGB1555";
    case SDL_PIXELFORMAT_ABGR1555: return "ABGR1555";
    case SDL_PIXELFORMAT_RGB565: return "RGB565";
    case SDL_PIXELFORMAT_BGR565: return "BGR565";
    case SDL_PIXELFORMAT_RGB24: return "RGB24";
    case SDL_PIXELFORMAT_BGR24: return "BGR24";
    case SDL_PIXELFORMAT_RGB888: return "RGB888";
    case SDL_PIXELFORMAT_BGR888: return "BGR888";
    case SDL_PIXELFORMAT_ARGB8888: return "ARGB8888";
    case SDL_PIXELFORMAT_RGBA8888: return "RGBA8888";
    case SDL_PIXELFORMAT_ABGR8888: return "ABGR8888";
    case SDL_PIXELFORMAT_BGRA8888: return "BGRA8888";
    case SDL_PIXELFORMAT_ARGB2101010: return "ARGB2101010";
    case SDL_PIXELFORMAT_YV12: return "YV12";
    case SDL_PIXELFORMAT_IYUV: return "IYUV";
    case SDL_PIXELFORMAT_YUY2: return "YUY2";
    case SDL_PIXELFORMAT_UYVY: return "UYVY";
    case SDL_PIXELFORMAT_YVYU: return "YVYU";
    // A null name makes the caller print the format's number in hexadecimal instead.
    default: return nullptr;
    }
}

static void first_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void first_log(const char *fmt, ...) {
    FILE *f = vorn_state.log_file;
    if (!f) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    // Flushed after each piece, so what was printed before a crash is already out of the process's
    // buffer.
    fflush(f);
}

// The renderer printout, to the first log only.
void SDLTest_PrintRenderer(SDL_RendererInfo *info) {
    if (!vorn_state.log_file) return;
    SDL_RendererInfo current;
    // Null asks for the renderer in use. The software path has none, so its call ends here without
    // printing.
    if (!info) {
        if (!renderer || SDL_GetRendererInfo(renderer, &current) != 0) return;
        vorn_debug("Current renderer:\n");
        info = &current;
    }
    first_log("  Renderer %s:\n", info->name ? info->name : "");
    first_log("    Flags: 0x%8.8X", info->flags);
    first_log(" (");
    int count = 0;
    // Walks the 32 flag bits from the lowest; shifting the top bit out makes bit zero and ends the
    // loop. Flags 0xA print as "Accelerated | 0x00000008".
    for (Uint32 bit = 1; bit; bit <<= 1) {
        if (!(info->flags & bit)) continue;
        if (count++) first_log(" | ");
        if (bit == SDL_RENDERER_ACCELERATED)
            first_log("Accelerated");
        else if (bit == SDL_RENDERER_PRESENTVSYNC)
            first_log("PresentVSync");
        else
            first_log("0x%8.8x", bit);
    }
    first_log(")\n");
    first_log("    Texture formats (%d): ", (int)info->num_texture_formats);
    for (Uint32 i = 0; i < info->num_texture_formats; i++) {
        if (i) first_log(", ");
        const char *n = format_name(info->texture_formats[i]);
        if (n)
            first_log("%s", n);
        else
            first_log("0x%8.8x", info->texture_formats[i]);
    }
    first_log("\n");
    if (info->max_texture_width || info->max_texture_height)
        first_log("    Max Texture Size: %dx%d\n", info->max_texture_width, info->max_texture_height);
}

void log_system_info(void) {
    int n = SDL_GetNumVideoDrivers();
    if (n > 0) {
        vorn_debug("Built-in video drivers:");
        for (int i = 0; i < n; i++) plat_log(" %d %s", i, SDL_GetVideoDriver(i));
        vorn_debug("\n");
    } else {
        vorn_debug("No built-in video drivers\n");
    }
    const char *cur = SDL_GetCurrentVideoDriver();
    plat_log("Current video driver: %s\n", cur ? cur : "(none)");
    n = SDL_GetNumRenderDrivers();
    if (n > 0) {
        vorn_debug("Built-in render drivers:\n");
        for (int i = 0; i < n; i++) {
            SDL_RendererInfo info;
            if (SDL_GetRenderDriverInfo(i, &info) == 0) SDLTest_PrintRenderer(&info);
        }
    } else {
        vorn_debug("No built-in render drivers\n");
    }
    // Prints the renderer in use, if there is one. When vorn_system_init calls this before the
    // first vorn_set_screen, no renderer exists yet and nothing is added.
    SDLTest_PrintRenderer(nullptr);
}

// -x (or -exec) on the command line: the console reads its own options only
// after the framework has started SDL, so look for it here.
static bool run_and_exit_asked(void) {
    // Starts at 1 to pass over the program's name. An -x that comes after the argument ending the
    // list is not taken as an option.
    for (int i = 1; i < vorn_argc && vorn_argv && vorn_argv[i]; i++) {
        const char *a = vorn_argv[i];
        if (vorn_ends_argument_list(a)) break;
        if (!strcmp(a, "-x") || !strcmp(a, "-exec")) return true;
    }
    return false;
}

int vorn_system_init(void) {
    // Running without a window needs no display: take SDL's dummy driver
    // unless the user chose one.
    const char *driver = getenv("SDL_VIDEODRIVER");
    // SDL picks its video driver inside SDL_Init, so the hint has to be set before that call. An
    // empty SDL_VIDEODRIVER counts as no choice.
    if ((cconfig.headless || run_and_exit_asked()) && !(driver && driver[0]))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    // Audio starts apart (vorn_sound_init_plat), so a missing device leaves a
    // silent machine; pads and haptics are optional too.
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) vorn_fatal_error("Unable to initialize SDL");
    // The results are ignored on purpose: without pads or haptics the program goes on. The
    // SDL_ClearError below removes any message these calls left, so that checkSDLError does not
    // report it later.
    SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    SDL_InitSubSystem(SDL_INIT_HAPTIC);
    plat_watch_events();
    SDL_ClearError();

    SDL_version compiled, linked;
    SDL_VERSION(&compiled);
    SDL_GetVersion(&linked);
    plat_log("Compiled against SDL version: %d.%d.%d\n", compiled.major, compiled.minor, compiled.patch);
    plat_log("Linked against SDL version:   %d.%d.%d\n", linked.major, linked.minor, linked.patch);
    log_system_info();
    // SDL applies these attributes when a GL window and its context are created, so they are set
    // here, ahead of vorn_set_screen.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    vorn_build_key_names();
    return 0;
}

int vorn_system_exit(void) { return 0; }

void checkSDLError(void) {
    // Clearing after printing means one error is reported once, however often this is called.
    const char *e = SDL_GetError();
    if (e && *e) {
        printf("SDL Error: %s\n", e);
        fflush(stdout);
        SDL_ClearError();
    }
}

// ---- video state ------------------------------------------------------------

int vorn_video_init(void) {
    // A second call does nothing until vorn_video_exit has cleared the mark.
    if (vorn_video_inited) return 0;
    // Keep a palette made before start-up: replacing it would lose it.
    if (!vorn_palette) vorn_palette = vorn_create_palette();
    if (!vorn_black_palette) vorn_black_palette = vorn_create_palette();
    if (vorn_palette)
        for (int i = 0; i < 256; i++)
            vorn_palette[i * 3] = vorn_palette[i * 3 + 1] = vorn_palette[i * 3 + 2] = (uint8_t)i;
    // The desktop size stays 0, 0 when headless or when SDL cannot tell it; make_window,
    // window_setup and create_window test for that before they use it.
    if (!cconfig.headless) {
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            desktop_w = mode.w;
            desktop_h = mode.h;
        }
    }
    vorn_video_inited = 1;
    return 0;
}

// Destroying the renderer frees its textures: forget them with it.
static void destroy_renderer(void) {
    if (renderer) SDL_DestroyRenderer(renderer);
    renderer = nullptr;
    texture = nullptr;
    overlay_texture = nullptr;
    texture_w = texture_h = 0;
    // A later texture could be given the same address as the freed one. If the old pointer stayed
    // here, texture_holds could take the new, empty texture for one that already holds the page.
    uploaded_texture = nullptr;
}

static void destroy_window(void) {
    // The renderer draws into this window, so it and its textures go first.
    destroy_renderer();
    if (window) SDL_DestroyWindow(window);
    window = nullptr;
    // Only the note of what this window showed is dropped. window_icon_bmp stays, so apply_icon
    // can give the same icon to the next window.
    window_icon_shown = nullptr;
}

int vorn_video_exit(void) {
    if (!vorn_video_inited) return 0;
    vorn_destroy_bitmap(vorn_back_page);
    vorn_back_page = nullptr;
    vorn_destroy_bitmap(bmp32);
    bmp32 = nullptr;
    vorn_free(uploaded_page);
    uploaded_page = nullptr;
    // The saved page is gone, so the texture can no longer be compared with it; both are forgotten
    // together.
    uploaded_texture = nullptr;
    vorn_destroy_bitmap(overlay_bmp);
    overlay_bmp = nullptr;
    vorn_destroy_palette(vorn_palette);
    vorn_destroy_palette(vorn_black_palette);
    vorn_palette = vorn_black_palette = nullptr;
    // A headless run never reaches window_setup, so it has no window or renderer to destroy.
    if (!cconfig.headless) destroy_window();
    vorn_screen = nullptr;
    window_icon_bmp = nullptr;  // the application owns it and frees it at exit
    vorn_video_inited = 0;
    return 0;
}

static void apply_icon(void) {
    if (!window || !window_icon_bmp) return;
    vorn_bitmap *b = window_icon_bmp;
    // The surface borrows the bitmap's pixels without copying them, which needs rows of exactly
    // width * 4 bytes. SDL_SetWindowIcon makes its own copy, so the surface can be freed at once,
    // and freeing it leaves the bitmap's pixels alone.
    SDL_Surface *s = SDL_CreateRGBSurfaceFrom(b->pixels, b->width, b->height, 32, b->width * 4, 0x00FF0000, 0x0000FF00,
                                              0x000000FF, 0xFF000000);
    if (!s) return;
    SDL_SetWindowIcon(window, s);
    SDL_FreeSurface(s);
    window_icon_shown = b;
}

vorn_bitmap *plat_window_icon(void) { return window ? window_icon_shown : nullptr; }

void vorn_set_window_icon(vorn_bitmap *bmp) {
    if (!bmp || bmp->depth != 32 || !bmp->pixels) return;
    // Only the pointer is kept. The bitmap must stay alive until another icon replaces it or
    // vorn_video_exit runs, because each remade window reads it again. A call before the window
    // exists is therefore remembered and applied later.
    window_icon_bmp = bmp;
    apply_icon();
}

// A setting of -1 leaves the placing of the window to the system; other values are used as
// coordinates.
static int position(int v) { return v == -1 ? (int)SDL_WINDOWPOS_UNDEFINED : v; }

static Uint32 fullscreen_flag(void) {
    // Method 2 asks for a real change of display mode; other values cover the desktop at the
    // resolution it already has.
    return cconfig.fullscreen_method == 2 ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
}

// The window size the application chose; a side too small to use makes it
// 640x480, which becomes the setting.
static void chosen_window_size(int *ww, int *wh) {
    *ww = cconfig.window_size[0];
    *wh = cconfig.window_size[1];
    // One bad side replaces both: 20x600 becomes 640x480, not 640x600, so the result keeps a
    // usable shape.
    if (*ww < 32 || *wh < 32) {
        *ww = 640, *wh = 480;
        cconfig.window_size[0] = *ww, cconfig.window_size[1] = *wh;
    }
    plat_log(" window size: %d %d\n", *ww, *wh);
}

// A window the display cannot hold at the size asked (a hand-edited
// window_size, say) is made at one that fits, 640x480 or the desktop's size
// when that is smaller, and then at the desktop's size: a setting must not
// end every start. Only a display where no window can be made at all is fatal.
// The setting itself is left as it was written.
static void create_window(const char *title, int x, int y, int w, int h, Uint32 flags) {
    window = SDL_CreateWindow(title, x, y, w, h, flags);
    if (window) return;
    plat_log(" could not make a %dx%d window: %s\n", w, h, SDL_GetError());
    int fw = 640, fh = 480;
    if (desktop_w > 0 && desktop_w < fw) fw = desktop_w;
    if (desktop_h > 0 && desktop_h < fh) fh = desktop_h;
    int sizes[2][2] = {{fw, fh}, {desktop_w, desktop_h}};
    for (auto &size : sizes) {
        // Skips a size that is unknown or has just failed. With a 1920x1080 desktop, a failed
        // 9000x9000 is followed by 640x480 and then 1920x1080; a failed 640x480 goes straight to
        // the desktop's size.
        if (size[0] <= 0 || size[1] <= 0 || (size[0] == w && size[1] == h)) continue;
        window = SDL_CreateWindow(title, x, y, size[0], size[1], flags);
        if (window) {
            plat_log(" made it %dx%d\n", size[0], size[1]);
            // The failed first try left an error text. The problem is solved now, so it must not
            // turn up in a later checkSDLError.
            SDL_ClearError();
            return;
        }
    }
    vorn_fatal_error("Unable to create window");
}

static void make_window(int ww, int wh) {
    const char *title = vorn_state.title ? vorn_state.title : "";
    if (vorn_screen_mode == 0) {
        Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
        if (cconfig.frameless) flags |= SDL_WINDOW_BORDERLESS;
        create_window(title, position(cconfig.window_position[0]), position(cconfig.window_position[1]), ww, wh, flags);
    } else {
        int fw = ww, fh = wh;
        // Fullscreen takes the desktop's size when it is known, whatever size was asked for;
        // get_dest_rect later fits the picture into it.
        if (desktop_w > 0 && desktop_h > 0) fw = desktop_w, fh = desktop_h;
        create_window(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, fw, fh,
                      SDL_WINDOW_SHOWN | fullscreen_flag());
    }
}

static void software_setup(int ww, int wh) {
    // Reads the chosen size again, because window_setup may have put the desktop's size into ww
    // and wh before coming here.
    if (vorn_state.window_size_chosen) {
        chosen_window_size(&ww, &wh);
    } else {
        cconfig.window_size[0] = ww, cconfig.window_size[1] = wh;
    }
    // When the renderer could not be created, window_setup arrives with a window already open; it
    // is replaced, not kept beside the new one.
    destroy_window();
    const char *title = vorn_state.title ? vorn_state.title : "";
    int x = position(cconfig.window_position[0]), y = position(cconfig.window_position[1]);
    if (vorn_screen_mode == 0) {
        Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
        if (cconfig.frameless) flags |= SDL_WINDOW_BORDERLESS;
        create_window(title, x, y, ww, wh, flags);
    } else {
        // Unlike make_window, this passes the asked size for fullscreen too, not the desktop's.
        create_window(title, x, y, ww, wh, SDL_WINDOW_SHOWN | fullscreen_flag());
    }
    asked_w = ww, asked_h = wh;
    apply_icon();
    SDLTest_PrintRenderer(nullptr);
}

static void window_setup(int ww, int wh, int sw, int sh) {
    vorn_system_active = 1;
    // Noted before ww and wh may be replaced by the desktop's size, so remake_window can return to
    // the size that was asked for. ww and wh describe the window, sw and sh the back page and its
    // texture.
    asked_w = ww, asked_h = wh;
    if (!cconfig.software_blit) {
        if (vorn_screen_mode == 1 && cconfig.pixel_perfect == 1 && desktop_w > 0 && desktop_h > 0)
            ww = desktop_w, wh = desktop_h;
        // An open window means a mode switch or a repeated vorn_set_screen: it is torn down and
        // the black window step is skipped.
        if (window) {
            destroy_window();
        } else if (vorn_screen_mode == 1) {
            // A plain black window first, so the switch to fullscreen is clean.
            SDL_Window *w =
                SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, ww, wh, SDL_WINDOW_SHOWN);
            if (w) {
                SDL_Renderer *r = SDL_CreateRenderer(w, -1, SDL_RENDERER_PRESENTVSYNC);
                if (r) {
                    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
                    SDL_RenderClear(r);
                    SDL_RenderPresent(r);
                }
                // Blocks the caller for two seconds, but only when going fullscreen with no window
                // open before.
                SDL_Delay(2000);
                if (r) SDL_DestroyRenderer(r);
                SDL_DestroyWindow(w);
            }
        }
        make_window(ww, wh);
        // With PRESENTVSYNC, SDL_RenderPresent waits for the display's refresh, and that wait is
        // what paces the passes.
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
        if (renderer) {
            // SDL reads this hint when a texture is created, so it must come before the
            // SDL_CreateTexture calls below; changing pixel_perfect later does not alter textures
            // already made.
            SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, cconfig.pixel_perfect ? "nearest" : "linear");
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderClear(renderer);
            SDL_RenderPresent(renderer);
            // The overlay bitmap outlives the renderer, so the one from an earlier window is freed
            // before a new one is made.
            vorn_destroy_bitmap(overlay_bmp);
            texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, sw, sh);
            texture_w = texture ? sw : 0;
            texture_h = texture ? sh : 0;
            overlay_texture =
                SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 128, 8);
            // The overlay's clear pixels must let the picture through.
            if (overlay_texture) SDL_SetTextureBlendMode(overlay_texture, SDL_BLENDMODE_BLEND);
            overlay_bmp = vorn_create_bitmap(128, 8, 32);
            apply_icon();
            SDLTest_PrintRenderer(nullptr);
            return;
        }
        vorn_debug(" could not create sdl_renderer! dropping down to software_blit\n");
        // The setting stays on, so later mode switches go straight to the software path without
        // trying a renderer again.
        cconfig.software_blit = 1;
    }
    software_setup(ww, wh);
}

int vorn_set_screen(int w, int h, int depth, int flags) {
    plat_log("vorn_set_screen %d %d %d %x\n", w, h, depth, flags);
    if (cconfig.pixel_perfect == -1) {
        // -1 means not decided yet. The height of the first screen settles it: 240 lines turn
        // whole-number scaling on, 480 turn it off. Later calls keep that answer.
        cconfig.pixel_perfect = h < 480 ? 1 : 0;
        plat_log(" set pixel_perfect %d\n", cconfig.pixel_perfect);
    }
    int sw, sh, ww, wh;
    // A zero side asks for the desktop's size, for the page as well as the window.
    if (w == 0 || h == 0) {
        sw = ww = desktop_w;
        sh = wh = desktop_h;
        plat_log("retrieving desktop resolution: %d %d\n", desktop_w, desktop_h);
    } else {
        sw = ww = w;
        sh = wh = h;
        // Page and window sizes part here: a 320x240 screen with a chosen 960x720 window keeps a
        // 320x240 page, which is scaled up when shown.
        if (vorn_state.window_size_chosen) chosen_window_size(&ww, &wh);
    }
    if (!vorn_state.window_size_chosen) cconfig.window_size[0] = ww, cconfig.window_size[1] = wh;

    // The flags are tested in this order and the first match decides. 0x100 follows the user's
    // windowed setting, but only towards a window: when that is off, the mode stays as it was.
    // With none of the three set, the mode is kept too.
    if (flags & 0x100) {
        if (cconfig.windowed) vorn_screen_mode = 0;
    } else if (flags & 8) {
        vorn_screen_mode = 1;
    } else if (flags & 4) {
        vorn_screen_mode = 0;
    }

    if (!cconfig.headless) window_setup(ww, wh, sw, sh);

    // The system may give a window of another size than asked, for example in fullscreen, so the
    // real one is recorded.
    if (window) SDL_GetWindowSize(window, &ww, &wh);
    // vorn_screen only describes the window: its size, depth and clip limits. It gets no pixels of
    // its own, and the blit ignores it as a destination.
    memset(&screen_record, 0, sizeof screen_record);
    screen_record.width = ww;
    screen_record.height = wh;
    screen_record.depth = depth;
    screen_record.clip_x1 = ww;
    screen_record.clip_y1 = wh;
    vorn_screen = &screen_record;

    // A page of the same size and depth is kept with its contents. Otherwise it is freed, so
    // pointers to the old page or its rows must not be held across this call.
    if (!vorn_back_page || vorn_back_page->width != sw || vorn_back_page->height != sh ||
        vorn_back_page->depth != depth) {
        vorn_destroy_bitmap(vorn_back_page);
        vorn_back_page = vorn_create_bitmap(sw, sh, depth);
    }
    return 0;
}

// Records the size without touching an open window; a later vorn_set_screen picks it up through
// chosen_window_size.
void vorn_set_window_size(int w, int h) {
    cconfig.window_size[0] = w;
    cconfig.window_size[1] = h;
    vorn_state.window_size_chosen = 1;
}

static void remake_window(void) {
    // Uses the back page's size for the texture, so a mode switch changes the window and leaves
    // the page and its picture alone.
    int sw = vorn_back_page ? vorn_back_page->width : asked_w;
    int sh = vorn_back_page ? vorn_back_page->height : asked_h;
    window_setup(asked_w, asked_h, sw, sh);
    if (window) {
        int ww, wh;
        SDL_GetWindowSize(window, &ww, &wh);
        screen_record.width = ww, screen_record.height = wh;
        screen_record.clip_x0 = screen_record.clip_y0 = 0;
        screen_record.clip_x1 = ww, screen_record.clip_y1 = wh;
    }
}

void vorn_toggle_fullscreen(void) {
    if (cconfig.headless) return;
    vorn_screen_mode = vorn_screen_mode ? 0 : 1;
    remake_window();
}

int vorn_set_windowed(int windowed) {
    if (cconfig.headless) return windowed;
    // The window is rebuilt even when the mode asked for is already in force. The result is the
    // argument handed back, not a status.
    vorn_screen_mode = windowed ? 0 : 1;
    remake_window();
    return windowed;
}

int vorn_get_windowed(void) { return vorn_screen_mode == 0 ? 1 : 0; }
int vorn_get_fps(void) { return smoothed_fps >> 16; }
int vorn_get_desktop_width(void) { return desktop_w; }
int vorn_get_desktop_height(void) { return desktop_h; }
void vorn_flip_screen(void) {}
void vorn_flip_screen_plat(void) {}

void vorn_set_palette(const rgb_palette *palette) {
    // Copying a palette onto itself would be an overlapping memcpy. A real change needs no further
    // notice: texture_holds compares the colours at the next blit.
    if (!palette || !vorn_palette || palette == vorn_palette) return;
    memcpy(vorn_palette, palette, VORN_PALETTE_BYTES);
}

void calculate_emucol(uint32_t *table, int divisor) {
    if (!table || !vorn_palette) return;
    // A divisor of 0 counts as 1. With 2, the colour 200, 100, 50 becomes 0xFF643219: each part is
    // halved and the alpha stays opaque.
    if (divisor == 0) divisor = 1;
    for (int i = 0; i < 256; i++) {
        const uint8_t *c = vorn_palette + i * 3;
        table[i] = 0xFF000000u | (uint32_t)(c[0] / divisor) << 16 | (uint32_t)(c[1] / divisor) << 8 |
            (uint32_t)(c[2] / divisor);
    }
}

// ---- picture rectangle and frame rate -----------------------------------------

void vorn_dest_rect_for(int ww, int wh, int bw, int bh, vorn_screen_rect *r) {
    r->x = r->y = r->w = r->h = 0;
    // A draw_rect with a positive width and height overrides all the fitting below and is used as
    // given, even when the window's size is unknown.
    if (cconfig.draw_rect[2] > 0 && cconfig.draw_rect[3] > 0) {
        r->x = cconfig.draw_rect[0], r->y = cconfig.draw_rect[1];
        r->w = cconfig.draw_rect[2], r->h = cconfig.draw_rect[3];
        return;
    }
    if (ww <= 0 || wh <= 0 || bw <= 0 || bh <= 0) return;
    if (cconfig.pixel_perfect) {
        // The largest whole factor that fits both ways: a 320x240 page in a 1920x1080 window
        // allows 6 across and 4 down, so 4 gives 1280x960 at 320, 60.
        int s = ww / bw < wh / bh ? ww / bw : wh / bh;
        // A window smaller than the page still gets factor 1, so the rectangle overhangs it and
        // the centring gives negative offsets: 320x240 in 300x200 lands at -10, -20.
        if (s < 1) s = 1;
        r->w = bw * s, r->h = bh * s;
    } else if (cconfig.aspect_fit) {
        // The page is wider in shape than the window, so the width is the limit; otherwise the
        // height is. 320x240 in 1920x1080 takes the full height and becomes 1440x1080 at 240, 0.
        if ((float)bw / (float)bh > (float)ww / (float)wh) {
            r->w = ww;
            r->h = (int)((float)ww * (float)bh / (float)bw);
        } else {
            r->h = wh;
            r->w = (int)((float)wh * (float)bw / (float)bh);
        }
    } else {
        r->w = ww, r->h = wh;
    }
    r->x = (ww - r->w) / 2;
    r->y = (wh - r->h) / 2;
}

void get_dest_rect(vorn_screen_rect *rect) {
    if (!rect) return;
    int ww = 0, wh = 0, bw, bh;
    // Without a window the size stays 0, 0 and the rectangle comes out empty unless draw_rect is
    // set.
    if (window) SDL_GetWindowSize(window, &ww, &wh);
    plat_back_page_size(&bw, &bh);
    vorn_dest_rect_for(ww, wh, bw, bh, rect);
}

void vorn_measure_fps(uint32_t now) {
    // Zero stands for no earlier pass, so the first call measures no time at all.
    if (frame_start_t == 0) frame_start_t = now;
    // The signed difference stays right when the millisecond counter wraps past 32 bits.
    int32_t elapsed = (int32_t)(now - frame_start_t);
    frame_start_t = now;
    int32_t target;
    if (elapsed <= 0) {
        // Two passes in the same millisecond, or a clock that stepped back, count as 1001, the
        // figure the formula below gives for 1 ms. It also avoids a division by zero.
        target = 1001 << 16;
    } else {
        // A long pause counts as one second, so the lowest target is 1000 / 1000 + 1 = 2.
        if (elapsed > 1000) elapsed = 1000;
        target = (1000 / elapsed + 1) << 16;
    }
    // One part new to fifteen parts old, then a further step of at most 4096 (1/16 of a frame)
    // that never passes the target. From 60 with a 16 ms pass the target is 63: the average gives
    // 60.1875 and the step makes it 60.25. The step also lets the figure reach its target, where
    // the rounded average alone would stop short.
    int32_t s = (int32_t)(((int64_t)target + 15 * (int64_t)smoothed_fps) / 16);
    if (s < target)
        s = s + 4096 > target ? target : s + 4096;
    else if (s > target)
        s = s - 4096 < target ? target : s - 4096;
    smoothed_fps = s;
}

// ---- the refresh of a display without a window ------------------------------
// With a renderer every pass waits for the display's refresh. Without a
// window (-x) only the event pump's short sleep would pace the loop, and it
// would spin at some 190 passes a second with nothing to show: the blit
// stands in for a 60 Hz display, and the pump first sleeps until this pass's
// refresh. Unlike a real display a late pass does not wait for the refresh
// after next: the passes make up for it, so a busy host loses no passes.
static vorn_refresh_clock headless_refresh;
static uint32_t next_refresh;
// Set by a blit without a window and cleared by the first question about it, so one blit causes at
// most one wait.
static int refresh_pending;

uint32_t vorn_refresh_next(vorn_refresh_clock *c, uint32_t now) {
    const int32_t period = 1000 / VORN_HEADLESS_REFRESH_HZ;
    if (c->started) {
        c->count++;
        // Counted from the anchor and not by adding 16 each time, so the fraction of 1000 / 60 is
        // not lost: refreshes fall at 16, 33 and 50 ms, and the 60th at exactly 1000. The product
        // is taken in 64 bits because count * 1000 can pass 32.
        uint32_t t = c->anchor + (uint32_t)((uint64_t)c->count * 1000 / VORN_HEADLESS_REFRESH_HZ);
        int32_t behind = (int32_t)(now - t);
        // With a period of 16 this accepts a pass from 17 ms early to 64 ms late. The extra
        // millisecond is needed because some steps are 17 ms long, and a pass right on the
        // previous refresh would otherwise restart the rhythm.
        if (behind <= 4 * period && behind >= -period - 1) return t;
    }
    // the first pass, or far behind (a stall): the rhythm starts again now
    c->started = 1;
    c->anchor = now;
    c->count = 0;
    return now;
}

int plat_refresh_wait_ms(uint32_t now) {
    if (!refresh_pending) return 0;
    // Cleared before the answer, so further pumps before the next blit do not wait for the same
    // refresh again.
    refresh_pending = 0;
    int32_t d = (int32_t)(next_refresh - now);
    // A refresh already past gives 0, and late passes run on without sleeping until they have
    // caught up.
    return d > 0 ? d : 0;
}

int vorn_blit_back_page(void) {
    if (!vorn_back_page) return 0;
    uint32_t now = vorn_get_time();
    // Measured before the picture is shown, so the interval runs from one blit's start to the next
    // and includes the wait for the display.
    vorn_measure_fps(now);
    if (cconfig.headless && !window) {
        next_refresh = vorn_refresh_next(&headless_refresh, now);
        refresh_pending = 1;
    }
    // The whole page at 0, 0 onto the window: what vorn_blit hands over.
    return vorn_blit_to_video_plat(vorn_back_page, vorn_screen, 0, 0, 0, 0);
}

// ---- the frame into the window -------------------------------------------------

static vorn_bitmap *to_32(vorn_bitmap *bmp) {
    // One bitmap serves every frame and is remade only when the size changes. The returned frame
    // belongs to this file and is overwritten by the next conversion.
    if (!bmp32 || bmp32->width != bmp->width || bmp32->height != bmp->height) {
        vorn_destroy_bitmap(bmp32);
        bmp32 = vorn_create_bitmap(bmp->width, bmp->height, 32);
        if (!bmp32) return nullptr;
    }
    if (bmp->depth == 32) {
        // Copied even though no conversion is needed: present_software may draw the frame rate
        // onto the frame, and the caller's bitmap must not show it.
        for (int y = 0; y < bmp->height; y++) memcpy(bmp32->rows[y], bmp->rows[y], (size_t)bmp->width * 4);
        return bmp32;
    }
    blit_from_8_to_32(bmp, (uint32_t *)bmp32->pixels, 0, 0, bmp->width, bmp->height, bmp->width * 4);
    return bmp32;
}

void blit_from_8_to_32(const vorn_bitmap *bmp, uint32_t *dest, int x, int row, int width, int height, int pitch) {
    if (!bmp || bmp->depth != 8 || !bmp->rows || !dest || width <= 0 || height <= 0) return;
    if ((int64_t)pitch < (int64_t)width * 4) return;  // rows would overlap
    uint32_t table[256];
    for (int i = 0; i < 256; i++) {
        const uint8_t *c = vorn_palette ? vorn_palette + i * 3 : nullptr;
        // Each palette entry is turned into a pixel once per call, and the loops below only look
        // it up. Without a palette, every index gives opaque black.
        table[i] = c ? 0xFF000000u + c[0] * 65536u + c[1] * 256u + c[2] : 0xFF000000u;
    }
    // Only the part that lies on the bitmap is converted; the rest of dest
    // keeps what it held.
    int64_t x0 = x < 0 ? 0 : x, x1 = (int64_t)x + width;
    // The ends are summed in 64 bits so that x + width cannot overflow. With x = -2 and width 10,
    // columns 0 to 7 of the bitmap go to dest columns 2 to 9, and the first two are left alone.
    int64_t y0 = row < 0 ? 0 : row, y1 = (int64_t)row + height;
    if (x1 > bmp->width) x1 = bmp->width;
    if (y1 > bmp->height) y1 = bmp->height;
    for (int64_t y = y0; y < y1; y++) {
        const uint8_t *src = bmp->rows[y];
        uint32_t *dst = (uint32_t *)((uint8_t *)dest + (size_t)(y - row) * (size_t)pitch);
        for (int64_t i = x0; i < x1; i++) dst[i - x] = table[src[i]];
    }
}

void plat_draw_fps_text(vorn_bitmap *target, const char *text, int software);

// frame null: the texture already holds the picture.
static int present_renderer(vorn_bitmap *frame) {
    // The texture must match the frame's size exactly, because the upload below replaces the whole
    // of it. One that failed to be created, or was made for another size, is made anew here.
    if (frame && (!texture || texture_w != frame->width || texture_h != frame->height)) {
        if (texture) SDL_DestroyTexture(texture);
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, frame->width,
                                    frame->height);
        texture_w = texture ? frame->width : 0;
        texture_h = texture ? frame->height : 0;
        if (!texture) return 1;
    }
    if (frame) SDL_UpdateTexture(texture, nullptr, frame->pixels, frame->width * 4);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    // The picture may not cover the window, so this also blackens the bars around it.
    SDL_RenderClear(renderer);
    vorn_screen_rect r;
    get_dest_rect(&r);
    SDL_Rect dst = {r.x, r.y, r.w, r.h};
    SDL_RenderCopy(renderer, texture, nullptr, &dst);
    // Kept on a texture of its own and drawn at the window's top left on each pass. The figure can
    // thus change while the page's texture is reused, and it never enters the page comparison.
    if (cconfig.show_fps && r.w >= 128 && r.h >= 8 && overlay_bmp && overlay_texture) {
        char text[32];
        snprintf(text, sizeof text, "%03d fps", vorn_get_fps());
        vorn_clear_bitmap(overlay_bmp);
        plat_draw_fps_text(overlay_bmp, text, 0);
        SDL_UpdateTexture(overlay_texture, nullptr, overlay_bmp->pixels, 128 * 4);
        SDL_Rect o = {0, 0, 128, 8};
        SDL_RenderCopy(renderer, overlay_texture, nullptr, &o);
    }
    SDL_RenderPresent(renderer);
    return 0;
}

static int present_software(vorn_bitmap *frame) {
    if (cconfig.show_fps) {
        char text[32];
        snprintf(text, sizeof text, "%03d", vorn_get_fps());
        // The frame is to_32's copy, so the text does not get into the back page. It is scaled
        // with the picture, unlike the renderer's overlay.
        plat_draw_fps_text(frame, text, 1);
    }
    // Asked for on each pass, because SDL makes the old surface invalid when the window is
    // resized.
    SDL_Surface *s = SDL_GetWindowSurface(window);
    if (!s) return 0;
    if (SDL_LockSurface(s) != 0) return 0;
    // The loops below write whole 32-bit pixels, so a surface of another pixel size is left
    // untouched.
    if (s->pixels && s->format->BytesPerPixel == 4) {
        vorn_screen_rect r;
        get_dest_rect(&r);
        for (int y = 0; y < s->h; y++) memset((uint8_t *)s->pixels + (size_t)y * s->pitch, 0, (size_t)s->w * 4);
        // Keeps the start inside the surface and cuts the width and height to what remains. The
        // whole frame is then scaled into that smaller area, so a rectangle larger than the window
        // is squeezed, not cropped.
        int x0 = r.x < s->w - 1 ? r.x : s->w - 1;
        int xs = x0 > 0 ? x0 : 0;
        int w2 = r.w < s->w - xs ? r.w : s->w - xs;
        int y0 = r.y < s->h - 1 ? r.y : s->h - 1;
        if (y0 < 0) y0 = 0;
        int h2 = s->h - y0 < r.h ? s->h - y0 : r.h;
        // Both formats keep red, green and blue where the frame has them, so pixels can be copied
        // unchanged; for others SDL_MapRGB rearranges them.
        bool direct = s->format->format == SDL_PIXELFORMAT_ARGB8888 || s->format->format == SDL_PIXELFORMAT_RGB888;
        if (w2 >= 1 && h2 >= 1) {
            // Source columns per window column in 16.16: 320 pixels over 640 give 0x8000, so each
            // is used twice. Rounding down keeps the last index inside the frame's row.
            uint32_t step = (uint32_t)(((int64_t)frame->width << 16) / w2);
            for (int row = 0; row < h2; row++) {
                const uint32_t *src = (const uint32_t *)frame->rows[(int64_t)frame->height * row / h2];
                uint32_t *dst = (uint32_t *)((uint8_t *)s->pixels + (size_t)(y0 + row) * s->pitch) + xs;
                uint32_t a = 0;
                for (int x = 0; x < w2; x++, a += step) {
                    uint32_t p = src[a >> 16];
                    dst[x] = direct ? p : SDL_MapRGB(s->format, (p >> 16) & 255, (p >> 8) & 255, p & 255);
                }
            }
        }
    }
    // SDL wants the surface unlocked before the window is updated from it.
    SDL_UnlockSurface(s);
    SDL_UpdateWindowSurface(window);
    return 0;
}


void plat_forget_upload(void) { uploaded_texture = nullptr; }

static bool texture_holds(const vorn_bitmap *bmp) {
    // 32-bit pages are never remembered, so they are uploaded on every pass. The saved copy must
    // also match the texture now in use, in identity and in size.
    if (bmp->depth != 8 || !vorn_palette || !texture || texture != uploaded_texture || !uploaded_page ||
        uploaded_w != bmp->width || uploaded_h != bmp->height || texture_w != bmp->width || texture_h != bmp->height)
        return false;
    if (memcmp(uploaded_palette, vorn_palette, VORN_PALETTE_BYTES) != 0) return false;
    // Compared row by row, since the saved copy is packed at width bytes a row while the bitmap is
    // reached through its row pointers. The first row that differs ends the search.
    for (int y = 0; y < bmp->height; y++)
        if (memcmp(uploaded_page + (size_t)y * bmp->width, bmp->rows[y], (size_t)bmp->width) != 0) return false;
    return true;
}

static void note_upload(const vorn_bitmap *bmp) {
    // Cleared first and set again only at the very end, so each early return leaves the texture
    // marked as unknown and the next pass uploads again.
    uploaded_texture = nullptr;
    if (bmp->depth != 8 || !vorn_palette || !texture) return;
    if (!uploaded_page || uploaded_w != bmp->width || uploaded_h != bmp->height) {
        vorn_free(uploaded_page);
        uploaded_page = (uint8_t *)vorn_malloc((size_t)bmp->width * bmp->height);
        if (!uploaded_page) return;
        // The sizes are stored only once the block exists. After a failed allocation uploaded_page
        // is null, which makes the next call try again.
        uploaded_w = bmp->width, uploaded_h = bmp->height;
    }
    for (int y = 0; y < bmp->height; y++)
        memcpy(uploaded_page + (size_t)y * bmp->width, bmp->rows[y], (size_t)bmp->width);
    memcpy(uploaded_palette, vorn_palette, VORN_PALETTE_BYTES);
    uploaded_texture = texture;
}

int vorn_blit_to_video_plat(vorn_bitmap *bmp, vorn_bitmap *dest, int sx, int sy, int dx, int dy) {
    (void)dest;
    // Only the whole picture at 0, 0 is supported. Other offsets are refused with a non-zero
    // result, their bits joined together, before anything is drawn.
    if (sx | sy | dx | dy) return sx | sy | dx | dy;
    if (!bmp || !bmp->rows || !window) return 0;  // nothing to show it in (-x)
    if (bmp->depth != 8 && bmp->depth != 32) return 0;
    bool use_renderer = !cconfig.software_blit && renderer;
    // The unchanged picture skips both the conversion and the upload, but is still presented,
    // which redraws the window and keeps the wait for the refresh.
    if (use_renderer && texture_holds(bmp)) return present_renderer(nullptr);
    vorn_bitmap *frame = to_32(bmp);
    if (!frame) return 0;
    if (!use_renderer) return present_software(frame);
    int r = present_renderer(frame);
    // Noted after presenting, because present_renderer may have replaced the texture. If it could
    // not make one, note_upload finds none and records nothing.
    note_upload(bmp);
    return r;
}

// The frame-rate text: bold on the renderer's overlay, outlined in the
// software frame.
void plat_draw_fps_text(vorn_bitmap *target, const char *text, int software) {
    if (software) {
        vorn_draw_text_phat(target, text, vorn_font1, 1, 1, VORN_TEXT_COL, 0xFF000000u, 0xFFFFFFFFu);
        return;
    }
    vorn_draw_text(target, text, vorn_font2, 1, 1);
    // Opaque glyphs over a clear overlay, so the blended texture shows them.
    for (int y = 0; y < target->height; y++) {
        // The target must be 32 bits deep. Pixels that are still zero stay clear; a glyph pixel
        // such as 0x00FFFFFF becomes 0xFFFFFFFF.
        uint32_t *row = (uint32_t *)target->rows[y];
        for (int x = 0; x < target->width; x++)
            if (row[x]) row[x] |= 0xFF000000u;
    }
}
