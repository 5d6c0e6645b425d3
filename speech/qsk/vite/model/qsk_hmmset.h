/* HMM sets: continuous-density hidden Markov models in HTK's sense (entry
 * and exit states without output, emitting states with streams of diagonal
 * Gaussian mixtures, log transition matrices, shared structures as macros),
 * the pool of interned names that several sets share, and the output
 * log-likelihood of a state for one feature frame.
 *
 * A set is filled by the definition loader (qsk_hmmset_load.h), numbered at
 * the end of a model text, and afterwards only read. Every structure of a
 * set lives in the set's own heap and dies with it; the label pool belongs
 * to its creator and must outlive the sets that use it.
 *
 * Log-domain values follow HTK: QSK_LZERO is log 0, values below QSK_LSMALL
 * count as zero, and log sums drop a term more than ln(1e10) below the
 * larger one. */
#ifndef QSK_HMMSET_H
#define QSK_HMMSET_H

#include "qsk/core/qsk_larray.h"
#include "qsk/core/qsk_str_hash.h"
#include "qsk/vite/math/qsk_matrix.h"

QSK_BEGIN_DECLS

#define QSK_LZERO (-1.0e10)
#define QSK_LSMALL (-0.5e10)
#define QSK_MIN_LOG_EXP (-23.025850929940457)

/* ---- label pool ---- */
typedef struct qsk_label_entry {
  qsk_str_hash_node node; /* the table link; its key points at name.data */
  qsk_string name;        /* copy in the pool's heap */
  int value;
} qsk_label_entry;

typedef struct qsk_label {
  qsk_str_hash *hash;
  qsk_heap *heap; /* 4096-byte blocks: entries and names */
} qsk_label;

qsk_label *qsk_label_new(int nslot);
int qsk_label_init(qsk_label *l, int nslot);
int qsk_label_clean(qsk_label *l);
int qsk_label_delete(qsk_label *l);
void qsk_label_reset(qsk_label *l);
int qsk_label_bytes(qsk_label *l);
/* The entry of the name; when absent and insert is non-zero a new entry with
 * a heap copy of the name and value 0; else null. */
qsk_label_entry *qsk_label_find(qsk_label *l, const char *name, int len, int insert);
qsk_string *qsk_label_find2(qsk_label *l, const char *name, int len, int insert);
/* As qsk_label_find; a new entry takes value (an existing one is unchanged). */
qsk_label_entry *qsk_label_find_value(qsk_label *l, const char *name, int len, int insert, int value);

/* ---- set records ---- */
/* Fixed-point settings: with fixed set, Gaussians are turned into integers
 * as they are loaded. Nothing in the system creates one. */
typedef struct qsk_hmm_fix {
  int fixed;
  float precision_scale;
  float mean_scale;
} qsk_hmm_fix;

/* Integer observation of the fixed variants: n values, 0-based. */
typedef struct qsk_int_obs {
  const int32_t *v;
  intptr_t reserved;
  intptr_t n;
} qsk_int_obs;

/* One diagonal Gaussian. After loading, var holds -0.5/sigma^2 and gconst
 * -0.5 x HTK's gconst (QSK_LZERO x -0.5 when none was read). */
typedef struct qsk_mixpdf {
  qsk_svector mean;
  qsk_svector var;
  float gconst;
  int used;
  int index; /* 1-based creation count */
} qsk_mixpdf;

typedef struct qsk_mixture {
  float weight; /* natural log of the weight as read */
  qsk_mixpdf *pdf;
} qsk_mixture;

typedef struct qsk_stream {
  int nmix;
  qsk_mixture *mix; /* in reading order */
} qsk_stream;

typedef struct qsk_state {
  qsk_string *name;     /* macro name of a shared state, else null */
  qsk_stream *streams;  /* S records */
  qsk_svector weights;  /* S stream weights */
  int used;
  int index; /* -1 until numbered, then 1.. */
} qsk_state;

typedef struct qsk_hmm {
  qsk_string *name;
  qsk_state **states;  /* usable with indexes 2..N-1; null until defined */
  qsk_smatrix trans;   /* N x N natural logs */
  int index;           /* 0-based creation position */
  short nstate;        /* N, with entry and exit states; 0 until defined */
} qsk_hmm;

typedef struct qsk_macro {
  char type;          /* HTK macro letter */
  qsk_string *name;   /* the label pool's copy */
  void *data;         /* the shared structure */
} qsk_macro;

/* Input transform (~j) and its linear transform (~f). */
typedef struct qsk_linxform {
  int vec_size;
  int used;
  float det;                /* log determinant, 0 when absent */
  qsk_int_vector block_size;
  qsk_smatrix *xform;       /* block matrices 1..count (index 0 unused) */
  qsk_svector bias;         /* always null */
  qsk_svector vfloor;       /* reciprocals, or null */
} qsk_linxform;

typedef struct qsk_inputxform {
  qsk_string *mask;
  qsk_linxform *xform;
  int used;
  short pkind;
  qsk_u8 flags; /* bit 0: pre-qualified */
} qsk_inputxform;

/* Predecessor range of one target state (qsk_hmmset_set_seindex). */
typedef struct qsk_seindex {
  short start;
  short end;
} qsk_seindex;

#define QSK_HMMSET_LIST_FIRST 0x1u
#define QSK_HMMSET_FROZEN 0x2u
#define QSK_HMMSET_MMF_LE 0x8u

typedef struct qsk_hmmset {
  qsk_hmm_fix *fix;       /* null in every use the system makes */
  double min_log_exp;
  qsk_str_hash *hmm_hash; /* logical and physical names -> qsk_hmm */
  qsk_str_hash *macro_hash;
  qsk_heap *heap;         /* owns every structure of the set */
  qsk_label *labels;      /* shared, not owned */
  qsk_larray *hmm_list;   /* qsk_hmm pointers in creation order */
  qsk_inputxform *xform;  /* last input transform read, or null */
  short swidth[5];        /* [0] streams S (1..4), [1..S] widths */
  int dur_kind;           /* 0 NULLD .. 4 GEND */
  int cov_kind;           /* 0 DIAGC .. 4 LLTC */
  short pkind;
  short vec_size;
  int nhmm;
  int nmixpdf;
  int nstate;             /* numbered emitting states */
  int max_state;
  qsk_seindex **seindex;  /* per HMM: [j] for targets 2..N, or null */
  unsigned flags;         /* QSK_HMMSET_* */
} qsk_hmmset;

/* ---- life cycle and construction ---- */
qsk_hmmset *qsk_hmmset_new(qsk_label *labels);
qsk_hmmset *qsk_hmmset_new2(qsk_label *labels, int nslot);
int qsk_hmmset_init(qsk_hmmset *set, qsk_label *labels, int nslot);
int qsk_hmmset_clean(qsk_hmmset *set);
int qsk_hmmset_delete(qsk_hmmset *set);
int qsk_hmmset_bytes(qsk_hmmset *set);
/* Flag bit 0 (list first) = type & 1. */
void qsk_hmmset_set_hmm_load_type(qsk_hmmset *set, int type);
qsk_mixpdf *qsk_hmmset_new_mixpdf(qsk_hmmset *set);
qsk_state *qsk_hmmset_new_state(qsk_hmmset *set);
qsk_stream *qsk_hmmset_new_streams(qsk_hmmset *set, int n);
qsk_mixture *qsk_hmmset_new_mixtures(qsk_hmmset *set, int n);
/* The label pool's copy of the name (entered when absent). */
qsk_string *qsk_hmmset_find_name(qsk_hmmset *set, const char *name, int len);
/* New HMM on the HMM list, not entered in the HMM table. */
qsk_hmm *qsk_hmmset_new_hmm(qsk_hmmset *set, const char *name, int len);
/* Maps a logical name to a physical HMM (created when absent); a logical
 * name already known keeps its first mapping; 0, -1 when out of memory. */
int qsk_hmmset_add_hmm(qsk_hmmset *set, const char *logical, int llen, const char *physical, int plen);
/* A new HMM entered under its own name, without a check for an existing one. */
int qsk_hmmset_add_hmm2(qsk_hmmset *set, const char *name, int len);
qsk_hmm *qsk_hmmset_find_hmm(qsk_hmmset *set, const char *name, int len);

/* ---- macros ---- */
int qsk_hmmset_add_macro(qsk_hmmset *set, char type, const char *name, int len, void *data);
int qsk_hmmset_add_macro2(qsk_hmmset *set, char type, const char *name, int len, void *data, qsk_macro **out);
qsk_macro *qsk_hmmset_find_macro(qsk_hmmset *set, char type, const char *name, int len);
qsk_macro *qsk_hmmset_find_macro2(qsk_hmmset *set, char type, const char *name, int len);
void *qsk_hmmset_find_macro_hook(qsk_hmmset *set, char type, const char *name, int len);
int qsk_macro_cmp(const qsk_macro *a, const qsk_macro *b);

/* ---- numbering and matrices ---- */
/* State numbering then the start/end table; 0, -1 when out of memory. */
int qsk_hmmset_update(qsk_hmmset *set);
int qsk_hmmset_set_state_index(qsk_hmmset *set);
int qsk_hmmset_set_seindex(qsk_hmmset *set);
int qsk_hmmset_transpose_trans_matrix(qsk_hmmset *set);
int qsk_hmmset_transpose_trans_matrix2(qsk_hmmset *set, float scale);
qsk_stream *qsk_stream_dup(const qsk_stream *s, qsk_heap *heap);

/* ---- likelihoods ---- */
double qsk_log_add(double x, double y, double min_log_exp);
/* obs is a qsk_vector; its length n bounds the sum, so every Gaussian must
 * have at least n elements (the loader makes them the set's vector size). */
float qsk_mixpdf_calc_dia_prob(const qsk_mixpdf *g, const float *obs);
float qsk_mixpdf_calc_dia_prob1(const qsk_mixpdf *g, const float *obs);
float qsk_mixpdf_calc_dia_prob_fix(const qsk_mixpdf *g, const qsk_int_obs *obs, float scale);
double qsk_hmmset_calc_prob(const qsk_hmmset *set, const qsk_state *s, const float *obs);
double qsk_hmmset_calc_prob_fix(const qsk_hmmset *set, const qsk_state *s, const qsk_int_obs *obs, float scale);
/* Precision and constant times -0.5, then the fixed-point conversion when
 * the set's settings ask for it. */
void qsk_mixpdf_post_process(qsk_hmmset *set, qsk_mixpdf *g);

/* ---- printers (standard output) ---- */
void qsk_hmm_print(const qsk_hmm *hmm);
void qsk_hmmset_print(qsk_hmmset *set);
int qsk_hmmlist_print_hmm(void *user, qsk_str_hash_node *node);
int qsk_hmmlist_print_macro(void *user, qsk_str_hash_node *node);
void qsk_macro_print(const qsk_macro *m);
void qsk_inputxform_print(const qsk_inputxform *x);

QSK_END_DECLS

#endif /* QSK_HMMSET_H */
