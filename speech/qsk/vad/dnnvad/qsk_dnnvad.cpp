// DNN detector: frames and their front end's features, the per-frame
// silence score, the vote window and the two traps (the post).
#include "qsk/vad/dnnvad/qsk_dnnvad.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "qsk/core/qsk_os.h"
#include "qsk/vad/qsk_vframe_cut.h"
#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

namespace {

// Marks each frame of audio as speech or silence by pairing it with the network output for the
// same audio. A feed queues the cut frames, runs the front end, then matches features to frames
// oldest first; each pair becomes a verdict in the window, whose vote sets the frame's state. The
// post stage then raises the frame at once or traps it until a run of decisions completes or
// breaks. Verdicts count their uses because window and trap can hold the same one, and a raised
// frame's verdict may still be voting.
constexpr int kDnnFrameOff = offsetof(qsk_vframe, q);

qsk_vframe *DnnFrameOf(qsk_queue_node *n) { return static_cast<qsk_vframe *>(qsk_queue_data(n, kDnnFrameOff)); }

void *NewDnnFrame(void *user) {
  auto *cfg = static_cast<qsk_parm_cfg *>(user);
  return qsk_vframe_new(cfg->frame_size, cfg->frame_step);
}
void DeleteDnnFrame(void *obj) { qsk_vframe_delete(static_cast<qsk_vframe *>(obj)); }

using Verdict = qsk_dnnvad_verdict;

// Verdicts whose frame is still the detector's (not yet raised) carry this
// flag, so a reset can give those frames back and leave raised ones alone.
constexpr char kHeld = 2;

// Ends one use, the window's or a trap's; the verdict returns to the heap with the last one.
void Release(qsk_dnnvad *d, Verdict *v) {
  if (--v->used <= 0) qsk_bit_heap_free(d->verdicts, v);
}

Verdict *VerdictAt(qsk_robin *r, int i) { return static_cast<Verdict *>(qsk_robin_at(r, i)); }

void RaiseVerdict(qsk_dnnvad *d, Verdict *v, int state) {
  // Cleared before the frame is handed over: the verdict may stay in the window as a vote, and
  // DropRing must not give back a frame that the receiver now holds.
  v->sil &= ~kHeld;
  v->frame->state = state;
  d->raise(d->raise_target, v->frame);
}

// Raises every verdict of a trap with state and drops the trap's use.
void RaiseTrap(qsk_dnnvad *d, qsk_robin *trap, int state) {
  while (trap->used > 0) {
    auto *v = static_cast<Verdict *>(qsk_robin_pop(trap));
    RaiseVerdict(d, v, state);
    Release(d, v);
  }
}

void PopWindow(qsk_dnnvad *d) { Release(d, static_cast<Verdict *>(qsk_robin_pop(d->window))); }

// Decides the verdict at ring position p by the vote over the whole window
// ring (its positions beyond the ring count as not silent).
void Decide(qsk_dnnvad *d, int p) {
  const qsk_dnnvad_cfg *c = d->cfg;
  int sil = 0;
  for (int i = 0; i < d->window->used; ++i) sil += VerdictAt(d->window, i)->sil & 1;
  // The divisor stays 2 x win + 1 even with fewer verdicts present. With win 2 the first decision
  // sees three: two silent ones give 2 / 5 = 0.4 and speech, three give 0.6 and silence.
  const float m = static_cast<float>(sil) / static_cast<float>(2 * c->win + 1);
  Verdict *v = VerdictAt(d->window, p);
  // Indices start at 1, so startfrm 0 holds back no frame, while 3 makes frames 1 to 3 silence
  // whatever the vote.
  v->frame->state = m <= 0.5f && v->frame->index > c->startfrm ? 1 : 0;
  qsk_dnnvad_post_feed(d->post, v);
}

// Frames of the window not decided yet: the newest ones.
int Undecided(qsk_dnnvad *d) {
  const int win = d->cfg->win;
  return d->window->used > win ? win : d->window->used;
}

float SilenceScore(const qsk_dnnvad_cfg *c, const qsk_feature *f) {
  const qsk_feature *src = qsk_feature_source(f);
  const float *rv = src->rv;
  const int n = rv ? qsk_vector_len(rv) : 0;
  // Vectors count from 1. A missing value scores 0, the log of probability 1, which the default
  // threshold takes as silence.
  const float a = n >= 1 ? rv[1] : 0.0f;
  if (!c->use_custom_vad) return a;
  const float b = n >= 2 ? rv[2] : 0.0f;
  // Adds the probabilities: 0.3 and 0.4 give log(0.7), about -0.357, silent at the default
  // threshold, although 0.3 alone, about -1.204, is not.
  return std::log(std::exp(a) + std::exp(b));
}

// Every feature the front end put out: its frame's verdict joins the window
// and the frame win verdicts back is decided.
int HandleFeatures(qsk_dnnvad *d) {
  const qsk_dnnvad_cfg *c = d->cfg;
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(&d->feature_q)) != nullptr) {
    qsk_feature *f = qsk_feature_of_q(n);
    // Pairing goes by queue position, not by index, so each feature must take exactly one frame or
    // all later pairs would shift.
    qsk_queue_node *fn = qsk_queue_pop(&d->frame_q);
    const float s = SilenceScore(c, f);
    const int index = f->index;
    qsk_feature_push_back(f);
    if (!fn) {
      QSK_LOG("feature %d has no frame.\n", index);
      return -1;
    }
    auto *v = static_cast<Verdict *>(qsk_bit_heap_zmalloc(d->verdicts));
    if (!v) {
      // No verdict refers to the popped frame yet, so a later reset could not find it.
      qsk_dnnvad_push_vframe(d, DnnFrameOf(fn));
      return -1;
    }
    v->frame = DnnFrameOf(fn);
    v->sil = static_cast<char>((s >= c->sil_thresh ? 1 : 0) | kHeld);
    v->used = 1;
    qsk_robin_push(d->window, v);
    if (d->window->used > c->win) {
      // Decides the verdict that now has win newer ones. With win 2 the third verdict decides
      // position 0, the fourth position 1, and each one from the fifth on position 2, the centre
      // of the full ring.
      Decide(d, d->window->used - c->win - 1);
      if (d->window->used == d->window->nslot) PopWindow(d);
    }
  }
  return 0;
}

// End of input: the undecided verdicts, oldest first, each centred in what
// is left of the window; then the trap of the current state.
void FeedEnd(qsk_dnnvad *d) {
  const int win = d->cfg->win;
  // With win 2 and four verdicts left, position 2 is decided by all four; then the oldest is
  // popped and the newest, again at position 2, is decided by the remaining three.
  for (int pending = Undecided(d); pending > 0; --pending) {
    while (d->window->used - pending > win) PopWindow(d);
    Decide(d, d->window->used - pending);
  }
  while (d->window->used > 0) PopWindow(d);
  qsk_dnnvad_flush_end(d->post);
}

int TakeDnnFrame(void *engine, qsk_vframe *f) {
  qsk_queue_push(&static_cast<qsk_dnnvad *>(engine)->frame_q, &f->q);
  return 0;
}
qsk_vframe *PopDnnFrame(void *engine) { return qsk_dnnvad_pop_vframe(static_cast<qsk_dnnvad *>(engine)); }

// Gives back the frames of the not yet raised verdicts of a ring and
// drops the ring's uses.
void DropRing(qsk_dnnvad *d, qsk_robin *r) {
  while (r->used > 0) {
    auto *v = static_cast<Verdict *>(qsk_robin_pop(r));
    // A reset can meet the same verdict in a trap and in the window. The first meeting returns the
    // frame and clears the flag, so the second only ends a use.
    if (v->sil & kHeld) {
      v->sil &= ~kHeld;
      qsk_dnnvad_push_vframe(d, v->frame);
    }
    Release(d, v);
  }
}

}  // namespace

int qsk_dnnvad_cfg_init(qsk_dnnvad_cfg *c) {
  std::memset(c, 0, sizeof *c);
  qsk_parm_cfg_init(&c->parm);
  c->cache = 100;
  c->win = 2;
  c->siltrap = 8;
  c->speechtrap = 8;
  c->startfrm = 0;
  c->sil_thresh = -0.693f;
  return 0;
}

int qsk_dnnvad_cfg_update_local(qsk_dnnvad_cfg *c, qsk_local_cfg *lc) {
  qsk_cfg_read_int(lc, "cache", 0, &c->cache);
  qsk_cfg_read_int(lc, "win", 0, &c->win);
  qsk_cfg_read_int(lc, "siltrap", 0, &c->siltrap);
  qsk_cfg_read_int(lc, "speechtrap", 0, &c->speechtrap);
  qsk_cfg_read_int(lc, "startfrm", 0, &c->startfrm);
  qsk_cfg_read_float(lc, "sil_thresh", 0, &c->sil_thresh);
  int flag;
  if (qsk_cfg_read_flag(lc, "use_custom_vad", 0, &flag)) c->use_custom_vad = flag;
  // The sizes become ring capacities and buffer lengths.
  if (c->cache < 1 || c->cache > 100000 || c->win < 0 || c->win > 10000 || c->siltrap > 10000 ||
      c->speechtrap > 10000) {
    QSK_LOG("dnnvad cache, win or trap out of range.\n");
    return -1;
  }
  qsk_local_cfg *parm = qsk_local_cfg_find_lc(lc, "parm", 4);
  return parm ? qsk_parm_cfg_update_local(&c->parm, parm) : 0;
}

int qsk_dnnvad_cfg_update2(qsk_dnnvad_cfg *c, qsk_source_loader *loader) {
  // The front end is completed first because the check below reads its network.
  const int rc = qsk_parm_cfg_update2(&c->parm, loader);
  if (rc != 0) return rc;
  // The score reads the network's first (and with use_custom_vad second)
  // output: a front end without them cannot drive this detector.
  const int need = c->use_custom_vad ? 2 : 1;
  if (!c->parm.use_dnn || !c->parm.dnn || c->parm.dnn->out_cols < need) {
    QSK_LOG("dnnvad needs a dnn with %d outputs.\n", need);
    return -1;
  }
  return 0;
}

int qsk_dnnvad_cfg_update(qsk_dnnvad_cfg *c) { return qsk_dnnvad_cfg_update2(c, nullptr); }

int qsk_dnnvad_cfg_clean(qsk_dnnvad_cfg *c) { return qsk_parm_cfg_clean(&c->parm); }

qsk_dnnvad *qsk_dnnvad_new(qsk_dnnvad_cfg *cfg, void *target, qsk_dnnvad_raise_f raise) {
  if (cfg->parm.frame_size <= 0 || cfg->parm.frame_step <= 0 || cfg->cache <= 0) return nullptr;
  auto *d = static_cast<qsk_dnnvad *>(std::calloc(1, sizeof(qsk_dnnvad)));
  if (!d) return nullptr;
  d->cfg = cfg;
  d->raise_target = target;
  d->raise = raise;
  // Set up before the parts that can fail, since qsk_dnnvad_delete cleans the pool whichever of
  // them is missing.
  qsk_hoard_init(&d->frame_hoard, offsetof(qsk_vframe, pool), cfg->cache, NewDnnFrame, DeleteDnnFrame, &cfg->parm);
  d->parm = qsk_parm_new(&cfg->parm, nullptr);
  d->buffer = qsk_short_buffer_new(cfg->cache * cfg->parm.frame_size);
  d->window = qsk_robin_new(2 * cfg->win + 1);
  d->verdicts = qsk_bit_heap_new(sizeof(Verdict), 64, 4096, 1.0f);
  d->post = qsk_dnnvad_post_new(d);
  if (!d->parm || !d->buffer || !d->window || !d->verdicts || !d->post) {
    qsk_dnnvad_delete(d);
    return nullptr;
  }
  qsk_parm_set_output_queue(d->parm, &d->feature_q);
  qsk_dnnvad_reset(d);
  return d;
}

void qsk_dnnvad_delete(qsk_dnnvad *d) {
  if (!d) return;
  // The reset uses every part, so a half-built detector skips it. It runs before the deletions so
  // that frames and verdicts return to a pool and a heap that still exist.
  if (d->parm && d->buffer && d->window && d->verdicts && d->post) qsk_dnnvad_reset(d);
  qsk_dnnvad_post_delete(d->post);
  if (d->parm) qsk_parm_delete(d->parm);
  if (d->buffer) qsk_short_buffer_delete(d->buffer);
  if (d->window) qsk_robin_delete(d->window);
  qsk_bit_heap_delete(d->verdicts);
  qsk_hoard_clean(&d->frame_hoard);
  std::free(d);
}

int qsk_dnnvad_feed(qsk_dnnvad *d, int is_end, const char *data, int bytes) {
  if (bytes > 0 && data) {
    const qsk_parm_cfg *pc = &d->cfg->parm;
    if (qsk_vframe_cut(d->buffer, pc->frame_size, pc->frame_step, data, bytes, d, PopDnnFrame, TakeDnnFrame) != 0)
      return -1;
  }
  // The frames are already queued at this point; a feature that finds no waiting frame is an error
  // in HandleFeatures.
  const int rc = qsk_parm_feed2(d->parm, is_end, data, data ? bytes : 0);
  if (rc != 0) return rc;
  if (HandleFeatures(d) != 0) return -1;
  if (is_end == 1) FeedEnd(d);
  return 0;
}

// Ends nothing: undecided verdicts and trapped frames stay for later input.
void qsk_dnnvad_flush(qsk_dnnvad *d) {
  qsk_parm_flush_layer(d->parm, 0);
  if (d->feature_q.length > 0) HandleFeatures(d);
}

int qsk_dnnvad_reset(qsk_dnnvad *d) {
  qsk_dnnvad_post_reset(d->post);
  DropRing(d, d->window);
  qsk_short_buffer_reset(d->buffer);
  qsk_parm_reset(d->parm);
  qsk_dnnvad_flush_frame_queue(d, &d->frame_q);
  // The next frame gets index 1 again, so startfrm applies afresh after each reset.
  d->frame_counter = 0;
  return 0;
}

qsk_vframe *qsk_dnnvad_pop_vframe(qsk_dnnvad *d) {
  auto *f = static_cast<qsk_vframe *>(qsk_hoard_pop(&d->frame_hoard));
  if (!f) return nullptr;
  qsk_frame_reset(f);
  f->index = ++d->frame_counter;
  return f;
}

void qsk_dnnvad_push_vframe(qsk_dnnvad *d, qsk_vframe *frame) {
  if (frame) qsk_hoard_push(&d->frame_hoard, frame);
}

void qsk_dnnvad_flush_frame_queue(qsk_dnnvad *d, qsk_queue *queue) {
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(queue)) != nullptr) qsk_dnnvad_push_vframe(d, DnnFrameOf(n));
}

void qsk_dnnvad_raise_dummy(void *d, qsk_vframe *frame) {
  QSK_LOG("v[%d]=%s\n", frame->index, frame->state ? "speech" : "sil");
  qsk_dnnvad_push_vframe(static_cast<qsk_dnnvad *>(d), frame);
}

qsk_dnnvad_post *qsk_dnnvad_post_new(qsk_dnnvad *d) {
  auto *p = static_cast<qsk_dnnvad_post *>(std::calloc(1, sizeof(qsk_dnnvad_post)));
  if (!p) return nullptr;
  p->engine = d;
  // A length of 0 or less still needs one slot, because a decision is pushed before the length is
  // compared; it then switches at once, as 1 does.
  p->onset = qsk_robin_new(d->cfg->siltrap > 0 ? d->cfg->siltrap : 1);
  p->offset = qsk_robin_new(d->cfg->speechtrap > 0 ? d->cfg->speechtrap : 1);
  if (!p->onset || !p->offset) {
    qsk_dnnvad_post_delete(p);
    return nullptr;
  }
  return p;
}

void qsk_dnnvad_post_reset(qsk_dnnvad_post *p) {
  DropRing(p->engine, p->onset);
  DropRing(p->engine, p->offset);
  p->state = 0;
}

void qsk_dnnvad_post_delete(qsk_dnnvad_post *p) {
  if (!p) return;
  if (p->onset) qsk_robin_delete(p->onset);
  if (p->offset) qsk_robin_delete(p->offset);
  std::free(p);
}

// Only the trap of the current state holds verdicts, since a switch or a contrary decision empties
// it.
void qsk_dnnvad_post_feed(qsk_dnnvad_post *p, qsk_dnnvad_verdict *v) {
  qsk_dnnvad *d = p->engine;
  const bool speech = v->frame->state == 1;
  if (p->state == 0) {
    if (!speech) {
      // The run is broken, so its frames leave before this one to keep the order. With siltrap 8,
      // seven speech decisions and a silent one put out eight silent frames.
      RaiseTrap(d, p->onset, 0);
      RaiseVerdict(d, v, 0);
      return;
    }
    // The window will release its own use of this verdict, so the trap needs a separate one.
    ++v->used;
    qsk_robin_push(p->onset, v);
    if (p->onset->used >= d->cfg->siltrap) {
      // The whole run leaves as speech, so with siltrap 8 speech starts at the run's first frame,
      // not its eighth.
      RaiseTrap(d, p->onset, 1);
      p->state = 1;
    }
    return;
  }
  if (speech) {
    RaiseTrap(d, p->offset, 1);
    RaiseVerdict(d, v, 1);
    return;
  }
  ++v->used;
  qsk_robin_push(p->offset, v);
  if (p->offset->used >= d->cfg->speechtrap) {
    RaiseTrap(d, p->offset, 0);
    p->state = 0;
  }
}

// The state is kept, so input that follows without a reset continues from it.
void qsk_dnnvad_flush_end(qsk_dnnvad_post *p) {
  if (p->state == 0) RaiseTrap(p->engine, p->onset, 0);
  else RaiseTrap(p->engine, p->offset, 1);
}
