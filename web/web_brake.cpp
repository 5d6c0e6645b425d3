// The brake on password guessing of the app's login (web_brake.h).
//
// Each address keeps the time before which its next attempt is not heard;
// an attempt that comes earlier takes the first free turn (and moves the
// next one on by the address's wait), so attempts sent side by side are
// heard one after the other. A uid's failures only delay attempts that name
// it, from its last failure on: a guesser using another's uid slows that
// user's login down but cannot refuse it.
#include "web/web_brake.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "middleware/http/qmw_http.h"
#include "middleware/web/qmw_web.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_timer.h"
#include "runtime/com_failtab.h"
#include "web/web_http.h"
#include "web/web_reply.h"
#include "web/web_trace.h"

namespace {

constexpr u32 kFreeFailures = 1;   // failures in a row heard without a wait
constexpr u64 kFirstWaitMs = 1000;
constexpr u64 kMaxWaitMs = 16000;  // well inside the engine's 60 s idle time
constexpr u32 kMaxWaiting = 2;     // held attempts of one address
constexpr u64 kForgetMs = 15 * 60 * 1000;
constexpr size_t kKeys = 256;
constexpr size_t kUidMax = 127;  // the app user slot keeps 127 characters

// Connection value: the ticket of a held attempt, until its request runs.
const char kTicketValue[] = "WEB:LOGIN-TURN";

std::mutex s_lock;
COM_FailTable<u32> s_byAddress(kKeys);
COM_FailTable<std::string> s_byUid(kKeys);
std::map<UPTR, u32> s_tickets;  // ticket -> address of a held attempt
UPTR s_lastTicket = 0;

u64 NowMs() {
  return static_cast<u64>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

u64 WaitAfter(u32 failures) {
  if (failures <= kFreeFailures) return 0;
  const u32 doublings = std::min<u32>(failures - kFreeFailures - 1, 8);
  return std::min(kFirstWaitMs << doublings, kMaxWaitMs);
}

// Failures long ago are forgotten.
void Age(COM_S_FAIL_RECORD* r, u64 now) {
  if (r->ulFailures != 0 && now > r->ullLastFailMs + kForgetMs) r->ulFailures = 0;
}

u32 Address(u32 conn) {
  u32 addr = 0, port = 0;
  QMW_HTTP_ServerGetRemoteAddress(conn, &addr, &port);
  return addr;
}

std::string UidKey(const char* uid) { return uid != nullptr ? std::string(uid).substr(0, kUidMax) : std::string(); }

}  // namespace

WEB_E_LOGIN_BRAKE WEB_LoginBrakeAdmit(u32 conn, const char* uid) {
  UPTR ticket = 0;
  if (QMW_HTTP_ServerGetValue(conn, kTicketValue, &ticket) == QMW_HTTP_OK) {
    // Its turn has come.
    QMW_HTTP_ServerRemoveValue(conn, kTicketValue);
    return WEB_LOGIN_GO;
  }
  const u32 addr = Address(conn);
  const std::string key = UidKey(uid);
  const u64 now = NowMs();
  u64 turn = now;
  {
    std::lock_guard<std::mutex> lock(s_lock);
    COM_S_FAIL_RECORD* a = s_byAddress.Find(addr);
    if (a != nullptr) {
      Age(a, now);
      turn = std::max(turn, a->ullHeldUntilMs);
    }
    if (COM_S_FAIL_RECORD* u = key.empty() ? nullptr : s_byUid.Find(key)) {
      Age(u, now);
      if (u->ulFailures != 0) turn = std::max(turn, u->ullLastFailMs + WaitAfter(u->ulFailures));
    }
    if (turn <= now) {
      // Heard now; an attempt beside it waits the address's wait.
      if (a != nullptr) a->ullHeldUntilMs = now + WaitAfter(a->ulFailures);
      return WEB_LOGIN_GO;
    }
    COM_S_FAIL_RECORD& held = s_byAddress.Get(addr, now);
    if (held.ulWaiting >= kMaxWaiting) return WEB_LOGIN_BUSY;
    ++held.ulWaiting;
    held.ullHeldUntilMs = turn + WaitAfter(held.ulFailures);
    ticket = ++s_lastTicket;
    s_tickets[ticket] = addr;
  }
  // The soft timers count whole 250 ms ticks from a tick that may come at
  // once: a tick more keeps the turn from coming early.
  const u64 ms = ((turn - now + BSP_TIMER_TICK_MS - 1) / BSP_TIMER_TICK_MS + 1) * BSP_TIMER_TICK_MS;
  const BSP_S_MSG msg = {BSP_QUEUE_WEB, WEB_TIMER_OUT, WEB_TIMER_LOGIN_TURN, conn, ticket};
  u32 timer = 0;
  if (QMW_HTTP_ServerSetValue(conn, kTicketValue, ticket) != QMW_HTTP_OK ||
      BSP_SetTimer(static_cast<u32>(ms), BSP_QUEUE_WEB, BSP_TIMER_ONESHOT, &msg, &timer) != 0) {
    QMW_HTTP_ServerRemoveValue(conn, kTicketValue);
    std::lock_guard<std::mutex> lock(s_lock);
    s_tickets.erase(ticket);
    if (COM_S_FAIL_RECORD* a = s_byAddress.Find(addr)) --a->ulWaiting;
    return WEB_LOGIN_BUSY;
  }
  WEB_TRACE_DEBUG("login of connection %u held for %u ms\r\n", conn, static_cast<u32>(ms));
  return WEB_LOGIN_HELD;
}

void WEB_LoginBrakeNote(u32 conn, const char* uid, bool right) {
  const u32 addr = Address(conn);
  const std::string key = UidKey(uid);
  const u64 now = NowMs();
  std::lock_guard<std::mutex> lock(s_lock);
  if (right) {
    if (COM_S_FAIL_RECORD* a = s_byAddress.Find(addr)) {
      a->ulFailures = 0;
      if (a->ulWaiting == 0) s_byAddress.Forget(addr);
    }
    if (!key.empty()) s_byUid.Forget(key);
    return;
  }
  COM_S_FAIL_RECORD& a = s_byAddress.Get(addr, now);
  Age(&a, now);
  ++a.ulFailures;
  a.ullLastFailMs = now;
  a.ullHeldUntilMs = std::max(a.ullHeldUntilMs, now + WaitAfter(a.ulFailures));
  if (key.empty()) return;
  COM_S_FAIL_RECORD& u = s_byUid.Get(key, now);
  Age(&u, now);
  ++u.ulFailures;
  u.ullLastFailMs = now;
  u.ullHeldUntilMs = now + WaitAfter(u.ulFailures);
}

void WEB_LoginBrakeTurn(UPTR connWord, UPTR ticket) {
  const u32 conn = static_cast<u32>(connWord);
  {
    std::lock_guard<std::mutex> lock(s_lock);
    auto it = s_tickets.find(ticket);
    if (it == s_tickets.end()) return;
    COM_S_FAIL_RECORD* a = s_byAddress.Find(it->second);
    if (a != nullptr && a->ulWaiting != 0) --a->ulWaiting;
    s_tickets.erase(it);
  }
  // The connection still waits for this attempt (a closed one lost its
  // values, and its id may serve another client by now).
  UPTR value = 0;
  if (QMW_HTTP_ServerGetValue(conn, kTicketValue, &value) != QMW_HTTP_OK || value != ticket) return;
  const u32 rc = g_hThreadPool != nullptr
                     ? QMW_WEB_ThreadPoolTryAddTask(g_hThreadPool, "ROOT", WEBRequestProcessor, conn)
                     : static_cast<u32>(QMW_WEB_ERR_POOL_STOPPED);
  if (rc != 0) {
    QMW_HTTP_ServerRemoveValue(conn, kTicketValue);
    WEB_SendErrCode(conn, rc);
  }
}
