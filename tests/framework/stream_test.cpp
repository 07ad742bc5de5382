// Streams, cbuffers, the vdisk, lines and file-name helpers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "fw_util.h"

namespace {

// Growth is pinned by exact numbers because capacity is kept apart from length: one is the room
// allocated, the other the bytes in use.
TEST(Cbuffer, GrowthAndZeroFill) {
    cbuffer *b = vorn_create_buffer(0);
    ASSERT_NE(b, nullptr);
    // A request for 0 still gives 4 bytes, so the four adds below fit without growing.
    EXPECT_EQ(b->capacity, 4);
    for (int i = 0; i < 4; i++) cbuffer_add_uint8(b, (uint8_t)(i + 1));
    EXPECT_EQ(b->capacity, 4);
    cbuffer_add_uint8(b, 5);
    // The fifth byte needs 5, and 5 * 3 / 2 rounded down is 7. The 10-byte write below fits the
    // same sum: 10 * 3 / 2 is 15.
    EXPECT_EQ(b->capacity, 7);
    // Spare room past the length must read as zero after growth, not as leftover heap bytes.
    EXPECT_EQ(b->data[5], 0);
    EXPECT_EQ(b->data[6], 0);
    EXPECT_EQ(b->length, 5);
    vorn_destroy_buffer(b);

    b = vorn_create_buffer(0);
    uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(vorn_fwrite(ten, 1, 10, b), 10);
    EXPECT_EQ(b->capacity, 15);
    // A null source is a valid way to append a run of zeros, and the result still counts the bytes
    // written: 10 + 8 gives the length of 18.
    EXPECT_EQ(vorn_fwrite(nullptr, 1, 8, b), 8);  // zeros
    EXPECT_EQ(b->length, 18);
    for (int i = 10; i < 18; i++) EXPECT_EQ(b->data[i], 0);
    char *s = cbuffer_add_string(b, "hi");
    EXPECT_STREQ(s, "hi");
    // The string goes in with its terminator: 18 + 2 + 1 = 21.
    EXPECT_EQ(b->length, 21);
    b->pos = 0;
    EXPECT_EQ(cbuffer_get_uint8(b), 1);
    b->pos = b->length;
    EXPECT_EQ(cbuffer_get_uint8(b), 0);  // past the end: 0, no read out of bounds
    // A read at the end must not move pos, or later reads and writes would start beyond the data.
    EXPECT_EQ(b->pos, b->length);
    vorn_destroy_buffer(b);
}

TEST(MemoryStream, ReadsTypedValuesAndShortReads) {
    cbuffer *b = vorn_create_buffer(0);
    vorn_fwrite_uint8(0xFE, b);
    vorn_fwrite_int8(-2, b);
    vorn_fwrite_uint16(0xBEEF, b);
    vorn_fwrite_int16(-300, b);
    vorn_fwrite_uint32(0xA110CA7E, b);
    vorn_fwrite_int32(-70000, b);
    vorn_fwrite_float(1.5f, b);
    int32_t arr[3] = {1, -2, 3};
    vorn_fwrite_int32s(arr, 3, b);
    vorn_fwrite_uint16(0x1234, b);
    // Values are packed with no padding or type marks, 32 bytes in all, so the reads must follow
    // the order and widths of the writes exactly.
    EXPECT_EQ(b->length, 1 + 1 + 2 + 2 + 4 + 4 + 4 + 12 + 2);
    b->pos = 0;
    EXPECT_EQ(vorn_fread_uint8(b), 0xFE);
    EXPECT_EQ(vorn_fread_int8(b), -2);
    EXPECT_EQ(vorn_fread_uint16(b), 0xBEEF);
    EXPECT_EQ(vorn_fread_int16(b), -300);
    EXPECT_EQ(vorn_fread_uint32(b), 0xA110CA7Eu);
    EXPECT_EQ(vorn_fread_int32(b), -70000);
    EXPECT_EQ(vorn_fread_float(b), 1.5f);
    int32_t back[3];
    // The result is bytes, not elements: 3 values of 4 bytes give 12.
    EXPECT_EQ(vorn_fread_int32s(back, 3, b), 12);
    EXPECT_EQ(back[1], -2);
    // Only the two bytes of 0x1234 are left for a four-byte read. They fill the low half, and the
    // next read, with nothing left, gives plain 0.
    EXPECT_EQ(vorn_fread_uint32(b), 0x1234u);  // short read: high bytes 0
    EXPECT_EQ(vorn_fread_uint32(b), 0u);
    EXPECT_TRUE(vorn_feof(b));

    b->pos = b->length - 6;
    uint8_t dst[16];
    // Sixteen bytes are asked for and 6 are there. The result is 6, the bytes copied, where the C
    // library's fread would report 1 whole item.
    EXPECT_EQ(vorn_fread(dst, 4, 4, b), 6);
    vorn_destroy_buffer(b);
}

TEST(MemoryStream, BorrowedBlockNeverGrows) {
    uint8_t block[4] = {9, 9, 9, 9};
    vorn_file *f = vorn_fopen_memory(block, 4);
    // Capacity 0 goes with a block the stream did not allocate, so a write past its end is cut
    // short instead of growing it.
    EXPECT_EQ(f->capacity, 0);
    f->pos = 2;
    uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(vorn_fwrite(src, 1, 8, f), 2);  // only what fits
    // From pos 2 the two bytes that fit are 1 and 2, so the block is now 9, 9, 1, 2.
    EXPECT_EQ(block[3], 2);
    EXPECT_EQ(vorn_fwrite(src, 1, 1, f), 0);
    // A seek before the start is not an error: it succeeds and stops at 0.
    EXPECT_EQ(vorn_fseek(f, -100, SEEK_CUR), 0);
    EXPECT_EQ(f->pos, 0);
    EXPECT_EQ(vorn_fgetc(f), 9);
    vorn_fclose(f);
}

TEST(Lz4Blocks, RoundTripAndDamage) {
    cbuffer *b = vorn_create_buffer(0);
    std::string text;
    for (int i = 0; i < 200; i++) text += "zento zento ";
    // The text is 200 * 12 = 2400 characters and highly repetitive, so the packed size must come
    // out smaller.
    int packed = vorn_fwrite_lz4(text.data(), (int)text.size(), b);
    EXPECT_GT(packed, 0);
    EXPECT_LT(packed, (int)text.size());
    b->pos = 0;
    std::string out(text.size(), 0);
    EXPECT_EQ(vorn_fread_lz4(&out[0], (int)out.size(), b), (int)text.size());
    EXPECT_EQ(out, text);
    b->data[6] ^= 0xFF;  // damage the first sequence
    b->data[7] = 0xFF;
    b->pos = 0;
    char small[8];
    // The target holds 8 bytes, far less than the 2400 characters, so this read must end in a
    // negative result and not run past the array.
    EXPECT_LT(vorn_fread_lz4(small, sizeof small, b), 0);
    vorn_destroy_buffer(b);
}

TEST(Lines, MemoryAndDisk) {
    struct {
        const char *text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb", {"a", "b"}},     {"a\rb", {"a", "b"}}, {"a\nb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}}, {"x\r", {"x"}},       {"", {}},
    };
    for (auto &c : cases) {
        // The stream covers the text without its terminator, and the cast only drops const: a
        // literal may be read through it but not written.
        vorn_file *f = vorn_fopen_memory((void *)c.text, (int)strlen(c.text));
        char buf[64];
        std::vector<std::string> got;
        while (vorn_fgets_sensitive(buf, sizeof buf, f)) got.push_back(buf);
        EXPECT_EQ(got, c.lines) << c.text;
        vorn_fclose(f);
    }
    // A disk file whose last line ends with a break gives one more empty line.
    fw_temp_home home("lines");
    std::string p = home.path("l.txt");
    // Mixed breaks in one file: "\r\n" must count as one break, or an empty line would appear
    // between "one" and "two".
    fw_write_file(p, "one\r\ntwo\n");
    vorn_file *f = vorn_fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[64];
    std::vector<std::string> got;
    while (vorn_fgets_sensitive(buf, sizeof buf, f)) got.push_back(buf);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", ""}));
    vorn_fclose(f);
    // Read only while a byte is left, disk and memory give the same lines.
    for (const char *text : {"one\r\ntwo\n", "one\r\ntwo", "one\n\n", "x\r", ""}) {
        // The same text goes through both kinds of stream, so a difference can only come from how
        // each one meets its end.
        fw_write_file(p, text);
        std::vector<std::string> disk, memory;
        f = vorn_fopen(p.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        while (vorn_fgets_line(buf, sizeof buf, f)) disk.push_back(buf);
        vorn_fclose(f);
        f = vorn_fopen_memory((void *)text, (int)strlen(text));
        while (vorn_fgets_line(buf, sizeof buf, f)) memory.push_back(buf);
        vorn_fclose(f);
        EXPECT_EQ(disk, memory) << text;
    }
    // The loop above only shows that disk and memory agree. This shows that the lines are the
    // right ones, with no empty line after the last break.
    fw_write_file(p, "one\r\ntwo\n");
    f = vorn_fopen(p.c_str(), "rb");
    got.clear();
    while (vorn_fgets_line(buf, sizeof buf, f)) got.push_back(buf);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
    vorn_fclose(f);
    // A long line comes in pieces of size - 1.
    vorn_file *m = vorn_fopen_memory((void *)"abcdefg", 7);
    char small[4];
    // Four bytes hold three characters and the terminator, so the seven letters come as "abc",
    // "def" and "g", then null. No character is lost between the pieces.
    EXPECT_STREQ(vorn_fgets_sensitive(small, sizeof small, m), "abc");
    EXPECT_STREQ(vorn_fgets_sensitive(small, sizeof small, m), "def");
    EXPECT_STREQ(vorn_fgets_sensitive(small, sizeof small, m), "g");
    EXPECT_EQ(vorn_fgets_sensitive(small, sizeof small, m), nullptr);
    vorn_fclose(m);
}

TEST(Vdisk, FallbackAndSharedEntries) {
    fw_temp_home home("vdisk");
    vorn_file *w = vorn_fopen_vdisk("some/where/game_vd.zn", "w");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(vdisk_file_owned(w));
    // The folder part is dropped and the bare file name is the key, which is why the opens below
    // find the same record through other folders.
    EXPECT_STREQ(w->name, "game_vd.zn");
    vorn_fwrite("hello", 1, 5, w);
    vorn_fclose(w);  // left open: it is the table's record
    vorn_file *r = vorn_fopen("/any/dir/game_vd.zn", "rb");
    ASSERT_EQ(r, w);
    // Opening again rewinds: the write left pos at 5, and the reader must start at 0 with the
    // length kept.
    EXPECT_EQ(r->pos, 0);
    EXPECT_EQ(r->length, 5);
    // A second write-open truncates the same record.
    vorn_file *w2 = vorn_fopen_vdisk("x/game_vd.zn", "w");
    EXPECT_EQ(w2, w);
    EXPECT_EQ(w2->length, 0);
    // Truncating clears the old bytes as well as the length, so the "h" of "hello" is gone. Since
    // w, r and w2 are one pointer, all of them see this.
    EXPECT_EQ(w2->data[0], 0);
    // Writing through vorn_fopen makes a disk file and leaves the vdisk alone.
    std::string p = home.path("game_vd.zn");
    vorn_file *d = vorn_fopen(p.c_str(), "w");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind, VORN_FILE_DISK);
    vorn_fclose(d);
    // Append mode gives null even though the record exists.
    EXPECT_EQ(vorn_fopen_vdisk("game_vd.zn", "a"), nullptr);
    EXPECT_EQ(vorn_fopen("/no/such/none_vd.zn", "rb"), nullptr);
    std::string key(70, 'k');
    EXPECT_EQ(vorn_fopen_vdisk(key.c_str(), "w"), nullptr);  // would not fit the key
}

TEST(FileNames, Split) {
    struct {
        const char *path, *dir, *name, *ext;
    } cases[] = {
        {"carts/game.zn", "carts/", "game", ".zn"},
        {"a.b/c", "a.b/", "c", ""},
        {"/x", "/", "x", ""},
        {".hidden", "", "", ".hidden"},
        {"file.tar.gz", "", "file.tar", ".gz"},
        {"", "", "", ""},
    };
    for (auto &c : cases) {
        char d[1024], n[1024], e[1024];
        // The folder ends with the last slash, and the extension starts at the last dot after it.
        // So the dot in "a.b/c" belongs to the folder, and ".hidden" is all extension with an
        // empty name.
        vorn_split_filename(c.path, d, n, e);
        EXPECT_STREQ(d, c.dir) << c.path;
        EXPECT_STREQ(n, c.name) << c.path;
        EXPECT_STREQ(e, c.ext) << c.path;
    }
    std::string huge(3000, 'a');
    char n[1024];
    // Null outputs are skipped, and a part too long for its 1024-byte buffer is cut to 1023
    // characters and a terminator.
    vorn_split_filename(huge.c_str(), nullptr, n, nullptr);
    EXPECT_EQ(strlen(n), 1023u);
}

TEST(FileNames, ResolveAndTrim) {
    const char *home = getenv("HOME");
    // HOME may be unset, and building a std::string from null is undefined, so that case becomes
    // an empty string.
    std::string h = home ? home : "";
    struct {
        const char *path;
        std::string out;
    } cases[] = {
        {"/a/./b/../c", "/a/c"},
        {"a\\b", "a/b"},
        {"a//b", "a/b"},
        {"x/../y", "y"},
        {"", ""},
        {"a/b/", "a/b/"},
        {"/..", "/"},
        {"~/carts/../cdata", h + "/cdata"},
    };
    for (auto &c : cases) {
        char out[1024];
        vorn_resolve_filename(c.path, out);
        EXPECT_EQ(std::string(out), c.out) << c.path;
    }
    std::string huge;
    for (int i = 0; i < 400; i++) huge += "abc/";
    char out[1024];
    // 400 * 4 = 1600 characters with nothing to collapse do not fit in 1024. Unlike the split
    // above, this fails with null and an empty output and gives no shortened path, which could
    // name another file.
    EXPECT_EQ(vorn_resolve_filename(huge.c_str(), out), nullptr);
    EXPECT_STREQ(out, "");

    EXPECT_STREQ(vorn_trim("  abc \n"), "abc");
    // A leading byte above 127 is trimmed just as a blank is.
    EXPECT_STREQ(vorn_trim("\xC3x"), "x");
    char *t = vorn_trim("  again  ");
    EXPECT_STREQ(vorn_trim(t), "again");  // its own last result is safe to pass
    char ext[1024];
    // The extension comes back without its dot, while vorn_split_filename keeps it. A name without
    // a dot gives null, not an empty string.
    EXPECT_STREQ(vorn_get_filename_extension("a/b.png", ext), "png");
    EXPECT_EQ(vorn_get_filename_extension("abc", ext), nullptr);
}

TEST(Int6, CodeTable) {
    // A character outside the table gives 0, which is also the code of '.', so the result alone
    // cannot tell the two apart.
    EXPECT_EQ(vorn_ascii_to_int6('!'), 0);
    EXPECT_EQ(vorn_int6_to_ascii(64), 0);
    EXPECT_EQ(vorn_int6_to_ascii(0), '.');
    EXPECT_EQ(vorn_ascii_to_int6('A'), 1);
    EXPECT_EQ(vorn_ascii_to_int6('0'), 27);
    EXPECT_EQ(vorn_ascii_to_int6('_'), 32);
    EXPECT_EQ(vorn_ascii_to_int6('a'), 33);
    // The digits are not in one run: '0' is 27 but '5' is 59, so a code cannot be found by adding
    // the digit to a base.
    EXPECT_EQ(vorn_ascii_to_int6('5'), 59);
    // The round trip also proves that the 64 codes have 64 different characters.
    for (int i = 0; i < 64; i++) EXPECT_EQ(vorn_ascii_to_int6(vorn_int6_to_ascii(i)), i);
}

TEST(DiskFiles, CopyAndFormatted) {
    fw_temp_home home("copy");
    std::string a = home.path("a.txt"), b = home.path("b.txt");
    vorn_file *f = vorn_fopen(a.c_str(), "wb");
    vorn_fprintf_1d(f, "n=%d\n", 42);
    vorn_fprintf_1s(f, "s=%s\n", "zento");
    vorn_fprintf_4x(f, "%d,%d,%d,%d\n", 1, 2, 3, 4);
    vorn_fclose(f);
    // The results tell the sides apart: 0 is done, 1 means the source could not be read, 2 that
    // the target could not be written.
    EXPECT_EQ(vorn_copy_file(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(fw_read_file(b), "n=42\ns=zento\n1,2,3,4\n");
    EXPECT_EQ(vorn_copy_file(home.path("none").c_str(), b.c_str()), 1);
    EXPECT_EQ(vorn_copy_file(a.c_str(), home.path("no/such/dir").c_str()), 2);
}

}  // namespace

// Reading opens regular files only: a FIFO would block the open until some
// writer came, a folder reads nothing. Writing is left alone.
TEST(DiskFiles, ReadModesRefuseWhatIsNoRegularFile) {
    fw_temp_home home("special");
    std::string fifo = home.path("pipe"), folder = home.path("folder"), file = home.path("file");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    fw_write_file(file, "abc");
    for (const std::string &p : {fifo, folder}) {
        // These calls run without a guard, so if the refusal were lost, the FIFO turn would hang
        // here and not fail.
        EXPECT_EQ(vorn_fopen(p.c_str(), "rb"), nullptr) << p;
        EXPECT_EQ(vorn_fopen(p.c_str(), "r"), nullptr) << p;
        EXPECT_EQ(vorn_fopen_regular(p.c_str(), "rb"), nullptr) << p;
        EXPECT_EQ(vorn_copy_file(p.c_str(), home.path("copy").c_str()), 1) << p;
    }
    vorn_file *f = vorn_fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Zeroed so that the three bytes read are followed by a terminator for the string compare.
    char buf[4] = {};
    EXPECT_EQ(vorn_fread(buf, 1, 3, f), 3);
    EXPECT_STREQ(buf, "abc");
    vorn_fclose(f);
}

// Writing opens regular files only too: an open of a FIFO for writing waits
// until some reader comes, so every writer refuses one, with a line in the
// log, instead of hanging: the writer's own file, the half file a write
// beside goes through, and a FIFO that has a reader already.
TEST(DiskFiles, WritersRefuseWhatIsNoRegularFileWithAMessage) {
    fw_temp_home home("fifowrite");
    std::string fifo = home.path("pipe"), beside = home.path("whole.dat"), src = home.path("src.dat");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // This FIFO sits at the name of the half file, while whole.dat itself does not exist, so only
    // the check on the half file can refuse those cases.
    ASSERT_EQ(mkfifo((beside + ".tmp").c_str(), 0600), 0);
    fw_write_file(src, "some bytes");
    struct {
        const char *what;
        std::function<int()> write;
        int refused;
    } cases[] = {
        {"vorn_fopen wb", [&] { return vorn_fopen(fifo.c_str(), "wb") ? 0 : 1; }, 1},
        {"vorn_fopen a", [&] { return vorn_fopen(fifo.c_str(), "a") ? 0 : 1; }, 1},
        {"vorn_fopen_write_regular w", [&] { return vorn_fopen_write_regular(fifo.c_str(), "w") ? 0 : 1; }, 1},
        {"beside, over a FIFO", [&] { return vorn_write_file_beside(fifo.c_str(), "x", 1); }, 1},
        {"beside, through a FIFO", [&] { return vorn_write_file_beside(beside.c_str(), "x", 1); }, 1},
        {"vorn_copy_file through a FIFO", [&] { return vorn_copy_file(src.c_str(), beside.c_str()); }, 2},
        {"a FIFO with a reader",
         [&] {
             // Without O_NONBLOCK this open would itself wait for a writer. With a reader present
             // a write open would succeed at once, so the refusal has to come from the file's
             // type.
             int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
             int r = vorn_fopen(fifo.c_str(), "wb") ? 0 : 1;
             close(reader);
             return r;
         },
         1},
    };
    for (auto &c : cases) {
        // The guard turns a blocked writer into a failed check. The log is pointed at stderr
        // inside it so that the message can be found in g.err.
        fw_guarded g = fw_run_guarded([&] {
            vorn_state.log_file = stderr;
            return c.write();
        });
        EXPECT_TRUE(g.finished) << c.what << ": the writer blocked";
        // The copy reports 2, its code for a target that cannot be written; the others report 1.
        EXPECT_EQ(g.result, c.refused) << c.what;
        EXPECT_NE(g.err.find("not a regular file"), std::string::npos) << c.what << ": " << g.err;
    }
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "a refused write leaves the FIFO alone";
    // Nothing may have been renamed into place from the refused half file.
    EXPECT_NE(access(beside.c_str(), F_OK), 0);
    // A regular file is written as ever, in every mode.
    std::string plain = home.path("plain.txt");
    // The modes share one file, so their order matters: "w" leaves "ab", "a" makes it "abab", "wb"
    // cuts it back to "ab", and "ab" ends at "abab".
    for (const char *mode : {"w", "a", "wb", "ab"}) {
        vorn_file *f = vorn_fopen(plain.c_str(), mode);
        ASSERT_NE(f, nullptr) << mode;
        vorn_fwrite("ab", 1, 2, f);
        vorn_fclose(f);
    }
    EXPECT_EQ(fw_read_file(plain), "abab") << "w and wb truncate, a and ab append";
}
