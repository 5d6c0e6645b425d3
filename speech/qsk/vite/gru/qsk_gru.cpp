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

void RunBatch(qsk_gru *g, int T) {
  if (T == 0) return;
  const qsk_gru_cfg *c = g->cfg;
  const bool fixed8 = c->is_bin != 0;
  const int q = c->inner_skip_frame;
  const int W = g->width;
  int rows = T;
  bool compacted = false;
  int width = c->input_dim;
  // Keeps, in order, the rows of X (row stride W, or `from` with stride R
  // from its row 1) whose frame numbers F - T + t survive the inner skip.
  auto compact = [&](const float *from, int R) {
    int k = 0;
    for (int t = 1; t <= rows; ++t) {
      if ((g->F + q + t - T) % (q + 1) != 0) continue;
      const float *src = from ? from + static_cast<size_t>(t) * R : g->X.data() + static_cast<size_t>(t - 1) * W;
      std::memmove(g->X.data() + static_cast<size_t>(k) * W, src, sizeof(float) * static_cast<size_t>(R));
      ++k;
    }
    rows = k;
    compacted = true;
  };
  for (size_t li = 0; li < c->layers.size(); ++li) {
    const qsk_gru_layer &l = c->layers[li];
    qsk_gru_state &s = g->states[li];
    const int N = l.cell, R = l.out;
    const int steps = rows;
    if (g->first_batch) {
      std::fill(s.z.begin(), s.z.end(), 0.0f);
      std::fill(s.cand.begin(), s.cand.end(), 0.0f);
      std::fill(s.h.begin(), s.h.end(), 0.0f);
      std::fill(s.r.begin(), s.r.end(), 0.0f);
    }
    float *z1 = s.z.data() + N, *c1 = s.cand.data() + N;
    if (fixed8) {
      for (int t = 0; t < steps; ++t)
        QuantiseRows(g->X.data() + static_cast<size_t>(t) * W, width, 16.0f, g->Xq.data() + static_cast<size_t>(t) * W);
      Fixed8ABT(g->Xq.data(), W, steps, 16.0, l.wz, z1, N, false);
      Fixed8ABT(g->Xq.data(), W, steps, 16.0, l.wh, c1, N, false);
    } else {
      FloatABT(g->X.data(), W, steps, l.wz, z1, N, false);
      FloatABT(g->X.data(), W, steps, l.wh, c1, N, false);
    }
    for (int t = 1; t <= steps; ++t)
      for (int n = 0; n < N; ++n) {
        s.z[size_t(t) * N + n] += l.bz[n];
        s.cand[size_t(t) * N + n] += l.bh[n];
      }
    for (int t = 1; t <= steps; ++t) {
      float *z = s.z.data() + size_t(t) * N, *cd = s.cand.data() + size_t(t) * N;
      float *h = s.h.data() + size_t(t) * N;
      const float *hp = h - N;
      const float *rp = s.r.data() + size_t(t - 1) * R;
      if (fixed8) {
        QuantiseRows(rp, R, 16.0f, g->rowq.data());
        Fixed8ABT(g->rowq.data(), R, 1, 16.0, l.uz, z, N, true);
        Fixed8ABT(g->rowq.data(), R, 1, 16.0, l.uh, cd, N, true);
      } else {
        FloatABT(rp, R, 1, l.uz, z, N, true);
        FloatABT(rp, R, 1, l.uh, cd, N, true);
      }
      for (int n = 0; n < N; ++n) {
        z[n] = Sigmoid(z[n]);
        cd[n] = std::tanh(cd[n]);
        h[n] = z[n] * hp[n];
        h[n] = -1.0f * (z[n] * cd[n]) + h[n];
        h[n] = h[n] + cd[n];
      }
      float *r = s.r.data() + size_t(t) * R;
      if (fixed8) {
        QuantiseRows(h, N, 64.0f, g->rowq.data());
        Fixed8ABT(g->rowq.data(), N, 1, 64.0, l.proj, r, R, false);
      } else {
        FloatABT(h, N, 1, l.proj, r, R, false);
      }
    }
    // Frame compaction past the first layer (float) or a flagged layer
    // (fixed8); once per batch, since frame numbers refer to the batch.
    const bool point = fixed8 ? l.skip_flag != 0 : li == 0;
    if (q != 0 && point && !compacted) {
      compact(s.r.data(), R);
    } else {
      for (int t = 1; t <= steps; ++t)
        std::memcpy(g->X.data() + static_cast<size_t>(t - 1) * W, s.r.data() + size_t(t) * R, sizeof(float) * R);
    }
    width = R;
    // Carry the last step into row 0 for the next batch.
    if (steps > 0) {
      std::memmove(s.h.data(), s.h.data() + size_t(steps) * N, sizeof(float) * N);
      std::memmove(s.r.data(), s.r.data() + size_t(steps) * R, sizeof(float) * R);
    }
  }
  // Frames dropped at the output take no row: compact here when no layer did.
  if (q != 0 && !compacted) compact(nullptr, width);
  g->first_batch = 0;
  const int K = c->classes, I = c->out_in;
  for (int t = 0; t < rows; ++t)
    for (int k = 0; k < K; ++k) {
      const float *x = g->X.data() + static_cast<size_t>(t) * W;
      const float *w = c->out_w.data() + static_cast<size_t>(k) * I;
      float s = 0.0f;
      for (int i = 0; i < I; ++i) s += x[i] * w[i];
      g->Y[static_cast<size_t>(t) * K + k] = s + c->out_b[k];
    }
  int row = 0;
  for (int k = 0; k < static_cast<int>(g->pending.size()); ++k) {
    qsk_feature *f = g->pending[k];
    if (q != 0 && (g->F + q + k - T + 1) % (q + 1) != 0) {
      qsk_parm_reuse_feature(g->parm, f);
      continue;
    }
    float *v = f->net_v + 1;
    if (row < rows) std::memcpy(v, g->Y.data() + static_cast<size_t>(row) * K, sizeof(float) * K);
    ++row;
    if (c->softmax && !c->use_linear_output) {
      qsk_ann_softmax(v, K);
      for (int j = 0; j < K; ++j) v[j] = static_cast<float>(std::log(static_cast<double>(v[j])));
    }
    if (!c->priors.empty())
      for (int j = 0; j < K; ++j) v[j] += c->priors[j];
    --f->used;
    qsk_gru_raise_feature(g, f);
  }
  g->pending.clear();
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
