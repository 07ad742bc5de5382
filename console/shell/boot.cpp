// Boot animation, the head cart and the reset glitch.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "console/carts/cart_files.h"
#include "console/carts/cart_types.h"
#include "console/carts/cstore.h"
#include "console/carts/image32k.h"
#include "console/machine/machine.h"
#include "console/machine/memory_map.h"
#include "console/browser/kurio.h"
#include "console/shell/run_chain.h"
#include "console/shell/shell.h"
#include "console/shell/shell_ui.h"
#include "framework/main.h"
#include "framework/pod.h"
#include "framework/random.h"
#include "framework/vorn.h"
#include "sound/sound.h"

enum { DATA_POD_HEAD_CART = 3, GFX_POD_LOGO = 2 };
static_assert(sizeof pstate.run_param == sizeof pstate.next_run_param, "run parameters are copied whole");

static void print_pen(const char *text) { zento_print_col(text, pstate.draw_state.pen); }

void boot_init() {
    zento_machine &m = pstate;
    m.machine_mode = ZENTO_MODE_BOOT;
    m.frame_counter = -15;
    reset_lua_machine();
    reset_runtime_state();
    print_pen("");
    m.draw_state.pen = 7;
    vorn_clear_bitmap(m.screen);
    vorn_clear_bitmap(m.display);
    if (pitem && vorn_bitmap_has_pixels(pitem->gfx)) {
        for (int i = 0; i < 4; i++) {
            pitem->gfx->rows[2 + i][2 + i] = 7;
            pitem->gfx->rows[2 + i][5 - i] = 7;
        }
    }
    zento_srand(vorn_get_time() + (uint32_t)time(nullptr));
    vorn_stop_all_sounds();
    while (vorn_keypressed()) vorn_readkey();
}

static void copy_logo() {
    vorn_bitmap *logo = (vorn_bitmap *)cpod_get_item(pstate.gfx_pod, GFX_POD_LOGO, CPOD_BITMAP);
    if (logo && pstate.screen) vorn_blit(logo, pstate.screen, 0, 0, 1, 1, 40, 10);
}

static void pixel(int x, int y, int c) {
    vorn_bitmap *s = pstate.screen;
    if (x >= 0 && x < 128 && y >= 0 && y < 128) s->rows[y][x] = (uint8_t)c;
}

void boot_step(int s) {
    zento_machine &m = pstate;
    vorn_bitmap *scr = m.screen;
    if (!vorn_bitmap_has_pixels(scr)) return;
    switch (s) {
    case 1:
        for (int y = 0; y < 128; y++)
            for (int x = 2; x <= 122; x += 8) pixel(x, y, (int)vorn_random(4) + (y >> 5));
        break;
    case 4:
        for (int y = 0; y < 128; y += 2)
            for (int x = 0; x <= 124; x += 4) pixel(x, y, (((x + y) / 8) & 7) + 6);
        break;
    case 7:
        for (int y = 0; y < 128; y += 3) {
            pixel(2, y, (int)vorn_random(4) + 10);
            for (int x = 6; x <= 126; x += 4) pixel(x, y, (int)vorn_random(4) + 10);
        }
        break;
    case 9:
        for (int y = 0; y < 128; y++) {
            uint8_t *row = scr->rows[y];
            row[1] = row[2];
            for (int x = 3; x <= 125; x += 2) row[x] = row[x + 1];
        }
        break;
    case 12:
        for (int y = 0; y < 128; y++)
            if (y % 4) memset(scr->rows[y], 0, 128);
        break;
    case 15: vorn_clear_bitmap(scr); break;
    case 30:
        vorn_clear_bitmap(scr);
        if (m.boot_cart) vorn_play_sfx_cart(&m.boot_cart->sfx[0], m.boot_cart);
        print_pen("");
        print_pen("");
        copy_logo();
        m.draw_state.pen = 6;
        break;
    case 35:
        print_pen("zento " ZENTO_VERSION_TEXT);
        copy_logo();
        break;
    case 40:
        m.draw_state.pen = 13;
        print_pen("(c) 2026 the zento makers");
        m.draw_state.pen = 6;
        print_pen("");
        print_pen("booting cartridge..");
        print_pen("");
        break;
    case 70:
        if (app.kurio_flag) {
            m.machine_mode = ZENTO_MODE_CONSOLE;
            m.draw_state.pen = 6;
            kurio_enter();
            m.sub_screen = ZENTO_SUB_KURIO;
        }
        break;
    case 80: boot_embedded_cart(); break;
    default: break;
    }
}

void move_boot() { boot_step(pstate.frame_counter - 10); }

// Only file items of exactly one 32 KB image are read as cart images: a
// shorter item would be read past its end, and a longer one (the demo and
// preload pods) is no cart.
static vorn_file *cart_image_item(int slot) {
    vorn_file *f = (vorn_file *)cpod_get_item(pstate.data_pod, slot, CPOD_FILE);
    if (!f || !f->data || f->length != CART_32K_SIZE) return nullptr;
    return f;
}

// The cart named on the command line, resolved and loaded as the working
// cart: -x runs it at once, -run in place of the head cart after the boot.
// A name that does not load is said on standard error too, where a run from
// a desktop or a script shows it.
static void say_could_not_load(int future) {
    const char *why = future ? ": future version" : "";
    printf("could not load %s%s\n", app.auto_load_fn, why);
    fflush(stdout);
    fprintf(stderr, "could not load %s%s\n", app.auto_load_fn, why);
}

static void command_line_cart_name(char *name, size_t size) {
    if (!vorn_resolve_filename(app.auto_load_fn, name)) snprintf(name, size, "%s", app.auto_load_fn);
}

int zento_load_command_line_cart() {
    char name[ZENTO_PATH_LEN];
    command_line_cart_name(name, sizeof name);
    int future = 0;
    if (load_working_cart(name, &future) == 0) return 0;
    say_could_not_load(future);
    return 1;
}

// The names load_working_cart tries, in its order, read but not installed.
int zento_check_command_line_cart() {
    char name[ZENTO_PATH_LEN];
    command_line_cart_name(name, sizeof name);
    // Read quietly: what a reader prints (a future version) belongs to the
    // load at the end of start-up, not to standard output under -x.
    int exec = pstate.exec_mode, cursor_x = pstate.draw_state.cursor_x, cursor_y = pstate.draw_state.cursor_y;
    pstate.exec_mode = 0;
    int future = 0;
    zento_cart *cart = read_working_cart(name, nullptr, &future);
    bool found = cart != nullptr;
    vorn_destroy_zento_cart(cart);
    pstate.exec_mode = exec;
    pstate.draw_state.cursor_x = cursor_x;
    pstate.draw_state.cursor_y = cursor_y;
    if (found) return 0;
    say_could_not_load(future);
    return 1;
}

int zento_runs_named_cart() { return app.run_flag && !pstate.exec_mode && app.auto_load_fn[0]; }

// The head cart as the boot installs it; noted, so that a way back to it
// takes the data pod's cart again, never a file that happens to have its name.
static char head_cart_name[ZENTO_PATH_LEN];
static char head_cart_hash[41];

int zento_install_head_cart() {
    vorn_file *head = cart_image_item(DATA_POD_HEAD_CART);
    if (!head) return 1;
    head->pos = 0;
    zento_cart *cart = vorn_create_zento_cart();
    if (!cart) return 1;
    load_zento_cart_32k(cart, head->data);
    cart->version = 14;
    prepare_loaded_cart(cart, head->name);
    snprintf(head_cart_name, sizeof head_cart_name, "%s", pstate.cart_file_name);
    snprintf(head_cart_hash, sizeof head_cart_hash, "%s", pstate.cart_hash);
    return 0;
}

int zento_loaded_cart_is_head() {
    return head_cart_name[0] && !strcmp(pstate.cart_file_name, head_cart_name) &&
        !strcmp(pstate.cart_hash, head_cart_hash);
}

static void mount_data_pod_carts() {
    clear_embedded_carts();
    cpod *pod = pstate.data_pod;
    for (int slot = DATA_POD_HEAD_CART; pod && slot < pod->capacity; slot++) {
        vorn_file *f = cart_image_item(slot);
        if (!f) continue;
        zento_cart *tmp = vorn_create_zento_cart();
        if (!tmp) continue;
        load_zento_cart_32k(tmp, f->data);
        tmp->version = 14;
        mount_embedded_cart(tmp, f->name);
        vorn_destroy_zento_cart(tmp);
    }
}

void zento_run_head_cart() {
    clear_embedded_carts();
    if (zento_install_head_cart() != 0) {
        zento_print("head cart not found\n");
        return;
    }
    mount_data_pod_carts();
    reset_run_chain();
    pstate.next_run_param[0] = 0;
    pstate.machine_mode = ZENTO_MODE_CONSOLE;
    pstate.pending_command = ZENTO_CMD_RUN;
}

// The cart that follows the boot starts on a cleared console: a report it
// prints from the top stands on its own, not among the boot's lines.
static void run_after_boot() {
    if (pstate.screen) vorn_clear_bitmap(pstate.screen);
    pstate.draw_state.cursor_x = pstate.draw_state.cursor_y = 0;
    pstate.machine_mode = ZENTO_MODE_CONSOLE;
    pstate.pending_command = ZENTO_CMD_RUN;
}

void boot_embedded_cart() {
    clear_embedded_carts();
    if (zento_runs_named_cart()) {
        // Start-up loaded it once already; a cart that went away during the
        // boot ends the program as a bad name does, through the usual exit.
        if (zento_load_command_line_cart() != 0) {
            zento_exec_status = 1;
            vorn_quit = 1;
            return;
        }
        run_after_boot();
        return;
    }
    if (zento_install_head_cart() != 0) {
        zento_print("head cart not found\n");
        return;
    }
    mount_data_pod_carts();
    run_after_boot();
}

void update_reset_glitch() {
    zento_machine &m = pstate;
    if (m.reset_glitch_step <= 0) return;
    m.reset_glitch_step++;
    if (m.reset_glitch_step == 2) {
        zento_cart *c = m.live_cart;
        int keep = zento_peek(&m, c, 0x5F2E);
        if (vorn_random(8) == 0) m.draw_state.screen_mode = (int)vorn_random(4);
        if (vorn_random(8) == 0) {
            for (int i = 0; i < 4; i++) zento_poke(&m, c, 0x5F40, (int)vorn_random(256));
        }
        int n = (int)vorn_random(4) + 2;
        if (vorn_rand() == 0) n = (int)vorn_random(30) + 10;
        if (vorn_random(20) == 0) n = 300;
        if (app.glitch_test_counter) n = app.glitch_count * 2;
        for (int i = 0; i < n * 10; i++) {
            int a = (int)vorn_random(32768);
            zento_poke(&m, c, a, (int)vorn_random(256));
        }
        for (int i = 0; i < n / 2; i++) {
            int d = (int)vorn_random(30720) + 1024;
            int len = (int)vorn_random(1024);
            int add = (int)vorn_random(2048);
            int sub = (int)vorn_random(2048);
            zento_memcpy(&m, c, d, d - sub + add, len);
            len = (int)vorn_random(1024);
            int src = (int)vorn_random(31744);
            int dst = (int)vorn_random(31744);
            zento_memcpy(&m, c, dst, src, len);
        }
        for (int i = 0; i < n / 2; i++) {
            int a = (int)vorn_random(18432);
            int len = (int)vorn_random(512);
            int v = (int)vorn_random(256);
            zento_memset(&m, c, a, v, len);
        }
        zento_poke(&m, c, 0x5F2E, keep);
    }
    if (m.reset_glitch_step >= 5) {
        m.reset_glitch_step = 0;
        memcpy(m.next_run_param, m.run_param, sizeof m.next_run_param);
        m.next_run_param[sizeof m.next_run_param - 1] = 0;
        m.pending_command = ZENTO_CMD_RUN;
    }
}
