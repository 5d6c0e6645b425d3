/* Counted strings and plain text helpers of the speech library: comparison,
 * search, splitting, decimal conversion, the library's string hashes, UTF-8 /
 * UTF-16 helpers, the attribute-list parser and debug printing.
 * Text is handled as counted byte runs; nothing here relies on a terminating
 * zero unless it says so. White space means the six bytes space, tab,
 * newline, vertical tab, form feed and carriage return. */
#ifndef QSK_STR_H
#define QSK_STR_H

#include "qsk/core/qsk_base.h"

QSK_BEGIN_DECLS

typedef struct qsk_string {
  char *data; /* not terminated unless its maker says so */
  int len;
} qsk_string;

/* 1 for the six white-space bytes. */
int qsk_is_space(int c);

/* ---- counted strings (system allocator; free with qsk_string_delete) ---- */
/* Record and len zeroed bytes in one allocation; data null when len <= 0. */
qsk_string *qsk_string_new(int len);
int qsk_string_delete(qsk_string *s);
/* qsk_string_new(len + 1) with a copy of the len bytes: len counts the
 * terminating zero. */
qsk_string *qsk_string_dup_data(const void *data, int len);
/* Length difference when lengths differ, else strncmp of the bytes. */
int qsk_string_cmp(const qsk_string *s, const char *data, int len);
/* 0 when the same record or equal bytes; -1 otherwise (also for null). */
int qsk_string_cmp2(const qsk_string *a, const qsk_string *b);
/* 0 when s begins with the len bytes; negative length difference when s is
 * shorter; else the strncmp result. */
int qsk_string_cmp_withstart(const qsk_string *s, const char *data, int len);
int qsk_string_is_char_in(const qsk_string *s, int c);
int qsk_string_char_count(const qsk_string *s, int c);
int qsk_str_char_count(const char *text, int c);
/* 1 when one of the count strings has the same length and bytes. */
int qsk_string_array_has(qsk_string **array, int count, const qsk_string *s);
/* Bytes as signed values packed little-endian in 32 bits (wrapping). */
int qsk_string_to_ord(const qsk_string *s);
int qsk_string_str(const qsk_string *s, const char *pattern, int plen);
/* New zero-terminated copy (free()). */
char *qsk_string_to_str(const qsk_string *s);

/* ---- plain text helpers (results from the system allocator: free()) ---- */
void *qsk_data_dup(const void *data, int len, int size);
void *qsk_data_dup2(const void *data, int len);
char *qsk_data_to_str(const void *data, int len);
char *qsk_str_dup(const char *text);
/* Copy into a new block of size bytes; null for null text, or when size is
 * smaller than the text length + 1. */
char *qsk_str_dup_len(const char *text, int size);
char *qsk_itoa(int v);
/* Concatenation of the texts up to a null argument; null when the first is
 * null or the total length is 0. */
char *str_merge(const char *first, ...);
const char *qsk_str_chr(const char *data, int len, int c);
/* Offset of the first occurrence of pattern in data, -1 when none. */
int qsk_str_str(const char *data, int len, const char *pattern, int plen);
/* Byte after the first match in a zero-terminated text; null when none or
 * when the match ends the text (a failed partial match is not re-scanned). */
const char *qsk_str_found(const char *text, const char *pattern, int plen);
int qsk_char_to_hex(int c);
/* Signed 64-bit decimal: white space, optional "-", digits. */
int64_t qsk_str_atoi(const char *data, int len);
/* The text-number reader of the byte sources over the bytes; 0 when none. */
double qsk_str_atof(const char *data, int len);

typedef int (*qsk_str_split_f)(void *user, char *piece, int len, int index);
typedef int (*qsk_str_is_sep_f)(void *user, int c);
/* Calls fn for every non-empty run between separators; the number of runs. */
int qsk_str_split(const char *data, int len, int sep, void *user, qsk_str_split_f fn);
int qsk_str_split2(const char *data, int len, void *user, qsk_str_split_f fn, qsk_str_is_sep_f is_sep);
int zero_dispose(void *p);

/* ---- UTF-8 / UTF-16 ---- */
/* Sequence length announced by a first byte (bit 6 is not examined). */
int qsk_utf8_bytes(qsk_s8 c);
int qsk_utf8_len(const char *data, int len);
void qsk_utf8_tolower(char *data, int len);
/* Writes 1 to 3 bytes (out must have room for 3); the count. */
int qsk_utf16_to_utf8(int c, char *out);
/* Value of the 1-, 2- or 3-byte character at p (all its bytes must be
 * readable); 0 for other lengths. */
int qsk_utf8_to_utf16(const char *p);
int str_is_utf8(const char *data, int len);
int utf8_to_gbk(const char *in, int inlen, char *out, int outlen);
int gbk_to_utf8(const char *in, int inlen, char *out, int outlen);
int utf8_to_gbk_2(const char *in, int inlen, char *out, int outlen);
int gbk_to_utf8_2(const char *in, int inlen, char *out, int outlen);
int gbk_to_utf8_3(const char *in, int inlen, char *out, int outlen);
int utf8_to_gbk_3(const char *in, int inlen, char *out, int outlen);

/* ---- string hashes (uint32 arithmetic, wrapping) ---- */
uint32_t hash_string_value(const char *text);
uint32_t hash_string(const char *text, uint32_t n);
uint32_t hash_string_value_len2(const char *data, int len, uint32_t n);
/* The bucket function of every name table: h = h * 131 + unsigned byte,
 * then (h & 0x7FFFFFFF) % n; 0 for len <= 0 or n == 0. */
uint32_t hash_string_value_len_seed(const char *data, int len, uint32_t n);

/* ---- attribute lists: [a=1, b, c = x] or {...} ---- */
typedef int (*qsk_str_attr_f)(void *user, qsk_string *key, qsk_string *value);
int qsk_str_attr_parse(const char *data, int len, void *user, qsk_str_attr_f fn);
int qsk_str_attr_parse2(const char *data, int len, void *user, qsk_str_attr_f fn, int *consumed);

/* ---- debug printing (standard output unless a file is given) ---- */
void print_data(const void *data, int len);
void print_data_f(FILE *f, const void *data, int len);
void print_data_f2(FILE *f, const void *data, int len, int newline);
void print_hex(const void *data, int len);
void print_hex2(const void *data, int len);
void print_data2(const void *data, int len);
void print_char(const void *data, int len);
void print_float(const float *values, int n);

QSK_END_DECLS

#endif /* QSK_STR_H */
