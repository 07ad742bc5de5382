// The XM module player: the reader against the published layout, damaged
// modules, the writer's round trip, pitch steps, rendering and the mixer step.
#include "tests/sound/sound_fixture.h"

#include <unistd.h>

#include <string>

#include "tests/framework/fw_util.h"

namespace {

// Builds file data byte by byte, low byte first whatever the host's byte order; text is cut or
// padded with zeros to exactly n bytes.
struct bytes {
    std::string s;
    void u8(int v) { s.push_back((char)v); }
    void u16(int v) {
        u8(v & 255);
        u8((v >> 8) & 255);
    }
    void u32(uint32_t v) {
        u16((int)(v & 0xFFFF));
        u16((int)(v >> 16));
    }
    void text(const char *t, size_t n) {
        std::string x(t);
        x.resize(n, '\0');
        s += x;
    }
};

// A two-channel module as a tracker would write it: two patterns (one in the
// full cell form, one packed), an 8-bit looping instrument and a 16-bit one.
// Offsets of fields the damage table changes are kept.
struct image {
    // The offsets below index into b.s and stay valid only while nothing is inserted before them.
    bytes b;
    size_t channels_at, patterns_at, instruments_at, tempo_at, header_size_at;
    size_t pattern_header_at, rows_at, packed_size_at, sample_length_at;
};

// Writes the fields in file order, so the size of the string just before a write is the offset of
// the field written next. Adding or removing a field means adjusting the length fields that cover
// it.
image module_image() {
    image m{};
    bytes &b = m.b;
    b.text("Extended Module: ", 17);
    b.text("tiny song", 20);
    b.u8(0x1A);
    b.text("some tracker", 20);
    b.u16(0x0104);
    m.header_size_at = b.s.size();
    // The header size counts from this field itself: 4 bytes here, eight 16-bit fields and the
    // 256-byte order table make 276.
    b.u32(276);
    b.u16(2);  // song length
    b.u16(1);  // restart
    m.channels_at = b.s.size();
    b.u16(2);
    m.patterns_at = b.s.size();
    b.u16(2);
    m.instruments_at = b.s.size();
    b.u16(2);
    b.u16(1);  // flags
    b.u16(3);  // speed
    m.tempo_at = b.s.size();
    b.u16(150);
    std::string order(256, '\0');
    // The song starts with pattern 1, so the order table cannot be mistaken for the plain sequence
    // 0, 1.
    order[0] = 1;
    order[1] = 0;
    b.s += order;
    // Pattern 0: 2 rows, full cells.
    m.pattern_header_at = b.s.size();
    // The pattern header is 4 bytes of length, 1 of packing type, 2 of rows and 2 of data size, 9
    // in all.
    b.u32(9);
    b.u8(0);
    m.rows_at = b.s.size();
    b.u16(2);
    m.packed_size_at = b.s.size();
    // 2 rows of 2 channels at 5 bytes a cell are 20 bytes.
    b.u16(20);
    // Cells run row by row and channel by channel, so the third entry is row 1 of channel 0. Each
    // first byte is below 0x80, which marks a full cell; a set high bit would make it a mask of
    // the fields that follow.
    const uint8_t cells[4][5] = {{49, 1, 0x50, 0, 0}, {0, 0, 0, 0, 0}, {97, 0, 0, 11, 1}, {50, 2, 0x20, 3, 4}};
    for (auto &c : cells)
        for (int k = 0; k < 5; k++) b.u8(c[k]);
    // Pattern 1: 3 rows, packed.
    b.u32(9);
    b.u8(0);
    b.u16(3);
    // Six cells in 10 bytes: two cells of 3 bytes, the mask and two values, and four empty ones of
    // 1 byte.
    b.u16(10);
    b.u8(0x80 | 1 | 2);  // note and instrument
    b.u8(13);
    b.u8(2);
    b.u8(0x80);  // empty
    b.u8(0x80);
    b.u8(0x80 | 8 | 16);  // effect and parameter
    b.u8(10);
    b.u8(5);
    b.u8(0x80);
    b.u8(0x80);
    // Instrument 1: 8-bit, 6 samples, looping 2..5.
    auto instrument = [&](const char *name, int type, const std::string &data, uint32_t len, uint32_t ls, uint32_t ll,
                          int rel) {
        size_t start = b.s.size();
        // The instrument header is 263 bytes counted from its own start; the loop further down
        // pads it to that length, and the sample header begins right after it.
        b.u32(263);
        b.text(name, 22);
        b.u8(0);
        b.u16(1);
        // The sample header is 40 bytes: three 32-bit lengths, six single bytes and a 22-byte
        // name.
        b.u32(40);
        // One byte per note chooses a sample; all zero, they send the 96 notes to the instrument's
        // one sample.
        b.s += std::string(96, '\0');
        const int env[3][2] = {{0, 64}, {4, 32}, {8, 0}};
        // The envelope has room for 12 points of tick and value. Three are filled and the rest are
        // zero; the point count written below says how many are in use.
        for (int i = 0; i < 12; i++) {
            b.u16(i < 3 ? env[i][0] : 0);
            b.u16(i < 3 ? env[i][1] : 0);
        }
        // The panning envelope takes the same 48 bytes and stays empty.
        b.s += std::string(48, '\0');
        b.u8(3);  // points
        b.u8(0);
        b.u8(1);
        b.u8(0);
        b.u8(2);
        b.u8(0);
        b.u8(0);
        b.u8(0);
        b.u8(1);  // envelope on
        while (b.s.size() < start + 263) b.u8(0);
        // Remembers the sample header of the 8-bit instrument, whose type is 1. The damage cases
        // also reach its loop fields from here, 4 and 8 bytes further on.
        if (type == 1 && !m.sample_length_at) m.sample_length_at = b.s.size();
        // The length, loop start and loop length are stored in bytes, also for 16-bit samples.
        b.u32(len);
        b.u32(ls);
        b.u32(ll);
        b.u8(40);
        b.u8((uint8_t)-16);
        b.u8(type);
        b.u8(128);
        b.u8((uint8_t)rel);
        b.u8(0);
        b.text("sample", 22);
        b.s += data;
    };
    // Values 10, 20, 30, -10, then 126 and -2 (the deltas wrap modulo 256).
    const char d8[] = {10, 10, 10, -40, (char)(-120 & 0xFF), (char)(128 & 0xFF)};
    // The running sum of the deltas is 10, 20, 30, -10, then -130, which wraps to 126, then 254,
    // which wraps to -2.
    instrument("eight", 1, std::string(d8, 6), 6, 2, 3, -12);
    // 16-bit: 1000, -1000, 32767, -32768 (wraps); lengths in bytes.
    bytes w;
    // The deltas add up to 1000, -1000, 32767 and 32768, and the last wraps to -32768.
    for (int v : {1000, -2000, 33767, 1}) w.u16(v & 0xFFFF);
    instrument("sixteen", 16, w.s, 8, 2, 4, 0);
    return m;
}

// Reads a module from the bytes of s. The result is null when the module is refused; otherwise the
// caller destroys it.
vorn_xm *load_string(const std::string &s) {
    vorn_file *f = vorn_fopen_memory((void *)s.data(), (int)s.size());
    vorn_xm *xm = vorn_load_xm_from_file(f);
    vorn_fclose(f);
    return xm;
}

// Overwrites two bytes in place, low byte first, so the offsets kept in image stay right. Both
// bytes must lie inside the string.
void set16(std::string &s, size_t at, int v) {
    s[at] = (char)(v & 255);
    s[at + 1] = (char)((v >> 8) & 255);
}
void set32(std::string &s, size_t at, uint32_t v) {
    set16(s, at, (int)(v & 0xFFFF));
    set16(s, at + 2, (int)(v >> 16));
}

// A module built in memory: one channel, patterns of `rows` rows played in
// order, instrument 1 a looping 16-bit sample of one level.
vorn_xm *level_module(int patterns, int rows, int16_t level, int speed = 1) {
    vorn_xm *xm = vorn_create_xm();
    xm->channels = 1;
    xm->speed = speed;
    // Tempo 125 gives 22050 * 2.5 / 125 = 441 samples a tick at 22050 Hz, the 441 used throughout
    // the player tests.
    xm->tempo = 125;
    xm->song_length = patterns;
    xm->pattern_count = patterns;
    xm->patterns = (xm_pattern **)vorn_malloc(sizeof(xm_pattern *) * (size_t)patterns);
    for (int p = 0; p < patterns; p++) {
        xm->patterns[p] = (xm_pattern *)vorn_malloc(sizeof(xm_pattern));
        memset(xm->patterns[p], 0, sizeof(xm_pattern));
        xm->patterns[p]->rows = rows;
        xm->order[p] = (uint8_t)p;
    }
    // Slot 0 keeps the built-in instrument from vorn_create_xm and slot 1 takes the new one, so
    // the pointer must be copied before the old table is freed. instrument_count leaves slot 0
    // out, which is why the table has one entry more than the count.
    xm_instrument **table = (xm_instrument **)vorn_malloc(sizeof(xm_instrument *) * 2);
    table[0] = xm->instruments[0];
    vorn_free(xm->instruments);
    xm->instruments = table;
    xm->instrument_count = 1;
    xm_instrument *in = (xm_instrument *)vorn_malloc(sizeof(xm_instrument));
    memset(in, 0, sizeof *in);
    in->length = 64;
    in->loop_length = 64;
    // Bit 1 loops the sample forward and 16 marks it as 16-bit.
    in->type = 1 | 16;
    in->volume = 64;
    // One sample more than the length, as the reader also leaves one after the end; it holds the
    // same level, so the loop has no seam.
    in->data = (int16_t *)vorn_malloc(sizeof(int16_t) * 65);
    for (int i = 0; i <= 64; i++) in->data[i] = level;
    table[1] = in;
    // Only pattern 0 starts a note. It sounds on through the later patterns because the sample
    // loops, so a song started elsewhere needs a note of its own.
    xm->patterns[0]->cells[0][0] = {49, 1, 0, 0, 0};
    return xm;
}

// Renders the next n samples. The position stays in s, so calls follow on from each other, and the
// tests step through ticks with n = 441.
std::vector<int16_t> play(xm_playstate *s, int n) {
    std::vector<int16_t> out((size_t)n);
    vorn_mix_xm_chunk(s, out.data(), n);
    return out;
}

}  // namespace

TEST(XmReader, ReadsThePublishedLayout) {
    image m = module_image();
    vorn_xm *xm = load_string(m.b.s);
    ASSERT_NE(xm, nullptr);
    EXPECT_STREQ(xm->name, "tiny song");
    EXPECT_EQ(xm->song_length, 2);
    EXPECT_EQ(xm->restart, 1);
    EXPECT_EQ(xm->channels, 2);
    EXPECT_EQ(xm->speed, 3);
    EXPECT_EQ(xm->tempo, 150);
    EXPECT_EQ(xm->order[0], 1);
    ASSERT_EQ(xm->pattern_count, 2);
    EXPECT_EQ(xm->patterns[0]->rows, 2);
    // Cells are indexed by row, then channel.
    const xm_cell &c = xm->patterns[0]->cells[1][1];
    EXPECT_EQ(c.note, 50);
    EXPECT_EQ(c.inst, 2);
    EXPECT_EQ(c.vol, 0x20);
    EXPECT_EQ(c.fx, 3);
    EXPECT_EQ(c.param, 4);
    EXPECT_EQ(xm->patterns[0]->cells[1][0].fx, 11);
    const xm_pattern *p1 = xm->patterns[1];
    EXPECT_EQ(p1->rows, 3);
    EXPECT_EQ(p1->cells[0][0].note, 13);
    EXPECT_EQ(p1->cells[0][0].inst, 2);
    EXPECT_EQ(p1->cells[1][1].fx, 10);
    EXPECT_EQ(p1->cells[1][1].param, 5);
    EXPECT_EQ(p1->cells[2][1].note, 0);

    ASSERT_EQ(xm->instrument_count, 2);
    ASSERT_NE(xm->instruments[0], nullptr);  // the built-in one
    EXPECT_EQ(xm->instruments[0]->length, VORN_XM_BUILTIN_SAMPLES);
    const xm_instrument *a = xm->instruments[1];
    EXPECT_STREQ(a->name, "eight");
    EXPECT_EQ(a->length, 6);
    EXPECT_EQ(a->loop_start, 2);
    EXPECT_EQ(a->loop_length, 3);
    EXPECT_EQ(a->volume, 40);
    EXPECT_EQ(a->finetune, -16);
    EXPECT_EQ(a->relative_note, -12);
    EXPECT_EQ(a->vol_env.points, 3);
    EXPECT_EQ(a->vol_env.flags, 1);
    EXPECT_EQ(a->vol_env.tick[1], 4);
    EXPECT_EQ(a->vol_env.value[1], 32);
    // 8-bit samples are widened by 256, so 10 becomes 2560 and -2 becomes -512. The seventh value
    // is the extra sample after the end, a copy of the first.
    const int16_t want8[7] = {2560, 5120, 7680, -2560, 32256, -512, 2560};
    for (int i = 0; i < 7; i++) EXPECT_EQ(a->data[i], want8[i]) << i;
    const xm_instrument *b = xm->instruments[2];
    EXPECT_EQ(b->length, 4);  // bytes become samples
    EXPECT_EQ(b->loop_start, 1);
    EXPECT_EQ(b->loop_length, 2);
    // The 16-bit values are kept as they are, again followed by a copy of the first.
    const int16_t want16[5] = {1000, -1000, 32767, -32768, 1000};
    for (int i = 0; i < 5; i++) EXPECT_EQ(b->data[i], want16[i]) << i;
    vorn_destroy_xm(xm);
}

TEST(XmReader, DamagedModulesAreRefused) {
    image m = module_image();
    const std::string &good = m.b.s;
    // Every truncation of the module.
    for (size_t n = 0; n < good.size(); n++) ASSERT_EQ(load_string(good.substr(0, n)), nullptr) << n;
    struct damage {
        const char *what;
        size_t at;
        int width;  // 2 or 4
        uint32_t value;
    };
    // Each entry changes one field of the good module. The size of the second pattern is found by
    // stepping over the first one's size field (2 bytes), its cells (20) and the 7 header bytes
    // before the size. A packed size of 19 is one byte short of the four full cells.
    const damage table[] = {
        {"nine channels", m.channels_at, 2, 9},
        {"no channels", m.channels_at, 2, 0},
        {"257 patterns", m.patterns_at, 2, 257},
        {"more patterns than the file holds", m.patterns_at, 2, 40},
        {"129 instruments", m.instruments_at, 2, 129},
        {"more instruments than the file holds", m.instruments_at, 2, 3},
        {"tempo 0", m.tempo_at, 2, 0},
        {"header shorter than its fields", m.header_size_at, 4, 100},
        {"header past the end", m.header_size_at, 4, 0xFFFFFFF0},
        {"pattern header length 8", m.pattern_header_at, 4, 8},
        {"pattern header length huge", m.pattern_header_at, 4, 0xFFFFFFFF},
        {"no rows", m.rows_at, 2, 0},
        {"packed data past the end", m.packed_size_at, 2, 0xFFFF},
        {"cells run past the packed data", m.packed_size_at, 2, 19},
        {"a second pattern cut short", m.packed_size_at + 2 + 20 + 7, 2, 9},
        {"sample past the end", m.sample_length_at, 4, 0x7FFFFFFF},
        {"sample length wraps", m.sample_length_at, 4, 0xFFFFFFFF},
    };
    for (const auto &d : table) {
        // Each case starts again from the good module, so a refusal is due to this one field.
        std::string s = good;
        if (d.width == 2)
            set16(s, d.at, (int)d.value);
        else
            set32(s, d.at, d.value);
        EXPECT_EQ(load_string(s), nullptr) << d.what;
    }
    std::string s = good;
    s[3] = 'X';
    EXPECT_EQ(load_string(s), nullptr) << "identification";
    EXPECT_EQ(vorn_load_xm_from_file(nullptr), nullptr);
    EXPECT_EQ(vorn_load_xm("/nonexistent/zento/tune.xm"), nullptr);
}

TEST(XmReader, RowsPastSixtyFourAndWildLoopsAreCutToFit) {
    image m = module_image();
    std::string s = m.b.s;
    // A loop starting past the sample's end: no loop.
    set32(s, m.sample_length_at + 4, 1000);
    vorn_xm *xm = load_string(s);
    ASSERT_NE(xm, nullptr);
    EXPECT_EQ(xm->instruments[1]->loop_length, 0);
    // The low two bits of the type choose the loop, so they must be cleared along with the length.
    EXPECT_EQ(xm->instruments[1]->type & 3, 0);
    vorn_destroy_xm(xm);
    // A loop running past the end is cut there.
    s = m.b.s;
    // The loop starts at 2 and the sample has 6, so a length of 1000 is cut to 4.
    set32(s, m.sample_length_at + 8, 1000);
    xm = load_string(s);
    ASSERT_NE(xm, nullptr);
    EXPECT_EQ(xm->instruments[1]->loop_start + xm->instruments[1]->loop_length, 6);
    vorn_destroy_xm(xm);
    // 100 empty rows in packed form: the first 64 are kept.
    bytes p;
    p.u32(9);
    p.u8(0);
    p.u16(100);
    // 100 rows of 2 channels are 200 empty cells of one byte each.
    p.u16(200);
    p.s += std::string(200, '\x80');
    // Puts the new pattern in place of the old 9-byte header and its 20 bytes of cells. Pattern 1
    // follows it, so the reader must still pass over the bytes of the rows it drops.
    s = m.b.s.substr(0, m.pattern_header_at) + p.s + m.b.s.substr(m.pattern_header_at + 9 + 20);
    xm = load_string(s);
    ASSERT_NE(xm, nullptr);
    EXPECT_EQ(xm->patterns[0]->rows, 64);
    vorn_destroy_xm(xm);
}

TEST(XmWriter, RoundTrip) {
    vorn_xm *xm = load_string(module_image().b.s);
    ASSERT_NE(xm, nullptr);
    cbuffer *out = vorn_create_buffer(0);
    EXPECT_EQ(vorn_save_xm_to_file(xm, out), 0);
    // The bytes are copied out because the buffer is destroyed on the next line.
    std::string saved((const char *)out->data, (size_t)out->length);
    vorn_destroy_buffer(out);
    EXPECT_EQ(saved.compare(0, 17, "Extended Module: "), 0);
    vorn_xm *back = load_string(saved);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->name, xm->name);
    EXPECT_EQ(back->song_length, xm->song_length);
    EXPECT_EQ(back->speed, xm->speed);
    EXPECT_EQ(back->tempo, xm->tempo);
    EXPECT_EQ(memcmp(back->order, xm->order, 256), 0);
    for (int p = 0; p < 2; p++) {
        EXPECT_EQ(back->patterns[p]->rows, xm->patterns[p]->rows);
        // Compares the whole cell array, so rows and channels the module does not use must match
        // as well.
        EXPECT_EQ(memcmp(back->patterns[p]->cells, xm->patterns[p]->cells, sizeof xm->patterns[p]->cells), 0) << p;
    }
    for (int i = 1; i <= 2; i++) {
        const xm_instrument *a = xm->instruments[i], *b = back->instruments[i];
        ASSERT_EQ(b->length, a->length);
        EXPECT_EQ(b->loop_start, a->loop_start);
        EXPECT_EQ(b->loop_length, a->loop_length);
        EXPECT_EQ(b->relative_note, a->relative_note);
        EXPECT_EQ(b->finetune, a->finetune);
        EXPECT_EQ(b->vol_env.points, a->vol_env.points);
        // The count includes the extra sample after the end, which the reader must rebuild.
        EXPECT_EQ(memcmp(b->data, a->data, sizeof(int16_t) * (size_t)(a->length + 1)), 0) << i;
    }
    vorn_destroy_xm(back);
    vorn_destroy_xm(xm);
}

// A module file goes through "<name>.tmp" and a rename: a write that fails
// half way (past 1 KB, as on a full disk) keeps the old file whole and
// leaves no half file; nothing at all is written for no module.
TEST(XmFile, FailedWriteKeepsTheOldFile) {
    // mkdtemp writes the folder's name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/zn-xmfile-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/song.xm", tmp = path + ".tmp";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("the old module", f);
    fclose(f);
    // 64 patterns make the saved file larger than the 1024 bytes allowed below, so the limit is
    // hit while writing.
    vorn_xm *xm = level_module(64, 256, 1000);
    EXPECT_TRUE(fw_fails_when_full(1024, [&] { return vorn_save_xm(xm, path.c_str()) != 0; }))
        << "the failure is reported";
    EXPECT_TRUE(fw_read_file(path) == "the old module");
    EXPECT_EQ(access(tmp.c_str(), F_OK), -1);
    // The same module is saved again without the limit: the earlier failure must leave nothing
    // behind that stops a later save.
    EXPECT_EQ(vorn_save_xm(xm, path.c_str()), 0);
    EXPECT_GT(fw_read_file(path).size(), 1024u);
    EXPECT_EQ(access(tmp.c_str(), F_OK), -1);
    vorn_destroy_xm(xm);
    std::string none = std::string(folder) + "/none.xm";
    EXPECT_EQ(vorn_save_xm(nullptr, none.c_str()), 1);
    EXPECT_EQ(access(none.c_str(), F_OK), -1);
    EXPECT_EQ(access((none + ".tmp").c_str(), F_OK), -1);
    // rmdir takes only an empty folder, so the file goes first.
    unlink(path.c_str());
    rmdir(folder);
}

TEST(XmPitch, StepsAndNoteNormalising) {
    // Each entry is a note and fine value, then the pair expected. 256 fine steps make one note,
    // so note 5 with 300 becomes note 6 with 44, and note 5 with -1 becomes note 4 with 255.
    const int32_t norm[][4] = {{5, 300, 6, 44}, {5, -1, 4, 255}, {0, 256, 1, 0}, {3, -512, 1, 0}};
    for (const auto &c : norm) {
        int32_t n = c[0], f = c[1];
        unify_note_identity(&n, &f);
        EXPECT_EQ(n, c[2]);
        EXPECT_EQ(f, c[3]);
    }
    // The two ends fit 96 steps to an octave, 8 to a note: 907 / 2^(95/96) is about 457, one step
    // short of half.
    EXPECT_EQ(ptab[0], 907);
    EXPECT_EQ(ptab[95], 457);
    // A pitch below the range gives a step of 1, small but not zero.
    EXPECT_EQ(get_delta(-1, 0), 1u);
    EXPECT_EQ(get_delta(0, -1), 1u);
    // One octave up doubles the step; the same pitch spelled two ways agrees.
    uint32_t c4 = get_delta(48, 0);
    EXPECT_NEAR((double)get_delta(60, 0), 2.0 * c4, 2.0);
    EXPECT_EQ(get_delta(47, 256), c4);
    // 916317184 / (907 x 16 x 64 / 16) / 44742 x 2^24
    EXPECT_NEAR((double)c4, 916317184.0 / (907.0 * 1024 / 16) / 44742.0 * 16777216.0, 1.0);
    EXPECT_GT(get_delta(48, 128), c4);
}

TEST(XmPlayer, SongLength) {
    vorn_xm *xm = level_module(2, 64, 0, 6);
    // 441 samples a tick, 6 ticks a row, 64 rows a pattern and 2 patterns make 338688 samples.
    EXPECT_EQ(vorn_calculate_xm_length(xm), 441 * 6 * 64 * 2);
    xm->song_length = 0;
    EXPECT_EQ(vorn_calculate_xm_length(xm), 0);
    EXPECT_EQ(vorn_calculate_xm_length(nullptr), 0);
    vorn_destroy_xm(xm);
}

TEST(XmPlayer, ALevelFadesInAcrossTheFirstTickAndHolds) {
    vorn_xm *xm = level_module(1, 4, 16384);
    static xm_playstate s;
    vorn_mix_xm_init(xm, &s, 22050);
    EXPECT_EQ(s.samples_per_tick, 441);
    s.active = 1;
    auto out = play(&s, 441 * 2);
    // 16384 * 64 * 63 >> 12 is 16128, and a third of that is 5376. The ramp below multiplies
    // before it divides, so its rounding matches the mixer's: at i = 64 it gives 16128 * 64 >> 7 =
    // 8064, then 2688, half the level.
    const int32_t full = (16384 * 64 * 63 >> 12) / 3;  // volume held to 63
    for (int i = 0; i < 128; i++) ASSERT_EQ(out[(size_t)i], (int16_t)((full * 3 * i >> 7) / 3)) << i;
    for (int i = 128; i < 441 * 2; i++) ASSERT_EQ(out[(size_t)i], full) << i;
    // At speed 1 a row is one tick, so after two ticks the player stands before row 2.
    EXPECT_EQ(s.row, 2);
    vorn_destroy_xm(xm);
}

TEST(XmPlayer, EndOfSongStopsOrLoops) {
    vorn_xm *xm = level_module(1, 2, 9000);
    static xm_playstate s;
    for (int loop : {0, 1}) {
        vorn_mix_xm_init(xm, &s, 22050);
        s.active = 1;
        s.loop = loop;
        // The song has two rows of one tick each, so the third tick lies past its end.
        auto out = play(&s, 441 * 3);
        EXPECT_EQ(s.active, loop) << loop;
        EXPECT_NE(out[441 * 2 - 1], 0) << loop;
        if (!loop)
            for (int i = 441 * 2; i < 441 * 3; i++) ASSERT_EQ(out[(size_t)i], 0) << i;
        else
            EXPECT_NE(out[441 * 3 - 1], 0);
    }
    vorn_destroy_xm(xm);
}

TEST(XmPlayer, PositionJumpsActOneRowLater) {
    // param is the position asked for by effect 11, and song_pos_after the one reached. The song
    // has three positions, so 2 is taken as it is and 9 goes back to 0.
    struct jump {
        int param, song_pos_after;
    };
    // Row 0 of position 0 jumps; row 1 of position 0 is never played.
    const jump cases[] = {{2, 2}, {9, 0}};
    for (const auto &c : cases) {
        vorn_xm *xm = level_module(3, 4, 100);
        xm->patterns[0]->cells[0][0] = {49, 1, 0, 11, (uint8_t)c.param};
        // A key-off serves as a trap: had this row been played, the channel would no longer be
        // playing at the end.
        xm->patterns[0]->cells[1][0] = {97, 0, 0, 0, 0};
        static xm_playstate s;
        vorn_mix_xm_init(xm, &s, 22050);
        s.active = 1;
        // The first tick plays row 0 and notes the jump, but the position still reads 0 with row 1
        // next. The second tick makes the jump and plays row 0 of the new position, which leaves
        // row 1 next again.
        play(&s, 441);
        EXPECT_EQ(s.song_pos, 0);
        EXPECT_EQ(s.row, 1);
        play(&s, 441);
        EXPECT_EQ(s.song_pos, c.song_pos_after) << c.param;
        EXPECT_EQ(s.row, 1) << c.param;
        EXPECT_EQ(s.ch[0].playing, 1) << "the key-off row was skipped";
        vorn_destroy_xm(xm);
    }
}

TEST(XmPlayer, KeyOffSilencesAndOrdersPastThePatternsPlaySilence) {
    vorn_xm *xm = level_module(2, 2, 12000);
    xm->patterns[0]->cells[1][0] = {97, 0, 0, 0, 0};
    xm->order[1] = 200;  // no such pattern
    static xm_playstate s;
    vorn_mix_xm_init(xm, &s, 22050);
    s.active = 1;
    auto out = play(&s, 441 * 4);
    EXPECT_NE(out[300], 0);
    // The key-off comes with the second tick, at sample 441, and the level takes 128 samples to
    // ramp down; from there on the output is zero.
    for (int i = 441 + 128; i < 441 * 4; i++) ASSERT_EQ(out[(size_t)i], 0) << i;
    EXPECT_EQ(s.song_pos, 1);  // an empty pattern of 64 rows
    vorn_destroy_xm(xm);
}

// A noise sample draws from its channel's own generator: a few samples of
// the first channel, pinned.
TEST(XmPlayer, NoiseSampleFromTheChannelsSeed) {
    vorn_xm *xm = level_module(1, 4, 0);
    // The sample data is all zero, so whatever is heard must come from the noise bit, 8.
    xm->instruments[1]->type |= 8;
    static xm_playstate s;
    vorn_mix_xm_init(xm, &s, 22050);
    s.active = 1;
    auto out = play(&s, 441 * 2);
    // The offsets avoid the 128-sample ramp of the first tick and include 441, the first sample of
    // the second tick, and 881, the last one rendered.
    const size_t at[] = {130, 200, 441, 600, 881};
    const int16_t want[] = {7625, 7875, 1209, 7924, 1311};
    for (size_t i = 0; i < 5; i++) EXPECT_EQ(out[at[i]], want[i]) << at[i];
    vorn_destroy_xm(xm);
}

TEST(XmPlayer, RendersAWholeModuleIntoASound) {
    vorn_xm *xm = level_module(1, 2, 3000);
    csound *snd = vorn_mix_xm(xm, nullptr);
    ASSERT_NE(snd, nullptr);
    EXPECT_EQ(snd->length, vorn_calculate_xm_length(xm));
    // The song itself is over after 2 rows, 882 samples, so the rest of the 28224 samples is
    // silence, checked at sample 892 below.
    EXPECT_EQ(snd->length, 441 * 64);  // the length counts 64 rows a pattern
    EXPECT_NE(((int16_t *)snd->data)[500], 0);
    EXPECT_EQ(((int16_t *)snd->data)[441 * 2 + 10], 0);  // the song has ended
    vorn_destroy_sound(snd);
    vorn_destroy_xm(xm);
}

TEST_F(SoundTest, MusicObjectPlaysThroughTheMixer) {
    ASSERT_EQ(vorn_get_xm_playstate(), (void *)&ps0);
    cconfig.music_volume = 256;
    cmusic *m = vorn_create_music();
    // The music object takes the module over: the test destroys the music alone.
    m->xm = level_module(2, 64, 16384);
    // The song starts at position 1 here, and level_module puts a note in pattern 0 only, so
    // pattern 1 gets one too.
    m->xm->patterns[1]->cells[0][0] = {49, 1, 0, 0, 0};
    cmusic_play(m, 0, 5, 1);  // position held to the song
    EXPECT_EQ(vorn_get_current_music(), m);
    EXPECT_EQ(ps0.active, 1);
    EXPECT_EQ(ps0.song_pos, 1);
    auto out = render(1024);
    // At music volume 256 the module's level of 5376 comes through unchanged. Sample 1000 is well
    // past the opening ramp.
    EXPECT_EQ(out[1000], (16384 * 64 * 63 >> 12) / 3);
    // Faded out: the step is skipped.
    fade_vol = 0;
    out = render(512);
    EXPECT_EQ(peak(out), 0);
    fade_vol = 0x10000;
    // Half the music volume halves the module.
    cconfig.music_volume = 128;
    out = render(512);
    // 5376 * 128 / 256 = 2688.
    EXPECT_EQ(out[100], (16384 * 64 * 63 >> 12) / 3 / 2);
    disable_music(m);
    EXPECT_EQ(ps0.active, 0);
    out = render(512);
    EXPECT_EQ(peak(out), 0);
    // Music is started again so that it is destroyed while playing. The player must then let go of
    // the module, or the next render would read freed memory.
    cmusic_play(m, 0, 0, 1);
    vorn_destroy_music(m);
    EXPECT_EQ(ps0.active, 0);
    EXPECT_EQ(ps0.xm, nullptr);
    EXPECT_EQ(vorn_get_current_music(), nullptr);
}

// While no cart music plays, the module player counts as music: a module
// current and in the player, the player active, and a fade that has not
// reached silence.
TEST_F(SoundTest, ModulePlayerIsSeenAsPlayingMusic) {
    EXPECT_EQ(vorn_music_is_playing(), 0);
    cmusic *m = vorn_create_music();
    m->xm = level_module(1, 64, 1000);
    cmusic_play(m, 0, 0, 1);
    ASSERT_EQ(ps0.active, 1);
    EXPECT_EQ(vorn_music_is_playing(), 1);
    // target goes to fade1 and level to fade_vol. Only a fade whose target and level are both zero
    // counts as ended: one still on its way down, or about to rise from zero, is playing.
    struct {
        int32_t target, level;
        int playing;
    } fades[] = {{0x10000, 0x10000, 1}, {0x10000, 0, 1}, {0, 0x8000, 1}, {0, 0, 0}};
    for (auto &f : fades) {
        fade1 = f.target;
        fade_vol = f.level;
        EXPECT_EQ(vorn_music_is_playing(), f.playing) << f.target << " " << f.level;
    }
    // The fade is put back to full, so the two checks that follow depend on the player and the
    // current music alone.
    fade1 = fade_vol = 0x10000;
    ps0.active = 0;
    EXPECT_EQ(vorn_music_is_playing(), 0) << "player stopped";
    ps0.active = 1;
    vorn_current_music = nullptr;
    EXPECT_EQ(vorn_music_is_playing(), 0) << "no current music";
    vorn_current_music = m;
    // Cart music on a music channel answers first.
    ms0[4].music = 1;
    ms0[4].cart = &cart;
    ms0[4].pattern = 3;
    EXPECT_EQ(vorn_music_is_playing(), 1);
    // The cart channel is cleared before the module is disabled; otherwise it would still answer 1
    // below.
    ms0[4] = audio_channel{};
    disable_music(m);
    EXPECT_EQ(vorn_music_is_playing(), 0);
    vorn_destroy_music(m);
}

TEST_F(SoundTest, SoundInitLetsGoOfTheModuleAndItsMixBuffer) {
    cmusic *m = vorn_create_music();
    m->xm = level_module(1, 64, 16000);
    cmusic_play(m, 0, 0, 1);
    render(512);  // the player's samples are in the mix buffer
    bool filled = false;
    // Makes sure the buffer holds something first; otherwise the check for zeros after
    // vorn_sound_init would prove nothing.
    for (int i = 0; i < 512; i++) filled = filled || xm_mix_buffer[i] != 0;
    ASSERT_TRUE(filled);
    cconfig.mix_buffer_size = 0;  // no device
    EXPECT_EQ(vorn_sound_init(16), 0);
    EXPECT_EQ(ps0.xm, nullptr);
    for (int i = 0; i < VORN_XM_TICK_MAX; i++) ASSERT_EQ(xm_mix_buffer[i], 0) << i;
    EXPECT_EQ(vorn_music_is_playing(), 0);
    vorn_sound_exit();
    vorn_destroy_music(m);
}

TEST_F(SoundTest, LoadingIntoTheCurrentMusicStopsThePlayerFirst) {
    cmusic *m = vorn_create_music();
    m->xm = level_module(1, 4, 100);
    cmusic_play(m, 0, 0, 1);
    image im = module_image();
    vorn_file *f = vorn_fopen_memory((void *)im.b.s.data(), (int)im.b.s.size());
    EXPECT_EQ(cmusic_load_from_file(m, f), 0);
    vorn_fclose(f);
    // The player was reading the module that the load replaced, so it must be stopped and its
    // pointer cleared.
    EXPECT_EQ(ps0.active, 0);
    EXPECT_EQ(ps0.xm, nullptr);
    ASSERT_NE(m->xm, nullptr);
    // The old module had one channel and the new one has two, which shows that the replacement
    // took place.
    EXPECT_EQ(m->xm->channels, 2);
    // The header ends at byte 336 and the two patterns at 384, so 400 bytes break off inside the
    // first instrument.
    std::string cut = im.b.s.substr(0, 400);
    f = vorn_fopen_memory((void *)cut.data(), (int)cut.size());
    EXPECT_EQ(cmusic_load_from_file(m, f), 1);
    vorn_fclose(f);
    // A failed load leaves the object empty; the earlier module is not kept.
    EXPECT_EQ(m->xm, nullptr);
    vorn_destroy_music(m);
}

TEST(XmPlayer, EffectsMoveThePitchAndVolumeOnLaterTicks) {
    struct effect_case {
        const char *what;
        uint8_t fx, param;
        int32_t note_after, fine_after, volume_after;  // after ticks 0, 1, 2 of the row
    };
    // Note 49 is C-4 (note 48 in the channel); the sample's volume 64 is held to 63.
    const effect_case cases[] = {
        {"portamento up", 1, 5, 48, 160, 63},
        {"portamento down", 2, 1, 47, 224, 63},
        {"volume slide down", 10, 40, 48, 0, 0},
        {"arpeggio leaves the note", 0, 0x47, 48, 0, 63},
    };
    for (const auto &c : cases) {
        vorn_xm *xm = level_module(1, 4, 1000, 3);
        xm->patterns[0]->cells[0][0] = {49, 1, 0, c.fx, c.param};
        static xm_playstate s;
        vorn_mix_xm_init(xm, &s, 22050);
        s.active = 1;
        // At speed 3 this is exactly one row. Tick 0 starts the note and the effects act on ticks
        // 1 and 2, at 16 fine steps per unit: 5 * 16 * 2 = 160 up, and 1 * 16 * 2 = 32 down, which
        // from 48 gives note 47 with 224. The volume stops at 0 and never goes below it.
        play(&s, 441 * 3);
        EXPECT_EQ(s.ch[0].note, c.note_after) << c.what;
        EXPECT_EQ(s.ch[0].fine, c.fine_after) << c.what;
        EXPECT_EQ(s.ch[0].volume, c.volume_after) << c.what;
        vorn_destroy_xm(xm);
    }
    // Arpeggio: +4 semitones on tick 1, +7 on tick 2, back on the next row.
    vorn_xm *xm = level_module(1, 4, 1000, 3);
    xm->patterns[0]->cells[0][0] = {49, 1, 0, 0, 0x47};
    // Then tone portamento toward D-4 at row 1.
    xm->patterns[0]->cells[1][0] = {51, 0, 0, 3, 0x10};
    static xm_playstate s;
    vorn_mix_xm_init(xm, &s, 22050);
    s.active = 1;
    // Three ticks of row 0 and the first of row 1. The slide in row 1 has not moved yet on its
    // first tick, so the step is that of note 48.
    const uint32_t want[4] = {get_delta(48, 0), get_delta(52, 0), get_delta(55, 0), get_delta(48, 0)};
    for (int t = 0; t < 4; t++) {
        play(&s, 441);
        EXPECT_EQ(s.ch[0].step, want[t]) << t;
    }
    // Tone portamento slides toward its note and stops there.
    EXPECT_EQ(s.ch[0].target, 50 * 256);
    play(&s, 441);
    EXPECT_EQ(s.ch[0].note * 256 + s.ch[0].fine, 49 * 256);  // 16 x 16 fine steps a tick
    // The first of these ticks brings the pitch to 50 * 256; the others must not carry it further.
    play(&s, 441 * 3);
    EXPECT_EQ(s.ch[0].note, 50);
    EXPECT_EQ(s.ch[0].fine, 0);
    EXPECT_EQ(s.ch[0].playing, 1);  // the target note did not restart the sample
    vorn_destroy_xm(xm);
    // Vibrato moves the step around the note without moving the note.
    xm = level_module(1, 4, 1000, 6);
    // In 0x8F the speed is 8 and the depth 15. Of the two ticks played only the second moves the
    // phase, by 8 * 32 = 256.
    xm->patterns[0]->cells[0][0] = {49, 1, 0, 4, 0x8F};
    vorn_mix_xm_init(xm, &s, 22050);
    s.active = 1;
    play(&s, 441 * 2);
    EXPECT_EQ(s.ch[0].vib_phase, 256);
    EXPECT_NE(s.ch[0].step, get_delta(48, 0));
    EXPECT_EQ(s.ch[0].note, 48);
    vorn_destroy_xm(xm);
}

TEST(XmPlayer, TheVolumeEnvelopeStepsEveryTick) {
    vorn_xm *xm = level_module(1, 16, 1000, 1);
    // The points run from 64 at tick 0 through 32 at tick 4 to 0 at tick 8, a fall of 8 a tick;
    // after the last point its value holds.
    xm_envelope &e = xm->instruments[1]->vol_env;
    e.points = 3;
    e.flags = 1;
    const int16_t ticks[3] = {0, 4, 8}, values[3] = {64, 32, 0};
    memcpy(e.tick, ticks, sizeof ticks);
    memcpy(e.value, values, sizeof values);
    static xm_playstate s;
    vorn_mix_xm_init(xm, &s, 22050);
    s.active = 1;
    const int32_t want[] = {64, 56, 48, 40, 32, 24, 16, 8, 0, 0, 0};
    for (int t = 0; t < 11; t++) {
        play(&s, 441);
        EXPECT_EQ(s.ch[0].env_vol, want[t]) << t;
    }
    // Points at one tick (a damaged envelope) divide by nothing.
    e.tick[1] = 0;
    e.tick[2] = 0;
    // The player is set up again so the envelope runs from its start with the changed points, all
    // now at tick 0.
    vorn_mix_xm_init(xm, &s, 22050);
    s.active = 1;
    play(&s, 441 * 3);
    EXPECT_EQ(s.ch[0].env_vol, 0);
    vorn_destroy_xm(xm);
}

TEST(XmReader, CorruptedBytesNeverReachPastTheModule) {
    // Damage at random places: each module is refused or, when it still
    // reads, plays through the player without touching memory it lacks.
    const std::string good = module_image().b.s;
    // A fixed seed and a small generator repeat the same damage on each run, so a failing round
    // can be reproduced.
    uint32_t r = 12345;
    auto next = [&r]() { return r = r * 1103515245u + 12345u; };
    static xm_playstate s;
    int loaded = 0;
    for (int round = 0; round < 1500; round++) {
        std::string bad = good;
        // One to four bytes are overwritten in each round.
        int hits = 1 + (int)(next() >> 16) % 4;
        for (int k = 0; k < hits; k++) bad[(next() >> 8) % bad.size()] = (char)(next() >> 24);
        vorn_xm *xm = load_string(bad);
        if (!xm) continue;
        loaded++;
        // The state is reused from round to round, so it has to be set up again: the module it
        // last played has been destroyed.
        vorn_mix_xm_init(xm, &s, 22050);
        s.active = 1;
        // Looping keeps a short song running, so the end-of-song path is exercised on damaged
        // modules too.
        s.loop = 1;
        play(&s, 3000);
        vorn_destroy_xm(xm);
    }
    // If the reader refused all the modules, the loop would never reach the player.
    EXPECT_GT(loaded, 0);
}
