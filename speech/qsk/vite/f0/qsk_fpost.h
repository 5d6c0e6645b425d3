/* Pitch post-processor: works on the whole f0 and RMS contours the pitch
 * tracker collected since its last reset. It finds voiced segments, drops
 * weak and short ones, merges them down to a given number, smooths f0,
 * normalises log f0 and log energy (qsk_voiceseg.h) and fills unvoiced
 * frames with Gaussian noise from its own generator (seeded afresh on
 * every run, so runs repeat; the process-wide rand() is left alone). The
 * results stay in its contours until the next run or reset. */
#ifndef QSK_FPOST_H
#define QSK_FPOST_H

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/vite/math/qsk_math.h"

QSK_BEGIN_DECLS

/* Settings of one block ("ctone" or "wtone"). */
typedef struct qsk_splitf0_cfg {
  int min_voice_dur;     /* "min_voice_dur", 5 frames */
  int pls_thresh;        /* "pls_thresh", 30 */
  float energy_thresh;   /* "energy_thresh", 100 / 25 */
  float energy_ratio;    /* "energy_ratio", 0.2 / 0.1 */
  float unvoice_thresh;  /* "unvoice_thresh", 0 (kept, unused) */
  float glb_mean;        /* "glb_mean" */
  float glb_var;         /* "glb_var" */
  float noise_var_ratio; /* "noise_var_ratio", 0.1 */
} qsk_splitf0_cfg;

typedef struct qsk_fpost_cfg {
  qsk_splitf0_cfg ctone; /* one segment */
  qsk_splitf0_cfg wtone; /* several */
} qsk_fpost_cfg;

/* Defaults of a block; ctone selects the "ctone" column. */
void qsk_splitf0_cfg_init(qsk_splitf0_cfg *cfg, int ctone);
int qsk_splitf0_cfg_update_local(qsk_splitf0_cfg *cfg, qsk_local_cfg *lc);
int qsk_fpost_cfg_init(qsk_fpost_cfg *cfg);
int qsk_fpost_cfg_clean(qsk_fpost_cfg *cfg);
/* Sub-sections "ctone" and "wtone" (each optional); 0. */
int qsk_fpost_cfg_update_local(qsk_fpost_cfg *cfg, qsk_local_cfg *lc);
int qsk_fpost_cfg_update(qsk_fpost_cfg *cfg);

struct qsk_f0;

typedef struct qsk_fpost {
  const qsk_fpost_cfg *cfg;
  struct qsk_f0 *tracker;
  int n;          /* frames in the contours */
  double *f0;     /* n each, from the last run */
  double *energy;
  double *steps;
  double u1, u2, s; /* polar-method pair and squared radius */
  int phase;
  qsk_guassrand uniform; /* the uniform draws, seeded 1264122275 per run */
} qsk_fpost;

qsk_fpost *qsk_fpost_new(const qsk_fpost_cfg *cfg, struct qsk_f0 *tracker);
void qsk_fpost_delete(qsk_fpost *post);
/* Frees the contours, clears the count and the generator state. */
void qsk_fpost_reset(qsk_fpost *post);
void qsk_fpost_clean_mem(qsk_fpost *post);
/* nseg 1 uses the "ctone" block, others "wtone", and merges down to nseg
 * segments. 0, or -1 when no voiced segment remains (or memory runs out). */
int qsk_fpost_process(qsk_fpost *post, int nseg);
/* Copies the tracker's f0 and RMS lists into fresh contours; 0 or -1. */
int qsk_fpost_update_sample(qsk_fpost *post);
/* Marsaglia's polar method over the post-processor's own uniform values. */
double qsk_fpost_gaussrand(qsk_fpost *post, double mean, double var);
void qsk_fpost_print(const qsk_fpost *post);

QSK_END_DECLS

#endif /* QSK_FPOST_H */
