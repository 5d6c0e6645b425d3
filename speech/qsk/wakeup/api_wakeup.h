/* The wake-word engine's flat interface: a handle that owns a configuration
 * read from a resource pack and the engine built from it, and the calls of a
 * recognition turn. Results arrive synchronously inside wakeup_feed and
 * wakeup_end, on the caller's thread, through the registered handler.
 *
 * Calling order: wakeup_new, wakeup_register_handler, then per turn
 * wakeup_reset, wakeup_start, any number of wakeup_feed, wakeup_end; finally
 * wakeup_delete. One handle is used by one thread at a time. */
#ifndef API_WAKEUP_H
#define API_WAKEUP_H

#include "qsk/wakeup/qsk_wakeup.h"

struct wakeup {
  qsk_wakeup_cfg *cfg;  /* owned */
  qsk_wakeup *engine;   /* owned */
};

/* A handle for the pack at res_path (json_params may be NULL); NULL after
 * "loading config failed. <path>" or "invalid config file. <path>". */
wakeup *wakeup_new(const char *res_path, const char *json_params);
void wakeup_delete(wakeup *w);
void wakeup_reset(wakeup *w);
/* 0; -1 for a NULL handle, len < 1 or a rejected settings text. */
int wakeup_start(wakeup *w, const char *env, int len);
/* The engine's status when the call completed a pending block, else 0; -1
 * for a NULL handle. */
int wakeup_feed(wakeup *w, const char *pcm, int bytes);
/* End of input: 0 when the engine's status after the flush is 0, else -1. */
int wakeup_end(wakeup *w);
int wakeup_register_handler(wakeup *w, void *user, wakeup_handler fn);
int wakeup_register_vprint_handler(wakeup *w, void *user, wakeup_vprint_handler fn);
/* The active wake words joined by "," (DNN back end only), or NULL. */
const char *wakeup_words(wakeup *w);
/* Voiceprint turns and enrolment. The enrolment calls act on the engine's
 * enrolment object, which exists when the configuration enables the
 * voiceprint in enrolment mode; without it they return -1
 * (wakeup_vprint_delete: 0 for a NULL handle). wakeup_vprint_train_end
 * closes the open enrolment and saves "train_ivct.txt"; wakeup_vprint_enroll
 * reopens it under another name; wakeup_vprint_delete removes a speaker. */
int wakeup_test_start(wakeup *w, char *env, int len);
int wakeup_vprint_train_start(wakeup *w, const char *env, int len);
int wakeup_vprint_train_end(wakeup *w);
int wakeup_vprint_enroll(const char *speaker, int n, wakeup *w);
int wakeup_vprint_delete(wakeup *w, const char *speaker);

#endif /* API_WAKEUP_H */
