// Outside programs: curl for downloads, xdg-open for folders and web pages.
// Both are started with an argument list, never through a shell.
#include "framework/platform/system.h"
#include "framework/platform/plat_internal.h"
#include "framework/vorn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

extern char **environ;

// Children started without waiting and not yet reaped.
static std::atomic<int> unwaited_children;

int vorn_launches_running(void) { return unwaited_children.load(); }

// Starts argv with /dev/null on its standard input and, when out_fd >= 0, out_fd on its
// standard output.
static int start_child(const char *const argv[], int out_fd, pid_t *pid) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    int rc = posix_spawnp(pid, argv[0], &fa, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc;
}

int plat_spawn(const char *const argv[], int wait, int *status, char *capture, size_t capture_size) {
    if (status) *status = -1;
    if (capture && capture_size) capture[0] = 0;
    int pipefd[2] = {-1, -1};
    const bool want_capture = capture && capture_size > 1;
    if (want_capture && pipe2(pipefd, O_CLOEXEC) != 0) return errno ? errno : 1;

    pid_t pid = 0;
    int rc = start_child(argv, want_capture ? pipefd[1] : -1, &pid);
    if (want_capture) close(pipefd[1]);
    if (rc != 0) {
        if (want_capture) close(pipefd[0]);
        return rc;
    }

    if (want_capture) {
        size_t used = 0;
        char chunk[512];
        for (;;) {
            ssize_t n = read(pipefd[0], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            size_t room = capture_size - 1 - used;  // the rest is drained and dropped
            size_t take = (size_t)n < room ? (size_t)n : room;
            memcpy(capture + used, chunk, take);
            used += take;
        }
        capture[used] = 0;
        close(pipefd[0]);
    }

    if (!wait) {
        // The main thread must never wait on the desktop: reap on the side.
        unwaited_children++;
        std::thread([pid] {
            int st;
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
            unwaited_children--;
        }).detach();
        return 0;
    }

    int st = 0;
    pid_t got;
    while ((got = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
    }
    if (status) *status = (got == pid && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    return 0;
}

// Waits for a download whose body goes to file: curl stops at --max-filesize
// only when it learns the size beforehand, so a body of no stated length is
// watched and the transfer killed once the file has passed the bound.
// 0 when curl ended well with a file within the bound.
static int wait_for_download(pid_t pid, const char *file) {
    int st = 0;
    bool over = false;
    struct stat sb;
    for (;;) {
        pid_t got = waitpid(pid, &st, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) return 1;
        if (!over && stat(file, &sb) == 0 && sb.st_size > VORN_WGET_MAX_BYTES) {
            over = true;
            kill(pid, SIGKILL);
        }
        if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (over || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return 1;
    return stat(file, &sb) == 0 && sb.st_size <= VORN_WGET_MAX_BYTES ? 0 : 1;
}

int vorn_wget(const char *url, const char *path) {
    if (!url || !*url || !path || !*path) return 1;
    // An old file must not pass for a fresh download.
    unlink(path);

    char tmp[VORN_PATH_MAX];
    int n = snprintf(tmp, sizeof tmp, "%s.partXXXXXX", path);
    if (n < 0 || n >= (int)sizeof tmp) return 1;
    int fd = mkstemp(tmp);
    if (fd < 0) return 1;
    close(fd);

    int limit = cconfig.timeout;
    if (limit < 1) limit = 1;
    if (limit > 240) limit = 240;
    char max_time[16], max_size[24];
    snprintf(max_time, sizeof max_time, "%d", limit);
    snprintf(max_size, sizeof max_size, "%d", VORN_WGET_MAX_BYTES);

    const char *argv[] = {"curl",   "--fail",         "--location", "--silent",      "--show-error", "--max-time",
                          max_time, "--max-filesize", max_size,     "--proto-redir", "=http,https",  "--output",
                          tmp,      "--url",          url,          nullptr};
    pid_t pid = 0;
    int rc = start_child(argv, -1, &pid);
    if (rc != 0 || wait_for_download(pid, tmp) != 0 || rename(tmp, path) != 0) {
        unlink(tmp);
        return 1;
    }
    return 0;
}

void vorn_create_osx_launch_html_string(const char *url, char *out, int size) {
    if (!out || size <= 0) return;
    out[0] = 0;
    if (!url) return;
    static const char hex[] = "0123456789abcdef";
    // An escape begun below the limit may run two bytes past it.
    int limit = size - 3 < 1014 ? size - 3 : 1014;
    int pos = 0;
    for (const unsigned char *p = (const unsigned char *)url; *p && pos < limit; p++) {
        unsigned char c = *p;
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '.' || c == '?' || c == '&' || c == '=' || c == '_' || c == ':';
        if (keep) {
            out[pos++] = (char)c;
        } else {
            out[pos++] = '%';
            out[pos++] = hex[c >> 4];
            out[pos++] = hex[c & 15];
        }
    }
    out[pos] = 0;
}

int vorn_launch_html(const char *target) {
    if (!target || !*target) return 1;
    // xdg-open would read a leading "-" as an option.
    if (target[0] == '-') {
        plat_log("launch: refused [%s]\n", target);
        return 1;
    }
    char arg[VORN_PATH_MAX];
    if (!strncmp(target, "http:", 5) || !strncmp(target, "https:", 6))
        vorn_create_osx_launch_html_string(target, arg, sizeof arg);
    else
        plat_copy(arg, sizeof arg, target);

    plat_log("launch: [xdg-open \"%s\"] ", arg);
    const char *argv[] = {"xdg-open", arg, nullptr};
    int rc = plat_spawn(argv, 0, nullptr, nullptr, 0);
    plat_log("result: %d\n", rc);
    return rc ? 1 : 0;
}
