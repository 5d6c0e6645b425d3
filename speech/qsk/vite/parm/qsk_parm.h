/* Feature front end: turns a stream of 16-bit PCM into a stream of pooled,
 * reference-counted feature frames (qsk_feature.h).
 *
 * Samples are cut into overlapping windows (the FDLP kind analyses each feed
 * call's block at once instead, qsk_sigp_fdlp.h); each window becomes the static
 * coefficients of one frame (qsk_sigp.h); deltas, accelerations and third
 * differentials are computed over sliding windows of frames; each frame then
 * passes the enabled post-processors (mean normalisation or utterance mean
 * subtraction, variance normalisation, the HLDA projection, then the first
 * present of fMPE, the DNN stage, the LSTM and the GRU) and is appended
 * to the output queue (or handed to the notify callback) with one use for the
 * consumer, who releases it with qsk_feature_push_back. Frames arrive in
 * order, synchronously inside the feed call that completes them; at the end
 * of input every pending frame is delivered before the call returns. Frame
 * records and every buffer are made up front or pooled, so steady feeding
 * allocates nothing.
 *
 * A front end belongs to one thread at a time. */
#ifndef QSK_PARM_H
#define QSK_PARM_H

#include "qsk/core/qsk_hoard.h"
#include "qsk/core/qsk_robin.h"
#include "qsk/vite/ann/qsk_ann.h"
#include "qsk/vite/math/qsk_vector_buffer.h"
#include "qsk/vite/parm/qsk_feature.h"
#include "qsk/vite/parm/qsk_sigp.h"

QSK_BEGIN_DECLS

typedef void (*qsk_parm_hook_f)(void *ud, qsk_feature *f);

struct qsk_zmean;
struct qsk_zparm;
struct qsk_cvn;
struct qsk_fmpe;
struct qsk_f0;
struct qsk_dnn;
struct qsk_lstm;
struct qsk_gru;

enum { QSK_PARM_Z_NONE = 0, QSK_PARM_Z_ZMEAN = 1, QSK_PARM_Z_ZPARM = 2 };

typedef struct qsk_parm {
  qsk_hoard feature_hoard;     /* idle frame records, at most cache_size kept */
  qsk_parm_cfg *cfg;           /* shared, read-only */
  qsk_sigp sigp;
  qsk_vector_buffer *buffer;   /* pending samples: cache_size x frame_size */
  qsk_vector frame;            /* the window handed to signal processing */
  qsk_robin *robins[3];        /* delta, acceleration, third windows */
  int pending[3];              /* frames of each window not yet centred */
  float **win_v;               /* current regression window */
  qsk_matrix hlda;
  int hlda_rows, hlda_cols;
  int nrobin;
  int offsets[3];
  int wins[3];
  double sigmas[3];
  int frame_index;
  qsk_parm_hook_f static_post;
  void *static_post_ud;
  qsk_parm_hook_f post;
  void *post_ud;
  int z_kind;                  /* QSK_PARM_Z_* */
  void *z;                     /* struct qsk_zmean or struct qsk_zparm */
  struct qsk_cvn *cvn;
  struct qsk_fmpe *fmpe;
  struct qsk_f0 *f0;           /* pitch tracker with "use_f0" */
  qsk_queue f0_q;              /* frames waiting for their pitch value */
  struct qsk_dnn *dnn;         /* network stages (their output in each frame's net_v) */
  struct qsk_lstm *lstm;
  struct qsk_gru *gru;
  qsk_queue *output_queue;
  void *notify_ud;
  qsk_parm_hook_f notify;
  qsk_parm_hook_f win_notify;
  void *win_notify_ud;
  qsk_random_state dither;     /* the dither's own generator, seeded 12345 */
  int ended;                   /* the last input was ended and nothing came since */
} qsk_parm;

/* ---- construction ---- */
/* Front end for an updated configuration (shared read-only, must outlive
 * it); res is unused. Null when the configuration cannot be served or memory
 * runs out. */
qsk_parm *qsk_parm_new(qsk_parm_cfg *cfg, void *res);
/* The same with an HLDA matrix of the caller's (null: the configuration's);
 * its columns must not exceed the vector size. */
qsk_parm *qsk_parm_new2(qsk_parm_cfg *cfg, qsk_matrix hlda);
int qsk_parm_init(qsk_parm *p, qsk_parm_cfg *cfg, qsk_matrix hlda);
int qsk_parm_clean(qsk_parm *p);
int qsk_parm_delete(qsk_parm *p);

/* ---- output and hooks (set before the first feed) ---- */
/* Finished frames are appended to q by their q_n link. */
void qsk_parm_set_output_queue(qsk_parm *p, qsk_queue *q);
/* Callback used when no queue is set; the frame carries one use for it. */
void qsk_parm_set_notify(qsk_parm *p, qsk_parm_hook_f fn, void *ud);
/* Called for each new frame before its window is processed. */
void qsk_parm_set_win_notify(qsk_parm *p, qsk_parm_hook_f fn, void *ud);
void qsk_parm_set_static_post(qsk_parm *p, qsk_parm_hook_f fn, void *ud);
void qsk_parm_set_post(qsk_parm *p, qsk_parm_hook_f fn, void *ud);

/* ---- feeding ---- */
/* Feeds little-endian 16-bit PCM given as bytes (an odd last byte is kept
 * for the next call); is_end = 1 ends the input (a last partial window is
 * dropped). Returns 0. */
int qsk_parm_feed2(qsk_parm *p, int is_end, const char *data, int bytes);
int qsk_parm_feed(qsk_parm *p, int is_end, const short *pcm, int samples);
/* FDLP kind: each call's samples are analysed alone as one block (nothing is
 * carried to the next call, frame numbers continue); is_end = 1 ignores the
 * data and ends the input. Returns 0. */
int qsk_parm_feed_fdlp(qsk_parm *p, int is_end, const char *data, int bytes);
/* qsk_parm_feed2 with a window notification for the duration of the call. */
int qsk_parm_feed3(qsk_parm *p, int is_end, const char *data, int bytes, qsk_parm_hook_f fn, void *ud);
/* End of input without more samples. */
void qsk_parm_feed_end(qsk_parm *p);
void qsk_parm_flush_end(qsk_parm *p);
/* Back to the state after construction: pending frames are flushed first,
 * then every frame still in the output queue is released; numbering restarts
 * at 1. 0. */
int qsk_parm_reset(qsk_parm *p);

/* ---- frames, for consumers and post-processors ---- */
/* A record from the pool with the next index and used 0; null when memory
 * runs out. */
qsk_feature *qsk_parm_pop_feature(qsk_parm *p);
/* Returns f to the pool when used is 0. */
void qsk_parm_push_feature(void *owner, qsk_feature *f);
/* used - 1, then qsk_parm_push_feature. */
void qsk_parm_reuse_feature(void *owner, qsk_feature *f);
/* Continue the chain after the post hook / after variance normalisation /
 * deliver to the consumer. */
void qsk_parm_output_feature(qsk_parm *p, qsk_feature *f);
void qsk_parm_output_feature_to_hlda(qsk_parm *p, qsk_feature *f);
void qsk_parm_output_feature_to_queue(qsk_parm *p, qsk_feature *f);
/* Flushes online mean normalisation where its settings allow. */
void qsk_parm_flush_layer(qsk_parm *p, int is_end);
int qsk_parm_can_flush_all(qsk_parm *p);
/* Utterance energy normalisation of the energy cell (static_size) of every
 * queued frame. */
void qsk_parm_normalize_energy(qsk_parm *p, qsk_queue *frames);
/* Subtracts the mean of the static block over the queued frames. */
void qsk_parm_z(qsk_parm *p, qsk_queue *frames);

/* ---- diagnostics ---- */
/* Pooled records x bytes per record. */
int qsk_parm_bytes(qsk_parm *p);
/* Resets, feeds the whole file with end of input and prints the time and
 * real-time rate; the frames stay in the output queue. 0, or -1 when the
 * file cannot be read. */
int qsk_parm_test_file(qsk_parm *p, const char *path);
void qsk_parm_print_hoard_feature(qsk_parm *p);

QSK_END_DECLS

#endif /* QSK_PARM_H */
