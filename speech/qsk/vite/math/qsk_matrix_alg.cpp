// Float matrix products and linear algebra (Choleski factor, triangular
// inverse, inverse, determinant). The order and precision of every operation
// is fixed so results are the same to the bit on every host.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "qsk/vite/math/qsk_float_kernel.h"
#include "qsk/vite/math/qsk_matrix.h"

namespace {

int InnerSize(qsk_matrix a) { return qsk_matrix_cols(a); }

// The distance in floats between the rows of m, which lie evenly spaced in
// its block; 0 when they do not (a matrix laid out by other means). A
// single row has no spacing: any positive value serves.
int RowStride(qsk_matrix m, int rows) {
  if (rows < 2) return 1;
  const uintptr_t first = reinterpret_cast<uintptr_t>(m[1]);
  const uintptr_t step = reinterpret_cast<uintptr_t>(m[2]) - first;
  if (m[2] < m[1] || step % sizeof(float) != 0 || step / sizeof(float) > INT32_MAX) return 0;
  for (int i = 3; i <= rows; ++i)
    if (reinterpret_cast<uintptr_t>(m[i]) - reinterpret_cast<uintptr_t>(m[i - 1]) != step) return 0;
  return static_cast<int>(step / sizeof(float));
}

// One dst row as a sum of rows of b, in term order, from the first term or
// from 0: the form of matrices whose rows are not evenly spaced.
void RowAccumulate(float *d, const float *arow, qsk_matrix b, int K, int n, bool from_zero) {
  for (int j = 1; j <= n; ++j) d[j] = K < 1 ? 0.0f : from_zero ? 0.0f + arow[1] * b[1][j] : arow[1] * b[1][j];
  for (int k = 2; k <= K; ++k)
    for (int j = 1; j <= n; ++j) d[j] += arow[k] * b[k][j];
}

// dst = a x b, every element summed in the order k = 1..K, from its first
// term or from 0 (which differs only when every term is -0). The vector
// kernels take evenly spaced matrices: the row form for results as wide as
// a vector, the column form for narrower ones.
void Multiply(qsk_matrix dst, qsk_matrix a, qsk_matrix b, bool from_zero) {
  const int rows = qsk_matrix_rows(dst), n = qsk_matrix_cols(dst), K = InnerSize(a);
  if (rows < 1 || n < 1) return;
  const int ds = RowStride(dst, rows), as = RowStride(a, rows), bs = K >= 1 ? RowStride(b, K) : 0;
  if (K < 1 || ds == 0 || as == 0 || bs == 0 || dst == a || dst == b) {
    for (int i = 1; i <= rows; ++i) RowAccumulate(dst[i], a[i], b, K, n, from_zero);
    return;
  }
  if (n < 16) {
    qsk_float_column_products(&dst[1][1], ds, &a[1][1], as, rows, &b[1][1], bs, K, n, from_zero);
    return;
  }
  if (from_zero)
    for (int i = 1; i <= rows; ++i)
      for (int j = 1; j <= n; ++j) dst[i][j] = 0.0f;
  qsk_float_row_products(&dst[1][1], ds, &a[1][1], as, rows, &b[1][1], bs, K, n, from_zero, false);
}

}  // namespace

void qsk_matrix_multi(qsk_matrix dst, qsk_matrix a, qsk_matrix b) { Multiply(dst, a, b, false); }
void qsk_matrix_multi4(qsk_matrix dst, qsk_matrix a, qsk_matrix b) { Multiply(dst, a, b, false); }
void qsk_matrix_multi5(qsk_matrix dst, qsk_matrix a, qsk_matrix b) { Multiply(dst, a, b, false); }
void qsk_matrix_multi1(qsk_matrix dst, qsk_matrix a, qsk_matrix b) { Multiply(dst, a, b, true); }
void qsk_matrix_multi3(qsk_matrix dst, qsk_matrix a, qsk_matrix b) { Multiply(dst, a, b, true); }

void qsk_matrix_multi2(qsk_matrix dst, qsk_matrix a, qsk_matrix b) {
  int rows = qsk_matrix_rows(dst), n = qsk_matrix_cols(dst), K = InnerSize(a);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int k = 1; k <= K; ++k) {
        float p = a[i][k] * b[k][j];
        s += p;
      }
      dst[i][j] = static_cast<float>(s);
    }
}

void qsk_matrix_mul_vector(float *dst, qsk_matrix m, const float *v) {
  const int rows = qsk_matrix_rows(m), cols = qsk_matrix_cols(m);
  if (rows < 1) return;
  const int ms = RowStride(m, rows);
  if (ms != 0 && cols >= 1) {
    qsk_float_column_products(dst + 1, 1, &m[1][1], ms, rows, v + 1, 1, cols, 1, true);
    return;
  }
  for (int i = 1; i <= rows; ++i) {
    float s = 0.0f;
    const float *r = m[i];
    for (int j = 1; j <= cols; ++j) s += r[j] * v[j];
    dst[i] = s;
  }
}

int qsk_matrix_choleski_decompose(qsk_matrix L, qsk_matrix A) {
  int n = qsk_matrix_rows(A);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= i; ++j) {
      float s = A[i][j];
      for (int k = 1; k < j; ++k) s -= L[i][k] * L[j][k];
      if (i == j) {
        if (!(s > 0.0f)) return -1;
        L[i][i] = std::sqrt(s);
      } else {
        if (L[j][j] == 0.0f) return -1;
        L[i][j] = s / L[j][j];
      }
    }
  }
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j) L[i][j] = 0.0f;
  return 0;
}

int qsk_matrix_trimat_invert(qsk_matrix M, qsk_matrix L) {
  int n = qsk_matrix_rows(L);
  for (int i = n; i >= 1; --i) {
    if (L[i][i] == 0.0f) return -1;
    M[i][i] = 1.0f / L[i][i];
    for (int j = i - 1; j >= 1; --j) {
      float s = -(L[i][j] * M[i][i]);
      for (int k = i - 1; k >= j + 1; --k) s -= M[i][k] * L[k][j];
      if (L[j][j] == 0.0f) return -1;
      M[i][j] = s / L[j][j];
    }
  }
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j) M[i][j] = 0.0f;
  return 0;
}

int qsk_matrix_invert(qsk_matrix dst, qsk_matrix src) {
  int rows = qsk_matrix_rows(src), cols = qsk_matrix_cols(src);
  int rc = qsk_matrix_choleski_decompose(dst, src);
  if (rc != 0) return rc;
  qsk_matrix t = qsk_matrix_new(rows, cols);
  qsk_matrix tt = qsk_matrix_new(rows, cols);
  if (!t || !tt) {
    std::free(t);
    std::free(tt);
    return -1;
  }
  rc = qsk_matrix_trimat_invert(t, dst);
  if (rc == 0) {
    qsk_matrix_transpose(tt, t);
    qsk_matrix_multi(dst, tt, t);
  }
  std::free(t);
  std::free(tt);
  return rc;
}

double qsk_matrix_det(qsk_matrix m, int n) {
  if (n <= 0) return 1.0;
  qsk_matrix c = qsk_matrix_new(n, n);
  if (!c) return 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) c[i][j] = m[i][j];
  int swaps = 0;
  double det = 1.0;
  for (int i = 1; i <= n; ++i) {
    if (c[i][i] == 0.0f) {
      for (int k = i + 1; k <= n; ++k)
        if (c[k][i] != 0.0f) {
          qsk_matrix_swap(c[i] + 1, c[k] + 1, n);
          ++swaps;
        }
      // No row can give a pivot: the block is singular.
      if (c[i][i] == 0.0f) {
        std::free(c);
        return 0.0;
      }
    }
    if (i < n) {
      for (int k = i + 1; k <= n; ++k) {
        float f = -c[k][i] / c[i][i];
        for (int j = 1; j <= n; ++j)
          c[k][j] = static_cast<float>(static_cast<double>(c[k][j]) +
                                       static_cast<double>(c[i][j]) * static_cast<double>(f));
      }
    }
  }
  for (int i = 1; i <= n; ++i) det *= c[i][i];
  std::free(c);
  return (swaps & 1) ? -det : det;
}
