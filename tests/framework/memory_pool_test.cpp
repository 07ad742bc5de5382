// Pooled small blocks: reuse per size class, resizes across classes and the
// release of the kept blocks.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "framework/memory.h"
#include "framework/memory_pool.h"

TEST(MemoryPool, FreedSmallBlocksComeBackForTheirClass) {
    vorn_pool_release();
    uint32_t before = vorn_total_malloced.load();
    void *a = vorn_pool_alloc(40);
    void *big = vorn_pool_alloc(4000);
    ASSERT_TRUE(a && big);
    vorn_pool_free(a, 40);
    vorn_pool_free(big, 4000);  // too big for a class: back to the counted allocator at once
    EXPECT_EQ(vorn_pool_alloc(36), a) << "36 and 40 bytes share a class";
    void *b = vorn_pool_alloc(40);
    EXPECT_NE(b, a);
    vorn_pool_free(a, 36);
    vorn_pool_free(b, 40);
    EXPECT_GT(vorn_total_malloced.load(), before);  // two blocks wait
    vorn_pool_release();
    EXPECT_EQ(vorn_total_malloced.load(), before);
}

TEST(MemoryPool, ManyBlocksOfAClassWaitAndComeBack) {
    vorn_pool_release();
    std::vector<void *> blocks;
    for (int i = 0; i < 1000; i++) blocks.push_back(vorn_pool_alloc(24));  // past the first stack room
    for (void *p : blocks) vorn_pool_free(p, 24);
    for (int i = 999; i >= 0; i--) EXPECT_EQ(vorn_pool_alloc(20), blocks[i]) << i;  // the last kept first
    for (void *p : blocks) vorn_pool_free(p, 20);
    vorn_pool_release();
}

// A state still open elsewhere keeps its blocks: the release gives back only what waits.
TEST(MemoryPool, ReleaseKeepsWhatIsStillInUse) {
    vorn_pool_release();
    uint32_t before = vorn_total_malloced.load();
    char *a = (char *)vorn_pool_alloc(40);
    char *b = (char *)vorn_pool_alloc(24);
    ASSERT_TRUE(a && b);
    vorn_pool_free(a, 40);
    vorn_pool_release();
    EXPECT_GT(vorn_total_malloced.load(), before);
    memset(b, 7, 24);
    char *c = (char *)vorn_pool_alloc(40);
    ASSERT_TRUE(c);
    vorn_pool_free(b, 24);
    vorn_pool_release();
    EXPECT_GT(vorn_total_malloced.load(), before) << "the 40-byte block is in use";
    memset(c, 9, 40);
    vorn_pool_free(c, 40);
    vorn_pool_release();
    EXPECT_EQ(vorn_total_malloced.load(), before);
}

#ifndef NDEBUG
TEST(MemoryPoolDeathTest, AWrongSizeOnFreeIsCaught) {
    void *p = vorn_pool_alloc(40);
    EXPECT_DEATH(vorn_pool_free(p, 200), "class");
    vorn_pool_free(p, 40);
    vorn_pool_release();
}
#endif

TEST(MemoryPool, ResizeKeepsContentsAndTag) {
    vorn_pool_release();
    struct Step {
        size_t size;
        bool same_block;
    } steps[] = {
        {40, true},     // still fits the 48-byte class of 36 + header
        {100, false},   // a larger class
        {2000, false},  // beyond the classes
        {3000, false},  // both beyond: the counted allocator resizes
        {20, false},    // back into a class
    };
    char *p = (char *)vorn_pool_alloc(36);
    ASSERT_TRUE(p);
    for (int i = 0; i < 36; i++) p[i] = (char)(i + 1);
    vorn_pool_header_of(p)->tag = 1234;
    size_t size = 36;
    for (const Step &s : steps) {
        char *q = (char *)vorn_pool_resize(p, size, s.size);
        ASSERT_TRUE(q);
        if (s.same_block) {
            EXPECT_EQ(q, p) << s.size;
        }
        size_t kept = size < s.size ? size : s.size;
        if (kept > 20) kept = 20;
        for (size_t i = 0; i < kept; i++) EXPECT_EQ(q[i], (char)(i + 1)) << s.size;
        EXPECT_EQ(vorn_pool_header_of(q)->tag, 1234u) << s.size;
        p = q;
        size = s.size;
    }
    vorn_pool_free(p, size);
    vorn_pool_release();
}
