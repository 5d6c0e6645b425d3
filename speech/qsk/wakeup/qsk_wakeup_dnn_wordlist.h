/* Word list of the DNN keyword back end: each wake word becomes a sequence
 * of positions, each position a set of alternative dictionary units, and
 * every unit and alternative gets the rings and running values the scoring
 * needs (qsk_wakeup_dnn.h). The list also renders the per-word thresholds as
 * the "words" fragment that every result text carries.
 *
 * Words are split by longest match against the dictionary (up to 6 bytes),
 * white space is skipped and "|" makes the next unit an alternative of the
 * previous position. A word that cannot be split (or has more than 100
 * positions or 255 alternatives) is left out with a log line; the words after
 * it are still built. The reduced vprint-kind variant (no alternatives; an
 * unmatchable rest of a word ends only that word) serves the stand-alone
 * vprint-kind configuration. */
#ifndef QSK_WAKEUP_DNN_WORDLIST_H
#define QSK_WAKEUP_DNN_WORDLIST_H

#include <string>
#include <unordered_map>
#include <vector>

/* Dictionary: unit text -> dictionary index (the first occurrence wins);
 * `count` is the number of dictionary entries (the network's units). */
struct qsk_wakeup_dict {
  std::unordered_map<std::string, int> index;
  int count = 0;
};

/* Builds the dictionary from the unit texts in network output order. */
void qsk_wakeup_dict_build(qsk_wakeup_dict *dict, const std::vector<std::string> &units);

struct qsk_wakeup_dnn_unit {
  std::vector<float> raw, smoothed; /* rings of R floats */
  int index = 0;                    /* dictionary index = output element */
  int left_frame = 0;               /* frame of this unit's left boundary in the turn */
  bool active = false;              /* some word uses it (units 0 and 1 always) */
};

/* One alternative unit of one position of one word, with its own rings
 * (progressive and per-unit modes) and its window maximum. */
struct qsk_wakeup_dnn_alt {
  int unit = 0;
  std::vector<float> smoothed, raw, input;
  float m = 0.0f;
  int ring = 0; /* ring length of the alternative's own rings */
};

struct qsk_wakeup_dnn_pos {
  std::vector<qsk_wakeup_dnn_alt> alts;
  int peak_frame = 0;
};

struct qsk_wakeup_dnn_word {
  std::string text;
  std::vector<qsk_wakeup_dnn_pos> positions;
  float thresh = 0.0f;
  int major = 0;
  float conf = 0.0f;
  float max_conf = 0.0f;
  int npos = 0;
  int dynamic = 0;
};

struct qsk_wakeup_dnn_wordlist {
  std::string words_json; /* per-word thresholds: "word":0.6000,... (JSON-escaped word texts) */
  std::vector<qsk_wakeup_dnn_unit> units;
  std::vector<qsk_wakeup_dnn_word> words;
  std::vector<int> max_wins, smooth_wins;
  int unit_count = 0;
  int word_count = 0;
  int ring_last = 0;
  bool diff_win = false;
  bool vprint_kind = false;
};

/* Builds the list for words with one threshold each; majors and dynamic
 * may be NULL (all 0). NULL when out of memory. */
qsk_wakeup_dnn_wordlist *qsk_wakeup_dnn_wordlist_new(const qsk_wakeup_dict *dict, const std::vector<std::string> &words,
                                                     const std::vector<float> &thresholds, const int *majors,
                                                     const unsigned char *dynamic, int diff_win);
/* The vprint-kind variant. */
qsk_wakeup_dnn_wordlist *qsk_wakeup_vprint_wordlist_new(const qsk_wakeup_dict *dict,
                                                        const std::vector<std::string> &words,
                                                        const std::vector<float> &thresholds, const int *majors,
                                                        int diff_win);
/* Zeroed rings for a turn with history H (with per-unit windows also from
 * smooth and max, indexed by dictionary index) and the words fragment. 0; -1
 * for a NULL list or a list without units. */
int qsk_wakeup_dnn_wordlist_alloc(qsk_wakeup_dnn_wordlist *list, int hist, const std::vector<int> *smooth,
                                  const std::vector<int> *max);
/* Clears the rings, maxima and left boundaries of the turn; NULL allowed. */
void qsk_wakeup_dnn_wordlist_reset(qsk_wakeup_dnn_wordlist *list);
void qsk_wakeup_dnn_wordlist_delete(qsk_wakeup_dnn_wordlist *list);

/* Appends text to out as the inside of a JSON string (quotes, backslashes
 * and control bytes escaped). */
void qsk_wakeup_json_escape(std::string *out, const char *text, int len);

#endif /* QSK_WAKEUP_DNN_WORDLIST_H */
