/* Configuration of one wake-word engine, read from the item
 * "./wakeup.cfg.r" of a resource pack (second form) and optionally corrected
 * by a JSON text of parameters. It decides whether the VAD gates the audio,
 * which keyword back end runs and whether the voiceprint stage exists, and
 * owns the configurations of the VAD and the back end; the resources they
 * name are loaded from the same pack.
 *
 * Keyword back ends: comm (section "comm", which also reads the JSON
 * parameters), DNN (section "dnn", else "dnnwakeup") and LSTM (section
 * "lstm"); the gmm placeholder is accepted here and refused by the engine.
 * With the DNN back end, "use_vprint" adds the voiceprint stage, configured by the DNN
 * section's "vprint" sub-section; its registered speakers live in
 * "train_ivct.txt" beside the pack. */
#ifndef QSK_WAKEUP_CFG_H
#define QSK_WAKEUP_CFG_H

#include <string>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/core/rbin/qsk_rbin2.h"
#include "qsk/vad/qsk_vad2.h"
#include "qsk/vprint/qsk_vprint_cfg.h"
#include "qsk/wakeup/comm/qsk_wakeup_comm_cfg.h"
#include "qsk/wakeup/lstm/qsk_wakeup_lstm_cfg.h"
#include "qsk/wakeup/qsk_wakeup_dnn_cfg.h"

struct cJSON;

/* The gmm back end's configuration: a placeholder whose operations do
 * nothing. */
struct qsk_wakeup_gmm_cfg {
  int unused = 0;
};

int qsk_wakeup_gmm_cfg_init(qsk_wakeup_gmm_cfg *cfg);
int qsk_wakeup_gmm_cfg_clean(qsk_wakeup_gmm_cfg *cfg);
int qsk_wakeup_gmm_cfg_update_local(qsk_wakeup_gmm_cfg *cfg, qsk_local_cfg *lc);
int qsk_wakeup_gmm_cfg_update(qsk_wakeup_gmm_cfg *cfg);
int qsk_wakeup_gmm_cfg_update2(qsk_wakeup_gmm_cfg *cfg, qsk_source_loader *loader);

struct qsk_wakeup_cfg {
  qsk_vad2_cfg vad;              /* leading part: the VAD configuration */
  qsk_vprint_cfg vprint{};       /* voiceprint; doing_type is its mode: 0 enrolment, 1 verification */
  qsk_rbin2 *pack = nullptr;     /* owned */
  qsk_cfg_file *cfg_file = nullptr; /* owned; the sections' texts point into it */
  qsk_wakeup_dnn_cfg *dnn = nullptr; /* the DNN back end's configuration; owned */
  qsk_wakeup_gmm_cfg *gmm = nullptr; /* the gmm placeholder; owned */
  qsk_wakeup_comm_cfg *comm = nullptr; /* the comm back end's configuration; owned */
  qsk_wakeup_lstm_cfg *lstm = nullptr; /* the LSTM back end's configuration; owned */
  qsk_parm_cfg *backend_parm = nullptr; /* the back end's front end (NULL for gmm) */
  std::string version = "not-set-in-resource-cfg";
  int use_vad = 0, use_vprint = 0, use_dnn_wakeup = 0, use_comm_wakeup = 0, use_gmm_wakeup = 0, use_lstm_dp = 0;
};

/* Reads the pack at pack_path (json_params may be NULL). NULL after the log
 * line of the failure; nothing stays allocated. */
qsk_wakeup_cfg *qsk_wakeup_cfg_new_bin(const char *pack_path, const char *json_params);
void qsk_wakeup_cfg_delete_bin(qsk_wakeup_cfg *cfg);
int qsk_wakeup_cfg_init(qsk_wakeup_cfg *cfg);
int qsk_wakeup_cfg_clean(qsk_wakeup_cfg *cfg);
/* Reads the flags and sections of the top section lc, with the JSON
 * parameters json (may be NULL). 0, or -1 when no usable back end is
 * selected or its section is missing. */
int qsk_wakeup_cfg_update_local(qsk_wakeup_cfg *cfg, qsk_local_cfg *lc, const cJSON *json);
/* Loads the resources of the VAD and the back end through loader. 0 or the
 * first error. */
int qsk_wakeup_cfg_update2(qsk_wakeup_cfg *cfg, qsk_source_loader *loader);
int qsk_wakeup_cfg_update(qsk_wakeup_cfg *cfg);

#endif /* QSK_WAKEUP_CFG_H */
