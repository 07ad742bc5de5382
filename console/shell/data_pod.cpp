// The data pod beside the executable: the console takes the boot cart, the
// system-graphics pod and the font pod from it at start-up.
#include <stdio.h>
#include <string.h>

#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/pod.h"
#include "framework/stream.h"

enum {
    DATA_POD_BOOT_CART = 0,
    DATA_POD_GFX = 1,
    DATA_POD_FONT = 2,
    GFX_POD_TITLE = 4,
};

static cpod *nested_pod(cpod *pod, int slot) {
    vorn_file *item = (vorn_file *)cpod_get_item(pod, slot, CPOD_FILE);
    return item ? vorn_load_pod_from_file_item(item) : nullptr;
}

int zento_load_data_pod(const char *path) {
    cpod *pod = vorn_load_pod(path);
    if (!pod) {
        printf("couldn't load %s\n", path);
        fflush(stdout);
        return 1;
    }
    pstate.data_pod = pod;

    vorn_file *boot = (vorn_file *)cpod_get_item(pod, DATA_POD_BOOT_CART, CPOD_FILE);
    if (boot) {
        boot->pos = 0;
        pstate.boot_cart = vorn_load_zento_cart_from_file(boot);
        boot->pos = 0;
    }
    pstate.gfx_pod = nested_pod(pod, DATA_POD_GFX);
    pstate.font_pod = nested_pod(pod, DATA_POD_FONT);
    return 0;
}

void zento_free_data_pod() {
    vorn_destroy_zento_cart(pstate.boot_cart);
    pstate.boot_cart = nullptr;
    vorn_destroy_pod(pstate.gfx_pod);
    pstate.gfx_pod = nullptr;
    vorn_destroy_pod(pstate.font_pod);
    pstate.font_pod = nullptr;
    vorn_destroy_pod(pstate.data_pod);
    pstate.data_pod = nullptr;
}

// The title is a file item (text, not necessarily terminated) or a memory
// block holding a terminated text.
const char *get_embedded_cart_title() {
    static char title[256];
    title[0] = 0;
    cpod *gfx = pstate.gfx_pod;
    if (vorn_file *f = (vorn_file *)cpod_get_item(gfx, GFX_POD_TITLE, CPOD_FILE)) {
        size_t n = f->data && f->length > 0 ? (size_t)f->length : 0;
        if (n > sizeof title - 1) n = sizeof title - 1;
        if (n) memcpy(title, f->data, n);
        title[n] = 0;
        title[strcspn(title, "\r\n")] = 0;
    } else if (const char *s = (const char *)cpod_get_item(gfx, GFX_POD_TITLE, CPOD_MEMORY)) {
        snprintf(title, sizeof title, "%s", s);
    }
    return title;
}
