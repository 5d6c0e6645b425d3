/* File list: reads a text file of names, one per line, into a queue of
 * name items (leading white space of a line dropped, blank lines skipped,
 * trailing white space kept). */
#ifndef QSK_FLIST_H
#define QSK_FLIST_H

#include "qsk/core/qsk_queue.h"
#include "qsk/core/qsk_strbuf.h"

QSK_BEGIN_DECLS

typedef struct qsk_flist_item {
  qsk_queue_node q;
  qsk_string *name; /* heap string, zero-terminated, len without the zero */
} qsk_flist_item;

typedef struct qsk_flist {
  qsk_queue list; /* first, so the list itself is the queue */
  qsk_heap *heap;
  qsk_strbuf *buf;
  int state;      /* 0 between names, 1 inside a name */
} qsk_flist;

typedef int (*qsk_flist_f)(void *user, const char *name);

/* Names of the file at path, or null when it cannot be read. With a null
 * path, an empty list to be filled with qsk_flist_append/feed. */
qsk_flist *qsk_flist_new(const char *path);
int qsk_flist_delete(qsk_flist *l);
void qsk_flist_append(qsk_flist *l, const char *data, int len);
void qsk_flist_feed(qsk_flist *l, const char *data, int len);
/* One reader step: a byte, or -1 for the end mark. */
void qsk_flist_feed_c(qsk_flist *l, int c);
void qsk_flist_feed_start(qsk_flist *l, int c);
void qsk_flist_feed_append(qsk_flist *l, int c);
/* fn for each name in file order; 0 (nothing called when unreadable). */
int qsk_flist_process(const char *path, void *user, qsk_flist_f fn);

QSK_END_DECLS

#endif /* QSK_FLIST_H */
