// String tables: the key-and-text form, the brace-block form and lookups.
#include <gtest/gtest.h>

#include <string>

#include "framework/vorn.h"
#include "tests/framework/fw_util.h"

namespace {

// Writes small texts to a file in a fresh directory, loads them as string tables and checks the
// keys, strings and counts that come out. config and blocks differ only in the loader they call,
// and both overwrite the same file, so a table is loaded from the latest text. The tests then look
// strings up by key and index and destroy the table. The last test needs no file and builds its
// table through add_key and add_string.
struct StableFile : ::testing::Test {
    std::string dir, path;
    void SetUp() override {
        dir = fw_make_temp_dir("stable");
        path = dir + "/t.nfo";
    }
    void TearDown() override { fw_remove_tree(dir); }
    stable *config(const std::string &text) {
        fw_write_file(path, text);
        return vorn_load_stable_config(path.c_str());
    }
    stable *blocks(const std::string &text) {
        fw_write_file(path, text);
        return vorn_load_stable(path.c_str());
    }
};

TEST_F(StableFile, KeyAndTextLines) {
    int items = vorn_items_created.load();
    stable *t = config("title: Space Race  \n"
                       "tags:: a b  c\n"
                       "note: x\n"
                       "note: y\n"
                       "mid:\n"
                       "x=5\n"
                       "/ skipped\n"
                       "  // also skipped\n"
                       "\n"
                       "  -- author Ann\n"
                       "note: z\n");
    ASSERT_NE(t, nullptr);
    // The whole table counts as one item, however many keys and strings it holds.
    EXPECT_EQ(vorn_items_created.load(), items + 1);
    EXPECT_STREQ(vorn_sts(t, "title", 0), "Space Race  ");  // trailing blanks kept
    // The double colon splits the text at blanks, and the two blanks before c do not make an empty
    // string.
    ASSERT_EQ(cdict_entries(t, "tags"), 3);
    EXPECT_STREQ(vorn_sts(t, "tags", 0), "a");
    EXPECT_STREQ(vorn_sts(t, "tags", 1), "b");
    EXPECT_STREQ(vorn_sts(t, "tags", 2), "c");
    // Two lines in a row continue one key; a later line of the same name is a
    // second key that lookups never reach.
    ASSERT_EQ(cdict_entries(t, "note"), 2);
    EXPECT_STREQ(vorn_sts(t, "note", 1), "y");
    EXPECT_EQ(cdict_entries(t, "mid"), 0);
    EXPECT_STREQ(vorn_sts(t, "mid", 0), " ");
    // The key ends at the first character that cannot be in a name. A colon is dropped, but the
    // equals sign stays in the text.
    EXPECT_STREQ(vorn_sts(t, "x", 0), "=5");
    EXPECT_STREQ(vorn_sts(t, "author", 0), "Ann");  // leading non-name characters stepped over
    EXPECT_EQ(cdict_entries(t, "skipped"), 0);
    EXPECT_EQ(cdict_entries(t, "also"), 0);
    EXPECT_EQ(t->key_count, 7);  // title tags note mid x author note
    vorn_destroy_stable(t);
    EXPECT_EQ(vorn_items_created.load(), items);
}

TEST_F(StableFile, FailedLookupsAnswerOneBlank) {
    stable *t = config("lid: 1234\nmid:\n");
    ASSERT_NE(t, nullptr);
    struct {
        const char *key;
        int i;
    } cases[] = {{"lid", 1}, {"lid", -1}, {"title", 0}, {"mid", 0}, {"li", 0}, {nullptr, 0}};
    // lid has a single string, so indexes 1 and -1 are both out of range. mid is a key without
    // strings, and li shows that the start of a key is not a match.
    for (auto &c : cases) {
        const char *s = vorn_sts(t, c.key, c.i);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, " ") << (c.key ? c.key : "(null)") << " " << c.i;
    }
    EXPECT_STREQ(vorn_sts(t, "lid", 0), "1234");
    // A null table gives the same blank, so callers may look things up without checking that the
    // load worked.
    EXPECT_STREQ(vorn_sts(nullptr, "lid", 0), " ");
    EXPECT_EQ(cdict_entries(nullptr, "lid"), 0);
    vorn_destroy_stable(t);
}

TEST_F(StableFile, MissingFileIsNull) {
    EXPECT_EQ(vorn_load_stable_config((dir + "/none.nfo").c_str()), nullptr);
    EXPECT_EQ(vorn_load_stable((dir + "/none.txt").c_str()), nullptr);
}

TEST_F(StableFile, OverlongLineIsCutAtTheLineLimit) {
    std::string longv(1500, 'v');
    stable *t = config("k: " + longv + "\nnext: 1\n");
    ASSERT_NE(t, nullptr);
    // 1022 characters of the line are kept and "k: " takes 3 of them, leaving 1019 of the 1500.
    EXPECT_EQ(strlen(vorn_sts(t, "k", 0)), 1022u - 3);
    EXPECT_STREQ(vorn_sts(t, "next", 0), "1");
    vorn_destroy_stable(t);
}

TEST_F(StableFile, BraceBlocks) {
    stable *t = blocks("// greetings first\n"
                       "greetings\n"
                       "{\n"
                       "  \"hello\", \"hi\"\n"
                       "  \"open\n"
                       "}\n"
                       "\n"
                       "farewells {\n"
                       "  \"bye\"\n"
                       "  \"in}side\"\n"
                       "  \"after\"\n"
                       "}\n");
    ASSERT_NE(t, nullptr);
    // One line may hold several quoted strings, so the first block gives two from its first line
    // and one from its second.
    ASSERT_EQ(cdict_entries(t, "greetings"), 3);
    EXPECT_STREQ(vorn_sts(t, "greetings", 0), "hello");
    EXPECT_STREQ(vorn_sts(t, "greetings", 1), "hi");
    EXPECT_STREQ(vorn_sts(t, "greetings", 2), "open");  // runs to the line's end
    // A line holding "}" ends the block, quotes or not: "after" is outside it
    // and names a key of its own.
    ASSERT_EQ(cdict_entries(t, "farewells"), 1);
    EXPECT_STREQ(vorn_sts(t, "farewells", 0), "bye");
    // greetings, farewells and after: the comment line and the lines with a lone brace make no
    // keys.
    EXPECT_EQ(t->key_count, 3);
    EXPECT_STREQ(t->keys[2], "after");
    vorn_destroy_stable(t);
}

TEST(Stable, AddKeyContinuesOnlyTheLastKey) {
    stable *t = vorn_load_stable_from_file(nullptr);
    EXPECT_EQ(t, nullptr);
    // No file gives no table, but an empty file gives an empty table that can be filled by hand.
    // The file may be closed at once, as the table is used without it.
    vorn_file *m = vorn_fopen_memory((void *)"", 0);
    t = vorn_load_stable_from_file(m);
    vorn_fclose(m);
    ASSERT_NE(t, nullptr);
    add_key(t, "a");
    add_string(t, "1");
    // The last key is still a, so this adds no new key and the string 2 joins 1. Once b has come
    // between, the next a starts a third key, and lookups of a still find only the first one's two
    // strings.
    add_key(t, "a");
    add_string(t, "2");
    add_key(t, "b");
    add_key(t, "a");
    add_string(t, "3");
    EXPECT_EQ(t->key_count, 3);
    EXPECT_EQ(cdict_entries(t, "a"), 2);
    EXPECT_EQ(cdict_entries(t, "b"), 0);
    EXPECT_STREQ(vorn_sts(t, "a", 1), "2");
    vorn_destroy_stable(t);
}

}  // namespace
