// Divide-and-conquer integer products on views: Strassen's seven products
// for even square blocks, block splitting for the rest, and the row-oriented
// base kernels below min_size. One template serves the operand types
// 32 x 8, 32 x 32, 8 x 8 and (for the 8 x 8 product's P3 and P4) 8 x 32.
#include "qsk/vite/math/qsk_mati_multi.h"

#include "qsk/vite/math/qsk_mati_row.h"

using namespace qsk_row;

namespace {

template <typename M>
auto At(const M *m, int r, int c) -> decltype(m->data) {
  return m->data + static_cast<size_t>(m->row_off + r) * m->store_col + m->col_off + c;
}

template <typename M>
M Block(const M *src, int r0, int c0, int rows, int cols) {
  M v;
  v.data = src->data;
  v.store_row = src->store_row;
  v.store_col = src->store_col;
  v.row = rows;
  v.col = cols;
  v.row_off = src->row_off + r0;
  v.col_off = src->col_off + c0;
  return v;
}

// R = A x B on views, one term "row of R (+)= a x row of B" at a time.
template <typename MA, typename MB>
void Prow(qsk_mati *R, const MA *A, const MB *B) {
  for (int i = 0; i < A->row; ++i) {
    int32_t *out = At(R, i, 0);
    for (int t = 0; t < A->col; ++t) Term(t == 0, static_cast<int32_t>(*At(A, i, t)), out, B->col, At(B, t, 0));
  }
}

// D = X + Y or X - Y over X's shape, X and Y of either element type.
template <typename MX, typename MY>
void AddViews(qsk_mati *D, const MX *X, const MY *Y, bool sub) {
  for (int r = 0; r < X->row; ++r) {
    int32_t *d = At(D, r, 0);
    const auto *x = At(X, r, 0);
    const auto *y = At(Y, r, 0);
    for (int c = 0; c < X->col; ++c)
      d[c] = sub ? Sub(static_cast<int32_t>(x[c]), static_cast<int32_t>(y[c]))
                 : Add(static_cast<int32_t>(x[c]), static_cast<int32_t>(y[c]));
  }
}

// R += T over R's shape.
void Accumulate(qsk_mati *R, const qsk_mati *T) { qsk_mati_prow_add(R, R, T); }

template <typename MA, typename MB>
void Dc(qsk_mati *R, const MA *A, const MB *B, const qsk_mati_alloc *al, int min);

// Seven half-size products; false (nothing written) when the allocator
// fails, so the caller falls back to the base kernel.
template <typename MA, typename MB>
bool Strassen(qsk_mati *R, const MA *A, const MB *B, const qsk_mati_alloc *al, int min, int f) {
  const int h = f / 2;
  qsk_mati *s[9] = {};
  for (int k = 0; k < 9; ++k) {
    s[k] = al->new_mat(al->user, h, h);
    if (!s[k]) {
      for (int j = 0; j < k; ++j) al->delete_mat(al->user, s[j]);
      return false;
    }
  }
  qsk_mati *E = s[0], *F = s[1], **P = s + 2;  // P[0] .. P[6] are P1 .. P7
  const MA A11 = Block(A, 0, 0, h, h), A12 = Block(A, 0, h, h, h), A21 = Block(A, h, 0, h, h),
           A22 = Block(A, h, h, h, h);
  const MB B11 = Block(B, 0, 0, h, h), B12 = Block(B, 0, h, h, h), B21 = Block(B, h, 0, h, h),
           B22 = Block(B, h, h, h, h);
  qsk_mati R11 = Block(R, 0, 0, h, h), R12 = Block(R, 0, h, h, h), R21 = Block(R, h, 0, h, h),
           R22 = Block(R, h, h, h, h);

  AddViews(E, &A11, &A22, false);
  AddViews(F, &B11, &B22, false);
  Dc<qsk_mati, qsk_mati>(P[0], E, F, al, min);
  AddViews(E, &A21, &A22, false);
  Dc<qsk_mati, MB>(P[1], E, &B11, al, min);
  AddViews(F, &B12, &B22, true);
  Dc<MA, qsk_mati>(P[2], &A11, F, al, min);
  AddViews(F, &B21, &B11, true);
  Dc<MA, qsk_mati>(P[3], &A22, F, al, min);
  AddViews(E, &A11, &A12, false);
  Dc<qsk_mati, MB>(P[4], E, &B22, al, min);
  AddViews(E, &A21, &A11, true);
  AddViews(F, &B11, &B12, false);
  Dc<qsk_mati, qsk_mati>(P[5], E, F, al, min);
  AddViews(E, &A12, &A22, true);
  AddViews(F, &B21, &B22, false);
  Dc<qsk_mati, qsk_mati>(P[6], E, F, al, min);

  qsk_mati_multi_c0(&R11, P[0], P[3], P[4], P[6]);
  qsk_mati_prow_add(&R12, P[2], P[4]);
  qsk_mati_prow_add(&R21, P[1], P[3]);
  qsk_mati_multi_c3(&R22, P[0], P[1], P[2], P[5]);
  for (auto *m : s) al->delete_mat(al->user, m);
  return true;
}

// R (+)= A x B through a scratch matrix when `add`; without a scratch matrix
// the block is recomputed whole by the base kernel over the full inner size.
template <typename MA, typename MB>
void SecondTerm(qsk_mati *Rb, const MA *Ab, const MB *Bb, const MA &Arows, const MB &Bcols,
                const qsk_mati_alloc *al, int min) {
  qsk_mati *T = al->new_mat(al->user, Rb->row, Rb->col);
  if (!T) {
    Prow(Rb, &Arows, &Bcols);
    return;
  }
  Dc<MA, MB>(T, Ab, Bb, al, min);
  Accumulate(Rb, T);
  al->delete_mat(al->user, T);
}

template <typename MA, typename MB>
void Split(qsk_mati *R, const MA *A, const MB *B, const qsk_mati_alloc *al, int min, int f) {
  const int ar = A->row - f, ac = A->col - f, bc = B->col - f, br = B->row - f;
  const MA A11 = Block(A, 0, 0, f, f), A12 = Block(A, 0, f, f, ac), A21 = Block(A, f, 0, ar, f),
           A22 = Block(A, f, f, ar, ac);
  const MB B11 = Block(B, 0, 0, f, f), B12 = Block(B, 0, f, f, bc), B21 = Block(B, f, 0, br, f),
           B22 = Block(B, f, f, br, bc);
  qsk_mati R11 = Block(R, 0, 0, f, f), R12 = Block(R, 0, f, f, bc), R21 = Block(R, f, 0, ar, f),
           R22 = Block(R, f, f, ar, bc);
  const MA Atop = Block(A, 0, 0, f, A->col), Abot = Block(A, f, 0, ar, A->col);
  const MB Bleft = Block(B, 0, 0, B->row, f), Bright = Block(B, 0, f, B->row, bc);

  Dc(&R11, &A11, &B11, al, min);
  if (ac > 0) SecondTerm(&R11, &A12, &B21, Atop, Bleft, al, min);
  if (bc > 0) {
    Dc(&R12, &A11, &B12, al, min);
    if (ac > 0) SecondTerm(&R12, &A12, &B22, Atop, Bright, al, min);
  }
  if (ar > 0) {
    Dc(&R21, &A21, &B11, al, min);
    if (ac > 0) SecondTerm(&R21, &A22, &B21, Abot, Bleft, al, min);
    if (bc > 0) {
      Dc(&R22, &A21, &B12, al, min);
      if (ac > 0) SecondTerm(&R22, &A22, &B22, Abot, Bright, al, min);
    }
  }
}

template <typename MA, typename MB>
void Dc(qsk_mati *R, const MA *A, const MB *B, const qsk_mati_alloc *al, int min) {
  if (A->row < min || A->col < min || B->col < min) {
    Prow(R, A, B);
    return;
  }
  int f = A->row;
  if (A->col < f) f = A->col;
  if (B->row < f) f = B->row;
  if (B->col < f) f = B->col;
  f &= ~1;
  // A block edge below 2 (only with a right operand shorter than the left is
  // wide) would not shrink the problem.
  if (f < 2) {
    Prow(R, A, B);
    return;
  }
  if (A->row == f && A->col == f && B->col == B->row) {
    if (!Strassen(R, A, B, al, min, f)) Prow(R, A, B);
    return;
  }
  Split(R, A, B, al, min, f);
}

const qsk_mati_alloc kDefaultAlloc = {nullptr, qsk_mati_heap_new, qsk_mati_heap_delete};

// Below 2 the splitting would make empty blocks that never shrink.
int ClampMin(int min_size) { return min_size < 2 ? 2 : min_size; }

}  // namespace

void qsk_mati_multi_prow(qsk_mati *R, const qsk_mati *A, const qsk_matc *B) { Prow(R, A, B); }
void qsk_mati_multi_prow_2(qsk_mati *R, const qsk_mati *A, const qsk_mati *B) { Prow(R, A, B); }

void qsk_mati_multi_prow_2_x(qsk_mati *R, const qsk_mati *A, const qsk_mati *B) {
  for (int i = 0; i < A->row; ++i)
    for (int t = 0; t < A->col; ++t) Term(t == 0, *At(A, i, t), At(R, i, 0), B->col, At(B, t, 0));
}

void qsk_mati_multi_prow3(qsk_mati *R, const qsk_matc *A, const qsk_matc *B) { Prow(R, A, B); }

void qsk_mati_multi_dc(qsk_mati *R, const qsk_mati *A, const qsk_matc *B, int min_size) {
  Dc(R, A, B, &kDefaultAlloc, ClampMin(min_size));
}

void qsk_mati_multi_dc_ext(qsk_mati *R, const qsk_mati *A, const qsk_matc *B, const qsk_mati_alloc *al,
                           int min_size) {
  Dc(R, A, B, al ? al : &kDefaultAlloc, ClampMin(min_size));
}

void qsk_mati_multi_dc2(qsk_mati *R, const qsk_mati *A, const qsk_mati *B, const qsk_mati_alloc *al,
                        int min_size) {
  Dc(R, A, B, al ? al : &kDefaultAlloc, ClampMin(min_size));
}

void qsk_mati_multi_dc_cc(qsk_mati *R, const qsk_matc *A, const qsk_matc *B, int min_size) {
  Dc(R, A, B, &kDefaultAlloc, ClampMin(min_size));
}

void qsk_mati_multi_dc_ext_cc(qsk_mati *R, const qsk_matc *A, const qsk_matc *B, const qsk_mati_alloc *al,
                              int min_size) {
  Dc(R, A, B, al ? al : &kDefaultAlloc, ClampMin(min_size));
}
