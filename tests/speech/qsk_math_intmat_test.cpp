// Typed matrices and the integer products: quantisation, layouts and
// statistics, and every product member against a plain uint32-wrapping
// triple loop, including the divide-and-conquer path over views.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "qsk/vite/math/qsk_mati_multi.h"

namespace {

// An integer form of the address, so that alignment can be tested with a remainder.
uintptr_t Addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Builds a float matrix from nested rows. The width comes from the first row, so there must be at
// least one row and no later row may be longer.
qsk_matrix Make(const std::vector<std::vector<float>> &rows) {
  qsk_matrix m = qsk_matrix_new(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
  // The float matrix is indexed from 1, unlike the typed matrices, whose data starts at element 0.
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows[i].size(); ++j) m[i + 1][j + 1] = rows[i][j];
  return m;
}

template <typename M>
auto &El(M *m, int r, int c) {
  // The stride is the stored width, not the view's own width, and the view's offsets are added
  // first. For a view at (1,1) of a 3 x 3 matrix, element (0,0) is data[1 x 3 + 1] = data[4]. The
  // result is a reference to the shared storage.
  return m->data[static_cast<size_t>(m->row_off + r) * m->store_col + m->col_off + c];
}

// Plain product reference over views: sums wrap as uint32.
template <typename MA, typename MB>
std::vector<int32_t> Naive(MA *A, MB *B) {
  // The inner dimension is taken from A->col alone, so B must have at least that many rows. With
  // A->col zero, each result is 0.
  std::vector<int32_t> r(static_cast<size_t>(A->row) * B->col);
  for (int i = 0; i < A->row; ++i)
    for (int j = 0; j < B->col; ++j) {
      // Unsigned arithmetic wraps by definition, where signed overflow would be undefined.
      // Elements are widened to int32 before the unsigned cast, so an int8 -1 keeps its sign and a
      // uint8 255 stays 255.
      uint32_t s = 0;
      for (int t = 0; t < A->col; ++t)
        s += static_cast<uint32_t>(static_cast<int32_t>(El(A, i, t))) * static_cast<uint32_t>(static_cast<int32_t>(El(B, t, j)));
      r[static_cast<size_t>(i) * B->col + j] = static_cast<int32_t>(s);
    }
  return r;
}

template <typename M>
std::vector<int32_t> Values(M *R) {
  // Collects the view's own elements row by row, the same order Naive uses, so the two vectors
  // compare directly.
  std::vector<int32_t> v;
  for (int i = 0; i < R->row; ++i)
    for (int j = 0; j < R->col; ++j) v.push_back(El(R, i, j));
  return v;
}

// The seed is fixed, but the generator is shared by the tests. The values one test sees depend on
// which tests ran before it.
std::mt19937 g_rng(1234);

// Random elements; `wide` 32-bit values span the whole range so sums wrap.
template <typename M>
void Fill(M *m, bool wide = false) {
  using T = typename std::remove_reference<decltype(*m->data)>::type;
  // The draw is made in int64 because the standard distribution does not accept 8-bit types, and
  // because negating INT32_MIN below would overflow in 32 bits.
  std::uniform_int_distribution<int64_t> d(wide ? INT32_MIN : std::numeric_limits<T>::min(),
                                           wide ? INT32_MAX : std::numeric_limits<T>::max());
  std::uniform_int_distribution<int> small(-3, 3);
  // Fills the whole storage rather than the view, so the padding around a view holds random data
  // too.
  for (int i = 0; i < m->store_row * m->store_col; ++i) {
    // Many 0, 1 and small values exercise the short cuts.
    int64_t v = (g_rng() % 3 == 0) ? small(g_rng) : d(g_rng);
    // Negative draws are mirrored for unsigned elements, so a small -3 stays a small 3 instead of
    // wrapping to 253.
    if (std::is_unsigned<T>::value && v < 0) v = -v;
    // With `wide` set and an 8-bit element type, the cast keeps only the low 8 bits, so such
    // matrices still get values over their own range.
    m->data[i] = static_cast<T>(v);
  }
}

// Allocator that counts what the products take and give back.
struct Counter {
  // `live` is the number of matrices handed out and not yet returned; it must be back at 0 when a
  // product ends.
  int news = 0, deletes = 0, live = 0;
  bool fail_after = false;
  int budget = 0;
  // The callbacks find their counter through this stored `this`. A copied Counter would still
  // report to the original, so the object must stay where it was made.
  qsk_mati_alloc al{this, New, Delete};
  static qsk_mati *New(void *u, int r, int c) {
    auto *self = static_cast<Counter *>(u);
    // With fail_after set, the first `budget` requests succeed and later ones get null. A budget
    // of 0 refuses from the first request. Refused requests are not counted, so they need no
    // matching delete.
    if (self->fail_after && self->budget-- <= 0) return nullptr;
    ++self->news;
    ++self->live;
    return qsk_mati_new(r, c);
  }
  static void Delete(void *u, qsk_mati *m) {
    auto *self = static_cast<Counter *>(u);
    ++self->deletes;
    --self->live;
    qsk_mati_delete(m);
  }
};

TEST(QskTypedMatrix, QuantisationRoundsHalvesAwayAndKeepsLowBits) {
  struct {
    float x, s;
    int32_t q;
  } cases[] = {{0.5f, 1, 1},       {-0.5f, 1, -1},       {0.0f, 1, 0},         {1.49f, 1, 1},  {-2.5f, 1, -3},
               {0.3f, 10, 3},      {3e9f, 1, INT32_MAX}, {-3e9f, 1, INT32_MIN}, {NAN, 1, 0}, {1.0f, 1e12f, INT32_MAX}};
  // Halves go away from zero (-2.5 gives -3), results beyond int32 are clamped to its ends, and
  // NaN gives 0.
  for (auto c : cases) EXPECT_EQ(qsk_quantise(c.x, c.s), c.q) << c.x << " * " << c.s;
  qsk_matrix m = Make({{200.0f, 40000.0f, -1.0f}});
  qsk_matc *c = qsk_matc_new2(m, 1.0f);
  qsk_matuc *uc = qsk_matuc_new2(m, 1.0f);
  qsk_mats *s = qsk_mats_new2(m, 1.0f);
  qsk_mati *i = qsk_mati_new2(m, 2.0f);
  // The narrow types keep the low bits instead of clamping: 200 - 256 = -56 as int8, -1 becomes
  // 255 as uint8, and 40000 becomes -25536 as int16. The 32-bit matrix has room for 80000.
  EXPECT_EQ(c->data[0], -56);
  EXPECT_EQ(uc->data[0], 200);
  EXPECT_EQ(uc->data[2], 255);
  EXPECT_EQ(s->data[1], 40000 - 65536);
  EXPECT_EQ(i->data[1], 80000);
  EXPECT_EQ(i->data[2], -2);
  // The init forms requantise into the existing records with a new scale. At 0.5, 40000 becomes
  // 20000, whose low byte is 32, and -1 becomes -0.5, which rounds away to -1.
  qsk_mats_init(s, m, 0.5f);
  qsk_matuc_init(uc, m, 0.5f);
  qsk_mati_init(i, m, 0.5f);
  EXPECT_EQ(s->data[0], 100);
  EXPECT_EQ(uc->data[1], 20000 & 0xff);
  EXPECT_EQ(i->data[2], -1);
  qsk_matc_delete(c);
  qsk_matuc_delete(uc);
  qsk_mats_delete(s);
  qsk_mati_delete(i);
  free(m);
}

TEST(QskTypedMatrix, ColumnOrderMakersAndFloatCopies) {
  qsk_matrix m = Make({{1, 2, 3}, {4, 5, 6}});
  qsk_mati *i3 = qsk_mati_new3(m, 1.0f);
  EXPECT_EQ(i3->row, 2);
  EXPECT_EQ(i3->col, 3);
  // The record still says 2 x 3, but its elements are stored column by column. Code that indexes
  // it row-major sees {1 4 2; 5 3 6}.
  EXPECT_EQ(std::vector<int32_t>(i3->data, i3->data + 6), (std::vector<int32_t>{1, 4, 2, 5, 3, 6}));
  qsk_mats *s3 = qsk_mats_new3(m, 1.0f);
  qsk_matc *c3 = qsk_matc_new3(m, 1.0f);
  EXPECT_EQ(s3->data[1], 4);
  EXPECT_EQ(c3->data[4], 3);
  qsk_matf *f2 = qsk_matf_new2(m), *f3 = qsk_matf_new3(m);
  // Element 3 tells the two layouts apart: 4 starts the second row in row order, while 5 is fourth
  // in column order.
  EXPECT_EQ(f2->data[3], 4.0f);
  EXPECT_EQ(f3->data[3], 5.0f);
  qsk_mati *t = qsk_mati_transpose(i3);  // the 2 x 3 record read row-major
  EXPECT_EQ(t->row, 3);
  // Reading the rows as {1 4 2} and {5 3 6}, the transpose starts {1 5}, so its element 1 is the
  // source's element 3.
  EXPECT_EQ(t->data[1], i3->data[3]);
  qsk_mats_delete(s3);
  qsk_matc_delete(c3);
  qsk_matf_delete(f2);
  qsk_matf_delete(f3);
  qsk_mati_delete(i3);
  qsk_mati_delete(t);
  free(m);
}

TEST(QskTypedMatrix, DataIsAlignedPerType) {
  // Zero rows and zero columns are included: an empty matrix must also carry a data pointer with
  // the right alignment.
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 40; c += 7) {
      qsk_mats *s = qsk_mats_new(r, c);
      qsk_matc *ch = qsk_matc_new(r, c);
      qsk_matuc *uc = qsk_matuc_new(r, c);
      qsk_mati *i = qsk_mati_new(r, c);
      qsk_matf *f = qsk_matf_new(r, c);
      EXPECT_EQ(Addr(s->data) % 32, 0u);
      EXPECT_EQ(Addr(ch->data) % 16, 0u);
      // The unsigned 8-bit data starts directly behind its record, with no alignment padding in
      // between.
      EXPECT_EQ(Addr(uc->data), Addr(uc + 1));
      EXPECT_EQ(Addr(i->data) % 16, 0u);
      EXPECT_EQ(Addr(f->data) % 16, 0u);
      EXPECT_EQ(i->store_col, c);
      EXPECT_EQ(i->row_off, 0);
      // Writing each element lets a memory checker notice a block allocated too small once the
      // alignment shift is taken into account.
      for (int k = 0; k < r * c; ++k) s->data[k] = ch->data[k] = uc->data[k] = 1, i->data[k] = 1, f->data[k] = 1;
      qsk_mats_delete(s);
      qsk_matc_delete(ch);
      qsk_matuc_delete(uc);
      qsk_mati_delete(i);
      qsk_matf_delete(f);
    }
}

TEST(QskTypedMatrix, StatisticsScaleAndPrune) {
  qsk_mati *m = qsk_mati_new(1, 7);
  // Seven values leave a remainder after groups of four. The largest sits in that remainder and
  // the smallest just before it.
  const int32_t v[7] = {-5, 3, 0, 3, -9, 2, 11};
  std::copy(v, v + 7, m->data);
  EXPECT_EQ(qsk_mati_max(m), 11);  // in the remainder after the lanes
  EXPECT_EQ(qsk_mati_min(m), -9);
  EXPECT_EQ(qsk_mati_value_count(m, 3), 2);
  // Both bounds count: -5, 0 and 2 lie in the range.
  EXPECT_EQ(qsk_mati_range_count(m, -5, 2), 3);
  // The average is taken over magnitudes. The absolute values sum to 33, and 33 / 7 truncates to
  // 4; the signed sum is only 5 and would give 0.
  EXPECT_EQ(qsk_mati_avg(m), 4);  // 33 / 7
  qsk_mati_set(m, 0, 2, -100);
  EXPECT_EQ(qsk_mati_get(m, 0, 2), -100);
  // Scaling rounds halves away from zero as well: -5 becomes -2.5 and then -3, 3 becomes 2, and 11
  // becomes 6.
  qsk_mati_scale(m, 0.5);
  EXPECT_EQ(std::vector<int32_t>(m->data, m->data + 7), (std::vector<int32_t>{-3, 2, -50, 2, -5, 1, 6}));
  // Pruning zeroes the values from -3 to 1 with both ends included, so -3 and 1 go while -5 and 2
  // stay.
  qsk_mati_prune(m, -3, 1);
  EXPECT_EQ(std::vector<int32_t>(m->data, m->data + 7), (std::vector<int32_t>{0, 2, -50, 2, -5, 0, 6}));
  // With no elements there is no extreme and no divisor; the three statistics return 0.
  qsk_mati *empty = qsk_mati_new(0, 4);
  EXPECT_EQ(qsk_mati_min(empty), 0);
  EXPECT_EQ(qsk_mati_max(empty), 0);
  EXPECT_EQ(qsk_mati_avg(empty), 0);
  qsk_mats *s = qsk_mats_new(1, 3);
  s->data[0] = -7, s->data[1] = 2, s->data[2] = 0;
  EXPECT_EQ(qsk_mats_avg(s), 3);
  qsk_mats *st = qsk_mats_transpose(s);
  EXPECT_EQ(st->row, 3);
  EXPECT_EQ(st->data[0], -7);
  qsk_mats_delete(s);
  qsk_mats_delete(st);
  qsk_mati_delete(m);
  qsk_mati_delete(empty);
}

TEST(QskTypedMatrix, RawFloatProductTruncatesEveryPartialSum) {
  qsk_matf *a = qsk_matf_new(1, 2), *b = qsk_matf_new(2, 2), *d = qsk_matf_new(1, 2);
  // Ordinary arithmetic would give 4.0 and 2.4, that is 4 and 2 if truncated once at the end. The
  // expected 3 and 1 appear only if the running sum is truncated after each term.
  a->data[0] = 1.5f, a->data[1] = 2.5f;
  b->data[0] = 1, b->data[1] = 0.6f, b->data[2] = 1, b->data[3] = 0.6f;
  qsk_matf_mul_raw(d, a, b);
  EXPECT_EQ(d->data[0], 3.0f);  // trunc(1.5) = 1, trunc(1 + 2.5) = 3
  EXPECT_EQ(d->data[1], 1.0f);  // trunc(0.9) = 0, trunc(0 + 1.5) = 1
  qsk_matf_delete(a);
  qsk_matf_delete(b);
  qsk_matf_delete(d);
}

TEST(QskTypedMatrix, ViewPrintShowsOnlyTheBlock) {
  qsk_mati *m = qsk_mati_new(3, 3);
  for (int k = 0; k < 9; ++k) m->data[k] = 10 + k;
  qsk_mati view;
  // The view shares m's storage and covers rows and columns 1 to 2, which hold 14, 15, 17 and 18.
  // It owns nothing, so only m is deleted.
  qsk_mati_init_rc(&view, m, 1, 1, 2, 2);
  testing::internal::CaptureStdout();
  qsk_mati_print2(&view);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("============= mi="), std::string::npos);
  EXPECT_NE(out.find("v[0][0]=14\nv[0][1]=15\nv[1][0]=17\nv[1][1]=18\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("=10\n"), std::string::npos);
  // 13 lies in a row of the view but one column to its left, so it would show up if the column
  // offset were ignored; 10 does the same for both offsets.
  EXPECT_EQ(out.find("=13\n"), std::string::npos);
  qsk_mati_delete(m);
}

// Every plain member against the reference, on odd and even shapes.
TEST(QskIntProduct, PlainMembersEqualTheTripleLoop) {
  // Each triple is rows of A, inner size, columns of B. Widths such as 17, 33 and 40 leave
  // different remainders after blocks of 8, 16 or 32, and the inner size 0 has no terms to add.
  const int shapes[][3] = {{1, 1, 1}, {3, 5, 2}, {4, 4, 17}, {7, 33, 16}, {9, 1, 40}, {5, 0, 3}, {13, 31, 33}};
  for (auto &s : shapes) {
    const int m = s[0], k = s[1], n = s[2];
    qsk_mati *Ai = qsk_mati_new(m, k), *Bi = qsk_mati_new(k, n), *R = qsk_mati_new(m, n);
    qsk_matc *Ac = qsk_matc_new(m, k), *Bc = qsk_matc_new(k, n);
    qsk_matuc *Au = qsk_matuc_new(m, k);
    Fill(Ai, true), Fill(Bi, true), Fill(Ac), Fill(Bc), Fill(Au);
    // The reference is computed while the arguments are evaluated, before `run` writes R. Each
    // member therefore starts from the same operands and a freshly soiled result.
    auto check = [&](const char *name, const std::vector<int32_t> &ref, const std::function<void()> &run) {
      for (int e = 0; e < m * n; ++e) R->data[e] = 0x5a5a5a5a;  // stale data
      run();
      if (k == 0) return;  // no columns: R left as it was
      EXPECT_EQ(Values(R), ref) << name << " " << m << "x" << k << "x" << n;
    };
    // The members differ in operand types: int32 by int8, int32 by int32, uint8 by int8, and int8
    // by int8. A reference must be built from the same pair the member receives.
    check("multi2", Naive(Ai, Bc), [&] { qsk_mati_multi2(R, Ai, Bc); });
    check("multi2_x", Naive(Ai, Bc), [&] { qsk_mati_multi2_x(R, Ai, Bc); });
    check("multi_x4", Naive(Ai, Bi), [&] { qsk_mati_multi_x4(R, Ai, Bi); });
    check("multi3", Naive(Ai, Bi), [&] { qsk_mati_multi3(R, Ai, Bi); });
    check("multi", Naive(Au, Bc), [&] { qsk_mati_multi(R, Au, Bc); });
    check("multi_x2", Naive(Au, Bc), [&] { qsk_mati_multi_x2(R, Au, Bc); });
    check("multi_2x", Naive(Au, Bc), [&] { qsk_mati_multi_2x(R, Au, Bc); });
    check("multi4", Naive(Ac, Bc), [&] { qsk_mati_multi4(R, Ac, Bc); });
    check("multi4_2", Naive(Ac, Bc), [&] { qsk_mati_multi4_2(R, Ac, Bc); });
    check("multi4_3", Naive(Ac, Bc), [&] { qsk_mati_multi4_3(R, Ac, Bc); });
    check("multi4_4", Naive(Ac, Bc), [&] { qsk_mati_multi4_4(R, Ac, Bc); });
    check("prow", Naive(Ai, Bc), [&] { qsk_mati_multi_prow(R, Ai, Bc); });
    check("prow_2", Naive(Ai, Bi), [&] { qsk_mati_multi_prow_2(R, Ai, Bi); });
    check("prow_2_x", Naive(Ai, Bi), [&] { qsk_mati_multi_prow_2_x(R, Ai, Bi); });
    check("prow3", Naive(Ac, Bc), [&] { qsk_mati_multi_prow3(R, Ac, Bc); });
    // The transposed-operand form takes B as its transpose.
    qsk_matc *Bt = qsk_matc_transpose(Bc);
    // The reference still uses Bc, since passing Bt changes only the layout of the operand and not
    // the product.
    check("multi_x", Naive(Ac, Bc), [&] { qsk_mati_multi_x(R, Ac, Bt); });
    if (k > 0) {
      qsk_int_matrix H = qsk_int_matrix_new(m, n);
      // These two write into a 1-based integer matrix, so the result is gathered from H[1][1] on
      // before comparing. Their result is reused in H, and the second run must overwrite the
      // first.
      for (auto f : {qsk_int_matrix_multi, qsk_int_matrix_multi5}) {
        f(H, Ac, Bc);
        std::vector<int32_t> got;
        for (int i = 1; i <= m; ++i)
          for (int j = 1; j <= n; ++j) got.push_back(H[i][j]);
        EXPECT_EQ(got, Naive(Ac, Bc));
      }
      free(H);
    }
    qsk_matc_delete(Bt);
    qsk_mati_delete(Ai), qsk_mati_delete(Bi), qsk_mati_delete(R);
    qsk_matc_delete(Ac), qsk_matc_delete(Bc), qsk_matuc_delete(Au);
  }
}

TEST(QskIntProduct, ShortCutsGiveTheExactProduct) {
  // Every unsigned 8-bit value as a left element, including 0, 1, the powers
  // of two up to 128 and 255; B spans the signed range.
  qsk_matuc *A = qsk_matuc_new(256, 2);
  qsk_matc *B = qsk_matc_new(2, 20);
  qsk_mati *R = qsk_mati_new(256, 20);
  // The second column runs from 255 down to 0, so each value is also met as the second element of
  // a row, with a different partner before it.
  for (int v = 0; v < 256; ++v) A->data[2 * v] = static_cast<uint8_t>(v), A->data[2 * v + 1] = static_cast<uint8_t>(255 - v);
  // The first row of B climbs from -128 to 119 in steps of 13. From j = 20 on the cast wraps: 20 x
  // 13 - 128 = 132 is stored as -124.
  for (int j = 0; j < 40; ++j) B->data[j] = static_cast<int8_t>(j * 13 - 128);
  qsk_mati_multi(R, A, B);
  EXPECT_EQ(Values(R), Naive(A, B));
  // Rows of zeros and rows starting with zero or one give no stale data.
  qsk_mati *Ai = qsk_mati_new(3, 3);
  // The rows are {0 0 0}, {0 2 1} and {1 0 -1}: nothing to add at all, a zero before the first
  // real term, and a one that allows a plain copy.
  const int32_t a[9] = {0, 0, 0, 0, 2, 1, 1, 0, -1};
  std::copy(a, a + 9, Ai->data);
  qsk_matc *Bc = qsk_matc_new(3, 18);
  qsk_mati *Bi = qsk_mati_new(3, 18);
  Fill(Bc), Fill(Bi);
  qsk_mati *R2 = qsk_mati_new(3, 18);
  // The unary plus turns each lambda into a function pointer. Without it the two would have
  // different types and could not share one list.
  for (auto run : {+[](qsk_mati *r, qsk_mati *x, qsk_matc *bc, qsk_mati *) { qsk_mati_multi2(r, x, bc); },
                   +[](qsk_mati *r, qsk_mati *x, qsk_matc *, qsk_mati *bi) { qsk_mati_multi_x4(r, x, bi); }}) {
    for (int e = 0; e < 54; ++e) R2->data[e] = -77;
    run(R2, Ai, Bc, Bi);
    // Only row 0 is examined here. Its zeros in A mean that no term would overwrite the -77, so
    // the member has to clear the row itself.
    for (int j = 0; j < 18; ++j) EXPECT_EQ(R2->data[j], 0);
  }
  qsk_mati_multi_x4(R2, Ai, Bi);
  EXPECT_EQ(Values(R2), Naive(Ai, Bi));
  qsk_matuc_delete(A), qsk_matc_delete(B), qsk_mati_delete(R);
  qsk_mati_delete(Ai), qsk_matc_delete(Bc), qsk_mati_delete(Bi), qsk_mati_delete(R2);
}

TEST(QskIntProduct, RowTermsAndSums) {
  int8_t b[20];
  for (int j = 0; j < 20; ++j) b[j] = static_cast<int8_t>(j - 10);
  int32_t out[20];
  // With 0 as first argument the scaled row replaces what was in `out`: 3 x -10 = -30, although
  // `out` was never initialised.
  qsk_mati_xxx(0, 3, out, out + 20, b);
  EXPECT_EQ(out[0], -30);
  // With 1 as first argument the row is added: element 19 was 3 x 9 = 27 and gains 2 x 9, giving
  // 45.
  qsk_mati_xxx2(1, 2, out, out + 20, b);
  EXPECT_EQ(out[19], 45);
  // The end pointer limits the work to five elements. Element 0 goes from -50 to -40, while
  // element 5 keeps its -25.
  qsk_mati_xxx_2(1, -1, out, out + 5, b);
  EXPECT_EQ(out[0], -40);
  EXPECT_EQ(out[5], -25);
  mat_mul_x(INT32_MAX, out, out + 20, b);
  // b[12] is 2, and doubling INT32_MAX wraps to -2. The earlier 10 in that slot is gone, so this
  // form replaces instead of adding.
  EXPECT_EQ(out[12], static_cast<int32_t>(static_cast<uint32_t>(INT32_MAX) * 2u));  // wraps
  qsk_mati *x = qsk_mati_new(2, 2), *y = qsk_mati_new(2, 2);
  x->data[0] = INT32_MAX, y->data[0] = 1;
  x->data[3] = 5, y->data[3] = -7;
  // The sum goes into the first operand and wraps: INT32_MAX + 1 becomes INT32_MIN.
  qsk_mati_add(x, y);
  EXPECT_EQ(x->data[0], INT32_MIN);
  EXPECT_EQ(x->data[3], -2);
  qsk_mati_delete(x), qsk_mati_delete(y);
}

// Block arithmetic on views writes only inside the destination block.
TEST(QskIntProduct, ViewArithmeticStaysInsideItsBlock) {
  qsk_mati *big = qsk_mati_new(6, 6);
  qsk_matc *c8 = qsk_matc_new(6, 6);
  // Element k holds k, so a value in `big` also names its position. The 8-bit ramp falls by 7 per
  // element and wraps near its end.
  for (int k = 0; k < 36; ++k) big->data[k] = k, c8->data[k] = static_cast<int8_t>(100 - 7 * k);
  qsk_mati *out = qsk_mati_new(6, 6);
  for (int k = 0; k < 36; ++k) out->data[k] = -1;
  qsk_mati X, Y, D, W;
  qsk_matc X8, Y8;
  qsk_mati_init_rc(&X, big, 0, 0, 2, 3);
  qsk_mati_init_rc(&Y, big, 3, 2, 2, 3);
  qsk_mati_init_rc(&W, big, 1, 1, 2, 3);
  // D is the destination: rows 2 to 3 and columns 2 to 4 of `out`. The sources are blocks of the
  // same 2 x 3 shape at other offsets.
  qsk_mati_init_rc(&D, out, 2, 2, 2, 3);
  qsk_mati sub;
  // Offsets add up and refer to the underlying storage: 2 + 1 = 3 in both directions.
  qsk_mati_init_rc(&sub, &D, 1, 1, 1, 2);  // a view of a view
  EXPECT_EQ(sub.row_off, 3);
  EXPECT_EQ(sub.col_off, 3);
  qsk_matc_init_rc(&X8, c8, 1, 0, 2, 3);
  qsk_matc_init_rc(&Y8, c8, 4, 3, 2, 3);
  auto at = [](const qsk_mati *m, int r, int c) { return El(m, r, c); };
  auto at8 = [](const qsk_matc *m, int r, int c) { return static_cast<int32_t>(El(m, r, c)); };
  struct Case {
    const char *name;
    std::function<void()> run;
    std::function<int32_t(int, int)> want;
  } cases[] = {
      {"add", [&] { qsk_mati_prow_add(&D, &X, &Y); }, [&](int r, int c) { return at(&X, r, c) + at(&Y, r, c); }},
      {"sub", [&] { qsk_mati_prow_sub(&D, &X, &Y); }, [&](int r, int c) { return at(&X, r, c) - at(&Y, r, c); }},
      {"sub_x", [&] { qsk_mati_prow_sub_x(&D, &X, &Y); }, [&](int r, int c) { return at(&X, r, c) - at(&Y, r, c); }},
      {"add2", [&] { qsk_mati_prow_add2(&D, &X8, &Y8); }, [&](int r, int c) { return at8(&X8, r, c) + at8(&Y8, r, c); }},
      {"sub2", [&] { qsk_mati_prow_sub2(&D, &X8, &Y8); }, [&](int r, int c) { return at8(&X8, r, c) - at8(&Y8, r, c); }},
      {"c0", [&] { qsk_mati_multi_c0(&D, &W, &X, &Y, &W); },
       [&](int r, int c) { return at(&W, r, c) + at(&X, r, c) - at(&Y, r, c) + at(&W, r, c); }},
      {"c3", [&] { qsk_mati_multi_c3(&D, &W, &X, &Y, &X); },
       [&](int r, int c) { return at(&W, r, c) - at(&X, r, c) + at(&Y, r, c) + at(&X, r, c); }},
  };
  // The cases share one destination, each overwriting the block of the one before. At the block's
  // first element X, Y and W hold 0, 20 and 7, so add gives 20, c0 gives 7 + 0 - 20 + 7 = -6 and
  // c3 gives 7 - 0 + 20 + 0 = 27.
  for (auto &c : cases) {
    c.run();
    for (int r = 0; r < 6; ++r)
      for (int col = 0; col < 6; ++col) {
        // Positions are in `out`, so the block's origin (2,2) is subtracted before asking for the
        // expected value. Outside the block the -1 must have survived the earlier cases too.
        const bool inside = r >= 2 && r < 4 && col >= 2 && col < 5;
        EXPECT_EQ(out->data[r * 6 + col], inside ? c.want(r - 2, col - 2) : -1) << c.name << " " << r << "," << col;
      }
  }
  qsk_mati_delete(big), qsk_mati_delete(out), qsk_matc_delete(c8);
}

template <typename MA, typename MB>
using DcFn = std::function<void(qsk_mati *, const MA *, const MB *, const qsk_mati_alloc *, int)>;

// Runs one divide-and-conquer member on views placed inside larger padded
// matrices: the product equals the triple loop, nothing outside R's block
// changes, and every scratch matrix goes back to the allocator.
template <typename MA, typename MB, typename NewA, typename NewB>
void CheckDc(const char *name, int m, int k, int n, int min_size, NewA newa, NewB newb, DcFn<MA, MB> run,
             bool wide) {
  // The operands are made larger than the product needs, so the views get non-zero offsets and a
  // stride wider than their own width.
  MA *Abig = newa(m + 3, k + 2);
  MB *Bbig = newb(k + 1, n + 4);
  qsk_mati *Rbig = qsk_mati_new(m + 2, n + 2);
  // The padding is random as well, so a kernel that reads outside a view is likely to give a wrong
  // product.
  Fill(Abig, wide), Fill(Bbig, wide);
  for (int e = 0; e < (m + 2) * (n + 2); ++e) Rbig->data[e] = 0x3c3c3c3c;
  MA A;
  MB B;
  qsk_mati R;
  // Copying the record shares the element storage. The next two lines narrow size and offsets
  // only; the stored dimensions must keep describing the big matrix, because the stride comes from
  // them.
  A = *Abig, B = *Bbig;
  A.row = m, A.col = k, A.row_off = 2, A.col_off = 1;
  B.row = k, B.col = n, B.row_off = 1, B.col_off = 3;
  qsk_mati_init_rc(&R, Rbig, 1, 1, m, n);
  Counter counter;
  run(&R, &A, &B, &counter.al, min_size);
  EXPECT_EQ(Values(&R), Naive(&A, &B)) << name << " " << m << "x" << k << "x" << n << " min " << min_size;
  EXPECT_EQ(counter.live, 0) << name;
  // Together with `live` being 0, this shows that scratch matrices go back through the same
  // allocator that supplied them.
  EXPECT_EQ(counter.news, counter.deletes) << name;
  for (int r = 0; r < m + 2; ++r)
    for (int c = 0; c < n + 2; ++c)
      if (r < 1 || r > m || c < 1 || c > n) {
        // The frame of one element around R's block still has to hold the fill pattern.
        ASSERT_EQ(Rbig->data[r * (n + 2) + c], 0x3c3c3c3c) << name;
      }
  // With an allocator that gives out nothing the result is still exact.
  Counter none;
  // The budget is still 0, so each scratch request returns null and the member has to manage
  // without extra matrices.
  none.fail_after = true;
  run(&R, &A, &B, &none.al, min_size);
  EXPECT_EQ(Values(&R), Naive(&A, &B)) << name << " without scratch";
  EXPECT_EQ(none.live, 0);
  // The views A, B and R point into these three blocks and own nothing, so they must not be freed
  // or used after this.
  std::free(Abig), std::free(Bbig), std::free(Rbig);
}

void CheckAllDc(int m, int k, int n, int min_size) {
  auto ni = [](int r, int c) { return qsk_mati_new(r, c); };
  auto nc = [](int r, int c) { return qsk_matc_new(r, c); };
  // The three members cover int32 by int8, int32 by int32 and int8 by int8. The template arguments
  // fix the view types, and the two makers must return the same types.
  CheckDc<qsk_mati, qsk_matc>("dc_ext", m, k, n, min_size, ni, nc, qsk_mati_multi_dc_ext, true);
  CheckDc<qsk_mati, qsk_mati>("dc2", m, k, n, min_size, ni, ni, qsk_mati_multi_dc2, true);
  CheckDc<qsk_matc, qsk_matc>("dc_ext_cc", m, k, n, min_size, nc, nc, qsk_mati_multi_dc_ext_cc, false);
}

TEST(QskIntProduct, DivideAndConquerEqualsTheTripleLoop) {
  // The table mixes powers of two, odd sizes and lopsided shapes. Minimum sizes of 0 and 1 check
  // that splitting still ends, and 100 on a 9 x 9 product exceeds each dimension.
  struct {
    int m, k, n, min;
  } cases[] = {
      {2, 2, 2, 2},     {8, 8, 8, 2},     {16, 16, 16, 2},   {64, 64, 64, 2},  {5, 5, 3, 2},    {5, 5, 5, 2},
      {7, 12, 5, 2},    {33, 17, 9, 3},   {6, 6, 6, 0},      {6, 6, 6, 1},     {9, 9, 9, 100},  {128, 128, 128, 8},
      {130, 129, 131, 16}, {100, 101, 1, 2}, {1, 40, 30, 2}, {40, 40, 10, 5},  {3, 2, 2, 2},    {12, 4, 12, 2},
  };
  for (auto &c : cases) CheckAllDc(c.m, c.k, c.n, c.min);
  std::mt19937 rng(77);
  for (int t = 0; t < 12; ++t) {
    std::uniform_int_distribution<int> dim(1, 70), mn(0, 8);
    // The order in which arguments are evaluated is unspecified, so the same seed may assign its
    // draws to different dimensions under another compiler. The failure message prints the sizes
    // used.
    CheckAllDc(dim(rng), dim(rng), dim(rng), mn(rng));
  }
}

TEST(QskIntProduct, DefaultAllocatorMembersAndStrassenScratchCount) {
  qsk_mati *A = qsk_mati_new(40, 40);
  qsk_matc *B = qsk_matc_new(40, 40), *Ac = qsk_matc_new(40, 40);
  qsk_mati *R = qsk_mati_new(40, 40);
  Fill(A, true), Fill(B), Fill(Ac);
  // These two members take no allocator argument; the size is an exact multiple of small powers of
  // two, 40 = 8 x 5, so halving reaches an odd size.
  qsk_mati_multi_dc(R, A, B, 2);
  EXPECT_EQ(Values(R), Naive(A, B));
  qsk_mati_multi_dc_cc(R, Ac, B, 4);
  EXPECT_EQ(Values(R), Naive(Ac, B));
  // One Strassen level on a 4 x 4 product: nine h x h scratch matrices.
  qsk_mati *A4 = qsk_mati_new(4, 4), *R4 = qsk_mati_new(4, 4);
  qsk_matc *B4 = qsk_matc_new(4, 4);
  Fill(A4), Fill(B4);
  Counter c;
  // Halving 4 gives blocks of 2, which is below the minimum of 3, so no further level adds to the
  // count.
  qsk_mati_multi_dc_ext(R4, A4, B4, &c.al, 3);
  EXPECT_EQ(c.news, 9);
  EXPECT_EQ(c.deletes, 9);
  EXPECT_EQ(Values(R4), Naive(A4, B4));
  qsk_mati_delete(A), qsk_matc_delete(B), qsk_matc_delete(Ac), qsk_mati_delete(R);
  qsk_mati_delete(A4), qsk_mati_delete(R4), qsk_matc_delete(B4);
}

TEST(QskIntProduct, TracersPrintAndReturn) {
  qsk_matc *A = qsk_matc_new(2, 3), *B = qsk_matc_new(3, 2);
  // A is {1 2 3; 4 5 6} and B is {2 1; 0 -1; -2 -3}.
  for (int e = 0; e < 6; ++e) A->data[e] = static_cast<int8_t>(e + 1), B->data[e] = static_cast<int8_t>(2 - e);
  qsk_mati *R = qsk_mati_new(2, 2);
  testing::internal::CaptureStdout();
  // The return value is the first element of the product, 2 + 0 - 6 = -4, which the trace also
  // shows as its total.
  EXPECT_EQ(qsk_mati_multi_x_raw(R, A, B), 1 * 2 + 2 * 0 + 3 * -2);
  // The right operand is read by rows as a transpose, so passing A twice gives A A^T. The trace of
  // element (0,0) shows the running sums 1, 5 and 14.
  qsk_mati_multi_x_raw2(R, A, A);  // A A^T
  // R is both operands and the destination here, so each element is doubled in place.
  qsk_mati_prow_add_x(R, R, R);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("v[1]=1*2=2/"), std::string::npos) << out;
  EXPECT_NE(out.find("t=-4/"), std::string::npos);
  EXPECT_NE(out.find("v[0][0]=[1*1/1]\nv[0][0]=[2*2/5]\nv[0][0]=[3*3/14]\nv[0][0]=14\n"), std::string::npos);
  qsk_mati_delete(R), qsk_matc_delete(A), qsk_matc_delete(B);
}

}  // namespace
