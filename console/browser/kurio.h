#pragma once
// The cart browser kurio: lists, downloads, favourites and its screen.

void kurio_init();
void kurio_enter();
void kurio_update();
void kurio_draw();
