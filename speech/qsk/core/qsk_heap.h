/* Arena heap: the speech library's allocator for long-lived, many-piece data.
 * Allocation is a pointer bump inside the current block; blocks are chained;
 * requests too large for a block are separate system allocations that the
 * arena records and frees with its blocks. Nothing is freed one by one: the
 * whole arena is emptied by qsk_heap_reset/qsk_heap_reset2 or destroyed by
 * qsk_heap_delete. Memory handed out must never go to the system free(). */
#ifndef QSK_HEAP_H
#define QSK_HEAP_H

#include "qsk/core/qsk_base.h"

QSK_BEGIN_DECLS

/* One system allocation: the data area first, this header behind it at the
 * first boundary of its own alignment after the data. */
typedef struct qsk_heap_block {
  qsk_u8 *first; /* start of the data area (and of the system allocation) */
  qsk_u8 *cur;   /* next free byte */
  qsk_u8 *end;   /* one past the data area */
  struct qsk_heap_block *next;
} qsk_heap_block;

/* A recorded large allocation; the record itself lives in the heap. */
typedef struct qsk_heap_large {
  struct qsk_heap_large *next;
  void *data;
  int size;
} qsk_heap_large;

typedef struct qsk_heap {
  qsk_heap_block *first;
  unsigned max_in_block; /* min(block size, 4095) */
  unsigned block_size;
  int align;
  qsk_heap_block *cur; /* last block of the chain */
  qsk_heap_large *large;
} qsk_heap;

typedef struct qsk_string qsk_string;

/* Makes a heap with blocks of block_size bytes and the default alignment
 * (QSK_HEAP_ALIGN). Null when memory runs out. */
qsk_heap *qsk_heap_new(int block_size);
/* The same with an explicit alignment (a power of two; others are rounded up
 * to one; 0 and 1 mean unaligned). */
qsk_heap *qsk_heap_new2(unsigned block_size, unsigned align);
/* Frees every large allocation, every block and the record; 0. */
int qsk_heap_delete(qsk_heap *h);
/* Frees everything and starts again with one fresh block. */
void qsk_heap_reset(qsk_heap *h);
/* Frees the large allocations and all blocks but the first, whose memory is
 * kept and rewound; 0. */
int qsk_heap_reset2(qsk_heap *h);
/* Frees the memory of every recorded large allocation (the list itself is
 * left to the caller); 0. */
int qsk_heap_reset_large(qsk_heap *h);

/* Bump allocation of n bytes (see the allocation rules in qsk_heap.cpp). Null
 * only when the system runs out of memory. */
void *qsk_heap_malloc(qsk_heap *h, unsigned n);
/* Like qsk_heap_malloc; n == 0 gives null, n above the in-block limit goes
 * straight to a large allocation. */
void *qsk_heap_malloc2(qsk_heap *h, unsigned n);
/* Opens a new block and allocates n bytes there (or as a large allocation). */
void *qsk_heap_malloc_block(qsk_heap *h, unsigned n);
/* System allocation of n bytes recorded on the large list; null (nothing
 * recorded) when the system allocation fails or n < 0. */
void *qsk_heap_malloc_large(qsk_heap *h, int n);
/* Records an outside system allocation so that the heap frees it at reset
 * or delete; returns the new record. */
qsk_heap_large *qsk_heap_add_large(qsk_heap *h, void *p, int size);
/* qsk_heap_malloc and zero fill. */
void *qsk_heap_zalloc(qsk_heap *h, int n);
/* Allocation aligned to at least `align` (a power of two) whatever the
 * heap's own alignment; used for records that hold pointers. */
void *qsk_heap_malloc_a(qsk_heap *h, unsigned n, unsigned align);

/* Copy of len bytes, no terminator. */
void *qsk_heap_dup_data(qsk_heap *h, const void *data, int len);
/* Counted string record and its len bytes in one piece; the bytes are copied
 * when data is given, else left unset; no terminator. */
qsk_string *qsk_heap_dup_string(qsk_heap *h, const void *data, int len);
/* As qsk_heap_dup_string plus a zero byte behind the data (not counted). */
qsk_string *qsk_heap_dup_string2(qsk_heap *h, const void *data, int len);
/* Null when len < 1; else a copy of len bytes and a zero byte. */
char *qsk_heap_dup_str2(qsk_heap *h, const char *text, int len);
/* Null for null or empty text; else a terminated copy. */
char *qsk_heap_dup_str(qsk_heap *h, const char *text);
/* Copies len bytes into the heap and points target at the copy. */
void *qsk_heap_fill_string(qsk_heap *h, qsk_string *target, const void *data, int len);

/* Memory held: large sizes plus, per block, its data size and header. */
int qsk_heap_bytes(qsk_heap *h);
void qsk_heap_print(qsk_heap *h);

qsk_heap_block *qsk_heap_block_new(int size);
int qsk_heap_block_delete(qsk_heap_block *b);
qsk_heap_block *qsk_heap_block_reset(qsk_heap_block *b);

int qsk_heap_test_g(void);

QSK_END_DECLS

#endif /* QSK_HEAP_H */
