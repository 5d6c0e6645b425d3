/* Float engine of the DNN stage: a feed-forward network in single-precision
 * float, read from the float network and transform files (text, or binary
 * with little-endian values), computed over batches of cache_size rows. */
#ifndef QSK_BLAS_H
#define QSK_BLAS_H

#include <vector>

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_source.h"
#include "qsk/vite/dnn/qsk_dnn_batch.h"

struct qsk_blas_layer {
  int kind = 0;           // qsk_dnn_post_type
  int in = 0, out = 0;    // I inputs, O outputs
  std::vector<float> w;   // input-major: w[i x O + o] = weight from input i to output o
  std::vector<float> bias;
};

struct qsk_blas_cfg {
  const char *net_fn = nullptr;
  const char *trans_fn = nullptr;
  int align = 4096; // a hint only: buffers are aligned for the host's vector unit
  int cache_size = 1;
  int in_size = 0, max_out = 0, max_in = 0, in_bytes = 0;
  std::vector<float> trans_bias, trans_window; // shift and scale of each input element
  std::vector<qsk_blas_layer> layers;
  int is_bin = 0;
};

struct qsk_blas {
  qsk_blas_cfg *cfg = nullptr;
  qsk_dnn *dnn = nullptr;
  std::vector<float> input;       // cache_size x in_size
  std::vector<float> out_a, out_b; // cache_size x max_out each
  qsk_dnn_batch batch;
  int row_count = 0;              // rows computed since the last reset
};

int qsk_blas_cfg_init(qsk_blas_cfg *cfg);
int qsk_blas_cfg_clean(qsk_blas_cfg *cfg);
int qsk_blas_cfg_update_local(qsk_blas_cfg *cfg, qsk_local_cfg *lc);
// Loads the transform, then the network; 0, -1 without both file names, or
// the loader's error.
int qsk_blas_cfg_update2(qsk_blas_cfg *cfg, qsk_source_loader *l);
int qsk_blas_cfg_update(qsk_blas_cfg *cfg);
int qsk_blas_cfg_in_rows(const qsk_blas_cfg *cfg);
int qsk_blas_cfg_in_cols(const qsk_blas_cfg *cfg);
int qsk_blas_cfg_out_cols(const qsk_blas_cfg *cfg);
int qsk_blas_cfg_bytes(const qsk_blas_cfg *cfg);
// Source readers (the target is the configuration).
int qsk_blas_cfg_load_net(void *cfg, qsk_source *src);
int qsk_blas_cfg_load_trans(void *cfg, qsk_source *src);

qsk_blas *qsk_blas_new(qsk_blas_cfg *cfg, qsk_dnn *dnn);
void qsk_blas_delete(qsk_blas *b);
void qsk_blas_reset(qsk_blas *b);
void qsk_blas_process_layer(qsk_blas *b, qsk_feature **window, int n, qsk_feature *centre);
void qsk_blas_flush_layer(qsk_blas *b);
void qsk_blas_flush_end(qsk_blas *b);
// Computes the first n rows of the batch (transform, skipping, layers) and
// hands the batch back.
void qsk_blas_process_layer3(qsk_blas *b, int n);

#endif /* QSK_BLAS_H */
