#pragma once
// Platform services: audio device, threads, time, folders, clipboard and
// the two outside programs (downloads and the desktop opener).
#include <stdint.h>

// ---- audio device ---------------------------------------------------------
// Nesting count of the audio lock; only the outermost lock/unlock pair
// touches the device lock.
extern int vorn_audio_is_locked;
extern int vorn_sound_freq;    // 22050
extern int vorn_sound_inited;  // set once the device is open

int vorn_sound_init_plat(int bits);
int vorn_sound_exit_plat(void);
void vorn_lock_audio_plat(void);
void vorn_unlock_audio_plat(void);
// The audio lock held for a scope.
struct vorn_audio_lock {
    vorn_audio_lock() { vorn_lock_audio_plat(); }
    ~vorn_audio_lock() { vorn_unlock_audio_plat(); }
    vorn_audio_lock(const vorn_audio_lock &) = delete;
    vorn_audio_lock &operator=(const vorn_audio_lock &) = delete;
};
// Closes the device opened by vorn_sound_init_plat (the sound subsystem's
// shut-down calls it). The device is silent and the mixer no longer called
// when this returns; SDL's own close finishes on a helper thread.
void vorn_close_audio_plat(void);
// Waits for a close under way; call it before quitting SDL's audio.
void vorn_finish_audio_close(void);
// Test seam: replaces the device lock; called with 1 to take it, 0 to
// release it. Null restores the device lock.
void vorn_set_audio_lock_hook(void (*hook)(int lock));
// The samples of the open device's buffer (0: none open).
int vorn_audio_device_samples(void);
// The callback handed to the device: mixes in chunks of at most 4,096
// samples whatever buffer SDL asks for.
void vorn_audio_callback_plat(void *userdata, uint8_t *stream, int len);
// Test seam: the mix function the callback calls (null: the sound's mixer).
void vorn_set_mix_func_plat(void (*mix)(void *userdata, uint8_t *stream, int len));

// ---- errors ---------------------------------------------------------------
// The platform library's last error text ("" when none), and its clearing.
const char *vorn_get_error_plat(void);
void vorn_clear_error_plat(void);

// ---- threads --------------------------------------------------------------
struct vorn_thread {
    int spare;     // always 0
    void *handle;  // SDL_Thread
};
vorn_thread *vorn_create_thread(int (*func)(void *));
void vorn_destroy_thread(vorn_thread *thread);

// ---- time and dates -------------------------------------------------------
struct vorn_datetime {
    int spare;  // left alone
    int year, month, day, hour, minute, second;
};
uint32_t vorn_get_time(void);
// Test seam: a stand-in clock for vorn_get_time; null restores the real one.
void vorn_set_time_source(uint32_t (*clock)(void));
void vorn_delay(int ms);
void vorn_get_datetime(vorn_datetime *dt, int local);
int vorn_get_date(int *year, int *month, int *day);
void vorn_print_date(int64_t t, char *text);  // text holds 32 bytes

// ---- files and folders ----------------------------------------------------
struct vorn_find_data {
    char path[256];
    char name[256];
    uint32_t mode;
    uint32_t size;  // low 32 bits
    int64_t mtime;  // seconds
    char suffix[256];
    int suffix_len;  // 0 = every name matches
    uint32_t mask;   // 0x4000 folders, 0x8000 regular files
    void *dir;       // DIR*
};

int vorn_file_exists(const char *path);
int vorn_mkdir(const char *path);
// Makes the folder and any missing parents (mode 0755); 0 when it exists.
int vorn_mkdir_parents(const char *path);
int vorn_find_first(const char *folder, const char *pattern, vorn_find_data *fd, uint32_t mask);
int vorn_find_next(vorn_find_data *fd);
int vorn_find_close(vorn_find_data *fd);
int vorn_directory_exists(const char *path);

// Each out holds VORN_PATH_MAX bytes; the result is out.
#define VORN_PATH_MAX 1024
char *vorn_prefix_with_program_path(const char *name, char *out);
char *vorn_prefix_with_appdata_path(const char *name, char *out);
// desktop_path when set, else the first folder that exists of xdg-user-dir's
// desktop, its pictures folder and HOME; the name alone when none does.
char *vorn_prefix_with_desktop_path(const char *name, char *out);
// Where that is, for messages: "desktop", "pictures", "home" or "working
// folder" (no folder exists, so names stay as they are); a desktop_path
// setting that names another folder gives that folder's own name.
const char *vorn_desktop_folder_name(void);
// Test seam: xdg-user-dir is asked again on the next use.
void vorn_forget_user_folders(void);
// The rule of vorn_prefix_with_program_path applied to a given program
// path (argv0 form): the name lands in that program's folder.
char *vorn_prefix_with_folder_of(const char *program, const char *name, char *out);

// ---- clipboard ------------------------------------------------------------
int vorn_has_clipboard_text(void);
char *vorn_get_clipboard_text(void);  // vorn_malloc block; caller frees
void vorn_set_clipboard_text(const char *text);
int vorn_load_clipboard_from_file(const char *path);
int vorn_save_clipboard_to_file(const char *path);

// ---- outside programs -----------------------------------------------------
// Downloads url into path through curl; blocks the calling thread. 0 when the
// file is in place, non-zero when the download failed (no file is left).
// A body of more than VORN_WGET_MAX_BYTES is a failed download.
#define VORN_WGET_MAX_BYTES (8 * 1024 * 1024)
int vorn_wget(const char *url, const char *path);
// Opens a folder or a web address with the desktop (xdg-open); never waits.
// 0 when started, non-zero when refused or the program could not start.
int vorn_launch_html(const char *target);
// Programs started without waiting (the launcher) that have not ended yet.
int vorn_launches_running(void);
void vorn_create_osx_launch_html_string(const char *url, char *out, int size);
