/* Utterance mean subtraction: holds every frame of an utterance and, at the
 * end of input, subtracts the utterance's mean from each static block and
 * passes the frames on, oldest first. Memory grows with the utterance: meant
 * for utterance-at-a-time use. */
#ifndef QSK_ZPARM_H
#define QSK_ZPARM_H

#include "qsk/vite/parm/qsk_parm.h"

QSK_BEGIN_DECLS

typedef struct qsk_zparm {
  qsk_queue q;       /* held frames; length = frame count */
  qsk_parm *parm;
  qsk_vector sum;    /* running sum of the static blocks */
} qsk_zparm;

qsk_zparm *qsk_zparm_new(qsk_parm *parm);
void qsk_zparm_delete(qsk_zparm *z);
/* Releases held frames, zeroes the sum. */
void qsk_zparm_reset(qsk_zparm *z);
/* Post-stage hook: adds the static block to the sum and holds the frame. */
void qsk_zparm_feed(qsk_zparm *z, qsk_feature *f);
void qsk_zparm_feed_hook(void *ud, qsk_feature *f);
/* End of input: subtracts the mean and passes every frame on. */
void qsk_zparm_process(qsk_zparm *z);

QSK_END_DECLS

#endif /* QSK_ZPARM_H */
