/* The engine log: one process-wide text log shared by every engine and every
 * native module of the library. The first engine created decides whether it
 * is on and where it goes; later engines only add references; the last one
 * deleted closes it. Lock order: an engine's own lock, then the log mutex. */
#ifndef OLX_LOG_H
#define OLX_LOG_H

#include <stddef.h>
#include <time.h>

/* Takes one reference. Only the first reference configures the log: enable 1
 * writes to the file at path (opened with truncation) or, when path is NULL,
 * empty or cannot be opened, to the standard output; any other enable value
 * leaves the log without a sink, so nothing is written. */
void olx_log_open(int enable, const char *path);

/* Releases one reference; the last one closes the sink. Closing more often
 * than opening leaves the count at 0. */
void olx_log_close(void);

/* Writes one line when the log is on: the UTC+8 time stamp, the location
 * "source#line function()" and the message (by convention starting with a
 * blank), cut to 4095 characters, with a line feed added when missing. */
void olx_log(const char *source_path, int line, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

/* Convenience for the calling file's own location. */
#define OLX_LOG(source_path, ...) olx_log(source_path, __LINE__, __func__, __VA_ARGS__)

/* The log's enabled value (the first opener's "enable"), 0 when closed. */
int olx_log_enabled(void);

/* Writes raw text to the sink, cut to 4095 characters, without location or
 * line feed, after the time stamp (the scripts' clog.log). Nothing is written
 * when the log is off or has no sink. */
void olx_log_raw(const char *text, size_t len);

/* Formats the time stamp "YYYY-MM-DD hh:mm:ss.mmm " of the instant *now in
 * the time zone UTC+8 (the system time taken as UTC plus 8 hours, broken down
 * as a whole so the date advances with the hour) into out (at least 32
 * bytes). Returns the length written. */
int olx_log_stamp(char *out, size_t size, const struct timespec *now);

#endif /* OLX_LOG_H */
