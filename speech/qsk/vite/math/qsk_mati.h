/* Typed row-major matrices of the fixed-point network layers: 16-bit
 * (qsk_mats), signed 8-bit (qsk_matc), unsigned 8-bit (qsk_matuc), 32-bit
 * (qsk_mati) and float (qsk_matf).
 *
 * One allocation holds the record and its elements; data points behind the
 * record (32-byte aligned for qsk_mats, 16-byte for qsk_matc, qsk_mati and
 * qsk_matf, unaligned for qsk_matuc) and the matrix is freed by its _delete.
 * Element (r, c) of a whole matrix is data[r x col + c]; of a view (made by
 * qsk_mati_init_rc / qsk_matc_init_rc, sharing its source's storage)
 * data[(row_off + r) x store_col + col_off + c]. Only the operations that say
 * so honour the view fields.
 *
 * Quantisation (every "scale" maker): p = s x x in single precision, then
 * p + 0.5 (p > 0) or p - 0.5 in double precision, truncated toward zero to
 * int32 with saturation (NaN gives 0); 16- and 8-bit types keep the low bits.
 * Float sources are qsk_matrix of qsk_matrix.h (rows from word 0, columns
 * from row 1). Creation returns null when memory runs out; shapes and indexes
 * are otherwise the caller's duty. */
#ifndef QSK_MATI_H
#define QSK_MATI_H

#include "qsk/vite/math/qsk_matrix.h"

QSK_BEGIN_DECLS

#define QSK_TYPED_MATRIX(name, elem) \
  typedef struct name {              \
    elem *data;                      \
    int row;                         \
    int col;                         \
    int store_row;                   \
    int store_col;                   \
    int row_off;                     \
    int col_off;                     \
  } name

QSK_TYPED_MATRIX(qsk_mats, int16_t);
QSK_TYPED_MATRIX(qsk_matc, int8_t);
QSK_TYPED_MATRIX(qsk_matuc, uint8_t);
QSK_TYPED_MATRIX(qsk_mati, int32_t);

#undef QSK_TYPED_MATRIX

typedef struct qsk_matf {
  float *data;
  int row;
  int col;
} qsk_matf;

/* The toolkit's quantisation of one value (see above). */
int32_t qsk_quantise(float x, float s);

/* ---- creation and release (elements unset unless filled) ---- */
qsk_mats *qsk_mats_new(int row, int col);
qsk_matc *qsk_matc_new(int row, int col);
qsk_matuc *qsk_matuc_new(int row, int col);
qsk_mati *qsk_mati_new(int row, int col);
qsk_matf *qsk_matf_new(int row, int col);
/* qsk_mati_new(row, col); user ignored (the default allocator's maker). */
qsk_mati *qsk_mati_heap_new(void *user, int row, int col);

/* Fill dst row-major with the quantised elements of m (shape from m; dst at
 * least that large). */
void qsk_mats_init(qsk_mats *dst, qsk_matrix m, float s);
void qsk_matc_init(qsk_matc *dst, qsk_matrix m, float s);
void qsk_matuc_init(qsk_matuc *dst, qsk_matrix m, float s);
void qsk_mati_init(qsk_mati *dst, qsk_matrix m, float s);
/* New matrix of m's shape, filled as by _init. */
qsk_mats *qsk_mats_new2(qsk_matrix m, float s);
qsk_matc *qsk_matc_new2(qsk_matrix m, float s);
qsk_matuc *qsk_matuc_new2(qsk_matrix m, float s);
qsk_mati *qsk_mati_new2(qsk_matrix m, float s);
/* New matrix with m's shape in the record but the quantised elements stored
 * column by column: element k x rows + r holds m(r, k). */
qsk_mats *qsk_mats_new3(qsk_matrix m, float s);
qsk_matc *qsk_matc_new3(qsk_matrix m, float s);
qsk_mati *qsk_mati_new3(qsk_matrix m, float s);
/* Float copies of m, row-major / column by column. */
qsk_matf *qsk_matf_new2(qsk_matrix m);
qsk_matf *qsk_matf_new3(qsk_matrix m);

void qsk_mats_delete(qsk_mats *m);
void qsk_matc_delete(qsk_matc *m);
void qsk_matuc_delete(qsk_matuc *m);
void qsk_mati_delete(qsk_mati *m);
void qsk_matf_delete(qsk_matf *m);
/* qsk_mati_delete(m); user ignored (the default allocator's releaser). */
void qsk_mati_heap_delete(void *user, qsk_mati *m);

/* ---- whole-matrix operations ---- */
/* New col x row matrix with element (j, i) = m's (i, j). */
qsk_mats *qsk_mats_transpose(const qsk_mats *m);
qsk_matc *qsk_matc_transpose(const qsk_matc *m);
qsk_mati *qsk_mati_transpose(const qsk_mati *m);
void qsk_mati_set(qsk_mati *m, int r, int c, int v);
int qsk_mati_get(const qsk_mati *m, int r, int c);
/* Every element e becomes round-half-away(e x s) (product rounded to float). */
void qsk_mati_scale(qsk_mati *m, double s);
/* Elements with lo <= e <= hi become 0. */
void qsk_mati_prune(qsk_mati *m, int lo, int hi);

/* ---- statistics over row x col elements ---- */
/* Largest element; 0 for an empty matrix. */
int qsk_mati_max(const qsk_mati *m);
/* Smallest element; 0 for an empty matrix. */
int qsk_mati_min(const qsk_mati *m);
int qsk_mati_value_count(const qsk_mati *m, int v);
int qsk_mati_range_count(const qsk_mati *m, int lo, int hi);
/* Mean absolute value (single-precision sum / count, truncated); 0 when
 * empty. */
int qsk_mati_avg(const qsk_mati *m);
short qsk_mats_avg(const qsk_mats *m);

/* dst (a's row x b's col, stride dst's col) = a x b with each element's
 * running sum truncated to an integer after every term. */
void qsk_matf_mul_raw(qsk_matf *dst, const qsk_matf *a, const qsk_matf *b);

/* ---- debug printing (standard output, flushed) ---- */
void qsk_matf_print(const qsk_matf *m);
void qsk_mati_print(const qsk_mati *m);
/* View-aware. */
void qsk_mati_print2(const qsk_mati *m);
void qsk_matc_print(const qsk_matc *m);
void qsk_matuc_print(const qsk_matuc *m);

QSK_END_DECLS

#endif /* QSK_MATI_H */
