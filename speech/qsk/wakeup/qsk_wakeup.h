/* The wake-word engine: takes 16-bit mono PCM at 16 kHz in 320-byte blocks,
 * optionally gates it with the VAD so that only speech with some look-back
 * audio reaches the keyword back end, and turns what the back end reports
 * into statuses and result texts delivered to the registered callback. All
 * of it runs synchronously inside the feeding call.
 *
 * The per-block step, the look-back cache and the restarts between
 * utterances live in qsk_wakeup.cpp; the data step that hands audio to the
 * back end, the result texts and the voiceprint segment in
 * qsk_wakeup_report.cpp. */
#ifndef QSK_WAKEUP_H
#define QSK_WAKEUP_H

#include <cstdint>
#include <string>
#include <vector>

#include "qsk/api/spk_handle.h"
#include "qsk/vad/qsk_vad2.h"
#include "qsk/wakeup/qsk_wakeup_backend.h"
#include "qsk/wakeup/qsk_wakeup_cfg.h"
#include "qsk/wakeup/qsk_wakeup_env.h"

/* Result callback: status 0 (no wake word in the utterance or turn that
 * ended), 1 (wake word) or 2 (wake word and its right boundary); json is
 * NUL-terminated and len counts the NUL. */
typedef int (*wakeup_handler)(void *user, int status, const char *json, int len);
/* The same plus the PCM segment handed to the voiceprint (status 2 only). */
typedef int (*wakeup_vprint_handler)(void *user, int status, const char *json, int len, const void *audio,
                                     int audio_len);

#define QSK_WAKEUP_BLOCK 320
#define QSK_WAKEUP_VPRINT_AUDIO 96000
#define QSK_WAKEUP_VPRINT_DROP 32000

struct qsk_wakeup {
  qsk_wakeup_cfg *cfg = nullptr;     /* not owned */
  qsk_wakeup_env *env = nullptr;     /* the turn's settings; owned */
  std::vector<char> vprint_audio;    /* the utterance's latest audio while the turn has the voiceprint on */
  int vprint_len = 0;
  int vprint_seg_len = 0;
  std::string json;                  /* the result text being built */
  std::string block;                 /* pending bytes of the block splitter */
  qsk_vad2 *vad = nullptr;           /* with use_vad; owned */
  qsk_queue vad_frames{};
  int utt_state = 0;                 /* 0 waiting for speech, 1 in speech, 2 speech ended */
  int speech_start = 0;
  int speech_end = 0;
  std::string cache;                 /* look-back audio kept while waiting for speech */
  qsk_wakeup_backend *backend = nullptr; /* owned */
  spk_handle *vprint_test = nullptr;  /* with use_vprint in verification mode; owned */
  spk_handle *vprint_train = nullptr; /* with use_vprint in enrolment mode; owned */
  int64_t start_ms = 0;
  int64_t detect_ms = 0;
  int status = 0;
  void *user = nullptr;
  wakeup_handler handler = nullptr;
  wakeup_vprint_handler vprint_handler = nullptr;
  int utt_ended = 0;
  /* Derived at the first block: look-back L in VAD frames, VAD frame bytes
   * F, and the frame-robin capacity R of the duration penalty. */
  int sizes_known = 0;
  int lookback = 0;
  int frame_bytes = 0;
  int robin_size = 0;
};

qsk_wakeup *qsk_wakeup_new(qsk_wakeup_cfg *cfg);
void qsk_wakeup_delete(qsk_wakeup *w);
void qsk_wakeup_reset(qsk_wakeup *w);
/* Starts a turn with len bytes of settings text. 0, or -1 when len < 1 or
 * the text is rejected (the back end then keeps its configured words). */
int qsk_wakeup_start(qsk_wakeup *w, const char *env, int len);
/* Block splitter: cuts the audio into 320-byte blocks for the per-block
 * step; with is_end the pending bytes (maybe fewer, maybe none) go as the
 * last block. The engine's status when the call completed a block out of
 * pending bytes or ended the input, else 0. */
int qsk_wakeup_feed(qsk_wakeup *w, const char *data, int len, int is_end);
/* The per-block step; the engine's status after the block. */
int qsk_wakeup_feed_once(qsk_wakeup *w, const char *pcm, int len, int is_end);
int qsk_wakeup_end(qsk_wakeup *w);
int qsk_wakeup_register_handler(qsk_wakeup *w, void *user, wakeup_handler fn);
int qsk_wakeup_register_vprint_handler(qsk_wakeup *w, void *user, wakeup_vprint_handler fn);
/* Restarts the turn in place (pending bytes and look-back dropped). */
void qsk_Nwakeup_restart(qsk_wakeup *w);

/* ---- shared with the report step (qsk_wakeup_report.cpp) ---- */
int64_t qsk_wakeup_now_ms(void);
/* The data step: hands audio to the back end and reports what it found. */
int qsk_wakeup_data_step(qsk_wakeup *w, const char *pcm, int len, int is_end);
/* Builds and delivers the status-0 text. */
void qsk_wakeup_report_none(qsk_wakeup *w);
/* The in-turn restart after a detection or an utterance end. */
void qsk_wakeup_restart_turn(qsk_wakeup *w);

#endif /* QSK_WAKEUP_H */
