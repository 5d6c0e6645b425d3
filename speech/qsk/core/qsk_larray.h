/* Plain arrays of the speech library: qsk_larray, a growable array on the
 * system heap, and qsk_flta, a fixed float array with a fill position; with
 * the in-place quicksort (float comparator) and two search helpers. */
#ifndef QSK_LARRAY_H
#define QSK_LARRAY_H

#include "qsk/core/qsk_base.h"

QSK_BEGIN_DECLS

typedef struct qsk_larray {
  void *data;
  int used;
  int elem_size;
  int nalloc;
} qsk_larray;

typedef struct qsk_flta {
  float *data;
  int capacity;
  int pos; /* the caller's fill count */
} qsk_flta;

qsk_larray *qsk_larray_new(int slots, int elem_size);
int qsk_larray_delete(qsk_larray *a);
int qsk_larray_bytes(qsk_larray *a);
qsk_larray *qsk_larray_dup(qsk_larray *a);
void qsk_larray_reset(qsk_larray *a);
void qsk_larray_reset2(qsk_larray *a, int slots);
void *qsk_larray_get(qsk_larray *a, int i);
/* Address of the first of n new elements (the area doubles when needed);
 * null when memory runs out. */
void *qsk_larray_push_n(qsk_larray *a, int n);
void *qsk_larray_push(qsk_larray *a);
void *qsk_larray_push2(qsk_larray *a, const void *elem);
int qsk_larray_test_g(void);

qsk_flta *qsk_flta_new(int n);
void qsk_flta_delete(qsk_flta *a);
void qsk_flta_reset(qsk_flta *a);
void qsk_flta_zero(qsk_flta *a);

/* Comparator: <= 0 puts a left of b. */
typedef float (*qsk_qsort_cmp_f)(void *user, const void *a, const void *b);
/* Sorts first..last (inclusive) in place; scratch holds one element. */
void qsk_qsort(void *first, void *last, int size, qsk_qsort_cmp_f cmp, void *user, void *scratch);
void qsk_qsort2(void *base, int count, int size, qsk_qsort_cmp_f cmp, void *user);
void qsk_qsort3(void *base, int count, int size, qsk_qsort_cmp_f cmp, void *user, void *scratch);

typedef int (*qsk_search_f)(void *user, unsigned x);
typedef int (*qsk_bsearch_f)(void *user, int x);
/* First x = from, from + step, ... <= to with fn 0; 0 when none. */
unsigned qsk_inc_search(unsigned from, unsigned to, unsigned step, qsk_search_f fn, void *user);
int qsk_binary_search(int low, int high, int step, qsk_bsearch_f fn, void *user);

QSK_END_DECLS

#endif /* QSK_LARRAY_H */
