/* One voice-activity frame: the window of float samples and the raw 16-bit
 * samples of its step, made by the detectors and filled from the sample ring
 * (qsk_short_buffer_peek). */
#ifndef QSK_VFRAME_H
#define QSK_VFRAME_H

#include "qsk/core/qsk_queue.h"

QSK_BEGIN_DECLS

typedef struct qsk_vframe {
  qsk_queue_node q;    /* queue link: in at most one queue at a time */
  qsk_queue_node pool; /* link of the engine's frame pool (qsk_hoard) */
  int state;           /* 0 silence, 1 speech */
  int index;           /* frame number in the stream, from 1 */
  double energy;
  int frame_size;      /* samples in the analysis window */
  int frame_step;      /* samples the window advances */
  float *samples;      /* frame_size floats */
  short *raw;          /* frame_step 16-bit samples */
} qsk_vframe;

QSK_END_DECLS

#endif /* QSK_VFRAME_H */
