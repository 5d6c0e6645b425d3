// DNN stage: context windows, input rows, hand-back to the front end.
#include "qsk/vite/dnn/qsk_dnn.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "qsk/vite/nnet/qsk_nnet_io.h"

namespace {

// Turns a stream of feature frames into context windows, passes each window to the configured
// engine and returns the frames with their outputs to the front end. qsk_dnn_feed keeps recent
// frames in a ring and centres a frame once its right context has arrived; qsk_dnn_flush centres
// the remaining ones by repeating edge frames. The engines build their rows through
// qsk_dnn_build_row and hand results back through the batch functions at the end. Frames are
// shared by use counts: the ring, a batch and the kept frame each hold their own use and must give
// it back.
int LeftWin(const qsk_dnn_cfg *c) { return c->use_custom_win ? c->left_win : c->win; }
int RightWin(const qsk_dnn_cfg *c) { return c->use_custom_win ? c->right_win : c->win; }

void Process(qsk_dnn *dnn, qsk_feature *centre) {
  dnn->current = centre;
  qsk_feature **w = dnn->window.data();
  if (dnn->blas) qsk_blas_process_layer(dnn->blas, w, dnn->nslot, centre);
  else if (dnn->cblas) qsk_cblas_process_layer(dnn->cblas, w, dnn->nslot, centre);
  else if (dnn->flat) qsk_flat_process_layer(dnn->flat, w, dnn->nslot, centre);
}

// Frames of the lazy fixed-point output carry the last hidden layer's codes.
int OutputSize(const qsk_dnn *dnn) {
  // The codes of the layer before the last may need more room than the final output. With 200
  // outputs after a hidden layer of 512, frames get 512 elements.
  const int n = dnn->cfg->out_cols;
  const auto &layers = dnn->cfg->flat.layers;
  if (dnn->flat && dnn->cfg->use_lazy_out && layers.size() > 1) return std::max(n, layers[layers.size() - 2].out);
  return n;
}

} // namespace

qsk_dnn *qsk_dnn_new2(qsk_dnn_cfg *cfg, qsk_parm *parm, int dim) {
  const int nslot = LeftWin(cfg) + RightWin(cfg) + 1;
  const int in_size = qsk_dnn_cfg_in_size(cfg);
  // Windows of 5 on both sides with 24 values per frame and 10 padding values give 11 x 24 + 10 =
  // 274, which must equal the network input. Only the float engine with an ivector accepts a
  // shorter row, since the ivector fills the end.
  int row = nslot * dim + cfg->padding_frame;
  if (in_size > 0 && !(row == in_size || (cfg->use_blas && cfg->use_ivector && row < in_size))) {
    QSK_LOG("dnn input row %d does not match the network input %d\n", row, in_size);
    return nullptr;
  }
  auto *dnn = new (std::nothrow) qsk_dnn();
  if (!dnn) return nullptr;
  dnn->cfg = cfg;
  dnn->parm = parm;
  dnn->nslot = nslot;
  dnn->dim = dim;
  dnn->numchans = parm ? parm->cfg->fbank_num_chans : 0;
  dnn->ring = qsk_robin_new(nslot);
  dnn->window.assign(static_cast<size_t>(nslot), nullptr);
  // The averages and counts are copied from the configuration because UpdateExpand changes them as
  // frames pass; qsk_dnn_reset restores them.
  dnn->expand = cfg->expand_init;
  dnn->sil_count = cfg->sil_init_count;
  dnn->speech_count = cfg->speech_init_count;
  bool ok = dnn->ring != nullptr;
  if (ok && in_size > 0) {
    if (cfg->use_blas) ok = (dnn->blas = qsk_blas_new(&cfg->blas, dnn)) != nullptr;
    else if (cfg->use_cblas) ok = (dnn->cblas = qsk_cblas_new(&cfg->cblas, dnn)) != nullptr;
    else if (!cfg->use_mkl && !cfg->use_gpu) ok = (dnn->flat = qsk_flat_new(&cfg->flat, dnn)) != nullptr;
  }
  if (!ok) {
    qsk_dnn_delete(dnn);
    return nullptr;
  }
  return dnn;
}

// parm must not be null here, as the frame width is taken from it, whereas qsk_dnn_new2 accepts
// null.
qsk_dnn *qsk_dnn_new(qsk_dnn_cfg *cfg, qsk_parm *parm) { return qsk_dnn_new2(cfg, parm, parm->cfg->vec_size); }

void qsk_dnn_delete(qsk_dnn *dnn) {
  if (!dnn) return;
  qsk_blas_delete(dnn->blas);
  qsk_cblas_delete(dnn->cblas);
  qsk_flat_delete(dnn->flat);
  if (dnn->ring) qsk_robin_delete(dnn->ring);
  delete dnn;
}

void qsk_dnn_reset(qsk_dnn *dnn) {
  dnn->expand = dnn->cfg->expand_init;
  dnn->sil_count = dnn->cfg->sil_init_count;
  dnn->speech_count = dnn->cfg->speech_init_count;
  dnn->current = nullptr;
  // Frames still in the window give their use back so they can return to
  // the pool.
  while (dnn->ring->used > 0) qsk_parm_reuse_feature(dnn->parm, static_cast<qsk_feature *>(qsk_robin_pop(dnn->ring)));
  dnn->uncentred = 0;
  if (dnn->blas) qsk_blas_reset(dnn->blas);
  else if (dnn->cblas) qsk_cblas_reset(dnn->cblas);
  else if (dnn->flat) qsk_flat_reset(dnn->flat);
  dnn->ivector = nullptr;
}

void qsk_dnn_feed(qsk_dnn *dnn, qsk_feature *f) {
  if (!qsk_nnet::EnsureNetOutput(f, OutputSize(dnn))) {
    QSK_LOG("out of memory.\n");
    return;
  }
  // This use belongs to the ring and is given back when the frame is popped.
  ++f->used;
  qsk_robin *ring = dnn->ring;
  qsk_robin_push(ring, f);
  ++dnn->uncentred;
  const int used = ring->used;
  const int R = RightWin(dnn->cfg), L = LeftWin(dnn->cfg);
  // The oldest uncentred frame still lacks right context, so nothing can be computed yet.
  if (used <= R) return;
  // At the start of a stream the missing left context is filled with the first frame. With two
  // frames on each side, the third frame gives the window f1 f1 f1 f2 f3, centred on f1.
  const int pad = dnn->nslot - used;
  int k = 0;
  for (; k < pad; ++k) dnn->window[k] = static_cast<qsk_feature *>(qsk_robin_at(ring, 0));
  for (int i = 0; i < used; ++i) dnn->window[k++] = static_cast<qsk_feature *>(qsk_robin_at(ring, i));
  --dnn->uncentred;
  Process(dnn, dnn->window[L]);
  // A full ring gives up its oldest frame, which no later window needs, and so has room for the
  // next push.
  if (used == dnn->nslot) qsk_parm_reuse_feature(dnn->parm, static_cast<qsk_feature *>(qsk_robin_pop(ring)));
}

void qsk_dnn_flush(qsk_dnn *dnn) {
  qsk_robin *ring = dnn->ring;
  const int L = LeftWin(dnn->cfg);
  // Frames not yet centred are the newest ones; positions outside the
  // stream repeat its first or last frame. While the ring is not full its
  // oldest frame is the stream's first.
  while (dnn->uncentred > 0) {
    const int used = ring->used;
    // Index of the oldest uncentred frame. With two frames on each side and a ring of f3 to f6,
    // two are uncentred, so c = 2 selects f5 and the clamped window is f3 f4 f5 f6 f6.
    const int c = used - dnn->uncentred;
    for (int p = 0; p < dnn->nslot; ++p) {
      int j = c + p - L;
      j = j < 0 ? 0 : (j >= used ? used - 1 : j);
      dnn->window[p] = static_cast<qsk_feature *>(qsk_robin_at(ring, j));
    }
    --dnn->uncentred;
    Process(dnn, dnn->window[L]);
    if (used == dnn->nslot) qsk_parm_reuse_feature(dnn->parm, static_cast<qsk_feature *>(qsk_robin_pop(ring)));
  }
  // The engine is flushed only after the loop, which still adds frames to its batch. The
  // part-filled batch runs first, and then the kept frame is released.
  if (dnn->blas) {
    qsk_blas_flush_layer(dnn->blas);
    qsk_blas_flush_end(dnn->blas);
  } else if (dnn->cblas) {
    qsk_cblas_flush_layer(dnn->cblas);
    qsk_cblas_flush_end(dnn->cblas);
  } else if (dnn->flat) {
    qsk_flat_flush(dnn->flat);
    qsk_flat_flush_end(dnn->flat);
  }
  while (ring->used > 0) qsk_parm_reuse_feature(dnn->parm, static_cast<qsk_feature *>(qsk_robin_pop(ring)));
}

void qsk_dnn_flush_layer(qsk_dnn *) {}

// Only the pointer is stored, so the vector must stay valid until it is replaced or qsk_dnn_reset
// clears it.
void qsk_dnn_set_ivector(qsk_dnn *dnn, const float *v) { dnn->ivector = v; }

void qsk_dnn_feed_hook(void *ud, qsk_feature *f) { qsk_dnn_feed(static_cast<qsk_dnn *>(ud), f); }

void qsk_dnn_build_row(qsk_dnn *dnn, qsk_feature **window, int n, float *row, int row_width, int with_ivector) {
  const int d = dnn->dim;
  // Values are grouped by coefficient, not by frame. With n = 3, row[0] to row[2] hold coefficient
  // 0 of the three frames and row[3] to row[5] hold coefficient 1. Element 0 of a feature vector
  // is not a value, hence the + 1.
  for (int i = 0; i < n; ++i) {
    const float *v = window[i]->v + 1;
    for (int k = 0; k < d; ++k) row[k * n + i] = v[k];
  }
  const int pad = static_cast<int>(dnn->expand.size());
  for (int k = 0; k < pad; ++k) row[n * d + k] = dnn->expand[k];
  if (with_ivector && dnn->ivector) {
    // The ivector is aligned to the end of the row: 4 values in a row of 10 go to row[6] to
    // row[9].
    const int m = std::min(qsk_vector_len(dnn->ivector), row_width);
    for (int k = 0; k < m; ++k) row[row_width - m + k] = dnn->ivector[k + 1];
  }
}

namespace {

// Keeps running band averages, silence in the first half of expand and speech in the second, so
// expand needs at least 2 x half elements. The frame's class comes from comparing rv[1] with
// rv[2]; a tie or a winner not above its threshold changes nothing.
void UpdateExpand(qsk_dnn *dnn, qsk_feature *f) {
  const qsk_dnn_cfg *c = dnn->cfg;
  const int half = c->padding_frame / 2;
  if (half <= 0 || !f->rv || qsk_vector_len(f->rv) < 2) return;
  // Channels left over by the division are ignored: 24 channels in 5 bands use 4 per band and
  // leave 4 out.
  const int per = dnn->numchans / half;
  if (per <= 0 || half * per > qsk_vector_len(f->v)) return;
  const float o1 = f->rv[1], o2 = f->rv[2];
  int base, count;
  if (o1 > o2 && o1 > c->sil_thresh) {
    base = 0;
    count = ++dnn->sil_count;
  } else if (o1 < o2 && o2 > c->speech_thresh) {
    base = half;
    count = ++dnn->speech_count;
  } else {
    return;
  }
  for (int b = 0; b < half; ++b) {
    float m = 0.0f;
    for (int k = 0; k < per; ++k) m += f->v[1 + b * per + k];
    m /= static_cast<float>(per);
    float &e = dnn->expand[static_cast<size_t>(base + b)];
    // Incremental mean in which count already includes this frame. With e = 2, count = 4 and m =
    // 6, the new value is (6 + 3 x 2) / 4 = 3.
    e = (m + static_cast<float>(count - 1) * e) / static_cast<float>(count);
  }
}

} // namespace

// Rows are built before their frames are raised, so an update of expand here affects only rows
// built afterwards. The optional conversion expects values no greater than zero: -2 becomes 2.
void qsk_dnn_raise_feature(qsk_dnn *dnn, qsk_feature *f) {
  if (dnn->cfg->attach_htk_log && f->net_v) {
    const int n = dnn->cfg->out_cols;
    for (int i = 1; i <= n; ++i) f->net_v[i] = static_cast<float>(std::sqrt(-2.0 * static_cast<double>(f->net_v[i])));
  }
  if (dnn->cfg->use_expand_vector) UpdateExpand(dnn, f);
  qsk_parm_output_feature_to_queue(dnn->parm, f);
}

void qsk_dnn_skip_feature(qsk_dnn *dnn, qsk_feature *f) { qsk_parm_push_feature(dnn->parm, f); }

// ---- batches shared by the engines ----

bool qsk_dnn_is_skipped(const qsk_dnn *dnn, const qsk_feature *f) {
  // With skip_frame 3, frames with index 1, 4 and 7 are computed and the others skipped; a value
  // of 1 or less skips none.
  const int m = dnn->cfg->skip_frame;
  return m > 1 && f->index % m != 1;
}

// Capacity counts frames, not rows. With capacity 4 and skip_frame 3, frames 1 to 4 fill the batch
// but build only two rows, for frames 1 and 4.
bool qsk_dnn_batch_add(qsk_dnn *dnn, qsk_dnn_batch *b, qsk_feature **window, int n, qsk_feature *centre,
                       float *input, int width) {
  ++centre->used;
  b->frames.push_back(centre);
  if (!qsk_dnn_is_skipped(dnn, centre)) {
    qsk_dnn_build_row(dnn, window, n, input + static_cast<size_t>(b->rows) * width, width, 0);
    ++b->rows;
  }
  return static_cast<int>(b->frames.size()) >= b->capacity;
}

namespace {

// Hands the frames back in arrival order, giving the next result row to each computed frame. A
// skipped frame points to the last computed one through shared and adds a use to it, so that
// output outlives the batch.
template <typename Copy>
void Raise(qsk_dnn *dnn, qsk_dnn_batch *b, int nrows, Copy copy) {
  int row = 0;
  for (qsk_feature *f : b->frames) {
    --f->used; // the batch use
    if (qsk_dnn_is_skipped(dnn, f) || row >= nrows) {
      f->shared = b->kept;
      if (b->kept) ++b->kept->used;
    } else {
      copy(f, row++);
      // The batch holds one use of the latest computed frame, even across batches, because the
      // next batch may open with skipped frames. Replacing it gives back the use of the previous
      // one.
      if (b->kept) qsk_parm_reuse_feature(dnn->parm, b->kept);
      b->kept = f;
      ++f->used;
      f->shared = nullptr;
    }
    qsk_dnn_raise_feature(dnn, f);
  }
  b->frames.clear();
  b->rows = 0;
}

} // namespace

void qsk_dnn_batch_raise(qsk_dnn *dnn, qsk_dnn_batch *b, const float *rows, int nrows, int cols, int stride) {
  Raise(dnn, b, nrows, [&](qsk_feature *f, int r) {
    if (!f->net_v) return;
    const int n = std::min(cols, qsk_vector_len(f->net_v));
    std::copy(rows + static_cast<size_t>(r) * stride, rows + static_cast<size_t>(r) * stride + n, f->net_v + 1);
  });
}

// The integer codes are copied bit for bit into the float storage of net_v, so a reader must take
// them as int32_t and not as float values.
void qsk_dnn_batch_raise_codes(qsk_dnn *dnn, qsk_dnn_batch *b, const int32_t *rows, int nrows, int cols,
                               int stride) {
  Raise(dnn, b, nrows, [&](qsk_feature *f, int r) {
    if (!f->net_v) return;
    const int n = std::min(cols, qsk_vector_len(f->net_v));
    std::memcpy(f->net_v + 1, rows + static_cast<size_t>(r) * stride, sizeof(int32_t) * static_cast<size_t>(n));
  });
}

// Clearing the pointer makes a repeated call do nothing and makes later skipped frames share
// nothing until another frame is computed.
void qsk_dnn_batch_drop_kept(qsk_dnn *dnn, qsk_dnn_batch *b) {
  if (b->kept) qsk_parm_reuse_feature(dnn->parm, b->kept);
  b->kept = nullptr;
}

// Frames still waiting give back their batch use without being raised, so their results are never
// computed.
void qsk_dnn_batch_reset(qsk_dnn *dnn, qsk_dnn_batch *b) {
  for (qsk_feature *f : b->frames) qsk_parm_reuse_feature(dnn->parm, f);
  b->frames.clear();
  b->rows = 0;
  qsk_dnn_batch_drop_kept(dnn, b);
}
