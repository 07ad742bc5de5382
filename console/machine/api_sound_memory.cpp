// Cart API: sound, memory, cart-file copies, maths and bits, number and text
// conversion, buttons and save data. Thin layers over the machine's cores.
#include <stdio.h>
#include <string.h>

#include "console/carts/cart_types.h"
#include "console/carts/cstore.h"
#include "console/machine/api.h"
#include "console/machine/cartdata.h"
#include "console/machine/cpu.h"
#include "console/machine/machine.h"
#include "console/machine/memory_map.h"
#include "console/shell/shell.h"
#include "engine/lnumber.h"
#include "framework/vorn.h"
#include "sound/sound.h"

// Expects lo <= hi. The callers use it to turn cart-supplied numbers into valid array indices.
static inline int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- sound -------------------------------------------------------------------

int zn_sfx(lua_State *L) {
  int top = lua_gettop(L);
  zento_cart *cart = pstate.live_cart;
  if (top == 0 || !cart) return 0;
  int n = zn_arg_int(L, 1);
  // An omitted channel becomes -1, which differs from an explicit 0.
  int channel = top >= 2 ? zn_arg_int(L, 2) : -1;
  if (channel < -2 || channel > 3) return 0;
  int offset = zn_arg_int(L, 3);
  int length = zn_arg_int(L, 4);
  // A null effect with the given channel is the stop request; it returns before the CPU charge at
  // the end, as do the other special cases.
  if (n == -1) {
    vorn_play_sfx_ex(nullptr, 0, 0, cart, channel);
    return 0;
  }
  if (n == -2) {
    if (channel >= 0) vorn_release_looping_zento_channel(channel);
    return 0;
  }
  if (channel == -2) {
    // The bounds test guards the array access. Clamping instead would let a bad number stop effect
    // 0 or the last one.
    if (n >= 0 && n < ZENTO_SFX_COUNT) vorn_stop_sfx(&cart->sfx[n]);
    return 0;
  }
  zento_sfx *sfx = &cart->sfx[clampi(n, 0, ZENTO_SFX_COUNT - 1)];
  vorn_stop_sfx(sfx);
  // Only the offset is clamped, to notes 0..31; length is passed on as the cart gave it.
  vorn_play_sfx_ex(sfx, clampi(offset, 0, 31), length, cart, channel);
  spend_cpu(16);
  return 0;
}

int zn_music(lua_State *L) {
  int n = zn_arg_int(L, 1);
  int fade = zn_arg_int(L, 2);
  int mask = zn_arg_int(L, 3);
  // Stopping leaves music_mask as it was, and works without a live cart. Starting a song needs
  // one.
  if (n == -1) {
    cmusic_stop(nullptr, fade);
  } else if (pstate.live_cart) {
    vorn_play_zento_song(pstate.live_cart, clampi(n, 0, ZENTO_PATTERN_COUNT - 1), fade);
    __atomic_store_n(&pstate.music_mask, mask, __ATOMIC_RELAXED); // read by the audio thread
  }
  spend_cpu(16);
  return 0;
}

// ---- memory --------------------------------------------------------------------

int zn_peek(lua_State *L) {
  if (lua_gettop(L) == 1) refund_cpu(-2);
  zn_push_int(L, zento_peek(&pstate, pstate.live_cart, zn_arg_int(L, 1)));
  return 1;
}

// A call that recorded a runtime error stops the cart there: the report
// comes at the start of the next pass, and nothing after the call may run
// (and save) in between. Inside a coroutine the yield reaches its resumer
// first, whose coresume stops in turn (zn_coresume).
static int stop_on_recorded_error(lua_State *L, int results) {
  // The yield hands over no values, so anything the caller pushed as a result is not delivered.
  if (pstate.pending_command == ZENTO_CMD_ERROR) return lua_yield(L, 0);
  return results;
}

int zn_poke(lua_State *L) {
  if (lua_gettop(L) == 2) refund_cpu(-3);
  zento_poke(&pstate, pstate.live_cart, zn_arg_int(L, 1), zn_arg_int(L, 2));
  return stop_on_recorded_error(L, 0);
}

// memcpy, memset, reload and cstore write through zento_poke byte by byte, so
// a bad address records the same error as poke does.
int zn_memcpy(lua_State *L) {
  int len = zn_arg_int(L, 3);
  // The cost is one unit per byte plus one, taken before the copy starts.
  spend_cpu(len + 1);
  zento_memcpy(&pstate, pstate.live_cart, zn_arg_int(L, 1), zn_arg_int(L, 2), len);
  return stop_on_recorded_error(L, 0);
}

int zn_memset(lua_State *L) {
  int len = zn_arg_int(L, 3);
  // Half the rate of memcpy, rounded up: 5 bytes cost 3 units.
  spend_cpu((len + 1) / 2);
  zento_memset(&pstate, pstate.live_cart, zn_arg_int(L, 1), zn_arg_int(L, 2), len);
  return stop_on_recorded_error(L, 0);
}

// The cstore/ path for a name a cart passed, or false when the name could
// reach outside that folder. A cart names files in cstore/ only.
static bool cart_file_path(const char *name, size_t len, char *out, size_t size, const char *who) {
  // This runs before the slash is skipped, because len counts from the original start of the name.
  bool whole = zento_whole_name(name, len) != nullptr;
  // One leading slash is dropped, so "/a" and "a" name the same file. Any further slash is left
  // for the name check.
  if (name[0] == '/') name++;
  // The order matters: the path is built in out only after both name checks have passed.
  if (!whole || !zento_cart_file_name_ok(name) || !zento_prefix_with_cstore_path(name, "", out)) {
    vorn_debugf("%s: refused file name: %s\n", who, name);
    char text[256];
    snprintf(text, sizeof text, "%s: bad file name", who);
    show_message(text, 2000);
    // Emptying the buffer leaves no partly built path for a caller to use.
    if (size) out[0] = 0;
    return false;
  }
  return true;
}

// Tests by opening and closing again, so the answer holds only for that moment and no handle is
// kept.
static bool file_opens(const char *path) {
  FILE *f = vorn_fopen_regular(path, "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

int zn_reload(lua_State *L) {
  int top = lua_gettop(L);
  int dst = 0, src = 0, len = 0x4300;
  // The range counts only when all three numbers are there; with one or two arguments the defaults
  // for the whole cart data stay in force.
  if (top >= 3) {
    dst = zn_arg_int(L, 1);
    src = zn_arg_int(L, 2);
    len = zn_arg_int(L, 3);
    // The charge stops growing at 4096 bytes: 100 bytes cost 800 units, and 0x4300 bytes cost
    // 32768, the same as the default range below.
    spend_cpu((len < 4096 ? len : 4096) * 8);
  } else {
    spend_cpu(32768);
  }
  if (top != 4) {
    zento_reload(&pstate, pstate.live_cart, dst, src, len);
    zn_push_int(L, len);
    return stop_on_recorded_error(L, 1);
  }
  size_t name_len = 0;
  const char *name = lua_tolstring(L, 4, &name_len);
  // lua_tolstring gives null for values that are neither string nor number. Those, and names
  // starting with two underscores, answer 0 bytes.
  if (!name || strncmp(name, "__", 2) == 0) {
    zn_push_int(L, 0);
    return stop_on_recorded_error(L, 1);
  }
  char path[ZENTO_PATH_LEN];
  // Embedded carts are looked up first. Only a name that is not one of them goes through
  // cart_file_path and its checks.
  const char *hash = zento_whole_name(name, name_len) ? get_embedded_cart_hash_for_filename(name) : nullptr;
  if (hash) {
    // This is the path zn_cstore writes for the same hash, so data a cart stored earlier wins over
    // the embedded original.
    snprintf(path, sizeof path, "%s", get_sandboxed_cstore_filename(hash));
    if (!file_opens(path)) {
      vorn_debugf("sandboxed_cstore file not found: %s\n", path);
      vorn_debugf("  --> using internal file: %s\n", name);
      snprintf(path, sizeof path, "%s", name);
    }
  } else if (!cart_file_path(name, name_len, path, sizeof path, "reload")) {
    zn_push_int(L, 0);
    return stop_on_recorded_error(L, 1);
  }
  vorn_debugf("  reload()ing %d bytes from: %s\n", len, path);
  // The cart gets the byte count on success and 0 on failure, so a zero-length request looks the
  // same as a failed one.
  zn_push_int(L, reload_cart_partial(path, dst, src, len) == 0 ? len : 0);
  return stop_on_recorded_error(L, 1);
}

int zn_cstore(lua_State *L) {
  int top = lua_gettop(L);
  int dst = 0, src = 0, len = 0x4300;
  if (top >= 3) {
    dst = zn_arg_int(L, 1);
    src = zn_arg_int(L, 2);
    len = zn_arg_int(L, 3);
    spend_cpu((len < 4096 ? len : 4096) * 64);
  } else {
    // This is 4096 * 64, the most the branch above can charge.
    spend_cpu(262144);
  }
  char path[ZENTO_PATH_LEN];
  int also_rom = 0;
  if (top >= 4) {
    size_t name_len = 0;
    const char *name = lua_tolstring(L, 4, &name_len);
    if (!name || name_len > 511 || strncmp(name, "__", 2) == 0) {
      zn_push_int(L, 0);
      return stop_on_recorded_error(L, 1);
    }
    const char *hash = zento_whole_name(name, name_len) ? get_embedded_cart_hash_for_filename(name) : nullptr;
    if (hash) {
      // Unlike zn_reload, there is no fallback to the embedded name: a store goes to the sandboxed
      // file whether or not it exists yet.
      snprintf(path, sizeof path, "%s", get_sandboxed_cstore_filename(hash));
    } else if (!cart_file_path(name, name_len, path, sizeof path, "cstore")) {
      zn_push_int(L, 0);
      return stop_on_recorded_error(L, 1);
    }
  } else {
    snprintf(path, sizeof path, "%s", get_sandboxed_cstore_filename(pstate.cart_hash));
    // Set only when no file name was given, so a store to a named file leaves this flag at 0.
    also_rom = 1;
  }
  // An empty path means there is nowhere to store, so the call answers 0 before touching any file.
  if (!path[0]) {
    zn_push_int(L, 0);
    return stop_on_recorded_error(L, 1);
  }
  vorn_debugf("zn_cstore: storing %d bytes as: %s\n", len, path);
  zn_push_int(L, cstore_cart_partial(path, dst, src, len, also_rom) == 0 ? len : 0);
  return stop_on_recorded_error(L, 1);
}

// ---- random numbers ----------------------------------------------------------------

int zn_rnd(lua_State *L) {
  uint32_t x = lua_gettop(L) == 0 ? 0x10000u : (uint32_t)zn_arg_raw(L, 1);
  spend_cpu(4);
  zn_push_raw(L, (int32_t)zento_random(x));
  return 1;
}

int zn_srand(lua_State *L) {
  // The mask keeps 31 bits, so raw 0x80000001 and 0x00000001 seed alike.
  zento_srand((uint32_t)zn_arg_raw(L, 1) & 0x7fffffffu);
  return 0;
}

// ---- maths -------------------------------------------------------------------------

int zn_flr(lua_State *L) {
  if (lua_gettop(L) == 1) refund_cpu(-2);
  // The mask works on the two's complement bits, so -0.25 (raw 0xffffc000) becomes 0xffff0000,
  // which is -1.0, and 2.75 becomes 2.0.
  zn_push_raw(L, (int32_t)((uint32_t)zn_arg_raw(L, 1) & ~0xffffu));
  return 1;
}

int zn_abs(lua_State *L) {
  int32_t x = zn_arg_raw(L, 1);
  // Unsigned subtraction is defined for every input; raw 0x80000000 maps to itself and so stays
  // negative.
  zn_push_raw(L, x < 0 ? (int32_t)(0u - (uint32_t)x) : x);
  return 1;
}

int zn_sgn(lua_State *L) {
  zn_push_raw(L, zn_arg_raw(L, 1) < 0 ? -0x10000 : 0x10000);
  return 1;
}

int zn_min(lua_State *L) {
  int32_t a = zn_arg_raw(L, 1), b = zn_arg_raw(L, 2);
  zn_push_raw(L, a < b ? a : b);
  return 1;
}

int zn_max(lua_State *L) {
  int32_t a = zn_arg_raw(L, 1), b = zn_arg_raw(L, 2);
  zn_push_raw(L, a > b ? a : b);
  return 1;
}

int zn_mid(lua_State *L) {
  int32_t a = zn_arg_raw(L, 1), b = zn_arg_raw(L, 2), c = zn_arg_raw(L, 3);
  // After the swap only c's place is open. For 4, 9, 2 there is no swap, c = 2 is below a, and the
  // answer is a = 4.
  if (a > b) { int32_t t = a; a = b; b = t; }
  // now a <= b: the median is b clamped to [a, c] when c is below b
  int32_t m = c < b ? (c > a ? c : a) : b;
  zn_push_raw(L, m);
  return 1;
}

int zn_cos(lua_State *L) {
  zn_push_raw(L, fcos(zn_arg_raw(L, 1)));
  return 1;
}

int zn_sin(lua_State *L) {
  zn_push_raw(L, fsin(zn_arg_raw(L, 1)));
  return 1;
}

int zn_atan2(lua_State *L) {
  zn_push_raw(L, fatan2(zn_arg_raw(L, 1), zn_arg_raw(L, 2)));
  return 1;
}

int zn_sqrt(lua_State *L) {
  spend_cpu(16);
  zn_push_raw(L, fsqrt(zn_arg_raw(L, 1)));
  return 1;
}

// ---- bits ----------------------------------------------------------------------------

static inline uint32_t uarg(lua_State *L, int i) { return (uint32_t)zn_arg_raw(L, i); }

// The adjustment depends on the argument count alone, so it can run before the operands are read.
static inline void binary_refund(lua_State *L) {
  if (lua_gettop(L) == 2) refund_cpu(-3);
}

int zn_band(lua_State *L) {
  binary_refund(L);
  zn_push_raw(L, (int32_t)(uarg(L, 1) & uarg(L, 2)));
  return 1;
}

int zn_bor(lua_State *L) {
  binary_refund(L);
  zn_push_raw(L, (int32_t)(uarg(L, 1) | uarg(L, 2)));
  return 1;
}

int zn_bxor(lua_State *L) {
  binary_refund(L);
  zn_push_raw(L, (int32_t)(uarg(L, 1) ^ uarg(L, 2)));
  return 1;
}

int zn_bnot(lua_State *L) {
  if (lua_gettop(L) == 1) refund_cpu(-2);
  zn_push_raw(L, (int32_t)~uarg(L, 1));
  return 1;
}

// Shifts by 32 or more give 0; a negative count shifts by its low five bits.
int zn_shl(lua_State *L) {
  binary_refund(L);
  int n = zn_arg_int(L, 2);
  uint32_t x = uarg(L, 1);
  // The mask keeps the count within 0..31, as C++ leaves wider or negative shifts undefined. A
  // count of -1 therefore shifts by 31.
  zn_push_raw(L, n < 32 ? (int32_t)(x << (n & 31)) : 0);
  return 1;
}

int zn_shr(lua_State *L) {
  binary_refund(L);
  int n = zn_arg_int(L, 2);
  int32_t x = zn_arg_raw(L, 1);
  // The signed shift keeps the sign: -2.0 by 1 gives -1.0. The cut-off at 32 gives 0 for negative
  // values too, not -1/65536.
  zn_push_raw(L, n < 32 ? (x >> (n & 31)) : 0);
  return 1;
}

// ---- numbers and text ------------------------------------------------------------

int zn_tonum(lua_State *L) {
  switch (lua_type(L, 1)) {
  case LUA_TNUMBER:
    lua_pushvalue(L, 1);
    return 1;
  case LUA_TSTRING: {
    size_t len = 0;
    const char *s = lua_tolstring(L, 1, &len);
    lua_Number v = 0;
    // Returning no value, not 0, lets a cart tell unreadable text from a real zero.
    if (!luaO_str2d(s, len, &v)) return 0;
    // A leading minus that the hex and binary readers ignore still counts.
    if (s[0] == '-' && v >= 0) v = (lua_Number)(0u - (uint32_t)v);
    // The v >= 0 test keeps decimal text, already negative after parsing, from being negated
    // twice.
    zn_push_raw(L, v);
    return 1;
  }
  default: return 0;
  }
}

int zn_tostr(lua_State *L) {
  int t = lua_type(L, 1);
  switch (t) {
  case LUA_TSTRING:
    lua_pushvalue(L, 1);
    return 1;
  case LUA_TNUMBER: {
    char text[32];
    uint32_t raw = (uint32_t)zn_arg_raw(L, 1);
    // Any true second argument selects hex, with four digits on each side of the point: 1.5 gives
    // 0x0001.8000.
    if (lua_toboolean(L, 2)) {
      snprintf(text, sizeof text, "0x%04x.%04x", raw >> 16, raw & 0xffff);
      lua_pushstring(L, text);
    } else if ((raw & 0xffff) == 0) {
      // whole numbers, the common case in carts that build names: digits only
      int32_t v = (int32_t)raw >> 16;
      // Working on the magnitude keeps each remainder within 0..9; -32768 gives 32768, which fits.
      uint32_t m = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
      char *end = text + sizeof text, *p = end;
      // The loop body runs before the test so that 0 still yields one digit. For -12 it writes 2,
      // then 1, and the sign goes in front last.
      do {
        *--p = (char)('0' + m % 10);
        m /= 10;
      } while (m);
      if (v < 0) *--p = '-';
      lua_pushlstring(L, p, (size_t)(end - p));
    } else {
      int n = zento_fixed_to_string(text, (lua_Number)raw);
      lua_pushlstring(L, text, (size_t)n);
    }
    return 1;
  }
  case LUA_TBOOLEAN:
    lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false");
    return 1;
  default:
    // lua_type reports a missing argument as LUA_TNONE, which is mapped to nil so that the text
    // reads "[nil]".
    lua_pushfstring(L, "[%s]", lua_typename(L, t == LUA_TNONE ? LUA_TNIL : t));
    return 1;
  }
}

// ---- buttons -----------------------------------------------------------------------

static int buttons(lua_State *L, int (*state)[ZENTO_NUM_BUTTONS]) {
  int top = lua_gettop(L);
  if (top == 0) {
    int bits = 0;
    for (int p = 0; p < 2; p++)
      for (int i = 0; i < ZENTO_NUM_BUTTONS; i++)
        if (state[p][i]) bits |= 1 << (p * 8 + i);
    zn_push_int(L, bits);
    return 1;
  }
  spend_cpu(4);
  // A bad button number is clamped to the nearest valid one, whereas a bad player number answers
  // false.
  int i = clampi(zn_arg_int(L, 1), 0, ZENTO_NUM_BUTTONS - 1);
  int p = top >= 2 ? zn_arg_int(L, 2) : 0;
  lua_pushboolean(L, p >= 0 && p < ZENTO_NUM_PLAYERS && state[p][i] != 0);
  return 1;
}

int zn_btn(lua_State *L) { return buttons(L, pstate.button_state.held); }

int zn_btnp(lua_State *L) { return buttons(L, pstate.button_state.pressed); }

// ---- save data ---------------------------------------------------------------------

int zn_cartdata(lua_State *L) {
  int t = lua_type(L, 1);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) return 0;
  size_t len = 0;
  const char *id = lua_tolstring(L, 1, &len);
  // The cart sees true when the load returns 0, unless an error is pending, in which case the next
  // line yields instead.
  lua_pushboolean(L, load_cdata_n(id, len) == 0);
  return stop_on_recorded_error(L, 1);
}

// A cart from the cart server's cache has its save data without cartdata().
static bool save_data_open() {
  return pstate.cart_data_id[0] || (pstate.published_id[0] && pstate.cart_program_running);
}

int zn_dget(lua_State *L) {
  // The check comes before the index is even read, so an unopened save raises the error for any
  // index.
  if (!save_data_open()) {
    zento_runtime_error("** dget called before cartdata()");
    return lua_yield(L, 0);
  }
  int i = zn_arg_int(L, 1);
  zn_push_raw(L, i >= 0 && i < ZENTO_CDATA_VALUES ? pstate.save_data[i] : 0);
  return 1;
}

int zn_dset(lua_State *L) {
  if (!save_data_open()) {
    zento_runtime_error("** dset called before cartdata()");
    return lua_yield(L, 0);
  }
  int i = zn_arg_int(L, 1);
  // An out-of-range index leaves both the slots and the dirty flag untouched, and the cart gets no
  // error.
  if (i < 0 || i >= ZENTO_CDATA_VALUES) return 0;
  pstate.save_data[i] = zn_arg_raw(L, 2);
  pstate.save_data_dirty = 1;
  return 0;
}
