/* Energy and HMM voice-activity detector (engine 0 of the VAD front,
 * qsk_vad2.h). Frames wait in a look-ahead ring while a six-state machine
 * compares their energy with thresholds derived from the estimated silence
 * level; a loud candidate region is confirmed by scoring front-end features
 * under three HMM states (silence, noise, speech). Frames leave the ring in
 * order, each exactly once, through the raise callback (or into the output
 * queue when none is set). */
#ifndef QSK_VAD_H
#define QSK_VAD_H

#include "qsk/core/qsk_hoard.h"
#include "qsk/core/qsk_robin.h"
#include "qsk/vad/qsk_vframe.h"
#include "qsk/vite/model/qsk_hmmset.h"
#include "qsk/vite/parm/qsk_parm.h"

QSK_BEGIN_DECLS

struct qsk_cfg_file;

typedef void (*qsk_vad_raise_f)(void *target, qsk_vframe *frame);

typedef struct qsk_vad_cfg {
  qsk_parm_cfg parm; /* front end of the HMM scoring; first member */
  qsk_string sil_name, noise_name, speech_name;
  int cache_size;
  int nalpha, nbeta, nalpha_end, nbeta_end;
  int n_low_continue_frames, n_low_seek_frames;
  int n_high_continue_frames, n_high_seek_frames;
  int hmm_frames, hmm_min_speech;
  int n_speech_low_high_frames, n_speech_low_seek_frames;
  int mean_sil_frames;
  int speech_high_hmm_forceout_frames, speech_high_hmm_min_speech_frame;
  float hmm_n_thresh, hmm_prob_thresh;
  const char *hmmlist_fn, *hmm_fn;
  qsk_label *labels;
  qsk_hmmset *hmmset;
  qsk_state *sil, *noise, *speech; /* first emitting state of each HMM */
  struct qsk_cfg_file *cfg_file;   /* parsed text, kept by qsk_vad_cfg_new */
  unsigned debug : 1, use_speech_high2 : 1, use_mmf_le : 1;
} qsk_vad_cfg;

enum { QSK_VAD_SIL = 0, QSK_VAD_LOW, QSK_VAD_HIGH, QSK_VAD_HMM, QSK_VAD_SPEECH_HIGH, QSK_VAD_SPEECH_LOW };

typedef struct qsk_vad {
  qsk_queue feature_q; /* the front end's output */
  qsk_hoard frame_hoard;
  int state;
  qsk_vad_cfg *cfg;
  qsk_parm *parm;
  qsk_robin *ring;
  qsk_short_buffer *buffer;
  qsk_queue *output_queue;
  double esil, low, high, low_end, high_end;
  int low_above, low_frames;
  int high_above, high_frames;
  int hmm_speech, hmm_fed;
  int sl_frames, sl_above;
  int frame_counter;
  int high_start, sl_start;
  unsigned epoch; /* bumped at every state entry: ends re-feeding loops */
  void *raise_target;
  qsk_vad_raise_f raise;
} qsk_vad;

int qsk_vad_cfg_init(qsk_vad_cfg *cfg);
/* Reads the keys of section (and its "parm" section); 0. */
int qsk_vad_cfg_update_local(qsk_vad_cfg *cfg, qsk_local_cfg *section);
/* Completes the front end and loads the HMM set through loader (null: plain
 * files); 0, -1 without HMM files or with a missing HMM, or a load error. */
int qsk_vad_cfg_update(qsk_vad_cfg *cfg, qsk_source_loader *loader);
int qsk_vad_cfg_update2(qsk_vad_cfg *cfg);
int qsk_vad_cfg_clean(qsk_vad_cfg *cfg);
int qsk_vad_cfg_delete(qsk_vad_cfg *cfg);
void qsk_vad_cfg_set_hmm_thresh(qsk_vad_cfg *cfg, float n_thresh, float prob_thresh);
/* Configuration from dir/cfg (variable "pwd" = dir); null on any failure. */
qsk_vad_cfg *qsk_vad_cfg_new(const char *dir);

qsk_vad *qsk_vad_new(qsk_vad_cfg *cfg, qsk_queue *output_queue);
void qsk_vad_delete(qsk_vad *v);
int qsk_vad_start(qsk_vad *v);
void qsk_vad_set_raise_frame_cb(qsk_vad *v, void *target, qsk_vad_raise_f fn);
/* Any byte count (an odd byte is carried); is_end 1 raises every pending
 * frame. 0. */
int qsk_vad_feed(qsk_vad *v, int is_end, const char *data, int bytes);
int qsk_vad_reset(qsk_vad *v);
int qsk_vad_restart(qsk_vad *v);
qsk_vframe *qsk_vad_pop_vframe(qsk_vad *v);
void qsk_vad_push_vframe(qsk_vad *v, qsk_vframe *frame);
void qsk_vad_reset_output_queue(qsk_vad *v, qsk_queue *q);
int qsk_vad_has_speech(qsk_vad *v);
int qsk_vad_feed_feature2(qsk_vad *v, qsk_feature *feature);
int qsk_vad_get_frame_index(qsk_vad *v, qsk_vframe *frame);
void qsk_vad_reset_sil(qsk_vad *v);
void qsk_vad_print(qsk_vad *v);
void qsk_vad_print_robin(qsk_vad *v);

/* Label files of a frame queue (linked by q), times in 100 ns. */
void qsk_vad_queue_print_mlf(qsk_queue *q, float shift_seconds, FILE *file);
void qsk_vad_queue_print_mlf2(qsk_queue *q, float shift_seconds, FILE *file);
void qsk_vad_print_mlf(qsk_vad *v, FILE *file);
void qsk_vad_print_mlf2(qsk_vad *v, FILE *file);
void qsk_vad_print_mlf3(qsk_vad *v, FILE *file);

QSK_END_DECLS

#endif /* QSK_VAD_H */
