// The debug log's indentation rules and the counted allocator.
#include <gtest/gtest.h>

#include "fw_util.h"

#include <sys/stat.h>

namespace {

// Sends the first log to a temporary file and switches the second off for as long as the object
// lives, then puts back both logs and the indentation. Tests may change these globals freely in
// between.
struct log_capture {
    FILE *f;
    FILE *old1, *old2;
    int old_indent;
    log_capture() {
        f = tmpfile();
        old1 = vorn_state.log_file;
        old2 = vorn_state.log_file2;
        old_indent = vorn_debug_indentation;
        vorn_state.log_file = f;
        vorn_state.log_file2 = nullptr;
    }
    // The old log goes back before the file is closed, so the global never names a closed file.
    ~log_capture() {
        vorn_state.log_file = old1;
        vorn_state.log_file2 = old2;
        vorn_debug_indentation = old_indent;
        fclose(f);
    }
    // Takes the write position as the length, goes back to the start and reads that many bytes.
    // The position ends where it began, so later texts are added behind and a further call returns
    // everything so far.
    std::string text() {
        fflush(f);
        long n = ftell(f);
        std::string s((size_t)n, 0);
        rewind(f);
        size_t got = fread(&s[0], 1, (size_t)n, f);
        s.resize(got);
        return s;
    }
};

// A leading < lowers the level before the text is written, and a > raises it afterwards; neither
// is printed, and each level is two spaces. With <> at level 1 the text is written at level 0 and
// the level ends at 1 again.
TEST(DebugLog, IndentationMarkers) {
    struct {
        int indent_before;
        const char *text;
        const char *written;
        int indent_after;
    } cases[] = {
        {0, "<ok\n", "ok\n", 0},
        {1, ">vorn_init\n", "  vorn_init\n", 2},
        {2, "<ok\n", "  ok\n", 1},
        {1, "<>both\n", "both\n", 1},
        {0, "plain\n", "plain\n", 0},
        {3, "deep\n", "      deep\n", 3},
        {0, "", "", 0},
    };
    for (auto &c : cases) {
        log_capture cap;
        vorn_debug_indentation = c.indent_before;
        vorn_debug(c.text);
        EXPECT_EQ(cap.text(), c.written) << c.text;
        EXPECT_EQ(vorn_debug_indentation, c.indent_after) << c.text;
    }
}

TEST(DebugLog, LengthLimit) {
    log_capture cap;
    vorn_debug_indentation = 1;
    // 512 characters is the longest text accepted. The marker counts too, so the next one, with
    // 513, is refused.
    std::string ok(512, 'a');
    vorn_debug(ok.c_str());
    EXPECT_EQ(cap.text(), "  " + ok);
    std::string too_long = ">" + std::string(512, 'b');
    vorn_debug(too_long.c_str());
    // The notice takes no indentation, although the level is 1. It follows directly because the
    // text before it had no line end.
    EXPECT_EQ(cap.text(), "  " + ok + "[debug string too long!]\n");
    EXPECT_EQ(vorn_debug_indentation, 1);  // the markers of a refused text do nothing
    // Formatted output that grows too long is refused with the same notice.
    vorn_debugf("%s", std::string(5000, 'c').c_str());
    EXPECT_EQ(cap.text(), "  " + ok + "[debug string too long!]\n[debug string too long!]\n");
}

TEST(DebugLog, FormattedAndNoLogOpen) {
    {
        log_capture cap;
        vorn_debug_indentation = 0;
        vorn_debugf("vorn_items_created: %d\n", 3);
        EXPECT_EQ(cap.text(), "vorn_items_created: 3\n");
    }
    {
        // Either log may be absent: the other still gets every text.
        log_capture cap;
        FILE *second = tmpfile();
        vorn_debug_indentation = 0;
        vorn_state.log_file2 = second;
        vorn_debug("both\n");
        vorn_state.log_file = nullptr;
        vorn_debug("second only\n");
        // Back to the capture's file, both to try the first log alone and because text() reads
        // from it.
        vorn_state.log_file = cap.f;
        vorn_state.log_file2 = nullptr;
        vorn_debug("first only\n");
        EXPECT_EQ(cap.text(), "both\nfirst only\n");
        fflush(second);
        rewind(second);
        char got[64] = {0};
        size_t n = fread(got, 1, sizeof got - 1, second);
        EXPECT_EQ(std::string(got, n), "both\nsecond only\n");
        fclose(second);
    }
    {
        // Both absent: nothing is written anywhere, and the markers still
        // move the indentation.
        log_capture cap;
        vorn_debug_indentation = 0;
        vorn_state.log_file = nullptr;
        // Catches a fallback to the console, which would otherwise go unnoticed.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        vorn_debug(">nowhere\n");
        vorn_debugf("%s\n", "still nowhere");
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        EXPECT_EQ(vorn_debug_indentation, 1);
        vorn_state.log_file = cap.f;
        // The level raised by the unwritten text is taken down again before this one is printed,
        // so it has no indentation.
        vorn_debug("<back\n");
        EXPECT_EQ(cap.text(), "back\n");
        EXPECT_EQ(vorn_debug_indentation, 0);
    }
}

TEST(CountedMemory, CountersAndHeader) {
    // The counters belong to the whole process and other tests move them, so everything is
    // compared with these starting values.
    uint32_t m0 = vorn_total_mallocs, d0 = vorn_total_deallocs, b0 = vorn_total_malloced;
    EXPECT_EQ(vorn_malloc(0), nullptr);
    // A request for zero bytes gives no block but still counts as a call. Freeing null, in
    // contrast, is not counted.
    EXPECT_EQ(vorn_total_mallocs, m0 + 1);
    vorn_free(nullptr);
    EXPECT_EQ(vorn_total_deallocs, d0);

    void *p = vorn_malloc(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 16, 0u);
    EXPECT_EQ(vorn_block_header(p)->magic, VORN_MALLOC_MAGIC);
    EXPECT_EQ(vorn_block_header(p)->size, 10u);
    EXPECT_EQ(vorn_total_malloced, b0 + 10);
    vorn_free(p);
    EXPECT_EQ(vorn_total_deallocs, d0 + 1);
    // This counter holds the bytes in use, not a running sum: it falls by the 10 recorded in the
    // block's header.
    EXPECT_EQ(vorn_total_malloced, b0);

    uint32_t m1 = vorn_total_mallocs;
    // With no old block this acts as an allocation and is counted as one.
    void *q = vorn_realloc(nullptr, 16);
    EXPECT_EQ(vorn_total_mallocs, m1 + 1);
    EXPECT_EQ(vorn_total_malloced, b0 + 16);
    memset(q, 0x5A, 16);
    // Resizing a live block leaves the call count alone and moves the byte count by the
    // difference, here from 16 to 32.
    q = vorn_realloc(q, 32);
    EXPECT_EQ(vorn_total_mallocs, m1 + 1);
    EXPECT_EQ(vorn_total_malloced, b0 + 32);
    // The last byte of the old payload, so the whole content was carried over.
    EXPECT_EQ(((uint8_t *)q)[15], 0x5A);
    q = vorn_realloc(q, 0);  // a live block with an empty payload
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(vorn_total_malloced, b0);
    vorn_free(q);
    EXPECT_EQ(vorn_total_malloced, b0);
}

TEST(CountedMemory, OversizedRequestsAreRefused) {
    // One more than 32 bits can hold; cut down to 32 bits it would become 0. The cast comes first
    // so that the sum itself does not wrap.
    EXPECT_EQ(vorn_malloc((size_t)UINT32_MAX + 1), nullptr);
    void *p = vorn_malloc(8);
    // A refused resize leaves the old block with the caller, who must still free it.
    EXPECT_EQ(vorn_realloc(p, (size_t)UINT32_MAX + 1), nullptr);
    EXPECT_EQ(vorn_block_header(p)->size, 8u);  // the block is untouched
    vorn_free(p);
}

TEST(CountedMemoryDeathTest, ForeignBlockAborts) {
    alignas(16) static uint8_t fake[64];
    memset(fake, 0, sizeof fake);
    // A header whose first word is not the expected mark. Both words appear in the message in hex,
    // as 12345678 and 20.
    uint32_t words[2] = {0x12345678u, 0x20u};
    memcpy(fake, words, 8);
    // The message goes to standard output; send it where the death test looks.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            vorn_free(fake + sizeof(vorn_malloc_header));
        },
        "vorn_free fail 12345678 20");
}

}  // namespace

namespace {
// A log.txt that is a FIFO would hold up the start until someone read it: it
// is skipped, with a message on standard error and in the other log.
TEST(DebugLog, LogThatIsNoRegularFileIsSkippedWithAMessage) {
    // Starts from default settings, so that only the home folder set below decides where the logs
    // go.
    vorn_config_default();
    fw_temp_home home("fifolog");
    snprintf(cconfig.home, sizeof cconfig.home, "%s", home.dir.c_str());
    std::string fifo = home.path("log.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The file's name comes from the application title, which is therefore set before the logs are
    // opened.
    std::string state = home.path("zento.log");  // with a home folder, the other log is kept there too
    // Opening a FIFO for writing waits for a reader, so the start runs under a guard that can
    // report a hang instead of stopping the whole test program.
    fw_guarded g = fw_run_guarded([&] {
        snprintf(vorn_state.application_title, sizeof vorn_state.application_title, "zento");
        vorn_open_logs();
        // Looked at before the logs are closed, while the pointers still show which of them was
        // opened.
        bool skipped = vorn_state.log_file == nullptr && vorn_state.log_file2 != nullptr;
        vorn_debug("after the start\n");
        vorn_close_logs();
        return skipped ? 0 : 1;
    });
    EXPECT_TRUE(g.finished) << "the start blocked on the log";
    EXPECT_EQ(g.result, 0);
    EXPECT_NE(g.err.find("not a regular file"), std::string::npos) << g.err;
    EXPECT_NE(g.err.find(fifo), std::string::npos) << g.err;
    std::string other = fw_read_file(state);
    EXPECT_NE(other.find("not a regular file"), std::string::npos) << other;
    // Skipping one log must not silence the other: texts written later still arrive there.
    EXPECT_NE(other.find("after the start"), std::string::npos) << other;
    // The settings are global, so the temporary home must not be left in them for later tests.
    vorn_config_default();
}
}  // namespace
