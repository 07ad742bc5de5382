// 16.16 helpers, turns trigonometry and the framework random generator.
#include <gtest/gtest.h>

#include <thread>

#include "fw_util.h"

namespace {

// These tests pin exact results of the fixed-point, trigonometry, vector and random functions, so
// a change in rounding or step order shows up. Numbers are 16.16, where 0x10000 is 1, so the first
// check is 1.5 * 2 = 3. Angles count 0x10000 to a full turn. The random generator has one global
// state of two words, hi and lo, so its tests seed it before drawing.
TEST(FixMath, MultiplyAndDivide) {
    EXPECT_EQ(fmul(0x18000, 0x20000), 0x30000);
    EXPECT_EQ(fmul(-0x18000, 0x20000), -0x30000);
    EXPECT_EQ(fmul(0x7FFF0000, 0x20000), (int32_t)0xFFFE0000);  // wraps, no trap
    struct {
        int32_t a, b, q;
    } div[] = {
        {0x10000, 0, 0x7FFFFFFF},
        {0, 0, 0x7FFFFFFF},
        {-1, 0, (int32_t)0x80000001},
        {0x7FFF0000, 0x100, 0x7FFFFFFF},
        {(int32_t)0x80000000, 0x100, (int32_t)0x80000001},
        {0x30000, 0x20000, 0x18000},
        {-0x30000, 0x20000, -0x18000},
        {1, 3, 21845},
        {-1, 3, -21845},  // toward zero
    };
    for (auto &c : div) EXPECT_EQ(fdiv(c.a, c.b), c.q) << c.a << " / " << c.b;
}

TEST(FixMath, TablesAndTrig) {
    EXPECT_EQ(cos_val[0], 65536);
    // The quarter turn 0x4000 spans 4096 entries, 4 angle units each, so entry 2048 is an eighth
    // of a turn: 0.70711 * 65536 = 46341.
    EXPECT_EQ(cos_val[2048], 46341);
    EXPECT_EQ(cos_val[4096], 0);
    EXPECT_EQ(atan_val[0], 0);
    // The index is the tangent times 2048, so 1024 means 0.5, whose arctangent of 26.565 degrees
    // is 4836 of 65536.
    EXPECT_EQ(atan_val[1024], 4836);
    EXPECT_EQ(atan_val[2048], 8192);
    EXPECT_EQ(fcos(0), 65536);
    EXPECT_EQ(fcos(0x4000), 0);
    EXPECT_EQ(fcos(0x8000), -65536);
    EXPECT_EQ(fcos(0x10000), fcos(0));
    EXPECT_EQ(fcos(0x2000), 46341);
    EXPECT_EQ(fcos(-0x2000), 46341);
    // fsin has the opposite sign to the usual sine: a quarter turn gives -1.
    EXPECT_EQ(fsin(0x4000), -65536);
    EXPECT_EQ(fsin(0), 0);
    // Whole table steps are symmetric (the rounding of in-between angles is not).
    for (int a = 0; a < 0x10000; a += 4 * 97) EXPECT_EQ(fcos(a), fcos(-a)) << a;
}

TEST(FixMath, Arctangent) {
    EXPECT_EQ(ftan2(1, 0), 0);
    // The arguments are x, then y, and y is negated as in fsin, so a negative y gives a quarter
    // turn and a positive one three quarters.
    EXPECT_EQ(ftan2(0, -1), 0x4000);
    EXPECT_EQ(ftan2(-1, 0), 0x8000);
    EXPECT_EQ(ftan2(0, 1), 0xC000);
    EXPECT_EQ(ftan2(1, -1), 0x2000);
    EXPECT_EQ(ftan2(-1, -1), 0x6000);
    EXPECT_EQ(ftan2(0x7FFFFFFF, (int32_t)0x80000000), ftan2(1, -1));
    EXPECT_EQ(ftan(0x10000), 8192);
    EXPECT_EQ(ftan(-0x10000), -8192);
    EXPECT_EQ(ftan(0), 0);
    EXPECT_EQ(ftan((int32_t)0x80000000), -0x4000 + atan_val[0]);
    EXPECT_EQ(fdist(3, -4), 5);
    EXPECT_EQ(fdist(-10, 0), 10);
}

TEST(FixMath, Vectors) {
    // A zero vector has no direction, so it becomes (0, 1, 0) and no division by zero takes place.
    vorn_vec3 v = {0, 0, 0};
    vorn_normalize(&v);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 1.0f);
    EXPECT_EQ(v.z, 0.0f);
    vorn_vec3 a = {1, 0, 0}, b = {0, 1, 0}, c;
    vorn_cross_product(&a, &b, &c);
    EXPECT_EQ(c.z, 1.0f);
    float m[12];
    vorn_vec3 s = {2, 2, 2}, ang = {0.3f, -0.2f, 1.1f}, t = {5, -3, 7}, p = {1.5f, 2.5f, -4}, q, back;
    vorn_get_transformation_matrix(m, &s, &ang, &t);
    vorn_apply_matrix(m, &p, &q);
    // The inverse has to undo translation, rotation and the scale of 2 to return to p; the
    // tolerance allows for float rounding.
    vorn_apply_matrix_inverse(m, &q, &back);
    EXPECT_NEAR(back.x, p.x, 1e-4);
    EXPECT_NEAR(back.y, p.y, 1e-4);
    EXPECT_NEAR(back.z, p.z, 1e-4);
}

TEST(RandomGenerator, SeedsAndSequence) {
    vorn_srand(0);
    uint32_t r1 = vorn_rand();
    EXPECT_EQ(r1, 0x76031EEFu);  // 0x97556000 + 0xDEADBEEF
    // The next two follow the stated step.
    uint32_t hi = r1, lo = 0xDEADBEEFu + r1;
    for (int i = 0; i < 2; i++) {
        hi = ((hi >> 16) | (hi << 16)) + lo;
        lo += hi;
        EXPECT_EQ(vorn_rand(), hi);
    }
    vorn_srand(0);
    uint32_t h = 0, l = 0;
    vorn_random_get_seeds(&h, &l);
    // Seed 0 is replaced by 0xDEADBEEF as lo, and hi is lo ^ 0xBEAD29BA = 0x60009755. Other seeds
    // are used as they are.
    EXPECT_EQ(h, 0x60009755u);
    EXPECT_EQ(l, 0xDEADBEEFu);
    vorn_srand(5);
    vorn_random_get_seeds(&h, &l);
    EXPECT_EQ(l, 5u);
    EXPECT_EQ(h, 5u ^ 0xBEAD29BAu);
}

// The sequence itself, fixed from three seeds: every generator of the system
// steps this way, so these values stay whatever the code around them becomes.
TEST(RandomGenerator, SequencesFromFixedSeeds) {
    // First values can be worked by hand: seed 0xFFFFFFFF gives hi 0x4152D645, its halves swapped
    // are 0xD6454152, and adding lo gives 0xD6454151.
    struct {
        uint32_t seed;
        uint32_t first[3];
    } cases[] = {
        {0, {0x76031EEFu, 0x73A053E1u, 0x1C32A55Fu}},
        {12345, {0x1983EEE6u, 0x086A38A2u, 0x5A90602Bu}},
        {0xFFFFFFFFu, {0xD6454151u, 0x17971795u, 0x0571707Cu}},
    };
    for (auto &c : cases) {
        vorn_srand(c.seed);
        for (uint32_t want : c.first) EXPECT_EQ(vorn_rand(), want) << c.seed;
    }
}

TEST(RandomGenerator, RangeSaveRestore) {
    vorn_srand(0);
    uint32_t h0, l0, h1, l1;
    vorn_random_get_seeds(&h0, &l0);
    EXPECT_EQ(vorn_random(0), 0u);
    vorn_random_get_seeds(&h1, &l1);
    EXPECT_EQ(h0, h1);  // no step for 0
    EXPECT_EQ(l0, l1);
    // The first value after seeding, since the call with 0 did not step the generator.
    EXPECT_EQ(vorn_random(1000), 0x76031EEFu % 1000);
    vorn_random_save();
    uint32_t a = vorn_rand(), b = vorn_rand();
    vorn_random_restore();
    EXPECT_EQ(vorn_rand(), a);
    EXPECT_EQ(vorn_rand(), b);
}

TEST(RandomGenerator, TwoThreadsStepOneSequenceWhole) {
    // Every draw from either thread is one whole step of the shared sequence:
    // together they consume exactly the single-thread sequence.
    const int n = 20000;
    vorn_srand(77);
    std::vector<uint32_t> expect;
    for (int i = 0; i < 2 * n; i++) expect.push_back(vorn_rand());
    vorn_srand(77);
    // Each thread fills its own vector, so the generator is the only thing they share.
    std::vector<uint32_t> got_a, got_b;
    std::thread t([&] {
        for (int i = 0; i < n; i++) got_b.push_back(vorn_rand());
    });
    for (int i = 0; i < n; i++) got_a.push_back(vorn_rand());
    t.join();
    std::vector<uint32_t> all = got_a;
    all.insert(all.end(), got_b.begin(), got_b.end());
    // The split between the threads varies from run to run, so both sides are sorted; a lost or
    // repeated step would still change the values.
    std::sort(all.begin(), all.end());
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(all, expect);
}

}  // namespace
