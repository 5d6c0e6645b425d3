// Online mean normalisation.
#include "qsk/vite/parm/post/zmean/qsk_zmean.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Keeps a mean of the static values and subtracts it from frames in two stages that share nframe
// and the same thresholds. The static stage updates the mean, then either holds the frame in
// hold_robin or subtracts at once. The post stage, which runs later on the same frames, holds them
// in post_q and passes them on. The static stage has to run first because it alone advances
// nframe. At the end of input the held frames are normalised before the post queue is emptied.
void Hold(qsk_robin *r, qsk_feature *f) {
  ++f->used;
  qsk_robin_push(r, f);
}

void Subtract(qsk_zmean *z, qsk_feature *f) {
  for (int i = 1; i <= z->dim; ++i) f->v[i] -= z->cmn[i];
}

// Subtracts the mean from the oldest held frame and drops its hold.
void ReleaseOldest(qsk_zmean *z) {
  auto *f = static_cast<qsk_feature *>(qsk_robin_pop(z->hold_robin));
  if (!f) return;
  Subtract(z, f);
  qsk_parm_reuse_feature(z->parm, f);
}

void ReleaseAllHeld(qsk_zmean *z) {
  while (z->hold_robin->used > 0) ReleaseOldest(z);
}

// Holds f at the static stage; a full ring first releases its oldest frame
// so no frame is lost.
void HoldStatic(qsk_zmean *z, qsk_feature *f) {
  if (z->hold_robin->used >= z->hold_robin->nslot) ReleaseOldest(z);
  Hold(z->hold_robin, f);
}

void PassOldest(qsk_zmean *z) {
  // The node leaves post_q before output because an output queue links the frame through the same
  // q_n. The hold is given back only after output, so the record cannot return to the pool while
  // it is being passed on.
  qsk_queue_node *n = qsk_queue_pop(&z->post_q);
  if (!n) return;
  qsk_feature *f = qsk_feature_of_q(n);
  qsk_parm_output_feature(z->parm, f);
  qsk_parm_reuse_feature(z->parm, f);
}

void PassAll(qsk_zmean *z) {
  while (z->post_q.length > 0) PassOldest(z);
}

void HoldPost(qsk_zmean *z, qsk_feature *f) {
  ++f->used;
  qsk_queue_push(&z->post_q, &f->q_n);
}

void ZeroMean(qsk_zmean *z) {
  for (int i = 1; i <= z->dim; ++i) z->buf[i] = 0.0f;
  const int n = z->cfg->cmn ? qsk_vector_len(z->cfg->cmn) : 0;
  for (int i = 1; i <= z->dim; ++i) z->cmn[i] = i <= n ? z->cfg->cmn[i] : 0.0f;
}

}  // namespace

qsk_zmean *qsk_zmean_new(qsk_zmean_cfg *cfg, qsk_parm *parm) {
  auto *z = static_cast<qsk_zmean *>(std::calloc(1, sizeof(qsk_zmean)));
  if (!z) return nullptr;
  z->cfg = cfg;
  z->parm = parm;
  z->dim = cfg->cmn ? qsk_vector_len(cfg->cmn) : parm->cfg->static_size;
  // A loaded mean longer than the frame vector is cut to vec_size, which keeps the loops over dim
  // inside f->v.
  if (z->dim > parm->cfg->vec_size) z->dim = parm->cfg->vec_size;
  z->cmn = qsk_vector_new(z->dim);
  z->buf = qsk_vector_new(z->dim);
  // One slot more than the window, since the newest frame is pushed before the oldest is popped.
  if (cfg->win_size > 0) z->win_robin = qsk_robin_new(cfg->win_size + 1);
  // Room for every frame the static stage may hold: the warm-up, the hold
  // before release and the direct mode's batch.
  int slots = 1;
  for (int v : {cfg->start_min_frame, cfg->left_seek_frame, cfg->min_flush_frame, cfg->post_update_frame})
    if (v > slots) slots = v;
  z->hold_robin = qsk_robin_new(slots + 1);
  if (!z->cmn || !z->buf || (cfg->win_size > 0 && !z->win_robin) || !z->hold_robin) {
    // The structure came from calloc, so members that were not allocated are null and the delete
    // function skips them.
    qsk_zmean_delete(z);
    return nullptr;
  }
  ZeroMean(z);
  return z;
}

void qsk_zmean_delete(qsk_zmean *z) {
  if (!z) return;
  std::free(z->cmn);
  std::free(z->buf);
  if (z->win_robin) qsk_robin_delete(z->win_robin);
  if (z->hold_robin) qsk_robin_delete(z->hold_robin);
  std::free(z);
}

void qsk_zmean_reset(qsk_zmean *z) {
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(&z->post_q)) != nullptr) qsk_parm_reuse_feature(z->parm, qsk_feature_of_q(n));
  std::memset(&z->post_q, 0, sizeof z->post_q);
  while (z->hold_robin->used > 0)
    qsk_parm_reuse_feature(z->parm, static_cast<qsk_feature *>(qsk_robin_pop(z->hold_robin)));
  if (z->win_robin)
    while (z->win_robin->used > 0)
      qsk_parm_reuse_feature(z->parm, static_cast<qsk_feature *>(qsk_robin_pop(z->win_robin)));
  if (!z->cfg->save_cmn) {
    z->nframe = 0;
    ZeroMean(z);
  }
}

void qsk_zmean_static_post_feed(qsk_zmean *z, qsk_feature *f) {
  const qsk_zmean_cfg *c = z->cfg;
  // The window later has to take out exactly what this frame added to the mean. By then Subtract
  // may have changed f->v, so the unnormalised values are kept in raw.
  std::memcpy(f->raw + 1, f->v + 1, sizeof(float) * static_cast<size_t>(qsk_vector_len(f->v)));
  const float *x = f->v;
  bool counted = false;
  if (c->win_size > 0) {
    Hold(z->win_robin, f);
    if (z->win_robin->used == z->win_robin->nslot) {
      auto *o = static_cast<qsk_feature *>(qsk_robin_pop(z->win_robin));
      const float w = static_cast<float>(c->win_size);
      // Slides the mean by one frame. With win_size 3, frames 1 to 3 use the cumulative formula
      // below; frame 4 fills the fourth slot, frame 1 is popped, and a mean of 4 with 2 leaving
      // and 5 entering becomes (12 - 2 + 5) / 3 = 5.
      for (int i = 1; i <= z->dim; ++i) z->buf[i] = (z->buf[i] * w - o->raw[i] + x[i]) / w;
      qsk_parm_reuse_feature(z->parm, o);
      ++z->nframe;
      counted = true;
    }
  }
  if (!counted) {
    const float n = static_cast<float>(z->nframe);
    // Cumulative mean: a mean of 4 over 3 frames and a new value 8 give (8 + 12) / 4 = 5. With
    // nframe 0 the old mean has no weight.
    for (int i = 1; i <= z->dim; ++i) z->buf[i] = (x[i] + z->buf[i] * n) / (n + 1.0f);
    ++z->nframe;
  }

  if (z->nframe < c->start_min_frame) {
    HoldStatic(z, f);
    return;
  }
  std::memcpy(z->cmn + 1, z->buf + 1, sizeof(float) * static_cast<size_t>(z->dim));
  if (c->left_seek_frame <= 0 || z->nframe < c->left_seek_frame) {
    HoldStatic(z, f);
    // With the defaults, frames 1 to 17 are only held. Frame 18 brings the count to 18 and
    // releases frame 1 with a mean over 18 frames, after which 17 stay held.
    if (c->post_update_frame > 0 && z->hold_robin->used < c->post_update_frame) return;
    if (c->smooth) ReleaseOldest(z);
    else ReleaseAllHeld(z);
  } else {
    if (c->min_flush_frame > 0 && z->hold_robin->used < c->min_flush_frame) {
      HoldStatic(z, f);
      return;
    }
    // This frame was never put in the ring, so ReleaseAllHeld would miss it.
    Subtract(z, f);
    ReleaseAllHeld(z);
  }
}

void qsk_zmean_post_feed(qsk_zmean *z, qsk_feature *f) {
  const qsk_zmean_cfg *c = z->cfg;
  if (z->nframe < c->start_min_frame) {
    HoldPost(z, f);
    return;
  }
  if (c->left_seek_frame <= 0 || z->nframe < c->left_seek_frame) {
    HoldPost(z, f);
    if (c->post_update_frame > 0 && z->post_q.length < c->post_update_frame) return;
    if (c->smooth) PassOldest(z);
    else PassAll(z);
  } else {
    if (c->min_flush_frame > 0 && z->post_q.length < c->min_flush_frame) {
      HoldPost(z, f);
      return;
    }
    PassAll(z);
    qsk_parm_output_feature(z->parm, f);
  }
}

void qsk_zmean_post_feed2(qsk_zmean *z, qsk_feature *f) {
  PassAll(z);
  qsk_parm_output_feature(z->parm, f);
}

void qsk_zmean_static_post_feed_hook(void *ud, qsk_feature *f) {
  qsk_zmean_static_post_feed(static_cast<qsk_zmean *>(ud), f);
}

void qsk_zmean_post_feed_hook(void *ud, qsk_feature *f) { qsk_zmean_post_feed(static_cast<qsk_zmean *>(ud), f); }

void qsk_zmean_flush_parm_post_queue(qsk_zmean *z) { PassAll(z); }

void qsk_zmean_flush_robin(qsk_zmean *z) {
  if (z->win_robin)
    while (z->win_robin->used > 0)
      qsk_parm_reuse_feature(z->parm, static_cast<qsk_feature *>(qsk_robin_pop(z->win_robin)));
}

void qsk_zmean_flush(qsk_zmean *z, int is_end) {
  const qsk_zmean_cfg *c = z->cfg;
  if (is_end) {
    // Input shorter than the warm-up never copied the running mean into cmn, so it is done here
    // before the held frames are normalised.
    if (z->nframe < c->start_min_frame) std::memcpy(z->cmn + 1, z->buf + 1, sizeof(float) * static_cast<size_t>(z->dim));
    // Frames in the ring may also wait in post_q, so they must be normalised before the queue
    // passes them on.
    ReleaseAllHeld(z);
    qsk_zmean_flush_parm_post_queue(z);
    qsk_zmean_flush_robin(z);
    return;
  }
  if (c->min_flush_frame > 0 && z->nframe >= c->start_min_frame && c->left_seek_frame > 0 &&
      z->nframe >= c->left_seek_frame && z->post_q.length >= c->min_flush_frame) {
    ReleaseAllHeld(z);
    PassAll(z);
  }
}

int qsk_zmean_can_flush_all(qsk_zmean *z) {
  return z->cfg->left_seek_frame >= 1 && z->nframe >= z->cfg->left_seek_frame;
}
