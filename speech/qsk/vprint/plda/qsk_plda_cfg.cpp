/* Configuration of the voiceprint scorer: keys, model loading and clean-up
 * (readers in qsk_plda_load.cpp). */
#include "qsk/vprint/plda/qsk_plda_cfg.h"

#include <cstdlib>
#include <cstring>

#include "qsk/vite/parm/qsk_cfg_read.h"
#include "qsk/vprint/qsk_vprint_text.h"

// The zeroed pointers let the loaders and the clean-up free them without a check. ML has the value
// 1, so it must be set by hand: a bare memset would select MI.
int qsk_plda_cfg_init(qsk_plda_cfg *c) {
  std::memset(c, 0, sizeof *c);
  c->score_type = QSK_PLDA_ML;
  return 0;
}

int qsk_plda_cfg_update_local(qsk_plda_cfg *c, qsk_local_cfg *lc) {
  int len;
  // An unknown method name leaves ML in force, while score_type_name still keeps the text that was
  // given.
  c->score_type = QSK_PLDA_ML;
  if (const char *t = qsk_cfg_read_text(lc, "plda_score_type", 0, &len)) {
    c->score_type_name = t;
    if (std::strcmp(t, "MI") == 0) c->score_type = QSK_PLDA_MI;
    else if (std::strcmp(t, "YC") == 0) c->score_type = QSK_PLDA_YC;
    else if (std::strcmp(t, "YO") == 0) c->score_type = QSK_PLDA_YO;
    else if (std::strcmp(t, "ML") != 0) QSK_LOG("plda socre type error,unsupport type :%s\n", t);
  }
  qsk_cfg_read_float(lc, "thresh", 0, &c->thresh);
  qsk_cfg_read_float(lc, "identity_thresh", 0, &c->identity_thresh);
  // Only the pointers are kept, so the configuration text must outlive this structure.
  if (const char *t = qsk_cfg_read_text(lc, "plda_fn", 0, &len)) c->plda_fn = t;
  if (const char *t = qsk_cfg_read_text(lc, "energy_fn", 0, &len)) c->energy_fn = t;
  // The flag goes through an int because the address of a bit-field cannot be taken.
  int flag;
  if (qsk_cfg_read_flag(lc, "use_online_train", 0, &flag)) c->use_online_train = flag;
  return 0;
}

int qsk_plda_cfg_update2(qsk_plda_cfg *c, qsk_source_loader *loader) {
  int rc = qsk_vp::LoadItem(loader, c, qsk_plda_load_resource, c->plda_fn);
  if (rc != 0) {
    QSK_LOG("load plda res failed.\n");
    return rc;
  }
  // The energy classes are optional: without a name this step is skipped and the result is 0.
  if (c->energy_fn && (rc = qsk_vp::LoadItem(loader, c, qsk_plda_load_energy_resource, c->energy_fn)) != 0) {
    QSK_LOG("load plda energy res failed.\n");
    return rc;
  }
  return 0;
}

// File names are not freed, since they belong to the configuration text. Nulling the pointers
// makes a second clean harmless.
int qsk_plda_cfg_clean(qsk_plda_cfg *c) {
  std::free(c->mu);
  std::free(c->sigma);
  std::free(c->v);
  std::free(c->energy_classes);
  c->mu = c->sigma = c->v = nullptr;
  c->energy_classes = nullptr;
  c->energy_class_count = 0;
  return 0;
}
