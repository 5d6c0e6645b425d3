// Signal mathematics: windows, FFTs and the DCT against direct sums, the
// fixed-point FFTs and logarithm, deltas, readers and the Gaussian source.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qsk/vite/math/qsk_math.h"

namespace {

using cd = std::complex<double>;

// Direct DFT: sum x[m] e^(sign 2 pi i m k / N).
std::vector<cd> Dft(const std::vector<cd> &x, int sign) {
  const size_t N = x.size();
  std::vector<cd> out(N);
  // The product m * k is reduced modulo N before it becomes an angle, so the phase stays below one
  // turn and large indices lose no precision. The sum starts from the zeros that the vector
  // constructor puts in out.
  for (size_t k = 0; k < N; ++k)
    for (size_t m = 0; m < N; ++m) out[k] += x[m] * std::polar(1.0, sign * 2 * M_PI * double(m * k % N) / N);
  return out;
}

// Library vectors are indexed from 1, so v[i] lands in cell i + 1. The caller owns the result and
// releases it with free().
qsk_vector SignalVec(const std::vector<float> &v) {
  qsk_vector out = qsk_vector_new(static_cast<int>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) out[i + 1] = v[i];
  return out;
}

// The caller's seed fixes the sequence, so a failing size can be run again with the same data.
std::vector<float> RandomFloats(int n, unsigned seed, float lo = -1, float hi = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (auto &x : v) x = d(rng);
  return v;
}

TEST(QskSignal, FrameMeanPreEmphasisAndHammingWindow) {
  qsk_vector v = SignalVec({1, 2, 3, 6});
  // The mean of 1, 2, 3, 6 is 3, which leaves -2, -1, 0, 3.
  qsk_vector_zero_mean_frame(v);
  EXPECT_EQ(v[1], -2.0f);
  EXPECT_EQ(v[4], 3.0f);
  qsk_vector p = SignalVec({1, 2, 4});
  // Each sample loses half of its original predecessor, and the first loses half of itself: 1 -
  // 0.5, 2 - 0.5, 4 - 1. Using the already changed neighbour would give 1.75 in the second cell.
  qsk_vector_pre_emphasise(p, 0.5f);
  EXPECT_EQ(p[1], 0.5f);
  EXPECT_EQ(p[2], 1.5f);
  EXPECT_EQ(p[3], 3.0f);
  float arr[] = {1, 2, 4};
  qsk_pre_emphasise(arr, 3, 0.5f);
  EXPECT_EQ(arr[0], 0.5f);
  EXPECT_EQ(arr[2], 3.0f);

  for (int n : {2, 5, 400}) {
    qsk_vector w = qsk_math_create_ham_window(n);
    ASSERT_EQ(qsk_vector_len(w), n);
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(w[i], 0.54 - 0.46 * std::cos(2 * M_PI * (i - 1) / (n - 1)), 1e-6);
    free(w);
  }
  qsk_vector one = qsk_math_create_ham_window(1);
  EXPECT_EQ(one[1], 1.0f);  // no division by zero
  EXPECT_EQ(qsk_math_create_ham_window(0), nullptr);
  qsk_heap *h = qsk_heap_new(4096);
  // The middle of three points has cosine -1, so 0.54 + 0.46 = 1. This window lives in the heap
  // and goes with it, so it is not passed to free().
  EXPECT_NEAR(qsk_math_create_ham_window_h(h, 3)[2], 1.0f, 1e-6);
  qsk_heap_delete(h);
  for (qsk_vector x : {v, p, one}) free(x);
}

TEST(QskSignal, ComplexFftMatchesDirectSumAndInverts) {
  for (int N : {1, 2, 8, 64, 256}) {
    std::vector<float> x = RandomFloats(2 * N, N);
    qsk_vector v = SignalVec(x);
    // Direction 0 uses the positive exponent without scaling, hence the reference sign of +1. Real
    // and imaginary parts alternate, so bin k sits in cells 2k + 1 and 2k + 2.
    qsk_fft(v, 0);
    std::vector<cd> in(N);
    for (int m = 0; m < N; ++m) in[m] = cd(x[2 * m], x[2 * m + 1]);
    std::vector<cd> ref = Dft(in, +1);
    for (int k = 0; k < N; ++k) {
      EXPECT_NEAR(v[2 * k + 1], ref[k].real(), 1e-5 * N) << N << " " << k;
      EXPECT_NEAR(v[2 * k + 2], ref[k].imag(), 1e-5 * N) << N << " " << k;
    }
    // The inverse includes the division by N: the input must come back with no further scaling.
    qsk_fft(v, 1);
    for (int i = 0; i < 2 * N; ++i) EXPECT_NEAR(v[i + 1], x[i], 1e-5) << N;
    free(v);
  }
  qsk_vector odd = SignalVec({1, 2, 3, 4, 5, 6});  // 3 complex values: refused
  qsk_fft(odd, 0);
  EXPECT_EQ(odd[1], 1.0f);
  free(odd);
}

TEST(QskSignal, RealFftKeepsDcAndDropsTheNyquistTerm) {
  for (int n : {4, 16, 512}) {
    std::vector<float> x = RandomFloats(n, 11 + n);
    qsk_vector v = SignalVec(x);
    // The transform works in place: n real values become n / 2 complex bins. Cell 2, beside the DC
    // value, is zero and does not carry the Nyquist bin, so the loop below stops at n / 2 - 1.
    qsk_realft(v);
    std::vector<cd> in(x.begin(), x.end());
    std::vector<cd> ref = Dft(in, +1);
    EXPECT_NEAR(v[1], ref[0].real(), 1e-4);
    EXPECT_EQ(v[2], 0.0f);
    for (int k = 1; k < n / 2; ++k) {
      EXPECT_NEAR(v[2 * k + 1], ref[k].real(), 2e-5 * n) << n << " " << k;
      EXPECT_NEAR(v[2 * k + 2], ref[k].imag(), 2e-5 * n) << n << " " << k;
    }
    free(v);
  }
}

// Peak shifts of the block-scaled transform; the caller's frame comes back
// unchanged in every case.
TEST(QskSignal, FixedPointFftShiftsByThePeak) {
  // The expected shift is the smallest that brings the peak to 16000 or more: 8000 needs 1, 7999
  // needs 2 (31996), 1000 needs 4. It stops at 7, as peak 1 shows, and a silent frame gets 0.
  struct {
    short peak;
    int shift;
  } cases[] = {{1000, 4}, {0, 0}, {16000, 0}, {-32768, 0}, {1, 7}, {15999, 1}, {8000, 1}, {7999, 2}};
  for (auto c : cases) {
    // The output holds n / 2 + 1 complex bins, so it needs n + 2 cells. Filling it with 99 makes
    // the zero checks prove that the imaginary parts of DC and Nyquist, cells 1 and 513, are
    // really written.
    std::vector<short> in(512, 0), out(514, 99);
    in[17] = c.peak;
    in[300] = static_cast<short>(c.peak / 3);
    std::vector<short> copy = in;
    EXPECT_EQ(qsk_fb_fftr(out.data(), in.data(), 512), c.shift) << c.peak;
    EXPECT_EQ(in, copy);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[513], 0);
    if (c.peak == 0) {
      for (short o : out) EXPECT_EQ(o, 0);
    }
  }
  // A length that is not a power of two returns -1 instead of a shift.
  std::vector<short> in(100), out(102);
  EXPECT_EQ(qsk_fb_fftr(out.data(), in.data(), 100), -1);
}

// The spectrum of the shifted input divided by n, within 2 LSB per value;
// the 32-bit form against the unscaled spectrum, within the Q15 twiddles'
// relative error.
TEST(QskSignal, FixedPointFftsMatchTheDirectTransform) {
  std::mt19937 rng(5);
  for (int n : {512, 64, 8}) {
    // The amplitudes exercise different block shifts: a peak of at most 900 needs at least 5,
    // since 900 << 4 is only 14400.
    for (int amp : {900, 12000, 32767}) {
      std::uniform_int_distribution<int> d(-amp, amp);
      std::vector<short> in(n);
      for (auto &s : in) s = static_cast<short>(d(rng));
      std::vector<short> out(n + 2);
      std::vector<int> out32(n + 2);
      const int s = qsk_fb_fftr(out.data(), in.data(), n);
      qsk_fb_fftr32(out32.data(), in.data(), n);
      std::vector<cd> x(n);
      for (int m = 0; m < n; ++m) x[m] = in[m];
      // The fixed-point transforms use the negative exponent, opposite to qsk_fft and qsk_realft.
      std::vector<cd> X = Dft(x, -1);
      double peak = 0;
      for (auto &c : X) peak = std::max(peak, std::abs(c));
      for (int k = 0; k <= n / 2; ++k) {
        EXPECT_NEAR(out[2 * k], X[k].real() * (1 << s) / n, 2.0) << n << " " << amp << " " << k;
        EXPECT_NEAR(out[2 * k + 1], X[k].imag() * (1 << s) / n, 2.0) << n << " " << amp << " " << k;
        // The tolerance follows the largest bin, not the bin under test, because twiddle errors
        // from strong bins leak into weak ones. The constant 8 covers rounding when the whole
        // spectrum is small.
        const double tol = 4e-4 * peak + 8;
        EXPECT_NEAR(out32[2 * k], X[k].real(), tol) << n << " " << amp << " " << k;
        EXPECT_NEAR(out32[2 * k + 1], X[k].imag(), tol) << n << " " << amp << " " << k;
      }
      EXPECT_EQ(out32[1], 0);
      EXPECT_EQ(out32[n + 1], 0);
    }
  }
}

TEST(QskSignal, FixedPointFftsOfAConstantFrameHoldOnlyDc) {
  std::vector<short> in(512, 300), out(514);
  std::vector<int> out32(514);
  int s = qsk_fb_fftr(out.data(), in.data(), 512);
  qsk_fb_fftr32(out32.data(), in.data(), 512);
  // 300 << 5 is 9600, still under 16000, while 300 << 6 is 19200, so the shift is 6. The DC bin is
  // the sum divided by 512, which gives the shifted sample value back.
  EXPECT_EQ(s, 6);
  EXPECT_EQ(out[0], 300 << 6);
  // The unscaled form keeps the Q15 twiddles' small loss (32767 for 1) and
  // its rounding residue: a few units beside 153600.
  EXPECT_NEAR(out32[0], 300 * 512, 16);
  for (int i = 1; i < 514; ++i) {
    EXPECT_EQ(out[i], 0) << i;
    EXPECT_NEAR(out32[i], 0, 4) << i;
  }
  EXPECT_EQ(out32[1], 0);
  EXPECT_EQ(out32[513], 0);
}

TEST(QskSignal, FixedPointLogHitsTheWorkedValuesAndTheFormula) {
  struct {
    int x, y;
  } worked[] = {{1, 0}, {2, 710}, {10, 2357}, {1000, 7073}, {32768, 10647}, {INT32_MAX, 22003}};
  // These are exact integer results, not nearest roundings: 1024 ln 10 is about 2357.8 and yields
  // 2357.
  for (auto w : worked) EXPECT_EQ(qsk_fxlog(w.x), w.y) << w.x;
  // 1024 ln x within 3 units over the whole domain; results wrap to 16 bits
  // only beyond it.
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> d(1, INT32_MAX);
  for (int i = 0; i < 20000; ++i) {
    // The first 5000 inputs are taken in order to cover the small values completely; the rest are
    // drawn from the whole positive range.
    int x = i < 5000 ? i + 1 : d(rng);
    EXPECT_NEAR(qsk_fxlog(x), 1024.0 * std::log(static_cast<double>(x)), 3.0) << x;
  }
}

TEST(QskSignal, DctMatchesTheDirectCosineSum) {
  for (int n : {2, 4, 10, 24, 40}) {
    std::vector<float> x = RandomFloats(n, 21 + n, -10, 10);
    std::vector<float> y = x;
    ASSERT_EQ(qsk_math_dct(y.data(), n), 0);
    for (int k = 0; k < n; ++k) {
      double s = 0;
      for (int j = 0; j < n; ++j) s += x[j] * std::cos(M_PI * k * (2 * j + 1) / (2.0 * n));
      // The scaling makes the transform orthonormal: sqrt(1 / n) for k = 0 and sqrt(2 / n) for the
      // others. Sixteen ones therefore give 16 / 4 = 4 in the first cell, as checked below.
      s *= std::sqrt((k == 0 ? 1.0 : 2.0) / n);
      EXPECT_NEAR(y[k], s, 1e-5 * (1 + std::fabs(s)) * n) << n << " " << k;
    }
  }
  std::vector<float> ones(16, 1.0f);
  qsk_math_dct(ones.data(), 16);
  EXPECT_NEAR(ones[0], 4.0f, 1e-5);
  for (int k = 1; k < 16; ++k) EXPECT_NEAR(ones[k], 0.0f, 1e-5);
  // An odd length is refused with -1 and the data stays as it was.
  float odd[3] = {1, 2, 3};
  EXPECT_EQ(qsk_math_dct(odd, 3), -1);
  EXPECT_EQ(odd[0], 1.0f);
}

TEST(QskSignal, ScalarHelpers) {
  // The scale is linear up to 1000 Hz, which maps to 15, and logarithmic above: 4000 Hz gives 15 +
  // ln 4 / 0.06875, about 35.16.
  EXPECT_EQ(qsk_math_hz2mel(1000.0f), 15.000000953674316f);
  EXPECT_NEAR(qsk_math_hz2mel(500.0f), 7.5f, 1e-6);
  EXPECT_NEAR(qsk_math_hz2mel(4000.0f), 15 + std::log(4.0) / 0.06875181714678862, 1e-5);
  // The result is the number of fraction bits that the larger magnitude leaves room for: 3.2 *
  // 2^13 is 26214 and fits 16 signed bits, 3.2 * 2^14 does not. A value too large for the width
  // gives 0, not a negative count.
  EXPECT_EQ(qsk_floatfix_q(3.2f, -1.5f, 16), 13);
  EXPECT_EQ(qsk_floatfix_q(1e9f, 0.0f, 8), 0);
  // Powers of two map to themselves. Negative input gives 0, and so does anything above 2^30,
  // whose next power does not fit an int.
  const int p2[][2] = {{0, 0}, {1, 1}, {5, 8}, {512, 512}, {-3, 0}, {1 << 30, 1 << 30}, {(1 << 30) + 1, 0}};
  for (auto &c : p2) EXPECT_EQ(pow2roundup(c[0]), c[1]) << c[0];

  // The length does not count a minus sign or a lone leading zero, so -2.5 at length 4 prints five
  // characters. Length 30 stops at ten decimals, and length 1 still writes the point.
  struct {
    float x;
    int len;
    const char *text;
  } texts[] = {{3.25f, 8, "3.250000"}, {-2.5f, 4, "-2.50"}, {0.5f, 3, "0.50"}, {123.0f, 4, "123."},
               {12.5f, 30, "12.5000000000"}, {7.0f, 1, "7."}};
  for (auto &t : texts) {
    char out[40] = {0};
    ftostr(out, t.len, t.x);
    EXPECT_STREQ(out, t.text) << t.x;
  }
  char big[16] = {0};
  ftostr(big, 12, 1e20f);  // clamped integer part, bounded writes
  EXPECT_STREQ(big, "2147483647.0");
  EXPECT_STREQ(table, "0123456789");

  qsk_vector v = SignalVec({1, 1, 1, 1, 1});
  // The last argument is a stride: with 2, cells 1, 3 and 5 are scaled and the ones between stay.
  qsk_math_vector_scale(v, 3.0f, 2);
  EXPECT_EQ(v[1], 3.0f);
  EXPECT_EQ(v[2], 1.0f);
  EXPECT_EQ(v[5], 3.0f);
  qsk_math_vector_scale(v, 3.0f, 0);  // no endless loop
  float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8}, c[4];
  // The count is in floats, not complex values, so 4 means two products.
  qsk_math_complex_mul(a, b, c, 4);
  EXPECT_EQ(c[0], 1 * 5 - 2 * 6);
  EXPECT_EQ(c[1], 1 * 6 + 2 * 5);
  EXPECT_EQ(c[3], 3 * 8 + 4 * 7);
  free(v);
}

TEST(QskSignal, DeltasFollowTheRegressionFormula) {
  // Five frames of 6 cells: statics in cells 1..2, deltas to cells 3..4.
  std::vector<qsk_vector> f;
  for (int t = 0; t < 5; ++t) f.push_back(SignalVec({float(t * t), float(3 * t), 0, 0, 0, 0}));
  // The divisor 10 is 2 * (1 * 1 + 2 * 2) for a window of two frames each side. The result is
  // written to the centre frame, f[2], starting at cell 3.
  qsk_math_do_diff(f.data(), 2, 10.0, 3, 2);
  // c = t^2 around t = 2: (1 (9 - 1) + 2 (16 - 0)) / 10.
  EXPECT_FLOAT_EQ(f[2][3], 4.0f);
  EXPECT_FLOAT_EQ(f[2][4], 3.0f);
  qsk_math_do_simple_diff(f.data(), 2, 3, 2);  // (c[4] - c[0]) / 4
  EXPECT_FLOAT_EQ(f[2][3], 4.0f);
  EXPECT_FLOAT_EQ(f[2][4], 3.0f);
  for (auto v : f) free(v);
  qsk_matrix m = qsk_matrix_new(2, 2);
  m[1][1] = 1, m[1][2] = 2, m[2][1] = 3, m[2][2] = 4;
  qsk_vector x = SignalVec({1, -1}), y = qsk_vector_new(2);
  qsk_matrix_multiply_vector(y, m, x);
  EXPECT_EQ(y[1], -1.0f);
  EXPECT_EQ(y[2], -1.0f);
  qsk_mat *A = qsk_mat_new(2, 3), *B = qsk_mat_new(3, 1), *C = qsk_mat_new(2, 1);
  // Storage is row by row, so the rows are 0 1 2 and 3 4 5; multiplying by ones gives their sums,
  // 3 and 12.
  for (int i = 0; i < 6; ++i) A->data[i] = float(i);
  for (int i = 0; i < 3; ++i) B->data[i] = 1.0f;
  qsk_mat_mul(A, B, C);
  EXPECT_EQ(C->data[0], 3.0f);
  EXPECT_EQ(C->data[1], 12.0f);
  for (qsk_mat *p : {A, B, C}) qsk_mat_delete(p);
  for (void *p : {(void *)m, (void *)x, (void *)y}) free(p);
}

// Keeps the text alive as long as the source opened on it. The source is opened in the constructor
// body because data is constructed after s, and the destructor closes it before the string goes.
struct Src {
  qsk_source s;
  explicit Src(const std::string &text) : data(text) { qsk_source_init_str(&s, data.data(), int(data.size())); }
  ~Src() { qsk_source_clean_str(&s); }
  std::string data;
};

TEST(QskSignal, HldaReadersTextAndBinary) {
  {
    // The reader must skip everything up to the exact tag: <XFORMX> only begins like it. Row and
    // column counts follow, then the values row by row.
    Src src("<BEGIN> 1 <XFORMX> <XFORM> 2 3\n1 2 3\n4 5 6.5\n");
    qsk_matrix m = nullptr;
    ASSERT_EQ(qsk_hlda_read(&m, &src.s), 0);
    EXPECT_EQ(qsk_matrix_rows(m), 2);
    EXPECT_EQ(qsk_matrix_cols(m), 3);
    EXPECT_EQ(m[2][3], 6.5f);
    free(m);
  }
  {
    Src none("1 2 3");
    qsk_matrix m = nullptr;
    EXPECT_NE(qsk_source_read_hlda(&none.s, &m), 0);
    EXPECT_EQ(m, nullptr);
  }
  // In turn: an empty dimension, a size far beyond the data, and three values where four are
  // needed. The matrix pointer must stay null each time.
  for (const char *bad : {"<XFORM> 0 3", "<XFORM> 100000 100000 1", "<XFORM> 2 2 1 2 3"}) {
    Src src(bad);
    qsk_matrix m = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_NE(qsk_source_read_hlda(&src.s, &m), 0) << bad;
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m, nullptr);
    if (std::string(bad) == "<XFORM> 2 2 1 2 3") {
      EXPECT_NE(log.find("-1,sm=2"), std::string::npos) << log;
    }
  }
  // Binary: native byte order whatever the swap flag says.
  std::string bin;
  const int32_t dims[2] = {2, 3};
  bin.append(reinterpret_cast<const char *>(dims), sizeof dims);
  for (int i = 0; i < 6; ++i) {
    float f = 0.5f * i;
    bin.append(reinterpret_cast<const char *>(&f), sizeof f);
  }
  {
    Src src(bin);
    qsk_matrix m = nullptr;
    ASSERT_EQ(qsk_source_read_hlda_bin(&m, &src.s), 0);
    EXPECT_EQ(src.s.flags & QSK_SOURCE_SWAP, 0u);
    EXPECT_EQ(m[2][3], 2.5f);
    // Alignment applies to cell 1 of a row, not to the row pointer. Looking at the second row
    // shows that it holds beyond the start of the matrix.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m[2] + 1) % 16, 0u);
    free(m);
  }
  {
    // Dropping two bytes leaves the last float half present, which must fail the whole read.
    Src cut(bin.substr(0, bin.size() - 2));
    qsk_matrix m = nullptr;
    EXPECT_NE(qsk_source_read_hlda_bin(&m, &cut.s), 0);
    EXPECT_EQ(m, nullptr);
  }
}

TEST(QskSignal, GaussianSourceIsFixedPrivateAndNormal) {
  qsk_guassrand g;
  qsk_guassrand_init(&g);
  // The private uniform source is the C library's generator seeded with
  // 1264122275, while the process-wide sequence stays untouched.
  srand(1264122275);
  // Private draws alternate with rand(), so a generator using the shared state would break the
  // match at once.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(qsk_guassrand_uniform(&g), rand()) << i;
  const int next = rand();
  qsk_guassrand_reset(&g);
  std::vector<float> first;
  for (int i = 0; i < 6; ++i) first.push_back(qsk_guassrand_rand(&g, 1.0f, 4.0f));
  srand(1264122275);
  for (int i = 0; i < 1000; ++i) rand();
  EXPECT_EQ(rand(), next);
  qsk_guassrand_reset(&g);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(qsk_guassrand_rand(&g, 1.0f, 4.0f), first[i]);
  // Each pair of calls shares one accepted (x1, x2).
  qsk_guassrand_reset(&g);
  float z1 = qsk_guassrand_rand(&g, 0.0f, 1.0f);
  // The state is copied before the second call: x1 must then be unchanged, showing that the call
  // used the stored pair.
  const float x1 = g.x1, x2 = g.x2, s = g.s;
  float z2 = qsk_guassrand_rand(&g, 0.0f, 1.0f);
  EXPECT_EQ(g.x1, x1);
  EXPECT_GT(s, 0.0f);
  EXPECT_LT(s, 1.0f);
  // This is the polar method's factor, valid only for s strictly between 0 and 1. The first call
  // returns x1 times it, the second x2 times it.
  const double r = std::sqrt(-2.0 * std::log(double(s)) / s);
  EXPECT_FLOAT_EQ(z1, float(x1 * r));
  EXPECT_FLOAT_EQ(z2, float(x2 * r));
  double sum = 0, sq = 0;
  const int N = 20000;
  for (int i = 0; i < N; ++i) {
    // The last argument is the variance, not the deviation. Over 20000 draws the mean's standard
    // error is about 0.021 and the variance's about 0.09, so both limits are more than four errors
    // wide.
    double v = qsk_guassrand_rand(&g, 2.0f, 9.0f);
    sum += v;
    sq += v * v;
  }
  const double mean = sum / N, var = sq / N - mean * mean;
  EXPECT_NEAR(mean, 2.0, 0.1);
  EXPECT_NEAR(var, 9.0, 0.4);
  qsk_guassrand_clean(&g);
}

}  // namespace
