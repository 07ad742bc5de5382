#pragma once
// Decoder bombs: a small PNG that claims a huge picture, and a way to run a
// step under a memory bound (in a child process whose data segment may grow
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
