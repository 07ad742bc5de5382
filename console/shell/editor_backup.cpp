// Editor clipboard and undo backups. Every index that reaches a note, sound
// effect or pattern table is bounded here: a selection, a row or a range
// from an editor may point past the tables. Writes to a cart's sound data
// happen under the audio lock, since the mixer may be reading that cart.
#include "console/shell/editor_backup.h"

#include <string.h>

#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "console/shell/shell_ui.h"
#include "framework/graphics/bitmap.h"
#include "framework/memory.h"
#include "framework/platform/system.h"

// Keeps one-step undo copies and clipboards for cart data. The backup functions copy live data
// into a record and the restore functions exchange the two, so a second restore brings the undone
// state back. Notes travel through note_clipboard, while whole sound effects and patterns travel
// through a zento_cart used as a clip, with its counts in sprite_flags. A clip is filled by
// do_copy_sfxes or do_copy_patterns before do_paste_song reads it, because the pattern count left
// there decides which kind of paste runs.
dbmp *sprite_editor_backup;
vorn_bitmap *note_clipboard;

enum { MESSAGE_MS = 2000, NOTE_FIELDS = 6, CHANNEL_SWITCHED_OFF = 128 };

static inline int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- bitmaps --------------------------------------------------------------

static bool usable(const vorn_bitmap *b) { return vorn_bitmap_has_pixels(b) && b->depth == 8; }

dbmp *create_dbmp(int w, int h) {
    dbmp *r = (dbmp *)vorn_malloc(sizeof(dbmp));
    if (!r) return nullptr;
    // Zeroed before the bitmaps are made, so that when one of them fails destroy_dbmp finds null,
    // not garbage, in the slots not yet filled.
    memset(r, 0, sizeof *r);
    for (vorn_bitmap *&b : r->bmp) {
        b = vorn_create_bitmap(w, h, 8);
        if (!b) {
            destroy_dbmp(r);
            return nullptr;
        }
    }
    return r;
}

void destroy_dbmp(dbmp *record) {
    if (!record) return;
    // The global must not outlive its record: backup_bmp and restore_bmp compare against it to
    // decide whether sprite flags are involved.
    if (record == sprite_editor_backup) sprite_editor_backup = nullptr;
    for (vorn_bitmap *b : record->bmp) vorn_destroy_bitmap(b);
    vorn_free(record);
}

// Over the area the two bitmaps share.
static void copy_area(const vorn_bitmap *from, vorn_bitmap *to) {
    if (!usable(from) || !usable(to)) return;
    // The smaller size wins on each axis, so a 128x64 target takes the top 64 rows of a 128x128
    // source. Whatever lies outside the shared area keeps its old pixels.
    int w = from->width < to->width ? from->width : to->width;
    int h = from->height < to->height ? from->height : to->height;
    for (int y = 0; y < h; y++) memcpy(to->rows[y], from->rows[y], (size_t)w);
}

static void swap_area(vorn_bitmap *a, vorn_bitmap *b) {
    if (!usable(a) || !usable(b)) return;
    int w = a->width < b->width ? a->width : b->width;
    int h = a->height < b->height ? a->height : b->height;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t t = a->rows[y][x];
            a->rows[y][x] = b->rows[y][x];
            b->rows[y][x] = t;
        }
}

// Overwrites the previous backup, which is why only one step can be undone. It has to run before
// the edit it protects, while the bitmap and the selection mask still hold the old state.
void backup_bmp(vorn_bitmap *bitmap, dbmp *record) {
    if (!record) return;
    copy_area(bitmap, record->bmp[DBMP_BACKUP]);
    copy_area(record->bmp[DBMP_SELECTION], record->bmp[DBMP_SELECTION_COPY]);
    if (record == sprite_editor_backup && pitem)
        memcpy(record->sprite_flags, pitem->sprite_flags, sizeof record->sprite_flags);
}

// Exchanges instead of copying: the edited picture moves into the backup slot, so calling this
// twice ends where it began. The sprite flags follow the same rule, but only for the sprite
// editor's record.
void restore_bmp(vorn_bitmap *bitmap, dbmp *record) {
    if (!record) return;
    swap_area(bitmap, record->bmp[DBMP_BACKUP]);
    if (record == sprite_editor_backup && pitem)
        for (int i = 0; i < 256; i++) {
            int32_t t = pitem->sprite_flags[i];
            pitem->sprite_flags[i] = record->sprite_flags[i];
            record->sprite_flags[i] = t;
        }
    // The mask described the picture that has just been replaced, so it is emptied rather than
    // swapped.
    if (usable(record->bmp[DBMP_SELECTION])) vorn_clear_bitmap(record->bmp[DBMP_SELECTION]);
}

int selection_active(vorn_bitmap *bitmap) {
    if (!usable(bitmap)) return 0;
    for (int y = 0; y < bitmap->height; y++)
        for (int x = 0; x < bitmap->width; x++)
            if (bitmap->rows[y][x]) return 1;
    return 0;
}

int get_selected_area(vorn_bitmap *bitmap, int *rect) {
    if (!rect) return 0;
    int w = usable(bitmap) ? bitmap->width : 0, h = usable(bitmap) ? bitmap->height : 0;
    // The bounds start inside out, so the first set pixel fixes all four. Pixels at (3,5) and
    // (7,2) give 3, 2, 7, 5. If x1 is still -1 afterwards, no pixel was set; an unusable mask then
    // yields 0, 0, -1, -1, an empty area.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (bitmap->rows[y][x]) {
                if (x < x0) x0 = x;
                if (x > x1) x1 = x;
                if (y < y0) y0 = y;
                if (y > y1) y1 = y;
            }
    if (x1 < 0) {
        rect[0] = 0;
        rect[1] = 0;
        rect[2] = w - 1;
        rect[3] = h - 1;
        return 0;
    }
    rect[0] = x0;
    rect[1] = y0;
    rect[2] = x1;
    rect[3] = y1;
    return 1;
}

// ---- sound effects --------------------------------------------------------

static bool holds_note_rows(const vorn_bitmap *b) {
    return usable(b) && b->width >= NOTE_FIELDS && b->height >= ZENTO_NOTE_COUNT;
}

// The backup row puts the octave first and the semitone second, the reverse of the note clipboard.
// Pitch 37 is stored here as 3, 1, but as 1, 3 by do_copy_sfx, so rows of the two kinds can't be
// exchanged.
static void note_to_row(const zento_note &n, uint8_t *row) {
    row[0] = (uint8_t)(n.pitch / 12);
    row[1] = (uint8_t)(n.pitch % 12);
    row[2] = (uint8_t)n.waveform;
    row[3] = (uint8_t)n.volume;
    row[4] = (uint8_t)n.effect;
    row[5] = (uint8_t)n.custom;
}

static zento_note row_to_note(const uint8_t *row) {
    zento_note n;
    // Undoes note_to_row: 3 and 1 give 3 * 12 + 1 = 37.
    n.pitch = row[0] * 12 + row[1] % 12;
    n.waveform = row[2];
    n.volume = row[3];
    n.effect = row[4];
    n.custom = row[5];
    return n;
}

void backup_sfx(zento_sfx *sfx, dbmp *record) {
    vorn_bitmap *b = record ? record->bmp[DBMP_BACKUP] : nullptr;
    if (!sfx || !holds_note_rows(b)) return;
    // Only the notes are kept; anything else in the sound effect is outside this undo step.
    for (int i = 0; i < ZENTO_NOTE_COUNT; i++) note_to_row(sfx->notes[i], b->rows[i]);
}

void restore_sfx(zento_sfx *sfx, dbmp *record) {
    vorn_bitmap *b = record ? record->bmp[DBMP_BACKUP] : nullptr;
    if (!sfx || !holds_note_rows(b)) return;
    vorn_audio_lock lock;
    for (int i = 0; i < ZENTO_NOTE_COUNT; i++) {
        // The saved note is read out before its row is overwritten with the current one, which
        // makes this a swap and lets a second call redo the edit.
        zento_note kept = row_to_note(b->rows[i]);
        note_to_row(sfx->notes[i], b->rows[i]);
        sfx->notes[i] = kept;
    }
}

// Clearing sprite_flags also resets the clip counts stored there, so a clip can't keep a count
// from an earlier copy.
static void clear_audio_record(zento_cart *r) {
    memset(r->sfx, 0, sizeof r->sfx);
    memset(r->music, 0, sizeof r->music);
    memset(r->music_flags, 0, sizeof r->music_flags);
    memset(r->sprite_flags, 0, sizeof r->sprite_flags);
}

void backup_audio(zento_cart *cart, zento_cart *backup) {
    if (!cart || !backup) return;
    clear_audio_record(backup);
    memcpy(backup->sfx, cart->sfx, sizeof cart->sfx);
    memcpy(backup->music, cart->music, sizeof cart->music);
    memcpy(backup->music_flags, cart->music_flags, sizeof cart->music_flags);
}

// T is deduced as the whole array type, so sizeof covers the full table and not a pointer. The
// temporary is a table-sized object on the stack.
template <typename T>
static void swap_block(T &a, T &b) {
    T t;
    memcpy(&t, &a, sizeof t);
    memcpy(&a, &b, sizeof t);
    memcpy(&b, &t, sizeof t);
}

void restore_audio(zento_cart *cart, zento_cart *backup) {
    if (!cart || !backup) return;
    vorn_audio_lock lock;
    swap_block(cart->sfx, backup->sfx);
    swap_block(cart->music, backup->music);
    swap_block(cart->music_flags, backup->music_flags);
}

// ---- note clipboard -------------------------------------------------------

// Column 5 (custom) goes with column 2 (the waveform or instrument).
static bool cell_selected(const vorn_bitmap *mask, int row, int col) {
    // A mask therefore needs only five columns, and selecting the waveform cell copies the custom
    // field with it.
    if (col == 5) col = 2;
    return usable(mask) && row < mask->height && col < mask->width && mask->rows[row][col] != 0;
}

static int note_field(const zento_note &n, int col) {
    switch (col) {
    case 0: return n.pitch % 12;
    case 1: return n.pitch / 12;
    case 2: return n.waveform;
    case 3: return n.volume;
    case 4: return n.effect;
    default: return n.custom;
    }
}

void do_copy_sfx(zento_sfx *sfx, vorn_bitmap *mask) {
    // The old clipboard goes first, whatever is selected. With an empty mask or a null sfx the
    // result is a clipboard of empty cells, not the previous content.
    vorn_destroy_bitmap(note_clipboard);
    note_clipboard = vorn_create_bitmap(NOTE_FIELDS, ZENTO_NOTE_COUNT, 8);
    if (!note_clipboard) return;
    memset(note_clipboard->pixels, NOTE_CLIP_EMPTY, (size_t)NOTE_FIELDS * ZENTO_NOTE_COUNT);
    int first = -1, copied = 0;
    for (int r = 0; sfx && r < ZENTO_NOTE_COUNT; r++) {
        bool any = false;
        for (int c = 0; c < NOTE_FIELDS; c++) {
            if (!cell_selected(mask, r, c)) continue;
            if (first < 0) first = r;
            // Rows are stored relative to the first selected one and gaps are kept: selected rows
            // 5 and 7 land in clipboard rows 0 and 2, with row 1 left empty.
            note_clipboard->rows[r - first][c] = (uint8_t)note_field(sfx->notes[r], c);
            any = true;
        }
        copied += any;
    }
    show_message_2("copied %d notes", MESSAGE_MS, copied, 0);
}

void do_paste_sfx(zento_sfx *sfx, int row) {
    if (!sfx || !holds_note_rows(note_clipboard) || row < 0 || row > ZENTO_NOTE_COUNT - 1) return;
    int pasted = 0;
    vorn_audio_lock lock;
    // Rows that would pass the last note are dropped: with 32 notes, pasting at row 30 uses only
    // clipboard rows 0 and 1.
    for (int r = 0; row + r <= ZENTO_NOTE_COUNT - 1; r++) {
        zento_note &n = sfx->notes[row + r];
        const uint8_t *cells = note_clipboard->rows[r];
        bool any = false;
        for (int c = 0; c < NOTE_FIELDS; c++) {
            int v = cells[c];
            if (v == NOTE_CLIP_EMPTY) continue;
            any = true;
            switch (c) {
            // Each half of the pitch is replaced without touching the other. On a note of pitch
            // 37, semitone 5 gives 36 + 5 = 41, and octave 2 on the original gives 24 + 1 = 25.
            case 0: n.pitch = n.pitch / 12 * 12 + v % 12; break;
            case 1: n.pitch = v * 12 + n.pitch % 12; break;
            case 2: n.waveform = v; break;
            case 3: n.volume = v; break;
            case 4: n.effect = v; break;
            default: n.custom = v; break;
            }
        }
        // A semitone from one note on the octave of another can pass the
        // top of the pitch range.
        n.pitch = clamp(n.pitch, 0, 63);
        pasted += any;
    }
    show_message_2("pasted %d notes", MESSAGE_MS, pasted, 0);
}

void free_note_clipboard() {
    vorn_destroy_bitmap(note_clipboard);
    note_clipboard = nullptr;
}

// ---- sound effect and pattern clipboard -----------------------------------

static void ordered_range(int &first, int &last, int top) {
    // Ends may come in either order. With a top of 63, the range 70 to 60 becomes 60 to 63, and
    // because both ends are clamped the callers get a count of at least 1.
    if (first > last) {
        int t = first;
        first = last;
        last = t;
    }
    first = clamp(first, 0, top);
    last = clamp(last, 0, top);
}

void do_copy_sfxes(zento_cart *cart, zento_cart *clip, int first, int last) {
    if (!cart || !clip) return;
    clear_audio_record(clip);
    ordered_range(first, last, ZENTO_SFX_COUNT - 1);
    int n = last - first + 1;
    memcpy(clip->sfx, cart->sfx + first, sizeof(zento_sfx) * (size_t)n);
    clip->sprite_flags[CLIP_SFX_COUNT] = n;
    // A pattern count of zero is what marks the clip as plain sound effects for do_paste_song.
    clip->sprite_flags[CLIP_PATTERN_COUNT] = 0;
    show_message_2("copied %d sfx", MESSAGE_MS, n, 0);
}

void do_copy_patterns(zento_cart *cart, zento_cart *clip, int first, int last) {
    if (!cart || !clip) return;
    clear_audio_record(clip);
    ordered_range(first, last, ZENTO_PATTERN_COUNT - 1);
    int n = last - first + 1;
    // The whole sound effect table goes along, since patterns refer to sound effects by index and
    // the paste may go into a cart where those indexes hold something else.
    memcpy(clip->sfx, cart->sfx, sizeof cart->sfx);
    memcpy(clip->music, cart->music + first, sizeof cart->music[0] * (size_t)n);
    memcpy(clip->music_flags, cart->music_flags + first, sizeof cart->music_flags[0] * (size_t)n);
    clip->sprite_flags[CLIP_SFX_COUNT] = ZENTO_SFX_COUNT;
    clip->sprite_flags[CLIP_PATTERN_COUNT] = n;
    show_message_2("copied %d patterns", MESSAGE_MS, n, 0);
}

static bool same_sfx(const zento_sfx &a, const zento_sfx &b) { return memcmp(&a, &b, sizeof a) == 0; }

// Only volume counts: a slot with pitches set but no volume is treated as free by place_sfx.
static bool silent_sfx(const zento_sfx &s) {
    for (const zento_note &n : s.notes)
        if (n.volume != 0) return false;
    return true;
}

// Where the clipboard's sound effect v lives in the cart after the paste:
// its own index when equal there, any equal one, else a silent slot that
// takes a copy; -1 when there is none.
static int place_sfx(const zento_cart *clip, zento_cart *cart, int v, int *added) {
    const zento_sfx &want = clip->sfx[v];
    if (same_sfx(cart->sfx[v], want)) return v;
    for (int j = 0; j < ZENTO_SFX_COUNT; j++)
        if (same_sfx(cart->sfx[j], want)) return j;
    for (int j = 0; j < ZENTO_SFX_COUNT; j++)
        if (silent_sfx(cart->sfx[j])) {
            // Once copied, the slot compares equal on later lookups, so an audible sound effect
            // used by several channels is added once.
            cart->sfx[j] = want;
            ++*added;
            return j;
        }
    return -1;
}

void do_paste_song(zento_cart *clip, zento_cart *cart, int at) {
    if (!clip || !cart) return;
    // The counts live in ordinary integers of the record, so they are bounded before they index
    // the tables.
    int nsfx = clamp(clip->sprite_flags[CLIP_SFX_COUNT], 0, ZENTO_SFX_COUNT);
    int npat = clamp(clip->sprite_flags[CLIP_PATTERN_COUNT], 0, ZENTO_PATTERN_COUNT);
    vorn_audio_lock lock;
    if (npat == 0) {
        int pasted = 0;
        for (int i = 0; i < nsfx; i++) {
            int t = at + i;
            // Entries falling outside the table are skipped one by one: pasting at -2 loses the
            // first two and puts the third in slot 0.
            if (t < 0 || t >= ZENTO_SFX_COUNT) continue;
            cart->sfx[t] = clip->sfx[i];
            pasted++;
        }
        show_message_2("pasted %d sfx", MESSAGE_MS, pasted, 0);
        return;
    }
    int pasted = 0, added = 0;
    for (int i = 0; i < npat && at + i < ZENTO_PATTERN_COUNT; i++) {
        int t = at + i;
        if (t < 0) continue;
        for (int c = 0; c < 4; c++) {
            int v = clip->music[i][c];
            if (v >= 0 && v < ZENTO_SFX_COUNT) {
                int j = place_sfx(clip, cart, v, &added);
                // With no equal or silent slot left, the channel is switched off so that it
                // doesn't play an unrelated sound effect. Values that were not sound effect
                // indexes are copied unchanged.
                v = j >= 0 ? j : CHANNEL_SWITCHED_OFF;
            }
            cart->music[t][c] = v;
        }
        cart->music_flags[t] = clip->music_flags[i];
        pasted++;
    }
    show_message_2("pasted %d patterns, added %d sfx", MESSAGE_MS, pasted, added);
}
