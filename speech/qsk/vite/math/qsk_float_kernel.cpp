// The float products of the networks and matrices (qsk_float_kernel.h):
// blocks of rows and outputs whose accumulators are independent, so that the
// multiply and add units stay busy; the order of the terms of each element
// is fixed. Results many columns wide run along the rows of the weights;
// results a few columns wide (a matrix times a frame) take 16 rows of the
// left operand at a time, turned into columns in registers, so that 16
// results still grow term by term in one vector.
#include "qsk/vite/math/qsk_float_kernel.h"

#include <cstring>

#include "qsk/vite/math/qsk_vector_isa.h"

// 64-byte vectors stay inside this file's inlined helpers.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace qsk_float_kernel {

typedef float v16 __attribute__((vector_size(64)));
typedef int i16 __attribute__((vector_size(64)));

QSK_INLINE v16 Load(const float *p) {
  v16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

QSK_INLINE void Store(float *p, v16 v) { std::memcpy(p, &v, sizeof v); }

// R rows by V vectors of 16 outputs from output o: R x V independent sums.
// With kCheck a term whose input is 0 is left out.
template <int R, int V, bool kCheck>
QSK_INLINE void Block(float *d, int ds, const float *x, int xs, const float *w, int ws, int k,
                      int o, bool from_bias) {
  v16 acc[R][V];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v)
      acc[r][v] = from_bias ? Load(d + static_cast<size_t>(r) * ds + o + 16 * v) : x[static_cast<size_t>(r) * xs] * Load(w + o + 16 * v);
  for (int i = from_bias ? 0 : 1; i < k; ++i) {
    const float *wi = w + static_cast<size_t>(i) * ws + o;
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
QSK_INLINE void Tail(float *d, int ds, const float *x, int xs, const float *w, int ws, int k,
                     int n, int o, bool from_bias, bool check) {
  const int m = n - o;
  if (m <= 0) return;
  float acc[R][16];
  for (int r = 0; r < R; ++r)
    for (int j = 0; j < m; ++j)
      acc[r][j] = from_bias ? d[static_cast<size_t>(r) * ds + o + j] : x[static_cast<size_t>(r) * xs] * w[o + j];
  for (int i = from_bias ? 0 : 1; i < k; ++i) {
    const float *wi = w + static_cast<size_t>(i) * ws + o;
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
QSK_INLINE void Rows(float *d, int ds, const float *x, int xs, const float *w, int ws, int k,
                     int n, bool from_bias) {
  constexpr int V = 8 / R;
  int o = 0;
  for (; o + 16 * V <= n; o += 16 * V) Block<R, V, kCheck>(d, ds, x, xs, w, ws, k, o, from_bias);
  for (; o + 16 <= n; o += 16) Block<R, 1, kCheck>(d, ds, x, xs, w, ws, k, o, from_bias);
  Tail<R>(d, ds, x, xs, w, ws, k, n, o, from_bias, kCheck);
}

// Whether a term of these rows would be left out for a zero input.
bool AnyZero(const float *x, int xs, int rows, int start, int k) {
  for (int r = 0; r < rows; ++r)
    for (int i = start; i < k; ++i)
      if (x[static_cast<size_t>(r) * xs + i] == 0.0f) return true;
  return false;
}

template <int R>
QSK_INLINE void RowBlock(float *d, int ds, const float *x, int xs, const float *w, int ws,
                         int k, int n, bool from_bias, bool skip_zero) {
  if (skip_zero && AnyZero(x, xs, R, from_bias ? 0 : 1, k)) Rows<R, true>(d, ds, x, xs, w, ws, k, n, from_bias);
  else Rows<R, false>(d, ds, x, xs, w, ws, k, n, from_bias);
}

// Exchanges the S x S blocks of rows x and y across the diagonal: one step
// of turning 16 rows of 16 into 16 columns.
template <int S>
QSK_INLINE void SwapBlocks(v16 &x, v16 &y) {
  i16 lo, hi;
  for (int j = 0; j < 16; ++j) {
    lo[j] = (j & S) ? 16 + j - S : j;
    hi[j] = (j & S) ? 16 + j : j + S;
  }
  const v16 a = __builtin_shuffle(x, y, lo), b = __builtin_shuffle(x, y, hi);
  x = a;
  y = b;
}

template <int S>
QSK_INLINE void SwapAll(v16 *t) {
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i)
    if ((i & S) == 0) SwapBlocks<S>(t[i], t[i + S]);
}

// t[c] = column c of the 16 x 16 tile whose rows start at a, a + as ...
QSK_INLINE void LoadColumns(v16 *t, const float *a, int as) {
#pragma GCC unroll 16
  for (int r = 0; r < 16; ++r) t[r] = Load(a + static_cast<size_t>(r) * as);
  SwapAll<8>(t);
  SwapAll<4>(t);
  SwapAll<2>(t);
  SwapAll<1>(t);
}

constexpr int kChunk = 32;  // inputs turned into columns at a time

// 16 rows of d from 16 rows of a: the inputs a chunk at a time, as columns,
// each added to the results of every output column in input order.
QSK_INLINE void ColumnBlock(float *d, int ds, const float *a, int as, const float *b, int bs,
                            int k, int n, bool from_zero) {
  v16 acc[16] = {};
  v16 col[kChunk];
  for (int t0 = 0; t0 < k; t0 += kChunk) {
    const int m = k - t0 < kChunk ? k - t0 : kChunk;
    int c = 0;
    for (; c + 16 <= m; c += 16) LoadColumns(col + c, a + t0 + c, as);
    for (; c < m; ++c)
      for (int l = 0; l < 16; ++l) col[c][l] = a[static_cast<size_t>(l) * as + t0 + c];
    for (int j = 0; j < n; ++j) {
      const float *bj = b + static_cast<size_t>(t0) * bs + j;
      v16 s = acc[j];
      int i = 0;
      if (t0 == 0) {
        s = col[0] * bj[0];
        if (from_zero) s = v16{} + s;
        i = 1;
      }
      for (; i < m; ++i) s = s + col[i] * bj[static_cast<size_t>(i) * bs];
      acc[j] = s;
    }
  }
  for (int l = 0; l < 16; ++l)
    for (int j = 0; j < n; ++j) d[static_cast<size_t>(l) * ds + j] = acc[j][l];
}

} // namespace qsk_float_kernel

using namespace qsk_float_kernel;

QSK_WIDEST_VECTOR
void qsk_float_row_products(float *d, int ds, const float *x, int xs, int rows, const float *w, int ws, int k, int n,
                            bool from_bias, bool skip_zero) {
  int r = 0;
  for (; r + 4 <= rows; r += 4)
    RowBlock<4>(d + static_cast<size_t>(r) * ds, ds, x + static_cast<size_t>(r) * xs, xs, w, ws, k, n, from_bias,
                skip_zero);
  for (; r + 2 <= rows; r += 2)
    RowBlock<2>(d + static_cast<size_t>(r) * ds, ds, x + static_cast<size_t>(r) * xs, xs, w, ws, k, n, from_bias,
                skip_zero);
  for (; r < rows; ++r)
    RowBlock<1>(d + static_cast<size_t>(r) * ds, ds, x + static_cast<size_t>(r) * xs, xs, w, ws, k, n, from_bias,
                skip_zero);
}

QSK_WIDEST_VECTOR
void qsk_float_column_products(float *d, int ds, const float *a, int as, int rows, const float *b, int bs, int k,
                               int n, bool from_zero) {
  int r = 0;
  if (k >= 1 && n <= 16)
    for (; r + 16 <= rows; r += 16)
      ColumnBlock(d + static_cast<size_t>(r) * ds, ds, a + static_cast<size_t>(r) * as, as, b, bs, k, n, from_zero);
  for (; r < rows; ++r)
    for (int j = 0; j < n; ++j) {
      const float *ar = a + static_cast<size_t>(r) * as;
      int t = 0;
      float s = from_zero || k < 1 ? 0.0f : ar[t] * b[j];
      if (!from_zero) ++t;
      for (; t < k; ++t) s += ar[t] * b[static_cast<size_t>(t) * bs + j];
      d[static_cast<size_t>(r) * ds + j] = s;
    }
}
