/* Search state of the LSTM keyword back end: the posterior stream condensed
 * into segments (runs of frames with the same best phone, each kept by the
 * candidate phones of its strongest frame), and the edit-distance
 * alignment of a keyword's phones against them at the end of an
 * utterance. */
#ifndef QSK_WAKEUP_LSTM_DP_H
#define QSK_WAKEUP_LSTM_DP_H

#include <vector>

/* The search has room for this many candidates of a segment and positions
 * of a keyword. */
#define QSK_WAKEUP_LSTM_DP_MAX 46

struct qsk_wakeup_lstm_cand {
  int phone;
  float logp;
};

typedef std::vector<qsk_wakeup_lstm_cand> qsk_wakeup_lstm_segment;

/* Costs by phone id 1..n-1 (stored from index 0; substitution row-major
 * (n-1) x (n-1), row the observed phone). */
struct qsk_wakeup_lstm_costs {
  const float *substitution;
  const float *insertion;
  const float *deletion;
  int n;  /* phones including the blank */
  int sp; /* id of the SP phone */
};

struct qsk_wakeup_lstm_dp {
  std::vector<qsk_wakeup_lstm_segment> segments;
  qsk_wakeup_lstm_segment current;
  int peak_id = 0;          /* posterior index (id + 1) of the current segment's best phone */
  float peak_value = -1e10f;
  int min_len = 128;        /* half the shortest keyword, rounded down */
};

void qsk_wakeup_lstm_dp_reset(qsk_wakeup_lstm_dp *dp);
/* One frame of posteriors post[0..n-1] (post[0] the blank). */
void qsk_wakeup_lstm_dp_frame(qsk_wakeup_lstm_dp *dp, const float *post, int n, int blank_index,
                              float blank_threshold, int sp);
/* Closes the current segment. 1 with *value (the length-normalised log
 * score) when the keyword's phones align with a score above thr (the log
 * of its threshold), else 0. */
int qsk_wakeup_lstm_dp_align(const qsk_wakeup_lstm_dp *dp, const std::vector<int> &phones, float thr,
                             const qsk_wakeup_lstm_costs &costs, float *value);
/* Appends the current segment, when not empty, to the segments. */
void qsk_wakeup_lstm_dp_close(qsk_wakeup_lstm_dp *dp);

#endif /* QSK_WAKEUP_LSTM_DP_H */
