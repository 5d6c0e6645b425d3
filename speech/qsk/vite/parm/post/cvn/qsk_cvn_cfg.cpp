// Settings of variance normalisation.
#include "qsk/vite/parm/post/cvn/qsk_cvn_cfg.h"

#include <cstdlib>
#include <cstring>

#include "qsk/vite/parm/qsk_cfg_read.h"

// Holds the variance normalisation settings, from defaults through configuration keys to the
// loaded target variances. Initialise first, then read the keys, then call the update, which needs
// cvn_fn and fills varscale through the loader or from a plain file. Cleaning frees only that
// vector and nulls the pointer, so it may be repeated.
int qsk_cvn_cfg_init(qsk_cvn_cfg *c) {
  std::memset(c, 0, sizeof *c);
  c->smooth = 1;
  return 0;
}

int qsk_cvn_cfg_clean(qsk_cvn_cfg *c) {
  std::free(c->varscale);
  c->varscale = nullptr;
  return 0;
}

int qsk_cvn_cfg_update_local(qsk_cvn_cfg *c, qsk_local_cfg *lc) {
  int f = 0;
  if (const char *t = qsk_cfg_read_text(lc, "cvn_fn", 1, nullptr)) c->cvn_fn = t;
  qsk_cfg_read_int(lc, "start_min_frame", 1, &c->start_min_frame);
  qsk_cfg_read_int(lc, "post_update_frame", 1, &c->post_update_frame);
  // A bit-field has no address, so the flag is read into f and copied only when the read succeeds.
  if (qsk_cfg_read_flag(lc, "online", 1, &f)) c->online = f ? 1u : 0u;
  if (qsk_cfg_read_flag(lc, "smooth", 1, &f)) c->smooth = f ? 1u : 0u;
  if (c->start_min_frame > 100000 || c->post_update_frame > 100000) {
    QSK_LOG("cvn counts out of range\n");
    return -1;
  }
  return 0;
}

int qsk_cvn_cfg_load_cvn(void *target, qsk_source *src) {
  return qsk_read_tagged_vector(src, "<VARSCALE>", 1, static_cast<qsk_vector *>(target));
}

int qsk_cvn_cfg_update(qsk_cvn_cfg *c, qsk_source_loader *loader) {
  if (!c->cvn_fn) return -1;
  if (loader) return qsk_source_loader_load(loader, &c->varscale, qsk_cvn_cfg_load_cvn, c->cvn_fn);
  return qsk_source_load_file(&c->varscale, qsk_cvn_cfg_load_cvn, c->cvn_fn);
}
