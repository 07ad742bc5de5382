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

// vorn_pool_stays: true exactly while the new size has the block's own class; such a
// resize keeps the block and its bytes, and the block is of its class again.
TEST(MemoryPool, ABlockStaysOnlyForSizesOfItsOwnClass) {
    struct Case {
        size_t made, to;
        bool stays;
    } cases[] = {
        {36, 40, true},     // 36 + header fits 48 bytes, as does 40
        {36, 33, true},     // the class's smallest
        {36, 41, false},    // the next class
        {36, 32, false},    // the class below
        {1, 8, true},       // the smallest class
        {504, 497, true},   // the last class
        {504, 505, false},  // past it
        {600, 610, false},  // blocks of their own size are the counted allocator's
    };
    for (const Case &c : cases) {
        vorn_pool_release();
        char *p = (char *)vorn_pool_alloc(c.made);
        ASSERT_TRUE(p);
        memset(p, 0x3c, c.made);
        EXPECT_EQ(vorn_pool_stays(p, c.made, c.to), c.stays) << c.made << " to " << c.to;
        size_t size = c.stays ? c.to : c.made;
        vorn_pool_free(p, size);  // debug builds check the class against the size
        if (size > VORN_POOL_CLASSES * VORN_POOL_STEP - VORN_POOL_HEADER) continue;
        void *again = vorn_pool_take(size, 1);
        EXPECT_EQ(again, p) << c.made << ": it waits at its class";
        vorn_pool_free(again, size);
    }
    vorn_pool_release();
}

// New pooled memory that is refused: a shrink into a smaller class keeps the block it has
// (shrinking never fails), and the block then lives on at its old class.
static int g_refusals;
static void *refusing_source(size_t) {
    g_refusals++;
    return nullptr;
}

// With the refusing source in place: takes blocks of size until none can be had, so that
// the next one of its class needs new memory.
static std::vector<void *> exhaust_class(size_t size) {
    std::vector<void *> taken;
    while (void *p = vorn_pool_alloc(size)) taken.push_back(p);
    return taken;
}

TEST(MemoryPool, ShrinkAcrossClassesKeepsTheBlockWhenNoSmallerOneCanBeHad) {
    struct Case {
        size_t from, to;
    } cases[] = {
        {100, 20},   // a smaller class
        {2000, 20},  // a block of its own size into a class
        {500, 8},    // the largest class into the smallest
    };
    void *(*saved)(size_t) = vorn_pool_source;
    for (const Case &c : cases) {
        vorn_pool_release();
        char *p = (char *)vorn_pool_alloc(c.from);
        ASSERT_TRUE(p);
        for (size_t i = 0; i < c.to; i++) p[i] = (char)(i + 3);
        vorn_pool_header_of(p)->tag = 77;
        vorn_pool_source = refusing_source;
        std::vector<void *> taken = exhaust_class(c.to);
        g_refusals = 0;
        char *q = (char *)vorn_pool_resize(p, c.from, c.to);
        vorn_pool_source = saved;
        EXPECT_GT(g_refusals, 0) << c.from << " to " << c.to << ": the smaller block was asked for";
        ASSERT_EQ(q, p) << c.from << " to " << c.to;
        for (size_t i = 0; i < c.to; i++) EXPECT_EQ(q[i], (char)(i + 3)) << c.from;
        EXPECT_EQ(vorn_pool_header_of(q)->tag, 77u);
        for (void *t : taken) vorn_pool_free(t, c.to);
        // The kept block goes on at its new size: resized a little, grown past what it
        // holds, freed with the size it was last given.
        char *r = (char *)vorn_pool_resize(q, c.to, c.to + 4);
        ASSERT_TRUE(r);
        for (size_t i = 0; i < c.to; i++) EXPECT_EQ(r[i], (char)(i + 3)) << c.from;
        char *g = (char *)vorn_pool_resize(r, c.to + 4, 3000);
        ASSERT_TRUE(g);
        for (size_t i = 0; i < c.to; i++) EXPECT_EQ(g[i], (char)(i + 3)) << c.from;
        vorn_pool_free(g, 3000);
    }
    // A kept block freed at its new size waits for its own class, not for the smaller one.
    vorn_pool_release();
    char *p = (char *)vorn_pool_alloc(100);
    vorn_pool_source = refusing_source;
    std::vector<void *> taken = exhaust_class(20);
    ASSERT_EQ(vorn_pool_resize(p, 100, 20), p);
    vorn_pool_source = saved;
    for (void *t : taken) vorn_pool_free(t, 20);
    vorn_pool_free(p, 20);
    EXPECT_EQ(vorn_pool_alloc(100), p);
    vorn_pool_free(p, 100);
    vorn_pool_release();
}

// Blocks of their own size (past the largest class) are resized by the counted
// allocator; when it refuses, a shrink still keeps the block it has, and only a
// growth fails.
static void *refusing_regrow(void *, size_t) {
    g_refusals++;
    return nullptr;
}

TEST(MemoryPool, ShrinkOfABlockOfItsOwnSizeKeepsItWhenTheResizeIsRefused) {
    vorn_pool_release();
    char *p = (char *)vorn_pool_alloc(3000);
    ASSERT_TRUE(p);
    for (int i = 0; i < 3000; i++) p[i] = (char)(i * 7);
    vorn_pool_header_of(p)->tag = 55;
    void *(*saved)(void *, size_t) = vorn_pool_regrow;
    vorn_pool_regrow = refusing_regrow;
    g_refusals = 0;
    char *q = (char *)vorn_pool_resize(p, 3000, 2000);
    EXPECT_GT(g_refusals, 0) << "the smaller block was asked for";
    ASSERT_EQ(q, p) << "shrinking never fails";
    EXPECT_EQ(vorn_pool_header_of(q)->tag, 55u);
    for (int i = 0; i < 2000; i++) ASSERT_EQ(q[i], (char)(i * 7)) << i;
    EXPECT_EQ(vorn_pool_resize(q, 2000, 2500), nullptr) << "a growth may fail";
    vorn_pool_regrow = saved;
    char *r = (char *)vorn_pool_resize(q, 2000, 5000);
    ASSERT_TRUE(r);
    for (int i = 0; i < 2000; i++) ASSERT_EQ(r[i], (char)(i * 7)) << i;
    vorn_pool_free(r, 5000);
    vorn_pool_release();
}

// The engine's allocators take a waiting block with its tag set and give freed blocks
// back themselves, calling vorn_pool_alloc and vorn_pool_free only when these say no: a
// block comes back for any size of its class, with the caller's tag and a class that its
// later free at that size checks against; sizes past the last class are never taken nor
// given.
TEST(MemoryPool, TakeAndGiveAtTheEdgesOfTheClasses) {
    struct Case {
        size_t made, asked;
        bool pooled;
    } cases[] = {
        {1, 8, true},       // the smallest class
        {9, 16, true},      // the second one, at both of its ends
        {496, 489, true},   // the class below the last
        {504, 497, true},   // the last class, at both of its ends
        {505, 505, false},  // just past it: a block of its own size
        {4000, 4000, false},
    };
    for (const Case &c : cases) {
        vorn_pool_release();
        EXPECT_EQ(vorn_pool_take(c.asked, 1), nullptr) << c.made << ": nothing waits yet";
        char *p = (char *)vorn_pool_alloc(c.made);
        ASSERT_TRUE(p);
        EXPECT_EQ(vorn_pool_give(p, c.made), c.pooled) << c.made;
        if (!c.pooled) {
            vorn_pool_free(p, c.made);
            EXPECT_EQ(vorn_pool_take(c.asked, 1), nullptr) << c.made;
            continue;
        }
        char *q = (char *)vorn_pool_take(c.asked, 4321);
        EXPECT_EQ(q, p) << c.made << " and " << c.asked << " share a class";
        ASSERT_TRUE(q);
        EXPECT_EQ(vorn_pool_header_of(q)->tag, 4321u);
        memset(q, 0x5a, c.asked);
        EXPECT_EQ(vorn_pool_take(c.asked, 1), nullptr) << c.made << ": the list is empty again";
        vorn_pool_free(q, c.asked);  // debug builds check the class against the size
    }
    vorn_pool_release();
}
