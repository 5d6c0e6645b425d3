/* Online mean normalisation of the static block: a running (or sliding
 * window) mean is subtracted from each frame after a warm-up, with frames
 * held back so that early frames see a mean of later ones too. Installed by
 * the front end as its static hook and its post hook. Every hold adds one
 * use to the frame, every release takes it back. */
#ifndef QSK_ZMEAN_H
#define QSK_ZMEAN_H

#include "qsk/vite/parm/qsk_parm.h"

QSK_BEGIN_DECLS

typedef struct qsk_zmean {
  qsk_zmean_cfg *cfg;
  qsk_parm *parm;
  qsk_queue post_q;       /* frames held after the differentials */
  qsk_vector cmn;         /* mean in use (dim) */
  qsk_vector buf;         /* running mean (dim) */
  qsk_robin *win_robin;   /* win_size + 1 frames, when win_size > 0 */
  qsk_robin *hold_robin;  /* frames waiting for their subtraction */
  int dim;                /* size of the loaded mean, else static_size */
  int nframe;
} qsk_zmean;

/* Normaliser for a front end; null when memory runs out. */
qsk_zmean *qsk_zmean_new(qsk_zmean_cfg *cfg, qsk_parm *parm);
void qsk_zmean_delete(qsk_zmean *z);
/* Releases held frames; unless save_cmn, the mean starts again. */
void qsk_zmean_reset(qsk_zmean *z);
/* Static stage: running mean, then subtraction from held frames. */
void qsk_zmean_static_post_feed(qsk_zmean *z, qsk_feature *f);
/* Post stage: holds and passes frames on with qsk_parm_output_feature. */
void qsk_zmean_post_feed(qsk_zmean *z, qsk_feature *f);
/* Alternative post stage that passes every frame on at once. */
void qsk_zmean_post_feed2(qsk_zmean *z, qsk_feature *f);
/* Hook adapters (ud is the qsk_zmean). */
void qsk_zmean_static_post_feed_hook(void *ud, qsk_feature *f);
void qsk_zmean_post_feed_hook(void *ud, qsk_feature *f);
/* With is_end: the end of input (everything held is normalised and passed
 * on); else a batch flush of the direct mode when its conditions hold. */
void qsk_zmean_flush(qsk_zmean *z, int is_end);
void qsk_zmean_flush_parm_post_queue(qsk_zmean *z);
void qsk_zmean_flush_robin(qsk_zmean *z);
/* 1 when left_seek_frame >= 1 and that many frames were seen. */
int qsk_zmean_can_flush_all(qsk_zmean *z);

QSK_END_DECLS

#endif /* QSK_ZMEAN_H */
