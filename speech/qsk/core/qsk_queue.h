/* Intrusive doubly-linked queue: elements are chained through a
 * qsk_queue_node embedded at an offset of the owner's choosing, so queuing
 * never allocates. The element's owner allocates and frees it; the queue
 * never does. A zeroed queue is empty. */
#ifndef QSK_QUEUE_H
#define QSK_QUEUE_H

#include "qsk/core/qsk_heap.h"

QSK_BEGIN_DECLS

typedef struct qsk_queue_node {
  struct qsk_queue_node *next; /* toward the tail */
  struct qsk_queue_node *prev; /* toward the head */
} qsk_queue_node;

typedef void (*qsk_queue_listener_f)(void *user, qsk_queue_node *node);

typedef struct qsk_queue {
  qsk_queue_node *head; /* taken by qsk_queue_pop */
  qsk_queue_node *tail; /* where qsk_queue_push appends */
  qsk_queue_listener_f listener;
  void *listener_ud;
  int length;
} qsk_queue;

/* Element that holds node at byte offset off. */
#define qsk_queue_data(node, off) ((void *)((char *)(node) - (off)))

typedef int (*qsk_queue_elem_f)(void *user, void *elem);
typedef void (*qsk_queue_print_f)(void *elem);
/* Ordering of qsk_queue_insert: > 0 puts the new node before the existing. */
typedef int (*qsk_queue_cmp_f)(qsk_queue_node *new_node, qsk_queue_node *existing);

qsk_queue *qsk_queue_new(void);
qsk_queue *qsk_queue_new_h(qsk_heap *heap);
int qsk_queue_delete(qsk_queue *q);
int qsk_queue_init2(qsk_queue *q);
void qsk_queue_set_push_listener(qsk_queue *q, qsk_queue_listener_f fn, void *user);

/* Appends at the tail, then calls the listener; 0. */
int qsk_queue_push(qsk_queue *q, qsk_queue_node *n);
int qsk_queue_push_front(qsk_queue *q, qsk_queue_node *n);
/* Moves every node of src behind dst's tail; src's record is left as it was
 * (re-initialise it before reuse). The listener gets the first moved node. */
void qsk_queue_link(qsk_queue *dst, qsk_queue *src);
void qsk_queue_insert_to(qsk_queue *q, qsk_queue_node *at, qsk_queue_node *n);
void qsk_queue_insert_before(qsk_queue *q, qsk_queue_node *at, qsk_queue_node *n);
/* Inserts before the first node e with cmp(n, e) > 0, else at the tail. */
void qsk_queue_insert(qsk_queue *q, qsk_queue_node *n, qsk_queue_cmp_f cmp);
/* Head (or tail) node, null when empty; the node's own links are left. */
qsk_queue_node *qsk_queue_pop(qsk_queue *q);
qsk_queue_node *qsk_queue_pop_back(qsk_queue *q);
/* Unlinks a queued node and clears its links; 0. */
int qsk_queue_remove(qsk_queue *q, qsk_queue_node *n);
/* Exchanges the positions of two distinct queued nodes. */
void qsk_queue_swap(qsk_queue *q, qsk_queue_node *a, qsk_queue_node *b);
void qsk_queue_touch_node(qsk_queue *q, qsk_queue_node *n);
void qsk_queue_touch_front(qsk_queue *q, qsk_queue_node *n);
/* First element for which fn returns 0, or null. */
void *qsk_queue_find(qsk_queue *q, int off, qsk_queue_elem_f fn, void *user);
/* fn for each element from the head; the first non-zero result, else 0. */
int qsk_queue_walk(qsk_queue *q, int off, qsk_queue_elem_f fn, void *user);
qsk_queue_node *qsk_queue_peek(qsk_queue *q, int index);
void qsk_queue_print(qsk_queue *q, int off, qsk_queue_print_f fn);
int qsk_queue_node_len(qsk_queue_node *n);
/* 0 when counting from the head gives the length; else -1 after a log line
 * "%d=%d" (counted, stored). */
int qsk_queue_check(qsk_queue *q);
int qsk_queue_test_g(void);

QSK_END_DECLS

#endif /* QSK_QUEUE_H */
