// Pitch tracker: streaming blocks, down-sampling, stationarity,
// correlation candidates, dynamic programming and the release of frames.
// Signal helpers are in qsk_f0_dsp.cpp, its companions in qsk_favg.cpp and
// qsk_fpost.cpp.
#include "qsk/vite/f0/qsk_f0.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "qsk/vite/parm/qsk_cfg_read.h"

namespace {

// Fixed tracker parameters.
constexpr float kCandThresh = 0.3f, kLagWeight = 0.3f, kFreqWeight = 0.02f, kTransCost = 0.005f;
constexpr float kTransAmp = 0.5f, kTransSpec = 0.5f, kVoiceBias = 0.0f, kDoubleCost = 0.35f;
constexpr float kMinF0 = 50.0f, kMaxF0 = 550.0f, kFrameStep = 0.01f, kWindDur = 0.0075f;
constexpr int kNumCands = 20;
constexpr int kRate = 16000;

int RoundHalfAway(double v) { return static_cast<int>(v >= 0 ? v + 0.5 : v - 0.5); }

struct Frame {
  // correlation part
  float corr_rms = 0, maxval = 0;
  short maxloc = 0, firstlag = 0;
  std::vector<float> correl;  // nlags values from the first lag on
  // dynamic programming part
  short ncands = 0;
  short lags[kNumCands] = {};
  float peaks[kNumCands] = {}, local[kNumCands] = {}, cum[kNumCands] = {};
  short bp[kNumCands] = {};
  float rms = 0;
};

struct WindStat {
  long pos = -1;  // absolute position of the window's first sample
  std::vector<float> rho;
  float err = 0, rms = 0;  // err: the prediction error of rho (Levinson-Durbin)
};

}  // namespace

struct qsk_f0_state {
  // derived sizes (at 16 kHz in brackets)
  int step, size, start, stop, nlags, span, maxpeaks;  // [160 120 29 320 292 441 148]
  int frames_per_step, half_len, stat_win, gap, offset, pad, block, advance;  // [1 40 480 320 -80 481 641 160]
  int ncirc, hist, forced, dec, order, nstore;  // [150 10 100 8 18 2]
  int memory;  // samples kept in front of a block: gap + window - its half [400]
  float lagwt_per_lag, freqwt, ln2;

  std::vector<float> fifo;  // buffered samples
  std::vector<Frame> frames;
  long total = 0;    // frames made since the reset
  int pending = 0;   // of them not yet released
  bool first = true, last = false;
  long block_pos = 0;  // absolute position of the current block

  int taps = 127;
  std::vector<float> coef;   // half filter, centre first
  std::vector<float> tail;   // the memory samples before the block (zeros at first)
  std::vector<float> ext;    // tail + block
  std::vector<float> down;   // decimated block
  std::vector<WindStat> store;
  // Scratch, sized once at creation and reused for every frame.
  WindStat fresh, spare;          // the reference window; a previous one not in the store
  std::vector<float> pred, aca;   // predictor of the reference window and its autocorrelation
  std::vector<double> centred;    // a correlation span with its mean removed
  std::vector<float> hann_lpc, hann_rms, scratch, dcorr, cand_val, out_f0, out_rms;
  std::vector<int> cand_idx, cand_lag;
  int idx[kNumCands] = {};
};

namespace {

using State = qsk_f0_state;

void InitSizes(State &s) {
  const double rate = kRate;
  s.step = RoundHalfAway(kFrameStep * rate);
  s.size = RoundHalfAway(kWindDur * rate);
  s.start = RoundHalfAway(rate / kMaxF0);
  s.stop = RoundHalfAway(rate / kMinF0);
  s.nlags = s.stop - s.start + 1;
  s.span = s.size + s.stop + 1;
  s.maxpeaks = 2 + s.nlags / 2;
  s.lagwt_per_lag = kLagWeight / s.stop;
  const float interval = static_cast<float>(s.step) / kRate;
  s.freqwt = kFreqWeight / interval;
  s.ln2 = 0.6931472f;
  const int read_span = static_cast<int>(0.02 * rate);
  s.frames_per_step = s.span >= s.step ? (read_span - s.span) / s.step + 1 : read_span / s.step;
  s.half_len = (static_cast<int>(static_cast<float>(rate) * 0.005f) + 1) / 2;
  s.stat_win = static_cast<int>(0.03 * rate);
  s.gap = static_cast<int>(0.02 * rate);
  s.offset = (s.gap - s.stat_win) / 2;
  s.pad = s.half_len + (s.stat_win + s.offset > s.span ? s.stat_win + s.offset : s.span);
  s.advance = s.frames_per_step * s.step;
  s.block = s.advance + s.pad;
  s.ncirc = static_cast<int>(1.5 / interval);
  s.hist = static_cast<int>(0.1 / interval);
  s.forced = static_cast<int>(1.0 / interval);
  s.dec = static_cast<int>(rate / 2000);
  s.order = static_cast<int>(rate / 1000 + 2) < 100 ? static_cast<int>(rate / 1000 + 2) : 100;
  s.nstore = s.gap / s.step;
  s.memory = (s.gap + s.stat_win) / 2;
}

void ResetState(State &s) {
  s.fifo.clear();
  s.total = 0;
  s.pending = 0;
  s.first = true;
  s.last = false;
  s.block_pos = 0;
  s.taps = 127;
  std::fill(s.coef.begin(), s.coef.end(), 0.0f);
  std::fill(s.tail.begin(), s.tail.end(), 0.0f);
  for (WindStat &w : s.store) w.pos = -1;
  for (Frame &f : s.frames) {
    f.ncands = 0;
    std::fill(f.cum, f.cum + kNumCands, 0.0f);
  }
}

// ---- down-sampling ----

// Low-pass and decimate the block by the decimation factor: output k is the
// symmetric filter centred on sample dec x k. Samples in front of the block
// come from the memory (zeros on the first block), samples beyond its end
// are zeros (the flush of the last block).
int DownSample(State &s, int nsamp, int nout) {
  if (s.first) {
    s.taps = static_cast<int>(kRate * 0.005) | 1;
    s.coef.assign(static_cast<size_t>((s.taps + 1) / 2), 0.0f);
    lc_lin_fir(0.5f / s.dec, &s.taps, s.coef.data());
  }
  const int half = static_cast<int>(s.coef.size()) - 1;
  if (nout < 0 || half > s.memory) {
    std::printf("Bad signal(s) passed to downsamp()\n");
    return -1;
  }
  s.down.assign(static_cast<size_t>(nout), 0.0f);
  const float *x = s.ext.data() + s.memory;
  for (int k = 0; k < nout; ++k) {
    const int c = s.dec * k;
    float acc = s.coef[0] * x[c];
    for (int m = 1; m <= half; ++m) {
      const float a = c - m >= -s.memory ? x[c - m] : 0.0f;
      const float b = c + m < nsamp ? x[c + m] : 0.0f;
      acc += s.coef[static_cast<size_t>(m)] * (a + b);
    }
    s.down[static_cast<size_t>(k)] = acc;
  }
  return 0;
}

// ---- stationarity ----

struct Stat {
  float stat, rms, ratio;
};

// LPC statistics of the window starting at x (window length, plus one
// sample for the pre-emphasis).
void Analyse(State &s, const float *x, long pos, WindStat *w) {
  const int n = s.stat_win - 1;
  s.scratch.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s.scratch[static_cast<size_t>(i)] = s.hann_lpc[static_cast<size_t>(i)] * (x[i + 1] - 0.4f * x[i]);
  w->rho.assign(static_cast<size_t>(s.order + 1), 0.0f);
  xautoc(n, s.scratch.data(), s.order, w->rho.data());
  const float scale = 1.0f / (1.0f + static_cast<float>(std::pow(10.0, -30.0 / 20.0)));  // stability 30 dB
  for (int k = 1; k <= s.order; ++k) w->rho[static_cast<size_t>(k)] *= scale;
  double e = 0;
  for (int i = 0; i < s.stat_win; ++i) {
    const double v = s.hann_rms[static_cast<size_t>(i)] * x[i];
    e += v * v;
  }
  w->rms = static_cast<float>(std::sqrt(e / s.stat_win));
  w->pos = pos;
}

// LPC statistics of a window and their prediction error; the predictor goes
// to pred.
void AnalyseWithError(State &s, const float *x, long pos, WindStat *w, float *pred) {
  Analyse(s, x, pos, w);
  w->err = xdurbin(w->rho.data(), s.order, pred);
}

// Stationarity of the window at q against the one a gap before it (p null:
// the first-only case). The reference window's statistics (error included)
// become the newest entry of the store; the previous window's are taken from
// the store when there, so they are computed once.
Stat Similarity(State &s, const float *p, const float *q, long qpos) {
  WindStat &ws = s.fresh;
  AnalyseWithError(s, q, qpos, &ws, s.pred.data());
  Stat st{};
  st.rms = ws.rms;
  if (!p) {
    st.stat = 0.2f / 10.0f;
    st.ratio = 1.0f;
  } else {
    const long ppos = qpos - s.gap;
    const WindStat *prev = nullptr;
    for (const WindStat &w : s.store)
      if (w.pos == ppos) prev = &w;
    if (!prev) {
      AnalyseWithError(s, p, ppos, &s.spare, s.aca.data());
      prev = &s.spare;
    }
    float c;
    xa_to_aca(s.pred.data(), s.order, s.aca.data(), &c);
    const float t = xitakura(s.order, s.aca.data(), &c, prev->rho.data(), prev->err) - 0.8f;
    st.stat = 0.2f / t;
    if (prev->rms == 0.0f) st.ratio = ws.rms > 0.0f ? 2.0f : 1.0f;
    else st.ratio = (0.001f + ws.rms) / prev->rms;
  }
  // Newest entry first; the oldest drops out (its buffer takes the next
  // reference window).
  std::rotate(s.store.rbegin(), s.store.rbegin() + 1, s.store.rend());
  std::swap(s.store[0], s.fresh);
  return st;
}

Stat Stationarity(State &s, int j, int nsamp) {
  const int qpos = s.offset + j * s.step, ppos = qpos - s.gap;
  const long abs_q = s.block_pos + qpos;
  const float *x = s.ext.data() + s.memory;
  if (s.first) {
    if (ppos >= 0 && qpos + s.stat_win <= nsamp) return Similarity(s, x + ppos, x + qpos, abs_q);
    if (qpos >= 0 && qpos + s.stat_win <= nsamp) return Similarity(s, nullptr, x + qpos, abs_q);
    return Stat{0.002f, 0.0f, 1.0f};
  }
  // Later blocks: windows before the block come from the memory.
  return Similarity(s, x + ppos, x + qpos, abs_q);
}

// ---- correlation and candidates ----

// Normalised cross-correlation of the window of `size` at x with the windows
// at lags first .. first + nlags - 1, the window's mean removed from the
// whole span. Fills corr, returns the maximum and its lag, and the
// reference energy.
void CrossF(const float *x, int size, int first, int nlags, float *corr, float *maxval, int *maxloc, double *engr_out,
            std::vector<double> *centred) {
  const int span = size + first + nlags - 1;  // through the last lag's window
  centred->resize(static_cast<size_t>(span));
  double *d = centred->data();
  double mean = 0;
  for (int i = 0; i < size; ++i) mean += x[i];
  mean /= size;
  for (int i = 0; i < span; ++i) d[static_cast<size_t>(i)] = x[i] - mean;
  double engr = 0, engc = 0;
  for (int i = 0; i < size; ++i) engr += d[static_cast<size_t>(i)] * d[static_cast<size_t>(i)];
  for (int i = 0; i < size; ++i) engc += d[static_cast<size_t>(first + i)] * d[static_cast<size_t>(first + i)];
  *engr_out = engr;
  *maxval = 0.0f;
  *maxloc = first;
  if (engr <= 0) {
    std::fill(corr, corr + nlags, 0.0f);
    return;
  }
  for (int l = 0; l < nlags; ++l) {
    const int lag = first + l;
    double sum = 0;
    for (int i = 0; i < size; ++i) sum += d[static_cast<size_t>(i)] * d[static_cast<size_t>(lag + i)];
    if (engc < 1.0) engc = 1.0;
    const float v = static_cast<float>(sum / std::sqrt(engc * engr));
    corr[l] = v;
    if (v > *maxval) {
      *maxval = v;
      *maxloc = lag;
    }
    if (l + 1 < nlags)
      engc += d[static_cast<size_t>(lag + size)] * d[static_cast<size_t>(lag + size)] - d[static_cast<size_t>(lag)] * d[static_cast<size_t>(lag)];
  }
}

// Full-rate correlation on spans of 7 lags around each candidate; the
// other lags stay 0.
void CrossFi(State &s, const float *x, const std::vector<int> &lags, Frame &f, double *engr_out) {
  std::fill(f.correl.begin(), f.correl.end(), 0.0f);
  double mean = 0;
  for (int i = 0; i < s.size; ++i) mean += x[i];
  mean /= s.size;
  double engr = 0;
  for (int i = 0; i < s.size; ++i) engr += (x[i] - mean) * (x[i] - mean);
  *engr_out = engr;
  f.maxval = 0.0f;
  f.maxloc = static_cast<short>(s.start);
  if (engr <= 0) return;
  for (int lag0 : lags) {
    int from = lag0 - 3 > s.start ? lag0 - 3 : s.start;
    if (from > s.stop - 6) from = s.stop - 6;
    double engc = 0;
    for (int i = 0; i < s.size; ++i) engc += (x[from + i] - mean) * (x[from + i] - mean);
    for (int lag = from; lag < from + 7; ++lag) {
      double sum = 0;
      for (int i = 0; i < s.size; ++i) sum += (x[i] - mean) * (x[lag + i] - mean);
      if (engc < 1.0) engc = 1.0;
      const float v = static_cast<float>(sum / std::sqrt(10000.0 + engc * engr));
      f.correl[static_cast<size_t>(lag - s.start)] = v;
      if (v > f.maxval) {
        f.maxval = v;
        f.maxloc = static_cast<short>(lag);
      }
      engc += (x[lag + s.size] - mean) * (x[lag + s.size] - mean) - (x[lag] - mean) * (x[lag] - mean);
    }
  }
}

// Interior points at least as large as both neighbours and above
// threshold x maximum: their indexes (at most maxpeaks).
void GetCand(const float *y, int n, float maxval, int maxpeaks, std::vector<int> *out) {
  out->clear();
  const float clip = kCandThresh * maxval;
  for (int i = 1; i + 1 < n && static_cast<int>(out->size()) < maxpeaks; ++i)
    if (y[i] > clip && y[i] >= y[i - 1] && y[i] >= y[i + 1]) out->push_back(i);
}

// 19 bubble passes keep the 19 best values in descending order (equal
// values in their former order), leaving room for the unvoiced hypothesis.
void KeepBest(std::vector<int> *lags, std::vector<float> *vals) {
  const int n = static_cast<int>(vals->size());
  if (n < kNumCands) return;
  for (int p = 0; p < kNumCands - 1; ++p)
    for (int j = n - 1; j > p; --j)
      if ((*vals)[static_cast<size_t>(j)] > (*vals)[static_cast<size_t>(j - 1)]) {
        std::swap((*vals)[static_cast<size_t>(j)], (*vals)[static_cast<size_t>(j - 1)]);
        std::swap((*lags)[static_cast<size_t>(j)], (*lags)[static_cast<size_t>(j - 1)]);
      }
  lags->resize(kNumCands - 1);
  vals->resize(kNumCands - 1);
}

void FastCands(State &s, const float *x, int i, Frame &f) {
  // First pass on the decimated signal.
  const int dfirst = s.start / s.dec > 1 ? s.start / s.dec : 1;
  const int dlags = s.nlags / s.dec + 1, dsize = s.size / s.dec + 1, dref = (i * s.step) / s.dec;
  s.dcorr.assign(static_cast<size_t>(dlags), 0.0f);
  float dmax;
  int dloc;
  double engr;
  CrossF(s.down.data() + dref, dsize, dfirst, dlags, s.dcorr.data(), &dmax, &dloc, &engr, &s.centred);
  std::vector<int> &idx = s.cand_idx, &lags = s.cand_lag;
  std::vector<float> &vals = s.cand_val;
  GetCand(s.dcorr.data(), dlags, dmax, s.maxpeaks, &idx);
  lags.clear();
  vals.clear();
  for (int k : idx) {
    float xp, yp;
    peak(&s.dcorr[static_cast<size_t>(k - 1)], &xp, &yp);
    const int lag = s.dec * (dfirst + k) + static_cast<int>(s.dec * xp + 0.5f);
    lags.push_back(lag);
    vals.push_back(yp * (1.0f - (kLagWeight / s.nlags) * lag));
  }
  KeepBest(&lags, &vals);
  // Refinement at full rate around the surviving lags.
  CrossFi(s, x + i * s.step, lags, f, &engr);
  GetCand(f.correl.data(), s.nlags, f.maxval, s.maxpeaks, &idx);
  lags.clear();
  vals.clear();
  for (int k : idx) {
    lags.push_back(s.start + k);
    vals.push_back(f.correl[static_cast<size_t>(k)]);
  }
  KeepBest(&lags, &vals);
  f.firstlag = static_cast<short>(s.start);
  f.corr_rms = static_cast<float>(std::sqrt(engr / s.size));
  f.ncands = static_cast<short>(lags.size() + 1);
  for (size_t k = 0; k < lags.size(); ++k) {
    f.lags[k] = static_cast<short>(lags[k]);
    f.peaks[k] = vals[k];
  }
  f.lags[lags.size()] = -1;
  f.peaks[lags.size()] = f.maxval;
}

// ---- dynamic programming ----

Frame &At(State &s, long n) { return s.frames[static_cast<size_t>(n % s.ncirc)]; }

void Costs(State &s, Frame &f, const Stat &st) {
  const int nv = f.ncands - 1;
  for (int k = 0; k < nv; ++k) f.local[k] = 1.0f - f.peaks[k] * (1.0f - f.lags[k] * s.lagwt_per_lag);
  f.local[nv] = kVoiceBias + f.maxval;
  if (s.total == 0) {
    for (int k = 0; k < f.ncands; ++k) {
      f.cum[k] = f.local[k];
      f.bp[k] = 0;
    }
    return;
  }
  const Frame &pf = At(s, s.total - 1);
  const float uv_to_v = kTransCost + kTransSpec * st.stat + kTransAmp / st.ratio;
  const float v_to_uv = kTransCost + kTransSpec * st.stat + kTransAmp * st.ratio;
  float lowest = 0.0f;
  for (int k = 0; k < f.ncands; ++k) {
    float best = 0.0f;
    int bj = 0;
    for (int j = 0; j < pf.ncands; ++j) {
      float trans;
      const bool vk = f.lags[k] > 0, vj = pf.lags[j] > 0;
      if (vk && vj) {
        const float ff = static_cast<float>(std::log(static_cast<double>(f.lags[k]) / pf.lags[j]));
        float c = std::fabs(ff);
        const float up = kDoubleCost + std::fabs(ff - s.ln2), down = kDoubleCost + std::fabs(ff + s.ln2);
        if (up < c) c = up;
        if (down < c) c = down;
        trans = c * s.freqwt;
      } else if (vk) {
        trans = uv_to_v;
      } else if (vj) {
        trans = v_to_uv;
      } else {
        trans = 0.0f;
      }
      const float total = pf.cum[j] + trans;
      if (j == 0 || total < best) {
        best = total;
        bj = j;
      }
    }
    f.cum[k] = f.local[k] + best;
    f.bp[k] = static_cast<short>(bj);
    if (k == 0 || f.cum[k] < lowest) lowest = f.cum[k];
  }
  // Only differences matter to the path choice; keeping the costs near
  // zero keeps their float precision on long streams.
  for (int k = 0; k < f.ncands; ++k) f.cum[k] -= lowest;
}

int BestCand(const Frame &f) {
  int best = 0;
  for (int k = 1; k < f.ncands; ++k)
    if (f.cum[k] < f.cum[best]) best = k;
  return best;
}

float FrameF0(const State &s, const Frame &f, int cand) {
  const int lag = f.lags[cand];
  if (lag < 0) return 0.0f;
  float lagf = static_cast<float>(lag);
  if (lag > s.start && lag < s.stop) {
    const float y0 = f.correl[static_cast<size_t>(lag - 1 - s.start)], y1 = f.correl[static_cast<size_t>(lag - s.start)],
                y2 = f.correl[static_cast<size_t>(lag + 1 - s.start)];
    const float a = 2.0f * ((y0 + y2) - 2.0f * y1);
    if (std::fabs(a) > 1e-6f) lagf = lag + 2.0f - (3.0f * y0 + 5.0f * y2 - 8.0f * y1) / a;
  }
  return kRate / lagf;
}

}  // namespace

// ---- one block ----

namespace {

// Releases frames whose path is settled, oldest first.
int Release(qsk_f0 *t) {
  State &s = *t->st;
  if (s.pending <= 0 || (s.pending < s.hist && !s.last)) return 0;
  const long newest = s.total - 1, oldest = s.total - s.pending;
  const Frame &nf = At(s, newest);
  long from = -1;
  int cand = 0;
  if (s.last) {
    from = newest;
    cand = BestCand(nf);
  } else {
    for (int k = 0; k < nf.ncands; ++k) s.idx[k] = nf.bp[k];
    for (long fr = newest - 1;; --fr) {
      bool same = true;
      for (int k = 1; k < nf.ncands; ++k) same = same && s.idx[k] == s.idx[0];
      if (same) {
        from = fr;
        cand = s.idx[0];
        break;
      }
      if (fr == oldest) break;
      const Frame &f = At(s, fr);
      for (int k = 0; k < nf.ncands; ++k) s.idx[k] = f.bp[s.idx[k]];
    }
    if (from < 0 && s.pending >= s.forced) {
      from = newest;
      cand = BestCand(nf);
    }
  }
  if (from < 0) return 0;
  const int count = static_cast<int>(from - oldest + 1);
  std::vector<float> &f0 = s.out_f0, &rms = s.out_rms;
  f0.resize(static_cast<size_t>(count));
  rms.resize(static_cast<size_t>(count));
  for (long fr = from; fr >= oldest; --fr) {
    const Frame &f = At(s, fr);
    f0[static_cast<size_t>(fr - oldest)] = FrameF0(s, f, cand);
    rms[static_cast<size_t>(fr - oldest)] = f.rms;
    cand = f.bp[cand];
  }
  s.pending -= count;
  int rc = 0;
  for (int k = 0; k < count; ++k) {
    auto *a = static_cast<float *>(qsk_array_push(t->f0_list));
    auto *b = static_cast<float *>(qsk_array_push(t->rms_list));
    if (!a || !b) return -1;
    *a = f0[static_cast<size_t>(k)];
    *b = rms[static_cast<size_t>(k)];
    if (t->avg && qsk_favg_feed(t->avg, *a)) rc = -1;
  }
  return rc;
}

// One step on the first nsamp buffered samples.
int Step(qsk_f0 *t, int nsamp) {
  State &s = *t->st;
  const float *blk = s.fifo.data();
  const int nframes = nsamp >= s.pad ? (nsamp - s.pad) / s.step : 0;
  s.ext.assign(s.tail.begin(), s.tail.end());
  s.ext.insert(s.ext.end(), blk, blk + nsamp);
  int rc = 0;
  if (nframes > 0) {
    const int nout = (s.span + s.step * (nframes - 1)) / s.dec;
    rc = DownSample(s, nsamp, nout);
    if (rc == 0) {
      for (int i = 0; i < nframes; ++i) {
        const Stat st = Stationarity(s, i, nsamp);
        Frame &f = At(s, s.total);
        f.rms = st.rms;
        FastCands(s, blk, i, f);
        Costs(s, f, st);
        ++s.total;
        ++s.pending;
      }
      // The memory moves on to the samples before the next block.
      const size_t shift = static_cast<size_t>(nframes * s.step);
      std::copy(s.ext.begin() + static_cast<long>(shift), s.ext.begin() + static_cast<long>(shift) + s.memory, s.tail.begin());
      s.block_pos += static_cast<long>(shift);
    }
  }
  if (rc == 0) rc = Release(t);
  s.first = false;
  return rc;
}

// Runs every complete block; the buffer keeps what the next block needs.
int RunBlocks(qsk_f0 *t) {
  State &s = *t->st;
  int rc = 0;
  while (static_cast<int>(s.fifo.size()) >= s.block) {
    const int r = Step(t, s.block);
    if (r && !rc) rc = r;
    s.fifo.erase(s.fifo.begin(), s.fifo.begin() + s.advance);
  }
  return rc;
}

}  // namespace

// ---- configuration ----

int qsk_f0_cfg_init(qsk_f0_cfg *cfg) {
  std::memset(cfg, 0, sizeof *cfg);
  cfg->target_rate = 100000.0f;
  qsk_fpost_cfg_init(&cfg->post);
  qsk_favg_cfg_init(&cfg->avg);
  return 0;
}

int qsk_f0_cfg_clean(qsk_f0_cfg *cfg) {
  if (cfg->use_post) qsk_fpost_cfg_clean(&cfg->post);
  if (cfg->use_avg) qsk_favg_cfg_clean(&cfg->avg);
  return 0;
}

int qsk_f0_cfg_update_local(qsk_f0_cfg *cfg, qsk_local_cfg *lc) {
  int v;
  qsk_cfg_read_float(lc, "target_rate", 0, &cfg->target_rate);
  if (qsk_cfg_read_flag(lc, "use_post", 0, &v)) cfg->use_post = v ? 1u : 0u;
  if (qsk_cfg_read_flag(lc, "use_avg", 0, &v)) cfg->use_avg = v ? 1u : 0u;
  if (cfg->use_post) {
    if (qsk_local_cfg *sub = qsk_local_cfg_find_lc(lc, "post", 4))
      if (qsk_fpost_cfg_update_local(&cfg->post, sub)) return -1;
  }
  if (cfg->use_avg) {
    if (qsk_local_cfg *sub = qsk_local_cfg_find_lc(lc, "avg", 3))
      if (qsk_favg_cfg_update_local(&cfg->avg, sub)) return -1;
  }
  return 0;
}

int qsk_f0_cfg_update(qsk_f0_cfg *cfg) {
  if (cfg->use_post && qsk_fpost_cfg_update(&cfg->post)) return -1;
  if (cfg->use_avg && qsk_favg_cfg_update(&cfg->avg)) return -1;
  return 0;
}

void qsk_f0_cfg_update_set_example(qsk_f0_cfg *cfg) { cfg->target_rate = 100000.0f; }

void qsk_f0_cfg_print(const qsk_f0_cfg *cfg) {
  std::printf("------------ F0 -----------------\n");
  std::printf("%s:\t%f\n", "target_rate", static_cast<double>(cfg->target_rate));
}

// ---- life cycle ----

int qsk_f0_init(qsk_f0 *t, const qsk_f0_cfg *cfg) {
  std::memset(t, 0, sizeof *t);
  t->cfg = cfg;
  t->odd = -1;
  t->st = new (std::nothrow) State();
  t->heap = qsk_heap_new(4096);
  if (!t->st || !t->heap) return -1;
  State &s = *t->st;
  InitSizes(s);
  s.frames.resize(static_cast<size_t>(s.ncirc));
  for (Frame &f : s.frames) f.correl.assign(static_cast<size_t>(s.nlags), 0.0f);
  s.tail.assign(static_cast<size_t>(s.memory), 0.0f);
  s.store.resize(static_cast<size_t>(s.nstore));
  s.hann_lpc.resize(static_cast<size_t>(s.stat_win - 1));
  qsk_f0_window_fill(s.hann_lpc.data(), s.stat_win - 1, 3);
  s.hann_rms.resize(static_cast<size_t>(s.stat_win));
  qsk_f0_window_fill(s.hann_rms.data(), s.stat_win, 3);
  s.fifo.reserve(static_cast<size_t>(4 * s.block));
  // Scratch at the largest size a step asks for, so feeding allocates nothing.
  s.coef.reserve(static_cast<size_t>((static_cast<int>(kRate * 0.005) | 1) / 2 + 1));
  s.ext.reserve(static_cast<size_t>(s.memory + 4 * s.block));
  s.down.reserve(static_cast<size_t>(4 * s.block / s.dec + 1));
  for (WindStat *w : {&s.fresh, &s.spare}) w->rho.reserve(static_cast<size_t>(s.order + 1));
  for (WindStat &w : s.store) w.rho.reserve(static_cast<size_t>(s.order + 1));
  s.pred.assign(static_cast<size_t>(s.order), 0.0f);
  s.aca.assign(static_cast<size_t>(s.order), 0.0f);
  s.scratch.reserve(static_cast<size_t>(s.stat_win));
  s.centred.reserve(static_cast<size_t>(s.span + s.nlags));
  s.dcorr.reserve(static_cast<size_t>(s.nlags / s.dec + 1));
  for (std::vector<int> *v : {&s.cand_idx, &s.cand_lag}) v->reserve(static_cast<size_t>(s.maxpeaks));
  s.cand_val.reserve(static_cast<size_t>(s.maxpeaks));
  s.out_f0.reserve(static_cast<size_t>(s.ncirc));
  s.out_rms.reserve(static_cast<size_t>(s.ncirc));
  if (cfg->use_post && !(t->post = qsk_fpost_new(&cfg->post, t))) return -1;
  if (cfg->use_avg && !(t->avg = qsk_favg_new(&cfg->avg))) return -1;
  qsk_f0_reset(t);
  return t->f0_list && t->rms_list ? 0 : -1;
}

qsk_f0 *qsk_f0_new(const qsk_f0_cfg *cfg) {
  auto *t = static_cast<qsk_f0 *>(std::calloc(1, sizeof(qsk_f0)));
  if (!t) return nullptr;
  if (qsk_f0_init(t, cfg)) {
    qsk_f0_delete(t);
    return nullptr;
  }
  return t;
}

void qsk_f0_delete(qsk_f0 *t) {
  if (!t) return;
  qsk_fpost_delete(t->post);
  qsk_favg_delete(t->avg);
  delete t->st;
  if (t->heap) qsk_heap_delete(t->heap);
  std::free(t);
}

void qsk_f0_reset(qsk_f0 *t) {
  if (t->post) qsk_fpost_reset(t->post);
  if (t->avg) qsk_favg_reset(t->avg);
  ResetState(*t->st);
  qsk_heap_reset(t->heap);
  t->f0_list = qsk_array_new_h(t->heap, 4096, static_cast<int>(sizeof(float)));
  t->rms_list = qsk_array_new_h(t->heap, 4096, static_cast<int>(sizeof(float)));
  t->odd = -1;
  t->ended = 0;
}

// ---- feeding ----

int qsk_f0_feed(qsk_f0 *t, int is_end, const short *pcm, int n) {
  if (t->ended) return n > 0 || is_end ? -1 : 0;
  State &s = *t->st;
  int rc = 0;
  // Take all of the input, a buffer's room at a time.
  const int room = 4 * s.block;
  while (pcm && n > 0) {
    const int take = n < room - static_cast<int>(s.fifo.size()) ? n : room - static_cast<int>(s.fifo.size());
    for (int i = 0; i < take; ++i) s.fifo.push_back(pcm[i]);
    pcm += take;
    n -= take;
    const int r = RunBlocks(t);
    if (r && !rc) rc = r;
  }
  if (is_end == 1) {
    s.last = true;
    const int r = Step(t, static_cast<int>(s.fifo.size()));
    if (r && !rc) rc = r;
    s.fifo.clear();
    if (t->avg) qsk_favg_flush_end(t->avg);
    t->ended = 1;
  }
  return rc;
}

int qsk_f0_feed_char(qsk_f0 *t, int is_end, const char *data, int bytes) {
  // Converted a piece at a time into a fixed buffer: feeding allocates nothing.
  short pcm[512];
  const auto *b = reinterpret_cast<const unsigned char *>(data);
  int rc = 0, n = 0, i = 0;
  if (t->odd >= 0 && bytes > 0) {
    pcm[n++] = static_cast<short>(static_cast<uint16_t>(t->odd | (b[0] << 8)));
    t->odd = -1;
    i = 1;
  }
  for (; i + 1 < bytes; i += 2) {
    pcm[n++] = static_cast<short>(static_cast<uint16_t>(b[i] | (b[i + 1] << 8)));
    if (n == static_cast<int>(sizeof pcm / sizeof pcm[0])) {
      const int r = qsk_f0_feed(t, 0, pcm, n);
      if (r && !rc) rc = r;
      n = 0;
    }
  }
  if (i < bytes) t->odd = b[i];
  const int r = qsk_f0_feed(t, is_end, pcm, n);
  return rc ? rc : r;
}

// ---- printing ----

void qsk_f0_print(const qsk_f0 *t) {
  QSK_LOG("================= f0 ==================\n");
  for (unsigned i = 0; i < t->f0_list->used; ++i)
    std::printf("v[%u]=%f,%f\n", i, static_cast<double>(static_cast<const float *>(t->f0_list->data)[i]),
                static_cast<double>(static_cast<const float *>(t->rms_list->data)[i]));
}

void qsk_f0_print_file(const qsk_f0 *t, FILE *f) {
  std::fprintf(f, "f0\n");
  for (unsigned i = 0; i < t->f0_list->used; ++i)
    std::fprintf(f, "%f\n", static_cast<double>(static_cast<const float *>(t->f0_list->data)[i]));
}
