// Editor undo backups and the note, sound-effect and pattern clipboards.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "console/carts/cart_types.h"
#include "console/machine/machine.h"
#include "console/shell/editor_backup.h"
#include "console/shell/shell.h"
#include "framework/graphics/bitmap.h"

namespace {

// Exercises the undo records and clipboards on a live cart by setting known values, saving them,
// changing them, then comparing what a restore or paste brings back. The fixture gives each of its
// tests a new pitem and a zeroed app, whose message_text is where the clipboard functions leave
// their reports. Restores exchange the live data with the record, so the tests look at both sides
// and often restore twice. Pasting depends on what the copy before it left in the note clipboard
// or in the clip cart, so the order of calls within a test matters.
void fill(vorn_bitmap *b, int base) {
    for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++) b->rows[y][x] = (uint8_t)(x + y + base);
}

class EditorBackup : public ::testing::Test {
  protected:
    void SetUp() override {
        // Zeroing app also empties message_text, so message() reports only what this test's calls
        // wrote.
        memset(&app, 0, sizeof app);
        pitem = vorn_create_zento_cart();
    }
    void TearDown() override {
        // do_copy_sfx leaves its result in the global note_clipboard, which would otherwise
        // outlive the test that made it.
        free_note_clipboard();
        vorn_destroy_zento_cart(pitem);
        pitem = nullptr;
    }
    std::string message() { return app.message_text; }
};

// ---- bitmaps --------------------------------------------------------------

TEST_F(EditorBackup, BitmapUndoSwapsSoASecondRestoreRedoes) {
    dbmp *r = create_dbmp(128, 128);
    ASSERT_NE(r, nullptr);
    for (vorn_bitmap *b : r->bmp) {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->width, 128);
        EXPECT_EQ(b->depth, 8);
    }
    vorn_bitmap *sheet = vorn_create_bitmap(128, 128, 8);
    fill(sheet, 1);
    r->bmp[DBMP_SELECTION]->rows[5][6] = 1;
    backup_bmp(sheet, r);
    EXPECT_EQ(r->bmp[DBMP_SELECTION_COPY]->rows[5][6], 1) << "the selection is kept with the copy";
    fill(sheet, 50);  // the edit

    restore_bmp(sheet, r);  // undo
    // Row 3, column 4 was 4 + 3 + 1 = 8 at the backup and 4 + 3 + 50 = 57 after the edit; the undo
    // exchanges the two, so the record now holds 57.
    EXPECT_EQ(sheet->rows[3][4], 8);
    EXPECT_EQ(r->bmp[DBMP_BACKUP]->rows[3][4], 57);
    EXPECT_FALSE(selection_active(r->bmp[DBMP_SELECTION])) << "undo clears the selection";
    restore_bmp(sheet, r);  // redo
    EXPECT_EQ(sheet->rows[3][4], 57);

    // Only the sprite editor's record carries the sprite flags.
    pitem->sprite_flags[7] = 0x11;
    // sprite_editor_backup does not point to r yet, so this round leaves the flag at its later
    // value, 0x22.
    backup_bmp(sheet, r);
    pitem->sprite_flags[7] = 0x22;
    restore_bmp(sheet, r);
    EXPECT_EQ(pitem->sprite_flags[7], 0x22);
    // From here on r counts as the sprite editor's record, and the same two calls swap the flags
    // along with the pixels: 0x11 after the undo, 0x22 after the redo.
    sprite_editor_backup = r;
    pitem->sprite_flags[7] = 0x11;
    backup_bmp(sheet, r);
    pitem->sprite_flags[7] = 0x22;
    restore_bmp(sheet, r);
    EXPECT_EQ(pitem->sprite_flags[7], 0x11);
    restore_bmp(sheet, r);
    EXPECT_EQ(pitem->sprite_flags[7], 0x22);

    destroy_dbmp(r);
    EXPECT_EQ(sprite_editor_backup, nullptr) << "no pointer to a freed record stays";
    destroy_dbmp(nullptr);

    // A bitmap of another size is copied where the two overlap.
    r = create_dbmp(16, 16);
    backup_bmp(sheet, r);
    // The sheet still holds the fill with base 50, so the record's last pixel is 15 + 15 + 50.
    EXPECT_EQ(r->bmp[DBMP_BACKUP]->rows[15][15], (uint8_t)(30 + 50));
    restore_bmp(sheet, r);
    destroy_dbmp(r);
    vorn_destroy_bitmap(sheet);
}

TEST(EditorSelection, AreaOfTheMask) {
    vorn_bitmap *m = vorn_create_bitmap(32, 16, 8);
    int rect[4];
    EXPECT_EQ(selection_active(m), 0);
    // The return value is the only way to tell an empty mask from one selected corner to corner,
    // because both give the full rectangle.
    EXPECT_EQ(get_selected_area(m, rect), 0);
    EXPECT_EQ(rect[0], 0);
    EXPECT_EQ(rect[1], 0);
    EXPECT_EQ(rect[2], 31) << "nothing selected: the whole area";
    EXPECT_EQ(rect[3], 15);
    // The two pixels, (3, 9) and (20, 2) as x and y, each supply two sides: left 3 and bottom 9
    // from the first, top 2 and right 20 from the second. The ends are inclusive, and any nonzero
    // value counts as selected.
    m->rows[9][3] = 1;
    m->rows[2][20] = 255;
    EXPECT_EQ(selection_active(m), 1);
    EXPECT_EQ(get_selected_area(m, rect), 1);
    EXPECT_EQ(rect[0], 3);
    EXPECT_EQ(rect[1], 2);
    EXPECT_EQ(rect[2], 20);
    EXPECT_EQ(rect[3], 9);
    vorn_destroy_bitmap(m);
    EXPECT_EQ(selection_active(nullptr), 0);
}

// ---- sound effects --------------------------------------------------------

TEST_F(EditorBackup, SfxUndoKeepsNotesAsRows) {
    dbmp *r = create_dbmp(128, 128);
    zento_sfx &s = pitem->sfx[3];
    s.notes[0] = {37, 5, 7, 2, 128};
    // The last note at the top pitch shows that all 32 rows are carried.
    s.notes[31] = {63, 1, 3, 4, 0};
    backup_sfx(&s, r);
    const uint8_t *row = r->bmp[DBMP_BACKUP]->rows[0];
    // Pitch 37 is split as 3 * 12 + 1, octave first and then semitone. The note clipboard differs:
    // its column 0 is the semitone.
    EXPECT_EQ(row[0], 3);
    EXPECT_EQ(row[1], 1);
    EXPECT_EQ(row[2], 5);
    EXPECT_EQ(row[3], 7);
    EXPECT_EQ(row[4], 2);
    EXPECT_EQ(row[5], 128);
    s.notes[0] = {1, 0, 0, 0, 0};
    restore_sfx(&s, r);
    EXPECT_EQ(s.notes[0].pitch, 37);
    EXPECT_EQ(s.notes[0].custom, 128);
    EXPECT_EQ(s.notes[31].pitch, 63);
    restore_sfx(&s, r);
    EXPECT_EQ(s.notes[0].pitch, 1) << "a second restore redoes";
    destroy_dbmp(r);

    // A record too small for 32 note rows is left alone.
    r = create_dbmp(6, 8);
    backup_sfx(&s, r);
    restore_sfx(&s, r);
    EXPECT_EQ(s.notes[0].pitch, 1);
    destroy_dbmp(r);
}

TEST_F(EditorBackup, AudioUndoSwapsSoundAndMusic) {
    zento_cart *backup = vorn_create_zento_cart();
    // A leftover in a reused backup cart, which must not survive the next backup.
    backup->sprite_flags[9] = 99;
    pitem->sfx[10].speed = 5;
    pitem->music[2][1] = 7;
    pitem->music_flags[2] = ZENTO_PATTERN_LOOP_START;
    backup_audio(pitem, backup);
    EXPECT_EQ(backup->sprite_flags[9], 0) << "the backup is cleared first";
    pitem->sfx[10].speed = 30;
    pitem->music[2][1] = 8;
    pitem->music_flags[2] = 0;
    restore_audio(pitem, backup);
    EXPECT_EQ(pitem->sfx[10].speed, 5);
    EXPECT_EQ(pitem->music[2][1], 7);
    EXPECT_EQ(pitem->music_flags[2], ZENTO_PATTERN_LOOP_START);
    // The edited value went into the backup, so the restore swaps rather than copies.
    EXPECT_EQ(backup->music[2][1], 8);
    vorn_destroy_zento_cart(backup);
}

// ---- note clipboard -------------------------------------------------------

TEST_F(EditorBackup, NotesCopyFromTheFirstSelectedRowAndPasteWithinTheEffect) {
    zento_sfx &s = pitem->sfx[0];
    // Pitch and waveform both follow the row number, so a pasted value shows which row it came
    // from: row 4 has pitch 14 and waveform 4.
    for (int i = 0; i < 32; i++) s.notes[i] = {i + 10, i % 8, 5, 1, 0};
    s.notes[5].custom = 128;
    vorn_bitmap *mask = vorn_create_bitmap(6, 32, 8);
    // Rows 4 and 6: semitone and waveform (custom follows it); row 5 left
    // out; column 5 of the mask is not looked at.
    for (int r : {4, 6}) {
        mask->rows[r][0] = 1;
        mask->rows[r][2] = 1;
    }
    mask->rows[7][5] = 1;
    do_copy_sfx(&s, mask);
    // Row 7 is marked in column 5 alone and so does not count.
    EXPECT_EQ(message(), "copied 2 notes");
    ASSERT_NE(note_clipboard, nullptr);
    // Clipboard row 0 is note row 4, the first one selected; row 6 therefore lands in clipboard
    // row 2.
    EXPECT_EQ(note_clipboard->rows[0][0], 14 % 12);
    EXPECT_EQ(note_clipboard->rows[0][1], NOTE_CLIP_EMPTY);
    EXPECT_EQ(note_clipboard->rows[0][2], 4);
    EXPECT_EQ(note_clipboard->rows[0][5], 0);
    EXPECT_EQ(note_clipboard->rows[1][0], NOTE_CLIP_EMPTY) << "an unselected row keeps its place";
    EXPECT_EQ(note_clipboard->rows[2][0], 16 % 12);

    // Pasted at 30: clipboard rows 0 and 1 land on 30 and 31, row 2 falls off.
    zento_sfx &t = pitem->sfx[1];
    for (int i = 0; i < 32; i++) t.notes[i] = {24, 7, 3, 2, 0};
    do_paste_sfx(&t, 30);
    // Clipboard row 1 is an empty placeholder, so note 31 stays as it was and is not counted.
    EXPECT_EQ(message(), "pasted 1 notes");
    // Pitch 24 is octave 2, semitone 0. The copied semitone 2 gives 2 * 12 + 2 = 26.
    EXPECT_EQ(t.notes[30].pitch, 24 + 2) << "octave kept, semitone replaced";
    EXPECT_EQ(t.notes[30].waveform, 4);
    EXPECT_EQ(t.notes[30].volume, 3) << "unselected fields stay";
    EXPECT_EQ(t.notes[31].pitch, 24);
    EXPECT_EQ(t.notes[29].pitch, 24);

    // Rows outside the effect paste nothing.
    app.message_text[0] = 0;
    for (int row : {32, -1, 1000}) do_paste_sfx(&t, row);
    EXPECT_EQ(message(), "");

    // The top octave with a high semitone stays inside the pitch range.
    vorn_clear_bitmap(mask);
    mask->rows[0][0] = 1;
    s.notes[0].pitch = 11;
    do_copy_sfx(&s, mask);
    t.notes[0].pitch = 60;  // octave 5
    do_paste_sfx(&t, 0);
    // Octave 5 with semitone 11 would be 71, which is held to the highest pitch, 63.
    EXPECT_EQ(t.notes[0].pitch, 63);
    vorn_destroy_bitmap(mask);

    // Nothing selected: an empty clipboard that pastes nothing.
    mask = vorn_create_bitmap(6, 32, 8);
    do_copy_sfx(&s, mask);
    EXPECT_EQ(message(), "copied 0 notes");
    zento_sfx before = t;
    do_paste_sfx(&t, 0);
    EXPECT_EQ(memcmp(&before, &t, sizeof t), 0);
    vorn_destroy_bitmap(mask);
}

// ---- sound effect and pattern clipboard -----------------------------------

zento_sfx tune(int seed) {
    // Starting from zero leaves the fields not set here equal under memcmp, while the seed shifts
    // every pitch so that tunes with different seeds compare unequal.
    zento_sfx s = {};
    s.speed = 16;
    for (int i = 0; i < 32; i++) s.notes[i] = {(seed + i) % 64, 1, 0, 5, 0};  // silent
    return s;
}

TEST_F(EditorBackup, SfxClipboardPastesWhatFits) {
    zento_cart *clip = vorn_create_zento_cart();
    for (int i = 10; i <= 12; i++) pitem->sfx[i] = tune(i);
    // The ends may come in either order: 12 to 10 is the same three effects as 10 to 12.
    do_copy_sfxes(pitem, clip, 12, 10);
    EXPECT_EQ(message(), "copied 3 sfx");
    // The clip cart carries its own counts in sprite_flags. With no patterns in it, do_paste_song
    // takes its position as a sound effect slot, and from 62 only two of the three fit.
    EXPECT_EQ(clip->sprite_flags[CLIP_SFX_COUNT], 3);
    EXPECT_EQ(clip->sprite_flags[CLIP_PATTERN_COUNT], 0);
    zento_cart *other = vorn_create_zento_cart();
    do_paste_song(clip, other, 62);
    EXPECT_EQ(message(), "pasted 2 sfx");
    EXPECT_EQ(memcmp(&other->sfx[62], &pitem->sfx[10], sizeof(zento_sfx)), 0);
    EXPECT_EQ(memcmp(&other->sfx[63], &pitem->sfx[11], sizeof(zento_sfx)), 0);
    do_copy_sfxes(pitem, clip, -5, 100);
    EXPECT_EQ(message(), "copied 64 sfx") << "ranges are held to the table";
    vorn_destroy_zento_cart(other);
    vorn_destroy_zento_cart(clip);
}

TEST_F(EditorBackup, PatternPasteFindsOrAddsItsSoundEffects) {
    zento_cart *src = vorn_create_zento_cart();
    zento_cart *dst = vorn_create_zento_cart();
    zento_cart *clip = vorn_create_zento_cart();
    for (int i = 0; i < 64; i++) {
        src->sfx[i] = tune(i);
        // One audible note keeps the effect from counting as silent, and so as a free slot.
        src->sfx[i].notes[0].volume = 3;
        dst->sfx[i] = tune(i);
        dst->sfx[i].speed = 20;  // none equal to a source effect
        dst->sfx[i].notes[0].volume = 3;
    }
    dst->sfx[4] = src->sfx[4];   // already in place
    dst->sfx[20] = src->sfx[5];  // elsewhere
    // This differs from src->sfx[7] only in the volume of its first note, so it is free but not
    // equal.
    dst->sfx[40] = tune(7);      // silent: room for one added effect
    src->music[1][0] = 4;
    src->music[1][1] = 5;
    src->music[1][2] = 6;
    src->music[1][3] = 0x42;  // switched off, kept as it is
    src->music[2][0] = 7;     // no room left after 6 took slot 40
    src->music[2][1] = 6;     // finds its copy in slot 40
    src->music[2][2] = 0x41;
    src->music[2][3] = 0x43;
    src->music_flags[1] = ZENTO_PATTERN_LOOP_START;
    src->music_flags[2] = ZENTO_PATTERN_STOP;

    do_copy_patterns(src, clip, 1, 2);
    EXPECT_EQ(message(), "copied 2 patterns");
    // Patterns refer to effects by number, so the whole table travels with them.
    EXPECT_EQ(clip->sprite_flags[CLIP_SFX_COUNT], 64);
    EXPECT_EQ(clip->sprite_flags[CLIP_PATTERN_COUNT], 2);

    do_paste_song(clip, dst, 10);
    // Effect 4 is used in place, 5 is found in slot 20, 6 fills slot 40, 7 finds no room and the
    // second 6 is found in 40: one effect added.
    EXPECT_EQ(message(), "pasted 2 patterns, added 1 sfx");
    EXPECT_EQ(dst->music[10][0], 4);
    EXPECT_EQ(dst->music[10][1], 20);
    EXPECT_EQ(dst->music[10][2], 40);
    EXPECT_EQ(memcmp(&dst->sfx[40], &src->sfx[6], sizeof(zento_sfx)), 0);
    EXPECT_EQ(dst->music[10][3], 0x42);
    EXPECT_EQ(dst->music[11][0], 128) << "no equal and no silent effect: the channel is switched off";
    EXPECT_EQ(dst->music[11][1], 40);
    EXPECT_EQ(dst->music_flags[10], ZENTO_PATTERN_LOOP_START);
    EXPECT_EQ(dst->music_flags[11], ZENTO_PATTERN_STOP);

    // At the end of the song only the patterns that fit go in.
    do_paste_song(clip, dst, 63);
    // Only the first pattern fits at 63, and its effect 6 is already in slot 40 from the paste
    // before.
    EXPECT_EQ(message(), "pasted 1 patterns, added 0 sfx");
    EXPECT_EQ(dst->music_flags[63], ZENTO_PATTERN_LOOP_START);

    vorn_destroy_zento_cart(clip);
    vorn_destroy_zento_cart(dst);
    vorn_destroy_zento_cart(src);
}

}  // namespace
