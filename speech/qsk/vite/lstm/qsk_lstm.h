/* LSTM post-processor of the feature front end: each frame is normalised by
 * the feature transform, cache_size frames are run as one batch through the
 * LSTM layers (peepholes, cell clipping, recurrent projection) and the affine
 * output layer, and each frame leaves with its network output in net_v
 * (log posteriors plus prior offsets, or linear scores).
 *
 * The arithmetic follows the network kind of the configuration: float, Q20,
 * Q12 (int16 products, element-wise steps in float clamped to +-8) or 8-bit
 * (float values, int8/int16 copies for the weight products). Per layer a
 * propagate buffer of cache_size + 2 rows holds the columns g, i, f, o, c, h,
 * m (N each) and r (R); row 0 carries the previous step. The buffers and the
 * recurrent state are this object's own: several front ends may share one
 * configuration. */
#ifndef QSK_LSTM_H
#define QSK_LSTM_H

#include <cstdint>
#include <vector>

#include "qsk/vite/lstm/qsk_lstm_cfg.h"
#include "qsk/vite/parm/qsk_parm.h"

struct qsk_lstm_state {
  std::vector<float> pf;      // B x W: float and 8-bit kinds; the float copy of the Q12 kind
  std::vector<int32_t> p32;   // B x W: Q20
  std::vector<int16_t> p16;   // B x W: Q12
  std::vector<float> savef;   // row T of the last batch
  std::vector<int32_t> save32;
  std::vector<int16_t> save16;
  std::vector<int8_t> rq;     // 8-bit: per row the int8 codes of r (R), m (N)
  std::vector<int8_t> mq;
  std::vector<float> rcopy;   // 8-bit: r(t-1) as quantised for the recurrent product (R)
  std::vector<int16_t> cq;    // 8-bit: per row the int16 codes of c (N)
};

struct qsk_lstm {
  qsk_lstm_cfg *cfg = nullptr;
  qsk_parm *parm = nullptr;
  int width = 0;              // values per row of X
  std::vector<float> X;       // cache_size x width (float, 8-bit)
  std::vector<int32_t> X32;   // Q20
  std::vector<int16_t> X16;   // Q12
  std::vector<int8_t> Xq8;    // 8-bit codes of X
  std::vector<int16_t> Xq16;
  std::vector<float> Y;       // cache_size x classes
  std::vector<int32_t> Y32;
  std::vector<int16_t> Y16;
  std::vector<qsk_lstm_state> states;
  std::vector<qsk_feature *> pending;
  int F = 0;
  double time_ms = 0;
  int first_batch = 1;
};

qsk_lstm *qsk_lstm_new(qsk_lstm_cfg *cfg, qsk_parm *parm);
void qsk_lstm_delete(qsk_lstm *s);
// Pending frames are dropped (given back to the pool), not handed on.
void qsk_lstm_reset(qsk_lstm *s);
void qsk_lstm_feed2(qsk_lstm *s, qsk_feature *f);
void qsk_lstm_flush(qsk_lstm *s);
void qsk_lstm_raise_feature(qsk_lstm *s, qsk_feature *f);

#endif /* QSK_LSTM_H */
