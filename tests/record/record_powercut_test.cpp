// Power cuts while recording: camapp killed (SIGKILL) at random moments and
// started again each time. Every closed segment still plays, the segment
// that was open is repaired or returned to its pool by the start-up scan
// (a long one keeps all but its last seconds), the file index and the log
// database agree with the card, and the configuration file still loads.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/board.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"
#include "support/mp4_readers.h"
#include "support/shell_client.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::regex kClosed("([0-9]{14})_([1-9][0-9]*)\\.mp4");
const std::regex kOpen("[0-9]{14}_0\\.mp4");

std::set<std::string> Names(const std::string& dir, const std::regex& re) {
  std::set<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::regex_match(e->d_name, re)) out.insert(e->d_name);
    closedir(d);
  }
  return out;
}

// The first name in dir matching re, or "".
std::string First(const std::string& dir, const std::regex& re) {
  const std::set<std::string> names = Names(dir, re);
  return names.empty() ? "" : *names.begin();
}

// Polls pred every 0.2 s for up to s seconds.
template <typename Pred>
bool Within(double s, Pred pred) {
  const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(s * 1000));
  while (!pred()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

class RecordPowerCutTest : public BoardTest {
 protected:
  void TearDown() override {
    app_.Stop();
    BoardTest::TearDown();
  }
  int Board(const std::string& args) {
    const std::string line = "env -u CAMAPP_ROOT '" + std::string(CAM_BINARY_DIR) + "/camapp-board' --root '" + root_ +
                             "' " + args + " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A debug-shell session on the running program (its listener may come up
  // after the tasks).
  std::unique_ptr<ShellClient> Shell() {
    std::unique_ptr<ShellClient> shell;
    Within(60, [&] {
      shell = std::make_unique<ShellClient>(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset()));
      if (shell->fd >= 0 && shell->Logon()) return true;
      shell.reset();
      return false;
    });
    return shell;
  }
  // An empty string when the closed segment plays as its name says: H.264
  // frames for its seconds at 30 fps (the cut waits for a GOP's end) and AAC
  // audio; else what is wrong.
  static std::string Plays(const std::string& path, const std::string& seconds) {
    const std::string probe = CommandOutput("ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames "
                                            "-of csv=p=0 '" + path + "' 2>&1");
    std::smatch m;
    if (!std::regex_search(probe, m, std::regex("^h264,([0-9]+)\naac,([0-9]+)\n$"))) return "probe: " + probe;
    const int frames = std::stoi(m[1]), secs = std::stoi(seconds);
    if (frames / 30 < secs - 1 || frames / 30 > secs + 1) return "frames " + m[1].str() + " for " + seconds + " s";
    return "";
  }
  // Video frames the recording has handed to its file so far ("FrameNum"
  // of the front channel), -1 when the shell does not say.
  static long FramesRecorded(ShellClient& shell) {
    const std::string info = shell.Run("mmc showMMCInfo", 30000);
    std::smatch m;
    return std::regex_search(info, m, std::regex("\\bFrameNum:\\s+([0-9]+)")) ? std::stol(m[1]) : -1;
  }
  // Video frames of a file as ffprobe counts them (-1 when it reads none).
  static long VideoFrames(const std::string& path) {
    const std::string probe = CommandOutput("ffprobe -v error -count_packets -select_streams v -show_entries "
                                            "stream=nb_read_packets -of csv=p=0 '" + path + "' 2>&1");
    return std::regex_match(probe, std::regex("[0-9]+\n")) ? std::stol(probe) : -1;
  }
  // Allocated bytes of a file.
  static long long Written(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : 0;
  }
  // Index nodes of the loop videos: index name -> end - start (the open
  // segment's node included).
  std::map<std::string, long> IndexedVideos(ShellClient& shell) {
    const size_t from = shell.seen.size();
    shell.Send("hash queryfilelist 1\r\n");
    const size_t total = shell.WaitFor("total num:", from, 30000);
    const size_t at = total == std::string::npos ? total : shell.WaitFor(kShellPrompt, total, 30000);
    std::map<std::string, long> out;
    std::istringstream in(shell.seen.substr(from, at == std::string::npos ? std::string::npos : at - from));
    // Index, name, related name (blank for a loop video), related count,
    // start, end, length, node type 1, use mark.
    static const std::regex row(
        R"(^\d{4}\s+([0-9]{14}\.mp4)\s+(?:\S+\s+)?\d+\s+(\d+)\s+(\d+)\s+\d+\s+1\s+\d+\s*$)");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, row)) out[m[1]] = std::stol(m[3]) - std::stol(m[2]);
    return out;
  }
  // The index's loop videos against the card's: every closed file has its
  // node with the length its name gives, and no node lacks its file. ""
  // when they agree.
  std::string IndexAgainstCard(ShellClient& shell, const std::string& dir) {
    std::map<std::string, long> index = IndexedVideos(shell);
    std::ostringstream diff;
    for (const std::string& open : Names(dir, kOpen)) index.erase(open.substr(0, 14) + ".mp4");
    std::smatch m;
    for (const std::string& name : Names(dir, kClosed)) {
      std::regex_match(name, m, kClosed);
      auto it = index.find(m[1].str() + ".mp4");
      if (it == index.end()) diff << name << " not indexed; ";
      else if (it->second != std::stol(m[2])) diff << name << " indexed with " << it->second << " s; ";
      if (it != index.end()) index.erase(it);
    }
    for (const auto& left : index) diff << left.first << " indexed without a file; ";
    return diff.str();
  }

  CamappProcess app_;
};

}  // namespace

TEST_F(RecordPowerCutTest, TwentyCutsLoseNoClosedSegmentAndTheIndexAgreesWithTheCard) {
  // Two-second segments on a small card: cuts land in writing, cutting and
  // closing, and the pool is recycled within the run. The picture is not
  // looked at (the long segment below needs the full one's 20 MiB).
  UseSmallPicture(root_);
  WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=60\n");
  // The board's empty, mounted card made small. Formatting it from outside
  // would leave camapp a stale mount, which its first start formats again
  // after ten seconds of the agent's pauses that this test does not look at.
  ASSERT_EQ(Board("sd capacity 2048"), 0);
  const std::string dir = Path("/mnt/sd/DCIM/200video");
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::set<std::string> checked;
  std::set<std::string> leftOpen;  // open segments the cuts left
  auto checkClosed = [&] {
    std::smatch m;
    for (const std::string& name : Names(dir, kClosed)) {
      if (!checked.insert(name).second) continue;
      std::regex_match(name, m, kClosed);
      EXPECT_EQ(Plays(dir + "/" + name, m[2]), "") << name;
    }
  };
  for (int cut = 0; cut < 20; ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    ASSERT_TRUE(app_.Start(root_));
    // The configuration file a cut left behind still loads: only the first
    // start, on a fresh board, makes it from the defaults.
    ASSERT_TRUE(app_.WaitFor("normal mode", 120000)) << app_.Output();
    if (cut > 0) {
      EXPECT_EQ(app_.Output().find("Will reset all config"), std::string::npos) << app_.Output();
    }
    // Recording runs once a segment of this run is open. Every other cut
    // waits for a segment of this run to close first, so that cuts land
    // both early in a run and between later segments.
    std::string open;
    ASSERT_TRUE(Within(180, [&] {
      for (const std::string& n : Names(dir, kOpen))
        if (!leftOpen.count(n)) open = n;
      return !open.empty();
    })) << app_.Output();
    if (cut % 2 == 1) {
      ASSERT_TRUE(Within(60, [&] { return !Names(dir, kOpen).count(open); })) << app_.Output();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 2500)(rng)));
    kill(app_.Pid(), SIGKILL);
    app_.Stop();
    for (const std::string& n : Names(dir, kOpen)) leftOpen.insert(n);
    checkClosed();
  }
  // The start-up scan handles whatever the cuts left open: repaired under
  // its length (it then plays) or returned to the pool.
  ASSERT_TRUE(app_.Start(root_));
  EXPECT_TRUE(Within(180, [&] {
    for (const std::string& n : leftOpen)
      if (Names(dir, kOpen).count(n)) return false;
    return true;
  })) << app_.Output();
  checkClosed();
  ASSERT_GE(checked.size(), 10u) << "segments closed over the run";
  // The index is complete once the full scan has run.
  std::unique_ptr<ShellClient> shell = Shell();
  ASSERT_TRUE(shell) << app_.Output();
  std::string diff;
  EXPECT_TRUE(Within(60, [&] { return (diff = IndexAgainstCard(*shell, dir)).empty(); })) << diff << app_.Output();
  EXPECT_EQ(CommandOutput("sqlite3 '" + Path("/usr/cfg/log.db") + "' 'pragma integrity_check;'"), "ok\n");
  EXPECT_EQ(CommandOutput("xmllint --noout '" + Path("/usr/cfg/configparam.xml") + "' 2>&1 && echo ok"), "ok\n");
}

// A segment cut off after more than 20 MiB of video (the writer's header
// refresh) keeps every frame that reached the card, also those after the
// refresh: it loses no more than the last two seconds it recorded, and
// ffprobe, mediainfo and AtomicParsley read it whole.
TEST_F(RecordPowerCutTest, ALongOpenSegmentLosesAtMostItsLastTwoSeconds) {
  WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=3600\n");
  const std::string dir = Path("/mnt/sd/DCIM/200video");
  ASSERT_TRUE(app_.Start(root_));
  std::unique_ptr<ShellClient> shell = Shell();
  ASSERT_TRUE(shell) << app_.Output();
  std::string open;
  ASSERT_TRUE(Within(300, [&] { return !(open = First(dir, kOpen)).empty(); })) << app_.Output();
  // What the segment holds on the card (the rest of its pre-allocated file
  // is never written): past a refresh and well into the next 20 MiB.
  ASSERT_TRUE(Within(180, [&] { return Written(dir + "/" + open) > (28ll << 20); })) << app_.Output();
  const auto asked = std::chrono::steady_clock::now();
  const long recorded = FramesRecorded(*shell);
  kill(app_.Pid(), SIGKILL);
  // The writer goes on between the count and the kill: the frames of that
  // time, and up to a second of frames it had waiting, may reach the card.
  const long later =
      30 + static_cast<long>(30 * std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
  app_.Stop();
  ASSERT_GT(recorded, 20 * 30);

  ASSERT_TRUE(app_.Start(root_));
  const std::regex repairedName(open.substr(0, 14) + "_([1-9][0-9]*)\\.mp4");
  std::string repaired;
  ASSERT_TRUE(Within(180, [&] { return !(repaired = First(dir, repairedName)).empty(); })) << app_.Output();
  const std::string path = dir + "/" + repaired;
  const long kept = VideoFrames(path);
  EXPECT_GE(kept, recorded - 2 * 30) << repaired;
  EXPECT_LE(kept, recorded + later) << repaired;
  // Named by its frames at 30 fps, as a closed segment is.
  std::smatch m;
  std::regex_match(repaired, m, repairedName);
  EXPECT_EQ(std::stol(m[1]), kept / 30) << repaired;
  EXPECT_EQ(Mp4ReadersDisagree(path), "") << repaired;
}

// A card that older firmware filled: it cut every closed recording to its
// data (the length trailer right behind it), and the pool files are reused
// once the card has cycled. A cut into a recording that has written past
// the end of the short file it took leaves the recording: the start-up
// scan repairs it whatever its size, and it plays in every reader.
TEST_F(RecordPowerCutTest, ACutIntoAReusedShortFileKeepsTheRecording) {
  UseSmallPicture(root_);  // the picture is not looked at
  // Two-second segments fill the small card's nine pool files and reuse
  // them.
  WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=60\n");
  ASSERT_EQ(Board("sd capacity 2048"), 0);
  const std::string dir = Path("/mnt/sd/DCIM/200video");
  ASSERT_TRUE(app_.Start(root_));
  // The card has cycled once a recording it held is gone (its pool file
  // taken for a new one).
  std::set<std::string> seen;
  ASSERT_TRUE(Within(600, [&] {
    const std::set<std::string> now = Names(dir, kClosed);
    for (const std::string& n : seen)
      if (!now.count(n)) return true;
    seen.insert(now.begin(), now.end());
    return false;
  })) << app_.Output();
  kill(app_.Pid(), SIGKILL);
  app_.Stop();
  ASSERT_TRUE(Names(Path("/mnt/sd/DCIM/200video/tmp"), std::regex(".*_T\\.mp4")).empty()) << "a pool file is still free";
  // The card as older firmware left it: each recording cut to its data,
  // the one that was open closed as a one-second recording.
  for (const std::string& n : Names(dir, kOpen)) {
    ASSERT_EQ(::rename((dir + "/" + n).c_str(), (dir + "/" + n.substr(0, 14) + "_1.mp4").c_str()), 0);
  }
  for (const std::string& n : Names(dir, kClosed)) {
    const std::string path = dir + "/" + n;
    std::string f = ReadFile(path);
    ASSERT_GT(f.size(), 8u);
    const auto byte = [&f](size_t back) { return static_cast<uint32_t>(static_cast<unsigned char>(f[f.size() - back])); };
    const uint32_t len = f.compare(f.size() - 8, 4, "ZZZZ") == 0
                             ? byte(4) | byte(3) << 8 | byte(2) << 16 | byte(1) << 24
                             : static_cast<uint32_t>(std::min<size_t>(f.size(), 1u << 20));
    if (static_cast<size_t>(len) + 8 >= f.size()) continue;  // cut already
    f.resize(len);
    for (uint32_t v : {0x5A5A5A5Au, len})
      for (int i = 0; i < 4; ++i) f += static_cast<char>(v >> (8 * i));
    WriteFile(path, f);
  }

  // Longer segments: the next recording takes the oldest short file and
  // writes past its end.
  WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=900\n");
  ASSERT_TRUE(app_.Start(root_));
  std::unique_ptr<ShellClient> shell = Shell();
  ASSERT_TRUE(shell) << app_.Output();
  std::string open;
  ASSERT_TRUE(Within(180, [&] { return !(open = First(dir, kOpen)).empty(); })) << app_.Output();
  const long long reused = Written(dir + "/" + open);
  ASSERT_LT(reused, 8ll << 20) << open << " is no short file";
  ASSERT_TRUE(Within(180, [&] { return Written(dir + "/" + open) > reused + (1ll << 20); })) << app_.Output();
  const long recorded = FramesRecorded(*shell);
  kill(app_.Pid(), SIGKILL);
  app_.Stop();

  ASSERT_TRUE(app_.Start(root_));
  const std::regex repairedName(open.substr(0, 14) + "_[1-9][0-9]*\\.mp4");
  std::string repaired;
  EXPECT_TRUE(Within(180, [&] { return !(repaired = First(dir, repairedName)).empty(); }))
      << open << " gone: " << app_.Output();
  ASSERT_FALSE(repaired.empty());
  const std::string path = dir + "/" + repaired;
  EXPECT_GE(VideoFrames(path), recorded - 2 * 30) << repaired;
  EXPECT_EQ(Mp4ReadersDisagree(path), "") << repaired;
  EXPECT_EQ(Plays(path, repaired.substr(15, repaired.size() - 19)), "") << repaired;
}
