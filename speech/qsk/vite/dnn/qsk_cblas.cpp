// 8-bit engine of the DNN stage.
#include "qsk/vite/dnn/qsk_cblas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/vite/nnet/qsk_nnet_io.h"
#include "qsk/vite/nnet/qsk_nnet_math.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

// Loads a network with 8-bit weights and a float input transform, then evaluates it over batches
// of frames. Frames collect in a shared batch, and Compute runs when it is full or flushed. For
// each layer, Compute quantises the rows to codes, forms integer dot products, scales them back to
// float, adds the bias and applies the activation. One float buffer holds the input rows and then
// each layer's output, so the codes must be taken before the products overwrite it. Loading comes
// before qsk_cblas_new, which sizes its buffers from the layers.
int qsk_cblas_cfg_init(qsk_cblas_cfg *c) {
  *c = qsk_cblas_cfg();
  return 0;
}

int qsk_cblas_cfg_clean(qsk_cblas_cfg *c) {
  c->layers.clear();
  c->layers.shrink_to_fit();
  c->shift.clear();
  c->scale.clear();
  return 0;
}

int qsk_cblas_cfg_update_local(qsk_cblas_cfg *c, qsk_local_cfg *lc) {
  int f = 0;
  if (const char *t = qsk_cfg_read_text(lc, "net_fn", 0, nullptr)) c->net_fn = t;
  if (const char *t = qsk_cfg_read_text(lc, "trans_fn", 0, nullptr)) c->trans_fn = t;
  qsk_cfg_read_int(lc, "cache_size", 0, &c->cache_size);
  qsk_cfg_read_int(lc, "data_type", 0, &c->data_type);
  if (qsk_cfg_read_flag(lc, "is_bin", 0, &f)) c->is_bin = f;
  return 0;
}

// Reads the shift vector and then the scale vector, each preceded by two 16-bit numbers of which
// the second is the length. Both lengths must agree, and a failure while reading them leaves both
// vectors empty.
int qsk_cblas_cfg_load_trans(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_cblas_cfg *>(target);
  qsk_nnet::SetLittleEndian(src);
  qsk_nnet::Version v;
  const int h = qsk_nnet::ReadHeader(src, "DNN_TRANS", &v);
  if (h == -2) QSK_LOG("invalid transform bin.\n");
  if (h != 0 || v.kind != 'F') return -1;
  int unused = 0, n1 = 0, n2 = 0;
  c->shift.clear();
  c->scale.clear();
  if (qsk_nnet::ReadI16(src, &unused) || qsk_nnet::ReadI16(src, &n1) || n1 < 0 ||
      qsk_nnet::ReadFloats(src, n1, 1, &c->shift) || qsk_nnet::ReadI16(src, &unused) ||
      qsk_nnet::ReadI16(src, &n2) || n2 != n1 || qsk_nnet::ReadFloats(src, n2, 1, &c->scale)) {
    c->shift.clear();
    c->scale.clear();
    return -1;
  }
  return 0;
}

namespace {

int LoadLayer(qsk_source *src, qsk_cblas_layer *l) {
  int O = 0, I = 0, unused = 0, n = 0;
  // Sizes must be positive, as they set how many scales, weights and biases are read next.
  if (qsk_nnet::ReadI16(src, &O) || qsk_nnet::ReadI16(src, &I) || O <= 0 || I <= 0) return -1;
  if (qsk_nnet::ReadFloats(src, O, 1, &l->scale) || qsk_nnet::ReadBytes(src, int64_t(O) * I, &l->w)) return -1;
  if (qsk_nnet::ReadI16(src, &unused) || qsk_nnet::ReadI16(src, &n) || n != O) return -1;
  if (qsk_nnet::ReadFloats(src, n, 1, &l->bias)) return -1;
  // The activation name fills a fixed field of 16 bytes. The 17th byte keeps the text terminated
  // when the field is full, and the scan drops white space around the name.
  char tag[17] = {0}, word[17] = {0};
  if (qsk_source_fill(src, tag, 16) != 0) return -1;
  std::sscanf(tag, "%16s", word);
  const int kind = qsk_dnn_post_type_of(word, std::strlen(word));
  if (kind < 0) {
    QSK_LOG("unsupport activity function type%s\n", word);
    return -1;
  }
  l->kind = kind;
  l->in = I;
  l->out = O;
  return 0;
}

} // namespace

int qsk_cblas_cfg_load_net(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_cblas_cfg *>(target);
  if (c->data_type == 1) QSK_LOG("Don't support int16 in this branch.\n");
  else if (c->data_type == 0) QSK_LOG("Don't support float in this branch.\n");
  // Only 8-bit data is accepted, and the check comes before anything is read from the source.
  if (c->data_type != 2) return -1;
  qsk_nnet::SetLittleEndian(src);
  qsk_nnet::Version v;
  const int h = qsk_nnet::ReadHeader(src, "DNN_NNET", &v);
  if (h == -2) QSK_LOG("invalid transform bin.\n");
  if (h != 0 || v.kind != 'I' || v.bits != 8) return -1;
  int nl = 0, skip = 0;
  if (qsk_nnet::ReadI16(src, &c->first_out) || qsk_nnet::ReadI16(src, &c->second_dim) ||
      qsk_nnet::ReadU8(src, &nl) || qsk_nnet::ReadU8(src, &skip))
    return -1;
  c->layers.clear();
  for (int i = 0; i < nl; ++i) {
    qsk_cblas_layer l;
    // Adjoining layers must fit: the output count of one is the input count of the next. Any
    // failure drops all layers, so a partial network is never kept.
    if (LoadLayer(src, &l) != 0 || (!c->layers.empty() && c->layers.back().out != l.in)) {
      c->layers.clear();
      return -1;
    }
    c->max_out = std::max(c->max_out, l.out);
    c->max_in = std::max(c->max_in, l.in);
    c->layers.push_back(std::move(l));
  }
  // The trailer is checked after the last layer, so a file whose end does not match is refused
  // even though all its layers were read.
  if (qsk_nnet::ReadTrailer(src, true) != 0 || c->layers.empty()) {
    c->layers.clear();
    return -1;
  }
  return 0;
}

int qsk_cblas_cfg_update2(qsk_cblas_cfg *c, qsk_source_loader *l) {
  if (c->cache_size < 1) c->cache_size = 1;
  if (!c->net_fn || !c->trans_fn) return -1;
  auto load = [&](qsk_source_load_f fn, const char *name) { return qsk_nnet::Load(l, c, fn, name); };
  int rc = load(qsk_cblas_cfg_load_trans, c->trans_fn);
  if (rc != 0) return rc;
  if ((rc = load(qsk_cblas_cfg_load_net, c->net_fn)) != 0) return rc;
  // Replaces the number read from the file with the first layer's actual output count.
  c->first_out = qsk_cblas_cfg_in_rows(c);
  c->first_out_bytes = c->first_out * 4;
  if (static_cast<int>(c->shift.size()) < qsk_cblas_cfg_in_cols(c)) {
    QSK_LOG("transform of %d values for %d inputs\n", static_cast<int>(c->shift.size()), qsk_cblas_cfg_in_cols(c));
    qsk_cblas_cfg_clean(c);
    return -1;
  }
  return 0;
}

int qsk_cblas_cfg_update(qsk_cblas_cfg *c) { return qsk_cblas_cfg_update2(c, nullptr); }

// Here "rows" means the first layer's outputs and "cols" its inputs. Use qsk_cblas_cfg_in_cols for
// the width of an input row.
int qsk_cblas_cfg_in_rows(const qsk_cblas_cfg *c) { return c->layers.empty() ? 0 : c->layers.front().out; }
int qsk_cblas_cfg_in_cols(const qsk_cblas_cfg *c) { return c->layers.empty() ? 0 : c->layers.front().in; }
int qsk_cblas_cfg_out_cols(const qsk_cblas_cfg *c) { return c->layers.empty() ? 0 : c->layers.back().out; }

int qsk_cblas_cfg_bytes(const qsk_cblas_cfg *c) {
  auto vec = [](size_t n) { return static_cast<int>(n * 4 + 12); };
  int n = vec(c->shift.size()) + vec(c->scale.size());
  for (const auto &l : c->layers) n += 20 + static_cast<int>(l.w.size()) + 16 + vec(l.scale.size()) + vec(l.bias.size());
  return n;
}

qsk_cblas *qsk_cblas_new(qsk_cblas_cfg *cfg, qsk_dnn *dnn) {
  auto *c = new (std::nothrow) qsk_cblas();
  if (!c) return nullptr;
  c->cfg = cfg;
  c->dnn = dnn;
  // A row of the shared buffer must hold either the network input or the widest layer output,
  // whichever is larger.
  c->width = std::max(qsk_cblas_cfg_in_cols(cfg), cfg->max_out);
  const size_t cs = static_cast<size_t>(cfg->cache_size);
  c->input.assign(cs * c->width, 0.0f);
  // Codes keep a fixed stride of max_in for all layers, so the buffer is sized by the widest layer
  // input.
  c->quant.assign(cs * cfg->max_in, 0);
  c->qscale.assign(cs, 0.0f);
  c->batch.capacity = cfg->cache_size;
  c->batch.frames.reserve(cs);
  return c;
}

void qsk_cblas_delete(qsk_cblas *c) { delete c; }

void qsk_cblas_reset(qsk_cblas *c) { qsk_dnn_batch_reset(c->dnn, &c->batch); }

namespace {

void Compute(qsk_cblas *c);

} // namespace

// qsk_dnn_batch_add returns true once the batch holds capacity frames, and Compute then empties it
// before the next frame arrives.
void qsk_cblas_process_layer(qsk_cblas *c, qsk_feature **window, int n, qsk_feature *centre) {
  if (qsk_dnn_batch_add(c->dnn, &c->batch, window, n, centre, c->input.data(), c->width)) Compute(c);
}

// The test is on frames, not rows: a batch of skipped frames alone has no rows but must still be
// handed back.
void qsk_cblas_flush_layer(qsk_cblas *c) {
  if (!c->batch.frames.empty()) Compute(c);
}

void qsk_cblas_flush_end(qsk_cblas *c) { qsk_dnn_batch_drop_kept(c->dnn, &c->batch); }

// ---- kernels ----

void cblas_trans_process(float *values, int rows, int cols, const float *scale, const float *shift) {
  for (int r = 0; r < rows; ++r) {
    float *x = values + static_cast<size_t>(r) * cols;
    for (int j = 0; j < cols; ++j) x[j] = (x[j] + shift[j]) * scale[j];
  }
}

void cblas_floatto8bit(int8_t *dst, int dst_stride, const float *src, int src_stride, int rows, int cols,
                       float *scales) {
  for (int r = 0; r < rows; ++r) {
    const float *x = src + static_cast<size_t>(r) * src_stride;
    int8_t *q = dst + static_cast<size_t>(r) * dst_stride;
    float mx = 0.0f;
    for (int j = 0; j < cols; ++j) mx = std::max(mx, std::fabs(x[j]));
    // The scale maps the row's largest magnitude to 64. With a maximum of 2.0 it is 32, so 0.5
    // becomes 16 and -2.0 becomes -64, while 2.0 would be 64 and is clamped to 63.
    const float s = 64.0f / mx;
    scales[r] = s;
    if (mx == 0.0f) {
      // A zero row: infinite scale, zero codes (never inf x 0).
      std::memset(q, 0, static_cast<size_t>(cols));
      continue;
    }
    for (int j = 0; j < cols; ++j) {
      const float p = s * x[j];
      // Adding or subtracting one half before truncation rounds to the nearest code, with halves
      // going away from zero: 2.5 gives 3 and -2.5 gives -3.
      double v = x[j] > 0.0f ? static_cast<double>(p) + 0.5 : static_cast<double>(p) - 0.5;
      v = std::trunc(v);
      q[j] = static_cast<int8_t>(v < -64.0 ? -64 : (v > 63.0 ? 63 : static_cast<int>(v)));
    }
  }
}

namespace {

// Dot product of a paired row: 16-bit lanes that wrap for the blocks of 16
// columns, 32-bit sums for the rest.
// The two dot products below are the engine's innermost loops, run for
// every weight of every frame. They stay uninstrumented and vectorised in
// every build (the callers size both rows: a weight row of the layer's
// width and an input row of at least that); integer sums come out the same
// in any order.
#if defined(__GNUC__) && !defined(__clang__)
#define QSK_DOT_KERNEL __attribute__((no_sanitize("address", "undefined"), optimize("O3")))
#elif defined(__GNUC__)
// Clang does not implement GCC's optimize attribute, so only the sanitizer part is given here.
#define QSK_DOT_KERNEL __attribute__((no_sanitize("address", "undefined")))
#else
#define QSK_DOT_KERNEL
#endif

QSK_DOT_KERNEL int32_t PairedDot(const int8_t *q, const int8_t *w, int n) {
  // Columns past the last full block of 16 are summed in 32 bits. With n = 20, columns 0 to 15 use
  // the lanes and 16 to 19 do not.
  const int c16 = n / 16 * 16;
  int16_t lanes[8] = {0};
  for (int b = 0; b < c16; b += 16)
    for (int l = 0; l < 8; ++l) {
      // One pair of products is at most 2 x 64 x 128 = 16384 in size and fits a lane, but a second
      // such pair makes 32768, which wraps to -32768. The unsigned addition makes that wrap
      // explicit.
      const int p = q[b + l] * w[b + l] + q[b + 8 + l] * w[b + 8 + l];
      lanes[l] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(lanes[l]) + static_cast<uint16_t>(p)));
    }
  int32_t s = 0;
  for (int l = 0; l < 8; ++l) s += lanes[l];
  for (int i = c16; i < n; ++i) s += q[i] * w[i];
  return s;
}

QSK_DOT_KERNEL int32_t WideDot(const int8_t *q, const int8_t *w, int n) {
  int32_t s = 0;
  for (int i = 0; i < n; ++i) s += q[i] * w[i];
  return s;
}

} // namespace

void qsk_cblas_layer_product(const qsk_cblas_layer *l, const int8_t *quant, int qstride, const float *qscale,
                             int rows, float *out) {
  const int I = l->in, O = l->out;
  // Rows are treated as pairs, and an odd last row takes the wide sum. With 5 rows, rows 0 to 3
  // use PairedDot and row 4 uses WideDot, so a row's place in the batch can change its result when
  // a lane wraps.
  const int paired = rows / 2 * 2;
  for (int r = 0; r < rows; ++r) {
    const int8_t *q = quant + static_cast<size_t>(r) * qstride;
    // Undoes both scalings: an input value is code / qscale and a weight is code x scale / 64.
    // With qscale 32 and scale 2, codes 32 and 32 both stand for 1.0, and 1024 x 2 / (32 x 64)
    // gives 1.0. A zero row has infinite qscale, so the factor is 0 and only the bias added later
    // remains.
    const float div = qscale[r] * 64.0f;
    float *o = out + static_cast<size_t>(r) * O;
    for (int j = 0; j < O; ++j) {
      const int8_t *w = l->w.data() + static_cast<size_t>(j) * I;
      const int32_t d = r < paired ? PairedDot(q, w, I) : WideDot(q, w, I);
      const float f = l->scale[j] / div;
      o[j] = f * static_cast<float>(d);
    }
  }
}

namespace {

// The vector unit's reciprocal estimate (8 significant bits) of a positive
// normal value, flushing results below the normal range to zero as the
// 32-bit vector unit does.
float RecipEstimate(float d) {
  if (std::isinf(d)) return 0.0f;
  if (d == 0.0f) return HUGE_VALF;
  const uint32_t u = qsk_bits_of_float(d);
  const int exp = static_cast<int>((u >> 23) & 0xFF);
  if (exp == 0) return HUGE_VALF; // denormal input: flushed to zero
  // Works on the top 8 fraction bits with the implied leading one, in integers. For d = 1.0,
  // scaled is 256, a is 513, b is 1022 and est is 511, which with exponent 126 gives 0.998046875.
  const int scaled = 256 | static_cast<int>((u >> 15) & 0xFF);
  const int a = scaled * 2 + 1;
  const int b = (1 << 19) / a;
  const int est = (b + 1) / 2;
  const int result_exp = 253 - exp;
  if (result_exp <= 0) return 0.0f;
  return qsk_float_of_bits((u & 0x80000000u) | (static_cast<uint32_t>(result_exp) << 23) | (static_cast<uint32_t>(est & 0xFF) << 15));
}

// Newton-Raphson step factor 2 - a x b (product rounded, then subtracted).
float RecipStep(float a, float b) {
  // Infinity times zero would be NaN. Returning 2 instead lets an infinite d, whose estimate is 0,
  // stay at 0 through both refinement steps.
  if ((std::isinf(a) && b == 0.0f) || (a == 0.0f && std::isinf(b))) return 2.0f;
  const float p = a * b;
  return 2.0f - p;
}

} // namespace

// Whole groups of four use the estimate path and the rest use the library exp and a double
// division, so the last bits of a result can depend on its position. With n = 15, values 0 to 11
// take the first path and 12 to 14 the second.
void cblas_sigmoid(float *values, int n) {
  const int n4 = n / 4 * 4;
  for (int i = 0; i < n4; ++i) {
    const float e = qsk_cephes_expf(-values[i]);
    const float d = 1.0f + e;
    float x = RecipEstimate(d);
    // Each step roughly squares the relative error. For d = 1 the estimate 0.998046875 becomes
    // about 0.999996 after the first step.
    x = x * RecipStep(d, x);
    x = x * RecipStep(d, x);
    values[i] = x;
  }
  for (int i = n4; i < n; ++i)
    values[i] = static_cast<float>(1.0 / (1.0 + static_cast<double>(std::exp(-values[i]))));
}

void cblas_softmax(float *values, int rows, int cols) {
  for (int r = 0; r < rows; ++r) {
    float *x = values + static_cast<size_t>(r) * cols;
    // Subtracting the row maximum makes the largest exponential exactly 1, so finite inputs cannot
    // overflow and the sum is at least 1. The row {2, 2} gives 1 and 1, then 0.5 each before the
    // logarithm call. cols must be at least 1, because x[0] is read unconditionally.
    float m = x[0];
    for (int j = 1; j < cols; ++j) m = std::max(m, x[j]);
    float sum = 0.0f;
    for (int j = 0; j < cols; ++j) {
      x[j] = std::exp(x[j] - m);
      sum += x[j];
    }
    const float inv = 1.0f / sum;
    for (int j = 0; j < cols; ++j) x[j] *= inv;
  }
  qsk_dnn_log(values, rows * cols);
}

void cblas_relu(float *values, int n) {
  for (int i = 0; i < n; ++i)
    if (values[i] < 0.0f) values[i] = 0.0f;
}

namespace {

// Processes batch.rows rows, which may be fewer than the frames in the batch, or none, when frames
// are skipped.
void Compute(qsk_cblas *c) {
  const qsk_cblas_cfg *cfg = c->cfg;
  const int k = c->batch.rows;
  const int W = c->width;
  const int I0 = qsk_cblas_cfg_in_cols(cfg);
  // Rows are packed at the layer's width in the shared buffer.
  float *buf = c->input.data();
  // Closes the gap between the stride W used for collecting and the packed width I0. With W = 5
  // and I0 = 3, row 1 moves from offset 5 to 3 and row 2 from 10 to 6. Ascending order keeps
  // unread rows intact, and memmove allows a row to overlap its own target.
  for (int r = 0; r < k; ++r)
    if (r > 0) std::memmove(buf + static_cast<size_t>(r) * I0, buf + static_cast<size_t>(r) * W, sizeof(float) * I0);
  cblas_trans_process(buf, k, I0, cfg->scale.data(), cfg->shift.data());
  int O = I0;
  for (const qsk_cblas_layer &l : cfg->layers) {
    cblas_floatto8bit(c->quant.data(), cfg->max_in, buf, l.in, k, l.in, c->qscale.data());
    O = l.out;
    // The output may be written over buf because the layer's input now exists as codes in quant.
    // From here the rows are packed at the new width O.
    qsk_cblas_layer_product(&l, c->quant.data(), cfg->max_in, c->qscale.data(), k, buf);
    for (int r = 0; r < k; ++r) {
      float *o = buf + static_cast<size_t>(r) * O;
      for (int j = 0; j < O; ++j) o[j] += l.bias[j];
    }
    // With use_linear_output set, a softmax layer leaves its bias-added sums unchanged, so callers
    // receive those instead of normalised values.
    switch (l.kind) {
      case QSK_DNN_SIGMOID: cblas_sigmoid(buf, k * O); break;
      case QSK_DNN_SOFTMAX:
        if (!c->dnn->cfg->use_linear_output) cblas_softmax(buf, k, O);
        break;
      case QSK_DNN_RELU: cblas_relu(buf, k * O); break;
      case QSK_DNN_LINEAR: break;
      default: QSK_LOG("layer->type not in list. %d\n", l.kind); break;
    }
  }
  qsk_dnn_batch_raise(c->dnn, &c->batch, buf, k, O, O);
}

} // namespace
