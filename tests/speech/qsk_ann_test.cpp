// Activations, the fast exponential, random values, the MLP forward pass and
// its text readers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qsk/vite/ann/qsk_ann.h"

namespace {

TEST(QskAnn, FastExponentialStaysWithinFourPercent) {
  EXPECT_NEAR(qn_exprf(0.0f), 0.97101f, 1e-4);
  EXPECT_NEAR(qn_exprf(1.0f), 2.7694f, 1e-3);
  EXPECT_EQ(qn_exprf(700.0f), static_cast<float>(std::exp(700.0)));  // inf in float: exact path
  EXPECT_EQ(qn_exprf(-700.0f), static_cast<float>(std::exp(-700.0)));
  for (float x = -80.0f; x < 80.0f; x += 0.037f) {
    const double want = std::exp(static_cast<double>(x));
    EXPECT_LT(std::fabs(qn_exprf(x) - want) / want, 0.04) << x;
    const double sig = 1.0 / (1.0 + std::exp(-static_cast<double>(x)));
    EXPECT_NEAR(qn_fe_sigmoid_f_f(x), sig, 0.045 * sig) << x;  // 1 / e amplifies the 4 % slightly
  }
}

TEST(QskAnn, SoftmaxVariantsNormalise) {
  float eq[4] = {3, 3, 3, 3}, one[1] = {-7}, mixed[3] = {1, 2, 3};
  qsk_ann_softmax(eq, 4);
  for (float v : eq) EXPECT_FLOAT_EQ(v, 0.25f);
  qsk_ann_softmax2(one, 1);
  EXPECT_FLOAT_EQ(one[0], 1.0f);
  qsk_ann_softmax3(mixed, 3);
  const double s = std::exp(1.0) + std::exp(2.0) + std::exp(3.0);
  EXPECT_NEAR(mixed[2], std::exp(3.0) / s, 1e-6);
  int32_t ints[5] = {5, -9, 100000, 7, 0};
  qsk_ann_softmax4(ints, 5, 0.0f);
  for (int32_t cell : ints) {
    float v;
    std::memcpy(&v, &cell, 4);
    EXPECT_FLOAT_EQ(v, 0.2f);
  }
  int32_t pair[2] = {1024, 0};
  qsk_ann_softmax4(pair, 2, 1.0f / 1024);
  float p0;
  std::memcpy(&p0, &pair[0], 4);
  EXPECT_NEAR(p0, std::exp(1.0) / (1 + std::exp(1.0)), 1e-6);
  float r[3] = {-1, 0, 2};
  qsk_ann_relu(r, 3);
  EXPECT_EQ(std::vector<float>(r, r + 3), (std::vector<float>{0, 0, 2}));
  float g[2] = {0, 2};
  qsk_ann_sigmoid(g, 2);
  EXPECT_FLOAT_EQ(g[0], 0.5f);
  EXPECT_NEAR(g[1], 1 / (1 + std::exp(-2.0)), 1e-7);
}

TEST(QskAnn, RandomValuesFollowTheSeededSequence) {
  qsk_random_state a, b;
  qsk_random_seed(&a, 12345);
  std::srand(12345);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(qsk_random_next(&a), std::rand());
  qsk_random_seed(&b, 1);
  for (int i = 0; i < 100000; ++i) {
    const float v = qsk_random_value_r(&b);
    ASSERT_GE(v, 0.0f);
    ASSERT_LT(v, 1.0f);
  }
  EXPECT_LT(qsk_random_value(), 1.0f);
}

qsk_source Src(const std::string &text) {
  qsk_source s;
  qsk_source_init_str(&s, text.data(), static_cast<int>(text.size()));
  return s;
}

TEST(QskAnn, MatrixReadersCheckNamesAndCounts) {
  qsk_strbuf *buf = qsk_strbuf_new(64, 1.0f);
  std::string t = "weigvec 6 1 2 3 4 5 6";
  qsk_source s = Src(t);
  qsk_matrix m = qsk_ann_res_load_matrix(&s, buf, 2, 3, 1, "weigvec", 7);
  ASSERT_NE(m, nullptr);
  // Stored column by column: element (i, j) is number (j - 1) x rows + i.
  EXPECT_EQ(m[1][1], 1.0f);
  EXPECT_EQ(m[2][1], 2.0f);
  EXPECT_EQ(m[1][2], 3.0f);
  EXPECT_EQ(m[2][3], 6.0f);
  std::free(m);
  qsk_source_clean_str(&s);
  for (const char *bad : {"weigvec 5 1 2 3 4 5", "biasvec 6 1 2 3 4 5 6", "weigvec 6 1 2 3"}) {
    std::string b = bad;
    qsk_source s2 = Src(b);
    EXPECT_EQ(qsk_ann_res_load_matrix(&s2, buf, 2, 3, 0, "weigvec", 7), nullptr) << bad;
    qsk_source_clean_str(&s2);
  }
  std::string pm = "2 3\n1 2 3\n4 5 6\n";
  qsk_source s3 = Src(pm);
  qsk_matrix t3 = nullptr;
  ASSERT_EQ(qsk_ann_res_load_tran_pure_mat(nullptr, &t3, &s3), 0);
  EXPECT_EQ(qsk_matrix_rows(t3), 3);
  EXPECT_EQ(t3[3][2], 6.0f);
  std::free(t3);
  qsk_source_clean_str(&s3);
  qsk_strbuf_delete(buf);
}

TEST(QskAnn, ForwardPassMatchesDirectComputation) {
  qsk_ann_wb wb;
  qsk_ann_wb_init(&wb);
  wb.W1 = qsk_matrix_new(3, 4);
  wb.W2 = qsk_matrix_new(4, 2);
  wb.b1 = qsk_matrix_new(1, 4);
  wb.b2 = qsk_matrix_new(1, 2);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) wb.W1[i][j] = 0.1f * i - 0.2f * j;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 2; ++j) wb.W2[i][j] = 0.3f * j - 0.1f * i;
  for (int j = 1; j <= 4; ++j) wb.b1[1][j] = 0.05f * j;
  wb.b2[1][2] = 0.5f;
  qsk_ann_wbop *op = qsk_ann_wbop_new(&wb);
  ASSERT_NE(op, nullptr);
  qsk_matrix x = qsk_matrix_new(1, 3);
  x[1][1] = 1.0f, x[1][2] = -2.0f, x[1][3] = 0.5f;
  qsk_ann_wbop_process(op, x);
  double h[5], o[3];
  for (int j = 1; j <= 4; ++j) {
    double s = wb.b1[1][j];
    for (int i = 1; i <= 3; ++i) s += x[1][i] * wb.W1[i][j];
    h[j] = 1 / (1 + std::exp(-s));
  }
  for (int j = 1; j <= 2; ++j) {
    o[j] = wb.b2[1][j];
    for (int i = 1; i <= 4; ++i) o[j] += h[i] * wb.W2[i][j];
  }
  const double p1 = 1 / (1 + std::exp(o[2] - o[1]));
  EXPECT_NEAR(op->out[1][1], p1, 0.03);  // fast exponential: a few per cent
  EXPECT_NEAR(op->out[1][1] + op->out[1][2], 1.0, 1e-6);
  std::free(x);
  qsk_ann_wbop_delete(op);
  EXPECT_EQ(qsk_ann_wb_clean(&wb), 0);
}

}  // namespace
