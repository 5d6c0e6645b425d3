// Toolkit-wide helpers: the log line prefix and the numeric conversions.
#include "qsk/core/qsk_base.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

// Formats log lines and converts doubles; the log text is built in a fixed buffer, so messages
// beyond 4095 bytes are cut, and callers supply their own line break.
void qsk_log_print(const char *file, const char *func, int line, const char *fmt, ...) {
  const char *base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  const char *dot = std::strrchr(base, '.');
  int blen = dot ? static_cast<int>(dot - base) : static_cast<int>(std::strlen(base));
  char msg[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  std::printf("%.*s:%s:%d:%s", blen, base, func, line, msg);
  std::fflush(stdout);
}

int32_t qsk_float_to_i32(double v) {
  // NaN fails both range tests below and its cast would be undefined, so it is caught first.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

double qsk_round_half_away(double v) { return std::round(v); }
