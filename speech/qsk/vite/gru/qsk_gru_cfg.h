/* Configuration of the GRU post-processor of the feature front end (section
 * "gru"): a stack of gated recurrent layers with one update gate and a
 * projection, then an affine output layer. Text files give the float network,
 * binary files ("GRU_NNET", "GRU_TRANS") the fixed8 network: 8-bit weight
 * matrices (value = q x scale / 2^shift), float biases and output layer.
 *
 * The configuration is read-only once loaded: the recurrent state and the
 * working buffers live in each running post-processor (qsk_gru.h), so one
 * configuration may serve several front ends. */
#ifndef QSK_GRU_CFG_H
#define QSK_GRU_CFG_H

#include <cstdint>
#include <vector>

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_source.h"

struct qsk_gru_matrix {
  int rows = 0, cols = 0;
  std::vector<float> f;   // float values (float network)
  std::vector<int8_t> q;  // codes (fixed8 network)
  float scale = 1.0f;
  int shift = 0;
  double multiplier = 1.0; // 2^shift
};

struct qsk_gru_layer {
  int in = 0, out = 0, cell = 0; // I, R, N
  qsk_gru_matrix wz, wh;         // N x I
  qsk_gru_matrix uz, uh;         // N x R
  std::vector<float> bz, bh;     // N
  qsk_gru_matrix proj;           // R x N
  int skip_flag = 0;
};

struct qsk_gru_cfg {
  const char *nnet_fn = nullptr;
  const char *trans_fn = nullptr;
  const char *label_count_fn = nullptr;
  int cache_size = 1;
  int input_dim = 0;
  int classes = 0;
  std::vector<float> scale, shift; // the feature transform
  std::vector<qsk_gru_layer> layers;
  std::vector<float> out_w;        // K x I
  std::vector<float> out_b;        // K
  int out_in = 0;
  int softmax = 0;
  std::vector<float> priors;       // one per class, or empty
  int skip_frame = 0;
  int inner_skip_frame = 0;
  int is_bin = 0, use_linear_output = 0;
};

int qsk_gru_cfg_init(qsk_gru_cfg *cfg);
int qsk_gru_cfg_update_local(qsk_gru_cfg *cfg, qsk_local_cfg *lc);
// Loads the transform, the network and the label counts; 0, -1 without the
// network or transform name, or the failing reader's code.
int qsk_gru_cfg_update2(qsk_gru_cfg *cfg, qsk_source_loader *l);
int qsk_gru_cfg_update(qsk_gru_cfg *cfg);
int qsk_gru_cfg_clean(qsk_gru_cfg *cfg);

// Readers (the target is the configuration).
int qsk_gru_fixed8_load_nnet(void *cfg, qsk_source *src);
int qsk_gru_load_trans_bin(void *cfg, qsk_source *src);
int qsk_gru_base_load_nnet(void *cfg, qsk_source *src);
int qsk_gru_base_load_trans(void *cfg, qsk_source *src);
int qsk_gru_load_label_count(void *cfg, qsk_source *src);

#endif /* QSK_GRU_CFG_H */
