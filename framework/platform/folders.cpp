// Folders: beside the program, application data (XDG) and the desktop;
// directory searches and folder creation.
#include "framework/platform/system.h"
#include "framework/platform/plat_internal.h"
#include "framework/vorn.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

int vorn_file_exists(const char *path) {
    if (!path) return 0;
    vorn_file *f = vorn_fopen(path, "r");
    if (!f) return 0;
    vorn_fclose(f);
    return 1;
}

int vorn_mkdir(const char *path) { return mkdir(path, 0755); }

int vorn_mkdir_parents(const char *path) {
    if (!path || !*path) return -1;
    char buf[VORN_PATH_MAX];
    if (strlen(path) >= sizeof buf) return -1;
    plat_copy(buf, sizeof buf, path);
    for (char *p = buf + 1; *p; p++) {
        if (*p != '/') continue;
        *p = 0;
        if (mkdir(buf, 0755) != 0 && errno != EEXIST) {
            *p = '/';
            return -1;
        }
        *p = '/';
    }
    if (mkdir(buf, 0755) != 0 && errno != EEXIST) return -1;
    return 0;
}

// ---- directory search -----------------------------------------------------

int vorn_find_first(const char *folder, const char *pattern, vorn_find_data *fd, uint32_t mask) {
    if (!fd) return 1;
    memset(fd, 0, sizeof *fd);
    if (!folder || strlen(folder) >= sizeof fd->path) return 1;  // a cut path would name another folder
    plat_copy(fd->path, sizeof fd->path, folder);
    if (pattern && pattern[0] == '*') {
        if (strlen(pattern + 1) >= sizeof fd->suffix) return 1;
        plat_copy(fd->suffix, sizeof fd->suffix, pattern + 1);
        fd->suffix_len = (int)strlen(fd->suffix);
    }
    fd->mask = mask;
    fd->dir = opendir(fd->path);
    return vorn_find_next(fd);
}

int vorn_find_next(vorn_find_data *fd) {
    if (!fd || !fd->dir) return 1;
    DIR *dir = (DIR *)fd->dir;
    struct dirent *e;
    while ((e = readdir(dir)) != nullptr) {
        plat_copy(fd->name, sizeof fd->name, e->d_name);
        fd->mode = 0;
        fd->size = 0;
        fd->mtime = 0;
        char full[512];
        int n = snprintf(full, sizeof full, "%s/%s", fd->path, e->d_name);
        struct stat st;
        // An entry that cannot be queried (or whose path is too long) has no
        // mode bits, so it matches no mask.
        if (n > 0 && n < (int)sizeof full && stat(full, &st) == 0) {
            fd->mode = (uint32_t)st.st_mode;
            fd->size = (uint32_t)st.st_size;
            fd->mtime = (int64_t)st.st_mtime;
        }
        int len = (int)strlen(fd->name);
        if (len < fd->suffix_len) continue;
        if (fd->suffix_len && strcasecmp(fd->name + len - fd->suffix_len, fd->suffix) != 0) continue;
        if (!(fd->mode & fd->mask)) continue;
        return 0;
    }
    return 1;
}

int vorn_find_close(vorn_find_data *fd) {
    if (!fd || !fd->dir) return 0;
    closedir((DIR *)fd->dir);
    fd->dir = nullptr;
    return 0;
}

int vorn_directory_exists(const char *path) {
    vorn_find_data fd;
    int found = vorn_find_first(path, "*", &fd, 0x4000) == 0;
    vorn_find_close(&fd);
    return found ? 1 : 0;
}

// ---- prefixed paths -------------------------------------------------------

// A path setting counts as unset when empty or beginning with a space.
static bool setting_set(const char *s) { return s && s[0] && s[0] != ' '; }

// out = folder + "/" (unless it ends in one) + name; an empty out when the
// result would not fit, so a cut path never names some other file.
static char *join(char *out, const char *folder, const char *name) {
    size_t fl = strlen(folder);
    bool slash = fl > 0 && folder[fl - 1] != '/';
    int n = snprintf(out, VORN_PATH_MAX, "%s%s%s", folder, slash ? "/" : "", name ? name : "");
    if (n < 0 || n >= VORN_PATH_MAX) out[0] = 0;
    return out;
}

static char *name_only(char *out, const char *name) {
    if (!name || strlen(name) >= VORN_PATH_MAX) {
        out[0] = 0;
        return out;
    }
    plat_copy(out, VORN_PATH_MAX, name);
    return out;
}

char *vorn_prefix_with_folder_of(const char *program, const char *name, char *out) {
    if (!name) name = "";
    if (!program || !program[0]) return name_only(out, name);
    char buf[VORN_PATH_MAX];
    plat_copy(buf, sizeof buf, program);
    for (int i = (int)strlen(buf) - 1; i >= 1; i--) {
        if (buf[i] == '/' || buf[i] == '\\') {
            buf[i] = 0;
            int n = snprintf(out, VORN_PATH_MAX, "%s/%s", buf, name);
            if (n < 0 || n >= VORN_PATH_MAX) out[0] = 0;
            return out;
        }
    }
    int n = snprintf(out, VORN_PATH_MAX, "/%s", name);
    if (n < 0 || n >= VORN_PATH_MAX) out[0] = 0;
    return out;
}

char *vorn_prefix_with_program_path(const char *name, char *out) {
    // The program's real location: argv0 may be a bare name found on PATH.
    char exe[VORN_PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        return vorn_prefix_with_folder_of(exe, name, out);
    }
    return vorn_prefix_with_folder_of(vorn_argv0, name, out);
}

char *vorn_prefix_with_appdata_path(const char *name, char *out) {
    if (setting_set(cconfig.home)) {
        vorn_mkdir_parents(cconfig.home);
        return join(out, cconfig.home, name);
    }
    char base[VORN_PATH_MAX];
    const char *xdg = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    int n;
    // Relative XDG paths are invalid and ignored.
    if (xdg && xdg[0] == '/')
        n = snprintf(base, sizeof base, "%s/%s", xdg, vorn_state.application_title);
    else if (home && home[0])
        n = snprintf(base, sizeof base, "%s/.local/share/%s", home, vorn_state.application_title);
    else
        return name_only(out, name);
    if (n < 0 || n >= (int)sizeof base) {
        out[0] = 0;
        return out;
    }
    vorn_mkdir_parents(base);
    return join(out, base, name);
}

// xdg-user-dir's answers for the desktop and pictures folders, asked once
// per run (until vorn_forget_user_folders).
static char user_folder[2][VORN_PATH_MAX];
static int user_folder_asked[2];

void vorn_forget_user_folders(void) {
    user_folder_asked[0] = user_folder_asked[1] = 0;
    user_folder[0][0] = user_folder[1][0] = 0;
}

static const char *xdg_user_folder(int which) {
    static const char *const kinds[2] = {"DESKTOP", "PICTURES"};
    if (!user_folder_asked[which]) {
        user_folder_asked[which] = 1;
        char got[VORN_PATH_MAX];
        int status = -1;
        const char *argv[] = {"xdg-user-dir", kinds[which], nullptr};
        if (plat_spawn(argv, 1, &status, got, sizeof got) == 0 && status == 0) {
            size_t len = strlen(got);
            while (len && (got[len - 1] == '\n' || got[len - 1] == '\r')) got[--len] = 0;
            if (got[0] == '/') plat_copy(user_folder[which], sizeof user_folder[which], got);
        }
    }
    return user_folder[which];
}

static int is_folder(const char *path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The desktop folder that captures go to: xdg-user-dir names a desktop
// whether or not it exists (a fresh account, a server, a container), so the
// first that exists of the desktop, the pictures folder and the home folder.
static const char *desktop_folder(void) {
    const char *desk = xdg_user_folder(0);
    if (is_folder(desk)) return desk;
    const char *pictures = xdg_user_folder(1);
    if (is_folder(pictures)) return pictures;
    const char *home = getenv("HOME");
    return is_folder(home) ? home : nullptr;
}

static int same_folder(const char *a, const char *b) {
    struct stat sa, sb;
    return a && b && a[0] && b[0] && stat(a, &sa) == 0 && stat(b, &sb) == 0 && S_ISDIR(sa.st_mode) &&
        sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The folder of the desktop_path setting as a message names it: the desktop,
// pictures and home folders by those words, any other by its own name.
static const char *setting_folder_name(const char *path) {
    static char name[VORN_PATH_MAX];
    const char *home = getenv("HOME");
    char home_desktop[VORN_PATH_MAX] = "";
    if (home && home[0]) snprintf(home_desktop, sizeof home_desktop, "%s/Desktop", home);
    if (same_folder(path, xdg_user_folder(0)) || same_folder(path, home_desktop)) return "desktop";
    if (same_folder(path, xdg_user_folder(1))) return "pictures";
    if (same_folder(path, home)) return "home";
    size_t end = strlen(path);
    while (end > 1 && path[end - 1] == '/') end--;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') start--;
    if (start == end) return path;
    snprintf(name, sizeof name, "%.*s", (int)(end - start), path + start);
    return name;
}

const char *vorn_desktop_folder_name(void) {
    if (setting_set(cconfig.desktop_path)) return setting_folder_name(cconfig.desktop_path);
    const char *desk = desktop_folder();
    if (!desk) return "working folder";
    // xdg-user-dir answers the home folder for a folder it has no entry for.
    const char *home = getenv("HOME");
    if (home && !strcmp(desk, home)) return "home";
    return desk == xdg_user_folder(0) ? "desktop" : "pictures";
}

char *vorn_prefix_with_desktop_path(const char *name, char *out) {
    if (setting_set(cconfig.desktop_path)) {
        vorn_mkdir_parents(cconfig.desktop_path);
        return join(out, cconfig.desktop_path, name);
    }
    const char *desk = desktop_folder();
    if (!desk) return name_only(out, name);
    return join(out, desk, name);
}
