/* Settings of online mean normalisation (section "zmean" of a front end). */
#ifndef QSK_ZMEAN_CFG_H
#define QSK_ZMEAN_CFG_H

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_source.h"
#include "qsk/vite/math/qsk_vector.h"

QSK_BEGIN_DECLS

typedef struct qsk_zmean_cfg {
  const char *cmn_fn;    /* file of the starting mean (configuration text), or null */
  qsk_vector cmn;        /* loaded starting mean (free()), or null */
  int start_min_frame;   /* frames seen before the first normalisation */
  int post_update_frame; /* frames held before release (<= 0: none) */
  int left_seek_frame;   /* after this many frames normalise at once (<= 0: never) */
  int min_flush_frame;   /* in that direct mode, frames held per batch (<= 0: none) */
  int win_size;          /* sliding mean window (0: all frames) */
  unsigned smooth : 1;   /* release one held frame per new frame */
  unsigned save_cmn : 1; /* keep the mean and frame count across resets */
} qsk_zmean_cfg;

/* Defaults 12, 18, -1, -1, 0, smooth on, save_cmn off; 0. */
int qsk_zmean_cfg_init(qsk_zmean_cfg *cfg);
/* Frees the loaded mean; 0. */
int qsk_zmean_cfg_clean(qsk_zmean_cfg *cfg);
/* Reads the keys (inherited from enclosing sections); 0, or -1 for a value
 * out of range (negative window, counts above 100000). */
int qsk_zmean_cfg_update_local(qsk_zmean_cfg *cfg, qsk_local_cfg *section);
/* Loads cmn_fn when set (null loader: plain file); 0 or the load's error. */
int qsk_zmean_cfg_update(qsk_zmean_cfg *cfg, qsk_source_loader *loader);
/* Load function: "<MEAN>", a count and that many numbers into *(qsk_vector *)
 * target; 0, or -1 for another first token or a bad count or number. */
int qsk_zmean_cfg_load_cmn(void *target, qsk_source *src);

QSK_END_DECLS

#endif /* QSK_ZMEAN_CFG_H */
