// The message bar across the bottom rows of the picture.
#include <stdio.h>
#include <string.h>

#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "console/shell/shell_ui.h"
#include "framework/config.h"
#include "framework/pod.h"
#include "framework/vorn.h"
#include "sound/sound.h"

// Keeps a single timed message in app and paints it over the bottom rows of a bitmap. The show
// functions store text, colour, start and end by zento_clock; draw_message_bar works out from
// these whether the bar shows and how far it has slid. A new message overwrites the current one,
// but a hover text gives way while more than 500 ms remain.
enum { GFX_DEVKIT_PANEL = 226 };

static void set_message(const char *text, int ms, int slide) {
    snprintf(app.message_text, sizeof app.message_text, "%s", text ? text : "");
    int now = zento_clock();
    app.message_start = slide ? now : 0;
    // The extra 400 ms pay for the two 200 ms slides, so a sliding message rests in place for ms.
    app.message_end = now + ms + 400;
    // Colours 7 and 15 alternate, so a repeated text still shows as a new message.
    app.message_colour = app.message_colour == 7 || app.message_colour == 0 ? 15 : 7;
}

void show_message(const char *text, int ms) { set_message(text, ms, 1); }
void show_message_ex(const char *text, int ms) { set_message(text, ms, 1); }

void show_message_2(const char *format, int ms, int a, int b) {
    char text[256];
    snprintf(text, sizeof text, format, a, b);
    show_message(text, ms);
}

void show_message_2_ex(const char *format, int ms, int a, int b) {
    char text[256];
    snprintf(text, sizeof text, format, a, b);
    show_message_ex(text, ms);
}

// No caller in this system.
void show_message_hover(const char *format, int a, int b) {
    int now = zento_clock();
    // A hover text lasts 450 ms, under this limit, so repeated calls keep renewing it.
    if (app.message_end - now > 450 + 50) return;
    char text[256];
    snprintf(text, sizeof text, format, a, b);
    snprintf(app.message_text, sizeof app.message_text, "%s", text);
    app.message_start = 0;
    app.message_end = now + 450;
    app.message_colour = app.gui_theme ? 1 : 2;
}

void draw_message_bar(vorn_bitmap *target) {
    if (!vorn_bitmap_has_pixels(target)) return;
    int now = zento_clock();
    if (now >= app.message_end) return;
    int o = 0;
    // o is the number of rows the bar sits below its resting place: 10 at the start, 5 after 100
    // ms, 0 from 181 ms on, then back up to 10 in the last 200 ms.
    if (app.message_start != 0) {
        if (now - app.message_start < 200)
            o = (200 - (now - app.message_start)) / 20;
        else if (app.message_end - now < 200)
            o = (200 - (app.message_end - now)) / 20;
    }
    font_pod *font = pstate.font_pod;
    // This message is recognised by its exact text and gets a narrower panel with a picture.
    if (strcmp(app.message_text, "devkit mouse enabled") == 0) {
        vorn_rect(target, 0, 119 + o, 101, 127 + o, 0);
        vorn_rectfill(target, 1, 120 + o, 100, 126 + o, 6);
        vorn_draw_text_ex(target, app.message_text, font, 16, 121 + o, VORN_TEXT_COL, 1);
        vorn_bitmap *panel = (vorn_bitmap *)cpod_get_item(pstate.gfx_pod, GFX_DEVKIT_PANEL, CPOD_BITMAP);
        if (panel) vorn_draw_sprite(panel, target, 0, 0, 2, 112 + 2 * o, 15, 15);
        return;
    }
    vorn_rectfill(target, 0, 121 + o, target->width - 1, 127 + o, 8);
    vorn_draw_text_ex(target, app.message_text, font, 1, 122 + o, VORN_TEXT_COL, (uint32_t)app.message_colour);
}
