// Feature front end: windowing, differentials, the post-processing chain and
// the frame pool.
#include "qsk/vite/parm/qsk_parm.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qsk/core/qsk_os.h"
#include "qsk/vite/f0/qsk_f0.h"
#include "qsk/vite/math/qsk_math.h"
#include "qsk/vite/parm/post/cvn/qsk_cvn.h"
#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/vite/gru/qsk_gru.h"
#include "qsk/vite/lstm/qsk_lstm.h"
#include "qsk/vite/parm/post/fmpe/qsk_fmpe.h"
#include "qsk/vite/parm/post/zmean/qsk_zmean.h"
#include "qsk/vite/parm/post/zparm/qsk_zparm.h"
#include "qsk/vite/parm/qsk_htk_hdr.h"
#include "qsk/vite/parm/qsk_sigp_fdlp.h"

namespace {

// Turns audio into feature frames and moves each through a chain: window, optional pitch value,
// static hook, differential levels, post hook, then CVN, HLDA and at most one directly fed network
// or fMPE stage, ending in a queue or a callback. Frames come from a pool, and a stage that keeps
// one adds a use and later releases it, so a record returns when its count reaches zero. Stages
// may delay frames, so the end of input flushes them from first to last, each flush feeding the
// next stage.
void SendBack(void *owner, qsk_feature *f, int /*used*/) { qsk_parm_push_feature(owner, f); }

void *NewRecord(void *user) {
  auto *p = static_cast<qsk_parm *>(user);
  qsk_feature *f = qsk_feature_new2(p->cfg, p->hlda_rows);
  if (f) {
    f->owner = p;
    f->send = SendBack;
  }
  return f;
}

void DeleteRecord(void *obj) { qsk_feature_delete(static_cast<qsk_feature *>(obj)); }

void PostStage(qsk_parm *p, qsk_feature *f);
void DiffPush(qsk_parm *p, int level, qsk_feature *f);

// Fills the regression window of level around the frame at position pos of
// its ring, repeating the oldest and newest frames beyond the ends, computes
// the level's block of that frame and returns it.
qsk_feature *DiffCentre(qsk_parm *p, int level, int pos) {
  qsk_robin *r = p->robins[level];
  const int w = p->wins[level];
  // Indexes outside the ring are clamped. With w = 2, position 0 and 3 frames in the ring, the
  // rows are frames 0, 0, 0, 1, 2.
  for (int j = 0; j <= 2 * w; ++j) {
    int idx = pos + j - w;
    if (idx < 0) idx = 0;
    if (idx > r->used - 1) idx = r->used - 1;
    p->win_v[j] = static_cast<qsk_feature *>(qsk_robin_at(r, idx))->v;
  }
  const int s = p->cfg->static_size;
  if (p->cfg->simple_diffs) qsk_math_do_simple_diff(p->win_v, w, p->offsets[level], s);
  else qsk_math_do_diff(p->win_v, w, p->sigmas[level], p->offsets[level], s);
  return static_cast<qsk_feature *>(qsk_robin_at(r, pos));
}

void DiffNext(qsk_parm *p, int level, qsk_feature *f) {
  if (level + 1 < p->nrobin) DiffPush(p, level + 1, f);
  else PostStage(p, f);
}

// A frame enters differential level `level`; the frame `wins` positions
// before the newest is completed and passed on.
void DiffPush(qsk_parm *p, int level, qsk_feature *f) {
  qsk_robin *r = p->robins[level];
  ++f->used;
  qsk_robin_push(r, f);
  ++p->pending[level];
  if (r->used <= p->wins[level]) return;
  // pending counts the newest frames of the ring that are not yet centred, so used - pending is
  // the oldest of them. With w = 2, frame 3 completes frame 1 at position 0 and frame 4 completes
  // frame 2 at position 1. From frame 5 on the position stays 2 and two frames remain pending.
  qsk_feature *c = DiffCentre(p, level, r->used - p->pending[level]);
  --p->pending[level];
  qsk_feature *old = nullptr;
  // The full ring gives up its oldest frame to make room for the next push. Its use is returned
  // only after DiffNext, because with a window of 0 the ring has one slot and this frame is c
  // itself.
  if (r->used == r->nslot) old = static_cast<qsk_feature *>(qsk_robin_pop(r));
  DiffNext(p, level, c);
  if (old) qsk_parm_reuse_feature(p, old);
}

// End of input: every frame not yet centred is completed with the available
// context (edges repeated), level by level, then the windows are emptied.
void DiffFlush(qsk_parm *p) {
  // Flushing a level pushes its last frames into the next one, which raises that level's pending
  // count before its own turn, so the levels must go in ascending order.
  for (int level = 0; level < p->nrobin; ++level) {
    qsk_robin *r = p->robins[level];
    while (p->pending[level] > 0) {
      qsk_feature *c = DiffCentre(p, level, r->used - p->pending[level]);
      --p->pending[level];
      DiffNext(p, level, c);
    }
    while (r->used > 0) qsk_parm_reuse_feature(p, static_cast<qsk_feature *>(qsk_robin_pop(r)));
  }
}

void PostStage(qsk_parm *p, qsk_feature *f) {
  if (p->post) p->post(p->post_ud, f);
  else qsk_parm_output_feature(p, f);
}

void StaticStage(qsk_parm *p, qsk_feature *f) {
  if (p->cvn && p->cfg->cvn.online) qsk_cvn_process_online_static(p->cvn, f);
  if (p->static_post) p->static_post(p->static_post_ud, f);
  if (p->nrobin > 0) DiffPush(p, 0, f);
  else PostStage(p, f);
}

// ---- pitch attachment ----
// Frames wait in f0_q until the tracker's running average has values; each
// frame takes the next value in order, one per frame, into the last cell of
// its static block.

void TakePitch(qsk_parm *p, qsk_feature *f) {
  qsk_favg *avg = p->f0->avg;
  // The cast takes the node's address as the record's address, so the link must be the first
  // member of qsk_avgfeat. There is no null check: callers make sure that a value is waiting.
  auto *a = reinterpret_cast<qsk_avgfeat *>(qsk_queue_pop(&avg->output));
  f->v[p->cfg->static_size] = a->output;
  qsk_favg_reuse(avg, a);
}

// Passes on waiting frames while values remain (keeping one in hand during
// the stream); at the end the frames beyond the values take the last one.
void DrainPitch(qsk_parm *p, bool end) {
  qsk_queue *values = &p->f0->avg->output;
  // With 5 waiting frames and 3 values, 2 frames leave during the stream. At the end a third takes
  // the remaining value and the loop below gives the other two the tracker's last value.
  while (p->f0_q.length > 0 && (values->length > 1 || (end && values->length > 0))) {
    qsk_feature *f = qsk_feature_of_q(qsk_queue_pop(&p->f0_q));
    TakePitch(p, f);
    StaticStage(p, f);
    qsk_parm_reuse_feature(p, f);
  }
  if (!end) return;
  while (p->f0_q.length > 0) {
    qsk_feature *f = qsk_feature_of_q(qsk_queue_pop(&p->f0_q));
    f->v[p->cfg->static_size] = static_cast<float>(p->f0->avg->last);
    StaticStage(p, f);
    qsk_parm_reuse_feature(p, f);
  }
}

void AttachPitch(qsk_parm *p, qsk_feature *f) {
  const qsk_queue *values = &p->f0->avg->output;
  // A frame also waits when values are ready but older frames are still queued; going ahead of
  // them would break the frame order and take a value meant for another frame.
  if (values->length < 2 || p->f0_q.length > 0) {
    ++f->used;
    qsk_queue_push(&p->f0_q, &f->q_n);
    DrainPitch(p, false);
    return;
  }
  TakePitch(p, f);
  StaticStage(p, f);
}

void ProcessWindow(qsk_parm *p) {
  // When the pool gives no record the window is dropped, but the caller still moves on by one
  // step.
  qsk_feature *f = qsk_parm_pop_feature(p);
  if (!f) return;
  ++f->used;  // held while it passes the chain
  p->ended = 0;
  const qsk_parm_cfg *c = p->cfg;
  float *x = p->frame;
  const int n = qsk_vector_len(x);
  if (c->add_dither != 0.0f)
    for (int i = 1; i <= n; ++i) x[i] += (2.0f * qsk_random_value_r(&p->dither) - 1.0f) * c->add_dither;
  if (p->win_notify) p->win_notify(p->win_notify_ud, f);
  qsk_sigp_procss(&p->sigp, x, f->v + 1);
  if (p->f0) AttachPitch(p, f);
  else StaticStage(p, f);
  qsk_parm_reuse_feature(p, f);
}

void ReleaseQueue(qsk_parm *p, qsk_queue *q) {
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(q)) != nullptr) qsk_parm_reuse_feature(p, qsk_feature_of_q(n));
  std::memset(q, 0, sizeof *q);
}

}  // namespace

// ---- construction ----

int qsk_parm_init(qsk_parm *p, qsk_parm_cfg *cfg, qsk_matrix hlda) {
  // Zeroing comes first so that, after a failure at a later step, clean finds null for the stages
  // that were not built. A direct caller has to run clean itself when this returns -1.
  std::memset(p, 0, sizeof *p);
  p->cfg = cfg;
  if (cfg->vec_size < 1 || cfg->frame_size < 2 || cfg->frame_step < 1 || cfg->cache_size < 1) return -1;
  // A matrix passed in takes precedence over the configured one. Clean does not free it, so it has
  // to outlive the front end.
  p->hlda = hlda ? hlda : cfg->hlda;
  if (p->hlda) {
    p->hlda_rows = qsk_matrix_rows(p->hlda);
    p->hlda_cols = qsk_matrix_cols(p->hlda);
    // The product reads v[1..hlda_cols] of each frame, so a wider matrix would read past the
    // vector.
    if (p->hlda_rows < 1 || p->hlda_cols < 1 || p->hlda_cols > cfg->vec_size) return -1;
  }
  p->buffer = qsk_vector_buffer_new(cfg->cache_size * cfg->frame_size);
  p->frame = qsk_vector_new(cfg->frame_size);
  if (!p->buffer || !p->frame || qsk_sigp_init(&p->sigp, cfg)) return -1;
  // NewRecord sizes records from hlda_rows, so the pool is set up after the matrix has been
  // examined.
  qsk_hoard_init(&p->feature_hoard, static_cast<int>(offsetof(qsk_feature, pool_n)), cfg->cache_size, NewRecord,
                 DeleteRecord, p);
  const int s = cfg->static_size;
  if (cfg->DELTA) {
    const int wins[3] = {cfg->del_win, cfg->acc_win, cfg->third_win};
    const double sig[3] = {cfg->del_sigma, cfg->acc_sigma, cfg->third_sigma};
    const int levels = 1 + (cfg->ACCS ? 1 : 0) + (cfg->THIRD ? 1 : 0);
    int maxw = 0;
    for (int l = 0; l < levels; ++l) {
      // Each level writes its block behind the previous one: with a static size of 13 the blocks
      // start at 14, 27 and 40 in the 1-based vector.
      p->offsets[l] = (l + 1) * s + 1;
      p->wins[l] = wins[l];
      p->sigmas[l] = sig[l];
      p->robins[l] = qsk_robin_new(2 * wins[l] + 1);
      if (!p->robins[l]) return -1;
      if (wins[l] > maxw) maxw = wins[l];
      p->nrobin = l + 1;
    }
    // One pointer array, sized for the widest window, serves all levels, because DiffCentre fills
    // and uses it before the next level runs.
    p->win_v = static_cast<float **>(std::calloc(2 * maxw + 1, sizeof(float *)));
    if (!p->win_v) return -1;
  }
  if (cfg->ZMEAN) {
    // use_cmn wins when both options are set. The running mean needs both hooks, the utterance
    // mean only the post hook.
    if (cfg->use_cmn) {
      p->z = qsk_zmean_new(&cfg->zmean, p);
      if (!p->z) return -1;
      p->z_kind = QSK_PARM_Z_ZMEAN;
      qsk_parm_set_static_post(p, qsk_zmean_static_post_feed_hook, p->z);
      qsk_parm_set_post(p, qsk_zmean_post_feed_hook, p->z);
    } else if (cfg->use_z) {
      p->z = qsk_zparm_new(p);
      if (!p->z) return -1;
      p->z_kind = QSK_PARM_Z_ZPARM;
      qsk_parm_set_post(p, qsk_zparm_feed_hook, p->z);
    }
  }
  if (cfg->use_cvn) {
    p->cvn = qsk_cvn_new(&cfg->cvn, p);
    if (!p->cvn) return -1;
  }
  if (cfg->use_fmpe) {
    const int size = p->hlda ? p->hlda_rows : cfg->vec_size;
    if (!cfg->fmpe.hierarchy || qsk_fmpe_clusterhierarchy_vecsize(cfg->fmpe.hierarchy) != size) return -1;
    p->fmpe = qsk_fmpe_new(&cfg->fmpe, p);
    if (!p->fmpe) return -1;
  }
  if (cfg->use_f0) {
    p->f0 = qsk_f0_new(&cfg->f0);
    // The pitch functions use avg without a check, so a tracker without it is refused here.
    if (!p->f0 || !p->f0->avg) return -1;
  }
  // The networks read the first values of each frame's vector: their input
  // must fit in it (the DNN stage checks its whole window row itself).
  if (cfg->use_dnn && (!cfg->dnn || !(p->dnn = qsk_dnn_new(cfg->dnn, p)))) return -1;
  if (cfg->use_lstm) {
    if (!cfg->lstm || cfg->lstm->input_dim > cfg->vec_size) return -1;
    if (!(p->lstm = qsk_lstm_new(cfg->lstm, p))) return -1;
  }
  if (cfg->use_gru) {
    if (!cfg->gru || cfg->gru->input_dim > cfg->vec_size) return -1;
    if (!(p->gru = qsk_gru_new(cfg->gru, p))) return -1;
  }
  // A fixed seed gives every new front end the same dither sequence. A reset does not seed again,
  // so a second run continues the sequence.
  qsk_random_seed(&p->dither, 12345u);
  return 0;
}

qsk_parm *qsk_parm_new2(qsk_parm_cfg *cfg, qsk_matrix hlda) {
  auto *p = static_cast<qsk_parm *>(std::calloc(1, sizeof(qsk_parm)));
  if (!p) return nullptr;
  if (qsk_parm_init(p, cfg, hlda)) {
    qsk_parm_delete(p);
    return nullptr;
  }
  return p;
}

qsk_parm *qsk_parm_new(qsk_parm_cfg *cfg, void * /*res*/) { return qsk_parm_new2(cfg, nullptr); }

int qsk_parm_clean(qsk_parm *p) {
  for (auto &r : p->robins) {
    if (r) qsk_robin_delete(r);
    r = nullptr;
  }
  std::free(p->win_v);
  p->win_v = nullptr;
  // z is an untyped pointer, so z_kind decides which delete function fits; both are cleared
  // together.
  if (p->z_kind == QSK_PARM_Z_ZMEAN) qsk_zmean_delete(static_cast<qsk_zmean *>(p->z));
  else if (p->z_kind == QSK_PARM_Z_ZPARM) qsk_zparm_delete(static_cast<qsk_zparm *>(p->z));
  p->z = nullptr;
  p->z_kind = QSK_PARM_Z_NONE;
  if (p->cvn) qsk_cvn_delete(p->cvn);
  p->cvn = nullptr;
  if (p->fmpe) qsk_fmpe_delete(p->fmpe);
  p->fmpe = nullptr;
  qsk_f0_delete(p->f0);
  p->f0 = nullptr;
  qsk_dnn_delete(p->dnn);
  p->dnn = nullptr;
  qsk_lstm_delete(p->lstm);
  p->lstm = nullptr;
  qsk_gru_delete(p->gru);
  p->gru = nullptr;
  qsk_sigp_clean(&p->sigp);
  if (p->buffer) qsk_vector_buffer_delete(p->buffer);
  p->buffer = nullptr;
  std::free(p->frame);
  p->frame = nullptr;
  qsk_hoard_clean(&p->feature_hoard);
  return 0;
}

int qsk_parm_delete(qsk_parm *p) {
  if (!p) return 0;
  qsk_parm_clean(p);
  std::free(p);
  return 0;
}

// ---- hooks ----

void qsk_parm_set_output_queue(qsk_parm *p, qsk_queue *q) { p->output_queue = q; }
void qsk_parm_set_notify(qsk_parm *p, qsk_parm_hook_f fn, void *ud) {
  p->notify = fn;
  p->notify_ud = ud;
}
void qsk_parm_set_win_notify(qsk_parm *p, qsk_parm_hook_f fn, void *ud) {
  p->win_notify = fn;
  p->win_notify_ud = ud;
}
void qsk_parm_set_static_post(qsk_parm *p, qsk_parm_hook_f fn, void *ud) {
  p->static_post = fn;
  p->static_post_ud = ud;
}
void qsk_parm_set_post(qsk_parm *p, qsk_parm_hook_f fn, void *ud) {
  p->post = fn;
  p->post_ud = ud;
}

// ---- feeding ----

int qsk_parm_feed_fdlp(qsk_parm *p, int is_end, const char *data, int bytes) {
  if (is_end == 1) {
    qsk_parm_flush_end(p);
    return 0;
  }
  if (!data || bytes <= 0) return 0;
  qsk_mat *cep = qsk_sigp_fdlp(p->cfg, &p->dither, data, bytes);
  if (!cep) return 0;
  // The first two and last two columns lean on the padding and are dropped.
  const int ceps = cep->rows, frames = cep->cols;
  for (int t = 2; t < frames - 2; ++t) {
    qsk_feature *f = qsk_parm_pop_feature(p);
    if (!f) break;
    ++f->used;
    p->ended = 0;
    // cep holds one row per coefficient, so column t of row i lies at i * frames + t. With 10
    // columns t runs from 2 to 7 and gives 6 frames; 4 columns or fewer give none.
    for (int i = 0; i < ceps; ++i) f->v[i + 1] = cep->data[i * frames + t];
    StaticStage(p, f);
    qsk_parm_reuse_feature(p, f);
  }
  qsk_mat_delete(cep);
  return 0;
}

int qsk_parm_feed2(qsk_parm *p, int is_end, const char *data, int bytes) {
  if (p->cfg->base_kind == QSK_FDLP) return qsk_parm_feed_fdlp(p, is_end, data, bytes);
  const int need = p->cfg->frame_size, step = p->cfg->frame_step;
  if (p->f0) {
    // The tracker sees the same audio first; audio after an end starts it
    // on a new run.
    if (p->f0->ended && data && bytes > 0) qsk_f0_reset(p->f0);
    qsk_f0_feed_char(p->f0, is_end, data, bytes);
  }
  while (data && bytes > 0) {
    // The buffer may take only part of the data. The loop below then consumes complete windows,
    // which makes room for the rest on the next round. Samples short of a window stay buffered for
    // the next call.
    const int took = qsk_vector_buffer_push_c(p->buffer, data, bytes);
    data += took;
    bytes -= took;
    int frames = 0;
    while (qsk_vector_buffer_peek(p->buffer, p->frame, 0) == 0) {
      ProcessWindow(p);
      qsk_vector_buffer_skip(p->buffer, step, need);
      ++frames;
    }
    if (took == 0 && frames == 0) break;  // cannot happen with a valid configuration
  }
  if (is_end == 1) qsk_parm_flush_end(p);
  return 0;
}

int qsk_parm_feed(qsk_parm *p, int is_end, const short *pcm, int samples) {
  return qsk_parm_feed2(p, is_end, reinterpret_cast<const char *>(pcm), 2 * samples);
}

int qsk_parm_feed3(qsk_parm *p, int is_end, const char *data, int bytes, qsk_parm_hook_f fn, void *ud) {
  // The caller's hook replaces win_notify for this call only; the earlier hook and its argument
  // are put back afterwards.
  qsk_parm_hook_f old = p->win_notify;
  void *old_ud = p->win_notify_ud;
  qsk_parm_set_win_notify(p, fn, ud);
  const int rc = qsk_parm_feed2(p, is_end, data, bytes);
  qsk_parm_set_win_notify(p, old, old_ud);
  return rc;
}

void qsk_parm_flush_end(qsk_parm *p) { qsk_parm_feed_end(p); }

void qsk_parm_feed_end(qsk_parm *p) {
  // A repeated end does nothing until a new frame or a reset clears ended, so the stages are not
  // flushed twice.
  if (p->ended) return;
  p->ended = 1;
  if (p->f0) {
    // The tracker may already have seen the end through feed2; otherwise it is ended here, so that
    // its last values exist before DrainPitch hands them out.
    if (!p->f0->ended) qsk_f0_feed(p->f0, 1, nullptr, 0);
    DrainPitch(p, true);
  }
  DiffFlush(p);
  if (p->z_kind == QSK_PARM_Z_ZMEAN) {
    auto *z = static_cast<qsk_zmean *>(p->z);
    qsk_zmean_flush(z, 1);
  } else if (p->z_kind == QSK_PARM_Z_ZPARM) {
    qsk_zparm_process(static_cast<qsk_zparm *>(p->z));
    // Runs after qsk_zparm_process has put the frames on the output queue, since the maximum has
    // to be taken over the whole utterance.
    if (p->cfg->ENORMALISE && p->output_queue) qsk_parm_normalize_energy(p, p->output_queue);
  }
  if (p->cvn) {
    if (p->cfg->cvn.online) qsk_cvn_flush_online_feature(p->cvn);
    else if (p->output_queue) qsk_cvn_process_offline(p->cvn, p->output_queue);
  }
  if (p->fmpe) qsk_fmpe_flush(p->fmpe);
  if (p->dnn) qsk_dnn_flush(p->dnn);
  if (p->lstm) qsk_lstm_flush(p->lstm);
  if (p->gru) qsk_gru_flush(p->gru);
}

int qsk_parm_reset(qsk_parm *p) {
  // Records still in use may sit inside a stage, so the chain is flushed first. Without an output
  // queue these frames still reach the notify callback.
  if (p->feature_hoard.use_length > 0) qsk_parm_feed_end(p);
  for (int l = 0; l < p->nrobin; ++l) {
    while (p->robins[l]->used > 0) qsk_parm_reuse_feature(p, static_cast<qsk_feature *>(qsk_robin_pop(p->robins[l])));
    // A stale count would make used - pending point at the wrong position once the emptied ring
    // fills again.
    p->pending[l] = 0;
  }
  if (p->output_queue) ReleaseQueue(p, p->output_queue);
  ReleaseQueue(p, &p->f0_q);
  if (p->f0) qsk_f0_reset(p->f0);
  qsk_vector_buffer_reset(p->buffer);
  p->frame_index = 0;
  if (p->z_kind == QSK_PARM_Z_ZMEAN) qsk_zmean_reset(static_cast<qsk_zmean *>(p->z));
  else if (p->z_kind == QSK_PARM_Z_ZPARM) qsk_zparm_reset(static_cast<qsk_zparm *>(p->z));
  if (p->cvn) qsk_cvn_reset(p->cvn);
  if (p->fmpe) qsk_fmpe_reset(p->fmpe);
  if (p->dnn) qsk_dnn_reset(p->dnn);
  if (p->lstm) qsk_lstm_reset(p->lstm);
  if (p->gru) qsk_gru_reset(p->gru);
  p->ended = 0;
  return 0;
}

// ---- frames ----

qsk_feature *qsk_parm_pop_feature(qsk_parm *p) {
  auto *f = static_cast<qsk_feature *>(qsk_hoard_pop(&p->feature_hoard));
  if (!f) return nullptr;
  f->index = ++p->frame_index;
  // The record starts without a use, so the caller adds its own before passing it on. The vectors
  // keep the values of their previous use.
  f->used = 0;
  f->shared = nullptr;
  f->q_n.next = f->q_n.prev = nullptr;
  return f;
}

void qsk_parm_push_feature(void *owner, qsk_feature *f) {
  // Only a count of exactly zero returns the record; for other holders the call has no effect.
  if (f->used != 0) return;
  // A skipped frame holds one use of the computed frame whose output it
  // shares; that use goes back with the frame, whoever released it last.
  qsk_feature *shared = f->shared;
  f->shared = nullptr;
  qsk_hoard_push(&static_cast<qsk_parm *>(owner)->feature_hoard, f);
  if (shared) qsk_parm_reuse_feature(owner, shared);
}

void qsk_parm_reuse_feature(void *owner, qsk_feature *f) {
  // Undoes one earlier ++used. If that was the last use the record is back in the pool, so the
  // caller must not touch it afterwards.
  --f->used;
  qsk_parm_push_feature(owner, f);
}

void qsk_parm_output_feature(qsk_parm *p, qsk_feature *f) {
  if (p->cvn && p->cfg->cvn.online) qsk_cvn_process_online(p->cvn, f);
  else qsk_parm_output_feature_to_hlda(p, f);
}

void qsk_parm_output_feature_to_hlda(qsk_parm *p, qsk_feature *f) {
  // Row r of the matrix times the vector gives hlda_v[r]. The input v stays unchanged, and rv
  // already points at hlda_v for records made with a matrix.
  if (p->hlda) {
    for (int r = 1; r <= p->hlda_rows; ++r) {
      const float *row = p->hlda[r];
      float sum = 0.0f;
      for (int c = 1; c <= p->hlda_cols; ++c) sum += row[c] * f->v[c];
      f->hlda_v[r] = sum;
    }
  }
  // Only the first stage present is fed here, in the order fMPE, DNN, LSTM, GRU.
  if (p->fmpe) qsk_fmpe_feed(p->fmpe, f);
  else if (p->dnn) qsk_dnn_feed(p->dnn, f);
  else if (p->lstm) qsk_lstm_feed2(p->lstm, f);
  else if (p->gru) qsk_gru_feed2(p->gru, f);
  else qsk_parm_output_feature_to_queue(p, f);
}

void qsk_parm_output_feature_to_queue(qsk_parm *p, qsk_feature *f) {
  // Without a consumer the frame is not held and returns to the pool when
  // its last holder lets it go.
  if (p->output_queue) {
    // This use belongs to the consumer, who gives it back with qsk_feature_push_back. When both
    // are set, the queue takes precedence over the callback.
    ++f->used;
    qsk_queue_push(p->output_queue, &f->q_n);
  } else if (p->notify) {
    ++f->used;
    p->notify(p->notify_ud, f);
  }
}

void qsk_parm_flush_layer(qsk_parm *p, int is_end) {
  if (p->cfg->use_cmn && p->z_kind == QSK_PARM_Z_ZMEAN) qsk_zmean_flush(static_cast<qsk_zmean *>(p->z), is_end);
  if (p->dnn) qsk_dnn_flush_layer(p->dnn);
}

int qsk_parm_can_flush_all(qsk_parm *p) {
  // Without a running mean there is no warm-up to wait for, so the answer is yes.
  if (!p->cfg->use_cmn || p->z_kind != QSK_PARM_Z_ZMEAN) return 1;
  return qsk_zmean_can_flush_all(static_cast<qsk_zmean *>(p->z));
}

void qsk_parm_normalize_energy(qsk_parm *p, qsk_queue *frames) {
  if (!frames->head) return;
  const int s = p->cfg->static_size;
  // The maximum needs its own pass, because the second pass overwrites the values it is taken
  // from.
  float m = qsk_feature_of_q(frames->head)->v[s];
  for (qsk_queue_node *n = frames->head; n; n = n->next) {
    const float e = qsk_feature_of_q(n)->v[s];
    if (e > m) m = e;
  }
  const float floor = m - p->cfg->sil_floor_log;
  for (qsk_queue_node *n = frames->head; n; n = n->next) {
    float &e = qsk_feature_of_q(n)->v[s];
    // The loudest frame becomes 1 and quieter ones fall below it, limited by the floor. With a
    // maximum of 10, sil_floor_log 5 and escale 0.1, the floor is 5 and an energy of 2 becomes 1 -
    // (10 - 5) * 0.1 = 0.5.
    e = 1.0f - (m - (e > floor ? e : floor)) * p->cfg->escale;
  }
}

void qsk_parm_z(qsk_parm *p, qsk_queue *frames) {
  if (frames->length <= 0) return;
  const int s = p->cfg->static_size;
  // Sums are kept in double, which limits rounding loss over long queues. The frames are changed
  // in place and stay queued.
  std::vector<double> mean(s + 1, 0.0);
  for (qsk_queue_node *n = frames->head; n; n = n->next)
    for (int i = 1; i <= s; ++i) mean[i] += qsk_feature_of_q(n)->v[i];
  for (int i = 1; i <= s; ++i) mean[i] /= frames->length;
  for (qsk_queue_node *n = frames->head; n; n = n->next)
    for (int i = 1; i <= s; ++i) qsk_feature_of_q(n)->v[i] -= static_cast<float>(mean[i]);
}

// ---- diagnostics ----

int qsk_parm_bytes(qsk_parm *p) {
  return (p->feature_hoard.cur_free + p->feature_hoard.use_length) * qsk_feature_bytes(p->cfg, p->hlda_rows);
}

int qsk_parm_test_file(qsk_parm *p, const char *path) {
  int len = 0;
  char *data = file_read_buf(path, &len);
  if (!data) return -1;
  qsk_parm_reset(p);
  const double t0 = time_get_ms();
  qsk_parm_feed2(p, 1, data, len);
  const double ms = time_get_ms() - t0;
  std::free(data);
  // Without an output queue the number of frames started since the reset stands in for the queue
  // length.
  const int frames = p->output_queue ? p->output_queue->length : p->frame_index;
  const double audio_ms = frames * static_cast<double>(p->cfg->frame_dur) * 1000.0;
  std::printf("%s:%s:%d:", "qsk/vite/parm/qsk_parm", __func__, __LINE__);
  // The rate is processing time over audio time, so below 1 is faster than real time: 250 ms for
  // 500 frames of 0.01 s gives 0.05.
  std::printf("time=%f rate=%f\n", ms, audio_ms > 0.0 ? ms / audio_ms : 0.0);
  std::fflush(stdout);
  return 0;
}

void qsk_parm_print_hoard_feature(qsk_parm *p) {
  // The pool links records through pool_n, so this must be the same offset that was given to
  // qsk_hoard_init.
  const int off = static_cast<int>(offsetof(qsk_feature, pool_n));
  for (qsk_hoard_link *l = p->feature_hoard.use_head; l; l = l->next) {
    auto *f = static_cast<qsk_feature *>(qsk_queue_data(l, off));
    std::printf("use: index=%d,used=%d,addr=%p\n", f->index, f->used, static_cast<void *>(f));
  }
  for (qsk_hoard_link *l = p->feature_hoard.free_head; l; l = l->next) {
    auto *f = static_cast<qsk_feature *>(qsk_queue_data(l, off));
    std::printf("free: index=%d,used=%d,addr=%p\n", f->index, f->used, static_cast<void *>(f));
  }
  std::fflush(stdout);
}
