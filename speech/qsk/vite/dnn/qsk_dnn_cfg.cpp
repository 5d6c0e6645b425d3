// Settings of the DNN stage and the choice of its engine.
#include <cmath>
#include <cstring>

#include "qsk/core/qsk_array.h"
#include "qsk/vite/ann/qsk_ann.h"
#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

namespace {

// Reads the DNN stage's settings, picks one engine from the flags, and passes loading, cleaning
// and size queries on to that engine. The calls build on each other: init sets defaults,
// update_local overwrites them from the configuration, and update or update2 then loads the files
// and turns the skip count into a modulus. The choice is worked out afresh from the flags on each
// call, so they must stay unchanged between loading and cleaning. The activation tag lookup and
// the float activations that the engines share are here too.
enum Engine { kNone, kBlas, kCblas, kFlat };

// The order of the tests sets the priority: with use_cblas and use_gpu both set the result is
// kCblas. With no flag set the flat engine is used.
Engine Chosen(const qsk_dnn_cfg *c) {
  if (c->use_blas) return kBlas;
  if (c->use_cblas) return kCblas;
  if (c->use_mkl || c->use_gpu) return kNone;
  return kFlat;
}

} // namespace

int qsk_dnn_cfg_init(qsk_dnn_cfg *c) {
  *c = qsk_dnn_cfg();
  qsk_blas_cfg_init(&c->blas);
  qsk_cblas_cfg_init(&c->cblas);
  qsk_flat_cfg_init(&c->flat);
  return 0;
}

int qsk_dnn_cfg_update_local(qsk_dnn_cfg *c, qsk_local_cfg *lc) {
  int f = 0;
// The field changes only when the read succeeds, so an absent key keeps its default. The value is
// folded to 0 or 1 because a one-bit field would store 2 as 0.
#define QSK_FLAG(key, field) \
  if (qsk_cfg_read_flag(lc, key, 0, &f)) c->field = f ? 1u : 0u
  qsk_cfg_read_int(lc, "skip_frame", 0, &c->skip_frame);
  QSK_FLAG("use_custom_win", use_custom_win);
  // Only the keys of the selected window form are read; the fields of the other form keep the
  // values they had.
  if (c->use_custom_win) {
    qsk_cfg_read_int(lc, "left_win", 0, &c->left_win);
    qsk_cfg_read_int(lc, "right_win", 0, &c->right_win);
  } else {
    qsk_cfg_read_int(lc, "win", 0, &c->win);
  }
  qsk_cfg_read_int(lc, "min_flush_frame", 0, &c->min_flush_frame);
  qsk_cfg_read_int(lc, "sil_init_count", 0, &c->sil_init_count);
  qsk_cfg_read_int(lc, "speech_init_count", 0, &c->speech_init_count);
  qsk_cfg_read_float(lc, "sil_thresh", 0, &c->sil_thresh);
  qsk_cfg_read_float(lc, "speech_thresh", 0, &c->speech_thresh);
  QSK_FLAG("use_blas", use_blas);
  QSK_FLAG("use_cblas", use_cblas);
  QSK_FLAG("use_mkl", use_mkl);
  QSK_FLAG("use_gpu", use_gpu);
  QSK_FLAG("use_opencl", use_opencl);
  QSK_FLAG("use_cls", use_cls);
  QSK_FLAG("use_linear_output", use_linear_output);
  QSK_FLAG("attach_htk_log", attach_htk_log);
  QSK_FLAG("use_lazy_out", use_lazy_out);
  QSK_FLAG("use_expand_vector", use_expand_vector);
  QSK_FLAG("use_ivector", use_ivector);
#undef QSK_FLAG
  qsk_cfg_read_int(lc, "padding_frame", 0, &c->padding_frame);
  // Window sizes and counts index arrays: keep them in a sane range.
  if (c->win < 0 || c->left_win < 0 || c->right_win < 0 || c->win > 1000 || c->left_win > 1000 ||
      c->right_win > 1000 || c->padding_frame < 0 || c->padding_frame > 100000 || c->skip_frame < 0 ||
      c->skip_frame > 1000) {
    QSK_LOG("dnn window, padding or skip out of range\n");
    return -1;
  }
  // The range check has to come first, since a negative padding_frame would turn into a huge size
  // here. A shorter expand_array leaves zeros at the end and a longer one is cut: padding_frame 4
  // with two values gives those two, then 0, 0.
  c->expand_init.assign(static_cast<size_t>(c->padding_frame), 0.0f);
  if (qsk_array *a = qsk_local_cfg_find_float_array(lc, "expand_array", 12)) {
    for (unsigned i = 0; i < a->used && i < c->expand_init.size(); ++i)
      c->expand_init[i] = *static_cast<float *>(qsk_array_get(a, i));
  }
  const Engine e = Chosen(c);
  // Without a sub-section of that name the engine reads its keys straight from the dnn section.
  auto section = [&](const char *name) {
    qsk_local_cfg *sub = qsk_local_cfg_find_lc(lc, name, static_cast<int>(std::strlen(name)));
    return sub ? sub : lc;
  };
  if (e == kBlas) return qsk_blas_cfg_update_local(&c->blas, section("blas"));
  if (e == kCblas) return qsk_cblas_cfg_update_local(&c->cblas, section("cblas"));
  if (e == kFlat) return qsk_flat_cfg_update_local(&c->flat, section("flat"));
  return 0;
}

int qsk_dnn_cfg_update2(qsk_dnn_cfg *c, qsk_source_loader *l) {
  // Covers a padding_frame set without update_local; values already present are kept and new
  // places become zero.
  if (static_cast<int>(c->expand_init.size()) != c->padding_frame)
    c->expand_init.resize(static_cast<size_t>(c->padding_frame), 0.0f);
  int rc = 0;
  switch (Chosen(c)) {
    case kBlas:
      rc = l ? qsk_blas_cfg_update2(&c->blas, l) : qsk_blas_cfg_update(&c->blas);
      c->out_cols = qsk_blas_cfg_out_cols(&c->blas);
      break;
    case kCblas:
      rc = l ? qsk_cblas_cfg_update2(&c->cblas, l) : qsk_cblas_cfg_update(&c->cblas);
      c->out_cols = qsk_cblas_cfg_out_cols(&c->cblas);
      break;
    case kFlat:
      rc = l ? qsk_flat_cfg_update2(&c->flat, l) : qsk_flat_cfg_update(&c->flat);
      c->out_cols = qsk_flat_cfg_out_cols(&c->flat);
      break;
    case kNone:
      break;
  }
  if (rc != 0) return rc;
  // Turns the number of skipped frames into a modulus: 2 becomes 3, and a min_flush_frame of 10
  // becomes 30, so that it counts skipped frames as well. The change is made in place, so loading
  // belongs once after each reading of the settings.
  if (c->skip_frame > 0) {
    c->skip_frame += 1;
    c->min_flush_frame *= c->skip_frame;
  }
  return 0;
}

int qsk_dnn_cfg_update(qsk_dnn_cfg *c) { return qsk_dnn_cfg_update2(c, nullptr); }

int qsk_dnn_cfg_clean(qsk_dnn_cfg *c) {
  switch (Chosen(c)) {
    case kBlas: qsk_blas_cfg_clean(&c->blas); break;
    case kCblas: qsk_cblas_cfg_clean(&c->cblas); break;
    case kFlat: qsk_flat_cfg_clean(&c->flat); break;
    case kNone: break;
  }
  c->expand_init.clear();
  // clear() alone keeps the capacity; this asks for the memory to be released.
  c->expand_init.shrink_to_fit();
  return 0;
}

int qsk_dnn_cfg_bytes(const qsk_dnn_cfg *c) {
  switch (Chosen(c)) {
    case kBlas: return qsk_blas_cfg_bytes(&c->blas);
    case kCblas: return qsk_cblas_cfg_bytes(&c->cblas);
    // The flat engine also reports 0 here, so 0 does not mean that no engine is chosen.
    default: return 0;
  }
}

int qsk_dnn_cfg_in_size(const qsk_dnn_cfg *c) {
  switch (Chosen(c)) {
    case kBlas: return qsk_blas_cfg_in_rows(&c->blas);
    case kCblas: return qsk_cblas_cfg_in_cols(&c->cblas);
    case kFlat: return qsk_flat_cfg_in_cols(&c->flat);
    case kNone: break;
  }
  return 0;
}

int qsk_dnn_post_type_of(const char *tag, size_t len) {
  static const char *const kTags[] = {"<sigmoid>", "<softmax>", "<relu>", "<linear>"};
  // The index is the returned kind, so the tags must stay in the order of qsk_dnn_post_type:
  // "<relu>" gives 2. Lengths are compared first, so tag needs no terminating zero.
  for (int k = 0; k < 4; ++k)
    if (std::strlen(kTags[k]) == len && std::memcmp(kTags[k], tag, len) == 0) return k;
  return -1;
}

void qsk_dnn_float_activation(float *row, int n, int kind, int linear_output) {
  switch (kind) {
    case QSK_DNN_SIGMOID: qsk_ann_sigmoid(row, n); break;
    case QSK_DNN_RELU: qsk_ann_relu(row, n); break;
    case QSK_DNN_LINEAR: break;
    case QSK_DNN_SOFTMAX:
      // With linear_output the row keeps its raw sums. Otherwise two equal inputs become 0.5 each
      // and then about -0.693.
      if (!linear_output) {
        qsk_ann_softmax(row, n);
        qsk_dnn_log(row, n);
      }
      break;
    default: QSK_LOG("layer->type not in list. %d\n", kind); break;
  }
}

void qsk_dnn_log(float *values, int n) {
  // A probability that has underflowed to 0 becomes minus infinity.
  for (int i = 0; i < n; ++i) values[i] = static_cast<float>(std::log(static_cast<double>(values[i])));
}
