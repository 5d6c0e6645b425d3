/* Configuration of the LSTM post-processor of the feature front end (section
 * "lstm"): stacked LSTM layers with peepholes, cell clipping and a recurrent
 * projection, then an affine output layer. The network file fixes the
 * arithmetic: float (text files, or binary "VER=1.F"), Q20 ("VER=1.I32"),
 * Q12 ("VER=1.I16") or 8-bit ("VER=1.I8": 8-bit weight matrices, 16-bit
 * peepholes and output weights, float biases).
 *
 * The configuration is read-only once loaded: the propagate buffers and the
 * recurrent state live in each running post-processor (qsk_lstm.h), so one
 * configuration may serve several front ends. */
#ifndef QSK_LSTM_CFG_H
#define QSK_LSTM_CFG_H

#include <cstdint>
#include <vector>

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_source.h"

enum { QSK_LSTM_FLOAT = 0, QSK_LSTM_Q20 = 1, QSK_LSTM_Q12 = 2, QSK_LSTM_I8 = 3 };

// One value block of a network file, row-major. Which arrays hold the values
// depends on the block's kind: f (float), i32 (Q20), i16 (Q12 and 16-bit),
// i8 (8-bit). 8-bit and 16-bit blocks carry value = q x scale / multiplier.
struct qsk_lstm_block {
  int rows = 0, cols = 0;
  std::vector<float> f;
  std::vector<int32_t> i32;
  std::vector<int16_t> i16;
  std::vector<int8_t> i8;
  float scale = 1.0f;
  int shift = 0;
  int32_t multiplier = 1;
};

struct qsk_lstm_layer {
  int in = 0, out = 0, cell = 0; // input, projection R, cell N
  qsk_lstm_block wx;             // 4N x in: candidate, input, forget, output gates
  qsk_lstm_block wr;             // 4N x R
  qsk_lstm_block bias;           // 1 x 4N
  qsk_lstm_block pi, pf, po;     // 1 x N peepholes
  qsk_lstm_block wp;             // R x N projection
  int skip_flag = 0;             // 8-bit files: frame skipping applies after this layer
};

struct qsk_lstm_out_layer {
  int in = 0, out = 0;
  qsk_lstm_block w;              // out x in
  qsk_lstm_block b;              // 1 x out
  int softmax = 0;
};

struct qsk_lstm_cfg {
  const char *nnet_fn = nullptr;
  const char *trans_fn = nullptr;
  const char *label_count_fn = nullptr;
  std::vector<float> priors;     // prior offsets, one per class, or empty
  int cache_size = 1;
  int input_dim = 0, input_bytes = 0;
  int classes = 0;
  int max_cell = 0, max_proj = 0;
  float opt_clipping = 50.0f;
  std::vector<float> shift, scale; // the feature transform, as float values
  std::vector<qsk_lstm_layer> layers;
  qsk_lstm_out_layer out;
  int post_scale = 1;
  int trans_kind = QSK_LSTM_FLOAT, net_kind = QSK_LSTM_FLOAT;
  int skip_frame = 0, inner_skip_frame = 0;
  int is_bin = 0, use_linear_output = 0, debug_time_detail = 0;
};

int qsk_lstm_cfg_init(qsk_lstm_cfg *cfg);
int qsk_lstm_cfg_update_local(qsk_lstm_cfg *cfg, qsk_local_cfg *lc);
// Loads the transform, the network and the label counts (null loader: plain
// files); 0, -1 without the network or transform name, or the failing
// reader's code.
int qsk_lstm_cfg_update2(qsk_lstm_cfg *cfg, qsk_source_loader *l);
int qsk_lstm_cfg_update(qsk_lstm_cfg *cfg);
int qsk_lstm_cfg_clean(qsk_lstm_cfg *cfg);
int qsk_lstm_cfg_bytes(qsk_lstm_cfg *cfg);

// Readers (the target is the configuration).
int qsk_lstm_load_nnet_bin(void *cfg, qsk_source *src);
int qsk_lstm_load_trans_bin(void *cfg, qsk_source *src);
int qsk_lstm_load_nnet_text(void *cfg, qsk_source *src);
int qsk_lstm_load_trans_text(void *cfg, qsk_source *src);
int qsk_lstm_load_label_count(void *cfg, qsk_source *src);

#endif /* QSK_LSTM_CFG_H */
