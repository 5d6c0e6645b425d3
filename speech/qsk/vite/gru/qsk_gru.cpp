// GRU post-processor: batching and the forward pass.
#include "qsk/vite/gru/qsk_gru.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "qsk/vite/ann/qsk_ann.h"
#include "qsk/vite/nnet/qsk_nnet_io.h"

namespace {

int8_t QuantiseQ(float x, float m) {
  const float p = m * x;
  const float v = std::trunc(p > 0.0f ? p + 0.5f : p - 0.5f);
  return static_cast<int8_t>(v < -128.0f ? -128 : (v > 127.0f ? 127 : static_cast<int>(v)));
}

void QuantiseRows(const float *x, int n, float m, int8_t *q) {
  for (int i = 0; i < n; ++i) q[i] = QuantiseQ(x[i], m);
}

// Y (rows x M, stride ys) = beta Y + A B^T: float rows of A (stride as) and
// the float matrix B (M x k).
void FloatABT(const float *A, int as, int rows, const qsk_gru_matrix &B, float *Y, int ys, bool accumulate) {
  const int k = B.cols;
  for (int r = 0; r < rows; ++r)
    for (int j = 0; j < B.rows; ++j) {
      const float *a = A + static_cast<size_t>(r) * as;
      const float *b = B.f.data() + static_cast<size_t>(j) * k;
      float s = 0.0f;
      for (int i = 0; i < k; ++i) s += a[i] * b[i];
      float &y = Y[static_cast<size_t>(r) * ys + j];
      y = accumulate ? y + s : s;
    }
}

// The same for int8 rows of A at 1/mA steps against B's codes: the integer
// sum scaled by (scale_B) / (mA x multiplier_B), formed in double.
void Fixed8ABT(const int8_t *A, int as, int rows, double mA, const qsk_gru_matrix &B, float *Y, int ys,
               bool accumulate) {
  const int k = B.cols;
  const double factor = static_cast<double>(B.scale) / (mA * B.multiplier);
  for (int r = 0; r < rows; ++r)
    for (int j = 0; j < B.rows; ++j) {
      const int8_t *a = A + static_cast<size_t>(r) * as;
      const int8_t *b = B.q.data() + static_cast<size_t>(j) * k;
      int32_t s = 0;
      for (int i = 0; i < k; ++i) s += a[i] * b[i];
      float &y = Y[static_cast<size_t>(r) * ys + j];
      const double v = static_cast<double>(s) * factor;
      y = static_cast<float>(accumulate ? static_cast<double>(y) + v : v);
    }
}

float Sigmoid(float x) {
  const float e = static_cast<float>(std::exp(-static_cast<double>(x)));
  return 1.0f / (1.0f + e);
}

} // namespace

qsk_gru *qsk_gru_new(qsk_gru_cfg *cfg, qsk_parm *parm) {
  auto *g = new (std::nothrow) qsk_gru();
  if (!g) {
    QSK_LOG("out of memory.\n");
    return nullptr;
  }
  g->cfg = cfg;
  g->parm = parm;
  int width = std::max(cfg->input_dim, cfg->classes);
  for (const auto &l : cfg->layers) width = std::max(width, l.out);
  g->width = width;
  const size_t cs = static_cast<size_t>(cfg->cache_size);
  g->X.assign(cs * width, 0.0f);
  if (cfg->is_bin) {
    g->Xq.assign(cs * width, 0);
    int widest = 0;
    for (const auto &l : cfg->layers) widest = std::max({widest, l.out, l.cell});
    g->rowq.assign(static_cast<size_t>(widest), 0);
  }
  g->Y.assign(cs * cfg->classes, 0.0f);
  const int B = cfg->cache_size + 1;
  for (const auto &l : cfg->layers) {
    qsk_gru_state s;
    s.B = B;
    s.z.assign(size_t(B) * l.cell, 0.0f);
    s.cand.assign(size_t(B) * l.cell, 0.0f);
    s.h.assign(size_t(B) * l.cell, 0.0f);
    s.r.assign(size_t(B) * l.out, 0.0f);
    g->states.push_back(std::move(s));
  }
  g->pending.reserve(cs);
  return g;
}

void qsk_gru_delete(qsk_gru *g) { delete g; }

void qsk_gru_reset(qsk_gru *g) {
  // Pending frames give their use back so they return to the pool.
  for (qsk_feature *f : g->pending) qsk_parm_reuse_feature(g->parm, f);
  g->pending.clear();
  g->F = 0;
  g->time_ms = 0;
  g->first_batch = 1;
}

void qsk_gru_raise_feature(qsk_gru *g, qsk_feature *f) { qsk_parm_output_feature_to_queue(g->parm, f); }

void qsk_gru_feed_hook(void *ud, qsk_feature *f) { qsk_gru_feed2(static_cast<qsk_gru *>(ud), f); }

namespace {

// A layer's state rows start at zero in the first batch.
void ClearState(qsk_gru_state &s) {
  std::fill(s.z.begin(), s.z.end(), 0.0f);
  std::fill(s.cand.begin(), s.cand.end(), 0.0f);
  std::fill(s.h.begin(), s.h.end(), 0.0f);
  std::fill(s.r.begin(), s.r.end(), 0.0f);
}

// The input's share of the update gate and of the candidate for every step
// (rows 1..steps of z and cand; X holds the steps' inputs, `width` wide),
// their biases added.
void InputShare(qsk_gru *g, const qsk_gru_layer &l, qsk_gru_state &s, int width, int steps, bool fixed8) {
  const int cells = l.cell, stride = g->width;
  float *z1 = s.z.data() + cells, *c1 = s.cand.data() + cells;
  if (fixed8) {
    for (int t = 0; t < steps; ++t)
      QuantiseRows(g->X.data() + static_cast<size_t>(t) * stride, width, 16.0f,
                   g->Xq.data() + static_cast<size_t>(t) * stride);
    Fixed8ABT(g->Xq.data(), stride, steps, 16.0, l.wz, z1, cells, false);
    Fixed8ABT(g->Xq.data(), stride, steps, 16.0, l.wh, c1, cells, false);
  } else {
    FloatABT(g->X.data(), stride, steps, l.wz, z1, cells, false);
    FloatABT(g->X.data(), stride, steps, l.wh, c1, cells, false);
  }
  for (int t = 1; t <= steps; ++t)
    for (int n = 0; n < cells; ++n) {
      s.z[size_t(t) * cells + n] += l.bz[n];
      s.cand[size_t(t) * cells + n] += l.bh[n];
    }
}

// Step t of the recurrence: the previous output's share of the gates, the
// cell state and its projection into output row t.
void Step(qsk_gru *g, const qsk_gru_layer &l, qsk_gru_state &s, int t, bool fixed8) {
  const int cells = l.cell, outDim = l.out;
  float *z = s.z.data() + size_t(t) * cells, *cd = s.cand.data() + size_t(t) * cells;
  float *h = s.h.data() + size_t(t) * cells;
  const float *hPrev = h - cells;
  const float *rPrev = s.r.data() + size_t(t - 1) * outDim;
  if (fixed8) {
    QuantiseRows(rPrev, outDim, 16.0f, g->rowq.data());
    Fixed8ABT(g->rowq.data(), outDim, 1, 16.0, l.uz, z, cells, true);
    Fixed8ABT(g->rowq.data(), outDim, 1, 16.0, l.uh, cd, cells, true);
  } else {
    FloatABT(rPrev, outDim, 1, l.uz, z, cells, true);
    FloatABT(rPrev, outDim, 1, l.uh, cd, cells, true);
  }
  // h = z * hPrev + (1 - z) * cand, rounded as three float operations in
  // this order: z * hPrev, then -(z * cand) added, then cand added. Models
  // are tuned against scores computed exactly so; another order (or folding
  // 1 - z first) rounds differently and moves the scores off them.
  for (int n = 0; n < cells; ++n) {
    z[n] = Sigmoid(z[n]);
    cd[n] = std::tanh(cd[n]);
    h[n] = z[n] * hPrev[n];
    h[n] = -1.0f * (z[n] * cd[n]) + h[n];
    h[n] = h[n] + cd[n];
  }
  float *r = s.r.data() + size_t(t) * outDim;
  if (fixed8) {
    QuantiseRows(h, cells, 64.0f, g->rowq.data());
    Fixed8ABT(g->rowq.data(), cells, 1, 64.0, l.proj, r, outDim, false);
  } else {
    FloatABT(h, cells, 1, l.proj, r, outDim, false);
  }
}

// The output layer over the batch's rows of X: Y = X out_w^T + out_b.
void OutputLayer(qsk_gru *g, int rows) {
  const qsk_gru_cfg *c = g->cfg;
  const int classes = c->classes, in = c->out_in;
  for (int t = 0; t < rows; ++t)
    for (int k = 0; k < classes; ++k) {
      const float *x = g->X.data() + static_cast<size_t>(t) * g->width;
      const float *w = c->out_w.data() + static_cast<size_t>(k) * in;
      float sum = 0.0f;
      for (int i = 0; i < in; ++i) sum += x[i] * w[i];
      g->Y[static_cast<size_t>(t) * classes + k] = sum + c->out_b[k];
    }
}

// Hands the batch's features on: one the inner skip drops goes back to the
// front end; the others take their row of Y (as log probabilities after a
// softmax, priors added) and are raised.
void DeliverFrames(qsk_gru *g, int frames, int rows) {
  const qsk_gru_cfg *c = g->cfg;
  const int skip = c->inner_skip_frame, classes = c->classes;
  int row = 0;
  for (int k = 0; k < static_cast<int>(g->pending.size()); ++k) {
    qsk_feature *f = g->pending[k];
    if (skip != 0 && (g->F + skip + k - frames + 1) % (skip + 1) != 0) {
      qsk_parm_reuse_feature(g->parm, f);
      continue;
    }
    float *v = f->net_v + 1;
    if (row < rows) std::memcpy(v, g->Y.data() + static_cast<size_t>(row) * classes, sizeof(float) * classes);
    ++row;
    if (c->softmax && !c->use_linear_output) {
      qsk_ann_softmax(v, classes);
      for (int j = 0; j < classes; ++j) v[j] = static_cast<float>(std::log(static_cast<double>(v[j])));
    }
    if (!c->priors.empty())
      for (int j = 0; j < classes; ++j) v[j] += c->priors[j];
    --f->used;
    qsk_gru_raise_feature(g, f);
  }
  g->pending.clear();
}

// Runs the last `frames` pending features through the layers and the output
// layer and hands them on.
void RunBatch(qsk_gru *g, int frames) {
  if (frames == 0) return;
  const qsk_gru_cfg *c = g->cfg;
  const bool fixed8 = c->is_bin != 0;
  const int skip = c->inner_skip_frame;
  const int stride = g->width;
  int rows = frames;
  bool compacted = false;
  int width = c->input_dim;
  // Keeps, in order, the rows of X (row stride `stride`, or `from` with
  // stride n from its row 1) whose frame numbers F - frames + t survive the
  // inner skip.
  auto compact = [&](const float *from, int n) {
    int k = 0;
    for (int t = 1; t <= rows; ++t) {
      if ((g->F + skip + t - frames) % (skip + 1) != 0) continue;
      const float *src =
          from ? from + static_cast<size_t>(t) * n : g->X.data() + static_cast<size_t>(t - 1) * stride;
      std::memmove(g->X.data() + static_cast<size_t>(k) * stride, src, sizeof(float) * static_cast<size_t>(n));
      ++k;
    }
    rows = k;
    compacted = true;
  };
  for (size_t li = 0; li < c->layers.size(); ++li) {
    const qsk_gru_layer &l = c->layers[li];
    qsk_gru_state &s = g->states[li];
    const int cells = l.cell, outDim = l.out;
    const int steps = rows;
    if (g->first_batch) ClearState(s);
    InputShare(g, l, s, width, steps, fixed8);
    for (int t = 1; t <= steps; ++t) Step(g, l, s, t, fixed8);
    // Frame compaction past the first layer (float) or a flagged layer
    // (fixed8); once per batch, since frame numbers refer to the batch.
    const bool point = fixed8 ? l.skip_flag != 0 : li == 0;
    if (skip != 0 && point && !compacted) {
      compact(s.r.data(), outDim);
    } else {
      for (int t = 1; t <= steps; ++t)
        std::memcpy(g->X.data() + static_cast<size_t>(t - 1) * stride, s.r.data() + size_t(t) * outDim,
                    sizeof(float) * outDim);
    }
    width = outDim;
    // Carry the last step into row 0 for the next batch.
    if (steps > 0) {
      std::memmove(s.h.data(), s.h.data() + size_t(steps) * cells, sizeof(float) * cells);
      std::memmove(s.r.data(), s.r.data() + size_t(steps) * outDim, sizeof(float) * outDim);
    }
  }
  // Frames dropped at the output take no row: compact here when no layer did.
  if (skip != 0 && !compacted) compact(nullptr, width);
  g->first_batch = 0;
  OutputLayer(g, rows);
  DeliverFrames(g, frames, rows);
}

} // namespace

void qsk_gru_feed2(qsk_gru *g, qsk_feature *f) {
  ++f->used;
  ++g->F;
  const int s = g->cfg->skip_frame;
  if (s != 0 && g->F % (s + 1) != 0) {
    qsk_parm_reuse_feature(g->parm, f);
    return;
  }
  if (!qsk_nnet::EnsureNetOutput(f, g->cfg->classes)) {
    QSK_LOG("out of memory.\n");
    qsk_parm_reuse_feature(g->parm, f);
    return;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const qsk_gru_cfg *c = g->cfg;
  const int n = c->input_dim;
  float *x = f->v + 1;
  for (int j = 0; j < n && j < qsk_vector_len(f->v); ++j) x[j] = (x[j] + c->shift[j]) * c->scale[j];
  float *row = g->X.data() + static_cast<size_t>(g->pending.size()) * g->width;
  std::memset(row, 0, sizeof(float) * g->width);
  std::memcpy(row, x, sizeof(float) * static_cast<size_t>(std::min(n, qsk_vector_len(f->v))));
  g->pending.push_back(f);
  if (static_cast<int>(g->pending.size()) >= c->cache_size) RunBatch(g, c->cache_size);
  g->time_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void qsk_gru_flush(qsk_gru *g) { RunBatch(g, static_cast<int>(g->pending.size())); }
