/* Model of the i-vector extractor: the UBM and the per-mixture T matrices
 * with their inverse variances and the prior offset, read from the items
 * that the "ivector" section names ("ubm_fn", "t_fn"). "use_norm" makes the
 * extractor length-normalise every i-vector. */
#ifndef QSK_IVCT_CFG_H
#define QSK_IVCT_CFG_H

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/vprint/ivector/qsk_ivct_load.h"

QSK_BEGIN_DECLS

typedef struct qsk_ivct {
  const char *ubm_fn;    /* configuration text */
  const char *t_fn;
  float prior_offset;
  int nmix;              /* M */
  qsk_gmm ubm;           /* M mixtures of D */
  qsk_matrix *t;         /* M matrices of D x R (owned) */
  qsk_vector *sigma_inv; /* M vectors of D (owned) */
  int dim;               /* D */
  int cols;              /* R */
  unsigned use_norm : 1, use_stream_bin : 1, use_mat_bin : 1;
} qsk_ivct;

int qsk_ivct_init(qsk_ivct *model);
int qsk_ivct_clean(qsk_ivct *model);
/* Keys "ubm_fn", "t_fn", "use_stream_bin", "use_mat_bin", "use_norm"; 0. */
int qsk_ivct_update_local(qsk_ivct *model, qsk_local_cfg *lc);
/* Reads the UBM and the T file (null loader: plain files) and checks that
 * they agree on M and D; 0, or -1 / the reader's error. */
int qsk_ivct_update2(qsk_ivct *model, qsk_source_loader *loader);
int qsk_ivct_update(qsk_ivct *model);

QSK_END_DECLS

#endif /* QSK_IVCT_CFG_H */
