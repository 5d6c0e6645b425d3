// The scene machine in the whole program on the simulated board: the
// sensor powered at start, "devm SetST" over the debug shell, the ignition
// into parking and back, and the chains that end in the power-off request:
// external power lost, and too hot.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/board.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"
#include "support/host_run.h"
#include "support/shell_client.h"

namespace {

constexpr unsigned kSensorPower = 0x20150200, kRequestLine = 0x20190020;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void SleepS(double s) { std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(s * 1000))); }

// Positions of the lines in text, in order; false when one is missing or
// out of order (each searched after the previous).
::testing::AssertionResult InOrder(const std::string& text, size_t from, const std::vector<std::string>& lines) {
  size_t at = from;
  for (const std::string& l : lines) {
    size_t p = text.find(l, at);
    if (p == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: " << l;
    at = p + l.size();
  }
  return ::testing::AssertionSuccess();
}

class SceneCamappTest : public BoardTest {
 protected:
  void TearDown() override {
    app_.Stop();
    BoardTest::TearDown();
  }
  std::string Board(const std::string& args) {
    return CommandOutput(std::string(CAM_BINARY_DIR) + "/camapp-board --root " + root_ + " " + args + " 2>&1");
  }
  std::string Sql(const std::string& statement) const {
    std::string out;
    HostRun({"sqlite3", Path("/usr/cfg/log.db"), statement}, &out);
    return out;
  }
  // The scene-change rows of the log (type 11), oldest first.
  std::string Changes() const {
    return Sql("select event from log where event_type=11 order by id;");
  }
  // Waits until the change log holds `want`.
  bool ChangesBecome(const std::string& want, double s = 20) {
    for (double end = Now() + s; Now() < end; SleepS(0.2))
      if (Changes() == want) return true;
    return false;
  }
  // Values written to the register since `from` (seconds of the board's
  // register log).
  std::vector<unsigned> Writes(unsigned addr, double from = 0) const {
    std::vector<unsigned> out;
    std::istringstream in(ReadFile(Path("/board/log/reg.log")));
    std::string line;
    while (std::getline(in, line)) {
      double t = 0;
      unsigned a = 0, v = 0;
      if (std::sscanf(line.c_str(), "%lf 0x%x 0x%x", &t, &a, &v) == 3 && a == addr && t >= from) out.push_back(v);
    }
    return out;
  }
  void Start() {
    ASSERT_TRUE(app_.Start(root_));
    ASSERT_TRUE(app_.WaitFor("Start CheckTimer_TASK !", 60000)) << app_.Output();
    ASSERT_TRUE(app_.WaitFor("VID_Sensor_Open...", 30000)) << app_.Output();
  }
  // Waits until text shows in the console after position from.
  bool WaitAfter(const std::string& text, size_t from, double s = 15) {
    for (double end = Now() + s; Now() < end;) {
      if (app_.Output().find(text, from) != std::string::npos) return true;
      app_.WaitFor("\x01", 100);  // reads on
    }
    return app_.Output().find(text, from) != std::string::npos;
  }
  std::string Shell(ShellClient& shell, const std::string& line, const std::string& last) {
    const size_t from = shell.seen.size();
    shell.Send(line + "\r\n");
    shell.WaitFor(last, from, 10000);
    return shell.seen.substr(from);
  }

  CamappProcess app_;
};

const std::vector<std::string> kToParking = {
    ">>>ST_ChangeMode Start ..",     "\t>>>Close OldSence:(0) Normal", "\t\t >>>Close Res:media_normal",
    "\t\t >>>Close Res:vi_normal",   "\t>>>Open NewSence:(1) Parking", "\t\t >>>Open Res:vi_normal",
    "\t\t >>>Open Res:media_cuttime", "\t\t >>>Open Res:GS_Deamon",      ">>>ST_ChangeMode End.."};
const std::vector<std::string> kToNormal = {
    ">>>ST_ChangeMode Start ..",      "\t>>>Close OldSence:(1) Parking", "\t\t >>>Close Res:GS_Deamon",
    "\t\t >>>Close Res:media_cuttime", "\t\t >>>Close Res:vi_normal",     "\t>>>Open NewSence:(0) Normal",
    "\t\t >>>Open Res:vi_normal",      "\t\t >>>Open Res:media_normal",   ">>>ST_ChangeMode End.."};

TEST_F(SceneCamappTest, ShellAndIgnitionMoveTheScene) {
  Start();
  // The start scene powers the sensor; no change has run.
  EXPECT_EQ(Writes(kSensorPower).back() & 0x80, 0x80u);
  ShellClient shell(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset()));
  ASSERT_TRUE(shell.Logon());
  EXPECT_NE(Shell(shell, "devm GetST", kShellPrompt).find("nextSence(0)"), std::string::npos);

  size_t from = app_.Output().size();
  EXPECT_NE(Shell(shell, "devm SetST 1", kShellPrompt).find("Cfg OK!"), std::string::npos);
  ASSERT_TRUE(WaitAfter(">>>ST_ChangeMode End..", from)) << app_.Output();
  EXPECT_TRUE(InOrder(app_.Output(), from, kToParking));
  EXPECT_NE(Shell(shell, "devm GetST", kShellPrompt).find("lastSence(0), nextSence(1)"), std::string::npos);
  // Bad arguments change nothing.
  EXPECT_NE(Shell(shell, "devm SetST", kShellPrompt).find("Cfg failed!"), std::string::npos);
  EXPECT_NE(Shell(shell, "devm SetST x", kShellPrompt).find("Cfg failed!"), std::string::npos);
  EXPECT_NE(Shell(shell, "devm SetSTFlag 1", kShellPrompt).find("Need 2 args!"), std::string::npos);
  EXPECT_NE(Shell(shell, "devm GetMonitorStatus 1", kShellPrompt)
                .find("MonitorModule : ST_E_MONITOR_ACC, Flag : OFF, DebounceCount : 0 "),
            std::string::npos);

  from = app_.Output().size();
  EXPECT_NE(Shell(shell, "devm SetST 0", kShellPrompt).find("Cfg OK!"), std::string::npos);
  ASSERT_TRUE(WaitAfter(">>>ST_ChangeMode End..", from)) << app_.Output();
  EXPECT_TRUE(InOrder(app_.Output(), from, kToNormal));
  ASSERT_TRUE(ChangesBecome(
      "ST_E_SENCE_NORMAL->ST_E_SENCE_PARKING Hot(0) Static(1) ACC(0) usb(0) Signal(10 1)\n"
      "ST_E_SENCE_PARKING->ST_E_SENCE_NORMAL Hot(0) Static(0) ACC(0) usb(0) Signal(10 0)\n"))
      << Changes();

  // The ignition off (parking switch on by default): after more than 2 s of
  // off readings, Parking; on again, Normal. The sensor goes off and on in
  // each change.
  from = app_.Output().size();
  const double off = Now();
  Board("acc off");
  ASSERT_TRUE(WaitAfter("ACC State Changed OFF", from, 10)) << app_.Output();
  EXPECT_GE(Now() - off, 2.0);
  ASSERT_TRUE(WaitAfter(">>>ST_ChangeMode End..", from)) << app_.Output();
  EXPECT_TRUE(InOrder(app_.Output(), from, kToParking));
  from = app_.Output().size();
  Board("acc on");
  ASSERT_TRUE(WaitAfter(">>>ST_ChangeMode End..", from)) << app_.Output();
  EXPECT_TRUE(InOrder(app_.Output(), from, kToNormal));
  ASSERT_TRUE(ChangesBecome(
      "ST_E_SENCE_NORMAL->ST_E_SENCE_PARKING Hot(0) Static(1) ACC(0) usb(0) Signal(10 1)\n"
      "ST_E_SENCE_PARKING->ST_E_SENCE_NORMAL Hot(0) Static(0) ACC(0) usb(0) Signal(10 0)\n"
      "ST_E_SENCE_NORMAL->ST_E_SENCE_PARKING Hot(0) Static(1) ACC(1) usb(0) Signal(1 0)\n"
      "ST_E_SENCE_PARKING->ST_E_SENCE_NORMAL Hot(0) Static(0) ACC(0) usb(0) Signal(1 1)\n"))
      << Changes();
}

TEST_F(SceneCamappTest, ExternalPowerLostEndsInPowerOffPulsesAndAQuietReboot) {
  Start();
  size_t from = app_.Output().size();
  Board("usb off");
  ASSERT_TRUE(app_.WaitFor("\t>>>Open NewSence:(3) LastVidRcd", 15000)) << app_.Output();
  ASSERT_TRUE(app_.WaitFor("\t>>>Open NewSence:(5) Close", 15000)) << app_.Output();
  // Last video: recording stops and the sensor goes off, nothing opens;
  // then Close opens Power, the pulse train to the power controller.
  EXPECT_TRUE(InOrder(app_.Output(), from,
                      {"ADC_StopVid in", ">>>ST_ChangeMode Start ..", "\t>>>Close OldSence:(0) Normal",
                       "\t\t >>>Close Res:media_normal", "\t\t >>>Close Res:vi_normal",
                       "\t>>>Open NewSence:(3) LastVidRcd", ">>>ST_ChangeMode End..", ">>>ST_ChangeMode Start ..",
                       "\t>>>Close OldSence:(3) LastVidRcd", "\t>>>Open NewSence:(5) Close", "Close...   IsUsbOn=0"}));
  EXPECT_EQ(Writes(kSensorPower).back() & 0x80, 0u);
  ASSERT_TRUE(app_.WaitFor("SYSM_ShutdownClearSysRes", 40000)) << app_.Output();
  size_t lows = 0;
  for (unsigned v : Writes(kRequestLine)) lows += v == 0;
  EXPECT_EQ(lows, 10u);
  EXPECT_NE(Changes().find("ST_E_SENCE_NORMAL->ST_E_SENCE_LASTVIDRCD Hot(0) Static(0) ACC(0) usb(1) Signal(8 5)\n"
                           "ST_E_SENCE_LASTVIDRCD->ST_E_SENCE_CLOSE Hot(0) Static(0) ACC(0) usb(1) Signal(8 5)\n"),
            std::string::npos)
      << Changes();
  for (double end = Now() + 20; Now() < end && ReadFile(Path("/board/state/restart")).empty();) SleepS(0.2);
  EXPECT_NE(ReadFile(Path("/board/state/restart")).find("reboot"), std::string::npos);
}

TEST_F(SceneCamappTest, TooHotEndsInCloseWithoutPulses) {
  Start();
  size_t from = app_.Output().size();
  Board("temperature 125");
  ASSERT_TRUE(app_.WaitFor("HighTemp State val:", 15000)) << app_.Output();
  ASSERT_TRUE(app_.WaitFor("\t>>>Open NewSence:(5) Close", 15000)) << app_.Output();
  EXPECT_TRUE(InOrder(app_.Output(), from,
                      {"\t>>>Close OldSence:(0) Normal", "\t\t >>>Close Res:media_normal",
                       "\t\t >>>Close Res:vi_normal", "\t>>>Open NewSence:(2) HighTemp", "\t\t >>>Open Res:GS_Deamon",
                       "\t>>>Close OldSence:(2) HighTemp", "\t\t >>>Close Res:GS_Deamon",
                       "\t>>>Open NewSence:(5) Close"}));
  ASSERT_TRUE(app_.WaitFor("SYSM_ShutdownClearSysRes", 40000)) << app_.Output();
  EXPECT_NE(app_.Output().find("g_bIsOneHourRebootPowerOff = 1", from), std::string::npos);
  // The one-hour mark holds the request line high: no pulse.
  for (unsigned v : Writes(kRequestLine)) EXPECT_NE(v, 0u);
  EXPECT_EQ(Sql("select count(*) from log where event_type=4;"), "1\n");
}

}  // namespace
