#pragma once
// Decoder bombs: a small PNG that claims a huge picture, one whose small
// picture inflates without end, and a way to run a step under a memory bound (in a child process whose data segment may grow
// by at most the bound; a step that asks for more gets no memory, or is
// stopped by the sanitizer's out-of-memory report).
#include <lodepng.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

inline long long data_segment_bytes() {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long long kb = -1;
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, "VmData:", 7)) kb = atoll(line + 7);
    fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

// True when the step ran to its end within the bound and answered true.
inline bool within_memory_bound(long long bound, const std::function<bool()> &step) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        long long now = data_segment_bytes();
        if (now < 0) _exit(2);
        struct rlimit lim;
        lim.rlim_cur = lim.rlim_max = (rlim_t)(now + bound);
        if (setrlimit(RLIMIT_DATA, &lim) != 0) _exit(2);
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A whole, valid PNG of width x height black one-bit pixels: some kilobytes
// of file that decode to width x height x 4 bytes.
inline bool write_huge_png(const std::string &path, unsigned width, unsigned height) {
    size_t raw_size = ((size_t)width + 7) / 8 * height;
    unsigned char *raw = (unsigned char *)calloc(raw_size, 1);
    if (!raw) return false;
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = LCT_GREY;
    state.info_raw.bitdepth = 1;
    state.info_png.color.colortype = LCT_GREY;
    state.info_png.color.bitdepth = 1;
    state.encoder.auto_convert = 0;
    unsigned char *png = nullptr;
    size_t size = 0;
    unsigned err = lodepng_encode(&png, &size, raw, width, height, &state);
    lodepng_state_cleanup(&state);
    free(raw);
    bool ok = !err && lodepng_save_file(png, size, path.c_str()) == 0;
    free(png);
    return ok;
}

// Bits of a deflate stream, least significant first.
struct deflate_bits {
    std::vector<unsigned char> bytes;
    unsigned fill = 0;
    void put(unsigned value, unsigned count) {  // extra bits and header fields
        for (unsigned i = 0; i < count; i++) {
            if (fill == 0) bytes.push_back(0);
            if (value >> i & 1) bytes.back() |= (unsigned char)(1u << fill);
            fill = (fill + 1) & 7;
        }
    }
    void code(unsigned value, unsigned length) {  // Huffman codes go first bit first
        for (unsigned i = length; i-- > 0;) put(value >> i & 1, 1);
    }
};

inline void put_chunk(std::string &png, const char *type, const unsigned char *data, size_t n) {
    std::string c(type, 4);
    c.append((const char *)data, n);
    unsigned crc = lodepng_crc32((const unsigned char *)c.data(), c.size());
    for (int s = 24; s >= 0; s -= 8) png += (char)(n >> s & 0xFF);
    png += c;
    for (int s = 24; s >= 0; s -= 8) png += (char)(crc >> s & 0xFF);
}

// A PNG whose header claims a small width x height RGBA picture while its
// pixel data inflates to about inflated bytes of zeros: one deflate block
// whose only codes are a zero byte, "258 more of the same" (two bits) and
// the end, about 1 MB of file for each GiB. Made at run time, in memory
// that stays near the file's size.
inline bool write_inflate_bomb_png(const std::string &path, unsigned width, unsigned height,
                                   unsigned long long inflated) {
    deflate_bits z;
    z.put(1, 1);   // the last block
    z.put(2, 2);   // dynamic codes
    z.put(29, 5);  // 286 literal/length codes
    z.put(1, 5);   // 2 distance codes
    z.put(14, 4);  // 18 code length codes
    // code length codes in their fixed order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1:
    // 18 (a run of zeros) gets 1 bit, lengths 1 and 2 get 2 bits each
    static const unsigned order_lengths[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
    for (unsigned l : order_lengths) z.put(l, 3);
    auto length1 = [&] { z.code(2, 2); };
    auto length2 = [&] { z.code(3, 2); };
    auto zeros = [&](unsigned n) {  // 11 to 138 zeros
        z.code(0, 1);
        z.put(n - 11, 7);
    };
    // literal/length code lengths: 0 -> 2, 256 -> 2, 285 (length 258) -> 1
    length2();
    zeros(138);
    zeros(117);
    length2();
    zeros(28);
    length1();
    // distance code lengths: both 1 (distance 1 is code 0)
    length1();
    length1();
    // canonical codes: 285 = 0, literal 0 = 10, end = 11; distance 1 = 0
    z.code(2, 2);
    unsigned long long out = 1;
    for (; out + 258 <= inflated; out += 258) z.code(0, 2);
    z.code(3, 2);
    unsigned a = 1, b = (unsigned)(out % 65521);  // the Adler-32 of out zero bytes
    std::string zlib = "\x78\x01";
    zlib.append((const char *)z.bytes.data(), z.bytes.size());
    unsigned adler = b << 16 | a;
    for (int s = 24; s >= 0; s -= 8) zlib += (char)(adler >> s & 0xFF);

    std::string png = "\x89PNG\r\n\x1a\n";
    unsigned char ihdr[13] = {(unsigned char)(width >> 24),
                              (unsigned char)(width >> 16),
                              (unsigned char)(width >> 8),
                              (unsigned char)width,
                              (unsigned char)(height >> 24),
                              (unsigned char)(height >> 16),
                              (unsigned char)(height >> 8),
                              (unsigned char)height,
                              8,
                              6,
                              0,
                              0,
                              0};
    put_chunk(png, "IHDR", ihdr, sizeof ihdr);
    for (size_t at = 0; at < zlib.size(); at += 65536) {
        size_t n = zlib.size() - at < 65536 ? zlib.size() - at : 65536;
        put_chunk(png, "IDAT", (const unsigned char *)zlib.data() + at, n);
    }
    put_chunk(png, "IEND", nullptr, 0);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
    return fclose(f) == 0 && ok;
}
