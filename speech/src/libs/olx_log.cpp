// The process-wide engine log. All state sits behind one statically
// initialised mutex; formatting and writing both happen under it, so lines
// from concurrent engines never interleave. The log never calls out while it
// holds the mutex, which keeps the lock order engine lock -> log mutex safe.
#include "speech/src/libs/olx_log.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr size_t kLineSize = 4096;  // at most 4095 characters per line

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// Holds the first opener's enable value as given, so it can be non-zero while g_sink is null
// (enable 2, for example). Writers therefore test both.
int g_enabled = 0;
FILE *g_sink = nullptr;
int g_refs = 0;

// Writes a finished line to the sink (called with the mutex held).
void WriteSink(const char *text, int len) {
  // The precision bounds the output, so text needs no terminating NUL, but a NUL inside it ends
  // the output early. Flushing each time gets the text out even if the process dies right after.
  if (g_sink == stdout) {
    printf("%.*s", len, text);
    fflush(stdout);
  } else {
    fprintf(g_sink, "%.*s", len, text);
    fflush(g_sink);
  }
}

}  // namespace

int olx_log_stamp(char *out, size_t size, const struct timespec *now) {
  // Shifting the seconds before the breakdown lets gmtime_r carry into day, month and year: 20:30
  // UTC on 31 December becomes 04:30 on 1 January.
  time_t shifted = now->tv_sec + 8 * 3600;
  struct tm tm;
  gmtime_r(&shifted, &tm);
  int ms = static_cast<int>(now->tv_nsec / 1000000);
  if (ms < 0) ms = 0;
  int n = snprintf(out, size, "%02d-%02d-%02d %02d:%02d:%02d.%03d ", tm.tm_year + 1900,
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  if (n < 0) n = 0;
  // snprintf returns the length it wanted, not what it stored. Cutting it to size - 1 lets callers
  // use the result as an offset into out.
  if (size > 0 && static_cast<size_t>(n) >= size) n = static_cast<int>(size - 1);
  return n;
}

void olx_log_open(int enable, const char *path) {
  pthread_mutex_lock(&g_lock);
  if (g_refs++ == 0) {
    g_enabled = enable;
    g_sink = nullptr;
    if (enable == 1) {
      if (path != nullptr && path[0] != '\0') g_sink = fopen(path, "w");
      if (g_sink == nullptr) g_sink = stdout;
    }
  }
  pthread_mutex_unlock(&g_lock);
}

void olx_log_close(void) {
  pthread_mutex_lock(&g_lock);
  // The test before the decrement makes a surplus close a no-op. With two references, the first
  // close leaves the sink open and the second closes it; stdout is never closed.
  if (g_refs > 0 && --g_refs == 0) {
    g_enabled = 0;
    if (g_sink != nullptr && g_sink != stdout) fclose(g_sink);
    g_sink = nullptr;
  }
  if (g_refs < 0) g_refs = 0;
  pthread_mutex_unlock(&g_lock);
}

int olx_log_enabled(void) {
  pthread_mutex_lock(&g_lock);
  int enabled = g_enabled;
  pthread_mutex_unlock(&g_lock);
  return enabled;
}

void olx_log(const char *source_path, int line, const char *function, const char *format, ...) {
  bool locked = pthread_mutex_lock(&g_lock) == 0;
  if (!locked || g_enabled == 0 || g_sink == nullptr) {
    if (locked) pthread_mutex_unlock(&g_lock);
    return;
  }
  char text[kLineSize];
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int len = olx_log_stamp(text, sizeof text, &now);
  int n = snprintf(text + len, sizeof text - len, "%s#%d %s()", source_path ? source_path : "",
                   line, function ? function : "");
  // On truncation the length stops at 4095, the index of the NUL, which leaves the message no
  // room.
  len = n < 0 ? len : (static_cast<size_t>(len + n) >= sizeof text ? kLineSize - 1 : len + n);

  char message[kLineSize];
  va_list ap;
  va_start(ap, format);
  n = vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  if (n > 0) {
    // n may exceed the buffer after truncation, so the stored text is measured instead. With a
    // 60-character prefix, at most 4035 characters of it are copied.
    size_t mlen = strnlen(message, sizeof message - 1);
    size_t room = kLineSize - 1 - len;
    if (mlen > room) mlen = room;
    memcpy(text + len, message, mlen);
    len += static_cast<int>(mlen);
  }
  text[len] = '\0';
  // The line feed needs two free bytes, one for itself and one for the NUL.
  if ((len == 0 || text[len - 1] != '\n') && kLineSize - len >= 2) {
    text[len++] = '\n';
    text[len] = '\0';
  }
  WriteSink(text, len);
  pthread_mutex_unlock(&g_lock);
}

void olx_log_raw(const char *text, size_t len) {
  if (pthread_mutex_lock(&g_lock) != 0) return;
  if (g_enabled != 0 && g_sink != nullptr) {
    char line[kLineSize];
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    size_t n = static_cast<size_t>(olx_log_stamp(line, sizeof line, &now));
    size_t room = kLineSize - 1 - n;
    // Stamp and text together stay within 4095 bytes.
    if (len > room) len = room;
    memcpy(line + n, text, len);
    WriteSink(line, static_cast<int>(n + len));
  }
  pthread_mutex_unlock(&g_lock);
}
