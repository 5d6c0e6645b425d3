/* 1-based vectors of the speech library.
 *
 * A qsk_vector is a pointer to cell 0 of one block: cell 0 holds the element
 * count n as a 32-bit int, cells 1..n the floats, so v[i] is element i. The
 * block is (n + 1) x 4 bytes rounded up to 8. Variants of the same shape:
 * int vectors (cells are int32), short vectors (cell 0 is a 16-bit count,
 * block (n + 1) x 2 rounded up to 8) and double vectors (cell 0 is 8 bytes,
 * the count in its first 4). Heap vectors live in a qsk_heap and die with it;
 * the others are freed with free(). The "s" vectors (and "s" matrices of
 * qsk_matrix.h) carry two pointer-sized header words in front of cell 0: the
 * hook (a user pointer) two words before it and the use count one word
 * before it; their users maintain them, the operations here ignore them.
 *
 * No operation checks sizes: each takes its loop bound from the operand its
 * contract names, and the caller makes the others at least that large. */
#ifndef QSK_VECTOR_H
#define QSK_VECTOR_H

#include "qsk/core/qsk_heap.h"

#ifdef __cplusplus
#include <cstring>
#else
#include <string.h>
#endif

QSK_BEGIN_DECLS

typedef float *qsk_vector;
typedef int *qsk_int_vector;
typedef short *qsk_short_vector;
typedef double *qsk_double_vector;
typedef float *qsk_svector;

/* Element count of a float or int vector (cell 0). */
static inline int qsk_vector_len(const void *v) {
  int n;
  memcpy(&n, v, sizeof n);
  return n;
}
/* Element count of a short vector (16-bit cell 0). */
static inline int qsk_short_vector_len(const short *v) { return v[0]; }
/* Element count of a double vector (first 4 bytes of cell 0). */
static inline int qsk_double_vector_len(const double *v) { return qsk_vector_len(v); }

/* ---- makers (null for n < 0 or when memory runs out) ---- */
/* Zeroed float vector; free(). */
qsk_vector qsk_vector_new(int n);
/* Float / int vector in the heap, elements unset. */
qsk_vector qsk_vector_new_h(qsk_heap *heap, int n);
qsk_int_vector qsk_int_vector_new_h(qsk_heap *heap, int n);
/* Short vector (free() / in the heap), elements unset. */
qsk_short_vector qsk_short_vector_new(int n);
qsk_short_vector qsk_short_vector_newh(qsk_heap *heap, int n);
/* Double vector (free() / in the heap), elements unset. */
qsk_double_vector qsk_double_vector_new(int n);
qsk_double_vector qsk_double_vector_newh(qsk_heap *heap, int n);
/* Heap vector with hook null and use count 0, elements unset. */
qsk_svector qsk_svector_newh(qsk_heap *heap, int n);
/* Heap vector copy of v (hook null, use count 0). */
qsk_svector qsk_svector_dup(qsk_heap *heap, const float *v);
/* New vector of v's length holding a copy of v; free(). */
qsk_vector qsk_vector_dup(const float *v);

/* Header words of heap ("s") vectors and matrices: p is the vector's cell 0
 * or the matrix's word 0. */
void qsk_set_hook(void *p, void *hook);
void *qsk_get_hook(const void *p);
void qsk_set_use(void *p, int use);
int qsk_get_use(const void *p);
void qsk_inc_use(void *p);
void qsk_dec_use(void *p);

/* ---- element-wise operations (n from the operand named) ---- */
/* dst[i] = src[i], n by src. */
void qsk_vector_cpy(const float *src, float *dst);
void qsk_double_vector_cpy(const double *src, double *dst);
void qsk_vector_zero(float *v);
void qsk_double_vector_zero(double *v);
/* Single-precision sum of a[i] x b[i] in index order, n by a. */
float qsk_vector_dot(const float *a, const float *b);
float qsk_vector_mul(const float *a, const float *b);
/* Cosine of the angle between a and b (n by a): products in single, sums in
 * double precision; 0 when either vector has norm 0. */
double qsk_vector_cos_dis(const float *a, const float *b);
/* dst[i] += a[i] + s x b[i], n by b. */
void qsk_vector_add(float *dst, const float *a, const float *b, float s);
/* dst[i] += s x src[i], n by dst. */
void qsk_vector_add2(float *dst, const float *src, float s);
/* dst[i] = src[i] x w[i], n by src. */
void qsk_vector_mul2(float *dst, const float *src, const float *w);
void qsk_vector_scale(float *v, float s);
/* Single-precision sum in index order. */
float qsk_vector_sum(const float *v);
/* Largest absolute value; 10000 for an empty vector. */
float qsk_vector_max_abs(const float *v);
/* Divides v by its Euclidean norm; 0, or -1 (v unchanged) when the norm is
 * not positive. */
int qsk_vector_normalizing(float *v);
/* In-place softmax: expf(x - max), scaled by 1 / sum. */
void qsk_vector_softmax(float *v);
/* Each element x becomes the int32 of x x s rounded half away from zero
 * (saturating), stored in the same cell: read the cells as ints afterwards. */
void qsk_vector_fix_scale(float *v, float s);
void qsk_vector_fix_scale2(float *v, float s);
/* Diagonal Gaussian log-likelihood of x with mean/variance products m,
 * inverse variances v and constant g; n by x. */
float qsk_vector_calc_dia_prob_kaldi(const float *m, const float *v, const float *x, float g);

/* ---- plain arrays (0-based) ---- */
/* Largest of n floats (the first one for n <= 1). */
float qsk_math_max(const float *x, int n);
float qsk_math_max2(const float *x, int n);
/* Largest of n ints (the first one for n <= 1). */
int qsk_math_max3(const int *x, int n);

/* ---- printing (standard output) ---- */
/* Log prefix, "========== vector ==========", then "v[%d]=%f" per element. */
void qsk_vector_print(const float *v);
/* "%f " for each of the n values, then a newline. */
void qsk_vector_print2(const float *x, int n);
/* "%d" per element, one a line. */
void qsk_short_vector_print(const short *v);

QSK_END_DECLS

#endif /* QSK_VECTOR_H */
