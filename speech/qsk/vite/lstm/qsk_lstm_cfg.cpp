// LSTM post-processor: settings and the network, transform and label-count
// readers.
#include "qsk/vite/lstm/qsk_lstm_cfg.h"

#include <algorithm>
#include <cmath>

#include "qsk/vite/nnet/qsk_nnet_io.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

using qsk_nnet::Tokens;

// Fills the configuration in stages: defaults first, then overrides from the settings section,
// then the files those settings name. The order matters because the loading step picks binary or
// text readers by is_bin and raises cache_size to at least 1. The binary readers share a header
// check that fixes the arithmetic kind and a block reader that verifies each block's shape, while
// the text readers walk tokens and yield float values. Both network readers require each layer's
// input to match the projection before it. The loading step ends by deriving the sizes the forward
// pass needs from the loaded layers.
int qsk_lstm_cfg_init(qsk_lstm_cfg *c) {
  *c = qsk_lstm_cfg();
  return 0;
}

int qsk_lstm_cfg_update_local(qsk_lstm_cfg *c, qsk_local_cfg *lc) {
  // Flags are read into f first, so a field keeps its earlier value unless the read reports
  // success.
  int f = 0;
  if (const char *t = qsk_cfg_read_text(lc, "nnet_fn", 0, nullptr)) c->nnet_fn = t;
  if (const char *t = qsk_cfg_read_text(lc, "trans_fn", 0, nullptr)) c->trans_fn = t;
  if (const char *t = qsk_cfg_read_text(lc, "label_count_fn", 0, nullptr)) c->label_count_fn = t;
  if (qsk_cfg_read_flag(lc, "is_bin", 0, &f)) c->is_bin = f;
  qsk_cfg_read_int(lc, "cache_size", 0, &c->cache_size);
  qsk_cfg_read_int(lc, "skip_frame", 0, &c->skip_frame);
  qsk_cfg_read_int(lc, "inner_skip_frame", 0, &c->inner_skip_frame);
  // Only the size of the limit counts: -50 and 50 give the same clipping.
  if (qsk_cfg_read_float(lc, "opt_clipping", 0, &c->opt_clipping)) c->opt_clipping = std::fabs(c->opt_clipping);
  qsk_cfg_read_int(lc, "post_scale", 0, &c->post_scale);
  if (qsk_cfg_read_flag(lc, "use_linear_output", 0, &f)) c->use_linear_output = f;
  if (qsk_cfg_read_flag(lc, "debug_time_detail", 0, &f)) c->debug_time_detail = f;
  // This is only logged; the settings are still accepted and the call can return 0.
  if (c->cache_size != 1 && c->cache_size < c->inner_skip_frame) QSK_LOG("error cfg cache_size and inner_skip_frame\n");
  // Negative moduli would divide by zero in the frame counting.
  if (c->skip_frame < 0 || c->inner_skip_frame < 0 || c->cache_size > 100000) {
    QSK_LOG("lstm skip or cache size out of range\n");
    return -1;
  }
  return 0;
}

// Keeps the three file names and puts everything else back to defaults, including is_bin and
// cache_size, so the settings must be applied again before a reload that depends on them. The copy
// taken first holds the weights too, so memory use rises briefly.
int qsk_lstm_cfg_clean(qsk_lstm_cfg *c) {
  const qsk_lstm_cfg keep = *c;
  qsk_lstm_cfg_init(c);
  c->nnet_fn = keep.nnet_fn;
  c->trans_fn = keep.trans_fn;
  c->label_count_fn = keep.label_count_fn;
  return 0;
}

int qsk_lstm_cfg_bytes(qsk_lstm_cfg *) { return 0; }

namespace {

// Decides which array of a block is filled and what precedes its values: kEight has a scale and a
// shift, kSixteen a shift only (its scale stays 1), the others nothing.
enum BlockKind { kFloat, kQ20, kQ12, kEight, kSixteen };

// A block of the expected shape; its own dimension pair must match.
int ReadBlock(qsk_source *s, BlockKind kind, int rows, int cols, qsk_lstm_block *b) {
  int r = 0, c = 0;
  // The shape is compared before any value is read, so the value count always comes from the
  // caller's expected shape and not from the block itself.
  if (qsk_nnet::ReadI16(s, &r) || qsk_nnet::ReadI16(s, &c) || r != rows || c != cols) return -1;
  b->rows = rows;
  b->cols = cols;
  const int64_t n = int64_t(rows) * cols;
  switch (kind) {
  case kFloat: return qsk_nnet::ReadFloats(s, n, 1, &b->f);
  case kQ20: return qsk_nnet::ReadInts(s, n, &b->i32);
  case kQ12: return qsk_nnet::ReadShorts(s, n, &b->i16);
  case kEight:
  case kSixteen: {
    if (kind == kEight && qsk_nnet::ReadF32(s, &b->scale)) return -1;
    // 30 is the largest shift whose power of two still fits the int32_t multiplier. A shift of 12
    // gives 4096, so with scale 1 a code of 2048 stands for 0.5.
    if (qsk_nnet::ReadI16(s, &b->shift) || b->shift < 0 || b->shift > 30) return -1;
    b->multiplier = int32_t(1) << b->shift;
    return kind == kEight ? qsk_nnet::ReadBytes(s, n, &b->i8) : qsk_nnet::ReadShorts(s, n, &b->i16);
  }
  }
  return -1;
}

// Network kind of a version word, or -1 when the loader does not take it.
int KindOf(const qsk_nnet::Version &v, bool eight_allowed) {
  // For float files the bit count is not looked at.
  if (v.kind == 'F') return QSK_LSTM_FLOAT;
  if (v.kind != 'I') return -1;
  if (v.bits == 32) return QSK_LSTM_Q20;
  if (v.bits == 16) return QSK_LSTM_Q12;
  if (v.bits == 8 && eight_allowed) return QSK_LSTM_I8;
  return -1;
}

// Returns the network kind, or -1 for every failure. Only a -2 from the header reader or an
// unsupported kind is logged; other header failures stay silent. The transform reader passes false
// for eight_allowed, so an 8-bit network needs a transform file of another kind.
int Header(qsk_source *src, const char *magic, bool eight_allowed) {
  qsk_nnet::SetLittleEndian(src);
  qsk_nnet::Version v;
  const int h = qsk_nnet::ReadHeader(src, magic, &v);
  const int kind = h == 0 ? KindOf(v, eight_allowed) : -1;
  if (h == -2 || (h == 0 && kind < 0)) QSK_LOG("invalid transform bin.\n");
  return kind;
}

bool LstmPositive(int a, int b, int c) { return a > 0 && b > 0 && c > 0; }

} // namespace

int qsk_lstm_load_nnet_bin(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_lstm_cfg *>(target);
  const int kind = Header(src, "LSTM_NNET", true);
  if (kind < 0) return -1;
  // For 8-bit files this comes out as kFloat, but the weights, peepholes and output weights below
  // choose their own kinds; only the biases are float.
  const BlockKind plain = kind == QSK_LSTM_Q20 ? kQ20 : (kind == QSK_LSTM_Q12 ? kQ12 : kFloat);
  const bool eight = kind == QSK_LSTM_I8;
  int in = 0, out = 0, nl = 0, skipped = 0;
  float unused = 0;
  if (qsk_nnet::ReadI16(src, &in) || qsk_nnet::ReadI16(src, &out) || qsk_nnet::ReadU8(src, &nl) ||
      qsk_nnet::ReadU8(src, &skipped))
    return -1;
  // Cleared up front so that a second load does not append to the old layers. A failure further on
  // leaves the layers read so far in place, so the configuration is usable only after a return of
  // 0.
  c->layers.clear();
  c->net_kind = kind;
  int prev = 0;
  for (int i = 0; i < nl; ++i) {
    qsk_lstm_layer l;
    // Q12 files carry one extra float before each layer and before the output layer. It has no use
    // here but must be consumed to keep the following reads aligned.
    if (kind == QSK_LSTM_Q12 && qsk_nnet::ReadF32(src, &unused)) return -1;
    if (qsk_nnet::ReadI16(src, &l.in) || qsk_nnet::ReadI16(src, &l.out) || qsk_nnet::ReadI16(src, &l.cell) ||
        !LstmPositive(l.in, l.out, l.cell) || (i > 0 && l.in != prev))
      return -1;
    const int I = l.in, R = l.out, N = l.cell;
    const BlockKind w = eight ? kEight : plain, bias = eight ? kFloat : plain, peep = eight ? kSixteen : plain;
    // The order of these reads is the file order. With I = 40, R = 128 and N = 256, wx is 1024 x
    // 40, wr is 1024 x 128 and wp is 128 x 256.
    if (ReadBlock(src, w, 4 * N, I, &l.wx) || ReadBlock(src, w, 4 * N, R, &l.wr) ||
        ReadBlock(src, bias, 1, 4 * N, &l.bias) || ReadBlock(src, peep, 1, N, &l.pi) ||
        ReadBlock(src, peep, 1, N, &l.pf) || ReadBlock(src, peep, 1, N, &l.po) || ReadBlock(src, w, R, N, &l.wp))
      return -1;
    // Only 8-bit files store this word, and only the value 1 turns the flag on.
    int flag = 0;
    if (eight && qsk_nnet::ReadI16(src, &flag)) return -1;
    l.skip_flag = flag == 1;
    prev = R;
    c->layers.push_back(std::move(l));
  }
  qsk_lstm_out_layer &o = c->out;
  if (kind == QSK_LSTM_Q12 && qsk_nnet::ReadF32(src, &unused)) return -1;
  // The output layer must take the last projection as input; with no LSTM layers any positive size
  // is accepted.
  if (qsk_nnet::ReadI16(src, &o.in) || qsk_nnet::ReadI16(src, &o.out) || o.in <= 0 || o.out <= 0 ||
      (nl > 0 && o.in != prev))
    return -1;
  int sm = 0;
  // Binary files store the bias before the weights, the reverse of the text format.
  if (ReadBlock(src, eight ? kFloat : plain, 1, o.out, &o.b) ||
      ReadBlock(src, eight ? kSixteen : plain, o.out, o.in, &o.w) || qsk_nnet::ReadU8(src, &sm))
    return -1;
  o.softmax = sm & 1;
  return qsk_nnet::ReadTrailer(src, false);
}

namespace {

// A transform block as float values.
int TransBlock(qsk_source *src, int kind, int *dim, std::vector<float> *out) {
  // *dim links the calls: 0 accepts any positive length and stores it, a later call must then
  // match it.
  int rows = 0, d = 0;
  if (qsk_nnet::ReadI16(src, &rows) || qsk_nnet::ReadI16(src, &d) || rows != 1 || d <= 0 || (*dim && d != *dim))
    return -1;
  *dim = d;
  out->clear();
  if (kind == QSK_LSTM_FLOAT) return qsk_nnet::ReadFloats(src, d, 1, out);
  // Q20 to float: 524288 becomes 0.5. Going through double leaves a single rounding, at the final
  // cast.
  if (kind == QSK_LSTM_Q20) {
    std::vector<int32_t> q;
    if (qsk_nnet::ReadInts(src, d, &q)) return -1;
    for (int32_t v : q) out->push_back(static_cast<float>(std::ldexp(static_cast<double>(v), -20)));
    return 0;
  }
  // The Q12 case: 2048 / 4096 = 0.5.
  std::vector<int16_t> q;
  if (qsk_nnet::ReadShorts(src, d, &q)) return -1;
  for (int16_t v : q) out->push_back(static_cast<float>(v) / 4096.0f);
  return 0;
}

} // namespace

int qsk_lstm_load_trans_bin(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_lstm_cfg *>(target);
  const int kind = Header(src, "LSTM_TRANS", false);
  if (kind < 0) return -1;
  int d = 0;
  if (TransBlock(src, kind, &d, &c->shift) || TransBlock(src, kind, &d, &c->scale)) return -1;
  c->trans_kind = kind;
  return qsk_nnet::ReadTrailer(src, false);
}

namespace {

int LstmTextInt(qsk_source *s, int *v) { return qsk_nnet::ReadTextInt(s, v); }

int LstmFail(const Tokens &t) {
  QSK_LOG("error loading: %.*s\n", t.size(), t.data());
  return -1;
}

// Text files fill only the float array; the integer arrays, scale and multiplier keep their
// defaults.
void Take(qsk_lstm_block *b, int rows, int cols, std::vector<float> &&v) {
  b->rows = rows;
  b->cols = cols;
  b->f = std::move(v);
}

int Bracketed(qsk_source *src, Tokens *t, int rows, int cols, qsk_lstm_block *b) {
  std::vector<float> v;
  if (qsk_nnet::ReadBracketed(src, t, int64_t(rows) * cols, &v)) return -1;
  Take(b, rows, cols, std::move(v));
  return 0;
}

int LoadLstmText(qsk_source *src, Tokens *t, int prev, qsk_lstm_layer *l) {
  int R = 0, I = 0, N = 0;
  // The text format gives the output size before the input size.
  if (LstmTextInt(src, &R) || LstmTextInt(src, &I) || qsk_nnet::SkipTokens(src, t, 6)) return LstmFail(*t);
  if (!t->Next(src)) return LstmFail(*t);
  if (!t->Is("<CellDim>")) {
    QSK_LOG("[%.*s] not support.\n", t->size(), t->data());
    return -1;
  }
  // prev is 0 for the first layer, which may then have any input size. The value total is formed
  // in 64 bits and limited before anything is read: N = 1024 with I = R = 512 makes 4718592
  // values.
  if (LstmTextInt(src, &N) || !LstmPositive(R, I, N) || (prev && I != prev) ||
      int64_t(4) * N * (I + R) + int64_t(R) * N > qsk_nnet::kMaxTextValues || qsk_nnet::SkipTokens(src, t, 2))
    return LstmFail(*t);
  l->in = I;
  l->out = R;
  l->cell = N;
  if (Bracketed(src, t, 4 * N, I, &l->wx) || Bracketed(src, t, 4 * N, R, &l->wr) ||
      Bracketed(src, t, 1, 4 * N, &l->bias) || Bracketed(src, t, 1, N, &l->pi) || Bracketed(src, t, 1, N, &l->pf) ||
      Bracketed(src, t, 1, N, &l->po) || Bracketed(src, t, R, N, &l->wp))
    return LstmFail(*t);
  return 0;
}

} // namespace

int qsk_lstm_load_nnet_text(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_lstm_cfg *>(target);
  Tokens t;
  if (!t.Expect(src, "<Nnet>")) return -1;
  c->layers.clear();
  c->net_kind = QSK_LSTM_FLOAT;
  int prev = 0;
  // Takes LSTM layers until the affine output layer appears; any other tag ends the load with an
  // error.
  for (;;) {
    if (!t.Next(src)) return -1;
    if (t.Is("<AffineTransform>")) break;
    if (!t.Is("<LstmProjectedStreamsFast>")) {
      QSK_LOG("[%.*s] not support.\n", t.size(), t.data());
      return -1;
    }
    qsk_lstm_layer l;
    if (LoadLstmText(src, &t, prev, &l)) return -1;
    prev = l.out;
    c->layers.push_back(std::move(l));
  }
  qsk_lstm_out_layer &o = c->out;
  int K = 0, I = 0;
  if (LstmTextInt(src, &K) || LstmTextInt(src, &I) || K <= 0 || I <= 0 || (prev && I != prev) ||
      int64_t(K) * I > qsk_nnet::kMaxTextValues || qsk_nnet::SkipTokens(src, &t, 6) ||
      Bracketed(src, &t, K, I, &o.w) || Bracketed(src, &t, 1, K, &o.b))
    return LstmFail(t);
  if (!t.Next(src)) return LstmFail(t);
  // Any tag other than <Softmax> also passes here and means a linear output; two more tokens are
  // skipped either way.
  o.softmax = t.Is("<Softmax>");
  if (qsk_nnet::SkipTokens(src, &t, 2)) return LstmFail(t);
  if (!t.Expect(src, "</Nnet>")) {
    QSK_LOG("error in loading: %.*s\n", t.size(), t.data());
    return -1;
  }
  o.in = I;
  o.out = K;
  return 0;
}

namespace {

int TransText(qsk_source *src, Tokens *t, const char *tag, int *dim, std::vector<float> *out) {
  return t->Expect(src, tag) ? qsk_nnet::ReadTextTransformVector(src, t, dim, out) : -1;
}

} // namespace

int qsk_lstm_load_trans_text(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_lstm_cfg *>(target);
  Tokens t;
  int d = 0;
  // d is shared, so that the shift and the rescale vectors can be held to one length.
  if (!t.Expect(src, "<Nnet>") || TransText(src, &t, "<AddShift>", &d, &c->shift) ||
      TransText(src, &t, "<Rescale>", &d, &c->scale) || !t.Expect(src, "</Nnet>"))
    return -1;
  c->trans_kind = QSK_LSTM_FLOAT;
  return 0;
}

int qsk_lstm_load_label_count(void *target, qsk_source *src) {
  return qsk_nnet::LoadLabelCounts(src, &static_cast<qsk_lstm_cfg *>(target)->priors);
}

int qsk_lstm_cfg_update2(qsk_lstm_cfg *c, qsk_source_loader *l) {
  if (c->cache_size < 1) c->cache_size = 1;
  if (!c->nnet_fn || !c->trans_fn) {
    QSK_LOG("transf or nnet file or label_count_fn not found. %s, %s\n", c->nnet_fn ? c->nnet_fn : "(null)",
            c->trans_fn ? c->trans_fn : "(null)");
    return -1;
  }
  // A single is_bin governs both files, so the transform and the network must be in the same
  // format.
  const int rc = qsk_nnet::LoadNetFiles(l, c, c->trans_fn, c->is_bin ? qsk_lstm_load_trans_bin : qsk_lstm_load_trans_text,
                                        c->nnet_fn, c->is_bin ? qsk_lstm_load_nnet_bin : qsk_lstm_load_nnet_text,
                                        c->label_count_fn, qsk_lstm_load_label_count);
  if (rc != 0) return rc;
  // Restarted from zero so that reloading a smaller network does not keep the old maxima.
  c->max_cell = c->max_proj = 0;
  for (const qsk_lstm_layer &ly : c->layers) {
    c->max_cell = std::max(c->max_cell, ly.cell);
    c->max_proj = std::max(c->max_proj, ly.out);
  }
  c->classes = c->out.out;
  // Without LSTM layers the frames go straight to the output layer.
  c->input_dim = c->layers.empty() ? c->out.in : c->layers.front().in;
  // Four bytes per value whatever the arithmetic kind.
  c->input_bytes = 4 * c->input_dim;
  // Shapes the forward pass relies on.
  if (static_cast<int>(c->shift.size()) < c->input_dim ||
      (!c->priors.empty() && static_cast<int>(c->priors.size()) != c->classes)) {
    // A transform longer than the input passes and only a shorter one fails; priors must be absent
    // or number exactly one per class.
    QSK_LOG("Cannot load nnet file. %s\n", c->nnet_fn);
    return -1;
  }
  return 0;
}

int qsk_lstm_cfg_update(qsk_lstm_cfg *c) { return qsk_lstm_cfg_update2(c, nullptr); }
