// Comm keyword back end: per-frame token and pair maxima, the ordering and
// threshold tests, and the output-boundary mode.
//
// Token rings are written at slot c mod n (c: frames scored before); a
// token's look-back over up to 15 x n frames reads the slots of exactly
// those frames (its smoothed ring is long enough, see the word list). Pair
// rings follow their own rule: written at c mod R, rescanned at k mod R for
// frame k (R = right_win - left_win).
#include "qsk/wakeup/comm/qsk_wakeup_comm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "qsk/core/qsk_base.h"
#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/wakeup/qsk_wakeup_env.h"

namespace {

// Look-back frames granted per token: a word of 4 tokens searches 60 frames.
constexpr int kTokenSpan = 15;
// Stands in for the logarithm of values up to 1e-6. It lies below ln(1e-6), about -13.8, so a
// floored value ranks under every real one.
constexpr double kLogFloor = -16.12;
// Added to a sum of logs, this asks for a product four times as large.
constexpr double kLn4 = 1.386294;

// The unsigned remainder keeps the slot within 0..n-1 even when x is negative; n must not be 0.
inline unsigned Ring(int64_t x, int n) { return static_cast<uint32_t>(x) % static_cast<uint32_t>(n); }

double LogOrFloor(double v) { return v > 1e-6 ? std::log(v) : kLogFloor; }

qsk_wakeup_weight_cfg WeightOf(const qsk_wakeup_comm_cfg *c) {
  return {c->score_high_index, c->score_low_index, c->score_high_weight, c->score_low_weight};
}

// The token's maximum over its word's look-back h = 15 x n frames.
void TokenMax(qsk_wakeup_comm_node *u, int c, int e, int h) {
  const int n = static_cast<int>(u->smoothed.size());
  const float s = u->smoothed[Ring(c, n)];
  // The stored peak has left the look-back. With h = 30 and a peak at frame 10, frame 41 gives 31
  // > 30 and frames 12 to 40 are searched again. Otherwise a single comparison with the newest
  // value is enough.
  if (h < e && e - u->max_frame > h) {
    u->max = 0.0f;
    for (int k = e - h + 1; k <= e - 1; ++k) {
      const float v = u->smoothed[Ring(int64_t(c) - (e - k), n)];
      if (v > u->max) u->max = v, u->max_frame = k;
    }
  } else if (s > u->max) {
    u->max = s;
    u->max_frame = e;
  }
}

// Raises max only on a strictly larger value, so the earliest of equal peaks wins. Callers zero
// max and max_frame first.
void Rescan(qsk_wakeup_comm_pair *p, int from, int to) {
  const int R = static_cast<int>(p->ring.size());
  for (int k = from; k <= to; ++k) {
    const float v = p->ring[Ring(k, R)];
    if (v > p->max) p->max = v, p->max_frame = k;
  }
}

// Pair maxima in order, each constrained by the previous pair's peak.
void PairMaxima(const qsk_wakeup_comm_cfg *cfg, qsk_wakeup_comm_word &w, int c, int e) {
  const int lw = cfg->left_win, rw = cfg->right_win;
  int p = 0;
  for (size_t i = 0; i < w.pairs.size(); ++i) {
    qsk_wakeup_comm_pair &pr = w.pairs[i];
    const float v = pr.ring[Ring(c, static_cast<int>(pr.ring.size()))];
    const bool old = e - pr.max_frame > rw;
    // The first pair has no predecessor, so only the age of its own peak limits it.
    if (i == 0) {
      if (old) {
        pr.max = 0.0f;
        pr.max_frame = 0;
        Rescan(&pr, e - rw, e - 1);
      } else if (v > pr.max) {
        pr.max = v;
        pr.max_frame = e;
      }
    } else if (old) {
      pr.max = 0.0f;
      if (e <= p + lw) {
        pr.max_frame = 0;
      } else {
        // Counts the frames to search so that none lies before p + lw. With lw = 5, rw = 40 and p
        // = 100, frame 120 gives r = 15 and searches 105 to 119; frame 150 gives r = 35 and
        // searches 115 to 149.
        const int r = e <= p + rw ? e - p - lw : rw - lw;
        pr.max_frame = 0;
        Rescan(&pr, e - r, e - 1);
      }
    } else if (e < p + lw) {
      // The previous peak may have moved forward since this maximum was found, so a peak that is
      // still recent is dropped too. With p = 100 and lw = 5, frame 104 clears it and frame 105
      // may set a new one.
      pr.max = 0.0f;
      pr.max_frame = 0;
    } else if (v > pr.max) {
      pr.max = v;
      pr.max_frame = e;
    }
    // The next pair is measured from this peak, so the pairs must be visited in word order.
    p = pr.max_frame;
  }
}

// Length of the longest non-decreasing run of the tokens' peak frames.
int OrderedTokens(const qsk_wakeup_comm_word &w) {
  // tails[k] is the smallest frame that can end a run of k + 1 tokens; upper_bound lets equal
  // frames extend a run. Peaks 10, 30, 20, 20 leave 10, 20, 20, so the result is 3.
  std::vector<int> tails;
  for (const qsk_wakeup_comm_node *u : w.units) {
    const auto at = std::upper_bound(tails.begin(), tails.end(), u->max_frame);
    if (at == tails.end())
      tails.push_back(u->max_frame);
    else
      *at = u->max_frame;
  }
  return static_cast<int>(tails.size());
}

// The threshold test; A (sum of the logs of the pair maxima) and B (of the
// thresholds) on success.
bool Passes(const qsk_wakeup_comm_cfg *cfg, const qsk_wakeup_comm_word &w, float g, double *A, double *B) {
  double a = 0, b = 0, t = w.thresh, t0 = w.thresh;
  bool first_ok = true, later_ok = true;
  double last = 0;
  for (size_t i = 0; i < w.pairs.size(); ++i) {
    const double u = static_cast<double>(w.pairs[i].max) * (cfg->use_penalty ? g : 1.0f);
    // The threshold decays from the second pair on: 0.5 with a rate of 0.8 gives 0.5, 0.4, 0.32.
    // t0 keeps the undecayed value for the last test.
    if (i > 0) t *= cfg->attenuation_rate;
    a += LogOrFloor(u);
    b += LogOrFloor(t);
    if (i == 0)
      first_ok = u >= t;
    else if (u < t)
      later_ok = false;
    last = u;
  }
  *A = a;
  *B = b;
  if (w.pairs.empty()) return false;
  if (first_ok) return later_ok;
  // A weak first pair can be made up for by a strong ending. With threshold 0.2, rate 1 and maxima
  // 0.19 and 0.9, the last exceeds 0.4 and the product 0.171 exceeds 4 x 0.04 = 0.16, so the word
  // passes.
  return last > 2 * t0 && a > b + kLn4;
}

void DropFrames(qsk_wakeup_comm *d) { qsk_wakeup_drop_features(&d->frames); }

}  // namespace

qsk_wakeup_comm *qsk_wakeup_comm_new(qsk_wakeup_comm_cfg *cfg) {
  // The front end must have been loaded by the configuration's update, which sets parm_ready.
  if (!cfg || !cfg->parm_ready) return nullptr;
  auto *d = new (std::nothrow) qsk_wakeup_comm;
  if (!d) {
    qsk_log_print("qsk_wakeup_comm", __func__, __LINE__, "out of memory.\n");
    return nullptr;
  }
  qsk_wakeup_backend_bind<qsk_wakeup_comm, qsk_wakeup_comm_delete, qsk_wakeup_comm_start, qsk_wakeup_comm_reset,
                          qsk_wakeup_comm_feed, qsk_wakeup_comm_get_result>(d, QSK_WAKEUP_BACKEND_COMM);
  d->cfg = cfg;
  d->parm = qsk_parm_new(&cfg->parm, nullptr);
  if (!d->parm) {
    delete d;
    return nullptr;
  }
  // The front end delivers finished frames into this queue, which the feed drains.
  qsk_parm_set_output_queue(d->parm, &d->frames);
  d->hist = std::max({cfg->wsmooth, cfg->wmax, 1});
  d->skip = cfg->parm.use_dnn && cfg->parm.dnn ? cfg->parm.dnn->skip_frame : 0;
  if (cfg->use_penalty) qsk_wakeup_weight_line(WeightOf(cfg), &d->slope, &d->intercept);
  d->words_json = &d->no_words;
  qsk_wakeup_comm_reset(d);
  return d;
}

void qsk_wakeup_comm_delete(qsk_wakeup_comm *d) {
  if (!d) return;
  qsk_wakeup_front_end_delete(d->parm, &d->frames);
  // Only the turn's own list is freed here; the default list belongs to the configuration.
  qsk_wakeup_comm_wordlist_delete(d->env_list);
  delete d;
}

void qsk_wakeup_comm_reset(qsk_wakeup_comm *d) {
  if (!d) return;
  qsk_parm_reset(d->parm);
  DropFrames(d);
  d->best = -1e10;
  d->best_word = nullptr;
  d->scored = 0;
  d->result = qsk_wakeup_result();
  qsk_wakeup_comm_wordlist_delete(d->env_list);
  d->env_list = nullptr;
  qsk_wakeup_comm_wordlist_reset(d->cfg->wordlist);
  d->wordlist = d->cfg->wordlist;
  // Start reads this flag, so a turn with its own words has to set it again between reset and
  // start.
  d->use_env_words = 0;
}

// Leaves best, best_word and result as they are, so a new turn needs the reset before it.
int qsk_wakeup_comm_start(qsk_wakeup_comm *d, qsk_wakeup_env *env) {
  const qsk_wakeup_comm_cfg *c = d->cfg;
  d->scored = 0;
  d->last_detect = 0;
  qsk_wakeup_comm_wordlist_delete(d->env_list);
  d->env_list = nullptr;
  // The turn's own words also need a symbol table to be resolved against; without one the default
  // list is used.
  if (d->use_env_words && env && c->has_symbols) {
    d->env_list = qsk_wakeup_comm_wordlist_new(&c->symbols, env->word_list, env->thresh_list);
    d->wordlist = d->env_list;
  } else {
    d->wordlist = c->wordlist;
  }
  DropFrames(d);
  // Without rings nothing can be scored, so the list is dropped; start still returns 0 and the
  // frames then pass without a detection.
  if (d->wordlist && qsk_wakeup_comm_wordlist_alloc(d->wordlist, d->hist, c->left_win, c->right_win) != 0)
    d->wordlist = nullptr;
  return 0;
}

int qsk_wakeup_comm_feed_frame(qsk_wakeup_comm *d, int e, const float *logp, int n, int queued) {
  qsk_wakeup_comm_wordlist *l = d->wordlist;
  if (!l) return 0;
  const qsk_wakeup_comm_cfg *c = d->cfg;
  qsk_wakeup_result &r = d->result;
  const float g = c->use_penalty ? qsk_wakeup_weight(WeightOf(c), d->slope, d->intercept, e) : 1.0f;
  // Frames whose index is a multiple of the modulus are not scored and do not advance scored, so
  // the token rings hold scored frames only.
  if (d->skip > 0 && e % d->skip == 0) return 0;
  const int cnt = d->scored;
  for (qsk_wakeup_comm_node &u : l->nodes) {
    if (u.symbol >= n) return -1;
    // A token whose symbol is not in the table scores 0.
    const float x = u.symbol >= 0 ? std::exp(logp[u.symbol]) : 0.0f;
    qsk_wakeup_smooth(u.raw.data(), static_cast<int>(u.raw.size()), u.smoothed.data(),
                      static_cast<int>(u.smoothed.size()), cnt, e, c->wsmooth, x, true, true);
  }
  for (qsk_wakeup_comm_word &w : l->words) {
    const int h = kTokenSpan * w.ntok;
    for (qsk_wakeup_comm_node *u : w.units) TokenMax(u, cnt, e, h);
    for (qsk_wakeup_comm_pair &p : w.pairs) {
      // The geometric mean needs both tokens to be present: maxima of 0.9 and 0.4 give 0.6, while
      // 0.9 and 0 give 0. A lone token stands for itself.
      const float v = p.n == 2 ? std::sqrt(p.unit[0]->max * p.unit[1]->max) : p.n == 1 ? p.unit[0]->max : 0.0f;
      p.ring[Ring(cnt, static_cast<int>(p.ring.size()))] = v;
    }
    PairMaxima(c, w, cnt, e);
  }
  d->scored = cnt + 1;
  // Once a word is detected in this mode, no word is decided again; each frame only checks whether
  // the word's last token has faded.
  if (c->use_output_boundary && r.valid && d->best_word) {
    const qsk_wakeup_comm_node *last = d->best_word->units.back();
    const float raw = last->symbol >= 0 ? std::exp(logp[last->symbol]) : 0.0f;
    if (raw < c->right_boundary_thresh) {
      r.right = e;
      // Adds the frames already waiting: a boundary at frame 80 with 3 queued ends at 83.
      r.end = e + queued;
      return 1;
    }
    return 0;
  }
  for (qsk_wakeup_comm_word &w : l->words) {
    // Tokens may peak slightly out of order: 3 ordered tokens out of 4 give 0.75, which passes any
    // lis_thresh up to that value.
    if (w.ntok == 0 || static_cast<float>(OrderedTokens(w)) / static_cast<float>(w.ntok) < c->lis_thresh) continue;
    double A = 0, B = 0;
    // Only a score above the turn's best replaces the result, so a weaker later hit, or an equal
    // one, changes nothing.
    if (!Passes(c, w, g, &A, &B) || !(A > d->best)) continue;
    d->best = A;
    d->best_word = &w;
    d->last_detect = e;
    // Points into the word list, so the text is valid only until a reset or start frees a list
    // built for the turn.
    r.word = w.display.c_str();
    r.word_len = static_cast<int>(w.display.size());
    r.wakeup_frame = e;
    r.confidence = static_cast<float>(A / B);
    r.valid = 1;
    r.boundary = c->use_output_boundary ? 1 : 0;
  }
  return 0;
}

int qsk_wakeup_comm_feed(qsk_wakeup_comm *d, const char *pcm, int bytes, int is_end) {
  qsk_parm_feed2(d->parm, is_end == 1, pcm, pcm ? bytes : 0);
  while (qsk_queue_node *node = qsk_queue_pop(&d->frames)) {
    qsk_feature *f = qsk_feature_of_q(node);
    const qsk_feature *src = qsk_feature_source(f);
    const int rc = src->rv ? qsk_wakeup_comm_feed_frame(d, f->index, src->rv + 1, qsk_vector_len(src->rv),
                                                        static_cast<int>(d->frames.length))
                           : -1;
    // Handed back before the status is looked at, so a frame is not lost on an error or an early
    // stop.
    qsk_feature_push_back(f);
    if (rc < 0) return -1;
    // Frames behind the boundary stay queued; the next reset or start drops them.
    if (rc == 1) return 0;
  }
  return 0;
}

// Feeds no samples, only the end mark, so that the front end can flush its last frames into the
// queue.
int qsk_wakeup_comm_end(qsk_wakeup_comm *d) { return qsk_wakeup_comm_feed(d, nullptr, 0, 1); }

qsk_wakeup_result *qsk_wakeup_comm_get_result(qsk_wakeup_comm *d) { return &d->result; }
