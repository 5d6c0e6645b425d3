// Power cuts while recording: camapp killed at random moments and started
// again. Closed segments keep playing, the segment that was open is handled
// by the start-up scan, and the file index agrees with the card's files.
// A slow card fills the MP4 ring to its limits and back without losing a
// closed segment.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/board.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"
#include "support/shell_client.h"

namespace {

std::vector<std::string> List(const std::string& dir, const std::regex& re) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::regex_match(e->d_name, re)) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

const std::regex kClosed("[0-9]{14}_[1-9][0-9]*\\.mp4");
const std::regex kOpen("[0-9]{14}_0\\.mp4");

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int Board(const std::string& root, const std::string& args) {
  std::string line = std::string("env -u CAMAPP_ROOT '") + CAM_BINARY_DIR + "/camapp-board' --root '" + root + "' " +
                     args + " >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

class RecordPowerCutTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    dir_ = Path("/mnt/sd/DCIM/200video");
    WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=150\n");
  }
  void TearDown() override {
    app_.reset();
    BoardTest::TearDown();
  }
  void Start() {
    app_ = std::make_unique<CamappProcess>();
    ASSERT_TRUE(app_->Start(root_));
  }
  // Waits until a closed segment not in `known` appears.
  bool NewClosed(const std::set<std::string>& known, int seconds) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < end; SleepMs(300))
      for (const std::string& n : List(dir_, kClosed))
        if (!known.count(n)) return true;
    return false;
  }
  std::set<std::string> Closed() {
    std::vector<std::string> v = List(dir_, kClosed);
    return std::set<std::string>(v.begin(), v.end());
  }
  // ffprobe's frame counts "video,audio" of a file, "" when it reports errors.
  std::string Probe(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    const std::string errors = CommandOutput("ffprobe -v error '" + path + "' 2>&1");
    if (!errors.empty()) return "";
    return CommandOutput("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + path +
                         "' | paste -sd, -");
  }
  // Every closed segment reads without errors; whole ones hold about 30
  // frames per second of their name (a segment the full ring ended early
  // holds what reached the card).
  void ExpectClosedPlay(bool whole) {
    for (const std::string& name : Closed()) {
      const std::string frames = Probe(name);
      ASSERT_FALSE(frames.empty()) << name;
      const int seconds = std::stoi(name.substr(15));
      const int video = std::stoi(frames);
      EXPECT_GT(video, 0) << name;
      if (whole) {
        EXPECT_NEAR(seconds * 30, video, 45) << name << " " << frames;
      }
    }
  }
  // The index's front videos ("hash queryfilelist 1") are the card's files.
  void ExpectIndexAgrees() {
    ShellClient shell(static_cast<uint16_t>(BOARD_PORT_TELNET + app_->PortOffset()));
    ASSERT_TRUE(shell.Logon());
    shell.Send("hash queryfilelist 1\r\n");
    const size_t at = shell.WaitFor("total num:", 0, 10000);
    ASSERT_NE(std::string::npos, at) << shell.seen;
    shell.WaitFor("#", at, 3000);
    std::set<std::string> indexed;
    std::smatch m;
    std::string rest = shell.seen.substr(at);
    const std::regex entry("([0-9]{14})\\.mp4");
    while (std::regex_search(rest, m, entry)) {
      indexed.insert(m[1]);
      rest = m.suffix();
    }
    std::set<std::string> files;
    for (const std::string& n : List(dir_, std::regex("[0-9]{14}_[0-9]+\\.mp4"))) files.insert(n.substr(0, 14));
    EXPECT_EQ(files, indexed) << shell.seen.substr(at);
  }
  std::string dir_;
  std::unique_ptr<CamappProcess> app_;
};

TEST_F(RecordPowerCutTest, KilledWhileRecordingKeepsClosedSegmentsAndTheIndexAgrees) {
  Start();
  ASSERT_TRUE(NewClosed({}, 240)) << app_->Output();
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> pause(500, 7000);
  for (int cut = 0; cut < 20; ++cut) {
    SleepMs(pause(rng));
    ::kill(app_->Pid(), SIGKILL);
    app_.reset();
    Start();
    // The start-up scan has dealt with the segment that was open: only the
    // new recording's file is open at a time.
    ASSERT_TRUE(app_->WaitFor("task_creat [GSENSOR]", 60000)) << app_->Output();
    SleepMs(3000);
    EXPECT_LE(List(dir_, kOpen).size(), 1u) << "cut " << cut;
  }
  const std::set<std::string> before = Closed();
  ASSERT_TRUE(NewClosed(before, 60));
  ExpectClosedPlay(true);
  ExpectIndexAgrees();
}

// A card that takes each block slowly: the ring fills (105, then 106 ends the
// segment early) and drains again when the card is fast; every closed
// segment still plays.
TEST_F(RecordPowerCutTest, SlowCardFillsTheRingAndRecordingRecovers) {
  Start();
  ASSERT_TRUE(NewClosed({}, 240)) << app_->Output();
  ShellClient shell(static_cast<uint16_t>(BOARD_PORT_TELNET + app_->PortOffset()));
  ASSERT_TRUE(shell.Logon());
  // The most bytes any ring holds for the card, as "mmc showMp4EncInfo" shows.
  auto pending = [&shell]() {
    const size_t from = shell.seen.size();
    shell.Send("mmc showMp4EncInfo\r\n");
    const size_t one = shell.WaitFor("index(1)", from, 5000);
    const size_t last = one == std::string::npos ? one : shell.WaitFor("d_offset:", one, 5000);
    const size_t end = last == std::string::npos ? last : shell.WaitFor("\r\n", last, 5000);
    long most = 0;
    std::smatch m;
    std::string text = shell.seen.substr(from, end == std::string::npos ? std::string::npos : end - from);
    const std::regex field("d_buflen: *([0-9]+)");
    while (std::regex_search(text, m, field)) {
      most = std::max(most, std::stol(m[1]));
      text = m.suffix();
    }
    return most;
  };
  const long kAlmostFull = 12L * 1024 * 1024 - 512000 - 0x28000;  // a 12 MiB ring's 105 mark
  ASSERT_EQ(0, Board(root_, "sd fault slow_ms 1000"));
  long most = 0;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
       most < kAlmostFull && std::chrono::steady_clock::now() < end; SleepMs(500))
    most = std::max(most, pending());
  ASSERT_EQ(0, Board(root_, "sd fault slow_ms 0"));
  EXPECT_GE(most, kAlmostFull);
  long now = most;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       now > 1024 * 1024 && std::chrono::steady_clock::now() < end; SleepMs(500))
    now = pending();
  EXPECT_LE(now, 1024 * 1024) << "the ring drains once the card is fast";
  const std::set<std::string> before = Closed();
  ASSERT_TRUE(NewClosed(before, 60));
  ExpectClosedPlay(false);
}
