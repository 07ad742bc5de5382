#pragma once
// The bundle exporter: the loaded cart and up to 15 further carts as
// stand-alone players for three platforms, each beside a data pod holding
// the carts. Nothing in this system calls it; the `export` command's export
// is empty.
//
// The players come from the runtime pod (data pod item 7), file items by
// slot (EXPORT_RUNTIME_*). The Linux player (this program) must be there; a
// platform whose items are all absent or empty is left out of the export,
// and one with only some of its items stops the export before anything is
// written.
#include <stdint.h>

struct vorn_bitmap;
struct vorn_file;
struct zento_cart;

#define EXPORT_MAX_NAMES 32  // 31 used
#define EXPORT_NAME_LEN 1024
#define EXPORT_P_TEXT_LEN 128
#define EXPORT_MAX_CARTS 16
#define EXPORT_ICON_SIZE 128
#define EXPORT_ICNS_LENGTH 65948

// Slots of the runtime pod.
enum {
    EXPORT_RUNTIME_WINDOWS_PLAYER = 0,  // "%s.exe", carries the placeholder icon
    EXPORT_RUNTIME_WINDOWS_SDL = 1,     // "SDL2.dll"
    EXPORT_RUNTIME_LINUX_PLAYER = 2,
    EXPORT_RUNTIME_MAC_PLAYER = 3,
    EXPORT_RUNTIME_MAC_SDL = 4,  // SDL2.framework/Versions/A/SDL2
    EXPORT_RUNTIME_ITEMS = 5,
};

struct export_params {
    int count;  // number of file names
    char names[EXPORT_MAX_NAMES][EXPORT_NAME_LEN];
    int options[256];  // by letter; -1 when absent
    char p_text[EXPORT_P_TEXT_LEN];
};
extern export_params param_list0;

// Splits text at spaces and commas into param_list0. 0, or 1 after printing
// "bad argument" (a "-" not followed by exactly one lower-case letter, an
// option without its value, a name too long for its slot).
int extract_parameters(const char *text);

// The whole export; 0 when every file of the bundle was written.
int export_bin(const char *text);

// The bundle's data pod into out (a pod file): boot cart, system graphics
// titled `name`, font, the loaded cart, then the further carts names[1..]
// of param_list0 loaded from the current folder. 0, or 1 after printing why.
int generate_dat_file(const char *name, vorn_file *out);

// Fully transparent pixels of a 32-bit icon get a soft shadow of the opaque
// ones up and to the left of them.
void generate_shadow(vorn_bitmap *icon);
// The 128 x 128 icon as an icns file (EXPORT_ICNS_LENGTH bytes) in out.
void write_icns(vorn_bitmap *icon, vorn_file *out);
int save_icns(vorn_bitmap *icon, const char *path);
// Writes the icon over the player's placeholder icon in place. 0 when found;
// 1 (the player untouched, a note in the debug log) otherwise.
int inject_windows_icon(vorn_bitmap *icon, vorn_file *player);
// The Info.plist text of the macOS application into out.
void create_plist_text(const char *name, vorn_file *out);
int create_plist_file(const char *name, const char *path);

// Writes length bytes through a temporary file renamed into place, with the
// given mode. 0, or 1 after printing "could not write %s".
int save_binary_file(const char *path, const void *data, int length, int mode);

// Sizes buffer to 32,768 bytes and packs the cart into it as a 32 KB image.
// 0, or 1 when the code does not fit. No caller in this system.
int save_cart_to_file_as_32k_block(zento_cart *cart, vorn_file *buffer);
