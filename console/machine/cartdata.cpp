// Cart save data: the id checks and the 520-byte file.
#include "console/machine/cartdata.h"

#include <cstdio>
#include <cstring>

#include "console/machine/machine.h"
#include "framework/vorn.h"

int is_legal_cart_label_char(int c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

static bool cart_running() { return pstate.machine_mode == ZENTO_MODE_RUNNING && pstate.cart_program_running; }

static bool cdata_file_name(char *out, size_t size) {
    return snprintf(out, size, "%s%s.znd.txt", pstate.cdata_path, pstate.cart_data_id) < (int)size;
}

static int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int load_cdata(const char *id) { return load_cdata_n(id, id ? strlen(id) : 0); }

// A script string may hold NUL bytes: each is a character of the id, and a
// bad one, so that no id is cut short where C would read it.
int load_cdata_n(const char *id, size_t len) {
    if (!id) return 3;
    if (!cart_running()) return 1;
    if (pstate.cart_data_id[0]) {
        zento_runtime_error("cartdata() can only be called once");
        return 2;
    }
    if (len == 0 || len > ZENTO_CDATA_ID_MAX) {
        zento_runtime_error("cart data id too long");
        return 2;
    }
    for (size_t i = 0; i < len; i++) {
        if (!is_legal_cart_label_char((unsigned char)id[i])) {
            zento_runtime_error("cart data id: bad char");
            return 2;
        }
    }

    memcpy(pstate.cart_data_id, id, len + 1);
    memset(pstate.save_data, 0, sizeof pstate.save_data);

    char path[ZENTO_PATH_LEN + 80];
    if (!cdata_file_name(path, sizeof path)) return 1;
    vorn_file *f = vorn_fopen(path, "rb");
    if (!f) return 1;
    unsigned char raw[1024];
    int n = vorn_fread(raw, 1, sizeof raw, f);
    vorn_fclose(f);

    // Only the hex digits count, so blanks, line breaks and upper case do not
    // matter; value i is digit group i.
    char digits[512];
    int count = 0;
    for (int i = 0; i < n && count < 512; i++)
        if (hex_value(raw[i]) >= 0) digits[count++] = (char)raw[i];
    for (int v = 0; v < ZENTO_CDATA_VALUES && v * 8 < count; v++) {
        uint32_t w = 0;
        for (int k = v * 8; k < v * 8 + 8 && k < count; k++) w = (w << 4) | (uint32_t)hex_value(digits[k]);
        pstate.save_data[v] = (int)w;
    }
    return 0;
}

void zento_format_cdata(const int *values, char *out) {
    char *p = out;
    for (int line = 0; line < 8; line++) {
        for (int i = 0; i < 8; i++) p += snprintf(p, 9, "%08x", (uint32_t)values[line * 8 + i]);
        *p++ = '\n';
    }
    *p = 0;
}

int save_cdata() {
    pstate.save_data_dirty = 0;
    size_t id_len = strnlen(pstate.cart_data_id, sizeof pstate.cart_data_id);
    if (!cart_running() || id_len == 0 || id_len > ZENTO_CDATA_ID_MAX) return 0;

    char path[ZENTO_PATH_LEN + 80], tmp[ZENTO_PATH_LEN + 90];
    if (!cdata_file_name(path, sizeof path)) return 1;

    char text[ZENTO_CDATA_FILE_BYTES + 1];
    zento_format_cdata(pstate.save_data, text);

    // Written beside the file and renamed over it, so a crash never leaves
    // half a file.
    vorn_file *f = vorn_fopen_beside(path, "wb", tmp, sizeof tmp);
    if (!f) return 1;
    int written = vorn_fwrite(text, 1, ZENTO_CDATA_FILE_BYTES, f);
    return vorn_fclose_beside(f, tmp, path, written == ZENTO_CDATA_FILE_BYTES);
}
