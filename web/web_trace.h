// The app interface's trace level and trace lines.
#pragma once

#include "shell/trace.h"

// 0 off, 1 ERROR, 2 DEBUG, 3 ALL; ERROR at start.
extern u8 g_ucWebTraceLevel;

#define WEB_TRACE_ERROR(...) TRACE_ERROR(g_ucWebTraceLevel, __VA_ARGS__)
#define WEB_TRACE_DEBUG(...) TRACE_DEBUG(g_ucWebTraceLevel, __VA_ARGS__)
#define WEB_TRACE_ALL(...) TRACE_ALL(g_ucWebTraceLevel, __VA_ARGS__)
