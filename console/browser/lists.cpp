// The browser's lists: entries, cleaning rules, favourite marks, the local
// folder list and what choosing an entry does.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/browser/kurio.h"
#include "console/carts/cart_files.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/graphics/bitmap.h"
#include "framework/memory.h"
#include "framework/platform/input.h"
#include "framework/platform/system.h"
#include "framework/stream.h"

// Keeps the browser's lists in one fixed array and turns the entry under the cursor into an
// action. kurio_init has to run first: it gives the lists their buffers and reads the stored ones
// from the app data folder. kurio_enter then refills the local list on each visit. Entries sit in
// growable buffers, so an add may move them and an entry pointer should not be held across one.
// Favourite marks come from comparing entries with the favourites list, so that list must be
// loaded before marking.
kurio_list_state kurio_list[KURIO_MAX_LISTS];
// Zero until kurio_init has run and again after kurio_free_lists; the range checks on list_index
// rest on it.
int kurio_lists = 0;
int list_index = KURIO_LIST_FAV;
kurio_item running_item;
kurio_item dummy_kurio_item;

static void copy_text(char *dst, int size, const char *src) {
    if (size <= 0) return;
    size_t n = src ? strnlen(src, (size_t)size - 1) : 0;  // cut to fit, on purpose
    if (n) memcpy(dst, src, n);
    dst[n] = 0;
}

// ---- entries --------------------------------------------------------------

kurio_item *add_kurio_item(kurio_list_state *list, int before_carts) {
    // Returns a zeroed entry inside the list's buffer, or null when the list has no buffer or it
    // cannot grow. The count changes only on success.
    if (!list || !list->item_buffer) return nullptr;
    // Worked out in 64 bits so that the product cannot overflow before it is held against the int
    // limit.
    int64_t need = (int64_t)(list->count + 1) * (int64_t)sizeof(kurio_item);
    if (need > INT32_MAX / 2) return nullptr;
    if (vorn_allocate_buffer_size(list->item_buffer, (int)need) != 0) return nullptr;
    // Growing may have moved the storage, so items is read again before use.
    list->items = (kurio_item *)list->item_buffer->data;
    int at = list->count;
    if (before_carts) {
        // The new entry takes the place of the first cart, or goes last when there is none. With
        // the kinds folder, cart, cart, at becomes 1 and two entries shift up into the room just
        // made.
        for (int i = 0; i < list->count; i++)
            if (list->items[i].kind == KURIO_KIND_CART) {
                at = i;
                break;
            }
        memmove(&list->items[at + 1], &list->items[at], (size_t)(list->count - at) * sizeof(kurio_item));
    }
    list->count++;
    memset(&list->items[at], 0, sizeof(kurio_item));
    return &list->items[at];
}

// A bad index gives the shared dummy, zeroed afresh, so callers need no null check. What they
// write to it reaches no list and is lost at the next bad index.
kurio_item *get_kurio_item(kurio_list_state *list, int index) {
    if (!list || !list->items || index < 0 || index >= list->count) {
        memset(&dummy_kurio_item, 0, sizeof dummy_kurio_item);
        return &dummy_kurio_item;
    }
    return &list->items[index];
}

// Destroys the labels, which the entries own, and keeps the buffer so the list can be filled
// again. Cursor and scroll are left alone, so callers must bring them back into range.
void clear_kurio_list(kurio_list_state *list) {
    if (!list) return;
    for (int i = 0; i < list->count; i++) {
        vorn_destroy_bitmap(list->items[i].label);
        list->items[i].label = nullptr;
    }
    if (list->items && list->item_buffer) memset(list->items, 0, (size_t)list->item_buffer->capacity);
    list->count = 0;
}

// Labels go before the buffer, because the entries that point to them live in it. Resetting
// kurio_lists lets kurio_init build everything anew.
void kurio_free_lists() {
    for (int i = 0; i < kurio_lists; i++) {
        clear_kurio_list(&kurio_list[i]);
        vorn_destroy_buffer(kurio_list[i].item_buffer);
    }
    memset(kurio_list, 0, sizeof kurio_list);
    kurio_lists = 0;
}

kurio_list_state *find_kurio_list(const char *name) {
    if (!name) return nullptr;
    for (int i = 0; i < kurio_lists; i++)
        if (kurio_list[i].name && !strcmp(kurio_list[i].name, name)) return &kurio_list[i];
    return nullptr;
}

// ---- cleaning -------------------------------------------------------------

void trim_trailing_space(char *text) {
    if (!text) return;
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
}

// Trims first, so spaces at the end vanish instead of turning into underscores. Then it lowers the
// case, swaps whatever is not a letter or digit for an underscore and cuts at 16 characters: "Ann
// Lee " becomes "ann_lee".
void sanitise_author_string(char *author) {
    trim_trailing_space(author);
    if (!author[0]) return;
    for (char *p = author; *p; p++) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) c = '_';
        *p = c;
    }
    if (strlen(author) > 16) author[16] = 0;
}

static void clean_zento_string(char *text) {
    for (char *p = text; *p; p++) {
        // Read as unsigned so that a byte above 127 does not reach is_input_char as a negative
        // number.
        int c = (unsigned char)*p;
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        if (!is_input_char(c)) c = ' ';
        *p = (char)c;
    }
}

void sanitise_title_string(char *title) {
    trim_trailing_space(title);
    if (!title[0]) return;
    clean_zento_string(title);
    for (char *p = title; *p; p++)
        if (*p == '|') *p = '_';
}

void sanitise_kurio_item(kurio_item *item) {
    if (!item) return;
    trim_trailing_space(item->lid);
    trim_trailing_space(item->mid);
    trim_trailing_space(item->file);
    sanitise_author_string(item->author);
    sanitise_title_string(item->title);
    // An id of "0" counts as no id. The test comes after trimming, so "0 " is caught too, and
    // emptying it lets the entry match by file name.
    if (!strcmp(item->lid, "0")) item->lid[0] = 0;
    if (!strcmp(item->mid, "0")) item->mid[0] = 0;
}

// ---- favourites -----------------------------------------------------------

int kurio_item_matches(const kurio_item *e, const kurio_item *f) {
    // Matches on equal lids, or else on equal file names, but the latter only if f has neither lid
    // nor mid. The order of arguments matters: e may carry ids and still match by file, f may not.
    if (e->lid[0] && !strcmp(e->lid, f->lid)) return 1;
    if (e->file[0] && !f->lid[0] && !f->mid[0] && !strcmp(f->file, e->file)) return 1;
    return 0;
}

int find_item_index(kurio_list_state *list, const char *lid, const char *file) {
    if (!list) return -1;
    // Wraps the two strings in a blank entry, so the search follows the same rule as the favourite
    // marks. If both are null or empty nothing matches and the result is -1.
    kurio_item probe;
    memset(&probe, 0, sizeof probe);
    copy_text(probe.lid, sizeof probe.lid, lid);
    copy_text(probe.file, sizeof probe.file, file);
    for (int i = 0; i < list->count; i++)
        if (kurio_item_matches(&probe, &list->items[i])) return i;
    return -1;
}

int is_favourite(const char *lid, const char *file) {
    if (kurio_lists <= KURIO_LIST_FAV) return 0;
    return find_item_index(&kurio_list[KURIO_LIST_FAV], lid, file) >= 0;
}

void update_list_favourites(kurio_list_state *list) {
    // The favourites list itself is skipped, as its entries would match themselves.
    if (!list || kurio_lists <= KURIO_LIST_FAV || list == &kurio_list[KURIO_LIST_FAV]) return;
    kurio_list_state *fav = &kurio_list[KURIO_LIST_FAV];
    for (int i = 0; i < list->count; i++) {
        kurio_item *e = &list->items[i];
        // Cleared before the search, so a mark disappears once its favourite has been removed.
        e->favourite = 0;
        for (int j = 0; j < fav->count; j++)
            if (kurio_item_matches(e, &fav->items[j])) {
                e->favourite = 1;
                break;
            }
    }
}

// ---- icons, cursor, text entry --------------------------------------------

int get_icon_for_item(const kurio_item *item) {
    // Entries that are not carts keep their stored icon; for carts it is worked out: 176 with an
    // id, 180 for a local picture file, 177 for another local file.
    if (item->kind != KURIO_KIND_CART) return item->icon;
    if (item->lid[0] || item->mid[0]) return 176;
    return strstr(item->file, ".png") ? 180 : 177;
}

void validate_current_list() {
    if (list_index < 0 || list_index >= kurio_lists) return;
    kurio_list_state *l = &kurio_list[list_index];
    // The upper bound goes first: in an empty list it sets the cursor to -1, which the next test
    // lifts to 0.
    if (l->cursor > l->count - 1) l->cursor = l->count - 1;
    if (l->cursor < 0) l->cursor = 0;
}

int kurio_entering_text() {
    if (list_index < 0 || list_index >= kurio_lists) return 0;
    return kurio_list[list_index].entering_search;
}

void kurio_cancel_text_entry() {
    if (list_index >= 0 && list_index < kurio_lists) kurio_list[list_index].entering_search = 0;
}

// ---- the local folder -----------------------------------------------------

void get_title_from_filename(const char *file, char *title, int size) {
    char dir[VORN_PATH_MAX], name[VORN_PATH_MAX], ext[VORN_PATH_MAX];
    vorn_split_filename(file, dir, name, ext);
    size_t n = strlen(name);
    // The split takes off the last extension, so "game.zn.png" arrives as "game.zn" and loses
    // three more characters here. "game.zn" arrives as "game" and stays whole.
    if (n >= 3 && name[n - 3] == '.') name[n - 3] = 0;
    copy_text(title, size, name);
}

static int compare_alphabetical(const void *a, const void *b) {
    // Folders sort before other entries, then titles go by byte value, which puts capitals ahead
    // of small letters.
    const kurio_item *x = (const kurio_item *)a, *y = (const kurio_item *)b;
    int xf = x->kind == KURIO_KIND_FOLDER, yf = y->kind == KURIO_KIND_FOLDER;
    if (xf != yf) return xf ? -1 : 1;
    int c = strcmp(x->title, y->title);
    if (c) return c;
    // Equal titles: later entries first. The position was parked in catsub.
    return y->catsub - x->catsub;
}

void populate_kurio_list_from_directory(kurio_list_state *list, const char *folder) {
    // Appends to the list without clearing it, so a refill must call clear_kurio_list first. A
    // non-empty folder must end in a slash, since file names are joined straight onto it.
    if (!list) return;
    list->default_cursor = 0;
    if (!folder) folder = "";
    if (folder[0]) {
        kurio_item *up = add_kurio_item(list, 0);
        if (up) {
            up->icon = 185;
            up->kind = KURIO_KIND_FOLDER;
            copy_text(up->title, sizeof up->title, "..");
        }
    }
    char path[VORN_PATH_MAX];
    int n = snprintf(path, sizeof path, "%s%s", pstate.root_path, folder);
    // Sorting starts here, which keeps the ".." entry on top.
    int first_sorted = list->count;
    if (n > 0 && n < (int)sizeof path) {
        vorn_find_data fd;
        for (int r = vorn_find_first(path, "*", &fd, 0x4000 | 0x8000); r == 0; r = vorn_find_next(&fd)) {
            // Skips hidden names along with "." and "..", so the one way up is the entry added
            // above.
            if (fd.name[0] == '.') continue;
            int is_dir = (fd.mode & 0x4000) != 0;
            if (!is_dir && !zento_is_cart_name(fd.name)) continue;
            char file[VORN_PATH_MAX];
            int fl = snprintf(file, sizeof file, "%s%s", folder, fd.name);
            if (fl < 0 || fl >= KURIO_TEXT_LEN) continue;  // would not fit an entry's file
            kurio_item *e = add_kurio_item(list, 0);
            // No room for more: what has been found so far is still sorted and shown.
            if (!e) break;
            copy_text(e->file, sizeof e->file, file);
            e->kind = KURIO_KIND_CART;
            if (is_dir) {
                e->icon = 181;
                e->kind = KURIO_KIND_FOLDER;
                copy_text(e->title, sizeof e->title, fd.name);
            } else {
                e->icon = strstr(fd.name, ".png") ? 180 : 177;
                get_title_from_filename(fd.name, e->title, sizeof e->title);
            }
            // The count has already grown, so these numbers are distinct and rising: after a ".."
            // entry the first find gets 2. They settle the order of equal titles, which qsort
            // alone leaves open.
            e->catsub = list->count;
        }
        vorn_find_close(&fd);
    }
    if (list->count - first_sorted > 1)
        qsort(&list->items[first_sorted], (size_t)(list->count - first_sorted), sizeof(kurio_item),
              compare_alphabetical);
    // The field was borrowed for the sort, so it is cleared before others read it.
    for (int i = first_sorted; i < list->count; i++) list->items[i].catsub = 0;
    update_list_favourites(list);
}

static void refill_local_list() {
    kurio_list_state *l = &kurio_list[KURIO_LIST_LOCAL];
    clear_kurio_list(l);
    populate_kurio_list_from_directory(l, pstate.current_folder);
}

// ---- choosing an entry ----------------------------------------------------

static void enter_folder(kurio_list_state *list, const kurio_item *e) {
    // Going up works like going down: the title ".." is joined to the path and resolving removes
    // it. Every early return leaves the current folder and the list as they were.
    char joined[VORN_PATH_MAX * 2], resolved[VORN_PATH_MAX];
    int length = snprintf(joined, sizeof joined, "%s%s%s/", pstate.root_path, pstate.current_folder, e->title);
    if (length < 0 || length >= VORN_PATH_MAX) return;
    if (!vorn_resolve_filename(joined, resolved)) return;
    // The browser never leaves the cart folder: the result must still begin
    // with it (a bare "contains" test would let a path climb out and back).
    size_t rl = strlen(pstate.root_path);
    char root_resolved[VORN_PATH_MAX];
    // The root is resolved as well, so that both paths have the same form when their beginnings
    // are compared.
    if (!vorn_resolve_filename(pstate.root_path, root_resolved)) return;
    rl = strlen(root_resolved);
    if (strncmp(resolved, root_resolved, rl) != 0) return;
    const char *rest = resolved + rl;
    // The top folder must be the empty string, because a non-empty one gets a ".." entry.
    if (!strcmp(rest, "/")) rest = "";
    copy_text(pstate.current_folder, sizeof pstate.current_folder, rest);
    // Clearing wipes the entry e points to, so its title must have been used before this.
    clear_kurio_list(list);
    populate_kurio_list_from_directory(list, pstate.current_folder);
    list->cursor = list->default_cursor < list->count ? list->default_cursor : list->count;
    list->scroll = 0;
}

void action_current_kurio_item() {
    if (list_index < 0 || list_index >= kurio_lists) return;
    kurio_list_state *list = &kurio_list[list_index];
    kurio_item *e = get_kurio_item(list, list->cursor);
    switch (e->kind) {
    case KURIO_KIND_FOLDER: enter_folder(list, e); break;
    case KURIO_KIND_CART:
        // Copied by value, so it survives later changes to the list. The copy's label is dropped
        // because the list entry owns that bitmap.
        running_item = *e;
        running_item.label = nullptr;
        if (e->lid[0]) {
            const char *cached = get_bbs_cart_filename(e->lid);
            // A cached copy is used only if it exists and loads; otherwise the cart is downloaded
            // by its lid.
            if (cached && cached[0] && vorn_file_exists(cached) && load_working_cart(cached) == 0)
                kurio_start_launch();
            else
                download_bbs_cart(e->lid);
        } else {
            // Twice the usual size, so that a joined path that is too long can be seen by its
            // length and refused below.
            char path[VORN_PATH_MAX * 2];
            snprintf(path, sizeof path, "%s%s", pstate.root_path, e->file);
            if (strlen(path) < VORN_PATH_MAX && load_working_cart(path) == 0)
                kurio_start_launch();
            else
                show_message("could not load", 1500);
        }
        break;
    case KURIO_KIND_UPDATE: download_list(list->name, list->request, 0); break;
    // An update passes 0 as the last argument; here it is the entry count less two, so 30 for a
    // list of 32.
    case KURIO_KIND_MORE: download_list(list->name, list->request, list->count - 2); break;
    case KURIO_KIND_SEARCH:
        // Starts with an empty text and drops keys still waiting, so that they do not end up in
        // the search.
        list->search_text[0] = 0;
        list->entering_search = 1;
        list->search_cursor = 0;
        while (vorn_keypressed()) vorn_readkey();
        break;
    default: break;
    }
}

// ---- start-up and entry ---------------------------------------------------

static const struct {
    // Row order is list order: row 1 holds the favourites request, and kurio_init pairs row i with
    // list i.
    const char *title, *name, *request;
} list_table[KURIO_NUM_LISTS] = {
    {"local", "local", ""},
    {"favourites", "fav", "cat=7&orderby=favourites&uid=1"},
    {"new", "new", "cat=7&sub=2"},
    {"featured", "top", "cat=7&sub=2&orderby=rating"},
    {"work in progress", "wip", "cat=7&sub=3"},
    {"collaboration", "collab", "cat=7&sub=4"},
    {"jam", "jam", "cat=7&sub=8"},
    {"search", "search", ""},
};

void kurio_init() {
    // The running entry is cleared on every call, the lists are built only once.
    memset(&running_item, 0, sizeof running_item);
    if (kurio_lists != 0) return;
    kurio_lists = KURIO_NUM_LISTS;
    memset(kurio_list, 0, sizeof kurio_list);
    for (int i = 0; i < KURIO_NUM_LISTS; i++) {
        kurio_list_state *l = &kurio_list[i];
        l->item_buffer = vorn_create_buffer((int)sizeof(kurio_item));
        l->items = l->item_buffer ? (kurio_item *)l->item_buffer->data : nullptr;
        l->default_cursor = 0;
        copy_text(l->title, sizeof l->title, list_table[i].title);
        l->icon = 187 + i;
        // Points into the static table, so it is not freed with the list.
        l->name = list_table[i].name;
    }
    char path[VORN_PATH_MAX];
    // Favourites are read before the downloaded lists, so they are in place if marks are needed.
    populate_kurio_list_from_text_file(&kurio_list[KURIO_LIST_FAV],
                                       vorn_prefix_with_appdata_path("favourites.txt", path));
    copy_text(kurio_list[KURIO_LIST_FAV].request, KURIO_REQUEST_LEN, list_table[1].request);
    for (int i = 2; i < KURIO_NUM_LISTS; i++) {
        char name[VORN_PATH_MAX];
        // List 2 reads "bbs/new.pip.png" under the app data folder.
        snprintf(name, sizeof name, "bbs/%s.pip.png", kurio_list[i].name);
        populate_kurio_list_from_png_file(&kurio_list[i], vorn_prefix_with_appdata_path(name, path), 0);
        copy_text(kurio_list[i].request, KURIO_REQUEST_LEN, list_table[i].request);
    }
    kurio_list[KURIO_LIST_SEARCH].request[0] = 0;
}

void kurio_enter() {
    if (kurio_lists == 0) kurio_init();
    app.kurio_finished_notice = 0;
    // The folder may have changed since the last visit. The cursor is checked after the refill
    // because the list may now be shorter.
    refill_local_list();
    validate_current_list();
    if (list_index != KURIO_LIST_FAV && list_index >= 0 && list_index < kurio_lists)
        update_list_favourites(&kurio_list[list_index]);
    selected_t = (int)vorn_get_time();
    // the browser opens with no menu over it
    kurio_exit_menu = 0;
    cart_menu = cart_menu_tt = 0;
}
