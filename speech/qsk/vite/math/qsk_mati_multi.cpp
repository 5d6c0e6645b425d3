// Plain integer products on whole matrices, single-row terms, tracers, and
// the block arithmetic on views used by the divide-and-conquer products.
#include "qsk/vite/math/qsk_mati_multi.h"

#include <cstdio>

#include "qsk/vite/math/qsk_mati_row.h"

using namespace qsk_row;

namespace {

// Computes integer matrix products as sums of row terms, with each element of A scaling one row of
// B into a row of R. The public plain products choose a Mode and a row grouping, then go through
// Plain and RowTerm to the kernels in qsk_mati_row.h. They index data directly with row and col
// and ignore view offsets. The view operations go through RowAt instead, and the Strassen step of
// the divide-and-conquer code combines its seven products with them. Arithmetic wraps at 32 bits
// throughout, so regrouping sums cannot change a result.
enum class Mode { kPlain, kZeroOne, kShift };

// The three modes give the same numbers for the same operands and differ only in which
// multiplications they avoid, so changing a caller's mode affects speed, not results.
template <typename TB>
QSK_INLINE void RowTerm(Mode mode, bool first, int32_t a, int32_t *out, int n, const TB *b) {
  switch (mode) {
    case Mode::kPlain:
      Term(first, a, out, n, b);
      break;
    case Mode::kZeroOne:
      TermZeroOne(first, a, out, n, b);
      break;
    case Mode::kShift:
      TermShift(first, a, out, n, b);
      break;
  }
}

// R = A x B on whole matrices: A read sequentially, B with its col as row
// stride, R with its own col; `rows_at_once` result rows share each row of B.
template <typename MA, typename MB>
QSK_INLINE void Plain(qsk_mati *R, const MA *A, const MB *B, Mode mode, int rows_at_once) {
  const int m = A->row, K = A->col, n = B->col;
  for (int i0 = 0; i0 < m; i0 += rows_at_once) {
    // Clips the last group: with m = 6 and rows_at_once = 4 the groups are rows 0..3 and 4..5.
    const int i1 = i0 + rows_at_once < m ? i0 + rows_at_once : m;
    // t runs outside i so that one row of B serves the whole group before the next is fetched.
    // Each result row still receives its terms in order of t, so the group size does not affect
    // the sums.
    for (int t = 0; t < K; ++t) {
      const auto *brow = B->data + static_cast<size_t>(t) * n;
      // The t = 0 term overwrites the result row and later terms add to it. Starting at another t
      // would add onto whatever R held before.
      for (int i = i0; i < i1; ++i)
        RowTerm(mode, t == 0, static_cast<int32_t>(A->data[static_cast<size_t>(i) * K + t]),
                R->data + static_cast<size_t>(i) * R->col, n, brow);
    }
  }
}

void IntMatrixProduct(qsk_int_matrix R, const qsk_matc *A, const qsk_matc *B) {
  const int m = A->row, K = A->col, n = B->col;
  for (int i = 0; i < m; ++i) {
    // Skips the unused row 0 and the count cell at index 0 of the row, which must survive because
    // it holds the column count.
    int32_t *out = R[i + 1] + 1;
    for (int t = 0; t < K; ++t)
      Term(t == 0, A->data[static_cast<size_t>(i) * K + t], out, n, B->data + static_cast<size_t>(t) * n);
  }
}

// Offsets accumulate, so a view of a view still refers to the original storage: block (2, 3) of a
// view with offsets (4, 0) gets offsets (6, 3). The stride stays that of the storage, not the
// block width. The bounds are not checked against src.
template <typename M>
M *InitRc(M *view, const M *src, int r0, int c0, int rows, int cols) {
  view->data = src->data;
  view->store_row = src->store_row;
  view->store_col = src->store_col;
  view->row = rows;
  view->col = cols;
  view->row_off = src->row_off + r0;
  view->col_off = src->col_off + c0;
  return view;
}

// With store_col = 10, row_off = 2 and col_off = 3, row 1 column 0 of the view is element (2 + 1)
// * 10 + 3 = 33 of the storage.
template <typename M>
auto RowAt(const M *m, int r, int c) -> decltype(m->data) {
  return m->data + static_cast<size_t>(m->row_off + r) * m->store_col + m->col_off + c;
}

// D = X op Y over X's shape (views).
template <typename MX, typename Op>
void ViewCombine(qsk_mati *D, const MX *X, const MX *Y, Op op) {
  // The shape comes from X alone, so Y and D must be at least as large. Each element is read
  // before the same position is written, which lets D be X or Y themselves; Accumulate in the
  // divide-and-conquer code relies on this. A D that overlaps an operand at a shifted position
  // would read values already overwritten.
  for (int r = 0; r < X->row; ++r) {
    int32_t *d = RowAt(D, r, 0);
    const auto *x = RowAt(X, r, 0);
    const auto *y = RowAt(Y, r, 0);
    for (int c = 0; c < X->col; ++c) d[c] = op(static_cast<int32_t>(x[c]), static_cast<int32_t>(y[c]));
  }
}

}  // namespace

QSK_WIDEST_VECTOR void qsk_mati_multi2(qsk_mati *R, const qsk_mati *A, const qsk_matc *B) { Plain(R, A, B, Mode::kZeroOne, 4); }
QSK_WIDEST_VECTOR void qsk_mati_multi_x4(qsk_mati *R, const qsk_mati *A, const qsk_mati *B) { Plain(R, A, B, Mode::kZeroOne, 1); }
// The left operand is unsigned 8-bit, so 128 is the largest power of two it can hold. An element
// of 8 becomes a left shift by 3, while 6 is multiplied.
QSK_WIDEST_VECTOR void qsk_mati_multi(qsk_mati *R, const qsk_matuc *A, const qsk_matc *B) { Plain(R, A, B, Mode::kShift, 1); }
QSK_WIDEST_VECTOR void qsk_mati_multi2_x(qsk_mati *R, const qsk_mati *A, const qsk_matc *B) { Plain(R, A, B, Mode::kPlain, 4); }
QSK_WIDEST_VECTOR void qsk_mati_multi3(qsk_mati *R, const qsk_mati *A, const qsk_mati *B) { Plain(R, A, B, Mode::kPlain, 1); }
QSK_WIDEST_VECTOR void qsk_mati_multi_x2(qsk_mati *R, const qsk_matuc *A, const qsk_matc *B) { Plain(R, A, B, Mode::kPlain, 1); }
QSK_WIDEST_VECTOR void qsk_mati_multi_2x(qsk_mati *R, const qsk_matuc *A, const qsk_matc *B) { Plain(R, A, B, Mode::kPlain, 4); }
// This and the next three names run the same call and are interchangeable.
QSK_WIDEST_VECTOR void qsk_mati_multi4(qsk_mati *R, const qsk_matc *A, const qsk_matc *B) { Plain(R, A, B, Mode::kPlain, 4); }
QSK_WIDEST_VECTOR void qsk_mati_multi4_2(qsk_mati *R, const qsk_matc *A, const qsk_matc *B) { Plain(R, A, B, Mode::kPlain, 4); }
QSK_WIDEST_VECTOR void qsk_mati_multi4_4(qsk_mati *R, const qsk_matc *A, const qsk_matc *B) { Plain(R, A, B, Mode::kPlain, 4); }
QSK_WIDEST_VECTOR void qsk_mati_multi4_3(qsk_mati *R, const qsk_matc *A, const qsk_matc *B) { Plain(R, A, B, Mode::kPlain, 4); }

void qsk_int_matrix_multi(qsk_int_matrix R, const qsk_matc *A, const qsk_matc *B) { IntMatrixProduct(R, A, B); }
void qsk_int_matrix_multi5(qsk_int_matrix R, const qsk_matc *A, const qsk_matc *B) { IntMatrixProduct(R, A, B); }

// Computes each element as one dot product of two rows, so both operands are read sequentially. Bt
// needs at least K columns, and R is written with stride n, whatever its own col says.
void qsk_mati_multi_x(qsk_mati *R, const qsk_matc *A, const qsk_matc *Bt) {
  const int m = A->row, K = A->col, n = Bt->row;
  for (int i = 0; i < m; ++i) {
    const int8_t *a = A->data + static_cast<size_t>(i) * K;
    for (int j = 0; j < n; ++j) {
      const int8_t *b = Bt->data + static_cast<size_t>(j) * Bt->col;
      int32_t s = 0;
      for (int t = 0; t < K; ++t) s = MulAdd(s, a[t], b[t]);
      R->data[static_cast<size_t>(i) * n + j] = s;
    }
  }
}

void qsk_mati_add(qsk_mati *dst, const qsk_mati *src) {
  // A zero or negative dimension gives no elements; without the test a negative one would turn
  // into a huge size_t count. The data is treated as contiguous, so this is not for views of
  // larger matrices.
  const size_t n = dst->row > 0 && dst->col > 0 ? static_cast<size_t>(dst->row) * dst->col : 0;
  for (size_t e = 0; e < n; ++e) dst->data[e] = Add(dst->data[e], src->data[e]);
}

// The row length is the pointer distance end - out, counted in 32-bit elements, and b must supply
// as many bytes. When end equals out nothing is written.
void qsk_mati_xxx(int acc, int a, int32_t *out, int32_t *end, const int8_t *b) {
  Term(acc == 0, a, out, static_cast<int>(end - out), b);
}
void qsk_mati_xxx2(int acc, int a, int32_t *out, int32_t *end, const int8_t *b) { qsk_mati_xxx(acc, a, out, end, b); }
void qsk_mati_xxx_2(int acc, int a, int32_t *out, int32_t *end, const int8_t *b) { qsk_mati_xxx(acc, a, out, end, b); }
void mat_mul_x(int a, int32_t *out, int32_t *end, const int8_t *b) { qsk_mati_xxx(0, a, out, end, b); }

int qsk_mati_multi_x_raw(qsk_mati *R, const qsk_matc *A, const qsk_matc *B) {
  int32_t s = 0;
  for (int t = 0; t < A->col; ++t) {
    // Steps down B's first column, with B's col as stride.
    const int a = A->data[t], b = B->data[static_cast<size_t>(t) * B->col];
    s = MulAdd(s, a, b);
    // The printed index is t + 1, so terms are numbered from 1, and the third integer is the
    // running sum rather than the single product.
    std::printf("v[%d]=%d*%d=%d/%f\n", t + 1, a, b, s, s / 3204.5595);
  }
  R->data[0] = s;
  std::printf("t=%d/%f\n", s, s / 3204.5595);
  std::fflush(stdout);
  return s;
}

void qsk_mati_multi_x_raw2(qsk_mati *R, const qsk_matc *A, const qsk_matc *Bt) {
  const int m = A->row, K = A->col, n = Bt->row;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      int32_t s = 0;
      for (int t = 0; t < K; ++t) {
        const int a = A->data[static_cast<size_t>(i) * K + t], b = Bt->data[static_cast<size_t>(j) * Bt->col + t];
        s = MulAdd(s, a, b);
        std::printf("v[%d][%d]=[%d*%d/%d]\n", i, j, a, b, s);
        // Leaves the whole function, not just this dot product. With K of 12 or more that happens
        // inside element (0, 0), before any result has been stored in R.
        if (t == 11) {
          std::fflush(stdout);
          return;
        }
      }
      R->data[static_cast<size_t>(i) * n + j] = s;
      std::printf("v[%d][%d]=%d\n", i, j, s);
      // With K below 12 and at least 5 result columns, the trace ends here in row 0, having stored
      // only R's first five elements. Narrower results are computed in full.
      if (j == 4) {
        std::fflush(stdout);
        return;
      }
    }
  std::fflush(stdout);
}

qsk_mati *qsk_mati_init_rc(qsk_mati *view, const qsk_mati *src, int r0, int c0, int rows, int cols) {
  return InitRc(view, src, r0, c0, rows, cols);
}
qsk_matc *qsk_matc_init_rc(qsk_matc *view, const qsk_matc *src, int r0, int c0, int rows, int cols) {
  return InitRc(view, src, r0, c0, rows, cols);
}

void qsk_mati_prow_add(qsk_mati *D, const qsk_mati *X, const qsk_mati *Y) { ViewCombine(D, X, Y, Add); }
void qsk_mati_prow_sub(qsk_mati *D, const qsk_mati *X, const qsk_mati *Y) { ViewCombine(D, X, Y, Sub); }
void qsk_mati_prow_sub_x(qsk_mati *D, const qsk_mati *X, const qsk_mati *Y) { ViewCombine(D, X, Y, Sub); }
// Both elements are widened to 32 bits before the operation, so 127 + 127 gives 254 instead of
// wrapping at 8 bits.
void qsk_mati_prow_add2(qsk_mati *D, const qsk_matc *X, const qsk_matc *Y) { ViewCombine(D, X, Y, Add); }
void qsk_mati_prow_sub2(qsk_mati *D, const qsk_matc *X, const qsk_matc *Y) { ViewCombine(D, X, Y, Sub); }

// Forms the top left block in Strassen's step from P1, P4, P5 and P7. For A = [1 2; 3 4] and B =
// [5 6; 7 8] these are 65, 8, 24 and -30, giving 65 + 8 - 24 - 30 = 19 = 1*5 + 2*7.
void qsk_mati_multi_c0(qsk_mati *D, const qsk_mati *W, const qsk_mati *X, const qsk_mati *Y, const qsk_mati *Z) {
  for (int r = 0; r < D->row; ++r) {
    int32_t *d = RowAt(D, r, 0);
    const int32_t *w = RowAt(W, r, 0), *x = RowAt(X, r, 0), *y = RowAt(Y, r, 0), *z = RowAt(Z, r, 0);
    for (int c = 0; c < D->col; ++c) d[c] = Add(Sub(Add(w[c], x[c]), y[c]), z[c]);
  }
}

// Forms the bottom right block from P1, P2, P3 and P6. In the same example these are 65, 35, -2
// and 22, giving 65 - 35 - 2 + 22 = 50 = 3*6 + 4*8. The argument order matters, since only X is
// subtracted.
void qsk_mati_multi_c3(qsk_mati *D, const qsk_mati *W, const qsk_mati *X, const qsk_mati *Y, const qsk_mati *Z) {
  for (int r = 0; r < D->row; ++r) {
    int32_t *d = RowAt(D, r, 0);
    const int32_t *w = RowAt(W, r, 0), *x = RowAt(X, r, 0), *y = RowAt(Y, r, 0), *z = RowAt(Z, r, 0);
    for (int c = 0; c < D->col; ++c) d[c] = Add(Add(Sub(w[c], x[c]), y[c]), z[c]);
  }
}

// The prints come after the sum, so if D shares storage with X or Y, that operand shows its new
// values.
void qsk_mati_prow_add_x(qsk_mati *D, const qsk_mati *X, const qsk_mati *Y) {
  qsk_mati_prow_add(D, X, Y);
  qsk_mati_print(X);
  qsk_mati_print(Y);
  qsk_mati_print(D);
}
