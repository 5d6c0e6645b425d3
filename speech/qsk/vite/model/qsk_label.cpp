// Label pool: names interned once and shared by the HMM sets (and the
// detectors) made from one configuration. Each entry is its own table node.
#include <cstdlib>
#include <cstring>

#include "qsk/vite/model/qsk_hmmset.h"

// Interns names so that equal names share one entry. The heap holds the entries and their text,
// and the hash finds them through the node embedded in each entry, so both live and are emptied
// together. Entry and string pointers handed out stay valid until the pool is reset, cleaned or
// deleted.
qsk_label *qsk_label_new(int nslot) {
  auto *l = static_cast<qsk_label *>(std::calloc(1, sizeof(qsk_label)));
  if (!l) return nullptr;
  if (qsk_label_init(l, nslot)) {
    std::free(l);
    return nullptr;
  }
  return l;
}

int qsk_label_init(qsk_label *l, int nslot) {
  l->hash = qsk_str_hash_new(nslot);
  l->heap = qsk_heap_new(4096);
  if (l->hash && l->heap) return 0;
  // Either allocation may have failed; clean releases whichever one exists.
  qsk_label_clean(l);
  return -1;
}

int qsk_label_clean(qsk_label *l) {
  if (l->hash) qsk_str_hash_delete(l->hash);
  if (l->heap) qsk_heap_delete(l->heap);
  l->hash = nullptr;
  l->heap = nullptr;
  return 0;
}

int qsk_label_delete(qsk_label *l) {
  if (!l) return 0;
  qsk_label_clean(l);
  std::free(l);
  return 0;
}

void qsk_label_reset(qsk_label *l) {
  // The hash is emptied before the heap because its nodes lie in heap memory.
  qsk_str_hash_reset(l->hash);
  qsk_heap_reset(l->heap);
}

int qsk_label_bytes(qsk_label *l) { return qsk_str_hash_bytes(l->hash) + qsk_heap_bytes(l->heap) + 8; }

qsk_label_entry *qsk_label_find_value(qsk_label *l, const char *name, int len, int insert, int value) {
  if (len < 0) return nullptr;
  // An existing entry keeps its value; the value argument applies only to a new one.
  if (qsk_str_hash_node *n = qsk_str_hash_find_node(l->hash, name, len, nullptr))
    return static_cast<qsk_label_entry *>(n->value);
  if (!insert) return nullptr;
  auto *e = static_cast<qsk_label_entry *>(qsk_heap_malloc_a(l->heap, sizeof(qsk_label_entry), alignof(qsk_label_entry)));
  if (!e) return nullptr;
  std::memset(e, 0, sizeof *e);
  e->name.len = len;
  e->name.data = static_cast<char *>(qsk_heap_malloc(l->heap, static_cast<unsigned>(len) + 1));
  if (!e->name.data) return nullptr;
  if (len) std::memcpy(e->name.data, name, static_cast<size_t>(len));
  e->name.data[len] = 0;
  e->value = value;
  // The key is the pool's own copy, so the caller's name may go away after the call.
  qsk_str_hash_add_node(l->hash, e->name.data, len, e, &e->node);
  return e;
}

qsk_label_entry *qsk_label_find(qsk_label *l, const char *name, int len, int insert) {
  return qsk_label_find_value(l, name, len, insert, 0);
}

qsk_string *qsk_label_find2(qsk_label *l, const char *name, int len, int insert) {
  qsk_label_entry *e = qsk_label_find(l, name, len, insert);
  return e ? &e->name : nullptr;
}
