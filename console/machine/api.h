#pragma once
// The cart API: every native function that add_c_functions registers as a
// script global. Arguments are read by position as raw 16.16 values (missing
// or non-numeric reads 0); integer results are pushed shifted left by 16.
#include <stdint.h>

#include "engine/lua.h"

// The cart API by kind; the system and graphics functions are declared below.
#include "console/machine/api_input.h"
#include "console/machine/api_maths.h"
#include "console/machine/api_memory.h"
#include "console/machine/api_savedata.h"
#include "console/machine/api_sound.h"

// ---- argument and result helpers shared by the binding files --------------
// Raw 16.16 value of argument i, 0 when missing or not a number.
static inline int32_t zn_arg_raw(lua_State *L, int i) { return (int32_t)lua_tonumberx(L, i, nullptr); }
// Integer part of argument i (arithmetic shift of the raw value).
static inline int zn_arg_int(lua_State *L, int i) { return (int)(zn_arg_raw(L, i) >> 16); }
// Pushes an integer as a script number (shifted left by 16, wrapping).
static inline void zn_push_int(lua_State *L, int v) { lua_pushnumber(L, (lua_Number)(int32_t)((uint32_t)v << 16)); }
static inline void zn_push_raw(lua_State *L, int32_t raw) { lua_pushnumber(L, (lua_Number)raw); }
static inline int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- registry --------------------------------------------------------------
#define ZENTO_API_COUNT 110
struct zento_api_entry {
    const char *name;
    lua_CFunction func;
};
// The globals in their registration order.
extern const zento_api_entry zento_api_table[ZENTO_API_COUNT];
void add_c_functions(lua_State *L);

// ---- system functions ------------------------------------------------------
int zn_flip(lua_State *L);
int zn_yield(lua_State *L);
int zn_coresume(lua_State *L);
int zn_time(lua_State *L);
int zn_stat(lua_State *L);
int zn_stop(lua_State *L);
int zn_reboot(lua_State *L);
int zn_shutdown(lua_State *L);
int zn_printh(lua_State *L);
int zn_login(lua_State *L);
int zn_logout(lua_State *L);
int zn_bbsreq(lua_State *L);
int zn_scoresub(lua_State *L);
int zn_extcmd(lua_State *L);
int zn_menuitem(lua_State *L);
int zn_get_menu_item_selected(lua_State *L);
int zn_paused(lua_State *L);
int zn_holdframe(lua_State *L);
int zn_update_buttons(lua_State *L);
int zn_update_frame_rate(lua_State *L);
int zn_set_mainloop_exists(lua_State *L);
int zn_set_fps(lua_State *L);
int zn_mark_cpu(lua_State *L);
int zn_set_paused(lua_State *L);

// ---- graphics --------------------------------------------------------------
int zn_camera(lua_State *L);
int zn_clip(lua_State *L);
int zn_cls(lua_State *L);
int zn_pset(lua_State *L);
int zn_pget(lua_State *L);
int zn_color(lua_State *L);
int zn_print(lua_State *L);
int zn_cursor(lua_State *L);
int zn_spr(lua_State *L);
int zn_sspr(lua_State *L);
int zn_rect(lua_State *L);
int zn_rectfill(lua_State *L);
int zn_circ(lua_State *L);
int zn_circfill(lua_State *L);
int zn_line(lua_State *L);
int zn_pal(lua_State *L);
int zn_palt(lua_State *L);
int zn_fillp(lua_State *L);
int zn_mapdraw(lua_State *L);
int zn_mget(lua_State *L);
int zn_mset(lua_State *L);
int zn_fget(lua_State *L);
int zn_fset(lua_State *L);
int zn_sget(lua_State *L);
int zn_sset(lua_State *L);

// ---- console commands (the shell's command file defines them) -------------
int zn_folder(lua_State *L);
int zn_ls(lua_State *L);
int zn_cd(lua_State *L);
int zn_mkdir(lua_State *L);
int zn_install_demos(lua_State *L);
int zn_install_games(lua_State *L);
int zn_keyconfig(lua_State *L);
int zn_kurio(lua_State *L);
int zn_load(lua_State *L);
int zn_save(lua_State *L);
int zn_run(lua_State *L);
int zn_info(lua_State *L);
int zn_export(lua_State *L);
int zn_import(lua_State *L);
int zn_help(lua_State *L);
