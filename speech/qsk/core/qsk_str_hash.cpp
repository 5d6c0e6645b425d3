// String hash with chained buckets in its own arena.
#include "qsk/core/qsk_str_hash.h"

#include <cstdlib>
#include <cstring>

#include "qsk/core/qsk_os.h"

namespace {
constexpr int kHashBlock = 1024;

// The bucket depends on nslot, so nslot must not change while nodes are stored. It is at least 1,
// and an empty key falls into slot 0.
inline int slot_of(const qsk_str_hash *h, const char *key, int len) {
  return static_cast<int>(hash_string_value_len_seed(key, len, static_cast<uint32_t>(h->nslot)));
}

// The cast works only while q is the first member of the node, because the chains link the q parts
// and not the nodes themselves.
inline qsk_str_hash_node *node_of(qsk_queue_node *q) { return reinterpret_cast<qsk_str_hash_node *>(q); }
}  // namespace

qsk_str_hash *qsk_str_hash_new(int nslot) {
  if (nslot < 1) nslot = 1;
  // The record is zeroed so that qsk_str_hash_delete can be called on a half-built hash: heap and
  // slots are then either valid or null.
  qsk_str_hash *h = static_cast<qsk_str_hash *>(std::calloc(1, sizeof(qsk_str_hash)));
  if (!h) return nullptr;
  h->heap = qsk_heap_new(kHashBlock);
  h->slots = static_cast<qsk_queue **>(std::calloc(static_cast<size_t>(nslot), sizeof(qsk_queue *)));
  h->nslot = nslot;
  if (!h->heap || !h->slots) {
    qsk_str_hash_delete(h);
    return nullptr;
  }
  return h;
}

// Nodes, chains and copied keys in the arena go with it in one step. Values and keys that the
// caller only passed by pointer are not released here.
int qsk_str_hash_delete(qsk_str_hash *h) {
  if (!h) return 0;
  if (h->heap) qsk_heap_delete(h->heap);
  std::free(h->slots);
  std::free(h);
  return 0;
}

int qsk_str_hash_reset(qsk_str_hash *h) {
  qsk_heap_reset(h->heap);
  // The chains lived in the arena that was just reset, so every slot pointer is stale and must be
  // cleared before the next lookup or add. The slot count stays as it was.
  std::memset(h->slots, 0, static_cast<size_t>(h->nslot) * sizeof(qsk_queue *));
  return 0;
}

int qsk_str_hash_bytes(qsk_str_hash *h) {
  return qsk_heap_bytes(h->heap) + h->nslot * static_cast<int>(sizeof(qsk_queue *)) +
         static_cast<int>(sizeof(qsk_str_hash));
}

// Links a node supplied by the caller, which together with the key bytes must stay valid as long
// as it is in the hash. There is no check for an equal key, so duplicates share a chain and a
// lookup returns the one it meets first.
void qsk_str_hash_add_node(qsk_str_hash *h, const char *key, int len, void *value, qsk_str_hash_node *node) {
  node->key = key;
  node->key_len = len;
  node->value = value;
  int s = slot_of(h, key, len);
  if (!h->slots[s]) {
    // A chain is created on the first key that falls into its slot, so a null slot means that it
    // has not been used since creation or reset.
    h->slots[s] = qsk_queue_new_h(h->heap);
    if (!h->slots[s]) return;
  }
  qsk_queue_push(h->slots[s], &node->q);
}

// The node comes from the arena but the key is kept by pointer. Use qsk_str_hash_add2 when the key
// buffer will be reused or freed.
int qsk_str_hash_add(qsk_str_hash *h, const char *key, int len, void *value) {
  qsk_str_hash_node *n = static_cast<qsk_str_hash_node *>(
      qsk_heap_malloc_a(h->heap, sizeof(qsk_str_hash_node), QSK_REC_ALIGN));
  if (!n) return -1;
  std::memset(n, 0, sizeof *n);
  qsk_str_hash_add_node(h, key, len, value, n);
  return 0;
}

int qsk_str_hash_add2(qsk_str_hash *h, const char *key, int len, void *value) {
  const char *copy = static_cast<const char *>(qsk_heap_dup_data(h->heap, key, len));
  // A null copy counts as a failure only when there were bytes to copy, so an empty key can still
  // be added.
  if (!copy && len > 0) return -1;
  return qsk_str_hash_add(h, copy, len, value);
}

qsk_queue *qsk_str_hash_find_queue(qsk_str_hash *h, const char *key, int len) {
  return h->slots[slot_of(h, key, len)];
}

qsk_str_hash_node *qsk_str_hash_find_node(qsk_str_hash *h, const char *key, int len, int *slot) {
  int s = slot_of(h, key, len);
  // The slot is written before the search, so the caller has it even when the key is not found and
  // can pass it on to qsk_str_hash_find_node2.
  if (slot) *slot = s;
  qsk_queue *q = h->slots[s];
  if (!q) return nullptr;
  for (qsk_queue_node *e = q->head; e; e = e->next) {
    qsk_str_hash_node *n = node_of(e);
    if (n->key_len == len && (len <= 0 || std::memcmp(n->key, key, static_cast<size_t>(len)) == 0)) return n;
  }
  return nullptr;
}

// Skips the hashing by taking the slot from the caller. The slot must have been computed for the
// same key and the same nslot, otherwise a stored key is missed.
qsk_str_hash_node *qsk_str_hash_find_node2(qsk_str_hash *h, const char *key, int len, int slot) {
  if (slot < 0 || slot >= h->nslot || !h->slots[slot]) return nullptr;
  for (qsk_queue_node *e = h->slots[slot]->head; e; e = e->next) {
    qsk_str_hash_node *n = node_of(e);
    if (n->key_len == len && (len <= 0 || std::strncmp(n->key, key, static_cast<size_t>(len)) == 0)) return n;
  }
  return nullptr;
}

qsk_str_hash_node *qsk_str_hash_find_node_pre_key(qsk_str_hash *h, const char *prefix, int len) {
  qsk_queue *q = qsk_str_hash_find_queue(h, prefix, len);
  if (!q) return nullptr;
  for (qsk_queue_node *e = q->head; e; e = e->next) {
    qsk_str_hash_node *n = node_of(e);
    if (n->key_len >= len && (len <= 0 || std::strncmp(n->key, prefix, static_cast<size_t>(len)) == 0)) return n;
  }
  return nullptr;
}

// Null is returned both for a missing key and for a key stored with a null value;
// qsk_str_hash_find_node tells the two apart.
void *qsk_str_hash_find(qsk_str_hash *h, const char *key, int len) {
  qsk_str_hash_node *n = qsk_str_hash_find_node(h, key, len, nullptr);
  return n ? n->value : nullptr;
}

// The key only selects the chain; the match is decided by cmp on the stored values, where 0 means
// found. On a miss the result is -1 and out is left untouched.
int qsk_str_hash_findc(qsk_str_hash *h, const char *key, int len, qsk_str_hash_cmp_f cmp, void *user, void **out) {
  qsk_queue *q = qsk_str_hash_find_queue(h, key, len);
  if (!q) return -1;
  for (qsk_queue_node *e = q->head; e; e = e->next) {
    qsk_str_hash_node *n = node_of(e);
    if (cmp(user, n->value) == 0) {
      if (out) *out = n->value;
      return 0;
    }
  }
  return -1;
}

// Unlinks the node without releasing it. A node from the arena keeps its memory until the hash is
// reset or deleted, so repeated adding and removing makes the arena grow.
qsk_str_hash_node *qsk_str_hash_remove(qsk_str_hash *h, const char *key, int len) {
  int s;
  qsk_str_hash_node *n = qsk_str_hash_find_node(h, key, len, &s);
  if (n) qsk_queue_remove(h->slots[s], &n->q);
  return n;
}

void *qsk_str_hash_malloc(qsk_str_hash *h, int size) {
  return size < 0 ? nullptr : qsk_heap_malloc(h->heap, static_cast<unsigned>(size));
}

int qsk_str_hash_walk(qsk_str_hash *h, qsk_str_hash_walk_f fn, void *user) {
  for (int s = 0; s < h->nslot; ++s) {
    if (!h->slots[s]) continue;
    for (qsk_queue_node *e = h->slots[s]->head, *next; e; e = next) {
      // The successor is read before the callback, so fn may remove the node it is given. A
      // nonzero result from fn ends the walk and is passed to the caller.
      next = e->next;
      int r = fn(user, node_of(e));
      if (r != 0) return r;
    }
  }
  return 0;
}

int qsk_str_hash_elems(qsk_str_hash *h) {
  int n = 0;
  for (int s = 0; s < h->nslot; ++s)
    if (h->slots[s]) n += h->slots[s]->length;
  return n;
}

void qsk_str_hash_it_move(qsk_str_hash_it *it) {
  it->cur = nullptr;
  qsk_str_hash *h = it->hash;
  while (it->next_slot < h->nslot) {
    qsk_queue *q = h->slots[it->next_slot++];
    // A chain stays in its slot after its last node is removed, so the length has to be checked as
    // well as the pointer.
    if (q && q->length > 0) {
      it->cur = node_of(q->head);
      return;
    }
  }
}

void qsk_str_hash_iterator(qsk_str_hash_it *it, qsk_str_hash *h) {
  it->hash = h;
  it->next_slot = 0;
  qsk_str_hash_it_move(it);
}

// cur already holds the node to be returned next. It moves on before the return, so the caller may
// remove the node just received but not the one that follows it.
qsk_str_hash_node *qsk_str_hash_it_next(qsk_str_hash_it *it) {
  qsk_str_hash_node *n = it->cur;
  if (!n) return nullptr;
  if (n->q.next) it->cur = node_of(n->q.next);
  else qsk_str_hash_it_move(it);
  return n;
}

// Reads pairs of tokens, key then value, until the input ends; a last key without a value is
// dropped. Values are stored as qsk_string records in the arena, so qsk_str_hash_find returns a
// qsk_string pointer for them and not plain text.
int qsk_str_hash_load(qsk_str_hash *h, qsk_source *src) {
  qsk_strbuf *buf = qsk_strbuf_new(256, 1.0f);
  if (!buf) return -1;
  for (;;) {
    if (qsk_source_read_string(src, buf) != 0) break;
    // The key must be copied now, since the next read empties and refills the same buffer.
    const char *key = static_cast<const char *>(qsk_heap_dup_data(h->heap, buf->data, buf->used));
    int klen = buf->used;
    if (qsk_source_read_string(src, buf) != 0) break;
    qsk_string *value = qsk_heap_dup_string2(h->heap, buf->data, buf->used);
    qsk_str_hash_add(h, key, klen, value);
  }
  qsk_strbuf_delete(buf);
  return 0;
}

static int load_hash(void *target, qsk_source *src) {
  return qsk_str_hash_load(static_cast<qsk_str_hash *>(target), src);
}

qsk_str_hash *qsk_str_hash_new_file(const char *path) {
  int lines = qsk_file_lines(path);
  // Keeps 2 * lines + 1 within an int: the largest accepted count, 1073741823, gives exactly
  // INT32_MAX.
  if (lines > (INT32_MAX - 1) / 2) return nullptr;
  // Two slots per line keep the chains short when each line holds one pair; 100 lines give 201
  // slots. A negative line count ends up as a single slot through the minimum in qsk_str_hash_new.
  qsk_str_hash *h = qsk_str_hash_new(2 * lines + 1);
  if (!h) return nullptr;
  if (qsk_source_load_file(h, load_hash, path) != 0) {
    qsk_str_hash_delete(h);
    return nullptr;
  }
  return h;
}

static int print_node(void *user, qsk_str_hash_node *n) {
  int slot = slot_of(static_cast<qsk_str_hash *>(user), n->key, n->key_len);
  // The value is printed as zero-terminated text, so this callback fits hashes that store plain
  // strings, as the test below does, and not those filled by qsk_str_hash_load.
  QSK_LOG("index=%d: [%.*s]=[%s]\n", slot, n->key_len, n->key, static_cast<const char *>(n->value));
  return 0;
}

int qsk_str_hash_test_g(void) {
  qsk_str_hash *h = qsk_str_hash_new(13);
  if (!h) return -1;
  static const char *const keys[] = {"first", "second", "third"};
  for (const char *k : keys) qsk_str_hash_add(h, k, static_cast<int>(std::strlen(k)), const_cast<char *>(k));
  // The hash is passed as the user pointer too, because print_node needs it to compute the slot
  // again.
  qsk_str_hash_walk(h, print_node, h);
  qsk_str_hash_delete(h);
  return 0;
}
