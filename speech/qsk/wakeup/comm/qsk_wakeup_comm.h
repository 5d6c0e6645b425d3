/* Comm keyword back end: scores the symbols of an input-symbol table. Per
 * frame it smooths the symbol posteriors, keeps for every token its recent
 * maximum, combines the two tokens of a pair by their geometric mean, keeps
 * for every pair a windowed maximum that must follow the previous pair's
 * peak by "left_win" to "right_win" frames, and decides per word with an
 * ordering test (longest non-decreasing run of token peak frames) and a
 * threshold test whose threshold decays from pair to pair. The detected
 * word is reported by its display text. */
#ifndef QSK_WAKEUP_COMM_H
#define QSK_WAKEUP_COMM_H

#include <string>

#include "qsk/vite/parm/qsk_parm.h"
#include "qsk/wakeup/comm/qsk_wakeup_comm_cfg.h"
#include "qsk/wakeup/qsk_wakeup_backend.h"

struct qsk_wakeup_comm : qsk_wakeup_backend {
  qsk_wakeup_comm_cfg *cfg = nullptr;
  qsk_wakeup_comm_wordlist *wordlist = nullptr; /* in use: the default list or env_list */
  qsk_wakeup_comm_wordlist *env_list = nullptr; /* built from the turn's settings; owned */
  qsk_parm *parm = nullptr;
  qsk_queue frames{};
  int scored = 0;
  int hist = 0;
  int skip = 0; /* skip modulus of the front end's network (0: none) */
  float slope = 0.0f, intercept = 0.0f;
  double best = -1e10;
  qsk_wakeup_comm_word *best_word = nullptr;
  int last_detect = 0;
  qsk_wakeup_result result;
  std::string no_words; /* the (empty) words fragment of the result texts */
};

/* A back end for an updated configuration (shared, must outlive it); NULL
 * after "out of memory." or when the front end cannot be built. */
qsk_wakeup_comm *qsk_wakeup_comm_new(qsk_wakeup_comm_cfg *cfg);
void qsk_wakeup_comm_delete(qsk_wakeup_comm *comm);
void qsk_wakeup_comm_reset(qsk_wakeup_comm *comm);
/* Starts a turn: the turn's word list and its rings. 0. */
int qsk_wakeup_comm_start(qsk_wakeup_comm *comm, qsk_wakeup_env *env);
/* Feeds PCM; frames are scored as they complete. 0, or -1 when the
 * network's output is shorter than a symbol the words name. */
int qsk_wakeup_comm_feed(qsk_wakeup_comm *comm, const char *pcm, int bytes, int is_end);
int qsk_wakeup_comm_end(qsk_wakeup_comm *comm);
qsk_wakeup_result *qsk_wakeup_comm_get_result(qsk_wakeup_comm *comm);

/* Scores and decides one frame of index e whose log posteriors are
 * logp[0..n-1] (symbol k at logp[k]); queued: frames still waiting after
 * it. 1 when the right boundary was found (the feed then stops), 0
 * otherwise, -1 when a symbol lies beyond n. */
int qsk_wakeup_comm_feed_frame(qsk_wakeup_comm *comm, int e, const float *logp, int n, int queued);

#endif /* QSK_WAKEUP_COMM_H */
