#pragma once
// The cart browser kurio: lists, downloads, favourites and its screen.
#include <stdint.h>

#include "framework/stream.h"

struct vorn_bitmap;

void kurio_init();
void kurio_enter();
void kurio_update();
void kurio_draw();
// Stops waiting for the download under way (its worker finishes on its own);
// shows the message for 1,500 ms when there is one.
void cancel_download(const char *message);

// Cache file of a published cart id (static buffer); favourites file.
const char *get_bbs_cart_filename(const char *id);
void save_kurio_favourites();
void reload_favourites();

// ---- lists and items ------------------------------------------------------
#define KURIO_TEXT_LEN 128
#define KURIO_MAX_LISTS 16
#define KURIO_NUM_LISTS 8
#define KURIO_SEARCH_LEN 22
#define KURIO_REQUEST_LEN 1024

enum {
    KURIO_KIND_EMPTY = 0,
    KURIO_KIND_CART = 1,
    KURIO_KIND_FOLDER = 2,
    KURIO_KIND_UPDATE = 3,
    KURIO_KIND_MORE = 5,
    KURIO_KIND_SEARCH = 6,
};

enum {
    KURIO_LIST_LOCAL = 0,
    KURIO_LIST_FAV = 1,
    KURIO_LIST_SEARCH = 7,
};

struct kurio_item {
    int icon;
    char title[KURIO_TEXT_LEN];
    char author[KURIO_TEXT_LEN];
    char file[KURIO_TEXT_LEN];
    char lid[KURIO_TEXT_LEN];
    char mid[KURIO_TEXT_LEN];
    int catsub;
    vorn_bitmap *label;  // 128x128x8, owned by the entry; null until made
    int kind;
    int favourite;
};

struct kurio_list_state {
    cbuffer *item_buffer;
    kurio_item *items;
    const char *name;
    char request[KURIO_REQUEST_LEN];
    int icon;
    char title[32];
    int count;
    int cursor;
    int default_cursor;
    int64_t scroll;  // 16.16 pixels
    int entering_search;
    char search_text[KURIO_SEARCH_LEN + 2];
    int search_cursor;
};

extern kurio_list_state kurio_list[KURIO_MAX_LISTS];
extern int kurio_lists;
extern int list_index;
extern kurio_item running_item;
extern kurio_item dummy_kurio_item;

kurio_item *add_kurio_item(kurio_list_state *list, int before_carts);
void sanitise_kurio_item(kurio_item *item);
void sanitise_title_string(char *title);
void sanitise_author_string(char *author);
void trim_trailing_space(char *text);
int is_favourite(const char *lid, const char *file);
// Favourite rule: does entry e match favourite f?
int kurio_item_matches(const kurio_item *e, const kurio_item *f);
void action_current_kurio_item();
void populate_kurio_list_from_directory(kurio_list_state *list, const char *folder);
kurio_item *get_kurio_item(kurio_list_state *list, int index);
int get_icon_for_item(const kurio_item *item);
void validate_current_list();
void clear_kurio_list(kurio_list_state *list);
int find_item_index(kurio_list_state *list, const char *lid, const char *file);
void update_list_favourites(kurio_list_state *list);
// Title of a cart file: its name without folder and extension, less a
// trailing ".xx" (name.zn from name.zn.png).
void get_title_from_filename(const char *file, char *title, int size);
kurio_list_state *find_kurio_list(const char *name);
int kurio_entering_text();
void kurio_cancel_text_entry();
// Frees every list (tests and shut-down); kurio_init may be called again.
void kurio_free_lists();

// ---- lister protocol and downloads ----------------------------------------
// The cart server's address: the console key "kurio_server" in config.txt.
#define KURIO_DEFAULT_SERVER "https://carts.zento.example"
extern char kurio_server[256];
// config.txt: returns 1 when the line was the server key.
int kurio_load_config_line(const char *line);
void kurio_save_config(vorn_file *f);

void download_list(const char *name, const char *request, int start);
void download_bbs_cart(const char *id);
int download_file(const char *url, const char *path);
const char *get_bbs_cart_url(const char *id);
const char *get_bbs_cart_filename_nfo(const char *id);
// The cart's page on the server, opened in the web browser (static buffer);
// empty for an id that is not a plain server id.
const char *get_bbs_thread_url(const char *lid);
// The lister address for one page of a list request (static buffer).
const char *get_lister_url(const char *request, int start);
// A server id usable in addresses and file names: at least two characters,
// at most 64, all a-z, 0-9 or "_".
int is_valid_bbs_id(const char *id);
int download_worker(void *unused);
void update_kurio_download();
int check_bbs_file_ok(const char *path);
// 0 success, 1 image unreadable, 2 wrong size.
int populate_kurio_list_from_png_file(kurio_list_state *list, const char *path, int append);
// One text line of a reply image: the green bytes of up to 128 pixels.
void get_string_from_rgb(const uint32_t *pixels, char *out, int size);
// Where a finished first page is copied (empty for further pages).
extern char kurio_download_cache_path[1024];

// ---- favourites and labels ------------------------------------------------
void populate_kurio_list_from_text_file(kurio_list_state *list, const char *path);
int save_kurio_list_to_file(kurio_list_state *list, const char *path);
kurio_item *kurio_toggle_favourite_0(const char *lid, const char *file);
void kurio_toggle_favourite();
kurio_item *kurio_toggle_favourite_ingame(const char *lid, const char *file);
vorn_bitmap *create_label_from_file(const char *path);
vorn_bitmap *create_label_from_cart_lid(const char *lid);
int save_bbs_cart_label(kurio_item *entry);
// "bbs/labels/<lid>.png" in the application data folder; empty when the lid
// is not a valid server id.
void get_label_filename(const char *lid, char *out, int size);

// ---- screen, controls and cart menu ---------------------------------------
struct cart_menu_entry {
    int action;
    char label[64];
};

extern int selected_t;
extern int anim_t;
extern int glow_t;
extern int32_t expand_t;
extern int expand_cats;
extern int32_t list_index_x;
extern int cart_launch_t;
extern int cart_menu;
extern int32_t cart_menu_tt;
extern int cart_menu_items, cart_menu_index;
extern cart_menu_entry cart_menu_item[8];
extern int cart_menu_y0, cart_menu_y1;
extern int kurio_exit_menu, kurio_exit_menu_item;

void kurio_controls();
void draw_cart_menu();
void generate_cart_menu(int level);
void process_cart_menu_action(int action);
void print_kurio_exit_message();
void reset_kurio_animation();
void update_list_y(kurio_list_state *list);
void cart_menu_pop();
void initiate_search();
void kurio_keypress(int c);
// Starts the launch countdown of a loaded cart.
void kurio_start_launch();
