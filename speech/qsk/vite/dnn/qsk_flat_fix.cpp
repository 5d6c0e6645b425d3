// Flat engine: fixed-point paths and per-output evaluation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "qsk/vite/ann/qsk_ann.h"
#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/vite/math/qsk_mati_multi.h"

namespace {

// Evaluates the network in 32-bit integer codes for a batch of frames, or for one output of one
// frame. A batch is transformed, quantised at scale max_b, then passed layer by layer through a
// weight product and an activation that swap two work buffers, and finally raised as floats. In
// lazy mode the batch stops before the last layer and its frames carry hidden codes, from which
// qsk_flat_get_dnn_value works out single outputs on request. Products and sums go through
// wrapping helpers, since signed overflow is undefined in C++.
inline int32_t Mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Mean absolute code, truncated (the toolkit's qsk_mati_avg).
int MeanAbs(const int32_t *X, int n) {
  qsk_mati m{const_cast<int32_t *>(X), 1, n, 1, n, 0, 0};
  return qsk_mati_avg(&m);
}

// Row updates over input-major weights; codes within -t .. t add nothing.
template <typename W>
void RowUpdates(const int32_t *X, int rows, int I, const W *w, int O, int t, int32_t *Z) {
  for (int r = 0; r < rows; ++r) {
    const int32_t *x = X + static_cast<size_t>(r) * I;
    int32_t *z = Z + static_cast<size_t>(r) * O;
    const int32_t a = x[0];
    // The first input writes Z rather than adding to it, so Z needs no clearing beforehand; when
    // that input is skipped the row must be zeroed instead.
    if (a < -t || a > t)
      for (int o = 0; o < O; ++o) z[o] = Mul(a, w[o]);
    else
      std::memset(z, 0, sizeof(int32_t) * static_cast<size_t>(O));
    for (int k = 1; k < I; ++k) {
      const int32_t b = x[k];
      if (b >= -t && b <= t) continue;
      const W *wk = w + static_cast<size_t>(k) * O;
      for (int o = 0; o < O; ++o) z[o] = Add(z[o], Mul(b, wk[o]));
    }
  }
}

// Dot products over output-major weights. With low16 the blocks of eight
// multiply the codes' low 16 bits, as the vector unit's 16-bit lanes do.
template <typename W>
void Dots(const int32_t *X, int rows, int I, const W *w, int O, bool low16, int32_t *Z) {
  // With 20 inputs, the first 16 use the low 16 bits and the last 4 the full code.
  const int i8 = low16 ? I / 8 * 8 : 0;
  for (int r = 0; r < rows; ++r) {
    const int32_t *x = X + static_cast<size_t>(r) * I;
    for (int o = 0; o < O; ++o) {
      const W *wo = w + static_cast<size_t>(o) * I;
      int32_t s = 0;
      int k = 0;
      // A code outside the 16-bit range changes value here: 70000 is multiplied as 4464.
      for (; k < i8; ++k) s = Add(s, Mul(static_cast<int16_t>(x[k]), wo[k]));
      for (; k < I; ++k) s = Add(s, Mul(x[k], wo[k]));
      Z[static_cast<size_t>(r) * O + o] = s;
    }
  }
}

} // namespace

void qsk_flat_fix_product(const qsk_flat_cfg *cfg, const qsk_dnn_layer &l, const int32_t *X, int rows, int32_t *Z) {
  const qsk_dnn_fix_layer &f = l.fix;
  const int I = l.in, O = l.out;
  if (f.out_major) {
    if (f.data_type == 0) Dots(X, rows, I, f.w8.data(), O, false, Z);
    else if (f.data_type == 1) Dots(X, rows, I, f.w16.data(), O, true, Z);
    else Dots(X, rows, I, f.w32.data(), O, false, Z);
    return;
  }
  if (f.data_type == 0) {
    qsk_mati A{const_cast<int32_t *>(X), rows, I, rows, I, 0, 0};
    qsk_matc B{const_cast<int8_t *>(f.w8.data()), I, O, I, O, 0, 0};
    qsk_mati R{Z, rows, O, rows, O, 0, 0};
    if (cfg->use_part) qsk_mati_multi_dc(&R, &A, &B, cfg->nx);
    else qsk_mati_multi2(&R, &A, &B);
    return;
  }
  int t = 0;
  // The threshold follows the mean magnitude of the whole batch, so how frames are grouped can
  // affect the result. A mean of 100 with min_avg_scale 0.25 skips codes from -25 to 25; a zero
  // setting skips only zero codes.
  if (cfg->min_avg_scale != 0.0f)
    t = static_cast<int>(static_cast<float>(MeanAbs(X, rows * I)) * cfg->min_avg_scale);
  if (f.data_type == 1) RowUpdates(X, rows, I, f.w16.data(), O, t, Z);
  else RowUpdates(X, rows, I, f.w32.data(), O, t, Z);
}

namespace {

// Bias and activation of a fixed layer on Z (rows x O) in `sums`; returns the
// buffer that holds the layer output (`other` after a sigmoid).
int32_t *FixLayerOut(qsk_flat *f, const qsk_dnn_layer &l, int rows, int32_t *sums, int32_t *other) {
  const int O = l.out;
  const float s = l.fix.scale, max_b = f->cfg->max_b;
  const size_t n = static_cast<size_t>(rows) * O;
  // Bias codes share the products' scale, s x max_b, so they must be added before the activation
  // rescales.
  if (l.fix.has_bias)
    for (int r = 0; r < rows; ++r)
      for (int o = 0; o < O; ++o) sums[static_cast<size_t>(r) * O + o] = Add(sums[static_cast<size_t>(r) * O + o], l.fix.bias[o]);
  switch (l.kind) {
    case QSK_DNN_SIGMOID: {
      // Dividing by max_b x s recovers the real value, and the minus sign gives the sigmoid's
      // exponent. With max_b 256 and s 128, a sum of 32768 stands for 1.0 and yields code 187; a
      // sum of 0 yields 128.
      const float k = -1.0f / (max_b * s);
      for (size_t i = 0; i < n; ++i) {
        const float e = std::exp(static_cast<float>(sums[i]) * k);
        other[i] = static_cast<int32_t>(std::trunc(max_b / (1.0f + e)));
      }
      return other;
    }
    case QSK_DNN_RELU:
      for (size_t i = 0; i < n; ++i)
        if (sums[i] < 0) sums[i] = 0;
      // After clamping, relu needs the same rescaling as linear: dividing by s takes the sums from
      // scale s x max_b back to max_b, which the next layer expects.
      [[fallthrough]];
    case QSK_DNN_LINEAR: {
      qsk_mati m{sums, rows, O, rows, O, 0, 0};
      qsk_mati_scale(&m, 1.0 / static_cast<double>(s));
      return sums;
    }
    case QSK_DNN_SOFTMAX:
      // The sums stay unscaled integers here; qsk_flat_process_fixpoint multiplies them by
      // out_scale.
      if (f->dnn->cfg->use_linear_output) return sums;
      for (int r = 0; r < rows; ++r) {
        int32_t *z = sums + static_cast<size_t>(r) * O;
        const float a = 1.0f / (s * max_b);
        int32_t m = z[0];
        for (int o = 1; o < O; ++o) m = std::max(m, z[o]);
        float *e = f->scratch.data();
        float sum = 0.0f;
        for (int o = 0; o < O; ++o) {
          // Subtracting the row's maximum keeps the exponents at or below about 0, so exp cannot
          // overflow and the sum is not zero.
          e[o] = std::exp(a * static_cast<float>(z[o]) - a * static_cast<float>(m));
          sum += e[o];
        }
        const float L = std::log(1.0f / sum);
        for (int o = 0; o < O; ++o) {
          // Gives the log probability. If e[o] has underflowed to 0, the result is minus infinity.
          const float v = L + std::log(e[o]);
          // The float's bits replace the integer in place, so after this the buffer must be read
          // as floats.
          std::memcpy(z + o, &v, 4);
        }
      }
      return sums;
    default:
      QSK_LOG("layer->type not in list. %d\n", l.kind);
      return sums;
  }
}

} // namespace

void qsk_flat_process_fixpoint(qsk_flat *f, int rows) {
  const qsk_flat_cfg *cfg = f->cfg;
  const auto &layers = cfg->layers;
  qsk_flat_trans_process(f, rows);
  int32_t *a = f->work_a.data(), *b = f->work_b.data();
  const qsk_dnn_layer &first = layers.front();
  int32_t *x = nullptr;
  // A float first layer works on the transformed input itself, and its output is quantised; a
  // fixed one needs the input quantised first. Either way x ends up holding codes at max_b for the
  // next layer.
  if (!first.is_fix) {
    qsk_flat_float_layer(f, first, f->input.data(), rows, f->layer0_out.data());
    const size_t n = static_cast<size_t>(rows) * first.out;
    for (size_t i = 0; i < n; ++i) a[i] = qsk_quantise(f->layer0_out[i], cfg->max_b);
    x = a;
  } else {
    const size_t n = static_cast<size_t>(rows) * first.in;
    for (size_t i = 0; i < n; ++i) a[i] = qsk_quantise(f->input[i], cfg->max_b);
    qsk_flat_fix_product(cfg, first, a, rows, b);
    x = FixLayerOut(f, first, rows, b, a);
  }
  // A lone float layer is raised directly, without a round trip through codes.
  if (layers.size() == 1 && !first.is_fix) {
    qsk_dnn_batch_raise(f->dnn, &f->batch, f->layer0_out.data(), rows, first.out, first.out);
    return;
  }
  // Needs at least two layers, as there must be a hidden output to hand over.
  const bool lazy = f->dnn->cfg->use_lazy_out && layers.size() > 1;
  for (size_t i = 1; i < layers.size(); ++i) {
    if (lazy && i + 1 == layers.size()) {
      // Stop before the last layer: the frames carry the hidden codes.
      qsk_dnn_batch_raise_codes(f->dnn, &f->batch, x, rows, layers[i - 1].out, layers[i - 1].out);
      return;
    }
    // FixLayerOut may return either buffer depending on the activation, so the free one is picked
    // afresh for each layer.
    int32_t *z = x == a ? b : a;
    int32_t *spare = x; // the input is no longer needed once Z exists
    qsk_flat_fix_product(cfg, layers[i], x, rows, z);
    x = FixLayerOut(f, layers[i], rows, z, spare);
  }
  const qsk_dnn_layer &last = layers.back();
  const int O = last.out;
  const size_t n = static_cast<size_t>(rows) * O;
  float *out = f->fix_out.data();
  // A softmax leaves either raw sums, which need out_scale, or float bits, which are copied as
  // bytes because converting them would corrupt the values.
  if (last.kind == QSK_DNN_SOFTMAX) {
    if (f->dnn->cfg->use_linear_output)
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(x[i]) * f->out_scale;
    else
      std::memcpy(out, x, n * 4);
  } else {
    // Other last layers hold activation codes at scale max_b.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(x[i]) / cfg->max_b;
  }
  qsk_dnn_batch_raise(f->dnn, &f->batch, out, rows, O, O);
}

float qsk_flat_get_dnn_value(qsk_flat *f, const qsk_feature *frame, int index) {
  const auto &layers = f->cfg->layers;
  // index counts from 1. Requests that cannot be answered return 0, which a caller cannot tell
  // from a real output of 0.
  if (layers.size() < 2 || !frame->net_v || index < 1 || index > layers.back().out) return 0.0f;
  const qsk_dnn_layer &l = layers.back();
  if (!l.is_fix || l.fix.data_type < 0 || l.fix.data_type > 2) return 0.0f;
  if (qsk_vector_len(frame->net_v) < l.in) return 0.0f;
  int32_t s = 0;
  for (int k = 0; k < l.in; ++k) {
    int32_t code;
    // The float vector carries integer codes as raw bits, starting at element 1, so they are
    // copied out rather than converted.
    std::memcpy(&code, frame->net_v + 1 + k, 4);
    s = Add(s, Mul(code, l.fix.weight(k, index - 1, l.in, l.out)));
  }
  if (l.fix.has_bias) s = Add(s, l.fix.bias[static_cast<size_t>(index) - 1]);
  // This is the linear value of the output; no softmax is applied, as that would need all the
  // other outputs.
  return static_cast<float>(s) * f->out_scale;
}
