// Float signal mathematics: frame pre-processing, window, radix-2 FFTs, the
// fixed-point logarithm, mel scale, deltas, DCT and small helpers.
#include "qsk/vite/math/qsk_math.h"

#include <kiss_fftr.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Conditions frames of samples, takes them to the frequency domain and derives mel, delta and
// cosine-transform values, mostly in place on the caller's memory. Vector routines read their
// length from the vector and index from 1, while plain-array routines index from 0 and are told n.
// Both float FFTs share one complex transform, and the real one adds a pass that separates its
// packed halves. The DCT goes through KISS FFT and the complex multiply instead. Nothing is
// remembered between calls, so call order matters only through the data overwritten.
constexpr double kTwoPi = 6.28318530717959;
constexpr double kPi = 3.14159265358979;

// A power of two has a single set bit, so n & (n - 1) clears it to 0, as in 8 & 7. Zero would pass
// that test too, hence n > 0.
bool IsPow2(int n) { return n > 0 && (n & (n - 1)) == 0; }

void FillHamming(float *w, int n) {
  // One point would make the step below divide by n - 1 = 0.
  if (n == 1) {
    w[1] = 1.0f;
    return;
  }
  // For n = 5 the step is pi/2 and the window is 0.08, 0.54, 1, 0.54, 0.08.
  const float step = static_cast<float>(kTwoPi / (n - 1));
  for (int i = 1; i <= n; ++i) {
    float arg = static_cast<float>(i - 1) * step;
    w[i] = static_cast<float>(0.54 - 0.46 * std::cos(static_cast<double>(arg)));
  }
}

// The radix-2 decimation-in-time transform on the 1-based interleaved data
// d[1..2nn]: twiddles by the double-precision recurrence, data in float.
void Four1(float *d, int nn, int isign) {
  const int n = nn << 1;
  int j = 1;
  // Bit-reversal reordering: j follows i as the reversed index, counted in floats. With nn = 4 the
  // only swap is d[3], d[4] with d[5], d[6]. Testing j > i swaps each pair once; without it the
  // second visit would undo the first.
  for (int i = 1; i < n; i += 2) {
    if (j > i) {
      float t = d[j];
      d[j] = d[i];
      d[i] = t;
      t = d[j + 1];
      d[j + 1] = d[i + 1];
      d[i + 1] = t;
    }
    int m = nn;
    // Adds one to j from the top bit downward: set bits are cleared until a clear one is found,
    // which the addition after the loop then sets.
    while (m >= 2 && j > m) {
      j -= m;
      m >>= 1;
    }
    j += m;
  }
  int mmax = 2;
  // Each pass joins transforms of mmax/2 complex values into transforms twice as long, so mmax
  // doubles until it reaches n.
  while (n > mmax) {
    const int istep = mmax << 1;
    const double theta = isign * (kTwoPi / mmax);
    double wtemp = std::sin(0.5 * theta);
    // This is cos(theta) - 1 written through the half angle, which keeps its precision when theta
    // is small and the cosine is close to 1.
    const double wpr = -2.0 * wtemp * wtemp;
    const double wpi = std::sin(theta);
    double wr = 1.0, wi = 0.0;
    for (int m = 1; m < mmax; m += 2) {
      for (int i = m; i <= n; i += istep) {
        const int k = i + mmax;
        const float tempr = static_cast<float>(wr * d[k] - wi * d[k + 1]);
        const float tempi = static_cast<float>(wr * d[k + 1] + wi * d[k]);
        // The lower half must be written first, because it needs d[i] before the sum below changes
        // it.
        d[k] = d[i] - tempr;
        d[k + 1] = d[i + 1] - tempi;
        d[i] += tempr;
        d[i + 1] += tempi;
      }
      // wi needs the old wr, which the next line overwrites, so it is saved here.
      wtemp = wr;
      wr = wtemp * wpr - wi * wpi + wr;
      wi = wi * wpr + wtemp * wpi + wi;
    }
    mmax = istep;
  }
}

}  // namespace

void qsk_vector_zero_mean_frame(float *v) {
  int n = qsk_vector_len(v);
  if (n < 1) return;
  float sum = 0.0f;
  for (int i = 1; i <= n; ++i) sum += v[i];
  float mean = sum / static_cast<float>(n);
  for (int i = 1; i <= n; ++i) v[i] -= mean;
}

void qsk_vector_pre_emphasise(float *v, float k) {
  int n = qsk_vector_len(v);
  if (n < 1) return;
  qsk_pre_emphasise(v + 1, n, k);
}

void qsk_pre_emphasise(float *x, int n, float k) {
  if (n < 1) return;
  // Runs from the end down so that x[i - 1] is still the original sample. With k = 0.97, {1, 2}
  // becomes {0.03, 1.03}.
  for (int i = n - 1; i >= 1; --i) x[i] = x[i] - k * x[i - 1];
  // The first sample has no predecessor and is treated as if preceded by its own value.
  x[0] = static_cast<float>(static_cast<double>(x[0]) * (1.0 - static_cast<double>(k)));
}

qsk_vector qsk_math_create_ham_window(int n) {
  if (n < 1) return nullptr;
  qsk_vector w = qsk_vector_new(n);
  if (w) FillHamming(w, n);
  return w;
}

qsk_vector qsk_math_create_ham_window_h(qsk_heap *heap, int n) {
  if (n < 1) return nullptr;
  qsk_vector w = qsk_vector_new_h(heap, n);
  if (w) FillHamming(w, n);
  return w;
}

void qsk_fft(float *v, int inverse) {
  const int len = qsk_vector_len(v);
  if (len < 2 || (len & 1) || !IsPow2(len / 2)) return;
  const int nn = len / 2;
  // Four1 relies on the length test above, since its reordering and doubling passes only work for
  // a power of two. Only the inverse direction is scaled, so a forward and an inverse call
  // together restore the input up to rounding.
  Four1(v, nn, inverse ? -1 : 1);
  if (inverse)
    for (int i = 1; i <= len; ++i) v[i] /= static_cast<float>(nn);
}

void qsk_realft(float *v) {
  const int n = qsk_vector_len(v);
  if (n < 2 || !IsPow2(n)) return;
  const double theta = kPi / static_cast<double>(n >> 1);
  const double c1 = 0.5, c2 = -0.5;
  // The n reals are transformed as n/2 complex values, odd-numbered cells as real parts and
  // even-numbered ones as imaginary parts. The loop below untangles the two interleaved halves.
  // The positive exponent gives imaginary parts the opposite sign to those of KISS FFT's forward
  // transform.
  Four1(v, n >> 1, 1);
  double wtemp = std::sin(0.5 * theta);
  const double wpr = -2.0 * wtemp * wtemp;
  const double wpi = std::sin(theta);
  double wr = 1.0 + wpr, wi = wpi;
  const int np3 = n + 3;
  // Handles bin i - 1 together with its mirror n/2 - (i - 1), since each needs both old values.
  // For n = 8 the only round pairs v[3], v[4] with v[7], v[8]. The middle bin in v[5], v[6] is
  // left out because the formula would map it onto itself.
  for (int i = 2; i <= (n >> 2); ++i) {
    const int i1 = i + i - 1, i2 = 1 + i1, i3 = np3 - i2, i4 = 1 + i3;
    const double h1r = c1 * (static_cast<double>(v[i1]) + v[i3]);
    const double h1i = c1 * (static_cast<double>(v[i2]) - v[i4]);
    const double h2r = -c2 * (static_cast<double>(v[i2]) + v[i4]);
    const double h2i = c2 * (static_cast<double>(v[i1]) - v[i3]);
    v[i1] = static_cast<float>(h1r + wr * h2r - wi * h2i);
    v[i2] = static_cast<float>(h1i + wr * h2i + wi * h2r);
    v[i3] = static_cast<float>(h1r - wr * h2r + wi * h2i);
    v[i4] = static_cast<float>(-h1i + wr * h2i + wi * h2r);
    wtemp = wr;
    wr = wtemp * wpr - wi * wpi + wr;
    wi = wi * wpr + wtemp * wpi + wi;
  }
  // Cell 1 holds the sum of one half of the samples and cell 2 the sum of the other, so adding
  // them gives the zero-frequency term. The highest bin, their difference, is dropped.
  v[1] = v[1] + v[2];
  v[2] = 0.0f;
}

int qsk_fxlog(int x_in) {
  // Unsigned arithmetic: the normalising shifts must not overflow a signed int.
  uint32_t x = static_cast<uint32_t>(x_in);
  // Holds y + 1024 ln(x / 2^31) roughly constant: y starts near 1024 ln(2^31), and each doubling
  // of x takes about 710 from it. The shifts bring x into 2^30 .. 2^31 - 1.
  int32_t y = 22003;
  bool first = false;
  if (x < 32768u) {
    x <<= 16;
    y = 10646;
    first = true;
  }
  if (x < 8388608u) {
    x <<= 8;
    // Both values already include the shifts made so far: 4968 after 24 bits, 16325 after only
    // these 8.
    y = first ? 4968 : 16325;
  }
  if (x < (1u << 27)) {
    x <<= 4;
    y -= 2839;
  }
  if (x < (1u << 29)) {
    x <<= 2;
    y -= 1420;
  }
  if (x < (1u << 30)) {
    x <<= 1;
    y -= 710;
  }
  static const int32_t kC[7] = {415, 228, 121, 62, 32, 16, 8};
  // Multiplies x by 1 + 2^-k whenever the product stays below 2^31 and subtracts 1024 ln(1 +
  // 2^-k), the table entry. For an input of 1, y falls from 709 to 4 here.
  for (int k = 1; k <= 7; ++k) {
    uint32_t t = x + (x >> k);
    if (!(t & 0x80000000u)) {
      x = t;
      y -= kC[k - 1];
    }
  }
  // For a small gap to 2^31 the logarithm is nearly linear, so gap / 2^21 is the last correction.
  // For an input of 1 it is 4, which brings y to 0.
  int32_t rest = static_cast<int32_t>(0x80000000u - x);
  y -= rest >> 21;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(y) & 0xffffu));
}

float qsk_math_hz2mel(float hz) {
  // Linear below 1000 Hz and logarithmic above; both branches give about 15 at 1000, so the scale
  // has no jump. 4000 Hz gives about 35.16.
  if (hz < 1000.0f) return hz / 66.666664f;
  float q = hz / 1000.0f;
  return static_cast<float>(std::log(static_cast<double>(q)) / 0.06875181714678862 + 15.000000953674316);
}

int qsk_floatfix_q(float max, float min, int bits) {
  int p = 0;
  // Looks for the smallest p whose 2^p strictly exceeds both max and -min; one further bit is the
  // sign. Range -2 to 3.5 in 16 bits gives p = 2 and 13 fraction bits, while a max of exactly 4
  // needs p = 3. When no p fits, the result is 0.
  for (; p <= bits - 2; ++p) {
    float b = static_cast<float>(std::ldexp(1.0, p));
    if (b > max && b > -min) break;
  }
  return bits - 1 - p;
}

int pow2roundup(int n) {
  // 2^30 is the largest power an int can hold, so refusing larger n also keeps the shift from
  // overflowing.
  if (n <= 0 || n > (1 << 30)) return 0;
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}

const char table[11] = "0123456789";

void ftostr(char *out, int len, float x) {
  if (!out || len <= 0) return;
  // The text is at most len + 2 bytes: a sign, a leading "0" below 1, and
  // the integer digits, point and fraction that len counts.
  const int limit = len + 2;
  int pos = 0;
  auto put = [&](char c) {
    if (pos < limit) out[pos++] = c;
  };
  if (x < 0) {
    put('-');
    x = -x;
  }
  if (x < 1.0f) put('0');
  int32_t ip = qsk_float_to_i32(x);
  char digits[12];
  int nd = 0;
  // Digits come out lowest first and are written back in reverse. Zero yields none, which is why a
  // leading "0" is put separately for values below 1.
  for (int32_t t = ip; t > 0; t /= 10) digits[nd++] = table[t % 10];
  for (int i = nd - 1; i >= 0; --i) put(digits[i]);
  put('.');
  int frac = len - nd - 1;
  if (frac >= 10) frac = 10;
  float f = x - static_cast<float>(ip);
  if (!(f >= 0.0f) || f >= 1.0f) f = 0.0f;  // clamped or non-finite input
  // Digits are cut off, not rounded: x = 3.14159 with len = 5 gives "3.141". A negative count
  // writes nothing after the point.
  for (int i = 0; i < frac; ++i) {
    f = 10.0f * f;
    int d = static_cast<int>(f);
    if (d < 0) d = 0;
    if (d > 9) d = 9;
    put(table[d]);
    f -= static_cast<float>(d);
  }
}

void qsk_math_do_diff(float **frames, int win, double sigma, int start, int n) {
  float *dst = frames[win];
  for (int t = 0; t < n; ++t) {
    // Statics are read n cells before the place where their delta is written, so results never
    // overwrite inputs of the same call.
    const int s = start - n + t;
    float &d = dst[start + t];
    for (int k = 1; k <= win; ++k) {
      float term = static_cast<float>(k) * (frames[win + k][s] - frames[win - k][s]);
      // The first term assigns, so whatever the target cell held before does not matter. Frames 1,
      // 2, 3, 4, 5 with win = 2 and sigma = 10 give (1 x 2 + 2 x 4) / 10 = 1.
      if (k == 1)
        d = term;
      else
        d += term;
    }
    d = static_cast<float>(static_cast<double>(d) / sigma);
  }
}

void qsk_math_do_simple_diff(float **frames, int win, int start, int n) {
  float *dst = frames[win];
  // Needs win of at least 1, or the divisor is zero.
  const float den = static_cast<float>(2 * win);
  for (int t = 0; t < n; ++t) {
    const int s = start - n + t;
    dst[start + t] = (frames[2 * win][s] - frames[0][s]) / den;
  }
}

void qsk_math_complex_mul(const float *a, const float *b, float *out, int n) {
  for (int i = 0; i + 1 < n; i += 2) {
    // All four inputs are copied before anything is written, so out may be the same array as a or
    // b.
    const float ar = a[i], ai = a[i + 1], br = b[i], bi = b[i + 1];
    out[i] = ar * br - ai * bi;
    out[i + 1] = ar * bi + ai * br;
  }
}

int qsk_math_dct(float *x, int n) {
  if (n <= 0 || (n & 1)) return -1;
  kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
  if (!cfg) return -1;
  std::vector<float> w(2 * static_cast<size_t>(n));
  std::vector<float> v(static_cast<size_t>(n));
  std::vector<kiss_fft_cpx> spec(static_cast<size_t>(n / 2 + 1));
  std::vector<float> full(2 * static_cast<size_t>(n));
  std::vector<float> prod(2 * static_cast<size_t>(n));
  const float norm = std::sqrt(static_cast<float>(2 * n));
  for (int k = 0; k < n; ++k) {
    const float angle = static_cast<float>(-static_cast<double>(k) * kPi / (2.0 * n));
    float re = std::cos(angle) / norm;
    float im = std::sin(angle) / norm;
    if (k == 0) {
      re = re / static_cast<float>(1.4142135623730951);
      im = im / static_cast<float>(1.4142135623730951);
    }
    // Together with norm the factor is sqrt(2/n), and sqrt(1/n) for k = 0, which makes the
    // transform orthonormal: four ones become 2, 0, 0, 0.
    w[2 * k] = 2.0f * re;
    w[2 * k + 1] = 2.0f * im;
  }
  // Even samples go in forward and odd samples backward from the end, so n = 4 gives x0, x2, x3,
  // x1. This order lets an n-point FFT and one rotation per bin produce the DCT.
  for (int j = 0; j < n / 2; ++j) {
    v[j] = x[2 * j];
    v[n - 1 - j] = x[2 * j + 1];
  }
  kiss_fftr(cfg, v.data(), spec.data());
  kiss_fftr_free(cfg);
  for (int k = 0; k <= n / 2; ++k) {
    full[2 * k] = spec[k].r;
    full[2 * k + 1] = spec[k].i;
  }
  // The real transform yields bins 0 .. n/2 only; the others are conjugates of their mirrors. Bin
  // n/2 is its own mirror and is skipped.
  for (int k = 1; k < n / 2; ++k) {
    full[2 * (n - k)] = spec[k].r;
    full[2 * (n - k) + 1] = -spec[k].i;
  }
  qsk_math_complex_mul(w.data(), full.data(), prod.data(), 2 * n);
  for (int k = 0; k < n; ++k) x[k] = prod[2 * k];
  return 0;
}

void qsk_math_vector_scale(float *v, float s, int step) {
  if (step < 1) return;
  int n = qsk_vector_len(v);
  for (int i = 1; i <= n; i += step) v[i] *= s;
}

// dst must not overlap v, because each finished element is stored while later rows still read all
// of v.
void qsk_matrix_multiply_vector(float *dst, qsk_matrix m, const float *v) {
  int rows = qsk_matrix_rows(m), cols = qsk_matrix_cols(m);
  for (int i = 1; i <= rows; ++i) {
    float s = 0.0f;
    for (int j = 1; j <= cols; ++j) s += m[i][j] * v[j];
    dst[i] = s;
  }
}

void qsk_mat_mul(const qsk_mat *a, const qsk_mat *b, qsk_mat *dst) {
  const int n = b->cols, K = a->cols;
  for (int i = 0; i < a->rows; ++i)
    for (int j = 0; j < n; ++j) {
      float s = 0.0f;
      for (int k = 0; k < K; ++k) s += a->data[static_cast<size_t>(i) * K + k] * b->data[static_cast<size_t>(k) * n + j];
      dst->data[static_cast<size_t>(i) * n + j] = s;
    }
}
