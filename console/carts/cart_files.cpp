// Loading, installing and saving the loaded cart; backups; quick save and load.
#include "console/carts/cart_files.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "console/carts/cart_types.h"
#include "console/carts/cstore.h"
#include "console/carts/legacy.h"
#include "console/carts/mini.h"
#include "console/carts/png_cart.h"
#include "console/machine/machine.h"
#include "console/machine/memory_map.h"
#include "console/shell/shell.h"
#include "framework/graphics/bitmap.h"
#include "framework/memory.h"
#include "framework/platform/system.h"
#include "framework/stream.h"

// Turns a name into the loaded cart and writes that cart back. Loading runs from
// read_working_cart, which tries several spellings of the name, to prepare_loaded_cart, which
// makes the result the global pitem and owns it from then on. Two hashes are kept: file_hash
// describes the file as read, for quick load to compare, and pstate.cart_hash the cart after
// installing, which names its cstore file. Code is edited in tabs, so the saving paths must merge
// these before they read the cart's code.
#define PATH_LEN 1024

// Only regular files count, so a folder of that name is no match.
static bool file_exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

static bool has_png(const char *name) { return strstr(name, ".png") != nullptr; }

int zento_is_tmp_name(const char *name) {
    size_t n = name ? strlen(name) : 0;
    return n >= 4 && strcmp(name + n - 4, ".tmp") == 0;
}

// The second test is needed because a half file such as "game.zn.tmp" also holds ".zn".
int zento_is_cart_name(const char *name) { return name && strstr(name, ".zn") && !zento_is_tmp_name(name); }

char *inject_zn_extention(const char *name, char *out) {
    // Bounds the copy and the split below, whose buffers have this size. On failure out is left as
    // an empty string.
    if (strlen(name) >= PATH_LEN) {
        out[0] = 0;
        return nullptr;
    }
    if (strstr(name, ".zn")) {
        strcpy(out, name);
        return out;
    }
    char dir[PATH_LEN], base[PATH_LEN], ext[PATH_LEN];
    vorn_split_filename(name, dir, base, ext);
    // A picture keeps its ending last: "game.png" becomes "game.zn.png", while "game.v2" becomes
    // "game.v2.zn".
    int n = has_png(ext) ? snprintf(out, PATH_LEN, "%s%s.zn%s", dir, base, ext)
                         : snprintf(out, PATH_LEN, "%s%s%s.zn", dir, base, ext);
    if (n < 0 || n >= PATH_LEN) {
        out[0] = 0;
        return nullptr;
    }
    return out;
}

zento_cart *load_zento_cart_any_format(const char *path) {
    zento_cart *cart = load_zento_cart_png(path);
    if (!cart) cart = vorn_load_zento_cart(path);
    return cart;
}

zento_cart *read_working_cart(const char *name, char *found, int *future) {
    if (future) *future = 0;
    // Leaves room for the endings: a name of 1,015 characters grows by at most ".zn" and ".png" to
    // 1,022, which still fits found with its NUL.
    if (!name || strlen(name) >= PATH_LEN - 8) return nullptr;
    char injected[PATH_LEN], tries[4][PATH_LEN + 8];  // the name is short enough that none is cut
    // For "game" the order is "game", "game.zn", "game.zn.png", "game.png"; the first that reads
    // wins.
    snprintf(tries[0], sizeof tries[0], "%s", name);
    if (!inject_zn_extention(name, injected)) return nullptr;
    snprintf(tries[1], sizeof tries[1], "%s", injected);
    snprintf(tries[2], sizeof tries[2], "%s.png", injected);
    snprintf(tries[3], sizeof tries[3], "%s.png", name);
    for (auto &t : tries) {
        if (zento_is_tmp_name(t)) continue;
        if (future) {
            // Reset before each try, so that a mark left by an earlier file is not taken for this
            // one.
            pstate.future_version = 0;
            app.png_cart_error = 0;
        }
        zento_cart *cart = load_zento_cart_any_format(t);
        if (cart) {
            if (found) memcpy(found, t, strnlen(t, PATH_LEN - 1) + 1);
            return cart;
        }
        // Stays set even if a later try succeeds, so callers should look at the returned cart
        // first.
        if (future && (pstate.future_version || app.png_cart_error == 3)) *future = 1;
    }
    return nullptr;
}

int load_working_cart(const char *name, int *future) {
    char found[PATH_LEN];
    zento_cart *cart = read_working_cart(name, found, future);
    // On failure the cart loaded before stays installed, and found has not been filled in.
    if (!cart) return 1;
    prepare_loaded_cart(cart, found);
    return 0;
}

// Map cell x of map row 32 + k is the byte holding sprite row 64 + 2k + (x >= 64),
// pixels 2 (x mod 64) (low nibble) and the next one (high nibble).
void sync_shared_gfx_to_map(zento_cart *cart) {
    if (!cart || !cart->gfx || !cart->map) return;
    for (int k = 0; k < 32; k++)
        for (int x = 0; x < 128; x++) {
            // For k = 1 and x = 70 this is sprite row 67, pixels 12 and 13; pixel values 5 and 10
            // give the cell 0xA5.
            uint8_t *row = cart->gfx->rows[64 + 2 * k + (x >= 64)];
            int px = 2 * (x % 64);
            cart->map->rows[32 + k][x] = (uint8_t)((row[px + 1] & 15) << 4 | (row[px] & 15));
        }
}

void sync_shared_map_to_gfx(zento_cart *cart) {
    if (!cart || !cart->gfx || !cart->map) return;
    for (int k = 0; k < 32; k++)
        for (int x = 0; x < 128; x++) {
            // The reverse of the packing above: cell 0xA5 gives 5 to the left pixel and 10 to the
            // right. Sprite rows 64 to 127 are overwritten.
            uint8_t cell = cart->map->rows[32 + k][x];
            uint8_t *row = cart->gfx->rows[64 + 2 * k + (x >= 64)];
            int px = 2 * (x % 64);
            row[px] = cell & 15;
            row[px + 1] = cell >> 4;
        }
}

// The hash of the loaded cart as its file gave it (legacy patches applied,
// as quick load applies them), taken before the install rewrites anything:
// the shared half, the code through the tabs, what cstore stored for it.
// Quick load compares a fresh read of the file with this.
static char file_hash[41];

int prepare_loaded_cart(zento_cart *cart, const char *name) {
    if (!cart) return 0;
    // The old cart is destroyed here, so pointers into it end with this call. The test allows the
    // cart already loaded to be installed again.
    if (pitem && pitem != cart) vorn_destroy_zento_cart(pitem);
    pitem = cart;
    apply_legacy_changes(cart);
    hash_cart(cart, file_hash);
    // One non-zero cell in map rows 32 to 63 makes the map the source of the shared half; if they
    // are all zero, the sprites are. Copying the wrong way would wipe the data.
    bool lower_map = false;
    if (cart->map)
        for (int y = 32; y < 64 && !lower_map; y++)
            for (int x = 0; x < 128; x++)
                if (cart->map->rows[y][x]) {
                    lower_map = true;
                    break;
                }
    if (lower_map)
        sync_shared_map_to_gfx(cart);
    else
        sync_shared_gfx_to_map(cart);
    // The round trip brings the code into the form that saving produces, so the hash below is
    // taken from that form.
    split_code_to_tabs();
    merge_code_from_tabs();
    hash_cart(cart, pstate.cart_hash);
    const char *own = get_sandboxed_cstore_filename(pstate.cart_hash);
    char cstore_name[PATH_LEN];
    snprintf(cstore_name, sizeof cstore_name, "%s", own);
    // A cart installed without a name takes its cstore file name, which depends on the hash and so
    // has to come after it.
    snprintf(pstate.cart_file_name, sizeof pstate.cart_file_name, "%s", name ? name : cstore_name);
    // a cart gets back what cstore stored for it under its hash
    if (file_exists(cstore_name)) {
        zento_cart *stored = vorn_load_zento_cart(cstore_name);
        if (stored) {
            // Copies addresses 0 to 0x42ff. This follows the hash, so stored data does not change
            // the name it is found under.
            for (int a = 0; a < 0x4300; a++) zento_poke(nullptr, cart, a, zento_peek(nullptr, stored, a));
            vorn_destroy_zento_cart(stored);
        }
    }
    init_editor_state();
    return 0;
}

static int write_cart(zento_cart *cart, const char *path) {
    return has_png(path) ? save_zento_cart_png(cart, path) : vorn_save_zento_cart(cart, path);
}

int save_backup(const char *name, int copy) {
    char dir[PATH_LEN], base[PATH_LEN], ext[PATH_LEN], rel[PATH_LEN], path[PATH_LEN];
    if (name && *name) {
        // The folder is dropped: "games/a.zn" is backed up as "backup/a.zn", and a cart of the
        // same name from another folder replaces it.
        vorn_split_filename(name, dir, base, ext);
    } else {
        strcpy(base, "untitled");
        strcpy(ext, ".zn");
    }
    if (snprintf(rel, sizeof rel, "backup/%s%s", base, ext) >= (int)sizeof rel) return 1;
    if (!vorn_prefix_with_appdata_path(rel, path)) return 1;
    // With copy set, the bytes of the file on disk are kept, before a save overwrites them;
    // otherwise the loaded cart is written out.
    if (copy) {
        FILE *in = vorn_fopen_regular(name, "rb");
        if (!in) return 1;
        const size_t max = 1 << 20;
        uint8_t *buf = (uint8_t *)vorn_malloc(max);
        size_t n = buf ? fread(buf, 1, max, in) : 0;
        fclose(in);
        if (!buf) return 1;
        int r = vorn_write_file_beside(path, buf, n);
        vorn_free(buf);
        return r;
    }
    if (!pitem) return 1;
    merge_code_from_tabs();
    return write_cart(pitem, path) ? 1 : 0;
}

int cart_label_is_blank(const zento_cart *cart) {
    const vorn_bitmap *l = cart ? cart->label : nullptr;
    if (!l || !l->rows) return true;
    // Compared with the first pixel and not with zero, so a label filled with one colour is blank
    // too.
    uint8_t first = l->rows[0][0];
    for (int y = 0; y < l->height; y++)
        for (int x = 0; x < l->width; x++)
            if (l->rows[y][x] != first) return false;
    return true;
}

int save_working_cart(const char *path) {
    if (!pitem || !path) return 1;
    char name[PATH_LEN];
    if (!inject_zn_extention(path, name)) return 1;
    // A half-file name is no cart: no listing or loader would see it.
    if (zento_is_tmp_name(name)) {
        zento_print("invalid filename");
        return 1;
    }
    // Must come before the size checks and the write, which read the code from the cart and not
    // from the tabs.
    merge_code_from_tabs();
    const char *code = pitem->code ? pitem->code : "";
    size_t length = strnlen(code, ZENTO_CODE_BUFFER_SIZE);
    if (length > 65536) {
        zento_print("program over size limit\n");
        return 1;
    }
    // The packed text is thrown away; only its size is wanted, for the limit below.
    uint8_t *scratch = (uint8_t *)vorn_malloc(2 * length + MINI_HEADER_SIZE + 16);
    if (!scratch) return 1;
    int size = compress_mini(code, scratch, (int)length);
    vorn_free(scratch);
    char msg[256];
    if (has_png(path)) {
        // Too much packed code stops a picture save, while a text save just warns and goes on.
        if (size > MINI_CODE_AREA) {
            zento_print_col("compressed code size too large\n", 8);
            snprintf(msg, sizeof msg, "%d / %d bytes", size, MINI_CODE_AREA);
            zento_print(msg);
            return 1;
        }
        if (cart_label_is_blank(pitem)) {
            zento_print_col("warning: label is blank", 9);
            zento_print_col("run cart and use f7 to capture", 10);
        }
    } else if (size > MINI_CODE_AREA) {
        zento_print_col("warning: compressed code too big", 9);
        zento_print_col("to be exported or saved as png", 9);
        snprintf(msg, sizeof msg, "%d / %d bytes", size, MINI_CODE_AREA);
        zento_print(msg);
        zento_print("(saving .zn anyway)\n");
    }
    // Backs up only when another existing file is about to be replaced; saving over the cart's own
    // file makes no copy. A failed backup does not stop the save.
    if (strcmp(name, pstate.cart_file_name) != 0 && file_exists(name) && save_backup(name, 1) == 0)
        show_message("** overwriting; saved backup **", 2500);
    int result = write_cart(pitem, name);
    if (result == 0) {
        snprintf(pstate.cart_file_name, sizeof pstate.cart_file_name, "%s", name);
        // Both hashes now describe the file just written, so quick load does not take the save for
        // an outside change. After a failure, name and hashes stay as they were.
        hash_cart(pitem, pstate.cart_hash);
        memcpy(file_hash, pstate.cart_hash, sizeof file_hash);
    } else {
        show_message("** failed to save **", 1500);
    }
    return result;
}

int do_quick_save() {
    if (!pstate.cart_file_name[0]) {
        show_message("*** no filename. not saved! ***", 1500);
        return 0;
    }
    char bbs[PATH_LEN];
    // Compares the beginning of the path, so carts kept under the app data "bbs" path cannot be
    // saved over.
    if (vorn_prefix_with_appdata_path("bbs", bbs) && strncmp(pstate.cart_file_name, bbs, strlen(bbs)) == 0) {
        show_message("* can not overwrite bbs cart! *", 1500);
        return 0;
    }
    char file[PATH_LEN];
    snprintf(file, sizeof file, "%s", pstate.cart_file_name);
    if (save_working_cart(file) == 0) {
        char dir[PATH_LEN], base[PATH_LEN], ext[PATH_LEN], msg[2 * PATH_LEN + 8];  // the bar cuts it
        // Splits the name again after saving, since the save may have added ".zn".
        vorn_split_filename(pstate.cart_file_name, dir, base, ext);
        snprintf(msg, sizeof msg, "saved %s%s\n", base, ext);
        show_message(msg, 1000);
    } else {
        show_message("** save failed **", 1500);
    }
    return 0;
}

int do_quick_load() {
    if (!pstate.cart_file_name[0]) return 0;
    zento_cart *cart = load_zento_cart_any_format(pstate.cart_file_name);
    if (!cart) return 0;
    // prepare_loaded_cart patched the cart before taking file_hash, so the fresh one needs the
    // same patches for the hashes to be comparable.
    apply_legacy_changes(cart);
    char fresh[41];
    hash_cart(cart, fresh);
    if (!pitem || strcmp(fresh, file_hash) != 0) {
        char name[PATH_LEN];
        // A copy is needed because prepare_loaded_cart writes into pstate.cart_file_name while
        // reading the name it was given.
        snprintf(name, sizeof name, "%s", pstate.cart_file_name);
        prepare_loaded_cart(cart, name);
        show_message("loaded external changes", 1000);
    } else {
        // The file is unchanged, so the fresh cart is dropped and edits not yet saved stay.
        vorn_destroy_zento_cart(cart);
    }
    return 0;
}

void set_cart_label() {
    if (!pitem || !pstate.screen) return;
    // The new label is made before the old one goes, so a failed allocation keeps the old. Rows
    // are copied as 128 bytes, so the screen must be at least that wide.
    vorn_bitmap *label = vorn_create_bitmap(128, 128, 8);
    if (!label) return;
    for (int y = 0; y < 128 && y < pstate.screen->height; y++) memcpy(label->rows[y], pstate.screen->rows[y], 128);
    if (pitem->label) vorn_destroy_bitmap(pitem->label);
    pitem->label = label;
}

int detect_unsaved_changes() { return 0; }
