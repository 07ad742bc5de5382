#pragma once
// 16.16 fixed point (0x10000 = 1.0), angles in turns, float vectors and 3x4
// matrices. Wrapping is done in uint32.
#include <stdint.h>

extern const int32_t cos_val[4097];
extern const int32_t atan_val[2049];

int32_t fmul(int32_t a, int32_t b);
int32_t fdiv(int32_t a, int32_t b);     // saturates to 0x80000001..0x7FFFFFFF
int32_t fcos(int32_t angle);            // 0x10000 = one turn
int32_t fsin(int32_t angle);            // y axis down
int32_t ftan(int32_t x);                // arctangent, in turns
int32_t ftan2(int32_t dx, int32_t dy);  // direction 0..0xFFFF, y axis down
int32_t fdist(int32_t a, int32_t b);

struct vorn_vec3 {
    float x, y, z;
};
// 3x3 by rows, then translation.
typedef float vorn_matrix[12];

void vorn_cross_product(const vorn_vec3 *a, const vorn_vec3 *b, vorn_vec3 *out);
void vorn_normalize(vorn_vec3 *v);
void vorn_get_identity_matrix(float *m);
void vorn_apply_matrix(const float *m, const vorn_vec3 *v, vorn_vec3 *out);
void vorn_apply_matrix_inverse(const float *m, const vorn_vec3 *v, vorn_vec3 *out);
void vorn_matrix_mul(const float *a, const float *b, float *out);
void vorn_get_vector_rotation_matrix(float *m, vorn_vec3 *axis, float angle);
void vorn_get_transformation_matrix(float *m, const vorn_vec3 *scale, const vorn_vec3 *angles,
                                    const vorn_vec3 *translation);
int32_t vorn_mangle_int32(int32_t x);
