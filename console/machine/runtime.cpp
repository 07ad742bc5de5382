// The runtime driver: a cart's program assembled, compiled and resumed frame by frame; code tabs.
#include "console/machine/runtime.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "console/carts/cart_types.h"
#include "console/machine/buttons.h"
#include "console/machine/cpu.h"
#include "console/machine/draw.h"
#include "console/machine/machine.h"
#include "console/machine/memory_map.h"
#include "console/machine/preprocess.h"
#include "console/machine/runtime_scripts.h"
#include "console/machine/tokens.h"
#include "console/shell/shell.h"
#include "engine/lauxlib.h"
#include "engine/lua.h"
#include "framework/graphics/bitmap.h"
#include "framework/graphics/ctext.h"
#include "framework/log.h"
#include "framework/main.h"
#include "framework/config.h"
#include "framework/platform/input.h"
#include "framework/platform/system.h"
#include "framework/platform/video.h"
#include "sound/sound.h"

#define CODE_CHAR_LIMIT 65536
#define CODE_TOKEN_LIMIT 8192

static char program_text[ZENTO_PROGRAM_TEXT_SIZE];
static char scratch[ZENTO_PREPROCESS_BUFFER];
static char running_code[ZENTO_CODE_BUFFER_SIZE];

const char *zento_running_code() {
    if (pstate.running_code_kept) return running_code;
    return pitem && pitem->code ? pitem->code : "";
}

const char *const immediate_commands[21] = {
    "help", "run",    "cls",       "folder", "reboot", "shutdown",      "ls",
    "dir",  "mkdir",  "cd",        "load",   "save",   "install_demos", "install_games",
    "info", "export", "keyconfig", "kurio",  "import", "login",         "logout"};

// Published carts that still read the old global `nd`.
static const char *const nd_cart_ids[2] = {"zento_classic_1", "zento_classic_2"};

static void limit_message(const char *heading, const char *fmt, int n, int limit) {
    char msg[64];
    zento_print_col(heading, 6);
    snprintf(msg, sizeof msg, fmt, n, limit);
    zento_print_col(msg, 6);
}

// Appends text to the program buffer; false when it would not fit.
static bool append(size_t *len, const char *text) {
    size_t n = strlen(text);
    if (*len + n >= sizeof program_text) return false;
    memcpy(program_text + *len, text, n + 1);
    *len += n;
    return true;
}

static void reset_draw_state_for_run() {
    zento_draw_state &d = pstate.draw_state;
    d.cursor_x = d.cursor_y = 0;
    d.pen = 6;
    d.camera_x = d.camera_y = 0;
    zento_reset_palettes(&pstate);
    d.screen_mode = 0;
    if (pstate.screen) vorn_reset_clip(pstate.screen);
    d.clip_x0 = d.clip_y0 = 0;
    d.clip_x1 = d.clip_y1 = 128;
    d.fill_pattern = 0;
    gpio_open();
    pstate.assert_text[0] = 0;
    pstate.slice_count = 0;
    pstate.holdframe_used = 0;
    pstate.fps_penalty = 0;
    pstate.last_drop_time = 0;
    // no frame marks yet: those left are another run's
    for (int i = 0; i < 3; i++) pstate.cpu_mark_cycles[i] = pstate.cpu_mark_ms[i] = -1;
    pstate.cart_frame = 0;
}

void reset_runtime_state() { reset_draw_state_for_run(); }

static void new_lua_state() {
    zento_close_lua_state();
    L0 = lua_newstate(zento_lua_alloc, nullptr);
    if (L0) add_c_functions(L0);
}

static void set_names_from_file() {
    const char *file = pstate.cart_file_name;
    char bbs[ZENTO_PATH_LEN];
    size_t root = strlen(pstate.root_path);
    if (root && strstr(file, pstate.root_path)) {
        snprintf(pstate.local_name, sizeof pstate.local_name, "%s", strlen(file) >= root ? file + root : "");
    } else if (vorn_prefix_with_appdata_path("bbs/", bbs) && bbs[0] && strstr(file, bbs)) {
        const char *zn = strstr(file, ".zn");
        pstate.published_id[0] = 0;
        if (zn) {
            const char *s = zn;
            while (s > file) {
                char c = s[-1];
                if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
                    s--;
                else
                    break;
            }
            size_t n = (size_t)(zn - s);
            if (n >= sizeof pstate.published_id) n = sizeof pstate.published_id - 1;
            memcpy(pstate.published_id, s, n);
            pstate.published_id[n] = 0;
        }
    } else {
        snprintf(pstate.local_name, sizeof pstate.local_name, "%s", file);
    }
}

void run_cart() {
    merge_code_from_tabs();
    memcpy(pstate.run_param, pstate.next_run_param, sizeof pstate.run_param);
    pstate.next_run_param[0] = 0;
    pstate.published_id[0] = 0;
    pstate.local_name[0] = 0;
    pstate.devkit_mouse_notice = 0;
    app.kurio_finished_notice = 0;
    set_names_from_file();
    pstate.last_cstore_file[0] = 0;
    new_lua_state();
    if (pstate.live_cart) zento_reload(&pstate, pstate.live_cart, 0, 0, 0x4300);
    pstate.cart_data_id[0] = 0;
    memset(pstate.menu_item_label, 0, sizeof pstate.menu_item_label);
    memset(pstate.menu_item_picked, 0, sizeof pstate.menu_item_picked);
    zento_srand((uint32_t)vorn_get_time() + (uint32_t)time(nullptr));
    // A cart that does not start (over a limit, or no state for it) has
    // printed its report: the browser shows it under its "finished" notice.
    if (run_program(pitem && pitem->code ? pitem->code : "", 0) != 0) app.kurio_finished_notice = 1;
    vorn_stop_all_sounds();
    cmusic_stop(nullptr, 0);
    for (int &fx : pstate.audio_fx) __atomic_store_n(&fx, 0, __ATOMIC_RELAXED);
    pstate.current_fps = 30;
    block_buttons();
}

// The whole buffer becomes a call when the code is exactly a command word,
// or the word, a blank and a plain argument.
static void immediate_command_rules(const char *code) {
    size_t clen = strlen(code);
    for (const char *name : immediate_commands) {
        size_t n = strlen(name);
        if (!strcmp(code, name)) {
            snprintf(program_text, sizeof program_text, "%s()", name);
        } else if (clen >= n + 2 && !strncmp(code, name, n) && code[n] == ' ' && code[n + 1] != '"') {
            snprintf(program_text, sizeof program_text, "%s(\"%s\")", name, code + n + 1);
        }
    }
    if (!strcmp(code, "s")) snprintf(program_text, sizeof program_text, "kurio()");
    if (!strcmp(code, "resume")) {
        block_buttons();
        snprintf(program_text, sizeof program_text,
                 "if (_mainloop) then _mainloop() else print(\"no _mainloop()\") end");
    }
}

// The parser names lines of code tabs: it asks how many lines each tab has.
static int tab_breaks(int tab) {
    if (tab < 0 || tab >= ZENTO_NUM_CODE_TABS || !pstate.code_tab[tab] || !pstate.code_tab[tab]->text) return 0;
    int n = 0;
    for (const char *p = pstate.code_tab[tab]->text; *p; p++) n += *p == '\n';
    return n;
}

// A cart that loads or runs another has left its own program behind (its
// state is gone): when the new one does not start, that program stops first,
// and the report follows on the console.
// A running cart replaced by one that does not start: its report stands on a
// cleared console, as after the boot, not among the cart's last frame.
static void stop_replaced_program(bool replacing) {
    if (!replacing) return;
    suspend_program();
    if (pstate.screen) vorn_clear_bitmap(pstate.screen);
    pstate.draw_state.cursor_x = pstate.draw_state.cursor_y = 0;
}

int run_program(const char *code, int immediate) {
    bool replacing = pstate.machine_mode == ZENTO_MODE_RUNNING;
    pstate.main_loop_kind = 0;
    pstate.cart_paused = 0;
    __atomic_store_n(&vorn_state.audio_pause_count, 0, __ATOMIC_RELAXED);  // the audio callback reads it
    if (!pstate.cart_program_running) {
        app.cstore_names[0] = 0;
        app.cstore_count = 0;
    }
    size_t code_len = strlen(code);
    int tokens = 0;
    if (!immediate) {
        if (code_len > CODE_CHAR_LIMIT) {
            stop_replaced_program(replacing);
            limit_message("program exceeds char limit", "%d / %d chars\n", (int)code_len, CODE_CHAR_LIMIT);
            return 1;
        }
        tokens = count_tokens(pitem && pitem->code ? pitem->code : code);
        if (tokens > CODE_TOKEN_LIMIT) {
            stop_replaced_program(replacing);
            limit_message("program too large", "%d / %d tokens\n", tokens, CODE_TOKEN_LIMIT);
            return 1;
        }
    }
    if (!L0) new_lua_state();
    if (!L0) {
        stop_replaced_program(replacing);
        return 1;
    }
    lua_reset_call_state_zento(L0);

    size_t len = 0;
    program_text[0] = 0;
    bool fits = append(&len, zento_header_script);
    for (const char *id : nd_cart_ids)
        if (pstate.published_id[0] && !strcmp(pstate.published_id, id)) fits = fits && append(&len, " nd=0 ");
    bool rewritten = zento_preprocess(code, scratch, sizeof scratch) == 0;
    fits = fits && rewritten && append(&len, scratch);
    immediate_command_rules(code);
    len = strlen(program_text);
    const char *footer = immediate ? zento_short_footer_script : zento_footer_script;
    fits = fits && append(&len, footer);
    if (!fits) {
        // The rewritten program outgrew the text it is compiled from: that is the
        // limit passed (the scratch block holds only a first part when it overflowed).
        size_t need = strlen(zento_header_script) + strlen(scratch) + strlen(footer);
        stop_replaced_program(replacing);
        limit_message("program exceeds char limit",
                      rewritten ? "%d / %d chars rewritten\n" : "%d+ / %d chars rewritten\n", (int)need,
                      ZENTO_PROGRAM_TEXT_SIZE);
        return 1;
    }

    zento_tab_breaks_hook = tab_breaks;
    pstate.compile_flag = 1;
    int status = luaL_loadstring(L0, program_text);
    pstate.compile_flag = 0;
    pstate.code_charge = immediate ? 0 : tokens * 16;
    if (status != 0) {
        const char *message = lua_tostring(L0, -1);
        stop_replaced_program(replacing);
        zento_syntax_error_report(code, message ? message : "");
        lua_pop(L0, 1);
        app.kurio_finished_notice = 1;
        return 1;
    }
    lua_setglobal(L0, "_zn_program");
    if (!immediate) snprintf(running_code, sizeof running_code, "%s", code);
    pstate.running_code_kept = immediate ? 0 : 1;
    block_buttons();
    if (pstate.pending_command == ZENTO_CMD_RUN) reset_draw_state_for_run();
    pstate.machine_mode = ZENTO_MODE_RUNNING;
    pstate.cart_program_running = immediate ? 0 : 1;
    return 0;
}

static int collect_garbage(lua_State *L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

// Collections run finalizers, which are cart code: run them protected, with
// their own bound on the work they may do (they are outside every frame).
static int protected_collect() {
    zento_watch_finalizers(true);
    lua_pushcfunction(L0, collect_garbage);
    int status = lua_pcall(L0, 0, 0, 0);
    zento_watch_finalizers(false);
    return status;
}

// Every out of memory stops the cart with this one report, on a fresh state: what filled
// the heap may still be held (by a failed program's frames), and past the hard limit even
// the collection before a rerun would be refused the blocks it needs to start.
static void out_of_memory_stop() {
    new_lua_state();
    suspend_program();
    pstate.out_of_memory = 0;  // reported here: the next error has its traceback
    zento_print_col("out of memory", 6);
    if (pstate.exec_mode && zento_exec_status == 0) zento_exec_status = 1;
}

// A finalizer's error stops the cart like any runtime error. Out of memory there (no frame
// can stop a finalizer before the allocator refuses a block) is reported as every other out
// of memory is: the engine's own message and the report's line are not shown for it.
static void finalizer_failed(int status) {
    if (status == LUA_ERRMEM) return out_of_memory_stop();
    suspend_program();
    zento_runtime_error_report();
    lua_pop(L0, 1);
}

static int heap_with_code() { return pstate.draw_state.heap_count + pstate.code_charge; }

void run_slice_section() {
    if (!L0) return;
    zento_section_start();
    lua_gc(L0, LUA_GCRESTART, 0);
    bool running = lua_gc(L0, LUA_GCISRUNNING, 0) != 0;
    int collected = running ? protected_collect() : LUA_OK;
    if (collected != LUA_OK) return finalizer_failed(collected);
    if (running && heap_with_code() > ZENTO_HEAP_SOFT_LIMIT) {
        if ((collected = protected_collect()) != LUA_OK) return finalizer_failed(collected);
        if (heap_with_code() > ZENTO_HEAP_SOFT_LIMIT) {
            int before = pstate.draw_state.heap_count;
            if ((collected = protected_collect()) != LUA_OK) return finalizer_failed(collected);
            vorn_debugf("gc hard collect: %d -> %d", before, heap_with_code());
            if (heap_with_code() > ZENTO_HEAP_SOFT_LIMIT) return out_of_memory_stop();
        }
    }
    lua_gc(L0, LUA_GCSTOP, 0);

    if (pstate.machine_mode == ZENTO_MODE_RUNNING) {
        // a fresh program is started from its function; a suspended one resumes
        if (lua_status(L0) == LUA_OK) {
            lua_settop(L0, 0);
            lua_getglobal(L0, "_zn_program");
        }
        pstate.cycle_remainder = 0;
        lua_sethook(L0, instruction_limiter, LUA_MASKCOUNT, ZENTO_HOOK_PERIOD);
        zento_runtime_line = 0;
        // The mark is for a block refused to this resume: one refused to a coroutine whose
        // error the cart kept, or to the collection before (the engine's emergency collection
        // then made room), must not take the traceback of the cart's next error.
        pstate.out_of_memory = 0;
        int r = lua_resume(L0, nullptr, 0);
        if (r == LUA_OK) {
            suspend_program();
        } else if (r == LUA_YIELD) {
            lua_settop(L0, 0);
        } else if (pstate.reset_glitch_step <= 0) {
            // A call that recorded an error stops the cart even where it could not
            // yield; the recorded error's report follows in the next pass.
            bool recorded = pstate.pending_command == ZENTO_CMD_ERROR;
            // Where the program could not yield for a collection (script code that a
            // native function called) the heap runs on to the hard limit.
            if (r == LUA_ERRMEM && !recorded) return out_of_memory_stop();
            suspend_program();
            if (!recorded) zento_runtime_error_report();
        }
    }
    // the update pass's clock, so a run on a test clock saves on its time
    if (pstate.save_data_dirty && zento_clock() - pstate.last_save_ms > 1000) {
        save_cdata();
        pstate.last_save_ms = zento_clock();
    }
}

void run_slice() {
    for (int i = 0; i < 1024; i++) {
        pstate.slice_count++;
        pstate.rerun_flag = 0;
        run_slice_section();
        if (!pstate.rerun_flag || pstate.pending_command == ZENTO_CMD_RESTART_LUA) break;
        if (zento_cart_stopping() || zento_quit_request) break;
    }
}

void suspend_program() {
    if (pstate.reset_glitch_step > 0) return;
    if (pstate.cart_program_running) {
        cmusic_stop(nullptr, 0);
        vorn_stop_all_sounds();
        pstate.cart_paused = 0;
        __atomic_store_n(&vorn_state.audio_pause_count, 0, __ATOMIC_RELAXED);
        save_cdata();
        if (zento_peek(&pstate, pstate.live_cart, 0x5F2E) != 1)
            for (int i = 0; i < 16; i++) pstate.draw_state.screen_pal[i] = i;
        if (zento_peek(&pstate, pstate.live_cart, 0x5F44) == 0)
            for (int &fx : pstate.audio_fx) __atomic_store_n(&fx, 0, __ATOMIC_RELAXED);
        if (app.kurio_finished_notice == 0) app.kurio_finished_notice = 1;
    }
    pstate.machine_mode = ZENTO_MODE_CONSOLE;
    pstate.holdframe = 0;
    zento_draw_state &d = pstate.draw_state;
    d.saved_camera_x = d.camera_x;
    d.saved_camera_y = d.camera_y;
    d.camera_x = d.camera_y = 0;
    if (pstate.screen) vorn_reset_clip(pstate.screen);
    d.cursor_x = 0;
    if (d.cursor_y < 0) d.cursor_y = 0;
    if (d.cursor_y > 120) d.cursor_y = 120;
    while (vorn_keypressed()) vorn_readkey();
    // An error recorded in the cart's last frame is reported by the next pass,
    // which then ends the program.
    if (pstate.exec_mode && pstate.pending_command != ZENTO_CMD_ERROR) vorn_quit = 1;
}

void continue_program() {
    pstate.machine_mode = ZENTO_MODE_RUNNING;
    zento_draw_state &d = pstate.draw_state;
    d.camera_x = d.saved_camera_x;
    d.camera_y = d.saved_camera_y;
    if (pstate.screen) vorn_set_clip(pstate.screen, d.clip_x0, d.clip_y0, d.clip_x1, d.clip_y1);
}

void update_frame_rate() {
    memmove(pstate.host_fps, pstate.host_fps + 1, sizeof pstate.host_fps - sizeof pstate.host_fps[0]);
    pstate.host_fps[29] = vorn_get_fps();
    int sum = 0, count = 0;
    for (int v : pstate.host_fps)
        if (v) sum += v, count++;
    int avg = sum / (count ? count : 1);

    // The marks of _mark_cpu(0) and _mark_cpu(2). Two equal marks are a frame
    // that took nothing measurable (a light cart's frame takes under a
    // millisecond and may charge no cycles): 0, not a missing mark, or one slow
    // frame would keep such a cart at half its rate for good. A mark is missing
    // when none was made in this run (-1) or mark 2 comes before mark 0 (it is
    // an earlier frame's).
    int load = 0x100000;
    if (pstate.cpu_mark_cycles[0] >= 0 && pstate.cpu_mark_cycles[2] >= pstate.cpu_mark_cycles[0]) {
        int target = pstate.target_fps > 1 ? pstate.target_fps : 1;
        int64_t per_frame = 0x400000 / target;
        int now = (int)(((int64_t)(pstate.cpu_mark_cycles[2] - pstate.cpu_mark_cycles[0]) * 65536) / per_frame);
        int prev = pstate.cpu_load[1];
        pstate.cpu_load[0] = prev;
        pstate.cpu_load[1] = now;
        load = prev ? (now > prev ? now : prev) : now;
    }
    int t = 1000;
    if (pstate.cpu_mark_ms[0] >= 0 && pstate.cpu_mark_ms[2] >= pstate.cpu_mark_ms[0]) {
        int draw = app.draw_time > 0 ? app.draw_time : 0;
        // without a window nothing loses focus
        bool focused = cconfig.headless || vorn_is_app_active();
        int sleep = focused ? cconfig.foreground_sleep_ms : cconfig.background_sleep_ms;
        t = pstate.fps_penalty + (pstate.cpu_mark_ms[2] - pstate.cpu_mark_ms[0]) + draw + sleep;
    }
    if (app.host_framerate_control == 0) {
        t = 0;
        avg = 10000;
    }
    if (app.holdframe_drop_request) {
        app.holdframe_drop_request = 0;
        if (pstate.current_fps == pstate.target_fps) {
            pstate.current_fps /= 2;
            return;
        }
    }
    if (pstate.current_fps == 60 && pstate.target_fps == 60) {
        if (avg > 57) return;
        pstate.current_fps = 30;
        int now = vorn_get_time();
        if (vorn_is_app_active() && now - pstate.last_drop_time < 200 && pstate.fps_penalty < 10) pstate.fps_penalty++;
        pstate.last_drop_time = now;
        return;
    }
    if (pstate.target_fps > pstate.current_fps && avg >= pstate.target_fps - 2) {
        if (pstate.target_fps == 30) {
            if (load <= 63487) pstate.current_fps = 30;
        } else if (pstate.target_fps == 60) {
            if (t < 17 && load <= 63487) pstate.current_fps = 60;
        }
    }
}

void split_code_to_tabs() {
    for (int i = 0; i < ZENTO_NUM_CODE_TABS; i++)
        if (pstate.code_tab[i] && pstate.code_tab[i]->text) pstate.code_tab[i]->text[0] = 0;
    if (!pitem || !pitem->code) return;
    const char *p = pitem->code;
    size_t sep = strlen(TAB_SEPARATOR);
    for (int tab = 0; tab < ZENTO_NUM_CODE_TABS; tab++) {
        // the last tab takes the rest, later separators and all: no line is lost
        const char *next = tab < ZENTO_NUM_CODE_TABS - 1 ? strstr(p, TAB_SEPARATOR) : nullptr;
        size_t n = next ? (size_t)(next - p) : strlen(p);
        ctext *t = pstate.code_tab[tab];
        if (t && t->text) {
            size_t cap = t->capacity > 0 ? (size_t)t->capacity : 0;
            if (n > cap) n = cap;
            memcpy(t->text, p, n);
            t->text[n] = 0;
        }
        if (!next) break;
        p = next + sep;
    }
}

void merge_code_from_tabs() {
    if (!pitem || !pitem->code) return;
    int last = pstate.current_tab_index;
    for (int i = 0; i < ZENTO_NUM_CODE_TABS; i++)
        if (pstate.code_tab[i] && pstate.code_tab[i]->text && pstate.code_tab[i]->text[0] && i > last) last = i;
    if (!pstate.code_tab[0] || !pstate.code_tab[0]->text) return;
    size_t len = 0;
    char *out = pitem->code;
    const size_t cap = ZENTO_CODE_BUFFER_SIZE - 1;
    for (int i = 0; i <= last && i < ZENTO_NUM_CODE_TABS; i++) {
        const char *text = pstate.code_tab[i] && pstate.code_tab[i]->text ? pstate.code_tab[i]->text : "";
        if (i > 0) {
            size_t s = strlen(TAB_SEPARATOR);
            if (len + s > cap) break;
            memcpy(out + len, TAB_SEPARATOR, s);
            len += s;
        }
        size_t n = strlen(text);
        if (len + n > cap) n = cap - len;
        memmove(out + len, text, n);
        len += n;
    }
    out[len] = 0;
}

int start_lua_machine() {
    L0 = lua_newstate(zento_lua_alloc, nullptr);
    if (L0) add_c_functions(L0);
    return L0 ? 0 : 1;
}

void line_counter() { printf("line\n"); }
