// Trace print: formats each line into a preallocated buffer and keeps it in
// the in-memory ring "DebugFile"; the TRAC task drains the ring every 300 ms
// to the debug-shell session that typed "trace on".
//
// No call allocates: 20 buffers of a block of 25 sit on a free stack, one
// taken per call. When all are in use the call is dropped and counted rather
// than waiting. The trace lock guards the stack, the ring and the counters;
// formatting happens outside it.
#include "shell/trace.h"

#include <signal.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bsp_msg.h"
#include "shell/debug_shell.h"
#include "shell/shell_tasks.h"
#include "shell/telnet.h"
#include "shell/trace_state.h"

namespace {

const char kRingName[] = "DebugFile";

char s_traceBlock[TRACE_BUFFER_BLOCK * TRACE_BUFFER_SIZE];
char* s_freeStack[TRACE_BUFFER_USED];
char s_drainBuf[TRACE_DRAIN_SIZE];  // the TRAC task's collection buffer

std::mutex g_traceLock;

}  // namespace

std::atomic<u32> m_bDebugTraceFlag{0};
char* const m_pTraceBuff = s_traceBlock;
char* m_pTraceArray[TRACE_BUFFER_BLOCK];
u32 m_ulCurrenctIdleNum = 0;
u32 m_ulLostTraceCount = 0;
u32 m_ulMaxTraceLen = 0;
TRACE_S_FLAG_LIST m_stTraceFlagList = {0, 0};
MEMFILE_S_FILE* m_pStreamFile = nullptr;

std::mutex& TRACE_Lock() { return g_traceLock; }

char* TRACE_TakeBuffer() {
  std::lock_guard<std::mutex> l(g_traceLock);
  if (m_ulCurrenctIdleNum == 0) {
    ++m_ulLostTraceCount;
    return nullptr;
  }
  return s_freeStack[--m_ulCurrenctIdleNum];
}

void TRACE_GiveBuffer(char* buffer) {
  if (!buffer) return;
  std::lock_guard<std::mutex> l(g_traceLock);
  if (m_ulCurrenctIdleNum < TRACE_BUFFER_USED) s_freeStack[m_ulCurrenctIdleNum++] = buffer;
}

u32 TracePrintf(const char* format, ...) {
  if (!m_bDebugTraceFlag.load(std::memory_order_relaxed)) return 1;
  char* buf = TRACE_TakeBuffer();
  if (!buf) return 1;
  if (format) {
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, TRACE_FORMAT_MAX + 1, format, ap);
    va_end(ap);
    if (n > 0) {
      u32 len = static_cast<u32>(n) > TRACE_FORMAT_MAX ? TRACE_FORMAT_MAX : static_cast<u32>(n);
      std::lock_guard<std::mutex> l(g_traceLock);
      if (m_pStreamFile) {
        MEMFILE_WriteRecord(m_pStreamFile, buf);
        if (len > m_ulMaxTraceLen) m_ulMaxTraceLen = len;
      }
    }
  }
  TRACE_GiveBuffer(buf);
  return 0;
}

u32 TRACE_Setup() {
  std::lock_guard<std::mutex> l(g_traceLock);
  if (!m_pStreamFile) {
    for (u32 i = 0; i < TRACE_BUFFER_BLOCK; ++i) m_pTraceArray[i] = m_pTraceBuff + i * TRACE_BUFFER_SIZE;
    for (u32 i = 0; i < TRACE_BUFFER_USED; ++i) s_freeStack[i] = m_pTraceArray[i];
    m_ulCurrenctIdleNum = TRACE_BUFFER_USED;
    m_stTraceFlagList = {0, 0};
    if (!MEMFILE_Create(kRingName, MEMFILE_KIND_OWNED, TRACE_RING_SIZE)) return 1;
    m_pStreamFile = MEMFILE_Open(kRingName, 1);
    if (!m_pStreamFile) return 1;
  }
  m_bDebugTraceFlag = 1;
  return 0;
}

u32 TRACE_DrainOnce() {
  u32 socket = 0;
  {
    std::lock_guard<std::mutex> l(g_traceLock);
    if (!m_stTraceFlagList.ulOn) return 0;
    socket = m_stTraceFlagList.ulSocket;
  }
  // The session lock is never taken under the trace lock.
  if (!TELNET_IsSessionSocket(socket)) {
    std::lock_guard<std::mutex> l(g_traceLock);
    if (m_stTraceFlagList.ulSocket == socket) m_stTraceFlagList = {0, 0};
    return 0;
  }
  char* drain = s_drainBuf;
  u32 used = 0;
  {
    std::lock_guard<std::mutex> l(g_traceLock);
    while (used < TRACE_DRAIN_LIMIT && MEMFILE_RecordCount(m_pStreamFile) > 0)
      used += MEMFILE_ReadRecord(m_pStreamFile, drain + used, TRACE_DRAIN_SIZE - used);
  }
  if (used == 0) return 0;
  char* text = static_cast<char*>(std::malloc(used + 1));
  if (!text) return 0;
  std::memcpy(text, drain, used);
  text[used] = '\0';
  if (SendMessage(BSP_QUEUE_MDBG, BSP_QUEUE_MDBG, TELNET_TRACE_OUTPUT, static_cast<u16>(socket & 0xFFFF),
                  BSP_PtrToWord(text), used) != 0) {
    std::free(text);
    return 0;
  }
  return used;
}

void TRACE_DrainTask() {
  if (TELNET_IsClosed()) return;
  signal(SIGPIPE, SIG_IGN);
  TRACE_Setup();
  while (SHELL_Sleep(TRACE_DRAIN_PERIOD_MS)) TRACE_DrainOnce();
}

void TRACE_Reset() {
  std::lock_guard<std::mutex> l(g_traceLock);
  m_bDebugTraceFlag = 0;
  if (m_pStreamFile) MEMFILE_Delete(kRingName);
  m_pStreamFile = nullptr;
  m_stTraceFlagList = {0, 0};
  m_ulLostTraceCount = 0;
  m_ulMaxTraceLen = 0;
}
