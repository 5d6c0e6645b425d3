/*
 * Drives the simulated board's event, supply and power-off code with recorders in place of its
 * peers. One path goes from a board interrupt through the served channel to the event queue, which
 * the tests drain and compare. The other calls the event check directly with chosen times and
 * looks at the snapshots and prompts it asks for. The recorders share globals that the fixture
 * clears before each test, so a test sets its peers' answers just before the call that reads them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "device/adc_power.h"
#include "device/devm_peers.h"
#include "device/evtm.h"
#include "device/gsensor.h"
#include "device/int_events.h"
#include "media/media_info.h"
#include "platform/plat_regs.h"
#include "platform/plat_sim.h"
#include "runtime/bsp_msg.h"
#include "support/board_fixture.h"

namespace {

struct Call {
  u32 id, param;
};
std::vector<Call> g_snaps;
std::vector<u32> g_prompts, g_reboots;
// Answers the recorders give to the code under test; SetUp puts them back to two free buffers, a
// usable card and scene 0.
u32 g_freeNodes = 2, g_diskUsable = 1, g_scene = 0;
std::vector<double> g_thresholdAtFirstPulse;

u32 RecordSnap(u32 id, u32 p) {
  g_snaps.push_back({id, p});
  return 0;
}
u32 FreeNodes(u32* n) {
  *n = g_freeNodes;
  return 1;
}
u32 DiskUsable() { return g_diskUsable; }
u32 Scene() { return g_scene; }
u32 Prompt(u32 id) {
  g_prompts.push_back(id);
  return 0;
}
void Reboot(u32 parking) { g_reboots.push_back(parking); }

class DeviceTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    PLAT_RegPowerOn();
    DEVM_ResetPeers();
    DEVM_S_PEERS& p = DEVM_Peers();
    p.pfEventSnapshot = RecordSnap;
    p.pfGetFreeJpegNodes = FreeNodes;
    p.pfIsDiskUseable = DiskUsable;
    p.pfGetCurScene = Scene;
    p.pfPlayPrompt = Prompt;
    p.pfQuietReboot = Reboot;
    g_snaps.clear();
    g_prompts.clear();
    g_reboots.clear();
    g_freeNodes = 2;
    g_diskUsable = 1;
    g_scene = 0;
    EVT_ResetDebounce();
    INT_ResetState();
    GSensor_ResetState();
    g_MediaInfo.ulEventBeforeTime = 10;
    g_MediaInfo.ulEventAfterTime = 10;
    for (u32 idx : {BSP_QUEUE_EVTM, BSP_QUEUE_WEB}) {
      u32 id = BSP_NO_QUEUE;
      ASSERT_EQ(q_create("TEST", 100, 0, &id), 0u);
      // The index stays fixed while the queue behind it is new for each test, so messages left by
      // one test can't reach the next.
      m_ulQueueIDs[idx] = id;
    }
  }
  void TearDown() override {
    for (u32 idx : {BSP_QUEUE_EVTM, BSP_QUEUE_WEB}) {
      q_delete(m_ulQueueIDs[idx]);
      m_ulQueueIDs[idx] = BSP_NO_QUEUE;
    }
    DEVM_ResetPeers();
    GSensor_ResetState();
    BoardTest::TearDown();
  }
  // Reads without waiting until a receive fails, which also empties the queue: a later call sees
  // only what was posted since.
  static std::vector<BSP_S_MSG> Drain(u32 idx) {
    std::vector<BSP_S_MSG> out;
    BSP_S_MSG m;
    while (ReceiveMessage(idx, BSP_MSG_NOWAIT, 0, &m) == 0) out.push_back(m);
    return out;
  }
};

constexpr u32 kDrop = static_cast<u32>(-1);
// Microseconds, as the steps add atMs * 1000.
constexpr u64 kT0 = 1000000000000ull;

TEST_F(DeviceTest, EventsAreDebouncedCheckedAndHandedToMediaControl) {
  struct Step {
    u32 id;
    u64 atMs;  // after kT0
    u32 freeNodes;
    u32 result;
  };
  // The rows share one debounce state, so their order matters. The collision at 3000 passes 1.6 s
  // after the dropped one and 3 s after the accepted one.
  const Step steps[] = {
      {EVT_ID_G, 0, 2, 0},        {EVT_ID_G, 1400, 2, kDrop},  // inside 1.5 s
      {EVT_ID_G, 3000, 2, 0},     {EVT_ID_G, 4600, 2, 0},      // 1.6 s apart
      {EVT_ID_APPSNAP, 0, 2, 0},  {EVT_ID_APPSNAP, 500, 2, 0}, // never debounced
      {EVT_ID_APPSNAP, 900, 1, kDrop},                         // needs two buffers
      {EVT_ID_NB, 0, 1, 0},       {EVT_ID_NB, 2000, 0, kDrop}, // warning prompt
      {EVT_ID_NORMAL, 0, 2, kDrop}, {EVT_ID_POWER, 0, 2, kDrop}, {EVT_ID_DOWN, 0, 2, kDrop},
      {16, 0, 2, kDrop},
  };
  for (const Step& s : steps) {
    g_freeNodes = s.freeNodes;
    EXPECT_EQ(EVT_CheckAt(s.id, kT0 + s.atMs * 1000), s.result) << s.id << " at " << s.atMs;
  }
  std::vector<u32> ids;
  for (const Call& c : g_snaps) ids.push_back(c.id);
  // Only accepted rows leave a snapshot: three collisions, two from the app, one from the user.
  EXPECT_EQ(ids, (std::vector<u32>{0, 0, 0, 3, 3, 1}));
  EXPECT_EQ(g_snaps[0].param, 1u);  // collision: normal frame rate
  EXPECT_EQ(g_snaps[3].param, 0u);  // app snapshot
  // The one prompt comes from the user snapshot without a free buffer; the app's refused snapshot
  // is silent.
  EXPECT_EQ(g_prompts, (std::vector<u32>{9}));

  // A user snapshot without event times passes 0.
  g_MediaInfo.ulEventBeforeTime = g_MediaInfo.ulEventAfterTime = 0;
  g_snaps.clear();
  // Ten seconds after kT0, well clear of the user snapshots at 0 and 2000 ms, so debouncing can't
  // drop it.
  EXPECT_EQ(EVT_CheckAt(EVT_ID_NB, kT0 + 10000000), 0u);
  ASSERT_EQ(g_snaps.size(), 1u);
  EXPECT_EQ(g_snaps[0].param, 0u);
}

TEST_F(DeviceTest, SendEvtPostsToTheEventQueue) {
  EXPECT_EQ(EVT_SendEvt(EVT_ID_NB), 0u);
  EXPECT_EQ(EVT_SendEvt(EVT_ID_KEYL), 0u);
  // Posting doesn't check the id: 16 goes into the queue here, while EVT_CheckAt refuses it.
  EXPECT_EQ(EVT_SendEvt(16), 0u);
  std::vector<BSP_S_MSG> m = Drain(BSP_QUEUE_EVTM);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].usMsgID, 4800);
  EXPECT_EQ(m[0].usSubMsgID, 1);
  EXPECT_EQ(m[0].ulSrcQueueIdx, BSP_QUEUE_EVTM);
  EXPECT_EQ(m[1].usMsgID, 4801);
  EXPECT_EQ(m[1].usSubMsgID, 6);
  EXPECT_EQ(m[2].usSubMsgID, 16);
  // A lost event is reported (the queue is gone).
  q_delete(m_ulQueueIDs[BSP_QUEUE_EVTM]);
  EXPECT_NE(EVT_SendEvt(EVT_ID_NB), 0u);
  u32 id = BSP_NO_QUEUE;
  ASSERT_EQ(q_create("TEST", 100, 0, &id), 0u);
  // TearDown deletes whatever queue stands at this index, so it needs a live one again.
  m_ulQueueIDs[BSP_QUEUE_EVTM] = id;
}

TEST_F(DeviceTest, BoardInterruptsBecomeEvents) {
  int fd = INT_OpenChannel();
  ASSERT_GE(fd, 0);
  u32 pid = 0;
  ASSERT_EQ(PLAT_BoardRegisteredPid(&pid), 0);
  EXPECT_EQ(pid, static_cast<u32>(getpid()));
  EXPECT_NE(INT_GetStartTime(), 0u);
  auto serve = [&](u32 id) {
    ASSERT_EQ(PLAT_BoardEvent(id, 0), 0);
    ASSERT_TRUE(INT_ServeOnce(fd));
  };
  serve(INT_EVT_GSENSOR);  // right after start: the power-on jolt
  EXPECT_TRUE(Drain(BSP_QUEUE_EVTM).empty());
  serve(INT_EVT_GSENSOR);  // the second is never ignored
  g_diskUsable = 0;
  serve(INT_EVT_GSENSOR);  // no usable card: dropped
  serve(INT_EVT_SNAP_BUTTON);
  // Four interrupts leave two messages. The button's gets through although the card is still
  // marked unusable, which stops only the collision.
  std::vector<BSP_S_MSG> m = Drain(BSP_QUEUE_EVTM);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].usSubMsgID, EVT_ID_G);
  EXPECT_EQ(m[1].usSubMsgID, EVT_ID_NB);

  g_MediaInfo.ulPowerFlag = 1;
  serve(EVT_POWER_SWITCH_ID);
  EXPECT_EQ(INT_GetUsbPowerInt(), 1u);
  EXPECT_EQ(g_MediaInfo.ulPowerFlag, 0u);
  serve(1);
  // Called directly because serve() doesn't show the dispatcher's return value.
  EXPECT_EQ(INTDispatchEvent(2, 0), 1u);
  EXPECT_EQ(INTDispatchEvent(7, 0), 1u);
  serve(5);  // unknown ids are printed and dropped
  EXPECT_TRUE(Drain(BSP_QUEUE_EVTM).empty());
  INT_LeaveChannel(fd);
  EXPECT_NE(PLAT_BoardRegisteredPid(&pid), 0);
  EXPECT_NE(ReadFile(Path("/board/log/board.log")).find("netlink: leave pid"), std::string::npos);
}

TEST_F(DeviceTest, FirstGsensorInterruptLaterThanFourSecondsCounts) {
  int fd = INT_OpenChannel();
  ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5200));
  ASSERT_EQ(PLAT_BoardEvent(INT_EVT_GSENSOR, 0), 0);
  ASSERT_TRUE(INT_ServeOnce(fd));
  // The same first interrupt is dropped in the test above, where it comes right after the channel
  // opens.
  EXPECT_EQ(Drain(BSP_QUEUE_EVTM).size(), 1u);
  INT_LeaveChannel(fd);
}

TEST_F(DeviceTest, SupplyVoltageFromTheAdc) {
  ASSERT_EQ(PLAT_SetSupplyVoltage(5.156), 0);
  // One raw step is 5.156 / 200 = 0.02578 V, so a reading one step off fails the 0.001 tolerance.
  EXPECT_NEAR(ADC_GetVoltage(1), 5.156, 0.001);  // raw 200
  EXPECT_NEAR(ADC_GetVoltage(0), 5.156, 0.001);
  char text[128];
  ADC_PrintPowerInfo(text);
  EXPECT_EQ(std::string(text).rfind("Volt:0.000000 Real:5.15", 0), 0u) << text;
  PLAT_SetGpioInput(41, 1);
  EXPECT_EQ(ADC_IsUsbOn(), 1u);
}

// The power-off request: wake-up threshold, pulse train, quiet reboot.
struct PowerOffCase {
  int variant;
  bool usbOn;
  bool oneHourFlag;
  u32 scene;
  double wakeThreshold;  // at the first pulse; -1: left as configured
  size_t risingEdges;
};

class PowerOffTest : public DeviceTest, public ::testing::WithParamInterface<PowerOffCase> {};

TEST_P(PowerOffTest, RequestLineAndFallback) {
  const PowerOffCase& c = GetParam();
  PLAT_GsensorPowerOn(c.variant);
  g_MediaInfo.ulGsensorRange = 2500;
  ASSERT_EQ(GSensor_Init(), 0u);
  // Taken after the init has set the threshold and before the power-off can change it; the -1 row
  // compares against it.
  double configured = PLAT_GsensorThreshold();
  PLAT_SetGpioInput(41, c.usbOn);
  g_bIsOneHourRebootPowerOff = c.oneHourFlag;
  g_scene = c.scene;
  // Cleared last, so that only edges made by the power-off request are counted.
  PLAT_PulseClear();
  auto start = std::chrono::steady_clock::now();
  ADC_SetMcuPoweroff();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The fixture doesn't reset this flag, so it is put back before any check.
  g_bIsOneHourRebootPowerOff = 0;
  // Ten rounds of 2 s; the row without pulses has to last as long.
  EXPECT_GE(took, 20.0);
  EXPECT_NEAR(PLAT_GsensorThreshold(), c.wakeThreshold < 0 ? configured : c.wakeThreshold, 0.01);
  std::vector<PLAT_S_PULSE_EDGE> e = PLAT_PulseEdges();
  size_t rising = 0;
  for (size_t i = 0; i < e.size(); ++i) {
    ASSERT_EQ(e[i].bit, 3u);
    if (e[i].level == 1) ++rising;
    // Pulses: high 42 ms, then low 42 ms.
    if (c.risingEdges == 11 && i + 1 < e.size() && e[i].level == 1) {
      // 40 instead of 42 leaves room for millisecond rounding. There is no upper bound, as a sleep
      // may overrun on a loaded machine.
      EXPECT_GE(e[i + 1].ms - e[i].ms, 40u);
    }
  }
  EXPECT_EQ(rising, c.risingEdges);
  // back() on an empty vector is undefined, so the test stops here if there were no edges.
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(e.back().level, 1u);  // the line ends high
  // Exactly one reboot, with 1 for scene 1 and 0 for scene 0.
  EXPECT_EQ(g_reboots, (std::vector<u32>{c.scene == 1 ? 1u : 0u}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerOffTest,
    ::testing::Values(
        // Variant 0 wakes at 1100 mg: 140 steps of 7.81 mg; variant 1 at 70 mg:
        // 4 steps of 16 mg. Each of the ten rounds: a pulse, then high for 2 s
        // (the line rises once before the first pulse and after each).
        PowerOffCase{0, true, false, 1, 140 * 7.81, 11}, PowerOffCase{1, true, false, 0, 4 * 16, 11},
        PowerOffCase{1, false, false, 0, -1, 11}, PowerOffCase{0, true, true, 0, 140 * 7.81, 1}));

}  // namespace
