// 1-based float matrices: layouts and makers, element-wise operations,
// statistics and printing; the plain row-major qsk_mat.
#include "qsk/vite/math/qsk_matrix.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Builds 1-based matrices inside a single memory block and works on them element by element. Word
// 0 holds the row count, the row pointers follow, and each row begins with a count cell at index 0
// with its elements from index 1. The makers check the size, obtain memory and hand it to LayOut,
// either directly or through LayOut16, which puts element 1 of each row on a 16-byte boundary. The
// operations take their loop bounds from one operand and do not compare shapes. The qsk_mat
// functions at the end use a separate 0-based, row-major structure with its own data block.
constexpr size_t kWord = sizeof(void *);

// Sits directly in front of word 0 of an "s" matrix, so the pointer handed out lies
// sizeof(SHeader) bytes after the start of the allocation.
struct SHeader {  // same layout as the header of "s" vectors
  void *hook;
  intptr_t use;
};

// Gives the next multiple of a, leaving exact multiples alone: 13 with a = 8 becomes 16, and 16
// stays 16. a must not be 0.
size_t RoundUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

// The extra column is the count cell. Four columns need 5 * 4 = 20 bytes and are padded to 24,
// which keeps each row start 8-byte aligned.
size_t FloatRowBytes(int cols) { return RoundUp((static_cast<size_t>(cols) + 1) * 4, 8); }
// The count cell takes a full 8 bytes here so that the elements behind it stay aligned.
size_t DoubleRowBytes(int cols) { return (static_cast<size_t>(cols) + 1) * 8; }
size_t TableBytes(int rows) { return (static_cast<size_t>(rows) + 1) * kWord; }

// Fills the whole pointer-sized word, so no stale bytes remain beside the count.
void SetRows(void *m, int rows) {
  intptr_t r = rows;
  std::memcpy(m, &r, sizeof r);
}

// Word 0, the row pointers and each row's count cell; rows start `first`
// bytes into mem and are `stride` bytes apart.
void *LayOut(void *mem, int rows, int cols, size_t first, size_t stride, bool dbl) {
  // Only the table and the count cells are written; elements keep whatever the memory held. For 2
  // x 3 floats with 8-byte pointers, the table takes 24 bytes, first is 32 and the stride 16, so
  // the rows start at bytes 32 and 48.
  auto *base = static_cast<char *>(mem);
  SetRows(base, rows);
  auto **ptr = reinterpret_cast<char **>(base);
  for (int i = 1; i <= rows; ++i) {
    char *row = base + first + static_cast<size_t>(i - 1) * stride;
    ptr[i] = row;
    // The count is an int and covers only part of the 8-byte cell; clearing first gives the rest a
    // defined value.
    if (dbl) std::memset(row, 0, 8);
    std::memcpy(row, &cols, sizeof cols);
  }
  return mem;
}

// Must agree with the first and stride values the makers pass to LayOut. For 2 x 3 with 8-byte
// pointers it is 32 + 2 * 16 = 64 bytes.
size_t FloatBytes(int rows, int cols) {
  return RoundUp(RoundUp(TableBytes(rows), 16) + static_cast<size_t>(rows) * FloatRowBytes(cols), 16);
}
size_t DoubleBytes(int rows, int cols) {
  return RoundUp(RoundUp(TableBytes(rows), 16) + static_cast<size_t>(rows) * DoubleRowBytes(cols), 16);
}

// Row stride of the 16-byte layout: element 1 of each row on a boundary.
size_t Row16Bytes(int cols) { return RoundUp((static_cast<size_t>(cols) + 1) * 4, 16); }

size_t Bytes16(int rows, int cols) {
  // The table ends on a 4-byte multiple, so the first element 1 lies at most
  // 16 bytes behind it.
  return RoundUp(TableBytes(rows) + 16 + static_cast<size_t>(rows) * Row16Bytes(cols), 16);
}

// The 16-byte layout in memory of at least Bytes16 bytes.
void *LayOut16(void *mem, int rows, int cols) {
  auto *base = static_cast<char *>(mem);
  uintptr_t table_end = reinterpret_cast<uintptr_t>(base) + TableBytes(rows);
  // Leaves at least 4 bytes between the table and element 1 for the count cell. With the base on a
  // 16-byte boundary and 2 rows of 8-byte pointers, the table ends at 24, so element 1 goes to 32
  // and its row starts at 28.
  uintptr_t e1 = RoundUp(table_end + 4, 16);
  // Turns the address back into an offset from base. The stride is a multiple of 16, so aligning
  // the first row aligns the others. Because the offset depends on the base address, a byte copy
  // to another address may lose the alignment, and its row pointers would still refer to the old
  // block.
  return LayOut(mem, rows, cols, e1 - 4 - reinterpret_cast<uintptr_t>(base), Row16Bytes(cols), false);
}

// Zero rows or columns are accepted; only negative sizes are refused.
bool BadSize(int rows, int cols) { return rows < 0 || cols < 0; }

// The limit is the largest 32-bit signed value, so a size that passes survives conversion to
// unsigned as well as to int.
bool FitsUnsigned(size_t n) { return n <= 0x7fffffffu; }

}  // namespace

qsk_matrix qsk_matrix_new(int rows, int cols) {
  if (BadSize(rows, cols)) return nullptr;
  size_t n = FloatBytes(rows, cols);
  // Zeroed memory makes the elements start at 0, which the malloc-based makers do not provide.
  void *mem = std::calloc(1, n);
  if (!mem) return nullptr;
  return static_cast<qsk_matrix>(LayOut(mem, rows, cols, RoundUp(TableBytes(rows), 16), FloatRowBytes(cols), false));
}

qsk_matrix qsk_matrix_newh(qsk_heap *heap, int rows, int cols) {
  if (BadSize(rows, cols)) return nullptr;
  size_t n = FloatBytes(rows, cols);
  // Must come before the cast below, which would otherwise cut off a large size and yield a block
  // too small for the layout.
  if (!FitsUnsigned(n)) return nullptr;
  void *mem = qsk_heap_malloc_a(heap, static_cast<unsigned>(n), 16);
  if (!mem) return nullptr;
  return static_cast<qsk_matrix>(LayOut(mem, rows, cols, RoundUp(TableBytes(rows), 16), FloatRowBytes(cols), false));
}

size_t qsk_matrix_bytes(int rows, int cols) { return BadSize(rows, cols) ? 0 : FloatBytes(rows, cols); }
size_t qsk_double_matrix_bytes(int rows, int cols) { return BadSize(rows, cols) ? 0 : DoubleBytes(rows, cols); }

// mem must hold at least qsk_matrix_bytes(rows, cols) bytes and be aligned for pointers. Elements
// are not cleared, and the memory remains the caller's.
qsk_matrix qsk_matrix_init(void *mem, int rows, int cols) {
  if (!mem || BadSize(rows, cols)) return nullptr;
  return static_cast<qsk_matrix>(LayOut(mem, rows, cols, RoundUp(TableBytes(rows), 16), FloatRowBytes(cols), false));
}

// The elements are left unset; only the table and count cells are filled in.
qsk_double_matrix qsk_double_matrix_new(int rows, int cols) {
  if (BadSize(rows, cols)) return nullptr;
  void *mem = std::malloc(DoubleBytes(rows, cols));
  if (!mem) return nullptr;
  return qsk_double_matrix_init(mem, rows, cols);
}

qsk_double_matrix qsk_double_matrix_new_h(qsk_heap *heap, int rows, int cols) {
  if (BadSize(rows, cols)) return nullptr;
  size_t n = DoubleBytes(rows, cols);
  if (!FitsUnsigned(n)) return nullptr;
  void *mem = qsk_heap_malloc_a(heap, static_cast<unsigned>(n), 16);
  if (!mem) return nullptr;
  return qsk_double_matrix_init(mem, rows, cols);
}

qsk_double_matrix qsk_double_matrix_init(void *mem, int rows, int cols) {
  if (!mem || BadSize(rows, cols)) return nullptr;
  return static_cast<qsk_double_matrix>(
      LayOut(mem, rows, cols, RoundUp(TableBytes(rows), 16), DoubleRowBytes(cols), true));
}

qsk_smatrix qsk_smatrix_newh(qsk_heap *heap, int rows, int cols) {
  if (BadSize(rows, cols)) return nullptr;
  // Rows follow the table without the 16-byte rounding used by the other makers, so this sum must
  // match the TableBytes offset given to LayOut below.
  size_t n = sizeof(SHeader) + TableBytes(rows) + static_cast<size_t>(rows) * FloatRowBytes(cols);
  if (!FitsUnsigned(n)) return nullptr;
  auto *p = static_cast<char *>(qsk_heap_malloc_a(heap, static_cast<unsigned>(n), 16));
  if (!p) return nullptr;
  auto *h = reinterpret_cast<SHeader *>(p);
  h->hook = nullptr;
  h->use = 0;
  return static_cast<qsk_smatrix>(LayOut(p + sizeof(SHeader), rows, cols, TableBytes(rows), FloatRowBytes(cols), false));
}

// The elements are uninitialised. The matrix is the start of the malloc block, so a single free
// releases all of it.
qsk_matrix qsk_matrix_new2(int rows, int cols) {
  if (BadSize(rows, cols)) return nullptr;
  void *mem = std::malloc(Bytes16(rows, cols));
  if (!mem) return nullptr;
  return static_cast<qsk_matrix>(LayOut16(mem, rows, cols));
}

// Works because int and float elements have the same 4-byte size and the count cell is stored as
// an int in either case. A null result passes straight through.
qsk_int_matrix qsk_int_matrix_new(int rows, int cols) {
  return reinterpret_cast<qsk_int_matrix>(qsk_matrix_new2(rows, cols));
}

// 0 means a negative dimension or a size beyond int; a valid empty matrix still needs a positive
// number of bytes.
int qsk_matrix_16_bytes(int rows, int cols) {
  if (BadSize(rows, cols)) return 0;
  size_t n = Bytes16(rows, cols);
  return FitsUnsigned(n) ? static_cast<int>(n) : 0;
}

// The loop bounds come from dst, so src must be at least as large.
void qsk_matrix_add(qsk_matrix dst, qsk_matrix src) {
  int rows = qsk_matrix_rows(dst), cols = qsk_matrix_cols(dst);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) dst[i][j] += src[i][j];
}

void qsk_matrix_add1(qsk_matrix dst, qsk_matrix src) { qsk_matrix_add(dst, src); }

void qsk_matrix_add2(qsk_matrix dst, qsk_matrix a, qsk_matrix b) {
  int rows = qsk_matrix_rows(dst), cols = qsk_matrix_cols(dst);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) dst[i][j] = a[i][j] + b[i][j];
}

void qsk_matrix_sub(qsk_matrix dst, qsk_matrix a, qsk_matrix b) {
  int rows = qsk_matrix_rows(dst), cols = qsk_matrix_cols(dst);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) dst[i][j] = a[i][j] - b[i][j];
}

// Unlike qsk_matrix_add, the bounds come from src, so dst may be larger and its remaining elements
// stay unchanged.
void qsk_matrix_scale_sum(qsk_matrix dst, qsk_matrix src, float s) {
  int rows = qsk_matrix_rows(src), cols = qsk_matrix_cols(src);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) dst[i][j] += s * src[i][j];
}

// Elements at or below -5e9 are left alone so that log-zero marks of -1e10 keep their value;
// scaling one by 0.1 would turn it into an ordinary-looking -1e9.
void qsk_matrix_scale(qsk_matrix m, float s) {
  int rows = qsk_matrix_rows(m), cols = qsk_matrix_cols(m);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j)
      if (m[i][j] > -5e9f) m[i][j] *= s;
}

// Copies rather than adds, over dst's shape. Starting at index 1 preserves dst's count cells, and
// memmove allows src and dst to be the same matrix.
void qsk_matrix_add3(qsk_matrix dst, qsk_matrix src) {
  int rows = qsk_matrix_rows(dst), cols = qsk_matrix_cols(dst);
  for (int i = 1; i <= rows; ++i) std::memmove(dst[i] + 1, src[i] + 1, static_cast<size_t>(cols) * sizeof(float));
}

// The source comes first here, whereas qsk_matrix_cpy2 takes the destination first; swapping one
// call for the other requires swapping the arguments.
void qsk_matrix_cpy(qsk_matrix src, qsk_matrix dst) {
  int rows = qsk_matrix_rows(src);
  for (int i = 1; i <= rows; ++i) qsk_vector_cpy(src[i], dst[i]);
}

void qsk_matrix_cpy2(qsk_matrix dst, qsk_matrix src) {
  int rows = qsk_matrix_rows(src), cols = qsk_matrix_cols(src);
  for (int i = 1; i <= rows; ++i) std::memmove(dst[i] + 1, src[i] + 1, static_cast<size_t>(cols) * sizeof(float));
}

void qsk_double_matrix_cpy(qsk_double_matrix src, qsk_double_matrix dst) {
  int rows = qsk_matrix_rows(src);
  for (int i = 1; i <= rows; ++i) qsk_double_vector_cpy(src[i], dst[i]);
}

void qsk_matrix_zero(qsk_matrix m) {
  int rows = qsk_matrix_rows(m);
  for (int i = 1; i <= rows; ++i) qsk_vector_zero(m[i]);
}

void qsk_double_matrix_zero(qsk_double_matrix m) {
  int rows = qsk_matrix_rows(m);
  for (int i = 1; i <= rows; ++i) qsk_double_vector_zero(m[i]);
}

void qsk_double_matrix_init_identity(qsk_double_matrix m) {
  qsk_double_matrix_zero(m);
  int rows = qsk_matrix_rows(m);
  // With no rows there is no m[1] to take a length from, so the guard is needed.
  int cols = rows > 0 ? qsk_double_vector_len(m[1]) : 0;
  // A non-square matrix gets ones only as far as its shorter side: 2 x 3 sets (1, 1) and (2, 2).
  int n = rows < cols ? rows : cols;
  for (int i = 1; i <= n; ++i) m[i][i] = 1.0;
}

// dst must not be src: writing dst[1][2] would destroy the value that dst[2][1] needs later. src
// must have at least dst's columns as rows and dst's rows as columns.
void qsk_matrix_transpose(qsk_matrix dst, qsk_matrix src) {
  int rows = qsk_matrix_rows(dst), cols = qsk_matrix_cols(dst);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) dst[i][j] = src[j][i];
}

void qsk_matrix_transpose1(qsk_matrix dst, qsk_matrix src) { qsk_matrix_transpose(dst, src); }

// Returns a new matrix that the caller must free, or null if the allocation fails; m is left as it
// was.
qsk_matrix qsk_matrix_transpose2(qsk_matrix m) {
  int rows = qsk_matrix_rows(m), cols = qsk_matrix_cols(m);
  qsk_matrix t = qsk_matrix_new2(cols, rows);
  if (t) qsk_matrix_transpose(t, m);
  return t;
}

// Packs the rows end to end in a 1-based vector, with element (i, j) at v[(i - 1) * cols + j]; in
// a 2 x 3 matrix, (2, 1) goes to v[4]. v[0] is not written, so a count kept there is the caller's
// to set.
void qsk_matrix_to_vector(qsk_matrix m, float *v) {
  int rows = qsk_matrix_rows(m), cols = qsk_matrix_cols(m);
  float *out = v + 1;
  for (int i = 1; i <= rows; ++i, out += cols) std::memmove(out, m[i] + 1, static_cast<size_t>(cols) * sizeof(float));
}

// count is a number of 4-byte cells, not bytes. Copying through a byte buffer makes this work for
// float and int alike.
void qsk_matrix_swap(void *a, void *b, int count) {
  auto *pa = static_cast<unsigned char *>(a);
  auto *pb = static_cast<unsigned char *>(b);
  for (int i = 0; i < count; ++i, pa += 4, pb += 4) {
    unsigned char t[4];
    std::memcpy(t, pa, 4);
    std::memcpy(pa, pb, 4);
    std::memcpy(pb, t, 4);
  }
}

// The extremes start from -100000 (100000): that bound is also the answer
// for an empty matrix or one whose elements all lie beyond it, so a matrix
// of log-zero marks (-1e10) reports the bound, not the mark.
double qsk_matrix_max(qsk_matrix m) {
  int rows = qsk_matrix_rows(m), cols = qsk_matrix_cols(m);
  double best = -100000.0;
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j)
      if (m[i][j] > best) best = m[i][j];
  return best;
}

double qsk_matrix_min(qsk_matrix m) {
  int rows = qsk_matrix_rows(m), cols = qsk_matrix_cols(m);
  double best = 100000.0;
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j)
      if (m[i][j] < best) best = m[i][j];
  return best;
}

// One of the two extremes has the largest magnitude: for 3 and -7 they give 3 and 7, so the answer
// is 7. An empty matrix yields 100000, the magnitude of both starting bounds.
double qsk_matrix_max_abs(qsk_matrix m) {
  double a = std::fabs(qsk_matrix_max(m));
  double b = std::fabs(qsk_matrix_min(m));
  return a > b ? a : b;
}

// Averages magnitudes, so signs do not cancel: 1 and -3 give 2, not -1.
float qsk_matrix_avg(qsk_matrix m) {
  int rows = qsk_matrix_rows(m), cols = qsk_matrix_cols(m);
  if (rows < 1 || cols < 1) return 0.0f;
  float s = 0.0f;
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) s += std::fabs(m[i][j]);
  return s / static_cast<float>(rows * cols);
}

void qsk_matrix_print(qsk_matrix m) {
  int rows = qsk_matrix_rows(m), cols = qsk_matrix_cols(m);
  std::printf("row=%d,col=%d\n", rows, cols);
  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= cols; ++j) std::printf("%f ", static_cast<double>(m[i][j]));
    std::printf("\n");
  }
  std::printf("\n");
  std::fflush(stdout);
}

void qsk_matrix_print2(qsk_matrix m) {
  int rows = qsk_matrix_rows(m);
  for (int i = 1; i <= rows; ++i) qsk_vector_print(m[i]);
}

void qsk_int_matrix_print(qsk_int_matrix m) {
  int rows = qsk_matrix_rows(m), cols = qsk_matrix_cols(m);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) std::printf("v[%d][%d]=%d\n", i, j, m[i][j]);
  std::fflush(stdout);
}

// Checks the 16-byte layout at 16 different base addresses and returns 0 if each one holds. A
// failed allocation also returns -1, so that result alone does not prove a layout error.
int qsk_matrix_16_check(void) {
  const int rows = 13, cols = 26;
  const size_t bytes = Bytes16(rows, cols);
  // Steps by pointer alignment, the least the table needs. With 8-byte pointers the bases
  // alternate between two positions relative to a 16-byte boundary.
  const size_t step = alignof(void *);
  auto *buf = static_cast<char *>(std::malloc(bytes + 16 * step));
  if (!buf) return -1;
  int bad = 0;
  for (int t = 0; t < 16; ++t) {
    char *base = buf + static_cast<size_t>(t) * step;
    auto m = static_cast<qsk_matrix>(LayOut16(base, rows, cols));
    QSK_LOG("t=%d/%d\n", t, 16);
    for (int r = 1; r <= rows; ++r) {
      auto e1 = reinterpret_cast<uintptr_t>(m[r] + 1);
      int used = static_cast<int>(reinterpret_cast<char *>(m[r] + 1 + cols) - base);
      QSK_LOG("t=%d/%d r=%d/%d bytes=%d %d\n", t, static_cast<int>(e1 % 16), r, rows, used, static_cast<int>(bytes));
      // Tests three things per row: element 1 is aligned, the row ends inside the computed size,
      // and its count survived the writing of the other rows. With 8-byte pointers the size is
      // 1584 bytes and the last row ends at 1576 when the base is 16-byte aligned.
      if (e1 % 16 != 0 || used > static_cast<int>(bytes) || qsk_vector_len(m[r]) != cols) bad = 1;
    }
    QSK_LOG("====== end %d ==========\n", t);
  }
  std::free(buf);
  return bad ? -1 : 0;
}

qsk_mat *qsk_mat_new(int rows, int cols) {
  if (BadSize(rows, cols)) return nullptr;
  auto *m = static_cast<qsk_mat *>(std::malloc(sizeof(qsk_mat)));
  if (!m) return nullptr;
  m->rows = rows;
  m->cols = cols;
  size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  // Asks for at least one element because calloc may return null for a zero size, which would make
  // an empty matrix look like a failed allocation.
  m->data = static_cast<float *>(std::calloc(n ? n : 1, sizeof(float)));
  if (!m->data) {
    std::free(m);
    return nullptr;
  }
  return m;
}

// The data pointer lives inside the structure, so the data has to be released first.
void qsk_mat_delete(qsk_mat *m) {
  if (!m) return;
  std::free(m->data);
  std::free(m);
}

void qsk_mat_mul_diag(qsk_mat *m, const float *d) {
  for (int i = 0; i < m->rows; ++i) {
    float *row = m->data + static_cast<size_t>(i) * m->cols;
    // Scales whole rows, as multiplying by a diagonal matrix from the left does. d is 1-based
    // while m is 0-based, so row 0 uses d[1] and d needs rows + 1 entries, with d[0] unread.
    for (int j = 0; j < m->cols; ++j) row[j] *= d[i + 1];
  }
}

void qsk_mat_print(const qsk_mat *m, const char *label) {
  std::printf("%s,row=%d,col=%d\n", label ? label : "", m->rows, m->cols);
  for (int i = 0; i < m->rows; ++i) {
    for (int j = 0; j < m->cols; ++j)
      std::printf("%f ", static_cast<double>(m->data[static_cast<size_t>(i) * m->cols + j]));
    std::printf("\n");
  }
  std::printf("\n");
  std::fflush(stdout);
}
