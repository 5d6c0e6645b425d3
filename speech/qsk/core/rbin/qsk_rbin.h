/* Resource pack, first form: every integer is a 10-byte field holding its
 * decimal digits followed by zero bytes; layout: item count, then per item
 * {name length, name (complemented), data length, data (complemented)}. The
 * whole pack is read into memory. Counts and lengths are parsed with a bound
 * and checked against the bytes left in the file; extraction refuses unsafe
 * item names (see qsk_rbin_name_is_safe). */
#ifndef QSK_RBIN_H
#define QSK_RBIN_H

#include "qsk/core/qsk_flist.h"
#include "qsk/core/qsk_source.h"

QSK_BEGIN_DECLS

typedef struct qsk_ritem {
  qsk_queue_node q;
  qsk_string name;  /* exact bytes (zero-terminated copy) */
  char *data;       /* system allocation, null when empty */
  int len;
  int pos;          /* read position of a source over the item */
} qsk_ritem;

typedef struct qsk_rbin {
  qsk_queue list;   /* of qsk_ritem */
  qsk_flist *flist; /* names for writing */
  qsk_strbuf *buf;
} qsk_rbin;

qsk_rbin *qsk_rbin_new(void);
void qsk_rbin_delete(qsk_rbin *rb);
/* Reads the whole pack; 0, or -1 (after "%s not exist." when the file cannot
 * be opened); a malformed pack leaves no item. */
int qsk_rbin_read(qsk_rbin *rb, const char *path);
int qsk_bin_read_bin(qsk_rbin *rb, FILE *f);
qsk_ritem *qsk_rbin_find(qsk_rbin *rb, const char *name, int len);
void qsk_source_init_rbin(qsk_source *s, qsk_ritem *item);
int qsk_rbin_load_file(void *rb, void *target, qsk_source_load_f load, const char *name);
int qsk_ritem_get(void *item);
int qsk_ritem_unget(void *item, int c);
int qsk_ritem_get2(void *item, char *dst, int n);
void qsk_ritem_delete(qsk_ritem *item);
void qsk_ritem_print(qsk_ritem *item);
/* Reads the list of item names (one per line) used by qsk_rbin_write. */
int qsk_rbin_read_scp(qsk_rbin *rb, const char *path);
/* Makes an item from dir/name for every listed name; 0 or -1. */
int qsk_rbin_read_dn(qsk_rbin *rb, const char *dir);
qsk_ritem *qsk_rbin_new_item(qsk_rbin *rb, const char *name, int nlen, const char *path);
/* read_dn(dir), then writes the pack to path; 0 or -1. */
int qsk_rbin_write(qsk_rbin *rb, const char *dir, const char *path);
int qsk_rbin_write_int_f(qsk_rbin *rb, FILE *f, int value);
int qsk_rbin_read_int_f(qsk_rbin *rb, FILE *f, int *out);
int qsk_rbin_write_data(qsk_rbin *rb, FILE *f, const char *data, int len);
int qsk_rbin_read_data(qsk_rbin *rb, FILE *f, char *data, int len);
int qsk_rbin_write_data2(FILE *f, const char *data, int len);
int qsk_file_write_reverse(FILE *f, const char *data, int len);
int qsk_rbin_read_data2(FILE *f, char *data, int len);
int qsk_rbin_write_item(qsk_rbin *rb, qsk_ritem *item, const char *dir, int dlen);
/* Writes every item below dir; 0, or -1 (also for a pack without items). */
int qsk_rbin_extract(qsk_rbin *rb, const char *dir);

QSK_END_DECLS

#endif /* QSK_RBIN_H */
