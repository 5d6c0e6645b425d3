/* fMPE transform of a front end: for each frame the Gaussians of the best
 * `gausscluster_topn` leaves of the model's cluster tree give posteriors;
 * each frame's posteriors are spread to the frames around it in widening
 * context buckets (bucket k covers distances 2 + ... + k < d <= 2 + ... +
 * (k + 1) and weighs 1 / (k + 1)); the frame's vector then loses the
 * posterior-weighted offsets of its own and its context's Gaussians. A frame
 * is delivered when span = C (C + 3) / 2 more frames have arrived, or at the
 * end of input with the context it has. The working vector is the frame's
 * hlda_v with HLDA, else its fmpe_v (a copy of v). Per-frame records are
 * reused, so steady feeding allocates nothing. */
#ifndef QSK_FMPE_H
#define QSK_FMPE_H

#include "qsk/vite/parm/post/fmpe/qsk_fmpe_cfg.h"

struct qsk_parm;
struct qsk_feature;
struct qsk_fmpe;
struct qsk_fmpe_topclusters;
struct qsk_fmpe_feapos;

/* ---- scorer: the best leaves of the tree for one vector ---- */
qsk_fmpe_topclusters *qsk_fmpe_topclusters_new(int topn, int dim);
void qsk_fmpe_topclusters_delete(qsk_fmpe_topclusters *t);
/* Starts a search for vector (dim values from cell 1). */
void qsk_fmpe_topclusters_set(qsk_fmpe_topclusters *t, const float *vector, int dim);
/* Nearest-child search from node until topn leaves are taken; scores every
 * entry of each taken leaf and accumulates the log-sum. */
void qsk_fmpe_topclusters_get(qsk_fmpe_topclusters *t, int topn, const struct qsk_fmpe_cluster *node);
/* Log of the summed likelihoods of the last search (-1e10 when empty). */
double qsk_fmpe_topclusters_total(const qsk_fmpe_topclusters *t);

/* ---- the transform ---- */
/* Transform for a loaded configuration and its front end; null when memory
 * runs out or the configuration has no model. */
qsk_fmpe *qsk_fmpe_new(qsk_fmpe_cfg *cfg, struct qsk_parm *parm);
void qsk_fmpe_delete(qsk_fmpe *f);
/* Drops every held frame and posterior. */
void qsk_fmpe_reset(qsk_fmpe *f);
/* Takes one frame (one use held until it is delivered). */
void qsk_fmpe_feed(qsk_fmpe *f, struct qsk_feature *frame);
/* End of input: finishes every held frame, oldest first. */
void qsk_fmpe_flush(qsk_fmpe *f);
/* Held frames and posteriors. */
void qsk_fmpe_print(qsk_fmpe *f);
/* Prints the posteriors of a list: position and posterior each. */
void qsk_fmpe_feapos_print_list(const qsk_fmpe_feapos *list, int count);

#endif /* QSK_FMPE_H */
