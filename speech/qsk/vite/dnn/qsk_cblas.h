/* 8-bit engine of the DNN stage: int8 weights with one float scale per
 * output, each layer input quantised per row to codes -64 .. 63, integer dot
 * products (16-bit lanes for paired rows, as the device's vector unit sums
 * them), float bias and activations. Files: "DNN_NNET" (VER=x.I8) and
 * "DNN_TRANS" (VER=x.F). */
#ifndef QSK_CBLAS_H
#define QSK_CBLAS_H

#include <cstdint>
#include <vector>

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_source.h"
#include "qsk/vite/dnn/qsk_dnn_batch.h"

struct qsk_cblas_layer {
  int kind = 0;
  int in = 0, out = 0;
  std::vector<float> scale;  // per output; weight value = q x scale[o] / 64
  std::vector<int8_t> w;     // out x in, row o = weights of output o
  std::vector<float> bias;
};

struct qsk_cblas_cfg {
  const char *net_fn = nullptr;
  const char *trans_fn = nullptr;
  int cache_size = 1;
  int first_out = 0, second_dim = 0, max_out = 0, max_in = 0, first_out_bytes = 0;
  std::vector<float> shift, scale; // the input transform
  std::vector<qsk_cblas_layer> layers;
  int data_type = 0; // 2 (8-bit) is the only width served
  int is_bin = 0;
};

struct qsk_cblas {
  qsk_cblas_cfg *cfg = nullptr;
  qsk_dnn *dnn = nullptr;
  int width = 0;              // floats per row of the shared buffer
  std::vector<float> input;   // cache_size x width: input rows, then each layer's output in place
  std::vector<int8_t> quant;  // cache_size x max_in codes
  std::vector<float> qscale;  // per row
  qsk_dnn_batch batch;
};

int qsk_cblas_cfg_init(qsk_cblas_cfg *cfg);
int qsk_cblas_cfg_clean(qsk_cblas_cfg *cfg);
int qsk_cblas_cfg_update_local(qsk_cblas_cfg *cfg, qsk_local_cfg *lc);
int qsk_cblas_cfg_update2(qsk_cblas_cfg *cfg, qsk_source_loader *l);
int qsk_cblas_cfg_update(qsk_cblas_cfg *cfg);
int qsk_cblas_cfg_in_rows(const qsk_cblas_cfg *cfg);
int qsk_cblas_cfg_in_cols(const qsk_cblas_cfg *cfg);
int qsk_cblas_cfg_out_cols(const qsk_cblas_cfg *cfg);
int qsk_cblas_cfg_bytes(const qsk_cblas_cfg *cfg);
int qsk_cblas_cfg_load_net(void *cfg, qsk_source *src);
int qsk_cblas_cfg_load_trans(void *cfg, qsk_source *src);

qsk_cblas *qsk_cblas_new(qsk_cblas_cfg *cfg, qsk_dnn *dnn);
void qsk_cblas_delete(qsk_cblas *c);
void qsk_cblas_reset(qsk_cblas *c);
void qsk_cblas_process_layer(qsk_cblas *c, qsk_feature **window, int n, qsk_feature *centre);
void qsk_cblas_flush_layer(qsk_cblas *c);
void qsk_cblas_flush_end(qsk_cblas *c);

// ---- kernels ----
void cblas_trans_process(float *values, int rows, int cols, const float *scale, const float *shift);
// Quantises rows x cols floats (row stride src_stride) into codes -64 .. 63
// (row stride dst_stride), one scale 64 / max|x| per row.
void cblas_floatto8bit(int8_t *dst, int dst_stride, const float *src, int src_stride, int rows, int cols,
                       float *scales);
// out (rows x O, stride O) = dequantised integer products of quant with the
// layer's weights.
void qsk_cblas_layer_product(const qsk_cblas_layer *layer, const int8_t *quant, int qstride, const float *qscale,
                             int rows, float *out);
void cblas_sigmoid(float *values, int n);
void cblas_softmax(float *values, int rows, int cols);
void cblas_relu(float *values, int n);

#endif /* QSK_CBLAS_H */
