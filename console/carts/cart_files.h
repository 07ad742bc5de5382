#pragma once
// Cart files: finding and loading carts by name, saving, backups.

// 0 when a cart was loaded and installed as the loaded cart, 1 otherwise.
int load_working_cart(const char *name);
