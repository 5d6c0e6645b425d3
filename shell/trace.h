// Trace print: the diagnostics of every component.
#pragma once

#include "runtime/bsp_types.h"

// Formats one trace line into the in-memory trace ring, which the TRAC task
// drains to the debug-shell session that switched trace on. Returns 0 when
// the line was handled, 1 when tracing is off or no buffer was free.
u32 TracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Per-component trace levels: 0 off, 1 ERROR, 2 DEBUG, 3 ALL.
enum : u8 { TRACE_LEVEL_OFF = 0, TRACE_LEVEL_ERROR = 1, TRACE_LEVEL_DEBUG = 2, TRACE_LEVEL_ALL = 3 };

// A component trace at a level, gated by the component's level byte: the
// prefix "\r\n[func][line][Error]:" (or Debug/All), then the message.
#define TRACE_ERROR(levelVar, ...)                                              \
  do {                                                                          \
    if ((levelVar) >= TRACE_LEVEL_ERROR) {                                      \
      TracePrintf("\r\n[%s][%d][Error]:", __FUNCTION__, __LINE__);              \
      TracePrintf(__VA_ARGS__);                                                 \
    }                                                                           \
  } while (0)
#define TRACE_DEBUG(levelVar, ...)                                              \
  do {                                                                          \
    if ((levelVar) >= TRACE_LEVEL_DEBUG) {                                      \
      TracePrintf("\r\n[%s][%d][Debug]:", __FUNCTION__, __LINE__);              \
      TracePrintf(__VA_ARGS__);                                                 \
    }                                                                           \
  } while (0)
#define TRACE_ALL(levelVar, ...)                                                \
  do {                                                                          \
    if ((levelVar) >= TRACE_LEVEL_ALL) {                                        \
      TracePrintf("\r\n[%s][%d][All]:", __FUNCTION__, __LINE__);                \
      TracePrintf(__VA_ARGS__);                                                 \
    }                                                                           \
  } while (0)
