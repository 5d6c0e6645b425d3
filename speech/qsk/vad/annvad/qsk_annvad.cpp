// MLP detector: frames and normalised features, the MLP over each window,
// the two traps, and the resource (normaliser and weights) it reads.
#include "qsk/vad/annvad/qsk_annvad.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "qsk/core/qsk_os.h"
#include "qsk/vad/qsk_vframe_cut.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

namespace {

// Cuts incoming audio into frames and decides silence or speech for each one with an MLP over a
// window of normalised features. Samples go two ways: into numbered frames that wait in frame_q,
// and through the front end into feature_q, whose features are normalised, windowed, scored and
// passed through a trap. A verdict leaves by taking the head of frame_q, so features must be
// decided in exactly the order the frames were cut. Window and traps share pooled features by
// counting uses. The configuration must be updated, which loads the resource, before a detector is
// made from it, and a reset is needed before an unrelated input.
constexpr int kFrameOff = offsetof(qsk_vframe, q);

using Feature = qsk_annvad_feature;

qsk_vframe *FrameOf(qsk_queue_node *n) { return static_cast<qsk_vframe *>(qsk_queue_data(n, kFrameOff)); }

void *NewFrame(void *user) {
  auto *cfg = static_cast<qsk_parm_cfg *>(user);
  return qsk_vframe_new(cfg->frame_size, cfg->frame_step);
}
void DeleteFrame(void *obj) { qsk_vframe_delete(static_cast<qsk_vframe *>(obj)); }

// One allocation: the record, then its values.
void *NewFeature(void *user) {
  // The hoard passes the front-end configuration as user, so vec_size must be final before the
  // first feature is made.
  const int n = static_cast<qsk_parm_cfg *>(user)->vec_size;
  auto *f = static_cast<Feature *>(std::calloc(1, sizeof(Feature) + sizeof(float) * n));
  // f + 1 is the first byte past the record, which is aligned for float because the record itself
  // holds pointers and ints; freeing f therefore frees the values too.
  if (f) f->values = reinterpret_cast<float *>(f + 1);
  return f;
}
void DeleteFeature(void *obj) { std::free(obj); }

Feature *At(qsk_robin *r, int i) { return static_cast<Feature *>(qsk_robin_at(r, i)); }

// A feature starts with one use for the window and gains one while a trap holds it. It returns to
// the pool only when both have let go, so a feature that has slid out of the window keeps its
// index until its trap is raised.
void Release(qsk_annvad *a, Feature *f) {
  if (--f->used <= 0) qsk_hoard_push(&a->feature_hoard, f);
}

void Empty(qsk_annvad *a, qsk_robin *r) {
  while (r->used > 0) Release(a, static_cast<Feature *>(qsk_robin_pop(r)));
}

// The oldest waiting frame leaves with the feature's verdict; it must be the
// feature's frame.
int RaiseFeature(qsk_annvad *a, Feature *f, int state) {
  qsk_queue_node *n = a->frame_q.head;
  if (!n) return -1;
  qsk_vframe *frame = FrameOf(n);
  if (frame->index != f->index) {
    QSK_LOG("error: index(%d,%d) not equal.\n", frame->index, f->index);
    return -1;
  }
  // The frame is unlinked before raise is called, and from then on the receiver holds it;
  // qsk_annvad_push_vframe puts it back into the pool. On an index mismatch the frame stays
  // queued.
  qsk_queue_pop(&a->frame_q);
  frame->state = state;
  a->raise(a->raise_target, frame);
  return 0;
}

// Raises every feature of a trap with state and drops the trap's use.
int RaiseTrap(qsk_annvad *a, qsk_robin *trap, int state) {
  int rc = 0;
  while (trap->used > 0) {
    auto *f = static_cast<Feature *>(qsk_robin_pop(trap));
    // After the first error the remaining features are only released, not raised, so the trap
    // still ends empty and no use is lost.
    if (rc == 0) rc = RaiseFeature(a, f, state);
    Release(a, f);
  }
  return rc;
}

// Returns the first raise error or 0. Only the trap of the current state ever holds features:
// speech_trap in silence, sil_trap in speech. With speechtrap 8, seven speech verdicts followed by
// a silence one are all raised as 0, while an eighth speech verdict raises all eight as 1 and
// switches the state. The start of speech is thus marked from its first frame, at the cost of a
// delay.
int Trap(qsk_annvad *a, Feature *f, int speech) {
  const qsk_annvad_cfg *c = a->cfg;
  if (a->state == 0) {
    if (!speech) {
      // The held features are older than f, so they must be raised first; otherwise their indexes
      // would not match the head of frame_q.
      const int rc = RaiseTrap(a, a->speech_trap, 0);
      return rc ? rc : RaiseFeature(a, f, 0);
    }
    // The trap's own use; without it the window could send the feature back to the pool while it
    // still waits here.
    ++f->used;
    qsk_robin_push(a->speech_trap, f);
    if (a->speech_trap->used < c->speechtrap) return 0;
    a->state = 1;
    return RaiseTrap(a, a->speech_trap, 1);
  }
  if (speech) {
    // The silence run was too short to count, so its frames keep the speech state.
    const int rc = RaiseTrap(a, a->sil_trap, 1);
    return rc ? rc : RaiseFeature(a, f, 1);
  }
  ++f->used;
  qsk_robin_push(a->sil_trap, f);
  if (a->sil_trap->used < c->siltrap) return 0;
  a->state = 0;
  return RaiseTrap(a, a->sil_trap, 0);
}

// Runs the MLP on the gathered window (W features) and traps the verdict
// of its centre.
int DecideGathered(qsk_annvad *a, Feature *centre) {
  const int W = a->window->nslot, s = a->cfg->parm.static_size;
  // The input matrix is 1-based, hence row 1 and column 1. All static blocks come first, then all
  // second blocks: with static_size 13 and W 51, feature 2 fills offsets 26 to 38 and 689 to 701
  // of 1326 values.
  float *row = a->input[1] + 1;
  for (int i = 0; i < W; ++i) {
    std::memcpy(row + i * s, a->gather[i]->values, sizeof(float) * s);
    std::memcpy(row + (W + i) * s, a->gather[i]->values + s, sizeof(float) * s);
  }
  qsk_ann_wbop_process(a->op, a->input);
  const float out1 = a->op->out[1][1], out2 = a->op->out[1][2];
  // A tie counts as silence.
  return Trap(a, centre, out1 >= out2 ? 0 : 1);
}

// Decides the feature at ring position p; window positions outside the
// ring take its oldest or newest feature.
int Decide(qsk_annvad *a, int p) {
  const int left = a->cfg->left_win, n = a->window->used;
  for (int i = 0; i < a->window->nslot; ++i) {
    int j = p - left + i;
    // With left_win 25 and p = 3, slots 0 to 22 all take the oldest feature and slot 25 takes the
    // feature being decided.
    j = j < 0 ? 0 : j >= n ? n - 1 : j;
    a->gather[i] = At(a->window, j);
  }
  return DecideGathered(a, At(a->window, p));
}

// A front-end feature: normalised, into the window, and the frame right_win
// features back decided.
int TakeFeature(qsk_annvad *a, qsk_feature *x) {
  const qsk_annvad_res *res = a->cfg->res;
  auto *f = static_cast<Feature *>(qsk_hoard_pop(&a->feature_hoard));
  if (!f) return -1;
  const int n = a->cfg->parm.vec_size;
  const qsk_feature *src = qsk_feature_source(x);
  // Front-end and normaliser vectors are 1-based, the stored values 0-based. A value of 5 with
  // mean 3 and scale 0.5 becomes 1.
  for (int i = 1; i <= n; ++i) f->values[i - 1] = (src->v[i] - res->mean[i]) * res->scale[i];
  f->index = x->index;
  f->used = 1;
  qsk_robin_push(a->window, f);
  int rc = 0;
  // With windows of 25 the first decision comes at the 26th feature, for position 0. From the 51st
  // on it is always position 25, the centre. The position cannot be negative because CheckShape
  // demands equal windows.
  if (a->window->used > a->cfg->left_win) rc = Decide(a, a->window->used - a->cfg->right_win - 1);
  // The oldest feature goes only after the decision, which still reads it; this leaves room for
  // the next push.
  if (a->window->used == a->window->nslot) Release(a, static_cast<Feature *>(qsk_robin_pop(a->window)));
  return rc;
}

int HandleFeatures(qsk_annvad *a) {
  int rc = 0;
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(&a->feature_q)) != nullptr) {
    qsk_feature *x = qsk_feature_of_q(n);
    if (rc == 0) rc = TakeFeature(a, x);
    // Every front-end feature is given back, even after an error, so the queue is always drained.
    qsk_feature_push_back(x);
  }
  return rc;
}

// End of input: the features not yet decided, oldest first, then the trap
// of the current state.
int FeedEnd(qsk_annvad *a) {
  const int n = a->window->used, left = a->cfg->left_win;
  int rc = 0;
  // The last left_win features still lack right context. With left_win 25 and 50 in the window,
  // positions 25 to 49 remain; with 10, none has been decided and all are taken.
  for (int p = n > left ? n - left : 0; p < n && rc == 0; ++p) rc = Decide(a, p);
  Empty(a, a->window);
  // A run that never filled its trap keeps the current state. The trap is emptied even when a
  // decision failed, though the earlier error is the one returned.
  const int trap = a->state == 0 ? RaiseTrap(a, a->speech_trap, 0) : RaiseTrap(a, a->sil_trap, 1);
  return rc ? rc : trap;
}

int TakeFrame(void *engine, qsk_vframe *f) {
  qsk_queue_push(&static_cast<qsk_annvad *>(engine)->frame_q, &f->q);
  return 0;
}
qsk_vframe *PopFrame(void *engine) { return qsk_annvad_pop_vframe(static_cast<qsk_annvad *>(engine)); }

int Load(qsk_source_loader *loader, void *target, qsk_source_load_f load, const char *name) {
  if (!name) return -1;
  return loader ? qsk_source_loader_load(loader, target, load, name) : qsk_source_load_file(target, load, name);
}

int LoadNorm(void *target, qsk_source *src) {
  auto *res = static_cast<qsk_annvad_res *>(target);
  // The mean vector must precede the scale vector in the source. If the second read fails, the
  // mean stays in res for qsk_annvad_res_delete to free.
  res->mean = qsk_ann_res_read_vector(src);
  res->scale = res->mean ? qsk_ann_res_read_vector(src) : nullptr;
  return res->scale ? 0 : -1;
}

int LoadSizes(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_annvad_cfg *>(target);
  int n = 0, m = 0, k = 0, l = 0;
  // The searches only move forward, so both weight headers must come before both bias headers.
  if (qsk_source_seek_int_value(src, &n, "weigvec", 7) || qsk_source_seek_int_value(src, &m, "weigvec", 7) ||
      qsk_source_seek_int_value(src, &k, "biasvec", 7) || qsk_source_seek_int_value(src, &l, "biasvec", 7))
    return -1;
  if (k <= 0 || l <= 0 || n <= 0 || m <= 0 || n % k || m % l) return -1;
  c->hide_cols = k;
  // Each bias count is a layer's output width, so weights divided by biases give its input width:
  // 84864 weights and 64 biases make 1326 rows. A remainder was refused above.
  c->hide_rows = n / k;
  c->out_cols = l;
  c->out_rows = m / l;
  return 0;
}

int LoadWeights(void *target, qsk_source *src) {
  auto *res = static_cast<qsk_annvad_res *>(target);
  // The two-layer reader of the MLP toolkit, given this network's sizes.
  qsk_ann_cfg shape;
  std::memset(&shape, 0, sizeof shape);
  shape.hide_rows = res->cfg->hide_rows;
  shape.hide_cols = res->cfg->hide_cols;
  shape.out_rows = res->cfg->out_rows;
  shape.out_cols = res->cfg->out_cols;
  qsk_strbuf *buf = qsk_strbuf_new(64, 1.0f);
  const int rc = buf ? qsk_ann_res_load_wb(&shape, &res->wb, src, buf) : -1;
  qsk_strbuf_delete(buf);
  return rc;
}

// The windows, the front end and the resource must fit one another: the
// MLP reads 2 x static_size values of each of the window's features.
int CheckShape(const qsk_annvad_cfg *c) {
  // Guards the unchecked copies in DecideGathered and the reads in TakeFeature. Windows of 25 and
  // static_size 13 need hide_rows 2 x 13 x 51 = 1326; at least two outputs are needed because both
  // are compared.
  const int W = c->left_win + c->right_win + 1, s = c->parm.static_size;
  if (c->left_win != c->right_win || c->left_win < 0) {
    QSK_LOG("annvad needs left_win == right_win >= 0 (%d, %d).\n", c->left_win, c->right_win);
    return -1;
  }
  if (c->parm.vec_size < 2 * s || c->hide_rows != 2 * s * W || c->out_rows != c->hide_cols || c->out_cols < 2 ||
      qsk_vector_len(c->res->mean) < c->parm.vec_size || qsk_vector_len(c->res->scale) < c->parm.vec_size) {
    QSK_LOG("annvad network %dx%dx%d does not fit %d features of %d values.\n", c->hide_rows, c->hide_cols,
            c->out_cols, W, c->parm.vec_size);
    return -1;
  }
  return 0;
}

}  // namespace

int qsk_source_seek_int_value(qsk_source *src, int *out, const char *word, int len) {
  const int rc = qsk_source_seek_to(src, word, len);
  if (rc != 0) return rc;
  int32_t v = 0;
  const int r = qsk_source_read_int(src, &v, 1, 0);
  // On failure *out keeps its former value.
  if (r == 0) *out = v;
  return r;
}

int qsk_annvad_cfg_init(qsk_annvad_cfg *c) {
  std::memset(c, 0, sizeof *c);
  qsk_parm_cfg_init(&c->parm);
  c->left_win = 25;
  c->right_win = 25;
  c->cache = 25;
  c->siltrap = 8;
  c->speechtrap = 8;
  return 0;
}

int qsk_annvad_cfg_update_local(qsk_annvad_cfg *c, qsk_local_cfg *lc) {
  qsk_cfg_read_int(lc, "left_win", 0, &c->left_win);
  qsk_cfg_read_int(lc, "right_win", 0, &c->right_win);
  qsk_cfg_read_int(lc, "cache", 0, &c->cache);
  qsk_cfg_read_int(lc, "siltrap", 0, &c->siltrap);
  qsk_cfg_read_int(lc, "speechtrap", 0, &c->speechtrap);
  // An absent key leaves the earlier file name in place.
  if (const char *t = qsk_cfg_read_text(lc, "norm_fn", 0, nullptr)) c->norm_fn = t;
  if (const char *t = qsk_cfg_read_text(lc, "weight_fn", 0, nullptr)) c->weight_fn = t;
  // Only upper limits are set for windows and traps here. Negative windows are refused later by
  // CheckShape, and a trap below 1 gets a single slot, so it switches at the first opposite
  // verdict.
  if (c->cache < 1 || c->cache > 100000 || c->left_win > 10000 || c->right_win > 10000 || c->siltrap > 10000 ||
      c->speechtrap > 10000) {
    QSK_LOG("annvad cache, window or trap out of range.\n");
    return -1;
  }
  qsk_local_cfg *parm = qsk_local_cfg_find_lc(lc, "parm", 4);
  return parm ? qsk_parm_cfg_update_local(&c->parm, parm) : -1;
}

int qsk_annvad_cfg_update(qsk_annvad_cfg *c, qsk_source_loader *loader) {
  const int rc = qsk_parm_cfg_update2(&c->parm, loader);
  if (rc != 0) return rc;
  // The old resource is freed before the new one loads, so no detector may still be using this
  // configuration. If loading fails, c->res is null and qsk_annvad_new refuses it.
  qsk_annvad_res_delete(c->res);
  c->res = qsk_annvad_res_new(c, loader);
  if (!c->res) return -1;
  return CheckShape(c);
}

int qsk_annvad_cfg_update2(qsk_annvad_cfg *c) { return qsk_annvad_cfg_update(c, nullptr); }

int qsk_annvad_cfg_clean(qsk_annvad_cfg *c) {
  qsk_annvad_res_delete(c->res);
  c->res = nullptr;
  return qsk_parm_cfg_clean(&c->parm);
}

void qsk_ann_wb_cfg_print(qsk_annvad_cfg *c) {
  std::printf("==================== cfg =======================\n");
  std::printf("hide rows:\t%d\n", c->hide_rows);
  std::printf("hide cols:\t%d\n", c->hide_cols);
  std::printf("out rows:\t%d\n", c->out_rows);
  std::printf("out cols:\t%d\n", c->out_cols);
}

qsk_annvad_res *qsk_annvad_res_new(qsk_annvad_cfg *cfg, qsk_source_loader *loader) {
  auto *res = static_cast<qsk_annvad_res *>(std::calloc(1, sizeof(qsk_annvad_res)));
  if (!res) return nullptr;
  res->cfg = cfg;
  qsk_ann_wb_init(&res->wb);
  // The order matters: LoadWeights takes the layer sizes that LoadSizes stored in cfg, so the
  // weight source is opened twice. The zeroed record lets a half-loaded resource be deleted.
  if (Load(loader, res, LoadNorm, cfg->norm_fn) != 0 || Load(loader, cfg, LoadSizes, cfg->weight_fn) != 0 ||
      Load(loader, res, LoadWeights, cfg->weight_fn) != 0) {
    qsk_annvad_res_delete(res);
    return nullptr;
  }
  return res;
}

void qsk_annvad_res_delete(qsk_annvad_res *res) {
  if (!res) return;
  std::free(res->mean);
  std::free(res->scale);
  qsk_ann_wb_clean(&res->wb);
  std::free(res);
}

// Returns null when the resource is not loaded, a size is not positive or an allocation fails. The
// detector keeps pointers to cfg and reads its resource for each feature, so both must outlive it.
qsk_annvad *qsk_annvad_new(qsk_annvad_cfg *cfg, void *target, qsk_annvad_raise_f raise) {
  if (!cfg->res || cfg->parm.frame_size <= 0 || cfg->parm.frame_step <= 0 || cfg->cache <= 0) return nullptr;
  auto *a = static_cast<qsk_annvad *>(std::calloc(1, sizeof(qsk_annvad)));
  if (!a) return nullptr;
  a->cfg = cfg;
  a->raise_target = target;
  a->raise = raise;
  const int W = cfg->left_win + cfg->right_win + 1;
  // Both pools are set up before anything that can fail, because qsk_annvad_delete cleans them
  // unconditionally.
  qsk_hoard_init(&a->frame_hoard, offsetof(qsk_vframe, pool), cfg->cache, NewFrame, DeleteFrame, &cfg->parm);
  qsk_hoard_init(&a->feature_hoard, offsetof(Feature, pool), cfg->cache, NewFeature, DeleteFeature, &cfg->parm);
  a->parm = qsk_parm_new(&cfg->parm, nullptr);
  a->window = qsk_robin_new(W);
  a->gather = static_cast<Feature **>(std::calloc(W, sizeof(Feature *)));
  a->speech_trap = qsk_robin_new(cfg->speechtrap > 0 ? cfg->speechtrap : 1);
  a->sil_trap = qsk_robin_new(cfg->siltrap > 0 ? cfg->siltrap : 1);
  a->input = qsk_matrix_new(1, cfg->hide_rows);
  a->op = qsk_ann_wbop_new(&cfg->res->wb);
  a->buffer = qsk_short_buffer_new(cfg->cache * cfg->parm.frame_size);
  if (!a->parm || !a->window || !a->gather || !a->speech_trap || !a->sil_trap || !a->input || !a->op || !a->buffer) {
    qsk_annvad_delete(a);
    return nullptr;
  }
  qsk_parm_set_output_queue(a->parm, &a->feature_q);
  qsk_annvad_reset(a);
  return a;
}

// Also handles a partly built detector, hence the null tests. Queued frames and held features go
// back to their pools first, and the pools are cleaned last.
void qsk_annvad_delete(qsk_annvad *a) {
  if (!a) return;
  if (a->parm) qsk_parm_reset(a->parm);
  qsk_annvad_flush_frame_queue(a, &a->frame_q);
  for (qsk_robin *r : {a->window, a->speech_trap, a->sil_trap}) {
    if (!r) continue;
    Empty(a, r);
    qsk_robin_delete(r);
  }
  if (a->parm) qsk_parm_delete(a->parm);
  std::free(a->gather);
  std::free(a->input);
  qsk_ann_wbop_delete(a->op);
  if (a->buffer) qsk_short_buffer_delete(a->buffer);
  qsk_hoard_clean(&a->frame_hoard);
  qsk_hoard_clean(&a->feature_hoard);
  std::free(a);
}

int qsk_annvad_feed(qsk_annvad *a, int is_end, const char *data, int bytes) {
  if (data && bytes > 0) {
    const qsk_parm_cfg *pc = &a->cfg->parm;
    // Frames must be queued before the front end runs, since the features it yields may be raised
    // within this same call.
    if (qsk_vframe_cut(a->buffer, pc->frame_size, pc->frame_step, data, bytes, a, PopFrame, TakeFrame) != 0) return -1;
  }
  // Null data is passed on with zero bytes, so the end can be signalled without samples.
  int rc = qsk_parm_feed2(a->parm, is_end, data, data ? bytes : 0);
  if (rc == 0) rc = HandleFeatures(a);
  if (rc == 0 && is_end == 1) rc = FeedEnd(a);
  return rc;
}

int qsk_annvad_feed2(qsk_annvad *a, qsk_feature *feature) {
  // The new frame is numbered by frame_counter, so the caller's features must be numbered 1, 2, 3
  // and so on from the last reset. The feature itself is not given back here.
  qsk_vframe *f = qsk_annvad_pop_vframe(a);
  if (!f) return -1;
  qsk_queue_push(&a->frame_q, &f->q);
  return TakeFeature(a, feature);
}

int qsk_annvad_reset(qsk_annvad *a) {
  qsk_annvad_flush_frame_queue(a, &a->frame_q);
  Empty(a, a->window);
  Empty(a, a->speech_trap);
  Empty(a, a->sil_trap);
  qsk_short_buffer_reset(a->buffer);
  const int rc = qsk_parm_reset(a->parm);
  // The next frame gets index 1 again, in step with the front end restarted just above.
  a->frame_counter = 0;
  a->state = 0;
  return rc;
}

qsk_vframe *qsk_annvad_pop_vframe(qsk_annvad *a) {
  auto *f = static_cast<qsk_vframe *>(qsk_hoard_pop(&a->frame_hoard));
  if (!f) return nullptr;
  qsk_frame_reset(f);
  f->index = ++a->frame_counter;
  return f;
}

void qsk_annvad_push_vframe(qsk_annvad *a, qsk_vframe *frame) {
  if (frame) qsk_hoard_push(&a->frame_hoard, frame);
}

void qsk_annvad_flush_frame_queue(qsk_annvad *a, qsk_queue *queue) {
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(queue)) != nullptr) qsk_annvad_push_vframe(a, FrameOf(n));
}

int qsk_annvad_flush_short_feature(qsk_annvad *a) {
  const int n = a->window->used, W = a->window->nslot, left = a->cfg->left_win;
  int rc = 0;
  for (int k = 0; k < n && rc == 0; ++k) {
    const int e = left + (n > left ? 1 : 0) - k;
    int g = 0;
    // For ten features, left_win 25 and k = 3, slots 0 to 21 repeat the oldest, slots 22 to 31
    // hold the ten, and the rest repeat the newest; slot 25 is then feature 3.
    for (int i = 0; i < e && g < W; ++i) a->gather[g++] = At(a->window, 0);
    for (int j = e > 0 ? 0 : -e; j < n && g < W; ++j) a->gather[g++] = At(a->window, j);
    while (g < W) a->gather[g++] = At(a->window, n - 1);
    rc = DecideGathered(a, a->gather[left]);
  }
  return rc;
}

void qsk_annvad_pop_feature_robin(qsk_annvad *a) {
  // Drops only the window's use; a trap may still hold the feature.
  if (a->window->used > 0) Release(a, static_cast<Feature *>(qsk_robin_pop(a->window)));
}

void qsk_annvad_print(qsk_annvad *a) {
  std::printf("============== annvad =================\n");
  std::printf("parm output q: %d\n", a->feature_q.length);
  std::printf("frame: use=%d,free=%d\n", a->frame_hoard.use_length, a->frame_hoard.cur_free);
  std::printf("annfeat: used=%d,free=%d\n", a->feature_hoard.use_length, a->feature_hoard.cur_free);
  std::printf("parm: use=%d,free=%d\n", a->parm->feature_hoard.use_length, a->parm->feature_hoard.cur_free);
}

void qsk_annvad_print_robin(qsk_robin *ring) {
  std::printf("============== robin ================\n");
  for (int i = 0; i < ring->used; ++i) std::printf("v[%d]=%d\n", i, At(ring, i)->index);
}
