#pragma once
// The cart browser kurio: lists, downloads, favourites and its screen.

void kurio_init();
void kurio_enter();
void kurio_update();
void kurio_draw();
// Stops waiting for the download under way (its worker finishes on its own);
// shows the message for 1,500 ms when there is one.
void cancel_download(const char *message);

// Cache file of a published cart id (static buffer); favourites file.
const char *get_bbs_cart_filename(const char *id);
void save_kurio_favourites();
void reload_favourites();
