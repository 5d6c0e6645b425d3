/* DNN stage of the feature front end: a sliding context window of frames
 * around each frame becomes one network input row (the window's feature
 * vectors dimension-major, an optional expand vector and i-vector); one of
 * three engines (float, 8-bit, flat) computes batches of rows and writes each
 * frame's network output into its net_v (which becomes its final vector rv);
 * the frames then go on to the front end's output in order.
 *
 * With skip_frame s > 0 only every (s + 1)-th frame from the first of a
 * stream is computed; the others carry `shared`, pointing at the most recent
 * computed frame (with one use of it for the reference), and get no output of
 * their own. A consumer reads a skipped frame's output through `shared`
 * (qsk_feature_source); the use goes back when the skipped frame returns to
 * the pool. */
#ifndef QSK_DNN_H
#define QSK_DNN_H

#include <vector>

#include "qsk/vite/dnn/qsk_blas.h"
#include "qsk/vite/dnn/qsk_cblas.h"
#include "qsk/vite/dnn/qsk_dnn_types.h"
#include "qsk/vite/dnn/qsk_flat.h"
#include "qsk/vite/parm/qsk_parm.h"

struct qsk_dnn_cfg {
  int left_win = 5, right_win = 5, win = 5;
  int out_cols = 0;
  int min_flush_frame = 0;
  int padding_frame = 0;
  float sil_thresh = 0.3f, speech_thresh = 0.5f;
  qsk_blas_cfg blas;
  qsk_cblas_cfg cblas;
  qsk_flat_cfg flat;
  int skip_frame = 0; // after loading: the skip modulus (skip_frame + 1), or 0
  std::vector<float> expand_init;
  int sil_init_count = 0, speech_init_count = 0;
  unsigned use_blas : 1, use_cblas : 1, use_mkl : 1, use_gpu : 1, use_opencl : 1, use_cls : 1;
  unsigned use_linear_output : 1, use_lazy_out : 1, attach_htk_log : 1, use_ivector : 1;
  unsigned use_expand_vector : 1, use_custom_win : 1;
  qsk_dnn_cfg()
      : use_blas(0), use_cblas(0), use_mkl(0), use_gpu(0), use_opencl(0), use_cls(0), use_linear_output(0),
        use_lazy_out(0), attach_htk_log(0), use_ivector(0), use_expand_vector(0), use_custom_win(0) {}
};

struct qsk_dnn {
  qsk_dnn_cfg *cfg = nullptr;
  qsk_parm *parm = nullptr;
  qsk_blas *blas = nullptr;
  qsk_cblas *cblas = nullptr;
  qsk_flat *flat = nullptr;
  qsk_robin *ring = nullptr;
  int nslot = 0;
  int uncentred = 0;              // frames in the ring not yet centred
  std::vector<qsk_feature *> window;
  const float *ivector = nullptr; // 1-based vector, borrowed
  std::vector<float> expand;
  qsk_feature *current = nullptr;
  int sil_count = 0, speech_count = 0;
  int dim = 0;                    // feature dimension d of every frame
  int numchans = 0;               // NUMCHANS of the front end
};

int qsk_dnn_cfg_init(qsk_dnn_cfg *cfg);
// Reads the "dnn" section and its engine's sub-section; 0 or the engine's
// result.
int qsk_dnn_cfg_update_local(qsk_dnn_cfg *cfg, qsk_local_cfg *lc);
// Loads the chosen engine's files (null loader: plain files); 0 or the
// engine's error.
int qsk_dnn_cfg_update2(qsk_dnn_cfg *cfg, qsk_source_loader *l);
int qsk_dnn_cfg_update(qsk_dnn_cfg *cfg);
int qsk_dnn_cfg_clean(qsk_dnn_cfg *cfg);
int qsk_dnn_cfg_bytes(const qsk_dnn_cfg *cfg);
// Input size of the chosen engine's network; 0 without one.
int qsk_dnn_cfg_in_size(const qsk_dnn_cfg *cfg);

// A stage for frames of `dim` values from parm (frames are released to its
// pool and handed to its output). Null when memory runs out or the window's
// row (nslot x dim + padding_frame) does not match the network's input size.
qsk_dnn *qsk_dnn_new2(qsk_dnn_cfg *cfg, qsk_parm *parm, int dim);
// The same with parm's vector size.
qsk_dnn *qsk_dnn_new(qsk_dnn_cfg *cfg, qsk_parm *parm);
void qsk_dnn_delete(qsk_dnn *dnn);
void qsk_dnn_reset(qsk_dnn *dnn);
void qsk_dnn_feed(qsk_dnn *dnn, qsk_feature *f);
void qsk_dnn_flush(qsk_dnn *dnn);
void qsk_dnn_flush_layer(qsk_dnn *dnn);
void qsk_dnn_set_ivector(qsk_dnn *dnn, const float *v);
void qsk_dnn_raise_feature(qsk_dnn *dnn, qsk_feature *f);
void qsk_dnn_skip_feature(qsk_dnn *dnn, qsk_feature *f);
// Front-end post hook form of qsk_dnn_feed (ud is the stage).
void qsk_dnn_feed_hook(void *ud, qsk_feature *f);

// Builds the input row of a window into row (width nslot x dim +
// padding_frame, then the i-vector when with_ivector and one is set, over the
// last positions of row_width).
void qsk_dnn_build_row(qsk_dnn *dnn, qsk_feature **window, int n, float *row, int row_width, int with_ivector);

#endif /* QSK_DNN_H */
