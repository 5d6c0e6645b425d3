/* Growable byte buffer: the text builder and the scratch buffer of every
 * reader of the speech library (tokens, lines, numbers). Content is
 * data[0 .. used); the buffer never terminates it by itself. */
#ifndef QSK_STRBUF_H
#define QSK_STRBUF_H

#include "qsk/core/qsk_str.h"

QSK_BEGIN_DECLS

typedef struct qsk_strbuf {
  char *data;
  int used;
  int capacity;
  float rate; /* growth factor: the rate given at creation plus 1 */
} qsk_strbuf;

/* Buffer with room for capacity bytes and growth factor rate + 1; null when
 * memory runs out. Free with qsk_strbuf_delete. */
qsk_strbuf *qsk_strbuf_new(int capacity, float rate);
int qsk_strbuf_delete(qsk_strbuf *b);
/* capacity + the record's size. */
int qsk_strbuf_bytes(qsk_strbuf *b);
/* Makes room for n more bytes: the new capacity is the larger of used + n and
 * capacity x factor. 0, or -1 when memory runs out or the size overflows
 * (the buffer is then unchanged). */
int qsk_strbuf_expand(qsk_strbuf *b, int n);
/* Appends len bytes; nothing for null data or len < 0. */
void qsk_strbuf_push(qsk_strbuf *b, const void *data, int len);
void qsk_strbuf_push_front(qsk_strbuf *b, const void *data, int len);
/* Appends printf-formatted text, at most 4095 bytes of it. */
void qsk_strbuf_push_f(qsk_strbuf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* -1 (unchanged) when fewer than n bytes are used; else moves the first n
 * bytes to dst (when given) and drops them; 0. */
int qsk_strbuf_pop(qsk_strbuf *b, void *dst, int n);
/* New zero-terminated copy (free()); null when empty. */
char *qsk_strbuf_to_str(qsk_strbuf *b);
/* Appends each qsk_string* argument up to a null one. */
void qsk_strbuf_merge(qsk_strbuf *b, ...);
/* Appends each zero-terminated text up to a null one. */
void qsk_strbuf_merge2(qsk_strbuf *b, ...);
void qsk_strbuf_print(qsk_strbuf *b);
/* Empties the buffer and reads the whole file; 0, or -1 when it cannot be
 * opened or the read is short (bytes read stay). */
int qsk_strbuf_read(qsk_strbuf *b, const char *path);
/* Empties the buffer and appends the file in 4096-byte pieces; 0 or -1. */
int qsk_strbuf_read2(qsk_strbuf *b, const char *path);
void qsk_strbuf_strip(qsk_strbuf *b);
void qsk_strbuf_pad0(qsk_strbuf *b, int n);
/* Empties the buffer, then copies src with every non-overlapping occurrence of
 * pattern replaced by rep. */
void qsk_strbuf_replace(qsk_strbuf *b, const char *src, int slen, const char *pattern, int plen,
                        const char *rep, int rlen);
void qsk_strbuf_push_skip_ws(qsk_strbuf *b, const char *data, int len);
void qsk_strbuf_push_skip_utf8_ws(qsk_strbuf *b, const char *data, int len);
void qsk_strbuf_push_add_escape_str(qsk_strbuf *b, const char *data, int len);
/* Empties the buffer, appends the bytes and a zero byte; the new used. */
int qsk_strbuf_string_to_str(qsk_strbuf *b, const char *data, int len);
void qsk_strbuf_parse_quote(qsk_strbuf *b, const char *data, int len);

/* Empties the buffer (capacity kept). */
static inline void qsk_strbuf_reset(qsk_strbuf *b) { b->used = 0; }

QSK_END_DECLS

#endif /* QSK_STRBUF_H */
