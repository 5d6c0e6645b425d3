// Trace print. Until the trace ring is set up by the TRAC task, tracing is
// off and every call is refused.
#include "shell/trace.h"

u32 TracePrintf(const char* format, ...) {
  (void)format;
  return 1;
}
