/* String hash: byte-string keys to pointers with chained buckets whose nodes
 * and bucket queues live in the table's own arena (1024-byte blocks). The
 * name table of HMM sets, macro tables, label pools and word lists. Keys are
 * compared by length and bytes; the table owns a key only when it copied it
 * (qsk_str_hash_add2). Duplicate keys are not detected: a later equal key
 * sits behind the earlier one. */
#ifndef QSK_STR_HASH_H
#define QSK_STR_HASH_H

#include "qsk/core/qsk_queue.h"
#include "qsk/core/qsk_source.h"

QSK_BEGIN_DECLS

typedef struct qsk_str_hash_node {
  qsk_queue_node q;
  const char *key;
  int key_len;
  void *value;
} qsk_str_hash_node;

typedef struct qsk_str_hash {
  qsk_heap *heap;
  qsk_queue **slots; /* nslot bucket queues, null until first used */
  int nslot;
} qsk_str_hash;

typedef struct qsk_str_hash_it {
  qsk_str_hash *hash;
  qsk_str_hash_node *cur;
  int next_slot;
} qsk_str_hash_it;

typedef int (*qsk_str_hash_walk_f)(void *user, qsk_str_hash_node *node);
typedef int (*qsk_str_hash_cmp_f)(void *user, void *value);

/* Empty table of nslot buckets (at least 1); null when out of memory. */
qsk_str_hash *qsk_str_hash_new(int nslot);
int qsk_str_hash_delete(qsk_str_hash *h);
/* Drops every node and bucket (the heap is reset); 0. */
int qsk_str_hash_reset(qsk_str_hash *h);
int qsk_str_hash_bytes(qsk_str_hash *h);
/* Fills the caller's node and pushes it at its bucket's tail. */
void qsk_str_hash_add_node(qsk_str_hash *h, const char *key, int len, void *value, qsk_str_hash_node *node);
/* As above with a node from the table's heap; the key must outlive the table. */
int qsk_str_hash_add(qsk_str_hash *h, const char *key, int len, void *value);
/* As above with the key copied into the table's heap. */
int qsk_str_hash_add2(qsk_str_hash *h, const char *key, int len, void *value);
qsk_queue *qsk_str_hash_find_queue(qsk_str_hash *h, const char *key, int len);
qsk_str_hash_node *qsk_str_hash_find_node(qsk_str_hash *h, const char *key, int len, int *slot);
qsk_str_hash_node *qsk_str_hash_find_node2(qsk_str_hash *h, const char *key, int len, int slot);
qsk_str_hash_node *qsk_str_hash_find_node_pre_key(qsk_str_hash *h, const char *prefix, int len);
void *qsk_str_hash_find(qsk_str_hash *h, const char *key, int len);
/* In the key's bucket, the first value accepted by cmp (0): stored in *out,
 * 0; -1 when none. */
int qsk_str_hash_findc(qsk_str_hash *h, const char *key, int len, qsk_str_hash_cmp_f cmp, void *user, void **out);
/* Unlinks and returns the first node of the key (its memory stays). */
qsk_str_hash_node *qsk_str_hash_remove(qsk_str_hash *h, const char *key, int len);
void *qsk_str_hash_malloc(qsk_str_hash *h, int size);
int qsk_str_hash_walk(qsk_str_hash *h, qsk_str_hash_walk_f fn, void *user);
int qsk_str_hash_elems(qsk_str_hash *h);
void qsk_str_hash_iterator(qsk_str_hash_it *it, qsk_str_hash *h);
qsk_str_hash_node *qsk_str_hash_it_next(qsk_str_hash_it *it);
void qsk_str_hash_it_move(qsk_str_hash_it *it);
/* Reads tokens in pairs: key (copied) and value (a heap qsk_string); 0. */
int qsk_str_hash_load(qsk_str_hash *h, qsk_source *src);
/* Table of 2 x lines + 1 buckets loaded from the file; null on failure. */
qsk_str_hash *qsk_str_hash_new_file(const char *path);
int qsk_str_hash_test_g(void);

QSK_END_DECLS

#endif /* QSK_STR_HASH_H */
