// LSTM keyword search: segments from the posterior stream and the
// alignment of a keyword against them.
//
// A cost vector [A, I, D, S] sums the log posteriors of matched or inserted
// observations, the insertion, deletion and substitution costs; its value
// at keyword position j >= 1 is the sum over j. Cells compare at the same j,
// so they keep the largest sum.
#include "qsk/wakeup/lstm/qsk_wakeup_lstm_dp.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

struct Cost {
  float a = 0, i = 0, d = 0, s = 0;
  float Sum() const { return a + i + d + s; }
};

constexpr float kNone = -1e10f;
constexpr float kEligible = 0.005f;
constexpr float kSpBlank = 0.1f;

struct Ops {
  const qsk_wakeup_lstm_costs &c;
  Cost Del(Cost v, int e) const {
    v.d += c.deletion[e - 1];
    return v;
  }
  Cost Ins(Cost v, const qsk_wakeup_lstm_cand &o) const {
    if (o.phone == c.sp) {
      v.i += c.insertion[c.sp - 1];
    } else {
      v.i += c.insertion[o.phone - 1];
      v.a += o.logp;
    }
    return v;
  }
  Cost Match(Cost v, const qsk_wakeup_lstm_cand &o, int e) const {
    v.a += o.logp;
    if (o.phone != e) v.s += c.substitution[static_cast<size_t>(o.phone - 1) * static_cast<size_t>(c.n - 1) + (e - 1)];
    return v;
  }
};

// Cells of one row: [candidate][state][position].
struct Row {
  int cands = 0, m = 0;
  std::vector<Cost> cell;
  void Size(int k, int positions) {
    cands = k;
    m = positions;
    cell.assign(static_cast<size_t>(k) * 2 * static_cast<size_t>(positions), Cost());
  }
  Cost &At(int k, int t, int j) { return cell[(static_cast<size_t>(k) * 2 + t) * static_cast<size_t>(m) + j]; }
};

void TryBetter(Cost *cell, const Cost &v) {
  if (v.Sum() > cell->Sum()) *cell = v;
}

}  // namespace

void qsk_wakeup_lstm_dp_reset(qsk_wakeup_lstm_dp *dp) {
  dp->segments.clear();
  dp->current.clear();
  dp->peak_id = 0;
  dp->peak_value = kNone;
}

void qsk_wakeup_lstm_dp_frame(qsk_wakeup_lstm_dp *dp, const float *post, int n, int blank_index,
                              float blank_threshold, int sp) {
  if (blank_index >= 0 && blank_index < n && post[blank_index] >= blank_threshold) return;
  qsk_wakeup_lstm_segment cands;
  int best = 0;
  float best_value = kNone;
  for (int k = 1; k < n; ++k) {
    if (!(post[k] >= kEligible || (k == sp && post[0] > kSpBlank))) continue;
    if (post[k] > best_value) best_value = post[k], best = k;
    // The search has room for a bounded number of candidates: the first in
    // id order are kept.
    if (cands.size() < QSK_WAKEUP_LSTM_DP_MAX)
      cands.push_back({k, static_cast<float>(std::log(static_cast<double>(post[k])))});
  }
  const int mark = best + 1;
  if (dp->segments.empty() && dp->current.empty()) {
    dp->current = std::move(cands);
    dp->peak_id = mark;
    dp->peak_value = best_value;
  } else if (mark == dp->peak_id) {
    if (dp->peak_value > best_value) return;
    dp->current = std::move(cands);
    dp->peak_value = best_value;
  } else {
    dp->segments.push_back(std::move(dp->current));
    dp->current = std::move(cands);
    dp->peak_id = mark;
    dp->peak_value = best_value;
  }
}

void qsk_wakeup_lstm_dp_close(qsk_wakeup_lstm_dp *dp) {
  if (dp->current.empty()) return;
  dp->segments.push_back(std::move(dp->current));
  dp->current.clear();
}

int qsk_wakeup_lstm_dp_align(const qsk_wakeup_lstm_dp *dp, const std::vector<int> &e, float thr,
                             const qsk_wakeup_lstm_costs &costs, float *value) {
  const int m = static_cast<int>(e.size());
  if (m < 2 || m > QSK_WAKEUP_LSTM_DP_MAX) return 0;
  for (int p : e)
    if (p < 1 || p >= costs.n) return 0;
  const Ops op{costs};
  // The start row: R(0) = 0, R(j) = R(j-1) + del(e_j).
  std::vector<Cost> R(static_cast<size_t>(m));
  for (int j = 1; j < m; ++j) R[j] = op.Del(R[j - 1], e[j]);
  Row prev, cur;
  prev.Size(1, m);
  for (int t = 0; t < 2; ++t)
    for (int j = 0; j < m; ++j) prev.At(0, t, j) = R[j];
  for (const qsk_wakeup_lstm_segment &seg : dp->segments) {
    const int K = static_cast<int>(seg.size());
    if (K == 0) continue;  // a segment without candidates contributes no cells
    cur.Size(K, m);
    for (int j = 0; j < m; ++j) {
      for (int k = 0; k < K; ++k) {
        const qsk_wakeup_lstm_cand &o = seg[k];
        if (j == 0) {
          cur.At(k, 1, 0) = op.Ins(Cost(), o);
          Cost best;
          best.a = kNone;
          for (int kp = 0; kp < prev.cands; ++kp)
            for (int t = 0; t < 2; ++t) TryBetter(&best, op.Ins(prev.At(kp, t, 0), o));
          cur.At(k, 0, 0) = best;
          continue;
        }
        Cost &c0 = cur.At(k, 0, j);
        c0 = op.Del(cur.At(k, 0, j - 1), e[j]);
        for (int kp = 0; kp < prev.cands; ++kp)
          for (int t = 0; t < 2; ++t) {
            TryBetter(&c0, op.Match(prev.At(kp, t, j - 1), o, e[j]));
            TryBetter(&c0, op.Ins(prev.At(kp, t, j), o));
          }
        if (j == m - 1 && c0.Sum() / static_cast<float>(j) > thr) {
          *value = c0.Sum() / static_cast<float>(j);
          return 1;
        }
        Cost &c1 = cur.At(k, 1, j);
        c1 = op.Del(cur.At(k, 1, j - 1), e[j]);
        TryBetter(&c1, op.Match(R[j - 1], o, e[j]));
        TryBetter(&c1, op.Ins(R[j], o));
        if (j == m - 1 && c1.Sum() / static_cast<float>(j) > thr) {
          *value = c1.Sum() / static_cast<float>(j);
          return 1;
        }
      }
    }
    std::swap(prev, cur);
  }
  return 0;
}
