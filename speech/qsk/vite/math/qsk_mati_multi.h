/* Integer matrix products on the typed matrices of qsk_mati.h: a 32-bit,
 * signed 8-bit or unsigned 8-bit left operand times a signed 8-bit or 32-bit
 * right operand, always into a 32-bit result.
 *
 * Every product of two elements and every sum is 32-bit two's complement:
 * sums wrap, nothing is shifted, rounded or saturated, and the caller owns
 * the scales (operands at scales sa and sb give sums at scale sa x sb). The
 * result matrix is the first argument and the caller's (row = left operand's
 * row, col = right operand's col); it needs no clearing. Shapes are not
 * verified.
 *
 * Plain members read whole contiguous matrices: the left operand
 * sequentially, the right operand with its col as row stride, the result
 * with its own col. View members (prow, dc, c0, c3, init_rc, prow_add ...)
 * address elements through the view fields, so they work on blocks of a
 * larger matrix without copying. */
#ifndef QSK_MATI_MULTI_H
#define QSK_MATI_MULTI_H

#include "qsk/vite/math/qsk_mati.h"

QSK_BEGIN_DECLS

/* ---- plain products R = A x B ---- */
/* 32-bit x 8-bit; a = 0 skips the term, a = 1 adds B's row unmultiplied.
 * The network layers' product. */
void qsk_mati_multi2(qsk_mati *R, const qsk_mati *A, const qsk_matc *B);
/* 32-bit x 32-bit; a = 0 skipped, a = 1 copies or adds B's row. */
void qsk_mati_multi_x4(qsk_mati *R, const qsk_mati *A, const qsk_mati *B);
/* unsigned 8-bit x 8-bit; 0 skipped, 1 added, 2^s (s = 1..7) as shifts. */
void qsk_mati_multi(qsk_mati *R, const qsk_matuc *A, const qsk_matc *B);
/* 32-bit x 8-bit, rows unrolled by 4. */
void qsk_mati_multi2_x(qsk_mati *R, const qsk_mati *A, const qsk_matc *B);
/* 32-bit x 32-bit. */
void qsk_mati_multi3(qsk_mati *R, const qsk_mati *A, const qsk_mati *B);
/* unsigned 8-bit x 8-bit (multi_2x with rows unrolled by 4). */
void qsk_mati_multi_x2(qsk_mati *R, const qsk_matuc *A, const qsk_matc *B);
void qsk_mati_multi_2x(qsk_mati *R, const qsk_matuc *A, const qsk_matc *B);
/* 8-bit x 8-bit, rows unrolled by 4. */
void qsk_mati_multi4(qsk_mati *R, const qsk_matc *A, const qsk_matc *B);
void qsk_mati_multi4_2(qsk_mati *R, const qsk_matc *A, const qsk_matc *B);
void qsk_mati_multi4_4(qsk_mati *R, const qsk_matc *A, const qsk_matc *B);
void qsk_mati_multi4_3(qsk_mati *R, const qsk_matc *A, const qsk_matc *B);
/* 8-bit x 8-bit into a 1-based int matrix of qsk_matrix.h (made by
 * qsk_int_matrix_new): product row i goes to R[i + 1][1 .. n]. */
void qsk_int_matrix_multi(qsk_int_matrix R, const qsk_matc *A, const qsk_matc *B);
void qsk_int_matrix_multi5(qsk_int_matrix R, const qsk_matc *A, const qsk_matc *B);
/* R[i][j] = sum over t of A[i][t] x Bt[j][t] (8-bit operands, Bt holding the
 * right operand transposed); R contiguous, A's row x Bt's row. */
void qsk_mati_multi_x(qsk_mati *R, const qsk_matc *A, const qsk_matc *Bt);
/* dst[e] += src[e] over dst's row x col elements. */
void qsk_mati_add(qsk_mati *dst, const qsk_mati *src);

/* ---- single-row terms over out[0 .. end - out) ---- */
/* out[j] = a x b[j] when acc is 0, out[j] += a x b[j] otherwise. */
void qsk_mati_xxx(int acc, int a, int32_t *out, int32_t *end, const int8_t *b);
void qsk_mati_xxx2(int acc, int a, int32_t *out, int32_t *end, const int8_t *b);
void qsk_mati_xxx_2(int acc, int a, int32_t *out, int32_t *end, const int8_t *b);
/* out[j] = a x b[j]. */
void mat_mul_x(int a, int32_t *out, int32_t *end, const int8_t *b);

/* ---- tracers (print a product's terms; they never end the process) ---- */
/* Dot product of A's first row with B's first column, each term printed as
 * "v[%d]=%d*%d=%d/%f", the sum stored in R's first element and printed as
 * "t=%d/%f"; returns the sum. */
int qsk_mati_multi_x_raw(qsk_mati *R, const qsk_matc *A, const qsk_matc *B);
/* The transposed product R = A Bt^T, printing "v[%d][%d]=[%d*%d/%d]" per term
 * and "v[%d][%d]=%d" per result; stops after the twelfth term of a dot
 * product or after the result of column 4. */
void qsk_mati_multi_x_raw2(qsk_mati *R, const qsk_matc *A, const qsk_matc *Bt);

/* ---- views ---- */
/* view = the rows x cols block of src at (r0, c0), sharing src's storage;
 * returns view. */
qsk_mati *qsk_mati_init_rc(qsk_mati *view, const qsk_mati *src, int r0, int c0, int rows, int cols);
qsk_matc *qsk_matc_init_rc(qsk_matc *view, const qsk_matc *src, int r0, int c0, int rows, int cols);
/* D = X + Y, D = X - Y over X's shape (32-bit views). */
void qsk_mati_prow_add(qsk_mati *D, const qsk_mati *X, const qsk_mati *Y);
void qsk_mati_prow_sub(qsk_mati *D, const qsk_mati *X, const qsk_mati *Y);
void qsk_mati_prow_sub_x(qsk_mati *D, const qsk_mati *X, const qsk_mati *Y);
/* The same for 8-bit views into a 32-bit view. */
void qsk_mati_prow_add2(qsk_mati *D, const qsk_matc *X, const qsk_matc *Y);
void qsk_mati_prow_sub2(qsk_mati *D, const qsk_matc *X, const qsk_matc *Y);
/* D = W + X - Y + Z and D = W - X + Y + Z over D's shape. */
void qsk_mati_multi_c0(qsk_mati *D, const qsk_mati *W, const qsk_mati *X, const qsk_mati *Y, const qsk_mati *Z);
void qsk_mati_multi_c3(qsk_mati *D, const qsk_mati *W, const qsk_mati *X, const qsk_mati *Y, const qsk_mati *Z);
/* D = X + Y, then prints X, Y and D with qsk_mati_print. */
void qsk_mati_prow_add_x(qsk_mati *D, const qsk_mati *X, const qsk_mati *Y);

/* Row-oriented base products on views. */
void qsk_mati_multi_prow(qsk_mati *R, const qsk_mati *A, const qsk_matc *B);
void qsk_mati_multi_prow_2(qsk_mati *R, const qsk_mati *A, const qsk_mati *B);
void qsk_mati_multi_prow_2_x(qsk_mati *R, const qsk_mati *A, const qsk_mati *B);
void qsk_mati_multi_prow3(qsk_mati *R, const qsk_matc *A, const qsk_matc *B);

/* ---- divide-and-conquer products on views ----
 * Blocks whose left rows, left cols or right cols fall below min_size are
 * done by the base kernel; even square blocks use Strassen's seven products,
 * others are cut into blocks. min_size below 2 counts as 2. Every scratch
 * matrix comes from the allocator and is given back before the call returns;
 * when the allocator fails, the block is done by the base kernel. */
typedef struct qsk_mati_alloc {
  void *user;
  qsk_mati *(*new_mat)(void *user, int rows, int cols);
  void (*delete_mat)(void *user, qsk_mati *m);
} qsk_mati_alloc;

/* 32-bit x 8-bit with the default allocator (qsk_mati_heap_new/_delete). */
void qsk_mati_multi_dc(qsk_mati *R, const qsk_mati *A, const qsk_matc *B, int min_size);
void qsk_mati_multi_dc_ext(qsk_mati *R, const qsk_mati *A, const qsk_matc *B, const qsk_mati_alloc *al,
                           int min_size);
/* 32-bit x 32-bit. */
void qsk_mati_multi_dc2(qsk_mati *R, const qsk_mati *A, const qsk_mati *B, const qsk_mati_alloc *al,
                        int min_size);
/* 8-bit x 8-bit (with the default allocator / a given one). */
void qsk_mati_multi_dc_cc(qsk_mati *R, const qsk_matc *A, const qsk_matc *B, int min_size);
void qsk_mati_multi_dc_ext_cc(qsk_mati *R, const qsk_matc *A, const qsk_matc *B, const qsk_mati_alloc *al,
                              int min_size);

QSK_END_DECLS

#endif /* QSK_MATI_MULTI_H */
