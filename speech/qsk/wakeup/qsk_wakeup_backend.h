/* What the wake-word engine (qsk_wakeup.h) sees of a keyword back end: a
 * table of operations and a few shared members at the front of every back
 * end, and the result record through which a back end reports a detection. */
#ifndef QSK_WAKEUP_BACKEND_H
#define QSK_WAKEUP_BACKEND_H

#include <string>

#include "qsk/vite/parm/qsk_parm.h"

struct qsk_wakeup_env;

/* A detection as the back end reports it. Frames are frames of the back
 * end's front end counted from its start of the utterance; the engine turns
 * them into stream frames and rewrites `left`, `right` and `end` for the
 * boundary report. */
struct qsk_wakeup_result {
  const char *word = nullptr; /* the detected word (the word list's text) */
  int word_len = 0;
  int major = 0;
  int start = 0;
  int left = 0;
  int right = 0;
  int end = 0;                /* right boundary frame, 0 until known */
  int wakeup_frame = 0;
  float confidence = 0.0f;
  const char *speaker = nullptr; /* verified speaker, valid during a report */
  unsigned registered : 1, boundary : 1, valid : 1;
  qsk_wakeup_result() : registered(0), boundary(0), valid(0) {}
};

enum { QSK_WAKEUP_BACKEND_DNN = 1, QSK_WAKEUP_BACKEND_COMM = 2, QSK_WAKEUP_BACKEND_LSTM = 3 };

struct qsk_wakeup_backend {
  void (*del)(qsk_wakeup_backend *b);
  /* Starts a turn; reads the settings' word lists when use_env_words is set. */
  int (*start)(qsk_wakeup_backend *b, qsk_wakeup_env *env);
  void (*reset)(qsk_wakeup_backend *b);
  /* Processes audio; -1 is a scoring error. */
  int (*feed)(qsk_wakeup_backend *b, const char *pcm, int bytes, int is_end);
  void (*unused)(void);
  /* The current result record; never NULL. */
  qsk_wakeup_result *(*get_result)(qsk_wakeup_backend *b);
  int use_env_words = 0;
  void *cfg = nullptr;
  /* The "words" fragment of the word list in use; NULL when there is none. */
  const std::string *words_json = nullptr;
  int kind = 0; /* QSK_WAKEUP_BACKEND_* */
};

/* Fills the operation table of back end b (type B) with its typed
 * functions. */
template <class B, void (*Del)(B *), int (*Start)(B *, qsk_wakeup_env *), void (*Reset)(B *),
          int (*Feed)(B *, const char *, int, int), qsk_wakeup_result *(*Result)(B *)>
void qsk_wakeup_backend_bind(B *b, int kind) {
  b->del = [](qsk_wakeup_backend *x) { Del(static_cast<B *>(x)); };
  b->start = [](qsk_wakeup_backend *x, qsk_wakeup_env *env) { return Start(static_cast<B *>(x), env); };
  b->reset = [](qsk_wakeup_backend *x) { Reset(static_cast<B *>(x)); };
  b->feed = [](qsk_wakeup_backend *x, const char *pcm, int bytes, int is_end) {
    return Feed(static_cast<B *>(x), pcm, bytes, is_end);
  };
  b->get_result = [](qsk_wakeup_backend *x) { return Result(static_cast<B *>(x)); };
  b->kind = kind;
}

/* Gives every feature waiting in q back to its front end. */
void qsk_wakeup_drop_features(qsk_queue *q);
/* Resets the front end, gives its queued features back and frees it;
 * NULL allowed. */
void qsk_wakeup_front_end_delete(qsk_parm *parm, qsk_queue *q);

/* ---- scoring pieces the posterior back ends share ---- */

/* One step of the running mean of a unit's posteriors: x enters slot
 * c mod n_in of in, the mean over min(e, ws) frames goes to slot c mod n_sm
 * of sm and is returned (c: frames scored before this one, e: the frame's
 * index). first_raw: the first frame's mean is x (else x / w); floor_small:
 * a mean below 1e-6 becomes 0. Index arithmetic is unsigned 32-bit. */
float qsk_wakeup_smooth(float *in, int n_in, float *sm, int n_sm, int c, int e, int ws, float x, bool first_raw,
                        bool floor_small);

/* The frame-position weight: high_weight before high_index, low_weight from
 * low_index on, a line between. */
struct qsk_wakeup_weight_cfg {
  int high_index, low_index;
  float high_weight, low_weight;
};
void qsk_wakeup_weight_line(const qsk_wakeup_weight_cfg &w, float *slope, float *intercept);
float qsk_wakeup_weight(const qsk_wakeup_weight_cfg &w, float slope, float intercept, int e);

#endif /* QSK_WAKEUP_BACKEND_H */
