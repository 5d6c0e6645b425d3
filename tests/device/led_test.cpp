// LEDs, the pulse line, the one-second check and the scene resources of
// device control.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/adc_power.h"
#include "device/check_timer.h"
#include "device/devm_peers.h"
#include "device/gsensor.h"
#include "device/led.h"
#include "media/media_info.h"
#include "platform/plat_regs.h"
#include "platform/plat_sim.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_timer.h"
#include "support/board_fixture.h"
#include "support/command_output.h"
#include "sysm/sysm_model.h"

namespace {

using Requests = std::vector<std::pair<u32, u32>>;

u32 g_usable = 1, g_ledScene = 0;
std::vector<std::string> g_calls;
std::vector<ST_S_RES_DRV> g_resources;

class LedTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    PLAT_RegPowerOn();
    DEVM_ResetPeers();
    DEVM_S_PEERS& p = DEVM_Peers();
    p.pfIsDiskUseable = [] { return g_usable; };
    p.pfGetCurScene = [] { return g_ledScene; };
    p.pfFmModeCheck = [] { g_calls.push_back("orientation"); };
    p.pfCheckMppError = [] { g_calls.push_back("stall"); };
    p.pfRegRes = [](const ST_S_RES_DRV* r) {
      g_resources.push_back(*r);
      return 0;
    };
    g_usable = 1;
    g_ledScene = 0;
    g_calls.clear();
    g_resources.clear();
    g_ProductModel = SYSM_MODEL_TARN2S_LITE;
    CheckTimer_ResetState();
    for (u32 idx : kQueues) {
      u32 id = BSP_NO_QUEUE;
      ASSERT_EQ(q_create("TEST", 100, 0, &id), 0u);
      m_ulQueueIDs[idx] = id;
    }
    LED_InitTable();
    led_McuPowerCtrl(0);  // released: the next train is a first one
  }
  void TearDown() override {
    for (u32 idx : kQueues) {
      q_delete(m_ulQueueIDs[idx]);
      m_ulQueueIDs[idx] = BSP_NO_QUEUE;
    }
    DEVM_ResetPeers();
    g_ProductModel = SYSM_MODEL_TARN2S_LITE;
    BoardTest::TearDown();
  }
  static std::vector<BSP_S_MSG> Drain(u32 idx) {
    std::vector<BSP_S_MSG> out;
    BSP_S_MSG m;
    while (ReceiveMessage(idx, BSP_MSG_NOWAIT, 0, &m) == 0) out.push_back(m);
    return out;
  }
  // Posts the requests at once, then runs the task pass by pass; after each
  // pass '1' for a lit LED, '0' for a dark one (the pins are active low).
  static std::pair<std::string, std::string> Run(const Requests& requests, int passes) {
    for (const auto& r : requests) EXPECT_EQ(LED_SetMode(r.first, r.second), 0u);
    std::string power, parking;
    for (int i = 0; i < passes; ++i) {
      LED_TaskStep();
      power += (PLAT_RegRead(0x20190200) & 0x80) ? '0' : '1';
      parking += (PLAT_RegRead(0x20190100) & 0x40) ? '0' : '1';
    }
    return {power, parking};
  }
  static constexpr u32 kQueues[] = {BSP_QUEUE_LED, BSP_QUEUE_WEB, BSP_QUEUE_CTIMER};
};

TEST_F(LedTest, ModesFollowTheTickOneRequestPerPass) {
  struct Case {
    const char* what;
    Requests requests;
    int passes;
    const char* power;
    const char* parking;
  };
  const Case cases[] = {
      // Both in mode 2: the second request re-phases the first, then they
      // blink together, 1 tick on, 1 off.
      {"blink together", {{0, 2}, {3, 2}}, 5, "11010", "01010"},
      // Mode 6: 12 ticks (3 s) on, 1 tick off.
      {"long on, short off", {{0, 6}}, 15, "111111111111011", "000000000000000"},
      // The power LED joining mode 4 restarts the parking LED's phase.
      {"same mode re-phases", {{3, 4}, {0, 4}}, 10, "0111100001", "1111100001"},
      {"five requests, five ticks", {{0, 0}, {3, 0}, {0, 1}, {3, 1}, {0, 0}}, 5, "11001", "01100"},
      // Requests for LEDs without a record and out-of-range ids or modes are
      // dropped; each still takes its tick.
      {"bad requests", {{4, 0}, {6, 1}, {0, 15}, {0, 0}}, 4, "0001", "0000"},
  };
  for (const Case& c : cases) {
    LED_InitTable();
    Run({{0, 1}, {3, 1}}, 2);
    std::pair<std::string, std::string> got;
    std::string out = StdoutOf([&] { got = Run(c.requests, c.passes); });
    EXPECT_EQ(got.first, c.power) << c.what;
    EXPECT_EQ(got.second, c.parking) << c.what;
    EXPECT_EQ(out.find("led(4) not init!") != std::string::npos, c.requests[0].first == 4) << out;
  }
  EXPECT_EQ(LED_GetMode(LED_ID_POWER), LED_MODE_ON);
  EXPECT_EQ(LED_GetMode(LED_ID_PARKING), LED_MODE_OFF);
  EXPECT_EQ(LED_GetMode(4), 0u);
  EXPECT_EQ(LED_GetMode(100), 0u);
  // Initialisation: pin-mux and both pins made outputs.
  EXPECT_EQ(PLAT_RegRead(0x200F0128), 1u);
  EXPECT_EQ(PLAT_RegRead(0x200F0124) & 1, 1u);
  EXPECT_EQ(PLAT_RegRead(0x20190400) & 0xC0, 0xC0u);
}

// Level changes of the pulse line (the power LED's pin) as pulses: the time
// the line spent low before each rising edge and high after it.
struct Pulse {
  u64 lowMs, highMs;
};
std::vector<Pulse> Pulses() {
  std::vector<Pulse> out;
  std::vector<PLAT_S_PULSE_EDGE> e;
  for (const PLAT_S_PULSE_EDGE& x : PLAT_PulseEdges())
    if (x.bit == 7) e.push_back(x);
  for (size_t i = 1; i + 1 < e.size(); ++i)
    if (e[i].level == 1) out.push_back({e[i].ms - e[i - 1].ms, e[i + 1].ms - e[i].ms});
  return out;
}

TEST_F(LedTest, PulseTrainsOnTheModel106Line) {
  g_ProductModel = SYSM_MODEL_TARN2S_PLEXARIONS;
  PLAT_PulseClear();
  // Steady and blink modes are dropped on this model; mode 9 sends two
  // pulses and leaves the record's mode as it was.
  std::pair<std::string, std::string> got = Run({{0, 4}, {0, 0}, {0, 9}}, 3);
  EXPECT_EQ(LED_GetMode(LED_ID_POWER), LED_MODE_OFF);
  std::vector<Pulse> p = Pulses();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_GE(p[0].lowMs, 120u);  // the first train after a release
  EXPECT_GE(p[0].highMs, 40u);
  EXPECT_GE(p[1].lowMs, 40u);
  EXPECT_EQ(got.first.back(), '1');  // the line ends low

  // A train right after another (three pulses whatever the LED id); mode 8
  // releases the line.
  Run({{3, 14}, {0, 8}}, 2);
  p = Pulses();
  ASSERT_EQ(p.size(), 5u);
  for (const Pulse& x : p) {
    EXPECT_GE(x.lowMs, 40u);
    EXPECT_GE(x.highMs, 40u);
  }
  EXPECT_EQ(PLAT_RegRead(0x20190200) & 0x80, 0x80u);
  EXPECT_EQ(PLAT_PulseEdges().back().level, 1u);
}

TEST_F(LedTest, CardStateSetsTheLedsByModelAndScene) {
  struct Case {
    u32 model, scene;
    Requests usable, unusable;
  };
  const Case cases[] = {
      {SYSM_MODEL_TARN2S_LITE, 0, {{0, 4}, {3, 1}}, {{0, 2}, {3, 2}}},
      {SYSM_MODEL_LUMO6P_WAYLOOM, 0, {{0, 0}, {3, 1}}, {{0, 2}}},
      {SYSM_MODEL_TARN2S_PLEXARIONS, 0, {{0, 4}, {0, 10}, {3, 1}}, {{0, 14}, {0, 2}}},
      {SYSM_MODEL_TARN2S_PLEXARIONS, 1, {{0, 1}, {0, 9}, {3, 0}}, {{0, 14}, {0, 2}}},
      {SYSM_MODEL_TARN2, 1, {{0, 1}, {3, 4}}, {{0, 2}, {3, 2}}},
      {SYSM_MODEL_LUMO6P, 1, {{0, 1}, {3, 0}}, {{0, 2}}},
      {SYSM_MODEL_TARN2P_OVERSEAS, 0, {{0, 4}, {3, 1}}, {{0, 2}, {3, 2}}},
  };
  auto requests = [] {
    Requests r;
    for (const BSP_S_MSG& m : Drain(BSP_QUEUE_LED)) r.emplace_back(m.slParam1, m.slParam2);
    return r;
  };
  for (const Case& c : cases) {
    CheckTimer_ResetState();
    g_ProductModel = c.model;
    g_ledScene = c.scene;
    g_usable = 1;
    for (int tick = 0; tick < 3; ++tick) LED_State_Check();
    EXPECT_TRUE(requests().empty()) << "quiet for three ticks";
    LED_State_Check();
    EXPECT_EQ(requests(), c.usable) << c.model << " scene " << c.scene;
    LED_State_Check();
    EXPECT_TRUE(requests().empty()) << "only on a change";
    g_usable = 0;
    LED_State_Check();
    EXPECT_EQ(requests(), c.unusable) << c.model << " scene " << c.scene;
    std::vector<BSP_S_MSG> web = Drain(BSP_QUEUE_WEB);
    ASSERT_EQ(web.size(), 2u);
    EXPECT_EQ(web[1].usMsgID, 4011);
    EXPECT_EQ(web[1].ulSrcQueueIdx, BSP_QUEUE_CTIMER);
    EXPECT_EQ(web[0].slParam1, 1u);
    EXPECT_EQ(web[1].slParam1, 0u);
  }
}

TEST_F(LedTest, OneSecondTickRunsTheChecksInOrder) {
  std::atomic<bool> stop{false};
  std::thread ticker([&] { BSP_SoftTimerRunTicks(&stop); });
  ASSERT_EQ(CheckTimer_Init(), 0u);
  BSP_S_MSG msg{};
  u32 rc = 1;
  for (int i = 0; i < 200 && rc != 0; ++i) {
    rc = ReceiveMessage(BSP_QUEUE_CTIMER, BSP_MSG_NOWAIT, 0, &msg);
    if (rc != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop = true;
  ticker.join();
  BSP_SoftTimerInit();
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(msg.usMsgID, 5100);
  EXPECT_EQ(msg.ulSrcQueueIdx, BSP_QUEUE_CTIMER);
  BSP_S_MSG other = msg;
  other.usMsgID = 5101;
  CheckTimer_Handle(other);
  EXPECT_TRUE(g_calls.empty());
  for (int tick = 0; tick < 4; ++tick) CheckTimer_Handle(msg);
  EXPECT_EQ(g_calls.size(), 8u);
  EXPECT_EQ(g_calls[0], "orientation");
  EXPECT_EQ(g_calls[1], "stall");
  EXPECT_EQ(Drain(BSP_QUEUE_LED).size(), 2u);  // the LEDs on the fourth tick
}

TEST_F(LedTest, SceneResourcesOfTheGsensorAndPower) {
  PLAT_GsensorPowerOn(0);
  g_MediaInfo.ulGsensorRange = 2500;
  ASSERT_EQ(GSensor_Init(), 0u);
  ASSERT_EQ(GSensor_RegResDrv(), 0);
  ASSERT_EQ(ADC_RegResDrv(), 0);
  ASSERT_EQ(g_resources.size(), 2u);
  const ST_S_RES_DRV& gs = g_resources[0];
  EXPECT_STREQ(gs.pcName, "GS_Deamon");
  EXPECT_EQ(gs.ulResId, 4u);
  EXPECT_EQ(gs.ulRegistered, 1u);
  EXPECT_EQ(gs.ulOpened, 0u);
  // Open leaves the chip alone; close restores media.gsensorrange.
  GSensor_Set_HighG(1100);
  PLAT_GsensorClearWrites();
  EXPECT_EQ(gs.pfOpen(), 0);
  EXPECT_TRUE(PLAT_GsensorWrites().empty());
  EXPECT_EQ(gs.pfClose(), 0);
  EXPECT_NEAR(PLAT_GsensorThreshold(), 159 * 15.63, 0.01);
  const ST_S_RES_DRV& power = g_resources[1];
  EXPECT_STREQ(power.pcName, "Power");
  EXPECT_EQ(power.ulResId, 5u);
  EXPECT_NE(power.pfOpen, nullptr);
  EXPECT_EQ(power.pfClose, nullptr);
  // Without the scene machine the registration is refused.
  DEVM_ResetPeers();
  EXPECT_EQ(GSensor_RegResDrv(), -1);
  GSensor_ResetState();
}

}  // namespace
