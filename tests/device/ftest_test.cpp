// The factory test's script runner on a board: parsing, the operator's
// acknowledgement on the test key, the clock comparison, the hardware
// information case, the result record (read with jq) and its announcement.
#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/devm_peers.h"
#include "device/equip.h"
#include "device/devm_sleep.h"
#include "device/ftest.h"
#include "platform/plat_clock.h"
#include "platform/plat_sim.h"
#include "runtime/bsp_time.h"
#include "support/board_fixture.h"
#include "support/command_output.h"
#include "sysm/sysm_model.h"

namespace {

constexpr int kTestKeyPin = 5 * 8 + 0;

std::mutex g_lock;
std::vector<std::string> g_played;
std::atomic<u32> g_frames{0};

i32 RecordPlay(const char* path) {
  std::lock_guard<std::mutex> l(g_lock);
  g_played.push_back(path);
  return 0;
}
u32 Frames(u32) { return g_frames; }
// Waits pass at a fiftieth of their time.
void FastSleep(u32 ms) { std::this_thread::sleep_for(std::chrono::microseconds(ms * 20)); }

class FtestTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    FTEST_Reset();
    FTESTInit();
    DEVM_SetSleepHook(FastSleep);
    DEVM_Peers().pfPlayFileWait = RecordPlay;
    DEVM_Peers().pfGetRecordFrameCount = Frames;
    g_played.clear();
    g_frames = 0;
    ASSERT_EQ(PLAT_SetGpioInput(kTestKeyPin, 1), 0);
  }
  void TearDown() override {
    monitorStop_ = true;
    if (monitor_.joinable()) monitor_.join();
    DEVM_SetSleepHook(nullptr);
    DEVM_ResetPeers();
    FTEST_Reset();
    BoardTest::TearDown();
  }
  // The monitor thread's passes, as at start-up.
  void StartMonitor() {
    monitor_ = std::thread([this] {
      while (!monitorStop_ && !FTESTMonitorStep()) FastSleep(200);
    });
  }
  // Writes the script, runs it and lets the monitor end the run.
  void Run(const std::string& script) {
    WriteFile(Path("/mnt/sd/factorytest.conf"), script);
    StartMonitor();
    ASSERT_EQ(FTESTRunScriptFile(), 0);
    monitor_.join();
  }
  std::vector<std::string> Played() {
    std::lock_guard<std::mutex> l(g_lock);
    return g_played;
  }
  std::string Jq(const std::string& devicePath) { return CommandOutput("jq -c . " + Path(devicePath)); }

  std::thread monitor_;
  std::atomic<bool> monitorStop_{false};
};

std::string Case(int no, const std::string& info = "") {
  return "testcase:{\r\ntestno:" + std::to_string(no) + "\r\ninfo[" + info + "]\r\n}\r\n";
}
const std::string kHead = "testtype:3\r\ntime:20240102030405\r\n";

TEST_F(FtestTest, PassingRunAppendsARecordWithNoFailedCases) {
  g_frames = 25;
  Run(kHead + Case(3) + Case(12));
  EXPECT_EQ(Jq("/usr/cfg/equiplog"), "{\"time\":\"2024-01-02 03:04\",\"result\":0,\"type\":3,\"failedCaseNo\":\"\"}\n");
  EXPECT_EQ(Played(), std::vector<std::string>{"/mnt/sd/voice/finish_success.pcm"});
  EXPECT_EQ(FTEST_GetRunState(), static_cast<u32>(FTEST_RUN_IDLE));
  // The card copy is named by the WiFi MAC address without colons.
  std::string mac = ReadFile(Path("/sys/class/net/wlan0/address"));
  std::string name;
  for (char c : mac)
    if (std::isxdigit(static_cast<unsigned char>(c))) name += static_cast<char>(std::tolower(c));
  EXPECT_EQ(ReadFile(Path("/mnt/sd/equiplog/" + name)), ReadFile(Path("/usr/cfg/equiplog")));

  // A second run appends without a separator: jq reads both records.
  FTEST_Reset();
  FTESTInit();
  g_frames = 0;
  Run("testtype:7\ntime:20240102030405\n" + Case(12));
  EXPECT_EQ(Jq("/usr/cfg/equiplog"),
            "{\"time\":\"2024-01-02 03:04\",\"result\":0,\"type\":3,\"failedCaseNo\":\"\"}\n"
            "{\"time\":\"2024-01-02 03:04\",\"result\":1,\"type\":7,\"failedCaseNo\":\"12\"}\n");
}

TEST_F(FtestTest, UnacknowledgedCasesFailAndTheirNumbersAreAnnounced) {
  // Nobody presses the key: the microphone case times out after 100 polls.
  Run(kHead + Case(5) + Case(4) + Case(12));
  const std::vector<std::string> want = {
      "/mnt/sd/voice/mic_ack.pcm", "/mnt/sd/voice/ack_timeout.pcm", "/mnt/sd/voice/finish_fail.pcm",
      "/mnt/sd/voice/4.pcm",       "/mnt/sd/voice/5.pcm",           "/mnt/sd/voice/12.pcm"};
  // Case 4 fails too: no G-sensor was detected in this process.
  EXPECT_EQ(Played(), want);
  EXPECT_EQ(Jq("/usr/cfg/equiplog"), "{\"time\":\"2024-01-02 03:04\",\"result\":1,\"type\":3,\"failedCaseNo\":\"4,5,12\"}\n");
}

TEST_F(FtestTest, TheTestKeyAcknowledgesACase) {
  ASSERT_EQ(PLAT_SetGpioInput(kTestKeyPin, 0), 0);
  g_frames = 1;
  Run(kHead + Case(7) + Case(12));
  const std::vector<std::string> want = {"/mnt/sd/voice/led_ack.pcm", "/mnt/sd/voice/ack_success.pcm",
                                         "/mnt/sd/voice/finish_success.pcm"};
  EXPECT_EQ(Played(), want);
  EXPECT_EQ(FTEST_GetCaseResult(7), 0u);
}

TEST_F(FtestTest, ClockComparisonAllowsLessThanAMinute) {
  ASSERT_EQ(BSP_SetTimeZone(28800), 0u);
  struct Case {
    long offset;
    u32 result;
  } const cases[] = {{59, 0}, {-60, 1}, {0, 0}, {3600, 1}};
  for (const Case& c : cases) {
    // The compare time is local time, as the system clock runs.
    const time_t t = PLAT_Time() + c.offset;
    tm parts{};
    gmtime_r(&t, &parts);
    char text[64];
    strftime(text, sizeof text, "comparetime=%Y%m%d%H%M%S\r\n", &parts);
    FTESTRunTestCase(11, text, static_cast<u32>(strlen(text)));
    EXPECT_EQ(FTEST_GetCaseResult(11), c.result) << c.offset;
  }
  // Text that is no time fails.
  const char bad[] = "comparetime=2024-01-02\r\n";
  FTESTRunTestCase(11, bad, sizeof bad - 1);
  EXPECT_EQ(FTEST_GetCaseResult(11), 1u);
}

TEST_F(FtestTest, HardwareInformationReplacesTheOldFile) {
  WriteFile(Path("/usr/cfg/old.hwinf"), "cammodel=Zolva Tarn2\n");
  const char info[] = "\r\n  cammodel=Zolva Tarn2S\r\n1 ordernum=ORDER42\r\n";
  FTESTRunTestCase(1, info, sizeof info - 1);
  EXPECT_EQ(FTEST_GetCaseResult(1), 0u);
  EXPECT_EQ(ReadFile(Path("/usr/cfg/ORDER42.hwinf")), "\ncammodel=Zolva Tarn2S\nordernum=ORDER42\n");
  EXPECT_EQ(ReadFile(Path("/usr/cfg/old.hwinf")), "");
  EXPECT_EQ(SYSM_GetCurProductModel(), static_cast<u32>(SYSM_MODEL_TARN2S));

  // A name that leaves the folder, or none at all, fails and changes nothing.
  for (const char* bad : {"ordernum=../../tmp/x\r\n", "ordernum=\r\n", "cammodel=Zolva Tarn2\r\n"}) {
    FTESTRunTestCase(1, bad, static_cast<u32>(strlen(bad)));
    EXPECT_EQ(FTEST_GetCaseResult(1), 1u) << bad;
  }
  EXPECT_EQ(ReadFile(Path("/usr/cfg/ORDER42.hwinf")), "\ncammodel=Zolva Tarn2S\nordernum=ORDER42\n");
}

TEST_F(FtestTest, OversizedScriptsAndBadTimesAreRefused) {
  // One byte over the limit is refused before anything runs.
  std::string big = kHead + Case(3);
  big.resize(FTEST_SCRIPT_MAX + 1, ' ');
  WriteFile(Path("/mnt/sd/factorytest.conf"), big);
  EXPECT_EQ(FTESTRunScriptFile(), -1);
  EXPECT_EQ(FTEST_GetRunState(), static_cast<u32>(FTEST_RUN_IDLE));
  EXPECT_EQ(FTEST_GetCaseResult(3), 0u);
  std::remove(Path("/mnt/sd/factorytest.conf").c_str());
  EXPECT_EQ(FTESTRunScriptFile(), -1);
  // At the limit it runs to its end.
  big.resize(FTEST_SCRIPT_MAX);
  WriteFile(Path("/mnt/sd/factorytest.conf"), big);
  EXPECT_EQ(FTESTRunScriptFile(), 0);
  EXPECT_EQ(FTEST_GetRunState(), static_cast<u32>(FTEST_RUN_SCRIPT_END));
  FTEST_Reset();
  FTESTInit();

  // A time that is no time sets no clock, and the record stays JSON.
  g_frames = 3;
  Run("testtype:1\ntime:2024\",\"result\":0\n" + Case(2) + Case(12));
  EXPECT_EQ(FTEST_GetCaseResult(2), 1u);
  EXPECT_EQ(Jq("/usr/cfg/equiplog"), "{\"time\":\"\",\"result\":1,\"type\":1,\"failedCaseNo\":\"2\"}\n");
}

}  // namespace
