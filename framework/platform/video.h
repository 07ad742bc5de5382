#pragma once
// The window, the screen blit and the frame-rate measure.
#include <stdint.h>

struct vorn_bitmap;

struct vorn_screen_rect {
    int x, y, w, h;
};

extern vorn_bitmap *vorn_back_page;  // the virtual screen; null until vorn_set_screen
extern int vorn_screen_mode;         // 0 windowed, 1 fullscreen
extern int desktop_w, desktop_h;
extern int32_t smoothed_fps;  // 16.16
extern uint32_t frame_start_t;
extern int vorn_video_inited;
extern int vorn_system_active;

int vorn_system_init(void);
int vorn_system_exit(void);
void log_system_info(void);
int vorn_video_init(void);
int vorn_video_exit(void);
int vorn_set_screen(int w, int h, int depth, int flags);
void vorn_set_window_size(int w, int h);
void vorn_toggle_fullscreen(void);
int vorn_set_windowed(int windowed);
int vorn_get_windowed(void);
int vorn_get_fps(void);
int vorn_blit_back_page(void);
// Without a window a pass waits for its turn in a steady rhythm of 60 a
// second: vorn_refresh_next gives the time (milliseconds) of the refresh of
// the pass that blits at now, one refreshes' step after the previous pass's;
// more than four refreshes behind, or ahead, the rhythm starts again at now.
#define VORN_HEADLESS_REFRESH_HZ 60
struct vorn_refresh_clock {
    int started;
    uint32_t anchor;  // time of refresh 0
    uint32_t count;   // refreshes since the anchor
};
uint32_t vorn_refresh_next(vorn_refresh_clock *c, uint32_t now);
int vorn_blit_to_video_plat(vorn_bitmap *bmp, vorn_bitmap *dest, int sx, int sy, int dx, int dy);
void vorn_set_window_icon(vorn_bitmap *bmp);
void get_dest_rect(struct vorn_screen_rect *rect);
// The rule of get_dest_rect for a given window and back-page size.
void vorn_dest_rect_for(int ww, int wh, int bw, int bh, struct vorn_screen_rect *rect);
// One step of the frame-rate measure at time now (milliseconds).
void vorn_measure_fps(uint32_t now);
void checkSDLError(void);
void vorn_flip_screen(void);
void vorn_flip_screen_plat(void);
int vorn_get_desktop_width(void);
int vorn_get_desktop_height(void);
void calculate_emucol(uint32_t *table, int divisor);
// Pixels x .. x + width - 1 of rows row .. row + height - 1 of an 8-bit
// bitmap as 32-bit pixels through vorn_palette (alpha 0xFF) into dest, which
// holds height rows of pitch bytes. What lies off the bitmap is left as it
// was; a bitmap of another depth, or a pitch under width * 4, does nothing.
void blit_from_8_to_32(const vorn_bitmap *bmp, uint32_t *dest, int x, int row, int width, int height, int pitch);
