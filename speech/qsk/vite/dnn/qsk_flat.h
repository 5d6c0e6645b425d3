/* Flat engine of the DNN stage (the default one): a feed-forward network
 * computed in float, or with use_fix_float in fixed point with 8-, 16- or
 * 32-bit weight codes, 32-bit activation codes (value = code / max_b) and
 * float activation functions. Reads the float network file (as the float
 * engine) or the binary fixed network file, and the float transform file. */
#ifndef QSK_FLAT_H
#define QSK_FLAT_H

#include <cstdint>
#include <vector>

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_source.h"
#include "qsk/vite/dnn/qsk_dnn_batch.h"

// Fixed-point weights of one layer: codes of data_type's width, held
// input-major (row k = weights from input k) or output-major.
struct qsk_dnn_fix_layer {
  int data_type = 0;      // 0 int8, 1 int16, 2 int32
  bool out_major = false;
  std::vector<int8_t> w8;
  std::vector<int16_t> w16;
  std::vector<int32_t> w32;
  bool has_bias = false;
  std::vector<int32_t> bias; // round(b x scale x max_b)
  float scale = 1.0f;        // weight value = code / scale
  int32_t weight(int k, int o, int in, int out) const;
};

struct qsk_dnn_layer {
  int in = 0, out = 0;
  std::vector<float> w;    // float weights, input-major (in x out); empty for a fixed layer from a fixed file
  bool has_bias = false;
  std::vector<float> bias;
  qsk_dnn_fix_layer fix;
  int is_fix = 0;
  int index = 0;
  int kind = 0;
};

struct qsk_flat_cfg {
  const char *net_fn = nullptr;
  const char *trans_fn = nullptr;
  std::vector<float> trans_bias, trans_window;
  std::vector<qsk_dnn_layer> layers;
  int cache_size = 10;
  int nx = 4;
  float max_w = 127.0f;
  float max_b = 255.0f;
  float min_avg_scale = 0.0f;
  int data_type = 0;
  int is_bin = 0, use_fix_float = 0, use_fix_res = 0, use_part = 0, use_lazy_out = 0;
  int use_transpose = 1, use_fix_trans_matrix = 0, use_layer0_fix_float = 0;
};

struct qsk_flat {
  qsk_flat_cfg *cfg = nullptr;
  qsk_dnn *dnn = nullptr;
  int in_cols = 0;
  std::vector<float> input;                 // cache_size x in_cols
  std::vector<std::vector<float>> outputs;  // float path: one per layer, cache_size x out
  std::vector<float> layer0_out;            // fixed path with a float first layer
  std::vector<int32_t> work_a, work_b;      // fixed path: cache_size x work_cols
  int work_cols = 0;
  std::vector<float> scratch;               // fixed softmax: one row
  std::vector<float> fix_out;               // fixed path: the float outputs handed back
  qsk_dnn_batch batch;
  float out_scale = 0.0f;
};

int qsk_flat_cfg_init(qsk_flat_cfg *cfg);
int qsk_flat_cfg_clean(qsk_flat_cfg *cfg);
int qsk_flat_cfg_update_local(qsk_flat_cfg *cfg, qsk_local_cfg *lc);
int qsk_flat_cfg_update2(qsk_flat_cfg *cfg, qsk_source_loader *l);
int qsk_flat_cfg_update(qsk_flat_cfg *cfg);
int qsk_flat_cfg_in_cols(const qsk_flat_cfg *cfg);
int qsk_flat_cfg_out_cols(const qsk_flat_cfg *cfg);
int qsk_flat_cfg_load_net(void *cfg, qsk_source *src);
int qsk_flat_cfg_load_fix_net(void *cfg, qsk_source *src);
int qsk_flat_cfg_load_trans(void *cfg, qsk_source *src);
// Quantises a float layer's weights and bias; false when memory runs out.
bool qsk_dnn_fix_layer_new(const qsk_flat_cfg *cfg, qsk_dnn_layer *layer, int data_type, float max_w, float max_b);

qsk_flat *qsk_flat_new(qsk_flat_cfg *cfg, qsk_dnn *dnn);
void qsk_flat_delete(qsk_flat *f);
void qsk_flat_reset(qsk_flat *f);
void qsk_flat_process_layer(qsk_flat *f, qsk_feature **window, int n, qsk_feature *centre);
void qsk_flat_process_matrix(qsk_flat *f, int rows);
void qsk_flat_flush(qsk_flat *f);
void qsk_flat_flush_end(qsk_flat *f);
// Per-output value of a frame handed back with the hidden codes
// (use_lazy_out): the affine output `index` (from 1) of the last layer.
float qsk_flat_get_dnn_value(qsk_flat *f, const qsk_feature *frame, int index);

// ---- paths and kernels ----
void qsk_flat_process_layer_matrix(qsk_flat *f, int rows);
void qsk_flat_process_fixpoint(qsk_flat *f, int rows);
void qsk_flat_trans_process(qsk_flat *f, int rows);
// One float layer over rows of x (stride l.in) into out (rows x l.out), its
// activation included.
void qsk_flat_float_layer(qsk_flat *f, const qsk_dnn_layer &l, const float *x, int rows, float *out);
// Z (rows x O) = X (rows x I codes) times the layer's fixed weights, with the
// product the weight width and layout select; sums wrap in 32 bits.
void qsk_flat_fix_product(const qsk_flat_cfg *cfg, const qsk_dnn_layer &l, const int32_t *X, int rows, int32_t *Z);
// out (rows x O) = x (rows x I, stride xs) times input-major w, each element
// summed from input 0 upwards in float.
void qsk_flat_matrix_multi(const float *x, int xs, int rows, const float *w, int in, int out, float *dst);

#endif /* QSK_FLAT_H */
