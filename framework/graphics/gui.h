#pragma once
// The GUI element list: rectangular elements with handler functions, fed
// with mouse and key messages once per main-loop pass; and the mouse cursor.
#include <stdint.h>
#include "framework/graphics/bitmap.h"
#include "framework/pod.h"

struct guie;
typedef uint32_t (*guie_handler)(guie *element, int a, int b, int buttons, int message);

enum {
    GUIE_TYPE_CTEXT = 4,  // text field
    GUIE_TYPE_KEYS = 7,   // receives key events without the focus
};

enum {
    GUIE_OVER = 1,
    GUIE_PRESSED = 2,
    GUIE_FOCUS = 16,
    GUIE_ELEVATED = 32,
};

enum {
    GUIM_ENTER = 1,
    GUIM_LEAVE = 2,
    GUIM_HOVER = 3,
    GUIM_PRESS = 4,
    GUIM_HELD = 5,
    GUIM_RELEASE = 6,
    GUIM_DRAW = 7,
    GUIM_KEY = 9,
    GUIM_DOUBLE_PRESS = 11,
    GUIM_CLICK = 12,
    GUIM_DOUBLE_CLICK = 15,
    GUIM_WHEEL = 16,
};

#define VORN_GUI_SIZE 1024

struct guie {
    int32_t type;
    int32_t x, y, w, h;  // back-page pixels
    uint32_t flags;
    void *data;  // a text field keeps its target bitmap here
    guie_handler handler;
    void *owner[10];  // a text field keeps its ctext in owner[6]
};

extern cpod *vorn_gui;  // pea pod of VORN_GUI_SIZE records

int vorn_gui_init(void);
int vorn_gui_exit(void);
// The new element's slot, or -1 when the list is full or missing.
int vorn_add_guie(void *data, int x, int y, int w, int h, int type, guie_handler handler);
void vorn_delete_guie(int index);
void vorn_gui_clear(void);
guie *vorn_get_gui_element(int index);
int vorn_gui_num_elements(void);
int vorn_gui_cursor_element(void);
void vorn_gui_elevate_element(guie *element);
void vorn_gui_set_keyboard_focus(guie *element);
guie *vorn_gui_get_keyboard_focus(void);
void vorn_gui_key_event(int key);
uint32_t vorn_gui_message(int index, int message);
uint32_t vorn_gui_message_ex(int index, int message, int a, int b, int buttons);
void vorn_gui_broadcast(int message, int type);
int vorn_process_gui(void);

// Test seam: the mouse as vorn_process_gui reads it; null restores the
// platform's mouse.
void vorn_set_gui_mouse_source(void (*source)(int *x, int *y, int *buttons));

// ---- cursor ---------------------------------------------------------------
extern vorn_bitmap *vorn_mouse_bmp;
int vorn_mouse_init(void);
void vorn_create_mouse_bmp(void);
void vorn_set_mouse_bmp(vorn_bitmap *bitmap);
void vorn_set_mouse_focus(int x, int y);
void vorn_hide_mouse(void);
void vorn_show_mouse(void);
void vorn_draw_mouse_cursor(vorn_bitmap *target);
