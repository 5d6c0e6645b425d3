/* Configuration of the comm keyword back end (section "comm" of the wake-up
 * configuration): the front end whose network gives the log posteriors of
 * the input symbols ("insyms_fn": one symbol per line, line k being output
 * element k), the smoothing and pair windows, the thresholds and the
 * default words. The JSON parameters of the engine may correct "wsmooth",
 * "wmax" and "use_output_boundary" and bring a settings text ("env") whose
 * words and thresholds become the default words. */
#ifndef QSK_WAKEUP_COMM_CFG_H
#define QSK_WAKEUP_COMM_CFG_H

#include <string>
#include <vector>

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_source.h"
#include "qsk/vite/parm/qsk_parm_cfg.h"
#include "qsk/wakeup/comm/qsk_wakeup_comm_word.h"

struct cJSON;

struct qsk_wakeup_comm_cfg {
  qsk_parm_cfg parm;
  std::string insyms_fn;
  int wsmooth = 10, wmax = 20;
  int left_win = 5, right_win = 60;
  float thresh = 0.07f, lis_thresh = 0.7f, attenuation_rate = 0.8f;
  int score_high_index = 10, score_low_index = 30;
  float score_high_weight = 1.0f, score_low_weight = 0.8f;
  float right_boundary_thresh = 0.1f;
  int use_output_boundary = 0, use_penalty = 0;
  std::vector<std::string> expwords;
  std::vector<float> thresh_array;
  std::vector<int> dims, smooth_array; /* accepted, without effect */
  /* Derived at update2. */
  qsk_wakeup_comm_symbols symbols;
  qsk_wakeup_comm_wordlist *wordlist = nullptr; /* the default words, or NULL */
  int has_symbols = 0;
  int parm_ready = 0;
};

int qsk_wakeup_comm_cfg_init(qsk_wakeup_comm_cfg *cfg);
int qsk_wakeup_comm_cfg_clean(qsk_wakeup_comm_cfg *cfg);
/* Reads the keys of the section and its "parm", then the corrections of
 * json (may be NULL). 0, or -1 for a rejected "env" text or the front-end
 * reader's error. */
int qsk_wakeup_comm_cfg_update_local(qsk_wakeup_comm_cfg *cfg, qsk_local_cfg *lc, const cJSON *json);
/* Front-end resources, the symbol table and the default word list. 0, or
 * the error after "update parm failed." / "invalid dictionary.". */
int qsk_wakeup_comm_cfg_update2(qsk_wakeup_comm_cfg *cfg, qsk_source_loader *loader);
int qsk_wakeup_comm_cfg_update(qsk_wakeup_comm_cfg *cfg);

#endif /* QSK_WAKEUP_COMM_CFG_H */
