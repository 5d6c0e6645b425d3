/*
 * Puts one of several detectors behind a common table of operations and smooths the labels it
 * raises. Audio given to qsk_vad2_feed goes to the engine, which calls qsk_vad2_feed_vframe with
 * its frames; a state machine there holds undecided frames in cache, rewrites their labels and
 * moves them to the output queue. Frames belong to the engine's pool, so the consumer returns them
 * with qsk_vad2_push_vframe. A configuration needs init, update_local and update2, in that order,
 * before qsk_vad2_new, since update2 settles the type that selects the table.
 */
#include "qsk/vad/qsk_vad2.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/core/qsk_os.h"
#include "qsk/vad/qsk_vad_pack.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

namespace {

// Frames are linked through their embedded q node, so a frame sits in one queue at a time and must
// be popped before it is pushed elsewhere; this offset leads from the node back to the frame.
constexpr int kVad2FrameOff = offsetof(qsk_vframe, q);

qsk_vframe *Vad2FrameOf(qsk_queue_node *n) { return static_cast<qsk_vframe *>(qsk_queue_data(n, kVad2FrameOff)); }

// The detector behind the front: one table of operations per engine type,
// so the front never asks which one it drives.
struct Engine {
  void *(*make)(qsk_vad2_cfg *cfg, qsk_vad2 *front);
  void (*destroy)(void *e);
  int (*start)(void *e);
  int (*feed)(void *e, int is_end, const char *data, int bytes);
  int (*reset)(void *e, qsk_queue *output);  // also gives back the output queue's frames
  void (*push)(void *e, qsk_vframe *f);
  void (*flush)(void *e);
  const qsk_hoard *(*pool)(void *e);
  const qsk_short_buffer *(*buffer)(void *e);
};

template <typename T>
T *As(void *e) {
  return static_cast<T *>(e);
}

const Engine kEnergy = {
    [](qsk_vad2_cfg *cfg, qsk_vad2 *front) -> void * {
      qsk_vad *e = qsk_vad_new(&cfg->vad, nullptr);
      if (e) qsk_vad_set_raise_frame_cb(e, front, qsk_vad2_feed_vframe);
      return e;
    },
    [](void *e) { qsk_vad_delete(As<qsk_vad>(e)); },
    [](void *e) { return qsk_vad_start(As<qsk_vad>(e)); },
    [](void *e, int is_end, const char *data, int bytes) { return qsk_vad_feed(As<qsk_vad>(e), is_end, data, bytes); },
    [](void *e, qsk_queue *output) {
      qsk_vad_reset_output_queue(As<qsk_vad>(e), output);
      return qsk_vad_reset(As<qsk_vad>(e));
    },
    [](void *e, qsk_vframe *f) { qsk_vad_push_vframe(As<qsk_vad>(e), f); },
    [](void *) {},
    [](void *e) -> const qsk_hoard * { return &As<qsk_vad>(e)->frame_hoard; },
    [](void *e) -> const qsk_short_buffer * { return As<qsk_vad>(e)->buffer; },
};

const Engine kAnn = {
    [](qsk_vad2_cfg *cfg, qsk_vad2 *front) -> void * {
      return qsk_annvad_new(&cfg->annvad, front, qsk_vad2_feed_vframe);
    },
    [](void *e) { qsk_annvad_delete(As<qsk_annvad>(e)); },
    [](void *) { return 0; },
    [](void *e, int is_end, const char *data, int bytes) {
      return qsk_annvad_feed(As<qsk_annvad>(e), is_end, data, bytes);
    },
    [](void *e, qsk_queue *output) {
      qsk_annvad_flush_frame_queue(As<qsk_annvad>(e), output);
      return qsk_annvad_reset(As<qsk_annvad>(e));
    },
    [](void *e, qsk_vframe *f) { qsk_annvad_push_vframe(As<qsk_annvad>(e), f); },
    [](void *) {},
    [](void *e) -> const qsk_hoard * { return &As<qsk_annvad>(e)->frame_hoard; },
    [](void *e) -> const qsk_short_buffer * { return As<qsk_annvad>(e)->buffer; },
};

const Engine kDnn = {
    [](qsk_vad2_cfg *cfg, qsk_vad2 *front) -> void * {
      return qsk_dnnvad_new(&cfg->dnnvad, front, qsk_vad2_feed_vframe);
    },
    [](void *e) { qsk_dnnvad_delete(As<qsk_dnnvad>(e)); },
    [](void *) { return 0; },
    [](void *e, int is_end, const char *data, int bytes) {
      return qsk_dnnvad_feed(As<qsk_dnnvad>(e), is_end, data, bytes);
    },
    [](void *e, qsk_queue *output) {
      qsk_dnnvad_flush_frame_queue(As<qsk_dnnvad>(e), output);
      return qsk_dnnvad_reset(As<qsk_dnnvad>(e));
    },
    [](void *e, qsk_vframe *f) { qsk_dnnvad_push_vframe(As<qsk_dnnvad>(e), f); },
    [](void *e) { qsk_dnnvad_flush(As<qsk_dnnvad>(e)); },
    [](void *e) -> const qsk_hoard * { return &As<qsk_dnnvad>(e)->frame_hoard; },
    [](void *e) -> const qsk_short_buffer * { return As<qsk_dnnvad>(e)->buffer; },
};

const Engine kMul = {
    [](qsk_vad2_cfg *cfg, qsk_vad2 *front) -> void * {
      return qsk_mulvad_new(&cfg->mulvad, front, qsk_vad2_feed_vframe);
    },
    [](void *e) { qsk_mulvad_delete(As<qsk_mulvad>(e)); },
    [](void *) { return 0; },
    [](void *e, int is_end, const char *data, int bytes) {
      return qsk_mulvad_feed(As<qsk_mulvad>(e), is_end, data, bytes);
    },
    [](void *e, qsk_queue *output) {
      qsk_mulvad_flush_frame_queue(As<qsk_mulvad>(e), output);
      return qsk_mulvad_reset(As<qsk_mulvad>(e));
    },
    [](void *e, qsk_vframe *f) { qsk_mulvad_push_vframe(As<qsk_mulvad>(e), f); },
    [](void *e) { qsk_mulvad_feed(As<qsk_mulvad>(e), 1, nullptr, 0); },
    [](void *e) -> const qsk_hoard * { return &As<qsk_mulvad>(e)->frame_hoard; },
    [](void *e) -> const qsk_short_buffer * { return As<qsk_mulvad>(e)->buffer; },
};

// The engine of a type, or null for a type this build has none for.
const Engine *EngineOf(int type) {
  switch (type) {
    case 0: return &kEnergy;
    case 1: return &kAnn;
    case 2: return &kDnn;
    case 3: return &kMul;
    default: return nullptr;
  }
}

// The front's engine table when its engine exists.
const Engine *Ops(const qsk_vad2 *v) { return v->engine ? EngineOf(v->cfg->type) : nullptr; }

void Raise(qsk_vad2 *v, qsk_vframe *f) { qsk_queue_push(v->output, &f->q); }

// Releases the oldest frames until n remain: with 5 cached and n 2, three go out. Labels must be
// final by then, so Mark runs first.
void FlushTo(qsk_vad2 *v, int n) {
  while (v->cache.length > n) Raise(v, Vad2FrameOf(qsk_queue_pop(&v->cache)));
}

void Mark(qsk_vad2 *v, int state) {
  for (qsk_queue_node *n = v->cache.head; n; n = n->next) Vad2FrameOf(n)->state = state;
}

// Settles what is undecided at the end of input: a speech run short of min_speech becomes silence,
// frames held in a speech state become speech, and silence held as left margin keeps its label.
void FlushCache(qsk_vad2 *v) {
  switch (v->state) {
    case 1: Mark(v, 0); break;
    case 2:
    case 3: Mark(v, 1); break;
    default: break;
  }
  FlushTo(v, 0);
}

}  // namespace

void qsk_vad2_feed_vframe(void *target, qsk_vframe *f) {
  auto *v = static_cast<qsk_vad2 *>(target);
  const qsk_vad2_cfg *c = v->cfg;
  const bool speech = f->state != 0;
  // A continue hands the same, still unqueued frame to the new state. This takes at most two
  // passes, as a state entered that way queues or raises the frame and returns.
  for (;;) {
    switch (v->state) {
      case 0:
        if (!speech) {
          qsk_queue_push(&v->cache, &f->q);
          // The newest left_margin silent frames stay back, since speech that follows may still
          // claim them; with a margin of 0 the frame goes straight out.
          FlushTo(v, c->left_margin);
          return;
        }
        v->state = c->min_speech <= 0 ? 2 : 1;
        v->speech_count = 0;
        continue;
      case 1:
        qsk_queue_push(&v->cache, &f->q);
        if (speech) {
          if (++v->speech_count >= c->min_speech) {
            // The run is long enough, so the silence held before it turns into speech too. With
            // left_margin 2 and min_speech 3, silent frames 1 to 3 leave 2 and 3 cached; speech
            // frames 4 to 6 then release 2 to 6, labelled speech.
            Mark(v, 1);
            FlushTo(v, 0);
            v->state = 2;
          }
        } else {
          // The run broke off before min_speech: its frames, this one included, become silence and
          // may serve as left margin for the next run.
          Mark(v, 0);
          FlushTo(v, c->left_margin);
          v->state = 0;
        }
        return;
      case 2:
        if (speech) {
          // The cache holds frames here only when state 0 led straight to this one; they are the
          // left margin and must go out before f to keep the order.
          Mark(v, 1);
          FlushTo(v, 0);
          Raise(v, f);
          return;
        }
        v->end_count = 0;
        v->state = 3;
        continue;
      default:
        if (speech) {
          Mark(v, 1);
          FlushTo(v, 0);
          // Speech that resumes inside the right margin must reach min_speech again; if it fails,
          // state 1 turns it into silence and the rest of the margin is forfeited.
          v->state = 1;
          v->speech_count = 0;
          continue;
        }
        if (c->right_margin <= 0) {
          Raise(v, f);
          v->state = 0;
          return;
        }
        // With right_margin 2, the two silent frames after speech go out labelled speech; the
        // second brings the state back to 0, so a third is cached as silence.
        ++v->end_count;
        Mark(v, 1);
        FlushTo(v, 0);
        f->state = 1;
        Raise(v, f);
        if (v->end_count >= c->right_margin) v->state = 0;
        return;
    }
  }
}

// Zeroing leaves rbin, cfg_file and version empty until something sets them. The multi-layer part
// gets its init later, in qsk_vad2_cfg_update_local, once its section is found.
int qsk_vad2_cfg_init(qsk_vad2_cfg *c) {
  std::memset(c, 0, sizeof *c);
  c->use_margin_check = 1;
  int rc = qsk_vad_cfg_init(&c->vad);
  if (rc == 0) rc = qsk_annvad_cfg_init(&c->annvad);
  if (rc == 0) rc = qsk_dnnvad_cfg_init(&c->dnnvad);
  return rc;
}

int qsk_vad2_cfg_update_local(qsk_vad2_cfg *c, qsk_local_cfg *lc) {
  qsk_cfg_read_int(lc, "left_margin", 0, &c->left_margin);
  qsk_cfg_read_int(lc, "right_margin", 0, &c->right_margin);
  qsk_cfg_read_int(lc, "min_speech", 0, &c->min_speech);
  int flag;
  if (qsk_cfg_read_flag(lc, "use_margin_check", 0, &flag)) c->use_margin_check = flag;
  if (qsk_cfg_read_flag(lc, "use_ann", 0, &flag)) c->use_ann = flag;
  if (qsk_cfg_read_flag(lc, "use_dnn", 0, &flag)) c->use_dnn = flag;
  if (qsk_cfg_read_flag(lc, "use_mul", 0, &flag)) c->use_mul = flag;
  int len;
  if (const char *t = qsk_cfg_read_text(lc, "version", 0, &len)) c->version = {const_cast<char *>(t), len};
  qsk_local_cfg *sub = qsk_local_cfg_find_lc(lc, "vad", 3);
  int rc = sub ? qsk_vad_cfg_update_local(&c->vad, sub) : 0;
  if (rc == 0 && c->use_ann && (sub = qsk_local_cfg_find_lc(lc, "annvad", 6)) != nullptr)
    rc = qsk_annvad_cfg_update_local(&c->annvad, sub);
  if (rc == 0 && c->use_dnn && (sub = qsk_local_cfg_find_lc(lc, "dnnvad", 6)) != nullptr)
    rc = qsk_dnnvad_cfg_update_local(&c->dnnvad, sub);
  if (rc == 0 && c->use_mul && (sub = qsk_local_cfg_find_lc(lc, "mulvad", 6)) != nullptr) {
    qsk_mulvad_cfg_clean(&c->mulvad);
    qsk_mulvad_cfg_init(&c->mulvad);
    rc = qsk_mulvad_cfg_update_local(&c->mulvad, sub);
  }
  return rc;
}

int qsk_vad2_cfg_update2(qsk_vad2_cfg *c, qsk_source_loader *loader) {
  // With several flags set, the MLP wins over the DNN and the DNN over the multi-layer detector.
  // qsk_vad2_cfg_clean and qsk_vad2_cfg_get_source_rate test the flags in the same order and must
  // stay in step.
  c->type = c->use_ann ? 1 : c->use_dnn ? 2 : c->use_mul ? 3 : 0;
  int rc = -1;
  switch (c->type) {
    case 0: rc = qsk_vad_cfg_update(&c->vad, loader); break;
    case 1: rc = qsk_annvad_cfg_update(&c->annvad, loader); break;
    case 2: rc = qsk_dnnvad_cfg_update2(&c->dnnvad, loader); break;
    case 3: rc = qsk_mulvad_cfg_update2(&c->mulvad, loader); break;
    default: QSK_LOG("unsupported vad engine %d.\n", c->type); break;
  }
  if (rc != 0) return rc;
  // The margins together may not exceed the energy detector's seek window: a window of 25 with
  // margins 20 and 10 sets both to 12.
  if (c->use_margin_check && c->type == 0 && c->vad.n_speech_low_seek_frames < c->left_margin + c->right_margin)
    c->left_margin = c->right_margin = c->vad.n_speech_low_seek_frames / 2;
  return 0;
}

int qsk_vad2_cfg_update(qsk_vad2_cfg *c) { return qsk_vad2_cfg_update2(c, nullptr); }

// Decides by the flags, not by type, because it also runs after a failed update_local, when type
// has not been set yet.
int qsk_vad2_cfg_clean(qsk_vad2_cfg *c) {
  if (c->use_ann) qsk_annvad_cfg_clean(&c->annvad);
  else if (c->use_dnn) qsk_dnnvad_cfg_clean(&c->dnnvad);
  else if (c->use_mul) qsk_mulvad_cfg_clean(&c->mulvad);
  else qsk_vad_cfg_clean(&c->vad);
  return 0;
}

qsk_vad2_cfg *qsk_vad2_cfg_new_bin(const char *pack_path, const char *item_name) {
  return qsk_vad_pack_new_cfg<qsk_vad2_cfg>(pack_path, item_name, qsk_vad2_cfg_init, qsk_vad2_cfg_update_local,
                                           qsk_vad2_cfg_update2, qsk_vad2_cfg_clean);
}

int qsk_vad2_cfg_delete(qsk_vad2_cfg *c) {
  if (!c) return 0;
  qsk_vad2_cfg_clean(c);
  if (c->rbin) qsk_rbin_delete(c->rbin);
  if (c->cfg_file) qsk_cfg_file_delete(c->cfg_file);
  std::free(c);
  return 0;
}

qsk_string *qsk_vad2_cfg_get_version(qsk_vad2_cfg *c) { return &c->version; }

// Gives the time from one frame to the next in units of 100 ns, not a frequency: 100000 means 10
// ms.
float qsk_vad2_cfg_get_source_rate(qsk_vad2_cfg *c) {
  if (c->use_ann) return c->annvad.parm.window_step;
  if (c->use_dnn) return c->dnnvad.parm.window_step;
  // The multi-layer detector's frames step as its last layer's front end.
  if (c->use_mul && c->mulvad.layers) return c->mulvad.layers[c->mulvad.layer_num - 1].parm.window_step;
  return c->vad.parm.window_step;
}

// Both cfg and the output queue are borrowed and must outlive the front, as later calls read the
// type from cfg to find the table. An unknown type yields a front without engine, whose feed and
// reset return -1.
qsk_vad2 *qsk_vad2_new(qsk_vad2_cfg *cfg, qsk_queue *output_queue) {
  auto *v = static_cast<qsk_vad2 *>(std::calloc(1, sizeof(qsk_vad2)));
  if (!v) return nullptr;
  v->cfg = cfg;
  v->output = output_queue;
  if (const Engine *ops = EngineOf(cfg->type)) {
    v->engine = ops->make(cfg, v);
    if (!v->engine) {
      std::free(v);
      return nullptr;
    }
  }
  return v;
}

void qsk_vad2_delete(qsk_vad2 *v) {
  if (!v) return;
  if (const Engine *ops = Ops(v)) ops->destroy(v->engine);
  std::free(v);
}

int qsk_vad2_start(qsk_vad2 *v) {
  v->state = 0;
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(&v->cache)) != nullptr) qsk_vad2_push_vframe(v, Vad2FrameOf(n));
  if (const Engine *ops = Ops(v)) ops->start(v->engine);
  return 0;
}

int qsk_vad2_feed(qsk_vad2 *v, int is_end, const char *data, int bytes) {
  const Engine *ops = Ops(v);
  if (!ops) return -1;
  const int rc = ops->feed(v->engine, is_end, data, bytes);
  // The engine has raised its last frames during the feed, so what the cache still holds can be
  // settled now.
  if (rc == 0 && is_end == 1) FlushCache(v);
  return rc;
}

void qsk_vad2_push_vframe(qsk_vad2 *v, qsk_vframe *frame) {
  if (const Engine *ops = Ops(v)) ops->push(v->engine, frame);
}

int qsk_vad2_reset(qsk_vad2 *v) {
  const Engine *ops = Ops(v);
  if (!ops) return -1;
  v->end_count = v->speech_count = 0;
  // Ending the input moves frames still held back to the output queue, where the engine's reset
  // can collect them. The state is cleared afterwards because this feed may change it.
  if (ops->pool(v->engine)->use_length > 0) qsk_vad2_feed(v, 1, nullptr, 0);
  ops->reset(v->engine, v->output);
  v->state = 0;
  return 0;
}

int qsk_vad2_restart(qsk_vad2 *v) {
  const int rc = qsk_vad2_reset(v);
  return rc == 0 ? qsk_vad2_start(v) : rc;
}

void qsk_vad2_flush(qsk_vad2 *v) {
  if (const Engine *ops = Ops(v)) ops->flush(v->engine);
}

// The pointer leads into the engine's own buffer, not a copy, so use it before feeding again. The
// difference counts 16-bit samples, hence the doubling: 50 samples give 100 bytes.
void qsk_vad2_get_left_data(qsk_vad2 *v, qsk_string *out) {
  out->data = nullptr;
  out->len = 0;
  if (const Engine *ops = Ops(v)) {
    const qsk_short_buffer *b = ops->buffer(v->engine);
    out->data = reinterpret_cast<char *>(b->read);
    out->len = static_cast<int>(b->write - b->read) * 2;
  }
}

void qsk_vad2_peek_unuse_data(qsk_vad2 *v, qsk_strbuf *buf) {
  qsk_queue_node *n;
  // Empties the output queue. A frame contributes only its frame_step raw samples, so window
  // overlap is not repeated, and they are appended before the engine gets the frame back.
  while ((n = qsk_queue_pop(v->output)) != nullptr) {
    qsk_vframe *f = Vad2FrameOf(n);
    qsk_strbuf_push(buf, f->raw, f->frame_step * 2);
    qsk_vad2_push_vframe(v, f);
  }
  qsk_string left;
  qsk_vad2_get_left_data(v, &left);
  if (left.len > 0) qsk_strbuf_push(buf, left.data, left.len);
}

int qsk_vad2_test_file(qsk_vad2 *v, const char *path) {
  int len = 0;
  char *data = file_read_buf(path, &len);
  if (!data) return -1;
  qsk_vad2_start(v);
  if (len > 44) qsk_vad2_feed(v, 1, data + 44, len - 44);
  else qsk_vad2_feed(v, 1, nullptr, 0);
  std::free(data);
  qsk_vad_queue_print_mlf(v->output, qsk_vad2_cfg_get_source_rate(v->cfg) / 1e7f, stdout);
  return qsk_vad2_reset(v);
}
