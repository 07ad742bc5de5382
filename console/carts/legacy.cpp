// Carts of older format versions: the changes that make them play as they did.
#include "console/carts/legacy.h"

#include <stdio.h>
#include <string.h>

#include "console/carts/cart_types.h"
#include "console/shell/shell.h"

// Upgrades a loaded cart in place, in steps chosen by its stored version. Versions below 5 get
// music channels reordered, some note volumes lowered and, if the marker text is in the code, the
// old table helpers put in front. Versions up to 10, including those, may also lose an effect on
// silent notes. The version is stamped last, which keeps the steps from running again on the same
// cart.
const char *const legacy_api_marker = "print(\"zento early days\",98,34,7)";

// The table helpers of the first format, which kept counts inside the table.
const char *const legacy_api_block =
    "--------------------------------\n"
    "-- legacy 0.1.1 api injected\n"
    "--------------------------------\n"
    "function _validate(c) if (c._num == nil) then local i=0 while (c[i+1] ~= nil) do i=i+1 end "
    "c._num=i c._max=i c._min=i+1 c._ci=i end end\n"
    "function foreach(c,f) if (c == nil) then return end _validate(c) if (c._max == nil) then return end "
    "for i=1,c._max do if (c[i] ~= nil) then c._ci=i f(c[i]) end end end\n"
    "function all(c) if (c == nil) then return function() end end _validate(c) local i=0 "
    "return function() i=i+1 while (c[i] == nil and i < c._max) do i=i+1 end c._ci=i return c[i] end end\n"
    "function add(c,i) if (c == nil) then return end _validate(c) for j=c._min,c._max+1 do "
    "if (c[j] == nil) then c._max=max(c._max,j) c._min=j+1 c._num=c._num+1 c[j]=i return i end end end\n"
    "function count(c) if (c == nil) then return 0 end _validate(c) return c._num end\n"
    "function del(c,i) if (c == nil or i == nil) then return end _validate(c) "
    "if (c._ci == i) then c[c._ci]=nil c._min=min(c._min,c._ci) c._num=c._num-1 return end "
    "for j=1,c._max do if (c[j] == i) then c[j]=nil c._min=min(c._min,j) c._num=c._num-1 return end end "
    "while (c._max > 1 and c[c._max] == nil) do c._max=c._max-1 end end nd=0\n"
    "--------------------------------\n"
    "\n";

// Makes channel 0 the longest non-looping channel where the first non-looping one is shorter. With
// speed 8 on channel 0 and 16 on channel 1, the lengths are 256 and 512, so the two are swapped.
static void fix_pattern_lengths(zento_cart *cart) {
    for (int p = 0; p < ZENTO_PATTERN_COUNT; p++) {
        int len[4] = {0}, loops[4] = {0}, counts[4] = {0};
        int longest = 0, first_plain = -1;
        for (int t = 0; t < 4; t++) {
            int v = cart->music[p][t];
            // Values outside 0 to 63 name no sfx, so the channel stays uncounted and the array
            // below is never indexed out of range.
            if (v > 63 || v < 0) continue;
            counts[t] = 1;
            const zento_sfx &s = cart->sfx[v];
            // A speed below 1 counts as 1, so a used channel is at least 32 long.
            len[t] = 32 * (s.speed > 1 ? s.speed : 1);
            loops[t] = s.loop_end > s.loop_start;
            if (len[t] > longest) longest = len[t];
            if (!loops[t] && first_plain < 0) first_plain = len[t];
        }
        // Nothing to do when all channels loop, or when the first plain one is already as long as
        // any, looping ones included.
        if (first_plain < 0 || first_plain == longest) continue;
        if (counts[0] && !loops[0] && len[0] == longest) continue;
        for (int c = 1; c < 4; c++) {
            // If the longest channel loops and no plain one equals it, no candidate passes and the
            // pattern stays as it was.
            if (counts[c] && !loops[c] && len[c] == longest) {
                char msg[64];
                snprintf(msg, sizeof msg, "legacy: pat %d swap chan: %d %d", p, 0, c);
                zento_print(msg);
                int t = cart->music[p][0];
                cart->music[p][0] = cart->music[p][c];
                cart->music[p][c] = t;
                break;
            }
        }
    }
}

static void inject_api_block(zento_cart *cart) {
    if (!cart->code || !strstr(cart->code, legacy_api_marker)) return;
    size_t block = strlen(legacy_api_block);
    size_t code = strlen(cart->code);
    if (block + code >= ZENTO_CODE_BUFFER_SIZE) return;  // it would not fit: leave the code whole
    // The code moves up first because the block is then written where it stood. The ranges
    // overlap, hence memmove, and the extra byte carries the terminator along.
    memmove(cart->code + block, cart->code, code + 1);
    memcpy(cart->code, legacy_api_block, block);
    zento_print("legacy: 0.1.1 api injected");
}

void apply_legacy_changes(zento_cart *cart) {
    if (!cart) return;
    int v = cart->version;
    if (v < 5) {
        fix_pattern_lengths(cart);
        for (auto &s : cart->sfx)
            for (auto &n : s.notes)
                if (n.waveform == 6 && (n.volume == 6 || n.volume == 7)) n.volume = 5;
        inject_api_block(cart);
    }
    if (v <= 10) {
        // Counts uses of certain sfx settings: a mode of 2 or more, loop points from 64 up, or
        // custom notes. A single one anywhere exempts the whole cart from the change below.
        int later = 0;
        for (auto &s : cart->sfx) {
            later += s.mode >= 2;
            later += s.loop_start >= 64;
            later += s.loop_end >= 64;
            for (auto &n : s.notes) later += n.custom != 0;
        }
        if (!later)
            for (auto &s : cart->sfx)
                for (auto &n : s.notes)
                    if (n.effect == 1 && n.volume == 0) n.effect = 0;
    }
    cart->version = ZENTO_CART_VERSION;
}
