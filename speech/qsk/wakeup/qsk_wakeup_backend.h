/* What the wake-word engine (qsk_wakeup.h) sees of a keyword back end: a
 * table of operations and a few shared members at the front of every back
 * end, and the result record through which a back end reports a detection. */
#ifndef QSK_WAKEUP_BACKEND_H
#define QSK_WAKEUP_BACKEND_H

#include <string>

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

enum { QSK_WAKEUP_BACKEND_DNN = 1 };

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

#endif /* QSK_WAKEUP_BACKEND_H */
