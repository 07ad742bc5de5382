#pragma once
// Helpers shared by the framework tests (and the others that write files): a
// temporary home folder, file reading and writing, and steps run in a child.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/vorn.h"

inline std::string fw_make_temp_dir(const char *tag) {
    char tmpl[256];
    snprintf(tmpl, sizeof tmpl, "/tmp/zn_fw_%s_XXXXXX", tag);
    char *d = mkdtemp(tmpl);
    return d ? std::string(d) : std::string();
}

inline std::string fw_read_file(const std::string &path) {
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

inline void fw_write_file(const std::string &path, const std::string &data) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

inline std::vector<std::string> fw_lines(const std::string &s) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        size_t nl = s.find('\n', at);
        if (nl == std::string::npos) nl = s.size();
        out.push_back(s.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

inline void fw_remove_tree(const std::string &dir) {
    if (dir.size() < 12 || dir.compare(0, 10, "/tmp/zn_fw") != 0) return;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str())) {
    }
}

// A fresh temporary home, with the state folder moved there too, so that
// tests never write into the user's folders.
struct fw_temp_home {
    std::string dir;
    std::string old_state;
    bool had_state = false;
    explicit fw_temp_home(const char *tag) {
        dir = fw_make_temp_dir(tag);
        const char *s = getenv("XDG_STATE_HOME");
        if (s) {
            had_state = true;
            old_state = s;
        }
        setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    }
    ~fw_temp_home() {
        if (had_state)
            setenv("XDG_STATE_HOME", old_state.c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
        fw_remove_tree(dir);
    }
    std::string path(const char *name) const { return dir + "/" + name; }
};

// A pod written as a pod file into memory, and read back from those bytes.
inline std::string fw_pod_bytes(cpod *pod) {
    cbuffer *b = vorn_create_buffer(0);
    EXPECT_EQ(vorn_save_pod_file("t", pod, b), 0);
    std::string s((const char *)b->data, (size_t)b->length);
    vorn_destroy_buffer(b);
    return s;
}

inline cpod *fw_pod_from_bytes(const std::string &s) {
    vorn_file *f = vorn_fopen_memory((void *)s.data(), (int)s.size());
    cpod *pod = vorn_load_pod_file("t", f);
    vorn_fclose(f);
    return pod;
}

// A step that might block (an open of a FIFO waits for the other end), run
// in a child that an alarm ends: a step that blocks fails instead of hanging
// the tests. What the child wrote on standard error comes back in err.
struct fw_guarded {
    bool finished = false;  // ended by itself within the time
    int result = -1;        // the step's answer, 0 to 255
    std::string err;
};

inline fw_guarded fw_run_guarded(const std::function<int()> &step, unsigned seconds = 10) {
    fw_guarded g;
    char tmpl[] = "/tmp/zn_fw_guard_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return g;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 2);
        alarm(seconds);
        int r = step();
        fflush(nullptr);
        _exit(r & 255);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        g.finished = true;
        g.result = WEXITSTATUS(status);
    }
    g.err = fw_read_file(tmpl);
    close(fd);
    unlink(tmpl);
    return g;
}

// A write run in a child whose files may not grow past limit bytes, as on a
// full disk: true when the child ends by itself and failed() says the write
// reported its failure.
inline bool fw_fails_when_full(rlim_t limit, const std::function<bool()> &failed) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(failed() ? 0 : 3);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
