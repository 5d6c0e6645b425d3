/* DNN keyword back end: decides frame by frame whether one of the turn's
 * wake words has just been spoken. Its front end turns PCM into frames whose
 * network output holds the log posteriors of the dictionary units. For
 * every word the back end smooths the posteriors of the word's units over a
 * few frames, takes for each position the best smoothed value in a window
 * that lies further back the earlier the position is, and combines the
 * positions into a confidence, their geometric mean. A word fires when its
 * confidence exceeds its threshold. Options: a frame-position weight, a
 * progressive variant, per-unit windows, a long-term duration penalty,
 * dynamic words that fire only at the end of the input, and an
 * output-boundary mode that also reports the word's right boundary. */
#ifndef QSK_WAKEUP_DNN_H
#define QSK_WAKEUP_DNN_H

#include <cstdio>
#include <vector>

#include "qsk/vite/parm/qsk_parm.h"
#include "qsk/wakeup/qsk_wakeup_backend.h"
#include "qsk/wakeup/qsk_wakeup_dnn_cfg.h"

/* Duration-penalty memory of one word. */
struct qsk_wakeup_word_state {
  float coef = 1.0f, last = 0.0f, pending = 0.0f;
};

/* Ring of the VAD's speech flags over the duration-penalty span. */
struct qsk_wakeup_module_frame_robin {
  std::vector<unsigned char> data;
  int pos = 0, size = 0, count = 0, ones = 0;
};

qsk_wakeup_module_frame_robin *qsk_wakeup_module_frame_robin_new(int size);
void qsk_wakeup_module_frame_robin_push(qsk_wakeup_module_frame_robin *r, int value);
void qsk_wakeup_module_frame_robin_reset(qsk_wakeup_module_frame_robin *r);
void qsk_wakeup_module_frame_robin_delete(qsk_wakeup_module_frame_robin *r);

/* The interface members come first (the base), so the engine drives any
 * back end alike. */
struct qsk_wakeup_dnn : qsk_wakeup_backend {
  qsk_wakeup_dnn_cfg *cfg = nullptr;
  qsk_wakeup_dnn_wordlist *wordlist = nullptr; /* in use: the default list or env_list */
  qsk_wakeup_dnn_wordlist *env_list = nullptr; /* built from the turn's settings; owned */
  qsk_parm *parm = nullptr;
  std::vector<qsk_wakeup_word_state> word_state; /* empty until a start */
  qsk_queue frames{};
  const std::string *words_text = nullptr;
  int scored = 0;
  int last_detect = 0;
  int hist = 0;
  int skip = 0; /* skip modulus of the front end's network (0: none) */
  float slope = 0.0f, intercept = 0.0f;
  double best = -1e10;
  qsk_wakeup_dnn_word *best_word = nullptr;
  qsk_wakeup_result result;
  float total_frames = 0, speech_frames = 0, total_frames_copy = 0;
  qsk_wakeup_module_frame_robin *frame_robin = nullptr;
  int last_frame = 0; /* index of the last frame taken in the turn */
  int debug = 0;
  FILE *dump = nullptr;
};

/* A back end for an updated configuration (shared, must outlive it); NULL
 * when the front end cannot be built or memory runs out. */
qsk_wakeup_dnn *qsk_wakeup_dnn_new(qsk_wakeup_dnn_cfg *cfg);
void qsk_wakeup_dnn_delete(qsk_wakeup_dnn *dnn);
void qsk_wakeup_dnn_reset(qsk_wakeup_dnn *dnn);
/* Starts a turn: debug recording, the turn's word list and its rings. 0. */
int qsk_wakeup_dnn_start(qsk_wakeup_dnn *dnn, qsk_wakeup_env *env);
/* Feeds PCM; frames are scored as they complete. 0, or -1 when the
 * network's output is shorter than the dictionary. */
int qsk_wakeup_dnn_feed(qsk_wakeup_dnn *dnn, const char *pcm, int bytes, int is_end);
int qsk_wakeup_dnn_end(qsk_wakeup_dnn *dnn);
qsk_wakeup_result *qsk_wakeup_dnn_get_result(qsk_wakeup_dnn *dnn);
/* The turn's words joined by ",", or NULL when the turn has none. */
const char *qsk_wakeup_dnn_words(qsk_wakeup_dnn *dnn);

/* Scores and decides one frame of index e whose log posteriors are
 * logp[0..n-1] (unit u at logp[u]). Returns 1 when the frame recorded a
 * detection or found the right boundary (the feed then stops), 0 when it
 * did not, -1 when n is smaller than the dictionary. */
int qsk_wakeup_dnn_feed_frame(qsk_wakeup_dnn *dnn, int e, const float *logp, int n, int is_end);

#endif /* QSK_WAKEUP_DNN_H */
