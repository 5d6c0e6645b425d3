/* One feature frame of a front end: pooled and reference-counted. Every
 * holder (a queue, a differential window, a normaliser, the consumer) adds
 * one to `used` and releases it; the record goes back to its front end's pool
 * when the last use is released. */
#ifndef QSK_FEATURE_H
#define QSK_FEATURE_H

#include "qsk/core/qsk_queue.h"
#include "qsk/vite/parm/qsk_parm_cfg.h"

QSK_BEGIN_DECLS

struct qsk_feature;
/* Release callback: the owner's return-to-pool, called with the use count
 * left after a release. */
typedef void (*qsk_feature_send_f)(void *owner, struct qsk_feature *f, int used);

typedef struct qsk_feature {
  qsk_queue_node pool_n; /* link of the owner's pool */
  qsk_queue_node q_n;    /* link of the queue the frame waits in */
  qsk_vector v;          /* static block, then delta, acceleration, third */
  qsk_vector raw;        /* copy of v taken by mean normalisation */
  qsk_vector hlda_v;     /* HLDA output, or null */
  qsk_vector fmpe_v;     /* fMPE working vector: hlda_v with HLDA, else its own; null without fMPE */
  qsk_vector net_v;      /* network output (made by the network stage), or null */
  qsk_vector rv;         /* the final vector a consumer reads */
  struct qsk_feature *shared;
  void *owner;
  qsk_feature_send_f send;
  int used;
  int index;             /* 1 for the first frame after a reset */
} qsk_feature;

/* The frame whose final vector a consumer reads: for a frame that the DNN
 * skipped, the computed frame it shares (it holds one use of that frame,
 * given back when the skipped frame returns to its pool), else itself. */
static inline const qsk_feature *qsk_feature_source(const qsk_feature *f) { return f->shared ? f->shared : f; }

/* Frame of a queue node linked through q_n. */
#define qsk_feature_of_q(node) ((qsk_feature *)qsk_queue_data((node), offsetof(qsk_feature, q_n)))

/* New record with v and raw of vec_size and, for hlda_rows > 0, hlda_v (then
 * rv); with use_fmpe also fmpe_v (hlda_v, or its own vector of vec_size,
 * then rv). Null when memory runs out. */
qsk_feature *qsk_feature_new3(qsk_parm_cfg *cfg, int hlda_rows);
qsk_feature *qsk_feature_new2(qsk_parm_cfg *cfg, int hlda_rows);
/* The same from explicit sizes. */
qsk_feature *qsk_feature_new(int vec_size, int hlda_rows);
void qsk_feature_delete(qsk_feature *f);
/* The consumer's release: used - 1, then send(owner, f, used). */
void qsk_feature_push_back(qsk_feature *f);
void qsk_feature_send(qsk_feature *f);
void qsk_feature_use_dec(qsk_feature *f);
/* Bytes of one record (memory accounting). */
int qsk_feature_bytes(qsk_parm_cfg *cfg, int hlda_rows);
void qsk_feature_print(qsk_feature *f);
void qsk_feature_print2(qsk_feature *f);
/* Writes the frames of a queue (linked by q_n) as an HTK parameter file:
 * big-endian header (count, period, 4 x size of the first frame's rv, kind
 * parsed from kind_text) and each rv as big-endian floats. 0, or -1 when the
 * file cannot be written or kind_text is not a kind. */
int qsk_feature_queue_write(qsk_queue *frames, const char *path, int period, const char *kind_text);

QSK_END_DECLS

#endif /* QSK_FEATURE_H */
