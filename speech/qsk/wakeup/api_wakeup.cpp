// The wake-word engine's flat interface: thin guards around the engine core
// and its configuration.
#include "qsk/wakeup/api_wakeup.h"

#include <new>

#include "qsk/api/spk_train.h"
#include "qsk/core/qsk_base.h"
#include "qsk/wakeup/qsk_wakeup_dnn.h"

wakeup *wakeup_new(const char *res_path, const char *json_params) {
  // Both members start as null and the allocation does not throw, so running out of memory is
  // reported as NULL like the other failures.
  wakeup *w = new (std::nothrow) wakeup{nullptr, nullptr};
  if (!w) {
    QSK_LOG("out of memory.\n");
    return nullptr;
  }
  w->cfg = qsk_wakeup_cfg_new_bin(res_path, json_params);
  if (!w->cfg) {
    QSK_LOG("loading config failed. %s\n", res_path ? res_path : "");
    delete w;
    return nullptr;
  }
  w->engine = qsk_wakeup_new(w->cfg);
  if (!w->engine) {
    QSK_LOG("invalid config file. %s\n", res_path);
    // Undoes the earlier steps by hand: the configuration was loaded before the engine was tried,
    // so it must be released along with the handle.
    qsk_wakeup_cfg_delete_bin(w->cfg);
    delete w;
    return nullptr;
  }
  return w;
}

void wakeup_delete(wakeup *w) {
  if (!w) return;
  // The engine was built from the configuration and goes first, so it never outlives what it
  // refers to.
  qsk_wakeup_delete(w->engine);
  qsk_wakeup_cfg_delete_bin(w->cfg);
  delete w;
}

void wakeup_reset(wakeup *w) {
  if (w && w->engine) qsk_wakeup_reset(w->engine);
}

int wakeup_start(wakeup *w, const char *env, int len) {
  if (!w || !w->engine) return -1;
  return qsk_wakeup_start(w->engine, env, len);
}

int wakeup_feed(wakeup *w, const char *pcm, int bytes) {
  if (!w || !w->engine) return -1;
  // The last argument says that more input may follow; the flush is left to wakeup_end.
  return qsk_wakeup_feed(w->engine, pcm, bytes, 0);
}

int wakeup_end(wakeup *w) {
  if (!w || !w->engine) return -1;
  return qsk_wakeup_end(w->engine) == 0 ? 0 : -1;
}

int wakeup_register_handler(wakeup *w, void *user, wakeup_handler fn) {
  if (w) qsk_wakeup_register_handler(w->engine, user, fn);
  return 0;
}

int wakeup_register_vprint_handler(wakeup *w, void *user, wakeup_vprint_handler fn) {
  if (w) qsk_wakeup_register_vprint_handler(w->engine, user, fn);
  return 0;
}

const char *wakeup_words(wakeup *w) {
  // The kind test is what makes the downcast below valid; any other back end yields NULL.
  if (!w || !w->engine || !w->engine->backend || w->engine->backend->kind != QSK_WAKEUP_BACKEND_DNN) return nullptr;
  return qsk_wakeup_dnn_words(static_cast<qsk_wakeup_dnn *>(w->engine->backend));
}

int wakeup_test_start(wakeup *w, char *env, int len) {
  if (!w || !w->engine) return -1;
  // The mode is stored in the configuration before the turn starts and stays for later turns,
  // since wakeup_start does not change it.
  w->cfg->vprint.doing_type = QSK_VPRINT_VERIFY;
  return wakeup_start(w, env, len);
}

int wakeup_vprint_train_start(wakeup *w, const char *env, int len) {
  if (!w || !w->engine) return -1;
  w->cfg->vprint.doing_type = QSK_VPRINT_ENROL;
  return wakeup_start(w, env, len);
}

int wakeup_vprint_train_end(wakeup *w) {
  if (!w || !w->engine) return -1;
  const int rc = spk_train_end_register(w->engine->vprint_train);
  // The file is rewritten only after the enrolment closed successfully; otherwise the closing
  // error is passed on and nothing is saved.
  return rc != 0 ? rc : spk_train_save_register_resource(w->engine->vprint_train);
}

int wakeup_vprint_enroll(const char *speaker, int n, wakeup *w) {
  if (!w || !w->engine) return -1;
  return spk_train_change_speaker(w->engine->vprint_train, speaker, n);
}

int wakeup_vprint_delete(wakeup *w, const char *speaker) {
  if (!w || !w->engine) return 0;
  return spk_train_unregister(w->engine->vprint_train, speaker);
}
