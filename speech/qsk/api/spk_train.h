/* Voiceprint enrolment, plain interface: forwards to vprint_train and turns
 * a null handle into a fixed result. PCM is 16-bit mono at the front end's
 * sample rate, as bytes. Results: 0 success, -1 failure, 2 speaker list
 * full, 3 name already registered. */
#ifndef SPK_TRAIN_H
#define SPK_TRAIN_H

#include "qsk/api/spk_handle.h"

QSK_BEGIN_DECLS

/* Stand-alone trainer on a configuration file (is_pack 0) or resource pack;
 * null when the configuration fails ("invalid config file. %s"). */
spk_handle *spk_train_new(const char *path, int is_pack);
/* Trainer on the wake-up engine's voiceprint section, stored in the engine
 * as its trainer; null when it cannot be made. */
spk_handle *spk_train_new2(struct qsk_wakeup *engine);
void spk_train_delete(spk_handle *h);
void spk_train_reset(spk_handle *h);
int spk_train_register(spk_handle *h, const char *name, int count);
int spk_train_feed(spk_handle *h, const char *data, int bytes);
int spk_train_feed_end(spk_handle *h);
int spk_train_end_register(spk_handle *h);
/* 0 for a null handle. */
int spk_train_save_register_resource(spk_handle *h);
int spk_train_unregister(spk_handle *h, const char *name);
int spk_train_change_speaker(spk_handle *h, const char *name, int count);

QSK_END_DECLS

#endif /* SPK_TRAIN_H */
