/* Pitch tracker: frame-by-frame f0 of 16 kHz 16-bit speech by RAPT (the
 * robust algorithm for pitch tracking) as a streaming object fed audio
 * piece by piece.
 *
 * Audio is analysed in blocks of 641 samples advancing by 160 (one 10 ms
 * frame per block): a 2 kHz decimated normalised cross-correlation finds
 * candidate lags, a full-rate correlation refines them, and dynamic
 * programming over local costs (correlation strength, lag) and transition
 * costs (f0 change with an octave allowance; voicing changes weighed by
 * spectral stationarity and RMS ratio) picks the path. Frames are released
 * once 10 are pending and the candidate paths have converged, at the latest
 * when 100 are pending, and all at the end of input. Each released frame
 * appends its f0 (0 when unvoiced) and RMS to the tracker's lists and feeds
 * the running average when one is configured.
 *
 * The feature front end (qsk_parm.h) owns a tracker when its configuration
 * has "use_f0", feeds it the same PCM before framing, and takes per-frame
 * pitch features from the average (qsk_favg.h). */
#ifndef QSK_F0_H
#define QSK_F0_H

#include "qsk/core/qsk_array.h"
#include "qsk/vite/f0/qsk_favg.h"
#include "qsk/vite/f0/qsk_fpost.h"

QSK_BEGIN_DECLS

/* Keys of the "f0" section. */
typedef struct qsk_f0_cfg {
  qsk_fpost_cfg post;  /* sub-section "post" */
  qsk_favg_cfg avg;    /* sub-section "avg" */
  float target_rate;   /* "target_rate", 100000 (kept; the step stays 10 ms) */
  unsigned use_post : 1, use_avg : 1;
} qsk_f0_cfg;

int qsk_f0_cfg_init(qsk_f0_cfg *cfg);
int qsk_f0_cfg_clean(qsk_f0_cfg *cfg);
/* Keys of the section (not inherited), then "post" and "avg" when enabled;
 * 0, or -1 when an enabled sub-section's values are refused. */
int qsk_f0_cfg_update_local(qsk_f0_cfg *cfg, qsk_local_cfg *lc);
int qsk_f0_cfg_update(qsk_f0_cfg *cfg);
void qsk_f0_cfg_update_set_example(qsk_f0_cfg *cfg);
void qsk_f0_cfg_print(const qsk_f0_cfg *cfg);

struct qsk_f0_state;

typedef struct qsk_f0 {
  const qsk_f0_cfg *cfg;
  qsk_fpost *post;            /* with "use_post", else null */
  qsk_favg *avg;              /* with "use_avg", else null */
  qsk_heap *heap;             /* holds the two lists */
  qsk_array *f0_list;         /* floats, one per released frame */
  qsk_array *rms_list;
  struct qsk_f0_state *st;    /* the algorithm's buffers and run state */
  short odd;                  /* a carried odd byte (feed_char), -1 when none */
  qsk_u8 ended;               /* an end of input was fed */
} qsk_f0;

qsk_f0 *qsk_f0_new(const qsk_f0_cfg *cfg);
int qsk_f0_init(qsk_f0 *f0, const qsk_f0_cfg *cfg);
void qsk_f0_delete(qsk_f0 *f0);
/* Back to an empty run: average and post-processor reset, lists emptied. */
void qsk_f0_reset(qsk_f0 *f0);
/* Appends samples and runs every complete block; with is_end 1 the rest is
 * analysed, every pending frame released and the average flushed. After an
 * end, audio is refused (-1) until a reset. 0, or the first error. */
int qsk_f0_feed(qsk_f0 *f0, int is_end, const short *pcm, int n);
/* The same over little-endian 16-bit PCM bytes; an odd byte waits for the
 * next call. */
int qsk_f0_feed_char(qsk_f0 *f0, int is_end, const char *data, int bytes);
void qsk_f0_print(const qsk_f0 *f0);
/* "f0\n", then one "%f\n" line per f0 value. */
void qsk_f0_print_file(const qsk_f0 *f0, FILE *f);

/* ---- stages, exposed for tests and tools ---- */
/* Symmetric low-pass half filter: coef[0] the centre, coef[i] = sin(2 pi fc
 * i) / (pi i) tapered by a Hanning half; taps made odd; n = (taps + 1) / 2
 * coefficients written. */
int lc_lin_fir(float fc, int *taps, float *coef);
/* Parabola through y[0..2]: offset of the vertex from the middle point and
 * its height. */
void peak(const float *y, float *xp, float *yp);
/* Window of type 0 rectangular, 1 Hamming, 2 (0.5 (1 - cos))^4, 3 Hanning
 * over n points. */
void qsk_f0_window_fill(float *w, int n, int type);
/* Normalised autocorrelation r[0..p] of n values (r[0] 1; all zero input
 * gives r = 1, 0, ...); returns the energy. */
float xautoc(int n, const float *x, int p, float *r);
/* Levinson-Durbin: predictor a[0..p-1] (a[-1] = 1 implied) from r[0..p];
 * returns the normalised prediction error. */
float xdurbin(const float *r, int p, float *a);
/* Autocorrelation of the predictor: c = sum a_k^2 (a_0 = 1), b[i-1] = 2 sum
 * a_k a_(k+i). */
void xa_to_aca(const float *a, int p, float *b, float *c);
/* (c + sum r[i] b[i-1]) / gain: the Itakura ratio of predictor (b, c) on
 * autocorrelation r (r[0] = 1) with that data's own error gain. */
float xitakura(int p, const float *b, const float *c, const float *r, float gain);

QSK_END_DECLS

#endif /* QSK_F0_H */
