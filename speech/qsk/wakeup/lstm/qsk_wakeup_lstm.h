/* LSTM keyword back end: runs its own front end, whose LSTM gives per frame
 * the posteriors of the phone inventory, condenses them into segments and,
 * when the utterance ends, aligns every keyword's phones against the
 * segments (qsk_wakeup_lstm_dp.h). The first keyword whose length-normalised
 * score beats its threshold is reported, by its text. */
#ifndef QSK_WAKEUP_LSTM_H
#define QSK_WAKEUP_LSTM_H

#include "qsk/vite/parm/qsk_parm.h"
#include "qsk/wakeup/lstm/qsk_wakeup_lstm_cfg.h"
#include "qsk/wakeup/qsk_wakeup_backend.h"

struct qsk_wakeup_lstm : qsk_wakeup_backend {
  qsk_wakeup_lstm_cfg *cfg = nullptr;
  qsk_wakeup_lstm_wordlist *wordlist = nullptr; /* in use: the configuration's or env_list */
  qsk_wakeup_lstm_wordlist *env_list = nullptr; /* built from the turn's settings; owned */
  qsk_parm *parm = nullptr;
  qsk_queue features{};
  int frames_seen = 0; /* features of the utterance so far */
  int last_index = 0;  /* index of the utterance's last feature */
  qsk_wakeup_result result;
};

/* A back end for an updated configuration (shared, must outlive it); NULL
 * when memory runs out or the front end cannot be built. */
qsk_wakeup_lstm *qsk_wakeup_lstm_new(qsk_wakeup_lstm_cfg *cfg);
void qsk_wakeup_lstm_delete(qsk_wakeup_lstm *be);
void qsk_wakeup_lstm_reset(qsk_wakeup_lstm *be);
/* Starts a turn on the settings' keywords (with use_env_words) or the
 * configured ones. 0. */
int qsk_wakeup_lstm_start(qsk_wakeup_lstm *be, qsk_wakeup_env *env);
/* Feeds PCM; at the end of the input the search runs. 0. */
int qsk_wakeup_lstm_feed(qsk_wakeup_lstm *be, const char *pcm, int bytes, int is_end);
int qsk_wakeup_lstm_end(qsk_wakeup_lstm *be);
qsk_wakeup_result *qsk_wakeup_lstm_get_result(qsk_wakeup_lstm *be);

/* The steps of a feed for features given directly: one frame of
 * posteriors post[0..n-1] with its index, then the end of the utterance,
 * then the scan for a detection (frame: the call's last feature index). */
void qsk_wakeup_lstm_feed_frame(qsk_wakeup_lstm *be, int index, const float *post, int n);
void qsk_wakeup_lstm_end_step(qsk_wakeup_lstm *be);
void qsk_wakeup_lstm_scan(qsk_wakeup_lstm *be, int frame);

#endif /* QSK_WAKEUP_LSTM_H */
