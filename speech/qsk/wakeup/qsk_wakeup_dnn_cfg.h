/* Configuration of the DNN keyword back end (section "dnn" or "dnnwakeup"
 * of the wake-up configuration): the front end whose network gives the log
 * posteriors of the dictionary units, the scoring windows and options, the
 * dictionary and the default wake words with their thresholds. */
#ifndef QSK_WAKEUP_DNN_CFG_H
#define QSK_WAKEUP_DNN_CFG_H

#include <string>
#include <vector>

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_source.h"
#include "qsk/vite/parm/qsk_parm_cfg.h"
#include "qsk/wakeup/qsk_wakeup_dnn_wordlist.h"

struct qsk_wakeup_dnn_cfg {
  qsk_parm_cfg parm;
  int wsmooth = 10, wmax = 20, max_win = 0;
  float thresh = 1.5f;
  int score_high_index = 10, score_low_index = 30;
  float score_high_weight = 1.0f, score_low_weight = 0.8f;
  float left_boundary_thresh = 0.05f, right_boundary_thresh = 0.00001f;
  float max_left_boundary = 1.5f, min_left_boundary = 0.5f;
  float max_right_boundary = 0.3f, min_right_boundary = 0.1f;
  int score_false_reduce_duration = 90000;
  int score_false_reduce_nowakeup_duration = 30000;
  int score_easy_wakeup_duration = 10;
  float score_false_reduce_coef = 0.8f, score_easy_wakeup_coef = 1.2f, score_easy_wakeup_nowakeup_coef = 0.8f;
  /* Accepted and stored; they do not change this back end. */
  int start = 0, end = 0, sil_count_max = 15, wakeup_past_time = 200, wakeup_word_duration = 300;
  float sil_min_thresh = 0.0f, rethresh = 0.0f;
  std::vector<int> dims, maxwins;
  int use_sil_restart = 0;
  int use_diff_win = 0, use_progressive_smooth = 0, use_penalty = 0, use_duration_penalty = 0;
  int use_output_boundary = 0, debug = 0;
  /* Folder of the debug recordings; empty: the settings cannot switch the
   * recording on (user speech is never written to an unconfigured place). */
  std::string debug_path;
  std::string version; /* the section's "version", empty when not given */
  std::vector<std::string> dict_units, expwords;
  std::vector<float> thresh_array;
  std::vector<int> major_array, smooth_array, max_array;
  /* Derived at update2. */
  qsk_wakeup_dict dict;
  std::string expected_words;           /* "expwords" joined by "," */
  qsk_wakeup_dnn_wordlist *wordlist = nullptr; /* the default word list, or NULL */
  int has_dict = 0;
  int parm_ready = 0;
};

int qsk_wakeup_dnn_cfg_init(qsk_wakeup_dnn_cfg *cfg);
int qsk_wakeup_dnn_cfg_clean(qsk_wakeup_dnn_cfg *cfg);
/* Reads the keys of the section and its "parm" section; 0 or the front-end
 * reader's error. */
int qsk_wakeup_dnn_cfg_update_local(qsk_wakeup_dnn_cfg *cfg, qsk_local_cfg *lc);
/* Loads the front end's resources through loader (NULL: plain files), then
 * builds the dictionary, the expected-words text and the default word list.
 * 0, or the front end's error after "update parm failed.". */
int qsk_wakeup_dnn_cfg_update2(qsk_wakeup_dnn_cfg *cfg, qsk_source_loader *loader);
int qsk_wakeup_dnn_cfg_update(qsk_wakeup_dnn_cfg *cfg);

/* The stand-alone vprint-kind keyword configuration: a reduced DNN
 * configuration whose word list has no alternatives. No engine runs it. */
struct qsk_wakeup_vprint_cfg {
  qsk_parm_cfg parm;
  int wsmooth = 10, wmax = 20, start = 0, end = 0, max_win = 0, sil_count_max = 15;
  int score_high_index = 10, score_low_index = 30, wakeup_past_time = 200, wakeup_word_duration = 300;
  float sil_min_thresh = 0.0f, thresh = 1.5f, rethresh = 0.0f, score_high_weight = 1.0f, score_low_weight = 0.8f;
  float right_boundary_thresh = 0.1f;
  int use_diff_win = 0, use_progressive_smooth = 0, use_penalty = 0, use_output_boundary = 0;
  int use_sil_restart = 0, debug = 0;
  std::vector<int> dims, maxwins, smooth_array, max_array, major_array;
  std::vector<std::string> dict_units, expwords;
  std::vector<float> thresh_array;
  qsk_wakeup_dict dict;
  std::string expected_words;
  qsk_wakeup_dnn_wordlist *wordlist = nullptr;
  int parm_ready = 0;
};

int qsk_wakeup_vprint_cfg_init(qsk_wakeup_vprint_cfg *cfg);
int qsk_wakeup_vprint_cfg_clean(qsk_wakeup_vprint_cfg *cfg);
int qsk_wakeup_vprint_cfg_update_local(qsk_wakeup_vprint_cfg *cfg, qsk_local_cfg *lc);
int qsk_wakeup_vprint_cfg_update2(qsk_wakeup_vprint_cfg *cfg, qsk_source_loader *loader);
int qsk_wakeup_vprint_cfg_update(qsk_wakeup_vprint_cfg *cfg);

#endif /* QSK_WAKEUP_DNN_CFG_H */
