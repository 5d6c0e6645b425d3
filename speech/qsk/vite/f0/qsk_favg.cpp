// Running f0 average: median window, prior-blended running mean, random
// values for unvoiced frames, and the pool of pitch features.
#include "qsk/vite/f0/qsk_favg.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qsk/core/qsk_larray.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

int qsk_favg_cfg_init(qsk_favg_cfg *cfg) {
  cfg->win = 2;
  cfg->avg_prior = 191.7574f;
  cfg->norm_avg_prior = -10.6f;
  cfg->norm_var_prior = 26.18f;
  cfg->alpha = 0.8f;
  return 0;
}

int qsk_favg_cfg_clean(qsk_favg_cfg *) { return 0; }

int qsk_favg_cfg_update_local(qsk_favg_cfg *cfg, qsk_local_cfg *lc) {
  qsk_cfg_read_int(lc, "win", 0, &cfg->win);
  qsk_cfg_read_float(lc, "avg_prior", 0, &cfg->avg_prior);
  qsk_cfg_read_float(lc, "norm_avg_prior", 0, &cfg->norm_avg_prior);
  qsk_cfg_read_float(lc, "norm_var_prior", 0, &cfg->norm_var_prior);
  qsk_cfg_read_float(lc, "alpha", 0, &cfg->alpha);
  if (cfg->win < 0 || cfg->win > 100) {
    QSK_LOG("avg win %d out of range\n", cfg->win);
    return -1;
  }
  return 0;
}

int qsk_favg_cfg_update(qsk_favg_cfg *) { return 0; }

// Keeps the cfg pointer, so the configuration must outlive the average. The slot count is odd so
// that window[win] is the exact middle.
qsk_favg *qsk_favg_new(const qsk_favg_cfg *cfg) {
  auto *avg = static_cast<qsk_favg *>(std::calloc(1, sizeof(qsk_favg)));
  if (!avg) return nullptr;
  const int slots = 2 * cfg->win + 1;
  avg->cfg = cfg;
  avg->ring = qsk_robin_new(slots);
  avg->window = static_cast<qsk_avgfeat **>(std::calloc(static_cast<size_t>(slots), sizeof(qsk_avgfeat *)));
  avg->pool = qsk_bit_heap_new(sizeof(qsk_avgfeat), 170, 170, 1.0f);
  // Set up before the allocation check because qsk_favg_delete cleans the generator even after a
  // partial failure.
  qsk_guassrand_init(&avg->rand);
  if (!avg->ring || !avg->window || !avg->pool) {
    qsk_favg_delete(avg);
    return nullptr;
  }
  qsk_favg_reset(avg);
  return avg;
}

void qsk_favg_delete(qsk_favg *avg) {
  if (!avg) return;
  if (avg->ring) qsk_robin_delete(avg->ring);
  if (avg->pool) qsk_bit_heap_delete(avg->pool);
  qsk_guassrand_clean(&avg->rand);
  std::free(avg->window);
  std::free(avg);
}

// The ring and the output queue point into the pool, so all three are emptied together; features
// still queued are dropped without being given back one by one.
void qsk_favg_reset(qsk_favg *avg) {
  qsk_robin_reset(avg->ring);
  std::memset(&avg->output, 0, sizeof avg->output);
  qsk_bit_heap_reset(avg->pool);
  avg->count = avg->n = 0;
  avg->mean = avg->last = 0;
  qsk_guassrand_reset(&avg->rand);
}

qsk_avgfeat *qsk_favg_pop_feat(qsk_favg *avg) {
  auto *f = static_cast<qsk_avgfeat *>(qsk_bit_heap_malloc(avg->pool));
  if (!f) return nullptr;
  std::memset(f, 0, sizeof *f);
  f->index = ++avg->count;
  return f;
}

// A record returns to the pool only at used 0. The ring and the output side hold one count each,
// so whichever lets go last frees it.
void qsk_favg_push_feat(qsk_favg *avg, qsk_avgfeat *f) {
  if (f->used == 0) qsk_bit_heap_free(avg->pool, f);
}

void qsk_favg_reuse(qsk_favg *avg, qsk_avgfeat *f) {
  --f->used;
  qsk_favg_push_feat(avg, f);
}

// The sorted elements are pointers, hence the double indirection; the order is ascending f0.
float qsk_favg_cmp_feat(void *, const void *a, const void *b) {
  return (*static_cast<qsk_avgfeat *const *>(a))->f0 - (*static_cast<qsk_avgfeat *const *>(b))->f0;
}

qsk_avgfeat *qsk_favg_flush_feat(qsk_favg *avg, int is_end) {
  const int win = avg->cfg->win;
  qsk_robin *r = avg->ring;
  if (r->used <= win) return nullptr;
  qsk_robin_peek_win_array(r, reinterpret_cast<void **>(avg->window), is_end);
  // Taken before the sort, which reorders the window by f0 and loses the time order.
  qsk_avgfeat *centre = avg->window[win];
  qsk_avgfeat *scratch;
  qsk_qsort3(avg->window, r->nslot, static_cast<int>(sizeof(qsk_avgfeat *)), qsk_favg_cmp_feat, nullptr, &scratch);
  // Unvoiced zeros take part in the median: 0, 0, 200, 0, 210 sorts to 0, 0, 0, 200, 210, so the
  // centre frame of 200 comes out as unvoiced.
  centre->output = avg->window[win]->f0;  // the median, until the output step
  ++centre->used;                         // handed to the output queue
  // Dropping the oldest frame leaves a free slot for the next push and, at the end, brings used
  // down to win so that the loop in qsk_favg_flush_end stops. The count must rise first: with win
  // 0 the oldest frame is the centre itself and would otherwise be freed here.
  if (r->used == r->nslot || is_end) qsk_favg_flush_robin(avg);
  return centre;
}

void qsk_favg_flush_robin(qsk_favg *avg) {
  if (auto *old = static_cast<qsk_avgfeat *>(qsk_robin_pop(avg->ring))) qsk_favg_reuse(avg, old);
}

void qsk_favg_output_feature(qsk_favg *avg, qsk_avgfeat *f) {
  const qsk_favg_cfg *c = avg->cfg;
  const float m = f->output;
  float out;
  // Unvoiced frames leave the mean and n untouched, so gaps in voicing do not fade the prior.
  if (m == 0.0f) {
    out = qsk_guassrand_rand(&avg->rand, c->norm_avg_prior, c->norm_var_prior);
  } else {
    avg->mean = static_cast<float>((m + avg->n * avg->mean) / (avg->n + 1));
    ++avg->n;
    // n already counts this frame, so the prior never has full weight. With the default settings a
    // first median of 200 gives mean 200 and d 0.8, and the output is 200 - (0.2 x 200 + 0.8 x
    // 191.7574), about 6.59.
    const float d = static_cast<float>(std::pow(static_cast<double>(c->alpha), avg->n));
    out = m - ((1.0f - d) * static_cast<float>(avg->mean) + d * c->avg_prior);
  }
  f->output = out;
  avg->last = out;
  qsk_queue_push(&avg->output, &f->q_n);
}

// Takes over f: when the ring refuses it, the count is undone and the record goes back to the
// pool, so the caller must not touch it after -1.
int qsk_favg_feed_feat(qsk_favg *avg, qsk_avgfeat *f) {
  ++f->used;
  if (qsk_robin_push(avg->ring, f)) {
    --f->used;
    qsk_favg_push_feat(avg, f);
    return -1;
  }
  if (qsk_avgfeat *out = qsk_favg_flush_feat(avg, 0)) qsk_favg_output_feature(avg, out);
  return 0;
}

int qsk_favg_feed(qsk_favg *avg, float f0) {
  qsk_avgfeat *f = qsk_favg_pop_feat(avg);
  if (!f) return -1;
  f->f0 = f0;
  return qsk_favg_feed_feat(avg, f);
}

void qsk_favg_flush_end(qsk_favg *avg) {
  while (qsk_avgfeat *out = qsk_favg_flush_feat(avg, 1)) qsk_favg_output_feature(avg, out);
}

void qsk_avgfeat_print(const qsk_avgfeat *f) {
  std::printf("=========== avgfeat %p ============\n", static_cast<const void *>(f));
  std::printf("index: %d\n", f->index);
  std::printf("used: %d\n", f->used);
  std::printf("f0: %f\n", static_cast<double>(f->f0));
}

// Shows the window as the last flush sorted it, so i is a rank by f0 and index tells the frame;
// entries are null before the first flush.
void qsk_favg_print_array(const qsk_favg *avg) {
  for (int i = 0; i < avg->ring->nslot; ++i)
    if (const qsk_avgfeat *f = avg->window[i]) std::printf("v[%d,%d]=%f\n", i, f->index, static_cast<double>(f->f0));
}
