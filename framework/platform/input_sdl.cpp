// The event pump, the mouse, joysticks and game controllers.
#include "framework/platform/input.h"
#include "framework/platform/plat_internal.h"
#include "framework/platform/system.h"
#include "framework/platform/video.h"
#include "framework/vorn.h"

#include <SDL.h>

#include <atomic>
#include <errno.h>
#include <stdio.h>
#include <string.h>

// Runs one pump pass at a time: sleep, let SDL gather input, refresh the pads, sample the keys,
// then hand queued events to the key, wheel and window handlers. The key steps must bracket the
// event loop, since key-down events add to the table that vorn_begin_key_pass has just sampled and
// vorn_end_key_pass judges what the whole pass queued. Mouse and pad queries are separate calls
// that read SDL's current state, so they are as fresh as the latest pump. Pads are opened once by
// vorn_joystick_init, and their axes and buttons count only after a plausible resting value has
// been seen.
int vorn_system_active = 1;

// ---- event pump -----------------------------------------------------------

static void window_event(const SDL_WindowEvent &w) {
    switch (w.event) {
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_FOCUS_LOST: vorn_system_active = 0; break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        vorn_system_active = 1;
        // Holds the moment the window became active again, not when it went inactive.
        // vorn_key_down_event compares against it to drop a Tab that arrives within 10 ms, such as
        // the tail of an Alt+Tab.
        last_inactive_time = vorn_get_time();
        break;
    case SDL_WINDOWEVENT_CLOSE:
        // Only raises the flag, so the pass finishes normally and the main program ends in its own
        // time. SDL_QUIT, by contrast, ends the process from inside the event loop.
        vorn_quit = 1;
        plat_log("window closed (%d)\n", (int)SDL_WINDOWEVENT_CLOSE);
        break;
    default: break;
    }
}

// Asks SDL for the window's live focus flag instead of using vorn_system_active, which changes
// only when a window event is drained. Without a window the answer is 0.
int vorn_is_app_active(void) {
    SDL_Window *w = plat_window();
    return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS) ? 1 : 0;
}

int vorn_pass_sleep_ms(void) {
    // Without a window (-x) nothing can lose focus: the foreground sleep holds.
    int ms = (cconfig.headless || vorn_is_app_active()) ? cconfig.foreground_sleep_ms : cconfig.background_sleep_ms;
    return ms > 200 ? 200 : ms;
}

// Set by the watch on whatever thread queues an event; the pass that sees it
// drains the queue. An event queued while the pass drains sets it again, and
// the next pass looks once more.
static std::atomic<int> events_noted{1};
static bool watched_dummy;  // the watch is on and the dummy video driver runs

// SDL calls this on the thread that queues the event, so it touches nothing but the atomic flag.
// SDL ignores the return value of a watch.
static int note_event(void *, SDL_Event *) {
    events_noted.store(1);
    return 1;
}

// Removing the watch first keeps a single registration however often this is called. The flag is
// raised at the end so that events queued before the watch existed are still drained by the next
// pass. watched_dummy needs the events subsystem running; otherwise the pump falls back to looking
// every time.
void plat_watch_events(void) {
    SDL_DelEventWatch(note_event, nullptr);
    SDL_AddEventWatch(note_event, nullptr);
    const char *driver = SDL_GetCurrentVideoDriver();
    watched_dummy = driver && strcmp(driver, "dummy") == 0 && SDL_WasInit(SDL_INIT_EVENTS);
    events_noted.store(1);
}

// SDL's pump has to run before vorn_begin_key_pass because it is what updates the keyboard array
// sampled there. Events are drained after the sampling, so a key tapped and released between two
// passes can still be marked down by its key-down event.
int vorn_handle_system_messages(void) {
    int ms = vorn_pass_sleep_ms() + plat_refresh_wait_ms(vorn_get_time());
    // After the pass that asks the program to end there is no next one to wait for.
    if (ms > 0 && !vorn_quit) vorn_delay(ms);

    // Without a window there is no pointer to hide, and SDL's dummy video
    // driver has no keys, mouse or window to report: what reaches the queue
    // (pushed events) is drained all the same. Otherwise one look at the
    // platform's sources a pass: SDL_PollEvent would look again for every
    // event it hands out.
    bool look = true;
    if (plat_window()) {
        SDL_ShowCursor(SDL_DISABLE);
        SDL_PumpEvents();
    } else if (!watched_dummy) {
        const char *driver = SDL_GetCurrentVideoDriver();
        if (!driver || strcmp(driver, "dummy") != 0) SDL_PumpEvents();
    } else {
        look = events_noted.exchange(0) != 0;
    }
    vorn_update_pads();
    vorn_begin_key_pass();

    SDL_Event e;
    while (look && SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        switch (e.type) {
        case SDL_KEYDOWN: vorn_key_down_event((int)e.key.keysym.scancode, (int)e.key.keysym.sym); break;
        case SDL_TEXTINPUT: vorn_text_event(e.text.text); break;
        case SDL_MOUSEWHEEL:
            // The wheel fields are running totals that this code never resets. The last_ fields
            // copy the new total, not the step of this event.
            vorn_state.wheel_x += e.wheel.x;
            vorn_state.wheel_y += e.wheel.y;
            vorn_state.last_wheel_x = vorn_state.wheel_x;
            vorn_state.last_wheel_y = vorn_state.wheel_y;
            break;
        // Does not return: events still in the queue and the end of the key pass are skipped.
        case SDL_QUIT: vorn_exit(); exit(0);
        case SDL_WINDOWEVENT: window_event(e.window); break;
        case SDL_RENDER_DEVICE_RESET: plat_forget_upload(); break;
        default: break;
        }
    }
    vorn_end_key_pass();
    return 0;
}

// ---- mouse ----------------------------------------------------------------

static int use_warped_mxy, pre_warp_mx, pre_warp_my, warped_mx, warped_my;

// Returns bit 1 for left, 2 for right and 4 for middle. With rmb_key set and held, a left click
// gives 2 instead of 1. If the real right button is down as well the result is still 2, where
// adding would give 4 and look like the middle button. Key states come from the latest key pass,
// so blocked keys do not count.
int vorn_map_mouse_buttons(int left, int middle, int right) {
    int b = 0;
    if (left) {
        if (cconfig.rmb_key)
            b |= vorn_get_key_state(cconfig.rmb_key) ? 2 : 1;
        else
            b |= 1;
    }
    if (middle) b |= 4;
    if (right) b |= 2;
    // Bits, not sums: two sources of one button stay one button.
    if (vorn_state.key_mouse_buttons[0] && vorn_get_key_state(vorn_state.key_mouse_buttons[0])) b |= 1;
    if (vorn_state.key_mouse_buttons[1] && vorn_get_key_state(vorn_state.key_mouse_buttons[1])) b |= 2;
    return b;
}

// Subtracts the rectangle's origin, then scales by page size over rectangle size. With rx 100, rw
// 640 and bw 320, a pointer at mx 420 gives (420 - 100) * 320 / 640 = 160. The product is taken in
// 64 bits so that large sizes cannot overflow. Nothing is clamped: a pointer outside the rectangle
// can give a negative value or one past the page.
void vorn_map_mouse_position(int mx, int my, int rx, int ry, int rw, int rh, int bw, int bh, int *x, int *y) {
    if (rw <= 0 || rh <= 0) return;  // no picture to map into
    if (x) *x = (int)((int64_t)(mx - rx) * bw / rw);
    if (y) *y = (int)((int64_t)(my - ry) * bh / rh);
}

// Returns 0 in every case, so the outputs are the only result. An empty back page zeroes them,
// while a missing window or a window without area leaves them untouched; callers should fill them
// in beforehand. Each output pointer may be null.
int vorn_get_mouse(int *x, int *y, int *buttons) {
    int bw, bh;
    plat_back_page_size(&bw, &bh);
    if (!bw || !bh) {
        if (x) *x = 0;
        if (y) *y = 0;
        if (buttons) *buttons = 0;
        return 0;
    }
    SDL_Window *w = plat_window();
    if (!w) return 0;  // no window: the outputs are left as they are
    int mx = 0, my = 0;
    Uint32 mask = SDL_GetMouseState(&mx, &my);
    bool overridden = false;
    if (use_warped_mxy) {
        if (mx != pre_warp_mx && my != pre_warp_my)
            use_warped_mxy = 0;
        else
            overridden = true;
    }
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w, &ww, &wh);
    if (ww <= 0 || wh <= 0) return 0;

    if (buttons)
        *buttons = vorn_map_mouse_buttons((mask & SDL_BUTTON_LMASK) != 0, (mask & SDL_BUTTON_MMASK) != 0,
                                          (mask & SDL_BUTTON_RMASK) != 0);
    // A warped position is already in back-page pixels, so it skips the mapping. The buttons above
    // are still the real ones.
    if (overridden) {
        if (x) *x = warped_mx;
        if (y) *y = warped_my;
    } else {
        struct vorn_screen_rect r;
        get_dest_rect(&r);
        vorn_map_mouse_position(mx, my, r.x, r.y, r.w, r.h, bw, bh, x, y);
    }
    return 0;
}

void vorn_get_mouse_deltas(int *dx, int *dy) {
    // Starting from the last position makes both deltas 0 when vorn_get_mouse leaves its outputs
    // alone. The last position is not advanced here, so repeated calls measure from the same point
    // until other code updates it.
    int x = vorn_last_mouse_x, y = vorn_last_mouse_y;
    vorn_get_mouse(&x, &y, nullptr);
    if (dx) *dx = x - vorn_last_mouse_x;
    if (dy) *dy = y - vorn_last_mouse_y;
}

// Does not move the system pointer. It records where the pointer is now and the back-page position
// that vorn_get_mouse is to report in its place until that override is dropped.
void vorn_set_mouse(int x, int y) {
    SDL_GetMouseState(&pre_warp_mx, &pre_warp_my);
    warped_mx = x;
    warped_my = y;
    use_warped_mxy = 1;
}

// ---- joysticks and game controllers -------------------------------------------

enum { MAX_PADS = 8 };
// For a given pad, init fills either this handle or the one in sdl_joystick, and the readers try
// this one first. Both are null if the device could not be opened.
static SDL_GameController *sdl_controller[MAX_PADS];
static SDL_Joystick *sdl_joystick[MAX_PADS];
static int vorn_joysticks;
static int vorn_joystick_inited;
// Set once an axis has been read inside the middle half of its range; cleared for each pad found
// at init.
static uint8_t vorn_joystick_axis_validated[MAX_PADS][32];
// One bit per button, set once that button has been read as up.
static uint32_t vorn_joystick_button_validated[MAX_PADS];
// Each message is printed once per run, not once per pad, because the readers may be called every
// frame.
static int attached_error_shown, validated_error_shown, button_validated_error_shown;

// SDL carries its own mapping database; this table adds what it lacks.
const char *controller_db_mapping[] = {
    "8f0e1200000000000000504944564944,Acme,platform:Linux,x:b2,a:b0,b:b1,y:b3,back:b8,start:b9,"
    "dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b5,rightshoulder:b6,"
    "righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a3,righty:a2,",
    "03000000780000000600000010010000,USB Joystick,platform:Linux,x:b3,a:b2,b:b1,y:b0,back:b8,start:b9,"
    "leftshoulder:b6,lefttrigger:b4,rightshoulder:b7,righttrigger:b5,leftx:a0,lefty:a1,",
    nullptr,
};

// Trims both ends in place. Bytes above 127 are negative as signed char and so are trimmed there
// too, which also removes a UTF-8 byte order mark at the start of a file. The move copies n - i +
// 1 bytes to take the terminator along.
static void trim_line(char *s) {
    size_t n = strlen(s);
    while (n && (signed char)s[n - 1] <= 32) s[--n] = 0;
    size_t i = 0;
    while (s[i] && (signed char)s[i] <= 32) i++;
    if (i) memmove(s, s + i, n - i + 1);
}

static void read_mapping_file(const char *path, bool create) {
    FILE *f = vorn_fopen_regular(path, "r");
    if (!f) {
        // Made only where nothing is; a FIFO or the like is left alone.
        if (!create || errno != ENOENT) {
            if (errno == EINVAL) plat_log("not a regular file, not read: %s\n", path);
            return;
        }
        // Exclusive mode makes the open fail if the file has appeared since the first attempt, so
        // an existing file is never truncated.
        f = vorn_fopen_write_regular(path, "wx");
        if (f) {
            fputs("// add SDL2 game controller mappings to this file\n", f);
            fclose(f);
        }
        return;
    }
    plat_log("Reading controller mappings: %s\n", path);
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        size_t len = strlen(line);
        // A line too long for the buffer is dropped whole, not split.
        if (len == sizeof line - 1 && line[len - 1] != '\n') {
            // Reads away the rest of the long line; otherwise the next fgets would return its tail
            // as if it were a mapping.
            int ch;
            while ((ch = fgetc(f)) != EOF && ch != '\n') {
            }
            continue;
        }
        trim_line(line);
        if (!line[0] || line[0] == '/') continue;
        // SDL returns 1 for a new mapping, 0 when it replaced one with the same GUID and -1 on
        // error. A bad line is logged and the reading goes on.
        int r = SDL_GameControllerAddMapping(line);
        if (r == 1)
            plat_log(" added controller mapping: %s\n", line);
        else if (r == 0)
            plat_log(" updated controller mapping: %s\n", line);
        else
            plat_log(" failed to add controller mapping: %s\n", line);
    }
    fclose(f);
}

// The application data file is read last, so its mapping wins when both files describe the same
// pad. Only that file is created when absent.
void add_sdl_controllers(void) {
    char path[VORN_PATH_MAX];
    vorn_prefix_with_program_path("sdl_controllers.txt", path);
    if (path[0]) read_mapping_file(path, false);
    vorn_prefix_with_appdata_path("sdl_controllers.txt", path);
    if (path[0]) read_mapping_file(path, true);
}

// Pads are opened at start-up only, so SDL's look for new ones on every pump
// (polls of its device monitors) is of no use: the pump updates the pads
// itself, and only when some were opened.
void vorn_update_pads(void) {
    if (vorn_joystick_inited && vorn_joysticks > 0) SDL_JoystickUpdate();
}

// Mappings must be added before the loop, since SDL_IsGameController answers from them. A second
// call does nothing until vorn_joystick_exit clears the flag.
int vorn_joystick_init(void) {
    if (vorn_joystick_inited) return 0;
    SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
    for (int i = 0; controller_db_mapping[i]; i++) SDL_GameControllerAddMapping(controller_db_mapping[i]);
    add_sdl_controllers();

    memset(sdl_controller, 0, sizeof sdl_controller);
    memset(sdl_joystick, 0, sizeof sdl_joystick);
    vorn_debug(">searching for joysticks\n");
    int n = SDL_NumJoysticks();
    if (n < 0) n = 0;
    plat_log("found %d joysticks\n", n);
    // The clamp must come before vorn_joysticks is stored: pad_ok checks indexes against that
    // count, and the pad arrays have MAX_PADS entries.
    if (n > MAX_PADS) n = MAX_PADS;
    vorn_joysticks = n;
    for (int i = 0; i < n; i++) {
        // A device that is recognised as a controller but fails to open falls through to the plain
        // joystick branch below.
        if (SDL_IsGameController(i)) sdl_controller[i] = SDL_GameControllerOpen(i);
        if (sdl_controller[i]) {
            SDL_Joystick *j = SDL_GameControllerGetJoystick(sdl_controller[i]);
            const char *name = SDL_GameControllerName(sdl_controller[i]);
            plat_log("Controller %d: %s\n", i, name ? name : "");
            plat_log("Number of Axes: %d\n", SDL_JoystickNumAxes(j));
            plat_log("Number of Buttons: %d\n", SDL_JoystickNumButtons(j));
            plat_log("Number of Balls: %d\n", SDL_JoystickNumBalls(j));
            char *mapping = SDL_GameControllerMapping(sdl_controller[i]);
            plat_log("Mapping: %s\n", mapping ? mapping : "");
            // SDL allocates the mapping string for the caller, so it is freed here; freeing null
            // is harmless.
            SDL_free(mapping);
        } else {
            sdl_joystick[i] = SDL_JoystickOpen(i);
            SDL_Joystick *j = sdl_joystick[i];
            const char *name = j ? SDL_JoystickName(j) : nullptr;
            plat_log("Unmapped Joystick %d: %s\n", i, name ? name : "");
            plat_log("Number of Axes: %d\n", j ? SDL_JoystickNumAxes(j) : 0);
            plat_log("Number of Buttons: %d\n", j ? SDL_JoystickNumButtons(j) : 0);
            plat_log("Number of Balls: %d\n", j ? SDL_JoystickNumBalls(j) : 0);
        }
        memset(vorn_joystick_axis_validated[i], 0, sizeof vorn_joystick_axis_validated[i]);
        vorn_joystick_button_validated[i] = 0;
    }
    vorn_debug("<ok\n");
    vorn_joystick_inited = 1;
    return 0;
}

int vorn_joystick_exit(void) {
    for (int i = 0; i < MAX_PADS; i++) {
        if (sdl_joystick[i]) SDL_JoystickClose(sdl_joystick[i]);
        sdl_joystick[i] = nullptr;
    }
    vorn_joystick_inited = 0;
    return 0;
}

// Every reader that indexes the pad arrays checks this first.
static bool pad_ok(int pad) { return vorn_joystick_inited && pad >= 0 && pad < vorn_joysticks; }

// Axis numbers mean SDL's controller layout on a mapped pad and the device's raw order on a plain
// one. attached becomes false only when neither handle can be used, which tells a missing pad from
// an axis at rest.
static int read_axis(int pad, int axis, bool *attached) {
    *attached = true;
    if (sdl_controller[pad] && SDL_GameControllerGetAttached(sdl_controller[pad])) {
        if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
        return SDL_GameControllerGetAxis(sdl_controller[pad], (SDL_GameControllerAxis)axis);
    }
    if (sdl_joystick[pad]) return SDL_JoystickGetAxis(sdl_joystick[pad], axis);
    *attached = false;
    return 0;
}

// Holds an axis at 0 until it has once been read within -16383..16383. An axis that first reports
// -32768 gives 0; after a reading of 200 it is accepted, and a later 32767 passes through
// unchanged. Axes outside the 32 tracked slots give 0.
static int validated_axis(int pad, int axis, int v, const char *which) {
    if (axis < 0 || axis >= 32) return 0;
    if (vorn_joystick_axis_validated[pad][axis]) return v;
    if (v > 16383 || v < -16383) {
        if (!validated_error_shown) {
            validated_error_shown = 1;
            printf("** %s axis %d not validated on joystick %d\n", which, axis, pad);
        }
        return 0;
    }
    vorn_joystick_axis_validated[pad][axis] = 1;
    return v;
}

void vorn_get_joystick_axes(int pad, int ax, int ay, int *x, int *y) {
    if (x) *x = 0;
    if (y) *y = 0;
    if (!pad_ok(pad)) return;
    bool att_x, att_y;
    int vx = read_axis(pad, ax, &att_x);
    int vy = read_axis(pad, ay, &att_y);
    // Both axes are read from the same pad, so the flag of one is enough.
    if (!att_x) {
        if (!attached_error_shown) {
            attached_error_shown = 1;
            plat_log("** could not read joystick %d (not attached)\n", pad);
        }
        return;
    }
    vx = validated_axis(pad, ax, vx, "x");
    vy = validated_axis(pad, ay, vy, "y");
    if (x) *x = vx;
    if (y) *y = vy;
}

// Axes 0 and 1 give the position. Button b becomes bit b, so button 3 alone gives 8. A button
// counts only after it has been seen up, which keeps one that reads as down from the start out of
// the mask until it is released. The outputs are zeroed first, so a refused pad reads as idle.
void vorn_get_joystick(int pad, int *x, int *y, int *buttons) {
    if (x) *x = 0;
    if (y) *y = 0;
    if (buttons) *buttons = 0;
    if (!pad_ok(pad)) return;
    vorn_get_joystick_axes(pad, 0, 1, x, y);
    int mask = 0;
    for (int b = 0; b < 15; b++) {
        int down;
        bool controller = sdl_controller[pad] && SDL_GameControllerGetAttached(sdl_controller[pad]);
        if (controller)
            down = SDL_GameControllerGetButton(sdl_controller[pad], (SDL_GameControllerButton)b);
        else if (sdl_joystick[pad])
            down = SDL_JoystickGetButton(sdl_joystick[pad], b);
        else
            break;
        uint32_t bit = 1u << b;
        if (!down) {
            vorn_joystick_button_validated[pad] |= bit;
        } else if (vorn_joystick_button_validated[pad] & bit) {
            mask |= (int)bit;
        } else if (controller && !button_validated_error_shown) {
            button_validated_error_shown = 1;
            printf("** button %d not validated on joystick %d\n", b, pad);
        }
    }
    if (buttons) *buttons = mask;
}

// SDL's current count, not the number opened at init: it can exceed MAX_PADS, and it is negative
// on error.
int vorn_count_joysticks(void) { return SDL_NumJoysticks(); }

int vorn_count_joystick_buttons(int pad) {
    if (!pad_ok(pad) || !sdl_joystick[pad]) return 0;
    return SDL_JoystickNumButtons(sdl_joystick[pad]);
}
