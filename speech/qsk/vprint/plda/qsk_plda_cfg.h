/* Configuration of the voiceprint scorer: the scoring method, thresholds,
 * the PLDA model (global mean mu, within-speaker covariance sigma, speaker
 * loading v) and the optional energy classes that tighten the threshold
 * after a loud or quiet lead-in.
 *
 * PLDA model file: "Mu" rows cols (1 x D numbers), "Sigma" rows cols
 * (D x D), "V" rows cols (D x D), in this order. Energy file: "total" N,
 * then N records of a kind name ("LCW", "HCW", "LM", "RNE", "RE", "LOW",
 * "HM"), mean, variance and threshold. */
#ifndef QSK_PLDA_CFG_H
#define QSK_PLDA_CFG_H

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_source.h"
#include "qsk/vite/math/qsk_matrix.h"

QSK_BEGIN_DECLS

enum { QSK_PLDA_MI = 0, QSK_PLDA_ML = 1, QSK_PLDA_YC = 2, QSK_PLDA_YO = 3 };
#define QSK_PLDA_MAX_ENERGY_CLASSES 64

typedef struct qsk_plda_energy_class {
  int kind;          /* 0 "LCW" .. 6 "HM"; -1 for a name this build does not know */
  double mean;
  double variance;
  double thresh;
} qsk_plda_energy_class;

typedef struct qsk_plda_cfg {
  const char *score_type_name; /* "plda_score_type" (configuration text) */
  float thresh;                /* acceptance threshold, 0 */
  float identity_thresh;       /* minimum score of an online update, 0 */
  const char *plda_fn;
  const char *energy_fn;       /* or null */
  qsk_matrix mu;               /* 1 x D (free()) */
  qsk_matrix sigma;            /* D x D */
  qsk_matrix v;                /* D x D */
  qsk_plda_energy_class *energy_classes;
  int energy_class_count;
  int score_type;              /* QSK_PLDA_* */
  unsigned use_online_train : 1;
} qsk_plda_cfg;

int qsk_plda_cfg_init(qsk_plda_cfg *cfg);
/* Keys "plda_score_type", "thresh", "identity_thresh", "plda_fn",
 * "energy_fn", "use_online_train"; 0. */
int qsk_plda_cfg_update_local(qsk_plda_cfg *cfg, qsk_local_cfg *lc);
/* Loads the model and, when named, the energy classes; 0 or the error of
 * the failing step (null loader: plain files). */
int qsk_plda_cfg_update2(qsk_plda_cfg *cfg, qsk_source_loader *loader);
int qsk_plda_cfg_clean(qsk_plda_cfg *cfg);

/* Readers (target: the qsk_plda_cfg). 0, or -1 for a damaged file: a tag
 * out of order ("[%s]!=[%.*s]"), a size out of range or not matching, a bad
 * number. What was loaded before stays until clean. */
int qsk_plda_load_resource(void *cfg, qsk_source *src);
int qsk_plda_load_energy_resource(void *cfg, qsk_source *src);

QSK_END_DECLS

#endif /* QSK_PLDA_CFG_H */
