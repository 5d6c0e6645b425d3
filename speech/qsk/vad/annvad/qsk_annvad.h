/* MLP voice-activity detector (engine 1 of the VAD front, qsk_vad2.h). Its
 * front end's features are normalised; the static and delta blocks of a
 * window of left_win + 1 + right_win neighbouring features go to a two-layer
 * MLP whose first two outputs are the silence and speech posteriors; the
 * per-frame verdicts are smoothed by two traps (speechtrap speech verdicts
 * in a row switch silence to speech, siltrap silence verdicts switch back).
 * Frames wait in a queue until their verdict is known and leave, in order,
 * through the raise function. */
#ifndef QSK_ANNVAD_H
#define QSK_ANNVAD_H

#include "qsk/core/qsk_hoard.h"
#include "qsk/core/qsk_robin.h"
#include "qsk/vad/qsk_vframe.h"
#include "qsk/vite/ann/qsk_ann.h"
#include "qsk/vite/parm/qsk_parm.h"

QSK_BEGIN_DECLS

typedef void (*qsk_annvad_raise_f)(void *target, qsk_vframe *frame);

struct qsk_annvad_cfg;

/* Normaliser and weights of the MLP. */
typedef struct qsk_annvad_res {
  struct qsk_annvad_cfg *cfg;
  qsk_vector mean;  /* 1-based */
  qsk_vector scale;
  qsk_ann_wb wb;
} qsk_annvad_res;

typedef struct qsk_annvad_cfg {
  int hide_rows, hide_cols, out_rows, out_cols; /* from the weight file */
  qsk_annvad_res *res;                          /* owned */
  qsk_parm_cfg parm;
  int left_win, right_win; /* 25, 25 */
  int cache;               /* 25: pools and sample buffer in frames */
  const char *norm_fn, *weight_fn;
  int siltrap, speechtrap; /* 8, 8 */
} qsk_annvad_cfg;

/* One normalised feature: pooled, reference-counted. */
typedef struct qsk_annvad_feature {
  qsk_queue_node pool;
  int index;
  int used;
  float *values; /* vec_size */
} qsk_annvad_feature;

typedef struct qsk_annvad {
  qsk_annvad_cfg *cfg; /* not owned */
  void *raise_target;
  qsk_annvad_raise_f raise;
  qsk_queue feature_q; /* the front end's output */
  qsk_parm *parm;
  qsk_robin *window;   /* left_win + right_win + 1 normalised features */
  qsk_annvad_feature **gather;
  qsk_robin *speech_trap; /* capacity speechtrap */
  qsk_robin *sil_trap;    /* capacity siltrap */
  qsk_matrix input;       /* 1 x hide_rows */
  qsk_ann_wbop *op;
  qsk_short_buffer *buffer;
  qsk_queue frame_q; /* frames waiting for their verdict */
  qsk_hoard frame_hoard;
  qsk_hoard feature_hoard;
  int frame_counter;
  int state; /* 0 silence, 1 speech */
} qsk_annvad;

int qsk_annvad_cfg_init(qsk_annvad_cfg *cfg);
/* Keys of section; its "parm" section is required (-1 without it), else
 * the front-end reader's result. */
int qsk_annvad_cfg_update_local(qsk_annvad_cfg *cfg, qsk_local_cfg *section);
/* Front end, then the resource through loader (null: files); the front
 * end's error, or -1 when the resource does not load or does not fit the
 * windows and the front end. */
int qsk_annvad_cfg_update(qsk_annvad_cfg *cfg, qsk_source_loader *loader);
int qsk_annvad_cfg_update2(qsk_annvad_cfg *cfg);
int qsk_annvad_cfg_clean(qsk_annvad_cfg *cfg);
void qsk_ann_wb_cfg_print(qsk_annvad_cfg *cfg);

/* Normaliser from norm_fn, layer sizes and weights from weight_fn; null
 * when a file is missing or damaged. */
qsk_annvad_res *qsk_annvad_res_new(qsk_annvad_cfg *cfg, qsk_source_loader *loader);
void qsk_annvad_res_delete(qsk_annvad_res *res);
/* Moves src past the next occurrence of word and reads an integer. */
int qsk_source_seek_int_value(qsk_source *src, int *out, const char *word, int len);

qsk_annvad *qsk_annvad_new(qsk_annvad_cfg *cfg, void *target, qsk_annvad_raise_f raise);
void qsk_annvad_delete(qsk_annvad *a);
/* 0, or the first error: -1 when frames and features disagree. */
int qsk_annvad_feed(qsk_annvad *a, int is_end, const char *data, int bytes);
/* Handles a feature made by the caller's own front end, with a new frame. */
int qsk_annvad_feed2(qsk_annvad *a, qsk_feature *feature);
int qsk_annvad_reset(qsk_annvad *a);
qsk_vframe *qsk_annvad_pop_vframe(qsk_annvad *a);
void qsk_annvad_push_vframe(qsk_annvad *a, qsk_vframe *frame);
void qsk_annvad_flush_frame_queue(qsk_annvad *a, qsk_queue *queue);
/* Decides every feature of a window ring shorter than a window, padded. */
int qsk_annvad_flush_short_feature(qsk_annvad *a);
void qsk_annvad_pop_feature_robin(qsk_annvad *a);
void qsk_annvad_print(qsk_annvad *a);
void qsk_annvad_print_robin(qsk_robin *ring);

QSK_END_DECLS

#endif /* QSK_ANNVAD_H */
