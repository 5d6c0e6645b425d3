// fMPE transform: tree search, posteriors, context spreading and offsets.
#include "qsk/vite/parm/post/fmpe/qsk_fmpe.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "qsk/vite/model/qsk_hmmset.h"
#include "qsk/vite/parm/post/fmpe/qsk_fmpe_model.h"
#include "qsk/vite/parm/qsk_parm.h"

namespace {

// Subtracts posterior-weighted offset vectors from feature frames, using Gaussians found by a tree
// search around each frame. A fed frame enters a ring, is scored, and exchanges posteriors with
// the frames already held; its vector changes only when it leaves the ring, so scoring sees values
// without offsets. Leaving happens when the ring fills or on a flush, and passes the frame on to
// the front end's queue. A reset gives held frames back undelivered.
constexpr double kLogZero = QSK_LZERO;
constexpr const char *kLogPath = "qsk/vite/parm/post/fmpe/qsk_fmpe";

}  // namespace

// pos selects one of the Gaussian's 2C + 1 offset vectors; C is the frame's own position, lower
// ones mean the Gaussian came from a later frame and higher ones from an earlier frame.
struct qsk_fmpe_feapos {
  const qsk_fmpe_gauss *gauss;
  double post;
  int pos;
};

struct qsk_fmpe_topclusters {
  int topn = 0, dim = 0;
  const float *x = nullptr;
  double total = kLogZero;
  std::vector<const qsk_fmpe_cluster *> taken;
  std::vector<double> loglike;  // of every entry of the taken leaves, in order
};

// One frame held by the transform.
struct qsk_fmpe_feapos2 {
  // centre holds the frame's own posteriors and is what gets spread; context holds those received
  // from neighbours and is never passed on.
  std::vector<qsk_fmpe_feapos> centre, context;
  float *v = nullptr;
  qsk_feature *frame = nullptr;
};

// The live records are the `used` ones from `first` onward, wrapping around the ring, oldest
// first.
struct qsk_fmpe {
  qsk_fmpe_cfg *cfg = nullptr;
  const qsk_fmpe_clusterhierarchy *h = nullptr;
  qsk_parm *parm = nullptr;
  int span = 0;
  qsk_fmpe_topclusters *top = nullptr;
  std::vector<qsk_fmpe_feapos2> ring;  // span + 1 records
  int first = 0, used = 0;
};

// ---- scorer ----

qsk_fmpe_topclusters *qsk_fmpe_topclusters_new(int topn, int dim) {
  auto *t = new (std::nothrow) qsk_fmpe_topclusters;
  if (!t) return nullptr;
  t->topn = topn;
  t->dim = dim;
  t->taken.reserve(static_cast<size_t>(topn > 0 ? topn : 0));
  return t;
}

void qsk_fmpe_topclusters_delete(qsk_fmpe_topclusters *t) { delete t; }

void qsk_fmpe_topclusters_set(qsk_fmpe_topclusters *t, const float *vector, int dim) {
  t->x = vector;
  t->dim = dim;
  t->total = kLogZero;
  t->taken.clear();
  t->loglike.clear();
}

void qsk_fmpe_topclusters_get(qsk_fmpe_topclusters *t, int topn, const qsk_fmpe_cluster *node) {
  // Once topn leaves are taken, the rest of the recursion falls through here without scoring
  // anything.
  if (!node || static_cast<int>(t->taken.size()) >= topn) return;
  const float *x = t->x;
  if (!node->left) {
    t->taken.push_back(node);
    for (const qsk_fmpe_gauss &g : node->gauss) {
      // The log-likelihood is -0.5 * (gconst + sum of d * d / var), so gconst enters before the
      // halving.
      double s = g.gconst;
      for (int i = 0; i < t->dim; ++i) {
        const double d = x[i + 1] - g.mean[i];
        s += d * d / g.var[i];
      }
      const double ll = -0.5 * s;
      t->loglike.push_back(ll);
      t->total = qsk_log_add(t->total, ll, QSK_MIN_LOG_EXP);
    }
    return;
  }
  double dl = 0.0, dr = 0.0;
  for (int i = 0; i < t->dim; ++i) {
    const double a = x[i + 1] - node->left->mean[i], b = x[i + 1] - node->right->mean[i];
    dl += a * a;
    dr += b * b;
  }
  // The search is depth first: the far child is visited only after the whole near subtree. With
  // topn = 2 the second leaf is therefore the sibling of the first, even if a leaf elsewhere lies
  // closer. Equal distances go right first.
  const qsk_fmpe_cluster *near = dl < dr ? node->left : node->right;
  const qsk_fmpe_cluster *far = dl < dr ? node->right : node->left;
  qsk_fmpe_topclusters_get(t, topn, near);
  qsk_fmpe_topclusters_get(t, topn, far);
}

double qsk_fmpe_topclusters_total(const qsk_fmpe_topclusters *t) { return t->total; }

// ---- transform ----

namespace {

// Bucket of a held frame at distance d: the smallest k >= 1 with
// 2 + 3 + ... + (k + 1) >= d.
int Bucket(int d) {
  // Distances 1 and 2 give bucket 1, 3 to 5 give 2, and 6 to 9 give 3. For d = 3, k = 1 reaches
  // only 2, so k becomes 2, which reaches 5.
  int k = 1;
  while ((k + 1) * (k + 2) / 2 - 1 < d) ++k;
  return k;
}

void Finish(qsk_fmpe *f, qsk_fmpe_feapos2 &r) {
  const int c = f->h->ncontext, n = f->h->vecsize;
  float *v = r.v;
  auto subtract = [&](const qsk_fmpe_feapos &p, double weight) {
    const float *off = p.gauss->offsets.data() + static_cast<size_t>(p.pos) * n;
    for (int i = 0; i < n; ++i) v[i + 1] = static_cast<float>(v[i + 1] - weight * off[i]);
  };
  for (const qsk_fmpe_feapos &p : r.centre) subtract(p, p.post);
  // A posterior one bucket away counts half, two buckets away a third, whichever side it came
  // from.
  for (const qsk_fmpe_feapos &p : r.context) subtract(p, p.post / (std::abs(p.pos - c) + 1));
  r.centre.clear();
  r.context.clear();
  qsk_feature *frame = r.frame;
  r.frame = nullptr;
  qsk_parm_output_feature_to_queue(f->parm, frame);
  qsk_parm_reuse_feature(f->parm, frame);
}

void FinishOldest(qsk_fmpe *f) {
  qsk_fmpe_feapos2 &r = f->ring[f->first];
  f->first = (f->first + 1) % static_cast<int>(f->ring.size());
  --f->used;
  Finish(f, r);
}

}  // namespace

qsk_fmpe *qsk_fmpe_new(qsk_fmpe_cfg *cfg, qsk_parm *parm) {
  if (!cfg->hierarchy) return nullptr;
  auto *f = new (std::nothrow) qsk_fmpe;
  if (!f) return nullptr;
  f->cfg = cfg;
  // The hierarchy stays owned by the configuration, and held posteriors point at its Gaussians, so
  // the configuration must not be cleaned or updated while this transform lives.
  f->h = cfg->hierarchy;
  f->parm = parm;
  const int c = f->h->ncontext;
  // This is the largest distance that still falls in bucket C: C = 3 gives 9. It keeps c - k and c
  // + k within 0 .. 2C, the positions that have offsets.
  f->span = c * (c + 3) / 2;
  f->top = qsk_fmpe_topclusters_new(cfg->gausscluster_topn, f->h->vecsize);
  if (!f->top) {
    delete f;
    return nullptr;
  }
  f->ring.resize(static_cast<size_t>(f->span) + 1);
  return f;
}

void qsk_fmpe_delete(qsk_fmpe *f) {
  if (!f) return;
  // Held frames go back to the front end here, so parm must still exist.
  qsk_fmpe_reset(f);
  qsk_fmpe_topclusters_delete(f->top);
  delete f;
}

void qsk_fmpe_reset(qsk_fmpe *f) {
  while (f->used > 0) {
    qsk_fmpe_feapos2 &r = f->ring[f->first];
    f->first = (f->first + 1) % static_cast<int>(f->ring.size());
    --f->used;
    r.centre.clear();
    r.context.clear();
    if (r.frame) qsk_parm_reuse_feature(f->parm, r.frame);
    r.frame = nullptr;
  }
  f->first = 0;
}

void qsk_fmpe_feed(qsk_fmpe *f, qsk_feature *frame) {
  const qsk_fmpe_clusterhierarchy *h = f->h;
  const int cap = static_cast<int>(f->ring.size()), c = h->ncontext, n = h->vecsize;
  ++frame->used;
  // A slot is free on entry, because the end of each feed empties one whenever the ring is full.
  // With C = 0 the ring has one record and each frame leaves in the call that brought it.
  qsk_fmpe_feapos2 &r = f->ring[(f->first + f->used) % cap];
  r.frame = frame;
  r.centre.clear();
  r.context.clear();
  if (frame->hlda_v) {
    r.v = frame->hlda_v;
  } else {
    r.v = frame->fmpe_v;
    std::memcpy(r.v + 1, frame->v + 1, sizeof(float) * static_cast<size_t>(n));
  }
  const int topn = f->cfg->gausscluster_topn;
  // With topn = 0 no posteriors arise and the vector is delivered unchanged.
  if (topn > 0) {
    qsk_fmpe_topclusters *t = f->top;
    qsk_fmpe_topclusters_set(t, r.v, n);
    qsk_fmpe_topclusters_get(t, topn, h->root);
    size_t e = 0;
    for (const qsk_fmpe_cluster *leaf : t->taken)
      for (const qsk_fmpe_gauss &g : leaf->gauss) {
        // Dividing by the summed likelihood makes the posteriors of the scored entries add up to
        // about 1 before the threshold; two equal scores give 0.5 each. e relies on this loop
        // visiting entries in the order they were scored.
        const double post = std::exp(t->loglike[e++] - t->total);
        if (post >= f->cfg->prob_thresh) r.centre.push_back({&g, post, c});
      }
  }
  // Spread to and from the held frames, oldest (farthest) first.
  for (int i = 0; i < f->used; ++i) {
    qsk_fmpe_feapos2 &held = f->ring[(f->first + i) % cap];
    // With C = 2 and a held frame 4 back, k is 2: the held frame takes the new Gaussians at
    // position 0, and the new frame takes the held ones at position 4.
    const int k = Bucket(f->used - i);
    for (const qsk_fmpe_feapos &p : r.centre) held.context.push_back({p.gauss, p.post, c - k});
    for (const qsk_fmpe_feapos &p : held.centre) r.context.push_back({p.gauss, p.post, c + k});
  }
  ++f->used;
  if (f->used == cap) FinishOldest(f);
}

void qsk_fmpe_flush(qsk_fmpe *f) {
  while (f->used > 0) FinishOldest(f);
  f->first = 0;
}

void qsk_fmpe_print(qsk_fmpe *f) {
  int posts = 0;
  for (int i = 0; i < f->used; ++i) {
    const qsk_fmpe_feapos2 &r = f->ring[(f->first + i) % static_cast<int>(f->ring.size())];
    posts += static_cast<int>(r.centre.size() + r.context.size());
  }
  std::printf("%s:%s:%d:", kLogPath, __func__, __LINE__);
  std::printf("frames=%d posteriors=%d\n", f->used, posts);
  std::fflush(stdout);
}

void qsk_fmpe_feapos_print_list(const qsk_fmpe_feapos *list, int count) {
  std::printf("%s:%s:%d:", kLogPath, __func__, __LINE__);
  std::printf("============== fp=%p ====================\n", static_cast<const void *>(list));
  for (int i = 0; i < count; ++i) {
    std::printf("%s:%s:%d:", kLogPath, __func__, __LINE__);
    std::printf("v[%d]=%f\n", list[i].pos, list[i].post);
  }
  std::printf("%s:%s:%d:", kLogPath, __func__, __LINE__);
  std::printf("==================================");
  std::fflush(stdout);
}
