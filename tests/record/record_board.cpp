#include "record/record_board.h"

#include <signal.h>

#include <chrono>
#include <cstdio>

#include "platform/board.h"
#include "support/command_output.h"

void RecordSleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

RecordProbe RecordProbeFile(const std::string& path) {
  RecordProbe p;
  const std::string counts = CommandOutput("ffprobe -v error -count_packets -show_entries "
                                           "stream=codec_name,nb_read_packets -of csv=p=0 '" + path + "'");
  std::smatch m;
  if (std::regex_search(counts, m, std::regex("h264,([0-9]+)"))) p.video = std::stoi(m[1]);
  if (std::regex_search(counts, m, std::regex("aac,([0-9]+)"))) p.audio = std::stoi(m[1]);
  const std::string pos =
      CommandOutput("ffprobe -v error -show_entries packet=pos -of csv=p=0 '" + path + "' | sort -n | head -1");
  if (!pos.empty()) p.firstPos = std::stol(pos);
  p.errors = CommandOutput("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1");
  return p;
}

bool RecordBoardTest::StartRecording(const std::string& hwinf, const std::string& recordCfg) {
  if (!hwinf.empty()) WriteFile(Path("/usr/cfg/camera.hwinf"), hwinf);
  WriteFile(Path("/usr/cfg/record.cfg"), recordCfg);
  video_ = Path("/mnt/sd/DCIM/200video");
  if (!app_.Start(root_)) return false;
  OpenTrace();
  return true;
}

void RecordBoardTest::TearDown() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (HasFailure() && trace_) std::printf("---- trace ----\n%s\n", trace_->seen.c_str());
  app_.Stop();
  BoardTest::TearDown();
}

void RecordBoardTest::OpenTrace() {
  for (int i = 0; i < 120 && !trace_; ++i) {
    trace_ = std::make_unique<ShellClient>(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset()));
    if (trace_->fd < 0 || !trace_->Logon()) {
      trace_.reset();
      RecordSleepMs(500);
    }
  }
  if (!trace_) return;
  trace_->Send("trace on\r\n");
  reader_ = std::thread([this] {
    while (!stop_) {
      std::lock_guard<std::mutex> l(traceLock_);
      trace_->WaitFor("\x01", trace_->seen.size(), 100);
    }
  });
}

std::vector<std::string> RecordBoardTest::Wait(const std::string& dir, const std::regex& re, size_t n,
                                               int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::string> names = FilesMatching(dir, re);
  while (names.size() < n && std::chrono::steady_clock::now() < end) {
    RecordSleepMs(200);
    names = FilesMatching(dir, re);
  }
  return names;
}

size_t RecordBoardTest::WaitTrace(const std::string& text, size_t from, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    {
      std::lock_guard<std::mutex> l(traceLock_);
      const size_t at = trace_ ? trace_->seen.find(text, from) : std::string::npos;
      if (at != std::string::npos) return at + text.size();
    }
    RecordSleepMs(100);
  }
  return std::string::npos;
}

size_t RecordBoardTest::TraceEnd() {
  std::lock_guard<std::mutex> l(traceLock_);
  return trace_ ? trace_->seen.size() : 0;
}

bool RecordBoardTest::Card(const std::string& args) { return RunBoard("sd " + args).empty(); }

bool RecordBoardTest::Alive() const { return kill(app_.Pid(), 0) == 0; }
