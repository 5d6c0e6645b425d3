/* Small MLP toolkit of the speech library: activation functions shared by
 * every network (softmax and sigmoid variants, ReLU, a fast exponential), a
 * uniform random number for dithering, the weights and forward pass of a
 * two-layer MLP, and readers of its text weight files.
 *
 * Activations work in place on n values and never allocate. */
#ifndef QSK_ANN_H
#define QSK_ANN_H

#include "qsk/core/qsk_source.h"
#include "qsk/vite/math/qsk_matrix.h"

QSK_BEGIN_DECLS

/* ---- activations ---- */
/* Fast exponential: the double whose high word is trunc(x x 2^20 / ln 2) +
 * 1072632447 (low word 0), for -700 < x < 700; exp(x) elsewhere. Within 4 %
 * of exp. */
float qn_exprf(float x);
/* 1 / (qn_exprf(-x) + 1) computed in double; exact outside (-700, 700). */
float qn_fe_sigmoid_f_f(float x);
/* expf(x - max), then scaled by 1 / sum. */
void qsk_ann_softmax(float *p, int n);
void qsk_ann_softmax3(float *p, int n);
/* The same with qn_exprf. */
void qsk_ann_softmax2(float *p, int n);
/* int32 values in, floats out in the same cells: expf(x s - max s), then
 * normalised. */
void qsk_ann_softmax4(void *p, int n, float scale);
void qsk_ann_relu(float *p, int n);
/* 1 / (1 + expf(-x)), the addition and division in double. */
void qsk_ann_sigmoid(float *p, int n);
void qsk_ann_sigmoid3(float *p, int n);
/* qn_fe_sigmoid_f_f on each value. */
void qsk_ann_sigmoid2(float *p, int n);
void qsk_ann_sigmoid4(float *p, int n);

/* ---- random numbers ---- */
/* rand() / 2^31, in [0, 1), from the process-wide generator. */
float qsk_random_value(void);
/* A private generator with the C library's additive feedback sequence, for
 * modules that need a fixed sequence without touching the process-wide one. */
typedef struct qsk_random_state {
  uint32_t rs[31];
  int rf, rr;
} qsk_random_state;
/* Seeds as srand(seed) would. */
void qsk_random_seed(qsk_random_state *st, unsigned seed);
/* Next value 0 .. 2^31 - 1, as rand() would give after the same seed. */
int qsk_random_next(qsk_random_state *st);
/* qsk_random_next / 2^31, in [0, 1). */
float qsk_random_value_r(qsk_random_state *st);

/* ---- two-layer MLP ---- */
typedef struct qsk_ann_wb {
  qsk_matrix W1; /* input x hidden */
  qsk_matrix W2; /* hidden x output */
  qsk_matrix b1; /* 1 x hidden */
  qsk_matrix b2; /* 1 x output */
} qsk_ann_wb;

void qsk_ann_wb_init(qsk_ann_wb *wb);
/* Frees the matrices present; 0. */
int qsk_ann_wb_clean(qsk_ann_wb *wb);

typedef struct qsk_ann_wbop {
  qsk_ann_wb *wb;    /* not owned */
  qsk_matrix hidden; /* 1 x hidden */
  qsk_matrix out;    /* 1 x output: the posteriors, element 1 first */
} qsk_ann_wbop;

/* Workspace for wb (kept, not owned); null when memory runs out. */
qsk_ann_wbop *qsk_ann_wbop_new(qsk_ann_wb *wb);
void qsk_ann_wbop_delete(qsk_ann_wbop *op);
/* x (1 x input): hidden = fast sigmoid(x W1 + b1), out = softmax2(hidden W2
 * + b2). Sizes are not checked: the loader validates shapes. */
void qsk_ann_wbop_process(qsk_ann_wbop *op, qsk_matrix x);

/* ---- text readers (tokens via qsk_source_read_string) ---- */
/* A word equal to name, a count equal to rows x cols (rows > 0), then the
 * floats row by row, or column by column when transposed. A new matrix
 * (free()), or null. */
qsk_matrix qsk_ann_res_load_matrix(qsk_source *src, qsk_strbuf *buf, int rows, int cols, int transposed,
                                   const char *name, int name_len);
/* Any word, a count n (1 .. 10^7), n floats: a new vector, or null. */
qsk_vector qsk_ann_res_read_vector(qsk_source *src);
/* A word equal to name, a count, the floats: a new vector, or null. */
qsk_vector qsk_ann_res_load_vector(void *unused, qsk_source *src, qsk_strbuf *buf, const char *name, int name_len);
/* rows, cols, then the floats row by row into a new matrix at *out; 0 or an
 * error. The tran form stores the transpose (cols x rows). */
int qsk_ann_res_load_pure_mat(void *unused, qsk_matrix *out, qsk_source *src);
int qsk_ann_res_load_tran_pure_mat(void *unused, qsk_matrix *out, qsk_source *src);

QSK_END_DECLS

#endif /* QSK_ANN_H */
