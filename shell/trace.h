// Trace print: the diagnostics of every component.
#pragma once

#include "runtime/bsp_types.h"

// Formats one trace line into the in-memory trace ring, which the TRAC task
// drains to the debug-shell session that switched trace on. Returns 0 when
// the line was handled, 1 when tracing is off or no buffer was free.
u32 TracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Start-up step of the TRAC task: fills the free-buffer stack, switches trace
// output to sessions off, creates and opens the ring "DebugFile" (65536
// bytes, records of 256) and switches tracing on. When the ring is already
// open it only switches tracing on. Returns 0, or 1 when the ring cannot be
// made (tracing stays off).
u32 TRACE_Setup();

// One round of the TRAC task: when trace output goes to a session, checks
// that the session is still open (else switches output off), then collects
// waiting records (fewer than 4096 characters, checked before each read) and
// sends them as message 10001 to queue 2 (the text is a heap copy that the
// receiver frees). Returns the number of characters sent.
u32 TRACE_DrainOnce();

// Registers the "trace" command group.
void TRACE_RegisterDebugCmd();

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
// A trace at level ERROR written whatever the component's level: for events
// a developer must be able to find afterwards (a stored file set aside, a
// stored item skipped).
#define TRACE_ALWAYS(...)                                                       \
  do {                                                                          \
    TracePrintf("\r\n[%s][%d][Error]:", __FUNCTION__, __LINE__);                \
    TracePrintf(__VA_ARGS__);                                                   \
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
