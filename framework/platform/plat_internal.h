#pragma once
// Shared by the platform sources only.
#include <stddef.h>
#include <stdint.h>

// Formats into a bounded buffer and hands the text to the debug log.
void plat_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Bounded copy and append: never write past size bytes, always terminate.
void plat_copy(char *out, size_t size, const char *text);
void plat_append(char *out, size_t size, const char *text);

// Starts a program found on the search path with an argument list (never a
// shell). Standard input is /dev/null. When capture is given, up to
// capture_size - 1 bytes of its standard output are kept there. When wait is
// set, waits and stores the exit status (-1 when it did not end normally);
// otherwise the child is reaped by a detached thread. Returns 0 when started.
int plat_spawn(const char *const argv[], int wait, int *status, char *capture, size_t capture_size);

// The window, when there is one (video_sdl.cpp).
struct SDL_Window;
SDL_Window *plat_window(void);
// The bitmap last set as the current window's icon; null when none was.
struct vorn_bitmap;
vorn_bitmap *plat_window_icon(void);
// The back page's size; 0, 0 without one.
void plat_back_page_size(int *w, int *h);
// Milliseconds from now to the display refresh that the last blit would have
// waited for when there is no window to wait on (0 otherwise); once a blit.
int plat_refresh_wait_ms(uint32_t now);
// The renderer lost its textures: upload the next picture again.
void plat_forget_upload(void);

// The event queue without a window (input_sdl.cpp): once the platform has
// started, a watch notes every event that reaches the queue, so that a pass
// with nothing queued need not look; the dummy video driver has nothing of its
// own to pump.
void plat_watch_events(void);
