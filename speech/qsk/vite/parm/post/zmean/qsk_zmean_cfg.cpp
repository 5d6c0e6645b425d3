// Settings of online mean normalisation.
#include "qsk/vite/parm/post/zmean/qsk_zmean_cfg.h"

#include <cstdlib>
#include <cstring>

#include "qsk/vite/parm/qsk_cfg_read.h"

// Fills, reads and checks the settings of the running mean, and loads an optional starting mean.
// The steps run in the order init, update_local, update, since update loads the file that
// update_local named. The loaded vector belongs to the structure and clean frees it, while cmn_fn
// only points at text owned by the configuration tree.
int qsk_zmean_cfg_init(qsk_zmean_cfg *c) {
  std::memset(c, 0, sizeof *c);
  c->start_min_frame = 12;
  c->post_update_frame = 18;
  c->left_seek_frame = -1;
  c->min_flush_frame = -1;
  c->smooth = 1;
  return 0;
}

int qsk_zmean_cfg_clean(qsk_zmean_cfg *c) {
  std::free(c->cmn);
  c->cmn = nullptr;
  return 0;
}

int qsk_zmean_cfg_update_local(qsk_zmean_cfg *c, qsk_local_cfg *lc) {
  int f = 0;
  if (const char *t = qsk_cfg_read_text(lc, "cmn_fn", 1, nullptr)) c->cmn_fn = t;
  qsk_cfg_read_int(lc, "start_min_frame", 1, &c->start_min_frame);
  qsk_cfg_read_int(lc, "post_update_frame", 1, &c->post_update_frame);
  qsk_cfg_read_int(lc, "left_seek_frame", 1, &c->left_seek_frame);
  qsk_cfg_read_int(lc, "min_flush_frame", 1, &c->min_flush_frame);
  qsk_cfg_read_int(lc, "win_size", 1, &c->win_size);
  if (qsk_cfg_read_flag(lc, "smooth", 1, &f)) c->smooth = f ? 1u : 0u;
  if (qsk_cfg_read_flag(lc, "save_cmn", 1, &f)) c->save_cmn = f ? 1u : 0u;
  // The hold rings are sized from these counts.
  const int kMax = 100000;
  // Only win_size is refused when negative; for the other counts zero or less switches the step
  // off. The values are already stored at this point, so after -1 the structure still holds them.
  if (c->win_size < 0 || c->win_size > kMax || c->start_min_frame > kMax || c->post_update_frame > kMax ||
      c->left_seek_frame > kMax || c->min_flush_frame > kMax) {
    QSK_LOG("zmean counts out of range\n");
    return -1;
  }
  return 0;
}

int qsk_zmean_cfg_load_cmn(void *target, qsk_source *src) {
  return qsk_read_tagged_vector(src, "<MEAN>", 0, static_cast<qsk_vector *>(target));
}

int qsk_zmean_cfg_update(qsk_zmean_cfg *c, qsk_source_loader *loader) {
  if (!c->cmn_fn) return 0;
  if (loader) return qsk_source_loader_load(loader, &c->cmn, qsk_zmean_cfg_load_cmn, c->cmn_fn);
  return qsk_source_load_file(&c->cmn, qsk_zmean_cfg_load_cmn, c->cmn_fn);
}
