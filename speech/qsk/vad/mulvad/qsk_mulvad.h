/* Multi-layer voice-activity detector (engine 3 of the VAD front,
 * qsk_vad2.h): a cascade of layers, each with its own front end and
 * network. A layer judges every frame it receives (the network's log speech
 * posterior against speech_th), smooths the verdicts over a small window and
 * a decision ring with hit counts, sends frames it judges silence straight
 * out as silence and frames it judges speech to the next layer, which judges
 * them again; frames the last layer judges speech leave as speech. A layer
 * of front-end kind "USER" computes four features of its own per window
 * (log energy, mean crossings, energy over the start level and over the
 * loudest window) and feeds them to its network.
 *
 * Frames are the detector's (pooled); a layer remembers the index of every
 * frame it holds and passes a frame on only while that index is above what
 * the owner has already raised, so a left-context frame handed to the next
 * layer after its raise is never touched again. */
#ifndef QSK_MULVAD_H
#define QSK_MULVAD_H

#include "qsk/core/qsk_hoard.h"
#include "qsk/core/qsk_robin.h"
#include "qsk/core/rbin/qsk_rbin.h"
#include "qsk/vad/qsk_vframe.h"
#include "qsk/vite/parm/qsk_parm.h"

QSK_BEGIN_DECLS

typedef void (*qsk_mulvad_raise_f)(void *target, qsk_vframe *frame);

typedef struct qsk_mulvad_layer_cfg {
  int mid_win;     /* half width of the verdict smoothing, 2 */
  int sil_seek;    /* decision ring length with speech_seek (the smaller), 10 */
  int sil_hit;     /* disagreeing records that switch silence to speech, 8 */
  int speech_seek; /* 10 */
  int speech_hit;  /* disagreeing records that switch speech to silence, 8 */
  float speech_th; /* ln of the key's probability; -10 when absent or negative */
  qsk_parm_cfg parm;
  int user;        /* front-end kind "USER" */
} qsk_mulvad_layer_cfg;

struct qsk_cfg_file;

typedef struct qsk_mulvad_cfg {
  int layer_num, out_layer;
  int cache, frame_size, frame_step; /* 100, 400, 320; the sizes become the last layer's */
  qsk_mulvad_layer_cfg *layers;      /* layer_num of them */
  /* Made from a pack: the pack and its parsed item, whose texts the
   * configuration uses (freed by qsk_mulvad_cfg_delete). */
  qsk_rbin *rbin;
  struct qsk_cfg_file *cfg_file;
} qsk_mulvad_cfg;

struct qsk_mulvad;
struct qsk_mulvad_layer_pending;

typedef struct qsk_mulvad_layer {
  qsk_mulvad_layer_cfg *cfg;
  struct qsk_mulvad *owner;
  int number;
  struct qsk_mulvad_layer *next;
  void *speech_target; /* the next layer, or the owner for the last layer */
  void (*speech_fn)(void *target, qsk_vframe *frame);
  void *sil_target;    /* the owner */
  void (*sil_fn)(void *target, qsk_vframe *frame);
  qsk_parm *parm;
  qsk_queue out_q; /* the front end's output */
  /* Frames waiting for a feature (with their index), and the records of the
   * smoothing window not decided yet. */
  struct qsk_mulvad_layer_pending *pending;
  short *block;    /* frame_size samples */
  int first;
  qsk_robin *mid;  /* verdicts (sil) of the smoothing window, or null */
  qsk_robin *decision; /* min(sil_seek, speech_seek) records */
  qsk_robin *ctx;      /* left context of the next layer, or null */
  qsk_hoard feat_hoard;
  int state, hits, last_raised;
  int last_sil;        /* the last verdict of the network, -1 before any */
  int frame_count;
  float start_level, max_energy, log_max;
} qsk_mulvad_layer;

typedef struct qsk_mulvad {
  qsk_mulvad_cfg *cfg;
  qsk_mulvad_layer **layers;
  qsk_hoard frame_hoard;
  qsk_short_buffer *buffer;
  int frame_counter;
  int last_raised;
  void *raise_target;
  qsk_mulvad_raise_f raise;
} qsk_mulvad;

int qsk_mulvad_cfg_init(qsk_mulvad_cfg *cfg);
/* "layer_num", "out_layer" and a section "layer%d" per layer (each with its
 * required "parm"). 0, or -1 for a missing section, a layer count out of
 * range or an out_layer other than the last layer. */
int qsk_mulvad_cfg_update_local(qsk_mulvad_cfg *cfg, qsk_local_cfg *section);
/* Completes each layer's front end through loader (null: files); a "USER"
 * layer's features have 4 values; the frame sizes become the last
 * layer's. 0 or the first error. */
int qsk_mulvad_cfg_update2(qsk_mulvad_cfg *cfg, qsk_source_loader *loader);
int qsk_mulvad_cfg_update(qsk_mulvad_cfg *cfg);
int qsk_mulvad_cfg_clean(qsk_mulvad_cfg *cfg);
/* Configuration from item item_name of a first-form pack, its files read
 * from the pack; null on any failure. */
qsk_mulvad_cfg *qsk_mulvad_cfg_new_bin(const char *pack_path, const char *item_name);
int qsk_mulvad_cfg_delete(qsk_mulvad_cfg *cfg);
int qsk_mulvad_layer_cfg_init(qsk_mulvad_layer_cfg *cfg);
int qsk_mulvad_layer_cfg_update_local(qsk_mulvad_layer_cfg *cfg, qsk_local_cfg *section);

qsk_mulvad *qsk_mulvad_new(qsk_mulvad_cfg *cfg, void *target, qsk_mulvad_raise_f raise);
void qsk_mulvad_delete(qsk_mulvad *m);
/* 0, or -1 when the pool gives no frame. */
int qsk_mulvad_feed(qsk_mulvad *m, int is_end, const char *data, int bytes);
/* The layers' raise function: passes a frame on once, in index order. */
void qsk_mulvad_feed_vframe(void *m, qsk_vframe *frame);
int qsk_mulvad_reset(qsk_mulvad *m);
qsk_vframe *qsk_mulvad_pop_vframe(qsk_mulvad *m);
void qsk_mulvad_push_vframe(qsk_mulvad *m, qsk_vframe *frame);
void qsk_mulvad_flush_frame_queue(qsk_mulvad *m, qsk_queue *queue);

qsk_mulvad_layer *qsk_mulvad_layer_new(qsk_mulvad_layer_cfg *cfg, qsk_mulvad *owner, void *speech_target,
                                       void (*speech_fn)(void *, qsk_vframe *), void *sil_target,
                                       void (*sil_fn)(void *, qsk_vframe *));
void qsk_mulvad_layer_delete(qsk_mulvad_layer *layer);
/* Sizes the context ring for the next layer's front end. 0, -1 out of memory. */
int qsk_mulvad_layer_set_ctx_robin(qsk_mulvad_layer *layer);
int qsk_mulvad_layer_reset(qsk_mulvad_layer *layer);
/* A frame to judge (the layer's speech function signature). */
void qsk_mulvad_layer_feed_vframe(void *layer, qsk_vframe *frame);
/* End of input for this layer and each following one. */
void qsk_mulvad_layer_feed_end(qsk_mulvad_layer *layer);
/* Ends this layer and each following one, everything left as silence. */
void qsk_mulvad_layer_clear(qsk_mulvad_layer *layer);
void qsk_mulvad_layer_reset_custom_parm(qsk_mulvad_layer *layer);
void qsk_mulvad_layer_push_robin(qsk_mulvad_layer *layer, qsk_robin *ring);
void qsk_mulvad_layer_push_vfeat(qsk_mulvad_layer *layer, qsk_vad_feature *record);
/* Feeds a frame's audio (null: the end) to the layer's front end. */
void qsk_mulvad_layer_parm_feed(qsk_mulvad_layer *layer, qsk_vframe *frame);
void qsk_mulvad_custom_parm_feed_end(qsk_mulvad_layer *layer);
/* Gives back to the owner's pool the frames the layer holds and has not
 * passed on; nothing it holds is passed on afterwards (a reset follows). */
void qsk_mulvad_layer_give_back(qsk_mulvad_layer *layer);

QSK_END_DECLS

#endif /* QSK_MULVAD_H */
