// LSTM matrix kernels: the fixed-point rules of each numeric kind, at the
// values where they bite.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qsk/vite/lstm/qsk_lstm_neon_matrix.h"

namespace {

// These values are fixed point with 1048576 (2^20) standing for 1.0, so 1572864 is 1.5 and 2359296
// is 2.25.
TEST(QskLstmKernels, Q20ProductSigmoidAndTanh) {
  EXPECT_EQ(qsk_lstm_q20_mul(1048576, 1048576), 1048576);
  // Lowest 11 bits cleared: 1.5 x 1.5 stays exact, (1 + 2^-20)^2 loses its tail.
  EXPECT_EQ(qsk_lstm_q20_mul(1572864, 1572864), 2359296);
  // The exact square is 2^40 + 2^21 + 1, which shifted right by 20 would be 1048578; the product
  // kernel gives 1048576 instead.
  EXPECT_EQ(qsk_lstm_q20_mul(1048577, 1048577), 1048576);
  // As reals these are 0, 100, -2048, one step below -8, and -2: the middle, both ends, the edge
  // of the saturated range and an ordinary value.
  const std::vector<int32_t> in{0, 100 * 1048576, INT32_MIN, -8 * 1048576 - 1, -2 * 1048576};
  std::vector<int32_t> out(in.size());
  qsk_lstm_neon_matrix_i32_sigmoid_vector(out.data(), in.data(), 1, static_cast<int>(in.size()), static_cast<int>(in.size()));
  EXPECT_EQ(out[0], 524288);
  EXPECT_EQ(out[1], 1048576);
  EXPECT_EQ(out[2], 511);
  // Below about -7.6 the exponential saturates the divisor: never negative.
  EXPECT_EQ(out[3], 511);
  // The tolerance of 1e-5 is about ten steps of 2^-20, so this checks an approximation where the
  // lines above pin exact integers.
  EXPECT_NEAR(out[4] / 1048576.0, 1 / (1 + std::exp(2.0)), 1e-5);
  const std::vector<int32_t> t{0, 1048576, -524288};
  std::vector<int32_t> th(3);
  qsk_lstm_neon_matrix_i32_tanh_vector(th.data(), t.data(), 1, 3, 3);
  EXPECT_EQ(th[0], 0);
  // The reference uses the float tanh and float scaling before rounding. The negative case is the
  // negated positive one, so the kernel has to be odd-symmetric here.
  EXPECT_EQ(th[1], static_cast<int32_t>(std::lround(static_cast<double>(std::tanh(1.0f) * 1048576.0f))));
  EXPECT_EQ(th[2], -static_cast<int32_t>(std::lround(static_cast<double>(std::tanh(0.5f) * 1048576.0f))));
}

TEST(QskLstmKernels, Q20DotUsesBlocksOfEightThenExactTerms) {
  // Each product has the same two possible values: 1048578 by a plain shift and 1048576 by the
  // rounding multiply. The sum therefore shows which path each term took.
  const std::vector<int32_t> a(9, 1048577);
  // Seven terms: the exact (a b) >> 20 each; eight: the rounded product each.
  EXPECT_EQ(qsk_lstm_neon_matrix_i32_dot(a.data(), a.data(), 7), 7 * 1048578);
  EXPECT_EQ(qsk_lstm_neon_matrix_i32_dot(a.data(), a.data(), 8), 8 * 1048576);
  // The ninth term falls outside the block of eight and is added exactly, so the result depends on
  // the length as well as on the data.
  EXPECT_EQ(qsk_lstm_neon_matrix_i32_dot(a.data(), a.data(), 9), 8 * 1048576 + 1048578);
}

TEST(QskLstmKernels, ProductsHonourAlphaAndBeta) {
  qsk_lstm_neon_matrix *A = qsk_lstm_neon_matrix_new(2, 3), *B = qsk_lstm_neon_matrix_new(2, 3),
                       *Y = qsk_lstm_neon_matrix_new(2, 2);
  // A becomes {1 2 3; 4 5 6} and both rows of B become {-1 0 1}.
  for (int i = 0; i < 6; ++i) {
    A->values[i] = static_cast<float>(i + 1);
    B->values[i] = static_cast<float>(i % 3 - 1);
  }
  // A non-zero start value shows whether Y was kept, cleared or added to.
  std::fill(Y->values, Y->values + 4, 7.0f);
  qsk_lstm_neon_matrix_mul_rowmajor_ABT(A, 0, B, 0, 0.0f, Y, 0, 1.0f);
  EXPECT_EQ(Y->values[0], 7.0f) << "alpha 0 with beta 1 leaves Y";
  qsk_lstm_neon_matrix_mul_rowmajor_ABT(A, 0, B, 0, 0.0f, Y, 0, 0.0f);
  EXPECT_EQ(std::vector<float>(Y->values, Y->values + 4), std::vector<float>(4, 0.0f)) << "beta 0 clears Y";
  // This adds to the zeros left by the call before it: 0 + 2 x (-1 + 0 + 3) = 4. Reordering these
  // calls changes the expected value.
  qsk_lstm_neon_matrix_mul_rowmajor_ABT(A, 0, B, 0, 2.0f, Y, 0, 1.0f);
  EXPECT_EQ(Y->values[0], 2.0f * (-1 + 0 + 3));
  // A view of row 1 only.
  qsk_lstm_neon_matrix view;
  qsk_lstm_neon_matrix_rowRange(A, 0, &view, 1, 1);
  // Row 1 of A is {4 5 6}, and against {-1 0 1} it gives 2; row 0 would give 2 as well before
  // scaling.
  qsk_lstm_neon_matrix_mul_rowmajor_ABT(&view, 1, B, 0, 1.0f, Y, 0, 0.0f);
  EXPECT_EQ(Y->values[0], -4.0f + 6.0f);
  qsk_lstm_neon_matrix_delete(A);
  qsk_lstm_neon_matrix_delete(B);
  qsk_lstm_neon_matrix_delete(Y);

  // Q12: 32000 plus 4096 x 4096 saturates.
  qsk_lstm_neon_matrix_i16 *M = qsk_lstm_neon_matrix_i16_new(1, 2);
  M->values[0] = 32000;
  M->values[1] = -100;
  const int16_t v[2] = {4096, 4096};
  // With 4096 as 1.0, each step adds 4096 x 4096 / 4096 = 4096. The first sum, 36096, is clamped
  // to 32767 and the second is simply -100 + 4096.
  qsk_lstm_neon_matrix_i16_rowmajor_add_vector(M, 0, v, 4096);
  EXPECT_EQ(M->values[0], 32767);
  EXPECT_EQ(M->values[1], 3996);
  qsk_lstm_neon_matrix_i16_delete(M);
}

TEST(QskLstmKernels, EightBitQuantisationAndProduct) {
  qsk_lstm_neon_matrix_i8 *m = qsk_lstm_neon_matrix_i8_new(1, 4);
  m->fvalues = static_cast<float *>(std::malloc(4 * sizeof(float)));
  m->i8 = static_cast<int8_t *>(std::malloc(4));
  const float x[4] = {0.03f, 0.04f, 9.0f, -0.04f};
  std::memcpy(m->fvalues, x, sizeof x);
  // The multiplier is 16: 0.03 becomes 0.48 and rounds to 0, 0.04 becomes 0.64 and rounds to 1,
  // and 9.0 becomes 144 and is clamped to 127. The float values are then rewritten as the integer
  // divided by 16.
  qsk_lstm_neon_matrix_i8_applyfixed_i8(m, 0, 4, 1.0f);
  EXPECT_EQ(std::vector<int>(m->i8, m->i8 + 4), (std::vector<int>{0, 1, 127, -1}));
  EXPECT_EQ(std::vector<float>(m->fvalues, m->fvalues + 4), (std::vector<float>{0.0f, 0.0625f, 7.9375f, -0.0625f}));
  EXPECT_EQ(m->multiplier, 16);
  // The maximum is 127 / 16, the clamped value, and no longer the 9.0 that went in.
  EXPECT_EQ(qsk_lstm_neon_matrix_i8_absmax(m, 0), 7.9375f);
  // A x A^T with scales 1 and multipliers 16: (1 + 127^2 + 1) / 256.
  qsk_lstm_neon_matrix_i8 *y = qsk_lstm_neon_matrix_i8_new(1, 1);
  y->fvalues = static_cast<float *>(std::calloc(1, sizeof(float)));
  qsk_lstm_neon_matrix_i8_mul_rowmajor_ABT(m, 0, m, 0, 1.0f, y, 0, 0.0f);
  EXPECT_FLOAT_EQ(y->fvalues[0], (1 + 127 * 127 + 1) / 256.0f);
  qsk_lstm_neon_matrix_i8_delete(y);
  qsk_lstm_neon_matrix_i8_delete(m);
}

TEST(QskLstmKernels, PriorOffsetsFromCounts) {
  float c[3] = {1, 1, 2};
  // The counts are replaced in place by log(total / count), the negated log prior: with a total of
  // 4, a count of 1 gives log 4 and a count of 2 gives log 2.
  qsk_lstm_neon_matrix_get_gconst(c, 3);
  EXPECT_FLOAT_EQ(c[0], std::log(4.0f));
  EXPECT_FLOAT_EQ(c[1], std::log(4.0f));
  EXPECT_FLOAT_EQ(c[2], std::log(2.0f));
}

} // namespace
