// Stand-in for the trace print, for the ThreadSanitizer build of the MP4
// writer, which does not link the shell. Empty in every other build.
#ifdef MP4_TSAN_STUBS
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "shell/trace.h"

u32 TracePrintf(const char* format, ...) {
  // Formats as the real print does, so the arguments are read, and drops it.
  char line[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  if (getenv("MP4_TSAN_TRACE")) fputs(line, stderr);
  va_end(ap);
  return 0;
}
#endif
