/* Voiceprint configuration: the front end, the i-vector model, the scorer
 * settings, the enrolment limits and the speakers (registered speakers with
 * their anti-speakers, and the pool of anti-speakers to choose from). It is
 * either the "vprint" section of the wake-up configuration or stands alone
 * (qsk_vprint_cfg_new: a configuration file, or the item "./vprint.cfg.r"
 * of a resource pack). The registered speakers persist in "train_ivct.txt"
 * in the directory given to qsk_vprint_cfg_set_ivct_path. */
#ifndef QSK_VPRINT_CFG_H
#define QSK_VPRINT_CFG_H

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/core/rbin/qsk_rbin2.h"
#include "qsk/vite/parm/qsk_parm_cfg.h"
#include "qsk/vprint/ivector/qsk_ivct_cfg.h"
#include "qsk/vprint/plda/qsk_plda_cfg.h"
#include "qsk/vprint/qsk_vprint_load.h"

QSK_BEGIN_DECLS

enum { QSK_VPRINT_ENROL = 0, QSK_VPRINT_VERIFY = 1 };
enum { QSK_ANTI_BY_PLDA = 0, QSK_ANTI_BY_COS = 1 };

typedef struct qsk_vprint_cfg {
  qsk_parm_cfg parm;         /* front end ("parm" section) */
  qsk_ivct ivector;          /* extractor model ("ivector" section) */
  qsk_rbin2 *pack;           /* the pack it was read from (owned), or null */
  qsk_cfg_file *file;        /* the parsed text (owned when made by _new) */
  qsk_plda_cfg plda;         /* scorer ("plda" section) */
  char *train_path;          /* directory + "/train_ivct.txt" (malloc), or null */
  const char *anti_ivct_fn;  /* anti-speaker item, or null */
  const char *select_anti_type;
  qsk_queue anti_pool;       /* speaker_node (q) from anti_ivct_fn, file order */
  qsk_queue registers;       /* qsk_vprint_register (q), file and enrolment order */
  double energy;             /* lead-in energy of the current wake-up, -1 unmeasured */
  qsk_vector cmvn_sd, cmvn_mean; /* scratch of the utterance normalisation */
  int doing_type;            /* QSK_VPRINT_ENROL or QSK_VPRINT_VERIFY */
  int register_count;
  int start_anti_index;      /* 0 */
  int anti_num;              /* 2 */
  int max_enroll_num;        /* 5 */
  int anti_selection;        /* QSK_ANTI_BY_COS */
  unsigned use_plda : 1, use_cmvn : 1;
} qsk_vprint_cfg;

int qsk_vprint_cfg_init(qsk_vprint_cfg *cfg);
/* Frees the models, the speakers, the anti pool and the scratch; the pack
 * and the parsed text stay (qsk_vprint_cfg_delete frees them). 0. */
int qsk_vprint_cfg_clean(qsk_vprint_cfg *cfg);
/* Reads the keys of the voiceprint section: 0, or -1 without "parm". */
int qsk_vprint_cfg_update_local(qsk_vprint_cfg *cfg, qsk_local_cfg *lc);
/* Loads the front-end files, the anti-speakers, the extractor model and,
 * with use_plda, the scorer's model (whose failure shows when scoring).
 * Null loader: plain files. 0 or the first error. */
int qsk_vprint_cfg_update2(qsk_vprint_cfg *cfg, qsk_source_loader *loader);
int qsk_vprint_cfg_update(qsk_vprint_cfg *cfg);
/* Stand-alone configuration: is_pack 0 reads the configuration file at
 * path, otherwise the item "./vprint.cfg.r" of the pack at path ("pwd" is
 * "."). The registered speakers come from "train_ivct.txt" beside path.
 * Null when anything fails. */
qsk_vprint_cfg *qsk_vprint_cfg_new(const char *path, int is_pack);
void qsk_vprint_cfg_delete(qsk_vprint_cfg *cfg);
/* train_path = directory + "/train_ivct.txt"; the registers are replaced by
 * the file's. 0, or the reader's error with nobody registered (a damaged
 * file is set aside as "train_ivct.txt.bad" so that it is not overwritten). */
int qsk_vprint_cfg_set_ivct_path(qsk_vprint_cfg *cfg, const char *directory);
/* Rewrites train_path from the registers (atomically); 0 or -1. */
int qsk_vprint_cfg_save_registers(qsk_vprint_cfg *cfg);

QSK_END_DECLS

#endif /* QSK_VPRINT_CFG_H */
