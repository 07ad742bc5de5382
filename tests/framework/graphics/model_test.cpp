// Models, bones, materials, animation channels and actors, and their pod
// chunks.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "tests/framework/fw_util.h"
#include "framework/vorn.h"

namespace {

// Single precision on purpose: the poses are arrays of floats, and the angle checks below allow
// 1e-5 for the rounding.
const float kPi = 3.14159265f;

// Gives each test an empty model and doubles as a leak check. Whatever a test hangs on the model,
// such as heap polygons, bone arrays or normals, has to go when the model is destroyed, or the
// counter comparison in TearDown fails.
struct Model : ::testing::Test {
    cmodel *m = nullptr;
    int live = 0;
    void SetUp() override {
        // Read before the model exists, so that the model itself is part of what TearDown expects
        // to be given back.
        live = vorn_items_created.load();
        m = vorn_create_model();
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override {
        vorn_destroy_model(m);
        EXPECT_EQ(vorn_items_created.load(), live);
    }
    // A bone is simply a polygon of two indices: a is the base vertex, b the tip. The returned
    // index lies among the bones at the front of the array, so adding one can move a polygon that
    // was already there. An index kept for a triangle or quad may be stale after this call.
    int bone(int a, int b) {
        int i = cmodel_new_polygon(m, 2);
        m->polygons[i].indices[0] = a;
        m->polygons[i].indices[1] = b;
        return i;
    }
};

// Growth happens when a new vertex finds the array full: the needed count plus a quarter of it,
// rounded down. From 8 the ninth vertex gives 9 + 2 = 11, the twelfth 12 + 3 = 15, the sixteenth
// 16 + 4 = 20 and the twenty-first 21 + 5 = 26, which the last vertex of the loop just fills.
TEST_F(Model, VertexGrowthByAQuarter) {
    cmodel_max_vertices(m, 8);
    EXPECT_EQ(m->vertex_capacity, 8);
    std::vector<int> caps;
    for (int i = 0; i < 26; i++) {
        EXPECT_EQ(cmodel_new_vertex(m, (float)i, 0, 0), i);
        // Only changes are recorded, so each entry after the first stands for one reallocation.
        if (caps.empty() || caps.back() != m->vertex_capacity) caps.push_back(m->vertex_capacity);
    }
    EXPECT_EQ(caps, (std::vector<int>{8, 11, 15, 20, 26}));
    cmodel_max_vertices(m, 100);  // not one past: exactly the request
    EXPECT_EQ(m->vertex_capacity, 100);
    // The last vertex written must have survived the move to the larger array.
    EXPECT_EQ(m->vertices[25].x, 25.0f);
}

// Up to four indices live inside the polygon record, more go to the heap. The test follows both
// kinds through growth, deletion, clearing and reuse, where the indices pointer has to be kept in
// step with the record that holds it.
TEST_F(Model, PolygonsInlineAndOnTheHeap) {
    for (int i = 0; i < 4; i++) cmodel_new_vertex(m, 0, 0, 0);
    int t = cmodel_new_triangle(m, 0, 1, 2);
    int q = cmodel_new_quad(m, 0, 1, 2, 3);
    int big = cmodel_new_polygon(m, 7);
    EXPECT_EQ(m->polygons[t].count, 3);
    // The inline array has four places, and the one a triangle does not use reads 0.
    EXPECT_EQ(m->polygons[t].indices[3], 0);
    EXPECT_EQ(m->polygons[q].indices[3], 3);
    cpoly *p = &m->polygons[big];
    EXPECT_EQ(p->capacity, 8);  // rounded up to even, on the heap
    EXPECT_NE(p->indices, p->inline_indices);
    for (int k = 0; k < 7; k++) EXPECT_EQ(p->indices[k], 0);
    p->indices[6] = 3;
    // Growing the array moves the records: inline arrays follow them.
    for (int i = 0; i < 40; i++) cmodel_new_triangle(m, 1, 2, 3);
    // The pointer must name the array inside the record at its new address. Carried over unchanged
    // by the move, it would still point into the old block.
    EXPECT_EQ(m->polygons[q].indices, m->polygons[q].inline_indices);
    EXPECT_EQ(m->polygons[q].indices[3], 3);
    EXPECT_EQ(m->polygons[big].indices[6], 3);
    // No normals have been calculated yet, so this is the value a new polygon starts with.
    EXPECT_EQ(m->polygons[5].normal[2], 1.0f);
    // Deleting moves the last polygon in (arrays moved, not copied).
    cmodel_delete_polygon(m, 0);
    // 3 polygons and 40 triangles make 43, less the one deleted.
    EXPECT_EQ(m->polygon_count, 42);
    cmodel_delete_polygon(m, big);  // the heap polygon freed
    // Indices past the end and below zero are ignored: only the heap polygon comes off, 42 to 41.
    cmodel_delete_polygon(m, 999);
    cmodel_delete_polygon(m, -1);
    EXPECT_EQ(m->polygon_count, 41);
    // A polygon with heap arrays, cleared and reused, starts inline again.
    cpoly *h = &m->polygons[cmodel_new_polygon(m, 9)];
    // Nine indices do not fit the inline four. This makes sure that the clear below really has
    // heap arrays to release.
    EXPECT_GT(h->capacity, 4);
    cmodel_clear(m);
    EXPECT_EQ(m->polygon_count, 0);
    int r = cmodel_new_polygon(m, 3);
    EXPECT_EQ(m->polygons[r].capacity, 4);
    EXPECT_EQ(m->polygons[r].indices, m->polygons[r].inline_indices);
}

// Deleting a vertex moves the last one into the gap, so references need two corrections: those to
// the deleted vertex become -1, and those to the last vertex take the deleted index. Here vertex 3
// moves to slot 1, and the triangle (1, 3, 0) becomes (-1, 1, 0).
TEST_F(Model, DeleteVertexRemapsReferences) {
    for (int i = 0; i < 4; i++) cmodel_new_vertex(m, (float)i, 0, 0);
    int t = cmodel_new_triangle(m, 1, 3, 0);
    cmodel_delete_vertex(m, 1);
    EXPECT_EQ(m->vertex_count, 3);
    EXPECT_EQ(m->vertices[1].x, 3.0f);
    EXPECT_EQ(m->polygons[t].indices[0], -1);
    EXPECT_EQ(m->polygons[t].indices[1], 1);
    EXPECT_EQ(m->polygons[t].indices[2], 0);
    cmodel_calculate_normals(m);  // a dangling reference is read as the origin
    cmodel_calculate_vertex_normals(m);
    // Only 3 vertices are left, so 7 names none and the count stays.
    cmodel_delete_vertex(m, 7);
    EXPECT_EQ(m->vertex_count, 3);
}

// Bones fill polygons 0 to bone_count - 1 and everything else follows. A new bone takes the slot
// right after the last bone, and the polygon found there goes to the end. The triangle therefore
// moves from 0 to 1 with the first bone and from 1 to 2 with the second.
TEST_F(Model, BonesComeFirst) {
    for (int i = 0; i < 3; i++) cmodel_new_vertex(m, (float)i, 0, 0);
    int t = cmodel_new_triangle(m, 0, 1, 2);
    EXPECT_EQ(t, 0);
    // The per-vertex bone data is made only once the model has a bone, so code must expect a null
    // pointer before that.
    EXPECT_EQ(m->bone_vertices, nullptr);
    EXPECT_EQ(bone(0, 1), 0);
    EXPECT_EQ(bone(1, 2), 1);
    EXPECT_EQ(m->bone_count, 2);
    EXPECT_EQ(m->polygons[2].count, 3);  // the triangle moved behind the bones
    EXPECT_EQ(m->polygons[2].indices[2], 2);
    ASSERT_NE(m->bone_vertices, nullptr);
    // A vertex starts with its full weight on its first bone.
    EXPECT_EQ(m->bone_vertices[2].weight_a, 1.0f);
    // Deleting bone 0: the last bone takes its place, then the last polygon
    // the freed bone slot.
    cmodel_delete_polygon(m, 0);
    EXPECT_EQ(m->bone_count, 1);
    EXPECT_EQ(m->polygon_count, 2);
    // This is the former bone 1, from vertex 1 to vertex 2.
    EXPECT_EQ(m->polygons[0].indices[0], 1);
    EXPECT_EQ(m->polygons[1].count, 3);
    // Each bone has four floats in a pose, so entry 3 starts at float 12. The index is plain
    // arithmetic and is not checked against the single bone left.
    EXPECT_EQ(cmodel_get_bone_dat_index(m, 3), 12);
}

// The rest pose is worked out from the vertices alone. All five cases fit a direction of (cos a
// cos b, sin b, sin a cos b) times the scale. For the bone along -z, a = pi/2 and b = pi give (0,
// 0, -1): the first angle stays at a quarter turn and the second turns the bone over.
TEST_F(Model, RestPoseAnglesAndScale) {
    struct {
        vorn_vec3 from, to;
        float a, b, scale;
    } cases[] = {
        {{0, 0, 0}, {2, 0, 0}, 0, 0, 2},         {{0, 0, 0}, {0, 0, -1}, kPi / 2, kPi, 1},
        {{0, 0, 0}, {0, 0, 3}, kPi / 2, 0, 3},   {{1, 1, 1}, {1, 2, 1}, 0, kPi / 2, 1},
        {{0, 0, 0}, {0, -1, 0}, 0, -kPi / 2, 1},
    };
    for (auto &c : cases) {
        // The fixture's one model serves all cases. Without the clear, the next bone would not be
        // bone 0.
        cmodel_clear(m);
        int p = cmodel_new_vertex(m, c.from.x, c.from.y, c.from.z);
        int q = cmodel_new_vertex(m, c.to.x, c.to.y, c.to.z);
        bone(p, q);
        // Comes before the pose is asked for, because this step also sets bone_data_size, the
        // number of bytes a pose takes.
        cmodel_calculate_bone_parents(m);
        // Four floats for the one bone and four for the root entry behind it: 8 * 4 = 32 bytes.
        EXPECT_EQ(m->bone_data_size, 32);
        float pose[8] = {};
        cmodel_calculate_bone_vertices(m, pose);
        EXPECT_NEAR(pose[0], c.a, 1e-5) << c.to.x << "," << c.to.y << "," << c.to.z;
        EXPECT_NEAR(pose[1], c.b, 1e-5) << c.to.x << "," << c.to.y << "," << c.to.z;
        EXPECT_EQ(pose[2], 0.0f);
        EXPECT_NEAR(pose[3], c.scale, 1e-5);
        // The root entry follows the bones, so with one bone its position starts at float 4. In
        // the rest pose it is the base of bone 0, which the root index below names.
        EXPECT_EQ(pose[4], c.from.x);
        EXPECT_EQ(cmodel_pose_root_index(pose, 1), 0);
        // The bone's matrix carries its base to the tip along its first column.
        cmodel_calculate_matrices(m, pose);
        // The 3 by 3 part is stored row by row, so the first column is m[0], m[3], m[6]. The scale
        // is already in it: for the bone from (0, 0, 0) to (2, 0, 0) it is (2, 0, 0), and adding
        // the translation gives the tip.
        const bone_matrix &bm = m->bone_matrices[0];
        EXPECT_NEAR(bm.t[0] + bm.m[0], c.to.x, 1e-5);
        EXPECT_NEAR(bm.t[1] + bm.m[3], c.to.y, 1e-5);
        EXPECT_NEAR(bm.t[2] + bm.m[6], c.to.z, 1e-5);
    }
}

// Takes a two-bone chain through the whole path: parents and order, rest pose, matrices, then
// skinned vertices. It ends with a bone added after the arrays were made, where the steps must
// cope with arrays that are too short.
TEST_F(Model, ChainParentsOrderAndSkinning) {
    int v0 = cmodel_new_vertex(m, 1, 0, 0);
    int v1 = cmodel_new_vertex(m, 3, 0, 0);
    int v2 = cmodel_new_vertex(m, 3, 2, 0);
    int w = cmodel_new_vertex(m, 3.5f, 1, 0.5f);  // a skin vertex
    // The child first, so that the order has to be worked out.
    bone(v1, v2);
    bone(v0, v1);
    cmodel_decorate(m);
    ASSERT_NE(m->bone_parents, nullptr);
    // A bone's parent is the bone whose tip is its base vertex. Bone 0 starts at v1, where bone 1
    // ends; nothing ends at v0, so bone 1 has no parent and gets -1.
    EXPECT_EQ(m->bone_parents[0], 1);
    EXPECT_EQ(m->bone_parents[1], -1);
    // The order lists a parent ahead of its children, since a child's matrix needs the parent's
    // finished tip.
    EXPECT_EQ(m->bone_order[0], 1);
    EXPECT_EQ(m->bone_order[1], 0);
    // The child's translation is the parent's tip.
    EXPECT_NEAR(m->bone_matrices[0].t[0], 3, 1e-5);
    EXPECT_NEAR(m->bone_matrices[0].t[1], 0, 1e-5);
    EXPECT_NEAR(m->bone_matrices[1].t[0], 1, 1e-5);  // the root bone at its base
    // Weighted 1.0 to bone 0: in the rest pose it stays where it is, and it
    // follows bone 0's matrix alone.
    m->bone_vertices[w].bone_a = 0;
    m->bone_vertices[w].bone_b = 1;
    m->bone_vertices[w].weight_a = 1.0f;
    // A null pose is allowed when only the vertex positions relative to their bones are wanted.
    // They have to be worked out again here because the bone numbers were just changed.
    cmodel_calculate_bone_vertices(m, nullptr);
    // Three floats for each of the four vertices.
    float out[12] = {};
    cmodel_evaluate_bone_vertices(m, out);
    EXPECT_NEAR(out[3 * w], 3.5f, 1e-5);
    EXPECT_NEAR(out[3 * w + 1], 1, 1e-5);
    EXPECT_NEAR(out[3 * w + 2], 0.5f, 1e-5);
    // Turn the root bone by a quarter about y: the child's tip swings, the
    // root stays at its base.
    float pose[12];
    // Starts from the rest pose, which fills all twelve floats, so that the change below is the
    // only difference.
    cmodel_calculate_bone_vertices(m, pose);
    // Bone 1 has its four floats at 4 to 7, and the first is its angle about y.
    pose[4 * 1 + 0] += kPi / 2;
    cmodel_calculate_matrices(m, pose);
    // Vertices are evaluated from the matrices stored in the model, so a changed pose has no
    // effect until the matrices are calculated again.
    cmodel_evaluate_bone_vertices(m, out);
    vorn_vec3 expect;
    vorn_apply_matrix(m->bone_matrices[0].m, &m->bone_vertices[w].pos_a, &expect);
    EXPECT_NEAR(out[3 * w], expect.x, 1e-5);
    // The root bone runs from (1, 0, 0) and is 2 long, so a quarter turn takes its tip from (3, 0,
    // 0) to (1, 0, 2).
    EXPECT_NEAR(m->bone_matrices[0].t[0], 1, 1e-5);  // the child sits at the turned tip (1, 0, 2)
    EXPECT_NEAR(m->bone_matrices[0].t[2], 2, 1e-5);
    // The expected value is 1.5 with a tolerance of 1, so an x from 0.5 to 2.5 passes.
    EXPECT_NEAR(out[3 * w + 0], 1 - 1 * -0.5f + 0.0f, 1.0f);  // loosely: it moved
    EXPECT_GT(fabsf(out[3 * w] - 3.5f), 0.5f);
    // A root index naming a bone's tip: the skeleton hangs from it.
    cmodel_pose_set_root_index(pose, 2, -2);  // tip of bone 1
    // With the root position at the origin, the tip of bone 1 lands there. Bone 0 begins at that
    // tip, so its translation becomes zero as well.
    pose[8] = pose[9] = pose[10] = 0;
    cmodel_calculate_matrices(m, pose);
    EXPECT_NEAR(m->bone_matrices[0].t[0], 0, 1e-5);
    EXPECT_NEAR(m->bone_matrices[0].t[2], 0, 1e-5);
    cmodel_pose_set_root_index(pose, 2, 9);  // no such bone: left in place
    cmodel_calculate_matrices(m, pose);
    cmodel_calculate_vertex_normals(m);
    // A bone added since: the old arrays are not read for it.
    bone(v2, w);
    m->bone_vertices[w].bone_a = 2;
    // A marker. The vertex now belongs to bone 2, which has no matrix yet, so its output must be
    // left untouched.
    out[3 * w] = -7;
    cmodel_evaluate_bone_vertices(m, out);
    EXPECT_EQ(out[3 * w], -7);
    cmodel_calculate_bone_vertices(m, nullptr);  // parents of two bones, three bones now
    cmodel_decorate(m);
    // Once the model is decorated again the new bone is known: it starts at v2, the tip of bone 0.
    EXPECT_EQ(m->bone_parents[2], 0);
}

// Each bone is the other's parent, so there is no root from which an order could start. The
// parents are still recorded, the order stays empty with -1 in its first place, and the call must
// return instead of going round for ever.
TEST_F(Model, CycleOfBonesIsNeverListed) {
    int a = cmodel_new_vertex(m, 0, 0, 0), b = cmodel_new_vertex(m, 1, 0, 0);
    bone(a, b);
    bone(b, a);
    cmodel_decorate(m);
    EXPECT_EQ(m->bone_parents[0], 1);
    EXPECT_EQ(m->bone_parents[1], 0);
    EXPECT_EQ(m->bone_order[0], -1);
}

// Vertex normals are built from the stored polygon normals, so cmodel_calculate_normals has to run
// first. The polygon of a single vertex has no plane and gets (0, 1, 0), which then counts like
// any other normal at the vertex it uses.
TEST_F(Model, NormalsOfPolygonsAndVertices) {
    int a = cmodel_new_vertex(m, 0, 0, 0), b = cmodel_new_vertex(m, 1, 0, 0), c = cmodel_new_vertex(m, 0, 1, 0);
    cmodel_new_vertex(m, 5, 5, 5);  // used by nothing
    int t = cmodel_new_triangle(m, a, b, c);
    // One index makes this neither a bone nor a surface, so it stays behind the triangle, as
    // polygon 1.
    int dot = cmodel_new_polygon(m, 1);
    m->polygons[dot].indices[0] = c;
    cmodel_calculate_normals(m);
    // (b - a) x (b - c) = (1, 0, 0) x (1, -1, 0) = (0, 0, -1)
    EXPECT_FLOAT_EQ(m->polygons[t].normal[2], -1.0f);
    EXPECT_FLOAT_EQ(m->polygons[1].normal[1], 1.0f);
    cmodel_calculate_vertex_normals(m);
    ASSERT_NE(m->vertex_normals, nullptr);
    EXPECT_FLOAT_EQ(m->vertex_normals[a].z, -1.0f);
    EXPECT_NEAR(m->vertex_normals[c].y, 0.70710677f, 1e-6);  // (0, 0, -1) + (0, 1, 0), normalised
    EXPECT_FLOAT_EQ(m->vertex_normals[3].y, 1.0f);           // unused: (0, 1, 0)
}

// Checks the defaults of a material, then a polygon that belongs to no model, whose arrays the
// caller has to free.
TEST(Material, Defaults) {
    int live = vorn_items_created.load();
    cmaterial *mt = vorn_create_material();
    ASSERT_NE(mt, nullptr);
    // 24 words of four bytes, so words[23] is the last.
    EXPECT_EQ(sizeof(cmaterial), 96u);
    EXPECT_EQ(mt->words[8], 0xFF336699u);
    EXPECT_EQ(mt->words[9], 0xFF606060u);
    EXPECT_EQ(mt->words[0], 0u);
    vorn_destroy_material(mt);
    cpoly *p = vorn_create_poly(5);
    EXPECT_EQ(p->count, 5);
    cpoly q;
    memset(&q, 0, sizeof q);
    q.capacity = 4;
    // With 0 as the last argument the arrays are duplicated, not handed over. Both polygons then
    // own theirs: those of q are freed one by one because q itself is on the stack, while p goes
    // as a whole.
    cpoly_copy(&q, p, 0);
    EXPECT_NE(q.indices, p->indices);
    cpoly_set_num_vertices(&q, 70000);  // beyond 16 bits: refused
    EXPECT_EQ(q.count, 5);
    vorn_free(q.indices);
    vorn_free(q.pairs);
    vorn_destroy_cpoly(p);
    EXPECT_EQ(vorn_items_created.load(), live);
}

// ---- channels and actors --------------------------------------------------

canim_channel *channel_of(std::vector<std::pair<int, std::vector<float>>> states, int size = 12) {
    canim_channel *c = vorn_create_anim_channel(size);
    for (auto &s : states) {
        int i = canim_channel_insert_state(c, s.first);
        // Fetched after the insert and by the index it returned: states are kept sorted by time,
        // so an insert can shift the others.
        float *f = canim_channel_state(c, i);
        for (size_t k = 0; k < s.second.size(); k++) f[k] = s.second[k];
    }
    return c;
}

// The search gives the last state at or before t, and the first state for any earlier time: 25
// falls to the state at 20, index 2, and -5 to index 0. Inserts keep the times sorted.
TEST(AnimChannel, SearchAndInsert) {
    canim_channel *c = channel_of({{0, {}}, {10, {}}, {20, {}}, {30, {}}});
    struct {
        int t, index;
    } cases[] = {{-5, 0}, {0, 0}, {9, 0}, {10, 1}, {25, 2}, {30, 3}, {99, 3}};
    for (auto &k : cases) EXPECT_EQ(canim_channel_index_for_t(c, k.t), k.index) << k.t;
    EXPECT_EQ(canim_channel_insert_state(c, 0), 1);  // equal to the first: after it
    EXPECT_EQ(canim_channel_insert_state(c, -1), 0);
    EXPECT_EQ(canim_channel_insert_state(c, 15), 4);
    std::vector<int> times(c->times, c->times + c->count);
    EXPECT_EQ(times, (std::vector<int>{-1, 0, 0, 10, 15, 20, 30}));
    canim_channel_delete(c, 99);  // the last
    // Unlike an index that is too high, a negative one removes nothing: seven states less the last
    // and the first leave five.
    canim_channel_delete(c, -1);
    canim_channel_delete(c, 0);
    times.assign(c->times, c->times + c->count);
    EXPECT_EQ(times, (std::vector<int>{0, 0, 10, 15, 20}));
    canim_channel_set_num_states(c, 2);
    EXPECT_EQ(c->count, 2);
    canim_channel_clear(c);
    EXPECT_EQ(c->count, 0);
    // An empty channel has no state to find, whatever the command.
    EXPECT_EQ(canim_channel_index_for_command(c, 0, 0), -1);
    vorn_destroy_anim_channel(c);
}

// Between two states each float is blended by time; outside the range the nearest state is held.
// At t = 5 the second float is halfway from 2 to 20, which is 11, and the third halfway from 4 to
// 40, which is 22.
TEST(AnimChannel, EvaluateLinearAndNonlinear) {
    canim_channel *c = channel_of({{0, {0, 2, 4}}, {10, {10, 20, 40}}, {20, {20, 20, 20}}});
    struct {
        int t;
        float x;
    } cases[] = {{5, 5}, {-3, 0}, {0, 0}, {15, 15}, {20, 20}, {50, 20}};
    for (auto &k : cases) {
        float out[3] = {-1, -1, -1};
        canim_channel_evaluate(c, k.t, out);
        EXPECT_FLOAT_EQ(out[0], k.x) << k.t;
    }
    float out[3];
    canim_channel_evaluate(c, 5, out);
    EXPECT_FLOAT_EQ(out[1], 11);
    EXPECT_FLOAT_EQ(out[2], 22);
    // The smooth form: at a state it gives that state; between, a blend
    // that stays between its neighbours here.
    canim_channel_evaluate_nonlinear(c, 10, out);
    EXPECT_FLOAT_EQ(out[0], 10);
    canim_channel_evaluate_nonlinear(c, 5, out);
    EXPECT_GT(out[0], 0);
    EXPECT_LT(out[0], 10);
    canim_channel_evaluate_nonlinear(c, 50, out);
    EXPECT_FLOAT_EQ(out[0], 20);
    // Equal times do not divide by zero.
    canim_channel *d = channel_of({{0, {1, 1, 1}}, {0, {3, 3, 3}}, {10, {5, 5, 5}}});
    canim_channel_evaluate(d, 0, out);
    EXPECT_FLOAT_EQ(out[0], 1);
    canim_channel_evaluate_nonlinear(d, 0, out);
    EXPECT_FLOAT_EQ(out[0], 1);
    // From here the blend starts at the later of the two equal states: halfway from 3 to 5 is 4.
    canim_channel_evaluate(d, 5, out);
    EXPECT_FLOAT_EQ(out[0], 4);
    // An empty channel leaves the output alone.
    canim_channel *e = vorn_create_anim_channel(12);
    out[0] = 7;
    canim_channel_evaluate(e, 0, out);
    canim_channel_evaluate_nonlinear(e, 0, out);
    EXPECT_EQ(out[0], 7);
    vorn_destroy_anim_channel(c);
    vorn_destroy_anim_channel(d);
    vorn_destroy_anim_channel(e);
}

// An actor has one channel each for scale, rotation and position, then one for each bone, and a
// command channel that supplies the root entry of a pose. The test evaluates each kind and then
// removes actors.
TEST(Anim, ActorsBonesAndCommands) {
    int live = vorn_items_created.load();
    canim *an = vorn_create_anim();
    for (int i = 0; i < 3; i++) EXPECT_EQ(canim_new_actor(an), i);
    EXPECT_STREQ(an->actors[2].name, "actor2");
    EXPECT_EQ(an->actors[0].words[3], -1);
    // Points into the actor array, so it holds only until actors are deleted below.
    cactor *a = &an->actors[2];
    canim_channel_insert_state(a->channels[2], 0);
    int s = canim_channel_insert_state(a->channels[2], 10);
    // The state at 0 was given no values and counts as zeros, so at t = 5 the position is halfway
    // to 10. The scale and rotation channels have no states and give their defaults, 1 and 0.
    canim_channel_state(a->channels[2], s)[0] = 10;
    float sc[3], rot[3], pos[3];
    cactor_evaluate(a, 5, sc, rot, pos);
    EXPECT_EQ(sc[0], 1.0f);
    EXPECT_EQ(rot[0], 0.0f);
    EXPECT_FLOAT_EQ(pos[0], 5.0f);

    ASSERT_EQ(cactor_set_num_bone_channels(a, 2), 0);
    canim_channel *b0 = a->bone_channels[0];
    canim_channel_insert_state(b0, 0);
    canim_channel_insert_state(b0, 10);
    // The fourth float of a bone state becomes that bone's scale in the pose.
    canim_channel_state(b0, 1)[3] = 4;
    b0->commands[0] = 0;
    // Root entries come from the nearest command-2 state.
    canim_channel *cmd = a->commands;
    int k = canim_channel_insert_state(cmd, 3);
    cmd->commands[k] = 2;
    int32_t *w = (int32_t *)canim_channel_state(cmd, k);
    w[0] = 2;
    // The second word becomes the root index of the pose; the three floats from word 3 on become
    // its position.
    w[1] = -1;
    float p3[3] = {7, 8, 9};
    memcpy(w + 3, p3, 12);
    float pose[12];
    // A marker value, so that entries nobody wrote can be told from entries set to zero.
    for (float &f : pose) f = -9;
    cactor_evaluate_bones(a, 5, pose);
    EXPECT_FLOAT_EQ(pose[3], 2.0f);   // halfway to 4
    EXPECT_FLOAT_EQ(pose[4], -9.0f);  // the second bone channel has no states
    EXPECT_FLOAT_EQ(pose[8], 7.0f);
    EXPECT_FLOAT_EQ(pose[10], 9.0f);
    EXPECT_EQ(cmodel_pose_root_index(pose, 2), -1);
    b0->commands[0] = 1;  // hold: no blend
    cactor_evaluate_bones(a, 5, pose);
    // The state at 0 is kept as it is, so its 0 comes out and not the halfway value 2.
    EXPECT_FLOAT_EQ(pose[3], 0.0f);
    EXPECT_EQ(canim_channel_index_for_command(cmd, 0, 2), 0);  // forwards after backwards
    EXPECT_EQ(canim_channel_index_for_command(cmd, 0, 5), -1);

    canim_delete_actor(an, 0);  // actor 2 into slot 0
    EXPECT_EQ(an->actor_count, 2);
    EXPECT_STREQ(an->actors[0].name, "actor2");
    // The bone-channel count moved along with the actor, as its channels must.
    EXPECT_EQ(an->actors[0].closing[1], 2);
    // Neither 5 nor -1 names an actor, and both calls must do nothing.
    canim_delete_actor(an, 5);
    canim_destroy_actor(an, -1);
    vorn_clear_anim(an);
    EXPECT_EQ(an->actor_count, 0);
    // A cleared animation can be used again, and the destroy that follows has an actor to free.
    canim_new_actor(an);
    vorn_destroy_anim(an);
    EXPECT_EQ(vorn_items_created.load(), live);
}

// ---- pod chunks -----------------------------------------------------------

cpod *sample() {
    cpod *pod = vorn_create_pod(0);
    cmodel *m = vorn_create_model();
    for (int i = 0; i < 4; i++) cmodel_new_vertex(m, (float)i, (float)(i * i), -1);
    int q = cmodel_new_quad(m, 0, 1, 2, 3);
    m->polygons[q].words[0] = 5;
    m->polygons[q].pairs[7] = -42;
    int big = cmodel_new_polygon(m, 6);
    m->polygons[big].indices[5] = 2;
    // Added last, so the bone takes slot 0 and the quad goes to the end. q is stale from here on,
    // which is why its fields were filled in first.
    int b = cmodel_new_polygon(m, 2);
    m->polygons[b].indices[0] = 0;
    m->polygons[b].indices[1] = 1;
    // Possible only now, as this array did not exist before the first bone.
    m->bone_vertices[3].weight_a = 0.25f;
    cpod_add_item(pod, CPOD_MODEL, m);
    cmaterial *mt = vorn_create_material();
    mt->words[23] = 0x12345678u;
    cpod_add_item(pod, CPOD_MATERIAL, mt);
    canim *an = vorn_create_anim();
    an->words[1] = 77;
    canim_new_actor(an);
    cactor *a = &an->actors[0];
    snprintf(a->text, sizeof a->text, "walk");
    a->words[2] = 6;
    a->closing[2] = 9;
    canim_channel_insert_state(a->channels[1], 4);
    canim_channel_state(a->channels[1], 0)[2] = 1.5f;
    cactor_set_num_bone_channels(a, 1);
    canim_channel_insert_state(a->bone_channels[0], 8);
    a->bone_channels[0]->commands[0] = 1;
    canim_channel_state(a->bone_channels[0], 0)[3] = 2.5f;
    cpod_add_item(pod, CPOD_ANIM, an);
    return pod;
}

// Writes the sample, reads it back and compares the fields, then writes the copy again. The
// polygons appear in their order after the bone was added: bone, six-sided polygon, quad.
TEST(ModelPod, RoundTrip) {
    int live = vorn_items_created.load();
    cpod *pod = sample();
    std::string s = fw_pod_bytes(pod);
    cpod *back = fw_pod_from_bytes(s);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->count, 3);
    auto *m = (cmodel *)cpod_get_item(back, 0, CPOD_MODEL);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->vertex_count, 4);
    EXPECT_EQ(m->polygon_count, 3);
    EXPECT_EQ(m->bone_count, 1);
    EXPECT_EQ(m->vertices[3].y, 9.0f);
    EXPECT_EQ(m->polygons[0].count, 2);
    EXPECT_EQ(m->polygons[1].count, 6);  // the quad moved behind the bone when it was added
    EXPECT_EQ(m->polygons[1].indices[5], 2);
    EXPECT_EQ(m->polygons[2].words[0], 5);
    EXPECT_EQ(m->polygons[2].pairs[7], -42);
    ASSERT_NE(m->bone_vertices, nullptr);
    EXPECT_EQ(m->bone_vertices[3].weight_a, 0.25f);
    ASSERT_NE(m->bone_matrices, nullptr);  // decorated after reading
    // The bone runs from (0, 0, -1) to (1, 1, -1), so the first column is (1, 1, 0): length
    // sqrt(2) at 45 degrees.
    EXPECT_NEAR(m->bone_matrices[0].m[0], 1, 1e-5);
    auto *mt = (cmaterial *)cpod_get_item(back, 1, CPOD_MATERIAL);
    ASSERT_NE(mt, nullptr);
    EXPECT_EQ(mt->words[23], 0x12345678u);
    EXPECT_EQ(mt->words[8], 0xFF336699u);
    auto *an = (canim *)cpod_get_item(back, 2, CPOD_ANIM);
    ASSERT_NE(an, nullptr);
    EXPECT_EQ(an->words[1], 77);
    ASSERT_EQ(an->actor_count, 1);
    cactor *a = &an->actors[0];
    EXPECT_STREQ(a->name, "actor0");
    EXPECT_STREQ(a->text, "walk");
    // The reader leaves the value a new actor starts with.
    EXPECT_EQ(a->words[0], -1);  // not stored
    EXPECT_EQ(a->words[2], 6);
    EXPECT_EQ(a->closing[2], 9);
    EXPECT_EQ(a->channels[1]->count, 1);
    EXPECT_EQ(a->channels[1]->times[0], 4);
    EXPECT_EQ(canim_channel_state(a->channels[1], 0)[2], 1.5f);
    ASSERT_EQ(a->closing[1], 1);
    EXPECT_EQ(a->bone_channels[0]->state_size, 16);
    EXPECT_EQ(a->bone_channels[0]->commands[0], 1);
    EXPECT_EQ(canim_channel_state(a->bone_channels[0], 0)[3], 2.5f);
    EXPECT_EQ(a->commands->count, 0);
    // Written again, the same bytes.
    EXPECT_EQ(fw_pod_bytes(back), s);
    vorn_destroy_pod(back);
    vorn_destroy_pod(pod);
    EXPECT_EQ(vorn_items_created.load(), live);
}

// Each damaged copy differs from a good file in one place and must be refused as a whole. The
// counter at the end shows that items read before the damage was met are freed too.
TEST(ModelPod, DamagedChunksAreRefused) {
    int live = vorn_items_created.load();
    cpod *pod = sample();
    std::string good = fw_pod_bytes(pod);
    vorn_destroy_pod(pod);
    // Eight bytes skip the chunk's tag and its size, so both offsets are those of the first
    // content byte.
    size_t mod = good.find("CMOD") + 8, ani = good.find("CANI") + 8;
    auto with = [&](size_t at, uint32_t v) {
        std::string s = good;
        memcpy(&s[at], &v, 4);
        return s;
    };
    auto with16 = [&](size_t at, uint16_t v) {
        std::string s = good;
        memcpy(&s[at], &v, 2);
        return s;
    };
    // Behind the three counts of the model (12 bytes) and four vertices of 12 bytes each. A
    // polygon starts with its vertex count in 16 bits.
    size_t poly0 = mod + 12 + 4 * 12;
    std::vector<std::string> bad = {
        with(mod, 0x7FFFFFFF),      // vertices
        with(mod + 4, 0xFFFFFFFF),  // polygons
        with(mod + 8, 4),           // more bones than polygons
        with(mod + 8, 2),           // a bone of six vertices
        with16(poly0, 0x7FFF),      // a polygon longer than the file
        with16(poly0, 0x8000),      // a negative vertex count
        with(ani, 0x40000000),      // actors
        good.substr(0, good.size() - 3),
    };
    // The first actor's bone-channel count, and its scale channel's state count.
    size_t actor = ani + 32;
    // The offset is that of closing[1]: 64 + 12 bytes into the actor, then one word on.
    bad.push_back(with(actor + 64 + 12 + 4, 0x7FFFFFFF));
    // The first channel begins at 64 + 12 + 12 = 88, after the three closing words, and its state
    // count lies 12 bytes into it.
    bad.push_back(with(actor + 64 + 12 + 12 + 12, 0x10000000));
    for (size_t i = 0; i < bad.size(); i++) {
        cpod *p = fw_pod_from_bytes(bad[i]);
        EXPECT_EQ(p, nullptr) << i;
        vorn_destroy_pod(p);
    }
    // Bone numbers beyond the bones are clamped on reading.
    size_t bv = good.find("CMAT") - 4 * 8;
    cpod *p = fw_pod_from_bytes(with16(bv, 9));
    ASSERT_NE(p, nullptr);
    // The model has a single bone, so 9 comes back as 0, the only valid number.
    EXPECT_EQ(((cmodel *)cpod_get_item(p, 0, CPOD_MODEL))->bone_vertices[0].bone_a, 0);
    vorn_destroy_pod(p);
    EXPECT_EQ(vorn_items_created.load(), live);
}

}  // namespace
