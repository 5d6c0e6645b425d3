/* VAD front: turns 16-bit mono PCM into labelled VAD frames through the
 * configured detector and smooths the labels (minimum speech run, silence
 * margins before and after speech) before handing each frame, once and in
 * order, to the consumer's queue. The consumer gives every frame it takes
 * back with qsk_vad2_push_vframe. Everything runs inside qsk_vad2_feed. */
#ifndef QSK_VAD2_H
#define QSK_VAD2_H

#include "qsk/core/qsk_strbuf.h"
#include "qsk/core/rbin/qsk_rbin.h"
#include "qsk/vad/annvad/qsk_annvad.h"
#include "qsk/vad/dnnvad/qsk_dnnvad.h"
#include "qsk/vad/mulvad/qsk_mulvad.h"
#include "qsk/vad/qsk_vad.h"

QSK_BEGIN_DECLS

/* Detectors: 0 energy and HMM, 1 MLP (use_ann), 2 DNN (use_dnn), 3
 * multi-layer (use_mul). */
typedef struct qsk_vad2_cfg {
  int type;
  qsk_vad_cfg vad;
  qsk_annvad_cfg annvad;
  qsk_dnnvad_cfg dnnvad;
  qsk_mulvad_cfg mulvad;
  int left_margin, right_margin, min_speech;
  unsigned use_margin_check : 1, use_ann : 1, use_dnn : 1, use_mul : 1;
  qsk_rbin *rbin;
  struct qsk_cfg_file *cfg_file;
  qsk_string version;
} qsk_vad2_cfg;

typedef struct qsk_vad2 {
  qsk_vad2_cfg *cfg;
  void *engine;
  qsk_queue cache;
  qsk_queue *output;
  int state; /* 0 silence, 1 pending speech, 2 speech, 3 speech end */
  int end_count;
  int speech_count;
} qsk_vad2;

int qsk_vad2_cfg_init(qsk_vad2_cfg *cfg);
int qsk_vad2_cfg_update_local(qsk_vad2_cfg *cfg, qsk_local_cfg *section);
int qsk_vad2_cfg_update2(qsk_vad2_cfg *cfg, qsk_source_loader *loader);
int qsk_vad2_cfg_update(qsk_vad2_cfg *cfg);
int qsk_vad2_cfg_clean(qsk_vad2_cfg *cfg);
/* Configuration from item item_name of a resource pack; null on failure. */
qsk_vad2_cfg *qsk_vad2_cfg_new_bin(const char *pack_path, const char *item_name);
int qsk_vad2_cfg_delete(qsk_vad2_cfg *cfg);
qsk_string *qsk_vad2_cfg_get_version(qsk_vad2_cfg *cfg);
float qsk_vad2_cfg_get_source_rate(qsk_vad2_cfg *cfg);

qsk_vad2 *qsk_vad2_new(qsk_vad2_cfg *cfg, qsk_queue *output_queue);
void qsk_vad2_delete(qsk_vad2 *v);
int qsk_vad2_start(qsk_vad2 *v);
int qsk_vad2_feed(qsk_vad2 *v, int is_end, const char *data, int bytes);
void qsk_vad2_push_vframe(qsk_vad2 *v, qsk_vframe *frame);
int qsk_vad2_reset(qsk_vad2 *v);
int qsk_vad2_restart(qsk_vad2 *v);
void qsk_vad2_flush(qsk_vad2 *v);
/* The raise function of every detector: smoothing, then the output queue. */
void qsk_vad2_feed_vframe(void *target, qsk_vframe *frame);
/* Samples not yet cut into frames: (pointer, byte count) or (null, 0). */
void qsk_vad2_get_left_data(qsk_vad2 *v, qsk_string *out);
/* Appends the raw audio of every queued frame (given back) and the left
 * data to strbuf. */
void qsk_vad2_peek_unuse_data(qsk_vad2 *v, qsk_strbuf *strbuf);
/* Labels a canonical WAV file and prints the label file; 0, or -1 when the
 * file cannot be read. */
int qsk_vad2_test_file(qsk_vad2 *v, const char *path);

QSK_END_DECLS

#endif /* QSK_VAD2_H */
