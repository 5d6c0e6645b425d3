/* GRU post-processor of the feature front end: each frame is normalised by
 * the feature transform, cache_size frames are run as one batch through the
 * GRU layers (h = z . h(t-1) + (1 - z) . tanh(candidate), r = h P^T) and the
 * affine output layer, and each frame leaves with its network output in
 * net_v (softmax and log, plus prior offsets when loaded).
 *
 * The fixed8 network quantises each layer input to int8 (1/16 steps) and
 * each h row to int8 (1/64 steps) for its 8-bit products; everything else is
 * float. The recurrent state is this object's own: several front ends may
 * share one configuration. */
#ifndef QSK_GRU_H
#define QSK_GRU_H

#include <vector>

#include "qsk/vite/gru/qsk_gru_cfg.h"
#include "qsk/vite/parm/qsk_parm.h"

struct qsk_gru_state {
  int B = 0;                 // cache_size + 1 rows; row 0 carries the previous step
  std::vector<float> z, cand, h; // B x N
  std::vector<float> r;          // B x R
};

struct qsk_gru {
  qsk_gru_cfg *cfg = nullptr;
  qsk_parm *parm = nullptr;
  int width = 0;                 // floats per row of X
  std::vector<float> X;          // cache_size x width
  std::vector<int8_t> Xq;        // X quantised (fixed8)
  std::vector<int8_t> rowq;      // one quantised row
  std::vector<float> Y;          // cache_size x classes
  std::vector<qsk_gru_state> states;
  std::vector<qsk_feature *> pending;
  int F = 0;
  double time_ms = 0;
  int first_batch = 1;
};

qsk_gru *qsk_gru_new(qsk_gru_cfg *cfg, qsk_parm *parm);
void qsk_gru_delete(qsk_gru *g);
void qsk_gru_reset(qsk_gru *g);
void qsk_gru_feed2(qsk_gru *g, qsk_feature *f);
void qsk_gru_flush(qsk_gru *g);
void qsk_gru_raise_feature(qsk_gru *g, qsk_feature *f);
// Front-end post hook form of qsk_gru_feed2 (ud is the post-processor).
void qsk_gru_feed_hook(void *ud, qsk_feature *f);

#endif /* QSK_GRU_H */
