// Typed matrices: one-allocation records with aligned element storage,
// quantisation from float matrices, transposition, statistics and printing.
#include "qsk/vite/math/qsk_mati.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

// Builds integer and float matrices as single heap blocks and fills them from 1-based float
// matrices, quantising on the way for the integer types. Templates carry the shared work, and the
// public functions choose the element type and alignment. Creation allocates the block and sets
// the shape, then a fill step writes the elements either row by row or column by column. The
// record does not say which order was used, so the caller has to remember it. Most later
// operations walk the storage as a whole matrix; the view fields matter only to one printing
// helper.
template <typename M>
using Elem = typename std::remove_pointer<decltype(M::data)>::type;

// Record and elements in one allocation; data at the first `align` boundary
// behind the record (align 1: directly behind it).
template <typename M>
M *NewTyped(int row, int col, size_t align) {
  // Refused before the conversion to size_t, which would turn a negative size into a huge one. A
  // zero size is allowed and gives a record without elements.
  if (row < 0 || col < 0) return nullptr;
  const size_t cells = static_cast<size_t>(row) * static_cast<size_t>(col);
  // Moving data up to a boundary costs at most align - 1 bytes, so that much slack is reserved.
  const size_t bytes = sizeof(M) + (align - 1) + cells * sizeof(Elem<M>);
  auto *raw = static_cast<char *>(std::malloc(bytes));
  if (!raw) return nullptr;
  auto *m = reinterpret_cast<M *>(raw);
  uintptr_t p = reinterpret_cast<uintptr_t>(raw + sizeof(M));
  // Rounds up to a multiple of align: 1000 with align 32 becomes 1024, and an aligned address
  // stays put. The result lies inside the same block, so data must never be freed by itself.
  p = (p + align - 1) / align * align;
  m->data = reinterpret_cast<Elem<M> *>(p);
  m->row = row;
  m->col = col;
  // qsk_matf has no view fields, so this branch has to be dropped at compile time. For the other
  // types a new matrix is a view of its whole self with zero offsets.
  if constexpr (!std::is_same<M, qsk_matf>::value) {
    m->store_row = row;
    m->store_col = col;
    m->row_off = 0;
    m->col_off = 0;
  }
  return m;
}

int SrcRows(qsk_matrix m) { return qsk_matrix_rows(m); }
int SrcCols(qsk_matrix m) { return qsk_matrix_cols(m); }

// Keeps the low bits through the unsigned type instead of clamping: for int8_t, 300 becomes 44 and
// 200 becomes -56. The scale must therefore keep values within the element type if wrapping is
// unwanted.
template <typename T>
T Store(int32_t q) {
  return static_cast<T>(static_cast<typename std::make_unsigned<T>::type>(static_cast<uint32_t>(q)));
}

// The stride is the column count of m, not dst->col, and the shape in dst is left as it was. A dst
// with another column count would be misread by code that indexes through its record.
template <typename M>
void FillRowMajor(M *dst, qsk_matrix m, float s) {
  const int rows = SrcRows(m), cols = SrcCols(m);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      dst->data[static_cast<size_t>(r) * cols + c] = Store<Elem<M>>(qsk_quantise(m[r + 1][c + 1], s));
}

// For 2 x 3, element (0, 2) lands at 2 x 2 + 0 = 4. The record still says 2 rows and 3 columns, so
// row-major access such as qsk_mati_get(m, 0, 1) finds the source's (1, 0) instead.
template <typename M>
void FillColumnMajor(M *dst, qsk_matrix m, float s) {
  const int rows = SrcRows(m), cols = SrcCols(m);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      dst->data[static_cast<size_t>(c) * rows + r] = Store<Elem<M>>(qsk_quantise(m[r + 1][c + 1], s));
}

template <typename M>
M *New2(qsk_matrix m, float s, size_t align) {
  M *d = NewTyped<M>(SrcRows(m), SrcCols(m), align);
  if (d) FillRowMajor(d, m, s);
  return d;
}

template <typename M>
M *New3(qsk_matrix m, float s, size_t align) {
  M *d = NewTyped<M>(SrcRows(m), SrcCols(m), align);
  if (d) FillColumnMajor(d, m, s);
  return d;
}

// Reads with m->col as the stride and ignores offsets, so m must be a whole row-major matrix. The
// result is an independent block, or null when allocation fails.
template <typename M>
M *Transpose(const M *m, size_t align) {
  M *t = NewTyped<M>(m->col, m->row, align);
  if (!t) return nullptr;
  for (int i = 0; i < m->row; ++i)
    for (int j = 0; j < m->col; ++j)
      t->data[static_cast<size_t>(j) * m->row + i] = m->data[static_cast<size_t>(i) * m->col + j];
  return t;
}

// Negative or zero sizes count as no elements, which lets the statistics test for n == 0 before
// touching data[0] or dividing.
size_t Cells(int row, int col) { return row > 0 && col > 0 ? static_cast<size_t>(row) * col : 0; }

// Finds elements through the storage stride and offsets: with store_col 5, row_off 1 and col_off
// 2, element (0, 0) is data[7]. The caller passes its own function name and line so that the log
// shows the public function.
template <typename M>
void PrintView(const M *m, const char *func, int line) {
  qsk_log_print(__FILE__, func, line, "============= mi=%p ===========\n", static_cast<const void *>(m));
  for (int r = 0; r < m->row; ++r)
    for (int c = 0; c < m->col; ++c)
      std::printf("v[%d][%d]=%d\n", r, c,
                  static_cast<int>(m->data[static_cast<size_t>(m->row_off + r) * m->store_col + m->col_off + c]));
  std::fflush(stdout);
}

}  // namespace

int32_t qsk_quantise(float x, float s) {
  const float p = s * x;
  // Adding half in double matters just below one half: 0.49999997 + 0.5 would round up to 1 in
  // single precision and give 1 instead of 0. Ties move away from zero, so 2.5 gives 3 and -2.5
  // gives -3.
  const double q = p > 0.0f ? static_cast<double>(p) + 0.5 : static_cast<double>(p) - 0.5;
  return qsk_float_to_i32(q);
}

// The alignments chosen here are repeated in the _new2, _new3 and _transpose wrappers. Change them
// together, or matrices of one type will differ in alignment by how they were made.
qsk_mats *qsk_mats_new(int row, int col) { return NewTyped<qsk_mats>(row, col, 32); }
qsk_matc *qsk_matc_new(int row, int col) { return NewTyped<qsk_matc>(row, col, 16); }
qsk_matuc *qsk_matuc_new(int row, int col) { return NewTyped<qsk_matuc>(row, col, 1); }
qsk_mati *qsk_mati_new(int row, int col) { return NewTyped<qsk_mati>(row, col, 16); }
qsk_matf *qsk_matf_new(int row, int col) { return NewTyped<qsk_matf>(row, col, 16); }
qsk_mati *qsk_mati_heap_new(void *user, int row, int col) {
  (void)user;
  return qsk_mati_new(row, col);
}

void qsk_mats_init(qsk_mats *dst, qsk_matrix m, float s) { FillRowMajor(dst, m, s); }
void qsk_matc_init(qsk_matc *dst, qsk_matrix m, float s) { FillRowMajor(dst, m, s); }
void qsk_matuc_init(qsk_matuc *dst, qsk_matrix m, float s) { FillRowMajor(dst, m, s); }
void qsk_mati_init(qsk_mati *dst, qsk_matrix m, float s) { FillRowMajor(dst, m, s); }

qsk_mats *qsk_mats_new2(qsk_matrix m, float s) { return New2<qsk_mats>(m, s, 32); }
qsk_matc *qsk_matc_new2(qsk_matrix m, float s) { return New2<qsk_matc>(m, s, 16); }
qsk_matuc *qsk_matuc_new2(qsk_matrix m, float s) { return New2<qsk_matuc>(m, s, 1); }
qsk_mati *qsk_mati_new2(qsk_matrix m, float s) { return New2<qsk_mati>(m, s, 16); }

qsk_mats *qsk_mats_new3(qsk_matrix m, float s) { return New3<qsk_mats>(m, s, 32); }
qsk_matc *qsk_matc_new3(qsk_matrix m, float s) { return New3<qsk_matc>(m, s, 16); }
qsk_mati *qsk_mati_new3(qsk_matrix m, float s) { return New3<qsk_mati>(m, s, 16); }

// Values are copied without scaling or rounding, in the same order as the quantised _new2 makers.
qsk_matf *qsk_matf_new2(qsk_matrix m) {
  const int rows = SrcRows(m), cols = SrcCols(m);
  qsk_matf *d = NewTyped<qsk_matf>(rows, cols, 16);
  if (d)
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) d->data[static_cast<size_t>(r) * cols + c] = m[r + 1][c + 1];
  return d;
}

// Column-by-column counterpart, with the same caveat as the quantised _new3 makers: the record
// keeps the shape of m, not the storage order.
qsk_matf *qsk_matf_new3(qsk_matrix m) {
  const int rows = SrcRows(m), cols = SrcCols(m);
  qsk_matf *d = NewTyped<qsk_matf>(rows, cols, 16);
  if (d)
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) d->data[static_cast<size_t>(c) * rows + r] = m[r + 1][c + 1];
  return d;
}

// The record sits at the start of the block, so one free releases the elements too and every data
// pointer taken from it becomes invalid. Null is accepted.
void qsk_mats_delete(qsk_mats *m) { std::free(m); }
void qsk_matc_delete(qsk_matc *m) { std::free(m); }
void qsk_matuc_delete(qsk_matuc *m) { std::free(m); }
void qsk_mati_delete(qsk_mati *m) { std::free(m); }
void qsk_matf_delete(qsk_matf *m) { std::free(m); }
void qsk_mati_heap_delete(void *user, qsk_mati *m) {
  (void)user;
  qsk_mati_delete(m);
}

qsk_mats *qsk_mats_transpose(const qsk_mats *m) { return Transpose(m, 32); }
qsk_matc *qsk_matc_transpose(const qsk_matc *m) { return Transpose(m, 16); }
qsk_mati *qsk_mati_transpose(const qsk_mati *m) { return Transpose(m, 16); }

// Row-major access that ignores the view fields; r and c must lie within the shape.
void qsk_mati_set(qsk_mati *m, int r, int c, int v) { m->data[static_cast<size_t>(r) * m->col + c] = v; }
int qsk_mati_get(const qsk_mati *m, int r, int c) { return m->data[static_cast<size_t>(r) * m->col + c]; }

void qsk_mati_scale(qsk_mati *m, double s) {
  const size_t n = Cells(m->row, m->col);
  for (size_t i = 0; i < n; ++i) {
    // The product is rounded to single precision first, so large elements can change even with s =
    // 1: 16777217 becomes 16777216.
    const float p = static_cast<float>(static_cast<double>(m->data[i]) * s);
    const double q = p > 0.0f ? static_cast<double>(p) + 0.5 : static_cast<double>(p) - 0.5;
    m->data[i] = qsk_float_to_i32(q);
  }
}

// Both bounds are inclusive, and lo > hi changes nothing.
void qsk_mati_prune(qsk_mati *m, int lo, int hi) {
  const size_t n = Cells(m->row, m->col);
  for (size_t i = 0; i < n; ++i)
    if (m->data[i] >= lo && m->data[i] <= hi) m->data[i] = 0;
}

int qsk_mati_max(const qsk_mati *m) {
  const size_t n = Cells(m->row, m->col);
  if (n == 0) return 0;
  // Four running maxima, one per lane, then the remainder.
  int32_t mx[4] = {m->data[0], m->data[0], m->data[0], m->data[0]};
  size_t i = 0;
  // Every lane starts from data[0], a real element, so lanes stay valid even with fewer than four
  // elements. With six, the first four go to separate lanes and the last two to lane 0.
  for (; i + 4 <= n; i += 4)
    for (int l = 0; l < 4; ++l)
      if (m->data[i + l] > mx[l]) mx[l] = m->data[i + l];
  for (; i < n; ++i)
    if (m->data[i] > mx[0]) mx[0] = m->data[i];
  int32_t best = mx[0];
  for (int l = 1; l < 4; ++l)
    if (mx[l] > best) best = mx[l];
  return best;
}

int qsk_mati_min(const qsk_mati *m) {
  const size_t n = Cells(m->row, m->col);
  if (n == 0) return 0;
  int32_t best = m->data[0];
  for (size_t i = 1; i < n; ++i)
    if (m->data[i] < best) best = m->data[i];
  return best;
}

int qsk_mati_value_count(const qsk_mati *m, int v) {
  const size_t n = Cells(m->row, m->col);
  int count = 0;
  for (size_t i = 0; i < n; ++i)
    if (m->data[i] == v) ++count;
  return count;
}

// Uses the same test as qsk_mati_prune, so it tells beforehand how many elements that call would
// cover with the same bounds, zeros included.
int qsk_mati_range_count(const qsk_mati *m, int lo, int hi) {
  const size_t n = Cells(m->row, m->col);
  int count = 0;
  for (size_t i = 0; i < n; ++i)
    if (m->data[i] >= lo && m->data[i] <= hi) ++count;
  return count;
}

int qsk_mati_avg(const qsk_mati *m) {
  const size_t n = Cells(m->row, m->col);
  if (n == 0) return 0;
  float s = 0.0f;
  // Converting to float before taking the absolute value avoids negating the smallest int32, which
  // has no positive counterpart. Elements -3 and 4 average 3.5, returned as 3.
  for (size_t i = 0; i < n; ++i) s += std::fabs(static_cast<float>(m->data[i]));
  return qsk_float_to_i32(s / static_cast<float>(n));
}

short qsk_mats_avg(const qsk_mats *m) {
  const size_t n = Cells(m->row, m->col);
  if (n == 0) return 0;
  float s = 0.0f;
  for (size_t i = 0; i < n; ++i) s += std::fabs(static_cast<float>(m->data[i]));
  return static_cast<short>(static_cast<uint16_t>(static_cast<uint32_t>(qsk_float_to_i32(s / static_cast<float>(n)))));
}

// dst must not share storage with a or b, whose elements are still read after the first results
// are stored.
void qsk_matf_mul_raw(qsk_matf *dst, const qsk_matf *a, const qsk_matf *b) {
  const int K = a->col, n = b->col;
  for (int i = 0; i < a->row; ++i)
    for (int j = 0; j < n; ++j) {
      int32_t sum = 0;
      for (int k = 0; k < K; ++k) {
        // The fraction is lost after every term, not once at the end: two products of 0.6 give 0,
        // although their sum is 1.2. The order of the terms therefore affects the result.
        const float t = static_cast<float>(sum) +
                        a->data[static_cast<size_t>(i) * K + k] * b->data[static_cast<size_t>(k) * n + j];
        sum = qsk_float_to_i32(t);
      }
      dst->data[static_cast<size_t>(i) * dst->col + j] = static_cast<float>(sum);
    }
}

void qsk_matf_print(const qsk_matf *m) {
  QSK_LOG("============= mi=%p ===========\n", static_cast<const void *>(m));
  for (int r = 0; r < m->row; ++r)
    for (int c = 0; c < m->col; ++c)
      std::printf("v[%d][%d]=%f\n", r, c, static_cast<double>(m->data[static_cast<size_t>(r) * m->col + c]));
  std::fflush(stdout);
}

// Treats the matrix as whole and row-major; for a view, qsk_mati_print2 prints the elements it
// covers.
void qsk_mati_print(const qsk_mati *m) {
  QSK_LOG("============= mi=%p ===========\n", static_cast<const void *>(m));
  for (int r = 0; r < m->row; ++r)
    for (int c = 0; c < m->col; ++c) std::printf("v[%d][%d]=%d\n", r, c, m->data[static_cast<size_t>(r) * m->col + c]);
  std::fflush(stdout);
}

// __func__ and __LINE__ have to be expanded here, since inside the template they would name the
// helper.
void qsk_mati_print2(const qsk_mati *m) { PrintView(m, __func__, __LINE__); }
void qsk_matc_print(const qsk_matc *m) { PrintView(m, __func__, __LINE__); }
void qsk_matuc_print(const qsk_matuc *m) { PrintView(m, __func__, __LINE__); }
