// Pods, pea pods and the pod file format.
#include <gtest/gtest.h>

#include "fw_util.h"

namespace {

// Builds small pods in memory, turns them into file bytes and back, and checks that what returns
// matches what went in. text_item and sample_pod supply the contents, and expect_same_items
// compares two pods slot by slot. The slot tests cover reuse and lookup; the file tests pin the
// byte layout, then go on to packed, nested, joined and damaged data. The packing switch and the
// item hooks are global, so a test that sets one puts it back. Several tests compare
// vorn_items_created before and after, so each pod they make has to be destroyed first.
cbuffer *text_item(const char *name, const std::string &text) {
    cbuffer *b = vorn_create_buffer(0);
    vorn_fwrite(text.data(), 1, (int)text.size(), b);
    snprintf(b->name, sizeof b->name, "%s", name);
    // The write has moved the position past the text, so it is rewound to leave the item at its
    // first byte.
    b->pos = 0;
    return b;
}

// A pod with one of every kind the reader knows.
cpod *sample_pod() {
    // Slot order matters to callers: the file sits in slot 2, where the round trip test fetches
    // it, and the total of four items is the bound in the truncation test.
    cpod *pod = vorn_create_pod(0);
    snprintf(pod->name, sizeof pod->name, "sample");
    vorn_bitmap *b8 = vorn_create_bitmap(3, 2, 8);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) b8->rows[y][x] = (uint8_t)(y * 3 + x + 1);
    // A negative word shows that the sign survives being stored as 32 bits.
    b8->pod_word = -7;
    cpod_add_item(pod, CPOD_BITMAP, b8);
    rgb_palette *pal = vorn_create_palette();
    // The cast wraps at 256, so the bytes do not simply climb: entry 36 is 252 and entry 37 is 259
    // - 256 = 3.
    for (int i = 0; i < 768; i++) pal[i] = (uint8_t)(i * 7);
    cpod_add_item(pod, CPOD_PALETTE, pal);
    cpod_add_item(pod, CPOD_FILE, text_item("notes.txt", "line one\nline two\r\n"));
    vorn_bitmap *b32 = vorn_create_bitmap(2, 2, 32);
    uint32_t px[4] = {0xFF000000u, 0xFFFF0000u, 0x8000FF00u, 0x000000FFu};
    // Pixel i goes to row i / 2 at byte (i % 2) * 4, so pixel 3 fills bytes 4 to 7 of row 1.
    // memcpy avoids writing a uint32_t through a byte pointer.
    for (int i = 0; i < 4; i++) memcpy(b32->rows[i / 2] + (i % 2) * 4, &px[i], 4);
    cpod_add_item(pod, CPOD_BITMAP, b32);
    return pod;
}

// Walks slots 0 to count - 1, so it suits pods without gaps from deleted items. A failed ASSERT
// leaves only this helper, not the test that called it. Item types other than the three below are
// compared by type alone.
void expect_same_items(cpod *a, cpod *b) {
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(a->name, b->name);
    ASSERT_EQ(a->count, b->count);
    for (int s = 0; s < a->count; s++) {
        ASSERT_EQ(a->types[s], b->types[s]) << s;
        if (a->types[s] == CPOD_BITMAP) {
            auto *x = (vorn_bitmap *)a->items[s], *y = (vorn_bitmap *)b->items[s];
            ASSERT_EQ(x->width, y->width);
            ASSERT_EQ(x->height, y->height);
            ASSERT_EQ(x->depth, y->depth);
            EXPECT_EQ(x->pod_word, y->pod_word);
            // Only the bytes that hold pixels are compared: 3 * 8 / 8 = 3 for the 8-bit sample and
            // 2 * 32 / 8 = 8 for the 32-bit one.
            for (int r = 0; r < x->height; r++)
                EXPECT_EQ(memcmp(x->rows[r], y->rows[r], (size_t)x->width * x->depth / 8), 0);
        } else if (a->types[s] == CPOD_PALETTE) {
            EXPECT_EQ(memcmp(a->items[s], b->items[s], 768), 0);
        } else if (a->types[s] == CPOD_FILE) {
            auto *x = (vorn_file *)a->items[s], *y = (vorn_file *)b->items[s];
            EXPECT_STREQ(x->name, y->name);
            ASSERT_EQ(x->length, y->length);
            EXPECT_EQ(memcmp(x->data, y->data, (size_t)x->length), 0);
            // Only the loaded file has to stand at its start, so it must be compared before
            // anything reads from it.
            EXPECT_EQ(y->pos, 0);
        }
    }
}

TEST(Pod, SlotsAndGrowth) {
    // The counter is shared by the whole program, so tests look at the change from this value
    // rather than at an absolute number.
    int live = vorn_items_created;
    cpod *pod = vorn_create_pod(0);
    EXPECT_EQ(vorn_items_created, live + 1);
    EXPECT_EQ(pod->capacity, 0);
    int v[12];
    EXPECT_EQ(cpod_add_item(pod, 13, &v[0]), 0);
    EXPECT_EQ(pod->capacity, 8);
    // The first add made room for 8 items. This loop brings the total to nine, and the ninth
    // forces the growth to 20.
    for (int i = 1; i < 9; i++) cpod_add_item(pod, 13, &v[i]);
    EXPECT_EQ(pod->capacity, 20);
    cpod_clear(pod);
    EXPECT_EQ(pod->count, 0);

    EXPECT_EQ(cpod_add_item(pod, 13, &v[0]), 0);
    EXPECT_EQ(cpod_add_item(pod, 13, &v[1]), 1);
    EXPECT_EQ(cpod_add_item(pod, 14, &v[2]), 2);
    cpod_delete_item(pod, 1);
    EXPECT_EQ(cpod_get_item(pod, 1, 0), nullptr);
    // The freed slot 1 is handed out again before slot 3. The order array still records age, so
    // the reused slot comes last: 0, 2, 1.
    EXPECT_EQ(cpod_add_item(pod, 13, &v[3]), 1);
    EXPECT_EQ(pod->order[0], 0);
    EXPECT_EQ(pod->order[1], 2);
    EXPECT_EQ(pod->order[2], 1);
    EXPECT_EQ(cpod_get_item(pod, 2, 0), &v[2]);
    // Type 0 matches an item of whatever type, while another value must equal the stored type:
    // slot 2 holds type 14, so asking for 13 gives null.
    EXPECT_EQ(cpod_get_item(pod, 2, 14), &v[2]);
    EXPECT_EQ(cpod_get_item(pod, 2, 13), nullptr);
    EXPECT_EQ(cpod_get_item(pod, -1, 0), nullptr);
    EXPECT_EQ(cpod_get_item(pod, 999, 0), nullptr);
    EXPECT_EQ(cpod_get_item(nullptr, 0, 0), nullptr);

    // After a delete a live item can sit in a slot past the count.
    cpod_delete_item(pod, 0);
    cpod_delete_item(pod, 1);
    EXPECT_EQ(pod->count, 1);
    EXPECT_EQ(cpod_get_item(pod, 2, 0), &v[2]);
    // The items are addresses of ints on the stack, so the pod is emptied before it is destroyed.
    cpod_clear(pod);
    vorn_destroy_pod(pod);
    EXPECT_EQ(vorn_items_created, live);
}

TEST(Pod, PeaPod) {
    struct rec {
        int a, b;
    };
    // A pea pod has a fixed number of slots and supplies the records itself. Once both are taken,
    // asking for a free slot and adding an outside item both answer -1.
    cpod *pea = vorn_create_pea_pod(2, sizeof(rec));
    int s0 = cpod_get_free_item(pea), s1 = cpod_get_free_item(pea);
    EXPECT_EQ(s0, 0);
    EXPECT_EQ(s1, 1);
    EXPECT_EQ(cpod_get_free_item(pea), -1);
    EXPECT_EQ(cpod_add_item(pea, 13, &s0), -1);
    EXPECT_EQ(pea->count, 2);
    rec *r0 = (rec *)pea->items[0], *r1 = (rec *)pea->items[1];
    r0->a = 1;
    r1->a = 2;
    EXPECT_EQ(cpod_get_item_index(pea, r1), 1);
    // Walking starts at the slot taken last and goes back to the oldest: r1, then r0, then null.
    EXPECT_EQ(cpod_first(pea), r1);
    EXPECT_EQ(cpod_next(pea, r1), r0);
    EXPECT_EQ(cpod_next(pea, r0), nullptr);
    cpod_delete_item(pea, 0);
    EXPECT_EQ(pea->items[0], r0);  // the slot keeps its record
    EXPECT_EQ(cpod_get_free_item(pea), 0);
    cpod_clear(pea);
    // The record pointers are still good after the clear, since the memory belongs to the pod. r1
    // was never deleted, so its change from 2 to 0 is the work of cpod_clear.
    EXPECT_EQ(r0->a, 0);
    EXPECT_EQ(r1->a, 0);
    vorn_destroy_pod(pea);
}

TEST(PodFile, ByteExactExample) {
    // One 2x1 8-bit bitmap in a pod named "ex".
    cpod *pod = vorn_create_pod(0);
    snprintf(pod->name, sizeof pod->name, "ex");
    vorn_bitmap *bmp = vorn_create_bitmap(2, 1, 8);
    bmp->rows[0][0] = 0xAB;
    bmp->rows[0][1] = 0xCD;
    bmp->pod_word = 0x01020304;
    cpod_add_item(pod, CPOD_BITMAP, bmp);
    std::string s = fw_pod_bytes(pod);
    std::string want;
    // Appends v with the low byte first, so 0x01020304 becomes 04 03 02 01 whatever the byte order
    // of the machine.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) want += (char)((v >> (8 * i)) & 0xFF);
    };
    want += "CPOD";
    // The size leaves out the 8 bytes of id and size: 4 for the first word, 32 for the name, 4 for
    // the item count and 28 zero bytes make 68.
    u32(68);
    u32(1);
    want += std::string("ex") + std::string(30, '\0');
    u32(1);
    want += std::string(28, '\0');
    want += "CBMP";
    // Five 4-byte fields and two pixel bytes: 20 + 2 = 22.
    u32(22);
    u32(2);
    u32(1);
    u32(8);
    u32(0x01020304);
    u32(0);
    want += "\xAB\xCD";
    EXPECT_EQ(s.size(), 8u + 68u + 8u + 22u);
    EXPECT_EQ(s, want);

    // A file item: size field 0, length, 64-byte name, the bytes.
    cpod_add_item(pod, CPOD_FILE, text_item("a.zn", "hi\n"));
    s = fw_pod_bytes(pod);
    // The count starts at byte 44, after the 8-byte chunk head, one word and the name. Its low
    // byte comes first, so changing that byte turns 1 into 2.
    want[8 + 4 + 32] = 2;  // the item count in the header
    want += "CFIL";
    u32(0);
    u32(3);
    want += std::string("a.zn") + std::string(60, '\0');
    want += "hi\n";
    EXPECT_EQ(s, want);
    cpod *back = fw_pod_from_bytes(s);
    expect_same_items(pod, back);
    EXPECT_EQ(vorn_pod_version, 1);
    vorn_destroy_pod(back);
    vorn_destroy_pod(pod);
}

TEST(PodFile, RoundTripPlainAndPacked) {
    int live = vorn_items_created;
    cpod *pod = sample_pod();
    std::string plain = fw_pod_bytes(pod);
    cpod *back = fw_pod_from_bytes(plain);
    expect_same_items(pod, back);
    vorn_destroy_pod(back);

    // Packing is switched on only while saving. Loading works with it off because the chunk ids,
    // with their small c, tell the two forms apart.
    cconfig.pod_packing = 1;
    std::string packed = fw_pod_bytes(pod);
    cconfig.pod_packing = 0;
    EXPECT_NE(packed.find("cBMP"), std::string::npos);
    EXPECT_NE(packed.find("cFIL"), std::string::npos);
    // The size field of a packed bitmap holds the unpacked pixel bytes + 20.
    size_t at = packed.find("cBMP");
    uint32_t size;
    memcpy(&size, packed.data() + at + 4, 4);
    EXPECT_EQ(size, 3u * 2u + 20u);
    back = fw_pod_from_bytes(packed);
    expect_same_items(pod, back);
    // A file item reads back as a memory stream with the stored lines.
    vorn_file *notes = (vorn_file *)cpod_get_item(back, 2, CPOD_FILE);
    ASSERT_NE(notes, nullptr);
    char line[64];
    // Both kinds of line ending are stripped: the first stored line ends in \n and the second in
    // \r\n. After the last line the reader answers null.
    EXPECT_STREQ(vorn_fgets_sensitive(line, sizeof line, notes), "line one");
    EXPECT_STREQ(vorn_fgets_sensitive(line, sizeof line, notes), "line two");
    EXPECT_EQ(vorn_fgets_sensitive(line, sizeof line, notes), nullptr);
    vorn_destroy_pod(back);
    vorn_destroy_pod(pod);
    EXPECT_EQ(vorn_items_created, live);
}

TEST(PodFile, NestedPodAsFileItemAndDisk) {
    fw_temp_home home("pod");
    cpod *inner = sample_pod();
    std::string inner_bytes = fw_pod_bytes(inner);
    cpod *outer = vorn_create_pod(0);
    cpod_add_item(outer, CPOD_FILE, text_item("boot.zn", "zento cart\n"));
    // The bytes of a whole pod, zeros included, travel as a plain file item, which works because
    // text_item copies by size and not up to a terminator.
    cpod_add_item(outer, CPOD_FILE, text_item("gfx.pod", inner_bytes));
    std::string path = home.path("data.pod");
    EXPECT_EQ(vorn_save_pod(path.c_str(), outer), 0);
    cpod *loaded = vorn_load_pod(path.c_str());
    expect_same_items(outer, loaded);
    cpod *nested = vorn_load_pod_from_file_item((vorn_file *)cpod_get_item(loaded, 1, CPOD_FILE));
    expect_same_items(inner, nested);
    vorn_destroy_pod(nested);
    vorn_destroy_pod(loaded);
    EXPECT_EQ(vorn_load_pod(home.path("missing.pod").c_str()), nullptr);
    EXPECT_NE(vorn_save_pod(home.path("no/such/dir/x.pod").c_str(), outer), 0);
    vorn_destroy_pod(outer);
    vorn_destroy_pod(inner);
}

TEST(PodFile, SavesLiveItemsPastTheCount) {
    cpod *pod = vorn_create_pod(0);
    cpod_add_item(pod, CPOD_FILE, text_item("a", "a"));
    cpod_add_item(pod, CPOD_FILE, text_item("b", "b"));
    cpod_add_item(pod, CPOD_FILE, text_item("c", "c"));
    cpod_delete_item(pod, 0);
    cpod_delete_item(pod, 1);  // only slot 2 is left, past the count of 1
    cpod *back = fw_pod_from_bytes(fw_pod_bytes(pod));
    ASSERT_NE(back, nullptr);
    // Loading closes the gap: the item saved from slot 2 comes back in slot 0.
    EXPECT_EQ(back->count, 1);
    EXPECT_STREQ(((vorn_file *)cpod_get_item(back, 0, CPOD_FILE))->name, "c");
    vorn_destroy_pod(back);
    vorn_destroy_pod(pod);
}

TEST(PodFile, TwoPodsUnknownChunkAndEmpty) {
    cpod *a = vorn_create_pod(0);
    cpod_add_item(a, CPOD_FILE, text_item("a", "first"));
    cpod *b = vorn_create_pod(0);
    cpod_add_item(b, CPOD_FILE, text_item("b", "second"));
    std::string sa = fw_pod_bytes(a), sb = fw_pod_bytes(b);
    std::string unknown = std::string("ABCD") + std::string("\x05\0\0\0", 4) + "12345";
    // The first 76 bytes are the CPOD chunk, 8 + 68, so the unknown chunk lands between the header
    // and the first item.
    std::string file = sa.substr(0, 76) + unknown + sa.substr(76) + sb;
    vorn_file *f = vorn_fopen_memory((void *)file.data(), (int)file.size());
    cpod *pa = vorn_load_pod_file("x", f);
    ASSERT_NE(pa, nullptr);
    EXPECT_EQ(pa->count, 1);
    // One load stops right after its own items: 157 bytes of the first pod plus 13 of the unknown
    // chunk put the position at 170.
    EXPECT_EQ(f->pos, (int)(sa.size() + unknown.size()));  // at the second "CPOD"
    cpod *pb = vorn_load_pod_file("x", f);
    expect_same_items(b, pb);
    EXPECT_EQ(vorn_load_pod_file("x", f), nullptr);  // at the end
    vorn_fclose(f);
    vorn_destroy_pod(pa);
    vorn_destroy_pod(pb);

    EXPECT_EQ(fw_pod_from_bytes(sa.substr(0, 76)), nullptr);  // CPOD alone
    EXPECT_EQ(fw_pod_from_bytes("CNOP" + std::string(4, '\0')), nullptr);
    EXPECT_EQ(fw_pod_bytes(nullptr), "CNOP" + std::string(4, '\0'));

    cpod_set set;
    cpod_set_init(set);
    // A CNOP chunk stands for an absent pod and uses up a place in the set, so the second real pod
    // lands at index 2 and not 1.
    std::string setfile = sa + "CNOP" + std::string(4, '\0') + sb;
    vorn_load_pod_set_from_memory(setfile.data(), (int)setfile.size(), set);
    ASSERT_NE(set[0], nullptr);
    EXPECT_EQ(set[1], nullptr);
    ASSERT_NE(set[2], nullptr);
    EXPECT_EQ(set[3], nullptr);
    cpod_set_clear(set);
    vorn_destroy_pod(a);
    vorn_destroy_pod(b);
}

TEST(PodFile, DamagedFilesAreRefusedWithoutACrash) {
    int live = vorn_items_created;
    cpod *pod = sample_pod();
    std::string plain = fw_pod_bytes(pod);
    cconfig.pod_packing = 1;
    std::string packed = fw_pod_bytes(pod);
    cconfig.pod_packing = 0;
    vorn_destroy_pod(pod);

    // Every truncation either loads a pod with fewer items or nothing.
    for (const std::string *src : {&plain, &packed}) {
        for (size_t n = 0; n < src->size(); n++) {
            cpod *p = fw_pod_from_bytes(src->substr(0, n));
            if (p) {
                // The loop never passes the whole file, so at least the last of the four items is
                // cut short.
                EXPECT_LT(p->count, 4) << n;
            }
            vorn_destroy_pod(p);
        }
    }
    // Corrupted headers: each is refused outright.
    auto put32 = [](std::string s, size_t at, uint32_t v) {
        // s is a copy, so the good bytes stay whole for the next case and calls can be nested to
        // change two fields.
        memcpy(&s[at], &v, 4);
        return s;
    };
    // Fields are found from the chunk id: width at +8, height at +12 and depth at +16, and in a
    // packed bitmap the packed size at +28 with its data from +32. A width and height of 0x10000
    // multiply to 2^32, which is 0 in 32 bits. The file length of plain.size() - fil is 76 too
    // large, as it also counts the id, size, length and name.
    size_t bmp = plain.find("CBMP"), fil = plain.find("CFIL"), pbmp = packed.find("cBMP");
    struct {
        const char *what;
        std::string data;
    } cases[] = {
        {"huge width", put32(plain, bmp + 8, 0x7FFFFFFF)},
        {"zero width", put32(plain, bmp + 8, 0)},
        {"width x height overflows 32 bits", put32(put32(plain, bmp + 8, 0x10000), bmp + 12, 0x10000)},
        {"depth 16", put32(plain, bmp + 16, 16)},
        {"depth 0", put32(plain, bmp + 16, 0)},
        {"file length past the end", put32(plain, fil + 8, 0xFFFFFF00u)},
        {"file length just past the end", put32(plain, fil + 8, (uint32_t)(plain.size() - fil))},
        {"packed size past the end", put32(packed, pbmp + 28, 0x7FFFFFF0u)},
        {"packed garbage", put32(put32(packed, pbmp + 32, 0xFFFFFFFFu), pbmp + 36, 0xFFFFFFFFu)},
        {"unknown chunk larger than the file", put32(put32(plain, bmp, 0x44434241u), bmp + 4, 0x7FFFFFFF)},
        {"not a pod", "GIF89a" + plain},
    };
    for (auto &c : cases) {
        cpod *p = fw_pod_from_bytes(c.data);
        EXPECT_EQ(p, nullptr) << c.what;
        vorn_destroy_pod(p);
    }
    // Random byte damage never crashes and never leaks.
    uint32_t seed = 12345;
    for (int round = 0; round < 3000; round++) {
        std::string d = (round & 1) ? packed : plain;
        // Even rounds damage the plain bytes in 1 or 3 places, odd rounds the packed bytes in 2 or
        // 4.
        int flips = 1 + round % 4;
        for (int k = 0; k < flips; k++) {
            // A fixed seed and unsigned wraparound give the same damage on each run, so a failing
            // round can be repeated. One step picks the place and the next picks the byte.
            seed = seed * 1103515245u + 12345u;
            size_t at = (seed >> 8) % d.size();
            seed = seed * 1103515245u + 12345u;
            d[at] = (char)(seed >> 16);
        }
        vorn_destroy_pod(fw_pod_from_bytes(d));
    }
    EXPECT_EQ(vorn_items_created, live);
}

TEST(PodFile, HooksForApplicationItems) {
    // Being static, this can be used in the hook without a capture.
    static int saved_slots = 0;
    vorn_set_save_item_func([](vorn_file *f, cpod *, int) {
        saved_slots++;
        vorn_fwrite("APPX", 1, 4, f);
        // The hook writes the whole chunk itself, so this size must match the 4 bytes of payload
        // that follow.
        vorn_fwrite_uint32(4, f);
        vorn_fwrite_uint32(0x5A5A5A5A, f);
    });
    vorn_set_load_item_func([](vorn_file *f, cpod *pod, uint32_t id) {
        // Returning 1 says the chunk is not ours, and 0 says it was read.
        if (id != VORN_CHUNK_ID('A', 'P', 'P', 'X')) return 1;
        uint32_t *v = (uint32_t *)vorn_malloc(4);
        *v = vorn_fread_uint32(f);
        cpod_add_item(pod, CPOD_MEMORY, v);
        return 0;
    });
    static int v = 1;
    cpod *pod = vorn_create_pod(0);
    cpod_add_item(pod, 150, &v);
    // The saved item is a static int, which must not be freed, so this hook does nothing. It has
    // to stay set until both pods are destroyed.
    vorn_set_destroy_item_func([](void *, int) {});
    cpod *back = fw_pod_from_bytes(fw_pod_bytes(pod));
    EXPECT_EQ(saved_slots, 1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*(uint32_t *)cpod_get_item(back, 0, CPOD_MEMORY), 0x5A5A5A5Au);
    vorn_destroy_pod(back);
    vorn_destroy_pod(pod);
    // The hooks are global and would otherwise act on pods in later tests.
    vorn_set_save_item_func(nullptr);
    vorn_set_load_item_func(nullptr);
    vorn_set_destroy_item_func(nullptr);
}

}  // namespace
