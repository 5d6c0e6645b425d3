// DNN keyword back end: the front end, the per-frame scoring in its three
// modes (plain, progressive, per-unit windows), the duration penalty and the
// decision with its output-boundary mode. The word list and its rings live
// in qsk_wakeup_dnn_wordlist.cpp, the configuration in qsk_wakeup_dnn_cfg.cpp.
//
// Ring indices follow the scored-frame count c: slot c mod n holds the frame
// scored c-th. Index arithmetic is unsigned 32-bit, so a look-back before the
// first frame wraps like the device's code does.
#include "qsk/wakeup/qsk_wakeup_dnn.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>

#include "qsk/core/qsk_base.h"
#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/wakeup/qsk_wakeup_env.h"

namespace {

// Smoothed posteriors below this are stored as 0 when the caller asks for the floor.
constexpr float kFloorSmoothed = 1e-6f;
// Lies below any posterior, so the first value compared replaces it.
constexpr float kNoMax = -1e10f;

// Shared by all back ends of the process and atomic, so two turns starting at once get different
// dump numbers.
std::atomic<int> g_dump_counter{0};

// A negative index is not mirrored to the end of the ring: with n = 10, index -1 becomes
// 4294967295 and lands in slot 5, not 9.
inline unsigned Ring(int64_t x, int n) { return static_cast<uint32_t>(x) % static_cast<uint32_t>(n); }

float Smooth(std::vector<float> &in, std::vector<float> &sm, int n, int c, int e, int ws, float x, bool first_raw,
             bool floor_small) {
  return qsk_wakeup_smooth(in.data(), n, sm.data(), n, c, e, ws, x, first_raw, floor_small);
}

// Window maximum kept lazily: running while the window reaches the stream
// start, the current value for the last position, a rescan of the window
// only when the peak has left it.
void LazyMax(float *m, int *peak, float s, int e, int d, const std::vector<float> &ring, int n) {
  // The window still covers everything since the start, so nothing can have left it and a running
  // maximum is exact.
  if (d >= e) {
    if (s > *m) *m = s, *peak = e;
  } else if (d == 0) {
    *m = s;
    *peak = e;
  } else if (e - *peak > d) {
    *m = kNoMax;
    // Slots are numbered by scored-frame count. When e is c + 1, slot e - 1 holds the current
    // frame, so its smoothed value must be in the ring before this call.
    for (int j = e - d; j <= e - 1; ++j) {
      const float v = ring[Ring(j, n)];
      if (v > *m) *m = v, *peak = j;
    }
  } else if (s > *m) {
    *m = s;
    *peak = e;
  }
}

// Window maximum of the progressive mode: running until the window is full,
// then a full rescan at every frame.
void FullMax(float *m, int *peak, float s, int e, int wm, const std::vector<float> &ring, int n) {
  if (e - wm <= 0) {
    if (s > *m) *m = s, *peak = e;
    return;
  }
  *m = kNoMax;
  // The old maximum is discarded and all wm slots are read again, whether or not the peak has left
  // the window.
  for (int j = e - wm; j <= e - 1; ++j) {
    const float v = ring[Ring(j, n)];
    if (v > *m) *m = v, *peak = j;
  }
}

struct Windows {
  int smooth, max;
};

// Starts from the configuration-wide windows and replaces each one for which the unit has a list
// entry; a list too short for the unit leaves the common value in place.
Windows WindowsOf(const qsk_wakeup_dnn *d, const qsk_wakeup_dnn_wordlist *l, int unit) {
  Windows w{d->cfg->wsmooth, d->cfg->wmax};
  if (l->diff_win) {
    const size_t i = static_cast<size_t>(unit);
    if (i < l->smooth_wins.size()) w.smooth = l->smooth_wins[i];
    if (i < l->max_wins.size()) w.max = l->max_wins[i];
  }
  w.smooth = std::max(1, w.smooth);
  w.max = std::max(0, w.max);
  return w;
}

// The initialiser is positional, so it depends on the field order of qsk_wakeup_weight_cfg.
qsk_wakeup_weight_cfg WeightOf(const qsk_wakeup_dnn_cfg *c) {
  return {c->score_high_index, c->score_low_index, c->score_high_weight, c->score_low_weight};
}

// A NaN fails the comparison and also gives 0.
float Clamp0(float v) { return v > 0.0f ? v : 0.0f; }

// The word's confidence from its positions' maxima (plain and per-unit
// plain modes).
float GeometricMean(const qsk_wakeup_dnn_word &w) {
  // Each position counts with its best alternative. Two positions with maxima 0.9 and 0.4 give
  // 0.36 and a confidence of 0.6; one position at 0 brings the whole word to 0.
  double prod = 1.0;
  for (const qsk_wakeup_dnn_pos &p : w.positions) {
    float best = kNoMax;
    for (const qsk_wakeup_dnn_alt &a : p.alts) best = std::max(best, a.m);
    // Without the clamp, two negative maxima would multiply to a positive product, and a single
    // one would make the root below NaN.
    prod *= Clamp0(best);
  }
  return static_cast<float>(std::pow(prod, 1.0 / w.npos));
}

// Brings the window maxima of one word up to date for frame e and derives its confidence from
// them. In plain mode it relies on Score having smoothed the units for this frame already.
void ScoreWord(qsk_wakeup_dnn *d, qsk_wakeup_dnn_word &w, const float *logp, int c, int e) {
  qsk_wakeup_dnn_wordlist *l = d->wordlist;
  const bool progressive = d->cfg->use_progressive_smooth == 1;
  const int P = w.npos;
  float prev_max = 1.0f;
  float last_abs = 0.0f;
  for (int p = 0; p < P; ++p) {
    qsk_wakeup_dnn_pos &pos = w.positions[static_cast<size_t>(p)];
    float pos_max = kNoMax;
    for (qsk_wakeup_dnn_alt &a : pos.alts) {
      const Windows win = WindowsOf(d, l, a.unit);
      qsk_wakeup_dnn_unit &u = l->units[static_cast<size_t>(a.unit)];
      float s;
      if (progressive) {
        const int n = l->diff_win ? a.ring : d->hist;
        // Each position is scaled by the maximum of the one before, taken in this same frame, so
        // the last position carries the product of the chain. With maxima 0.8 and then a posterior
        // of 0.5, the last input is 0.4; without smoothing, the confidence is the square root,
        // about 0.63.
        const float x = std::exp(logp[a.unit]) * (p > 0 ? prev_max : 1.0f);
        s = Smooth(a.input, a.smoothed, n, c, e, win.smooth, x, false, false);
        FullMax(&a.m, &pos.peak_frame, s, e, win.max, a.smoothed, n);
        // Only the current value of the last position counts, not its window maximum, so the
        // confidence falls again once the word's last unit fades.
        if (p == P - 1) last_abs = std::max(last_abs, std::fabs(s));
      } else if (l->diff_win) {
        s = Smooth(a.raw, a.smoothed, a.ring, c, e, win.smooth, std::exp(logp[a.unit]), true, true);
        // The look-back shrinks towards the end of the word: with P = 4 and win.max = 30 the
        // positions get 90, 60, 30 and 0, and 0 means the current value alone.
        LazyMax(&a.m, &pos.peak_frame, s, e, (P - 1 - p) * win.max, a.smoothed, a.ring);
      } else {
        // The smoothed value belongs to the unit and is shared by every word that uses it.
        s = u.smoothed[Ring(c, d->hist)];
        LazyMax(&a.m, &pos.peak_frame, s, e, (P - 1 - p) * win.max, u.smoothed, d->hist);
      }
      pos_max = std::max(pos_max, a.m);
    }
    prev_max = pos_max;
  }
  w.conf = progressive ? static_cast<float>(std::pow(static_cast<double>(last_abs), 1.0 / P)) : GeometricMean(w);
}

// Long-term duration penalty: a false-reduce factor after long listening
// with much speech, an easy-wakeup factor shortly after a near miss.
void DurationPenalty(qsk_wakeup_dnn *d, size_t wi, qsk_wakeup_dnn_word &w) {
  const qsk_wakeup_dnn_cfg *c = d->cfg;
  // A word without a memory slot keeps its confidence unchanged.
  if (wi >= d->word_state.size()) return;
  qsk_wakeup_word_state &S = d->word_state[wi];
  // The waiting time in frames before the easy-wakeup factor applies; the division is an integer
  // one. A frame_step of 160 gives 32000 / 320 = 100.
  const float F = static_cast<float>(32000 / std::max(1, 2 * c->parm.frame_step));
  const float T = d->total_frames_copy;
  const float a = d->total_frames > static_cast<float>(c->score_false_reduce_duration) &&
                          d->speech_frames > static_cast<float>(c->score_false_reduce_nowakeup_duration)
                      ? c->score_false_reduce_coef
                      : 1.0f;
  const float q1 = w.conf * a;
  float b;
  // S.last is the near miss in force and S.pending the newest one. With F = 100 and a duration of
  // 300, a near miss at 500 has no effect up to 600, applies the factor from 601 to 800, and then
  // gives way to the pending one.
  if (S.last > 0 && T - S.last <= static_cast<float>(c->score_easy_wakeup_duration)) {
    b = F < T - S.last ? c->score_easy_wakeup_coef : 1.0f;
    S.coef = b;
  } else {
    S.coef = 1.0f;
    S.last = S.pending;
    b = S.pending > 0 && F < T - S.pending ? c->score_easy_wakeup_coef : 1.0f;
    S.coef = b;
    S.pending = 0;
  }
  w.conf = q1 * b;
  // A near miss is a confidence that would pass the threshold if multiplied once more by the
  // nowakeup factor. Its time is kept as pending; an unused one is dropped after the easy-wakeup
  // duration.
  if (q1 * b * c->score_easy_wakeup_nowakeup_coef > w.thresh)
    S.pending = T;
  else if (T - S.pending > static_cast<float>(c->score_easy_wakeup_duration))
    S.pending = 0;
}

// Units come first and words second, because plain scoring reads the units' smoothed rings of this
// frame.
void Score(qsk_wakeup_dnn *d, int e, const float *logp, float g) {
  qsk_wakeup_dnn_wordlist *l = d->wordlist;
  const int c = d->scored, H = d->hist;
  const bool plain = !d->cfg->use_progressive_smooth && !l->diff_win;
  const unsigned pos = Ring(c, H);
  for (qsk_wakeup_dnn_unit &u : l->units) {
    if (!u.active) continue;
    const float x = std::exp(logp[u.index]);
    // The other modes smooth per alternative inside ScoreWord, but still need the raw posterior
    // here for the boundary tests of Decide.
    if (plain)
      Smooth(u.raw, u.smoothed, H, c, e, d->cfg->wsmooth, x, true, true);
    else
      u.raw[pos] = x;
  }
  // The duration penalty belongs to the progressive and per-unit scorings;
  // plain scoring has none.
  const bool penalty = d->cfg->use_duration_penalty && !plain;
  for (size_t wi = 0; wi < l->words.size(); ++wi) {
    qsk_wakeup_dnn_word &w = l->words[wi];
    ScoreWord(d, w, logp, c, e);
    if (d->cfg->use_penalty) w.conf *= g;
    // Taken after the position weight but before the duration penalty, so the end-of-input test of
    // dynamic words sees the unpenalised peak.
    w.max_conf = std::max(w.max_conf, w.conf);
    if (penalty) DurationPenalty(d, wi, w);
  }
}

// Takes the count after the increment, hence the - 1 to reach the frame just scored.
float RawAt(const qsk_wakeup_dnn *d, int unit, int c) {
  const qsk_wakeup_dnn_unit &u = d->wordlist->units[static_cast<size_t>(unit)];
  return u.raw[Ring(int64_t(c) - 1, d->hist)];
}

// Decision after a scored frame (scored already counts it). 1 when the feed
// must stop: a detection was recorded or the right boundary found.
int Decide(qsk_wakeup_dnn *d, int e, int is_end) {
  const qsk_wakeup_dnn_cfg *c = d->cfg;
  qsk_wakeup_dnn_wordlist *l = d->wordlist;
  qsk_wakeup_result &r = d->result;
  if (c->use_output_boundary) {
    for (qsk_wakeup_dnn_word &w : l->words) {
      if (!w.major) continue;
      const int u = w.positions[0].alts[0].unit;
      qsk_wakeup_dnn_unit &unit = l->units[static_cast<size_t>(u)];
      // Zero means not yet seen, so only the first crossing of each unit is kept, and r.start
      // takes the earliest among the major words.
      if (RawAt(d, u, d->scored) > c->left_boundary_thresh && unit.left_frame == 0) {
        unit.left_frame = e;
        if (r.start == 0) r.start = e;
      }
    }
    // Once a word is recorded, this mode only waits for one of its last units to fall below the
    // right threshold; no later word can replace it.
    if (r.valid) {
      for (const qsk_wakeup_dnn_alt &a : d->best_word->positions.back().alts)
        if (RawAt(d, a.unit, d->scored) < c->right_boundary_thresh) {
          r.end = e;
          r.boundary = 1;
          return 1;
        }
      return 0;
    }
  }
  bool recorded = false;
  for (qsk_wakeup_dnn_word &w : l->words) {
    // Dynamic words are held back until the input ends, and may then qualify by their best
    // confidence of the turn even if the current one has dropped.
    const bool qualifies = is_end ? (w.conf > w.thresh || (w.dynamic == 1 && w.max_conf > w.thresh))
                                  : (w.conf > w.thresh && w.dynamic == 0);
    // d->best lasts until the next reset, so among words of one frame the most confident wins, and
    // a later frame must beat the earlier detection.
    if (!qualifies || !(w.conf > d->best)) continue;
    d->best = w.conf;
    d->best_word = &w;
    // Points into the word list, so the result's text is valid only as long as that list is.
    r.word = w.text.c_str();
    r.word_len = static_cast<int>(w.text.size());
    r.major = w.major;
    r.confidence = w.conf;
    r.right = e;
    r.wakeup_frame = e;
    r.valid = 1;
    r.boundary = c->use_output_boundary ? 1 : 0;
    d->last_detect = e;
    recorded = true;
  }
  if (!recorded) return 0;
  if (c->use_output_boundary && is_end && r.end == 0) r.end = e;
  return 1;
}

void DropFrames(qsk_wakeup_dnn *d) { qsk_wakeup_drop_features(&d->frames); }

void CloseDump(qsk_wakeup_dnn *d) {
  if (d->dump) std::fclose(d->dump);
  d->dump = nullptr;
}

}  // namespace

void qsk_wakeup_drop_features(qsk_queue *q) {
  while (qsk_queue_node *n = qsk_queue_pop(q)) qsk_feature_push_back(qsk_feature_of_q(n));
}

// A NULL parm leaves the queue untouched. Otherwise the pending features are handed back while the
// parm still exists, and only then is it deleted.
void qsk_wakeup_front_end_delete(qsk_parm *parm, qsk_queue *q) {
  if (!parm) return;
  qsk_parm_reset(parm);
  qsk_wakeup_drop_features(q);
  qsk_parm_delete(parm);
}

// Running mean over the last w values, updated from the previous mean instead of summed again. For
// ws = 3, first_raw set and inputs 0.3, 0.6, 0.9, 0.3 at e = 1 to 4, the results are 0.3, 0.45,
// 0.6 and 0.6; the last step removes the first 0.3.
float qsk_wakeup_smooth(float *in, int n_in, float *sm, int n_sm, int c, int e, int ws, float x, bool first_raw,
                        bool floor_small) {
  const int w = std::max(1, std::min(e, ws));
  // The input ring needs at least w + 1 slots: with only w, old would equal pos and the value to
  // subtract would already be overwritten by x.
  const unsigned pos = Ring(c, n_in), old = Ring(int64_t(c) - w, n_in);
  const unsigned spos = Ring(c, n_sm), sprev = Ring(int64_t(c) - 1, n_sm);
  in[pos] = x;
  float s;
  if (c == 0)
    s = first_raw ? x : x / static_cast<float>(w);
  else if (w == e || c <= 1)
    s = (x + static_cast<float>(w - 1) * sm[sprev]) / static_cast<float>(w);
  else
    s = (static_cast<float>(w) * sm[sprev] - in[old] + x) / static_cast<float>(w);
  // Repeated adding and subtracting can leave tiny or negative remainders. The floored value is
  // what gets stored, so the next step builds on it.
  if (floor_small && s < kFloorSmoothed) s = 0.0f;
  sm[spos] = s;
  return s;
}

void qsk_wakeup_weight_line(const qsk_wakeup_weight_cfg &w, float *slope, float *intercept) {
  *slope = *intercept = 0.0f;
  // Equal indices would divide by zero. The zero line does no harm, since qsk_wakeup_weight then
  // steps straight from the high to the low weight.
  if (w.low_index == w.high_index) return;
  *slope = (w.low_weight - w.high_weight) / static_cast<float>(w.low_index - w.high_index);
  *intercept = w.high_weight - *slope * static_cast<float>(w.high_index);
}

// Expects high_index not above low_index; a frame exactly at low_index already gets the low
// weight.
float qsk_wakeup_weight(const qsk_wakeup_weight_cfg &w, float slope, float intercept, int e) {
  return e < w.high_index ? w.high_weight
         : e < w.low_index ? intercept + static_cast<float>(e) * slope
                           : w.low_weight;
}

qsk_wakeup_module_frame_robin *qsk_wakeup_module_frame_robin_new(int size) {
  auto *r = new (std::nothrow) qsk_wakeup_module_frame_robin;
  if (!r) return nullptr;
  r->size = std::max(1, size);
  r->data.assign(static_cast<size_t>(r->size), 0);
  return r;
}

// Keeps ones equal to the number of 1s held without rescanning. With size 3, pushing 1, 0, 1 gives
// 2; a further 0 overwrites the oldest 1 and leaves 1.
void qsk_wakeup_module_frame_robin_push(qsk_wakeup_module_frame_robin *r, int value) {
  unsigned char &slot = r->data[static_cast<size_t>(r->pos)];
  if (r->count == r->size) {
    if (slot == 1) --r->ones;
  } else {
    ++r->count;
  }
  slot = static_cast<unsigned char>(value);
  r->pos = (r->pos + 1) % r->size;
  if (value == 1) ++r->ones;
}

void qsk_wakeup_module_frame_robin_reset(qsk_wakeup_module_frame_robin *r) {
  // The old bytes may stay: with count at 0 they are overwritten before any of them is read as an
  // evicted value.
  if (r) r->pos = r->count = r->ones = 0;
}

void qsk_wakeup_module_frame_robin_delete(qsk_wakeup_module_frame_robin *r) { delete r; }

qsk_wakeup_dnn *qsk_wakeup_dnn_new(qsk_wakeup_dnn_cfg *cfg) {
  if (!cfg || !cfg->parm_ready) return nullptr;
  auto *d = new (std::nothrow) qsk_wakeup_dnn;
  if (!d) return nullptr;
  qsk_wakeup_backend_bind<qsk_wakeup_dnn, qsk_wakeup_dnn_delete, qsk_wakeup_dnn_start, qsk_wakeup_dnn_reset,
                          qsk_wakeup_dnn_feed, qsk_wakeup_dnn_get_result>(d, QSK_WAKEUP_BACKEND_DNN);
  d->cfg = cfg;
  d->parm = qsk_parm_new(&cfg->parm, nullptr);
  if (!d->parm) {
    delete d;
    return nullptr;
  }
  // The front end writes into a member of d, so d must stay at this address while parm exists.
  qsk_parm_set_output_queue(d->parm, &d->frames);
  d->debug = cfg->debug;
  // The extra slot lets smoothing still read the value that leaves a window of full length.
  d->hist = cfg->use_diff_win ? cfg->max_win + 1 : std::max(cfg->wsmooth, cfg->wmax) + 1;
  d->hist = std::max(d->hist, 1);
  d->skip = cfg->parm.use_dnn && cfg->parm.dnn ? cfg->parm.dnn->skip_frame : 0;
  if (cfg->use_penalty) qsk_wakeup_weight_line(WeightOf(cfg), &d->slope, &d->intercept);
  d->wordlist = cfg->wordlist;
  qsk_wakeup_dnn_reset(d);
  return d;
}

// The configuration and its default word list are shared and stay; only the list built for a turn
// is freed.
void qsk_wakeup_dnn_delete(qsk_wakeup_dnn *d) {
  if (!d) return;
  qsk_wakeup_front_end_delete(d->parm, &d->frames);
  CloseDump(d);
  qsk_wakeup_dnn_wordlist_delete(d->env_list);
  qsk_wakeup_module_frame_robin_delete(d->frame_robin);
  delete d;
}

// Clears what belongs to one turn. The duration-penalty memory, word_state and the frame totals,
// is left alone, since it spans turns.
void qsk_wakeup_dnn_reset(qsk_wakeup_dnn *d) {
  if (!d) return;
  qsk_parm_reset(d->parm);
  DropFrames(d);
  CloseDump(d);
  d->debug = d->cfg->debug;
  d->result = qsk_wakeup_result();
  d->best = -1e10;
  d->best_word = nullptr;
  d->scored = 0;
  d->last_frame = 0;
  qsk_wakeup_dnn_wordlist_delete(d->env_list);
  d->env_list = nullptr;
  qsk_wakeup_dnn_wordlist_reset(d->cfg->wordlist);
  d->wordlist = d->cfg->wordlist;
  d->words_text = &d->cfg->expected_words;
  d->words_json = nullptr;
  // The request for the turn's own words is cleared too, so it has to be set between the reset and
  // the start.
  d->use_env_words = 0;
}

int qsk_wakeup_dnn_start(qsk_wakeup_dnn *d, qsk_wakeup_env *env) {
  const qsk_wakeup_dnn_cfg *c = d->cfg;
  d->debug = env ? env->debug : d->debug;
  if (d->debug && !d->dump) {
    if (c->debug_path.empty()) {
      QSK_LOG("debug recording needs a configured debug_path; nothing recorded.\n");
    } else {
      char name[32];
      std::snprintf(name, sizeof name, "wakeup.%05d.pcm", ++g_dump_counter);
      d->dump = std::fopen((c->debug_path + "/" + name).c_str(), "wb");
      if (!d->dump) QSK_LOG("cannot open %s/%s.\n", c->debug_path.c_str(), name);
    }
  }
  // The result and best are not cleared here; that is left to the reset, which must come before
  // each new turn.
  d->scored = 0;
  d->last_detect = 0;
  qsk_wakeup_dnn_wordlist_delete(d->env_list);
  d->env_list = nullptr;
  if (d->use_env_words && env && c->has_dict) {
    d->env_list = qsk_wakeup_dnn_wordlist_new(&c->dict, env->word_list, env->thresh_list, env->major_list.data(),
                                              env->dynamic, c->use_diff_win);
    d->wordlist = d->env_list;
    // Borrowed from env, whose text must therefore outlive its use in this turn.
    d->words_text = &env->words_text;
  } else {
    d->wordlist = c->wordlist;
    d->words_text = &c->expected_words;
  }
  const size_t nwords = d->wordlist ? d->wordlist->words.size() : 0;
  // Memory is kept by word position and carried over to the next turn; a list longer than the
  // memory restarts it for all words.
  if (d->word_state.size() < nwords || d->word_state.empty()) d->word_state.assign(std::max<size_t>(nwords, 1), {});
  DropFrames(d);
  // When the rings cannot be allocated the turn goes on without a list: frames are consumed,
  // nothing is detected, and the start still returns 0.
  if (d->wordlist &&
      qsk_wakeup_dnn_wordlist_alloc(d->wordlist, d->hist, &c->smooth_array, &c->max_array) != 0)
    d->wordlist = nullptr;
  d->words_json = d->wordlist ? &d->wordlist->words_json : nullptr;
  return 0;
}

int qsk_wakeup_dnn_feed_frame(qsk_wakeup_dnn *d, int e, const float *logp, int n, int is_end) {
  qsk_wakeup_dnn_wordlist *l = d->wordlist;
  // Recorded before the early returns, so frames that are skipped or have no words still count for
  // the closing boundary.
  d->last_frame = e;
  if (!l || l->words.empty()) return 0;
  // Must precede the scoring, which indexes logp by unit number.
  if (n < l->unit_count) return -1;
  const qsk_wakeup_dnn_cfg *c = d->cfg;
  const float g = c->use_penalty ? qsk_wakeup_weight(WeightOf(c), d->slope, d->intercept, e) : 1.0f;
  // Skipped frames do not advance scored, so e runs ahead of the ring count: with skip = 3, frames
  // 1, 2, 4, 5 fill slots 0 to 3.
  if (d->skip > 0 && e % d->skip == 0) return 0;
  Score(d, e, logp, g);
  ++d->scored;
  return Decide(d, e, is_end);
}

// Frames left in the queue after a stop are taken by the next feed, or dropped by a reset or
// start. is_end applies to every frame scored in this call, not just the last one.
int qsk_wakeup_dnn_feed(qsk_wakeup_dnn *d, const char *pcm, int bytes, int is_end) {
  if (d->debug && d->dump && pcm && bytes > 0) std::fwrite(pcm, 1, static_cast<size_t>(bytes), d->dump);
  qsk_parm_feed2(d->parm, is_end == 1, pcm, pcm ? bytes : 0);
  while (qsk_queue_node *node = qsk_queue_pop(&d->frames)) {
    qsk_feature *f = qsk_feature_of_q(node);
    const qsk_feature *src = qsk_feature_source(f);
    // The vector's values start at index 1, so the shift puts unit u at logp[u]. A frame without a
    // vector counts as an error.
    const int rc = src->rv ? qsk_wakeup_dnn_feed_frame(d, f->index, src->rv + 1, qsk_vector_len(src->rv), is_end) : -1;
    // Handed back before rc is examined, so neither early return loses the feature.
    qsk_feature_push_back(f);
    if (rc < 0) return -1;
    if (rc == 1) return 0;
  }
  qsk_wakeup_result &r = d->result;
  // The input ended before the last unit faded, so the last frame taken serves as the right
  // boundary.
  if (d->cfg->use_output_boundary && r.valid && is_end && r.end == 0) r.end = d->last_frame;
  return 0;
}

// Feeds no PCM, only the end flag, so that the remaining frames are scored as the end of the
// input.
int qsk_wakeup_dnn_end(qsk_wakeup_dnn *d) { return qsk_wakeup_dnn_feed(d, nullptr, 0, 1); }

// Points into the back end: a reset overwrites it and a delete ends it.
qsk_wakeup_result *qsk_wakeup_dnn_get_result(qsk_wakeup_dnn *d) { return &d->result; }

const char *qsk_wakeup_dnn_words(qsk_wakeup_dnn *d) {
  if (!d || !d->wordlist || d->wordlist->words.empty() || !d->words_text || d->words_text->empty()) return nullptr;
  return d->words_text->c_str();
}
