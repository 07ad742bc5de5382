// Lister requests, list images, cart addresses and the one download worker.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "console/browser/kurio.h"
#include "console/carts/cart_files.h"
#include "console/carts/png_cart.h"
#include "console/machine/machine.h"
#include "console/shell/shell.h"
#include "framework/config.h"
#include "framework/graphics/bitmap.h"
#include "framework/graphics/draw.h"
#include "framework/graphics/palette.h"
#include "framework/image.h"
#include "framework/platform/system.h"
#include "framework/stream.h"

// Builds server addresses and cache paths, fetches one file at a time on a worker thread, and
// turns the result into list entries or a launched cart. The download functions pass an address
// and a path to start_transfer, which queues a job and starts download_worker. The worker reports
// through app.download_state, and update_kurio_download polls that state, resets it to idle and
// uses the file. A new transfer starts only from idle. The job queue, the generation counter and
// every write to the state here are guarded by job_lock.
char kurio_server[256] = KURIO_DEFAULT_SERVER;
// Set when a transfer is started and read when it has finished, so it must not change in between;
// both functions that set it first check that the state is idle.
char kurio_download_cache_path[1024];

#define KURIO_VERSION_TEXT "000111d"
// A list image holds 32 cells of 128x136 pixels: 1024 / 128 = 8 across and 544 / 136 = 4 down.
#define LIST_IMAGE_W 1024
#define LIST_IMAGE_H 544
// Nothing the server sends (a list page or a PNG cart) comes near this.
#define KURIO_MAX_DOWNLOAD_BYTES VORN_WGET_MAX_BYTES

// The result is ended with a zero even when the text is cut, and a null src counts as empty text.
static void copy_text(char *dst, int size, const char *src) {
    if (size <= 0) return;
    snprintf(dst, (size_t)size, "%s", src ? src : "");
}

// ---- the server setting ---------------------------------------------------

// Only an http(s) address made of plain host and path characters: the value
// is the front of every address handed to curl and to the desktop.
static int server_address_ok(const char *s) {
    const char *rest;
    if (!strncmp(s, "https://", 8))
        rest = s + 8;
    else if (!strncmp(s, "http://", 7))
        rest = s + 7;
    else
        return 0;
    if (!*rest) return 0;
    // A blank, a quote, "?", "&", "%" or "@" fails the test, so an address with a query or a user
    // name in it is refused.
    for (const char *p = rest; *p; p++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == ':' || c == '/' || c == '_';
        if (!ok) return 0;
    }
    return 1;
}

// Returns 1 for a line with the key even when its value is refused; the server address then stays
// as it was.
int kurio_load_config_line(const char *line) {
    static const char key[] = "kurio_server";
    if (!line || strncmp(line, key, sizeof key - 1) != 0) return 0;
    const char *v = line + sizeof key - 1;
    // A blank must follow the key, so a longer key that merely begins with "kurio_server" is not
    // taken for it.
    if (*v != ' ' && *v != '\t') return 0;
    char value[sizeof kurio_server];
    copy_text(value, sizeof value, vorn_trim(v));
    // Slashes at the end are dropped because the address builders add "/bbs/..." themselves.
    size_t n = strlen(value);
    while (n > 0 && value[n - 1] == '/') value[--n] = 0;
    // The full length is tested again because value may have been cut: 255 characters fit, 256 are
    // refused instead of being used in part.
    if (strlen(vorn_trim(v)) < sizeof value && server_address_ok(value))
        copy_text(kurio_server, sizeof kurio_server, value);
    return 1;
}

void kurio_save_config(vorn_file *f) {
    if (!f) return;
    // The fixed text takes 45 characters and the address at most 255, so the line fits with its
    // closing zero.
    char line[sizeof kurio_server + 64];
    snprintf(line, sizeof line, "// Address of the cart server\nkurio_server %s\n\n", kurio_server);
    vorn_fwrite(line, 1, (int)strlen(line), f);
}

// ---- addresses and file names ---------------------------------------------

static int all_digits(const char *id) {
    // An empty id would also give 1; callers rule that out by checking the length or
    // is_valid_bbs_id first.
    for (const char *p = id; *p; p++)
        if (*p < '0' || *p > '9') return 0;
    return 1;
}

int is_valid_bbs_id(const char *id) {
    if (!id) return 0;
    size_t n = strlen(id);
    // The lower bound matters to get_bbs_cart_url, which names a folder after the first two
    // characters.
    if (n < 2 || n > 64) return 0;
    for (const char *p = id; *p; p++) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return 0;
    }
    // A numeric id names a folder by N / 10000: it must fit a number.
    if (all_digits(id) && n > 18) return 0;
    return 1;
}

// Asks for 32 entries, as many as a reply image has cells. The request goes into the query as it
// stands, and the next call overwrites the result.
const char *get_lister_url(const char *request, int start) {
    static char url[2048];
    snprintf(url, sizeof url, "%s/bbs/cpost_lister3.php?max=32&start_index=%d&%s&version=%s%c", kurio_server, start,
             request ? request : "", KURIO_VERSION_TEXT, (char)get_platform_char());
    return url;
}

const char *get_bbs_cart_url(const char *id) {
    static char url[1024];
    url[0] = 0;
    if (!is_valid_bbs_id(id)) return url;
    if (all_digits(id)) {
        // At most 18 digits pass the check, so the number fits a long long. Id 123456 gives folder
        // 123456 / 10000 = 12 and file 123456.zn.png; leading zeros are lost.
        long long n = atoll(id);
        snprintf(url, sizeof url, "%s/bbs/cposts/%lld/%lld.zn.png", kurio_server, n / 10000, n);
    } else {
        // A text id such as "abc_1" goes to folder "ab" as abc_1.zn.png.
        snprintf(url, sizeof url, "%s/bbs/cposts/%c%c/%s.zn.png", kurio_server, id[0], id[1], id);
    }
    return url;
}

// Besides building the name, this creates the folder it lies in, so a transfer can write there
// straight away. An invalid id gives an empty name and creates nothing.
static const char *bbs_cart_name(const char *id, int nfo) {
    static char out[VORN_PATH_MAX];
    out[0] = 0;
    if (!is_valid_bbs_id(id)) return out;
    char folder[VORN_PATH_MAX], rel[256], made[VORN_PATH_MAX];
    long long n = all_digits(id) ? atoll(id) : 0;
    if (all_digits(id))
        snprintf(rel, sizeof rel, "bbs/%lld/", n / 10000);
    else
        snprintf(rel, sizeof rel, "bbs/carts");
    vorn_prefix_with_appdata_path(rel, folder);
    vorn_mkdir_parents(vorn_prefix_with_appdata_path("bbs", made));
    vorn_mkdir_parents(folder);
    // The numeric folder already ends in "/" (as in "bbs/12/"), while "bbs/carts" does not, so
    // only the second pair of formats adds one.
    if (all_digits(id))
        snprintf(out, sizeof out, nfo ? "%stemp-%lld.nfo" : "%s%lld.zn.png", folder, n);
    else
        snprintf(out, sizeof out, nfo ? "%s/temp-%s.nfo" : "%s/%s.zn.png", folder, id);
    return out;
}

// This name and the .nfo name share one static buffer, so a caller that needs both must copy the
// first before asking for the second.
const char *get_bbs_cart_filename(const char *id) { return bbs_cart_name(id, 0); }
const char *get_bbs_cart_filename_nfo(const char *id) { return bbs_cart_name(id, 1); }

// ---- the worker -----------------------------------------------------------

// One transfer is wanted at a time, but a cancelled worker may still be
// running curl when the next one starts. Each start takes a new generation;
// a worker hands its result over only while its generation is still the
// current one, so a stale worker can never finish someone else's transfer.
struct download_job {
    // The job holds its own copies of address and path, because a cancelled worker may still need
    // them after app.download_url and app.download_path have been given to the next transfer.
    char url[1024];
    char path[1024];
    unsigned generation;
};
static std::mutex job_lock;
static download_job job_queue[8];
static int job_count;
// Raised by each queued start and by each cancel, and compared only for equality with the number a
// job was given.
static unsigned current_generation;

// Wants a regular file that is not empty and not over the size limit. Only names with ".png" are
// also decoded; other files pass on size alone.
int check_bbs_file_ok(const char *path) {
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (st.st_size <= 0 || st.st_size > KURIO_MAX_DOWNLOAD_BYTES) return 0;
    if (strstr(path, ".png")) {
        // It must decode as a picture. The header is judged first: a picture
        // larger than any the server sends is refused without decoding; any
        // other is decoded, and its reader judges its size.
        vorn_file *f = vorn_fopen(path, "rb");
        int w = 0, h = 0;
        // The product is formed as long long so that a huge width and height in the header cannot
        // overflow an int. The limit is 1024 * 544 = 557,056 pixels, in any shape.
        bool ok = f && vorn_png_file_size(f, &w, &h) == 0 && (long long)w * h <= (long long)LIST_IMAGE_W * LIST_IMAGE_H;
        vorn_bitmap *b = ok ? vorn_load_png_from_file(f) : nullptr;
        vorn_fclose(f);
        if (!b) return 0;
        vorn_destroy_bitmap(b);
    }
    return 1;
}

// Runs on its own thread and handles one job: it takes the oldest from the queue, transfers it,
// checks the file and reports the result.
int download_worker(void *) {
    download_job job;
    {
        std::lock_guard<std::mutex> g(job_lock);
        if (job_count == 0) return 0;
        job = job_queue[0];
        memmove(&job_queue[0], &job_queue[1], sizeof(download_job) * (size_t)(job_count - 1));
        job_count--;
    }
    // The lock is not held during the transfer, so cancel_download and a new start need not wait
    // for the network.
    int rc = vorn_wget(job.url, job.path);
    int result = ZENTO_DL_FAILED;
    {
        std::lock_guard<std::mutex> g(job_lock);
        // A stale worker must leave before it touches the file: the same path may by now belong to
        // a newer transfer, and the unlink below would delete that one's file.
        if (job.generation != current_generation || app.download_state != ZENTO_DL_RUNNING) return 0;
    }
    if (rc == 0 && check_bbs_file_ok(job.path)) {
        result = ZENTO_DL_FINISHED;
    } else {
        unlink(job.path);  // a failed transfer leaves no file behind
    }
    std::lock_guard<std::mutex> g(job_lock);
    // Tested a second time because a cancel may have come while the file was being checked.
    if (job.generation == current_generation && app.download_state == ZENTO_DL_RUNNING) app.download_state = result;
    return 0;
}

// Returns 0 once a worker is running and 1 otherwise. It copies both strings, so callers may pass
// static buffers.
static int start_transfer(const char *url, const char *path) {
    if (app.download_state != ZENTO_DL_IDLE) return 1;
    if (!url || !url[0] || !path || !path[0]) return 1;
    // An address or path that does not fit is refused, since a cut one would name something else.
    if (strlen(url) >= sizeof app.download_url || strlen(path) >= sizeof app.download_path) return 1;
    copy_text(app.download_url, sizeof app.download_url, url);
    copy_text(app.download_path, sizeof app.download_path, path);
    {
        std::lock_guard<std::mutex> g(job_lock);
        if (job_count == (int)(sizeof job_queue / sizeof job_queue[0])) return 1;  // stale workers pile up
        // Generation, job and state change under one lock, so no worker can see a new generation
        // with the old state.
        current_generation++;
        download_job &j = job_queue[job_count++];
        copy_text(j.url, sizeof j.url, url);
        copy_text(j.path, sizeof j.path, path);
        j.generation = current_generation;
        app.download_state = ZENTO_DL_RUNNING;
    }
    // The poll measures both its timeout and its shortest wait from this moment.
    app.download_start_ms = (int)vorn_get_time();
    anim_t = 0;
    // The job must be in the queue before the thread exists, because a worker that finds the queue
    // empty ends at once.
    vorn_thread *t = vorn_create_thread(download_worker);
    if (!t) {
        std::lock_guard<std::mutex> g(job_lock);
        // No worker will come for the job just added, so it is taken off the end again. The state
        // becomes failed, not idle, so the next poll shows the message and resets it.
        if (job_count > 0) job_count--;
        app.download_state = ZENTO_DL_FAILED;
        return 1;
    }
    app.download_thread = t;
    return 0;
}

// When the file's name holds neither ".pip" nor ".zn.png", the poll only returns the state to idle
// and leaves the file to the caller.
int download_file(const char *url, const char *path) { return start_transfer(url, path); }

void cancel_download(const char *message) {
    {
        std::lock_guard<std::mutex> g(job_lock);
        // The running worker now holds an old generation, so its result is dropped when it gets
        // that far.
        current_generation++;
        app.download_state = ZENTO_DL_IDLE;
    }
    vorn_destroy_thread((vorn_thread *)app.download_thread);
    app.download_thread = nullptr;
    if (message) show_message(message, 1500);
    pstate.hold_frames = 0;
}

// The worker is done with its result: drop the handle.
static void take_result() {
    {
        std::lock_guard<std::mutex> g(job_lock);
        app.download_state = ZENTO_DL_IDLE;
    }
    vorn_destroy_thread((vorn_thread *)app.download_thread);
    app.download_thread = nullptr;
}

void download_list(const char *name, const char *request, int start) {
    if (app.download_state != ZENTO_DL_IDLE || !name) return;
    char rel[256], path[VORN_PATH_MAX], made[VORN_PATH_MAX];
    vorn_mkdir_parents(vorn_prefix_with_appdata_path("bbs", made));
    // For a list named "new", the first page goes to temp_new.pip.png with new.pip.png as its
    // later copy; a further page goes to temp_new__.pip.png and is not copied. list_for_file
    // relies on these names to find the list again.
    if (start == 0) {
        snprintf(rel, sizeof rel, "bbs/temp_%s.pip.png", name);
        vorn_prefix_with_appdata_path(rel, path);
        snprintf(rel, sizeof rel, "bbs/%s.pip.png", name);
        vorn_prefix_with_appdata_path(rel, kurio_download_cache_path);
    } else {
        snprintf(rel, sizeof rel, "bbs/temp_%s__.pip.png", name);
        vorn_prefix_with_appdata_path(rel, path);
        kurio_download_cache_path[0] = 0;
    }
    start_transfer(get_lister_url(request, start), path);
}

void download_bbs_cart(const char *id) {
    // A bad id cancels even a transfer under way, as this comes before the idle test; a good id is
    // ignored while one is running.
    if (!id || strlen(id) < 2 || !is_valid_bbs_id(id)) {
        cancel_download(nullptr);
        show_message("download failed", 1500);
        return;
    }
    if (app.download_state != ZENTO_DL_IDLE) return;
    kurio_download_cache_path[0] = 0;
    start_transfer(get_bbs_cart_url(id), get_bbs_cart_filename(id));
}

// ---- reply images ---------------------------------------------------------

void get_string_from_rgb(const uint32_t *pixels, char *out, int size) {
    int n = 0;
    for (int i = 0; i < 128 && n < size - 1; i++) {
        // The character is in bits 8 to 15: a pixel of 0x00004100 gives 0x41, "A". A zero byte
        // ends the text early.
        int c = (int)((pixels[i] >> 8) & 0xff);
        if (c == 0) break;
        out[n++] = (char)c;
    }
    if (size > 0) out[n] = 0;
}

// Moves *p past the number it read, so repeated calls walk along a line. Where no number follows,
// it returns 0 and leaves *p alone; larger values are held within plus or minus 2147483647.
static long long read_number(const char **p) {
    char *end;
    long long v = strtoll(*p, &end, 10);
    if (end == *p) return 0;
    *p = end;
    if (v > 0x7fffffff) v = 0x7fffffff;
    if (v < -0x7fffffffLL) v = -0x7fffffffLL;
    return v;
}

int populate_kurio_list_from_png_file(kurio_list_state *list, const char *path, int append) {
    if (!list) return 1;
    // A picture of another size is judged by its header, never decoded.
    int error = 1;
    vorn_bitmap *img = path ? vorn_load_png_sized(path, LIST_IMAGE_W, LIST_IMAGE_H, &error) : nullptr;
    // A picture of the wrong size still counts as readable: a first page then resets the list
    // before 2 is returned.
    bool readable = img || error == 2;
    list->default_cursor = 0;
    bool fav = list->name && !strcmp(list->name, "fav");
    if (!append) {
        // An unreadable first page leaves existing entries in place. An empty list goes on, so it
        // still gets its first row.
        if (!readable && list->count > 0) return 1;
        // The list named "fav" is neither cleared nor given an [update] row.
        if (!fav) {
            clear_kurio_list(list);
            kurio_item *h = add_kurio_item(list, 0);
            if (h) {
                h->icon = 178;
                bool search = list->name && !strcmp(list->name, "search");
                copy_text(h->title, sizeof h->title, search ? "[search]" : "[update]");
                h->kind = search ? KURIO_KIND_SEARCH : KURIO_KIND_UPDATE;
            }
            // Row 0 is the [update] or [search] row, so the cursor's default is the first cart
            // below it.
            list->default_cursor = 1;
        }
    }
    if (!readable) return 1;
    // The old [load more] row has to go before the new page is added, or it would be left standing
    // between carts. Its label is freed first, as the entry owns it.
    if (append && list->count > 0 && list->items[list->count - 1].kind == KURIO_KIND_MORE) {
        vorn_destroy_bitmap(list->items[list->count - 1].label);
        memset(&list->items[list->count - 1], 0, sizeof(kurio_item));
        list->count--;
    }
    // The rows are read below as 32-bit pixels, so any other depth is refused.
    if (!img || img->depth != 32) {
        vorn_destroy_bitmap(img);
        return 2;
    }
    bool full = true;
    for (int i = 0; i < 32; i++) {
        // Cell 10 is column 2 of row 1, so x0 = 256 and y0 = 136. Its label fills rows 136 to 263,
        // and its text lines are rows 264 to 268.
        int x0 = (i % 8) * 128, y0 = (i / 8) * 136;
        char line[KURIO_TEXT_LEN + 1];
        get_string_from_rgb((const uint32_t *)img->rows[y0 + 128] + x0, line, sizeof line);
        const char *p = line;
        // The initialisers run from left to right, each finished before the next, so p passes over
        // the three numbers in order.
        long long id = read_number(&p), mid = read_number(&p), catsub = read_number(&p);
        // Id 0 marks an empty cell. Later cells are still read, but the page no longer counts as
        // full.
        if (id == 0) {
            full = false;
            continue;
        }
        kurio_item *e = add_kurio_item(list, 0);
        if (!e) break;
        e->catsub = (int)catsub;
        get_string_from_rgb((const uint32_t *)img->rows[y0 + 129] + x0, e->title, KURIO_TEXT_LEN);
        get_string_from_rgb((const uint32_t *)img->rows[y0 + 130] + x0, e->author, KURIO_TEXT_LEN);
        get_string_from_rgb((const uint32_t *)img->rows[y0 + 131] + x0, e->lid, KURIO_TEXT_LEN);
        get_string_from_rgb((const uint32_t *)img->rows[y0 + 132] + x0, e->mid, KURIO_TEXT_LEN);
        // When the lid's own text line is empty, the number from the first line stands in: id 123
        // gives "123".
        if (!e->lid[0]) snprintf(e->lid, sizeof e->lid, "%lld", id);
        if (!e->mid[0]) snprintf(e->mid, sizeof e->mid, "%lld", mid);
        // A lid of "0" names no cart on the server: the entry has none, and
        // favourites match it by its file alone.
        if (!strcmp(e->lid, "0")) e->lid[0] = 0;
        sanitise_title_string(e->title);
        sanitise_author_string(e->author);
        e->kind = KURIO_KIND_CART;
        e->icon = 176;
        vorn_bitmap *area = vorn_create_bitmap(128, 128, 32);
        e->label = vorn_create_bitmap(128, 128, 8);
        if (area && e->label) {
            // Only the top 128 rows of the cell are picture; the text rows below are left out
            // before the colours are reduced.
            vorn_blit(img, area, x0, y0, 0, 0, 128, 128);
            vorn_convert_bitmap(area, e->label, vorn_palette);
        }
        vorn_destroy_bitmap(area);
    }
    // A page with an empty cell is the last one; only a page without any gets a row for loading
    // more.
    if (full && list->count > 1) {
        kurio_item *f = add_kurio_item(list, 0);
        if (f) {
            f->icon = 178;
            copy_text(f->title, sizeof f->title, "[load more]");
            f->label = vorn_create_bitmap(128, 128, 8);
            f->kind = KURIO_KIND_MORE;
        }
    }
    vorn_destroy_bitmap(img);
    if (!fav) update_list_favourites(list);
    return 0;
}

// ---- the per-frame poll ---------------------------------------------------

static const char *base_name(const char *path) {
    // Returns a pointer into path itself, and all of path when it has no "/".
    const char *s = strrchr(path, '/');
    return s ? s + 1 : path;
}

// The list a finished lister file belongs to: the one whose own file names
// it is (matching the bare name, so folder names above it do not count).
static kurio_list_state *list_for_file(const char *path, int *append) {
    const char *base = base_name(path);
    kurio_list_state *found = nullptr;
    // Starts at 1 to leave out KURIO_LIST_LOCAL. The loop does not stop at a match, so of two
    // lists with the same name the later one would be found.
    for (int i = 1; i < kurio_lists && i < KURIO_NUM_LISTS; i++) {
        char a[256], b[256];
        snprintf(a, sizeof a, "temp_%s.pip.png", kurio_list[i].name);
        snprintf(b, sizeof b, "temp_%s__.pip.png", kurio_list[i].name);
        if (!strcmp(base, a)) {
            found = &kurio_list[i];
            *append = 0;
        } else if (!strcmp(base, b)) {
            found = &kurio_list[i];
            *append = 1;
        }
    }
    return found;
}

void update_kurio_download() {
    int now = (int)vorn_get_time();
    // The timeout setting is in seconds: 30 allows 30,000 ms from the start of the transfer.
    if (app.download_state == ZENTO_DL_RUNNING && now - app.download_start_ms > cconfig.timeout * 1000) {
        cancel_download("timeout");
        return;
    }
    // A result that arrives sooner is kept until half a second has passed since the start; a later
    // poll picks it up.
    if (now - app.download_start_ms < 500) return;
    // Read once, so the tests below agree even if the worker changes the state meanwhile.
    int state = app.download_state;
    if (state == ZENTO_DL_FAILED) {
        take_result();
        show_message("could not connect to bbs.", 1500);
        return;
    }
    if (state != ZENTO_DL_FINISHED) return;
    // The state is idle from here on, but path points into app.download_path, which the next start
    // overwrites. No transfer may start until the code below has finished with path.
    take_result();
    const char *path = app.download_path;
    if (strstr(base_name(path), ".pip")) {
        int append = 0;
        kurio_list_state *list = list_for_file(path, &append);
        if (!list) return;
        int r = populate_kurio_list_from_png_file(list, path, append);
        if (r != 0) {
            show_message("could not connect to bbs", 1500);
        } else {
            // Copied only after the page was read successfully, so a bad reply does not replace
            // the stored one.
            if (kurio_download_cache_path[0]) vorn_copy_file(path, kurio_download_cache_path);
            if (list_index >= 0 && list_index < kurio_lists && kurio_list[list_index].count > 1 && !append)
                kurio_list[list_index].cursor = 1;
        }
        validate_current_list();
        selected_t = now;
    } else if (strstr(base_name(path), ".zn.png")) {
        zento_cart *cart = load_zento_cart_png(path);
        if (cart) {
            // The cart must be in place before the launch countdown starts.
            prepare_loaded_cart(cart, path);
            kurio_start_launch();
        } else {
            const char *why = app.png_cart_error == 1 ? "could not connect to bbs"
                : app.png_cart_error == 3             ? "future version. please update!"
                                                      : "could not load";
            show_message(why, 1500);
        }
    }
}
