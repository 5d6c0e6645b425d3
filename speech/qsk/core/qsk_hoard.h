/* Object pools of the speech modules. qsk_hoard keeps a bounded list of free
 * objects of one kind and a list of the objects handed out, making and
 * destroying objects through the owner's functions; each object carries a
 * two-pointer link at a fixed offset. qsk_bit_heap hands out fixed-size
 * elements from blocks that track use in a bitmap and gives a block back to
 * the system as soon as all its elements are free. */
#ifndef QSK_HOARD_H
#define QSK_HOARD_H

#include "qsk/core/qsk_queue.h"

QSK_BEGIN_DECLS

typedef void *(*qsk_hoard_new_f)(void *user);
typedef void (*qsk_hoard_delete_f)(void *obj);
typedef void (*qsk_hoard_delete2_f)(void *user, void *obj);
typedef int (*qsk_hoard_size_f)(void *obj);

/* Link inside each object: prev toward the list head, next away from it. */
typedef qsk_queue_node qsk_hoard_link;

typedef struct qsk_hoard {
  qsk_hoard_link *free_head;
  qsk_hoard_link *use_head;
  qsk_hoard_new_f newer;
  qsk_hoard_delete_f deleter;
  qsk_hoard_delete2_f deleter2;
  void *user;
  int offset;      /* byte offset of the link inside each object */
  int max_free;
  int cur_free;
  int use_length;  /* objects handed out and not returned */
} qsk_hoard;

int qsk_hoard_init(qsk_hoard *h, int offset, int max_free, qsk_hoard_new_f newer, qsk_hoard_delete_f deleter,
                   void *user);
int qsk_hoard_init2(qsk_hoard *h, int offset, int max_free, qsk_hoard_new_f newer, qsk_hoard_delete2_f deleter,
                    void *user);
/* A free object (most recently returned first) or a new one; null when there
 * is no newer or it fails. */
void *qsk_hoard_pop(qsk_hoard *h);
/* Returns an object handed out by this pool: kept while the free list holds
 * fewer than max_free, else destroyed. */
void qsk_hoard_push(qsk_hoard *h, void *obj);
/* Returns every object in use, then packs. */
void qsk_hoard_reuse(qsk_hoard *h);
void qsk_hoard_pack(qsk_hoard *h);
/* Destroys every object of both lists (null allowed); the pool is then
 * empty (cur_free and use_length 0); 0. */
int qsk_hoard_clean(qsk_hoard *h);
/* Forgets both lists without destroying anything. */
qsk_hoard *qsk_hoard_reset(qsk_hoard *h);
int qsk_hoard_bytes(qsk_hoard *h, qsk_hoard_size_f size);
int qsk_hoard_queue_bytes(qsk_hoard *h, qsk_hoard_link *list, qsk_hoard_size_f size);
void qsk_hoard_queue_clean(qsk_hoard *h, qsk_hoard_link *list);
int qsk_hoard_test_g(void);

typedef struct qsk_bit_heap_block {
  unsigned count;
  unsigned free_count;
  unsigned lowest_free; /* == count when full */
  qsk_u8 *bitmap;       /* bit set = in use */
  qsk_u8 *elems;
  struct qsk_bit_heap_block *next;
} qsk_bit_heap_block;

typedef struct qsk_bit_heap {
  qsk_bit_heap_block *first;
  unsigned elem_size;
  unsigned next_count;
  unsigned min_count;
  unsigned max_count;
  unsigned total;
  unsigned used;
  float rate;
} qsk_bit_heap;

qsk_bit_heap *qsk_bit_heap_new(unsigned elem_size, unsigned init_count, unsigned max_count, float rate);
qsk_bit_heap *qsk_bit_heap_new2(unsigned elem_size);
void qsk_bit_heap_init(qsk_bit_heap *h, unsigned elem_size, unsigned init_count, unsigned max_count, float rate);
/* An element, or null after "get null pointer." when none can be had. */
void *qsk_bit_heap_malloc(qsk_bit_heap *h);
void *qsk_bit_heap_zmalloc(qsk_bit_heap *h);
/* 0, or -1 (nothing changed) for memory no block holds, a pointer inside an
 * element, or an element that is already free. */
int qsk_bit_heap_free(qsk_bit_heap *h, void *p);
int qsk_bit_heap_clean(qsk_bit_heap *h);
int qsk_bit_heap_reset(qsk_bit_heap *h);
int qsk_bit_heap_delete(qsk_bit_heap *h);
int qsk_bit_heap_bytes(qsk_bit_heap *h);
int qsk_bit_heap_add_block(qsk_bit_heap *h);
int qsk_bit_heap_is_valid(qsk_bit_heap *h);
void qsk_bit_heap_print(qsk_bit_heap *h);
int qsk_bit_heap_test_g(void);

QSK_END_DECLS

#endif /* QSK_HOARD_H */
