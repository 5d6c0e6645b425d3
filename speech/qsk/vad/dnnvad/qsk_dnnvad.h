/* DNN voice-activity detector (engine 2 of the VAD front, qsk_vad2.h). Its
 * front end ends in a DNN stage whose output for every frame holds log
 * posteriors, the first that of silence. Each frame's silence score is
 * thresholded, a majority vote over 2 x win + 1 neighbouring verdicts
 * decides the frame (frames up to startfrm stay silence), and two traps
 * smooth the decisions: siltrap speech decisions in a row switch silence to
 * speech, speechtrap silence decisions switch back. Frames wait in a queue
 * until their feature arrives and leave in order through the raise
 * function. */
#ifndef QSK_DNNVAD_H
#define QSK_DNNVAD_H

#include "qsk/core/qsk_hoard.h"
#include "qsk/core/qsk_robin.h"
#include "qsk/vad/qsk_vframe.h"
#include "qsk/vite/parm/qsk_parm.h"

QSK_BEGIN_DECLS

typedef void (*qsk_dnnvad_raise_f)(void *target, qsk_vframe *frame);

typedef struct qsk_dnnvad_cfg {
  qsk_parm_cfg parm; /* front end with its DNN stage; first member */
  int cache;         /* pool size and sample buffer in frames, 100 */
  int win;           /* half width of the vote, 2 */
  int siltrap;       /* speech decisions in a row that switch to speech, 8 */
  int speechtrap;    /* silence decisions in a row that switch to silence, 8 */
  int startfrm;      /* frames with an index not above it are silence, 0 */
  float sil_thresh;  /* log silence posterior at or above which a frame is silent, -0.693 */
  unsigned use_custom_vad : 1; /* silence score log(exp(a) + exp(b)) of outputs 1 and 2 */
} qsk_dnnvad_cfg;

/* One frame's verdict: pooled in a bit heap, held by the vote window and a
 * trap; released when no use is left. */
typedef struct qsk_dnnvad_verdict {
  qsk_vframe *frame;
  short used;
  char sil;
} qsk_dnnvad_verdict;

struct qsk_dnnvad;

typedef struct qsk_dnnvad_post {
  int state;          /* 0 silence, 1 speech */
  qsk_robin *onset;   /* speech decisions while in silence (capacity siltrap) */
  qsk_robin *offset;  /* silence decisions while in speech (capacity speechtrap) */
  struct qsk_dnnvad *engine;
} qsk_dnnvad_post;

typedef struct qsk_dnnvad {
  qsk_dnnvad_cfg *cfg; /* not owned */
  qsk_parm *parm;
  qsk_queue feature_q; /* the front end's output */
  qsk_short_buffer *buffer;
  qsk_queue frame_q;   /* frames waiting for their feature, oldest first */
  qsk_hoard frame_hoard;
  qsk_robin *window;   /* 2 x win + 1 verdicts */
  qsk_bit_heap *verdicts;
  int frame_counter;
  void *raise_target;
  qsk_dnnvad_raise_f raise;
  qsk_dnnvad_post *post;
} qsk_dnnvad;

int qsk_dnnvad_cfg_init(qsk_dnnvad_cfg *cfg);
/* Keys of section and its optional "parm" section; 0 or the front-end
 * reader's result (also -1 for sizes that cannot make a detector). */
int qsk_dnnvad_cfg_update_local(qsk_dnnvad_cfg *cfg, qsk_local_cfg *section);
/* The front-end configuration's update (through loader: null = files). */
int qsk_dnnvad_cfg_update2(qsk_dnnvad_cfg *cfg, qsk_source_loader *loader);
int qsk_dnnvad_cfg_update(qsk_dnnvad_cfg *cfg);
int qsk_dnnvad_cfg_clean(qsk_dnnvad_cfg *cfg);

/* Detector raising frames as raise(target, frame); null when the front end
 * cannot be made or memory runs out. */
qsk_dnnvad *qsk_dnnvad_new(qsk_dnnvad_cfg *cfg, void *target, qsk_dnnvad_raise_f raise);
void qsk_dnnvad_delete(qsk_dnnvad *d);
/* Cuts frames, feeds the front end and decides every frame whose feature
 * came out; with is_end 1 every frame with a feature is raised. The front
 * end's result, or -1 when frames and features disagree. */
int qsk_dnnvad_feed(qsk_dnnvad *d, int is_end, const char *data, int bytes);
/* Pushes out features the front end's layers still hold and handles them. */
void qsk_dnnvad_flush(qsk_dnnvad *d);
/* Empties every queue, ring and buffer and gives back the frames the
 * detector holds; frames raised and not yet given back stay in use until
 * they are. 0. */
int qsk_dnnvad_reset(qsk_dnnvad *d);
qsk_vframe *qsk_dnnvad_pop_vframe(qsk_dnnvad *d);
void qsk_dnnvad_push_vframe(qsk_dnnvad *d, qsk_vframe *frame);
void qsk_dnnvad_flush_frame_queue(qsk_dnnvad *d, qsk_queue *queue);
/* Debug raise function: traces "v[%d]=%s" and gives the frame back. */
void qsk_dnnvad_raise_dummy(void *d, qsk_vframe *frame);

qsk_dnnvad_post *qsk_dnnvad_post_new(qsk_dnnvad *d);
void qsk_dnnvad_post_reset(qsk_dnnvad_post *post);
void qsk_dnnvad_post_delete(qsk_dnnvad_post *post);
/* One decided verdict (its frame's state 1 speech, 0 silence). */
void qsk_dnnvad_post_feed(qsk_dnnvad_post *post, qsk_dnnvad_verdict *verdict);
/* End of input: the trap of the current state leaves with that state. */
void qsk_dnnvad_flush_end(qsk_dnnvad_post *post);

QSK_END_DECLS

#endif /* QSK_DNNVAD_H */
