// Float engine of the DNN stage.
#include "qsk/vite/dnn/qsk_blas.h"

#include <algorithm>
#include <new>

#include "qsk/vite/ann/qsk_ann.h"
#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/vite/dnn/qsk_dnn_text.h"
#include "qsk/vite/math/qsk_float_kernel.h"
#include "qsk/vite/nnet/qsk_nnet_io.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

using qsk_dnn_text::Reader;

// Loads a feed-forward float network with its input transform and runs it over batches of feature
// rows. Loading reads the transform first, then the layers, and rejects a pair in which the
// transform is shorter than the network's input. At run time qsk_blas_process_layer fills one row
// per frame, and a full batch or a flush goes to qsk_blas_process_layer3. There the rows are
// shifted and scaled in place, thinned by skip_frame and passed through the layers between two
// swapped buffers. The configuration must be loaded before qsk_blas_new, because the buffers are
// sized from it.
int qsk_blas_cfg_init(qsk_blas_cfg *c) {
  *c = qsk_blas_cfg();
  return 0;
}

int qsk_blas_cfg_clean(qsk_blas_cfg *c) {
  c->layers.clear();
  c->layers.shrink_to_fit();
  c->trans_bias.clear();
  c->trans_window.clear();
  return 0;
}

// The file names are kept as pointers, not copies, so the text must stay valid until
// qsk_blas_cfg_update2 has used it. A null result leaves the earlier name in place.
int qsk_blas_cfg_update_local(qsk_blas_cfg *c, qsk_local_cfg *lc) {
  int f = 0;
  if (const char *t = qsk_cfg_read_text(lc, "net_fn", 0, nullptr)) c->net_fn = t;
  if (const char *t = qsk_cfg_read_text(lc, "trans_fn", 0, nullptr)) c->trans_fn = t;
  qsk_cfg_read_int(lc, "align", 0, &c->align);
  qsk_cfg_read_int(lc, "cache_size", 0, &c->cache_size);
  if (qsk_cfg_read_flag(lc, "is_bin", 0, &f)) c->is_bin = f;
  return 0;
}

namespace {

// One "<biasedlinearity>" layer after its tag: 0, or -1 (the layer is bad).
int LoadLayer(Reader *r, qsk_blas_layer *layer) {
  int O = 0, I = 0, rows = 0, cols = 0, n = 0;
  if (!r->Int(&O) || !r->Int(&I)) return -1;
  if (!r->Token()) return -1;
  if (!r->tok.Is("m")) {
    QSK_LOG("[%.*s] not support.\n", r->tok.size(), r->tok.data());
    return -1;
  }
  if (!r->Int(&rows) || !r->Int(&cols)) return -1;
  if (rows != O) {
    QSK_LOG("row[%d]!=v[%d]\n", rows, O);
    return -1;
  }
  if (cols != I) {
    QSK_LOG("col[%d]!=v[%d]\n", cols, I);
    return -1;
  }
  // The product is formed in 64 bits, since two large int sizes would overflow, and is bounded
  // before any matrix value is read.
  if (O <= 0 || I <= 0 || int64_t(O) * I > qsk_nnet::kMaxTextValues) return -1;
  std::vector<float> m;
  if (!r->Floats(int64_t(O) * I, &m)) {
    QSK_LOG("read float failed(r=%d c=%d)\n", O, I);
    QSK_LOG("load matrix failed.\n");
    return -1;
  }
  if (!r->Token()) return -1;
  if (!r->tok.Is("v")) {
    QSK_LOG("[%.*s] not support.\n", r->tok.size(), r->tok.data());
    return -1;
  }
  if (!r->Int(&n) || n != O) return -1;
  if (!r->Floats(O, &layer->bias)) return -1;
  if (!r->Token()) return -1;
  const int kind = qsk_dnn_post_type_of(r->tok.data(), static_cast<size_t>(r->tok.size()));
  if (kind < 0) {
    QSK_LOG("[%.*s] not support\n", r->tok.size(), r->tok.data());
    return -1;
  }
  // Both numbers after the activation tag go unused, but they must be read so that the next Token
  // call lands on the next layer's tag.
  int d1 = 0, d2 = 0;
  if (!r->Int(&d1) || !r->Int(&d2)) return -1;
  layer->kind = kind;
  layer->in = I;
  layer->out = O;
  layer->w.resize(static_cast<size_t>(O) * I);
  // The file holds one row per output while the engine wants one row per input, so the matrix is
  // transposed. With O = 2 and I = 3, output 1 of input 0 moves from m[3] to w[1].
  for (int o = 0; o < O; ++o)
    for (int i = 0; i < I; ++i) layer->w[static_cast<size_t>(i) * O + o] = m[static_cast<size_t>(o) * I + i];
  return 0;
}

} // namespace

// Layers are appended until the tokens run out. A bad layer, or one whose input count differs from
// the previous output count, empties the list and returns -1.
int qsk_blas_cfg_load_net(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_blas_cfg *>(target);
  Reader r(src, c->is_bin);
  c->layers.clear();
  while (r.Token()) {
    // An unknown tag ends the reading without an error of its own: layers read so far are kept,
    // and the result is -1 only if there are none.
    if (!r.tok.Is("<biasedlinearity>")) {
      QSK_LOG("[%.*s] not support.\n", r.tok.size(), r.tok.data());
      break;
    }
    qsk_blas_layer layer;
    // A truncated or corrupt layer fails the whole network.
    if (LoadLayer(&r, &layer) != 0) {
      c->layers.clear();
      return -1;
    }
    if (!c->layers.empty() && c->layers.back().out != layer.in) {
      QSK_LOG("layer input %d does not follow output %d\n", layer.in, c->layers.back().out);
      c->layers.clear();
      return -1;
    }
    // qsk_blas_new sizes both output buffers from max_out, so it must cover the widest layer.
    c->max_out = std::max(c->max_out, layer.out);
    c->max_in = std::max(c->max_in, layer.in);
    c->layers.push_back(std::move(layer));
  }
  return c->layers.empty() ? -1 : 0;
}

int qsk_blas_cfg_load_trans(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_blas_cfg *>(target);
  Reader r(src, c->is_bin);
  if (qsk_dnn_text::ReadTransVector(&r, "<bias>", false, nullptr, &c->trans_bias) != 0 ||
      qsk_dnn_text::ReadTransVector(&r, "<window>", false, nullptr, &c->trans_window) != 0) {
    c->trans_bias.clear();
    c->trans_window.clear();
    return -1;
  }
  return 0;
}

int qsk_blas_cfg_update2(qsk_blas_cfg *c, qsk_source_loader *l) {
  // A smaller value would leave the batch buffers without room for a single row.
  if (c->cache_size < 1) c->cache_size = 1;
  if (!c->net_fn || !c->trans_fn) return -1;
  auto load = [&](qsk_source_load_f fn, const char *name) { return qsk_nnet::Load(l, c, fn, name); };
  int rc = load(qsk_blas_cfg_load_trans, c->trans_fn);
  if (rc != 0) return rc;
  if ((rc = load(qsk_blas_cfg_load_net, c->net_fn)) != 0) return rc;
  // The input width comes from the first layer, and qsk_blas_process_layer3 indexes both transform
  // vectors up to it, which is why shorter vectors are refused below.
  c->in_size = qsk_blas_cfg_in_rows(c);
  c->in_bytes = c->in_size * 4;
  // The transform covers every input element.
  if (static_cast<int>(c->trans_bias.size()) < c->in_size || static_cast<int>(c->trans_window.size()) < c->in_size) {
    QSK_LOG("transform of %d values for %d inputs\n", static_cast<int>(c->trans_bias.size()), c->in_size);
    qsk_blas_cfg_clean(c);
    return -1;
  }
  return 0;
}

int qsk_blas_cfg_update(qsk_blas_cfg *c) { return qsk_blas_cfg_update2(c, nullptr); }

// Here "rows" is the first layer's input count and "cols" its output count. The 8-bit engine's
// functions of the same names return them the other way round.
int qsk_blas_cfg_in_rows(const qsk_blas_cfg *c) { return c->layers.empty() ? 0 : c->layers.front().in; }
int qsk_blas_cfg_in_cols(const qsk_blas_cfg *c) { return c->layers.empty() ? 0 : c->layers.front().out; }
int qsk_blas_cfg_out_cols(const qsk_blas_cfg *c) { return c->layers.empty() ? 0 : c->layers.back().out; }

// An estimate made of 4 bytes per float plus fixed overheads. A layer with 2 inputs and 3 outputs
// adds 20 + (6 x 4 + 12) + (3 x 4 + 12) = 80.
int qsk_blas_cfg_bytes(const qsk_blas_cfg *c) {
  auto vec = [](size_t n) { return static_cast<int>(n * 4 + 12); };
  int n = vec(c->trans_bias.size()) + vec(c->trans_window.size());
  for (const auto &l : c->layers) n += 20 + vec(l.w.size()) + vec(l.bias.size());
  return n;
}

// cfg and dnn are borrowed: qsk_blas_delete frees neither, and both are read again for each batch.
qsk_blas *qsk_blas_new(qsk_blas_cfg *cfg, qsk_dnn *dnn) {
  auto *b = new (std::nothrow) qsk_blas();
  if (!b) return nullptr;
  b->cfg = cfg;
  b->dnn = dnn;
  const size_t cs = static_cast<size_t>(cfg->cache_size);
  b->input.assign(cs * cfg->in_size, 0.0f);
  b->out_a.assign(cs * cfg->max_out, 0.0f);
  b->out_b.assign(cs * cfg->max_out, 0.0f);
  b->batch.capacity = cfg->cache_size;
  b->batch.frames.reserve(cs);
  return b;
}

void qsk_blas_delete(qsk_blas *b) { delete b; }

void qsk_blas_reset(qsk_blas *b) {
  qsk_dnn_batch_reset(b->dnn, &b->batch);
  b->row_count = 0;
}

// The batch takes its own use of the centre frame, given back when the results are raised. Each
// frame gets a row here, even one that skip_frame later drops, so the row number equals the
// frame's place in the batch.
void qsk_blas_process_layer(qsk_blas *b, qsk_feature **window, int n, qsk_feature *centre) {
  ++centre->used;
  const int r = static_cast<int>(b->batch.frames.size());
  qsk_dnn_build_row(b->dnn, window, n, b->input.data() + static_cast<size_t>(r) * b->cfg->in_size, b->cfg->in_size,
                    b->dnn->cfg->use_ivector);
  b->batch.frames.push_back(centre);
  if (static_cast<int>(b->batch.frames.size()) >= b->batch.capacity) qsk_blas_process_layer3(b, b->batch.capacity);
}

// Runs a part-filled batch. It must come before qsk_blas_flush_end, because skipped frames in this
// batch may still share the kept frame's output.
void qsk_blas_flush_layer(qsk_blas *b) {
  if (!b->batch.frames.empty()) qsk_blas_process_layer3(b, static_cast<int>(b->batch.frames.size()));
}

void qsk_blas_flush_end(qsk_blas *b) { qsk_dnn_batch_drop_kept(b->dnn, &b->batch); }

namespace {

// out (k x O) = bias + x W, each element summed from input 0 upwards in
// float; zero inputs are skipped.
void Affine(const float *x, int k, const qsk_blas_layer &l, float *out) {
  // The products are added to what out already holds, so each row starts as a copy of the bias,
  // which also overwrites old contents of the swapped buffer.
  for (int r = 0; r < k; ++r) std::copy(l.bias.begin(), l.bias.end(), out + static_cast<size_t>(r) * l.out);
  qsk_float_row_products(out, l.out, x, l.in, k, l.w.data(), l.out, l.in, l.out, true, true);
}

} // namespace

void qsk_blas_process_layer3(qsk_blas *b, int n) {
  const qsk_blas_cfg *c = b->cfg;
  const int I = c->in_size;
  for (int r = 0; r < n; ++r) {
    float *x = b->input.data() + static_cast<size_t>(r) * I;
    for (int k = 0; k < I; ++k) x[k] = (x[k] + c->trans_bias[k]) * c->trans_window[k];
  }
  const int m = b->dnn->cfg->skip_frame;
  int k = n;
  // Keeps the rows whose running number since the last reset is a multiple of m and packs them to
  // the front. With m = 3, row_count = 4 and n = 4, only r = 2 (number 6) stays and moves to row
  // 0. Since k never exceeds r, no row still to be read is overwritten. k may end at 0, and then
  // the frames only share an earlier output.
  if (m > 1) {
    k = 0;
    for (int r = 0; r < n; ++r) {
      if ((b->row_count + r) % m != 0) continue;
      if (k != r)
        std::copy(b->input.begin() + static_cast<long>(r) * I, b->input.begin() + static_cast<long>(r + 1) * I,
                  b->input.begin() + static_cast<long>(k) * I);
      ++k;
    }
    b->row_count += n;
  }
  // x is the current layer's input and out its result. The first layer reads the input buffer, and
  // later ones alternate between out_a and out_b so that a layer never writes over its own input.
  const float *x = b->input.data();
  float *out = b->out_a.data();
  int O = I;
  for (const qsk_blas_layer &l : c->layers) {
    O = l.out;
    Affine(x, k, l, out);
    for (int r = 0; r < k; ++r)
      qsk_dnn_float_activation(out + static_cast<size_t>(r) * O, O, l.kind, b->dnn->cfg->use_linear_output);
    x = out;
    out = out == b->out_a.data() ? b->out_b.data() : b->out_a.data();
  }
  qsk_dnn_batch_raise(b->dnn, &b->batch, x, k, O, O);
}
