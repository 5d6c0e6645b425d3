// Flat engine: batching, hand-back and the float path.
#include "qsk/vite/dnn/qsk_flat.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "qsk/vite/ann/qsk_ann.h"
#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/vite/math/qsk_float_kernel.h"

// Gathers input rows into a batch, runs the network over the whole batch once it is full or
// flushed, and hands the results back to the frames. Creation sizes the buffers for cache_size
// rows, and cfg and dnn are only borrowed, so both must outlive the engine. The float path
// transforms the input in place and chains the layers through one output buffer each; the fixed
// path uses shared code buffers instead.
qsk_flat *qsk_flat_new(qsk_flat_cfg *cfg, qsk_dnn *dnn) {
  if (cfg->layers.empty()) return nullptr;
  auto *f = new (std::nothrow) qsk_flat();
  if (!f) return nullptr;
  f->cfg = cfg;
  f->dnn = dnn;
  f->in_cols = qsk_flat_cfg_in_cols(cfg);
  const size_t cs = static_cast<size_t>(cfg->cache_size);
  f->input.assign(cs * f->in_cols, 0.0f);
  if (!cfg->use_fix_float) {
    for (const qsk_dnn_layer &l : cfg->layers) f->outputs.emplace_back(cs * l.out, 0.0f);
  } else {
    const qsk_dnn_layer &first = cfg->layers.front();
    if (!first.is_fix) f->layer0_out.assign(cs * first.out, 0.0f);
    // One width has to fit every layer: sizes 440, 512 and 3000 give 3000.
    int cols = std::max(first.in, first.out);
    for (const qsk_dnn_layer &l : cfg->layers) cols = std::max(cols, l.out);
    f->work_cols = cols;
    f->work_a.assign(cs * cols, 0);
    f->work_b.assign(cs * cols, 0);
    f->scratch.assign(static_cast<size_t>(cols), 0.0f);
    f->fix_out.assign(cs * cfg->layers.back().out, 0.0f);
    const qsk_dnn_layer &last = cfg->layers.back();
    // Output codes carry both the weight scale and max_b, so both are divided out: scale 64 and
    // max_b 255 give 1/16320. A float last layer counts as scale 1.
    f->out_scale = 1.0f / ((last.is_fix ? last.fix.scale : 1.0f) * cfg->max_b);
  }
  const int m = dnn->cfg->skip_frame;
  // Capacity counts frames, not rows: modulus 3 and cache_size 10 give 30 frames, of which 10 need
  // a row in input.
  f->batch.capacity = m > 1 ? m * cfg->cache_size : cfg->cache_size;
  f->batch.frames.reserve(static_cast<size_t>(f->batch.capacity));
  return f;
}

void qsk_flat_delete(qsk_flat *f) { delete f; }

void qsk_flat_reset(qsk_flat *f) {
  // Waiting frames are computed and handed back first, since the batch reset would drop them.
  qsk_flat_flush(f);
  qsk_dnn_batch_reset(f->dnn, &f->batch);
}

void qsk_flat_process_layer(qsk_flat *f, qsk_feature **window, int n, qsk_feature *centre) {
  if (qsk_dnn_batch_add(f->dnn, &f->batch, window, n, centre, f->input.data(), f->in_cols))
    qsk_flat_process_matrix(f, f->batch.rows);
}

void qsk_flat_process_matrix(qsk_flat *f, int rows) {
  if (!f->cfg->use_fix_float) qsk_flat_process_layer_matrix(f, rows);
  else if (f->cfg->data_type >= 0 && f->cfg->data_type <= 2) qsk_flat_process_fixpoint(f, rows);
}

void qsk_flat_flush(qsk_flat *f) {
  // Tests frames rather than rows, because a batch of skipped frames alone has no rows but must
  // still be handed back.
  if (!f->batch.frames.empty()) qsk_flat_process_matrix(f, f->batch.rows);
}

void qsk_flat_flush_end(qsk_flat *f) { qsk_dnn_batch_drop_kept(f->dnn, &f->batch); }

void qsk_flat_matrix_multi(const float *x, int xs, int rows, const float *w, int in, int out, float *dst) {
  qsk_float_row_products(dst, out, x, xs, rows, w, out, in, out, false, false);
}

namespace {

void Transform(qsk_flat *f, int rows) {
  const int I = f->in_cols;
  for (int r = 0; r < rows; ++r) {
    float *x = f->input.data() + static_cast<size_t>(r) * I;
    // Bias comes before scaling: x = 3, bias -1 and window 0.5 give 1. The input is overwritten,
    // so this must run once per batch.
    for (int j = 0; j < I; ++j) x[j] = (x[j] + f->cfg->trans_bias[j]) * f->cfg->trans_window[j];
  }
}

} // namespace

// One float layer over rows of x into out (rows x O), activation included.
void qsk_flat_float_layer(qsk_flat *f, const qsk_dnn_layer &l, const float *x, int rows, float *out) {
  const int O = l.out;
  qsk_flat_matrix_multi(x, l.in, rows, l.w.data(), l.in, O, out);
  for (int r = 0; r < rows; ++r) {
    float *o = out + static_cast<size_t>(r) * O;
    // The bias must be added before the activation, which works on the complete sum.
    if (l.has_bias)
      for (int j = 0; j < O; ++j) o[j] += l.bias[j];
    qsk_dnn_float_activation(o, O, l.kind, f->dnn->cfg->use_linear_output);
  }
}

void qsk_flat_process_layer_matrix(qsk_flat *f, int rows) {
  Transform(f, rows);
  const float *x = f->input.data();
  const auto &layers = f->cfg->layers;
  for (size_t i = 0; i < layers.size(); ++i) {
    // Rows are packed, so each layer's in must equal the previous layer's out.
    qsk_flat_float_layer(f, layers[i], x, rows, f->outputs[i].data());
    x = f->outputs[i].data();
  }
  const int O = layers.back().out;
  // x now points at the last layer's output, whose rows lie O floats apart, hence O as both width
  // and stride.
  qsk_dnn_batch_raise(f->dnn, &f->batch, x, rows, O, O);
}

void qsk_flat_trans_process(qsk_flat *f, int rows) { Transform(f, rows); }
