#pragma once
// Polygon models whose first polygons are two-vertex bones, with per-vertex
// bone weights, bone matrices from angles and scales, normals; materials.
// Coordinates, angles (radians) and weights are 32-bit floats.
#include <stdint.h>
#include "framework/fixmath.h"

#define CPOLY_INLINE 4
#define CPOLY_MAX_VERTICES 32766  // the count and capacity are 16-bit

struct cpoly {
    int32_t inline_indices[CPOLY_INLINE];
    int32_t inline_pairs[CPOLY_INLINE * 2];  // a pair of words per vertex (kept by pod files)
    int32_t *indices;                        // inline_indices or a heap array
    int32_t *pairs;                          // inline_pairs or a heap array, two words per vertex
    int16_t count;                           // 2 for a bone
    int16_t capacity;                        // 4 while inline
    float normal[3];
    int16_t words[2];  // kept by pod files
};

struct bone_vertex {
    uint16_t bone_a, bone_b;
    float weight_a;
    vorn_vec3 pos_a;  // in bone a's space
    vorn_vec3 pos_b;
};

struct bone_matrix {
    float m[9];  // rows of three
    float t[3];
};

// A bone pose: per bone (angle a, angle b, angle c, scale), then the root
// entry: position (3 floats) and a signed 32-bit root bone index in the
// place of a fourth float (negative n: the tip of bone -n - 1).
struct cmodel {
    vorn_vec3 *vertices;
    int32_t vertex_count, vertex_capacity;
    cpoly *polygons;  // the first bone_count are bones
    int32_t polygon_count, polygon_capacity;
    int32_t bone_count;
    bone_vertex *bone_vertices;  // one per vertex slot while there are bones
    vorn_vec3 *vertex_normals;
    int32_t *bone_parents;   // -1: none
    int32_t *bone_order;     // parents before children
    int32_t bone_data_size;  // bytes of a pose: 16 per bone + 16
    bone_matrix *bone_matrices;
    // Bones that the parent, order and matrix arrays were made for: bones
    // added since are not read from them.
    int32_t parents_for;
    int32_t matrices_for;
};

struct cmaterial {
    uint32_t words[24];  // colours in words[8] and words[9]
};

cmodel *vorn_create_model(void);
int vorn_destroy_model(cmodel *model);
void cmodel_max_vertices(cmodel *model, int n);
int cmodel_new_vertex(cmodel *model, float x, float y, float z);
void cmodel_delete_vertex(cmodel *model, int i);
void cmodel_max_polygons(cmodel *model, int n);
int cmodel_new_polygon(cmodel *model, int n);
int cmodel_new_triangle(cmodel *model, int a, int b, int c);
int cmodel_new_quad(cmodel *model, int a, int b, int c, int d);
void cmodel_delete_polygon(cmodel *model, int i);
void cmodel_clear(cmodel *model);
int cmodel_get_bone_dat_index(cmodel *model, int bone);
void cmodel_decorate(cmodel *model);
void cmodel_calculate_normals(cmodel *model);
void cmodel_calculate_vertex_normals(cmodel *model);
void cmodel_calculate_bone_parents(cmodel *model);
// pose: bone_data_size bytes, or null to store the vertices' bone-space
// positions of the rest pose.
void cmodel_calculate_bone_vertices(cmodel *model, float *pose);
void cmodel_calculate_matrices(cmodel *model, const float *pose);
// out: 3 floats per vertex.
void cmodel_evaluate_bone_vertices(cmodel *model, float *out);

cpoly *vorn_create_poly(int n);
int vorn_destroy_cpoly(cpoly *poly);
void cpoly_set_num_vertices(cpoly *poly, int n);
void cpoly_copy(cpoly *dest, cpoly *source, int move);

cmaterial *vorn_create_material(void);
int vorn_destroy_material(cmaterial *material);

// The root entry of a pose of n bones.
static inline int32_t cmodel_pose_root_index(const float *pose, int bones) {
    int32_t v;
    __builtin_memcpy(&v, pose + 4 * bones + 3, 4);
    return v;
}
static inline void cmodel_pose_set_root_index(float *pose, int bones, int32_t v) {
    __builtin_memcpy(pose + 4 * bones + 3, &v, 4);
}
