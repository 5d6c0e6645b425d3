// 1-based vectors and float matrices: layouts, element-wise arithmetic and
// the linear algebra, checked against double-precision references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qsk/vite/math/qsk_matrix.h"

namespace {

using Rows = std::vector<std::vector<double>>;

// New zeroed matrix holding the given rows (freed by the caller).
qsk_matrix MakeMatrix(const Rows &rows) {
  // The column count comes from the first row, so rows must hold at least one row, and none may be
  // longer than the first. A shorter row leaves zeros at its end. Empty matrices are made with
  // qsk_matrix_new directly.
  qsk_matrix m = qsk_matrix_new(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows[i].size(); ++j) m[i + 1][j + 1] = static_cast<float>(rows[i][j]);
  return m;
}

// Copies 0-based values into the 1-based cells, so v[0] lands in out[1]. The caller frees the
// result or hands it to Owned; an empty list gives a vector of length 0.
qsk_vector Vec(const std::vector<float> &v) {
  qsk_vector out = qsk_vector_new(static_cast<int>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) out[i + 1] = v[i];
  return out;
}

// Random symmetric positive-definite n x n matrix: B B^T + n I.
Rows RandomSpd(int n, std::mt19937 &rng) {
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  Rows b(n, std::vector<double>(n)), a(n, std::vector<double>(n));
  for (auto &r : b)
    for (auto &x : r) x = d(rng);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // B B^T alone may be close to singular. Starting the diagonal at n keeps every eigenvalue at
      // about n or more, so a float factorization has no tiny pivots to fail on.
      double s = i == j ? n : 0.0;
      for (int k = 0; k < n; ++k) s += b[i][k] * b[j][k];
      a[i][j] = s;
    }
  return a;
}

uintptr_t MatrixAddr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Frees what a test made with malloc when it ends.
struct Owned {
  // Every pointer here must come from malloc and must not be freed anywhere else. An Owned must
  // not be copied either, as both copies would free the same blocks.
  std::vector<void *> p;
  ~Owned() {
    for (void *x : p) free(x);
  }
  // Records the pointer and returns it unchanged, so a call can wrap an argument in place, as in
  // qsk_vector_dup(own(Vec({1, 2, 3}))). The destructor also runs when a failed ASSERT leaves the
  // test early.
  template <typename T>
  T operator()(T x) {
    p.push_back(reinterpret_cast<void *>(x));
    return x;
  }
};

TEST(QskVector, NewVectorHoldsCountAndZeros) {
  qsk_vector v = qsk_vector_new(3);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(qsk_vector_len(v), 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(v[i], 0.0f);
  Owned own;
  qsk_vector d = qsk_vector_dup(own(Vec({1, 2, 3})));
  EXPECT_EQ(qsk_vector_len(d), 3);
  free(d);
  free(v);
  // A negative count is refused with a null pointer.
  EXPECT_EQ(qsk_vector_new(-1), nullptr);
}

TEST(QskMatrix, LayoutKeepsRowsAlignedAndCountsInPlace) {
  qsk_matrix m = qsk_matrix_new(2, 3);
  EXPECT_EQ(qsk_matrix_rows(m), 2);
  EXPECT_EQ(qsk_matrix_cols(m), 3);
  // First row on the first 16-byte boundary behind word 0 and two row
  // pointers; rows (3 + 1) x 4 = 16 bytes apart.
  size_t table = 3 * sizeof(void *);
  // With 8-byte pointers the table takes 24 bytes, and (24 + 15) / 16 * 16 = 32, so row 1 starts
  // 32 bytes into the block and row 2 at 48.
  EXPECT_EQ(MatrixAddr(m[1]) - MatrixAddr(m), (table + 15) / 16 * 16);
  EXPECT_EQ(MatrixAddr(m[2]) - MatrixAddr(m[1]), 16u);
  EXPECT_EQ(qsk_vector_len(m[2]), 3);
  m[2][3] = 7.0f;  // the last element lies inside the block (ASan)
  EXPECT_EQ(m[1][1], 0.0f);
  free(m);
}

TEST(QskMatrix, SixteenByteMatricesAlignElementOneInsideTheirBlock) {
  // Steps of 3 columns pass through every remainder modulo 4, the number of floats in 16 bytes, so
  // each possible row padding occurs. Zero rows and zero columns are covered as well.
  for (int rows = 0; rows <= 9; ++rows)
    for (int cols = 0; cols <= 33; cols += 3) {
      qsk_matrix m = qsk_matrix_new2(rows, cols);
      ASSERT_NE(m, nullptr);
      const uintptr_t end = MatrixAddr(m) + static_cast<uintptr_t>(qsk_matrix_16_bytes(rows, cols));
      for (int i = 1; i <= rows; ++i) {
        // Element 1 is the aligned one here, not the count cell: m[i] itself lies 12 bytes past a
        // 16-byte boundary. In the qsk_matrix_new layout above it is m[1] that sits on the
        // boundary.
        EXPECT_EQ(MatrixAddr(m[i] + 1) % 16, 0u) << rows << "x" << cols;
        EXPECT_EQ(qsk_vector_len(m[i]), cols);
        // The address one past the last element may equal the end of the block, hence LE and not
        // LT.
        EXPECT_LE(MatrixAddr(m[i] + 1 + cols), end);
        for (int j = 1; j <= cols; ++j) m[i][j] = 1.0f;  // writes stay inside (ASan)
      }
      free(m);
    }
  qsk_int_matrix im = qsk_int_matrix_new(3, 5);
  // The int matrix keeps its column count in cell 0 of each row, readable as a plain int.
  EXPECT_EQ(im[3][0], 5);
  EXPECT_EQ(MatrixAddr(im[2] + 1) % 16, 0u);
  free(im);
  testing::internal::CaptureStdout();
  EXPECT_EQ(qsk_matrix_16_check(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // The closing marker is looked for as well as the 0 result, so a check that returned 0 before
  // printing it would still fail.
  EXPECT_NE(out.find("====== end 15 =========="), std::string::npos);
}

TEST(QskMatrix, HeapMatricesStayAlignedInAByteAlignedHeap) {
  qsk_heap *h = qsk_heap_new2(4096, 4);
  qsk_heap_malloc(h, 3);  // leave the heap's cursor unaligned
  qsk_matrix m = qsk_matrix_newh(h, 3, 5);
  EXPECT_EQ(MatrixAddr(m[1]) % 16, 0u);
  // Rows are packed without padding: (5 + 1) x 4 = 24 bytes. Only row 1 is therefore sure to be
  // 16-byte aligned; row 2 sits 8 bytes past a boundary.
  EXPECT_EQ(MatrixAddr(m[2]) - MatrixAddr(m[1]), 24u);
  qsk_double_matrix d = qsk_double_matrix_new_h(h, 2, 2);
  qsk_double_matrix_init_identity(d);
  EXPECT_EQ(d[2][2], 1.0);
  EXPECT_EQ(d[1][2], 0.0);
  qsk_smatrix s = qsk_smatrix_newh(h, 2, 2);
  EXPECT_EQ(qsk_get_hook(s), nullptr);
  EXPECT_EQ(qsk_get_use(s), 0);
  // Only the address of tag matters, as a pointer value to store and read back.
  int tag = 0;
  qsk_set_hook(s, &tag);
  qsk_inc_use(s);
  qsk_inc_use(s);
  qsk_dec_use(s);
  EXPECT_EQ(qsk_get_hook(s), &tag);
  // Two increments and one decrement from 0 leave 1.
  EXPECT_EQ(qsk_get_use(s), 1);
  s[2][2] = 4.0f;
  EXPECT_EQ(qsk_matrix_rows(s), 2);
  Owned own;
  // Only the source vector comes from malloc and goes to own. The copy and the matrices above
  // belong to h, so none of them may be passed to free.
  qsk_svector v = qsk_svector_dup(h, own(Vec({1, 2})));
  EXPECT_EQ(qsk_get_use(v), 0);
  qsk_set_use(v, 5);
  EXPECT_EQ(qsk_get_use(v), 5);
  EXPECT_EQ(v[2], 2.0f);
  EXPECT_EQ(MatrixAddr(qsk_vector_new_h(h, 3)) % 8, 0u);
  qsk_heap_delete(h);
}

TEST(QskVector, ArithmeticTable) {
  Owned own;
  qsk_vector a = Vec({1, 2, 3});
  // Works in place: e / (e + e^2 + e^3) = 2.71828 / 30.19288 = 0.09003 for the first element.
  qsk_vector_softmax(a);
  EXPECT_NEAR(a[1], 0.0900306, 1e-6);
  EXPECT_NEAR(a[2], 0.2447285, 1e-6);
  EXPECT_NEAR(a[3], 0.6652410, 1e-6);
  EXPECT_NEAR(a[1] + a[2] + a[3], 1.0f, 2e-7);

  qsk_vector n = Vec({3, 4});
  EXPECT_EQ(qsk_vector_normalizing(n), 0);
  EXPECT_FLOAT_EQ(n[1], 0.6f);
  EXPECT_FLOAT_EQ(n[2], 0.8f);
  qsk_vector z = Vec({0, 0});
  // A zero vector has no direction: the call reports -1 and leaves the elements at 0 instead of
  // dividing by a zero norm.
  EXPECT_EQ(qsk_vector_normalizing(z), -1);
  EXPECT_EQ(z[1], 0.0f);

  qsk_vector x = Vec({1, 2, 3}), y = Vec({-2, 1, 0});
  EXPECT_DOUBLE_EQ(qsk_vector_cos_dis(x, x), 1.0);
  EXPECT_DOUBLE_EQ(qsk_vector_cos_dis(x, y), 0.0);
  EXPECT_DOUBLE_EQ(qsk_vector_cos_dis(x, z), 0.0);  // zero vector: no NaN
  EXPECT_EQ(qsk_vector_dot(x, x), 14.0f);
  EXPECT_EQ(qsk_vector_sum(x), 6.0f);
  EXPECT_EQ(qsk_vector_max_abs(own(Vec({-3, 2}))), 3.0f);
  // An empty vector reports the fixed value 10000, not 0, so callers that can meet length 0 must
  // expect it.
  EXPECT_EQ(qsk_vector_max_abs(own(Vec({}))), 10000.0f);

  qsk_vector d = Vec({10, 10, 10});
  qsk_vector_add(d, x, y, -1.0f);  // d += x - y
  // The calls on d build on one another, so their order matters. Element 1 goes 10 + 1 + 2 = 13,
  // then 13 + 1 - 4 = 10; element 2 goes 10 + 2 - 1 = 11, then 11 + 2 + 2 = 15.
  EXPECT_EQ(d[1], 13.0f);
  qsk_vector_add(d, x, y, 2.0f);  // d += x + 2y
  EXPECT_EQ(d[1], 10.0f);
  EXPECT_EQ(d[2], 15.0f);
  qsk_vector_add2(d, x, -1.0f);
  EXPECT_EQ(d[3], 13.0f);
  qsk_vector_mul2(d, x, y);
  // mul2 overwrites d with x * y and does not add to it: 1 * -2 = -2, whatever d held before.
  EXPECT_EQ(d[1], -2.0f);
  qsk_vector_scale(d, 0.5f);
  EXPECT_EQ(d[2], 1.0f);

  // Rounded half away from zero, stored as ints in the same cells.
  qsk_vector f = Vec({0.25f, -0.25f, 0.1f, 3e9f});
  qsk_vector_fix_scale(f, 2.0f);
  // After fix_scale the cells hold int bit patterns and must be read as ints. The scaled values
  // are 0.5, -0.5, 0.2 and 6e9; the last exceeds the int range and is clamped.
  const int *fi = reinterpret_cast<const int *>(f);
  EXPECT_EQ(fi[1], 1);
  EXPECT_EQ(fi[2], -1);
  EXPECT_EQ(fi[3], 0);
  EXPECT_EQ(fi[4], INT32_MAX);

  const float vals[] = {-1.0f, 5.0f, 2.0f};
  EXPECT_EQ(qsk_math_max(vals, 3), 5.0f);
  EXPECT_EQ(qsk_math_max2(vals, 1), -1.0f);
  // All values are negative, so a maximum that started from 0 would wrongly give 0.
  const int ivals[] = {-4, -9, -1};
  EXPECT_EQ(qsk_math_max3(ivals, 3), -1);
  for (qsk_vector p : {a, n, z, x, y, d, f}) free(p);
}

TEST(QskVector, DiagonalGaussianMatchesTheLogLikelihood) {
  // Mean 1 and 2, variance 0.5 and 2: m = mean / var, v = 1 / var.
  const double mean[] = {1, 2}, var[] = {0.5, 2}, xs[] = {0.3, 2.5};
  qsk_vector m = Vec({2.0f, 1.0f}), iv = Vec({2.0f, 0.5f}), x = Vec({0.3f, 2.5f});
  double g = 0, ref = 0;
  for (int i = 0; i < 2; ++i) {
    // g gathers the terms that do not depend on x. Expanding the square leaves m * x - 0.5 * v *
    // x^2 for the call to add: 3.1 - 1.6525 = 1.4475 over both dimensions. With -2 from mean^2 /
    // var this makes -0.5525, the same as the squared differences in ref, and the log terms are
    // equal on both sides.
    g += -0.5 * (std::log(2 * M_PI * var[i]) + mean[i] * mean[i] / var[i]);
    ref += -0.5 * (std::log(2 * M_PI * var[i]) + (xs[i] - mean[i]) * (xs[i] - mean[i]) / var[i]);
  }
  EXPECT_NEAR(qsk_vector_calc_dia_prob_kaldi(m, iv, x, static_cast<float>(g)), ref, 1e-5);
  for (qsk_vector p : {m, iv, x}) free(p);
}

TEST(QskMatrix, ElementwiseScaleAndExtremes) {
  Owned own;
  qsk_matrix m = MakeMatrix({{1, -1e10}});
  qsk_matrix_scale(m, 2.0f);
  EXPECT_EQ(m[1][1], 2.0f);
  // -1e10 is the log-zero mark and must survive scaling unchanged, while the ordinary element
  // beside it doubles.
  EXPECT_EQ(m[1][2], -1e10f);

  // The extremes start from -100000 (100000): elements all beyond that
  // bound report the bound, as do an empty matrix and log-zero marks.
  qsk_matrix low = MakeMatrix({{-200000, -300000}});
  EXPECT_EQ(qsk_matrix_max(low), -100000.0);
  EXPECT_EQ(qsk_matrix_min(low), -300000.0);
  EXPECT_EQ(qsk_matrix_max_abs(low), 300000.0);
  EXPECT_EQ(qsk_matrix_min(own(MakeMatrix({{300000, 200000}}))), 100000.0);
  qsk_matrix empty = qsk_matrix_new(0, 0);
  EXPECT_EQ(qsk_matrix_max(empty), -100000.0);
  EXPECT_EQ(qsk_matrix_min(empty), 100000.0);
  // An empty matrix averages to 0 and not to the NaN of 0 / 0.
  EXPECT_EQ(qsk_matrix_avg(empty), 0.0f);
  qsk_matrix mix = MakeMatrix({{-3, 1}, {2, 0}});
  EXPECT_EQ(qsk_matrix_max_abs(mix), 3.0);
  // The average is over absolute values: (3 + 1 + 2 + 0) / 4 = 1.5. The signed mean of mix would
  // be 0.
  EXPECT_EQ(qsk_matrix_avg(mix), 1.5f);

  qsk_matrix t = qsk_matrix_new(2, 2), s = qsk_matrix_new(2, 2);
  qsk_matrix_transpose(t, mix);
  EXPECT_EQ(t[1][2], 2.0f);
  qsk_matrix_add2(s, mix, t);
  EXPECT_EQ(s[1][2], 3.0f);
  // The destination is also the first operand. Taking t away again leaves s equal to mix, which
  // the next steps rely on.
  qsk_matrix_sub(s, s, t);
  EXPECT_EQ(s[2][1], 2.0f);
  // With s equal to mix, the factor -1 cancels everything to zero, and the add that follows brings
  // back mix with its -3.
  qsk_matrix_scale_sum(s, mix, -1.0f);
  qsk_matrix_add(s, mix);
  EXPECT_EQ(s[1][1], -3.0f);
  // The destination comes first: mix now holds t, {{-3, 2}, {1, 0}}, and so does s after the next
  // call. Adding t then gives s[2][1] = 1 + 1 = 2.
  qsk_matrix_cpy(mix, t);
  qsk_matrix_cpy2(s, mix);
  qsk_matrix_add3(s, t);
  EXPECT_EQ(s[2][1], 2.0f);
  qsk_vector flat = qsk_vector_new(4);
  qsk_matrix_to_vector(mix, flat);
  // The vector is filled column by column: -3, 1, 2, 0. Going row by row would put 1 in the third
  // cell.
  EXPECT_EQ(flat[3], 2.0f);
  qsk_matrix tr = qsk_matrix_transpose2(own(MakeMatrix({{1, 2, 3}})));
  EXPECT_EQ(qsk_matrix_rows(tr), 3);
  EXPECT_EQ(tr[3][1], 3.0f);
  // transpose2 allocates its own result, in the layout that aligns element 1 of each row.
  EXPECT_EQ(MatrixAddr(tr[2] + 1) % 16, 0u);
  qsk_matrix_zero(s);
  EXPECT_EQ(s[2][2], 0.0f);
  for (void *p : {(void *)m, (void *)low, (void *)empty, (void *)mix, (void *)t, (void *)s, (void *)flat, (void *)tr})
    free(p);
}

TEST(QskMatrix, CholeskiInverseAndDeterminantOfKnownMatrices) {
  qsk_matrix a = MakeMatrix({{4, 2}, {2, 3}});
  qsk_matrix l = qsk_matrix_new(2, 2);
  // By hand: l11 = sqrt(4) = 2, l21 = 2 / 2 = 1, l22 = sqrt(3 - 1 * 1) = sqrt(2).
  ASSERT_EQ(qsk_matrix_choleski_decompose(l, a), 0);
  EXPECT_FLOAT_EQ(l[1][1], 2.0f);
  EXPECT_FLOAT_EQ(l[2][1], 1.0f);
  EXPECT_FLOAT_EQ(l[2][2], std::sqrt(2.0f));
  EXPECT_EQ(l[1][2], 0.0f);
  qsk_matrix inv = qsk_matrix_new(2, 2);
  ASSERT_EQ(qsk_matrix_invert(inv, a), 0);
  // The determinant is 4 * 3 - 2 * 2 = 8, so the inverse is {{3, -2}, {-2, 4}} / 8.
  EXPECT_FLOAT_EQ(inv[1][1], 0.375f);
  EXPECT_FLOAT_EQ(inv[1][2], -0.25f);
  EXPECT_FLOAT_EQ(inv[2][1], -0.25f);
  EXPECT_FLOAT_EQ(inv[2][2], 0.5f);
  qsk_matrix neg = MakeMatrix({{-1, 0}, {0, 1}});
  EXPECT_EQ(qsk_matrix_choleski_decompose(l, neg), -1);
  // neg is its own inverse, yet the call refuses it: qsk_matrix_invert needs a positive-definite
  // matrix, not merely a regular one.
  EXPECT_EQ(qsk_matrix_invert(inv, neg), -1);

  struct {
    Rows m;
    // Order of the leading block to use, which may be smaller than the matrix. Order 0 is the
    // empty product, 1.
    int n;
    double det;
  } dets[] = {
      {{{1, 2}, {3, 4}}, 2, -2},
      {{{0, 1}, {1, 0}}, 2, -1},                  // one exchange
      {{{0, 0, 2}, {0, 3, 0}, {4, 0, 0}}, 3, -24},  // a permutation
      {{{2, 5, 1}, {0, 3, 7}, {0, 0, 4}}, 3, 24},   // triangular: the diagonal
      {{{1, 2}, {2, 4}}, 2, 0},                     // singular
      {{{0, 1}, {0, 1}}, 2, 0},                     // no pivot at all
      {{{5, 9}, {1, 1}}, 1, 5},                     // leading block only
      {{{5}}, 0, 1},
  };
  for (auto &c : dets) {
    qsk_matrix m = MakeMatrix(c.m);
    EXPECT_NEAR(qsk_matrix_det(m, c.n), c.det, 1e-6) << c.n;
    free(m);
  }
  for (void *p : {(void *)a, (void *)l, (void *)inv, (void *)neg}) free(p);
}

// Determinant of a double copy by partial pivoting, as a reference.
double RefDet(Rows a) {
  // The matrix is passed by value, so the exchanges and the elimination below leave the caller's
  // rows intact.
  const int n = static_cast<int>(a.size());
  double det = 1;
  for (int i = 0; i < n; ++i) {
    int p = i;
    for (int k = i + 1; k < n; ++k)
      if (std::fabs(a[k][i]) > std::fabs(a[p][i])) p = k;
    if (p != i) {
      std::swap(a[p], a[i]);
      // Each exchange of two rows flips the sign of the determinant.
      det = -det;
    }
    det *= a[i][i];
    for (int k = i + 1; k < n; ++k) {
      // Needs a nonzero pivot; a singular matrix would divide by zero here. The positive-definite
      // inputs of the test below meet this.
      double f = a[k][i] / a[i][i];
      for (int j = i; j < n; ++j) a[k][j] -= f * a[i][j];
    }
  }
  return det;
}

TEST(QskMatrix, RandomSpdMatricesFactorInvertAndAgreeWithReferences) {
  std::mt19937 rng(7);
  for (int n = 1; n <= 9; ++n) {
    Rows ref = RandomSpd(n, rng);
    qsk_matrix a = MakeMatrix(ref), l = qsk_matrix_new(n, n), inv = qsk_matrix_new(n, n);
    ASSERT_EQ(qsk_matrix_choleski_decompose(l, a), 0);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        double s = 0;
        // The sum runs over all k, not just up to the smaller index, so anything left above the
        // diagonal of l would also show up as an error.
        for (int k = 1; k <= n; ++k) s += static_cast<double>(l[i][k]) * l[j][k];
        EXPECT_NEAR(s, ref[i - 1][j - 1], 1e-4 * n) << "L L^T " << n;
      }
    ASSERT_EQ(qsk_matrix_invert(inv, a), 0);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        double s = 0;
        for (int k = 1; k <= n; ++k) s += static_cast<double>(inv[i][k]) * ref[k - 1][j - 1];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-5) << "inv x A " << n;
      }
    double d = RefDet(ref);
    // The tolerance is relative because the values grow fast: with eigenvalues of about n or more,
    // the determinant for n = 9 is at least about 9^9, or 387 million.
    EXPECT_NEAR(qsk_matrix_det(a, n), d, 1e-5 * std::fabs(d)) << n;
    for (void *p : {(void *)a, (void *)l, (void *)inv}) free(p);
  }
}

TEST(QskMatrix, ProductFormsAgreeToTheBit) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> d(-2.0, 2.0);
  // Each shape is rows of a, the shared inner size, columns of b.
  const int shapes[][3] = {{1, 1, 1}, {3, 5, 2}, {4, 7, 9}, {6, 3, 13}, {5, 1, 4}};
  for (auto &s : shapes) {
    Rows ra(s[0], std::vector<double>(s[1])), rb(s[1], std::vector<double>(s[2]));
    for (auto &r : ra)
      for (auto &x : r) x = d(rng);
    for (auto &r : rb)
      for (auto &x : r) x = d(rng);
    qsk_matrix a = MakeMatrix(ra), b = MakeMatrix(rb);
    // The order matters below: multi2 must stay last, as it is left out of the exact comparison,
    // and multi3 must stay at index 2, where the matrix-vector check looks for it.
    void (*forms[])(qsk_matrix, qsk_matrix, qsk_matrix) = {qsk_matrix_multi, qsk_matrix_multi1, qsk_matrix_multi3,
                                                           qsk_matrix_multi4, qsk_matrix_multi5, qsk_matrix_multi2};
    std::vector<qsk_matrix> out;
    for (auto f : forms) {
      out.push_back(qsk_matrix_new(s[0], s[2]));
      f(out.back(), a, b);
    }
    for (int i = 1; i <= s[0]; ++i)
      for (int j = 1; j <= s[2]; ++j) {
        double ref = 0;
        for (int k = 0; k < s[1]; ++k) ref += static_cast<double>(a[i][k + 1]) * b[k + 1][j];
        for (size_t f = 1; f + 1 < out.size(); ++f) EXPECT_EQ(out[f][i][j], out[0][i][j]) << "form " << f;
        EXPECT_NEAR(out[0][i][j], ref, 1e-5);
        EXPECT_NEAR(out.back()[i][j], ref, 1e-5);  // multi2: double sums
      }
    // Matrix times vector: column j of b as a vector.
    qsk_vector col = qsk_vector_new(s[1]), res = qsk_vector_new(s[0]);
    for (int k = 1; k <= s[1]; ++k) col[k] = b[k][1];
    qsk_matrix_mul_vector(res, a, col);
    // The vector is column 1 of b, so the result must equal column 1 of the product. It is held
    // against multi3, which also starts its sums from 0.
    for (int i = 1; i <= s[0]; ++i) EXPECT_EQ(res[i], out[2][i][1]);
    for (auto m : out) free(m);
    for (void *p : {(void *)a, (void *)b, (void *)col, (void *)res}) free(p);
  }
}

// Comparing bits tells -0 from +0 and lets a NaN match an identical NaN; comparing floats with ==
// does neither.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// The products as the vector kernels compute them, against the sums written
// out term by term (float products, added in the order k = 1..K, from the
// first term or from 0), to the bit: shapes around the kernels' 16-wide
// blocks and 32-term chunks, matrices of both layouts, terms that are -0,
// infinite and not a number.
TEST(QskMatrix, ProductsKeepTheTermOrderToTheBit) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  const int shapes[][3] = {{16, 400, 1}, {17, 33, 1},  {35, 40, 10}, {48, 31, 15},
                           {1, 64, 16},  {5, 70, 17},  {9, 1, 40},   {32, 2, 3}};
  for (auto &s : shapes) {
    for (bool wide : {false, true}) {
      SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " times " << s[1] << "x" << s[2] << (wide ? " new2" : ""));
      auto make = [&](int r, int c) { return wide ? qsk_matrix_new2(r, c) : qsk_matrix_new(r, c); };
      // Declared inside the loop, so the matrices of one layout are freed before the next is
      // built, also when an ASSERT leaves the test.
      Owned own;
      qsk_matrix a = own(make(s[0], s[1])), b = own(make(s[1], s[2]));
      for (int i = 1; i <= s[0]; ++i)
        for (int k = 1; k <= s[1]; ++k) a[i][k] = d(rng);
      for (int k = 1; k <= s[1]; ++k)
        for (int j = 1; j <= s[2]; ++j) b[k][j] = d(rng);
      // Row 2 a product of -0 terms only; row 3 with an infinity and a NaN.
      if (s[0] >= 3) {
        for (int k = 1; k <= s[1]; ++k) a[2][k] = -0.0f;
        a[3][1] = INFINITY;
        // With an inner size of 1 this is the same cell as the infinity, and the NaN replaces it.
        a[3][s[1]] = NAN;
      }
      struct Form {
        void (*f)(qsk_matrix, qsk_matrix, qsk_matrix);
        // Whether the sum starts from 0 or from the first product. It shows when all products are
        // -0: from the first term the sum stays -0, while 0 + -0 gives +0.
        bool from_zero;
      } forms[] = {{qsk_matrix_multi, false}, {qsk_matrix_multi4, false}, {qsk_matrix_multi5, false},
                   {qsk_matrix_multi1, true},  {qsk_matrix_multi3, true}};
      for (const Form &f : forms) {
        qsk_matrix out = own(make(s[0], s[2]));
        f.f(out, a, b);
        for (int i = 1; i <= s[0]; ++i)
          for (int j = 1; j <= s[2]; ++j) {
            float ref = f.from_zero ? 0.0f + a[i][1] * b[1][j] : a[i][1] * b[1][j];
            // ref stays a float so that it rounds after every addition, as the kernels must; a
            // double sum could differ in the last bit.
            for (int k = 2; k <= s[1]; ++k) ref += a[i][k] * b[k][j];
            // The form number is the distance of f from the start of the array, so the loop
            // variable has to remain a reference.
            ASSERT_EQ(Bits(out[i][j]), Bits(ref)) << "form " << (&f - forms) << " at " << i << "," << j;
          }
      }
      if (s[2] == 1) {  // b is a column: the matrix times that vector
        qsk_vector v = own(qsk_vector_new(s[1])), res = own(qsk_vector_new(s[0]));
        for (int k = 1; k <= s[1]; ++k) v[k] = b[k][1];
        qsk_matrix_mul_vector(res, a, v);
        for (int i = 1; i <= s[0]; ++i) {
          float ref = 0.0f;
          for (int k = 1; k <= s[1]; ++k) ref += a[i][k] * v[k];
          ASSERT_EQ(Bits(res[i]), Bits(ref)) << i;
        }
      }
    }
  }
}

TEST(QskMatrix, RowMajorMatAndPrints) {
  qsk_mat *m = qsk_mat_new(2, 3);
  for (int i = 0; i < 6; ++i) m->data[i] = static_cast<float>(i + 1);
  qsk_vector d = Vec({2, -1});
  qsk_mat_mul_diag(m, d);
  // The diagonal multiplies from the left, one factor per row: data[2] is the end of row one, 3 *
  // 2 = 6, and data[3] starts row two, 4 * -1 = -4. d therefore needs as many elements as m has
  // rows.
  EXPECT_EQ(m->data[2], 6.0f);
  EXPECT_EQ(m->data[3], -4.0f);
  testing::internal::CaptureStdout();
  qsk_mat_print(m, "w");
  qsk_vector_print(d);
  qsk_matrix one = MakeMatrix({{1.5}});
  qsk_matrix_print(one);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("w,row=2,col=3\n2.000000 4.000000 6.000000 \n"), std::string::npos) << out;
  EXPECT_NE(out.find(":qsk_vector_print:"), std::string::npos);
  EXPECT_NE(out.find("========== vector ==========\nv[1]=2.000000\nv[2]=-1.000000\n"), std::string::npos);
  EXPECT_NE(out.find("row=1,col=1\n1.500000 \n\n"), std::string::npos);
  qsk_mat_delete(m);
  // Deleting a null matrix must be harmless.
  qsk_mat_delete(nullptr);
  free(d);
  free(one);
}

}  // namespace
