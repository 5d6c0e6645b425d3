/* Detector configurations kept in a first-form resource pack: the item's
 * text parsed with the variable "pwd" set to ".", and a loader that opens
 * the pack's other items for the files the configuration names. */
#ifndef QSK_VAD_PACK_H
#define QSK_VAD_PACK_H

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/core/rbin/qsk_rbin.h"

QSK_BEGIN_DECLS

/* 0 with *rb (the pack) and *file (the parsed item) for the caller to
 * delete; -1 (nothing kept) when a name is null, the pack cannot be read,
 * has no such item or its text does not parse. */
int qsk_vad_pack_open(const char *pack_path, const char *item_name, qsk_rbin **rb, qsk_cfg_file **file);

QSK_END_DECLS

#ifdef __cplusplus
#include <cstdlib>

/* A configuration record (malloc'd) from a pack item: initialised, read from
 * the item's main section, completed through the pack's loader, and keeping
 * the pack and the parsed text in its rbin and cfg_file members. Null on any
 * failure, with everything made so far released. */
template <typename Cfg>
Cfg *qsk_vad_pack_new_cfg(const char *pack_path, const char *item_name, int (*init)(Cfg *),
                          int (*update_local)(Cfg *, qsk_local_cfg *), int (*update2)(Cfg *, qsk_source_loader *),
                          int (*clean)(Cfg *)) {
  qsk_rbin *rb;
  qsk_cfg_file *file;
  if (qsk_vad_pack_open(pack_path, item_name, &rb, &file) != 0) return nullptr;
  auto *c = static_cast<Cfg *>(std::calloc(1, sizeof(Cfg)));
  int rc = c ? init(c) : -1;
  if (rc == 0) rc = update_local(c, file->main);
  if (rc == 0) {
    qsk_source_loader loader{rb, qsk_rbin_load_file};
    rc = update2(c, &loader);
  }
  if (rc != 0) {
    if (c) clean(c);
    std::free(c);
    qsk_cfg_file_delete(file);
    qsk_rbin_delete(rb);
    return nullptr;
  }
  c->rbin = rb;
  c->cfg_file = file;
  return c;
}
#endif

#endif /* QSK_VAD_PACK_H */
