/* Byte sources: the one reader through which the speech library loads its
 * model and configuration data, over a buffered file, a plain file, a memory
 * string or a resource-pack item, with one byte of push-back. On top sit the
 * readers of tokens, lines, text numbers and binary arrays; binary numbers
 * are byte-swapped when the swap flag (bit 0 of flags) is set, which every
 * initialiser does on a little-endian host (model files are big-endian).
 * A source is initialised on the caller's stack, read and cleaned by the same
 * caller. Readers return 0 on success and -1 when the input ends early or a
 * number is malformed (partial results may already be stored). */
#ifndef QSK_SOURCE_H
#define QSK_SOURCE_H

#include "qsk/core/qsk_strbuf.h"

QSK_BEGIN_DECLS

#define QSK_SOURCE_SWAP 1u

typedef struct qsk_source {
  int (*get)(void *data);                       /* next byte 0..255, or -1 */
  int (*unget)(void *data, int c);              /* push one byte back; -1 when impossible */
  int (*read)(void *data, char *dst, int n);    /* n, or -1; null when absent */
  int (*read_string)(void *data, qsk_strbuf *buf); /* own token reader, or null */
  void *(*info)(void *data);                    /* pack sources only */
  void *data;
  unsigned flags;                               /* bit 0: swap binary numbers */
  int (*seek)(void *data, int offset);          /* or null */
} qsk_source;

typedef int (*qsk_source_load_f)(void *target, qsk_source *src);

/* Opens a named file (plain file or pack item) as a source, runs load(target,
 * source) and returns its result. */
typedef struct qsk_source_loader {
  void *hook;
  int (*vf)(void *hook, void *target, qsk_source_load_f load, const char *name);
} qsk_source_loader;

/* ---- buffered file items ---- */
typedef struct qsk_source_file_item {
  FILE *f;
  qsk_u8 *buf;
  int end;   /* valid bytes in buf */
  int pos;   /* read position */
  qsk_u8 eof;
  int size;  /* 4096 */
} qsk_source_file_item;

typedef struct qsk_source_str {
  const char *data;
  int len;
  int pos;
} qsk_source_str;

int qsk_is_little_endian(void);
void qsk_swap_short(void *p);
void qsk_swap_int32(void *p);
void qsk_swap_int32_x(void *p);

/* All functions and the data null; swap flag from qsk_is_little_endian. */
void qsk_source_init(qsk_source *s);
/* Buffered file with get, unget, block read and seek; 0, or -1 (data null)
 * when the path cannot be opened. Clean with qsk_source_clean_file. */
int qsk_source_init_file(qsk_source *s, const char *path);
int qsk_source_clean_file(qsk_source *s);
/* Plain FILE read with fgetc/ungetc; 0 or -1. */
int qsk_source_init_file2(qsk_source *s, const char *path);
int qsk_source_clean_file2(qsk_source *s);
/* Source over len bytes that stay the caller's; 0, -1 when out of memory. */
int qsk_source_init_str(qsk_source *s, const char *data, int len);
void qsk_source_set_str(qsk_source *s, const char *data, int len);
void qsk_source_clean_str(qsk_source *s);
qsk_source_str *qsk_source_str_new(const char *data, int len);
void qsk_source_str_set(qsk_source_str *r, const char *data, int len);
int qsk_source_str_get(void *r);
int qsk_sources_str_unget(void *r, int c);

qsk_source_file_item *qsk_source_file_item_new(FILE *f);
void qsk_source_file_item_delete(qsk_source_file_item *it);
int qsk_source_file_item_get(void *it);
/* Writes c in front of the read position; -1 (nothing changed) when the
 * read position is at the start of the buffer. */
int qsk_source_file_item_unget(void *it, int c);
int qsk_source_file_item_get_buf(void *it, char *dst, int n);
int qsk_source_file_item_seek(void *it, int offset);
int qsk_source_file_seek(void *f, int offset);
int qsk_file_unget(void *f, int c);

/* ---- reading ---- */
int qsk_source_read_char(qsk_source *s);
int qsk_source_peek(qsk_source *s);
/* n bytes; 0, or -1 when the input ends first. */
int qsk_source_read_i8(qsk_source *s, qsk_s8 *dst, int n);
/* Exactly n raw bytes; 0 or -1. */
int qsk_source_fill(qsk_source *s, void *dst, int n);
/* Empties buf and reads the next token; 0, -1 at the end of input. */
int qsk_source_read_string(qsk_source *s, qsk_strbuf *buf);
int qsk_source_read_string2(qsk_source *s, qsk_strbuf *buf);
/* Empties buf and reads up to a newline (consumed, not stored) or the end; 0. */
int qsk_source_read_line(qsk_source *s, qsk_strbuf *buf);
int qsk_source_read_line2(qsk_source *s, qsk_strbuf *buf, int *eof);
/* Skips white space; *nl (when given) is 1 when a newline or the end passed. */
int qsk_source_skip_sp(qsk_source *s, int *nl);
int qsk_source_seek_to(qsk_source *s, const char *pattern, int len);
int qsk_source_seek_to2(qsk_source *s, const char *pattern, int len, qsk_strbuf *buf);
int qsk_source_read_utf8_char(qsk_source *s, qsk_strbuf *buf);
int qsk_source_get_lines(int *count, qsk_source *s);
/* Every byte up to the end as a new string (qsk_string_dup_data: len counts
 * a final zero); free with qsk_string_delete. */
qsk_string *qsk_source_read_file(qsk_source *s);
int qsk_source_read_file2(qsk_source *s, qsk_strbuf *buf);
int qsk_source_seek(qsk_source *s, int offset);
/* Unsigned decimal text integer (32-bit wrapping); 0, or -1. */
int qsk_source_atoi(qsk_source *s, int *v);
/* Text real number by exact decimal scaling; 0, or -1. */
int qsk_source_atof(qsk_source *s, double *v);
int qsk_source_read_int(qsk_source *s, int32_t *dst, int n, int bin);
int qsk_source_read_short(qsk_source *s, int16_t *dst, int n, int bin);
int qsk_source_read_float(qsk_source *s, float *dst, int n, int bin);
int qsk_source_read_double(qsk_source *s, double *dst, int n);
/* n floats: binary (byte-swapped when swap) or as " %e" text; 0 or -1. */
int qsk_file_write_float(FILE *f, const float *values, int n, int bin, int swap);

/* ---- loading ---- */
/* Opens path as a buffered file source, runs load, cleans; 0, or the error
 * after the log line "load %s failed.". */
int qsk_source_load_file(void *target, qsk_source_load_f load, const char *path);
int qsk_source_load_file_v(void *hook, void *target, qsk_source_load_f load, const char *path);
int qsk_source_loader_load(qsk_source_loader *l, void *target, qsk_source_load_f load, const char *name);
/* Non-empty lines of the named file, or -1. */
int qsk_source_loader_file_lines(qsk_source_loader *l, const char *name);

QSK_END_DECLS

#endif /* QSK_SOURCE_H */
