// The whole program on the simulated board: camapp brings media up in its
// VIDC task and both streams keep filling the buffer pool, as the debug
// shell's "memnode showMempool" counts them; an encoder stall asked for
// with camapp-board holds the main stream, which flows again afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>
#include <vector>

#include "media/aud_play.h"
#include "media_fixture.h"
#include "platform/board.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/mempool_report.h"
#include "support/shell_client.h"
#include "support/wait_until.h"

namespace {

// The reply of one shell command, up to the text that ends it.
std::string ShellRun(ShellClient& shell, const std::string& line, const std::string& last) {
  const size_t from = shell.seen.size();
  shell.Send(line + "\r\n");
  shell.WaitFor(last, from, 10000);
  return shell.seen.substr(from);
}

void SleepS(double s) { std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(s * 1000))); }

// The counts once the main stream (and the sub stream too when subToo) has
// grown by n over base, or when the time is up: frames come slower on a
// loaded machine.
std::pair<u64, u64> Grown(ShellClient& shell, std::pair<u64, u64> base, u64 n, bool subToo) {
  std::pair<u64, u64> now;
  WaitUntil([&] {
    now = MempoolTaken(shell);
    return now.first - base.first >= n && (!subToo || now.second - base.second >= n);
  }, 120, 500);
  return now;
}

}  // namespace

class MediaCamappTest : public BoardTest {
 protected:
  std::string Board(const std::string& args) {
    return mediatest::Sh(std::string(CAM_BINARY_DIR) + "/camapp-board --root " + root_ + " " + args + " 2>&1");
  }
  CamappProcess app_;
};

TEST_F(MediaCamappTest, BothStreamsFlowAndAStallAskedByTheBoardHoldsThem) {
  UseSmallPicture(root_);  // frames are counted, not looked at
  // The scene machine is not there to open "vi_normal": the board powers the
  // sensor as that resource would.
  Board("sensor on");
  ASSERT_TRUE(app_.Start(root_));
  ASSERT_TRUE(app_.WaitFor("media_Init ok!")) << app_.Output();
  ShellClient shell(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset()));
  ASSERT_TRUE(shell.Logon());
  auto a = MempoolTaken(shell);
  auto b = Grown(shell, a, 30, true);
  EXPECT_GE(b.first - a.first, 30u) << "main stream";
  EXPECT_GE(b.second - a.second, 30u) << "sub stream";

  const auto stalled = std::chrono::steady_clock::now();
  EXPECT_NE(std::string::npos, Board("venc-stall 4").find("encoders stalled for 4 s"));
  SleepS(1.2);
  auto c = MempoolTaken(shell);
  SleepS(1.0);
  auto d = MempoolTaken(shell);
  // Only a pair read well inside the 4 s can show the hold (a loaded machine
  // may read the second one after the stall ended).
  if (std::chrono::steady_clock::now() - stalled < std::chrono::milliseconds(3500)) {
    EXPECT_EQ(c.first, d.first) << "no main-stream frames while stalled";
  }
  auto e = Grown(shell, d, 15, false);
  EXPECT_GE(e.first - d.first, 15u) << "frames flow again";
}

// The check timer's once-a-second stall check: five stalled seconds while
// recording with a usable card restart the media platform, which is logged,
// and frames flow again.
TEST_F(MediaCamappTest, FiveStalledSecondsRestartMediaAndFramesFlowAgain) {
  UseSmallPicture(root_);  // frames are counted, not looked at
  Board("sensor on");
  ASSERT_TRUE(app_.Start(root_));
  ASSERT_TRUE(app_.WaitFor("media_Init ok!")) << app_.Output();
  // While the storage manager pre-creates the pool files of a fresh card the
  // check holds off: its end is announced by a voice prompt.
  ASSERT_TRUE(app_.WaitFor("aud_precreate_stop.pcm", 180000)) << app_.Output();
  ShellClient shell(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset()));
  ASSERT_TRUE(shell.Logon());
  // Recording: the first segment is open.
  const std::regex open("[0-9]{14}_0\\.mp4");
  ASSERT_TRUE(WaitUntil([&] { return !FilesMatching(Path("/mnt/sd/DCIM/200video"), open).empty(); }, 120, 200))
      << app_.Output();

  EXPECT_NE(std::string::npos, Board("venc-stall 7").find("encoders stalled for 7 s"));
  ASSERT_TRUE(app_.WaitFor("----------------mpp error-------------------")) << app_.Output();
  ASSERT_TRUE(app_.WaitFor("start Record Vid.")) << app_.Output();
  // Counted from within the stall or after it: frames flow once it is over.
  auto a = MempoolTaken(shell);
  auto b = Grown(shell, a, 15, false);
  EXPECT_GE(b.first - a.first, 15u) << "frames flow again";
  EXPECT_EQ(mediatest::Sh("sqlite3 " + root_ + "/usr/cfg/log.db \"select count(*) from log where event_type=7 and "
                          "event='MPP';\""),
            "1\n");
}

namespace {

// Buffers taken so far from heap `id`.
u64 HeapLoc(const std::string& report, int id) {
  static const std::regex heap(R"(HeapId\((\d+) [^)]*\).*?loc\((\d+)\s*\))");
  for (auto it = std::sregex_iterator(report.begin(), report.end(), heap); it != std::sregex_iterator(); ++it)
    if (std::stoi((*it)[1]) == id) return std::stoull((*it)[2]);
  return 0;
}

std::string ReadBinary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// What the speaker's record holds as a run of whole prompt files, by name:
// it may start with the tail of a prompt that was playing when the record
// was cleared and end with the head of one still playing. Empty when the
// record is not such a run (a prompt cut or interleaved with another).
std::vector<std::string> WholePrompts(const std::string& played, const std::map<std::string, std::string>& prompts) {
  auto parse = [&](size_t at, std::vector<std::string>* names) {
    while (at < played.size()) {
      const std::string* name = nullptr;
      for (const auto& p : prompts)
        if (played.compare(at, p.second.size(), p.second) == 0 &&
            (name == nullptr || p.second.size() > prompts.at(*name).size()))
          name = &p.first;
      if (name == nullptr) {
        // Only the head of a prompt still playing may end the record.
        for (const auto& p : prompts)
          if (p.second.compare(0, played.size() - at, played, at, std::string::npos) == 0) return true;
        return false;
      }
      names->push_back(*name);
      at += prompts.at(*name).size();
    }
    return true;
  };
  size_t longest = 0;
  for (const auto& p : prompts) longest = std::max(longest, p.second.size());
  for (size_t lead = 0; lead < std::min(longest, played.size() + 1); ++lead) {
    bool tail = lead == 0;
    for (const auto& p : prompts)
      tail = tail || (p.second.size() > lead && p.second.compare(p.second.size() - lead, lead, played, 0, lead) == 0);
    std::vector<std::string> names;
    if (tail && parse(lead, &names)) return names;
  }
  return {};
}

}  // namespace

TEST_F(MediaCamappTest, MicrophoneReachesTheEncoderAndTheSpeechFeedAndPromptsTakeTurns) {
  UseSmallPicture(root_);  // frames are counted, not looked at
  Board("sensor on");
  // The speech feed dumps what it collects while this marker is on the card.
  WriteFile(Path("/mnt/sd/audio_capture_enable"), "");
  const std::string raw = root_ + "/sweep.raw", wav = root_ + "/sweep.wav";
  mediatest::Sh("sox -D -n -r 16000 -c 1 -b 16 -e signed-integer -t raw " + raw + " synth 3 sine 300-3000 vol 0.5 && "
                "sox -D -r 16000 -c 1 -b 16 -e signed-integer -t raw " + raw + " " + wav);
  ASSERT_TRUE(app_.Start(root_));
  ASSERT_TRUE(app_.WaitFor("media_Init ok!")) << app_.Output();
  ShellClient shell(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset()));
  ASSERT_TRUE(shell.Logon());
  auto audioNodes = [&] { return HeapLoc(ShellRun(shell, "memnode showMempool", "(WriteErrCnt"), 13); };

  // The microphone check passes on the board's silence: AAC frames follow.
  ASSERT_TRUE(WaitUntil([&] { return audioNodes() >= 3; }, 120, 200)) << app_.Output();
  const u64 a = audioNodes();
  EXPECT_EQ("", Board("mic wav " + wav));
  // The board files are read once a second and the sweep lasts 3 s; a loaded
  // machine may take much longer, so wait for what should come.
  u64 taken = 0;
  WaitUntil([&] { return (taken = audioNodes() - a) >= 50; }, 60);
  EXPECT_GE(taken, 50u) << "AAC frames of 64 ms fill the audio heap";
  // The sweep reached the speech feed sample for sample.
  const std::string pcm = ReadBinary(raw);
  ASSERT_EQ(96000u, pcm.size());
  std::string dump;
  WaitUntil([&] { return (dump = ReadBinary(Path("/mnt/sd/audio_capture.pcm"))).find(pcm.substr(0, 32000)) != std::string::npos; }, 60);
  EXPECT_NE(std::string::npos, dump.find(pcm.substr(0, 32000))) << dump.size();

  // The storage manager announces the end of the pool files' pre-creation
  // on a fresh card by a prompt of its own: that one comes first.
  ASSERT_TRUE(app_.WaitFor("aud_precreate_stop.pcm", 180000)) << app_.Output();
  // Two snapshots asked for at once (the button and a jolt, with the
  // board's card in) each ask for the shutter prompt, and the speaker plays
  // each whole, one after the other. On a loaded machine other tasks'
  // prompts (the card's, the voice task's) may come before, after or
  // between them, never inside one; and a snapshot may time out (2 s for a
  // picture), when the button asks for another.
  std::map<std::string, std::string> prompts;
  const std::string resDir = Path("/usr/share/aud_res");
  for (const std::string& name : FilesMatching(resDir, std::regex(".*\\.pcm"))) prompts[name] = ReadBinary(resDir + "/" + name);
  ASSERT_FALSE(prompts["aud_snap.pcm"].empty());
  Board("speaker clear");
  const std::string asked = "enAudRes=" + std::to_string(AUD_RES_SNAP) + ",";
  auto shutters = [&] { return Occurrences(app_.Output(), asked); };
  const size_t before = shutters(), timeoutsBefore = Occurrences(app_.Output(), "snap time out!");
  Board("button");
  Board("shake 4000");
  size_t timeouts = timeoutsBefore;
  WaitUntil([&] {
    if (shutters() - before >= 2) return true;
    const size_t now = Occurrences(app_.Output(), "snap time out!");
    for (; timeouts < now && timeouts < timeoutsBefore + 3; ++timeouts) Board("button");
    return false;
  }, 120);
  ASSERT_GE(shutters() - before, 2u) << app_.Output();
  EXPECT_TRUE(app_.WaitFor("Jpeg_GetExifData szTime:")) << "the pictures got their EXIF header";

  // The speaker's record grows while the prompts play: wait until it holds
  // every shutter prompt asked for, whole.
  std::string played;
  std::vector<std::string> run;
  auto whole = [&] {
    EXPECT_EQ("", Board("speaker " + root_ + "/played.pcm"));
    played = ReadBinary(root_ + "/played.pcm");
    run = WholePrompts(played, prompts);
    return static_cast<size_t>(std::count(run.begin(), run.end(), "aud_snap.pcm"));
  };
  WaitUntil([&] { return whole() >= shutters() - before; }, 60);
  SleepS(3);  // a play not asked for would show by now
  const size_t playedShutters = whole();
  std::string names;
  for (const std::string& n : run) names += n + " ";
  EXPECT_FALSE(run.empty()) << "the record is whole prompts, one after another: " << played.size() << " bytes";
  EXPECT_EQ(shutters() - before, playedShutters) << names;
}

namespace {

// Size of a main-stream capture asked of the running camapp, as ffprobe
// reads it ("WxH"; "" when none came).
std::string CaptureSize(const std::string& root, const std::function<std::string(const std::string&)>& board) {
  const std::string file = root + "/board/log/venc0.h264";
  std::remove(file.c_str());
  board("venc-capture 0 4");
  WaitUntil([&] { return access(file.c_str(), F_OK) == 0; }, 60);
  std::string out = mediatest::Sh("ffprobe -v error -f h264 -select_streams v:0 -show_entries stream=width,height "
                                  "-of csv=p=0:s=x " + file + " 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

// The "media" shell group on the running camera: encoder, ISP and sensor
// commands answer as specified, and a video mode switch changes the main
// stream's size and rate (ffprobe on captures) and the sensor's frame length.
TEST_F(MediaCamappTest, MediaShellCommandsAnswerAndTheModeSwitchChangesTheStream) {
  Board("sensor on");
  ASSERT_TRUE(app_.Start(root_));
  ASSERT_TRUE(app_.WaitFor("media_Init ok!")) << app_.Output();
  ShellClient shell(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset()));
  ASSERT_TRUE(shell.Logon());

  // The sensor was started over I2C: reset first, streaming on, and the
  // exposure registers follow as the AE runs.
  const std::string sensorLog = Path("/board/log/sensor-i2c.log");
  EXPECT_EQ("0x0103 0x01", ReadFile(sensorLog).substr(0, 11));
  EXPECT_NE(std::string::npos, ReadFile(sensorLog).find("0x0100 0x01"));

  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"media SetGop 0 15", "Cfg OK!"},
      {"media GetEncChnAttr 0", "u32Gop : 15\n"},
      {"media SetRcParam 0 1 2", "Cfg failed!"},  // 8 arguments or nothing
      {"media mppCnt", "MppCnt: 0!\n"},
      {"media fileRec", "Get Rec State : "},
      {"media setColorTone", "Val: (1024) (1024) (1024)\n"},
      {"media WSensorReg 0x3820 6", "Cfg OK!"},
      {"media RSensorReg 3820", "3820 : 0x6\n"},
      {"media setgamma", "Set failed 1!"},
      {"media getDRCAttr", "enOpType:1 manual:"},
      {"media queryCropRect", "query CropRect: ok! [0, 0, 10000, 10000]\n"},
      {"media SwitchVidStm 0 0", "Update param ok!\n"},
      {"media SwitchVidStm 1", "Query param:0\n"},
      {"media set3DNRAttr 8 2 32 24 12 2", "set 3DNRAttr ok!\n"},
      {"media get3DNRAttr", "CSFStr:8, CTFStr:2\nIE_Post:0, IE_Str:21"},
  };
  for (const Case& c : cases) {
    // The session ends lines with "\r\n".
    const std::string reply = c.reply;
    std::string out = ShellRun(shell, c.line, reply.substr(0, reply.find('\n')));
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    EXPECT_NE(std::string::npos, out.find(reply)) << c.line << ": " << out;
  }

  // Video mode 2: 2560 x 1440 at 25 frames per second; the sensor's frame
  // length follows the rate (46680 / 25 = 1867 lines).
  EXPECT_NE(std::string::npos, ShellRun(shell, "media VidModeChange 2", "Change Mode").find("Change Mode OK!"));
  EXPECT_EQ("2560x1440", CaptureSize(root_, [&](const std::string& a) { return Board(a); }));
  EXPECT_NE(std::string::npos, ShellRun(shell, "media GetEncChnAttr 0", "Level").find("fr32TargetFrmRate : 25"));
  EXPECT_NE(std::string::npos, ReadFile(sensorLog).find("0x380F 0x4B\n0x380E 0x07"));
  // Mode 0: 1280 x 720 at 30.
  EXPECT_NE(std::string::npos, ShellRun(shell, "media VidModeChange 0", "Change Mode").find("Change Mode OK!"));
  EXPECT_EQ("1280x720", CaptureSize(root_, [&](const std::string& a) { return Board(a); }));
  EXPECT_NE(std::string::npos, ShellRun(shell, "media GetEncChnAttr 0", "Level").find("fr32TargetFrmRate : 30"));
  EXPECT_NE(std::string::npos, ShellRun(shell, "media VidModeChange 3", "Change Mode").find("Change Mode Failed!"));
}
