// Intrusive doubly-linked queue.
#include "qsk/core/qsk_queue.h"

#include <cstdlib>
#include <cstring>

// Keeps a doubly linked list of nodes embedded in the callers' elements, with its ends and length
// in one record. link_after and unlink_node do the general pointer work and patch head or tail
// wherever a neighbour is null, while the pops and qsk_queue_link edit the ends directly. A push
// at either end reports the node to the listener once it is linked; a link made in the middle does
// not. A node must be off every list before it is added, since its old links are simply
// overwritten.
qsk_queue *qsk_queue_new(void) { return static_cast<qsk_queue *>(std::calloc(1, sizeof(qsk_queue))); }

// Heap memory is cleared here to reach the empty state that calloc gives in qsk_queue_new.
// qsk_queue_delete uses std::free, so it pairs with qsk_queue_new.
qsk_queue *qsk_queue_new_h(qsk_heap *heap) {
  qsk_queue *q = static_cast<qsk_queue *>(qsk_heap_malloc_a(heap, sizeof(qsk_queue), QSK_REC_ALIGN));
  if (q) std::memset(q, 0, sizeof *q);
  return q;
}

int qsk_queue_delete(qsk_queue *q) {
  std::free(q);
  return 0;
}

int qsk_queue_init2(qsk_queue *q) {
  std::memset(q, 0, sizeof *q);
  return 0;
}

void qsk_queue_set_push_listener(qsk_queue *q, qsk_queue_listener_f fn, void *user) {
  q->listener = fn;
  q->listener_ud = user;
}

// Linking without the listener, for moves inside one queue.
static void link_after(qsk_queue *q, qsk_queue_node *at, qsk_queue_node *n) {
  // A null at means the front, so n takes the old head as its successor. The successor has to be
  // read before at->next is overwritten below, or the rest of the list would be lost.
  n->prev = at;
  n->next = at ? at->next : q->head;
  if (n->next) n->next->prev = n;
  else q->tail = n;
  if (at) at->next = n;
  else q->head = n;
  ++q->length;
}

static void unlink_node(qsk_queue *q, qsk_queue_node *n) {
  if (n->prev) n->prev->next = n->next;
  else q->head = n->next;
  if (n->next) n->next->prev = n->prev;
  else q->tail = n->prev;
  n->next = n->prev = nullptr;
  --q->length;
}

int qsk_queue_push(qsk_queue *q, qsk_queue_node *n) {
  link_after(q, q->tail, n);
  if (q->listener) q->listener(q->listener_ud, n);
  return 0;
}

int qsk_queue_push_front(qsk_queue *q, qsk_queue_node *n) {
  link_after(q, nullptr, n);
  if (q->listener) q->listener(q->listener_ud, n);
  return 0;
}

void qsk_queue_link(qsk_queue *dst, qsk_queue *src) {
  if (src->length < 1 || !src->head) return;
  qsk_queue_node *first = src->head;
  first->prev = dst->tail;
  if (dst->tail) dst->tail->next = first;
  else dst->head = first;
  dst->tail = src->tail;
  dst->length += src->length;
  if (dst->listener) dst->listener(dst->listener_ud, first);
}

void qsk_queue_insert_to(qsk_queue *q, qsk_queue_node *at, qsk_queue_node *n) {
  // Appending goes through qsk_queue_push so that the listener hears of the new tail. In an empty
  // queue a null at equals the null tail and lands here too.
  if (at == q->tail) {
    qsk_queue_push(q, n);
    return;
  }
  link_after(q, at, n);
}

void qsk_queue_insert_before(qsk_queue *q, qsk_queue_node *at, qsk_queue_node *n) {
  if (at == q->head) {
    qsk_queue_push_front(q, n);
    return;
  }
  link_after(q, at->prev, n);
}

void qsk_queue_insert(qsk_queue *q, qsk_queue_node *n, qsk_queue_cmp_f cmp) {
  // Equal nodes keep their order of arrival, because a result of 0 moves on. If cmp returns new
  // minus existing, a 5 put into 7 5 3 passes 7 (-2) and 5 (0) and stops before 3 (2).
  for (qsk_queue_node *e = q->head; e; e = e->next) {
    if (cmp(n, e) > 0) {
      qsk_queue_insert_before(q, e, n);
      return;
    }
  }
  qsk_queue_push(q, n);
}

qsk_queue_node *qsk_queue_pop(qsk_queue *q) {
  if (q->length < 1 || !q->head) return nullptr;
  qsk_queue_node *n = q->head;
  q->head = n->next;
  if (q->head) q->head->prev = nullptr;
  else q->tail = nullptr;
  --q->length;
  return n;
}

qsk_queue_node *qsk_queue_pop_back(qsk_queue *q) {
  if (q->length < 1 || !q->tail) return nullptr;
  qsk_queue_node *n = q->tail;
  q->tail = n->prev;
  if (q->tail) q->tail->next = nullptr;
  else q->head = nullptr;
  --q->length;
  return n;
}

int qsk_queue_remove(qsk_queue *q, qsk_queue_node *n) {
  if (q->length <= 0) return 0;
  unlink_node(q, n);
  return 0;
}

void qsk_queue_swap(qsk_queue *q, qsk_queue_node *a, qsk_queue_node *b) {
  if (a == b) return;
  if (a->next == b) {
    unlink_node(q, a);
    link_after(q, b, a);
  } else if (b->next == a) {
    unlink_node(q, b);
    link_after(q, a, b);
  } else {
    // The neighbours are saved because unlinking clears them. In p a x b, pa is p and pb is x; a
    // goes behind x and b behind p, which gives p b x a.
    qsk_queue_node *pa = a->prev, *pb = b->prev;
    unlink_node(q, a);
    unlink_node(q, b);
    // pa and pb are neither a nor b since the nodes are not adjacent.
    link_after(q, pb, a);
    link_after(q, pa, b);
  }
}

void qsk_queue_touch_node(qsk_queue *q, qsk_queue_node *n) {
  qsk_queue_remove(q, n);
  qsk_queue_push(q, n);
}

void qsk_queue_touch_front(qsk_queue *q, qsk_queue_node *n) {
  qsk_queue_remove(q, n);
  qsk_queue_push_front(q, n);
}

void *qsk_queue_find(qsk_queue *q, int off, qsk_queue_elem_f fn, void *user) {
  for (qsk_queue_node *n = q->head, *next; n; n = next) {
    // Read before the callback runs, so that fn may unlink the element it is given; qsk_queue_walk
    // does the same.
    next = n->next;
    void *e = qsk_queue_data(n, off);
    if (fn(user, e) == 0) return e;
  }
  return nullptr;
}

int qsk_queue_walk(qsk_queue *q, int off, qsk_queue_elem_f fn, void *user) {
  for (qsk_queue_node *n = q->head, *next; n; n = next) {
    next = n->next;
    int r = fn(user, qsk_queue_data(n, off));
    if (r != 0) return r;
  }
  return 0;
}

qsk_queue_node *qsk_queue_peek(qsk_queue *q, int index) {
  if (index < 0 || index >= q->length) return nullptr;
  qsk_queue_node *n = q->head;
  while (n && index-- > 0) n = n->next;
  return n;
}

void qsk_queue_print(qsk_queue *q, int off, qsk_queue_print_f fn) {
  for (qsk_queue_node *n = q->head; n; n = n->next) fn(qsk_queue_data(n, off));
}

int qsk_queue_node_len(qsk_queue_node *n) {
  int len = 0;
  for (; n; n = n->next) ++len;
  return len;
}

int qsk_queue_check(qsk_queue *q) {
  int counted = qsk_queue_node_len(q->head);
  if (counted == q->length) return 0;
  QSK_LOG("%d=%d\n", counted, q->length);
  return -1;
}

int qsk_queue_test_g(void) {
  struct elem {
    qsk_queue_node q;
    int v;
  } items[9];
  qsk_queue queue;
  qsk_queue_init2(&queue);
  for (int i = 0; i < 9; ++i) {
    items[i].v = i + 1;
    qsk_queue_push(&queue, &items[i].q);
  }
  for (qsk_queue_node *n; (n = qsk_queue_pop(&queue)) != nullptr;) {
    // The cast holds because q is the first member of elem, so node and element share an address;
    // at another offset qsk_queue_data would be needed.
    elem *e = reinterpret_cast<elem *>(n);
    QSK_LOG("vp=%d\n", e->v);
  }
  return 0;
}
