// Browser lists: cleaning rules, favourite matching, the local folder list
// and folder moves that must stay inside the cart folder.
#include "tests/console/browser/browser_fixture.h"

using namespace browser_test;

namespace {

// The empty subclass gives these tests a suite name of their own, while setup and shared helpers
// stay in BrowserTest.
class KurioLists : public BrowserTest {};

// Each row goes through sanitise_kurio_item in place. Titles turn "|" into "_" and a tab into a
// space, while authors also turn spaces and punctuation into "_". A lid or mid of "0" means none
// and comes out empty. The last row fixes an order: trailing spaces are dropped from "My|Game  ",
// yet the two bytes of the accented letter become two spaces that stay, so trimming has to come
// before that replacement.
TEST_F(KurioLists, CleaningRules) {
    struct {
        const char *title, *author, *lid, *mid;
        const char *want_title, *want_author, *want_lid, *want_mid;
    } cases[] = {
        {"My|Game  ", "Big Name!", "abc_1  ", "0", "my_game", "big_name_", "abc_1", ""},
        {"   ", "   ", "0", "12", "", "", "", "12"},
        {"Tab\tHere", "a_very_long_author_name_indeed", "x", "y", "tab here", "a_very_long_auth", "x", "y"},
        {"caf\xc3\xa9", "O'Neil", "", "", "caf  ", "o_neil", "", ""},
    };
    for (auto &c : cases) {
        kurio_item e;
        memset(&e, 0, sizeof e);
        snprintf(e.title, sizeof e.title, "%s", c.title);
        snprintf(e.author, sizeof e.author, "%s", c.author);
        snprintf(e.lid, sizeof e.lid, "%s", c.lid);
        snprintf(e.mid, sizeof e.mid, "%s", c.mid);
        sanitise_kurio_item(&e);
        EXPECT_STREQ(e.title, c.want_title) << c.title;
        EXPECT_STREQ(e.author, c.want_author) << c.author;
        EXPECT_STREQ(e.lid, c.want_lid) << c.lid;
        EXPECT_STREQ(e.mid, c.want_mid) << c.mid;
    }
}

TEST_F(KurioLists, FavouriteRule) {
    kurio_init();
    kurio_list_state *fav = &kurio_list[KURIO_LIST_FAV];
    // Each entry is filled in before the next is added, because an insertion can shift the entries
    // and leave an older pointer on a different one.
    kurio_item *a = add_kurio_item(fav, 0);
    snprintf(a->lid, sizeof a->lid, "abc_1");
    a->kind = KURIO_KIND_CART;
    kurio_item *b = add_kurio_item(fav, 0);
    snprintf(b->file, sizeof b->file, "games/snake.zn");
    b->kind = KURIO_KIND_CART;
    kurio_item *c = add_kurio_item(fav, 0);
    snprintf(c->file, sizeof c->file, "other.zn");
    snprintf(c->mid, sizeof c->mid, "77");  // has an id: not matched by file
    c->kind = KURIO_KIND_CART;

    EXPECT_TRUE(is_favourite("abc_1", ""));
    // A matching lid is enough; the file is not compared as well.
    EXPECT_TRUE(is_favourite("abc_1", "anything.zn"));
    EXPECT_TRUE(is_favourite("", "games/snake.zn"));
    EXPECT_FALSE(is_favourite("", "other.zn"));
    // Two empty keys must match nothing, although the list holds entries with an empty lid and
    // entries with an empty file.
    EXPECT_FALSE(is_favourite("", ""));
    EXPECT_FALSE(is_favourite("abc_2", ""));

    // A lister entry whose lid is "0" has none: the reply parser clears it,
    // so it is matched by its file only, and a favourite kept under the lid
    // "0" is not taken for it. An entry without a lid line gets its id.
    kurio_item *zero = add_kurio_item(fav, 0);
    // Written straight into the entry without the cleaning step, so the "0" really is stored.
    snprintf(zero->lid, sizeof zero->lid, "0");
    zero->kind = KURIO_KIND_CART;
    kurio_list_state *l = &kurio_list[2];
    std::string page = dir + "/zero.png";
    ASSERT_TRUE(write_list_image(page, {{"100 7 2", "zero", "maker", "0", ""}, {"101 7 2", "own", "maker", "", ""}}));
    ASSERT_EQ(populate_kurio_list_from_png_file(l, page.c_str(), 0), 0);
    // The "[update]" header plus the two slots of the picture.
    ASSERT_EQ(l->count, 3);
    EXPECT_STREQ(l->items[1].lid, "");
    EXPECT_EQ(l->items[1].favourite, 0);
    EXPECT_FALSE(is_favourite(l->items[1].lid, l->items[1].file));
    EXPECT_STREQ(l->items[2].lid, "101");
}

TEST_F(KurioLists, NewEntriesBeforeCartsGoAfterTheHeader) {
    kurio_init();
    kurio_list_state *l = &kurio_list[2];
    ASSERT_EQ(l->count, 1);  // the "[update]" header of a list with no cache
    EXPECT_EQ(l->items[0].kind, KURIO_KIND_UPDATE);
    // Position 0 is asked for, but the header keeps it and the entry lands at index 1.
    kurio_item *x = add_kurio_item(l, 0);
    x->kind = KURIO_KIND_CART;
    snprintf(x->title, sizeof x->title, "first");
    // Index 1 is now taken by "first", which moves to 2.
    kurio_item *y = add_kurio_item(l, 1);
    y->kind = KURIO_KIND_CART;
    snprintf(y->title, sizeof y->title, "second");
    ASSERT_EQ(l->count, 3);
    EXPECT_EQ(l->items[0].kind, KURIO_KIND_UPDATE);
    EXPECT_STREQ(l->items[1].title, "second");
    EXPECT_STREQ(l->items[2].title, "first");
    // Outside the list: the zeroed dummy.
    EXPECT_EQ(get_kurio_item(l, 3)->kind, KURIO_KIND_EMPTY);
    // With three entries the valid indexes are 0 to 2, so 3 and -1 test both edges.
    EXPECT_EQ(get_kurio_item(l, -1)->kind, KURIO_KIND_EMPTY);
}

TEST_F(KurioLists, LocalFolderListAndMoves) {
    std::string carts = dir + "/carts/";
    mkdir((carts + "zz").c_str(), 0755);
    mkdir((carts + ".hidden").c_str(), 0755);
    write_text(carts + "aa.zn", "x");
    write_text(carts + "demo.zn.png", "x");
    write_text(carts + "demo.zn", "x");
    write_text(carts + "notes.txt", "x");
    write_text(carts + ".secret.zn", "x");
    write_text(carts + "zz/inner.zn", "x");
    kurio_init();
    list_index = KURIO_LIST_LOCAL;
    kurio_enter();
    kurio_list_state *l = &kurio_list[KURIO_LIST_LOCAL];
    // Folder zz, aa.zn, demo.zn and demo.zn.png; the dot names and notes.txt are left out.
    ASSERT_EQ(l->count, 4);
    EXPECT_STREQ(l->items[0].title, "zz");  // folders before carts
    EXPECT_EQ(l->items[0].icon, 181);
    EXPECT_EQ(l->items[0].kind, KURIO_KIND_FOLDER);
    EXPECT_STREQ(l->items[1].title, "aa");
    EXPECT_STREQ(l->items[2].title, "demo");
    EXPECT_STREQ(l->items[3].title, "demo");
    // Both demo carts have the same title, so their order is not relied on: the sum of the two
    // icons is the same either way.
    int icons = get_icon_for_item(&l->items[2]) + get_icon_for_item(&l->items[3]);
    EXPECT_EQ(icons, 177 + 180);

    l->cursor = 0;
    // Choosing a folder also rereads the list, so no kurio_enter is needed before the checks
    // below.
    action_current_kurio_item();
    EXPECT_STREQ(pstate.current_folder, "zz/");
    ASSERT_EQ(l->count, 2);
    EXPECT_STREQ(l->items[0].title, "..");
    EXPECT_EQ(l->items[0].icon, 185);
    // The file keeps its path from the cart folder, not just the name inside zz.
    EXPECT_STREQ(l->items[1].file, "zz/inner.zn");

    l->cursor = 0;
    action_current_kurio_item();
    EXPECT_STREQ(pstate.current_folder, "");
    EXPECT_EQ(l->count, 4);
    EXPECT_EQ(l->cursor, 0);
}

TEST_F(KurioLists, FolderMovesNeverLeaveTheCartFolder) {
    kurio_init();
    list_index = KURIO_LIST_LOCAL;
    kurio_list_state *l = &kurio_list[KURIO_LIST_LOCAL];
    // Titles as a hostile folder listing might give them.
    for (const char *t : {"../..", "..", "~", "../../etc"}) {
        // Every round starts at the top folder, so one title's result cannot affect the next.
        snprintf(pstate.current_folder, sizeof pstate.current_folder, "%s", "");
        clear_kurio_list(l);
        kurio_item *e = add_kurio_item(l, 0);
        e->kind = KURIO_KIND_FOLDER;
        snprintf(e->title, sizeof e->title, "%s", t);
        l->cursor = 0;
        action_current_kurio_item();
        EXPECT_STREQ(pstate.current_folder, "") << t;
    }
}

TEST_F(KurioLists, ChoosingLocalCarts) {
    kurio_init();
    list_index = KURIO_LIST_LOCAL;
    std::string src = std::string(ZN_SOURCE_DIR) + "/tests/carts/returns.zn";
    write_text(dir + "/carts/good.zn", read_file(src));
    write_text(dir + "/carts/bad.zn", "not a cart at all");
    kurio_enter();
    kurio_list_state *l = &kurio_list[KURIO_LIST_LOCAL];
    // The entries come in name order, which puts bad.zn at 0 and good.zn at 1.
    ASSERT_EQ(l->count, 2);
    l->cursor = 0;  // bad
    action_current_kurio_item();
    EXPECT_STREQ(app.message_text, "could not load");
    EXPECT_EQ(cart_launch_t, 0);
    l->cursor = 1;  // good
    action_current_kurio_item();
    // The choice only sets the countdown to 1; kurio_update advances it, and this test never calls
    // that.
    EXPECT_EQ(cart_launch_t, 1);
    EXPECT_STREQ(running_item.file, "good.zn");
    EXPECT_EQ(running_item.label, nullptr);
}

}  // namespace

// Half files left by a killed save ("<name>.tmp") are not offered as carts.
TEST_F(KurioLists, LocalListLeavesOutTmpFiles) {
    std::string carts = dir + "/carts/";
    // Both .tmp names contain a cart extension in the middle, so only the end of a name may
    // decide.
    for (const char *f : {"game.zn", "game.zn.tmp", "pic.zn.png.tmp"}) write_text(carts + f, "x");
    kurio_init();
    list_index = KURIO_LIST_LOCAL;
    kurio_enter();
    kurio_list_state *l = &kurio_list[KURIO_LIST_LOCAL];
    ASSERT_EQ(l->count, 1);
    EXPECT_STREQ(l->items[0].file, "game.zn");
}
