/* 1-based float matrices of the speech library, and the plain row-major
 * qsk_mat.
 *
 * A qsk_matrix is one block: word 0 (pointer-sized) holds the row count,
 * words 1..rows point at the rows, and each row is a float vector of
 * qsk_vector.h whose cell 0 holds the column count, so m[i][j] is element
 * (i, j) for 1 <= i <= rows, 1 <= j <= cols. The first row starts at the
 * first 16-byte boundary behind the pointer table, rows are spaced by
 * (cols + 1) x 4 bytes rounded up to 8, and the block is rounded up to 16
 * bytes. Double matrices have double-vector rows. Heap matrices live in a
 * qsk_heap; "s" matrices carry the hook and use-count words in front of word
 * 0 (see qsk_vector.h) and their rows follow the pointer table directly.
 * 16-byte matrices (qsk_matrix_new2, qsk_int_matrix_new) put element 1 of
 * every row on a 16-byte boundary, cell 0 just before it, for vector loops.
 * Only qsk_vector_new and qsk_matrix_new zero their elements. Matrices not
 * made in a heap are freed with one free().
 *
 * No operation checks sizes: rows and columns come from the operand named in
 * each contract. */
#ifndef QSK_MATRIX_H
#define QSK_MATRIX_H

#include "qsk/vite/math/qsk_vector.h"

QSK_BEGIN_DECLS

typedef float **qsk_matrix;
typedef double **qsk_double_matrix;
typedef int **qsk_int_matrix;
typedef float **qsk_smatrix;

/* Row count (word 0) and column count (cell 0 of row 1; 0 without rows). */
static inline int qsk_matrix_rows(const void *m) {
  intptr_t r;
  memcpy(&r, m, sizeof r);
  return (int)r;
}
static inline int qsk_matrix_cols(const void *m) {
  return qsk_matrix_rows(m) > 0 ? qsk_vector_len(((void *const *)m)[1]) : 0;
}

/* ---- makers (null for negative sizes or when memory runs out) ---- */
/* Zeroed float matrix; free(). */
qsk_matrix qsk_matrix_new(int rows, int cols);
/* Float matrix in the heap, elements unset. */
qsk_matrix qsk_matrix_newh(qsk_heap *heap, int rows, int cols);
/* Bytes that qsk_matrix_init / qsk_double_matrix_init need. */
size_t qsk_matrix_bytes(int rows, int cols);
size_t qsk_double_matrix_bytes(int rows, int cols);
/* Lays a float matrix out in mem (pointer-aligned, qsk_matrix_bytes long):
 * word 0, row pointers and row counts; elements unset. */
qsk_matrix qsk_matrix_init(void *mem, int rows, int cols);
/* Double matrices: free() / in the heap / in given memory. */
qsk_double_matrix qsk_double_matrix_new(int rows, int cols);
qsk_double_matrix qsk_double_matrix_new_h(qsk_heap *heap, int rows, int cols);
qsk_double_matrix qsk_double_matrix_init(void *mem, int rows, int cols);
/* Heap matrix with hook null and use count 0, elements unset. */
qsk_smatrix qsk_smatrix_newh(qsk_heap *heap, int rows, int cols);
/* 16-byte float / int32 matrix, elements unset; free(). */
qsk_matrix qsk_matrix_new2(int rows, int cols);
qsk_int_matrix qsk_int_matrix_new(int rows, int cols);
/* Allocation size of a 16-byte matrix, derived from the host's word size:
 * the pointer table, up to 16 bytes to the first aligned element, and rows
 * of (cols + 1) x 4 bytes rounded up to 16; 0 for negative sizes. */
int qsk_matrix_16_bytes(int rows, int cols);

/* ---- products ---- */
/* dst = a x b: rows by dst, inner size by a's cols, row length by dst's
 * cols; each dst row accumulates rows of b in single precision, k
 * ascending, unrolled by four. multi4 and multi5 are the same without
 * unrolling; multi1 and multi3 sum each element separately from 0; multi2
 * carries each element's sum in double precision. */
void qsk_matrix_multi(qsk_matrix dst, qsk_matrix a, qsk_matrix b);
void qsk_matrix_multi1(qsk_matrix dst, qsk_matrix a, qsk_matrix b);
void qsk_matrix_multi2(qsk_matrix dst, qsk_matrix a, qsk_matrix b);
void qsk_matrix_multi3(qsk_matrix dst, qsk_matrix a, qsk_matrix b);
void qsk_matrix_multi4(qsk_matrix dst, qsk_matrix a, qsk_matrix b);
void qsk_matrix_multi5(qsk_matrix dst, qsk_matrix a, qsk_matrix b);
/* dst[i] = sum over j of m[i][j] x v[j] (single precision, index order). */
void qsk_matrix_mul_vector(float *dst, qsk_matrix m, const float *v);

/* ---- element-wise ---- */
void qsk_matrix_add(qsk_matrix dst, qsk_matrix src);  /* dst += src, by dst */
void qsk_matrix_add1(qsk_matrix dst, qsk_matrix src); /* the same */
void qsk_matrix_add2(qsk_matrix dst, qsk_matrix a, qsk_matrix b); /* dst = a + b, by dst */
void qsk_matrix_sub(qsk_matrix dst, qsk_matrix a, qsk_matrix b);  /* dst = a - b, by dst */
void qsk_matrix_scale_sum(qsk_matrix dst, qsk_matrix src, float s); /* dst += s x src, by src */
/* Multiplies every element above -5e9 by s; log-zero marks stay. */
void qsk_matrix_scale(qsk_matrix m, float s);
/* Copies src's elements into dst row by row, by dst. */
void qsk_matrix_add3(qsk_matrix dst, qsk_matrix src);
void qsk_matrix_cpy(qsk_matrix src, qsk_matrix dst);  /* row by row, by src */
void qsk_matrix_cpy2(qsk_matrix dst, qsk_matrix src); /* cols floats a row, by src */
void qsk_double_matrix_cpy(qsk_double_matrix src, qsk_double_matrix dst);
void qsk_matrix_zero(qsk_matrix m);
void qsk_double_matrix_zero(qsk_double_matrix m);
void qsk_double_matrix_init_identity(qsk_double_matrix m);
/* dst[i][j] = src[j][i], by dst. */
void qsk_matrix_transpose(qsk_matrix dst, qsk_matrix src);
void qsk_matrix_transpose1(qsk_matrix dst, qsk_matrix src);
/* New 16-byte matrix holding the transpose of m; free(). */
qsk_matrix qsk_matrix_transpose2(qsk_matrix m);
/* v[1 .. rows x cols] = the rows one after another. */
void qsk_matrix_to_vector(qsk_matrix m, float *v);
/* Exchanges count 32-bit cells between a and b. */
void qsk_matrix_swap(void *a, void *b, int count);

/* ---- statistics ---- */
/* Largest / smallest element; -100000 / 100000 for an empty matrix. */
double qsk_matrix_max(qsk_matrix m);
double qsk_matrix_min(qsk_matrix m);
double qsk_matrix_max_abs(qsk_matrix m);
/* Sum of absolute values / (rows x cols) in single precision; 0 when empty. */
float qsk_matrix_avg(qsk_matrix m);

/* ---- linear algebra ---- */
/* Choleski factor L of a symmetric positive-definite A (A = L L^T), upper
 * part of L zeroed; 0, or -1 when A is not positive definite. */
int qsk_matrix_choleski_decompose(qsk_matrix L, qsk_matrix A);
/* M = L^-1 for a lower-triangular L; 0, or -1 for a zero diagonal. */
int qsk_matrix_trimat_invert(qsk_matrix M, qsk_matrix L);
/* dst = src^-1 for a symmetric positive-definite src; 0 or the error of the
 * factorisation (dst then holds a partial factor) or of the inversion. */
int qsk_matrix_invert(qsk_matrix dst, qsk_matrix src);
/* Determinant of the leading n x n block by Gaussian elimination with row
 * exchanges for zero pivots; 1 for n <= 0, 0 for a singular block. */
double qsk_matrix_det(qsk_matrix m, int n);

/* ---- printing (standard output) ---- */
void qsk_matrix_print(qsk_matrix m);
void qsk_matrix_print2(qsk_matrix m);
void qsk_int_matrix_print(qsk_int_matrix m);
/* Lays out 13 x 26 16-byte matrices at 16 start offsets and prints where
 * their rows fall; 0 when every row is aligned and inside its block. */
int qsk_matrix_16_check(void);

/* ---- row-major 0-based matrix ---- */
typedef struct qsk_mat {
  int rows;
  int cols;
  float *data; /* rows x cols, element (i, j) at data[i x cols + j] */
} qsk_mat;

/* Zeroed matrix; null for negative sizes or when memory runs out. */
qsk_mat *qsk_mat_new(int rows, int cols);
/* Frees data and record; null is ignored. */
void qsk_mat_delete(qsk_mat *m);
/* Multiplies row i (0-based) by d[i + 1]. */
void qsk_mat_mul_diag(qsk_mat *m, const float *d);
void qsk_mat_print(const qsk_mat *m, const char *label);

QSK_END_DECLS

#endif /* QSK_MATRIX_H */
