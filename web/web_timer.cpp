// The web task's timer table (web_timer.h). It is written by the web task
// and by the live preview's observer on another thread, so one lock guards
// it; BSP_SetTimer and BSP_StopTimer never call back into it.
#include "web/web_timer.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "runtime/bsp_msg.h"
#include "runtime/bsp_timer.h"
#include "web/web_session.h"
#include "web/web_trace.h"

namespace {

std::mutex s_timerLock;
// Entries 0 to ucCount - 1 are in use without gaps, and each id appears once.
WEB_S_TIMER_INFO m_WebTimerInfo;
// Kept outside the table's lock; while it is null, an expiry of the download check does nothing.
std::atomic<WEB_PF_TIMER_HANDLER> s_downloadCheck{nullptr};

// Index of the first entry with that id, or -1.
int WEBFindTimer(u16 id) {
  for (int i = 0; i < m_WebTimerInfo.ucCount; ++i)
    if (m_WebTimerInfo.ausId[i] == id) return i;
  return -1;
}

}  // namespace

u32 WEB_CreateTimer(u32 periodMs, u32 mode, u16 id) {
  std::lock_guard<std::mutex> lock(s_timerLock);
  // Tested before the id is looked up, so a full table also refuses to restart a timer it already
  // holds.
  if (m_WebTimerInfo.ucCount >= WEB_TIMER_MAX) {
    TRACE_ALL(g_ucWebTraceLevel, "WEB TIMER too many!\r\n");
    return 1;
  }
  const BSP_S_MSG msg = {0, WEB_TIMER_OUT, id, 0, 0};
  u32 handle = 0;
  // The new timer is set before the old one of the same id is stopped, so a failure here leaves
  // the old one running.
  u32 rc = BSP_SetTimer(periodMs, BSP_QUEUE_WEB, mode, &msg, &handle);
  if (rc != 0) return rc;
  int at = WEBFindTimer(id);
  if (at < 0) {
    at = m_WebTimerInfo.ucCount++;
    m_WebTimerInfo.aucActive[at] = 1;
    m_WebTimerInfo.ausId[at] = id;
  } else {
    BSP_StopTimer(BSP_QUEUE_WEB, m_WebTimerInfo.aulHandle[at]);
  }
  m_WebTimerInfo.aucMode[at] = static_cast<u8>(mode);
  m_WebTimerInfo.aulHandle[at] = handle;
  return 0;
}

u32 WEB_KillTimer(u16 id) {
  std::lock_guard<std::mutex> lock(s_timerLock);
  const int at = WEBFindTimer(id);
  if (at < 0) return 0;
  u32 rc = BSP_StopTimer(BSP_QUEUE_WEB, m_WebTimerInfo.aulHandle[at]);
  // The entry keeps its handle, so the kill can be tried again.
  if (rc != 0) {
    TRACE_ALL(g_ucWebTraceLevel, " KIll Timer(%d) Fail, reason is %d!\r\n", id, static_cast<int>(rc));
    return rc;
  }
  const int last = m_WebTimerInfo.ucCount - 1;
  // Closes the gap in order: removing entry 1 of 4 moves 2 to 1 and 3 to 2, then clears 3.
  for (int i = at; i < last; ++i) {
    m_WebTimerInfo.aucActive[i] = m_WebTimerInfo.aucActive[i + 1];
    m_WebTimerInfo.aucMode[i] = m_WebTimerInfo.aucMode[i + 1];
    m_WebTimerInfo.ausId[i] = m_WebTimerInfo.ausId[i + 1];
    m_WebTimerInfo.aulHandle[i] = m_WebTimerInfo.aulHandle[i + 1];
  }
  m_WebTimerInfo.aucActive[last] = 0;
  m_WebTimerInfo.aucMode[last] = 0;
  m_WebTimerInfo.ausId[last] = 0;
  m_WebTimerInfo.aulHandle[last] = 0;
  --m_WebTimerInfo.ucCount;
  return 0;
}

u32 WEB_InitTimer() {
  {
    // The lock must end with this block, because WEB_CreateTimer takes the same non-recursive
    // mutex. Clearing the table stops no timer.
    std::lock_guard<std::mutex> lock(s_timerLock);
    std::memset(&m_WebTimerInfo, 0, sizeof m_WebTimerInfo);
  }
  if (WEB_CreateTimer(WEB_SESSION_SWEEP_MS, BSP_TIMER_PERIODIC, WEB_TIMER_SESSION_TIMEOUT) != 0) {
    WEB_TRACE_ERROR("Create Session Timeout Timer Failed!\r\n");
    return 1;
  }
  return 0;
}

void WEB_GetTimerInfo(WEB_S_TIMER_INFO* out) {
  std::lock_guard<std::mutex> lock(s_timerLock);
  *out = m_WebTimerInfo;
}

void WEB_SetDownloadCheckHandler(WEB_PF_TIMER_HANDLER handler) { s_downloadCheck.store(handler); }

void webSubMsgProcTimer(u16 id) {
  {
    // An expiry may already be queued when its timer is killed, hence the lookup. The lock is
    // released before the handler runs, so a handler can create or kill timers without deadlock.
    std::lock_guard<std::mutex> lock(s_timerLock);
    if (WEBFindTimer(id) < 0) {
      TRACE_ALL(g_ucWebTraceLevel, " Timer(%d) has been killed!\r\n", id);
      return;
    }
  }
  if (id == WEB_TIMER_SESSION_TIMEOUT) {
    WEB_SessionTimeoutProc();
  } else if (id == WEB_TIMER_DOWNLOAD_CHECK) {
    // Loaded once, so the pointer tested is the pointer called.
    if (WEB_PF_TIMER_HANDLER check = s_downloadCheck.load()) check();
  }
}
