// One layer of the multi-layer detector: its front end (standard, or the
// four "USER" features fed to its network), the per-frame verdicts, the
// smoothing window, the decision ring with its hit counts and the context
// ring that primes the next layer. The cascade itself is qsk_mulvad.cpp.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <new>
#include <utility>

#include "qsk/core/qsk_os.h"
#include "qsk/vad/mulvad/qsk_mulvad.h"
#include "qsk/vite/dnn/qsk_dnn.h"

// The index is copied beside the frame, so the layer can later tell whether a frame was passed on
// without reading the frame itself.
struct qsk_mulvad_layer_pending {
  std::deque<std::pair<qsk_vframe *, int>> frames;  // waiting for a feature
  std::deque<qsk_vad_feature *> undecided;          // in the smoothing window
};

namespace {

using Layer = qsk_mulvad_layer;
using Record = qsk_vad_feature;

void *NewRecord(void *) { return qsk_vad_feature_new(); }
void DeleteRecord(void *obj) { qsk_vad_feature_delete(static_cast<Record *>(obj)); }

Record *At(qsk_robin *r, int i) { return static_cast<Record *>(qsk_robin_at(r, i)); }

int SeekLength(const qsk_mulvad_layer_cfg *c) { return std::min(c->sil_seek, c->speech_seek); }

// Passes a record's frame on with state s, once: only while its index is
// above what this layer and the owner have passed on. The frame itself is
// touched only then (a frame already raised may be back in the pool).
void PassOn(Layer *l, Record *r, int s) {
  // One number marks everything passed on so far, so records must come here oldest first: a newer
  // one going first would make the older ones be skipped.
  if (r->index <= l->last_raised || r->index <= l->owner->last_raised) return;
  l->last_raised = r->index;
  r->frame->state = s;
  if (s) l->speech_fn(l->speech_target, r->frame);
  else l->sil_fn(l->sil_target, r->frame);
}

void PassRing(Layer *l, qsk_robin *r, int s) {
  if (!r) return;
  for (int i = 0; i < r->used; ++i) PassOn(l, At(r, i), s);
}

// The decided record joins the decision ring; what leaves it goes to the
// context ring, or on with the layer's state.
void Save(Layer *l, Record *d) {
  // The context ring gives up its oldest record first, so that the push further down finds a free
  // slot.
  if (l->ctx && l->ctx->used == l->ctx->nslot) {
    auto *old = static_cast<Record *>(qsk_robin_pop(l->ctx));
    PassOn(l, old, l->state);
    qsk_mulvad_layer_push_vfeat(l, old);
  }
  if (l->decision->used == l->decision->nslot) {
    auto *old = static_cast<Record *>(qsk_robin_pop(l->decision));
    // hits counts the records in the decision ring whose state differs from the layer's, so it
    // must follow each record that leaves or joins.
    if (l->hits > 0 && old->state != l->state) --l->hits;
    if (l->ctx) {
      qsk_robin_push(l->ctx, old);
    } else {
      PassOn(l, old, l->state);
      qsk_mulvad_layer_push_vfeat(l, old);
    }
  }
  qsk_robin_push(l->decision, d);
  if (d->state != l->state) ++l->hits;
}

void Switch(Layer *l) {
  const qsk_mulvad_layer_cfg *c = l->cfg;
  if (l->state == 0 && l->hits >= c->sil_hit) {
    // Once the state flips, the records that agreed are the ones that differ: 30 records with 20
    // hits leave 10 hits against the new state.
    l->hits = l->decision->used - l->hits;
    l->state = 1;
    // Taken before the context ring is passed on, which raises last_raised. Against the later
    // value no context frame would count as held, and the next layer would start without context.
    const int passed = l->last_raised;
    PassRing(l, l->ctx, 0);
    // The next layer's left context: frames this layer held until now
    // (older ones went on before and may be given back already).
    if (l->next && l->ctx)
      for (int i = 0; i < l->ctx->used; ++i)
        if (At(l->ctx, i)->index > passed) qsk_mulvad_layer_feed_vframe(l->next, At(l->ctx, i)->frame);
    // The whole decision ring goes on as speech, silent records included, so the start is dated
    // back to the oldest record held.
    PassRing(l, l->decision, 1);
  } else if (l->state == 1 && l->hits >= c->speech_hit) {
    qsk_mulvad_layer_reset_custom_parm(l);
    l->hits = l->decision->used - l->hits;
    l->state = 0;
    PassRing(l, l->ctx, 1);
    if (l->next) {
      // With a next layer the held frames still go on as speech. The layers below are cleared
      // before they are reset, since a reset drops held records without passing their frames on.
      PassRing(l, l->decision, 1);
      qsk_mulvad_layer_clear(l->next);
      for (Layer *n = l->next; n; n = n->next) qsk_mulvad_layer_reset(n);
    } else {
      PassRing(l, l->decision, 0);
    }
  }
}

// The smoothing window: a record is decided mid_win records after it came.
void Step(Layer *l, Record *r) {
  Record *d = r;
  if (l->mid) {
    if (l->mid->used == l->mid->nslot) qsk_robin_pop(l->mid);
    qsk_robin_push(l->mid, reinterpret_cast<void *>(static_cast<intptr_t>(r->sil)));
    l->pending->undecided.push_back(r);
    const int n = l->mid->used;
    // With mid_win 2 the window has 5 slots: record 3 settles record 1 from three verdicts, and
    // from record 5 on each is judged with two neighbours on either side. A tie counts as speech.
    if (n <= l->cfg->mid_win) return;
    d = l->pending->undecided.front();
    l->pending->undecided.pop_front();
    int sil = 0;
    for (int i = 0; i < n; ++i) sil += static_cast<int>(reinterpret_cast<intptr_t>(qsk_robin_at(l->mid, i)));
    d->state = static_cast<double>(sil) / n > 0.5 ? 0 : 1;
  } else {
    d->state = r->sil == 0 ? 1 : 0;
  }
  Save(l, d);
  Switch(l);
}

void FlushMid(Layer *l) {
  if (!l->mid) return;
  // The last records lack enough later neighbours for a vote. They are saved with the state they
  // already carry, and each may still switch the layer.
  while (!l->pending->undecided.empty()) {
    Record *r = l->pending->undecided.front();
    l->pending->undecided.pop_front();
    Save(l, r);
    Switch(l);
  }
  qsk_robin_reset(l->mid);
}

// A record for the oldest waiting frame, with verdict sil, through the step.
void Judge(Layer *l, int sil) {
  // Features are matched to frames by order alone. The list must not be empty here, which both
  // loops in feed_vframe check.
  auto [frame, index] = l->pending->frames.front();
  l->pending->frames.pop_front();
  auto *r = static_cast<Record *>(qsk_hoard_pop(&l->feat_hoard));
  if (!r) return;
  qsk_vad_feature_reset(r);
  r->frame = frame;
  r->valid = 1;
  r->index = index;
  qsk_vad_feature_set_sil(r, sil);
  Step(l, r);
}

float SpeechScore(const qsk_feature *f) {
  const qsk_feature *src = qsk_feature_source(f);
  // Vectors are counted from 1, so a length of 2 makes rv[2] readable. Without such a vector the
  // score is 0, which is silence for any positive threshold.
  return src->rv && qsk_vector_len(src->rv) >= 2 ? src->rv[2] : 0.0f;
}

// The four features of one window of n samples.
void CustomFeatures(Layer *l, const float *x, int n, float *out) {
  float sum = 0.0f, sq = 0.0f;
  for (int i = 0; i < n; ++i) {
    sum += x[i];
    sq += x[i] * x[i];
  }
  const float mean = sum / static_cast<float>(n);
  // Energy about the mean, so a constant offset adds nothing: samples 1 and 3 give 10 - 2 * 4 = 2.
  float e = sq - static_cast<float>(n) * mean * mean;
  // Rounding can leave a constant window slightly below zero: as for digital
  // silence, its energy is taken as 1.
  if (e <= 0.0f) e = 1.0f;
  const float log_energy = std::log10(e);
  if (e > l->max_energy) {
    l->max_energy = e;
    l->log_max = log_energy;
  }
  ++l->frame_count;
  // Running mean of the first five energies: 100 then 300 gives (300 + 1 * 100) / 2 = 200. The
  // fifth window replaces the mean by its logarithm, so out[2] takes the logarithm itself only for
  // counts under five.
  if (l->frame_count <= 5) {
    l->start_level = (e + static_cast<float>(l->frame_count - 1) * l->start_level) / static_cast<float>(l->frame_count);
    if (l->frame_count == 5) l->start_level = std::log10(l->start_level);
  }
  int crossings = 0;
  if (e > 1.0f && n >= 2)
    for (int i = 0; i + 1 < n; ++i)
      if ((x[i] < mean && mean < x[i + 1]) || (x[i] > mean && mean > x[i + 1])) ++crossings;
  out[0] = log_energy;
  out[1] = static_cast<float>(crossings) / static_cast<float>(n);
  out[2] = l->frame_count >= 5 ? log_energy - l->start_level : log_energy - std::log10(l->start_level);
  // At most 0, since the maximum was updated above: energy 1000 against the starting maximum of
  // 100000 gives 3 - 5 = -2.
  out[3] = log_energy - l->log_max;
}

void CustomFeed(Layer *l, const short *pcm, int n) {
  qsk_parm *p = l->parm;
  const int size = p->cfg->frame_size, step = p->cfg->frame_step;
  int done = 0;
  // The buffer may take only part of the samples, so each round fills it and then drains whole
  // windows. A round that does neither must end the loop, or it would spin.
  while (done < n) {
    const int took = qsk_vector_buffer_push(p->buffer, pcm + done, n - done);
    done += took;
    int windows = 0;
    for (float *x; (x = qsk_vector_buffer_peek_data(p->buffer, size)) != nullptr; ++windows) {
      qsk_feature *f = qsk_parm_pop_feature(p);
      if (!f) return;
      ++f->used;  // held while the network takes it
      p->ended = 0;
      CustomFeatures(l, x, size, f->v + 1);
      qsk_dnn_feed(p->dnn, f);
      qsk_parm_reuse_feature(p, f);
      qsk_vector_buffer_skip(p->buffer, step, size);
    }
    if (took == 0 && windows == 0) return;
  }
}

void ReleaseOutput(Layer *l) {
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(&l->out_q)) != nullptr) {
    qsk_feature *f = qsk_feature_of_q(n);
    qsk_feature_push_back(f);
  }
}

}  // namespace

qsk_mulvad_layer *qsk_mulvad_layer_new(qsk_mulvad_layer_cfg *cfg, qsk_mulvad *owner, void *speech_target,
                                       void (*speech_fn)(void *, qsk_vframe *), void *sil_target,
                                       void (*sil_fn)(void *, qsk_vframe *)) {
  auto *l = static_cast<Layer *>(std::calloc(1, sizeof(Layer)));
  if (!l) return nullptr;
  l->cfg = cfg;
  l->owner = owner;
  l->speech_target = speech_target;
  l->speech_fn = speech_fn;
  l->sil_target = sil_target;
  l->sil_fn = sil_fn;
  const int seek = SeekLength(cfg);
  qsk_hoard_init(&l->feat_hoard, offsetof(Record, pool), seek, NewRecord, DeleteRecord, nullptr);
  l->pending = new (std::nothrow) qsk_mulvad_layer_pending();
  l->parm = qsk_parm_new(&cfg->parm, nullptr);
  l->block = static_cast<short *>(std::calloc(owner->cfg->frame_size, sizeof(short)));
  l->mid = cfg->mid_win > 0 ? qsk_robin_new(2 * cfg->mid_win + 1) : nullptr;
  l->decision = qsk_robin_new(seek);
  if (!l->pending || !l->parm || !l->block || (cfg->mid_win > 0 && !l->mid) || !l->decision ||
      (cfg->user && !l->parm->dnn)) {
    qsk_mulvad_layer_delete(l);
    return nullptr;
  }
  qsk_parm_set_output_queue(l->parm, &l->out_q);
  l->last_sil = -1;
  qsk_mulvad_layer_reset(l);
  return l;
}

void qsk_mulvad_layer_delete(qsk_mulvad_layer *l) {
  if (!l) return;
  // The reset returns records to their pool and queued features to the front end, so it has to run
  // before either is destroyed. It needs these three members to exist.
  if (l->pending && l->parm && l->decision) qsk_mulvad_layer_reset(l);
  if (l->parm) qsk_parm_delete(l->parm);
  delete l->pending;
  std::free(l->block);
  if (l->mid) qsk_robin_delete(l->mid);
  if (l->decision) qsk_robin_delete(l->decision);
  if (l->ctx) qsk_robin_delete(l->ctx);
  qsk_hoard_clean(&l->feat_hoard);
  std::free(l);
}

// Sizes the context ring by what the next layer needs: its network's window plus, with the
// standard front end, the widest of wins; 5 and 2 give 7 records. Call it once next is linked.
// Without a next layer or a need there is no ring, and the result is still 0.
int qsk_mulvad_layer_set_ctx_robin(qsk_mulvad_layer *l) {
  if (l->ctx) {
    qsk_mulvad_layer_push_robin(l, l->ctx);
    qsk_robin_delete(l->ctx);
    l->ctx = nullptr;
  }
  if (!l->next) return 0;
  const qsk_parm_cfg *pc = &l->next->cfg->parm;
  int n = 0;
  if (pc->dnn) n += pc->dnn->use_custom_win ? pc->dnn->left_win : pc->dnn->win;
  if (!l->next->cfg->user) {
    const qsk_parm *p = l->next->parm;
    int widest = 0;
    for (int i = 0; i < p->nrobin; ++i) widest = std::max(widest, p->wins[i]);
    n += widest;
  }
  if (n <= 0) return 0;
  l->ctx = qsk_robin_new(n);
  return l->ctx ? 0 : -1;
}

// Only records are recycled here; frames still held are neither passed on nor given back, which is
// the work of give_back. With last_raised at -1, the owner's counter alone stops older frames from
// going on again.
int qsk_mulvad_layer_reset(qsk_mulvad_layer *l) {
  ReleaseOutput(l);
  qsk_parm_reset(l->parm);
  l->pending->frames.clear();
  for (Record *r : l->pending->undecided) qsk_mulvad_layer_push_vfeat(l, r);
  l->pending->undecided.clear();
  if (l->mid) qsk_robin_reset(l->mid);
  qsk_mulvad_layer_push_robin(l, l->decision);
  if (l->ctx) qsk_mulvad_layer_push_robin(l, l->ctx);
  l->first = 1;
  l->last_raised = -1;
  l->last_sil = -1;
  l->hits = 0;
  l->state = 0;
  qsk_mulvad_layer_reset_custom_parm(l);
  return 0;
}

// Has the shape of the speech callback, so a layer can be the target of the one before it. A null
// frame ends the input.
void qsk_mulvad_layer_feed_vframe(void *layer, qsk_vframe *frame) {
  auto *l = static_cast<Layer *>(layer);
  if (frame) l->pending->frames.emplace_back(frame, frame->index);
  qsk_mulvad_layer_parm_feed(l, frame);
  const float th = l->cfg->speech_th;
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(&l->out_q)) != nullptr) {
    qsk_feature *f = qsk_feature_of_q(n);
    if (!l->pending->frames.empty()) {
      l->last_sil = SpeechScore(f) < th ? 1 : 0;
      Judge(l, l->last_sil);
    }
    qsk_feature_push_back(f);
  }
  // Frames left without a feature at the end take the last verdict, or silence if there was none.
  if (!frame)
    while (!l->pending->frames.empty()) Judge(l, l->last_sil < 0 ? 1 : l->last_sil);
}

void qsk_mulvad_layer_feed_end(qsk_mulvad_layer *layer) {
  for (Layer *l = layer; l; l = l->next) {
    qsk_mulvad_layer_feed_vframe(l, nullptr);
    FlushMid(l);
    // The context ring goes before the decision ring because its records are older, and PassOn
    // skips a frame older than the last one passed.
    PassRing(l, l->ctx, l->state);
    PassRing(l, l->decision, l->state);
  }
}

// Like the end of input, except that what the rings still hold goes on as silence. The records
// stay in the rings until a reset.
void qsk_mulvad_layer_clear(qsk_mulvad_layer *layer) {
  for (Layer *l = layer; l; l = l->next) {
    qsk_mulvad_layer_feed_vframe(l, nullptr);
    l->state = 0;
    l->hits = 0;
    FlushMid(l);
    PassRing(l, l->ctx, 0);
    PassRing(l, l->decision, 0);
  }
}

void qsk_mulvad_layer_reset_custom_parm(qsk_mulvad_layer *l) {
  l->frame_count = 0;
  l->start_level = 0.0f;
  // These two belong together: log10(100000) is 5. The floor keeps a quiet opening from counting
  // as the loudest sound.
  l->max_energy = 100000.0f;
  l->log_max = 5.0f;
}

void qsk_mulvad_layer_push_robin(qsk_mulvad_layer *l, qsk_robin *ring) {
  while (ring->used > 0) qsk_mulvad_layer_push_vfeat(l, static_cast<Record *>(qsk_robin_pop(ring)));
}

void qsk_mulvad_layer_push_vfeat(qsk_mulvad_layer *l, qsk_vad_feature *r) {
  if (!r) return;
  qsk_vad_feature_reset(r);
  qsk_hoard_push(&l->feat_hoard, r);
}

void qsk_mulvad_layer_parm_feed(qsk_mulvad_layer *l, qsk_vframe *frame) {
  if (!frame) {
    if (l->cfg->user) {
      qsk_mulvad_custom_parm_feed_end(l);
    } else {
      qsk_parm_feed_end(l->parm);
      qsk_parm_flush_end(l->parm);
    }
    return;
  }
  // The front end hears the audio once: the whole first window, then only
  // what each frame adds.
  const int skip = l->first ? 0 : frame->frame_size - frame->frame_step;
  const int n = frame->frame_size - skip;
  l->first = 0;
  for (int i = 0; i < n; ++i) l->block[i] = static_cast<short>(frame->samples[skip + i]);
  if (l->cfg->user) CustomFeed(l, l->block, n);
  else qsk_parm_feed(l->parm, 0, l->block, n);
}

void qsk_mulvad_custom_parm_feed_end(qsk_mulvad_layer *l) {
  if (l->parm->dnn) qsk_dnn_flush(l->parm->dnn);
}

void qsk_mulvad_layer_give_back(qsk_mulvad_layer *l) {
  qsk_mulvad *m = l->owner;
  // A frame already passed on may be back in the pool, and giving it back again would put it there
  // twice. Stored indexes decide this without touching the frame.
  auto held = [m, l](int index) { return index > l->last_raised && index > m->last_raised; };
  for (const auto &[frame, index] : l->pending->frames)
    if (held(index)) qsk_mulvad_push_vframe(m, frame);
  l->pending->frames.clear();
  for (Record *r : l->pending->undecided)
    if (held(r->index)) qsk_mulvad_push_vframe(m, r->frame);
  for (qsk_robin *ring : {l->decision, l->ctx}) {
    if (!ring) continue;
    for (int i = 0; i < ring->used; ++i)
      if (held(At(ring, i)->index)) qsk_mulvad_push_vframe(m, At(ring, i)->frame);
  }
  // Nothing of what the layer holds is passed on after this.
  l->last_raised = m->frame_counter;
}
