/* Model files of the i-vector extractor: the universal background model
 * (a diagonal GMM) and the total-variability (T) matrices.
 *
 * UBM: "<mixtures>" M and "<dim>" D in either order (other tokens before
 * them skipped), then the blocks "<GCONSTS>" [ M ], "<WEIGHTS>" [ M ],
 * "<MEANS_INVVARS>" [ M rows of D ], "<INV_VARS>" [ M rows of D ] in any
 * order, each tag followed by an opening token, the numbers and a closing
 * token; "</DiagGMM>" ends it. Every block must have come by then.
 * T file: "<fea_dim>" D, "<cols>" R, "<nmixture>" M (any order, other
 * tokens skipped) before "<M>"; M blocks of an opening token, D rows of R
 * numbers and a closing token; "<SigmaInv>", an opening token, M x D
 * numbers, a closing token; optionally "<IvectorOffset>" and one number. */
#ifndef QSK_IVCT_LOAD_H
#define QSK_IVCT_LOAD_H

#include "qsk/core/qsk_source.h"
#include "qsk/vite/math/qsk_matrix.h"

QSK_BEGIN_DECLS

/* Limits on the sizes a model file may announce. */
#define QSK_IVCT_MAX_MIX 4096
#define QSK_IVCT_MAX_DIM 1024
#define QSK_IVCT_MAX_COLS 1024
#define QSK_IVCT_MAX_VALUES (1 << 24) /* M x D x R */

typedef struct qsk_gmm_mix {
  float weight;          /* natural log of the mixture weight */
  float gconst;          /* constant term of the log-likelihood */
  qsk_vector means_invvars; /* D: mean x inverse variance */
  qsk_vector inv_vars;   /* D: inverse variances */
} qsk_gmm_mix;

typedef struct qsk_gmm {
  int nmix;
  int dim;
  qsk_gmm_mix *mix;      /* nmix records */
} qsk_gmm;

typedef struct qsk_tmat {
  float prior_offset;    /* 0 without "<IvectorOffset>" */
  int nmix;              /* M */
  int dim;               /* D */
  int cols;              /* R */
  qsk_matrix *t;         /* M matrices of D x R */
  qsk_vector *sigma_inv; /* M vectors of D */
} qsk_tmat;

/* Text readers (target qsk_gmm / qsk_tmat, empty or cleaned): 0, or -1 for
 * a damaged file (the target is then empty again). */
int qsk_source_read_gmm(void *ubm, qsk_source *src);
int qsk_source_read_tmat(void *t, qsk_source *src);
/* Binary forms: no binary layout exists, so they refuse (-1). */
int qsk_source_read_gmm_bin(void *ubm, qsk_source *src);
int qsk_source_read_tmat_bin(void *t, qsk_source *src);
/* Free what the readers built; the record stays, emptied. */
void qsk_delete_gmm(qsk_gmm *ubm);
void qsk_delete_tmat(qsk_tmat *t);

QSK_END_DECLS

#endif /* QSK_IVCT_LOAD_H */
