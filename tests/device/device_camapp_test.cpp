// Device control in the whole program on the simulated board: the LEDs as
// the register write log shows them, collisions from a shaken board, the
// model 106 pulse codes and the power-off pulse train with the quiet reboot;
// the scene machine: the sensor powered at start, "devm SetST" over the
// debug shell, the ignition into parking and back, and the chains that end
// in the power-off request (external power lost, too hot).
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/board.h"
#include "platform/plat_sim.h"
#include "support/app_client.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"
#include "support/host_run.h"
#include "support/shell_client.h"

namespace {

constexpr unsigned kPowerLed = 0x20190200, kParkingLed = 0x20190100, kRequestLine = 0x20190020;
constexpr unsigned kSensorPower = 0x20150200;

struct Write {
  double t;  // seconds, monotonic clock
  unsigned addr, value;
};

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void SleepS(double s) { std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(s * 1000))); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs of writes to the pulse line: a train is a run without a 200 ms gap;
// its pulses are the high levels written in it.
std::vector<int> Trains(const std::vector<Write>& w) {
  std::vector<int> trains;
  double last = -1;
  for (const Write& x : w) {
    if (last < 0 || x.t - last > 0.2) trains.push_back(0);
    if (x.value & 0x80) ++trains.back();
    last = x.t;
  }
  // A lone dark write (the line's first, when a loaded machine starts the
  // first train late) is no train.
  trains.erase(std::remove(trains.begin(), trains.end(), 0), trains.end());
  return trains;
}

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

class DeviceCamappTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    UseSmallPicture(root_);  // the picture is not looked at
  }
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
  // Waits until the statement answers `want` (the log is written by its own
  // task); the last answer.
  // The scene changes logged, compared with want row by row. A monitor sets
  // its flag before its signal is handled, so a standing-still signal
  // ("Signal(2 N)") handled first may be the one that makes a change.
  static bool SameChanges(const std::string& got, const std::string& want) {
    static const std::regex signal(R"(Signal\(\d+ \d+\)$)");
    std::istringstream g(got), w(want);
    std::string a, b;
    while (std::getline(w, b)) {
      if (!std::getline(g, a)) return false;
      if (a == b) continue;
      if (!std::regex_search(a, std::regex(R"(Signal\(2 \d\)$)"))) return false;
      if (std::regex_replace(a, signal, "") != std::regex_replace(b, signal, "")) return false;
    }
    return !std::getline(g, a);
  }
  std::string ChangesBecome(const std::string& want, double s = 60) {
    std::string got;
    for (double end = Now() + s; Now() < end; SleepS(0.2))
      if (SameChanges(got = Sql(kChanges), want)) break;
    return got;
  }
  std::string SqlBecomes(const std::string& statement, const std::string& want, double s = 15) {
    std::string got;
    for (double end = Now() + s; Now() < end; SleepS(0.2))
      if ((got = Sql(statement)) == want) break;
    return got;
  }
  // The register writes to addr logged since `from` (monotonic seconds).
  std::vector<Write> Writes(unsigned addr, double from = 0) const {
    std::vector<Write> out;
    std::istringstream in(ReadFile(Path("/board/log/reg.log")));
    std::string line;
    while (std::getline(in, line)) {
      Write w{};
      if (std::sscanf(line.c_str(), "%lf 0x%x 0x%x", &w.t, &w.addr, &w.value) == 3 && w.addr == addr && w.t >= from)
        out.push_back(w);
    }
    return out;
  }
  // The power bit of the sensor's last logged write, once one is logged
  // (the register log may trail the console line): -1 when none came.
  int SensorPowerBit() {
    if (!WaitWrites(kSensorPower, 1)) return -1;
    return (Writes(kSensorPower).back().value & 0x80) ? 1 : 0;
  }
  // Waits until at least n writes to addr were logged since `from`.
  bool WaitWrites(unsigned addr, size_t n, double from = 0, double s = 30) {
    for (double end = Now() + s; Now() < end; SleepS(0.2))
      if (Writes(addr, from).size() >= n) return true;
    return false;
  }
  // Board uptimes (s) of the G-sensor interrupts that shakes raised.
  std::vector<double> Interrupts() const {
    std::vector<double> out;
    std::istringstream in(ReadFile(Path("/board/log/board.log")));
    std::string line;
    double t = 0;
    while (std::getline(in, line))
      if (line.find("gsensor: shake") != std::string::npos && line.find(", interrupt") != std::string::npos &&
          std::sscanf(line.c_str(), "%lf", &t) == 1)
        out.push_back(t);
    return out;
  }
  // The scene-change rows of the log (type 11), oldest first.
  static constexpr const char* kChanges = "select event from log where event_type=11 order by id;";
  std::string Changes() const { return Sql(kChanges); }
  // Waits until text shows in the console after position from.
  bool WaitAfter(const std::string& text, size_t from, double s = 60) {
    return app_.WaitFor(text, static_cast<int>(s * 1000), from);
  }
  std::string Shell(ShellClient& shell, const std::string& line, const std::string& last) {
    const size_t from = shell.seen.size();
    shell.Send(line + "\r\n");
    shell.WaitFor(last, from, 30000);
    return shell.seen.substr(from);
  }

  void Start() {
    ASSERT_TRUE(app_.Start(root_));
    ASSERT_TRUE(app_.WaitFor("Start CheckTimer_TASK !", 60000)) << app_.Output();
  }

  CamappProcess app_;
};

// Intervals between successive writes.
std::vector<double> Gaps(const std::vector<Write>& w) {
  std::vector<double> g;
  for (size_t i = 1; i < w.size(); ++i) g.push_back(w[i].t - w[i - 1].t);
  return g;
}

TEST_F(DeviceCamappTest, LedsFollowTheCardAndShakesBecomeCollisionEvents) {
  Start();
  ASSERT_TRUE(app_.WaitFor("int_handle init OK!")) << app_.Output();
  const double registered = Now();
  // A usable card (model 11, normal scene): the power LED blinks 1 s on, 1 s
  // off, the parking LED is dark.
  // On a loaded machine the first checks may run before the card is
  // mounted (fast blinking); the pattern counts from when the LEDs settle.
  double settled = 0;
  for (double end = Now() + 60; Now() < end; SleepS(0.2)) {
    const std::vector<Write> parking = Writes(kParkingLed);
    if (!parking.empty() && parking.back().value == 0x40u) {
      settled = parking.back().t;
      break;
    }
  }
  ASSERT_GT(settled, 0) << app_.Output();
  ASSERT_TRUE(WaitWrites(kPowerLed, 4, settled)) << app_.Output();
  // A loaded machine may still show the fast blinking for a moment after the
  // parking LED went dark: the pattern is that of the last few blinks.
  double gap = 0;
  for (double end = Now() + 60; Now() < end; SleepS(0.5)) {
    std::vector<Write> w = Writes(kPowerLed, settled);
    w.erase(w.begin(), w.end() - std::min<std::ptrdiff_t>(5, static_cast<std::ptrdiff_t>(w.size())));
    gap = Median(Gaps(w));
    if (gap > 0.8 && gap < 1.4) break;
  }
  EXPECT_GT(gap, 0.8);
  EXPECT_LT(gap, 1.4);
  EXPECT_EQ(Writes(kParkingLed).back().value, 0x40u);

  // Collisions: the first interrupt within 4 s of registering with the board
  // driver is the power-on jolt, so shake later. Two shakes 0.3 s apart are
  // one event (1.5 s debounce, with room for a loaded machine); a third 3 s
  // later is another. The requests go straight to the board, as the board
  // command posts them.
  SleepS(std::max(0.0, registered + 5 - Now()));
  const std::string count = "select count(*) from log where event_type=5 and event='GEvent';";
  for (double wait : {0.3, 3.0, 0.0}) {
    ASSERT_EQ(PLAT_PostBoardRequest("shake 9000"), 0);
    SleepS(wait);
  }
  EXPECT_EQ(SqlBecomes(count, "2\n"), "2\n") << Sql("select * from log where event_type=5;");
  SleepS(1);
  EXPECT_EQ(Sql(count), "2\n");

  // The card pulled: both LEDs blink 250 ms on, 250 ms off, in phase.
  const double pulled = Now();
  Board("sd remove");
  ASSERT_TRUE(WaitWrites(kPowerLed, 12, pulled)) << app_.Output();
  ASSERT_TRUE(WaitWrites(kParkingLed, 10, pulled));
  std::vector<Write> power = Writes(kPowerLed, pulled), parking = Writes(kParkingLed, pulled);
  const double fast = Median(Gaps(power));
  EXPECT_GT(fast, 0.15);
  EXPECT_LT(fast, 0.45);
  size_t together = 0;
  for (const Write& p : parking)
    for (const Write& q : power)
      if (std::abs(p.t - q.t) < 0.05 && (p.value != 0) == (q.value != 0)) ++together;
  EXPECT_GE(together + 2, parking.size()) << "parking LED in phase with the power LED";
}

// A shake above the threshold while recording: two shakes 1.4 s apart are
// one collision event (one log row, one photo), stored as an event photo (a
// JPEG with EXIF) that locks an event clip in the file index once its group
// closes (17 s on); the app lists the photo with its clip and downloads the
// clip, cut from the recordings around the photo, as one MP4.
TEST_F(DeviceCamappTest, ShakeLocksAnEventClipAndStoresItsPhoto) {
  WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=150\n");
  Start();
  ASSERT_TRUE(app_.WaitFor("int_handle init OK!")) << app_.Output();
  const double registered = Now();
  const std::string videos = Path("/mnt/sd/DCIM/200video"), photos = Path("/mnt/sd/DCIM/201photo");
  // Recording runs (a segment was closed) and the photo pool has its files.
  auto wait = [](const std::string& dir, const std::regex& re, double s) {
    std::vector<std::string> names;
    for (double end = Now() + s; Now() < end && (names = FilesMatching(dir, re)).empty();) SleepS(0.5);
    return names;
  };
  ASSERT_FALSE(wait(videos, std::regex("[0-9]{14}_[1-9][0-9]*\\.mp4"), 240).empty()) << app_.Output();
  ASSERT_FALSE(wait(photos + "/tmp", std::regex(".*_T\\.jpg"), 240).empty()) << app_.Output();
  AppClient app(BOARD_PORT_HTTP + app_.PortOffset(), root_ + "/jar");
  ASSERT_TRUE(app.Login());
  // The first interrupt within 4 s of the driver's registration is the
  // power-on jolt.
  SleepS(std::max(0.0, registered + 5 - Now()));

  // Two shakes posted 1.4 s apart by one board command. When a loaded
  // machine stretched the gap the board saw past 1.45 s, the pair does not
  // count and is posted again once its events have settled.
  const std::regex eventPhoto("G_([0-9]{14})_([0-9]{4})_L\\.jpg");
  const std::string count = "select count(*) from log where event_type=5 and event='GEvent';";
  const std::string board = std::string(CAM_BINARY_DIR) + "/camapp-board --root '" + root_ + "' shake 9000 2 1400";
  std::vector<std::string> before;
  std::string rowsBefore;
  double gap = 0;
  size_t from = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt) SleepS(4);
    from = app_.Output().size();
    before = FilesMatching(photos, eventPhoto);
    rowsBefore = Sql(count);
    const size_t seen = Interrupts().size();
    CommandOutput(board);
    for (double end = Now() + 20; Now() < end && Interrupts().size() < seen + 2;) SleepS(0.2);
    const std::vector<double> t = Interrupts();
    ASSERT_GE(t.size(), seen + 2) << ReadFile(Path("/board/log/board.log"));
    gap = t[seen + 1] - t[seen];
    if (gap < 1.45) break;
  }
  ASSERT_LT(gap, 1.45) << "no pair of shakes 1.4 s apart reached the board";
  ASSERT_TRUE(WaitAfter("EVT_checkAndTrigerEvt ^,^ NNNNNNNNNN", from)) << "the second shake is debounced";
  std::vector<std::string> stored;
  for (double end = Now() + 60; Now() < end && stored.size() <= before.size(); SleepS(0.5))
    stored = FilesMatching(photos, eventPhoto);
  const std::string rows = std::to_string(std::stoi(rowsBefore) + 1) + "\n";
  EXPECT_EQ(SqlBecomes(count, rows), rows);
  SleepS(2);
  stored = FilesMatching(photos, eventPhoto);
  ASSERT_EQ(stored.size(), before.size() + 1) << "one event photo for the two shakes";
  EXPECT_EQ(Sql(count), rows);
  std::string photo;
  for (const std::string& n : stored)
    if (std::find(before.begin(), before.end(), n) == before.end()) photo = n;
  WriteFile(root_ + "/event.jpg", CardFileData(photos + "/" + photo));
  const std::string exif =
      CommandOutput("exiftool -s -s -s -FileType -Make -DateTimeOriginal '" + root_ + "/event.jpg'");
  EXPECT_TRUE(std::regex_match(exif, std::regex("JPEG\n[^\n]+\n[0-9]{4}:[0-9]{2}:[0-9]{2} [0-9:]{8}\n"))) << exif;

  // The event list: the photo (event type 0) with the clip locked for it.
  const std::regex entry("\\\\\"imgname\\\\\":\\\\\"" + photo +
                         "\\\\\",\\\\\"bvideoname\\\\\":\\\\\"(G_[0-9]{14}_([0-9]+)_([0-9]+)\\.mp4)\\\\\"");
  std::string list;
  std::smatch clip;
  for (double end = Now() + 90; Now() < end && !std::regex_search(list, clip, entry); SleepS(1))
    list = app.Cmd("APP_EventListReq");
  ASSERT_FALSE(clip.empty()) << list;
  EXPECT_NE(list.find("\\\"eventtype\\\":\\\"0\\\""), std::string::npos) << list;
  // The clip plays for its length (the recordings it is cut from are closed
  // a segment after it ends).
  const std::string mp4 = root_ + "/clip.mp4", name = clip[1];
  std::string probe;
  for (double end = Now() + 60; Now() < end; SleepS(2)) {
    if (app.Download(name, mp4) != 200) continue;
    probe = CommandOutput("ffprobe -v error -select_streams v -show_entries stream=codec_name:format=duration "
                          "-of csv=p=0 '" + mp4 + "'");
    if (probe.rfind("h264\n", 0) == 0) break;
  }
  std::smatch d;
  ASSERT_TRUE(std::regex_match(probe, d, std::regex("h264\n([0-9.]+)\n"))) << name << ": " << probe;
  EXPECT_NEAR(std::stod(d[1]), std::stod(clip[3]), 1.5) << name;
}

TEST_F(DeviceCamappTest, Model106TalksToThePowerControllerInPulseCodes) {
  WriteFile(Path("/usr/cfg/camera.hwinf"), "cammodel=Zolva Tarn2S_plexarions\n");
  Start();
  // At the LED task's start ten pulses; on the fourth tick with a usable card
  // one (mode 10); the steady and blink modes are not used on this model.
  ASSERT_TRUE(WaitWrites(kPowerLed, 1 + 20 + 1 + 2)) << app_.Output();
  SleepS(1);
  std::vector<Write> w = Writes(kPowerLed);
  EXPECT_EQ(Trains(w), (std::vector<int>{10, 1})) << app_.Output();
  ASSERT_GE(w.size(), 3u);
  EXPECT_GE(w[1].t - w[0].t, 0.115);  // the first train starts after 120 ms
  for (size_t i = 2; i < 21; ++i) EXPECT_GE(w[i].t - w[i - 1].t, 0.035) << i;

  // The card pulled: three pulses (mode 14).
  const double pulled = Now();
  Board("sd remove");
  ASSERT_TRUE(WaitWrites(kPowerLed, 7, pulled)) << app_.Output();
  SleepS(1);
  EXPECT_EQ(Trains(Writes(kPowerLed, pulled)), (std::vector<int>{3}));
  EXPECT_TRUE(Writes(kParkingLed).empty());
}

TEST_F(DeviceCamappTest, PowerOffPulsesTheRequestLineThenRebootsQuietly) {
  // A run that ends without its orderly stop, then a start without external
  // power: system management asks the power controller to switch off.
  Start();
  ASSERT_EQ(SqlBecomes("select count(*) from log where event_type=3 and event='0';", "1\n", 60), "1\n");
  kill(app_.Pid(), SIGKILL);
  app_.Stop();
  ASSERT_EQ(PLAT_SetGpioInput(41, 0), 0);
  const double start = Now();
  Start();
  ASSERT_TRUE(app_.WaitFor("Close...   IsUsbOn=0", 60000)) << app_.Output();
  // The controller never cuts the supply here: after ten rounds of a 42 ms
  // pulse and 2 s high the program reboots quietly.
  ASSERT_TRUE(app_.WaitFor("SYSM_ShutdownClearSysRes", 40000)) << app_.Output();
  std::vector<Write> w = Writes(kRequestLine, start);
  std::vector<double> lows;
  for (size_t i = 1; i + 1 < w.size(); ++i) {
    if (w[i].value != 0) continue;
    EXPECT_GE(w[i].t - w[i - 1].t, 0.040) << "high part of pulse " << lows.size();
    EXPECT_GE(w[i + 1].t - w[i].t, 0.040) << "low part of pulse " << lows.size();
    lows.push_back(w[i].t);
  }
  ASSERT_EQ(lows.size(), 10u);
  for (size_t i = 1; i < lows.size(); ++i) EXPECT_GE(lows[i] - lows[i - 1], 2.0) << i;
  EXPECT_EQ(w.back().value, 0x08u);  // the line ends high
  EXPECT_EQ(SqlBecomes("select count(*) from log where event_type=8 and event='Quiet reboot';", "1\n"), "1\n");
  // The board's reboot tool ends the program.
  for (double end = Now() + 20; Now() < end && ReadFile(Path("/board/state/restart")).empty();) SleepS(0.2);
  EXPECT_NE(ReadFile(Path("/board/state/restart")).find("reboot"), std::string::npos);
}

const std::vector<std::string> kToParking = {
    ">>>ST_ChangeMode Start ..",     "\t>>>Close OldSence:(0) Normal", "\t\t >>>Close Res:media_normal",
    "\t\t >>>Close Res:vi_normal",   "\t>>>Open NewSence:(1) Parking", "\t\t >>>Open Res:vi_normal",
    "\t\t >>>Open Res:media_cuttime", "\t\t >>>Open Res:GS_Deamon",      ">>>ST_ChangeMode End.."};
const std::vector<std::string> kToNormal = {
    ">>>ST_ChangeMode Start ..",      "\t>>>Close OldSence:(1) Parking", "\t\t >>>Close Res:GS_Deamon",
    "\t\t >>>Close Res:media_cuttime", "\t\t >>>Close Res:vi_normal",     "\t>>>Open NewSence:(0) Normal",
    "\t\t >>>Open Res:vi_normal",      "\t\t >>>Open Res:media_normal",   ">>>ST_ChangeMode End.."};

TEST_F(DeviceCamappTest, ShellAndIgnitionMoveTheScene) {
  Start();
  ASSERT_TRUE(app_.WaitFor("VID_Sensor_Open...", 30000)) << app_.Output();
  // The start scene powers the sensor; no change has run.
  for (double end = Now() + 60; Now() < end && SensorPowerBit() != 1;) SleepS(0.2);
  EXPECT_EQ(SensorPowerBit(), 1);
  // The debug shell may start listening after the sensor on a loaded machine.
  std::unique_ptr<ShellClient> client =
      ShellClient::LogOn(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset()));
  ASSERT_TRUE(client);
  ShellClient& shell = *client;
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
  const std::string byShell =
      "ST_E_SENCE_NORMAL->ST_E_SENCE_PARKING Hot(0) Static(1) ACC(0) usb(0) Signal(10 1)\n"
      "ST_E_SENCE_PARKING->ST_E_SENCE_NORMAL Hot(0) Static(0) ACC(0) usb(0) Signal(10 0)\n";
  const std::string got = ChangesBecome(byShell);
  ASSERT_TRUE(SameChanges(got, byShell)) << got;

  // The ignition off (parking switch on by default): after more than 2 s of
  // off readings, Parking; on again, Normal. The sensor goes off and on in
  // each change.
  from = app_.Output().size();
  const double off = Now();
  Board("acc off");
  ASSERT_TRUE(WaitAfter("ACC State Changed OFF", from, 60)) << app_.Output();
  EXPECT_GE(Now() - off, 2.0);
  ASSERT_TRUE(WaitAfter(">>>ST_ChangeMode End..", from)) << app_.Output();
  EXPECT_TRUE(InOrder(app_.Output(), from, kToParking));
  from = app_.Output().size();
  Board("acc on");
  ASSERT_TRUE(WaitAfter(">>>ST_ChangeMode End..", from)) << app_.Output();
  EXPECT_TRUE(InOrder(app_.Output(), from, kToNormal));
  const std::string all =
      byShell +
      "ST_E_SENCE_NORMAL->ST_E_SENCE_PARKING Hot(0) Static(1) ACC(1) usb(0) Signal(1 0)\n"
      "ST_E_SENCE_PARKING->ST_E_SENCE_NORMAL Hot(0) Static(0) ACC(0) usb(0) Signal(1 1)\n";
  const std::string last = ChangesBecome(all);
  EXPECT_TRUE(SameChanges(last, all)) << last;
}

TEST_F(DeviceCamappTest, ExternalPowerLostEndsInPowerOffPulsesAndAQuietReboot) {
  Start();
  // Power already gone at the monitor's first USB check means a start
  // without external power (a different, immediate shutdown): pull it once
  // the monitor thread, started by the scene task, has run for a while.
  ASSERT_TRUE(app_.WaitFor("Start ST_Task !", 60000)) << app_.Output();
  SleepS(1.5);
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
                       "\t>>>Close OldSence:(3) LastVidRcd", "\t>>>Open NewSence:(5) Close"}));
  for (double end = Now() + 10; Now() < end && SensorPowerBit() != 0;) SleepS(0.2);
  EXPECT_EQ(SensorPowerBit(), 0);
  ASSERT_TRUE(app_.WaitFor("SYSM_ShutdownClearSysRes", 40000)) << app_.Output();
  EXPECT_NE(app_.Output().find("Close...   IsUsbOn=0", from), std::string::npos);
  size_t lows = 0;
  for (const Write& w : Writes(kRequestLine)) lows += w.value == 0;
  EXPECT_EQ(lows, 10u);
  EXPECT_NE(Changes().find("ST_E_SENCE_NORMAL->ST_E_SENCE_LASTVIDRCD Hot(0) Static(0) ACC(0) usb(1) Signal(8 5)\n"
                           "ST_E_SENCE_LASTVIDRCD->ST_E_SENCE_CLOSE Hot(0) Static(0) ACC(0) usb(1) Signal(8 5)\n"),
            std::string::npos)
      << Changes();
  for (double end = Now() + 20; Now() < end && ReadFile(Path("/board/state/restart")).empty();) SleepS(0.2);
  EXPECT_NE(ReadFile(Path("/board/state/restart")).find("reboot"), std::string::npos);
}

TEST_F(DeviceCamappTest, TooHotEndsInCloseWithoutPulses) {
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
  for (const Write& w : Writes(kRequestLine)) EXPECT_NE(w.value, 0u);
  EXPECT_EQ(Sql("select count(*) from log where event_type=4;"), "1\n");
}

}  // namespace
