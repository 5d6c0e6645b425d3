/* Configuration of the LSTM keyword back end (section "lstm" of the wake-up
 * configuration) and its keyword list. The front end's LSTM gives per frame
 * the posteriors of a phone inventory (phone 0 the blank); the resources
 * are the phone list ("phn_fn": name and id pairs), a syllable-to-phones
 * dictionary ("dict_fn"), per-phone threshold values ("thresh_fn") and the
 * edit costs of the search ("cost_fn"). Every keyword (space-separated
 * syllables) becomes the phone sequence SP, the phones of its syllables, SP,
 * with its own acceptance threshold. */
#ifndef QSK_WAKEUP_LSTM_CFG_H
#define QSK_WAKEUP_LSTM_CFG_H

#include <string>
#include <unordered_map>
#include <vector>

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_source.h"
#include "qsk/vite/parm/qsk_parm_cfg.h"
#include "qsk/wakeup/lstm/qsk_wakeup_lstm_dp.h"

struct qsk_wakeup_lstm_phone {
  std::string name;
  int index = 0;
  float value = 0.0f; /* log-domain threshold value */
};

struct qsk_wakeup_lstm_syllable {
  std::string pinyin;
  std::vector<int> phones; /* phone ids, in the order written */
};

struct qsk_wakeup_lstm_word {
  std::string text;                                   /* the keyword as configured */
  std::vector<const qsk_wakeup_lstm_syllable *> syllables; /* those found in the dictionary */
  std::vector<int> phone_ids;                         /* SP, the syllables' phones, SP */
  float threshold = 0.0f;
  float score = 0.0f;                                 /* confidence of the last detection, or 0 */
};

struct qsk_wakeup_lstm_cfg;

struct qsk_wakeup_lstm_wordlist {
  std::string words_json; /* always empty: the result texts list no words for this back end */
  std::vector<qsk_wakeup_lstm_word> words;
  const qsk_wakeup_lstm_cfg *cfg = nullptr;
  qsk_wakeup_lstm_dp dp;  /* the search state of this list */
  int sp_index = 0;
};

struct qsk_wakeup_lstm_cfg {
  qsk_parm_cfg parm;
  qsk_wakeup_lstm_wordlist *wordlist = nullptr; /* built from expwords */
  std::vector<std::string> expwords;
  std::vector<float> wrd_thresholds;
  std::unordered_map<std::string, qsk_wakeup_lstm_syllable> dict;
  std::unordered_map<std::string, int> phone_hash;
  std::vector<qsk_wakeup_lstm_phone> phones;
  /* Edit costs by phone id 1..n-1, stored from index 0: substitution row
   * r-1 (observed r), column c-1 (expected c). */
  std::vector<float> substitution_cost, insertion_cost, deletion_cost;
  std::string dict_fn, thresh_fn, phn_fn, cost_fn;
  float blank_threshold = 0.8f;
  float threshold = 0.7f;
  int blank_index = -1;
  int sp_index = -1;
  int parm_ready = 0;
};

int qsk_wakeup_lstm_cfg_init(qsk_wakeup_lstm_cfg *cfg);
int qsk_wakeup_lstm_cfg_clean(qsk_wakeup_lstm_cfg *cfg);
int qsk_wakeup_lstm_cfg_update_local(qsk_wakeup_lstm_cfg *cfg, qsk_local_cfg *lc);
/* Loads the front end, the phone list, the dictionary, the thresholds and
 * the costs in this order, then builds the keyword list. 0, or -1 after the
 * failing step's message. */
int qsk_wakeup_lstm_cfg_update2(qsk_wakeup_lstm_cfg *cfg, qsk_source_loader *loader);
int qsk_wakeup_lstm_cfg_update(qsk_wakeup_lstm_cfg *cfg);

/* A keyword list for words (per-word thresholds where given, else
 * threshold); NULL when memory runs out. A syllable missing from the
 * dictionary prints "cannot find pinyin: [...]" and is left out of its
 * keyword. */
qsk_wakeup_lstm_wordlist *qsk_wakeup_lstm_wordlist_new(const qsk_wakeup_lstm_cfg *cfg,
                                                       const std::vector<std::string> &words,
                                                       const std::vector<float> &wrd_thresholds, float threshold,
                                                       int sp_index);
/* Scores cleared and the search state emptied; NULL allowed. */
void qsk_wakeup_lstm_wordlist_reset(qsk_wakeup_lstm_wordlist *list);
void qsk_wakeup_lstm_wordlist_delete(qsk_wakeup_lstm_wordlist *list);

#endif /* QSK_WAKEUP_LSTM_CFG_H */
