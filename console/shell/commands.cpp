// The console commands: native functions of the script state, reached from
// cart code. Inside a running cart (the cart-program-running flag) several
// behave differently. No command raises a script error.
//
// Paths: every name joined to the cart folder is bounded to the path buffers,
// and a name handed over by a cart may not climb out of the cart folder ("..",
// an absolute path).
#include <stdio.h>
#include <string.h>

#include "console/browser/kurio.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_types.h"
#include "console/carts/cstore.h"
#include "console/carts/mini.h"
#include "console/carts/png_cart.h"
#include "console/machine/api.h"
#include "console/machine/buttons.h"
#include "console/machine/machine.h"
#include "console/machine/memory_map.h"
#include "console/machine/tokens.h"
#include "console/shell/run_chain.h"
#include "console/shell/shell.h"
#include "console/shell/shell_ui.h"
#include "engine/lua.h"
#include "framework/config.h"
#include "framework/graphics/ctext.h"
#include "framework/memory.h"
#include "framework/platform/input.h"
#include "framework/platform/system.h"
#include "framework/stream.h"

// Each command reads its arguments from the Lua stack, works through the shared pstate and app
// records, and returns the number of values it leaves on the stack. File commands first refuse
// unusable names, then put root_path, current_folder and the name together with join. A command
// that has to start a cart or change the screen only leaves a request in pending_command or
// sub_screen. Listings and downloads take many calls: zento_list_files and update_load_download do
// one step at a time and keep their place in ls_phase and download_state.
#define NAME_MAX_LEN 511
#define LS_PAGE_LINES 17
#define LOAD_CYCLES 0x400000
#define IMPORT_CYCLES 4096
#define TOKEN_LIMIT 8192
#define CHAR_LIMIT 65535
#define COMPRESSED_LIMIT 15360

// ---- helpers --------------------------------------------------------------

static const char *arg_text(lua_State *L, int i) {
    // A missing argument and an explicit nil both come back as null, so callers need only one
    // test. The text belongs to the script state and is good only while the value stays on the
    // stack.
    if (lua_gettop(L) < i || lua_type(L, i) == LUA_TNIL) return nullptr;
    return lua_tolstring(L, i, nullptr);
}

// A file name argument that holds a NUL byte: C would read it only up to
// there, and so name another file. Every command that takes a name refuses it.
static bool name_is_cut(lua_State *L, int i) {
    // An absent argument counts as not cut, so callers still have to test for null themselves.
    size_t len = 0;
    const char *text = arg_text(L, i) ? lua_tolstring(L, i, &len) : nullptr;
    return text && !zento_whole_name(text, len);
}

static bool in_cart() { return pstate.cart_program_running != 0; }
// A running cart outside -x: the forms that defer to the next pass.
static bool in_cart_not_exec() { return pstate.cart_program_running && !pstate.exec_mode; }

static bool is_clip_name(const char *name) {
    return !strcmp(name, "@clip") || !strcmp(name, "@clip.zn") || !strcmp(name, "@clip.png") ||
        !strcmp(name, "@clip.zn.png");
}

// False for an absolute name, a backslash or any ".." segment.
static bool name_stays_inside(const char *name) {
    if (name[0] == '/' || strchr(name, '\\')) return false;
    for (const char *p = name; *p;) {
        const char *e = strchr(p, '/');
        size_t n = e ? (size_t)(e - p) : strlen(p);
        // Only a whole segment of exactly two dots is refused: "a/../b" fails at its second
        // segment, while "a..b" and "..." pass.
        if (n == 2 && p[0] == '.' && p[1] == '.') return false;
        if (!e) break;
        p = e + 1;
    }
    return true;
}

// out = a + b + c + d; false (out empty) when it does not fit.
static bool join(char *out, size_t size, const char *a, const char *b, const char *c, const char *d = "") {
    int n = snprintf(out, size, "%s%s%s%s", a, b, c, d);
    // snprintf returns the length the full text needs, without the terminator. With a size of 8, a
    // text of 7 characters fits and one of 8 does not.
    if (n < 0 || (size_t)n >= size) {
        // Emptied so that a shortened path can never name some other file.
        out[0] = 0;
        return false;
    }
    return true;
}

// The folder part is split off and dropped, so messages show just the name. Both outputs need room
// for VORN_PATH_MAX characters.
static void name_and_extension(const char *path, char *base, char *ext) {
    char dir[VORN_PATH_MAX];
    vorn_split_filename(path, dir, base, ext);
}

static int code_length() { return pitem && pitem->code ? (int)strlen(pitem->code) : 0; }


// ---- help, info, run ------------------------------------------------------

int zn_help(lua_State *) {
    if (in_cart()) return 0;
    zento_print("");
    zento_print_col("commands", 12);
    zento_print("");
    zento_print("load <filename>  save <filename>");
    zento_print("run              resume");
    zento_print("shutdown         reboot");
    zento_print("install_demos    ls");
    zento_print("cd <dirname>     mkdir <dirname>");
    zento_print("cd ..      to go up a directory");
    zento_print("keyconfig  to choose buttons");
    zento_print_col("kurio     to explore cartridges", 14);
    zento_print("");
    zento_print("press esc to toggle editor view");
    zento_print("alt+enter to toggle fullscreen");
    zento_print("alt+f4 or ctrl-q to fastquit");
    zento_print("");
    zento_print_col("see zento.txt for more info", 12);
    zento_print_col("or visit: zento.example", 12);
    zento_print("");
    return 0;
}

int zn_info(lua_State *) {
    char line[2100];
    // The name is empty after a load from the clipboard, and then no file line is printed.
    if (pstate.cart_file_name[0]) {
        char base[VORN_PATH_MAX], ext[VORN_PATH_MAX];
        name_and_extension(pstate.cart_file_name, base, ext);
        snprintf(line, sizeof line, "file: %s%s", base, ext[0] ? ext : ".zn");
        zento_print_col(line, 14);
    }
    // Has to come before the code is read, or the three counts would miss what the tabs still
    // hold.
    merge_code_from_tabs();
    const char *code = pitem && pitem->code ? pitem->code : "";
    int chars = (int)strlen(code);
    int compressed = 0;
    // Two bytes for each character plus the header and 16 spare, so even an empty program asks for
    // a block. If the allocation fails, the compressed size is shown as 0 and the other counts
    // still appear.
    uint8_t *scratch = (uint8_t *)vorn_malloc((size_t)chars * 2 + MINI_HEADER_SIZE + 16);
    if (scratch) {
        compressed = compress_mini(code, scratch, chars);
        vorn_free(scratch);
    }
    int tokens = count_tokens(code);
    snprintf(line, sizeof line, "tokens:     %5d /  %d", tokens, TOKEN_LIMIT);
    // The limit itself still counts as fitting: 8192 tokens print in colour 6, 8193 in colour 9.
    zento_print_col(line, tokens <= TOKEN_LIMIT ? 6 : 9);
    snprintf(line, sizeof line, "chars:      %5d / %d", chars, CHAR_LIMIT);
    zento_print_col(line, chars <= CHAR_LIMIT ? 6 : 9);
    snprintf(line, sizeof line, "compressed: %5d / %d", compressed, COMPRESSED_LIMIT);
    zento_print_col(line, compressed <= COMPRESSED_LIMIT ? 6 : 9);
    return 0;
}

static void set_next_run_param(const char *text) {
    // Null clears the field, so a run without a parameter does not inherit the one from the run
    // before. Longer text is cut at 1024 characters.
    snprintf(pstate.next_run_param, sizeof pstate.next_run_param, "%.1024s", text ? text : "");
}

int zn_run(lua_State *L) {
    set_next_run_param(arg_text(L, 1));
    // The cart is not started from inside the command; the request is left for the machine to act
    // on after the script call has returned.
    pstate.pending_command = ZENTO_CMD_RUN;
    return 0;
}

// ---- save -----------------------------------------------------------------

static void save_to_clipboard() {
    char png[VORN_PATH_MAX], hex[VORN_PATH_MAX];
    vorn_prefix_with_appdata_path("_clip.zn.png", png);
    vorn_prefix_with_appdata_path("_clip.zn.png.hex", hex);
    // A blank label only brings a warning; the save goes on.
    if (cart_label_is_blank(pitem)) {
        zento_print_col("warning: label is blank", 9);
        zento_print_col("run cart and use f7 to capture", 10);
    }
    merge_code_from_tabs();
    // The order of this chain matters: the cart becomes a PNG file, that file becomes hex text,
    // and the hex file goes to the clipboard. Each step reads what the one before wrote, and the
    // first failure skips the rest.
    bool ok = pitem && png[0] && hex[0] && save_zento_cart_png(pitem, png) == 0 &&
        convert_binary_file_to_hex(png, hex) == 0 && vorn_load_clipboard_from_file(hex) == 0;
    zento_print(ok ? "saved to clipboard" : "failed to save to clipboard");
}

int zn_save(lua_State *L) {
    if (in_cart_not_exec()) return 0;
    const char *name = arg_text(L, 1);
    if (name_is_cut(L, 1)) {
        zento_print("invalid filename");
        return 0;
    }
    if (!name || !name[0]) {
        zento_print("please specify filename");
        return 0;
    }
    if (strlen(name) > NAME_MAX_LEN) {
        zento_print("filename too long");
        return 0;
    }
    // Tested before any path is built, because these names stand for the clipboard and not for a
    // file in the cart folder.
    if (is_clip_name(name)) {
        save_to_clipboard();
        return 0;
    }
    // The return at the top has already dealt with carts outside -x, so in_cart() is true here
    // only for a cart run in exec mode.
    if (in_cart() && !name_stays_inside(name)) {
        zento_print("invalid filename");
        return 0;
    }
    char injected[VORN_PATH_MAX], path[VORN_PATH_MAX];
    // The extension goes on before the join, so the length test covers the name as it will be
    // written.
    if (!inject_zn_extention(name, injected) ||
        !join(path, sizeof path, pstate.root_path, pstate.current_folder, injected)) {
        zento_print("filename too long");
        return 0;
    }
    if (save_working_cart(path) == 0) {
        char base[VORN_PATH_MAX], ext[VORN_PATH_MAX], line[2100];
        // Split again from the final path, so the message shows the extension that was added.
        name_and_extension(path, base, ext);
        snprintf(line, sizeof line, "saved %s%s", base, ext);
        zento_print(line);
    }
    return 0;
}

// ---- load -----------------------------------------------------------------

// The longest "[cart]" text a saved clipboard cart can be: the hex digits of
// a file of up to 1 MiB between the two tags.
static const size_t CLIP_HEX_MAX = 6 + 2 * (1 << 20) + 7;

// Returns 0 when a cart was loaded and 1 otherwise. The length limit works out at 6 + 2097152 + 7
// = 2097165 characters. The PNG has the same name as the one save_to_clipboard writes, so the two
// replace each other's file.
static int load_from_clipboard() {
    char png[VORN_PATH_MAX];
    vorn_prefix_with_appdata_path("_clip.zn.png", png);
    char *text = vorn_get_clipboard_text();
    // Assumes failure, so text that is missing, malformed or not convertible needs no branch of
    // its own.
    int r = 1;
    // The clipboard holds anyone's text: only a whole "[cart]" form of a
    // sensible length is turned into a file.
    if (text && png[0] && is_cart_hex_text(text, CLIP_HEX_MAX) && convert_hex_to_binary_file(text, png) == 0)
        r = load_working_cart(png);
    vorn_free(text);
    if (r != 0) return 1;
    // The cart came through a temporary file in the appdata folder. Clearing the name keeps that
    // file from being taken for the cart's own.
    pstate.cart_file_name[0] = 0;
    char line[128];
    snprintf(line, sizeof line, "loaded from clipboard\n(%d chars)", code_length());
    zento_print(line);
    return 0;
}

// A mounted embedded cart, read from the in-memory files only: a file of the
// same name in the working folder is not that cart.
static int load_embedded_cart(const char *name) {
    vorn_file *f = vorn_fopen_vdisk(name, "rb");
    zento_cart *cart = f ? vorn_load_zento_cart_from_file(f) : nullptr;
    vorn_fclose(f);
    if (!cart) return 1;
    prepare_loaded_cart(cart, name);
    return 0;
}

// A cart's load looks in the cart folder first; a plain name may also be an
// embedded cart of the in-memory files.
static int load_for_cart(const char *name) {
    // Returns 0 on success. The name is checked before any lookup, so the bound holds for the file
    // and for the embedded cart alike.
    if (!name_stays_inside(name)) return 1;
    char path[VORN_PATH_MAX];
    if (join(path, sizeof path, pstate.root_path, pstate.current_folder, name) && load_working_cart(path) == 0)
        return 0;
    // Embedded carts are looked up by bare name, so a name with a folder in it ends here.
    if (strchr(name, '/')) return 1;
    // The exact name is tried first and the one with the extension added second, so a cart may
    // leave the extension out.
    if (get_embedded_cart_hash_for_filename(name)) return load_embedded_cart(name);
    char injected[VORN_PATH_MAX];
    if (inject_zn_extention(name, injected) && get_embedded_cart_hash_for_filename(injected))
        return load_embedded_cart(injected);
    return 1;
}

// Puts the editor tab back to its start after a load, since the old cursor, selection and scroll
// belong to the text of the cart before. A null tab is accepted.
static void restart_tab_history(ctext *t) {
    if (!t) return;
    t->cursor = 0;
    // -1 at both ends means that nothing is selected.
    t->sel_start = t->sel_end = -1;
    t->scroll_x = t->scroll_y = 0;
    if (t->undo) t->undo->pos = 0;
    if (t->redo) t->redo->pos = 0;
}

int zn_load(lua_State *L) {
    int nargs = lua_gettop(L);
    const char *label = nullptr;
    if (nargs < 2) {
        // A plain load at the console begins a new chain of carts. From a running cart the chain
        // is kept, so the way back to earlier carts survives.
        if (!in_cart()) reset_run_chain();
    } else {
        label = arg_text(L, 2);
    }
    set_next_run_param(nargs >= 3 ? arg_text(L, 3) : nullptr);

    const char *given = arg_text(L, 1);
    if (!given) return 0;
    // The old name and the head flag are taken now because a successful load replaces them. They
    // are needed below for the way back and to tell whether the cart changed.
    char previous[ZENTO_PATH_LEN];
    snprintf(previous, sizeof previous, "%s", pstate.cart_file_name);
    int from_head = zento_loaded_cart_is_head();

    char name[VORN_PATH_MAX];
    // One leading slash is dropped, so "/games/a" is read as "games/a". With "//a" a slash
    // remains, and load_for_cart refuses it as absolute.
    snprintf(name, sizeof name, "%s", given[0] == '/' ? given + 1 : given);
    bool ok;
    int future = 0;
    if (name[0] == '#') {
        lua_pushboolean(L, 0);
        return 1;
    } else if (!strncmp(name, "__", 2) || strlen(given) >= sizeof name || name_is_cut(L, 1)) {
        // The length test uses the text as given, not the copy, so a name that was shortened to
        // fit the buffer is never loaded.
        ok = false;
    } else if (is_clip_name(name)) {
        if (in_cart_not_exec()) {
            lua_pushboolean(L, 0);
            return 1;
        }
        ok = load_from_clipboard() == 0;
    } else {
        // A running cart goes through load_for_cart and its bounds. Only the console form passes
        // &future, so for a cart that flag stays 0.
        ok = (in_cart() ? load_for_cart(name) : load_working_cart(name, &future)) == 0;
        if (ok && !in_cart()) {
            char base[VORN_PATH_MAX], ext[VORN_PATH_MAX], line[2200];
            name_and_extension(pstate.cart_file_name, base, ext);
            snprintf(line, sizeof line, "loaded %s%s (%d chars)", base, ext, code_length());
            zento_print(line);
        }
    }

    if (!ok) {
        // A running cart learns of the failure from the false it gets back; the text is printed
        // only when no cart runs.
        if (!in_cart()) {
            if (future) {
                zento_print("could not load: future version");
            } else {
                zento_print("could not load");
            }
        }
        lua_pushboolean(L, 0);
        return 1;
    }

    // The item names the cart being left, not the one just loaded: when a loads b with the label
    // "back", the item leads to a. An empty label or one of a single character adds nothing.
    if (label && strlen(label) > 1) add_run_chain_item(previous, label, 0, from_head);
    // Reached only after a successful load, so a failed one leaves the runtime state and the tab
    // as they were.
    reset_runtime_state();
    restart_tab_history(pstate.current_tab);
    if (pstate.live_cart) zento_reload(&pstate, pstate.live_cart, 0, 0, 0x4300);
    spend_cpu(LOAD_CYCLES);  // a cart that loads yields at the next count hook
    if (in_cart_not_exec()) {
        // A cart that loads another goes straight on to run it, while at the console the loaded
        // cart waits for a run command.
        pstate.pending_command = ZENTO_CMD_RUN;
        // A cart that loads itself again keeps its name and so gets no hold of 30 frames.
        if (strcmp(previous, pstate.cart_file_name) != 0) pstate.hold_frames = 30;
    }
    lua_pushboolean(L, 1);
    return 1;
}

// ---- import, export, browser, key configuration, installs ----------------

int zn_import(lua_State *) {
    spend_cpu(IMPORT_CYCLES);
    return 0;
}

int zn_export(lua_State *L) {
    const char *name = arg_text(L, 1);
    if (name && name[0])
        spend_cpu(IMPORT_CYCLES);
    else
        zento_print("please specify a file");
    return 0;
}

int zn_kurio(lua_State *) {
    if (in_cart()) return 0;
    kurio_enter();
    pstate.sub_screen = ZENTO_SUB_KURIO;
    // A button still held from the screen before must not count as a press on the new one.
    block_buttons();
    return 0;
}

int zn_keyconfig(lua_State *) {
    keyconfig_init();
    pstate.sub_screen = ZENTO_SUB_KEYCONFIG;
    block_buttons();
    return 0;
}

int zn_install_games(lua_State *) {
    install_games();  // saves the favourites, installs, reads them again
    zento_print("installed sample games");
    zento_print("to kurio favourites");
    return 0;
}

int zn_install_demos(lua_State *) {
    install_demo_carts();
    return 0;
}

// ---- folders --------------------------------------------------------------

int zn_mkdir(lua_State *L) {
    const char *name = arg_text(L, 1);
    if (!name) {
        zento_print("mkdir [name]");
        return 0;
    }
    if (name_is_cut(L, 1)) {
        zento_print("invalid filename");
        return 0;
    }
    if (strlen(name) > NAME_MAX_LEN) {
        // This refusal answers the script with a 0; the other ones print a line and return no
        // value.
        zn_push_int(L, 0);
        return 1;
    }
    if (in_cart() && !name_stays_inside(name)) {
        zento_print("invalid filename");
        return 0;
    }
    char path[VORN_PATH_MAX];
    // The closing "/" is part of the path handed on, so it counts towards the length that has to
    // fit.
    if (!join(path, sizeof path, pstate.root_path, pstate.current_folder, name, "/")) {
        zento_print("filename too long");
        return 0;
    }
    vorn_mkdir(path);
    return 0;
}

static bool ends_with_slash(const char *s) {
    size_t n = strlen(s);
    // The length test keeps an empty string from being read one character before its start.
    return n > 0 && s[n - 1] == '/';
}

// In place: snprintf may not read the buffer it writes.
static bool append_slash(char *s, size_t size) {
    size_t n = strlen(s);
    // Room is needed for the slash and the terminator: a buffer of 8 takes a text of up to 6
    // characters. When it does not fit, the text is left unchanged.
    if (n + 1 >= size) return false;
    s[n] = '/';
    s[n + 1] = 0;
    return true;
}

int zn_cd(lua_State *L) {
    char line[1100];
    const char *folder = arg_text(L, 1);
    if (!folder) {
        snprintf(line, sizeof line, "directory: /%s", pstate.current_folder);
        zento_print_col(line, 12);
        return 0;
    }
    if (strlen(folder) > NAME_MAX_LEN) return 0;
    if (name_is_cut(L, 1)) {
        zento_print_col("cd: failed", 7);
        return 0;
    }

    char target[VORN_PATH_MAX], resolved[VORN_PATH_MAX], root[VORN_PATH_MAX];
    // A leading "/" means the cart root, not the root of the file system. From folder "a/",
    // "games" leads to root + "a/games/" and "/games" to root + "games/".
    bool fits = folder[0] == '/' ? join(target, sizeof target, pstate.root_path, folder + 1, "/")
                                 : join(target, sizeof target, pstate.root_path, pstate.current_folder, folder, "/");
    // Compared as folder prefixes, both with their closing "/": a sibling
    // folder whose name merely begins like the root does not count as inside.
    bool inside = fits && vorn_resolve_filename(target, resolved) && vorn_resolve_filename(pstate.root_path, root);
    // A resolved path may lack its closing slash, so it is put back on both before they are
    // compared. If there is no room for it, the folder counts as outside.
    if (inside) {
        if (!ends_with_slash(resolved)) inside = append_slash(resolved, sizeof resolved);
        if (!ends_with_slash(root)) inside = inside && append_slash(root, sizeof root);
    }
    size_t rl = inside ? strlen(root) : 0;
    // With inside false the comparison is skipped, as the two buffers may not have been filled.
    // With a root of "/r/carts/", ".." from the top resolves to "/r/", which does not match, and
    // the folder stays as it was.
    if (!inside || strncmp(resolved, root, rl) != 0) {
        zento_print_col("cd: failed", 7);
        return 0;
    }
    vorn_find_data fd;
    // The search serves as the test for existence: without any entry of this kind the folder is
    // taken as missing, and current_folder is not touched.
    int found = vorn_find_first(resolved, "*", &fd, 0x4000) == 0;
    vorn_find_close(&fd);
    if (!found) {
        zento_print_col("directory not found", 7);
        return 0;
    }
    // What follows the root is the new folder, closing slash included: "/r/carts/games/" gives
    // "games/". Other commands put names directly behind current_folder and rely on that slash;
    // the root itself is stored as empty text.
    const char *rest = resolved + rl;
    snprintf(pstate.current_folder, sizeof pstate.current_folder, "%s", strcmp(rest, "/") ? rest : "");
    snprintf(line, sizeof line, "/%s", pstate.current_folder);
    zento_print_col(line, 12);
    return 0;
}

// A cart may call folder() in a loop: inside a running cart the file browser
// is started only while no launch is still starting, and at most once a
// second.
static bool folder_launch_allowed() {
    static bool launched;
    static uint32_t last_ms;
    // The limits are for running carts; at the console each call may launch, and nothing is
    // recorded.
    if (!in_cart()) return true;
    uint32_t now = vorn_get_time();
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFF00 to 0x100 it is 512
    // ms, still too soon. The launched flag lets the first call through even if the clock itself
    // reads less than a second.
    if (vorn_launches_running() > 0 || (launched && now - last_ms < 1000)) return false;
    launched = true;
    last_ms = now;
    return true;
}

int zn_folder(lua_State *) {
    char path[VORN_PATH_MAX];
    // The path is built first because folder_launch_allowed records a launch whenever it says yes.
    // In the other order a path that does not fit would use up the second.
    if (join(path, sizeof path, pstate.root_path, pstate.current_folder, "") && folder_launch_allowed())
        vorn_launch_html(path);
    return 0;
}

// ---- ls -------------------------------------------------------------------

// The cart's form: the names of its cstore folder, in directory order.
static int list_cstore(lua_State *L) {
    char folder[VORN_PATH_MAX];
    vorn_prefix_with_appdata_path("cstore/", folder);
    lua_createtable(L, 0, 0);
    vorn_find_data fd;
    // Counts only the names that are kept, so the table runs 1, 2, 3 without gaps.
    int k = 0;
    // An empty folder path starts the loop with 1, which skips it, and the cart gets an empty
    // table instead of nil.
    for (int r = folder[0] ? vorn_find_first(folder, "*", &fd, 0x8000) : 1; r == 0; r = vorn_find_next(&fd)) {
        if (!zento_is_cart_name(fd.name) || strchr(fd.name, '~')) continue;
        lua_pushstring(L, fd.name);
        // lua_rawseti keys a fresh table by the raw position: shifted, it is the number k.
        lua_rawseti(L, -2, (++k) << 16);
    }
    vorn_find_close(&fd);
    return 1;
}

int zn_ls(lua_State *L) {
    // A cart gets the table only when it passes no argument; with one, nothing is returned.
    if (in_cart()) return lua_gettop(L) == 0 ? list_cstore(L) : 0;
    pstate.ls_lines_left = LS_PAGE_LINES;
    // Kept in app because the listing goes on over later calls, when the script's argument is
    // gone.
    snprintf(app.ls_filter, sizeof app.ls_filter, "%s", lua_gettop(L) >= 1 && arg_text(L, 1) ? arg_text(L, 1) : "");
    // Does the first step only; ls_phase carries the listing on from there.
    zento_list_files();
    return 0;
}

// The open listing: one search at a time, its current entry valid while
// ls_entry is set.
static vorn_find_data ls_find;
static int ls_entry;

static void ls_close() {
    if (pstate.ls_search) vorn_find_close(pstate.ls_search);
    pstate.ls_search = nullptr;
    ls_entry = 0;
}

static void ls_open(const char *path, uint32_t mask) {
    // There is a single ls_find, so a search that is still open must be closed before the buffer
    // is used again.
    ls_close();
    pstate.ls_search = &ls_find;
    ls_entry = vorn_find_first(path, "*", &ls_find, mask) == 0;
}

static void ls_line(const char *name, int colour) {
    zento_print_col(name, colour);
    // Only entries use up the page of 17; the "directory:" heading is printed without this helper.
    pstate.ls_lines_left--;
}

// One step of the listing per call.
void zento_list_files() {
    char path[VORN_PATH_MAX];
    // The path is built anew on each call. If it no longer fits, the listing is given up and
    // ls_phase returns to 0, so a later ls starts afresh.
    if (!join(path, sizeof path, pstate.root_path, pstate.current_folder, "")) {
        ls_close();
        pstate.ls_phase = 0;
        return;
    }
    // Phase 0 prints the heading and opens the folder search, 1 prints one folder per call, 2
    // opens the file search and 3 prints one file per call. When the files run out the phase goes
    // back to 0, which also means that no listing is active.
    switch (pstate.ls_phase) {
    case 0: {
        char line[1100];
        snprintf(line, sizeof line, "directory: /%s", pstate.current_folder);
        zento_print_col(line, 12);
        ls_open(path, 0x4000);
        pstate.ls_phase = 1;
        break;
    }
    case 1:
        if (!ls_entry) {
            ls_close();
            pstate.ls_phase = 2;
            break;
        }
        {
            char name[256];
            // Copied before the search moves on, because vorn_find_next fills the same ls_find
            // with the next entry.
            snprintf(name, sizeof name, "%s", ls_find.name);
            ls_entry = vorn_find_next(&ls_find) == 0;
            if (strcmp(name, ".") && strcmp(name, "..")) ls_line(name, 14);
        }
        break;
    case 2:
        ls_open(path, 0x8000);
        pstate.ls_phase = 3;
        break;
    default:
        if (!ls_entry) {
            ls_close();
            pstate.ls_phase = 0;
            break;
        }
        {
            char name[256];
            snprintf(name, sizeof name, "%s", ls_find.name);
            ls_entry = vorn_find_next(&ls_find) == 0;
            // Carts are listed in colour 6. Other files appear, in colour 5, only when the filter
            // starts with "*".
            if (zento_is_cart_name(name))
                ls_line(name, 6);
            else if (app.ls_filter[0] == '*')
                ls_line(name, 5);
        }
        break;
    }
    // Printed when the page is used up and the listing is still open. The phase returns to 0 one
    // step after the last entry, so a page that ends exactly there shows it too.
    if (pstate.ls_lines_left <= 0 && pstate.ls_phase != 0) zento_print_col("--more--", 12);
}

// ---- loads that wait for a download ---------------------------------------

static void print_above(const char *text, int colour) {
    // Goes back up one row of 6 pixels, not past the top, so the result replaces the line printed
    // last.
    pstate.draw_state.cursor_y -= 6;
    if (pstate.draw_state.cursor_y < 0) pstate.draw_state.cursor_y = 0;
    zento_print_col(text, colour);
}

void update_load_download() {
    bool cart = in_cart();
    // The timeout setting is in seconds: 30 gives 30000 ms. Both sides are computed in 64 bits, so
    // a large setting cannot overflow.
    if (app.download_state == ZENTO_DL_RUNNING &&
        (int64_t)(int)vorn_get_time() - app.download_start_ms > (int64_t)cconfig.timeout * 1000) {
        cancel_download(nullptr);
        run_chain_cancel_pending();
        if (!cart) print_above("download timed out", 6);
        return;
    }
    bool pause_held = cart && pstate.button_state.held[0][6];
    // Key 41 is Escape. This comes before the finished state is handled, so a cancel pressed at
    // that moment still wins and the downloaded cart is not loaded.
    if (app.download_state != ZENTO_DL_IDLE && (vorn_get_key_state(41) || pause_held)) {
        cancel_download(nullptr);
        run_chain_cancel_pending();
        if (!cart) print_above("downloading.. cancelled", 6);
        // The press is used up by the cancel, so the cart does not see it as its own pause press.
        pstate.button_state.held[0][6] = 0;
        pstate.button_state.blocked[0][6] = 1;
        return;
    }
    if (app.download_state == ZENTO_DL_FINISHED) {
        // Set to idle before the file is read, so one download is handled once, whether or not it
        // loads.
        app.download_state = ZENTO_DL_IDLE;
        zento_cart *c = load_zento_cart_png(app.download_path);
        if (c) {
            prepare_loaded_cart(c, app.download_path);
            if (cart) {
                // The way back is confirmed only now that the new cart has loaded; a timeout, a
                // cancel or a failed download drops it instead.
                run_chain_confirm_pending();
                pstate.pending_command = ZENTO_CMD_RUN;
                pstate.hold_frames = 20;
            } else {
                print_above("downloading.. ok", 6);
                zento_print_col(app.download_title, 14);
                char base[VORN_PATH_MAX], ext[VORN_PATH_MAX], line[1200];
                name_and_extension(app.download_path, base, ext);
                // Only the last extension is gone by now, so a base such as "abc.zn" is cut at its
                // first dot to show "abc".
                char *dot = strchr(base, '.');
                if (dot) *dot = 0;
                snprintf(line, sizeof line, "loaded #%s (%d chars)", base, code_length());
                zento_print(line);
            }
        } else {
            const char *why = app.png_cart_error == 1 ? "could not connect to bbs"
                : app.png_cart_error == 3             ? "future version. please update!"
                                                      : "could not load";
            show_message(why, 1500);
        }
        return;
    }
    if (app.download_state == ZENTO_DL_FAILED) {
        app.download_state = ZENTO_DL_IDLE;
        run_chain_cancel_pending();
        // The screen belongs to a running cart, so the news goes to the message bar there and into
        // the text at the console.
        if (cart)
            show_message("download failed", 1500);
        else
            zento_print("download failed");
    }
}
