// Stand-ins for the trace print, the board's queue clean-up and the card's
// write gate, for the ThreadSanitizer builds (the bus, the MP4 writer), which
// link neither the shell nor the board layer. Empty in every other build.
#ifdef DATM_TSAN_STUBS
#include <cstdarg>
#include <cstdio>

#include "platform/plat_card.h"
#include "platform/plat_process.h"
#include "shell/trace.h"

u32 TracePrintf(const char* format, ...) {
  // Formats as the real print does, so the arguments are read, and drops it.
  char line[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  return 0;
}

void PLAT_RegisterQueueForCleanup(int) {}
void PLAT_UnregisterQueue(int) {}
// The MP4 ring asks the card before each write; no simulated card here.
int PLAT_CardWriteGate(int) { return 0; }
bool PLAT_CardFwrite(FILE* f, const void* buf, size_t len) {
  return std::fwrite(buf, 1, len, f) == len && std::fflush(f) == 0;
}
#endif
