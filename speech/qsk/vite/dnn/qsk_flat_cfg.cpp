// Flat engine: settings, network and transform files, quantisation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/vite/dnn/qsk_dnn_text.h"
#include "qsk/vite/nnet/qsk_nnet_io.h"
#include "qsk/vite/math/qsk_mati.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

using qsk_dnn_text::Reader;

// Collects the flat engine's settings, loads a network as float layers or ready-made fixed-point
// codes, and loads the input transform that goes with it. qsk_flat_cfg_update_local has to run
// before qsk_flat_cfg_update2, because file names, flags and code width decide how the files are
// parsed. Both network loaders build one layer at a time and append it through Chain, which checks
// that widths match; a layer that fails empties the list. Float weights are held input-major,
// while fixed codes may be flipped to output-major, and out_major records which index formula
// applies.
int32_t qsk_dnn_fix_layer::weight(int k, int o, int in, int out) const {
  const size_t at = out_major ? static_cast<size_t>(o) * in + k : static_cast<size_t>(k) * out + o;
  switch (data_type) {
    case 0: return w8[at];
    case 1: return w16[at];
    default: return w32[at];
  }
}

int qsk_flat_cfg_init(qsk_flat_cfg *c) {
  *c = qsk_flat_cfg();
  return 0;
}

// Drops the loaded network and transform but leaves the settings and file names, so
// qsk_flat_cfg_update2 can load again afterwards.
int qsk_flat_cfg_clean(qsk_flat_cfg *c) {
  c->layers.clear();
  c->layers.shrink_to_fit();
  c->trans_bias.clear();
  c->trans_window.clear();
  return 0;
}

int qsk_flat_cfg_update_local(qsk_flat_cfg *c, qsk_local_cfg *lc) {
  int f = 0;
  // The null default means a missing key leaves the current name in place.
  if (const char *t = qsk_cfg_read_text(lc, "net_fn", 0, nullptr)) c->net_fn = t;
  if (const char *t = qsk_cfg_read_text(lc, "trans_fn", 0, nullptr)) c->trans_fn = t;
  qsk_cfg_read_int(lc, "cache_size", 0, &c->cache_size);
  qsk_cfg_read_int(lc, "nx", 0, &c->nx);
  qsk_cfg_read_float(lc, "max_w", 0, &c->max_w);
  qsk_cfg_read_float(lc, "max_b", 0, &c->max_b);
  qsk_cfg_read_float(lc, "min_avg_scale", 0, &c->min_avg_scale);
  qsk_cfg_read_int(lc, "data_type", 0, &c->data_type);
// A field changes only when the reader reports the key as present, so an absent flag keeps its
// earlier value. All uses share the scratch variable f.
#define QSK_FLAG(key, field) \
  if (qsk_cfg_read_flag(lc, key, 0, &f)) c->field = f
  QSK_FLAG("is_bin", is_bin);
  QSK_FLAG("use_fix_float", use_fix_float);
  QSK_FLAG("use_fix_res", use_fix_res);
  QSK_FLAG("use_part", use_part);
  QSK_FLAG("use_lazy_out", use_lazy_out);
  QSK_FLAG("use_transpose", use_transpose);
  QSK_FLAG("use_fix_trans_matrix", use_fix_trans_matrix);
  QSK_FLAG("use_layer0_fix_float", use_layer0_fix_float);
#undef QSK_FLAG
  return 0;
}

namespace {

// Turns a row-major rows x cols matrix into cols x rows: with 2 rows and 3 columns, 1 2 3 4 5 6
// becomes 1 4 2 5 3 6. The input must hold exactly rows x cols values.
template <typename T>
std::vector<T> Transposed(const std::vector<T> &m, int rows, int cols) {
  std::vector<T> t(m.size());
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < cols; ++k) t[static_cast<size_t>(k) * rows + r] = m[static_cast<size_t>(r) * cols + k];
  return t;
}

// Codes of round-half-away(w x s) in the fix layer's width.
template <typename T>
void Quantise(const std::vector<float> &w, float s, std::vector<T> *out) {
  out->resize(w.size());
  for (size_t i = 0; i < w.size(); ++i) (*out)[i] = static_cast<T>(qsk_quantise(w[i], s));
}

// Output-major storage of the fixed weights (read by dot products).
bool OutMajor(const qsk_flat_cfg *c, const qsk_dnn_layer *l, bool from_file) {
  // A lazily evaluated softmax needs one output at a time, and this order puts that output's
  // weights side by side.
  if (!from_file && c->use_lazy_out && l->kind == QSK_DNN_SOFTMAX) return true;
  if (from_file && c->use_lazy_out && l->kind == QSK_DNN_SOFTMAX) return false;
  // 8-bit codes stay input-major here because qsk_flat_fix_product hands them to the matrix
  // routines as an in x out matrix.
  return c->use_fix_trans_matrix && l->fix.data_type != 0;
}

// Call it once per layer, after in and out are set: it takes the codes as input-major without
// looking at out_major.
void ToOutMajor(qsk_dnn_layer *l) {
  qsk_dnn_fix_layer &f = l->fix;
  if (f.data_type == 0) f.w8 = Transposed(f.w8, l->in, l->out);
  else if (f.data_type == 1) f.w16 = Transposed(f.w16, l->in, l->out);
  else f.w32 = Transposed(f.w32, l->in, l->out);
  f.out_major = true;
}

int ReadTag(Reader *r, int *kind) {
  if (!r->Token()) return -1;
  *kind = qsk_dnn_post_type_of(r->tok.data(), static_cast<size_t>(r->tok.size()));
  if (*kind < 0) {
    QSK_LOG("[%.*s] not support\n", r->tok.size(), r->tok.data());
    return -1;
  }
  return 0;
}

// A float layer after its "<biasedlinearity>" tag.
int LoadFloatLayer(const qsk_flat_cfg *c, Reader *r, qsk_dnn_layer *l) {
  int A = 0, B = 0, x = 0;
  // The product is taken in 64 bits before anything is read: 65536 x 65536 would wrap to 0 in 32
  // bits and pass the limit.
  if (!r->Int(&A) || !r->Int(&B) || A <= 0 || B <= 0 || int64_t(A) * B > qsk_nnet::kMaxTextValues) return -1;
  // x only takes numbers that have to be read past to reach the next field; their values are not
  // used.
  if (!r->Token() || !r->Int(&x) || !r->Int(&x)) return -1;
  std::vector<float> m;
  if (!r->Floats(int64_t(A) * B, &m)) {
    QSK_LOG("read window failed\n");
    return -1;
  }
  if (!r->Token()) return -1;
  if (!r->tok.Is("v")) {
    QSK_LOG("invalid [%.*s] must v\n", r->tok.size(), r->tok.data());
    return -1;
  }
  if (!r->Int(&x)) return -1;
  // The file gives an A x B matrix. With use_transpose its rows are outputs, so "3 5" means 5
  // inputs and 3 outputs; otherwise 3 inputs and 5 outputs. The bias length follows from this, so
  // it is settled before the bias is read.
  const int outs = c->use_transpose ? A : B;
  const int ins = c->use_transpose ? B : A;
  if (!r->Floats(outs, &l->bias)) {
    QSK_LOG("read bias failed\n");
    return -1;
  }
  if (ReadTag(r, &l->kind) != 0 || !r->Int(&x) || !r->Int(&x)) return -1;
  l->in = ins;
  l->out = outs;
  l->has_bias = true;
  l->w = c->use_transpose ? Transposed(m, A, B) : std::move(m);
  return 0;
}

// Moves the layer into the list only if its input width equals the previous output width. On a
// mismatch the list keeps its earlier layers and the caller clears it.
bool Chain(std::vector<qsk_dnn_layer> *layers, qsk_dnn_layer &&l) {
  if (!layers->empty() && layers->back().out != l.in) {
    QSK_LOG("layer input %d does not follow output %d\n", l.in, layers->back().out);
    return false;
  }
  l.index = static_cast<int>(layers->size());
  layers->push_back(std::move(l));
  return true;
}

} // namespace

bool qsk_dnn_fix_layer_new(const qsk_flat_cfg *c, qsk_dnn_layer *l, int data_type, float max_w, float max_b) {
  float hi = 0.0f, lo = 0.0f;
  for (float w : l->w) {
    hi = std::max(hi, w);
    lo = std::min(lo, w);
  }
  // hi and lo both start at 0, so this is the largest magnitude and cannot be negative. With
  // weights from -0.5 to 0.25 and max_w 64, the scale is 128 and the codes run from -64 to 32.
  const float m = std::max(hi, std::fabs(lo));
  qsk_dnn_fix_layer &f = l->fix;
  f.data_type = data_type;
  // All-zero weights keep their zero codes at a finite scale.
  f.scale = m > 0.0f ? max_w / m : max_w;
  if (data_type == 0) Quantise(l->w, f.scale, &f.w8);
  else if (data_type == 1) Quantise(l->w, f.scale, &f.w16);
  else Quantise(l->w, f.scale, &f.w32);
  f.out_major = false;
  if (OutMajor(c, l, false)) ToOutMajor(l);
  f.has_bias = l->has_bias;
  f.bias.resize(l->bias.size());
  for (size_t o = 0; o < l->bias.size(); ++o) {
    // Input codes carry scale max_b and weight codes f.scale, so their products carry both. The
    // bias needs the same combined scale to be added directly: 0.5 at scale 128 and max_b 256
    // becomes 16384.
    const float p = (l->bias[o] * f.scale) * max_b;
    f.bias[o] = qsk_float_to_i32(qsk_round_half_away(static_cast<double>(p)));
  }
  l->is_fix = 1;
  return true;
}

int qsk_flat_cfg_load_net(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_flat_cfg *>(target);
  Reader r(src, c->is_bin);
  c->layers.clear();
  // Reading stops at the first token that is not a layer tag or at the end of input; the load
  // succeeds if at least one layer came before it.
  while (r.Token() && r.tok.Is("<biasedlinearity>")) {
    qsk_dnn_layer l;
    if (LoadFloatLayer(c, &r, &l) != 0) {
      c->layers.clear();
      return -1;
    }
    // The list is still empty while the first layer is handled, so that layer stays float.
    // Conversion comes before Chain because Chain moves the layer away.
    if (c->use_fix_float && !c->layers.empty()) qsk_dnn_fix_layer_new(c, &l, c->data_type, c->max_w, c->max_b);
    if (!Chain(&c->layers, std::move(l))) {
      c->layers.clear();
      return -1;
    }
  }
  return c->layers.empty() ? -1 : 0;
}

namespace {

int ReadFixTag(qsk_source *src, int *kind) {
  int n = 0;
  // The limit of 256 fits the zeroed 257-byte buffer and leaves a closing zero.
  if (qsk_nnet::ReadI32(src, &n) || n < 0 || n > 256) return -1;
  char tag[257] = {0};
  if (qsk_source_fill(src, tag, n) != 0) return -1;
  *kind = qsk_dnn_post_type_of(tag, static_cast<size_t>(n));
  if (*kind < 0) {
    QSK_LOG("[%.*s] not support\n", n, tag);
    return -1;
  }
  return 0;
}

int ReadDims(qsk_source *src, int *I, int *O) {
  if (qsk_nnet::ReadI32(src, I) || qsk_nnet::ReadI32(src, O)) return -1;
  if (*I <= 0 || *O <= 0 || int64_t(*I) * *O > (int64_t(1) << 28)) return -1;
  return 0;
}

int ReadFloatFixLayer(qsk_source *src, qsk_dnn_layer *l) {
  int I = 0, O = 0, hb = 0;
  if (ReadDims(src, &I, &O)) return -1;
  if (qsk_nnet::ReadFloats(src, int64_t(I) * O, 1, &l->w)) {
    QSK_LOG("read window failed\n");
    return -1;
  }
  if (qsk_nnet::ReadU8(src, &hb)) return -1;
  l->has_bias = hb != 0;
  if (l->has_bias && qsk_nnet::ReadFloats(src, O, 1, &l->bias)) {
    QSK_LOG("read bias failed\n");
    return -1;
  }
  l->in = I;
  l->out = O;
  return ReadFixTag(src, &l->kind);
}

// The stream holds scale, sizes, codes, a bias flag, optional bias codes and the activation tag.
// It does not state the code width, so the configured data_type has to match the file.
int ReadFixLayer(const qsk_flat_cfg *c, qsk_source *src, qsk_dnn_layer *l) {
  int I = 0, O = 0, hb = 0;
  qsk_dnn_fix_layer &f = l->fix;
  if (qsk_nnet::ReadF32(src, &f.scale) || ReadDims(src, &I, &O)) return -1;
  // Written as a negated comparison so that NaN is refused along with zero and negatives;
  // FixLayerOut later divides by this scale.
  if (!(f.scale > 0.0f) || !std::isfinite(f.scale)) return -1;
  f.data_type = c->data_type;
  const int64_t n = int64_t(I) * O;
  int rc = c->data_type == 0 ? qsk_nnet::ReadBytes(src, n, &f.w8)
           : c->data_type == 1 ? qsk_nnet::ReadShorts(src, n, &f.w16)
                               : qsk_nnet::ReadInts(src, n, &f.w32);
  if (rc) return -1;
  if (qsk_nnet::ReadU8(src, &hb)) return -1;
  f.has_bias = l->has_bias = hb != 0;
  // These are finished 32-bit codes, added to the products unchanged, so they must already be at
  // f.scale x max_b.
  if (f.has_bias && qsk_nnet::ReadInts(src, O, &f.bias)) {
    QSK_LOG("read bias failed\n");
    return -1;
  }
  l->in = I;
  l->out = O;
  l->is_fix = 1;
  if (ReadFixTag(src, &l->kind)) return -1;
  // Comes last because the choice looks at the layer kind and the flip needs both widths.
  if (OutMajor(c, l, true)) ToOutMajor(l);
  return 0;
}

} // namespace

int qsk_flat_cfg_load_fix_net(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_flat_cfg *>(target);
  if (c->data_type < 0 || c->data_type > 2) return -1;
  qsk_nnet::SetLittleEndian(src);
  int L = 0;
  if (qsk_nnet::ReadI32(src, &L) || L <= 0 || L > 4096) return -1;
  c->layers.clear();
  for (int i = 0; i < L; ++i) {
    qsk_dnn_layer l;
    // Layer 0 is stored as floats unless use_layer0_fix_float is set; later layers are stored as
    // codes.
    const bool fixed = i > 0 || c->use_layer0_fix_float;
    if ((fixed ? ReadFixLayer(c, src, &l) : ReadFloatFixLayer(src, &l)) != 0 || !Chain(&c->layers, std::move(l))) {
      c->layers.clear();
      return -1;
    }
  }
  return 0;
}

int qsk_flat_cfg_load_trans(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_flat_cfg *>(target);
  Reader r(src, c->is_bin);
  if (qsk_dnn_text::ReadTransVector(&r, "<bias>", true, "bias format error.", &c->trans_bias) != 0 ||
      qsk_dnn_text::ReadTransVector(&r, "<window>", true, "window format error.", &c->trans_window) != 0) {
    // Both vectors are cleared together, so a failed load never leaves half a transform.
    c->trans_bias.clear();
    c->trans_window.clear();
    return -1;
  }
  return 0;
}

int qsk_flat_cfg_update2(qsk_flat_cfg *c, qsk_source_loader *l) {
  if (!c->net_fn || !c->trans_fn) return -1;
  if (c->cache_size < 1) c->cache_size = 1;
  auto load = [&](qsk_source_load_f fn, const char *name) { return qsk_nnet::Load(l, c, fn, name); };
  int rc = load(c->use_fix_res ? qsk_flat_cfg_load_fix_net : qsk_flat_cfg_load_net, c->net_fn);
  if (rc != 0) return rc;
  if ((rc = load(qsk_flat_cfg_load_trans, c->trans_fn)) != 0) return rc;
  const int in = qsk_flat_cfg_in_cols(c);
  // The input width is known only once the network is loaded. Longer transform vectors are
  // accepted; a shorter one drops the network as well.
  if (static_cast<int>(c->trans_bias.size()) < in || static_cast<int>(c->trans_window.size()) < in) {
    QSK_LOG("transform of %d values for %d inputs\n", static_cast<int>(c->trans_bias.size()), in);
    qsk_flat_cfg_clean(c);
    return -1;
  }
  return 0;
}

int qsk_flat_cfg_update(qsk_flat_cfg *c) { return qsk_flat_cfg_update2(c, nullptr); }

// Returns 0 while no network is loaded, since front() on an empty list is undefined.
int qsk_flat_cfg_in_cols(const qsk_flat_cfg *c) { return c->layers.empty() ? 0 : c->layers.front().in; }
int qsk_flat_cfg_out_cols(const qsk_flat_cfg *c) { return c->layers.empty() ? 0 : c->layers.back().out; }
