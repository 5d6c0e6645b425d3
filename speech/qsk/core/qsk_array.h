/* Growable array inside a qsk_heap: configuration arrays and split results.
 * Elements are stored back to back; an array of strings holds qsk_string
 * pointers (pointer-sized slots). The array dies with its heap. */
#ifndef QSK_ARRAY_H
#define QSK_ARRAY_H

#include "qsk/core/qsk_heap.h"
#include "qsk/core/qsk_str.h"

QSK_BEGIN_DECLS

typedef struct qsk_array {
  void *data;          /* element slots, in the heap */
  unsigned used;       /* elements in use */
  int elem_size;       /* bytes per element */
  unsigned nalloc;     /* allocated slots */
  qsk_heap *heap;      /* holds the record and the slots */
} qsk_array;

/* Record and slots x elem_size bytes from the heap; used 0. */
qsk_array *qsk_array_new_h(qsk_heap *heap, int slots, int elem_size);
void qsk_array_reset(qsk_array *a);
/* Address of the first of n new elements; grows in place when the slots are
 * the last allocation of the heap's current block, else moves to 2 x max(n,
 * allocated) slots. Null when memory runs out. */
void *qsk_array_push_n(qsk_array *a, int n);
void *qsk_array_push(qsk_array *a);
void *qsk_array_push2(qsk_array *a, const void *elem);
/* Gives the slots (and the record right before them) back to the heap when
 * they are its last allocation; 0. */
int qsk_array_dispose(qsk_array *a);
void qsk_array_print_int(qsk_array *a);
void qsk_array_print_float(qsk_array *a);
void qsk_array_print_string(qsk_array *a);

/* Address of element i. */
static inline void *qsk_array_get(qsk_array *a, unsigned i) {
  return (char *)a->data + (size_t)i * (size_t)a->elem_size;
}

/* Arrays of qsk_string pointers made of heap copies (zero-terminated, len
 * without the zero) of the non-empty pieces between separators. */
qsk_array *qsk_str_to_array(qsk_heap *heap, const char *data, int len, int sep);
qsk_array *qsk_str_to_array2(qsk_heap *heap, const char *data, int len);
int qsk_str_to_array_is_sep(void *user, int c);
int qsk_str_to_array_split(void *array, char *piece, int len, int index);
/* One heap string per UTF-8 character; a last character cut off by the end
 * of the data is dropped. */
qsk_array *qsk_str_to_chars(qsk_heap *heap, const char *data, int len);
qsk_array *qsk_utf8_string_to_chars(qsk_heap *heap, const char *data, int len);

QSK_END_DECLS

#endif /* QSK_ARRAY_H */
