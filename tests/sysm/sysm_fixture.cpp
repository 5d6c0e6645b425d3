/*
 * Gives each system-management test a known starting state: a fixed clock and uptime, fake
 * neighbours behind SYSM_Peers(), and real SYSLOG and web queues. The fakes take their answers
 * from globals and several record their calls in one list, so a test sets the globals first and
 * compares the list afterwards. No task empties the queues here; tests drain them and hand
 * messages on themselves. TearDown finishes pending log work before it removes what that work
 * needs.
 */
#include "sysm/sysm_fixture.h"

#include <cstdio>

#include "platform/plat_clock.h"
#include "runtime/bsp_system.h"
#include "runtime/bsp_time.h"
#include "sysm/sysm_db.h"
#include "sysm/sysm_log.h"
#include "sysm/sysm_model.h"
#include "support/host_run.h"
#include "sysm/sysm_peers.h"

std::vector<std::string> g_peerCalls;
u32 g_fakeUsbOn = 1;
u32 g_fakeRawTemp = 0;
u32 g_fakeGSensorReady = 0;
i16 g_fakeAxes[3] = {0, 0, 0};

namespace {

u32 FakeUsbOn() { return g_fakeUsbOn; }
// The real power-off logs (the quiet reboot): the log must not be held by
// the caller when it runs.
void FakePowerOff() {
  SYSM_ClearAllLogByType(SYSM_LOG_PARKING_LOW);
  g_peerCalls.push_back("powerOff");
}
u32 FakeTemp(u32* raw) {
  *raw = g_fakeRawTemp;
  return 0;
}
u32 FakeGReady() { return g_fakeGSensorReady; }
u32 FakeAxes(i16* x, i16* y, i16* z) {
  *x = g_fakeAxes[0];
  *y = g_fakeAxes[1];
  *z = g_fakeAxes[2];
  return 0;
}
void FakeMediaFlag() { g_peerCalls.push_back("mediaFlag"); }
u32 FakeStopAll() {
  g_peerCalls.push_back("stopAll");
  return 0;
}
u32 FakeStopRec() {
  g_peerCalls.push_back("stopRec");
  return 0;
}
u32 FakeSync() {
  g_peerCalls.push_back("sync");
  return 0;
}
u32 FakePrompt(u32 id) {
  g_peerCalls.push_back("prompt " + std::to_string(id));
  return 0;
}
// Only id 72 has a value, the 7 that "sysm GetOemInfo" is expected to print; any other id reads as
// 0.
u32 FakeOem(u32 id, u32* v) {
  *v = id == 72 ? 7 : 0;
  return 0;
}

}  // namespace

void SysmTest::SetUp() {
  BoardTest::SetUp();
  // With zone 0 local time equals UTC, so tests can compare clock texts: 1700000000 reads as
  // 202311142213.
  BSP_SetTimeZone(0);
  SetClock(1600000000);
  g_peerCalls.clear();
  g_fakeUsbOn = 1;
  g_fakeRawTemp = 0;
  g_fakeGSensorReady = 0;
  m_ulLastRawTemp = 0;
  g_ProductModel = SYSM_MODEL_NONE;
  SYSM_Peers().pfIsUsbOn = FakeUsbOn;
  SYSM_Peers().pfMcuPowerOff = FakePowerOff;
  SYSM_Peers().pfGetTemp = FakeTemp;
  SYSM_Peers().pfGSensorIsInitOk = FakeGReady;
  SYSM_Peers().pfGSensorGetXYZ = FakeAxes;
  SYSM_Peers().pfClearMediaPowerFlag = FakeMediaFlag;
  SYSM_Peers().pfStopAllChannels = FakeStopAll;
  SYSM_Peers().pfStopRecFile = FakeStopRec;
  SYSM_Peers().pfRequestSync = FakeSync;
  SYSM_Peers().pfPlayPrompt = FakePrompt;
  SYSM_Peers().pfQueryParamU32 = FakeOem;
  for (u32 idx : {static_cast<u32>(BSP_QUEUE_SYSLOG), static_cast<u32>(BSP_QUEUE_WEB)}) {
    u32 id = BSP_NO_QUEUE;
    ASSERT_EQ(0u, q_create("TEST", 100, 0, &id));
    m_ulQueueIDs[idx] = id;
    // Noted right after creation, so that TearDown deletes just the queues that exist if a later
    // q_create fails the assertion.
    queues_.push_back(idx);
  }
  SetUptime(5);
}

void SysmTest::TearDown() {
  // Timers stop first so that they add no messages after the drain; what is already queued is then
  // handled while the log can still be written.
  SYSM_SysLogStopTimers();
  for (const BSP_S_MSG& m : Drain(BSP_QUEUE_SYSLOG)) SYSM_SysLogHandleMessage(&m);
  for (u32 idx : queues_) {
    q_delete(m_ulQueueIDs[idx]);
    // The index is reset so that it no longer names a deleted queue.
    m_ulQueueIDs[idx] = BSP_NO_QUEUE;
  }
  DB_LogClose();
  DB_RecordClose(0);
  SYSM_ResetPeers();
  BoardTest::TearDown();
}

std::string SysmTest::Sqlite(const std::string& hostDb, const std::string& sql) {
  std::string out;
  int status = HostRun({"sqlite3", hostDb, sql}, &out);
  EXPECT_EQ(0, status) << sql;
  return out;
}

void SysmTest::SetUptime(unsigned seconds) {
  // Follows the two-number form of /proc/uptime: 5 gives "5.42 15.10". The fraction lets tests see
  // that only whole seconds are used.
  WriteFile(Path("/proc/uptime"), std::to_string(seconds) + ".42 " + std::to_string(seconds * 3) + ".10\n");
}

void SysmTest::SetClock(long long utcSeconds) { PLAT_SetTime(static_cast<time_t>(utcSeconds)); }

std::vector<BSP_S_MSG> SysmTest::Drain(u32 queueIdx) {
  std::vector<BSP_S_MSG> out;
  BSP_S_MSG m;
  while (ReceiveMessage(queueIdx, BSP_MSG_NOWAIT, 0, &m) == 0) out.push_back(m);
  return out;
}
