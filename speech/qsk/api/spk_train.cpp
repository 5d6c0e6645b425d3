/* Voiceprint enrolment, plain interface (see spk_train.h). */
#include "qsk/api/spk_train.h"

#include "qsk/api/spk_make.h"
#include "qsk/vprint/train/qsk_vprint_train.h"

namespace {
// Each call fetches the vprint_train object from the handle through Trainer and forwards to it.
// The shared templates in spk_make.h build and free the handle, and decide whether it owns its
// configuration.
vprint_train *Trainer(spk_handle *h) { return spk::Of<vprint_train>(h); }
}  // namespace

spk_handle *spk_train_new(const char *path, int is_pack) { return spk::New<vprint_train>(path, is_pack); }

spk_handle *spk_train_new2(struct qsk_wakeup *engine) { return spk::New2<vprint_train>(engine, 1); }

void spk_train_delete(spk_handle *h) { spk::Delete<vprint_train>(h); }

void spk_train_reset(spk_handle *h) {
  if (Trainer(h)) Trainer(h)->reset();
}

int spk_train_register(spk_handle *h, const char *name, int count) {
  return Trainer(h) ? Trainer(h)->start_register(name, count) : -1;
}

int spk_train_feed(spk_handle *h, const char *data, int bytes) {
  return Trainer(h) ? Trainer(h)->feed(const_cast<char *>(data), bytes, false) : -1;
}

// Ends the utterance through the same feed method, with no data and the last argument true.
int spk_train_feed_end(spk_handle *h) { return Trainer(h) ? Trainer(h)->feed(nullptr, 0, true) : -1; }

int spk_train_end_register(spk_handle *h) { return Trainer(h) ? Trainer(h)->end_register() : -1; }

// Saving works on the configuration, not on the trainer object, which is tested just for null;
// with spk_train_new2 that is the wake-up engine's own voiceprint section.
int spk_train_save_register_resource(spk_handle *h) {
  return Trainer(h) ? vprint_train::save_register_resource(h->cfg) : 0;
}

int spk_train_unregister(spk_handle *h, const char *name) { return Trainer(h) ? Trainer(h)->unregister(name) : -1; }

int spk_train_change_speaker(spk_handle *h, const char *name, int count) {
  return Trainer(h) ? Trainer(h)->change_speaker(name, count) : -1;
}
