/* Resource pack, second form: a binary item table with 32-bit little-endian
 * offsets, read at open time, and the items' bytes loaded from the file (kept
 * open) only when asked for. Layout: item count n; n times {name length L,
 * name (L bytes, complemented), data offset from the file start, data
 * length}; then the data in table order, complemented when the item's name
 * ends with the byte 'r'. Complementing (255 - b) hides nothing; it is part
 * of the format.
 * Reading checks every count, length and offset against the file size; a
 * pack that fails them is refused whole. Extraction refuses item names that
 * are absolute, contain a ".." segment or a zero byte. */
#ifndef QSK_RBIN2_H
#define QSK_RBIN2_H

#include "qsk/core/qsk_queue.h"
#include "qsk/core/qsk_source.h"

QSK_BEGIN_DECLS

typedef struct qsk_rbin2 {
  qsk_heap *heap;   /* items, names and data loaded into it */
  qsk_strbuf *buf;  /* names being built; block buffer of streamed items */
  FILE *f;          /* the pack file, open while the pack lives */
  char *fn;         /* the pack's path (heap copy) */
  qsk_queue list;   /* of qsk_rbin2_item */
} qsk_rbin2;

#define QSK_RBIN2_COMPLEMENT 1u
#define QSK_RBIN2_SYSDATA 2u /* data comes from the system allocator */

typedef struct qsk_rbin2_item {
  qsk_queue_node q;
  qsk_rbin2 *rb;
  qsk_string name;    /* decoded */
  qsk_string *data;   /* null until loaded */
  int offset;         /* -1 for items added in memory */
  int len;
  int pos;            /* read position (loaded) / buffer position (streamed) */
  int end;            /* valid bytes in the buffer (streamed) */
  int consumed;       /* item bytes read from the file (streamed) */
  int nunget;
  unsigned flags;
} qsk_rbin2_item;

qsk_rbin2 *qsk_rbin2_new(void);
void qsk_rbin2_delete(qsk_rbin2 *rb);
/* Opens the pack and reads its table; 0, or -1 when the file cannot be
 * opened or the table is malformed (the pack then holds no item and no
 * file). */
int qsk_rbin2_read(qsk_rbin2 *rb, const char *path);
qsk_rbin2_item *qsk_rbin2_get(qsk_rbin2 *rb, const char *name, int len);
/* The item with its data loaded into the pack's heap; null when absent or
 * when loading fails. */
qsk_rbin2_item *qsk_rbin2_get2(qsk_rbin2 *rb, const char *name, int len);
/* Reads the item's data (into the heap when in_heap, else from the system
 * allocator) and decodes it; 0 or -1. */
int qsk_rbin2_load_item(qsk_rbin2 *rb, qsk_rbin2_item *item, int in_heap);
void qsk_rbin2_item_release(qsk_rbin2_item *item);
/* Loads every item without data into the heap; 0, or -1 at the first
 * failure. */
int qsk_rbin2_load_all(qsk_rbin2 *rb);
/* The loader function: opens the named item as a source and runs load. */
int qsk_rbin2_load_file(void *rb, void *target, qsk_source_load_f load, const char *name);

/* Source over a loaded item (token reader: qsk_rbin2_read_string). */
void qsk_source_init_rbin2(qsk_source *s, qsk_rbin2_item *item);
int qsk_rbin2_item_get(void *item);
int qsk_rbin2_item_unget(void *item, int c);
int qsk_rbin2_item_get2(void *item, char *dst, int n);
void *qsk_rbin2_item_get3(void *item);
int qsk_rbin2_item_seek(void *item, int offset);
int qsk_rbin2_read_string(void *item, qsk_strbuf *buf);
int qsk_rbin2_read_string2(void *item, qsk_strbuf *buf);
int qsk_rbin2_read_string3(void *item, qsk_strbuf *buf);

/* Source streaming an item from the pack file through the pack's buffer. */
int qsk_source_init_rbin2_x(qsk_source *s, qsk_rbin2_item *item);
int qsk_rbin2_item_get_x(void *item);
int qsk_rbin2_item_get2_x(void *item, char *dst, int n);
int qsk_rbin2_item_unget_x(void *item, int c);
int qsk_rbin2_item_seek_x(void *item, int offset);

void qsk_rbin2_print(qsk_rbin2 *rb);
/* Adds the file at path under "./" + name; 0 or -1. */
int qsk_rbin2_add(qsk_rbin2 *rb, qsk_string *name, const char *path);
/* Adds len bytes (kept by the caller until written) under "./" + name. */
qsk_rbin2_item *qsk_rbin2_add2(qsk_rbin2 *rb, const char *name, int nlen, const char *data, int len);
qsk_rbin2_item *qsk_rbin2_new_item(qsk_rbin2 *rb);
/* Writes the pack to path; 0 or -1. */
int qsk_rbin2_write(qsk_rbin2 *rb, const char *path);
int qsk_rbin2_write_data(FILE *f, const char *data, int len);
/* Writes every item to dir/name; 0, or -1 at the first failure. */
int qsk_rbin2_extract(qsk_rbin2 *rb, const char *dir);

/* Complements len bytes in place. */
void qsk_rbin_reverse_data(void *data, int len);
/* 1 when an item name is safe to write below a directory. */
int qsk_rbin_name_is_safe(const char *name, int len);

QSK_END_DECLS

#endif /* QSK_RBIN2_H */
