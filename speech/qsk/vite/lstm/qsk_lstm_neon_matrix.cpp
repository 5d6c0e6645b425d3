// Matrix kernels of the LSTM forward pass.
#include "qsk/vite/lstm/qsk_lstm_neon_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qsk/core/qsk_base.h"
#include "qsk/vite/nnet/qsk_nnet_math.h"

namespace {

// Implements the LSTM's matrix steps in four arithmetics: float, Q20 in int32, Q12 in int16, and
// 8-bit, where float values sit beside int8 or int16 codes. Products compute Y = beta Y + alpha A
// B^T over row-major data; all but the Q20 one run through EachDot, which gathers dot products in
// chunks from the vectorised Dots. In the 8-bit kind an applyfixed call must come first, since it
// writes the codes, scale and multiplier the products read. Row ranges are headers that share the
// source's storage and own nothing, so they must not outlive the source or be deleted.
inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
inline int32_t Sat32(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v)); }
inline int16_t Sat16(int64_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }
// Shifted as unsigned because a signed left shift may overflow; bits pushed past the top are lost.
inline int32_t Shl(int32_t v, int s) { return static_cast<int32_t>(static_cast<uint32_t>(v) << s); }

// Header and values in one zeroed allocation.
template <typename T>
qsk_lstm_mat<T> *MatNew(int rows, int cols) {
  // A negative size or a failed allocation gives null, which callers have to check.
  if (rows < 0 || cols < 0) return nullptr;
  const size_t n = static_cast<size_t>(rows) * cols;
  // The header size is rounded up to a multiple of 16 so that the values start at an aligned
  // offset: 40 bytes would become 48.
  const size_t head = (sizeof(qsk_lstm_mat<T>) + 15) / 16 * 16;
  // One block holds header and values, which is why the delete functions are a single free. The
  // zero fill means a new matrix starts as all zeros.
  void *mem = std::calloc(1, head + n * sizeof(T));
  if (!mem) return nullptr;
  auto *m = new (mem) qsk_lstm_mat<T>();
  m->rows = rows;
  m->cols = cols;
  m->stride = cols;
  m->bytes = static_cast<int>(n * sizeof(T));
  m->values = reinterpret_cast<T *>(static_cast<char *>(mem) + head);
  return m;
}

template <typename T>
void RowRange(const qsk_lstm_mat<T> *src, int sel, qsk_lstm_mat<T> *dst, int first, int n) {
  *dst = *src;
  // The header was copied whole, so the stride and the byte count remain the source's; only the
  // row count and the view differ. first + n must not exceed the source's rows.
  dst->rows = n;
  dst->view = src->data(sel) + static_cast<size_t>(first) * src->stride;
}

template <typename T>
void CopyFrom(const T *s, int sstride, int rows, int cols, T *d, int dstride) {
  // Copied row by row because the strides may differ. Source and destination rows must not
  // overlap.
  for (int r = 0; r < rows; ++r)
    std::memcpy(d + static_cast<size_t>(r) * dstride, s + static_cast<size_t>(r) * sstride, sizeof(T) * cols);
}

template <typename T>
void CopyFromMat(const qsk_lstm_mat<T> *src, int ssel, qsk_lstm_mat<T> *dst, int dsel, int reshape) {
  // With reshape the destination takes the source's shape with rows packed tightly. Nothing is
  // allocated, so its buffer must already be large enough. Without it the source's shape is still
  // what gets copied, at the destination's own stride.
  if (reshape) {
    dst->rows = src->rows;
    dst->cols = src->cols;
    dst->stride = src->cols;
  }
  CopyFrom(src->data(ssel), src->stride, src->rows, src->cols, dst->data(dsel), dst->stride);
}

template <typename T, typename F>
void Each(T *x, int rows, int cols, int stride, F f) {
  // Touches only the first cols values of each row; padding up to the stride is left alone.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) x[static_cast<size_t>(r) * stride + c] = f(x[static_cast<size_t>(r) * stride + c]);
}

template <typename T, typename F>
void Map(T *D, const T *S, int rows, int cols, int stride, F f) {
  // Both sides use the same stride. D may be S itself, since each element is read before it is
  // written.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) D[static_cast<size_t>(r) * stride + c] = f(S[static_cast<size_t>(r) * stride + c]);
}

} // namespace

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Builds each marked function once per listed target, and the one fitting the processor is chosen
// at load time. Elsewhere the macro is empty and the plain build is used.
#define QSK_LSTM_VECTOR __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define QSK_LSTM_VECTOR
#endif

// 64-byte vectors stay inside this file's inlined helpers.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Dot products of one row a with n rows of B (row stride bs), k terms each,
// sixteen lanes at a time for four rows of B together. Float sums take their
// terms lane by lane (the order of float additions is free); integer sums
// wrap in 32 bits, so their order does not matter.
typedef float vf16 __attribute__((vector_size(64)));
// Sums are kept unsigned because signed overflow is undefined while unsigned lanes wrap; the
// signed types below serve the widening.
typedef uint32_t vu16 __attribute__((vector_size(64)));
typedef int32_t vi16 __attribute__((vector_size(64)));
typedef int8_t vb16 __attribute__((vector_size(16)));
typedef int16_t vh16 __attribute__((vector_size(32)));

template <typename V, typename T>
__attribute__((always_inline)) inline V LoadV(const T *p) {
  // Going through memcpy allows p to have any alignment.
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((always_inline)) inline vf16 Lanes(const float *p) { return LoadV<vf16>(p); }
__attribute__((always_inline)) inline vu16 Lanes(const int8_t *p) {
  // Through 16 bits: the direct widening is built lane by lane.
  return reinterpret_cast<vu16>(__builtin_convertvector(__builtin_convertvector(LoadV<vb16>(p), vh16), vi16));
}
// The sign is extended before the lanes are viewed as unsigned, so products are right modulo 2^32:
// -1 x 5 gives 0xFFFFFFFB, which read as signed is -5.
__attribute__((always_inline)) inline vu16 Lanes(const int16_t *p) {
  return reinterpret_cast<vu16>(__builtin_convertvector(LoadV<vh16>(p), vi16));
}

inline float Term(float a, float b) { return a * b; }
inline uint32_t Term(int8_t a, int8_t b) { return static_cast<uint32_t>(static_cast<int32_t>(a) * b); }
// A single product is at most 2^30 in size and fits int32_t; only the running sum can wrap.
inline uint32_t Term(int16_t a, int16_t b) { return static_cast<uint32_t>(static_cast<int32_t>(a) * b); }

template <typename T, typename V, typename S>
__attribute__((always_inline)) inline void Dots(const T *a, const T *B, size_t bs, int n, int k, S *dots) {
  // The vector loops cover whole groups of 16 terms and the rest is done one by one: k = 40 gives
  // 32 and 8. Nothing is read beyond term k, so rows need no padding.
  const int k16 = k / 16 * 16;
  int j = 0;
  // Four rows of B share each load of a. With n = 10 this loop handles eight rows and the loop
  // below the last two.
  for (; j + 4 <= n; j += 4) {
    const T *b0 = B + j * bs, *b1 = b0 + bs, *b2 = b1 + bs, *b3 = b2 + bs;
    V s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (int t = 0; t < k16; t += 16) {
      const V x = Lanes(a + t);
      s0 += x * Lanes(b0 + t);
      s1 += x * Lanes(b1 + t);
      s2 += x * Lanes(b2 + t);
      s3 += x * Lanes(b3 + t);
    }
    // The lanes are added up in order and the leftover terms follow. The single-row loop adds in
    // the same order, so a row's float sum does not depend on which loop handles it by design of
    // the summation.
    S d[4] = {0, 0, 0, 0};
    for (int l = 0; l < 16; ++l) d[0] += s0[l], d[1] += s1[l], d[2] += s2[l], d[3] += s3[l];
    for (int t = k16; t < k; ++t) {
      d[0] += Term(a[t], b0[t]);
      d[1] += Term(a[t], b1[t]);
      d[2] += Term(a[t], b2[t]);
      d[3] += Term(a[t], b3[t]);
    }
    for (int q = 0; q < 4; ++q) dots[j + q] = d[q];
  }
  for (; j < n; ++j) {
    const T *bj = B + j * bs;
    V s = {};
    for (int t = 0; t < k16; t += 16) s += Lanes(a + t) * Lanes(bj + t);
    S d = 0;
    for (int l = 0; l < 16; ++l) d += s[l];
    for (int t = k16; t < k; ++t) d += Term(a[t], bj[t]);
    dots[j] = d;
  }
}

} // namespace

// The clones dispatch at load time, which needs external linkage.
QSK_LSTM_VECTOR void qsk_lstm_dots_f(const float *a, const float *B, size_t bs, int n, int k, float *d) {
  Dots<float, vf16, float>(a, B, bs, n, k, d);
}
QSK_LSTM_VECTOR void qsk_lstm_dots_b(const int8_t *a, const int8_t *B, size_t bs, int n, int k, uint32_t *d) {
  Dots<int8_t, vu16, uint32_t>(a, B, bs, n, k, d);
}
QSK_LSTM_VECTOR void qsk_lstm_dots_h(const int16_t *a, const int16_t *B, size_t bs, int n, int k, uint32_t *d) {
  Dots<int16_t, vu16, uint32_t>(a, B, bs, n, k, d);
}

namespace {

// These overloads let EachDot pick the kernel from the element type alone.
inline void DotsOf(const float *a, const float *B, size_t bs, int n, int k, float *d) { qsk_lstm_dots_f(a, B, bs, n, k, d); }
inline void DotsOf(const int8_t *a, const int8_t *B, size_t bs, int n, int k, uint32_t *d) {
  qsk_lstm_dots_b(a, B, bs, n, k, d);
}
inline void DotsOf(const int16_t *a, const int16_t *B, size_t bs, int n, int k, uint32_t *d) {
  qsk_lstm_dots_h(a, B, bs, n, k, d);
}

// Dot products of the rows of A and B in chunks, handed to out(i, j, dot).
constexpr int kChunk = 64;

template <typename T, typename S, typename F>
void EachDot(const T *a, int as, int m, const T *b, int bs, int n, int k, F out) {
  // The buffer is a fixed 64 entries on the stack, so B's rows are taken in chunks: n = 150 runs
  // as 64, 64 and 22.
  S dots[kChunk];
  for (int i = 0; i < m; ++i)
    for (int j0 = 0; j0 < n; j0 += kChunk) {
      const int c = std::min(kChunk, n - j0);
      DotsOf(a + static_cast<size_t>(i) * as, b + static_cast<size_t>(j0) * bs, static_cast<size_t>(bs), c, k, dots);
      // out runs exactly once for each pair (i, j). The callers rely on that, because they apply
      // beta to the old Y value inside it.
      for (int j = 0; j < c; ++j) out(i, j0 + j, dots[j]);
    }
}

} // namespace

// Product of two Q20 values, rounded at bit 31 and shifted back by 11, so the result is a multiple
// of 2048 (steps of 1/512). 1.0 x 0.5 is 2^39, which becomes 256 and then 524288, or 0.5. Small
// products vanish: 1048576 x 1000 gives 0, while 1048576 x 1024 gives 2048. The last shift does
// not saturate, so results outside about +-2048.0 wrap.
int32_t qsk_lstm_q20_mul(int32_t a, int32_t b) {
  const int64_t s = (static_cast<int64_t>(a) * b + (int64_t(1) << 30)) >> 31;
  return Shl(Sat32(s), 11);
}

// ---- float ----

qsk_lstm_neon_matrix *qsk_lstm_neon_matrix_new(int rows, int cols) { return MatNew<float>(rows, cols); }
void qsk_lstm_neon_matrix_delete(qsk_lstm_neon_matrix *m) { std::free(m); }
void qsk_lstm_neon_matrix_rowRange(const qsk_lstm_neon_matrix *src, int sel, qsk_lstm_neon_matrix *dst, int first, int n) {
  RowRange(src, sel, dst, first, n);
}
void qsk_lstm_neon_matrix_CopyFromMat(const qsk_lstm_neon_matrix *src, int ssel, qsk_lstm_neon_matrix *dst, int dsel, int reshape) {
  CopyFromMat(src, ssel, dst, dsel, reshape);
}

void qsk_lstm_neon_matrix_mul_rowmajor_ABT(const qsk_lstm_neon_matrix *A, int asel, const qsk_lstm_neon_matrix *B, int bsel,
                                           float alpha, qsk_lstm_neon_matrix *Y, int ysel, float beta) {
  // Y would not change, so the product is skipped altogether.
  if (alpha == 0.0f && beta == 1.0f) return;
  float *y = Y->data(ysel);
  // A and B must have the same number of columns; Y receives A's rows by B's rows. Y must not
  // share storage with A or B, as it is written while they are still being read.
  EachDot<float, float>(A->data(asel), A->stride, A->rows, B->data(bsel), B->stride, B->rows, A->cols,
                        [&](int i, int j, float dot) {
                          float &out = y[static_cast<size_t>(i) * Y->stride + j];
                          // Zero is stored instead of multiplied, so a NaN or infinity left in Y
                          // is not carried over.
                          if (beta == 0.0f) out = 0.0f;
                          else if (beta != 1.0f) out *= beta;
                          out += alpha * dot;
                        });
}

// v holds one value per column and is added to every row, as a bias is.
void qsk_lstm_neon_matrix_rowmajor_add_vector(qsk_lstm_neon_matrix *M, int sel, const float *v, float alpha) {
  float *x = M->data(sel);
  for (int r = 0; r < M->rows; ++r)
    for (int c = 0; c < M->cols; ++c) x[static_cast<size_t>(r) * M->stride + c] += alpha * v[c];
}

// Adds alpha x S x diag(v) to D, the form a peephole term takes. The unnamed last parameter has no
// effect: D always keeps its full old value.
void qsk_lstm_neon_matrix_add_diag_vector(float *D, const float *S, int rows, int cols, int stride, const float *v,
                                          float alpha, float) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) D[static_cast<size_t>(r) * stride + c] += alpha * v[c] * S[static_cast<size_t>(r) * stride + c];
}

// Here beta = 0 is no special case: D is still read and multiplied, so it must hold finite values
// beforehand.
void qsk_lstm_neon_matrix_mul_vector2(float *D, const float *A, const float *B, int n, float alpha, float beta) {
  for (int i = 0; i < n; ++i) D[i] = alpha * A[i] * B[i] + beta * D[i];
}

void qsk_lstm_neon_matrix_sigmoid_vector(float *D, const float *S, int rows, int cols, int stride) {
  Map(D, S, rows, cols, stride, [](float x) {
    // The exponential is taken in double and narrowed before the division; doing it all in float
    // could change the last bits of the result.
    const float e = static_cast<float>(std::exp(-static_cast<double>(x)));
    return 1.0f / (1.0f + e);
  });
}

void qsk_lstm_neon_matrix_tanh_vector(float *D, const float *S, int rows, int cols, int stride) {
  Map(D, S, rows, cols, stride, [](float x) { return static_cast<float>(std::tanh(static_cast<double>(x))); });
}

void qsk_lstm_neon_matrix_apply_limit(float *x, int rows, int cols, int stride, float lo, float hi) {
  // The lower bound is applied first, so hi wins if the bounds cross. A NaN fails both comparisons
  // and passes through unchanged.
  Each(x, rows, cols, stride, [&](float v) { return std::min(std::max(v, lo), hi); });
}
void qsk_lstm_neon_matrix_apple_ceiling(float *x, int rows, int cols, int stride, float c) {
  Each(x, rows, cols, stride, [&](float v) { return std::min(v, c); });
}
void qsk_lstm_neon_matrix_apple_floor(float *x, int rows, int cols, int stride, float f) {
  Each(x, rows, cols, stride, [&](float v) { return std::max(v, f); });
}

void qsk_lstm_neon_matrix_get_gconst(float *v, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += v[i];
  for (int i = 0; i < n; ++i) v[i] = static_cast<float>(-std::log(static_cast<double>(v[i]) / sum));
}

// ---- Q20 ----

qsk_lstm_neon_matrix_i32 *qsk_lstm_neon_matrix_i32_new(int rows, int cols) { return MatNew<int32_t>(rows, cols); }
void qsk_lstm_neon_matrix_i32_delete(qsk_lstm_neon_matrix_i32 *m) { std::free(m); }
void qsk_lstm_neon_matrix_i32_rowRange(const qsk_lstm_neon_matrix_i32 *src, int sel, qsk_lstm_neon_matrix_i32 *dst, int first, int n) {
  RowRange(src, sel, dst, first, n);
}
void qsk_lstm_neon_matrix_i32_CopyFromMat(const qsk_lstm_neon_matrix_i32 *src, int ssel, qsk_lstm_neon_matrix_i32 *dst,
                                          int dsel, int reshape) {
  CopyFromMat(src, ssel, dst, dsel, reshape);
}

// The first k / 8 * 8 terms and the remainder round differently, so the split is part of the
// result. With k = 10, eight terms are rounded to multiples of 2048 and the last two keep all 20
// fraction bits.
int32_t qsk_lstm_neon_matrix_i32_dot(const int32_t *a, const int32_t *b, int k) {
  const int k8 = k / 8 * 8;
  // Lanes sum with wrap-around and are shifted by 11 before they are added:
  // the same as shifting their wrapped total.
  uint32_t lanes = 0;
  for (int i = 0; i < k8; ++i) {
    const int64_t s = (static_cast<int64_t>(a[i]) * b[i] + (int64_t(1) << 30)) >> 31;
    lanes += static_cast<uint32_t>(Sat32(s));
  }
  int32_t dot = Shl(static_cast<int32_t>(lanes), 11);
  // The arithmetic shift rounds the leftover products down, with no half added, and the sum wraps
  // without saturating.
  for (int i = k8; i < k; ++i) dot = Wrap(static_cast<int64_t>(dot) + Wrap((static_cast<int64_t>(a[i]) * b[i]) >> 20));
  return dot;
}

void qsk_lstm_neon_matrix_i32_mul_rowmajor_ABT(const qsk_lstm_neon_matrix_i32 *A, int asel, const qsk_lstm_neon_matrix_i32 *B,
                                               int bsel, int32_t alpha, qsk_lstm_neon_matrix_i32 *Y, int ysel, int32_t beta) {
  // alpha and beta are Q20 as well, so 1 << 20 means 1.0.
  const int32_t one = 1 << 20;
  if (alpha == 0 && beta == one) return;
  int32_t *y = Y->data(ysel);
  const int32_t *a = A->data(asel), *b = B->data(bsel);
  for (int i = 0; i < A->rows; ++i)
    for (int j = 0; j < B->rows; ++j) {
      int32_t &out = y[static_cast<size_t>(i) * Y->stride + j];
      if (beta == 0) out = 0;
      else if (beta != one) out = Wrap((static_cast<int64_t>(out) * beta) >> 20);
      const int32_t dot = qsk_lstm_neon_matrix_i32_dot(a + static_cast<size_t>(i) * A->stride,
                                                       b + static_cast<size_t>(j) * B->stride, A->cols);
      // The scaled dot is rounded down, and a total beyond 32 bits wraps.
      out = Wrap(static_cast<int64_t>(out) + ((static_cast<int64_t>(dot) * alpha) >> 20));
    }
}

void qsk_lstm_neon_matrix_i32_rowmajor_add_vector(qsk_lstm_neon_matrix_i32 *M, int sel, const int32_t *v, int32_t alpha) {
  int32_t *x = M->data(sel);
  for (int r = 0; r < M->rows; ++r)
    for (int c = 0; c < M->cols; ++c) {
      int32_t &e = x[static_cast<size_t>(r) * M->stride + c];
      // The scaled value is rounded towards minus infinity before the addition, and overflow
      // wraps.
      e = Wrap(static_cast<int64_t>(e) + ((static_cast<int64_t>(v[c]) * alpha) >> 20));
    }
}

void qsk_lstm_neon_matrix_i32_add_diag_vector(int32_t *D, const int32_t *S, int rows, int cols, int stride,
                                              const int32_t *v, int32_t alpha, int32_t) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const size_t at = static_cast<size_t>(r) * stride + c;
      int32_t p = qsk_lstm_q20_mul(S[at], v[c]);
      // Skipping a factor of 1.0 only saves work: p is a multiple of 2048 and would come back
      // unchanged.
      if (alpha != (1 << 20)) p = qsk_lstm_q20_mul(p, alpha);
      D[at] = Wrap(static_cast<int64_t>(D[at]) + p);
    }
}

// Every factor goes through the rounded product, even a beta of 1.0, so D's old value is itself
// rounded to a multiple of 2048: 1000 becomes 0.
void qsk_lstm_neon_matrix_i32_mul_vector2(int32_t *D, const int32_t *A, const int32_t *B, int n, int32_t alpha, int32_t beta) {
  for (int i = 0; i < n; ++i)
    D[i] = Wrap(static_cast<int64_t>(qsk_lstm_q20_mul(alpha, qsk_lstm_q20_mul(A[i], B[i]))) + qsk_lstm_q20_mul(beta, D[i]));
}

void qsk_lstm_neon_matrix_i32_sigmoid_vector(int32_t *D, const int32_t *S, int rows, int cols, int stride) {
  Map(D, S, rows, cols, stride, [](int32_t q) {
    const float y = -static_cast<float>(q) / 1048576.0f;
    const float e = qsk_cephes_expf(y);
    const float ef = e * 1048576.0f;
    // The limit keeps the conversion in range. Once exp(-x) reaches 2048, at x near -7.62, t stays
    // at INT32_MAX and the result stays at 511, so the output does not fall to zero.
    const int64_t t = ef >= 2147483647.0f ? INT32_MAX : static_cast<int64_t>(ef);
    const int64_t f = t + (int64_t(1) << 20);
    // Computes 1 / (1 + exp) in Q20 by integer division. For q = 0, t is 2^20 and f is 2^21,
    // giving 2^19, or 0.5.
    return static_cast<int32_t>((int64_t(1) << 40) / f);
  });
}

void qsk_lstm_neon_matrix_i32_tanh_vector(int32_t *D, const int32_t *S, int rows, int cols, int stride) {
  Map(D, S, rows, cols, stride, [](int32_t q) {
    // tanh runs in float and is scaled back to Q20: an input of 1048576 (1.0) gives about 798589.
    const float t = std::tanh(static_cast<float>(q) / 1048576.0f) * 1048576.0f;
    return qsk_float_to_i32(qsk_round_half_away(static_cast<double>(t)));
  });
}

void qsk_lstm_neon_matrix_i32_apply_limit(int32_t *x, int rows, int cols, int stride, int32_t lo, int32_t hi) {
  Each(x, rows, cols, stride, [&](int32_t v) { return std::min(std::max(v, lo), hi); });
}
void qsk_lstm_neon_matrix_i32_apple_ceiling(int32_t *x, int rows, int cols, int stride, int32_t c) {
  Each(x, rows, cols, stride, [&](int32_t v) { return std::min(v, c); });
}
void qsk_lstm_neon_matrix_i32_apple_floor(int32_t *x, int rows, int cols, int stride, int32_t f) {
  Each(x, rows, cols, stride, [&](int32_t v) { return std::max(v, f); });
}

// ---- Q12 ----

qsk_lstm_neon_matrix_i16 *qsk_lstm_neon_matrix_i16_new(int rows, int cols) { return MatNew<int16_t>(rows, cols); }
void qsk_lstm_neon_matrix_i16_delete(qsk_lstm_neon_matrix_i16 *m) { std::free(m); }
void qsk_lstm_neon_matrix_i16_rowRange(const qsk_lstm_neon_matrix_i16 *src, int sel, qsk_lstm_neon_matrix_i16 *dst, int first, int n) {
  RowRange(src, sel, dst, first, n);
}
void qsk_lstm_neon_matrix_i16_CopyFromMat(const qsk_lstm_neon_matrix_i16 *src, int ssel, qsk_lstm_neon_matrix_i16 *dst,
                                          int dsel, int reshape) {
  CopyFromMat(src, ssel, dst, dsel, reshape);
}

void qsk_lstm_neon_matrix_i16_mul_rowmajor_ABT(const qsk_lstm_neon_matrix_i16 *A, int asel, const qsk_lstm_neon_matrix_i16 *B,
                                               int bsel, int16_t alpha, qsk_lstm_neon_matrix_i16 *Y, int ysel, int16_t beta) {
  // 4096 is 1.0 in Q12, so this is the case where Y stays as it is.
  if (alpha == 0 && beta == 4096) return;
  int16_t *y = Y->data(ysel);
  EachDot<int16_t, uint32_t>(A->data(asel), A->stride, A->rows, B->data(bsel), B->stride, B->rows, A->cols,
                             [&](int i, int j, uint32_t dot) {
                               int16_t &out = y[static_cast<size_t>(i) * Y->stride + j];
                               if (beta == 0) out = 0;
                               else if (beta != 4096) out = static_cast<int16_t>((static_cast<int32_t>(out) * beta) >> 12);
                               // The sum of Q12 products is Q24 in 32 bits and wraps beyond
                               // +-128.0, before any saturation can help. 8192 x 2048 (2.0 x 0.5)
                               // is 16777216, and the shift makes it 4096, or 1.0.
                               const int32_t d = static_cast<int32_t>(dot) >> 12;
                               out = Sat16(static_cast<int64_t>(out) + ((static_cast<int64_t>(d) * alpha) >> 12));
                             });
}

void qsk_lstm_neon_matrix_i16_rowmajor_add_vector(qsk_lstm_neon_matrix_i16 *M, int sel, const int16_t *v, int16_t alpha) {
  int16_t *x = M->data(sel);
  for (int r = 0; r < M->rows; ++r)
    for (int c = 0; c < M->cols; ++c) {
      int16_t &e = x[static_cast<size_t>(r) * M->stride + c];
      // The old value is raised to Q24 so that the sum is shifted down only once; the result is
      // rounded down and saturated.
      e = Sat16((static_cast<int64_t>(e) * 4096 + static_cast<int64_t>(v[c]) * alpha) >> 12);
    }
}

void qsk_lstm_neon_matrix_i16_add_diag_vector(int16_t *D, const int16_t *S, int rows, int cols, int stride,
                                              const int16_t *v, int16_t alpha, int16_t) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const size_t at = static_cast<size_t>(r) * stride + c;
      // alpha x v is cut back to Q12 first, which keeps the next product in Q24 like D x 4096.
      // With alpha = 4096 it is exactly v.
      const int64_t av = (static_cast<int64_t>(alpha) * v[c]) >> 12;
      D[at] = Sat16((static_cast<int64_t>(D[at]) * 4096 + av * S[at]) >> 12);
    }
}

void qsk_lstm_neon_matrix_i16_mul_vector2(int16_t *D, const int16_t *A, const int16_t *B, int n, int16_t alpha, int16_t beta) {
  for (int i = 0; i < n; ++i) {
    // Equals alpha x B[i] >> 12 cut to its low 16 bits, so a larger result wraps. With alpha =
    // 4096 the shifts cancel and B[i] comes back exactly.
    const int32_t ab = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(alpha) * B[i]) << 4) >> 16;
    D[i] = Sat16((static_cast<int64_t>(ab) * A[i] + static_cast<int64_t>(beta) * D[i]) >> 12);
  }
}

void qsk_lstm_neon_matrix_i16_sigmoid_vector(int16_t *D, const int16_t *S, int rows, int cols, int stride) {
  // exp(-x) in Q12: -x = k ln 2 + r (ln 2 = 2839, 1 / ln 2 = 5909), exp(r)
  // by the rational (2 + r) / (2 - r) on |r| <= ln 2 / 2, then 2^k; the
  // result 2^24 / (exp + 4096).
  Map(D, S, rows, cols, stride, [](int16_t q) {
    // Negated in 32 bits because -(-32768) does not fit int16_t.
    const int32_t y = -static_cast<int32_t>(q);
    const int32_t k = (y * 5909 + (y >= 0 ? 1 << 23 : -(1 << 23))) >> 24;
    const int32_t r = y - k * 2839;
    const int64_t e_r = ((int64_t(2 * 4096 + r)) << 12) / (2 * 4096 - r);
    // For 16-bit input k lies between -13 and 12, so the shift limits are not reached.
    const int64_t e = k >= 0 ? (k > 30 ? (int64_t(1) << 40) : e_r << k) : e_r >> (-k > 40 ? 40 : -k);
    // For q = 0, k and r are 0, e_r and e are 4096, and 2^24 / 8192 = 2048, or 0.5. As e is not
    // negative, the result is at most 4096.
    const int64_t s = (int64_t(1) << 24) / (e + 4096);
    return static_cast<int16_t>(s > 32767 ? 32767 : s);
  });
}

void qsk_lstm_neon_matrix_i16_tanh_vector(int16_t *D, const int16_t *S, int rows, int cols, int stride) {
  Map(D, S, rows, cols, stride, [](int16_t q) {
    const float t = std::tanh(static_cast<float>(q) / 4096.0f) * 4096.0f;
    // The result lies within +-4096, that is +-1.0 in Q12.
    return Sat16(qsk_float_to_i32(qsk_round_half_away(static_cast<double>(t))));
  });
}

void qsk_lstm_neon_matrix_i16_apple_ceiling(int16_t *x, int rows, int cols, int stride, int16_t c) {
  Each(x, rows, cols, stride, [&](int16_t v) { return std::min(v, c); });
}
void qsk_lstm_neon_matrix_i16_apple_floor(int16_t *x, int rows, int cols, int stride, int16_t f) {
  Each(x, rows, cols, stride, [&](int16_t v) { return std::max(v, f); });
}

// ---- 8-bit ----

qsk_lstm_neon_matrix_i8 *qsk_lstm_neon_matrix_i8_new(int rows, int cols) {
  // Creates the header only. The float values and the code arrays are not allocated here and must
  // be attached before the kernels that use them run.
  if (rows < 0 || cols < 0) return nullptr;
  auto *m = new (std::nothrow) qsk_lstm_neon_matrix_i8();
  if (!m) return nullptr;
  m->rows = rows;
  m->cols = cols;
  m->stride = cols;
  // Counts the float values, four bytes each, not the codes.
  m->bytes = rows * cols * 4;
  return m;
}

// Frees the three buffers separately, so they must come from the malloc family. A row range must
// not be passed in, since its pointers can lie inside another matrix's buffers.
void qsk_lstm_neon_matrix_i8_delete(qsk_lstm_neon_matrix_i8 *m) {
  if (!m) return;
  std::free(m->fvalues);
  std::free(m->i16);
  std::free(m->i8);
  delete m;
}

// Offsets every array by the same number of values. The scale, multiplier and shift are copied as
// they stand, so a range taken before an applyfixed call on its source keeps the old ones, and
// applying it to the range does not update the source.
void qsk_lstm_neon_matrix_i8_rowRange(const qsk_lstm_neon_matrix_i8 *src, int sel, qsk_lstm_neon_matrix_i8 *dst, int first, int n) {
  dst->scale = src->scale;
  dst->multiplier = src->multiplier;
  dst->shift = src->shift;
  dst->cols = src->cols;
  dst->stride = src->stride;
  dst->rows = n;
  const size_t off = static_cast<size_t>(first) * src->stride;
  // An absent array stays null instead of turning into an offset from null.
  dst->fview = src->data(sel) ? src->data(sel) + off : nullptr;
  dst->fvalues = src->fvalues ? src->fvalues + off : nullptr;
  dst->i8 = src->i8 ? src->i8 + off : nullptr;
  dst->i16 = src->i16 ? src->i16 + off : nullptr;
}

void qsk_lstm_neon_matrix_i8_CopyFromMat(const qsk_lstm_neon_matrix_i8 *src, int ssel, qsk_lstm_neon_matrix_i8 *dst,
                                         int dsel, int reshape) {
  if (reshape) {
    dst->rows = src->rows;
    dst->cols = src->cols;
    dst->stride = src->cols;
  }
  // Only float values are copied. The destination's codes and scale still describe its old
  // contents until applyfixed runs on it again.
  CopyFrom(src->data(ssel), src->stride, src->rows, src->cols, dst->data(dsel), dst->stride);
}

namespace {

template <typename Q>
void Fixed8ABT(const qsk_lstm_neon_matrix_i8 *A, const Q *a, const qsk_lstm_neon_matrix_i8 *B, const Q *b, float alpha,
               qsk_lstm_neon_matrix_i8 *Y, int ysel, float beta) {
  if (alpha == 0.0f && beta == 1.0f) return;
  float *y = Y->data(ysel);
  // Turns an integer dot into a real value. With scales of 1 and multipliers 128 and 64 it is 1 /
  // 8192, so a dot of 4096 means 0.5. The multipliers are combined in 64 bits because 2^30 x 2^30
  // overflows 32.
  const float factor = (A->scale * B->scale) / static_cast<float>(static_cast<int64_t>(A->multiplier) * B->multiplier);
  EachDot<Q, uint32_t>(a, A->stride, A->rows, b, B->stride, B->rows, A->cols, [&](int i, int j, uint32_t dot) {
    float &out = y[static_cast<size_t>(i) * Y->stride + j];
    if (beta == 0.0f) out = 0.0f;
    else if (beta != 1.0f) out *= beta;
    // Read back as signed; the true sum must fit int32_t for this to be right.
    out += static_cast<float>(static_cast<int32_t>(dot)) * alpha * factor;
  });
}

template <typename Q>
void ApplyFixed(qsk_lstm_neon_matrix_i8 *M, int sel, int shift, float scale, Q *codes, int lo, int hi) {
  // The scale is only recorded here, not applied. The products multiply it back in, so the float
  // values must already be divided by it.
  M->scale = scale;
  M->shift = static_cast<int16_t>(shift);
  // A shift of 31 gives 2147483647, as 2^31 does not fit; a negative shift gives 0.
  M->multiplier = shift >= 0 && shift < 32 ? static_cast<int32_t>(std::min<int64_t>(int64_t(1) << shift, INT32_MAX)) : 0;
  const float m = static_cast<float>(M->multiplier);
  float *x = M->data(sel);
  for (int r = 0; r < M->rows; ++r)
    for (int c = 0; c < M->cols; ++c) {
      const size_t at = static_cast<size_t>(r) * M->stride + c;
      const float p = m * x[at];
      // Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
      float q = std::trunc(p > 0.0f ? p + 0.5f : p - 0.5f);
      // Limited before the cast, which could not hold larger values. With shift 7 and int8 codes,
      // 0.3 becomes 38.4, code 38, and is written back as 0.296875; 1.5 becomes 192, is held at
      // 127 and comes back as 0.9921875. Float steps that follow thus see the same value as the
      // codes.
      q = std::min(std::max(q, static_cast<float>(lo)), static_cast<float>(hi));
      codes[at] = static_cast<Q>(q);
      // A multiplier of 0 (shift 32 or more) leaves zero codes and values.
      x[at] = m != 0.0f ? q * (1.0f / m) : 0.0f;
    }
}

} // namespace

void qsk_lstm_neon_matrix_i8_mul_rowmajor_ABT(const qsk_lstm_neon_matrix_i8 *A, int, const qsk_lstm_neon_matrix_i8 *B, int,
                                              float alpha, qsk_lstm_neon_matrix_i8 *Y, int ysel, float beta) {
  // Works from the int8 codes whatever the unnamed selectors say. Even at -128 x -128 up to 131071
  // terms fit the 32-bit sum.
  Fixed8ABT(A, A->i8, B, B->i8, alpha, Y, ysel, beta);
}

void qsk_lstm_neon_matrix_i8_mul_rowmajor_ABT_i16(const qsk_lstm_neon_matrix_i8 *A, int, const qsk_lstm_neon_matrix_i8 *B,
                                                  int, float alpha, qsk_lstm_neon_matrix_i8 *Y, int ysel, float beta) {
  // With 16-bit codes the sum can fill up quickly: two products of 32767 x 32767 still fit
  // int32_t, a third does not. The shifts must leave room for the row length.
  Fixed8ABT(A, A->i16, B, B->i16, alpha, Y, ysel, beta);
}

void qsk_lstm_neon_matrix_i8_rowmajor_add_vector(qsk_lstm_neon_matrix_i8 *M, int sel, const float *v, float alpha) {
  // Changes the float values only, so codes made earlier no longer match them.
  float *x = M->data(sel);
  for (int r = 0; r < M->rows; ++r)
    for (int c = 0; c < M->cols; ++c) x[static_cast<size_t>(r) * M->stride + c] += alpha * v[c];
}

void qsk_lstm_neon_matrix_i8_add_diag_vector(float *D, const int16_t *S, int rows, int cols, int stride, const int16_t *v,
                                             float alpha, float beta) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const size_t at = static_cast<size_t>(r) * stride + c;
      // S and v are integer codes, and alpha and beta are both plain factors that bring their
      // product back to real size. beta does not scale D, unlike in the matrix products.
      D[at] += static_cast<float>(v[c]) * static_cast<float>(S[at]) * alpha * beta;
    }
}

void qsk_lstm_neon_matrix_i8_mul_vector(float *D, const int8_t *A, const int8_t *B, int n, float alpha, float beta,
                                        float c, float d) {
  // c and d are the divisors of the codes in A and B and must not be zero. With alpha = 1 and c =
  // d = 128, codes 64 and 64 give 4096 / 16384 = 0.25.
  const float f = alpha / (c * d);
  for (int i = 0; i < n; ++i) D[i] = f * static_cast<float>(A[i] * B[i]) + beta * D[i];
}

// Scales the float values alone; the codes and the recorded scale stay as they were.
void qsk_lstm_neon_matrix_i8_scale(qsk_lstm_neon_matrix_i8 *M, int sel, float s) {
  Each(M->data(sel), M->rows, M->cols, M->stride, [&](float v) { return v * s; });
}

float qsk_lstm_neon_matrix_i8_absmax(const qsk_lstm_neon_matrix_i8 *M, int sel) {
  float m = 0.0f;
  const float *x = M->data(sel);
  for (int r = 0; r < M->rows; ++r)
    for (int c = 0; c < M->cols; ++c) m = std::max(m, std::fabs(x[static_cast<size_t>(r) * M->stride + c]));
  return m;
}

void qsk_lstm_neon_matrix_i8_applyfixed_i8(qsk_lstm_neon_matrix_i8 *M, int sel, int shift, float scale) {
  // Uses the full int8 range, so the negative side reaches one step further than the positive one.
  ApplyFixed(M, sel, shift, scale, M->i8, -128, 127);
}

// The same steps with int16 codes. The recorded scale, shift and multiplier are shared with the
// int8 form, so only the codes written by the latest call match them.
void qsk_lstm_neon_matrix_i8_applyfixed_i16(qsk_lstm_neon_matrix_i8 *M, int sel, int shift, float scale) {
  ApplyFixed(M, sel, shift, scale, M->i16, -32768, 32767);
}
