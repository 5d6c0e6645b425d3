/* Run-time settings of one wake-up turn: the short text "key=value;..." that
 * the start request carries. It may replace the wake words with their
 * thresholds, major flags and dynamic flags for the turn, name the user of a
 * voiceprint enrolment, and switch the voiceprint stage and the debug
 * recording. The keyword back ends build the turn's word list from the
 * per-word lists when the text named at least one word. */
#ifndef QSK_WAKEUP_ENV_H
#define QSK_WAKEUP_ENV_H

#include <string>
#include <vector>

#define QSK_WAKEUP_ENV_MAX_LIST 128

struct qsk_wakeup_env {
  std::string words_text;          /* the words joined by ",", every "words" item of one parse */
  std::vector<std::string> words;  /* the words in order */
  std::string user_name;
  int user_id = 0;
  unsigned char dynamic[QSK_WAKEUP_ENV_MAX_LIST] = {};
  std::vector<float> thresh;
  std::vector<int> majors;
  /* Per-word lists, built after a parse that named words. */
  std::vector<std::string> word_list;
  std::vector<float> thresh_list;
  std::vector<int> major_list;
  float default_thresh = 0.0f;     /* threshold of a word beyond the given ones */
  int debug = 0;                   /* record the fed audio (kept across turns) */
  int vprint = 0;                  /* voiceprint stage on for the turn (kept across turns) */
};

/* A record with empty lists and both switches off. */
qsk_wakeup_env *qsk_wakeup_env_new(void);
void qsk_wakeup_env_delete(qsk_wakeup_env *env);
/* Clears every list and the user; keeps debug, vprint and default_thresh.
 * NULL allowed. */
void qsk_wakeup_env_reset(qsk_wakeup_env *env);
/* Parses len bytes of settings text. 0, or -1 after the message of the
 * first key with an empty list value; what earlier items set stays set and
 * the per-word lists are then not built. */
int qsk_wakeup_env_parse(qsk_wakeup_env *env, const char *text, int len);

#endif /* QSK_WAKEUP_ENV_H */
