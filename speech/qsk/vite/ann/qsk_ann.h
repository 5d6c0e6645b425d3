/* Small MLP toolkit of the speech library: activation functions shared by
 * every network (softmax and sigmoid variants, ReLU, a fast exponential), a
 * uniform random number for dithering, the weights and forward pass of a
 * two-layer MLP, readers of its text weight files, and the configuration
 * with its resource set of a three-network MLP (left, right and merging
 * networks with normalisers, a PCA matrix and an HLDA matrix).
 *
 * Activations work in place on n values and never allocate. Text readers
 * check every count against the data that follows: numbers are staged as
 * they arrive, so a count larger than the file fails without allocating its
 * size, and a failed read leaves nothing allocated. */
#ifndef QSK_ANN_H
#define QSK_ANN_H

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_source.h"
#include "qsk/vite/math/qsk_matrix.h"
#include "qsk/vite/parm/qsk_parm_cfg.h"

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

/* ---- three-network MLP: resources ---- */
struct qsk_ann_cfg;

/* Input normaliser: a mean and a variance matrix of the same shape. */
typedef struct qsk_ann_normal {
  qsk_matrix mean;
  qsk_matrix var;
} qsk_ann_normal;

/* Frees both matrices; 0. */
int qsk_ann_normal_clean(qsk_ann_normal *n);

typedef struct qsk_ann_res {
  struct qsk_ann_cfg *cfg; /* not owned */
  qsk_ann_normal left_normal, right_normal, merge_normal;
  qsk_ann_wb left_wb, right_wb, merge_wb;
  qsk_matrix pca;  /* as stored */
  qsk_matrix hlda; /* the transpose of the stored matrix */
} qsk_ann_res;

/* Clears res and loads, through loader (null: plain files), the named files
 * of cfg in this order: left, right and merge normalisers, left, right and
 * merge weights, the PCA matrix, and the HLDA matrix when use_hlda is on. A
 * file name that is not set is skipped. 0, or the first failing load's error
 * (logged with the file name); after a failure res holds nothing. */
int qsk_ann_res_init(qsk_ann_res *res, struct qsk_ann_cfg *cfg, qsk_source_loader *loader);
/* Frees everything loaded and clears res (cfg kept); 0. */
int qsk_ann_res_clean(qsk_ann_res *res);
/* Cleans res and frees the record itself (malloc/calloc memory). */
void qsk_ann_res_delete(qsk_ann_res *res);

/* Readers of the resource files. Each fills its target only when every
 * matrix was read (targets are overwritten, not freed), else returns -1 and
 * leaves the target as it was. Sizes come from cfg. */
/* Two "vec" matrices normal_rows x normal_cols, stored column by column:
 * mean, then variance. */
int qsk_ann_res_load_normal(struct qsk_ann_cfg *cfg, qsk_ann_normal *n, qsk_source *src, qsk_strbuf *buf);
/* Two "vec" matrices 1 x (2 out_cols): mean, then variance. */
int qsk_ann_res_load_merge_normal(struct qsk_ann_cfg *cfg, qsk_ann_normal *n, qsk_source *src, qsk_strbuf *buf);
/* "weigvec" hide_rows x hide_cols, "weigvec" out_rows x out_cols, "biasvec"
 * 1 x hide_cols, "biasvec" 1 x out_cols, each stored column by column. */
int qsk_ann_res_load_wb(struct qsk_ann_cfg *cfg, qsk_ann_wb *wb, qsk_source *src, qsk_strbuf *buf);
/* The same with merge_rows x merge_cols and 1 x merge_cols for the first
 * layer. */
int qsk_ann_res_load_merge_wb(struct qsk_ann_cfg *cfg, qsk_ann_wb *wb, qsk_source *src, qsk_strbuf *buf);

/* One resource file to load: the loader hands its source to
 * qsk_ann_res_loader_load, which calls reader(cfg, target, src, buf). */
typedef int (*qsk_ann_res_reader_f)(struct qsk_ann_cfg *cfg, void *target, qsk_source *src, qsk_strbuf *buf);
typedef struct qsk_ann_res_entry {
  struct qsk_ann_cfg *cfg;
  void *target;
  qsk_ann_res_reader_f reader;
  qsk_strbuf *buf; /* work buffer for the tokens */
} qsk_ann_res_entry;
/* qsk_source_load_f adapter; entry is a qsk_ann_res_entry. The reader's result. */
int qsk_ann_res_loader_load(void *entry, qsk_source *src);

/* ---- three-network MLP: configuration ---- */
typedef struct qsk_ann_cfg {
  /* file names (configuration text, not copied), or null */
  const char *hlda_fn, *pca_fn;
  const char *left_normal_fn, *right_normal_fn, *merge_normal_fn;
  const char *left_wb_fn, *right_wb_fn, *merge_wb_fn;
  int normal_rows, normal_cols; /* 6, 13 */
  int hide_rows, hide_cols;     /* 78, 400 */
  int out_rows, out_cols;       /* 400, 138 */
  int win;                      /* 7 */
  int reduce_row;               /* 6 */
  int merge_cols, merge_rows;   /* 400, 276 */
  int align;                    /* 8 */
  unsigned use_hlda : 1;        /* 1 */
  qsk_parm_cfg ann_parm;        /* section "ann_parm" */
  qsk_parm_cfg phn_parm;        /* section "phn_parm" */
  qsk_ann_res res;
} qsk_ann_cfg;

/* Zeroes cfg, sets the defaults and initialises both front ends; 0. */
int qsk_ann_cfg_init(qsk_ann_cfg *cfg);
/* Reads the keys of section (texts stay the section's), then the
 * sub-sections "ann_parm" and "phn_parm" (absent: defaults kept) into the
 * two front ends. 0, or the first front-end reader's error ("phn_parm" is
 * then not read). */
int qsk_ann_cfg_update_local(qsk_ann_cfg *cfg, qsk_local_cfg *section);
/* Updates both front ends through loader (null: plain files), then loads
 * the resource (qsk_ann_res_init, replacing a previous one). 0 or the first
 * error. */
int qsk_ann_cfg_update(qsk_ann_cfg *cfg, qsk_source_loader *loader);
/* The same with plain files. */
int qsk_ann_cfg_update2(qsk_ann_cfg *cfg);
/* Frees the resource and the data of both front ends; 0. */
int qsk_ann_cfg_clean(qsk_ann_cfg *cfg);
/* Prints the file names, the sizes and both front ends to stdout. */
void qsk_ann_cfg_print(qsk_ann_cfg *cfg);
/* Preset: files under "./res/", the default sizes, an MFCC_0 "ann_parm" and
 * a PLP_0_D_A_T "phn_parm" front end (30 ms window, 20 ms step). */
void qsk_ann_cfg_set_example(qsk_ann_cfg *cfg);

QSK_END_DECLS

#endif /* QSK_ANN_H */
