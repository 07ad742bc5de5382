// The browser's screen: per-frame logic, buttons, drawing and the cart menu.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/browser/kurio.h"
#include "console/machine/buttons.h"
#include "console/machine/draw.h"
#include "console/machine/machine.h"
#include "console/shell/run_chain.h"
#include "console/shell/shell.h"
#include "framework/config.h"
#include "framework/fixmath.h"
#include "framework/graphics/bitmap.h"
#include "framework/graphics/draw.h"
#include "framework/graphics/font.h"
#include "framework/main.h"
#include "framework/platform/input.h"
#include "framework/platform/system.h"
#include "framework/platform/video.h"
#include "framework/pod.h"
#include "sound/sound.h"

// Runs the browser screen in two halves: kurio_update takes a frame's input and moves the
// animations on, and kurio_draw paints the resulting state into pstate.screen. Buttons arrive
// through kurio_controls and typed characters through kurio_keypress; both act on the same lists,
// search text and menus. Animated positions are 16.16 fixed point, with ONE as 1.0, and ease
// towards a target each frame. While drawing, the selected row records where the cart menu
// belongs, so the rows have to be drawn before the menu.
#define ONE 0x10000

// Time in ms when the selection last changed. A long title starts to scroll half a second after
// it.
int selected_t;
int anim_t;
int glow_t;
// How far the carousel of lists is spread out, from 0 to about ONE. expand_cats is the switch it
// eases towards.
int32_t expand_t;
int expand_cats;
// The eased, fixed-point form of list_index. kurio_update keeps it from 0 up to the length of the
// ring, and the carousel splits it into a list number and a fraction.
int32_t list_index_x = ONE;
// 0 when no launch is under way, otherwise a frame counter that kurio_update advances.
int cart_launch_t;
// 0 is closed, 1 the cart's own menu and 5 the options below it.
int cart_menu;
// How far the menu is open, from 0 to ONE. It lags behind cart_menu, so the menu is still drawn
// for some frames after cart_menu has become 0.
int32_t cart_menu_tt;
int cart_menu_items, cart_menu_index;
cart_menu_entry cart_menu_item[8];
// Top and bottom of the gap the menu is drawn in, written by draw_rows for the selected row and
// read by draw_cart_menu.
int cart_menu_y0, cart_menu_y1;
int kurio_exit_menu, kurio_exit_menu_item;

static vorn_bitmap *spare_screen;  // the console left behind the browser

static const char search_wheel[] = " abcdefghijklmnopqrstuvwxyz0123456789";
// One space, 26 letters and 10 digits. It has to change together with search_wheel, since it is
// the modulus for stepping round it.
#define WHEEL_LEN 37

enum { KEY_F = 9, KEY_DELETE = 76 };

enum {
    ACT_RUN = 1,
    ACT_FAVOURITE = 3,
    ACT_OPTIONS = 5,
    ACT_BACK = 6,
    ACT_THREAD = 18,
    ACT_VOLUME = 32,
    ACT_FULLSCREEN = 33,
    ACT_SHUTDOWN = 34,
};

// Null when list_index is outside the lists that exist, so callers test the result before using
// it.
static kurio_list_state *current_list() {
    if (list_index < 0 || list_index >= kurio_lists) return nullptr;
    return &kurio_list[list_index];
}

static int now_ms() { return (int)vorn_get_time(); }

static void copy_text(char *dst, int size, const char *src) {
    // A negative size would become a huge one in the cast below. Text that is too long is cut, and
    // a null source gives an empty string.
    if (size <= 0) return;
    snprintf(dst, (size_t)size, "%s", src ? src : "");
}

// Only starts the counter. The run command is issued by the twentieth kurio_update that advances
// it, when it reaches 21.
void kurio_start_launch() { cart_launch_t = 1; }

void reset_kurio_animation() { selected_t = now_ms(); }

// ---- cart menu ------------------------------------------------------------

static void add_menu_entry(int action, const char *label) {
    // The array holds eight entries; further ones are dropped silently.
    if (cart_menu_items >= 8) return;
    cart_menu_item[cart_menu_items].action = action;
    copy_text(cart_menu_item[cart_menu_items].label, sizeof cart_menu_item[0].label, label);
    cart_menu_items++;
}

// Rebuilds the entries from scratch and puts the cursor on the first. A level other than 1 or 5
// leaves the menu without entries, which is why kurio_controls checks the count before it takes a
// modulus.
void generate_cart_menu(int level) {
    cart_menu_items = 0;
    cart_menu = level;
    if (level == 1) {
        add_menu_entry(ACT_RUN, "run cart");
        add_menu_entry(ACT_FAVOURITE, list_index == KURIO_LIST_FAV ? "remove from favourites" : "favourite");
        add_menu_entry(ACT_THREAD, "bbs thread (browser)");
        add_menu_entry(ACT_OPTIONS, "options");
        add_menu_entry(ACT_BACK, "cancel");
    } else if (level == 5) {
        add_menu_entry(ACT_VOLUME, "volume");
        add_menu_entry(ACT_FULLSCREEN, "fullscreen");
        add_menu_entry(ACT_SHUTDOWN, "shutdown zento");
        add_menu_entry(ACT_BACK, "back");
    }
    cart_menu_index = 0;
}

// Options go back to the cart menu, with its cursor at the top again; any other level closes the
// menu.
void cart_menu_pop() {
    if (cart_menu == 5)
        generate_cart_menu(1);
    else
        cart_menu = 0;
}

// The result lives in a static buffer that the next call overwrites. An id that fails the check
// gives an empty string, which open_cart_page takes as nothing to open.
const char *get_bbs_thread_url(const char *lid) {
    static char url[1024];
    url[0] = 0;
    if (is_valid_bbs_id(lid)) snprintf(url, sizeof url, "%s/bbs/?pid=%s", kurio_server, lid);
    return url;
}

static void open_cart_page() {
    kurio_list_state *l = current_list();
    if (!l) return;
    kurio_item *e = get_kurio_item(l, l->cursor);
    // The lid goes into an address handed to the desktop: only a plain id.
    const char *url = get_bbs_thread_url(e->lid);
    if (url[0]) vorn_launch_html(url);
}

void process_cart_menu_action(int action) {
    switch (action) {
    case ACT_RUN: action_current_kurio_item(); break;
    case ACT_FAVOURITE:
        kurio_toggle_favourite();
        // In the favourites list this entry removes the cart, so the menu closes with it. In other
        // lists it stays open.
        if (list_index == KURIO_LIST_FAV) cart_menu = 0;
        break;
    case ACT_THREAD:
        open_cart_page();
        cart_menu = 0;
        break;
    case ACT_OPTIONS: generate_cart_menu(5); break;
    case ACT_BACK: cart_menu_pop(); break;
    case ACT_VOLUME: {
        // The sound volume alone decides the switch and both volumes follow it: with sound at 100
        // and music at 0, both become 0, and the next use sets both to 256.
        int v = cconfig.sound_volume != 0 ? 0 : 256;
        // The audio callback reads the volumes: each is stored whole.
        __atomic_store_n(&cconfig.sound_volume, v, __ATOMIC_RELAXED);
        __atomic_store_n(&cconfig.music_volume, v, __ATOMIC_RELAXED);
        vorn_set_sound_volume(v);
        vorn_set_music_volume(v);
        break;
    }
    case ACT_FULLSCREEN: vorn_toggle_fullscreen(); break;
    case ACT_SHUTDOWN: vorn_quit = 1; break;
    default: break;
    }
}

// ---- leaving for the console ----------------------------------------------

void print_kurio_exit_message() {
    zento_machine &m = pstate;
    m.draw_state.cursor_x = m.draw_state.cursor_y = 0;
    // The clip is reset in the draw state and on the bitmap, because a cart or the browser may
    // have left either one narrowed, and the clear and the text need the whole screen.
    m.draw_state.clip_x0 = m.draw_state.clip_y0 = 0;
    m.draw_state.clip_x1 = m.draw_state.clip_y1 = 128;
    if (m.screen) {
        vorn_set_clip(m.screen, 0, 0, 128, 128);
        vorn_clear_bitmap(m.screen);
    }
    m.draw_state.pen = 7;
    zento_print_col("::::::  zento console  ::::::", 7);
    zento_print("");
    m.draw_state.pen = 13;
    // Nothing can be typed here: Escape or the pause button leads back.
    zento_print("press esc to return to kurio");
    zento_print("");
    if (m.screen) {
        if (m.display) vorn_blit(m.screen, m.display, 0, 0, 0, 0, 128, 128);
        // Created on first use and kept for later exits. If it can't be created, the copy is
        // skipped.
        if (!spare_screen) spare_screen = vorn_create_bitmap(128, 128, 8);
        if (spare_screen) vorn_blit(m.screen, spare_screen, 0, 0, 0, 0, 128, 128);
    }
}

// ---- controls -------------------------------------------------------------

static int pressed(int b) { return button_pressed(b, 0); }

static void spin_letter_wheel(kurio_list_state *l, int dir) {
    int len = (int)strlen(l->search_text);
    // At the end of the text there is no letter to turn, so one is added: 'a' for up and '9' for
    // down, the wheel's neighbours of the space. A full text is left alone.
    if (l->search_cursor >= len) {
        if (len >= KURIO_SEARCH_LEN) return;
        l->search_text[len] = dir > 0 ? 'a' : '9';
        l->search_text[len + 1] = 0;
        l->search_cursor = len;
        return;
    }
    // A character that is not on the wheel, such as a typed punctuation mark, counts as the space
    // at index 0.
    const char *w = strchr(search_wheel, l->search_text[l->search_cursor]);
    int i = w ? (int)(w - search_wheel) : 0;
    // Adding the length keeps the index from going negative: from the space, a step of -1 gives
    // 36, the '9'.
    i = (i + dir + WHEEL_LEN) % WHEEL_LEN;
    l->search_text[l->search_cursor] = search_wheel[i];
}

static void move_search_cursor(kurio_list_state *l, int dir) {
    int len = (int)strlen(l->search_text);
    if (dir < 0) {
        if (l->search_cursor > 0) l->search_cursor--;
        if (l->search_cursor > len) l->search_cursor = len;
        return;
    }
    // Moving right past the end adds a space to step over, as long as the cursor is at 20 or less
    // and the text has room. The cursor then stands at the new end.
    if (l->search_cursor >= len) {
        if (l->search_cursor <= 20 && len < KURIO_SEARCH_LEN) {
            l->search_text[len] = ' ';
            l->search_text[len + 1] = 0;
            l->search_cursor = len + 1;
        }
        return;
    }
    l->search_cursor++;
}

void initiate_search() {
    kurio_list_state *l = &kurio_list[KURIO_LIST_SEARCH];
    // The text goes into a query: every byte but letters and digits is
    // escaped, so it can only ever be the search value.
    char escaped[KURIO_SEARCH_LEN * 3 + 4];
    escaped[0] = 0;
    size_t n = 0;
    static const char hex[] = "0123456789ABCDEF";
    // Room is kept for three bytes and the terminator. The buffer has three bytes for each
    // possible character and four more, so a full text of escaped characters still fits.
    for (const unsigned char *p = (const unsigned char *)l->search_text; *p && n + 4 < sizeof escaped; p++) {
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')) {
            escaped[n++] = (char)*p;
        } else {
            // The two hex digits are the byte's high and low halves: a space, 0x20, becomes %20.
            escaped[n++] = '%';
            escaped[n++] = hex[*p >> 4];
            escaped[n++] = hex[*p & 15];
        }
    }
    escaped[n] = 0;
    snprintf(l->request, sizeof l->request, "cat=7&search=%s&max=32", escaped);
    download_list(l->name, l->request, 0);
    copy_text(l->title, sizeof l->title, l->search_text);
    l->entering_search = 0;
    block_buttons();
}

static void clamp_cursor(kurio_list_state *l) {
    // The order matters for an empty list: the first test gives -1 and the second brings it back
    // to 0.
    if (l->cursor > l->count - 1) l->cursor = l->count - 1;
    if (l->cursor < 0) l->cursor = 0;
}

// Modes are tested in a fixed order: download, search entry, exit menu, cart menu, then the plain
// list. The first active one takes the frame's buttons and returns, so a press can't also move the
// list behind it.
void kurio_controls() {
    kurio_list_state *l = current_list();
    if (!l) return;
    if (app.download_state >= ZENTO_DL_RUNNING) {
        if (pressed(ZENTO_BUTTON_PAUSE)) cancel_download("download cancelled");
        return;
    }
    if (l->entering_search) {
        // Search entry uses the variant that ignores the keyboard. Otherwise a letter typed into
        // the text could also count as the button it is bound to.
        if (button_pressed_nok(ZENTO_BUTTON_PAUSE, 0)) {
            l->entering_search = 0;
            show_message("cancelled", 1000);
        } else if (button_pressed_nok(ZENTO_BUTTON_O, 0) || button_pressed_nok(ZENTO_BUTTON_X, 0)) {
            initiate_search();
        } else {
            if (button_pressed_nok(ZENTO_BUTTON_UP, 0)) spin_letter_wheel(l, 1);
            if (button_pressed_nok(ZENTO_BUTTON_DOWN, 0)) spin_letter_wheel(l, -1);
            if (button_pressed_nok(ZENTO_BUTTON_LEFT, 0)) move_search_cursor(l, -1);
            if (button_pressed_nok(ZENTO_BUTTON_RIGHT, 0)) move_search_cursor(l, 1);
        }
        return;
    }
    if (kurio_exit_menu) {
        // Adding 2 modulo 3 is one step up with wrapping: from item 0 to item 2.
        if (pressed(ZENTO_BUTTON_UP)) kurio_exit_menu_item = (kurio_exit_menu_item + 2) % 3;
        if (pressed(ZENTO_BUTTON_DOWN)) kurio_exit_menu_item = (kurio_exit_menu_item + 1) % 3;
        // Pause confirms the highlighted item as O and X do. Item 2, cancel, has no branch and
        // just closes the menu.
        if (pressed(ZENTO_BUTTON_O) || pressed(ZENTO_BUTTON_X) || pressed(ZENTO_BUTTON_PAUSE)) {
            if (kurio_exit_menu_item == 0) {
                vorn_quit = 1;
            } else if (kurio_exit_menu_item == 1) {
                print_kurio_exit_message();
                pstate.sub_screen = ZENTO_SUB_NONE;
                zento_console_left_browser();
            }
            kurio_exit_menu = 0;
            block_buttons();
        }
        return;
    }
    if (cart_menu) {
        if (cart_menu_items > 0) {
            if (pressed(ZENTO_BUTTON_UP)) cart_menu_index = (cart_menu_index + cart_menu_items - 1) % cart_menu_items;
            if (pressed(ZENTO_BUTTON_DOWN)) cart_menu_index = (cart_menu_index + 1) % cart_menu_items;
        }
        if (pressed(ZENTO_BUTTON_O) || pressed(ZENTO_BUTTON_X) || pressed(ZENTO_BUTTON_PAUSE)) {
            if (cart_menu_index >= 0 && cart_menu_index < cart_menu_items)
                process_cart_menu_action(cart_menu_item[cart_menu_index].action);
        }
        return;
    }

    int old_cursor = l->cursor, old_list = list_index;
    bool moved = false;
    if (pressed(ZENTO_BUTTON_UP)) {
        l->cursor--;
        moved = true;
    }
    if (pressed(ZENTO_BUTTON_DOWN)) {
        l->cursor++;
        moved = true;
    }
    int side = 0;
    if (pressed(ZENTO_BUTTON_LEFT)) side = -1;
    if (pressed(ZENTO_BUTTON_RIGHT)) side = 1;
    if (side) {
        list_index = (list_index + side + KURIO_NUM_LISTS) % KURIO_NUM_LISTS;
        l = current_list();
        if (!l) return;
        expand_cats = 1;
        glow_t = 0;
        if (list_index != KURIO_LIST_FAV) update_list_favourites(l);
        moved = true;
    }
    bool act = pressed(ZENTO_BUTTON_O) || pressed(ZENTO_BUTTON_X);
    bool pause = pressed(ZENTO_BUTTON_PAUSE);
    // Left and right spread the carousel out; moving up or down, or choosing something, folds it
    // again.
    if (pressed(ZENTO_BUTTON_UP) || pressed(ZENTO_BUTTON_DOWN) || act || pause) expand_cats = 0;
    if (moved) clamp_cursor(l);
    // Pause opens the menu only on a cart. On any other kind of row it acts like O or X.
    if (pause && get_kurio_item(l, l->cursor)->kind == KURIO_KIND_CART) {
        generate_cart_menu(1);
    } else if (act || pause) {
        action_current_kurio_item();
        // The action may have switched lists, so the pointer is fetched again before the cursors
        // are compared.
        l = current_list();
    }
    if (l && (l->cursor != old_cursor || list_index != old_list)) selected_t = now_ms();
}

// ---- per-frame logic ------------------------------------------------------

void update_list_y(kurio_list_state *l) {
    int64_t c = l->cursor, n = l->count, d = l->default_cursor;
    // The view keeps the cursor two rows below its top row, but stops six rows before the end.
    // With 20 items and a default cursor of 0, cursor 10 puts row 8 at the top, and cursor 19 puts
    // row 14 there.
    int64_t a = n - 6 < c - 2 ? n - 6 : c - 2;
    // The lower bound: near the start the view does not go above the default cursor's row, or
    // above the cursor itself if that is higher up.
    int64_t b = c < d ? c : d;
    int64_t row = a > b ? a : b;
    // Rows are seven pixels high. The extra half pixel keeps the final value away from a pixel
    // boundary when it is shifted down.
    int64_t target = row * 7 * ONE + 0x8000;
    // Covers an eighth of the distance, then a further 4096, a sixteenth of a pixel. That fixed
    // step makes the scroll arrive instead of stalling on rounding, and the limits stop it from
    // overshooting.
    int64_t s = (7 * l->scroll + target) / 8;
    if (s < target) {
        s += 4096;
        if (s > target) s = target;
    } else if (s > target) {
        s -= 4096;
        if (s < target) s = target;
    }
    l->scroll = s;
}

// The keys that type no character but still edit the search text: Delete,
// right and left. A key counts on its press (or repeat) and also when it is
// first seen down, since passes without a browser frame can fall between.
static const int edit_keys[] = {76, 79, 80};
static uint8_t edit_key_was_down[3];

static int edit_key_went_down(int i) {
    int state = vorn_get_key_state(edit_keys[i]);
    int went = state == 3 || (state && !edit_key_was_down[i]);
    // Written on every call, so a key held down counts as new only once.
    edit_key_was_down[i] = state != 0;
    return went;
}

// The keyboard: typed characters go to kurio_keypress; while search text is
// entered, Delete and the cursor keys edit it (the controller code reads no
// keys then).
static void kurio_typed_keys() {
    while (vorn_keypressed()) {
        int c = vorn_readkey();
        if (c > 0) kurio_keypress(c);
    }
    int went[3];
    // All three keys are polled before the early return below. Otherwise a key already held when
    // search entry begins would look newly pressed.
    for (int i = 0; i < 3; i++) went[i] = edit_key_went_down(i);
    kurio_list_state *l = current_list();
    if (!l || !l->entering_search) return;  // outside, Delete is a default key of X
    if (went[0]) kurio_keypress(127);
    if (went[1]) move_search_cursor(l, 1);
    if (went[2]) move_search_cursor(l, -1);
}

void kurio_update() {
    if (app.kurio_finished_notice == 1) {
        // The stopped cart's keys: Ctrl+R runs it again; Escape or pause goes
        // back along the run chain when it has a way back, else to the list.
        int escape = zento_stopped_cart_keys();
        // While the reset effect is running, no button may dismiss the notice.
        if (pstate.reset_glitch_step > 0) return;
        // The chain is tried only when it has entries, and 0 means it went back. On failure the
        // press goes on to dismiss the notice below.
        if ((escape || pressed(ZENTO_BUTTON_PAUSE)) && run_chain_items > 0 && run_chain_go_back() == 0) {
            block_buttons();
            return;
        }
        for (int b = 0; b <= 6; b++)
            if (pressed(b)) {
                block_buttons();
                app.kurio_finished_notice = 0;
            }
        if (escape) {
            block_buttons();
            app.kurio_finished_notice = 0;
        }
        return;
    }
    // Input comes first, so the scrolling and easing below already aim at this frame's cursor and
    // list.
    kurio_controls();
    kurio_typed_keys();
    update_kurio_download();
    kurio_list_state *l = current_list();
    if (l) update_list_y(l);

    // Spread out, this settles where x = 0x6000 + 5x/8, which is ONE; folded, it shrinks by three
    // eighths per frame. From 0 the first two values are 24576 and 39936.
    expand_t = (expand_cats ? 0x6000 : 0) + (int32_t)((int64_t)expand_t * 5 / 8);

    int64_t L = (int64_t)(kurio_lists > 0 ? kurio_lists : KURIO_NUM_LISTS) * ONE;
    int64_t x = list_index_x;
    // The small offset keeps the eased value above the whole list number although the divisions
    // round down. Without it, the shift in the carousel could yield the list before. The loops
    // then move the target by whole turns so that the shorter way round is taken.
    int64_t target = (int64_t)list_index * ONE + 0x800;
    while (target - x > L / 2) target -= L;
    while (x - target > L / 2) target += L;
    x = target / 8 + x * 7 / 8;
    // With the carousel folded, three quarters of the remaining distance go as well, leaving 7/32
    // of the gap after one frame.
    if (!expand_cats) x = x / 4 + target * 3 / 4;
    x %= L;
    if (x < 0) x += L;
    list_index_x = (int32_t)x;

    glow_t++;
    anim_t++;

    if (cart_menu) {
        // Covers a third of the way to ONE plus a fixed 0x800, so it reaches ONE exactly. From 0
        // the first frame gives 21845 + 2048 = 23893.
        int32_t tt = (2 * cart_menu_tt + ONE) / 3;
        cart_menu_tt = tt < 0xf801 ? tt + 0x800 : ONE;
        if (cart_menu_tt > ONE) cart_menu_tt = ONE;
        // Keeps restarting the title's delay, so a long title does not scroll while the menu is
        // open.
        selected_t = now_ms();
    } else {
        int32_t tt = 2 * cart_menu_tt / 3;
        // The fixed step brings this to exactly 0, the value draw_cart_menu tests for a closed
        // menu.
        cart_menu_tt = tt > 0x7ff ? tt - 0x800 : 0;
    }

    if (cart_launch_t > 0) {
        cart_launch_t++;
        if (cart_launch_t > 20) {
            cart_launch_t = 0;
            pstate.pending_command = ZENTO_CMD_RUN;
            // A cart started from the list begins a new chain with an empty parameter, so nothing
            // carries over from the last run.
            reset_run_chain();
            pstate.next_run_param[0] = 0;
            cart_menu = 0;
            pstate.draw_state.cursor_x = pstate.draw_state.cursor_y = 0;
            if (pstate.screen) vorn_reset_clip(pstate.screen);
        }
    }
}

// ---- drawing --------------------------------------------------------------

static vorn_bitmap *sprite(int n) {
    // Without the graphics pod there are no sprites; the drawing helpers skip a null bitmap.
    if (!pstate.gfx_pod) return nullptr;
    return (vorn_bitmap *)cpod_get_item(pstate.gfx_pod, n, CPOD_BITMAP);
}

static void draw_spr(vorn_bitmap *s, int n, int x, int y, int size) {
    vorn_bitmap *b = sprite(n);
    if (b) vorn_draw_sprite(b, s, 0, 0, x, y, size, size);
}

static void text(vorn_bitmap *s, const char *t, int x, int y, int colour, int flags = 0) {
    vorn_draw_text_ex(s, t, pstate.font_pod, x, y, VORN_TEXT_COL | flags, (uint32_t)colour);
}

// The number of pixels, 0 to 10, by which the list and its header rise as the menu opens: 0x8000
// gives 5.
static int floor10(int32_t tt) { return (int)(((int64_t)tt * 10) >> 16); }

static void draw_list_icon_big(vorn_bitmap *s, kurio_list_state *l) {
    vorn_bitmap *b = sprite(l->icon);
    if (b) vorn_stretch_blit(b, s, 57, 30, 14, 14, 1);
}

static void draw_background(vorn_bitmap *s, kurio_list_state *l) {
    if (l->count == 0) {
        vorn_rectfill(s, 0, 0, 127, 127, 5);
        if (list_index == KURIO_LIST_FAV) {
            draw_list_icon_big(s, l);
            text(s, "your favourites list is empty", 64, 15, 6, VORN_TEXT_CENTRE);
            text(s, "press \x91 and then \x97", 22, 50, 7);
            text(s, "to see a list of bbs carts", 64, 58, 6, VORN_TEXT_CENTRE);
        }
        return;
    }
    kurio_item *e = get_kurio_item(l, l->cursor);
    // The label is made when its cart is first selected and then kept on the item. As long as none
    // could be made, the next frame tries again.
    if (e->kind == KURIO_KIND_CART && !e->label) {
        if (!e->lid[0]) {
            char path[VORN_PATH_MAX * 2];
            snprintf(path, sizeof path, "%s%s", pstate.root_path, e->file);
            // The buffer is larger than the limit so that a path that is too long is noticed and
            // skipped.
            if (strlen(path) < VORN_PATH_MAX) e->label = create_label_from_file(path);
        } else {
            e->label = create_label_from_cart_lid(e->lid);
        }
    }
    if (e->label) {
        vorn_blit(e->label, s, 0, 0, 0, 0, 128, 128);
    } else {
        vorn_rectfill(s, 0, 0, 127, 127, 5);
        if (e->kind == KURIO_KIND_FOLDER || e->kind == KURIO_KIND_UPDATE) draw_list_icon_big(s, l);
    }
}

static void draw_rows(vorn_bitmap *s, kurio_list_state *l, int32_t tt, int now) {
    int f10 = floor10(tt);
    // Blends two views by tt. Closed, the rows are shifted by the list's scroll; fully open, by
    // the cursor's own offset, which puts the selected row at 76 whatever its index.
    int64_t y64 =
        ((int64_t)(86 - f10) * ONE - (int64_t)(ONE - tt) * (l->scroll >> 16) - (int64_t)tt * l->cursor * 7) >> 16;
    int y = (int)y64;
    int clip_top = 84 - f10;
    bool ctrl_held = pstate.button_state.held[0][ZENTO_BUTTON_O] || pstate.button_state.held[0][ZENTO_BUTTON_X];
    for (int i = 0; i < l->count; i++, y += 7) {
        kurio_item *e = &l->items[i];
        // Set again for each row because the favourite mark further down widens it.
        vorn_set_clip(s, 12, clip_top, 116, 127);
        bool sel = i == l->cursor;
        int p = 0, colour = 7;
        int icon = get_icon_for_item(e);
        if (sel) {
            p = ctrl_held ? 1 : 0;
            vorn_rectfill(s, 12, y + p - 1, 115, y + p + 5, icon == 178 ? 6 : 14);
            cart_menu_y0 = y + 6;
            colour = 1;
        }
        int icon_x = 13;
        if (e->kind == KURIO_KIND_SEARCH && l->entering_search) {
            text(s, l->search_text, 24, y + p, colour);
            // Bit 8 of the millisecond clock makes the cursor blink, 256 ms on and 256 ms off.
            if (now & 0x100) {
                int k = l->search_cursor;
                vorn_rectfill(s, 23 + 4 * k, y - 1, 27 + 4 * k, y + 5, 14);
            }
        } else if (e->kind == KURIO_KIND_CART) {
            int t = 14;
            int tl = (int)strlen(e->title), al = (int)strlen(e->author);
            if (sel) {
                int w = 4 * (tl + al);
                // Text is four pixels per character. With 25 characters in title and author, w is
                // 100 and over is 18: after the first 500 ms, t goes down one pixel per 20 ms from
                // 14 and stops at -4.
                int over = w + 8 > 89 ? w - 82 : 0;
                int el = now - selected_t;
                if (el >= 500) {
                    t = 14 - (el - 500) / 20;
                    if (t < 14 - over) t = 14 - over;
                }
            }
            text(s, e->title, t + 10, y + p, colour);
            if (sel && al) {
                vorn_rectfill(s, t + 13 + 4 * tl, y + p - 1, 115, y + p + 5, 15);
                char a[KURIO_TEXT_LEN + 4];
                snprintf(a, sizeof a, "  %s", e->author);
                text(s, a, t + 9 + 4 * tl, y + p, 5);
            }
            icon_x = t - 1;
            if (e->favourite && list_index != KURIO_LIST_FAV) {
                // The mark starts at x = 8 for an unscrolled row, left of the normal clip edge at
                // 12.
                vorn_set_clip(s, 8, clip_top, 116, 127);
                draw_spr(s, 201, t - 6, y + p - 3, 8);
            }
        } else {
            text(s, e->title, 24, y + p, colour);
        }
        draw_spr(s, icon, icon_x, y + p - 1, 7);
        if (sel) {
            // Opens a gap of up to 48 pixels below the selected row, which pushes the later rows
            // down. cart_menu_y1 is then the top of the next row.
            y += (int)(((int64_t)tt * 48) >> 16);
            cart_menu_y1 = y + 7;
        }
    }
    vorn_reset_clip(s);
}

struct carousel_icon {
    int x, y, depth, icon, colour;  // colour -1: own colours
};

static void draw_header_and_carousel(vorn_bitmap *s, kurio_list_state *l, int32_t tt) {
    int f10 = floor10(tt);
    vorn_set_clip(s, 0, 73, 128, 128);
    vorn_line(s, 12, 81 - f10, 115, 81 - f10, tt < 0x1000 ? 6 : 5);
    int arrow = expand_cats ? 7 : 6;
    vorn_bitmap *al = sprite(182), *ar = sprite(183);
    if (al) vorn_draw_sprite_col(al, s, 0, 0, 11, 73 - f10, al->width, al->height, (uint32_t)arrow, 0);
    if (ar) vorn_draw_sprite_col(ar, s, 0, 0, 110, 73 - f10, ar->width, ar->height, (uint32_t)arrow, 0);
    char title[VORN_PATH_MAX + 4];
    if (list_index == KURIO_LIST_LOCAL)
        snprintf(title, sizeof title, "/%s", pstate.current_folder);
    else
        snprintf(title, sizeof title, "%s", l->title);
    int len = (int)strlen(title);
    // Folded, the title starts at 32; spread out, it is centred on 80. Ten characters, 40 pixels
    // wide, then start at 60.
    text(s, title, 32 + (int)(((int64_t)(48 - 2 * len) * expand_t) >> 16), 74 - f10, 7);

    carousel_icon icons[KURIO_NUM_LISTS];
    int n = 0;
    int32_t frac = list_index_x & 0xffff;
    int base = list_index_x >> 16;
    for (int j = 0; j < KURIO_NUM_LISTS; j++) {
        int li = (base + j) % KURIO_NUM_LISTS;
        // While the carousel is nearly folded, only the current list's icon is drawn.
        if (expand_t < 0x2000 && li != list_index) continue;
        // A full turn is 0x10000 and each list takes an eighth of it. With no fraction, the list
        // in base sits at 0xC000 and its neighbours at 0xA000 and 0xE000, all within the range
        // drawn in own colours.
        int32_t a = (int32_t)((((int64_t)j * ONE - frac) / 8 - 0x4000) & 0xffff);
        int64_t c = ((int64_t)expand_t * fcos(a)) >> 16;
        int64_t sn = ((int64_t)expand_t * fsin(a)) >> 16;
        carousel_icon &ci = icons[n++];
        // expand_t scales the circle and its centre alike, so folding draws the icons together at
        // x = 20. Fully spread, they range from 20 to 40.
        ci.x = (int)((10 * c + 10 * (int64_t)expand_t + 0x8000) >> 16) + 20;
        ci.y = (int)((3 * sn - 2 * (int64_t)expand_t + 0x8000) >> 16) - f10 + 73;
        ci.depth = (int)(3 * sn);
        ci.icon = kurio_list[li].icon;
        if (a >= 0x9000 && a < 0xf000)
            ci.colour = -1;
        else if ((a >= 0x8400 && a < 0x9000) || (a >= 0xf000 && a < 0xfc00))
            ci.colour = 5;
        else
            ci.colour = 1;
    }
    // Ascending depth; a stable insertion sort keeps equal depths in order.
    for (int i = 1; i < n; i++) {
        carousel_icon k = icons[i];
        int j = i - 1;
        while (j >= 0 && icons[j].depth > k.depth) {
            icons[j + 1] = icons[j];
            j--;
        }
        icons[j + 1] = k;
    }
    if (cart_menu || tt > 0)
        vorn_set_clip(s, 0, 73, 128, 128);
    else
        vorn_reset_clip(s);
    // Higher depths come last, so they cover the icons behind them.
    for (int i = 0; i < n; i++) {
        vorn_bitmap *b = sprite(icons[i].icon);
        if (!b) continue;
        if (icons[i].colour < 0)
            vorn_draw_sprite(b, s, 0, 0, icons[i].x, icons[i].y, 7, 7);
        else
            vorn_draw_sprite_col(b, s, 0, 0, icons[i].x, icons[i].y, 7, 7, (uint32_t)icons[i].colour, 0);
    }
    vorn_reset_clip(s);
}

void draw_cart_menu() {
    vorn_bitmap *s = pstate.screen;
    // A bottom of 0 means no selected row has been drawn yet, so there is no place for the menu.
    if (!s || cart_menu_tt == 0 || cart_menu_y1 == 0) return;
    // Clipping to the gap reveals the entries gradually as it grows and keeps them off the row
    // below.
    vorn_set_clip(s, 0, 0, 128, cart_menu_y1 - 1);
    for (int i = 0; i < cart_menu_items; i++) {
        int y = cart_menu_y0 + 4 + 8 * i;
        bool sel = i == cart_menu_index;
        if (sel) draw_spr(s, 245, 14, y - 1, 8);
        const char *label = cart_menu_item[i].label;
        if (cart_menu_item[i].action == ACT_VOLUME) label = cconfig.sound_volume ? "sound:on" : "sound:off";
        // The window as it is now: the setting says only how the run began.
        if (cart_menu_item[i].action == ACT_FULLSCREEN)
            label = vorn_get_windowed() ? "fullscreen:off" : "fullscreen:on";
        text(s, label, sel ? 25 : 24, y, 7);
    }
    vorn_reset_clip(s);
}

static void draw_exit_menu(vorn_bitmap *s) {
    // The order has to match the item numbers that kurio_controls acts on.
    static const char *entries[3] = {"shutdown zento", "exit to console", "cancel"};
    vorn_rectfill(s, 20, 26, 107, 58, 0);
    vorn_rect(s, 20, 26, 107, 58, 7);
    draw_spr(s, 245, 23, 31 + 8 * kurio_exit_menu_item, 8);
    for (int i = 0; i < 3; i++) text(s, entries[i], 32, 32 + 8 * i, 7);
}

void kurio_draw() {
    vorn_bitmap *s = pstate.screen;
    if (!vorn_bitmap_has_pixels(s)) return;
    // Only the bottom strip is painted, so the rest of the stopped cart's picture stays visible.
    if (app.kurio_finished_notice == 1) {
        vorn_rectfill(s, 0, 121, 127, 127, 6);
        vorn_line(s, 0, 120, 127, 120, 0);
        text(s, " finished. press button to exit", 1, 122, 1);
        return;
    }
    kurio_list_state *l = current_list();
    if (!l) return;
    int now = now_ms();
    int32_t tt = cart_menu_tt;
    vorn_reset_clip(s);
    draw_background(s, l);
    draw_tinted_rect_adaptive(s, 10, 72, 117, 127, 0);
    if (l->count > 0) draw_rows(s, l, tt, now);
    draw_header_and_carousel(s, l, tt);

    vorn_reset_clip(s);
    if (app.download_state >= ZENTO_DL_RUNNING) {
        if (app.download_path[0] && strstr(app.download_path, ".pip"))
            draw_spr(s, 204 + anim_t % 8, 2, 2, 8);
        else
            draw_spr(s, 229 + (pstate.spinner_counter / 2) % 16, 3, 3, 12);
    } else if (cart_launch_t > 0) {
        // Halving the counter shows each of these sprites for two frames.
        draw_spr(s, 212 + (cart_launch_t >> 1) % 12, 3, 3, 12);
    }
    // Has to follow draw_rows, which sets the menu's position for this frame.
    draw_cart_menu();
    if (kurio_exit_menu) draw_exit_menu(s);
}

// ---- keyboard -----------------------------------------------------------------

// One menu at a time: the exit menu takes the cart menu's place at once
// rather than being drawn over it while it closes.
static void toggle_exit_menu() {
    kurio_exit_menu = !kurio_exit_menu;
    if (kurio_exit_menu) cart_menu = cart_menu_tt = 0;
}

void kurio_keypress(int c) {
    kurio_list_state *l = current_list();
    if (!l) return;
    // During search entry every character ends here, so Escape leaves the entry and letters don't
    // trigger shortcuts.
    if (l->entering_search) {
        int len = (int)strlen(l->search_text);
        if (c == 13) {
            initiate_search();
        } else if (c == 27) {
            l->entering_search = 0;
        } else if (c == 8) {
            if (l->search_cursor > 0 && l->search_cursor <= len) {
                // The count includes the terminator. With "cat" and the cursor at 2, two bytes
                // move left and the text becomes "ct".
                memmove(l->search_text + l->search_cursor - 1, l->search_text + l->search_cursor,
                        (size_t)(len - l->search_cursor + 1));
                l->search_cursor--;
            }
        } else if (c == 127) {
            if (l->search_cursor < len)
                memmove(l->search_text + l->search_cursor, l->search_text + l->search_cursor + 1,
                        (size_t)(len - l->search_cursor));
        } else if (is_input_char(c) && len < KURIO_SEARCH_LEN && l->search_cursor <= len) {
            // Makes room at the cursor by moving the tail and its terminator right. The length
            // test above leaves space for the extra byte.
            memmove(l->search_text + l->search_cursor + 1, l->search_text + l->search_cursor,
                    (size_t)(len - l->search_cursor + 1));
            l->search_text[l->search_cursor++] = (char)c;
        }
        return;
    }
    // Escape goes by priority: a running download is cancelled first. With kurio_flag set it
    // toggles the exit menu, even over an open cart menu; otherwise it steps back through the cart
    // menu and finally leaves for the console.
    if (c == 27) {
        if (app.download_state >= ZENTO_DL_RUNNING)
            cancel_download("download cancelled");
        else if (app.kurio_flag)
            toggle_exit_menu();
        else if (cart_menu)
            cart_menu_pop();
        else {
            pstate.sub_screen = ZENTO_SUB_NONE;
            zento_console_left_browser();
        }
        return;
    }
    // The bindings hold scancodes: the typed letter is asked about by its key.
    if (c == 'f' && list_index != KURIO_LIST_FAV && !is_key_bound(KEY_F)) kurio_toggle_favourite();
    // Delete works only inside the favourites list and 'f' only outside it, and neither while its
    // key is bound to a button.
    if (c == 127 && list_index == KURIO_LIST_FAV && !is_key_bound(KEY_DELETE)) kurio_toggle_favourite();
}
