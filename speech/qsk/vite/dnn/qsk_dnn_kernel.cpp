// The float product of the DNN engines, register-blocked over four rows and
// sixteen outputs; the order of the terms of each element is fixed.
#include "qsk/vite/dnn/qsk_dnn_kernel.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Multiplies rows of x by the input-major weights w and leaves the sums in d, starting either from
// the values already in d or from the first input's product. Groups of four rows go through blocks
// of sixteen outputs, leftover rows go singly, and a scalar pass finishes the outputs past the
// last full block. All three passes add the inputs in ascending order, so an element's term order
// does not depend on which pass computes it. Under GCC on x86-64 the function is built for several
// instruction sets and one is picked at run time.
#define QSK_WIDEST_VECTOR __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define QSK_WIDEST_VECTOR
#endif

// 64-byte vectors stay inside this file's inlined helpers.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

typedef float v16 __attribute__((vector_size(64)));

__attribute__((always_inline)) inline v16 Load(const float *p) {
  v16 v;
  // The copy allows any float address; reading through a v16 pointer would require 64-byte
  // alignment.
  std::memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((always_inline)) inline void Store(float *p, v16 v) { std::memcpy(p, &v, sizeof v); }

// One element's terms from input `start` on.
inline float Tail(float acc, const float *x, const float *w, int k, int n, int o, int start, bool skip_zero) {
  for (int i = start; i < k; ++i) {
    const float a = x[i];
    if (skip_zero && a == 0.0f) continue;
    // Consecutive inputs lie n floats apart: with n = 20, input 2 and output 17 use w[57]. The
    // size_t cast keeps the index from overflowing int.
    acc = acc + a * w[static_cast<size_t>(i) * n + o];
  }
  return acc;
}

} // namespace

QSK_WIDEST_VECTOR
void qsk_dnn_row_products(float *d, int ds, const float *x, int xs, int rows, const float *w, int k, int n,
                          bool from_bias, bool skip_zero) {
  // Without a bias the product of input 0 is the starting value, so k must be at least 1, and that
  // product is taken even when skip_zero is set.
  const int start = from_bias ? 0 : 1;
  // For n = 40 this is 32, leaving outputs 32 to 39 to the scalar pass.
  const int n16 = n / 16 * 16;
  int r = 0;
  for (; r + 4 <= rows; r += 4) {
    const float *x0 = x + static_cast<size_t>(r) * xs, *x1 = x0 + xs, *x2 = x1 + xs, *x3 = x2 + xs;
    float *d0 = d + static_cast<size_t>(r) * ds, *d1 = d0 + ds, *d2 = d1 + ds, *d3 = d2 + ds;
    for (int o = 0; o < n16; o += 16) {
      v16 a0, a1, a2, a3;
      if (from_bias) {
        a0 = Load(d0 + o), a1 = Load(d1 + o), a2 = Load(d2 + o), a3 = Load(d3 + o);
      } else {
        const v16 w0 = Load(w + o);
        a0 = x0[0] * w0, a1 = x1[0] * w0, a2 = x2[0] * w0, a3 = x3[0] * w0;
      }
      for (int i = start; i < k; ++i) {
        const v16 wi = Load(w + static_cast<size_t>(i) * n + o);
        const float b0 = x0[i], b1 = x1[i], b2 = x2[i], b3 = x3[i];
        // Each row must drop its own zeros, as 0 times an infinite weight would turn its sum into
        // NaN; the joint update is used only when no row has one.
        if (!skip_zero || (b0 != 0.0f && b1 != 0.0f && b2 != 0.0f && b3 != 0.0f)) {
          a0 = a0 + b0 * wi, a1 = a1 + b1 * wi, a2 = a2 + b2 * wi, a3 = a3 + b3 * wi;
        } else {
          if (b0 != 0.0f) a0 = a0 + b0 * wi;
          if (b1 != 0.0f) a1 = a1 + b1 * wi;
          if (b2 != 0.0f) a2 = a2 + b2 * wi;
          if (b3 != 0.0f) a3 = a3 + b3 * wi;
        }
      }
      Store(d0 + o, a0), Store(d1 + o, a1), Store(d2 + o, a2), Store(d3 + o, a3);
    }
  }
  // Carries on from r: with 10 rows, rows 8 and 9 are done here.
  for (; r < rows; ++r) {
    const float *xr = x + static_cast<size_t>(r) * xs;
    float *dr = d + static_cast<size_t>(r) * ds;
    for (int o = 0; o < n16; o += 16) {
      v16 a = from_bias ? Load(dr + o) : xr[0] * Load(w + o);
      for (int i = start; i < k; ++i) {
        const float b = xr[i];
        if (skip_zero && b == 0.0f) continue;
        a = a + b * Load(w + static_cast<size_t>(i) * n + o);
      }
      Store(dr + o, a);
    }
  }
  // Starts again at row 0, because neither loop above touched the outputs from n16 on.
  for (r = 0; r < rows; ++r) {
    const float *xr = x + static_cast<size_t>(r) * xs;
    float *dr = d + static_cast<size_t>(r) * ds;
    for (int o = n16; o < n; ++o) dr[o] = Tail(from_bias ? dr[o] : xr[0] * w[o], xr, w, k, n, o, start, skip_zero);
  }
}
