// Activations, random numbers, the two-layer MLP and its text readers.
#include "qsk/vite/ann/qsk_ann.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qsk/vite/math/qsk_math.h"

namespace {

constexpr int kMaxCount = 10000000;

// Double built from a high word, low word 0.
double FromHighWord(int32_t hi) {
  const uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

double FastExp(float x) {
  const int32_t i = static_cast<int32_t>(static_cast<double>(x) * 1512775.3951951857);
  return FromHighWord(i + 1072632447);
}

void Normalise(float *p, int n, double sum) {
  const float inv = static_cast<float>(1.0 / sum);
  for (int i = 0; i < n; ++i) p[i] *= inv;
}

}  // namespace

float qn_exprf(float x) {
  if (x > -700.0f && x < 700.0f) return static_cast<float>(FastExp(x));
  return static_cast<float>(std::exp(static_cast<double>(x)));
}

float qn_fe_sigmoid_f_f(float x) {
  if (x > -700.0f && x < 700.0f) return static_cast<float>(1.0 / (FastExp(-x) + 1.0));
  return static_cast<float>(1.0 / (std::exp(-static_cast<double>(x)) + 1.0));
}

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
  const float inv = static_cast<float>(1.0 / sum);
  for (int i = 0; i < n; ++i) {
    float e;
    std::memcpy(&e, cells + 4 * i, 4);
    e *= inv;
    std::memcpy(cells + 4 * i, &e, 4);
  }
}

void qsk_ann_relu(float *p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] < 0.0f) p[i] = 0.0f;
}

void qsk_ann_sigmoid(float *p, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<float>(1.0 / (1.0 + static_cast<double>(std::exp(-p[i]))));
}

void qsk_ann_sigmoid3(float *p, int n) { qsk_ann_sigmoid(p, n); }

void qsk_ann_sigmoid2(float *p, int n) {
  for (int i = 0; i < n; ++i) p[i] = qn_fe_sigmoid_f_f(p[i]);
}

void qsk_ann_sigmoid4(float *p, int n) {
  for (int i = 0; i < n; ++i) {
    const float x = p[i];
    p[i] = (x > -700.0f && x < 700.0f) ? static_cast<float>(1.0 / (FastExp(-x) + 1.0))
                                       : static_cast<float>(1.0 / (std::exp(-static_cast<double>(x)) + 1.0));
  }
}

float qsk_random_value(void) { return static_cast<float>(std::rand() / 2147483648.0); }

void qsk_random_seed(qsk_random_state *st, unsigned seed) {
  if (seed == 0) seed = 1;
  int32_t word = static_cast<int32_t>(seed);
  st->rs[0] = static_cast<uint32_t>(word);
  for (int i = 1; i < 31; ++i) {
    const int32_t hi = word / 127773, lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    st->rs[i] = static_cast<uint32_t>(word);
  }
  st->rf = 3;
  st->rr = 0;
  for (int k = 0; k < 310; ++k) qsk_random_next(st);
}

int qsk_random_next(qsk_random_state *st) {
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

int qsk_ann_wb_clean(qsk_ann_wb *wb) {
  std::free(wb->W1);
  std::free(wb->W2);
  std::free(wb->b1);
  std::free(wb->b2);
  qsk_ann_wb_init(wb);
  return 0;
}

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
  if (qsk_source_read_string(src, buf) || buf->used != name_len || std::memcmp(buf->data, name, name_len) != 0)
    return nullptr;
  int32_t n = 0;
  if (rows <= 0 || cols <= 0 || qsk_source_read_int(src, &n, 1, 0) || static_cast<long long>(rows) * cols != n)
    return nullptr;
  qsk_matrix m = qsk_matrix_new(rows, cols);
  if (!m) return nullptr;
  for (int k = 0; k < n; ++k) {
    float v;
    if (qsk_source_read_float(src, &v, 1, 0)) {
      std::free(m);
      return nullptr;
    }
    if (transposed) m[k % rows + 1][k / rows + 1] = v;
    else m[k / cols + 1][k % cols + 1] = v;
  }
  return m;
}

qsk_vector qsk_ann_res_read_vector(qsk_source *src) {
  qsk_strbuf *buf = qsk_strbuf_new(64, 1.0f);
  if (!buf) return nullptr;
  const int rc = qsk_source_read_string(src, buf);
  qsk_strbuf_delete(buf);
  int32_t n = 0;
  if (rc || qsk_source_read_int(src, &n, 1, 0) || n < 1 || n > kMaxCount) return nullptr;
  qsk_vector v = qsk_vector_new(n);
  if (v && qsk_source_read_vector(src, v, 0)) {
    std::free(v);
    return nullptr;
  }
  return v;
}

qsk_vector qsk_ann_res_load_vector(void *, qsk_source *src, qsk_strbuf *buf, const char *name, int name_len) {
  if (qsk_source_read_string(src, buf) || buf->used != name_len || std::memcmp(buf->data, name, name_len) != 0)
    return nullptr;
  int32_t n = 0;
  if (qsk_source_read_int(src, &n, 1, 0) || n < 1 || n > kMaxCount) return nullptr;
  qsk_vector v = qsk_vector_new(n);
  if (v && qsk_source_read_vector(src, v, 0)) {
    std::free(v);
    return nullptr;
  }
  return v;
}

int qsk_ann_res_load_pure_mat(void *, qsk_matrix *out, qsk_source *src) {
  int32_t rows = 0, cols = 0;
  if (qsk_source_read_int(src, &rows, 1, 0) || qsk_source_read_int(src, &cols, 1, 0)) return -1;
  if (rows < 1 || cols < 1 || static_cast<long long>(rows) * cols > kMaxCount) return -1;
  qsk_matrix m = qsk_matrix_new(rows, cols);
  if (!m) return -1;
  const int rc = qsk_source_read_matrix(src, m, 0);
  if (rc) {
    std::free(m);
    return rc;
  }
  *out = m;
  return 0;
}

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
