// Activations, random numbers, the two-layer MLP and its text readers.
#include "qsk/vite/ann/qsk_ann.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "qsk/vite/math/qsk_math.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

namespace {

// Largest count a text file may announce. It fits in an int, so sizes that passed ReadFloats can
// be narrowed without loss.
constexpr int kMaxCount = 10000000;

// Double built from a high word, low word 0.
double FromHighWord(int32_t hi) {
  const uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32;
  double d;
  // Copying the bytes is the defined way to reread an integer's bits as a double; a pointer cast
  // would break the aliasing rules.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The exponent of an IEEE double starts at bit 20 of its high word, so adding x * 2^20 / ln 2
// there multiplies the value by about e^x, and the fraction bits interpolate linearly between
// powers of two. Callers must keep |x| below 700: the sum then stays positive and fits in int32_t.
// The result is approximate even at 0: the high word 1072632447 gives about 0.971, not 1.
double FastExp(float x) {
  const int32_t i = static_cast<int32_t>(static_cast<double>(x) * 1512775.3951951857);
  return FromHighWord(i + 1072632447);
}

// Reads n text numbers into out, growing it only as numbers arrive: a count
// larger than the data fails before its full size is allocated. 0 or -1.
int ReadFloats(qsk_source *src, long long n, std::vector<float> *out) {
  // Zero is refused too, so an empty vector or matrix counts as a read failure. n is 64-bit so
  // that callers can pass a product of two ints.
  if (n < 1 || n > kMaxCount) return -1;
  // Growing the vector can throw; turning that into -1 keeps exceptions from leaving through the C
  // interface.
  try {
    out->clear();
    float chunk[1024];
    for (long long done = 0; done < n;) {
      // A count of 2500 is read as 1024, 1024 and 452 numbers. A failure midway leaves out partly
      // filled, and the callers then drop it.
      const int k = static_cast<int>(std::min<long long>(n - done, 1024));
      if (qsk_source_read_float(src, chunk, k, 0)) return -1;
      out->insert(out->end(), chunk, chunk + k);
      done += k;
    }
  } catch (const std::bad_alloc &) {
    return -1;
  }
  return 0;
}

// A new vector holding data, or null.
qsk_vector VectorOf(const std::vector<float> &data) {
  // Vector elements are numbered from 1, hence the copy to v + 1.
  qsk_vector v = qsk_vector_new(static_cast<int>(data.size()));
  if (v) std::copy(data.begin(), data.end(), v + 1);
  return v;
}

// A new rows x cols matrix from data (rows x cols numbers), filled row by
// row, or column by column when transposed; null when out of memory.
qsk_matrix MatrixOf(const std::vector<float> &data, int rows, int cols, int transposed) {
  // k follows the file order while i and j pick the cell, both from 1. For a 2 x 3 matrix the
  // third number lands in m[1][3], or in m[1][2] when transposed. data must hold rows x cols
  // numbers; this is not checked here.
  qsk_matrix m = qsk_matrix_new(rows, cols);
  if (!m) return nullptr;
  size_t k = 0;
  if (transposed) {
    for (int j = 1; j <= cols; ++j)
      for (int i = 1; i <= rows; ++i) m[i][j] = data[k++];
  } else {
    for (int i = 1; i <= rows; ++i)
      for (int j = 1; j <= cols; ++j) m[i][j] = data[k++];
  }
  return m;
}

// The length is compared before the bytes, so a longer word that merely starts with name does not
// match. A word that differs is not put back, so the callers give up rather than try another name.
bool NextWordIs(qsk_source *src, qsk_strbuf *buf, const char *name, int name_len) {
  return qsk_source_read_string(src, buf) == 0 && buf->used == name_len &&
         std::memcmp(buf->data, name, static_cast<size_t>(name_len)) == 0;
}

// A count followed by that many numbers, as a new vector; null on failure.
qsk_vector ReadCountedVector(qsk_source *src) {
  int32_t n = 0;
  std::vector<float> data;
  if (qsk_source_read_int(src, &n, 1, 0) || ReadFloats(src, n, &data)) return nullptr;
  return VectorOf(data);
}

// sum must not be zero. The softmax functions ensure this for finite input, because their largest
// element contributes about 1.
void Normalise(float *p, int n, double sum) {
  const float inv = static_cast<float>(1.0 / sum);
  for (int i = 0; i < n; ++i) p[i] *= inv;
}

}  // namespace

float qn_exprf(float x) {
  // NaN fails both comparisons and so reaches std::exp, which returns NaN; the fast path would
  // convert it to an integer, which is undefined.
  if (x > -700.0f && x < 700.0f) return static_cast<float>(FastExp(x));
  return static_cast<float>(std::exp(static_cast<double>(x)));
}

// At x = 0 the fast path gives 1 / (0.971 + 1), about 0.507 rather than 0.5. For x = -800 the
// exact exponential overflows to infinity and the result is 0.
float qn_fe_sigmoid_f_f(float x) {
  if (x > -700.0f && x < 700.0f) return static_cast<float>(1.0 / (FastExp(-x) + 1.0));
  return static_cast<float>(1.0 / (std::exp(-static_cast<double>(x)) + 1.0));
}

// Subtracting the maximum makes every exponent zero or negative, so the exponential cannot
// overflow and the sum is at least 1. The result is unchanged by the shift: 1, 2, 3 become
// exp(-2), exp(-1), 1 and then about 0.090, 0.245, 0.665.
void qsk_ann_softmax(float *p, int n) {
  if (n <= 0) return;
  const float m = qsk_math_max(p, n);
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    p[i] = std::exp(p[i] - m);
    sum += p[i];
  }
  Normalise(p, n, sum);
}

void qsk_ann_softmax3(float *p, int n) { qsk_ann_softmax(p, n); }

// The largest element becomes about 0.971 before scaling, so the sum stays well above zero. Values
// 700 or more below the maximum take the exact path and vanish to 0.
void qsk_ann_softmax2(float *p, int n) {
  if (n <= 0) return;
  const float m = qsk_math_max(p, n);
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    p[i] = qn_exprf(p[i] - m);
    sum += p[i];
  }
  Normalise(p, n, sum);
}

// Each cell is read as an int32 and written back as a float of the same 4 bytes, through memcpy
// because the type changes. The integer maximum must be known before the first cell is
// overwritten, and it marks the largest product only if scale is not negative. Cells 10 and 20
// with scale 0.1 become exp(-1) and 1, then about 0.269 and 0.731.
void qsk_ann_softmax4(void *data, int n, float scale) {
  if (n <= 0) return;
  auto *cells = static_cast<unsigned char *>(data);
  int32_t m;
  std::memcpy(&m, cells, 4);
  for (int i = 1; i < n; ++i) {
    int32_t v;
    std::memcpy(&v, cells + 4 * i, 4);
    if (v > m) m = v;
  }
  const float ms = static_cast<float>(m) * scale;
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    int32_t v;
    std::memcpy(&v, cells + 4 * i, 4);
    const float e = std::exp(static_cast<float>(v) * scale - ms);
    std::memcpy(cells + 4 * i, &e, 4);
    sum += e;
  }
  // From here on the cells hold floats, so this pass must not read them as integers.
  const float inv = static_cast<float>(1.0 / sum);
  for (int i = 0; i < n; ++i) {
    float e;
    std::memcpy(&e, cells + 4 * i, 4);
    e *= inv;
    std::memcpy(cells + 4 * i, &e, 4);
  }
}

// NaN compares false and passes through unchanged.
void qsk_ann_relu(float *p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] < 0.0f) p[i] = 0.0f;
}

// Below about -88.7 the float exponential overflows to infinity, and the quotient is then 0.
void qsk_ann_sigmoid(float *p, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<float>(1.0 / (1.0 + static_cast<double>(std::exp(-p[i]))));
}

void qsk_ann_sigmoid3(float *p, int n) { qsk_ann_sigmoid(p, n); }

void qsk_ann_sigmoid2(float *p, int n) {
  for (int i = 0; i < n; ++i) p[i] = qn_fe_sigmoid_f_f(p[i]);
}

// Repeats the formula of qn_fe_sigmoid_f_f inline, so its results match qsk_ann_sigmoid2 only
// while both copies stay alike.
void qsk_ann_sigmoid4(float *p, int n) {
  for (int i = 0; i < n; ++i) {
    const float x = p[i];
    p[i] = (x > -700.0f && x < 700.0f) ? static_cast<float>(1.0 / (FastExp(-x) + 1.0))
                                       : static_cast<float>(1.0 / (std::exp(-static_cast<double>(x)) + 1.0));
  }
}

// Other callers of rand() or srand() in the process shift this sequence; qsk_random_value_r draws
// from its own state instead.
float qsk_random_value(void) { return static_cast<float>(std::rand() / 2147483648.0); }

void qsk_random_seed(qsk_random_state *st, unsigned seed) {
  // Zero would reproduce itself in the multiplicative recurrence below and fill the table with
  // zeros.
  if (seed == 0) seed = 1;
  int32_t word = static_cast<int32_t>(seed);
  st->rs[0] = static_cast<uint32_t>(word);
  for (int i = 1; i < 31; ++i) {
    // Computes 16807 * word mod (2^31 - 1) without leaving 32 bits: 127773 and 2836 are the
    // quotient and remainder of 2^31 - 1 divided by 16807. A negative difference is brought back
    // into range by adding the modulus. Seed 1 gives 16807, then 282475249.
    const int32_t hi = word / 127773, lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    st->rs[i] = static_cast<uint32_t>(word);
  }
  // The two positions start 3 apart and wrap at the same length, so each new word is the sum of
  // the words 3 and 31 steps back.
  st->rf = 3;
  st->rr = 0;
  // The first 310 outputs are discarded to mix the seed through the table; changing the number
  // changes the whole sequence.
  for (int k = 0; k < 310; ++k) qsk_random_next(st);
}

int qsk_random_next(qsk_random_state *st) {
  // The sum is stored back into the table and wraps modulo 2^32 by design, hence the unsigned
  // type. Dropping the lowest bit leaves 31 bits, which fit in a non-negative int.
  const uint32_t v = st->rs[st->rf] += st->rs[st->rr];
  if (++st->rf >= 31) st->rf = 0;
  if (++st->rr >= 31) st->rr = 0;
  return static_cast<int>(v >> 1);
}

float qsk_random_value_r(qsk_random_state *st) {
  return static_cast<float>(qsk_random_next(st) / 2147483648.0);
}

// ---- MLP ----

void qsk_ann_wb_init(qsk_ann_wb *wb) { std::memset(wb, 0, sizeof *wb); }

// Each matrix is one block released by free, which ignores null, so a partly loaded set is
// accepted. Clearing the pointers makes a second call harmless.
int qsk_ann_wb_clean(qsk_ann_wb *wb) {
  std::free(wb->W1);
  std::free(wb->W2);
  std::free(wb->b1);
  std::free(wb->b2);
  qsk_ann_wb_init(wb);
  return 0;
}

// W1 and W2 must already be loaded, since their column counts size the buffers, and wb must
// outlive the workspace. calloc leaves the pointers null, so the delete on failure can handle a
// half-built one.
qsk_ann_wbop *qsk_ann_wbop_new(qsk_ann_wb *wb) {
  auto *op = static_cast<qsk_ann_wbop *>(std::calloc(1, sizeof(qsk_ann_wbop)));
  if (!op) return nullptr;
  op->wb = wb;
  op->hidden = qsk_matrix_new(1, qsk_matrix_cols(wb->W1));
  op->out = qsk_matrix_new(1, qsk_matrix_cols(wb->W2));
  if (!op->hidden || !op->out) {
    qsk_ann_wbop_delete(op);
    return nullptr;
  }
  return op;
}

void qsk_ann_wbop_delete(qsk_ann_wbop *op) {
  if (!op) return;
  std::free(op->hidden);
  std::free(op->out);
  std::free(op);
}

// The sigmoid must be done before hidden feeds the second product. Both buffers are overwritten by
// each call, so results have to be used or copied first, and concurrent calls need separate
// workspaces. Row 1 starts at index 1, hence the [1] + 1.
void qsk_ann_wbop_process(qsk_ann_wbop *op, qsk_matrix x) {
  qsk_matrix_multi(op->hidden, x, op->wb->W1);
  qsk_matrix_add(op->hidden, op->wb->b1);
  qsk_ann_sigmoid2(op->hidden[1] + 1, qsk_matrix_cols(op->hidden));
  qsk_matrix_multi(op->out, op->hidden, op->wb->W2);
  qsk_matrix_add(op->out, op->wb->b2);
  qsk_ann_softmax2(op->out[1] + 1, qsk_matrix_cols(op->out));
}

// ---- readers ----

qsk_matrix qsk_ann_res_load_matrix(qsk_source *src, qsk_strbuf *buf, int rows, int cols, int transposed,
                                   const char *name, int name_len) {
  if (!NextWordIs(src, buf, name, name_len)) return nullptr;
  int32_t n = 0;
  // The product is taken in 64 bits so that large sizes cannot wrap into a matching count. A 78 x
  // 400 matrix must announce 31200. This equality is also what keeps MatrixOf inside data.
  if (rows <= 0 || cols <= 0 || qsk_source_read_int(src, &n, 1, 0) || static_cast<long long>(rows) * cols != n)
    return nullptr;
  std::vector<float> data;
  if (ReadFloats(src, n, &data)) return nullptr;
  return MatrixOf(data, rows, cols, transposed);
}

qsk_vector qsk_ann_res_read_vector(qsk_source *src) {
  qsk_strbuf *buf = qsk_strbuf_new(64, 1.0f);
  if (!buf) return nullptr;
  // The word is read only to step over it, so the buffer can go before the count is read.
  const int rc = qsk_source_read_string(src, buf);
  qsk_strbuf_delete(buf);
  return rc ? nullptr : ReadCountedVector(src);
}

qsk_vector qsk_ann_res_load_vector(void *, qsk_source *src, qsk_strbuf *buf, const char *name, int name_len) {
  return NextWordIs(src, buf, name, name_len) ? ReadCountedVector(src) : nullptr;
}

int qsk_ann_res_load_pure_mat(void *, qsk_matrix *out, qsk_source *src) {
  int32_t rows = 0, cols = 0;
  if (qsk_source_read_int(src, &rows, 1, 0) || qsk_source_read_int(src, &cols, 1, 0)) return -1;
  // Each size is tested alone because two negative ones, such as -2 and -3, would give a product
  // that passes the count test in ReadFloats.
  if (rows < 1 || cols < 1) return -1;
  std::vector<float> data;
  const int rc = ReadFloats(src, static_cast<long long>(rows) * cols, &data);
  if (rc) return rc;
  qsk_matrix m = MatrixOf(data, rows, cols, 0);
  if (!m) return -1;
  *out = m;
  return 0;
}

// The stored matrix and its transpose exist side by side for a moment, so peak memory is twice the
// matrix. The untransposed one is freed on both ways out.
int qsk_ann_res_load_tran_pure_mat(void *u, qsk_matrix *out, qsk_source *src) {
  qsk_matrix m = nullptr;
  const int rc = qsk_ann_res_load_pure_mat(u, &m, src);
  if (rc) return rc;
  qsk_matrix t = qsk_matrix_new(qsk_matrix_cols(m), qsk_matrix_rows(m));
  if (!t) {
    std::free(m);
    return -1;
  }
  qsk_matrix_transpose(t, m);
  std::free(m);
  *out = t;
  return 0;
}

// ---- three-network resources ----

namespace {

// Sizes of one two-layer network's blocks on file.
struct WbShape {
  // The biases need no sizes of their own: they are 1 x w1_cols and 1 x w2_cols. The forward pass
  // needs w1_cols equal to w2_rows.
  int w1_rows, w1_cols, w2_rows, w2_cols;
};

int LoadNormal(qsk_ann_normal *n, qsk_source *src, qsk_strbuf *buf, int rows, long long cols, int transposed) {
  // Tested before the narrowing to int: a doubled out_cols of 1.1 billion would no longer fit.
  if (cols > kMaxCount) return -1;
  const int c = static_cast<int>(cols);
  qsk_matrix mean = qsk_ann_res_load_matrix(src, buf, rows, c, transposed, "vec", 3);
  qsk_matrix var = mean ? qsk_ann_res_load_matrix(src, buf, rows, c, transposed, "vec", 3) : nullptr;
  // var is null when either read failed, so one test covers both, and freeing a null mean does
  // nothing.
  if (!var) {
    std::free(mean);
    return -1;
  }
  n->mean = mean;
  n->var = var;
  return 0;
}

int LoadWb(qsk_ann_wb *wb, qsk_source *src, qsk_strbuf *buf, const WbShape &s) {
  qsk_ann_wb w;
  qsk_ann_wb_init(&w);
  // The order of these terms is the order of the blocks in the file, and evaluation stops at the
  // first failure. Loading into a local set leaves *wb untouched until all four are present.
  if (!(w.W1 = qsk_ann_res_load_matrix(src, buf, s.w1_rows, s.w1_cols, 1, "weigvec", 7)) ||
      !(w.W2 = qsk_ann_res_load_matrix(src, buf, s.w2_rows, s.w2_cols, 1, "weigvec", 7)) ||
      !(w.b1 = qsk_ann_res_load_matrix(src, buf, 1, s.w1_cols, 1, "biasvec", 7)) ||
      !(w.b2 = qsk_ann_res_load_matrix(src, buf, 1, s.w2_cols, 1, "biasvec", 7))) {
    qsk_ann_wb_clean(&w);
    return -1;
  }
  *wb = w;
  return 0;
}

// These adapters give the loaders one signature so that a table can hold them. The void pointer
// carries no type, so each table row must pair a reader with a target of the type it casts to.
int ReadNormal(qsk_ann_cfg *cfg, void *t, qsk_source *src, qsk_strbuf *buf) {
  return qsk_ann_res_load_normal(cfg, static_cast<qsk_ann_normal *>(t), src, buf);
}
int ReadMergeNormal(qsk_ann_cfg *cfg, void *t, qsk_source *src, qsk_strbuf *buf) {
  return qsk_ann_res_load_merge_normal(cfg, static_cast<qsk_ann_normal *>(t), src, buf);
}
int ReadWb(qsk_ann_cfg *cfg, void *t, qsk_source *src, qsk_strbuf *buf) {
  return qsk_ann_res_load_wb(cfg, static_cast<qsk_ann_wb *>(t), src, buf);
}
int ReadMergeWb(qsk_ann_cfg *cfg, void *t, qsk_source *src, qsk_strbuf *buf) {
  return qsk_ann_res_load_merge_wb(cfg, static_cast<qsk_ann_wb *>(t), src, buf);
}
int ReadPureMat(qsk_ann_cfg *cfg, void *t, qsk_source *src, qsk_strbuf *) {
  return qsk_ann_res_load_pure_mat(cfg, static_cast<qsk_matrix *>(t), src);
}
int ReadTranPureMat(qsk_ann_cfg *cfg, void *t, qsk_source *src, qsk_strbuf *) {
  return qsk_ann_res_load_tran_pure_mat(cfg, static_cast<qsk_matrix *>(t), src);
}

}  // namespace

int qsk_ann_normal_clean(qsk_ann_normal *n) {
  std::free(n->mean);
  std::free(n->var);
  n->mean = n->var = nullptr;
  return 0;
}

int qsk_ann_res_load_normal(qsk_ann_cfg *cfg, qsk_ann_normal *n, qsk_source *src, qsk_strbuf *buf) {
  return LoadNormal(n, src, buf, cfg->normal_rows, cfg->normal_cols, 1);
}

int qsk_ann_res_load_merge_normal(qsk_ann_cfg *cfg, qsk_ann_normal *n, qsk_source *src, qsk_strbuf *buf) {
  // 2LL keeps the doubling in 64 bits. The default out_cols of 138 gives 276 columns, equal to the
  // default merge_rows.
  return LoadNormal(n, src, buf, 1, 2LL * cfg->out_cols, 0);
}

int qsk_ann_res_load_wb(qsk_ann_cfg *cfg, qsk_ann_wb *wb, qsk_source *src, qsk_strbuf *buf) {
  return LoadWb(wb, src, buf, {cfg->hide_rows, cfg->hide_cols, cfg->out_rows, cfg->out_cols});
}

int qsk_ann_res_load_merge_wb(qsk_ann_cfg *cfg, qsk_ann_wb *wb, qsk_source *src, qsk_strbuf *buf) {
  // The second layer takes out_rows and out_cols from the same fields as the left and right
  // networks, so merge_cols must equal out_rows as well.
  return LoadWb(wb, src, buf, {cfg->merge_rows, cfg->merge_cols, cfg->out_rows, cfg->out_cols});
}

int qsk_ann_res_loader_load(void *entry, qsk_source *src) {
  auto *e = static_cast<qsk_ann_res_entry *>(entry);
  return e->reader(e->cfg, e->target, src, e->buf);
}

int qsk_ann_res_init(qsk_ann_res *res, qsk_ann_cfg *cfg, qsk_source_loader *loader) {
  // Matrices already held by res would be lost here, so a used resource has to be cleaned first,
  // as qsk_ann_cfg_update does.
  std::memset(res, 0, sizeof *res);
  res->cfg = cfg;
  struct File {
    const char *name;
    qsk_ann_res_reader_f reader;
    void *target;
  } const files[] = {
      {cfg->left_normal_fn, ReadNormal, &res->left_normal},
      {cfg->right_normal_fn, ReadNormal, &res->right_normal},
      {cfg->merge_normal_fn, ReadMergeNormal, &res->merge_normal},
      {cfg->left_wb_fn, ReadWb, &res->left_wb},
      {cfg->right_wb_fn, ReadWb, &res->right_wb},
      {cfg->merge_wb_fn, ReadMergeWb, &res->merge_wb},
      {cfg->pca_fn, ReadPureMat, &res->pca},
      {cfg->use_hlda ? cfg->hlda_fn : nullptr, ReadTranPureMat, &res->hlda},
  };
  // One token buffer serves every file in turn and is released whether or not loading succeeds.
  qsk_strbuf *buf = qsk_strbuf_new(64, 1.0f);
  if (!buf) return -1;
  int rc = 0;
  for (const File &f : files) {
    if (!f.name) continue;
    qsk_ann_res_entry e = {cfg, f.target, f.reader, buf};
    // The entry lives on this stack frame, so it is valid only while the load call runs.
    rc = loader ? qsk_source_loader_load(loader, &e, qsk_ann_res_loader_load, f.name)
                : qsk_source_load_file(&e, qsk_ann_res_loader_load, f.name);
    if (rc) {
      QSK_LOG("%d: %s\n", rc, f.name);
      break;
    }
  }
  qsk_strbuf_delete(buf);
  if (rc) qsk_ann_res_clean(res);
  return rc;
}

// res must have been zeroed or initialised before, since every pointer is passed to free. Pointers
// are nulled afterwards, so repeated calls are harmless.
int qsk_ann_res_clean(qsk_ann_res *res) {
  qsk_ann_normal_clean(&res->left_normal);
  qsk_ann_normal_clean(&res->right_normal);
  qsk_ann_normal_clean(&res->merge_normal);
  qsk_ann_wb_clean(&res->left_wb);
  qsk_ann_wb_clean(&res->right_wb);
  qsk_ann_wb_clean(&res->merge_wb);
  std::free(res->pca);
  std::free(res->hlda);
  res->pca = res->hlda = nullptr;
  return 0;
}

// Only for a separately allocated record; the one embedded in qsk_ann_cfg must go through
// qsk_ann_res_clean.
void qsk_ann_res_delete(qsk_ann_res *res) {
  if (!res) return;
  qsk_ann_res_clean(res);
  std::free(res);
}

// ---- three-network configuration ----

namespace {

// The sizes depend on each other: 6 x 13 = 78 is hide_rows, hide_cols and merge_cols equal
// out_rows (400), and 2 x 138 = 276 is merge_rows. Change them together.
void SetDefaultSizes(qsk_ann_cfg *c) {
  c->normal_rows = 6;
  c->normal_cols = 13;
  c->hide_rows = 78;
  c->hide_cols = 400;
  c->out_rows = 400;
  c->out_cols = 138;
  c->win = 7;
  c->reduce_row = 6;
  c->merge_cols = 400;
  c->merge_rows = 276;
  c->align = 8;
}

// The front-end fields both example networks share.
void SetExampleFrontEnd(qsk_parm_cfg *p, const char *kind, int chans, float preemph) {
  // The pointer is kept, so kind must outlive the configuration; the callers pass literals.
  p->target_kind = kind;
  p->target_kind_len = static_cast<int>(std::strlen(kind));
  // Times are in units of 100 ns: 300000 is 30 ms and 200000 is 20 ms.
  p->window_size = 300000.0f;
  p->window_step = 200000.0f;
  p->fbank_num_chans = chans;
  p->numCepCoef = 12;
  p->preEmph = preemph;
  p->zMeanSrc = 1;
  p->useHam = 1;
  p->use_power = 1;
}

}  // namespace

int qsk_ann_cfg_init(qsk_ann_cfg *c) {
  // Pointers are overwritten without being freed, so a configuration in use must be cleaned before
  // it is initialised again.
  std::memset(c, 0, sizeof *c);
  SetDefaultSizes(c);
  c->use_hlda = 1;
  qsk_parm_cfg_init(&c->ann_parm);
  qsk_parm_cfg_init(&c->phn_parm);
  return 0;
}

int qsk_ann_cfg_update_local(qsk_ann_cfg *c, qsk_local_cfg *lc) {
  struct {
    const char *key;
    const char **field;
  } const texts[] = {
      {"hlda_fn", &c->hlda_fn},         {"pca_fn", &c->pca_fn},
      {"left_normal_fn", &c->left_normal_fn}, {"right_normal_fn", &c->right_normal_fn},
      {"merge_normal_fn", &c->merge_normal_fn}, {"left_wb_fn", &c->left_wb_fn},
      {"right_wb_fn", &c->right_wb_fn},  {"merge_wb_fn", &c->merge_wb_fn},
  };
  // A missing key leaves the earlier name in place. The stored pointer belongs to the section,
  // which must therefore outlive its use by the loader.
  for (const auto &t : texts)
    if (const char *v = qsk_cfg_read_text(lc, t.key, 0, nullptr)) *t.field = v;
  struct {
    const char *key;
    int *field;
  } const ints[] = {
      {"reduce_row", &c->reduce_row}, {"normal_rows", &c->normal_rows}, {"normal_cols", &c->normal_cols},
      {"hide_rows", &c->hide_rows},   {"hide_cols", &c->hide_cols},     {"out_rows", &c->out_rows},
      {"out_cols", &c->out_cols},     {"merge_rows", &c->merge_rows},   {"merge_cols", &c->merge_cols},
      {"win", &c->win},               {"align", &c->align},
  };
  for (const auto &k : ints) qsk_cfg_read_int(lc, k.key, 0, k.field);
  // A bit-field has no address, so the flag is read through f. Mapping any non-zero value to 1
  // matters because storing 2 in one bit would give 0.
  int f = 0;
  if (qsk_cfg_read_flag(lc, "use_hlda", 0, &f)) c->use_hlda = f ? 1u : 0u;

  int rc = 0;
  if (qsk_local_cfg *sub = qsk_local_cfg_find_lc(lc, "ann_parm", 8))
    if ((rc = qsk_parm_cfg_update_local(&c->ann_parm, sub))) return rc;
  if (qsk_local_cfg *sub = qsk_local_cfg_find_lc(lc, "phn_parm", 8))
    rc = qsk_parm_cfg_update_local(&c->phn_parm, sub);
  return rc;
}

int qsk_ann_cfg_update(qsk_ann_cfg *c, qsk_source_loader *loader) {
  int rc = qsk_parm_cfg_update2(&c->ann_parm, loader);
  if (rc || (rc = qsk_parm_cfg_update2(&c->phn_parm, loader))) return rc;
  // The old matrices are freed here because qsk_ann_res_init only clears the pointers. If a front
  // end fails above, the old resource is still loaded; if the new load fails, none is left.
  qsk_ann_res_clean(&c->res);
  return qsk_ann_res_init(&c->res, c, loader);
}

int qsk_ann_cfg_update2(qsk_ann_cfg *c) { return qsk_ann_cfg_update(c, nullptr); }

// The file names are not freed, as they belong to the configuration section or are literals.
int qsk_ann_cfg_clean(qsk_ann_cfg *c) {
  qsk_ann_res_clean(&c->res);
  qsk_parm_cfg_clean(&c->ann_parm);
  qsk_parm_cfg_clean(&c->phn_parm);
  return 0;
}

void qsk_ann_cfg_print(qsk_ann_cfg *c) {
  std::printf("---------- ANN ------------\n");
  const struct {
    const char *key, *value;
  } texts[] = {
      {"hlda_fn", c->hlda_fn},         {"pca_fn", c->pca_fn},
      {"left_normal_fn", c->left_normal_fn}, {"right_normal_fn", c->right_normal_fn},
      {"merge_normal_fn", c->merge_normal_fn}, {"left_wb_fn", c->left_wb_fn},
      {"right_wb_fn", c->right_wb_fn},  {"merge_wb_fn", c->merge_wb_fn},
  };
  // Passing null to %s is undefined, so unset names are replaced by a word.
  for (const auto &t : texts) std::printf("%s:\t%s\n", t.key, t.value ? t.value : "NULL");
  const struct {
    const char *key;
    int value;
  } ints[] = {
      {"reduce_row", c->reduce_row}, {"normal_rows", c->normal_rows}, {"normal_cols", c->normal_cols},
      {"hide_rows", c->hide_rows},   {"hide_cols", c->hide_cols},     {"out_rows", c->out_rows},
      {"out_cols", c->out_cols},     {"merge_cols", c->merge_cols},   {"merge_rows", c->merge_rows},
      {"win", c->win},
  };
  for (const auto &k : ints) std::printf("%s:\t%d\n", k.key, k.value);
  qsk_parm_cfg_print(&c->ann_parm);
  qsk_parm_cfg_print(&c->phn_parm);
}

// Overwrites only the fields named here and in the two helpers; use_hlda and the other front-end
// fields keep their values, so qsk_ann_cfg_init must run first.
void qsk_ann_cfg_set_example(qsk_ann_cfg *c) {
  c->hlda_fn = "./res/hlda";
  c->pca_fn = "./res/a_mat";
  c->left_normal_fn = "./res/leftnormFn";
  c->right_normal_fn = "./res/rightnormFn";
  c->merge_normal_fn = "./res/mergernormFn";
  c->left_wb_fn = "./res/annLeftWBFn";
  c->right_wb_fn = "./res/annRightWBFn";
  c->merge_wb_fn = "./res/annMergerWBFn";
  SetDefaultSizes(c);
  SetExampleFrontEnd(&c->ann_parm, "MFCC_0", 23, 0.0f);
  SetExampleFrontEnd(&c->phn_parm, "PLP_0_D_A_T", 24, 0.97f);
  c->phn_parm.cepScale = 10.0f;
  c->phn_parm.compressFact = 0.3333333f;
}
