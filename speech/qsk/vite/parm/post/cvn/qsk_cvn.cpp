// Variance normalisation, online and per utterance, and utterance CMVN.
#include "qsk/vite/parm/post/cvn/qsk_cvn.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// Rescales feature coefficients toward target variances without subtracting the mean, and
// separately brings the rv vectors to zero mean and unit deviation. Online, the static and
// differential blocks update running moments as frames arrive, while the frames wait in start_q or
// post_q and are scaled by the moments as they stand at release. The utterance functions instead
// pass over the queue three times: for means, for variances and to rewrite the cells in place.
// Flushing delivers the held frames but keeps the moments, so a new stream needs a reset.
constexpr double kVarFloor = 1e-20;

// A target of 4 with a variance of 1 gives a factor of 2. A variance that rounding has pushed to
// zero or below also lands on the factor 1, so the root never sees it.
float Scale(float target, double var) {
  return var > kVarFloor ? static_cast<float>(std::sqrt(target / var)) : 1.0f;
}

// k is the number of frames already averaged, so callers raise their count only afterwards. With k
// = 2, mean 3 and x = 6 the new mean is (6 + 3 * 2) / 3 = 4; with k = 0 the old value has no
// weight.
void Moments(qsk_cvn *c, const float *x, int from, int to, int k) {
  const float kf = static_cast<float>(k);
  for (int i = from; i <= to; ++i) {
    c->mean[i] = (x[i] + c->mean[i] * kf) / (kf + 1.0f);
    c->sq[i] = (x[i] * x[i] + c->sq[i] * kf) / (kf + 1.0f);
  }
}

void Release(qsk_cvn *c, qsk_queue *q) {
  qsk_queue_node *n = qsk_queue_pop(q);
  if (!n) return;
  qsk_feature *f = qsk_feature_of_q(n);
  const int len = qsk_vector_len(c->mean);
  for (int i = 1; i <= len; ++i) {
    // The variance is the second moment less the squared mean, taken in double because the two can
    // be nearly equal.
    const double var = static_cast<double>(c->sq[i]) - static_cast<double>(c->mean[i]) * c->mean[i];
    f->v[i] *= Scale(c->cfg->varscale[i], var);
  }
  qsk_parm_output_feature_to_hlda(c->parm, f);
  qsk_parm_reuse_feature(c->parm, f);
}

void ReleaseAll(qsk_cvn *c, qsk_queue *q) {
  while (q->length > 0) Release(c, q);
  std::memset(q, 0, sizeof *q);
}

// The use taken here is given back by qsk_parm_reuse_feature, in Release after delivery or in the
// reset.
void Hold(qsk_queue *q, qsk_feature *f) {
  ++f->used;
  qsk_queue_push(q, &f->q_n);
}

}  // namespace

qsk_cvn *qsk_cvn_new(qsk_cvn_cfg *cfg, qsk_parm *parm) {
  if (!cfg->varscale || qsk_vector_len(cfg->varscale) < parm->cfg->vec_size) return nullptr;
  auto *c = static_cast<qsk_cvn *>(std::calloc(1, sizeof(qsk_cvn)));
  if (!c) return nullptr;
  c->cfg = cfg;
  c->parm = parm;
  const int n = parm->cfg->vec_size;
  c->scale = qsk_vector_new(n);
  c->var = qsk_vector_new(n);
  c->sq = qsk_vector_new(n);
  c->mean = qsk_vector_new(n);
  // The structure came zeroed from calloc, so deleting a partly built one only passes null to free
  // for the vectors that failed.
  if (!c->scale || !c->var || !c->sq || !c->mean) {
    qsk_cvn_delete(c);
    return nullptr;
  }
  return c;
}

void qsk_cvn_delete(qsk_cvn *c) {
  if (!c) return;
  std::free(c->scale);
  std::free(c->var);
  std::free(c->sq);
  std::free(c->mean);
  std::free(c);
}

// Held frames are given back without being delivered, and both counts return to 0 so that the next
// frame replaces the moments.
void qsk_cvn_reset(qsk_cvn *c) {
  for (qsk_queue *q : {&c->start_q, &c->post_q}) {
    qsk_queue_node *n;
    while ((n = qsk_queue_pop(q)) != nullptr) qsk_parm_reuse_feature(c->parm, qsk_feature_of_q(n));
    std::memset(q, 0, sizeof *q);
  }
  qsk_vector_zero(c->sq);
  qsk_vector_zero(c->mean);
  c->nstatic = c->ndynamic = 0;
}

// The static block has its own count, so its moments may run ahead of those of the differentials.
void qsk_cvn_process_online_static(qsk_cvn *c, qsk_feature *f) {
  Moments(c, f->v, 1, c->parm->cfg->static_size, c->nstatic);
  ++c->nstatic;
}

void qsk_cvn_process_online(qsk_cvn *c, qsk_feature *f) {
  const int n = c->parm->cfg->vec_size, s = c->parm->cfg->static_size;
  if (n > s) Moments(c, f->v, s + 1, n, c->ndynamic);
  ++c->ndynamic;
  // With start_min_frame = 3, frames 1 and 2 wait here and frame 3 releases all three with the
  // same moments. With 0 or 1 nothing enters start_q.
  if (c->ndynamic < c->cfg->start_min_frame) {
    Hold(&c->start_q, f);
  } else if (c->start_q.length > 0) {
    Hold(&c->start_q, f);
    ReleaseAll(c, &c->start_q);
    ReleaseAll(c, &c->post_q);
  } else {
    Hold(&c->post_q, f);
    // With post_update_frame = 3 and smoothing, two frames stay held and each further one releases
    // the oldest; without smoothing, frames leave in blocks of three.
    if (c->post_q.length >= c->cfg->post_update_frame) {
      if (c->cfg->smooth) Release(c, &c->post_q);
      else ReleaseAll(c, &c->post_q);
    }
  }
}

void qsk_cvn_flush_online_feature(qsk_cvn *c) {
  ReleaseAll(c, &c->start_q);
  ReleaseAll(c, &c->post_q);
}

void qsk_cvn_process_offline(qsk_cvn *c, qsk_queue *frames) {
  const int n = c->parm->cfg->vec_size, count = frames->length;
  if (count <= 0) return;
  std::vector<double> mean(n + 1, 0.0), var(n + 1, 0.0);
  for (qsk_queue_node *q = frames->head; q; q = q->next)
    for (int i = 1; i <= n; ++i) mean[i] += qsk_feature_of_q(q)->v[i];
  for (int i = 1; i <= n; ++i) mean[i] /= count;
  for (qsk_queue_node *q = frames->head; q; q = q->next)
    for (int i = 1; i <= n; ++i) {
      const double d = qsk_feature_of_q(q)->v[i] - mean[i];
      var[i] += d * d;
    }
  for (int i = 1; i <= n; ++i) {
    var[i] /= count;
    c->var[i] = static_cast<float>(var[i]);
    c->scale[i] = Scale(c->cfg->varscale[i], var[i]);
  }
  for (qsk_queue_node *q = frames->head; q; q = q->next)
    for (int i = 1; i <= n; ++i) qsk_feature_of_q(q)->v[i] *= c->scale[i];
}

void qsk_cvn_debug_queue(qsk_cvn * /*c*/, qsk_queue *q) {
  for (qsk_queue_node *n = q->head; n; n = n->next) {
    qsk_feature *f = qsk_feature_of_q(n);
    std::printf("%s:%s:%d:", "qsk/vite/parm/post/cvn/qsk_cvn", __func__, __LINE__);
    std::printf("v[%d]=%p\n", f->index, static_cast<void *>(f->v));
  }
  std::fflush(stdout);
}

void qsk_cmvn_process_offline(qsk_vector sd, qsk_vector mean, qsk_queue *frames) {
  const int n = qsk_vector_len(sd), count = frames->length;
  if (count <= 0) return;
  std::vector<double> m(n + 1, 0.0), v(n + 1, 0.0);
  for (qsk_queue_node *q = frames->head; q; q = q->next)
    for (int i = 1; i <= n; ++i) m[i] += qsk_feature_of_q(q)->rv[i];
  for (int i = 1; i <= n; ++i) m[i] /= count;
  for (qsk_queue_node *q = frames->head; q; q = q->next)
    for (int i = 1; i <= n; ++i) {
      const double d = qsk_feature_of_q(q)->rv[i] - m[i];
      v[i] += d * d;
    }
  for (int i = 1; i <= n; ++i) {
    mean[i] = static_cast<float>(m[i]);
    // Values 1 and 3 give mean 2 and deviation 1, hence -1 and 1; a single queued frame becomes
    // all zeros.
    sd[i] = static_cast<float>(std::sqrt(v[i] / count));
  }
  for (qsk_queue_node *q = frames->head; q; q = q->next) {
    float *x = qsk_feature_of_q(q)->rv;
    for (int i = 1; i <= n; ++i) x[i] = sd[i] > 0.0f ? (x[i] - mean[i]) / sd[i] : 0.0f;
  }
}
