// Polygon models, bones and materials. Polygon slots at or past the count are
// kept inline and empty, so that initialising a slot never leaks or shares a
// heap array; a polygon's arrays are inline exactly while its capacity is 4.
#include "framework/graphics/model.h"

#include <math.h>
#include <string.h>

#include "framework/log.h"
#include "framework/memory.h"

// Edits polygon meshes with a skeleton and computes what follows from them: normals, bone parents,
// bone matrices and vertices moved by bones. A bone is a two-vertex polygon, and bones fill the
// first bone_count polygon slots. cmodel_decorate works out the parents and then ties each vertex
// to its bones in the rest pose. After that, cmodel_calculate_matrices takes a pose and
// cmodel_evaluate_bone_vertices writes the moved vertices. Edits do not refresh the normals,
// parents and matrices, so these must be calculated again. Adding and deleting can also change the
// indices of other vertices and polygons.
static void assertion_failed(const char *what) { vorn_debugf("\nAssertion failed: %s\n", what); }

// ---- polygons -------------------------------------------------------------

static void poly_init_inline(cpoly *p) {
    // Frees nothing, so heap arrays must be released first. The pointers lead into the record
    // itself, which is why a record that is copied or moved needs poly_repoint.
    memset(p, 0, sizeof *p);
    p->indices = p->inline_indices;
    p->pairs = p->inline_pairs;
    p->capacity = CPOLY_INLINE;
    p->normal[2] = 1.0f;
}

static void poly_free_arrays(cpoly *p) {
    // Leaves the pointers and capacity as they were; the caller must reset or overwrite the record
    // at once, or the arrays would be freed twice.
    if (p->capacity > CPOLY_INLINE) {
        vorn_free(p->indices);
        vorn_free(p->pairs);
    }
}

// After the record itself moved: inline arrays follow it.
static void poly_repoint(cpoly *p) {
    if (p->capacity <= CPOLY_INLINE) {
        p->indices = p->inline_indices;
        p->pairs = p->inline_pairs;
    }
}

// Changes the vertex count and grows the arrays when needed. Shrinking keeps the capacity. If
// memory runs out, the count stays as it was, so a caller can tell by reading it back.
void cpoly_set_num_vertices(cpoly *p, int n) {
    if (!p || n < 0 || n > CPOLY_MAX_VERTICES) return;
    // Rounded up to an even number: 5 vertices reserve 6, and 7 reserve 8.
    int need = (n + 1) & ~1;
    if (need > p->capacity && need > CPOLY_INLINE) {
        int32_t *ix, *pr;
        if (p->capacity > CPOLY_INLINE) {
            // Each array is stored as soon as its own realloc succeeds, because the old block is
            // gone by then. If the other one fails, the capacity keeps its old value, which both
            // arrays still satisfy.
            ix = (int32_t *)vorn_realloc(p->indices, (size_t)need * 4);
            if (ix) p->indices = ix;
            // Two values per vertex, hence 8 bytes where an index takes 4.
            pr = (int32_t *)vorn_realloc(p->pairs, (size_t)need * 8);
            if (pr) p->pairs = pr;
            if (!ix || !pr) return;
        } else {
            ix = (int32_t *)vorn_malloc((size_t)need * 4);
            pr = (int32_t *)vorn_malloc((size_t)need * 8);
            if (!ix || !pr) {
                vorn_free(ix);
                vorn_free(pr);
                return;
            }
            // The step from inline to heap storage: the contents must be copied over, as there is
            // no block to realloc.
            memcpy(ix, p->inline_indices, sizeof p->inline_indices);
            memcpy(pr, p->inline_pairs, sizeof p->inline_pairs);
            p->indices = ix;
            p->pairs = pr;
        }
        p->capacity = (int16_t)need;
    }
    // Covers entries left by an earlier, larger count as well. A new corner refers to vertex 0
    // until the caller sets it.
    for (int i = p->count; i < n; i++) {
        p->indices[i] = 0;
        p->pairs[2 * i] = p->pairs[2 * i + 1] = 0;
    }
    p->count = (int16_t)n;
}

// The destination must be an initialised polygon, since its arrays are freed here. With move, heap
// arrays change hands and the source becomes empty; an inline source is copied and left unchanged.
void cpoly_copy(cpoly *d, cpoly *s, int move) {
    if (!d || !s || d == s) return;
    poly_free_arrays(d);
    *d = *s;
    // The record copy left d pointing at the source's inline arrays.
    if (s->capacity <= CPOLY_INLINE) {
        poly_repoint(d);
        return;
    }
    if (move) {
        poly_init_inline(s);  // the arrays are the destination's now
        return;
    }
    // Until these are replaced, both records hold the same heap arrays.
    d->indices = (int32_t *)vorn_malloc((size_t)s->capacity * 4);
    d->pairs = (int32_t *)vorn_malloc((size_t)s->capacity * 8);
    if (!d->indices || !d->pairs) {
        vorn_free(d->indices);
        vorn_free(d->pairs);
        // Out of memory: the copy is cut to what fits inline, so a polygon of 7 vertices arrives
        // with its first 4.
        int16_t count = s->count > CPOLY_INLINE ? CPOLY_INLINE : s->count;
        memcpy(d->inline_indices, s->indices, (size_t)count * 4);
        memcpy(d->inline_pairs, s->pairs, (size_t)count * 8);
        d->capacity = CPOLY_INLINE;
        d->count = count;
        poly_repoint(d);
        return;
    }
    memcpy(d->indices, s->indices, (size_t)s->capacity * 4);
    memcpy(d->pairs, s->pairs, (size_t)s->capacity * 8);
}

cpoly *vorn_create_poly(int n) {
    cpoly *p = (cpoly *)vorn_malloc(sizeof(cpoly));
    if (!p) return nullptr;
    poly_init_inline(p);
    // With n out of range, or when growing fails, the polygon is still returned, with 0 vertices.
    cpoly_set_num_vertices(p, n);
    vorn_items_created++;
    return p;
}

int vorn_destroy_cpoly(cpoly *p) {
    if (!p) return 0;
    poly_free_arrays(p);
    vorn_free(p);
    vorn_items_created--;
    return 0;
}

// ---- models ---------------------------------------------------------------

cmodel *vorn_create_model(void) {
    cmodel *m = (cmodel *)vorn_malloc(sizeof(cmodel));
    if (!m) return nullptr;
    memset(m, 0, sizeof *m);
    vorn_items_created++;
    return m;
}

int vorn_destroy_model(cmodel *m) {
    if (!m) return 0;
    // Goes by capacity; slots past the count are inline, for which there is nothing to free.
    for (int i = 0; i < m->polygon_capacity; i++) poly_free_arrays(&m->polygons[i]);
    vorn_free(m->vertices);
    vorn_free(m->vertex_normals);
    vorn_free(m->polygons);
    vorn_free(m->bone_vertices);
    vorn_free(m->bone_matrices);
    vorn_free(m->bone_parents);
    vorn_free(m->bone_order);
    vorn_free(m);
    vorn_items_created--;
    return 0;
}

static void fresh_bone_vertices(bone_vertex *bv, int from, int to) {
    for (int i = from; i < to; i++) {
        memset(&bv[i], 0, sizeof bv[i]);
        // A fresh vertex follows bone 0 with full weight.
        bv[i].weight_a = 1.0f;
    }
}

// Growing by exactly one is taken as appending and adds a quarter: from 100 to 101 * 5 / 4 = 126,
// and from 0 to 1. A larger request is met exactly.
static int grown_capacity(int cap, int n) { return n == cap + 1 ? (int)((int64_t)(cap + 1) * 5 / 4) : n; }

// Makes room for n vertices, and also creates the bone-vertex array once the model has bones. The
// second job is done even when n needs no growth, so calls with the current count are not idle.
void cmodel_max_vertices(cmodel *m, int n) {
    if (!m) return;
    if (m->bone_count > 0 && !m->bone_vertices) {
        // At least one record, so the array exists even for a model without vertices.
        int cap = m->vertex_capacity > 0 ? m->vertex_capacity : 1;
        m->bone_vertices = (bone_vertex *)vorn_malloc((size_t)cap * sizeof(bone_vertex));
        if (m->bone_vertices)
            fresh_bone_vertices(m->bone_vertices, 0, cap);
        else
            assertion_failed("Could not allocate bone_vertex");
    }
    // Must stay below the block above, or the bone vertices would be missing in a model that
    // already has room.
    if (n <= m->vertex_capacity) return;
    int cap = grown_capacity(m->vertex_capacity, n);
    vorn_vec3 *v = (vorn_vec3 *)vorn_realloc(m->vertices, (size_t)cap * sizeof(vorn_vec3));
    if (!v) {
        assertion_failed("Could not allocate vertex");
        return;
    }
    m->vertices = v;
    if (m->vertex_normals) {
        vorn_vec3 *vn = (vorn_vec3 *)vorn_realloc(m->vertex_normals, (size_t)cap * sizeof(vorn_vec3));
        if (vn)
            m->vertex_normals = vn;
        else {
            // The old block is shorter than the new capacity, so it cannot be kept.
            vorn_free(m->vertex_normals);  // made again by the next calculation
            m->vertex_normals = nullptr;
        }
    }
    if (m->bone_vertices) {
        bone_vertex *bv = (bone_vertex *)vorn_realloc(m->bone_vertices, (size_t)cap * sizeof(bone_vertex));
        if (!bv) {
            assertion_failed("Could not allocate bone_vertex");
            return;  // the vertex capacity stays that of the bone vertices
        }
        // Matches the minimum of one record above: at vertex capacity 0 the array already holds
        // one.
        int old = m->vertex_capacity > 0 ? m->vertex_capacity : 1;
        fresh_bone_vertices(bv, old < cap ? old : cap, cap);
        m->bone_vertices = bv;
    }
    // Raised last, when each array present has the new size. The arrays that grew before a failure
    // are merely longer than needed.
    m->vertex_capacity = cap;
}

int cmodel_new_vertex(cmodel *m, float x, float y, float z) {
    if (!m) return -1;
    cmodel_max_vertices(m, m->vertex_count + 1);
    // cmodel_max_vertices reports no result; a capacity that did not grow is the sign of failure.
    if (m->vertex_count >= m->vertex_capacity) return -1;
    int i = m->vertex_count++;
    m->vertices[i] = {x, y, z};
    // The slot may still hold the weights of a deleted vertex.
    if (m->bone_vertices) fresh_bone_vertices(m->bone_vertices, i, i + 1);
    return i;
}

// Fills the gap with the last vertex, so that vertex changes its index. Of 5 vertices, deleting 1
// turns references to 4 into 1 and references to 1 into -1. Vertex normals are not moved and need
// a new calculation.
void cmodel_delete_vertex(cmodel *m, int i) {
    if (!m || i < 0 || i >= m->vertex_count) return;
    int last = m->vertex_count - 1;
    m->vertices[i] = m->vertices[last];
    if (m->bone_vertices) m->bone_vertices[i] = m->bone_vertices[last];
    for (int p = 0; p < m->polygon_count; p++) {
        cpoly *poly = &m->polygons[p];
        for (int k = 0; k < poly->count; k++) {
            // Tested first so that deleting the last vertex, where i equals last, gives -1 and not
            // a reference to the removed slot.
            if (poly->indices[k] == i)
                poly->indices[k] = -1;
            else if (poly->indices[k] == last)
                poly->indices[k] = i;
        }
    }
    m->vertex_count = last;
}

void cmodel_max_polygons(cmodel *m, int n) {
    if (!m || n <= m->polygon_capacity) return;
    int cap = grown_capacity(m->polygon_capacity, n);
    // Keeps the size in bytes within 32 bits.
    if ((size_t)cap > (size_t)UINT32_MAX / sizeof(cpoly)) {
        assertion_failed("Could not allocate poly");
        return;
    }
    cpoly *p = (cpoly *)vorn_realloc(m->polygons, (size_t)cap * sizeof(cpoly));
    if (!p) {
        assertion_failed("Could not allocate poly");
        return;
    }
    m->polygons = p;
    // The records may have moved, and inline pointers would still lead into the old block.
    for (int i = 0; i < m->polygon_capacity; i++) poly_repoint(&p[i]);
    for (int i = m->polygon_capacity; i < cap; i++) poly_init_inline(&p[i]);
    m->polygon_capacity = cap;
}

// Moves polygon `from` into slot `to` (arrays moved); `from` becomes empty.
static void move_poly(cmodel *m, int from, int to) {
    if (from == to) return;
    cpoly *d = &m->polygons[to], *s = &m->polygons[from];
    poly_free_arrays(d);
    *d = *s;
    poly_repoint(d);
    // Without this, two slots would own the same arrays and free them twice.
    poly_init_inline(s);
}

// Adds a polygon with n corners and returns its index, or -1. An n of 2 adds a bone, which goes in
// behind the last bone instead of at the end.
int cmodel_new_polygon(cmodel *m, int n) {
    if (!m || n < 0 || n > CPOLY_MAX_VERTICES) return -1;
    cmodel_max_polygons(m, m->polygon_count + 1);
    if (m->polygon_count >= m->polygon_capacity) return -1;
    if (n != 2) {
        int i = m->polygon_count;
        // Slots past the count are already empty by the rule of these arrays; this keeps a reused
        // slot clean regardless.
        poly_free_arrays(&m->polygons[i]);
        poly_init_inline(&m->polygons[i]);
        cpoly_set_num_vertices(&m->polygons[i], n);
        m->polygon_count++;
        return i;
    }
    int b = m->bone_count;
    // The polygon in the first slot after the bones makes way and gets a new index. With 2 bones
    // among 5 polygons, polygon 2 goes to slot 5 and the new bone becomes 2.
    if (m->polygon_count > b) move_poly(m, b, m->polygon_count);
    poly_free_arrays(&m->polygons[b]);
    poly_init_inline(&m->polygons[b]);
    cpoly_set_num_vertices(&m->polygons[b], 2);
    m->bone_count++;
    m->polygon_count++;
    // Asks for no more vertices; it creates the bone-vertex array for the first bone.
    cmodel_max_vertices(m, m->vertex_count);
    return b;
}

int cmodel_new_triangle(cmodel *m, int a, int b, int c) {
    int i = cmodel_new_polygon(m, 3);
    if (i < 0) return i;
    cpoly *p = &m->polygons[i];
    p->indices[0] = a;
    p->indices[1] = b;
    p->indices[2] = c;
    // Within bounds although the count is 3, because inline storage has room for 4.
    p->indices[3] = 0;
    return i;
}

int cmodel_new_quad(cmodel *m, int a, int b, int c, int d) {
    int i = cmodel_new_polygon(m, 4);
    if (i < 0) return i;
    cpoly *p = &m->polygons[i];
    p->indices[0] = a;
    p->indices[1] = b;
    p->indices[2] = c;
    p->indices[3] = d;
    return i;
}

// Closes the gap by moving other polygons, while keeping the bones together at the front. With 3
// bones among 6 polygons, deleting bone 0 moves bone 2 to slot 0 and polygon 5 to slot 2. Indices
// held by callers may therefore change.
void cmodel_delete_polygon(cmodel *m, int i) {
    if (!m || i < 0 || i >= m->polygon_count) return;
    poly_free_arrays(&m->polygons[i]);
    poly_init_inline(&m->polygons[i]);
    int freed = i;
    if (i < m->bone_count) {
        int last_bone = m->bone_count - 1;
        if (last_bone != i) cpoly_copy(&m->polygons[i], &m->polygons[last_bone], 0);
        poly_free_arrays(&m->polygons[last_bone]);
        poly_init_inline(&m->polygons[last_bone]);
        m->bone_count--;
        freed = last_bone;
    }
    // Does nothing when the freed slot is already the last, for instance when all polygons are
    // bones.
    move_poly(m, m->polygon_count - 1, freed);
    m->polygon_count--;
    // Without bones the vertex weights have no use; cmodel_max_vertices makes them afresh when a
    // bone is added.
    if (m->bone_count == 0) {
        vorn_free(m->bone_vertices);
        m->bone_vertices = nullptr;
    }
}

void cmodel_clear(cmodel *m) {
    if (!m) return;
    // By capacity, back to inline storage: a reused slot starts clean.
    for (int i = 0; i < m->polygon_capacity; i++) {
        poly_free_arrays(&m->polygons[i]);
        poly_init_inline(&m->polygons[i]);
    }
    // The vertex and polygon arrays stay allocated, so refilling the model need not grow them
    // again.
    m->vertex_count = m->polygon_count = m->bone_count = 0;
    vorn_free(m->bone_vertices);
    m->bone_vertices = nullptr;
}

// A pose has four floats per bone, three angles and a scale, so bone 3 starts at 12.
int cmodel_get_bone_dat_index(cmodel *, int bone) { return 4 * bone; }

// ---- derived data ---------------------------------------------------------

static vorn_vec3 vertex_at(const cmodel *m, int i) {
    if (i < 0 || i >= m->vertex_count) return {0, 0, 0};  // a deleted or damaged reference
    return m->vertices[i];
}

static vorn_vec3 sub(vorn_vec3 a, vorn_vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

void cmodel_calculate_normals(cmodel *m) {
    if (!m) return;
    for (int i = 0; i < m->polygon_count; i++) {
        cpoly *p = &m->polygons[i];
        // The normal of bones and other polygons with fewer than three corners.
        vorn_vec3 n = {0, 1, 0};
        if (p->count > 2) {
            // The first three corners alone decide the normal, so a polygon is taken to be flat.
            vorn_vec3 v0 = vertex_at(m, p->indices[0]), v1 = vertex_at(m, p->indices[1]),
                      v2 = vertex_at(m, p->indices[2]);
            vorn_vec3 a = sub(v1, v0), b = sub(v1, v2);
            vorn_cross_product(&a, &b, &n);
            vorn_normalize(&n);
        }
        p->normal[0] = n.x;
        p->normal[1] = n.y;
        p->normal[2] = n.z;
    }
}

// Sums the polygon normals at each vertex and scales the sum to length 1. It reads the stored
// polygon normals, so cmodel_calculate_normals must come first.
void cmodel_calculate_vertex_normals(cmodel *m) {
    if (!m || m->vertex_capacity < 1) return;
    if (!m->vertex_normals) {
        // Sized by capacity, so vertices added later fit without a new allocation.
        m->vertex_normals = (vorn_vec3 *)vorn_malloc((size_t)m->vertex_capacity * sizeof(vorn_vec3));
        if (!m->vertex_normals) return;
    }
    vorn_vec3 *vn = m->vertex_normals;
    for (int i = 0; i < m->vertex_count; i++) vn[i] = {0, 0, 0};
    for (int i = 0; i < m->polygon_count; i++) {
        cpoly *p = &m->polygons[i];
        for (int k = 0; k < p->count; k++) {
            int v = p->indices[k];
            if (v < 0 || v >= m->vertex_count) continue;
            vn[v].x += p->normal[0];
            vn[v].y += p->normal[1];
            vn[v].z += p->normal[2];
        }
    }
    for (int i = 0; i < m->vertex_count; i++) {
        vorn_vec3 &n = vn[i];
        float len = sqrtf(n.x * n.x + n.y * n.y + n.z * n.z);
        // Avoids dividing by almost nothing, for a vertex that no polygon uses or whose normals
        // cancel out.
        if (len < 0.001f)
            n = {0, 1, 0};
        else
            n = {n.x / len, n.y / len, n.z / len};
    }
}

// Finds each bone's parent and an order in which parents come before their children. If memory
// runs out, both arrays stay null and the bones count as having no parent.
void cmodel_calculate_bone_parents(cmodel *m) {
    if (!m) return;
    vorn_free(m->bone_parents);
    vorn_free(m->bone_order);
    m->bone_parents = m->bone_order = nullptr;
    m->parents_for = 0;
    int nb = m->bone_count;
    // In bytes: four floats per bone, then 16 bytes for the root position and root index. Three
    // bones need 64.
    m->bone_data_size = 16 * nb + 16;
    if (nb < 1) return;
    m->bone_parents = (int32_t *)vorn_malloc((size_t)nb * 4);
    m->bone_order = (int32_t *)vorn_malloc((size_t)nb * 4);
    uint8_t *listed = (uint8_t *)vorn_malloc((size_t)nb);
    if (!m->bone_parents || !m->bone_order || !listed) {
        vorn_free(m->bone_parents);
        vorn_free(m->bone_order);
        vorn_free(listed);
        m->bone_parents = m->bone_order = nullptr;
        return;
    }
    // Records how many bones the arrays cover, so that parent_of does not read past them after
    // bones were added.
    m->parents_for = nb;
    for (int i = 0; i < nb; i++) {
        m->bone_parents[i] = -1;
        for (int j = 0; j < nb; j++)
            if (m->polygons[j].indices[1] == m->polygons[i].indices[0]) m->bone_parents[i] = j;
        m->bone_order[i] = -1;  // never listed (a cycle)
    }
    memset(listed, 0, (size_t)nb);
    int n = 0;
    // Each round lists the bones whose parent is already listed. If bone 1 is the parent of bone
    // 0, the first round lists 1 and the second 0. A round that adds nothing ends the loop and
    // leaves bones in a cycle out.
    for (;;) {
        int added = 0;
        for (int i = 0; i < nb; i++) {
            int p = m->bone_parents[i];
            if (!listed[i] && (p < 0 || listed[p])) {
                listed[i] = 1;
                m->bone_order[n++] = i;
                added++;
            }
        }
        if (!added) break;
    }
    vorn_free(listed);
}

// Makes a new, unfilled array each time, so its size always follows the current bone count. False
// means no bones or no memory.
static bool ensure_matrices(cmodel *m) {
    vorn_free(m->bone_matrices);
    m->bone_matrices = nullptr;
    m->matrices_for = 0;
    if (m->bone_count < 1) return false;
    m->bone_matrices = (bone_matrix *)vorn_malloc((size_t)m->bone_count * sizeof(bone_matrix));
    if (m->bone_matrices) m->matrices_for = m->bone_count;
    return m->bone_matrices != nullptr;
}

static int parent_of(const cmodel *m, int i) {
    // Bones added since the last parent calculation count as having no parent.
    if (!m->bone_parents || i >= m->parents_for) return -1;
    int p = m->bone_parents[i];
    return p >= 0 && p < m->bone_count ? p : -1;
}

// Turns a pose into one matrix and offset per bone. First come the axes from angles and scale,
// then the offsets down the chain of parents, and last a shift of the whole skeleton to the root
// position.
void cmodel_calculate_matrices(cmodel *m, const float *pose) {
    if (!m || !pose || !ensure_matrices(m)) return;
    int nb = m->bone_count;
    for (int i = 0; i < nb; i++) {
        float a = pose[4 * i], b = pose[4 * i + 1], c = pose[4 * i + 2], s = pose[4 * i + 3];
        float ca = cosf(a), sa = sinf(a), cb = cosf(b), sb = sinf(b), cc = cosf(c), sc = sinf(c);
        // r1 is the bone's direction: a turns it in the x-z plane and b raises it towards y. c
        // rolls r2 about it. With all angles 0, r1 is (1, 0, 0) and r2 is (0, 0, 1).
        vorn_vec3 r1 = {ca * cb, sb, sa * cb};
        vorn_vec3 r2 = {-ca * sb * sc - sa * cc, cb * sc, -sa * sb * sc + ca * cc};
        vorn_vec3 r3;
        vorn_cross_product(&r1, &r2, &r3);
        bone_matrix &bm = m->bone_matrices[i];
        // Rows r1, r2, r3 scaled, then transposed: they become the columns.
        const vorn_vec3 rows[3] = {r1, r2, r3};
        for (int r = 0; r < 3; r++) {
            // Column 0 ends up as r1 times the scale, the vector from the bone's start to its end.
            // The two steps below depend on that.
            bm.m[0 * 3 + r] = rows[r].x * s;
            bm.m[1 * 3 + r] = rows[r].y * s;
            bm.m[2 * 3 + r] = rows[r].z * s;
        }
        bm.t[0] = bm.t[1] = bm.t[2] = 0;
    }
    if (m->bone_order) {
        // A parent's offset must be final before its children read it, which the stored order
        // ensures.
        for (int k = 0; k < nb && k < m->parents_for; k++) {
            int i = m->bone_order[k];
            if (i < 0 || i >= nb) break;  // the rest sit in a cycle
            int p = parent_of(m, i);
            if (p < 0) continue;
            const bone_matrix &pm = m->bone_matrices[p];
            // A child starts where its parent ends: the parent's offset plus its column 0.
            for (int r = 0; r < 3; r++) m->bone_matrices[i].t[r] = pm.t[r] + pm.m[r * 3];
        }
    }
    int32_t root = cmodel_pose_root_index(pose, nb);
    // A negative index names the end of a bone instead of its start: -3 is the end of bone 2.
    int rb = root < 0 ? -root - 1 : root;
    if (root == INT32_MIN || rb >= nb) return;  // no such bone: the skeleton stays where it is
    const bone_matrix &rm = m->bone_matrices[rb];
    float ref[3];
    for (int r = 0; r < 3; r++) ref[r] = rm.t[r] + (root < 0 ? rm.m[r * 3] : 0.0f);
    const float *pos = pose + 4 * nb;
    // Moving all bones by the same amount brings the reference point to the position stored in the
    // pose.
    float d[3] = {pos[0] - ref[0], pos[1] - ref[1], pos[2] - ref[2]};
    for (int i = 0; i < nb; i++)
        for (int r = 0; r < 3; r++) m->bone_matrices[i].t[r] += d[r];
}

// Derives the rest pose from the vertices the bones join. With out, it writes just that pose, 16
// bytes per bone plus 16; without it, the matrices are set to the rest pose and each vertex is
// stored relative to its bones. The parents must have been calculated before. A model without
// bones loses its bone vertices, and out is not written.
void cmodel_calculate_bone_vertices(cmodel *m, float *out) {
    if (!m) return;
    int nb = m->bone_count;
    if (nb < 1) {
        vorn_free(m->bone_vertices);
        m->bone_vertices = nullptr;
        return;
    }
    float *pose = (float *)vorn_malloc((size_t)nb * 16 + 16);
    if (!pose) return;
    memset(pose, 0, (size_t)nb * 16 + 16);
    const float half_pi = 1.57079632679f, pi = 3.14159265359f;
    for (int i = 0; i < nb; i++) {
        cpoly *bone = &m->polygons[i];
        vorn_vec3 p = vertex_at(m, bone->indices[0]), q = vertex_at(m, bone->indices[1]);
        vorn_vec3 d = sub(q, p);
        // The length serves as the scale, so column 0 of the matrix spans the full bone.
        float scale = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        vorn_normalize(&d);
        float a = atan2f(d.z, d.x);
        float h = sqrtf(d.x * d.x + d.z * d.z);
        // An upright bone has no horizontal part to divide by.
        float b = h != 0.0f ? atanf(d.y / h) : (d.y < 0 ? -half_pi : half_pi);
        // Expresses the same direction with a between 0 and pi. For (0, 0, -1), a goes from -pi/2
        // to pi/2 and b from 0 to pi, which again gives z = 1 * cos(pi) = -1.
        if (d.z < 0) {
            a += pi;
            b += 2 * (half_pi - fabsf(b)) * (d.y >= 0 ? 1.0f : -1.0f);
        }
        pose[4 * i] = a;
        pose[4 * i + 1] = b;
        // Two points do not determine a roll, so it is 0.
        pose[4 * i + 2] = 0;
        pose[4 * i + 3] = scale;
        // With several parentless bones, the last one becomes the root.
        if (parent_of(m, i) < 0) {
            float *root = pose + 4 * nb;
            root[0] = p.x;
            root[1] = p.y;
            root[2] = p.z;
            cmodel_pose_set_root_index(pose, nb, i);
        }
    }
    if (out) {
        memcpy(out, pose, (size_t)nb * 16 + 16);
        vorn_free(pose);
        return;
    }
    cmodel_calculate_matrices(m, pose);
    vorn_free(pose);
    cmodel_max_vertices(m, m->vertex_count);  // the bone-vertex array, when missing
    if (!m->bone_matrices || !m->bone_vertices) return;
    for (int v = 0; v < m->vertex_count; v++) {
        bone_vertex &bv = m->bone_vertices[v];
        // Deleting bones can leave numbers past the end; they are moved to the last bone.
        if (bv.bone_a >= nb) bv.bone_a = (uint16_t)(nb - 1);
        if (bv.bone_b >= nb) bv.bone_b = (uint16_t)(nb - 1);
        // Stored in the frame of both bones, so that applying the matrices of another pose carries
        // the vertex along.
        vorn_apply_matrix_inverse(m->bone_matrices[bv.bone_a].m, &m->vertices[v], &bv.pos_a);
        vorn_apply_matrix_inverse(m->bone_matrices[bv.bone_b].m, &m->vertices[v], &bv.pos_b);
    }
}

// Writes three floats per vertex to out, blending the places the two bones give it: with weight_a
// 0.75, three quarters come from bone_a. The stored vertices are not changed.
void cmodel_evaluate_bone_vertices(cmodel *m, float *out) {
    if (!m || !out || !m->bone_vertices || !m->bone_matrices) return;
    // Bones may have been added or removed since the matrices were made, so the smaller count is
    // the limit.
    int nb = m->bone_count < m->matrices_for ? m->bone_count : m->matrices_for;
    for (int v = 0; v < m->vertex_count; v++) {
        const bone_vertex &bv = m->bone_vertices[v];
        // The three floats of such a vertex in out keep their earlier contents.
        if (bv.bone_a >= nb || bv.bone_b >= nb) continue;
        vorn_vec3 pa, pb;
        vorn_apply_matrix(m->bone_matrices[bv.bone_a].m, &bv.pos_a, &pa);
        vorn_apply_matrix(m->bone_matrices[bv.bone_b].m, &bv.pos_b, &pb);
        float w = bv.weight_a;
        out[3 * v] = w * pa.x + (1 - w) * pb.x;
        out[3 * v + 1] = w * pa.y + (1 - w) * pb.y;
        out[3 * v + 2] = w * pa.z + (1 - w) * pb.z;
    }
}

void cmodel_decorate(cmodel *m) {
    cmodel_calculate_normals(m);
    // Before the bone vertices, which need the parents to find the root and to place the bones.
    // Vertex normals are not part of this and have their own call.
    cmodel_calculate_bone_parents(m);
    cmodel_calculate_bone_vertices(m, nullptr);
}

// ---- materials ------------------------------------------------------------

cmaterial *vorn_create_material(void) {
    cmaterial *mt = (cmaterial *)vorn_malloc(sizeof(cmaterial));
    if (!mt) return nullptr;
    memset(mt, 0, sizeof *mt);
    // Words 8 and 9 start with these values, and the rest of the record is zero.
    mt->words[8] = 0xFF336699u;
    mt->words[9] = 0xFF606060u;
    vorn_items_created++;
    return mt;
}

int vorn_destroy_material(cmaterial *mt) {
    if (!mt) return 0;
    vorn_free(mt);
    vorn_items_created--;
    return 0;
}
