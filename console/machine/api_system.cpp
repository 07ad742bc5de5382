// The cart API registry and the system functions: frame hooks, stat, time,
// pause-menu items and the network calls that answer without doing anything.
#include <string.h>

#include "console/carts/cart_types.h"
#include "console/machine/api.h"
#include "console/machine/cpu.h"
#include "console/machine/machine.h"
#include "console/machine/memory_map.h"
#include "console/machine/tokens.h"
#include "console/shell/shell.h"
#include "engine/lcartlib.h"
#include "framework/vorn.h"
#include "sound/sound.h"

const zento_api_entry zento_api_table[ZENTO_API_COUNT] = {
    {"flip", zn_flip},
    {"camera", zn_camera},
    {"clip", zn_clip},
    {"cls", zn_cls},
    {"folder", zn_folder},
    {"ls", zn_ls},
    {"dir", zn_ls},
    {"cd", zn_cd},
    {"mkdir", zn_mkdir},
    {"install_demos", zn_install_demos},
    {"install_games", zn_install_games},
    {"keyconfig", zn_keyconfig},
    {"kurio", zn_kurio},
    {"pset", zn_pset},
    {"pget", zn_pget},
    {"color", zn_color},
    {"print", zn_print},
    {"printh", zn_printh},
    {"cursor", zn_cursor},
    {"tonum", zn_tonum},
    {"tostr", zn_tostr},
    {"spr", zn_spr},
    {"sspr", zn_sspr},
    {"rect", zn_rect},
    {"rectfill", zn_rectfill},
    {"circ", zn_circ},
    {"circfill", zn_circfill},
    {"line", zn_line},
    {"pal", zn_pal},
    {"palt", zn_palt},
    {"fillp", zn_fillp},
    {"mapdraw", zn_mapdraw},
    {"map", zn_mapdraw},
    {"mget", zn_mget},
    {"mset", zn_mset},
    {"fget", zn_fget},
    {"fset", zn_fset},
    {"sget", zn_sget},
    {"sset", zn_sset},
    {"music", zn_music},
    {"sfx", zn_sfx},
    {"peek", zn_peek},
    {"poke", zn_poke},
    {"memcpy", zn_memcpy},
    {"memset", zn_memset},
    {"reload", zn_reload},
    {"cstore", zn_cstore},
    {"rnd", zn_rnd},
    {"srand", zn_srand},
    {"flr", zn_flr},
    {"sgn", zn_sgn},
    {"abs", zn_abs},
    {"min", zn_min},
    {"max", zn_max},
    {"mid", zn_mid},
    {"cos", zn_cos},
    {"sin", zn_sin},
    {"sqrt", zn_sqrt},
    {"atan2", zn_atan2},
    {"band", zn_band},
    {"bor", zn_bor},
    {"bxor", zn_bxor},
    {"bnot", zn_bnot},
    {"shl", zn_shl},
    {"shr", zn_shr},
    {"load", zn_load},
    {"save", zn_save},
    {"run", zn_run},
    {"stop", zn_stop},
    {"reboot", zn_reboot},
    {"shutdown", zn_shutdown},
    {"exit", zn_shutdown},
    {"info", zn_info},
    {"export", zn_export},
    {"import", zn_import},
    {"help", zn_help},
    {"time", zn_time},
    {"t", zn_time},
    {"login", zn_login},
    {"logout", zn_logout},
    {"bbsreq", zn_bbsreq},
    {"scoresub", zn_scoresub},
    {"extcmd", zn_extcmd},
    {"btn", zn_btn},
    {"btnp", zn_btnp},
    {"_menuitem", zn_menuitem},
    {"cartdata", zn_cartdata},
    {"dget", zn_dget},
    {"dset", zn_dset},
    {"stat", zn_stat},
// The script library's ten in its order, its coresume in the console's form
// (the frame budget's rules), and yield after it.
#define LIB(i) \
    { zento_cartlib[i].name, zento_cartlib[i].func }
    LIB(0),
    LIB(1),
    LIB(2),
    LIB(3),
    LIB(4),
    LIB(5),
    LIB(6),
    {zento_cartlib[ZENTO_CARTLIB_CORESUME].name, zn_coresume},
    {"yield", zn_yield},
    LIB(8),
    LIB(9),
#undef LIB
    {"_paused", zn_paused},
    {"holdframe", zn_holdframe},
    {"_get_menu_item_selected", zn_get_menu_item_selected},
    {"_update_buttons", zn_update_buttons},
    {"_update_framerate", zn_update_frame_rate},
    {"_set_mainloop_exists", zn_set_mainloop_exists},
    {"_set_fps", zn_set_fps},
    {"_mark_cpu", zn_mark_cpu},
    {"_set_paused", zn_set_paused},
};

void add_c_functions(lua_State *L) {
    // The engine charges power and square root through this hook.
    zento_spend_cpu_hook = spend_cpu;
    // Finalizers run with hooks off; this one watches how long they run instead.
    zento_finalizer_hook = instruction_limiter;
    zento_finalizer_hook_count = ZENTO_HOOK_PERIOD;
    init_api_function_names();
    for (const zento_api_entry &e : zento_api_table) {
        lua_pushcclosure(L, e.func, 0);
        lua_setglobal(L, e.name);
        // "t" is too short to be told apart from cart names by the token scanner.
        if (strcmp(e.name, "t") != 0) add_api_function_name(e.name);
    }
}

// ---- frame hooks -------------------------------------------------------------

int zn_flip(lua_State *L) {
    // Inside a coroutine only that coroutine yields; the frame's counts stay,
    // or a cart could escape its budget by flipping from a coroutine.
    if (L == L0) {
        pstate.frame_cycles = 0;
        pstate.slice_cycles = 0;
        app.api_cycles = 0;
        read_buttons();
        pstate.holdframe = 0;
    }
    return lua_yield(L, 0);
}

int zn_yield(lua_State *L) { return lua_yield(L, 0); }

// coresume's results, handed to its caller when that is resumed again.
static int coresume_results(lua_State *L) {
    int n = 0;
    lua_getctx(L, &n);
    lua_settop(L, n);  // what its own resume brought is not coresume's
    return n;
}

// The library's coresume, and when the resume ended the section (the frame's
// budget ran out in the coroutine, it stopped for a collection, the cart was
// stopped or a quit is asked for) the resumer stops right there too, and so on
// out to the main program: the frame ends wherever the cart's code ran. Its
// results wait until the resumer is resumed.
int zn_coresume(lua_State *L) {
    int n = luaB_coresume(L);
    if (!zento_section_over() || !lua_zento_isyieldable(L)) return n;
    // only the results stay below the yield
    for (int below = lua_gettop(L) - n; below > 0; below--) lua_remove(L, 1);
    return lua_yieldk(L, 0, n, coresume_results);
}

int zn_time(lua_State *L) {
    int64_t raw = (int64_t)pstate.cart_frame * 65536 / 30;
    zn_push_raw(L, (int32_t)(uint32_t)raw);
    return 1;
}

int zn_holdframe(lua_State *) {
    pstate.holdframe = 1;
    pstate.holdframe_used = 1;
    return 0;
}

int zn_update_buttons(lua_State *) {
    pstate.cart_frame++;
    update_buttons();
    return 0;
}

int zn_update_frame_rate(lua_State *) {
    update_frame_rate();
    return 0;
}

int zn_set_mainloop_exists(lua_State *L) {
    pstate.main_loop_kind = zn_arg_int(L, 1);
    return 0;
}

int zn_set_fps(lua_State *L) {
    // The budget per frame divides by the rate: keep it within the rates the
    // machine knows.
    int fps = zn_arg_int(L, 1);
    if (fps < 15) fps = 15;
    if (fps > 60) fps = 60;
    pstate.current_fps = fps;
    pstate.target_fps = fps;
    return 0;
}

int zn_mark_cpu(lua_State *L) {
    int i = zn_arg_int(L, 1);
    if (i < 0) i = 0;
    if (i > 2) i = 2;
    pstate.cpu_mark_cycles[i] = pstate.frame_cycles;
    pstate.cpu_mark_ms[i] = (int)vorn_get_time();
    return 0;
}

int zn_set_paused(lua_State *L) {
    int p = zn_arg_int(L, 1);
    pstate.cart_paused = p;
    __atomic_store_n(&vorn_state.audio_pause_count, p, __ATOMIC_RELAXED);  // the audio callback reads it
    return 0;
}

int zn_paused(lua_State *) {
    if (!pstate.screen) return 0;
    vorn_rectfill(pstate.screen, 45, 48, 82, 56, 1);
    vorn_draw_text_ex(pstate.screen, "paused", pstate.font_pod, 64, 50, VORN_TEXT_COL | VORN_TEXT_CENTRE, 7);
    return 0;
}

// ---- pause-menu items ----------------------------------------------------------

int zn_menuitem(lua_State *L) {
    int i = zn_arg_int(L, 1);
    if (i < 1 || i > 5) return 0;
    char *slot = pstate.menu_item_label[i];
    size_t len = 0;
    const char *label =
        lua_type(L, 2) == LUA_TNUMBER || lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
    if (!label) {
        slot[0] = 0;
        return 0;
    }
    if (len > 16) len = 16;
    memset(slot, 0, 17);
    memcpy(slot, label, len);
    return 0;
}

int zn_get_menu_item_selected(lua_State *L) {
    int i = zn_arg_int(L, 1);
    if (i < 1 || i > 5) return 0;
    lua_pushboolean(L, pstate.menu_item_picked[i] != 0);
    pstate.menu_item_picked[i] = 0;
    return 1;
}

// ---- stop, reboot, shutdown ----------------------------------------------------

int zn_stop(lua_State *L) {
    pstate.pending_command = ZENTO_CMD_STOP;
    for (int a = 0x5f28; a <= 0x5f2b; a++) zento_poke(&pstate, pstate.live_cart, a, 0);
    zn_print(L);
    return lua_yield(L, 0);
}

int zn_reboot(lua_State *L) {
    if (pstate.cart_program_running) return 0;
    pstate.pending_command = ZENTO_CMD_REBOOT;
    app.kurio_flag = 0;
    return lua_yield(L, 0);
}

int zn_shutdown(lua_State *L) {
    if (pstate.cart_program_running) return 0;
    vorn_quit = 1;
    return lua_yield(L, 0);
}

// ---- calls that do nothing in this edition -------------------------------------

int zn_printh(lua_State *) { return 0; }

int zn_login(lua_State *L) {
    zento_print("login unavailable.");
    zento_print("please update zento!");
    lua_pushnil(L);
    return 1;
}

int zn_logout(lua_State *L) {
    lua_pushnil(L);
    return 1;
}

int zn_bbsreq(lua_State *L) {
    lua_pushnil(L);
    return 1;
}

int zn_scoresub(lua_State *L) {
    lua_pushnil(L);
    lua_pushnumber(L, 0);
    return 2;
}

int zn_extcmd(lua_State *L) {
    if (lua_type(L, 1) == LUA_TNUMBER || lua_type(L, 1) == LUA_TSTRING) lua_tolstring(L, 1, nullptr);
    return 0;
}

// ---- stat ------------------------------------------------------------------------

// Index 0..63 of the live cart's sound effect on channel c, or -1.
static int live_sfx_index(int c) {
    zento_cart *cart = pstate.live_cart;
    zento_sfx *sfx = vorn_get_zento_channel_sfx(c);
    if (!cart || !sfx) return -1;
    if (sfx < cart->sfx || sfx >= cart->sfx + ZENTO_SFX_COUNT) return -1;
    return (int)(sfx - cart->sfx);
}

static int playing_note(int c) {
    zento_sfx *sfx = vorn_get_zento_channel_sfx(c);
    return sfx ? vorn_get_sfx_playing_note(sfx) : -1;
}

static int devkit_mouse_value(int n) {
    if (zento_peek(&pstate, pstate.live_cart, 0x5f2d) != 1) return 0;
    if (!pstate.devkit_mouse_notice) {
        pstate.devkit_mouse_notice = 1;
        if ((pstate.published_id[0] && pstate.cart_program_running) || app.auto_load_fn[0])
            show_message("devkit mouse enabled", 2000);
    }
    int x = 0, y = 0, b = 0;
    switch (n) {
    case 32: vorn_get_mouse(&x, &y, &b); return x;
    case 33: vorn_get_mouse(&x, &y, &b); return y;
    case 34: vorn_get_mouse(&x, &y, &b); return b;
    case 35: return pstate.button_state.wheel_x;
    default: return pstate.button_state.wheel_y;
    }
}

static int date_field(int n) {
    vorn_datetime dt;
    memset(&dt, 0, sizeof dt);
    vorn_get_datetime(&dt, n >= 90);
    switch (n % 10) {
    case 0: return dt.year;
    case 1: return dt.month;
    case 2: return dt.day;
    case 3: return dt.hour;
    case 4: return dt.minute;
    default: return dt.second;
    }
}

int zn_stat(lua_State *L) {
    int n = lua_gettop(L) == 0 ? 2 : zn_arg_int(L, 1);
    switch (n) {
    case 0: {
        int64_t bytes = (int64_t)pstate.draw_state.heap_count + pstate.code_charge;
        if (bytes > ZENTO_HEAP_SOFT_LIMIT) bytes = ZENTO_HEAP_SOFT_LIMIT;
        if (bytes < 0) bytes = 0;
        zn_push_raw(L, (int32_t)(bytes * 64));
        break;
    }
    case 1: zn_push_raw(L, cycles_2_frame_capacity(pstate.frame_cycles)); break;
    case 2: zn_push_raw(L, cycles_2_frame_capacity(app.api_cycles)); break;
    case 4: lua_pushstring(L, app.clipboard_text ? app.clipboard_text : ""); return 1;
    case 5: zn_push_int(L, 14); break;
    case 6: lua_pushlstring(L, pstate.run_param, strnlen(pstate.run_param, 1024)); return 1;
    case 7: zn_push_int(L, pstate.current_fps); break;
    case 8: zn_push_int(L, pstate.target_fps); break;
    case 9: zn_push_int(L, vorn_get_fps()); break;
    case 10: zn_push_int(L, pstate.fps_penalty); break;
    case 16:
    case 17:
    case 18:
    case 19: {
        int v = live_sfx_index(n - 16);
        if (v < 0) v = live_sfx_index(n - 12);
        zn_push_int(L, v);
        break;
    }
    case 20:
    case 21:
    case 22:
    case 23: {
        int c = n - 20;
        if (!vorn_get_zento_channel_sfx(c)) c = n - 16;
        zn_push_int(L, playing_note(c));
        break;
    }
    case 24:
        zn_push_int(L, vorn_music_is_playing() ? __atomic_load_n(&vorn_state.current_pattern, __ATOMIC_RELAXED) : 0);
        break;
    case 25:
        zn_push_int(L, vorn_music_is_playing() ? __atomic_load_n(&vorn_state.patterns_played, __ATOMIC_RELAXED) : 0);
        break;
    case 26: zn_push_int(L, vorn_get_zento_song_ticks()); break;
    case 32:
    case 33:
    case 34:
    case 35:
    case 36: zn_push_int(L, devkit_mouse_value(n)); break;
    case 80:
    case 81:
    case 82:
    case 83:
    case 84:
    case 85:
    case 90:
    case 91:
    case 92:
    case 93:
    case 94:
    case 95: zn_push_int(L, date_field(n)); break;
    default: zn_push_int(L, 0); break;
    }
    spend_cpu(16);
    return 1;
}
