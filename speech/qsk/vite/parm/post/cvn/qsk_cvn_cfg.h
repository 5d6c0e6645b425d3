/* Settings of variance normalisation (section "cvn" of a front end). */
#ifndef QSK_CVN_CFG_H
#define QSK_CVN_CFG_H

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_source.h"
#include "qsk/vite/math/qsk_vector.h"

QSK_BEGIN_DECLS

typedef struct qsk_cvn_cfg {
  const char *cvn_fn;    /* file of the target variances (configuration text) */
  qsk_vector varscale;   /* loaded target variance per coefficient (free()) */
  int start_min_frame;   /* online: frames seen before the first output */
  int post_update_frame; /* online: frames held before release */
  unsigned online : 1;   /* online mode; else once per utterance at its end */
  unsigned smooth : 1;   /* online: release one held frame per new frame */
} qsk_cvn_cfg;

/* Defaults 0, 0, offline, smooth on; 0. */
int qsk_cvn_cfg_init(qsk_cvn_cfg *cfg);
int qsk_cvn_cfg_clean(qsk_cvn_cfg *cfg);
/* Reads the keys (inherited); 0, or -1 for counts out of range. */
int qsk_cvn_cfg_update_local(qsk_cvn_cfg *cfg, qsk_local_cfg *section);
/* Loads cvn_fn; -1 when it is not set, else 0 or the load's error. */
int qsk_cvn_cfg_update(qsk_cvn_cfg *cfg, qsk_source_loader *loader);
/* Load function: tokens up to "<VARSCALE>", a count and that many numbers
 * into *(qsk_vector *) target; 0 or -1. */
int qsk_cvn_cfg_load_cvn(void *target, qsk_source *src);

QSK_END_DECLS

#endif /* QSK_CVN_CFG_H */
