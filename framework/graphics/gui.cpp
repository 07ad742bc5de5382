// The GUI element list and the mouse cursor. The list is a pea pod; an
// element's index is its slot, and visits go by the pod's positions.
#include "framework/graphics/gui.h"

#include <string.h>

#include "framework/graphics/draw.h"
#include "framework/main.h"
#include "framework/platform/input.h"
#include "framework/platform/system.h"

// Keeps rectangular elements in one fixed pod, turns the state of mouse and keys into messages to
// their handlers, and draws the mouse cursor. vorn_process_gui finds the element under the mouse,
// then compares the buttons with those of the previous pass to tell a press from a hold or a
// release. The time and place of the last press and release decide clicks and double clicks.
// vorn_gui_init must run before elements can be added; without a list the calls do nothing or
// return an empty result.
cpod *vorn_gui = nullptr;

static int lmb;  // buttons of the previous pass
// click1 is the last press and click2 the last release, each with its time and mouse position.
static uint32_t click1_t, click2_t;
static int click1_x, click1_y, click2_x, click2_y;
static void (*mouse_source)(int *x, int *y, int *buttons);

void vorn_set_gui_mouse_source(void (*source)(int *x, int *y, int *buttons)) { mouse_source = source; }

static void read_mouse(int *x, int *y, int *b) {
    *x = *y = *b = 0;
    // All three values are zeroed first, so a source that leaves one alone yields 0 for it.
    if (mouse_source)
        mouse_source(x, y, b);
    else
        vorn_get_mouse(x, y, b);
}

int vorn_gui_init(void) {
    // A second call keeps the existing list and resets just the button and click state.
    if (!vorn_gui) vorn_gui = vorn_create_pea_pod(VORN_GUI_SIZE, (int)sizeof(guie));
    lmb = 0;
    click1_t = click2_t = 0;
    click1_x = click1_y = click2_x = click2_y = 0;
    return 0;
}

int vorn_gui_exit(void) {
    vorn_destroy_pod(vorn_gui);
    vorn_gui = nullptr;
    // The cursor made at start-up goes with the list, so that the count of
    // live items at shut-down is that of the program's own.
    vorn_destroy_bitmap(vorn_mouse_bmp);
    vorn_mouse_bmp = nullptr;
    return 0;
}

int vorn_add_guie(void *data, int x, int y, int w, int h, int type, guie_handler handler) {
    if (!vorn_gui) return -1;
    int slot = cpod_get_free_item(vorn_gui);
    if (slot < 0) return -1;  // full: no existing element is handed out
    guie *e = (guie *)vorn_gui->items[slot];
    if (!e) return -1;
    // Slots are reused, so flags and owner pointers of an earlier element must not survive.
    memset(e, 0, sizeof *e);
    e->type = type;
    e->x = x;
    e->y = y;
    e->w = w;
    e->h = h;
    e->data = data;
    e->handler = handler;
    return slot;
}

void vorn_delete_guie(int index) {
    if (vorn_gui) cpod_delete_item(vorn_gui, index);
}

void vorn_gui_clear(void) {
    if (vorn_gui) cpod_clear(vorn_gui);
    lmb = 1;  // a button held now is no new press
}

// Takes a slot, as returned by vorn_add_guie, not a visiting position.
guie *vorn_get_gui_element(int index) {
    if (!vorn_gui || index < 0 || index >= VORN_GUI_SIZE) return nullptr;
    return (guie *)cpod_get_item(vorn_gui, index, 0);
}

int vorn_gui_num_elements(void) { return vorn_gui ? vorn_gui->count : 0; }

// The element at a position of the visiting order.
static guie *at_pos(int p) {
    if (!vorn_gui || p < 0 || p >= vorn_gui->count) return nullptr;
    // order maps a visiting position to a slot.
    return (guie *)vorn_gui->items[vorn_gui->order[p]];
}

int vorn_gui_cursor_element(void) {
    // Searches from the highest slot down, so that one wins if several carry the flag.
    for (int i = VORN_GUI_SIZE - 1; i >= 0; i--) {
        guie *e = vorn_get_gui_element(i);
        if (e && (e->flags & GUIE_OVER)) return i;
    }
    return -1;
}

void vorn_gui_elevate_element(guie *e) {
    // Lets the element keep the mouse from later ones that overlap it. vorn_process_gui drops the
    // flag in the first pass where the element is not the one picked.
    if (e) e->flags |= GUIE_ELEVATED;
}

void vorn_gui_set_keyboard_focus(guie *e) {
    for (int p = 0; p < vorn_gui_num_elements(); p++) {
        guie *o = at_pos(p);
        // Sets the flag on one element and clears it on the others; a null argument clears it on
        // all visited.
        if (o) o->flags = o == e ? o->flags | GUIE_FOCUS : o->flags & ~(uint32_t)GUIE_FOCUS;
    }
}

guie *vorn_gui_get_keyboard_focus(void) {
    for (int p = 0; p < vorn_gui_num_elements(); p++) {
        guie *e = at_pos(p);
        if (e && (e->flags & GUIE_FOCUS)) return e;
    }
    return nullptr;
}

static uint32_t send(guie *e, int message, int a, int b, int buttons) {
    // The message comes last in the handler's arguments but second here. The result is 0 without a
    // handler.
    return e && e->handler ? e->handler(e, a, b, buttons, message) : 0;
}

void vorn_gui_key_event(int key) {
    for (int p = 0; p < vorn_gui_num_elements(); p++) {
        guie *e = at_pos(p);
        if (!e) continue;
        // A key can reach several elements: those of the KEYS type, and a text field while it has
        // the focus.
        if (e->type == GUIE_TYPE_KEYS || (e->type == GUIE_TYPE_CTEXT && (e->flags & GUIE_FOCUS)))
            send(e, GUIM_KEY, key, 0, 0);
    }
}

uint32_t vorn_gui_message_ex(int index, int message, int a, int b, int buttons) {
    // By slot: after a delete, live slots may lie past the count.
    guie *e = vorn_get_gui_element(index);
    return e ? send(e, message, a, b, buttons) : 0;
}

uint32_t vorn_gui_message(int index, int message) {
    int x, y, b;
    read_mouse(&x, &y, &b);
    return vorn_gui_message_ex(index, message, x, y, b);
}

void vorn_gui_broadcast(int message, int type) {
    if (vorn_gui_num_elements() == 0) return;
    int x, y, b;
    read_mouse(&x, &y, &b);
    for (int p = 0; p < vorn_gui_num_elements(); p++) {
        guie *e = at_pos(p);
        // Type 0 stands for all types.
        if (e && (type == 0 || e->type == type)) send(e, message, x, y, b);
    }
}

// The difference is taken in 64 bits and signed, so a clock that has wrapped past 0 gives a
// negative value and counts as near.
static inline bool near_in_time(uint32_t now, uint32_t then) { return (int64_t)now - (int64_t)then <= 399; }

// One pass of mouse handling. The picked element gets hover or press first, then enter and wheel,
// and last held or release. The pass in which a button goes down over a new element therefore
// sends PRESS, ENTER and HELD in that order.
int vorn_process_gui(void) {
    if (vorn_gui_num_elements() == 0) return 0;
    int mx, my, buttons;
    read_mouse(&mx, &my, &buttons);
    uint32_t now = vorn_get_time();

    guie *pick = nullptr;
    for (int p = 0; p < vorn_gui_num_elements(); p++) {
        guie *e = at_pos(p);
        // The last element in visiting order that contains the mouse wins, unless an elevated one
        // was found before it.
        if (!e || (pick && (pick->flags & GUIE_ELEVATED))) continue;
        // Right and bottom edges are outside: x 10 with w 5 covers 10..14.
        if (mx >= e->x && mx < e->x + e->w && my >= e->y && my < e->y + e->h) pick = e;
    }
    // Squared distance to the last press, taken before the loop stores a new one; otherwise a
    // double press would compare with itself. The limit of 399 means less than 20 pixels: 19 * 19
    // = 361 passes, 20 * 20 = 400 does not.
    int64_t d1 = (int64_t)(mx - click1_x) * (mx - click1_x) + (int64_t)(my - click1_y) * (my - click1_y);

    // Handlers may change the list; the visit goes on by position.
    for (int p = vorn_gui_num_elements() - 1; p >= 0; p--) {
        // A handler may have shortened the list below this position.
        if (p >= vorn_gui_num_elements()) continue;
        guie *e = at_pos(p);
        if (!e) continue;
        if (e != pick) {
            if (e->flags & GUIE_OVER) {
                // Flags change before the message goes out, here and below, so the handler sees
                // the new state.
                e->flags &= ~(uint32_t)GUIE_OVER;
                send(e, GUIM_LEAVE, mx, my, buttons);
            }
            e->flags &= ~(uint32_t)GUIE_ELEVATED;
        } else {
            if (!buttons) {
                if (!(e->flags & GUIE_PRESSED)) send(e, GUIM_HOVER, mx, my, 0);
            } else if (!(e->flags & GUIE_PRESSED) && !lmb) {
                e->flags |= GUIE_PRESSED;
                send(e, GUIM_PRESS, mx, my, buttons);
                if (near_in_time(now, click1_t) && d1 <= 399) send(e, GUIM_DOUBLE_PRESS, mx, my, buttons);
                click1_t = now;
                click1_x = mx;
                click1_y = my;
            }
            if (!(e->flags & GUIE_OVER)) {
                e->flags |= GUIE_OVER;
                send(e, GUIM_ENTER, mx, my, buttons);
            }
            if (vorn_state.wheel_x || vorn_state.wheel_y) {
                int wx = vorn_state.wheel_x, wy = vorn_state.wheel_y;
                // Cleared before sending, so one wheel movement is delivered once. With no element
                // under the mouse it stays in vorn_state.
                vorn_state.wheel_x = vorn_state.wheel_y = 0;
                send(e, GUIM_WHEEL, wx, wy, buttons);
            }
        }
        // Applies to the pressed element wherever the mouse is now, so a drag that leaves the
        // rectangle still gets HELD and RELEASE.
        if (e->flags & GUIE_PRESSED) {
            if (buttons) {
                send(e, GUIM_HELD, mx, my, buttons);
            } else {
                e->flags &= ~(uint32_t)GUIE_PRESSED;
                send(e, GUIM_RELEASE, mx, my, buttons);
                // A click is a release close to its press in time and place. It passes lmb because
                // the current buttons are already 0.
                if (near_in_time(now, click1_t) && d1 <= 399) send(e, GUIM_CLICK, mx, my, lmb);
                // A double click compares this release with the one before, so click2 is updated
                // after the test.
                int64_t d2 = (int64_t)(mx - click2_x) * (mx - click2_x) + (int64_t)(my - click2_y) * (my - click2_y);
                if (near_in_time(now, click2_t) && d2 <= 399) send(e, GUIM_DOUBLE_CLICK, mx, my, lmb);
                click2_t = now;
                click2_x = mx;
                click2_y = my;
            }
        }
    }
    // Stored after all visits, since they need the buttons of the previous pass.
    lmb = buttons;
    return 0;
}

// ---- cursor ---------------------------------------------------------------
vorn_bitmap *vorn_mouse_bmp = nullptr;
static vorn_bitmap *cursor_bmp;
// The point of the bitmap that sits on the mouse position; 16, 16 is the middle of the 33 x 33
// cursor.
static int cursor_fx = 16, cursor_fy = 16;
static int cursor_visible = 1;

void vorn_create_mouse_bmp(void) {
    if (!vorn_screen) return;
    vorn_destroy_bitmap(vorn_mouse_bmp);
    // The cursor in use must not keep pointing at the destroyed bitmap. vorn_mouse_init then
    // selects the new one.
    if (cursor_bmp == vorn_mouse_bmp) cursor_bmp = nullptr;
    vorn_mouse_bmp = vorn_create_bitmap(33, 33, 32);
    vorn_bitmap *b = vorn_mouse_bmp;
    if (!b) return;
    vorn_clear_bitmap(b);
    const uint32_t white = 0xFFFFFFFFu, grey = 0xFFA0A0A0u;
    // The order matters: the grey lines lie on the white bars, the cleared square cuts out their
    // middle, and the thin cross is cut in its turn by the last square.
    vorn_rectfill(b, 15, 8, 17, 24, white);
    vorn_rectfill(b, 8, 15, 24, 17, white);
    vorn_rectfill(b, 16, 9, 16, 23, grey);
    vorn_rectfill(b, 9, 16, 23, 16, grey);
    vorn_rectfill(b, 11, 11, 21, 21, 0);
    vorn_rectfill(b, 16, 11, 16, 21, white);
    vorn_rectfill(b, 11, 16, 21, 16, white);
    vorn_rectfill(b, 14, 14, 18, 18, 0);
}

int vorn_mouse_init(void) {
    vorn_create_mouse_bmp();
    cursor_bmp = vorn_mouse_bmp;
    cursor_fx = cursor_fy = 16;
    cursor_visible = 1;
    return 0;
}

// The bitmap remains the caller's, as vorn_gui_exit destroys just vorn_mouse_bmp. Null draws no
// cursor.
void vorn_set_mouse_bmp(vorn_bitmap *b) { cursor_bmp = b; }
void vorn_set_mouse_focus(int x, int y) {
    cursor_fx = x;
    cursor_fy = y;
}
void vorn_hide_mouse(void) { cursor_visible = 0; }
void vorn_show_mouse(void) { cursor_visible = 1; }

void vorn_draw_mouse_cursor(vorn_bitmap *target) {
    if (!cursor_visible || !cursor_bmp) return;
    int x, y, b;
    read_mouse(&x, &y, &b);
    // With the mouse at x 100 and a focus of 16, the left edge goes to 84.
    vorn_draw_sprite(cursor_bmp, target, 0, 0, x - cursor_fx, y - cursor_fy, cursor_bmp->width, cursor_bmp->height);
}
