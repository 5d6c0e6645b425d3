/* Chinese numeral text: numbers written digit by digit or as readings with
 * the units 十 百 千 万 亿, numeral text read back to integers, and lookups
 * in the character tables. All text is UTF-8 (each Chinese character three
 * bytes).
 *
 * Character table, in lookup order: 零 0, 一 1, 幺 1, 两 2, 二 2, 三 3 ... 九 9,
 * 十 10, 百 100, 千 1000, 万 10000, 亿 100000000 (a reverse lookup takes the
 * first entry: 1 gives 一, 2 gives 两). The digit table is the same without
 * 两 and the units. */
#ifndef QSK_CHNNUM_H
#define QSK_CHNNUM_H

#include "qsk/core/qsk_strbuf.h"

QSK_BEGIN_DECLS

/* ---- digits ---- */
/* Empties buf, then writes the Chinese digit of every byte '0'..'9' of the
 * data; other bytes are dropped. */
void qsk_stochn(qsk_strbuf *buf, const char *data, int len);
/* Appends the Chinese digit of every byte '0'..'9'; others are dropped. */
void qsk_strbuf_atochn(qsk_strbuf *buf, const char *data, int len);
/* Appends the text with every one-byte '0'..'9' replaced by its Chinese
 * digit, everything else kept; returns the number of digits replaced. */
int qsk_strbuf_atochn2(qsk_strbuf *buf, const char *data, int len);

/* ---- readings ---- */
/* Empties buf and writes the reading of n >= 0 (0 is 零, 105 百零五, 12045
 * 一万二千零四十五); -1 (nothing written) for n < 0, else 0. */
int qsk_itochn(qsk_strbuf *buf, int n);
/* Appends the reading of n >= 0 after a previous unit prev (0 for none). */
int qsk_itochn2(qsk_strbuf *buf, int n, int prev);
/* A second, uncalled writer of readings, kept as the toolkit has it: n up
 * to 10 is one character (10 as 零); larger n goes through the units 亿 万
 * 千 百 十, and a remainder left after 十 is dropped. 0, or -1 for n < 0. */
int qsk_strbuf_itoa(qsk_strbuf *buf, int n);
/* One unit step of qsk_strbuf_itoa; returns the remainder still to write. */
int qsk_strbuf_itoa2(qsk_strbuf *buf, int n, int unit, const char *unit_text, int unit_len);

/* ---- values ---- */
/* Value of Chinese numeral text (二十五 25, 三万五 35000, 一千零一 1001).
 * Reading stops at a character outside the table (result: the completed 亿
 * groups - 1, so -1 without one) or at a digit that cannot continue the
 * number; *remaining (when given) receives the bytes from there to the end
 * (0 when all was read). */
int qsk_chnstr_atoi(const char *data, int len, int *remaining);
/* qsk_chnstr_atoi for text starting with a multi-byte character, else the
 * decimal value of the text. */
int qsk_chnstr_atoi2(const char *data, int len);
/* The same choice; *remaining is 0 for text starting with a one-byte
 * character. */
int qsk_str_atoi2(const char *data, int len, int *remaining);
/* Value of the character-table / digit-table entry equal to the bytes, or
 * -1. */
int qsk_chnstr_atoi3(const char *data, int len);
int qsk_chnstr_atoi4(const char *data, int len);
/* The first character-table entry with that value, or null. The string is
 * the table's (not terminated; do not free). */
const qsk_string *qsk_chnstr_itoa(int value);

/* ---- helpers ---- */
/* 1 for n below 10, else 10 to the power (decimal digits of n - 1). */
int qsk_num_get_unit(int n);
/* 1 when len > 0 and every byte is '0'..'9', else 0. */
int qsk_is_all_digit(const char *data, int len);

QSK_END_DECLS

#endif /* QSK_CHNNUM_H */
