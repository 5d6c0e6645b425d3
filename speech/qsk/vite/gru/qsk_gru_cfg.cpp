// GRU post-processor: settings and the network, transform and label-count
// readers.
#include "qsk/vite/gru/qsk_gru_cfg.h"

#include <algorithm>
#include <cmath>

#include "qsk/vite/nnet/qsk_nnet_io.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

using qsk_nnet::Tokens;

// Fills a GRU configuration from local settings and then from the transform, network and
// label-count sources. The settings come first; qsk_gru_cfg_update2 then picks the binary or the
// text readers by is_bin, lets them write straight into the configuration and checks that the
// resulting sizes agree. The text network reader starts from the input size that the text
// transform reader stores, so the transform has to be read before the network. The binary network
// carries its own input size instead.
int qsk_gru_cfg_init(qsk_gru_cfg *c) {
  *c = qsk_gru_cfg();
  return 0;
}

int qsk_gru_cfg_update_local(qsk_gru_cfg *c, qsk_local_cfg *lc) {
  int f = 0;
  // A name that is not configured leaves the earlier value in place. Just the pointer is stored,
  // so the text behind it has to outlive the configuration.
  if (const char *t = qsk_cfg_read_text(lc, "nnet_fn", 0, nullptr)) c->nnet_fn = t;
  if (const char *t = qsk_cfg_read_text(lc, "trans_fn", 0, nullptr)) c->trans_fn = t;
  if (const char *t = qsk_cfg_read_text(lc, "label_count_fn", 0, nullptr)) c->label_count_fn = t;
  if (qsk_cfg_read_flag(lc, "is_bin", 0, &f)) c->is_bin = f;
  if (qsk_cfg_read_flag(lc, "use_linear_output", 0, &f)) c->use_linear_output = f;
  qsk_cfg_read_int(lc, "cache_size", 0, &c->cache_size);
  qsk_cfg_read_int(lc, "skip_frame", 0, &c->skip_frame);
  qsk_cfg_read_int(lc, "inner_skip_frame", 0, &c->inner_skip_frame);
  // The test runs after the values are stored, so a rejected configuration already holds them. A
  // cache_size below 1 passes here and is raised to 1 in qsk_gru_cfg_update2.
  if (c->skip_frame < 0 || c->inner_skip_frame < 0 || c->cache_size > 100000) {
    QSK_LOG("gru skip or cache size out of range\n");
    return -1;
  }
  return 0;
}

int qsk_gru_cfg_clean(qsk_gru_cfg *c) {
  // The file names are carried across the reset so that the network can be loaded again.
  // Everything else returns to its default, including is_bin, the cache size and the skip counts.
  const qsk_gru_cfg keep = *c;
  *c = qsk_gru_cfg();
  c->nnet_fn = keep.nnet_fn;
  c->trans_fn = keep.trans_fn;
  c->label_count_fn = keep.label_count_fn;
  return 0;
}

namespace {

int ReadFixed8(qsk_source *s, int rows, int cols, qsk_gru_matrix *m) {
  int shift = 0;
  if (qsk_nnet::ReadF32(s, &m->scale) || qsk_nnet::ReadI16(s, &shift)) return -1;
  // The bound keeps 2^shift a positive value that a 64-bit integer could also hold. A shift of 7,
  // for example, gives a multiplier of 128.
  if (shift < 0 || shift > 62) return -1;
  m->rows = rows;
  m->cols = cols;
  m->shift = shift;
  m->multiplier = std::ldexp(1.0, shift);
  return qsk_nnet::ReadBytes(s, int64_t(rows) * cols, &m->q);
}

bool Positive(int a, int b, int c) { return a > 0 && b > 0 && c > 0; }

} // namespace

int qsk_gru_fixed8_load_nnet(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_gru_cfg *>(target);
  qsk_nnet::SetLittleEndian(src);
  qsk_nnet::Version v;
  // A code of -2 gets a log line, but each non-zero code ends the load.
  const int h = qsk_nnet::ReadHeader(src, "GRU_NNET", &v);
  if (h == -2) QSK_LOG("invalid gru bin.\n");
  if (h != 0) return -1;
  int in = 0, ignored = 0, nl = 0;
  if (qsk_nnet::ReadI16(src, &in) || qsk_nnet::ReadI16(src, &ignored) || qsk_nnet::ReadU8(src, &nl)) return -1;
  c->layers.clear();
  // prev carries the width that the next layer must accept: the network input at first, then each
  // layer's projected output R. With no recurrent layers the output layer is checked against the
  // network input itself.
  int prev = in;
  for (int i = 0; i < nl; ++i) {
    qsk_gru_layer l;
    if (qsk_nnet::ReadI16(src, &l.in) || qsk_nnet::ReadI16(src, &l.out) || qsk_nnet::ReadI16(src, &l.cell) ||
        !Positive(l.in, l.out, l.cell) || l.in != prev)
      return -1;
    const int I = l.in, R = l.out, N = l.cell;
    int flag = 0;
    // The order of these reads is the file layout: the weights on the input, the weights on the
    // fed-back output, the projection, then the two biases. Changing the order would load values
    // into the wrong matrices.
    if (ReadFixed8(src, N, I, &l.wz) || ReadFixed8(src, N, I, &l.wh) || ReadFixed8(src, N, R, &l.uz) ||
        ReadFixed8(src, N, R, &l.uh) || ReadFixed8(src, R, N, &l.proj) || qsk_nnet::ReadFloats(src, N, 1, &l.bz) ||
        qsk_nnet::ReadFloats(src, N, 1, &l.bh) || qsk_nnet::ReadI16(src, &flag))
      return -1;
    l.skip_flag = flag & 1;
    prev = R;
    c->layers.push_back(std::move(l));
  }
  int I = 0, K = 0, a = 0, b = 0, sm = 0;
  if (qsk_nnet::ReadI16(src, &I) || qsk_nnet::ReadI16(src, &K) || I != prev || K <= 0) return -1;
  // The dimension pairs in front of the two blocks are read just to move past them; the sizes used
  // are K and I. The bias comes before the weights here, the reverse of the text form.
  if (qsk_nnet::ReadI16(src, &a) || qsk_nnet::ReadI16(src, &b) || qsk_nnet::ReadFloats(src, K, 1, &c->out_b) ||
      qsk_nnet::ReadI16(src, &a) || qsk_nnet::ReadI16(src, &b) ||
      qsk_nnet::ReadFloats(src, int64_t(K) * I, 1, &c->out_w) || qsk_nnet::ReadU8(src, &sm))
    return -1;
  c->out_in = I;
  c->classes = K;
  c->softmax = sm & 1;
  c->input_dim = in;
  return qsk_nnet::ReadTrailer(src, true);
}

int qsk_gru_load_trans_bin(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_gru_cfg *>(target);
  qsk_nnet::SetLittleEndian(src);
  qsk_nnet::Version v;
  const int h = qsk_nnet::ReadHeader(src, "GRU_TRANS", &v);
  // A header that reads well but has a kind other than 'F' is refused too, since the two vectors
  // below are read as floats.
  if (h == -2 || (h == 0 && v.kind != 'F')) QSK_LOG("invalid transform bin.\n");
  if (h != 0 || v.kind != 'F') return -1;
  int rows = 0, d1 = 0, d2 = 0;
  // The row counts are read and not used. The shift and scale vectors must have equal length; that
  // length is not stored in input_dim here, because the binary network reader sets it.
  if (qsk_nnet::ReadI16(src, &rows) || qsk_nnet::ReadI16(src, &d1) || d1 <= 0 ||
      qsk_nnet::ReadFloats(src, d1, 1, &c->shift) || qsk_nnet::ReadI16(src, &rows) || qsk_nnet::ReadI16(src, &d2) ||
      d2 != d1 || qsk_nnet::ReadFloats(src, d2, 1, &c->scale))
    return -1;
  return qsk_nnet::ReadTrailer(src, false);
}

namespace {

int TextInt(qsk_source *s, int *v) { return qsk_nnet::ReadTextInt(s, v); }

int Fail(const Tokens &t) {
  QSK_LOG("error loading: %.*s\n", t.size(), t.data());
  return -1;
}

// A float matrix of rows x cols taken from values at offset.
void Take(qsk_gru_matrix *m, int rows, int cols, const std::vector<float> &v, size_t at) {
  m->rows = rows;
  m->cols = cols;
  // The offset counts values, not rows. With N = 2 and I = 3 the first block holds 12 values: wz
  // takes 0 to 5 and wh, at offset N x I = 6, takes 6 to 11.
  m->f.assign(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + size_t(rows) * cols));
}

int LoadGruText(qsk_source *src, Tokens *t, int prev, qsk_gru_layer *l) {
  int R = 0, I = 0, N = 0;
  if (TextInt(src, &R) || TextInt(src, &I)) return Fail(*t);
  if (!t->Next(src)) return -1;
  if (!t->Is("<CellDim>")) {
    QSK_LOG("[%.*s] not support.\n", t->size(), t->data());
    return -1;
  }
  // The size limit is tested before the blocks are read, so oversized dimensions fail before their
  // values are loaded.
  if (TextInt(src, &N) || !Positive(R, I, N) || I != prev || int64_t(N) * (I + R) > qsk_nnet::kMaxTextValues)
    return Fail(*t);
  if (qsk_nnet::SkipTokens(src, t, 2)) return -1;
  std::vector<float> a, b, p, bias;
  if (qsk_nnet::ReadBracketed(src, t, int64_t(2) * N * I, &a) || qsk_nnet::ReadBracketed(src, t, int64_t(2) * N * R, &b) ||
      qsk_nnet::ReadBracketed(src, t, int64_t(R) * N, &p) || qsk_nnet::ReadBracketed(src, t, int64_t(2) * N, &bias))
    return Fail(*t);
  l->in = I;
  l->out = R;
  l->cell = N;
  Take(&l->wz, N, I, a, 0);
  Take(&l->wh, N, I, a, size_t(N) * I);
  Take(&l->uz, N, R, b, 0);
  Take(&l->uh, N, R, b, size_t(N) * R);
  Take(&l->proj, R, N, p, 0);
  l->bz.assign(bias.begin(), bias.begin() + N);
  l->bh.assign(bias.begin() + N, bias.end());
  return 0;
}

} // namespace

int qsk_gru_base_load_nnet(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_gru_cfg *>(target);
  Tokens t;
  if (!t.Expect(src, "<Nnet>")) return -1;
  c->layers.clear();
  // This needs the transform to be loaded already, as the text network does not state its input
  // size separately.
  int prev = c->input_dim;
  for (;;) {
    if (!t.Next(src)) return -1;
    // The two numbers after this tag are consumed and not stored. The tag must be followed
    // directly by a recurrent layer or the output layer, so two in a row are an error.
    if (t.Is("<Skipframe>")) {
      int a = 0, b = 0;
      if (TextInt(src, &a) || TextInt(src, &b) || !t.Next(src)) return Fail(t);
      if (!t.Is("<GruProjectMReluStreams>") && !t.Is("<AffineTransform>")) return Fail(t);
    }
    if (t.Is("<AffineTransform>")) break;
    if (!t.Is("<GruProjectMReluStreams>")) {
      QSK_LOG("[%.*s] not support.\n", t.size(), t.data());
      return -1;
    }
    qsk_gru_layer l;
    if (LoadGruText(src, &t, prev, &l)) return -1;
    prev = l.out;
    c->layers.push_back(std::move(l));
  }
  int K = 0, I = 0;
  if (TextInt(src, &K) || TextInt(src, &I) || K <= 0 || I != prev || int64_t(K) * I > qsk_nnet::kMaxTextValues)
    return Fail(t);
  if (qsk_nnet::SkipTokens(src, &t, 6) || qsk_nnet::ReadBracketed(src, &t, int64_t(K) * I, &c->out_w) ||
      qsk_nnet::ReadBracketed(src, &t, K, &c->out_b))
    return Fail(t);
  if (!t.Next(src)) return Fail(t);
  // The token after the bias block decides this; a token other than the softmax tag leaves it at
  // 0.
  c->softmax = t.Is("<Softmax>");
  if (qsk_nnet::SkipTokens(src, &t, 2)) return Fail(t);
  if (!t.Expect(src, "</Nnet>")) {
    QSK_LOG("error in loading: %.*s\n", t.size(), t.data());
    return -1;
  }
  c->out_in = I;
  c->classes = K;
  return 0;
}

namespace {

int TransVector(qsk_source *src, Tokens *t, const char *tag, int *dim, std::vector<float> *out) {
  if (!t->Next(src)) return -1;
  if (!t->Is(tag)) {
    QSK_LOG("[%s]!=[%.*s]\n", tag, t->size(), t->data());
    return -1;
  }
  return qsk_nnet::ReadTextTransformVector(src, t, dim, out);
}

} // namespace

int qsk_gru_base_load_trans(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_gru_cfg *>(target);
  Tokens t;
  int d = 0;
  if (!t.Expect(src, "<Nnet>") || TransVector(src, &t, "<AddShift>", &d, &c->shift) ||
      TransVector(src, &t, "<Rescale>", &d, &c->scale) || !t.Expect(src, "</Nnet>"))
    return -1;
  // d is the size reported by the last vector read. qsk_gru_cfg_update2 later checks that both
  // vectors cover it.
  c->input_dim = d;
  return 0;
}

int qsk_gru_load_label_count(void *target, qsk_source *src) {
  return qsk_nnet::LoadLabelCounts(src, &static_cast<qsk_gru_cfg *>(target)->priors);
}

int qsk_gru_cfg_update2(qsk_gru_cfg *c, qsk_source_loader *l) {
  if (c->cache_size < 1) c->cache_size = 1;
  if (!c->nnet_fn || !c->trans_fn) {
    QSK_LOG("transf or nnet file not found. %s, %s\n", c->nnet_fn ? c->nnet_fn : "(null)",
            c->trans_fn ? c->trans_fn : "(null)");
    return -1;
  }
  const int rc = qsk_nnet::LoadNetFiles(l, c, c->trans_fn, c->is_bin ? qsk_gru_load_trans_bin : qsk_gru_base_load_trans,
                                        c->nnet_fn, c->is_bin ? qsk_gru_fixed8_load_nnet : qsk_gru_base_load_nnet,
                                        c->label_count_fn, qsk_gru_load_label_count);
  if (rc != 0) return rc;
  // Shapes the forward pass relies on.
  const int first_in = c->layers.empty() ? c->out_in : c->layers.front().in;
  // The transform vectors may be longer than the input but not shorter. Priors are optional, yet
  // when present there must be exactly one per class.
  if (first_in != c->input_dim || static_cast<int>(c->shift.size()) < c->input_dim ||
      static_cast<int>(c->scale.size()) < c->input_dim ||
      (!c->priors.empty() && static_cast<int>(c->priors.size()) != c->classes)) {
    QSK_LOG("Cannot load nnet file. %s\n", c->nnet_fn);
    return -1;
  }
  return 0;
}

int qsk_gru_cfg_update(qsk_gru_cfg *c) { return qsk_gru_cfg_update2(c, nullptr); }
