// Installs of the carts the data pod carries: demo carts into the cart
// folder, preloaded published carts into the download cache.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "console/browser/kurio.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "console/shell/shell_ui.h"
#include "framework/pod.h"
#include "framework/vorn.h"

// The demo carts pod sits in its own slot: slot 3 is the head cart's 32 KB
// image, which cannot also be read as a pod.
enum { DATA_POD_DEMOS = 5, DATA_POD_PRELOADED = 6 };

// Item i of the demo pod is installed under name i.
static const char *const demo_cart_names[] = {"bounce.zn", "tones.zn", "paint.zn"};
// Entry 0 stands for the favourites block (item 0); entry i >= 1 is the id
// whose cache file receives item i.
static const char *const preloaded_cart_ids[] = {"favourites", "31001", "31002"};

static cpod *pod_of_item(int slot) {
    vorn_file *f = (vorn_file *)cpod_get_item(pstate.data_pod, slot, CPOD_FILE);
    if (!f) return nullptr;
    f->pos = 0;
    return vorn_load_pod_from_file_item(f);
}

// Whole files go beside and are renamed over the old one, so a kill during
// the install never leaves half a cart; favourites are appended in place.
static int write_bytes(const char *path, const char *mode, vorn_file *item) {
    size_t n = item && item->data && item->length > 0 ? (size_t)item->length : 0;
    if (mode[0] == 'w') return vorn_write_file_beside(path, n ? (const void *)item->data : (const void *)"", n);
    FILE *out = vorn_fopen_write_regular(path, mode);  // a FIFO there is refused, not waited on
    if (!out) return 1;
    int failed = n && fwrite(item->data, 1, n, out) != n;
    failed |= fclose(out) != 0;
    return failed;
}

void install_demo_carts() {
    cpod *pod = pod_of_item(DATA_POD_DEMOS);
    if (!pod) return;
    zento_print_col("installing demo carts to /demos/", 14);
    char folder[VORN_PATH_MAX + 8], path[VORN_PATH_MAX + 272];
    snprintf(folder, sizeof folder, "%sdemos/", pstate.root_path);
    int count = (int)(sizeof demo_cart_names / sizeof demo_cart_names[0]);
    for (int i = 0; i < count; i++) {
        mkdir(folder, 0755);
        vorn_file *item = (vorn_file *)cpod_get_item(pod, i, CPOD_FILE);
        if (!item) continue;
        snprintf(path, sizeof path, "%s%s", folder, demo_cart_names[i]);
        write_bytes(path, "w", item);
        zento_print(demo_cart_names[i]);
    }
    vorn_destroy_pod(pod);
}

void install_preloaded_bbs_carts() {
    cpod *pod = pod_of_item(DATA_POD_PRELOADED);
    int count = (int)(sizeof preloaded_cart_ids / sizeof preloaded_cart_ids[0]);
    if (!pod || count == 0) {
        vorn_destroy_pod(pod);
        return;
    }
    char path[VORN_PATH_MAX];
    for (int i = 0; i < count; i++) {
        vorn_file *item = (vorn_file *)cpod_get_item(pod, i, CPOD_FILE);
        if (!item) continue;
        if (i == 0) {
            vorn_prefix_with_appdata_path("favourites.txt", path);
            write_bytes(path, "a", item);
        } else {
            const char *cache = get_bbs_cart_filename(preloaded_cart_ids[i]);
            if (cache && cache[0]) write_bytes(cache, "wb", item);
        }
    }
    vorn_destroy_pod(pod);
}

int install_demos() {
    install_demo_carts();
    return 0;
}

int install_games() {
    save_kurio_favourites();
    install_preloaded_bbs_carts();
    reload_favourites();
    return 0;
}
