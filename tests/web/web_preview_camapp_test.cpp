// The app's socket channels of camapp on the simulated board, checked from
// outside: discovery with nc -u, live video on 6200 read by nc, its stream
// headers checked and stripped and the frames read by ffprobe, the process
// mode following the viewer, the pool back to full, mailbox news fetched
// with curl, and the "web" shell group.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/board.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"
#include "support/shell_client.h"
#include "support/socket_util.h"
#include "support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ShellRun(ShellClient& shell, const std::string& line) {
  const size_t from = shell.seen.size();
  shell.Send(line + "\r\n");
  shell.WaitFor(kShellPrompt, from + line.size(), 10000);
  return shell.seen.substr(from);
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Frame {
  int type;
  size_t at, len;  // the frame's bytes after its header
};

// Splits a client's bytes at their 8-byte headers (0A 0B 0C, type,
// big-endian length); false at a header that is not one. A last frame cut by
// the client's end is left out.
bool SplitFrames(const std::string& raw, std::vector<Frame>* frames) {
  size_t at = 0;
  while (at + 8 <= raw.size()) {
    const auto* h = reinterpret_cast<const unsigned char*>(raw.data() + at);
    if (h[0] != 0x0A || h[1] != 0x0B || h[2] != 0x0C || h[3] > 3) return false;
    const size_t len = (size_t{h[4]} << 24) | (size_t{h[5]} << 16) | (size_t{h[6]} << 8) | h[7];
    if (at + 8 + len > raw.size()) break;
    frames->push_back({h[3], at + 8, len});
    at += 8 + len;
  }
  return true;
}

// Checks every header and returns the frames without them; *frames counts
// them, *firstNal is the NAL type that opens the first frame.
bool StripHeaders(const std::string& raw, std::string* out, int* frames, int* firstNal) {
  std::vector<Frame> list;
  const bool valid = SplitFrames(raw, &list);
  *frames = static_cast<int>(list.size());
  if (!list.empty() && list[0].len > 4) *firstNal = raw[list[0].at + 4] & 0x1F;
  for (const Frame& f : list) out->append(raw, f.at, f.len);
  return valid && *frames > 0;
}

// What a client received, for a failure's message: per frame its header type,
// the NAL types its start codes open, and its length.
std::string FrameList(const std::string& raw) {
  std::vector<Frame> list;
  SplitFrames(raw, &list);
  std::string out;
  for (size_t k = 0; k < list.size(); ++k) {
    const Frame& f = list[k];
    out += " " + std::to_string(k) + ":" + std::to_string(f.type) + "/";
    for (size_t p = f.at; p + 4 < f.at + f.len; ++p)
      if (raw.compare(p, 3, std::string("\0\0\1", 3)) == 0) out += std::to_string(raw[p + 3] & 0x1F) + ".";
    out += std::to_string(f.len);
  }
  return out;
}

class WebChannelsCamappTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    UseSmallPicture(root_);  // the frames are counted and decoded, never looked at
  }
  std::string Board(const std::string& args) {
    return CommandOutput(std::string(CAM_BINARY_DIR) + "/camapp-board --root " + root_ + " " + args + " 2>&1");
  }
  std::string Port(int devicePort) const { return std::to_string(devicePort + app_.PortOffset()); }
  std::string Curl(const std::string& cmd, const std::string& body = "") {
    std::string line = "curl -s --max-time 20 -b " + root_ + "/jar -c " + root_ + "/jar";
    if (!body.empty()) line += " -d '" + body + "'";
    return CommandOutput(line + " 'http://127.0.0.1:" + Port(BOARD_PORT_HTTP) + "/cmd.cgi?cmd=" + cmd + "'");
  }
  // Connects and sees whether the server ends the connection at once.
  bool Refused(int devicePort) {
    int fd = ConnectLoopback(static_cast<uint16_t>(devicePort + app_.PortOffset()));
    const bool closed = fd >= 0 && ClosedByPeer(fd, 30000);
    if (fd >= 0) close(fd);
    return closed;
  }
  CamappProcess app_;
};

TEST_F(WebChannelsCamappTest, DiscoveryLiveVideoModeSwitchAndMailboxNews) {
  WriteFile(Path("/mnt/sd/fac_router.txt"), "routerssid=fac;\ndeviceid=CAM0042;\n");
  WriteFile(Path("/sys/class/net/wlan0/ipaddr"), "192.168.1.5\n");
  Board("sensor on");
  ASSERT_TRUE(app_.Start(root_));
  ASSERT_TRUE(app_.WaitFor("create udp socket", 120000)) << app_.Output();
  ASSERT_TRUE(app_.WaitFor("[WEB_NetAdaptTaskMain] start !", 120000)) << app_.Output();

  EXPECT_EQ("zolva|facrouter:CAM0042:192.168.1.5",
            CommandOutput("printf 'zolva|facrouter' | nc -u -W1 -w30 127.0.0.1 " + Port(BOARD_PORT_DISCOVERY)));

  // Without a logged-in session from this address the channels refuse.
  for (int p : {BOARD_PORT_MSG, BOARD_PORT_VIDEO}) EXPECT_TRUE(Refused(p)) << p;
  // The HTTP server comes up on its own task, maybe after the adapter's.
  ASSERT_TRUE(WaitUntil([&] { return Curl("API_RequestSessionID").find("acSessionId") != std::string::npos; }, 120, 500))
      << app_.Output();
  ASSERT_EQ("{\"errcode\":0,\"data\":\"\"}",
            Curl("API_RequestCertificate", "{\"user\":\"admin\",\"password\":\"tovek\",\"uid\":\"pc\",\"level\":0}"));

  ShellClient shell(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset()));
  ASSERT_TRUE(shell.Logon());
  // The recording side opens the encoder-to-network route when the first
  // viewer switches the process mode to Preview.

  // Five viewers; a sixth is reset while they stream. They watch until each
  // has 60 frames, then leave together.
  const std::string video = Port(BOARD_PORT_VIDEO);
  auto frames = [&](int i) {
    std::string h264;
    int n = 0, nal = -1;
    StripHeaders(ReadFile(root_ + "/v" + std::to_string(i) + ".raw"), &h264, &n, &nal);
    return n;
  };
  auto everyViewer = [&](int atLeast) {
    for (int i = 0; i < 5; ++i)
      if (frames(i) < atLeast) return false;
    return true;
  };
  std::vector<int> viewers;
  for (int i = 0; i < 5; ++i) {
    viewers.push_back(std::atoi(CommandOutput("timeout 300 nc 127.0.0.1 " + video + " > " + root_ + "/v" +
                                              std::to_string(i) + ".raw & echo $!")
                                    .c_str()));
    ASSERT_GT(viewers.back(), 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return everyViewer(1); }, 120, 200)) << "five viewers stream\n" << app_.Output();
  EXPECT_TRUE(Refused(BOARD_PORT_VIDEO));
  EXPECT_TRUE(app_.WaitFor("Process mode change : Normal to  Preview")) << app_.Output();
  EXPECT_TRUE(WaitUntil([&] { return everyViewer(60); }, 240, 200)) << app_.Output();
  for (int pid : viewers) kill(pid, SIGTERM);
  const auto left = Clock::now();
  ASSERT_TRUE(app_.WaitFor("Process mode change : Preview to  Normal")) << app_.Output();
  const double back = std::chrono::duration<double>(Clock::now() - left).count();
  EXPECT_GE(back, 1.5) << "Normal only after some 2.5 s without a viewer";

  for (int i = 0; i < 5; ++i) {
    std::string raw = ReadFile(root_ + "/v" + std::to_string(i) + ".raw");
    std::string h264;
    int frames = 0, firstNal = -1;
    ASSERT_TRUE(StripHeaders(raw, &h264, &frames, &firstNal)) << "client " << i << " got " << raw.size() << " bytes";
    EXPECT_GE(frames, 60) << "client " << i;
    EXPECT_TRUE(firstNal == 7 || firstNal == 5) << "client " << i << " starts at NAL type " << firstNal;
    const std::string file = root_ + "/v" + std::to_string(i) + ".h264";
    WriteFile(file, h264);
    const std::string probe = CommandOutput("ffprobe -v error -f h264 -count_frames -show_entries "
                                            "stream=codec_name,nb_read_frames -of csv=p=0 " + file);
    // A client whose queue overflowed is cleared and gets P frames until the
    // IDR it asked for arrives; the decoder loses those pictures.
    const bool overflowed = app_.Output().find("drop video queue") != std::string::npos;
    // On a mismatch: the decoder's complaints, the frames and the sender's
    // counters.
    if (!overflowed)
      EXPECT_EQ("h264," + std::to_string(frames) + "\n", probe)
          << "client " << i << "\n"
          << CommandOutput("ffprobe -v warning -f h264 -count_frames -show_entries stream=nb_read_frames " + file +
                           " 2>&1 | tail -n 20")
          << "frames (type/NALs.length):" << FrameList(raw) << "\n"
          << ShellRun(shell, "web FailSendNum");
    else EXPECT_GE(std::atoi(probe.c_str() + std::min<size_t>(5, probe.size())), frames / 2) << "client " << i << ": " << probe;
  }

  // With the sensor off no frame is in flight: every buffer is back.
  Board("sensor off");
  static const std::regex heap(R"(HeapId\((\d+) [^)]*\)[^;]*;\s*loc\((\d+)\s*\), free\((\d+)\s*\))");
  // The free thread returns the last buffers within a few of its passes
  // (longer on a loaded machine).
  std::string pool;
  WaitUntil([&] {
    pool = ShellRun(shell, "memnode showMempool");
    bool back = true;
    for (auto it = std::sregex_iterator(pool.begin(), pool.end(), heap); it != std::sregex_iterator(); ++it)
      back = back && (*it)[2] == (*it)[3];
    return back;
  }, 60, 250);
  // Except what the recorder's audio/video merge holds: up to 20 frames of
  // a kind wait there for the other kind's next frame.
  int heaps = 0;
  for (auto it = std::sregex_iterator(pool.begin(), pool.end(), heap); it != std::sregex_iterator(); ++it, ++heaps) {
    EXPECT_GE(std::stol((*it)[2]), std::stol((*it)[3])) << "heap " << (*it)[1];
    EXPECT_LE(std::stol((*it)[2]) - std::stol((*it)[3]), 20) << "heap " << (*it)[1];
  }
  EXPECT_GE(heaps, 12) << pool;

  // News for a logged-in user waits in the mailbox until fetched.
  EXPECT_NE(std::string::npos, ShellRun(shell, "web MsgWarningTest 4004").find("Success(4004)!"));
  EXPECT_NE(std::string::npos, ShellRun(shell, "web MsgWarningTest 4012").find("Success(4012)!"));
  // The recorder's own news (a closed segment) may share the mailbox; each
  // fetch hands over what waited, until both warnings came.
  const std::string warnings =
      "jq -r '.data | fromjson | .msg[] | select(.msgid == \"MSG_MMCWarning\" or "
      ".msgid == \"MSG_RecordSizeWarning\") | \"\\(.msgid) \\(.data)\"' ";
  std::string got;
  WaitUntil([&] {
    WriteFile(root_ + "/box.json", Curl("API_GetMailboxData"));
    got += CommandOutput(warnings + root_ + "/box.json");
    return got.find("MSG_RecordSizeWarning") != std::string::npos;
  }, 60, 500);
  EXPECT_EQ("MSG_MMCWarning {\"error\":2}\nMSG_RecordSizeWarning {\"error\":1}\n", got);
  WriteFile(root_ + "/box2.json", Curl("API_GetMailboxData"));
  EXPECT_EQ("0\n", CommandOutput("jq .errcode " + root_ + "/box2.json"));
  EXPECT_EQ("", CommandOutput(warnings + root_ + "/box2.json"));

  struct Case {
    const char* line;
    const char* answer;  // the shell ends lines with CR LF
  } const cases[] = {
      {"web SetDropLvl 3", "Invalid param"},
      {"web DisplayLevel 1", "Success! Set 15 frame per second"},
      {"web user remove 9", "err id 9"},
      {"web EventDownloadInfo", "File Name"},
      {"web EventDownloadInfo", "Please wait a little to Query the Next!"},
      {"web GetQueueInfo", "FrameRate: 15"},
      {"web FailSendNum", "+++++++++++Tcp Send Info+++++++++++"},
      {"web SocketServerInfo", "tcpLstPort(" },
      {"web rtspTrace 1", "param num err, need 2 param"},
  };
  for (const Case& c : cases) EXPECT_NE(std::string::npos, ShellRun(shell, c.line).find(c.answer)) << c.line;
}

// A viewer who connects while the card is still being brought up at start-up
// (here held by keeping the card tools waiting on the card's lock) gets the
// live video once the recording centre has started after the card.
class WebEarlyViewerCamappTest : public WebChannelsCamappTest {};

TEST_F(WebEarlyViewerCamappTest, ViewerBeforeTheCardIsUpGetsVideoOnceItIs) {
  Board("sensor on");
  int cardLock = open(Path("/board/state/sd/.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(cardLock, 0);
  ASSERT_EQ(0, flock(cardLock, LOCK_EX));
  ASSERT_TRUE(app_.Start(root_));
  ASSERT_TRUE(app_.WaitFor("create udp socket", 120000)) << app_.Output();
  // The HTTP server comes up on its own task.
  ASSERT_TRUE(WaitUntil([&] { return Curl("API_RequestSessionID").find("acSessionId") != std::string::npos; }, 120, 500))
      << app_.Output();
  ASSERT_EQ("{\"errcode\":0,\"data\":\"\"}",
            Curl("API_RequestCertificate", "{\"user\":\"admin\",\"password\":\"tovek\",\"uid\":\"pc\",\"level\":0}"));
  const std::string raw = root_ + "/early.raw";
  const int viewer = std::atoi(
      CommandOutput("timeout 120 nc 127.0.0.1 " + Port(BOARD_PORT_VIDEO) + " > " + raw + " & echo $!").c_str());
  ASSERT_GT(viewer, 0);
  ASSERT_TRUE(app_.WaitFor("Process mode change : Normal to  Preview", 30000)) << app_.Output();
  // Storage has not started on the card yet: the centre is still waiting.
  EXPECT_EQ(std::string::npos, app_.Output().find("STORScanAllFileDirectory"));
  SleepMs(1000);
  close(cardLock);

  std::string h264;
  int frames = 0, firstNal = -1;
  for (int tries = 0; tries < 600 && frames < 30; ++tries) {
    SleepMs(100);
    h264.clear();
    StripHeaders(ReadFile(raw), &h264, &frames, &firstNal);
  }
  kill(viewer, SIGTERM);
  h264.clear();
  ASSERT_TRUE(StripHeaders(ReadFile(raw), &h264, &frames, &firstNal)) << app_.Output();
  ASSERT_GE(frames, 30) << app_.Output();
  EXPECT_TRUE(firstNal == 7 || firstNal == 5) << "starts at NAL type " << firstNal;
  const std::string file = root_ + "/early.h264";
  WriteFile(file, h264);
  EXPECT_EQ("h264," + std::to_string(frames) + "\n",
            CommandOutput("ffprobe -v error -f h264 -count_frames -show_entries stream=codec_name,nb_read_frames "
                          "-of csv=p=0 " + file));
}

}  // namespace

namespace {

class WebPluginCamappTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    UseSmallPicture(root_);  // the picture is not looked at
  }
  CamappProcess app_;
};

// The streaming plug-in on the card is loaded only when its digest is on the
// firmware's allow-list (a plain file stands in for it: a load attempt then
// fails visibly).
TEST_F(WebPluginCamappTest, CardPluginLoadsOnlyWithItsDigestOnTheAllowList) {
  const std::string plugin = Path("/mnt/sd/libneloRtspServer.so");
  WriteFile(plugin, "not a library\n");
  // Allowed first: how long the load attempt takes after the start on this
  // machine tells how long to watch for one that must not come.
  double attempt = 0;
  for (bool allowed : {true, false}) {
    WriteFile(Path("/usr/cfg/cardcode.allow"),
              allowed ? CommandOutput("sha256sum " + plugin + " | cut -d' ' -f1") : std::string());
    ASSERT_TRUE(app_.Start(root_));
    ASSERT_TRUE(app_.WaitFor("[WEB_NetAdaptTaskMain] start !")) << app_.Output();
    const auto start = Clock::now();
    if (allowed) {
      EXPECT_TRUE(app_.WaitFor("dlopen fail")) << app_.Output();
      attempt = std::chrono::duration<double>(Clock::now() - start).count();
    } else {
      EXPECT_FALSE(app_.WaitFor("dlopen fail", static_cast<int>(std::max(10.0, 10 * attempt) * 1000)))
          << "not on the list";
    }
    app_.Stop();
  }
}

}  // namespace
