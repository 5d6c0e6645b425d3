// Object pool with a bounded free list and an in-use list.
#include "qsk/core/qsk_hoard.h"

#include <cstdlib>
#include <cstring>

namespace {
// Recycles objects through two intrusive doubly linked lists, one of free objects and one of those
// in use. The links sit inside each object at h->offset, so moving between lists allocates
// nothing. qsk_hoard_pop takes a free object or makes one and puts it on the use list;
// qsk_hoard_push moves it back, or destroys it when max_free objects are already free. The two
// counters must change together with the lists.
inline qsk_hoard_link *link_of(qsk_hoard *h, void *obj) {
  return reinterpret_cast<qsk_hoard_link *>(static_cast<char *>(obj) + h->offset);
}
inline void *obj_of(qsk_hoard *h, qsk_hoard_link *l) { return reinterpret_cast<char *>(l) - h->offset; }

void push_head(qsk_hoard_link **head, qsk_hoard_link *l) {
  l->prev = nullptr;
  l->next = *head;
  if (*head) (*head)->prev = l;
  *head = l;
}

// A link without prev is taken to be the head, so l must really be on the list given; otherwise
// that list's head is overwritten.
void unlink(qsk_hoard_link **head, qsk_hoard_link *l) {
  if (l->prev) l->prev->next = l->next;
  else *head = l->next;
  if (l->next) l->next->prev = l->prev;
  l->next = l->prev = nullptr;
}

// deleter takes precedence over deleter2. With neither set, the object merely leaves the pool.
void destroy(qsk_hoard *h, void *obj) {
  if (h->deleter) h->deleter(obj);
  else if (h->deleter2) h->deleter2(h->user, obj);
}
}  // namespace

int qsk_hoard_init(qsk_hoard *h, int offset, int max_free, qsk_hoard_new_f newer, qsk_hoard_delete_f deleter,
                   void *user) {
  std::memset(h, 0, sizeof *h);
  h->offset = offset;
  h->max_free = max_free;
  h->newer = newer;
  h->deleter = deleter;
  h->user = user;
  return 0;
}

int qsk_hoard_init2(qsk_hoard *h, int offset, int max_free, qsk_hoard_new_f newer, qsk_hoard_delete2_f deleter,
                    void *user) {
  // Passing a null deleter lets destroy reach deleter2, which also receives user.
  qsk_hoard_init(h, offset, max_free, newer, nullptr, user);
  h->deleter2 = deleter;
  return 0;
}

void *qsk_hoard_pop(qsk_hoard *h) {
  void *obj;
  // The object freed last is reused first, with the contents it had when pushed; newer does not
  // run again.
  if (h->free_head) {
    qsk_hoard_link *l = h->free_head;
    unlink(&h->free_head, l);
    --h->cur_free;
    obj = obj_of(h, l);
  } else {
    obj = h->newer ? h->newer(h->user) : nullptr;
    // Returning here leaves the lists and counters untouched.
    if (!obj) return nullptr;
  }
  push_head(&h->use_head, link_of(h, obj));
  ++h->use_length;
  return obj;
}

// obj must currently be in use. It is unlinked before a possible destroy because its links are
// part of its own memory.
void qsk_hoard_push(qsk_hoard *h, void *obj) {
  qsk_hoard_link *l = link_of(h, obj);
  unlink(&h->use_head, l);
  --h->use_length;
  if (h->cur_free < h->max_free) {
    push_head(&h->free_head, l);
    ++h->cur_free;
  } else {
    destroy(h, obj);
  }
}

// Trims the free list to max_free, which matters if the limit was lowered after objects were
// freed.
void qsk_hoard_pack(qsk_hoard *h) {
  while (h->cur_free > h->max_free && h->free_head) {
    qsk_hoard_link *l = h->free_head;
    unlink(&h->free_head, l);
    destroy(h, obj_of(h, l));
    --h->cur_free;
  }
  if (h->cur_free > h->max_free) h->cur_free = h->max_free;
}

// Each push removes the head of the use list, so the loop ends. With 10 in use, none free and
// max_free 4, four are kept and six destroyed.
void qsk_hoard_reuse(qsk_hoard *h) {
  while (h->use_head) qsk_hoard_push(h, obj_of(h, h->use_head));
  qsk_hoard_pack(h);
}

void qsk_hoard_queue_clean(qsk_hoard *h, qsk_hoard_link *list) {
  while (list) {
    // next is saved because destroying the object may release the link.
    qsk_hoard_link *next = list->next;
    destroy(h, obj_of(h, list));
    list = next;
  }
}

// Objects still in use are destroyed too, so callers' pointers to them become invalid. The
// callbacks and limits stay, so the pool can be used again.
int qsk_hoard_clean(qsk_hoard *h) {
  if (!h) return 0;
  qsk_hoard_queue_clean(h, h->free_head);
  qsk_hoard_queue_clean(h, h->use_head);
  h->free_head = h->use_head = nullptr;
  h->use_length = 0;
  h->cur_free = 0;
  return 0;
}

// Forgets both lists without calling a deleter; the objects' memory has to be released elsewhere.
qsk_hoard *qsk_hoard_reset(qsk_hoard *h) {
  h->free_head = h->use_head = nullptr;
  h->cur_free = 0;
  h->use_length = 0;
  return h;
}

int qsk_hoard_queue_bytes(qsk_hoard *h, qsk_hoard_link *list, qsk_hoard_size_f size) {
  int n = 0;
  for (; list; list = list->next) n += size(obj_of(h, list));
  return n;
}

// Includes objects in use as well as free ones; size must not be null unless both lists are empty.
int qsk_hoard_bytes(qsk_hoard *h, qsk_hoard_size_f size) {
  return qsk_hoard_queue_bytes(h, h->free_head, size) + qsk_hoard_queue_bytes(h, h->use_head, size);
}

namespace {
// link comes first, matching the offset 0 given to qsk_hoard_init in the test.
struct test_obj {
  qsk_hoard_link link;
  void *block;
};
void *test_new(void *) {
  test_obj *o = static_cast<test_obj *>(std::calloc(1, sizeof(test_obj)));
  if (o) o->block = std::malloc(1024);
  return o;
}
void test_delete(void *p) {
  test_obj *o = static_cast<test_obj *>(p);
  std::free(o->block);
  std::free(o);
}
}  // namespace

int qsk_hoard_test_g(void) {
  qsk_hoard h;
  qsk_hoard_init(&h, 0, 4, test_new, test_delete, nullptr);
  test_obj *f = static_cast<test_obj *>(qsk_hoard_pop(&h));
  if (!f) return -1;
  QSK_LOG("f->s=%p\n", f->block);
  // The free list is empty and the limit is 4, so the object is kept here and destroyed by the
  // clean that follows.
  qsk_hoard_push(&h, f);
  qsk_hoard_clean(&h);
  return 0;
}
