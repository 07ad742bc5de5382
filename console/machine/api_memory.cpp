// Cart API: memory calls and copies to and from cart files.
#include "console/machine/api_memory.h"

#include <stdio.h>
#include <string.h>

#include "console/carts/cart_types.h"
#include "console/carts/cstore.h"
#include "console/machine/api.h"
#include "console/machine/cpu.h"
#include "console/machine/machine.h"
#include "console/machine/memory_map.h"
#include "console/shell/shell.h"
#include "framework/vorn.h"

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
int stop_on_recorded_error(lua_State *L, int results) {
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
    spend_cpu(len + 1);
    zento_memcpy(&pstate, pstate.live_cart, zn_arg_int(L, 1), zn_arg_int(L, 2), len);
    return stop_on_recorded_error(L, 0);
}

int zn_memset(lua_State *L) {
    int len = zn_arg_int(L, 3);
    spend_cpu((len + 1) / 2);
    zento_memset(&pstate, pstate.live_cart, zn_arg_int(L, 1), zn_arg_int(L, 2), len);
    return stop_on_recorded_error(L, 0);
}

// The cstore/ path for a name a cart passed, or false when the name could
// reach outside that folder. A cart names files in cstore/ only.
static bool cart_file_path(const char *name, size_t len, char *out, size_t size, const char *who) {
    bool whole = zento_whole_name(name, len) != nullptr;
    if (name[0] == '/') name++;
    if (!whole || !zento_cart_file_name_ok(name) || !zento_prefix_with_cstore_path(name, "", out)) {
        vorn_debugf("%s: refused file name: %s\n", who, name);
        char text[256];
        snprintf(text, sizeof text, "%s: bad file name", who);
        show_message(text, 2000);
        if (size) out[0] = 0;
        return false;
    }
    return true;
}

static bool file_opens(const char *path) {
    FILE *f = vorn_fopen_regular(path, "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

// The range of reload and cstore (the whole cart data when it is not given),
// charged per byte up to 4 KiB; answers the argument count.
static int take_cart_range(lua_State *L, int *dst, int *src, int *len, int per_byte) {
    int top = lua_gettop(L);
    *dst = 0;
    *src = 0;
    *len = 0x4300;
    if (top >= 3) {
        *dst = zn_arg_int(L, 1);
        *src = zn_arg_int(L, 2);
        *len = zn_arg_int(L, 3);
        spend_cpu((*len < 4096 ? *len : 4096) * per_byte);
    } else {
        spend_cpu(4096 * per_byte);
    }
    return top;
}

int zn_reload(lua_State *L) {
    int dst, src, len;
    int top = take_cart_range(L, &dst, &src, &len, 8);
    if (top != 4) {
        zento_reload(&pstate, pstate.live_cart, dst, src, len);
        zn_push_int(L, len);
        return stop_on_recorded_error(L, 1);
    }
    size_t name_len = 0;
    const char *name = lua_tolstring(L, 4, &name_len);
    if (!name || strncmp(name, "__", 2) == 0) {
        zn_push_int(L, 0);
        return stop_on_recorded_error(L, 1);
    }
    char path[ZENTO_PATH_LEN];
    const char *hash = zento_whole_name(name, name_len) ? get_embedded_cart_hash_for_filename(name) : nullptr;
    if (hash) {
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
    zn_push_int(L, reload_cart_partial(path, dst, src, len) == 0 ? len : 0);
    return stop_on_recorded_error(L, 1);
}

int zn_cstore(lua_State *L) {
    int dst, src, len;
    int top = take_cart_range(L, &dst, &src, &len, 64);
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
            snprintf(path, sizeof path, "%s", get_sandboxed_cstore_filename(hash));
        } else if (!cart_file_path(name, name_len, path, sizeof path, "cstore")) {
            zn_push_int(L, 0);
            return stop_on_recorded_error(L, 1);
        }
    } else {
        snprintf(path, sizeof path, "%s", get_sandboxed_cstore_filename(pstate.cart_hash));
        also_rom = 1;
    }
    if (!path[0]) {
        zn_push_int(L, 0);
        return stop_on_recorded_error(L, 1);
    }
    vorn_debugf("zn_cstore: storing %d bytes as: %s\n", len, path);
    zn_push_int(L, cstore_cart_partial(path, dst, src, len, also_rom) == 0 ? len : 0);
    return stop_on_recorded_error(L, 1);
}
