// The compressed code form of the 32 KB cart image: the coder and the decoder.
#include "console/carts/mini.h"

#include <string.h>

// Packs cart code into a byte stream and unpacks it again. Codes 1 to 59 stand for characters of
// this table, 0 announces a raw character, and 60 to 255 begin a two-byte reference to earlier
// text. The coder finds references through a hash of three characters, and the decoder copies them
// from its own output. Both sides index this table, so changing its order would garble packed
// carts.
static const char literal_table[] = "^\n 0123456789abcdefghijklmnopqrstuvwxyz!#%(){}[]<>+=/*:;.,~_";
// The farthest distance just fits the first reference byte: 3120 / 16 + 60 = 255.
#define WINDOW 3120
// The longest match just fits the second byte: (17 - 2) * 16 + 15 = 255.
#define MAX_MATCH 17
#define HASH_SIZE 8192

// The mask 0x1FFF keeps the result within HASH_SIZE; the two must change together.
static inline int hash3(const unsigned char *t) { return (t[0] * 7 + t[1] * 1503 + t[2] * 51717) & 0x1FFF; }

// Longest earlier match at pos among start..last, the earliest on ties; the
// source never reaches the text being coded.
static int best_match(const unsigned char *t, int pos, int start, int last, int maxlen, int *best_c) {
    int best = 0;
    for (int c = start; c <= last; c++) {
        if (t[c] != t[pos]) continue;
        int m = 0;
        while (m < maxlen && c + m < pos && t[c + m] == t[pos + m]) m++;
        if (m > best) {
            best = m;
            *best_c = c;
        }
    }
    return best;
}

// Searches the whole window without the hash, so it can report matches of 1 or 2 characters, which
// the coder would not use.
int find_repeatable_block(const char *text, int pos, int length, int *out_offset) {
    const unsigned char *t = (const unsigned char *)text;
    int maxlen = length - pos < MAX_MATCH ? length - pos : MAX_MATCH;
    int window = pos < WINDOW ? pos : WINDOW;
    int c = 0;
    int best = maxlen > 2 && window > 2 ? best_match(t, pos, pos - window, pos - 1, maxlen, &c) : 0;
    if (!best) {
        *out_offset = pos + 100000;
        return 0;
    }
    *out_offset = pos - c;
    return best;
}

int compress_mini(const char *text, uint8_t *out, int length) {
    const unsigned char *t = (const unsigned char *)text;
    if (length < 0) length = 0;
    // The header stores the length in two bytes, so longer text is copied raw.
    if (length >= 65536) {
        memcpy(out, text, (size_t)length);
        return length;
    }
    static int found[HASH_SIZE];
    // The table is static and must be reset on each call, or positions from an earlier text would
    // be used. -1 lies before any window start and so means no candidate.
    for (int &f : found) f = -1;
    unsigned char code_of[256];
    memset(code_of, 0, sizeof code_of);
    // Starts at 1 because code 0 is the escape; '^' at index 0 is therefore written as a raw
    // character.
    for (int i = 1; i < 60; i++) code_of[(unsigned char)literal_table[i]] = (unsigned char)i;

    out[0] = ':';
    out[1] = 'c';
    out[2] = ':';
    out[3] = 0;
    out[4] = (uint8_t)(length >> 8);
    out[5] = (uint8_t)length;
    out[6] = out[7] = 0;
    int n = MINI_HEADER_SIZE;
    int pos = 0;
    while (pos < length) {
        int oldpos = pos;
        int maxlen = length - pos < MAX_MATCH ? length - pos : MAX_MATCH;
        int window = pos < WINDOW ? pos : WINDOW;
        int best = 0, best_c = 0;
        if (maxlen > 2 && window > 2) {
            // The latest earlier place with this hash. No later recorded place can share these
            // three characters, so the search may stop there. A hash collision does no harm, as
            // best_match compares the text itself.
            int last = found[hash3(t + pos)];
            int start = pos - window;
            if (start <= last) best = best_match(t, pos, start, last, maxlen, &best_c);
        }
        if (best >= 3) {
            int d = pos - best_c;
            // Distance 100 and length 5 give 100 / 16 + 60 = 66 and 4 + 3 * 16 = 52. The decoder
            // gets back (66 - 60) * 16 + 4 = 100 and 3 + 2 = 5.
            out[n++] = (uint8_t)(d / 16 + 60);
            out[n++] = (uint8_t)(d % 16 + (best - 2) * 16);
            pos += best;
        } else {
            unsigned char code = code_of[t[pos]];
            out[n++] = code;
            if (!code) out[n++] = t[pos];
            pos++;
        }
        // Records only places whose three characters lie before the new pos: going from 10 to 15
        // adds 8 to 12.
        for (int q = oldpos - 2 > 0 ? oldpos - 2 : 0; q <= pos - 3; q++) found[hash3(t + q)] = q;
    }
    // Packed output that is no shorter is overwritten with the raw text. Readers tell the two
    // apart by the header.
    if (n < length) return n;
    memcpy(out, text, (size_t)length);
    return length;
}

int is_mini_block(const uint8_t *block, size_t block_size) {
    return block_size >= MINI_HEADER_SIZE && block[0] == ':' && block[1] == 'c' && block[2] == ':' && block[3] == 0;
}

static int cut_shim(char *out, int len, const char *shim) {
    int n = (int)strlen(shim);
    if (len < n) return len;
    const char *first = (const char *)memmem(out, (size_t)len, shim, (size_t)n);
    // Cuts only when the first occurrence is also the very end, so text that holds the shim
    // earlier as well is left whole.
    if (first && first == out + len - n) {
        memset(out + len - n, 0, (size_t)n);
        return len - n;
    }
    return len;
}

int decompress_mini(const uint8_t *block, size_t block_size, char *out, int limit) {
    if (limit < 0) limit = 0;
    memset(out, 0, (size_t)limit);
    if (block_size < MINI_HEADER_SIZE) return 0;
    int length = block[4] << 8 | block[5];
    if (length > limit) return 1;
    size_t in = MINI_HEADER_SIZE;
    int len = 0;
    while (len < length && in < block_size) {
        uint8_t b = block[in++];
        if (b == 0) {
            if (in >= block_size) break;
            out[len++] = (char)block[in++];
        } else if (b < 60) {
            out[len++] = literal_table[b];
        } else {
            if (in >= block_size) break;
            uint8_t m = block[in++];
            int count = (m >> 4) + 2;
            int back = (b - 60) * 16 + (m & 15);
            if (back <= 0 || back > len) break;  // reaches before the text: malformed
            // Copies one character at a time so that a reference may overlap its own output: a
            // distance of 1 repeats the last character.
            for (int i = 0; i < count && len < length; i++, len++) out[len] = out[len - back];
        }
    }
    len = cut_shim(out, len, "if(_update60)_update=function()_update60()_update60()end");
    len = cut_shim(out, len, "if(_update60)_update=function()_update60()_update_buttons()_update60()end");
    return len;
}
