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

/* Frame with room for the window and the step; null when memory runs out. */
qsk_vframe *qsk_vframe_new(int frame_size, int frame_step);
void qsk_vframe_delete(qsk_vframe *f);
/* State silence, index -1. */
void qsk_frame_reset(qsk_vframe *f);
/* ("sil", 3) for 0, ("speech", 6) otherwise. */
const char *qsk_vframe_state_to_string(int state, int *len);
double qsk_vframe_mean(qsk_vframe *f);
/* energy = sum of squared deviations of the window from its mean + 400000;
 * returns the mean. */
double qsk_vframe_calc_energy(qsk_vframe *f);
/* The same over the raw step block: sum of the samples (mean only once
 * divided), sum of squared deviations, root mean squared deviation. */
double qsk_vframe_wav_mean(qsk_vframe *f);
double qsk_vframe_wav_energy(qsk_vframe *f, double mean);
double qsk_vframe_calc_snr(qsk_vframe *f);
void qsk_vframe_print(qsk_vframe *f);

/* Per-frame record of the multi-layer detector. */
typedef struct qsk_vad_feature {
  qsk_vframe *frame;
  qsk_queue_node pool;
  int valid;
  int index;
  int sil;   /* the layer's per-frame test judged silence */
  int state; /* smoothed label */
} qsk_vad_feature;

qsk_vad_feature *qsk_vad_feature_new(void);
void qsk_vad_feature_delete(qsk_vad_feature *feat);
void qsk_vad_feature_reset(qsk_vad_feature *feat);
void qsk_vad_feature_set_frame(qsk_vad_feature *feat, qsk_vframe *frame);
void qsk_vad_feature_set_sil(qsk_vad_feature *feat, int v);

QSK_END_DECLS

#endif /* QSK_VFRAME_H */
