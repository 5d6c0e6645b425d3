// Trace masks and the trace line of the parameter bus.
#include "datm/datm_trace.h"

#include <cstdarg>
#include <cstdio>

#include "shell/trace.h"

// Formats trace lines and text dumps into fixed buffers, cutting what does not fit. DATM_TRACE
// tests these masks before calling DATMTracePrint, which prints whatever it is given.
// DATMTextAppend ignores the masks and carries its position from call to call in *used.
DATM_S_TRACE m_stDATMTrace = {};

const char* DATMTraceLevelName(u32 level) {
  switch (level) {
    case DATM_TRACE_ERR: return "ERR";
    case DATM_TRACE_INFO: return "INFO";
    case DATM_TRACE_DETAIL: return "DETAIL";
    default: return "UNKNOW";
  }
}

void DATMTracePrint(const char* function, u32 line, u32 level, const char* format, ...) {
  // 511 characters and the terminator; each caller formats in its own buffer.
  char text[512];
  int head = std::snprintf(text, sizeof text, "[%s][%u][%s]: ", function ? function : "", line,
                           DATMTraceLevelName(level));
  if (head < 0) return;
  // snprintf returns the length it wanted. A prefix of 600 gives used = 511, leaving one byte for
  // the terminator.
  size_t used = static_cast<size_t>(head) < sizeof text ? static_cast<size_t>(head) : sizeof text - 1;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text + used, sizeof text - used, format, ap);
  va_end(ap);
  // Passed as an argument, so percent signs in the finished text are not read as a format.
  TracePrintf("%s", text);
  TracePrintf("\r\n");
}

i32 DATMTraceMaskInfo(char* buffer) {
  if (!buffer) return -1;
  auto m = [](u32 i) { return m_stDATMTrace.aulMask[i].load(std::memory_order_relaxed); };
  std::snprintf(buffer, DATM_TRACE_MASK_TEXT_SIZE,
                "Mem:     %x\r\nCenter:  %x\r\nPacket:  %x\r\nMsg:     %x\r\nProvider:%x\r\n", m(DATM_MOD_MEM),
                m(DATM_MOD_CENTER), m(DATM_MOD_PACKET), m(DATM_MOD_MSG), m(DATM_MOD_PROVIDER));
  return 0;
}

void DATMTextAppend(char* buffer, u32 size, u32* used, const char* format, ...) {
  // With size 16 and *used 10, a text of 9 is cut to 5 and *used becomes 15; the next call then
  // returns here.
  if (!buffer || size == 0 || !used || *used >= size - 1) return;
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buffer + *used, size - *used, format, ap);
  va_end(ap);
  if (n < 0) {
    buffer[*used] = '\0';
    return;
  }
  // vsnprintf reports the length it would have written: clamp to the room.
  u32 room = size - 1 - *used;
  *used += static_cast<u32>(n) < room ? static_cast<u32>(n) : room;
}
