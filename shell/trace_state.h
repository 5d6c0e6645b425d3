// State of the trace print, shared by the print itself, its drain and the
// "trace" command group. Counters and the output switch are read and
// changed under TRACE_Lock().
#pragma once

#include <atomic>
#include <mutex>

#include "runtime/bsp_types.h"
#include "shell/mem_file.h"

enum : u32 {
  TRACE_BUFFER_BLOCK = 25,   // buffers in the block
  TRACE_BUFFER_USED = 20,    // of which the free stack holds
  TRACE_BUFFER_SIZE = 2048,
  TRACE_FORMAT_MAX = 2000,   // characters formatted per call
  TRACE_RING_SIZE = 65536,
  TRACE_DRAIN_SIZE = 5120,
  TRACE_DRAIN_LIMIT = 4096,  // characters collected per drain round
  TRACE_DRAIN_PERIOD_MS = 300,
};

struct TRACE_S_FLAG_LIST {
  u32 ulOn;      // trace output goes to a session
  u32 ulSocket;  // that session's socket
};

extern std::atomic<u32> m_bDebugTraceFlag;  // tracing on (1) / off (0)
extern char* const m_pTraceBuff;            // the block of 25 buffers
extern char* m_pTraceArray[TRACE_BUFFER_BLOCK];
extern u32 m_ulCurrenctIdleNum;             // depth of the free-buffer stack
extern u32 m_ulLostTraceCount;              // calls dropped: no free buffer
extern u32 m_ulMaxTraceLen;                 // longest formatted line so far
extern TRACE_S_FLAG_LIST m_stTraceFlagList;
extern MEMFILE_S_FILE* m_pStreamFile;       // "DebugFile" once open

std::mutex& TRACE_Lock();

// Takes one buffer off the free stack (null when none is free, the call
// counted as lost) and gives it back. For the print and for tests that hold
// buffers.
char* TRACE_TakeBuffer();
void TRACE_GiveBuffer(char* buffer);

// Deletes the ring and switches tracing and trace output off, as before the
// TRAC task ran; counters return to 0. Tests only.
void TRACE_Reset();
