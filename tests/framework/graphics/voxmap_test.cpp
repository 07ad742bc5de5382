// Voxel maps: voxels, the clip box and its layers, lines, boxes, copies and
// the pod chunks.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "tests/framework/fw_util.h"
#include "framework/vorn.h"

namespace {

using point = std::tuple<int, int, int>;

// Collects the places of all voxels that are not 0. The values themselves are lost, so tests that
// care about them read the voxels directly.
std::set<point> lit(vorn_voxmap *m) {
    std::set<point> out;
    for (int z = 0; z < m->depth; z++)
        for (int y = 0; y < m->height; y++)
            for (int x = 0; x < m->width; x++)
                if (vorn_getvoxel(m, x, y, z)) out.insert({x, y, z});
    return out;
}

// Gives each test an empty map of 4 by 4 by 4 and checks afterwards that everything made since
// SetUp has been given back, source maps and pods included.
struct Voxmap : ::testing::Test {
    vorn_voxmap *m = nullptr;
    int live = 0;
    void SetUp() override {
        live = vorn_items_created.load();
        m = vorn_create_voxmap(4, 4, 4);
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override {
        EXPECT_EQ(vorn_destroy_voxmap(m), 0);
        EXPECT_EQ(vorn_items_created.load(), live);
    }
};

TEST_F(Voxmap, NewMapAndReadsOutsideIt) {
    // A map counts as one item, its layers included.
    EXPECT_EQ(vorn_items_created.load(), live + 1);
    EXPECT_TRUE(lit(m).empty());
    // One step outside the map: 4 is the first coordinate past the end, as valid ones run from 0
    // to 3.
    for (point p : {point{4, 0, 0}, point{0, 0, -1}, point{-1, 0, 0}, point{0, 4, 0}, point{0, 0, 4}})
        EXPECT_EQ(vorn_getvoxel(m, std::get<0>(p), std::get<1>(p), std::get<2>(p)), 0);
    // The calls from here to the destroy accept a null map; a read from one gives 0.
    EXPECT_EQ(vorn_getvoxel(nullptr, 0, 0, 0), 0);
    vorn_putvoxel(nullptr, 0, 0, 0, 1);
    vorn_clear_voxmap(nullptr);
    EXPECT_EQ(vorn_destroy_voxmap(nullptr), 0);
    // Layers are bitmaps over the voxel block.
    vorn_putvoxel(m, 1, 2, 3, 9);
    // Voxels are stored x first, then y, then z: 3 * 16 + 2 * 4 + 1 = 57. The layer check below
    // reads the same byte through layer 3, so a write by either way shows in both.
    EXPECT_EQ(m->voxels[3 * 16 + 2 * 4 + 1], 9);
    EXPECT_EQ(m->layers[3].rows[2][1], 9);
    EXPECT_EQ(m->layers[3].depth, 8);
    vorn_clear_voxmap(m);
    EXPECT_TRUE(lit(m).empty());
}

TEST(VoxmapCreate, RefusesSizesThatCannotBeMade) {
    int live = vorn_items_created.load();
    // Besides sizes below 1, a product too large to hold is refused. 65536 cubed is 2 to the 48th,
    // which would wrap to 0 in 32 bits and look like a tiny map.
    for (auto s : {std::tuple<int, int, int>{0, 1, 1}, {1, -1, 1}, {1, 1, 0}, {65536, 65536, 65536}})
        EXPECT_EQ(vorn_create_voxmap(std::get<0>(s), std::get<1>(s), std::get<2>(s)), nullptr);
    EXPECT_EQ(vorn_items_created.load(), live);
}

// The upper bounds of the box are exclusive, so z from 1 to 2 leaves only layer 1 writable. The
// box is passed on to the layers as their clip rectangles, and those outside its depth accept no
// drawing at all.
TEST_F(Voxmap, ClipBoxGovernsPutsAndLayers) {
    vorn_set_voxmap_clip(m, 0, 0, 1, 4, 4, 2);
    vorn_putvoxel(m, 0, 0, 0, 5);  // outside the box
    vorn_putvoxel(m, 0, 0, 1, 6);
    EXPECT_EQ(vorn_getvoxel(m, 0, 0, 0), 0);
    EXPECT_EQ(vorn_getvoxel(m, 0, 0, 1), 6);
    // Drawing on the layers directly follows each layer's own rectangle.
    for (int z = 0; z < 4; z++) vorn_rectfill(&m->layers[z], 0, 0, 3, 3, 7);
    EXPECT_EQ(vorn_getvoxel(m, 2, 2, 0), 0);
    EXPECT_EQ(vorn_getvoxel(m, 2, 2, 1), 7);
    EXPECT_EQ(vorn_getvoxel(m, 2, 2, 2), 0);
    EXPECT_EQ(vorn_getvoxel(m, 2, 2, 3), 0);
    // Clamped to the map; x and y narrowed on the layers too.
    vorn_set_voxmap_clip(m, -5, 1, -2, 9, 3, 99);
    EXPECT_EQ(m->clip_x0, 0);
    EXPECT_EQ(m->clip_x1, 4);
    EXPECT_EQ(m->clip_y0, 1);
    EXPECT_EQ(m->clip_y1, 3);
    EXPECT_EQ(m->clip_z0, 0);
    EXPECT_EQ(m->clip_z1, 4);
    EXPECT_EQ(m->layers[0].clip_y1, 3);
    vorn_reset_voxmap_clip(m);
    vorn_putvoxel(m, 0, 0, 0, 5);
    EXPECT_EQ(vorn_getvoxel(m, 0, 0, 0), 5);
    EXPECT_EQ(m->layers[2].clip_x1, 4);
    EXPECT_EQ(m->layers[2].clip_y1, 4);
}

// The longest axis sets the number of steps, and coordinates are cut down to whole voxels. From
// (0, 0, 0) to (1, 3, 0) there are three steps with x at 0, 1/3 and 2/3, so x stays 0. From x = -2
// to 2 the points are -2, -1, 0 and 1, of which the first two are clipped.
TEST_F(Voxmap, LinesLeaveOutTheEndPoint) {
    struct {
        int x0, y0, z0, x1, y1, z1;
        std::set<point> want;
    } cases[] = {
        {0, 0, 0, 3, 0, 0, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
        {3, 3, 3, 0, 0, 0, {{3, 3, 3}, {2, 2, 2}, {1, 1, 1}}},
        {0, 0, 0, 0, 0, 0, {{0, 0, 0}}},                        // at least one point
        {0, 0, 0, 1, 3, 0, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}},  // no half-step offset
        {-2, 0, 0, 2, 0, 0, {{0, 0, 0}, {1, 0, 0}}},            // clipped points are skipped
    };
    for (auto &c : cases) {
        // Each case compares the whole map, so voxels of the case before must be gone.
        vorn_clear_voxmap(m);
        vorn_line3d(m, c.x0, c.y0, c.z0, c.x1, c.y1, c.z1, 1);
        EXPECT_EQ(lit(m), c.want) << c.x0 << "," << c.y0 << "," << c.z0 << " -> " << c.x1 << "," << c.y1 << "," << c.z1;
    }
    vorn_line3d(nullptr, 0, 0, 0, 3, 3, 3, 1);
}

TEST_F(Voxmap, BoxFillSortsDepthAndClips) {
    // Both corners are part of the box and the depths are given in reverse, so layers 1 to 3 are
    // filled, twelve voxels in all.
    vorn_boxfill(m, 0, 0, 3, 1, 1, 1, 2);
    std::set<point> want;
    for (int z = 1; z <= 3; z++)
        for (int y = 0; y <= 1; y++)
            for (int x = 0; x <= 1; x++) want.insert({x, y, z});
    EXPECT_EQ(lit(m), want);
    vorn_clear_voxmap(m);
    vorn_set_voxmap_clip(m, 0, 0, 0, 4, 4, 2);
    // The depth range reaches far outside on both sides; the clip box leaves layers 0 and 1.
    vorn_boxfill(m, 3, 3, -10, 3, 3, 10, 2);
    EXPECT_EQ(lit(m), (std::set<point>{{3, 3, 0}, {3, 3, 1}}));
}

TEST_F(Voxmap, BoxDrawsTheTwelveEdges) {
    vorn_box(m, 0, 0, 0, 3, 3, 3, 1);
    std::set<point> want;
    for (int z = 0; z < 4; z++)
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                // Counts the axes on which the voxel lies at an end. Two make an edge and three a
                // corner, while one is only a face, which must stay empty.
                int on = (x == 0 || x == 3) + (y == 0 || y == 3) + (z == 0 || z == 3);
                if (on >= 2) want.insert({x, y, z});
            }
    EXPECT_EQ(lit(m), want);
    // Eight corners and two voxels between them on each of the twelve edges, 32 in all. Corners
    // must be there even though vorn_line3d leaves out its end point.
    EXPECT_EQ(want.size(), 8u + 12u * 2u);
}

// Drawing treats 0 in the source as transparent, blitting copies it like any other value. The map
// is filled with 9 first so that a skipped voxel can be told from one overwritten with 0.
TEST_F(Voxmap, DrawSkipsZeroAndBlitOverwrites) {
    vorn_voxmap *src = vorn_create_voxmap(2, 2, 2);
    ASSERT_NE(src, nullptr);
    vorn_putvoxel(src, 0, 0, 0, 3);  // the rest of src is 0
    vorn_putvoxel(src, 1, 1, 1, 4);
    vorn_boxfill(m, 0, 0, 0, 3, 3, 3, 9);
    vorn_draw_voxmap(src, m, 1, 1, 1);
    EXPECT_EQ(vorn_getvoxel(m, 1, 1, 1), 3);
    EXPECT_EQ(vorn_getvoxel(m, 2, 1, 1), 9);  // under a 0: left alone
    EXPECT_EQ(vorn_getvoxel(m, 2, 2, 2), 4);
    vorn_blit_voxmap(src, m, 1, 1, 1);
    EXPECT_EQ(vorn_getvoxel(m, 2, 1, 1), 0);  // overwritten
    EXPECT_EQ(vorn_getvoxel(m, 0, 0, 0), 9);
    // Partly outside on every axis; wholly outside in depth.
    vorn_blit_voxmap(src, m, 3, -1, 3);
    EXPECT_EQ(vorn_getvoxel(m, 3, 0, 3), 0);  // src (0, 1, 0)
    vorn_boxfill(m, 0, 0, 0, 3, 3, 3, 9);
    vorn_blit_voxmap(src, m, 0, 0, 4);
    vorn_blit_voxmap(src, m, 0, 0, -2);
    // At such positions, adding the source's depth or negating carelessly could overflow an int,
    // so the clipping has to settle them without that.
    vorn_blit_voxmap(src, m, 0, 0, -2147483647);
    vorn_blit_voxmap(src, m, 0, 0, 2147483647);
    // All 64 voxels still hold something, so none of the four blits wrote a 0 from the source.
    EXPECT_EQ(lit(m).size(), 64u);
    vorn_blit_voxmap(src, m, 0, 0, -1);  // only src layer 1 lands, on layer 0
    EXPECT_EQ(vorn_getvoxel(m, 0, 0, 0), 0);
    // This is src (1, 1, 1), moved down by one layer.
    EXPECT_EQ(vorn_getvoxel(m, 1, 1, 0), 4);
    EXPECT_EQ(vorn_getvoxel(m, 0, 0, 1), 9);
    vorn_draw_voxmap_matrix(m, 1, 2, 3, 4, 5);
    vorn_destroy_voxmap(src);
}

// ---- pod chunks -----------------------------------------------------------

TEST(VoxmapPod, RoundTripPlainAndPacked) {
    int live = vorn_items_created.load();
    cpod *pod = vorn_create_pod(0);
    vorn_voxmap *m = vorn_create_voxmap(3, 2, 5);
    // Neighbouring voxels differ, so a shifted or swapped axis would show up in the comparison.
    for (int i = 0; i < 30; i++) m->voxels[i] = (uint8_t)(i * 11 % 7);
    m->pod_word = -3;
    cpod_add_item(pod, CPOD_VOXMAP, m);
    for (int packed : {0, 1}) {
        // The setting is global and is needed only while writing. It is put back at once, so the
        // reader has to recognise the packed form from the chunk itself.
        cconfig.pod_packing = packed;
        std::string s = fw_pod_bytes(pod);
        cconfig.pod_packing = 0;
        size_t at = s.find(packed ? "cVMP" : "CVMP");
        ASSERT_NE(at, std::string::npos);
        uint32_t size;
        memcpy(&size, s.data() + at + 4, 4);
        // 3 * 2 * 5 = 30 voxels and 20 bytes of header. The packed chunk states the same size, so
        // the field gives the length before packing.
        EXPECT_EQ(size, 30u + 20u);
        cpod *back = fw_pod_from_bytes(s);
        ASSERT_NE(back, nullptr);
        auto *b = (vorn_voxmap *)cpod_get_item(back, 0, CPOD_VOXMAP);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->width, 3);
        EXPECT_EQ(b->height, 2);
        EXPECT_EQ(b->depth, 5);
        EXPECT_EQ(b->pod_word, -3);
        EXPECT_EQ(memcmp(b->voxels, m->voxels, 30), 0);
        // The layers must be set up over the voxels that were read: layer 4, row 1, column 2 is 4
        // * 6 + 1 * 3 + 2 = 29, the last voxel.
        EXPECT_EQ(b->layers[4].rows[1][2], m->voxels[29]);
        vorn_destroy_pod(back);
    }
    vorn_destroy_pod(pod);
    EXPECT_EQ(vorn_items_created.load(), live);
}

// Damages one size field at a time, or cuts off the last byte. Each copy must be refused with
// nothing left allocated.
TEST(VoxmapPod, DamagedChunksAreRefused) {
    int live = vorn_items_created.load();
    cpod *pod = vorn_create_pod(0);
    cpod_add_item(pod, CPOD_VOXMAP, vorn_create_voxmap(2, 2, 2));
    std::string good = fw_pod_bytes(pod);
    vorn_destroy_pod(pod);
    // Past the tag and the size word. The first three 32-bit fields are width, height and depth.
    size_t at = good.find("CVMP") + 8;
    auto with = [&](int field, uint32_t v) {
        std::string s = good;
        memcpy(&s[at + 4 * field], &v, 4);
        return s;
    };
    // Zero sizes and a depth that is negative as a signed number are refused, and so is a width of
    // 65536: it would need 65536 * 2 * 2 voxels where the chunk holds 8.
    for (std::string s : {with(0, 0), with(1, 0), with(2, 0), with(2, 0x80000000u), with(0, 0x10000),
                          good.substr(0, good.size() - 1)}) {
        cpod *p = fw_pod_from_bytes(s);
        EXPECT_EQ(p, nullptr);
        vorn_destroy_pod(p);
    }
    EXPECT_EQ(vorn_items_created.load(), live);
}

}  // namespace
