/*
 * Opens a resource pack, finds one item and parses its text as a configuration, handing over both
 * objects only when every step succeeded.
 */
#include "qsk/vad/qsk_vad_pack.h"

#include <cstring>

int qsk_vad_pack_open(const char *pack_path, const char *item_name, qsk_rbin **rb, qsk_cfg_file **file) {
  *rb = nullptr;
  *file = nullptr;
  if (!item_name || !pack_path) return -1;
  qsk_rbin *r = qsk_rbin_new();
  if (!r) return -1;
  qsk_ritem *item = nullptr;
  if (qsk_rbin_read(r, pack_path) == 0) item = qsk_rbin_find(r, item_name, static_cast<int>(std::strlen(item_name)));
  qsk_cfg_file *f = item ? qsk_cfg_file_new() : nullptr;
  // A missing item or failed allocation becomes -1 here, so one cleanup branch serves these and
  // parse errors.
  int rc = f ? qsk_cfg_file_add_var(f, "pwd", 3, ".", 1) : -1;
  if (rc == 0) rc = qsk_cfg_file_feed(f, item->data ? item->data : "", item->len);
  if (rc != 0) {
    if (f) qsk_cfg_file_delete(f);
    qsk_rbin_delete(r);
    return -1;
  }
  *rb = r;
  *file = f;
  return 0;
}
