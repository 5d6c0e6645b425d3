/* Settings of the fMPE transform (section "fmpe" of a front end) and its
 * model: a complete binary tree of Gaussian clusters whose leaves hold the
 * Gaussians, each with one offset vector per context position.
 *
 * Model file: tags written "<NAME>" (letters compared case-insensitively, at
 * most 20 characters) and numbers, text or 32-bit binary with
 * "gausscluster_bin" (tags stay text): NUMCLUSTERS n, NUMLEVELS L,
 * NUMCONTEXTS C, VECSIZE D, then the tree in preorder from the root. Each
 * node: CLUSTER k, MEAN D values, VARIANCE D values, NUMGAUSS g; g = 0 above
 * the last level (left then right subtree follow), g > 0 at it, followed by g
 * Gaussians: GAUSSIAN k, MEAN, VARIANCE, GCONST x, OFFSET k and 2C + 1
 * vectors of D values, VAROFFSET k and 2C + 1 vectors. Every count, size and
 * the tree's shape are checked; a file that does not match fails its load. */
#ifndef QSK_FMPE_CFG_H
#define QSK_FMPE_CFG_H

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_source.h"

QSK_BEGIN_DECLS

struct qsk_fmpe_clusterhierarchy;

typedef struct qsk_fmpe_cfg {
  struct qsk_fmpe_clusterhierarchy *hierarchy; /* loaded model, or null */
  const char *gausscluster_fn;                 /* model file (configuration text) */
  float prob_thresh;                           /* smallest posterior kept, 0 */
  int gausscluster_topn;                       /* leaves scored per frame, 0 */
  unsigned varoffset_use : 1;                  /* read and kept, unused */
  unsigned gausscluster_bin : 1;               /* binary numbers in the model */
} qsk_fmpe_cfg;

/* All zero; 0. */
int qsk_fmpe_cfg_init(qsk_fmpe_cfg *cfg);
/* Deletes the hierarchy; 0. */
int qsk_fmpe_cfg_clean(qsk_fmpe_cfg *cfg);
/* Reads the keys (inherited); 0, or -1 for a negative topn. */
int qsk_fmpe_cfg_update_local(qsk_fmpe_cfg *cfg, qsk_local_cfg *section);
/* Loads gausscluster_fn through loader (null: plain files); 0, or -1 when no
 * file is named or the load fails. */
int qsk_fmpe_cfg_update(qsk_fmpe_cfg *cfg, qsk_source_loader *loader);

/* ---- the model ---- */
/* Loaded model for cfg, or null (logged) when the load fails. */
struct qsk_fmpe_clusterhierarchy *qsk_fmpe_clusterhierarchy_new(qsk_fmpe_cfg *cfg, qsk_source_loader *loader);
/* Load function: reads a whole model from src into the (empty) hierarchy;
 * 0 or -1. */
int qsk_fmpe_clusterhierarchy_load(struct qsk_fmpe_clusterhierarchy *h, qsk_source *src);
/* Builds the complete tree of `levels` levels below the root with zeroed
 * centres; 0, or -1 for sizes out of range. */
int qsk_fmpe_clusterhierarchy_create(struct qsk_fmpe_clusterhierarchy *h, int levels, int contexts, int vecsize);
void qsk_fmpe_clusterhierarchy_delete(struct qsk_fmpe_clusterhierarchy *h);
/* Sizes of a loaded model: VECSIZE, NUMCONTEXTS, Gaussians. */
int qsk_fmpe_clusterhierarchy_vecsize(const struct qsk_fmpe_clusterhierarchy *h);
int qsk_fmpe_clusterhierarchy_ncontext(const struct qsk_fmpe_clusterhierarchy *h);
int qsk_fmpe_clusterhierarchy_ngauss(const struct qsk_fmpe_clusterhierarchy *h);

QSK_END_DECLS

#endif /* QSK_FMPE_CFG_H */
