/* Frame cutting shared by the detectors that frame the audio apart from
 * their front end (MLP, DNN, multi-layer): PCM bytes go into the detector's
 * sample buffer and every whole window leaves as a pooled frame, numbered by
 * the detector's pop function, filled from the buffer (window as floats, the
 * step as raw samples) and handed to its take function. */
#ifndef QSK_VFRAME_CUT_H
#define QSK_VFRAME_CUT_H

#include "qsk/core/qsk_robin.h"

QSK_BEGIN_DECLS

typedef qsk_vframe *(*qsk_vframe_pop_f)(void *engine);
typedef int (*qsk_vframe_take_f)(void *engine, qsk_vframe *frame);

/* Any byte count (an odd byte is carried in buf). 0, or -1 when the pool
 * gives no frame, or the first non-zero result of take (cutting stops). */
int qsk_vframe_cut(qsk_short_buffer *buf, int frame_size, int frame_step, const char *data, int bytes, void *engine,
                   qsk_vframe_pop_f pop, qsk_vframe_take_f take);

QSK_END_DECLS

#endif /* QSK_VFRAME_CUT_H */
