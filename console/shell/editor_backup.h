#pragma once
// Copy and paste of notes, sound effects and music patterns, and one-step
// undo copies of bitmaps and sound data, for cart editors this system does
// not have. Nothing calls them here.
#include <stdint.h>

struct vorn_bitmap;
struct zento_cart;
struct zento_sfx;

// dbmp bitmaps by index
enum {
    DBMP_SELECTION = 0,
    DBMP_SPARE = 1,
    DBMP_BACKUP = 2,
    DBMP_SELECTION_COPY = 3,
    DBMP_BITMAPS = 4,
};

struct dbmp {
    vorn_bitmap *bmp[DBMP_BITMAPS];  // all of one size, 8 bits
    int32_t sprite_flags[256];
};

// The sprite editor's record: its backups also carry the loaded cart's
// sprite flags. Null until an editor sets it.
extern dbmp *sprite_editor_backup;

// The note clipboard: 6 x 32, 8 bits, 255 an empty cell; columns 0 pitch
// mod 12, 1 pitch / 12, 2 waveform, 3 volume, 4 effect, 5 custom. Null until
// the first copy.
#define NOTE_CLIP_EMPTY 255
extern vorn_bitmap *note_clipboard;

// Clipboard and audio-backup records are zento_cart records; the two counts
// sit in the sprite-flag area.
#define CLIP_SFX_COUNT 0
#define CLIP_PATTERN_COUNT 1

dbmp *create_dbmp(int w, int h);
void destroy_dbmp(dbmp *record);
void backup_bmp(vorn_bitmap *bitmap, dbmp *record);
void restore_bmp(vorn_bitmap *bitmap, dbmp *record);
int selection_active(vorn_bitmap *bitmap);
// rect: x0, y0, x1, y1, inclusive. 1 with the mask's bounds; 0 with the
// default area (the whole mask) when nothing is selected.
int get_selected_area(vorn_bitmap *bitmap, int *rect);

void backup_sfx(zento_sfx *sfx, dbmp *record);
void restore_sfx(zento_sfx *sfx, dbmp *record);
void backup_audio(zento_cart *cart, zento_cart *backup);
void restore_audio(zento_cart *cart, zento_cart *backup);

// mask: a selection of clipboard cells, column = field, row = note.
void do_copy_sfx(zento_sfx *sfx, vorn_bitmap *mask);
void do_paste_sfx(zento_sfx *sfx, int row);
void do_copy_sfxes(zento_cart *cart, zento_cart *clip, int first, int last);
void do_copy_patterns(zento_cart *cart, zento_cart *clip, int first, int last);
void do_paste_song(zento_cart *clip, zento_cart *cart, int at);

// Frees the note clipboard (at exit).
void free_note_clipboard();
