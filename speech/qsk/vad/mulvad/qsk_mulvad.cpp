// The multi-layer detector's cascade: frames cut from the audio go to the
// first layer; the layers pass frames on through qsk_mulvad_feed_vframe,
// which raises each frame once, in index order. The layers themselves are
// qsk_mulvad_layer.cpp, the configuration qsk_mulvad_cfg.cpp.
#include "qsk/vad/mulvad/qsk_mulvad.h"

#include <cstddef>
#include <cstdlib>

#include "qsk/vad/qsk_vframe_cut.h"

namespace {

// Owns the frame pool and the chain of layers, and is the single exit through which frames reach
// the caller. Audio is cut into pooled frames that enter layer 0; a layer sends speech to its
// successor and silence back here, and the last layer sends both here. The exit remembers the
// highest index raised, which is how a frame arriving twice is raised once. The configuration is
// borrowed and read throughout, so it must outlive the detector.
void *NewFrame(void *user) {
  auto *cfg = static_cast<qsk_mulvad_cfg *>(user);
  return qsk_vframe_new(cfg->frame_size, cfg->frame_step);
}
void DeleteFrame(void *obj) { qsk_vframe_delete(static_cast<qsk_vframe *>(obj)); }

qsk_vframe *PopFrame(void *engine) { return qsk_mulvad_pop_vframe(static_cast<qsk_mulvad *>(engine)); }
int TakeFrame(void *engine, qsk_vframe *f) {
  qsk_mulvad_layer_feed_vframe(static_cast<qsk_mulvad *>(engine)->layers[0], f);
  return 0;
}

}  // namespace

qsk_mulvad *qsk_mulvad_new(qsk_mulvad_cfg *cfg, void *target, qsk_mulvad_raise_f raise) {
  if (cfg->layer_num < 1 || !cfg->layers || cfg->frame_size <= 0 || cfg->frame_step <= 0 || cfg->cache <= 0)
    return nullptr;
  auto *m = static_cast<qsk_mulvad *>(std::calloc(1, sizeof(qsk_mulvad)));
  if (!m) return nullptr;
  m->cfg = cfg;
  m->raise_target = target;
  m->raise = raise;
  m->last_raised = -1;
  qsk_hoard_init(&m->frame_hoard, offsetof(qsk_vframe, pool), cfg->cache, NewFrame, DeleteFrame, cfg);
  m->buffer = qsk_short_buffer_new(cfg->cache * cfg->frame_size);
  m->layers = static_cast<qsk_mulvad_layer **>(std::calloc(cfg->layer_num, sizeof(qsk_mulvad_layer *)));
  bool ok = m->buffer && m->layers;
  for (int i = 0; ok && i < cfg->layer_num; ++i) {
    // Each layer starts with the detector as target for both outcomes; the next loop redirects
    // speech for all but the last.
    m->layers[i] = qsk_mulvad_layer_new(&cfg->layers[i], m, m, qsk_mulvad_feed_vframe, m, qsk_mulvad_feed_vframe);
    ok = m->layers[i] != nullptr;
    if (ok) m->layers[i]->number = i;
  }
  // The context ring depends on the next layer's front end, so next is linked before it is sized.
  // A single layer skips this loop and keeps the detector as its speech target.
  for (int i = cfg->layer_num - 2; ok && i >= 0; --i) {
    qsk_mulvad_layer *l = m->layers[i];
    l->next = m->layers[i + 1];
    l->speech_target = l->next;
    l->speech_fn = qsk_mulvad_layer_feed_vframe;
    ok = qsk_mulvad_layer_set_ctx_robin(l) == 0;
  }
  if (!ok) {
    qsk_mulvad_delete(m);
    return nullptr;
  }
  return m;
}

void qsk_mulvad_delete(qsk_mulvad *m) {
  if (!m) return;
  if (m->layers) {
    for (int i = 0; i < m->cfg->layer_num; ++i)
      if (m->layers[i]) qsk_mulvad_layer_give_back(m->layers[i]);
    for (int i = 0; i < m->cfg->layer_num; ++i) qsk_mulvad_layer_delete(m->layers[i]);
  }
  std::free(m->layers);
  if (m->buffer) qsk_short_buffer_delete(m->buffer);
  qsk_hoard_clean(&m->frame_hoard);
  std::free(m);
}

int qsk_mulvad_feed(qsk_mulvad *m, int is_end, const char *data, int bytes) {
  if (data && bytes > 0 &&
      qsk_vframe_cut(m->buffer, m->cfg->frame_size, m->cfg->frame_step, data, bytes, m, PopFrame, TakeFrame) != 0)
    return -1;
  // Layer 0 is enough, since ending a layer also ends those after it.
  if (is_end == 1) qsk_mulvad_layer_feed_end(m->layers[0]);
  return 0;
}

void qsk_mulvad_feed_vframe(void *target, qsk_vframe *frame) {
  auto *m = static_cast<qsk_mulvad *>(target);
  // With 7 raised last, another 7 is ignored and 8 goes out. The ignored frame is not returned to
  // the pool here, because its first raise already handed it over.
  if (frame->index <= m->last_raised) return;
  m->last_raised = frame->index;
  m->raise(m->raise_target, frame);
}

int qsk_mulvad_reset(qsk_mulvad *m) {
  // Layers give back their frames while last_raised still shows which indices have left; at -1
  // every raised index would look new.
  for (int i = 0; i < m->cfg->layer_num; ++i) qsk_mulvad_layer_give_back(m->layers[i]);
  m->last_raised = -1;
  m->frame_counter = 0;
  qsk_short_buffer_reset(m->buffer);
  for (int i = 0; i < m->cfg->layer_num; ++i) qsk_mulvad_layer_reset(m->layers[i]);
  return 0;
}

qsk_vframe *qsk_mulvad_pop_vframe(qsk_mulvad *m) {
  auto *f = static_cast<qsk_vframe *>(qsk_hoard_pop(&m->frame_hoard));
  if (!f) return nullptr;
  qsk_frame_reset(f);
  f->index = ++m->frame_counter;
  return f;
}

void qsk_mulvad_push_vframe(qsk_mulvad *m, qsk_vframe *frame) {
  if (frame) qsk_hoard_push(&m->frame_hoard, frame);
}

void qsk_mulvad_flush_frame_queue(qsk_mulvad *m, qsk_queue *queue) {
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(queue)) != nullptr)
    qsk_mulvad_push_vframe(m, static_cast<qsk_vframe *>(qsk_queue_data(n, offsetof(qsk_vframe, q))));
}
