#pragma once
// Loading, installing and saving the loaded cart; backups; quick save and load.

struct zento_cart;

// A name ending in ".tmp": the half file a killed save leaves beside its
// file, which is no cart.
int zento_is_tmp_name(const char *name);
// A file name that listings show as a cart: it holds ".zn" and is no half file.
int zento_is_cart_name(const char *name);

// out holds 1,024 bytes; returns out, or null when the result does not fit.
char *inject_zn_extention(const char *name, char *out);
zento_cart *load_zento_cart_any_format(const char *path);
// Reads the cart a name stands for, trying the name, the name with ".zn",
// that with ".png" and the name with ".png" in turn, without installing it.
// found (1,024 bytes, or null) receives the name that read; with future
// given, it is set when a try met a cart of a newer format (text or picture).
zento_cart *read_working_cart(const char *name, char *found, int *future);
// 0 when a cart was loaded and installed, 1 when every try failed.
int load_working_cart(const char *name, int *future = nullptr);
int prepare_loaded_cart(zento_cart *cart, const char *name);
int save_working_cart(const char *path);
// 0 when a backup was written, 1 when none was.
int save_backup(const char *name, int copy);
int do_quick_save();
int do_quick_load();
void sync_shared_gfx_to_map(zento_cart *cart);
void sync_shared_map_to_gfx(zento_cart *cart);
void set_cart_label();
int detect_unsaved_changes();
// No label, or one whose pixels are all one colour.
int cart_label_is_blank(const zento_cart *cart);

// Code tabs: split_code_to_tabs and merge_code_from_tabs (the runtime driver, machine.h).
