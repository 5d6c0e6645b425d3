/* OS and file helpers of the speech library: whole-file reads and writes with
 * directories made on the way, line counts, directory walks, path splitting
 * and normalisation, file copies, time stamps and one formatted log line.
 * Paths use "/" unless a separator argument is given. Nothing here keeps state
 * between calls or ends the process. */
#ifndef QSK_OS_H
#define QSK_OS_H

#include "qsk/core/qsk_strbuf.h"

QSK_BEGIN_DECLS

/* ---- files ---- */
/* Length of an open file (seeks to the end and back to the start). */
long file_length(FILE *f);
/* Length of the file at path, 0 when it cannot be opened. */
int qsk_file_size(const char *path);
/* The whole file and a zero byte in a new block (free()); the byte count in
 * *len when given; null when the file cannot be opened or read. */
char *file_read_buf(const char *path, int *len);
/* -1 at end of file, -2 on a stream error, else 0. */
int file_state(FILE *f);
/* Writes until everything is out or a write fails; the total in *written. */
int file_write(FILE *f, const void *data, int len, int *written);
/* Makes the missing directories of path, writes the bytes; 0 or -1. */
int file_write_buf(const char *path, const void *data, int len);
/* Makes the missing directories of path, then fopen; null on failure. */
FILE *qsk_file_open(const char *path, const char *mode);
/* Non-empty lines (runs of bytes other than newline); 0 when unreadable. */
int qsk_file_lines(const char *path);
int qsk_file_lines2(const char *path);
/* Copies src to dst (directories made); 0, or -1 when the source cannot be
 * opened, the destination cannot be created or a write falls short. */
int qsk_file_copy(const char *src, const char *dst, int sep);
/* Copies n bytes (fewer when the source ends) of an open file to dst. */
int qsk_file_copy2(FILE *src, const char *dst, int sep, int n);
/* name when it exists, else the first dirs[i]/name that exists, built
 * zero-terminated in buf (size bytes); null when none exists or fits. */
const char *qsk_search_file(const char *name, qsk_string *dirs, int count, char *buf, int size);
int qsk_is_dir(const char *path);
/* realpath into buf (size bytes); null on failure or when it does not fit. */
char *qsk_realpath(const char *path, char *buf, int size);

/* ---- directories and paths ---- */
/* 0 when the path exists, else mkdir with mode 0755 and its result. */
int qsk_mkdir(const char *path);
/* Creates every directory named by path up to each separator (and the whole
 * path when whole is non-zero); 0, or the first failure's result. */
int qsk_mkdir_p(const char *path, int sep, int whole);
typedef int (*qsk_dir_walk_f)(void *user, qsk_string *path);
/* Depth-first over regular files; stops at and returns the first non-zero
 * result; -1 when a directory cannot be opened; 0 at the end. */
int qsk_dir_walk(const char *path, void *user, qsk_dir_walk_f fn);
/* New string (len counts a final zero) of the bytes before the last
 * separator found from the second byte on; empty when none. */
qsk_string *qsk_dir_name(const char *path, int sep);
/* View of data up to and including the last separator. */
void qsk_dir_name2(qsk_string *out, const char *data, int len, int sep);
qsk_string *qsk_str_left(const char *text, int len, int sep);
qsk_string *qsk_dirname(const char *path, int sep);
qsk_string *qsk_str_right(const char *text, int len, int sep);
qsk_string *qsk_basename(const char *path, int sep);
qsk_string *qsk_real_dirname(const char *path);
/* Normalises path (drops "." and empty segments, folds ".." into the segment
 * before it) into buf of size bytes, zero-terminated; the length, or -1
 * when the result does not fit. */
int qsk_real_fn(const char *path, int len, char *buf, int size, int sep);

/* ---- time and logging ---- */
double time_get_ms(void);
double time_get_cpu(void);
void qsk_msleep(int ms);
/* "%04d-%02d-%02d-%02d:%02d:%02d.%.0f" into buf (size bytes); the length, 0
 * when the time cannot be read. */
int qsk_os_timestamp(char *buf, int size);
int qsk_os_timestamp2(qsk_strbuf *b);
int qsk_gcc_year(void);
int qsk_gcc_month(void);
int qsk_gcc_day(void);
/* "%d.%d.%d.%s" (compile date and time of day) into buf; the length. */
int qsk_get_build_timestamp(char *buf, int size);
void qsk_utils_log_print(int level, const char *tag, const char *file, const char *func, int line,
                         const char *fmt, ...) __attribute__((format(printf, 6, 7)));

QSK_END_DECLS

#endif /* QSK_OS_H */
