// Trace gate of the MP4 writer: its lines carry their own "[%s][%d]" prefix.
#pragma once

#include "shell/trace.h"

// The writer's trace level (0 off, 1 error, 2 debug, 3 all); default error.
extern u8 g_ucMp4TraceLevel;

#define MP4_TRACE(level, ...)                                                   \
  do {                                                                          \
    if (g_ucMp4TraceLevel >= (level)) {                                         \
      TracePrintf(__VA_ARGS__);                                                 \
    }                                                                           \
  } while (0)
