// The float product of the DNN engines: blocks of rows and outputs whose
// accumulators are independent, so that the multiply and add units stay busy;
// the order of the terms of each element is fixed.
#include "qsk/vite/dnn/qsk_dnn_kernel.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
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
  std::memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((always_inline)) inline void Store(float *p, v16 v) { std::memcpy(p, &v, sizeof v); }

// R rows by V vectors of 16 outputs from output o: R x V independent sums.
// With kCheck a term whose input is 0 is left out.
template <int R, int V, bool kCheck>
__attribute__((always_inline)) inline void Block(float *d, int ds, const float *x, int xs, const float *w, int k, int n,
                                                 int o, bool from_bias) {
  v16 acc[R][V];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v)
      acc[r][v] = from_bias ? Load(d + static_cast<size_t>(r) * ds + o + 16 * v) : x[static_cast<size_t>(r) * xs] * Load(w + o + 16 * v);
  for (int i = from_bias ? 0 : 1; i < k; ++i) {
    const float *wi = w + static_cast<size_t>(i) * n + o;
    v16 wv[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) wv[v] = Load(wi + 16 * v);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const float b = x[static_cast<size_t>(r) * xs + i];
      if (kCheck && b == 0.0f) continue;
#pragma GCC unroll 8
      for (int v = 0; v < V; ++v) acc[r][v] = acc[r][v] + b * wv[v];
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) Store(d + static_cast<size_t>(r) * ds + o + 16 * v, acc[r][v]);
}

// The outputs from o on (fewer than 16) of R rows, input by input.
template <int R>
__attribute__((always_inline)) inline void Tail(float *d, int ds, const float *x, int xs, const float *w, int k, int n,
                                                int o, bool from_bias, bool check) {
  const int m = n - o;
  if (m <= 0) return;
  float acc[R][16];
  for (int r = 0; r < R; ++r)
    for (int j = 0; j < m; ++j)
      acc[r][j] = from_bias ? d[static_cast<size_t>(r) * ds + o + j] : x[static_cast<size_t>(r) * xs] * w[o + j];
  for (int i = from_bias ? 0 : 1; i < k; ++i) {
    const float *wi = w + static_cast<size_t>(i) * n + o;
    for (int r = 0; r < R; ++r) {
      const float b = x[static_cast<size_t>(r) * xs + i];
      if (check && b == 0.0f) continue;
      for (int j = 0; j < m; ++j) acc[r][j] = acc[r][j] + b * wi[j];
    }
  }
  for (int r = 0; r < R; ++r)
    for (int j = 0; j < m; ++j) d[static_cast<size_t>(r) * ds + o + j] = acc[r][j];
}

template <int R, bool kCheck>
__attribute__((always_inline)) inline void Rows(float *d, int ds, const float *x, int xs, const float *w, int k, int n,
                                               bool from_bias) {
  constexpr int V = 8 / R;
  int o = 0;
  for (; o + 16 * V <= n; o += 16 * V) Block<R, V, kCheck>(d, ds, x, xs, w, k, n, o, from_bias);
  for (; o + 16 <= n; o += 16) Block<R, 1, kCheck>(d, ds, x, xs, w, k, n, o, from_bias);
  Tail<R>(d, ds, x, xs, w, k, n, o, from_bias, kCheck);
}

// Whether a term of these rows would be left out for a zero input.
bool AnyZero(const float *x, int xs, int rows, int start, int k) {
  for (int r = 0; r < rows; ++r)
    for (int i = start; i < k; ++i)
      if (x[static_cast<size_t>(r) * xs + i] == 0.0f) return true;
  return false;
}

template <int R>
__attribute__((always_inline)) inline void RowBlock(float *d, int ds, const float *x, int xs, const float *w, int k,
                                                   int n, bool from_bias, bool skip_zero) {
  if (skip_zero && AnyZero(x, xs, R, from_bias ? 0 : 1, k)) Rows<R, true>(d, ds, x, xs, w, k, n, from_bias);
  else Rows<R, false>(d, ds, x, xs, w, k, n, from_bias);
}

} // namespace

QSK_WIDEST_VECTOR
void qsk_dnn_row_products(float *d, int ds, const float *x, int xs, int rows, const float *w, int k, int n,
                          bool from_bias, bool skip_zero) {
  int r = 0;
  for (; r + 4 <= rows; r += 4)
    RowBlock<4>(d + static_cast<size_t>(r) * ds, ds, x + static_cast<size_t>(r) * xs, xs, w, k, n, from_bias, skip_zero);
  for (; r + 2 <= rows; r += 2)
    RowBlock<2>(d + static_cast<size_t>(r) * ds, ds, x + static_cast<size_t>(r) * xs, xs, w, k, n, from_bias, skip_zero);
  for (; r < rows; ++r)
    RowBlock<1>(d + static_cast<size_t>(r) * ds, ds, x + static_cast<size_t>(r) * xs, xs, w, k, n, from_bias, skip_zero);
}
