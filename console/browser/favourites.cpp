// Favourites: "favourites.txt" and the label pictures kept beside it; the
// labels every cart entry shows.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "console/browser/kurio.h"
#include "console/carts/png_cart.h"
#include "console/machine/machine.h"
#include "framework/graphics/bitmap.h"
#include "framework/graphics/draw.h"
#include "framework/graphics/font.h"
#include "framework/graphics/palette.h"
#include "framework/image.h"
#include "framework/platform/system.h"
#include "framework/stream.h"

// Keeps the favourites list in step with its text file and makes the 128x128 label pictures of
// carts. Each stored line becomes one list entry through take_field, and saving writes the fields
// back in the same order. Both toggles go through kurio_toggle_favourite_0, which changes only the
// list in memory; they then complete the new entry and write the file. A label belongs to the
// entry that points to it, so an entry copied from another list gets a picture of its own or none.
// Labels come from the cart file where it can be read, otherwise from a PNG saved under the cart's
// lid.
static void copy_text(char *dst, int size, const char *src) {
    if (size <= 0) return;
    snprintf(dst, (size_t)size, "%s", src ? src : "");
}

// ---- reading --------------------------------------------------------------

// Copies the field that starts at p (up to the next "|" or the line's end)
// and returns where the next field starts, or null at the end of the line.
static const char *take_field(const char *p, char *out, int size) {
    // A null p gives an empty field and null again, so a line that ends early leaves its remaining
    // fields empty.
    out[0] = 0;
    if (!p) return nullptr;
    const char *e = strchr(p, '|');
    size_t n = e ? (size_t)(e - p) : strlen(p);
    // A field too long for out is cut, but the return value still comes from e, so the next field
    // starts in the right place.
    if (n > (size_t)size - 1) n = (size_t)size - 1;
    memcpy(out, p, n);
    out[n] = 0;
    return e ? e + 1 : nullptr;
}

// An id wins over the file name: an entry with both gets 176. Without an id, ".png" in the file
// name gives 180, anything else 177.
static int icon_for_stored_cart(const kurio_item *e) {
    if (e->lid[0] || e->mid[0]) return 176;
    return strstr(e->file, ".png") ? 180 : 177;
}

// Adds to the list without clearing it. Lines that match an entry already there are skipped, so
// reading the same file twice does not double the list.
void populate_kurio_list_from_text_file(kurio_list_state *list, const char *path) {
    if (!list || !path) return;
    vorn_file *f = vorn_fopen(path, "rb");
    if (!f) return;
    char line[512];
    while (vorn_fgets_sensitive(line, sizeof line, f)) {
        if (line[0] != '|') continue;
        kurio_item e;
        memset(&e, 0, sizeof e);
        char num[KURIO_TEXT_LEN];
        const char *p = line + 1;
        p = take_field(p, e.lid, sizeof e.lid);
        p = take_field(p, e.mid, sizeof e.mid);
        p = take_field(p, num, sizeof num);
        p = take_field(p, e.author, sizeof e.author);
        p = take_field(p, e.file, sizeof e.file);
        take_field(p, e.title, sizeof e.title);
        // The number is padded with blanks in the file: "7      " reads as 7, and an empty or
        // non-numeric field gives 0.
        if (sscanf(num, "%d", &e.catsub) != 1) e.catsub = 0;
        e.kind = KURIO_KIND_CART;
        sanitise_kurio_item(&e);

        int keep = 1;
        // The list already holds the entries read from earlier lines, so of two matching lines the
        // first one stays.
        for (int i = 0; i < list->count && keep; i++)
            if (kurio_item_matches(&e, &list->items[i])) keep = 0;
        // An entry only a file names must match itself, or it could never be
        // found again (and removed).
        if (keep && !e.lid[0] && !(e.file[0] && !e.mid[0])) keep = 0;
        if (!keep) continue;
        kurio_item *slot = add_kurio_item(list, 0);
        // Without a slot the reading ends, and the entries added so far remain.
        if (!slot) break;
        *slot = e;
        slot->icon = icon_for_stored_cart(slot);
    }
    vorn_fclose(f);
}

void reload_favourites() {
    if (kurio_lists <= KURIO_LIST_FAV) return;
    char path[VORN_PATH_MAX];
    populate_kurio_list_from_text_file(&kurio_list[KURIO_LIST_FAV],
                                       vorn_prefix_with_appdata_path("favourites.txt", path));
}

// ---- writing --------------------------------------------------------------

int save_kurio_list_to_file(kurio_list_state *list, const char *path) {
    if (!list || !path || !path[0]) return 1;
    // No favourites and no file: a missing file already reads as empty.
    int carts = 0;
    // With the last favourite removed and an old file present, carts is 0 but the saving goes on
    // and writes an empty file; otherwise the removed entry would come back at the next load.
    for (int i = 0; i < list->count; i++) carts += list->items[i].kind == KURIO_KIND_CART;
    if (carts == 0 && !vorn_file_exists(path)) return 0;
    // Written beside the old file and renamed over it: a failed write keeps
    // the old favourites.
    char tmp[VORN_PATH_MAX + 16];
    vorn_file *out = vorn_fopen_beside(path, "wb", tmp, sizeof tmp);
    if (!out) return 1;
    FILE *f = out->handle;
    int ok = 1;
    for (int i = 0; i < list->count; i++) {
        const kurio_item *e = &list->items[i];
        if (e->kind != KURIO_KIND_CART) continue;
        // The widths pad but never cut, and the reader splits at "|" alone. The order of the
        // fields must stay the one populate_kurio_list_from_text_file reads.
        if (fprintf(f, "|%-20s |%-20s |%-6d |%-16s |%-20s |%s\n", e->lid, e->mid, e->catsub, e->author, e->file,
                    e->title) < 0)
            ok = 0;
    }
    return vorn_fclose_beside(out, tmp, path, ok);
}

void save_kurio_favourites() {
    if (kurio_lists <= KURIO_LIST_FAV) return;
    char path[VORN_PATH_MAX];
    save_kurio_list_to_file(&kurio_list[KURIO_LIST_FAV], vorn_prefix_with_appdata_path("favourites.txt", path));
}

// ---- toggling -------------------------------------------------------------

kurio_item *kurio_toggle_favourite_0(const char *lid, const char *file) {
    // Returns the new entry after adding, and null after removing or when no slot was to be had.
    // The caller has to save the list.
    if (kurio_lists <= KURIO_LIST_FAV) return nullptr;
    kurio_list_state *fav = &kurio_list[KURIO_LIST_FAV];
    int at = find_item_index(fav, lid, file);
    if (at >= 0) {
        // The entry owns its label, so it is freed before the move below overwrites the pointer.
        vorn_destroy_bitmap(fav->items[at].label);
        // With 5 entries and at = 1, 5 - 1 - 1 = 3 entries move down from 2..4 to 1..3. Slot 4 is
        // then zeroed, or it would share a label pointer with slot 3.
        memmove(&fav->items[at], &fav->items[at + 1], (size_t)(fav->count - at - 1) * sizeof(kurio_item));
        memset(&fav->items[fav->count - 1], 0, sizeof(kurio_item));
        fav->count--;
        return nullptr;
    }
    kurio_item *e = add_kurio_item(fav, 1);
    if (!e) return nullptr;
    e->kind = KURIO_KIND_CART;
    copy_text(e->lid, sizeof e->lid, lid);
    // Only a file name yields a title here; for an entry with a lid both callers copy a complete
    // entry over this one.
    if (file && file[0]) {
        copy_text(e->file, sizeof e->file, file);
        get_title_from_filename(file, e->title, sizeof e->title);
    }
    return e;
}

static vorn_bitmap *copy_label(const vorn_bitmap *label) {
    if (!vorn_bitmap_has_pixels(label)) return nullptr;
    vorn_bitmap *b = vorn_create_bitmap(label->width, label->height, label->depth);
    if (b) vorn_blit((vorn_bitmap *)label, b, 0, 0, 0, 0, label->width, label->height);
    return b;
}

void kurio_toggle_favourite() {
    if (list_index < 0 || list_index >= kurio_lists) return;
    kurio_list_state *list = &kurio_list[list_index];
    kurio_item *sel = get_kurio_item(list, list->cursor);
    if (sel->kind != KURIO_KIND_CART) return;
    kurio_item selected = *sel;  // the favourites list may move under sel
    kurio_item *added = kurio_toggle_favourite_0(selected.lid, selected.file);
    // After a removal selected.label may point to pixels that were just freed, so it is used only
    // when an entry was added.
    if (added) {
        *added = selected;
        // The assignment above also copied the source entry's label pointer. With a picture of its
        // own, neither entry frees the other's.
        added->label = copy_label(selected.label);
        if (added->lid[0] && added->label) save_bbs_cart_label(added);
    }
    validate_current_list();
    if (list_index != KURIO_LIST_FAV) update_list_favourites(list);
    save_kurio_favourites();
}

// An entry with a lid takes its details from running_item, but not the label, which this entry
// must not free. One without a lid keeps the file and title set by the toggle.
kurio_item *kurio_toggle_favourite_ingame(const char *lid, const char *file) {
    kurio_item *added = kurio_toggle_favourite_0(lid, file);
    if (added && added->lid[0]) {
        *added = running_item;
        added->label = nullptr;
    }
    save_kurio_favourites();
    return added;
}

// ---- labels ---------------------------------------------------------------

void get_label_filename(const char *lid, char *out, int size) {
    out[0] = 0;
    // The id becomes part of a file name; this test keeps out "/", "." and other characters that
    // would change the path.
    if (!is_valid_bbs_id(lid)) return;
    char name[VORN_PATH_MAX], path[VORN_PATH_MAX];
    snprintf(name, sizeof name, "bbs/labels/%s.png", lid);
    copy_text(out, size, vorn_prefix_with_appdata_path(name, path));
}

// Returns 1 when nothing was written, which includes a picture that already exists: a saved label
// is not replaced here. The palette is needed to turn the label's 8-bit pixels into colours.
int save_bbs_cart_label(kurio_item *entry) {
    if (!entry || !entry->lid[0] || !vorn_bitmap_has_pixels(entry->label) || !vorn_palette) return 1;
    char path[VORN_PATH_MAX];
    get_label_filename(entry->lid, path, sizeof path);
    if (!path[0] || vorn_file_exists(path)) return 1;
    char folder[VORN_PATH_MAX];
    vorn_mkdir_parents(vorn_prefix_with_appdata_path("bbs/labels", folder));
    vorn_bitmap *rgba = vorn_create_bitmap(entry->label->width, entry->label->height, 32);
    if (!rgba) return 1;
    vorn_convert_bitmap(entry->label, rgba, vorn_palette);
    // Colour 0 is a colour here, not a hole.
    for (int y = 0; y < rgba->height; y++) {
        // Setting the top byte makes a pixel opaque: 0x00102030 becomes 0xFF102030.
        uint32_t *row = (uint32_t *)rgba->rows[y];
        for (int x = 0; x < rgba->width; x++) row[x] |= 0xFF000000u;
    }
    int r = vorn_save_png(path, rgba);
    vorn_destroy_bitmap(rgba);
    return r;
}

// Cuts the 128x128 area at sx, sy out of a 32-bit picture, then reduces it to palette colours. The
// source stays the caller's to free.
static vorn_bitmap *to_label(vorn_bitmap *rgba, int sx, int sy) {
    vorn_bitmap *area = vorn_create_bitmap(128, 128, 32);
    vorn_bitmap *label = vorn_create_bitmap(128, 128, 8);
    if (!area || !label || !vorn_palette) {
        vorn_destroy_bitmap(area);
        vorn_destroy_bitmap(label);
        return nullptr;
    }
    vorn_blit(rgba, area, sx, sy, 0, 0, 128, 128);
    vorn_convert_bitmap(area, label, vorn_palette);
    vorn_destroy_bitmap(area);
    return label;
}

vorn_bitmap *create_label_from_file(const char *path) {
    if (!path || !path[0]) return nullptr;
    if (strstr(path, ".png")) {
        vorn_bitmap *pic = vorn_load_png_sized(path, PNG_CART_WIDTH, PNG_CART_HEIGHT, nullptr);
        if (!pic) return nullptr;
        vorn_bitmap *label = nullptr;
        // In a PNG cart the label covers x 16 to 143 and y 24 to 151.
        if (pic->depth == 32) label = to_label(pic, 16, 24);
        vorn_destroy_bitmap(pic);
        return label;
    }
    vorn_file *f = vorn_fopen(path, "rb");
    if (!f) return nullptr;
    char line[64];
    vorn_bitmap *label = nullptr;
    // The conditions also do the reading, so their order matters: the first line must start with
    // "zento cartridge", the second may hold anything, the third must start with "__lua__".
    if (vorn_fgets_sensitive(line, sizeof line, f) && !strncmp(line, "zento cartridge", 15) &&
        vorn_fgets_sensitive(line, sizeof line, f) && vorn_fgets_sensitive(line, sizeof line, f) &&
        !strncmp(line, "__lua__", 7)) {
        label = vorn_create_bitmap(128, 128, 8);
        if (label) {
            vorn_rectfill(label, 0, 0, 127, 127, 5);
            // Up to five comment lines that open the code are drawn at y 22, 28, 34, 40 and 46.
            // The first other line ends the text; with none at all the label is a plain field of
            // colour 5.
            for (int i = 0; i < 5; i++) {
                if (!vorn_fgets_sensitive(line, sizeof line, f) || strncmp(line, "--", 2) != 0) break;
                vorn_draw_text_ex(label, line, pstate.font_pod, 0, 22 + 6 * i, VORN_TEXT_COL, 6);
            }
        }
    }
    vorn_fclose(f);
    return label;
}

vorn_bitmap *create_label_from_cart_lid(const char *lid) {
    if (!is_valid_bbs_id(lid)) return nullptr;
    const char *cached = get_bbs_cart_filename(lid);
    if (cached && cached[0] && vorn_file_exists(cached)) {
        vorn_bitmap *label = create_label_from_file(cached);
        // A cart file that gives no label is no failure yet: the saved picture is tried next.
        if (label) return label;
    }
    char path[VORN_PATH_MAX];
    get_label_filename(lid, path, sizeof path);
    if (!path[0] || !vorn_file_exists(path)) return nullptr;
    int error = 1;
    vorn_bitmap *pic = vorn_load_png_sized(path, 128, 128, &error);
    // Error 2 means the picture has another size. That case goes on to the blank label below;
    // other errors return null.
    if (!pic && error != 2) return nullptr;
    vorn_bitmap *label = nullptr;
    if (pic && pic->depth == 32) {
        // A saved label fills its whole picture, so it is taken from 0,0 and not from the offset
        // used for PNG carts.
        label = to_label(pic, 0, 0);
    } else {
        label = vorn_create_bitmap(128, 128, 8);  // blank: the picture is not a label
    }
    vorn_destroy_bitmap(pic);
    return label;
}
