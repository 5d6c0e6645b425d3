// The scene machine in-process: registration rules, the change procedure
// with its notices, the scene chains driven by signals and the soft-timer
// tick, and the monitors' debouncing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/adc_power.h"
#include "device/devm_peers.h"
#include "device/int_events.h"
#include "device/st_monitor.h"
#include "device/st_scene.h"
#include "media/media_info.h"
#include "media/media_peers.h"
#include "platform/plat_regs.h"
#include "platform/plat_sim.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_timer.h"
#include "support/board_fixture.h"
#include "sysm/sysm_model.h"

namespace {

std::vector<std::string> g_ops;
// When set, each resource operation also records how many messages wait on
// the web task's queue at that moment.
bool g_countWeb = false;
std::string Waiting() { return g_countWeb ? "@" + std::to_string(q_msgnum(GetQueueID(BSP_QUEUE_WEB))) : ""; }
const char* const kRes[] = {"vi_normal", "wifi", "media_normal", "media_cuttime", "GS_Deamon", "Power"};

template <u32 Id>
i32 FakeOpen() {
  g_ops.push_back(std::string("open ") + kRes[Id] + Waiting());
  return 0;
}
template <u32 Id>
i32 FakeClose() {
  g_ops.push_back(std::string("close ") + kRes[Id] + Waiting());
  return 0;
}
i32 (*const kOpen[])() = {FakeOpen<0>, FakeOpen<1>, FakeOpen<2>, FakeOpen<3>, FakeOpen<4>, FakeOpen<5>};
i32 (*const kClose[])() = {FakeClose<0>, FakeClose<1>, FakeClose<2>, FakeClose<3>, FakeClose<4>, FakeClose<5>};

// The owners' drivers with their operations replaced by recorders (the
// Power driver keeps having no close).
i32 RegFake(const ST_S_RES_DRV* r) {
  ST_S_RES_DRV f = *r;
  f.pfOpen = kOpen[r->ulResId];
  f.pfClose = r->pfClose ? kClose[r->ulResId] : nullptr;
  return ST_RegRes(&f);
}

i32 Nop() { return 0; }

struct Notice {
  u32 queue, sub, p1, p2;
  bool operator==(const Notice& o) const { return queue == o.queue && sub == o.sub && p1 == o.p1 && p2 == o.p2; }
};

class SceneTest : public BoardTest {
 protected:
  static constexpr u32 kQueues[] = {BSP_QUEUE_ST, BSP_QUEUE_WEB, BSP_QUEUE_MMC, BSP_QUEUE_SYSLOG};

  void SetUp() override {
    BoardTest::SetUp();
    PLAT_RegPowerOn();
    for (u32 idx : kQueues) {
      u32 id = BSP_NO_QUEUE;
      ASSERT_EQ(q_create("TEST", 100, 0, &id), 0u);
      m_ulQueueIDs[idx] = id;
    }
    Fresh();
  }
  // Everything but the queues back to a start on a new board.
  void Fresh() {
    BSP_SoftTimerInit();
    for (u32 idx : kQueues) {
      BSP_S_MSG m;
      while (ReceiveMessage(idx, BSP_MSG_NOWAIT, 0, &m) == 0) {
      }
    }
    PLAT_SetGpioInput(79, 1);
    DEVM_ResetPeers();
    MEDIA_ResetPeers();
    DEVM_S_PEERS& d = DEVM_Peers();
    d.pfRegRes = RegFake;
    d.pfPlayPrompt = [](u32 id) {
      g_ops.push_back("prompt " + std::to_string(id));
      return 0u;
    };
    d.pfRestartAllChannels = [] {
      g_ops.push_back("restart channels");
      return 0u;
    };
    d.pfStopAllChannelsToIdle = [] {
      g_ops.push_back("channels idle");
      return 0u;
    };
    d.pfStopRecFile = [] {
      g_ops.push_back("stop video");
      return 0u;
    };
    d.pfStartRecFile = [] {
      g_ops.push_back("restart video");
      return 0u;
    };
    MEDIA_Peers().pfRegRes = RegFake;
    g_ProductModel = SYSM_MODEL_TARN2S_LITE;
    g_MediaInfo.ulParkingSwitch = 1;
    g_MediaInfo.ulProcessMode = MEDIA_PROC_NORMAL_REC;
    g_MediaInfo.slParkingStbyTimeLvl = -1;
    g_bIsOneHourRebootPowerOff = 0;
    INT_SetUsbPowerInt(0);
    INT_SetCameraPullOff(0);
    ST_ResetSenceTable();
    ST_StartMonitor(0);
    ST_InitSenceTable();
    g_ops.clear();
  }
  void TearDown() override {
    for (u32 idx : kQueues) {
      q_delete(m_ulQueueIDs[idx]);
      m_ulQueueIDs[idx] = BSP_NO_QUEUE;
    }
    BSP_SoftTimerInit();
    ST_ResetSenceTable();
    DEVM_ResetPeers();
    MEDIA_ResetPeers();
    g_bIsOneHourRebootPowerOff = 0;
    BoardTest::TearDown();
  }
  // Runs the ST task's loop body over every waiting message.
  static void Pump() {
    BSP_S_MSG m;
    while (ReceiveMessage(BSP_QUEUE_ST, BSP_MSG_NOWAIT, 0, &m) == 0) ST_HandleMsg(&m);
  }
  static void Signal(u32 sig, u32 value) {
    ST_SendSignal(sig, value);
    Pump();
  }
  // Seconds of the soft-timer tick, then the ST task.
  static void Seconds(u32 s) {
    for (u32 i = 0; i < s * 4; ++i) BSPSigroutine();
    Pump();
  }
  // The scene-change notices waiting on the web and recording queues.
  static std::vector<Notice> Notices() {
    std::vector<Notice> out;
    for (u32 q : {BSP_QUEUE_WEB, BSP_QUEUE_MMC}) {
      BSP_S_MSG m;
      while (ReceiveMessage(q, BSP_MSG_NOWAIT, 0, &m) == 0) {
        if (m.usMsgID != SENCE_CHANGE) continue;
        EXPECT_EQ(m.ulSrcQueueIdx, BSP_QUEUE_MMC);
        out.push_back({q, m.usSubMsgID, static_cast<u32>(m.slParam1), static_cast<u32>(m.slParam2)});
      }
    }
    return out;
  }
  static std::string Ops() {
    std::string s;
    for (const std::string& o : g_ops) s += (s.empty() ? "" : ", ") + o;
    g_ops.clear();
    return s;
  }
  // Signals (signal, value) the monitors sent, taken from queue 20.
  static std::vector<std::pair<u32, u32>> Sent() {
    std::vector<std::pair<u32, u32>> out;
    BSP_S_MSG m;
    while (ReceiveMessage(BSP_QUEUE_ST, BSP_MSG_NOWAIT, 0, &m) == 0)
      out.push_back({static_cast<u32>(m.slParam1), static_cast<u32>(m.slParam2)});
    return out;
  }
};

TEST_F(SceneTest, RegistrationRules) {
  const ST_S_RES_DRV extra{"extra", 0, 6, 0, Nop, Nop};
  EXPECT_EQ(ST_RegRes(nullptr), -1);
  EXPECT_EQ(ST_RegRes(&extra), 0);  // slot 6 exists, only the table never fills it
  EXPECT_EQ(ST_RegRes(&extra), -1);  // twice
  const ST_S_RES_DRV far{"far", 0, 7, 0, Nop, Nop};
  EXPECT_EQ(ST_RegRes(&far), -1);
  EXPECT_EQ(st_CheckResRegisted(7), -1);
  EXPECT_EQ(st_CheckResRegisted(1), 0);  // wifi: registered, in no scene
  EXPECT_EQ(ST_RegSenceName(4, std::string(31, 'a').c_str()), 0);
  EXPECT_EQ(ST_RegSenceName(4, std::string(32, 'a').c_str()), -1);
  EXPECT_EQ(ST_RegSenceName(6, "x"), -1);
  EXPECT_EQ(ST_RegSenceName(3, nullptr), -1);
  EXPECT_EQ(ST_SetSence(6, 0, 0), -1);
  EXPECT_EQ(ST_SetSence(0, 7, 0), -1);
  EXPECT_EQ(ST_SetSence(0, 0, 3), -1);
  ST_ResetSenceTable();
  EXPECT_EQ(ST_SetSence(0, 1, 0), -1);  // unregistered resource
  EXPECT_EQ(ST_RegRes(&extra), 0);
  EXPECT_EQ(ST_SetSence(2, 6, 0), -1);  // unregistered scene

  ST_ResetSenceTable();
  ST_InitSenceTable();
  EXPECT_EQ(ST_SetCurSence(6), -1);
  EXPECT_EQ(ST_SetCurSence(0), 0);  // the current scene: nothing scheduled
  EXPECT_EQ(ST_IsSenceChanging(), 0u);
  EXPECT_EQ(ST_SetCurSence(1), 0);
  EXPECT_EQ(ST_SetCurSence(2), -1);  // refused while a change is pending
  EXPECT_EQ(ST_GetLastSence(), 0u);
  EXPECT_EQ(ST_GetCurSence(), 1u);
  ST_ChangeMode();
  EXPECT_EQ(ST_IsSenceChanging(), 0u);

  char info[2048];
  ASSERT_EQ(ST_Debug_GetInfo(info), 0);
  EXPECT_STREQ(info,
               "Cur Sence : init(1), changed(0), lastSence(0), nextSence(1)\n\nSence : \n"
               "\t0 Normal:\n\t\t[0]vi_normal ;\n\t\t[1];\n\t\t[2]media_normal ;\n\n"
               "\t1 Parking:\n\t\t[0]vi_normal ;\n\t\t[1]media_cuttime ;\n\t\t[2]GS_Deamon ;\n\n"
               "\t2 HighTemp:\n\t\t[0]GS_Deamon ;\n\t\t[1];\n\t\t[2];\n\n"
               "\t3 LastVidRcd:\n\t\t[0];\n\t\t[1];\n\t\t[2];\n\n"
               "\t5 Close:\n\t\t[0]Power ;\n\t\t[1];\n\t\t[2];\n\n"
               "Flag : bHotFlag(0), bStaticFlag(0), bAACFlag(0), bLastVidRecFlag(0), bPowerOffFlag(0)\n\n");
  EXPECT_EQ(ST_Debug_GetInfo(nullptr), -1);
}

TEST_F(SceneTest, ChangeClosesOldThenOpensNewBetweenTheNotices) {
  // Ignition off with the parking switch on: straight to Parking. Only the
  // pre-change notice waits on the web queue while resources change.
  g_countWeb = true;
  Signal(ST_E_SIGNAL_ACC, 0);
  g_countWeb = false;
  EXPECT_EQ(ST_GetCurSence(), 1u);
  EXPECT_EQ(Ops(), "close media_normal@1, close vi_normal@1, open vi_normal@1, open media_cuttime@1, open GS_Deamon@1");
  EXPECT_EQ(Notices(), (std::vector<Notice>{{9, 0, 1, 0}, {9, 1, 1, 0}, {12, 1, 1, 0}}));
  // The ignition on leaves Parking.
  Signal(ST_E_SIGNAL_ACC, 1);
  EXPECT_EQ(ST_GetCurSence(), 0u);
  EXPECT_EQ(Ops(), "close GS_Deamon, close media_cuttime, close vi_normal, open vi_normal, open media_normal");
  EXPECT_EQ(Notices(), (std::vector<Notice>{{9, 0, 0, 1}, {9, 1, 0, 1}, {12, 1, 0, 1}}));
  // A quiet reboot in parking: the ST task's own signal leads to Parking.
  Signal(ST_E_SIGNAL_DEBUG_ST, 1);
  EXPECT_EQ(ST_GetCurSence(), 1u);
}

// A scene chain: signals and seconds of the tick, with the resources and
// other operations they cause.
struct Step {
  char kind;  // 's' signal (a, b), 't' seconds a, 'a' ACC line a, 'u' USB-power monitor run a
  u32 a, b;
  u32 scene;        // the scene after the step
  const char* ops;  // what ran, in order
};
struct Chain {
  const char* what;
  u32 parkingSwitch;
  std::vector<Step> steps;
};

TEST_F(SceneTest, ChainsOfScenes) {
  const Chain chains[] = {
      {"ignition off, parking switch off: 2 s, last video, 3 s, close",
       0,
       {{'s', 1, 0, 0, ""},
        {'t', 1, 0, 0, ""},
        {'t', 1, 0, 3, "stop video, prompt 11, close media_normal, close vi_normal"},
        {'t', 2, 0, 3, ""},
        {'t', 1, 0, 5, "open Power"}}},
      {"ignition back on before the 2 s: the timer stops, no change",
       0,
       {{'s', 1, 0, 0, ""}, {'s', 1, 1, 0, "restart channels"}, {'t', 3, 0, 0, ""}}},
      {"ignition on again when the last-video timer ends: back to normal",
       0,
       {{'s', 1, 0, 0, ""},
        {'t', 2, 0, 3, "stop video, prompt 11, close media_normal, close vi_normal"},
        {'a', 1, 0, 3, ""},
        {'t', 3, 0, 0, "restart video, restart channels, open vi_normal, open media_normal"}}},
      {"too hot: 2 s, high temperature, 2 s, close with the one-hour mark",
       1,
       {{'s', 0, 0, 0, "prompt 21"},
        {'t', 2, 0, 2, "close media_normal, close vi_normal, open GS_Deamon"},
        {'t', 2, 0, 5, "close GS_Deamon, open Power"}}},
      {"external power lost: loss delay, last video, 3 s, close",
       1,
       {{'u', 1, 0, 0, ""},
        {'u', 0, 0, 0, ""},
        {'u', 0, 0, 0, ""},
        {'u', 0, 0, 0, "channels idle"},
        {'t', 1, 0, 3, "stop video, prompt 11, close media_normal, close vi_normal"},
        {'t', 3, 0, 5, "open Power"}}},
      {"external power back during last video: normal again",
       1,
       {{'u', 1, 0, 0, ""},
        {'u', 0, 0, 0, ""},
        {'u', 0, 0, 0, ""},
        {'u', 0, 0, 0, "channels idle"},
        {'t', 1, 0, 3, "stop video, prompt 11, close media_normal, close vi_normal"},
        // The last-video USB timer still runs: back in Normal the handler
        // stops it and restarts the channels once more.
        {'u', 1, 0, 0, "restart video, restart channels, open vi_normal, open media_normal, restart channels"}}},
      {"parking: motion leads back to normal",
       1,
       {{'s', 1, 0, 1, "close media_normal, close vi_normal, open vi_normal, open media_cuttime, open GS_Deamon"},
        {'s', 2, 1, 0, "close GS_Deamon, close media_cuttime, close vi_normal, open vi_normal, open media_normal"}}},
      {"parking: standing still past the limit, prompt, 3 s, last video, 3 s, close",
       1,
       {{'s', 10, 1, 1, "close media_normal, close vi_normal, open vi_normal, open media_cuttime, open GS_Deamon"},
        {'s', 12, 0, 1, "prompt 22"},
        {'t', 3, 0, 3, "stop video, prompt 11, close GS_Deamon, close media_cuttime, close vi_normal"},
        {'t', 3, 0, 5, "open Power"}}},
      {"a stale timeout is the current scene's business",
       1,
       {{'s', 10, 1, 1, "close media_normal, close vi_normal, open vi_normal, open media_cuttime, open GS_Deamon"},
        {'s', 8, 1, 1, ""},
        {'s', 8, 5, 1, ""},
        {'s', 8, 3, 1, ""}}},
      {"debug scene commands: camera sleep, then the ignition back",
       1,
       {{'s', 10, 4, 4, "close media_normal, close vi_normal"},
        {'s', 1, 0, 4, ""},
        {'s', 1, 1, 0, "restart video, restart channels, open vi_normal, open media_normal"},
        {'s', 10, 3, 3, "close media_normal, close vi_normal"},
        {'s', 7, 0, 5, "prompt 11, open Power"},
        {'s', 10, 0, 5, ""}}},
  };
  for (const Chain& c : chains) {
    Fresh();
    g_MediaInfo.ulParkingSwitch = c.parkingSwitch;
    PLAT_SetGpioInput(79, 0);
    int n = 0;
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case 's': Signal(s.a, s.b); break;
        case 't': Seconds(s.a); break;
        case 'a': PLAT_SetGpioInput(79, static_cast<int>(s.a)); break;
        case 'u': ST_UsbPowerStep(s.a); Pump(); break;
      }
      EXPECT_EQ(ST_GetCurSence(), s.scene) << c.what << ", step " << n;
      EXPECT_EQ(Ops(), s.ops) << c.what << ", step " << n;
      ++n;
    }
    // Every change told the web task before and after, and the recording task after.
    std::vector<Notice> notices = Notices();
    ASSERT_EQ(notices.size() % 3, 0u) << c.what;
    for (size_t i = 0; i < notices.size(); ++i) EXPECT_EQ(notices[i].queue == 9, i < notices.size() * 2 / 3) << c.what;
  }
  Fresh();
  EXPECT_EQ(g_bIsOneHourRebootPowerOff, 0u);
  Signal(ST_E_SIGNAL_HIGHTEMP, 0);
  Seconds(2);
  Seconds(2);
  EXPECT_EQ(g_bIsOneHourRebootPowerOff, 1u);
}

TEST_F(SceneTest, MonitorsDebounce) {
  using Sig = std::vector<std::pair<u32, u32>>;
  // Temperature: two readings above 224 make it hot, two at or below 224
  // make it normal again; a reading on the other side restarts the count.
  struct Temp {
    std::vector<u32> readings;
    Sig sent;
  } temps[] = {
      {{225, 225}, {{0, 0}}},
      {{225, 224, 225}, {}},
      {{225, 225, 224, 224}, {{0, 0}, {0, 1}}},
      {{225, 225, 224, 225, 224}, {{0, 0}}},
  };
  for (const Temp& t : temps) {
    ST_StartMonitor(0);
    for (u32 r : t.readings) ST_HighTempStep(r);
    EXPECT_EQ(Sent(), t.sent) << t.readings.size();
  }

  // Ignition: the first on reading reports on; 20 off passes are not
  // enough, the 21st is.
  ST_StartMonitor(0);
  ST_AccStep(1);
  EXPECT_EQ(Sent(), (Sig{{1, 1}}));
  for (int i = 0; i < 20; ++i) ST_AccStep(0);
  EXPECT_EQ(Sent(), Sig{});
  ST_AccStep(0);
  EXPECT_EQ(Sent(), (Sig{{1, 0}}));
  ST_SetFacTesting(1);  // a factory test hides the ignition
  ST_AccStep(1);
  EXPECT_EQ(Sent(), Sig{});
  ST_SetFacTesting(0);

  // A model without the ignition module never runs that monitor.
  g_ProductModel = SYSM_MODEL_KORVA_LUMO6P;
  ST_StartMonitor(0);
  PLAT_SetGpioInput(79, 1);
  for (u32 pass = 1; pass < 8; ++pass) ST_MonitorPass(pass);
  for (const auto& s : Sent()) EXPECT_NE(s.first, 1u);
  EXPECT_EQ(g_stStFlags.bAACFlag, 0u);
  g_ProductModel = SYSM_MODEL_TARN2S_LITE;

  // Media mode: preview and download hold the camera for the app.
  ST_StartMonitor(0);
  for (u32 mode : {2u, 0u, 1u, 3u, 2u}) ST_MediaModeStep(mode);
  EXPECT_EQ(Sent(), (Sig{{4, 0}, {4, 1}}));
  // Parking switch: its first run and every change.
  for (u32 sw : {1u, 1u, 0u, 0u}) ST_ParkingSwitchStep(sw);
  EXPECT_EQ(Sent(), (Sig{{3, 0}, {3, 0}}));

  // External power: three absent runs after the first, back at once.
  ST_UsbPowerStep(1);
  ST_UsbPowerStep(0);
  ST_UsbPowerStep(0);
  EXPECT_EQ(Sent(), Sig{});
  ST_UsbPowerStep(0);
  EXPECT_EQ(Sent(), (Sig{{5, 0}}));
  EXPECT_EQ(ST_GetUsbLossDelay(), 1u);
  INT_SetUsbPowerInt(1);
  ST_UsbPowerStep(1);
  EXPECT_EQ(Sent(), (Sig{{5, 1}}));
  EXPECT_EQ(INT_GetUsbPowerInt(), 0u);
}

TEST_F(SceneTest, StandingStill) {
  using Sig = std::vector<std::pair<u32, u32>>;
  struct Case {
    const char* what;
    u32 model;
    i32 level;
    u32 processMode;
    u32 runs;
    Sig sent;
  } cases[] = {
      {"static after 901 still runs", SYSM_MODEL_TARN2S_LITE, -1, 2, 901, {{2, 0}}},
      {"900 are not enough", SYSM_MODEL_TARN2S_LITE, -1, 2, 900, {}},
      {"the app's preview holds motion", SYSM_MODEL_TARN2S_LITE, -1, 0, 2000, {}},
      {"model 19 never turns static by itself", SYSM_MODEL_LUMO6P_4G, -1, 2, 2000, {}},
      // Level 0: 900 still runs while static ends the parking.
      {"level 0 limit", SYSM_MODEL_TARN2S_LITE, 0, 2, 900, {{12, 0}}},
      {"level 4 never shuts down", SYSM_MODEL_TARN2S_LITE, 4, 2, 5000, {}},
      {"level -1 turns static, never shuts down", SYSM_MODEL_TARN2S_LITE, -1, 2, 5000, {{2, 0}}},
  };
  for (const Case& c : cases) {
    ST_StartMonitor(0);
    g_ProductModel = c.model;
    g_MediaInfo.slParkingStbyTimeLvl = c.level;
    g_MediaInfo.ulProcessMode = c.processMode;
    if (c.level >= 0) ST_InitMonitor(ST_E_MONITOR_GSENSOR, 0);  // in parking, static
    Sig sent;
    for (u32 i = 0; i < c.runs; ++i) {
      ST_StaticStep(0);
      for (const auto& s : Sent()) sent.push_back(s);
    }
    if (c.level < 0 && c.runs > 1000) {
      EXPECT_EQ(ulParkingTime, 0u) << c.what;
    }
    EXPECT_EQ(sent, c.sent) << c.what;
  }
  g_ProductModel = SYSM_MODEL_TARN2S_LITE;
  g_MediaInfo.ulProcessMode = 2;
  // Static: two moving runs turn it back to motion.
  ST_StartMonitor(0);
  ST_InitMonitor(ST_E_MONITOR_GSENSOR, 0);
  ST_StaticStep(1);
  EXPECT_EQ(Sent(), Sig{});
  ST_StaticStep(1);
  EXPECT_EQ(Sent(), (Sig{{2, 1}}));
}

}  // namespace
