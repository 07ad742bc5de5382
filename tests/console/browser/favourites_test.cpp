// Favourites file and labels.
#include "tests/console/browser/browser_fixture.h"
#include "tests/framework/fw_util.h"

using namespace browser_test;

namespace {

class KurioFavourites : public BrowserTest {
  protected:
    // The toggles and reloads below all end up in this one global list, whichever list is on
    // screen.
    kurio_list_state *fav() { return &kurio_list[KURIO_LIST_FAV]; }
};

// The fields of a line are lid, mid, catsub, author, file and title, in that order. The padding
// must be gone after reading, and of two lines for the same cart the first wins, so the title
// stays "my game" and not "again".
TEST_F(KurioFavourites, ReadingPaddedLinesCommentsAndDuplicates) {
    write_text(home("favourites.txt"),
               "# my favourites\n"
               "|abc_1                |                     |0      |someone          |                     |my game\n"
               "|abc_1                |                     |3      |other            |                     |again\n"
               "|                     |                     |0      |nobody           |                     |no ids\n"
               "|                     |                     |0      |me               |games/snake.zn       |Snake\n"
               "|                     |                     |0      |me               |games/snake.zn       |dup\n"
               "|                     |55                   |0      |me               |mid.zn               |mid only\n"
               "not a favourite line\n"
               "|xyz_9|77|12\n");
    // Init is what reads the file, so the file has to be written before it.
    kurio_init();
    // Dropped: the second abc_1, the line with no ids and no file, the second
    // snake, and the line with only a mid (it could never match itself).
    ASSERT_EQ(fav()->count, 3);
    kurio_item *a = &fav()->items[0];
    EXPECT_STREQ(a->lid, "abc_1");
    EXPECT_STREQ(a->mid, "");
    EXPECT_EQ(a->catsub, 0);
    EXPECT_STREQ(a->author, "someone");
    EXPECT_STREQ(a->file, "");
    EXPECT_STREQ(a->title, "my game");
    EXPECT_EQ(a->icon, 176);
    EXPECT_STREQ(fav()->items[1].file, "games/snake.zn");
    // The file says "Snake"; the title is expected in lower case.
    EXPECT_STREQ(fav()->items[1].title, "snake");
    // An entry known by its file alone gets another icon than the one with a lid above.
    EXPECT_EQ(fav()->items[1].icon, 177);
    EXPECT_STREQ(fav()->items[2].lid, "xyz_9");  // missing fields are empty
    EXPECT_STREQ(fav()->items[2].mid, "77");
    EXPECT_EQ(fav()->items[2].catsub, 12);
    EXPECT_STREQ(fav()->items[2].title, "");

    // Reading again appends only what is not there yet.
    reload_favourites();
    // Without the check for duplicates the three entries would become six.
    EXPECT_EQ(fav()->count, 3);
}

TEST_F(KurioFavourites, WriteReadRoundTripAndToggleTwice) {
    // The text is already in the form the writer uses, so reading and saving must give it back
    // byte for byte.
    write_text(home("favourites.txt"),
               "|abc_1                |                     |0      |someone          |                     |my game\n"
               "|                     |                     |0      |me               |games/snake.zn       |snake\n");
    kurio_init();
    save_kurio_favourites();
    std::string first = read_file(home("favourites.txt"));
    EXPECT_EQ(first,
              "|abc_1                |                     |0      |someone          |                     |my game\n"
              "|                     |                     |0      |me               |games/snake.zn       |snake\n");

    // A long field is written whole and read back whole.
    kurio_item *e = kurio_toggle_favourite_0("a_rather_long_lid_of_thirty_chars", "");
    // This lid has 33 characters, more than the 21 its column is padded to: the width is a minimum
    // and must not cut the field.
    ASSERT_NE(e, nullptr);
    snprintf(e->title, sizeof e->title, "a title | with bar");
    save_kurio_favourites();
    // Dropping the lists makes sure that what is checked next came from the file and not from
    // memory.
    kurio_free_lists();
    kurio_init();
    ASSERT_EQ(fav()->count, 3);
    // The entry toggled on last stands first, and the file keeps that order.
    EXPECT_STREQ(fav()->items[0].lid, "a_rather_long_lid_of_thirty_chars");
    EXPECT_STREQ(fav()->items[0].title, "a title");  // "|" ends a field

    // Off and on again: the same set, the re-added one first.
    EXPECT_EQ(kurio_toggle_favourite_0("", "games/snake.zn"), nullptr);
    // A null return from the toggle means the entry was taken out; an entry means it was added.
    EXPECT_EQ(fav()->count, 2);
    kurio_item *back = kurio_toggle_favourite_0("", "games/snake.zn");
    ASSERT_NE(back, nullptr);
    // Only the file was passed in, yet the entry has its title again.
    EXPECT_STREQ(back->title, "snake");
    EXPECT_EQ(fav()->items[0].kind, KURIO_KIND_CART);
    EXPECT_STREQ(fav()->items[0].file, "games/snake.zn");
}

TEST_F(KurioFavourites, ToggleFromAServerListKeepsTheLabel) {
    kurio_init();
    // kurio_toggle_favourite() takes no arguments: it works on the item under the cursor of the
    // current list, so both have to be set here.
    list_index = 2;
    kurio_list_state *l = &kurio_list[2];
    kurio_item *e = add_kurio_item(l, 0);
    e->kind = KURIO_KIND_CART;
    snprintf(e->lid, sizeof e->lid, "lab_1");
    snprintf(e->title, sizeof e->title, "labelled");
    // An 8-bit label holds palette indices, here 9 throughout, so that the picture can be
    // recognised after its trip through the PNG file.
    e->label = vorn_create_bitmap(128, 128, 8);
    vorn_rectfill(e->label, 0, 0, 127, 127, 9);
    l->cursor = l->count - 1;

    kurio_toggle_favourite();
    EXPECT_EQ(l->items[l->cursor].favourite, 1);
    ASSERT_EQ(fav()->count, 1);
    EXPECT_STREQ(fav()->items[0].title, "labelled");
    ASSERT_NE(fav()->items[0].label, nullptr);
    EXPECT_NE(fav()->items[0].label, l->items[l->cursor].label);  // its own copy
    std::string label_file = home("bbs/labels/lab_1.png");
    EXPECT_TRUE(file_exists(label_file));
    // No save was called here, so the toggle wrote the file itself. The space after the lid is
    // padding and keeps a longer lid such as "lab_10" from matching.
    EXPECT_NE(read_file(home("favourites.txt")).find("|lab_1 "), std::string::npos);

    // The stored picture is what a later run shows for that lid.
    vorn_bitmap *back = create_label_from_cart_lid("lab_1");
    ASSERT_NE(back, nullptr);
    // The PNG's colours have to map back to index 9, which works because the test palette's first
    // 16 colours all differ.
    EXPECT_EQ(back->rows[10][10], 9);
    vorn_destroy_bitmap(back);

    kurio_toggle_favourite();
    EXPECT_EQ(fav()->count, 0);
    // Taking the favourite out must also clear the mark on the item it was made from.
    EXPECT_EQ(l->items[l->cursor].favourite, 0);
}

TEST_F(KurioFavourites, InGameToggleCopiesTheRunningCart) {
    kurio_init();
    // A global, so whatever an earlier test left in it is wiped first.
    memset(&running_item, 0, sizeof running_item);
    snprintf(running_item.lid, sizeof running_item.lid, "run_7");
    snprintf(running_item.title, sizeof running_item.title, "running");
    running_item.kind = KURIO_KIND_CART;
    kurio_item *e = kurio_toggle_favourite_ingame("run_7", "");
    ASSERT_NE(e, nullptr);
    // The call passes just the lid; the title can only come from running_item.
    EXPECT_STREQ(e->title, "running");
    EXPECT_TRUE(is_favourite("run_7", ""));
    EXPECT_EQ(kurio_toggle_favourite_ingame("run_7", ""), nullptr);
    EXPECT_FALSE(is_favourite("run_7", ""));
}

TEST_F(KurioFavourites, LabelsFromCartFiles) {
    require_pod();  // the console font
    // The comment lines right after "__lua__" become the label's text. "-- late" follows code and
    // must not show.
    write_text(dir + "/text.zn",
               "zento cartridge // something\nversion 14\n__lua__\n-- hello\n-- world\nprint(1)\n-- late\n");
    vorn_bitmap *l = create_label_from_file((dir + "/text.zn").c_str());
    ASSERT_NE(l, nullptr);
    // The label is filled with colour 5 and its text drawn in colour 6.
    EXPECT_EQ(l->rows[0][0], 5);
    EXPECT_EQ(l->rows[100][100], 5);
    // Text lines are 6 pixels apart: the first starts at row 22, the second at 28, and a third
    // would start at 34. Counting pixels of colour 6 in each band tells which lines were drawn
    // without depending on the letter shapes.
    int ink_22 = 0, ink_28 = 0, ink_34 = 0;
    for (int y = 22; y < 27; y++)
        for (int x = 0; x < 128; x++) ink_22 += l->rows[y][x] == 6;
    for (int y = 28; y < 33; y++)
        for (int x = 0; x < 128; x++) ink_28 += l->rows[y][x] == 6;
    for (int y = 34; y < 40; y++)
        for (int x = 0; x < 128; x++) ink_34 += l->rows[y][x] == 6;
    EXPECT_GT(ink_22, 0);
    EXPECT_GT(ink_28, 0);
    EXPECT_EQ(ink_34, 0);  // "print(1)" ends the comment block
    vorn_destroy_bitmap(l);

    // Text without the cartridge header gives no label, and neither does an empty or null path.
    write_text(dir + "/plain.zn", "just text\n");
    EXPECT_EQ(create_label_from_file((dir + "/plain.zn").c_str()), nullptr);
    EXPECT_EQ(create_label_from_file(""), nullptr);
    EXPECT_EQ(create_label_from_file(nullptr), nullptr);
}

TEST_F(KurioFavourites, LabelsFromPngCartsOnlyAtTheCartSize) {
    // A cart picture is 160 by 205, with the label 16 pixels in and 24 down. The frame gets colour
    // 2, the label 11 and the label's first pixel 3.
    vorn_bitmap *pic = vorn_create_bitmap(160, 205, 32);
    for (int y = 0; y < 205; y++)
        for (int x = 0; x < 160; x++) ((uint32_t *)pic->rows[y])[x] = test_rgb(2);
    for (int y = 24; y < 152; y++)
        for (int x = 16; x < 144; x++) ((uint32_t *)pic->rows[y])[x] = test_rgb(11);
    ((uint32_t *)pic->rows[24])[16] = test_rgb(3);
    ASSERT_EQ(vorn_save_png((dir + "/c.zn.png").c_str(), pic), 0);
    vorn_destroy_bitmap(pic);
    vorn_bitmap *l = create_label_from_file((dir + "/c.zn.png").c_str());
    ASSERT_NE(l, nullptr);
    // Only an exact offset finds the single pixel of colour 3; one pixel off would read 2 or 11.
    // The last corner, picture pixel 143, 151, checks the far end in the same way.
    EXPECT_EQ(l->rows[0][0], 3);
    EXPECT_EQ(l->rows[127][127], 11);
    vorn_destroy_bitmap(l);

    // One row short of a cart, though a valid PNG, so it is the size check that must refuse it.
    ASSERT_TRUE(write_list_image(dir + "/wrong.png", {}, 160, 204));
    EXPECT_EQ(create_label_from_file((dir + "/wrong.png").c_str()), nullptr);
    write_text(dir + "/junk.png", "junk");
    EXPECT_EQ(create_label_from_file((dir + "/junk.png").c_str()), nullptr);
}

TEST_F(KurioFavourites, UnwritableFileKeepsTheOldOne) {
    kurio_init();
    kurio_toggle_favourite_0("keep_1", "");
    save_kurio_favourites();
    std::string before = read_file(home("favourites.txt"));
    ASSERT_FALSE(before.empty());
    // Changes the list in memory, so that a save that did get through would alter the file.
    kurio_toggle_favourite_0("keep_2", "");
    // A folder in the way of the temporary file: the write cannot happen.
    mkdir(home("favourites.txt.tmp").c_str(), 0755);
    // The list is written to the temporary name first. A folder there stops the write even for
    // root, whom file permissions would not stop.
    save_kurio_favourites();
    EXPECT_EQ(read_file(home("favourites.txt")), before);
    rmdir(home("favourites.txt.tmp").c_str());
}

// A FIFO in place of "favourites.txt" or of the half file its write goes
// through is refused with a line in the log; the write never waits on it.
TEST_F(KurioFavourites, FifoInPlaceOfTheFileIsRefusedWithAMessage) {
    kurio_init();
    // The list is not saved here: mkfifo fails on a name that exists, so "favourites.txt" must not
    // be there yet.
    kurio_toggle_favourite_0("pipe_1", "");
    for (const char *name : {"favourites.txt", "favourites.txt.tmp"}) {
        std::string fifo = home(name);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << name;
        // Opening a FIFO for writing normally blocks until someone reads it. The guard turns such
        // a hang into a failed check.
        fw_guarded g = fw_run_guarded([&] {
            // Sends the log to stderr, where the guard picks it up as g.err for the message check.
            vorn_state.log_file = stderr;
            return save_kurio_list_to_file(fav(), home("favourites.txt").c_str());
        });
        EXPECT_TRUE(g.finished) << name << ": the write blocked";
        EXPECT_EQ(g.result, 1) << name;
        EXPECT_NE(g.err.find("not a regular file"), std::string::npos) << name << ": " << g.err;
        // Removed before the next round, so that the second name is tested with only its own FIFO
        // in the way.
        unlink(fifo.c_str());
    }
}

}  // namespace
