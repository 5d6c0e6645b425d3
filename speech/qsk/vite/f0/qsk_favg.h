/* Running f0 average: turns the pitch tracker's per-frame f0 values into
 * one pitch feature per frame for the front end: the median of a window of
 * 2 x win + 1 frames with the speaker's running mean of voiced medians
 * (blended with a prior that fades as alpha^n) removed, or a Gaussian
 * random value for unvoiced frames. Each output leaves win frames after its
 * own frame was fed, in order; qsk_favg_flush_end releases the rest. */
#ifndef QSK_FAVG_H
#define QSK_FAVG_H

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_hoard.h"
#include "qsk/core/qsk_queue.h"
#include "qsk/core/qsk_robin.h"
#include "qsk/vite/math/qsk_math.h"

QSK_BEGIN_DECLS

typedef struct qsk_favg_cfg {
  int win;              /* "win", 2 */
  float avg_prior;      /* "avg_prior", 191.7574 */
  float norm_avg_prior; /* "norm_avg_prior", -10.6 */
  float norm_var_prior; /* "norm_var_prior", 26.18 */
  float alpha;          /* "alpha", 0.8 */
} qsk_favg_cfg;

int qsk_favg_cfg_init(qsk_favg_cfg *cfg);
int qsk_favg_cfg_clean(qsk_favg_cfg *cfg);
/* Reads the keys; 0, or -1 for a window outside 0..100. */
int qsk_favg_cfg_update_local(qsk_favg_cfg *cfg, qsk_local_cfg *lc);
int qsk_favg_cfg_update(qsk_favg_cfg *cfg);

/* One pitch feature; from the average's pool. */
typedef struct qsk_avgfeat {
  qsk_queue_node q_n; /* output queue link */
  int index;          /* 1-based creation count */
  int used;
  float f0;           /* as fed */
  float output;
} qsk_avgfeat;

typedef struct qsk_favg {
  const qsk_favg_cfg *cfg;
  qsk_robin *ring;        /* 2 x win + 1 slots */
  qsk_avgfeat **window;   /* 2 x win + 1 */
  qsk_bit_heap *pool;     /* 170 records a block */
  int count;              /* features created since the reset */
  int n;                  /* voiced outputs */
  double mean;            /* running mean of voiced medians */
  double last;            /* last output value */
  qsk_guassrand rand;
  qsk_queue output;       /* of qsk_avgfeat, by q_n */
} qsk_favg;

qsk_favg *qsk_favg_new(const qsk_favg_cfg *cfg);
void qsk_favg_delete(qsk_favg *avg);
void qsk_favg_reset(qsk_favg *avg);
/* One tracker frame; 0, or -1 when no record can be had. */
int qsk_favg_feed(qsk_favg *avg, float f0);
void qsk_favg_flush_end(qsk_favg *avg);
/* The consumer gives a popped feature back. */
void qsk_favg_reuse(qsk_favg *avg, qsk_avgfeat *f);

qsk_avgfeat *qsk_favg_pop_feat(qsk_favg *avg);
void qsk_favg_push_feat(qsk_favg *avg, qsk_avgfeat *f);
int qsk_favg_feed_feat(qsk_favg *avg, qsk_avgfeat *f);
/* The feature released by the window, or null when the ring holds win or
 * fewer. */
qsk_avgfeat *qsk_favg_flush_feat(qsk_favg *avg, int is_end);
void qsk_favg_flush_robin(qsk_favg *avg);
void qsk_favg_output_feature(qsk_favg *avg, qsk_avgfeat *f);
float qsk_favg_cmp_feat(void *user, const void *a, const void *b);
void qsk_avgfeat_print(const qsk_avgfeat *f);
void qsk_favg_print_array(const qsk_favg *avg);

QSK_END_DECLS

#endif /* QSK_FAVG_H */
