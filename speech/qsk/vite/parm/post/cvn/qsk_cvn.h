/* Variance normalisation: every coefficient is scaled to a target variance,
 * online from running moments (frames held through a warm-up and a hold) or
 * over a whole utterance at its end; and the utterance CMVN used by the
 * voiceprint. A coefficient whose variance is not above 1e-20 keeps its
 * value (scale 1), so a constant coefficient never becomes inf or NaN. */
#ifndef QSK_CVN_H
#define QSK_CVN_H

#include "qsk/vite/parm/qsk_parm.h"

QSK_BEGIN_DECLS

typedef struct qsk_cvn {
  qsk_cvn_cfg *cfg;
  qsk_parm *parm;
  qsk_vector scale;  /* utterance mode, vec_size */
  qsk_vector var;
  qsk_vector sq;     /* online: running second moment */
  qsk_vector mean;   /* online: running mean */
  int nstatic;
  int ndynamic;
  qsk_queue start_q; /* online: frames of the warm-up */
  qsk_queue post_q;  /* online: frames held before release */
} qsk_cvn;

qsk_cvn *qsk_cvn_new(qsk_cvn_cfg *cfg, qsk_parm *parm);
void qsk_cvn_delete(qsk_cvn *c);
void qsk_cvn_reset(qsk_cvn *c);
/* Online: moments of the static block. */
void qsk_cvn_process_online_static(qsk_cvn *c, qsk_feature *f);
/* Online: moments of the differentials, then hold and release (frames go on
 * with qsk_parm_output_feature_to_hlda). */
void qsk_cvn_process_online(qsk_cvn *c, qsk_feature *f);
/* Online end of input: releases every held frame. */
void qsk_cvn_flush_online_feature(qsk_cvn *c);
/* Utterance mode over the frames of a queue (v scaled in place). */
void qsk_cvn_process_offline(qsk_cvn *c, qsk_queue *frames);
void qsk_cvn_debug_queue(qsk_cvn *c, qsk_queue *q);
/* Zero mean and unit deviation of each cell of rv over the queued frames;
 * sd and mean (size n) are given zeroed and receive the statistics. A cell
 * with deviation 0 becomes 0. */
void qsk_cmvn_process_offline(qsk_vector sd, qsk_vector mean, qsk_queue *frames);

QSK_END_DECLS

#endif /* QSK_CVN_H */
