// 1-based vectors: makers, header words of heap vectors, and the vector
// arithmetic with its fixed order and precision of operations.
#include "qsk/vite/math/qsk_vector.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Header in front of cell 0 of "s" vectors and matrices.
struct VHeader {
  void *hook;
  // Pointer-wide, so the header is two words, 16 bytes on a 64-bit host, and cell 0 behind it
  // keeps the alignment of the block.
  intptr_t use;
};

// Integer division drops the remainder after a - 1 is added: 20 to a multiple of 8 gives 27 / 8 *
// 8 = 24, while 16 stays 16.
size_t RoundUpTo(size_t v, size_t a) { return (v + a - 1) / a * a; }

// The extra cell is the length cell. Widening n before adding 1 keeps the largest int from
// overflowing. For n = 4, five cells take 20 bytes, rounded to 24.
size_t FloatVectorBytes(int n) { return RoundUpTo((static_cast<size_t>(n) + 1) * 4, 8); }
size_t ShortVectorBytes(int n) { return RoundUpTo((static_cast<size_t>(n) + 1) * 2, 8); }
size_t DoubleVectorBytes(int n) { return (static_cast<size_t>(n) + 1) * 8; }

// Stores the int's bit pattern in cell 0, whatever the element type. The cell must be read back as
// an int, since its value as a float or double is meaningless.
void SetLen(void *v, int n) { std::memcpy(v, &n, sizeof n); }

// Steps back from cell 0 to the words in front of it, so p must come from a maker that reserved
// them. On a plain vector this would reach memory before the block.
VHeader *Header(const void *p) {
  return reinterpret_cast<VHeader *>(const_cast<char *>(static_cast<const char *>(p)) - sizeof(VHeader));
}

}  // namespace

qsk_vector qsk_vector_new(int n) {
  if (n < 0) return nullptr;
  auto *v = static_cast<float *>(std::calloc(1, FloatVectorBytes(n)));
  if (v) SetLen(v, n);
  return v;
}

qsk_vector qsk_vector_new_h(qsk_heap *heap, int n) {
  if (n < 0) return nullptr;
  auto *v = static_cast<float *>(qsk_heap_malloc_a(heap, static_cast<unsigned>(FloatVectorBytes(n)), 8));
  if (v) SetLen(v, n);
  return v;
}

qsk_int_vector qsk_int_vector_new_h(qsk_heap *heap, int n) {
  if (n < 0) return nullptr;
  auto *v = static_cast<int *>(qsk_heap_malloc_a(heap, static_cast<unsigned>(FloatVectorBytes(n)), 8));
  if (v) v[0] = n;
  return v;
}

// The count has to fit the 16-bit cell 0, hence the refusal above 32767.
qsk_short_vector qsk_short_vector_new(int n) {
  if (n < 0 || n > INT16_MAX) return nullptr;
  auto *v = static_cast<short *>(std::malloc(ShortVectorBytes(n)));
  if (v) v[0] = static_cast<short>(n);
  return v;
}

qsk_short_vector qsk_short_vector_newh(qsk_heap *heap, int n) {
  if (n < 0 || n > INT16_MAX) return nullptr;
  auto *v = static_cast<short *>(qsk_heap_malloc_a(heap, static_cast<unsigned>(ShortVectorBytes(n)), 8));
  if (v) v[0] = static_cast<short>(n);
  return v;
}

qsk_double_vector qsk_double_vector_new(int n) {
  if (n < 0) return nullptr;
  auto *v = static_cast<double *>(std::malloc(DoubleVectorBytes(n)));
  if (v) {
    // The length fills only four of the cell's eight bytes; clearing the cell first leaves the
    // other four defined.
    v[0] = 0;
    SetLen(v, n);
  }
  return v;
}

qsk_double_vector qsk_double_vector_newh(qsk_heap *heap, int n) {
  if (n < 0) return nullptr;
  auto *v = static_cast<double *>(qsk_heap_malloc_a(heap, static_cast<unsigned>(DoubleVectorBytes(n)), 8));
  if (v) {
    v[0] = 0;
    SetLen(v, n);
  }
  return v;
}

// The returned pointer lies sizeof(VHeader) bytes inside the block, so it is not the address the
// heap handed out. With 8-byte pointers and n = 3, the block is 16 + 16 bytes and cell 0 sits at
// offset 16.
qsk_svector qsk_svector_newh(qsk_heap *heap, int n) {
  if (n < 0) return nullptr;
  auto *p = static_cast<char *>(
      qsk_heap_malloc_a(heap, static_cast<unsigned>(sizeof(VHeader) + FloatVectorBytes(n)), alignof(VHeader)));
  if (!p) return nullptr;
  auto *v = reinterpret_cast<float *>(p + sizeof(VHeader));
  Header(v)->hook = nullptr;
  Header(v)->use = 0;
  SetLen(v, n);
  return v;
}

// Only elements are copied: the duplicate starts with a null hook and use count 0, whatever v
// carries.
qsk_svector qsk_svector_dup(qsk_heap *heap, const float *v) {
  int n = qsk_vector_len(v);
  float *d = qsk_svector_newh(heap, n);
  if (d) std::memcpy(d + 1, v + 1, static_cast<size_t>(n) * sizeof(float));
  return d;
}

qsk_vector qsk_vector_dup(const float *v) {
  int n = qsk_vector_len(v);
  float *d = qsk_vector_new(n);
  if (d) std::memcpy(d + 1, v + 1, static_cast<size_t>(n) * sizeof(float));
  return d;
}

void qsk_set_hook(void *p, void *hook) { Header(p)->hook = hook; }
void *qsk_get_hook(const void *p) { return Header(p)->hook; }
void qsk_set_use(void *p, int use) { Header(p)->use = use; }
int qsk_get_use(const void *p) { return static_cast<int>(Header(p)->use); }
void qsk_inc_use(void *p) { ++Header(p)->use; }
// Reaching zero releases nothing here; the count is merely stored.
void qsk_dec_use(void *p) { --Header(p)->use; }

// The length comes from src and dst keeps its own cell 0, so dst needs room for at least that many
// elements. Overlapping ranges are allowed, and a negative length copies nothing.
void qsk_vector_cpy(const float *src, float *dst) {
  int n = qsk_vector_len(src);
  std::memmove(dst + 1, src + 1, static_cast<size_t>(n > 0 ? n : 0) * sizeof(float));
}

void qsk_double_vector_cpy(const double *src, double *dst) {
  int n = qsk_double_vector_len(src);
  std::memmove(dst + 1, src + 1, static_cast<size_t>(n > 0 ? n : 0) * sizeof(double));
}

void qsk_vector_zero(float *v) {
  int n = qsk_vector_len(v);
  for (int i = 1; i <= n; ++i) v[i] = 0.0f;
}

void qsk_double_vector_zero(double *v) {
  int n = qsk_double_vector_len(v);
  for (int i = 1; i <= n; ++i) v[i] = 0.0;
}

// The running sum stays in single precision and ascending order; regrouping the terms could change
// the last bits.
float qsk_vector_dot(const float *a, const float *b) {
  int n = qsk_vector_len(a);
  float s = 0.0f;
  for (int i = 1; i <= n; ++i) s += a[i] * b[i];
  return s;
}

float qsk_vector_mul(const float *a, const float *b) { return qsk_vector_dot(a, b); }

double qsk_vector_cos_dis(const float *a, const float *b) {
  int n = qsk_vector_len(a);
  double ab = 0, aa = 0, bb = 0;
  for (int i = 1; i <= n; ++i) {
    // Each product is rounded to float before it joins a double sum, and widening the factors
    // first would alter results. For (3, 4) and (4, 3) the sums are 24, 25 and 25, giving 24 / (5
    // * 5) = 0.96.
    float pab = a[i] * b[i];
    float paa = a[i] * a[i];
    float pbb = b[i] * b[i];
    ab += pab;
    aa += paa;
    bb += pbb;
  }
  double den = std::sqrt(aa) * std::sqrt(bb);
  // A zero vector has no direction: report no similarity instead of 0/0.
  if (den == 0.0) return 0.0;
  return ab / den;
}

// Accumulates into dst instead of overwriting it, with the length taken from b. The bracketed sum
// is formed first: dst = 1, a = 3, b = 4, s = 2 gives 1 + (3 + 8) = 12.
void qsk_vector_add(float *dst, const float *a, const float *b, float s) {
  int n = qsk_vector_len(b);
  if (s == 1.0f) {
    for (int i = 1; i <= n; ++i) dst[i] = dst[i] + (a[i] + b[i]);
  } else if (s == -1.0f) {
    for (int i = 1; i <= n; ++i) dst[i] = dst[i] + (a[i] - b[i]);
  } else {
    for (int i = 1; i <= n; ++i) dst[i] = dst[i] + (a[i] + s * b[i]);
  }
}

// Here dst supplies the length, so src must be at least as long.
void qsk_vector_add2(float *dst, const float *src, float s) {
  int n = qsk_vector_len(dst);
  if (s == 1.0f) {
    for (int i = 1; i <= n; ++i) dst[i] += src[i];
  } else if (s == -1.0f) {
    for (int i = 1; i <= n; ++i) dst[i] -= src[i];
  } else {
    for (int i = 1; i <= n; ++i) dst[i] += s * src[i];
  }
}

void qsk_vector_mul2(float *dst, const float *src, const float *w) {
  int n = qsk_vector_len(src);
  for (int i = 1; i <= n; ++i) dst[i] = src[i] * w[i];
}

void qsk_vector_scale(float *v, float s) {
  int n = qsk_vector_len(v);
  for (int i = 1; i <= n; ++i) v[i] *= s;
}

float qsk_vector_sum(const float *v) {
  int n = qsk_vector_len(v);
  float s = 0.0f;
  for (int i = 1; i <= n; ++i) s += v[i];
  return s;
}

float qsk_vector_max_abs(const float *v) {
  int n = qsk_vector_len(v);
  // An empty vector yields 10000, not 0, so callers must not take the result for a real peak
  // without knowing the length.
  if (n < 1) return 10000.0f;
  float m = std::fabs(v[1]);
  for (int i = 2; i <= n; ++i) {
    float a = std::fabs(v[i]);
    if (a > m) m = a;
  }
  return m;
}

int qsk_vector_normalizing(float *v) {
  int n = qsk_vector_len(v);
  float s = 0.0f;
  for (int i = 1; i <= n; ++i) s += v[i] * v[i];
  float norm = static_cast<float>(std::sqrt(static_cast<double>(s)));
  // Written as a negation so that a NaN norm is rejected along with zero. The elements are still
  // untouched at this point; (3, 4) has norm 5 and becomes (0.6, 0.8).
  if (!(norm > 0.0f)) return -1;
  for (int i = 1; i <= n; ++i) v[i] = v[i] / norm;
  return 0;
}

void qsk_vector_softmax(float *v) {
  int n = qsk_vector_len(v);
  if (n < 1) return;
  // Subtracting the maximum makes the largest exponent 0, so for finite input no exponential
  // overflows and the sum is at least 1. The helper counts from 0, hence v + 1.
  float mx = qsk_math_max(v + 1, n);
  float sum = 0.0f;
  for (int i = 1; i <= n; ++i) {
    float e = std::exp(v[i] - mx);
    v[i] = e;
    sum += e;
  }
  float r = 1.0f / sum;
  for (int i = 1; i <= n; ++i) v[i] *= r;
}

// Works in place and changes what the cells hold: afterwards each element is an int32 bit pattern,
// so a second call or any float arithmetic on v would misread it.
void qsk_vector_fix_scale(float *v, float s) {
  int n = qsk_vector_len(v);
  for (int i = 1; i <= n; ++i) {
    float p = v[i] * s;
    // Moves the product half a unit away from zero before conversion: 2.5 becomes 3.0 and -2.5
    // becomes -3.0.
    double q = p > 0.0f ? static_cast<double>(p) + 0.5 : static_cast<double>(p) - 0.5;
    int32_t r = qsk_float_to_i32(q);
    // Copies the bits; a plain assignment would turn the integer back into a float value.
    std::memcpy(&v[i], &r, sizeof r);
  }
}

void qsk_vector_fix_scale2(float *v, float s) { qsk_vector_fix_scale(v, s); }

// Adds x * m - 0.5 * x * x * v per element to the start value g. The linear part is summed in
// float, the quadratic part in double, and r is rounded to float at every step. With g = 1, x = 2,
// m = 3, v = 0.5: t = 7, then 7 - 1 = 6.
float qsk_vector_calc_dia_prob_kaldi(const float *m, const float *v, const float *x, float g) {
  int n = qsk_vector_len(x);
  float r = g;
  for (int i = 1; i <= n; ++i) {
    float t = r + x[i] * m[i];
    double xi = x[i];
    r = static_cast<float>(static_cast<double>(t) + (xi * (xi * -0.5)) * static_cast<double>(v[i]));
  }
  return r;
}

// Takes a plain 0-based array and reads x[0] unconditionally, so n must be at least 1.
float qsk_math_max(const float *x, int n) {
  float m = x[0];
  for (int i = 1; i < n; ++i)
    if (x[i] > m) m = x[i];
  return m;
}

float qsk_math_max2(const float *x, int n) { return qsk_math_max(x, n); }

int qsk_math_max3(const int *x, int n) {
  int m = x[0];
  for (int i = 1; i < n; ++i)
    if (x[i] > m) m = x[i];
  return m;
}

void qsk_vector_print(const float *v) {
  int n = qsk_vector_len(v);
  QSK_LOG("========== vector ==========\n");
  for (int i = 1; i <= n; ++i) std::printf("v[%d]=%f\n", i, static_cast<double>(v[i]));
  std::fflush(stdout);
}

// Unlike qsk_vector_print, this takes a bare 0-based array with an explicit count, so a vector has
// to be passed as v + 1.
void qsk_vector_print2(const float *x, int n) {
  for (int i = 0; i < n; ++i) std::printf("%f ", static_cast<double>(x[i]));
  std::printf("\n");
  std::fflush(stdout);
}

void qsk_short_vector_print(const short *v) {
  // Short vectors keep their count as a 16-bit value, so it is read directly as an element.
  int n = v[0];
  for (int i = 1; i <= n; ++i) std::printf("%d\n", v[i]);
  std::fflush(stdout);
}
