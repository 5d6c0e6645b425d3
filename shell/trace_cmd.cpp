// The "trace" command group: trace output to a session on and off, the
// tracing switch and the trace counters.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/debug_cmd.h"
#include "shell/debug_reply.h"
#include "shell/trace.h"
#include "shell/trace_state.h"

namespace {

// Builds the whole report as one string under the trace lock, so the counters and the idle count
// belong to the same moment.
u32 TraceInfoProc(u32 argc, char** argv, u32 socket) {
  (void)argc;
  (void)argv;
  std::string out;
  {
    std::lock_guard<std::mutex> l(TRACE_Lock());
    out = DEBUG_Format("TraceInfo: \r\n Out Flag = %d, Record MaxTraceLen = %d \r\n LostTraceCount = %d, "
                       "Current IdleNum = %d TraceBuf = 0x%08" PRIxPTR " \r\n TraceArray: ",
                       static_cast<int>(m_bDebugTraceFlag.load()), static_cast<int>(m_ulMaxTraceLen),
                       static_cast<int>(m_ulLostTraceCount), static_cast<int>(m_ulCurrenctIdleNum),
                       BSP_PtrToWord(m_pTraceBuff));
    for (u32 i = 0; i < TRACE_BUFFER_BLOCK; ++i) {
      // Starts a row at every fourth entry, labelled with that entry's index: a block of 25 gives
      // rows 00, 04 and so on to 24, the last holding one address.
      if (i % 4 == 0) out += DEBUG_Format("\r\n %02u   ", i);
      out += DEBUG_Format(" 0x%08" PRIxPTR " ", BSP_PtrToWord(m_pTraceArray[i]));
    }
  }
  // Sent after the inner block has released the trace lock, because a session lock must not be
  // requested while that lock is held.
  DEBUG_Reply(socket, out);
  return 0;
}

// Switches recording itself, not the session that receives it. The match is exact and
// case-sensitive; any other word returns 1 and changes nothing.
u32 SetTraceFlagProc(u32 argc, char** argv, u32 socket) {
  if (argc != 1) return 1;
  if (std::strcmp(argv[0], "ON") == 0) {
    m_bDebugTraceFlag = 1;
    DEBUG_Reply(socket, "Set TraceInfo Out to telnet \r\n");
    return 0;
  }
  if (std::strcmp(argv[0], "OFF") == 0) {
    // An atomic store needs no trace lock. TracePrintf then returns before taking a buffer, so
    // skipped calls do not raise the lost count, and records already in the ring can still drain.
    m_bDebugTraceFlag = 0;
    DEBUG_Reply(socket, "Set TraceInfo Out Close\r\n");
    return 0;
  }
  return 1;
}

u32 TraceOnProc(u32 argc, char** argv, u32 socket) {
  (void)argv;
  if (argc != 0) return 1;
  std::lock_guard<std::mutex> l(TRACE_Lock());
  // There is one target, so a later session replaces the earlier one. Flag and socket change
  // together under the lock, so the drain cannot pair a new flag with an old socket.
  m_stTraceFlagList = {1, socket};
  return 0;
}

u32 TraceOffProc(u32 argc, char** argv, u32 socket) {
  (void)argv;
  (void)socket;
  if (argc != 0) return 1;
  std::lock_guard<std::mutex> l(TRACE_Lock());
  // Clears the target whichever session asks. Recording goes on if enabled, but records stay in
  // the ring because the drain returns before reading.
  m_stTraceFlagList = {0, 0};
  return 0;
}

// GB2312 texts: "get TRACE information", "set TRACE switch" and the usages.
#define GB_GET_TRACE_INFO "\xbb\xf1\xc8\xa1" "TRACE" "\xcf\xe0\xb9\xd8\xd0\xc5\xcf\xa2"
#define GB_SET_TRACE_SWITCH "\xc9\xe8\xd6\xc3" "TRACE" "\xbf\xaa\xb9\xd8"
#define GB_USAGE "\xd3\xc3\xb7\xa8"

DEBUG_S_CMD s_traceCmds[] = {
    {0, 0, "traceinfo", GB_GET_TRACE_INFO, 0, GB_USAGE ": GetInfoOfTrace --" GB_GET_TRACE_INFO, TraceInfoProc, 3},
    {0, 0, "settraceflag", GB_SET_TRACE_SWITCH, 0,
     GB_USAGE ": SetTraceOutFlag <on|off |com1> --" GB_SET_TRACE_SWITCH, SetTraceFlagProc, 3},
    {0, 0, "on", "trace information on", 0,
     "Usage: TRACE on, parameters are below\r\n       trace on:start output common trace information\r\n",
     TraceOnProc, 2},
    {0, 0, "off", "trace information off", 0,
     "Usage: seclet TRACE off, parameters are below\r\n       trace off:stop output all trace information\r\n",
     TraceOffProc, 2},
};

}  // namespace

void TRACE_RegisterDebugCmd() {
  DEBUG_RegisterGroup("trace", "trace help", s_traceCmds, BSP_ARRAY_SIZE(s_traceCmds));
}
