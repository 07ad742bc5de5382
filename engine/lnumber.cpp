// Script numbers: 16.16 fixed point on the raw 32 bits. Adds and subtracts wrap in
// uint32; products and quotients go through 64 bits and keep the low 32.
#include "engine/lnumber.h"

#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include "engine/lobject.h"
#include "engine/lua.h"

zento_cycles_fn zento_spend_cpu_hook = nullptr;

static inline void charge(int n) {
    if (zento_spend_cpu_hook) zento_spend_cpu_hook(n);
}

static inline lua_Number low32(int64_t v) { return (lua_Number)(uint32_t)(uint64_t)v; }

lua_Number zn_fmul(lua_Number a, lua_Number b) { return low32(((int64_t)a * (int64_t)b) >> 16); }

lua_Number zn_fdiv(lua_Number a, lua_Number b) {
    if (b == 0) return a < 0 ? (lua_Number)0x80000001 : 0x7FFFFFFF;
    return low32(((int64_t)a * 65536) / b);
}

lua_Number zn_fmod(lua_Number a, lua_Number b) {
    if (b == 0) return a;
    // |b| as a 32-bit value: the magnitude of -32768.0 stays raw 0x80000000.
    int32_t m = b < 0 ? (int32_t)(0u - (uint32_t)b) : b;
    if (a >= 0) return a % m;
    int32_t na = (int32_t)(0u - (uint32_t)a);  // wraps for -32768.0, as the rule states
    int32_t r = na % m;
    int32_t t = (int32_t)((uint32_t)m - (uint32_t)r);
    return t % m;
}

// The framework's saturating divide, used by power for its reciprocal.
static lua_Number sat_div(lua_Number a, lua_Number b) {
    if (b == 0) return a >= 0 ? 0x7FFFFFFF : (lua_Number)0x80000001;
    int64_t q = ((int64_t)a * 65536) / b;
    if (q > 0x7FFFFFFF) return 0x7FFFFFFF;
    if (q < -0x7FFFFFFF) return -0x7FFFFFFF;
    return (lua_Number)q;
}

// (x << 16) / d in 64 bits, truncated, low 32 bits; a zero divisor answers by the sign of x.
static lua_Number half_step(lua_Number x, lua_Number d) {
    if (d == 0) return x < 0 ? (lua_Number)0x80000001 : 0x7FFFFFFF;
    return low32(((int64_t)x * 65536) / d);
}

lua_Number fsqrt(lua_Number a) {
    if (a == 0) return 0;
    if (a > 0x7FF8FFFF) return 0xB50000;
    int invert = 0;
    if (a <= 0xFFFF) {
        a = low32(((int64_t)1 << 32) / a);
        invert = 1;
    }
    lua_Number g = 0;
    while (zn_fmul(g, g) <= a) g = (lua_Number)((uint32_t)g + 0x10000u);
    g = (lua_Number)((uint32_t)g - 0x10000u);
    lua_Number r = (lua_Number)((uint32_t)a - (uint32_t)zn_fmul(g, g));
    lua_Number d = half_step(r, (lua_Number)((uint32_t)g * 2u));
    lua_Number t = (lua_Number)((uint32_t)g + (uint32_t)d);
    lua_Number s = zn_fmul(d, d);
    lua_Number e = half_step(s, (lua_Number)((uint32_t)t * 2u));
    lua_Number y = (lua_Number)((uint32_t)t - (uint32_t)e);
    if (invert) y = (y == 0) ? 0x7FFFFFFF : low32(((int64_t)1 << 32) / y);
    charge(8);
    return y;
}

lua_Number zn_fpow(lua_Number a, lua_Number b) {
    if (b == 0) return 0x10000;
    if (b < 0) {
        a = sat_div(0x10000, a);
        b = (lua_Number)(0u - (uint32_t)b);
    }
    lua_Number w = (lua_Number)((uint32_t)b & 0xFFFF0000u);
    lua_Number f = (lua_Number)((uint32_t)b - (uint32_t)w);
    lua_Number result = 0x10000;
    if (w >= 0x10000) {
        lua_Number x = a;
        while (w >= 0x10000) {
            if (w & 0x10000) result = zn_fmul(result, x);
            x = zn_fmul(x, x);
            w >>= 1;
        }
    }
    if (f > 0) {
        do {
            while (f < 0x10000) {
                a = fsqrt(a);
                f += f;
            }
            result = zn_fmul(result, a);
            f -= 0x10000;
        } while (f != 0);
    }
    charge(8);
    return result;
}

lua_Number zn_fpow_0110(lua_Number a, lua_Number b) {
    int n = (int16_t)((uint32_t)b >> 16);
    if (n > 256) n = 256;
    if (n == 0) return 0x10000;
    if (n < 0) return 0;
    lua_Number r = a;
    for (int i = 1; i < n; i++) r = zn_fmul(r, a);
    charge(2 * n - 2);
    return r;
}

// ---- Number to text ----

// |raw| / 65536 with `digits` decimals, rounded exactly as glibc's printf rounds (to
// nearest, ties to even), in the C locale. Returns the length.
static int format_fixed(char *out, lua_Number raw, int digits) {
    static const uint64_t pow10[] = {1, 10, 100, 1000, 10000, 100000};
    uint64_t m = raw < 0 ? (uint64_t)(0u - (uint32_t)raw) : (uint64_t)(uint32_t)raw;
    uint64_t scaled = m * pow10[digits];
    uint64_t q = scaled >> 16, rem = scaled & 0xFFFF;
    if (rem > 0x8000 || (rem == 0x8000 && (q & 1))) q++;
    uint64_t ip = q / pow10[digits], fp = q % pow10[digits];
    int n = 0;
    char tmp[24];
    if (raw < 0) out[n++] = '-';
    int k = 0;
    do {
        tmp[k++] = (char)('0' + ip % 10);
        ip /= 10;
    } while (ip);
    while (k) out[n++] = tmp[--k];
    out[n++] = '.';
    for (int i = digits - 1; i >= 0; i--) {
        out[n + i] = (char)('0' + fp % 10);
        fp /= 10;
    }
    n += digits;
    out[n] = '\0';
    return n;
}

int zento_int_to_string(char *buf, int32_t n) {
    char tmp[12];
    int l = 0, k = 0;
    uint32_t u = n < 0 ? 0u - (uint32_t)n : (uint32_t)n;
    do {
        tmp[l++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (n < 0) buf[k++] = '-';
    while (l) buf[k++] = tmp[--l];
    buf[k] = 0;
    return k;
}

int zento_fixed_to_string(char *buf, lua_Number n) {
    char t[32];
    format_fixed(t, n, 5);
    int len = (strstr(t, ".9999") || strstr(t, ".0000")) ? format_fixed(t, n, 3) : format_fixed(t, n, 4);
    while (len > 1 && t[len - 1] == '0') t[--len] = '\0';
    if (len > 1 && t[len - 1] == '.') t[--len] = '\0';
    memcpy(buf, t, (size_t)len + 1);
    return len;
}

// ---- Text to number ----

static inline int is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static int hexdigit(int c, int *v) {
    if (c >= '0' && c <= '9')
        *v = c - '0';
    else if (c >= 'a' && c <= 'f')
        *v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        *v = c - 'A' + 10;
    else
        return 0;
    return 1;
}

// Hexadecimal (base 16) or binary (base 2) form; *endptr is where reading stopped, or s
// when the text is not in that form.
static lua_Number str2radix(const char *s, int base, const char **endptr) {
    const char *p = s;
    *endptr = s;
    while (is_space((unsigned char)*p)) p++;
    int neg = 0;
    if (*p == '-') {
        neg = 1;
        p++;
    } else if (*p == '+')
        p++;
    char mark = base == 16 ? 'x' : 'b';
    if (p[0] != '0' || (p[1] != mark && p[1] != mark - 32)) return 0;
    p += 2;
    uint32_t i = 0, f = 0;
    int any = 0, k = 0, v = 0;
    for (;; p++) {
        if (base == 16 ? !hexdigit((unsigned char)*p, &v) : (*p != '0' && *p != '1')) break;
        if (base == 2) v = *p - '0';
        i = i * (uint32_t)base + (uint32_t)v;
        any = 1;
    }
    if (*p == '.') {
        for (p++;; p++) {
            if (base == 16 ? !hexdigit((unsigned char)*p, &v) : (*p != '0' && *p != '1')) break;
            if (base == 2) v = *p - '0';
            f = f * (uint32_t)base + (uint32_t)v;
            k++;
            any = 1;
        }
    }
    if (!any) return 0;
    if (*p == 'p' || *p == 'P') return 0;
    // The first fraction digit is worth 1/base; from 16 bits of fraction on, the digits count
    // in units of 1/65536 and carry into the integer part.
    int bits = base == 16 ? 4 * k : k;
    if (bits < 16) f <<= (16 - bits);
    uint32_t raw = (i << 16) + f;
    if (neg) raw = 0u - raw;
    *endptr = p;
    return (lua_Number)raw;
}

static locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return loc;
}

int luaO_str2d(const char *s, size_t len, lua_Number *result) {
    const char *endptr;
    // Plain whole numbers (most numerals) without the double round trip; the result is
    // the one the decimal rule gives: n << 16, or -32768.0 from 32768 on.
    if (len > 0 && len <= 9) {
        uint32_t n = 0;
        size_t i = 0;
        while (i < len && s[i] >= '0' && s[i] <= '9') n = n * 10 + (uint32_t)(s[i++] - '0');
        if (i == len) {
            *result = n < 32768 ? (lua_Number)(n << 16) : (lua_Number)INT32_MIN;
            return 1;
        }
    }
    if (strpbrk(s, "nN")) return 0;  // rejects 'inf' and 'nan'
    if (strpbrk(s, "xX")) {
        *result = str2radix(s, 16, &endptr);
    } else if (strpbrk(s, "bB")) {
        *result = str2radix(s, 2, &endptr);
    } else {
        char *e;
        double d = strtod_l(s, &e, c_locale());
        endptr = e;
        double x = d * 65536.0 + 7.62939453125e-06;  // 2^-17, whatever the sign
        // Out of range (or infinite) reads as the x86 conversion's indefinite integer.
        *result = (x > -2147483649.0 && x < 2147483648.0) ? (lua_Number)x : (lua_Number)INT32_MIN;
    }
    if (endptr == s) return 0;
    while (is_space((unsigned char)*endptr)) endptr++;
    return endptr == s + len;
}
