#include "record/record_board.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/board.h"
#include "support/command_output.h"

void RecordSleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

RecordProbe RecordProbeFile(const std::string& path) {
  RecordProbe p;
  // One read of the file: ffprobe decodes every frame (what it finds wrong
  // goes to its errors), counts the packets of each stream and lists the
  // packets' offsets.
  const char* tmp = std::getenv("TMPDIR");
  std::string err = std::string(tmp && *tmp ? tmp : "/tmp") + "/record-probe-XXXXXX";
  const int fd = mkstemp(err.data());
  if (fd < 0) {
    p.errors = "no temporary file";
    return p;
  }
  close(fd);
  const std::string out = CommandOutput("ffprobe -v error -count_frames -count_packets -show_entries "
                                        "stream=codec_name,nb_read_frames,nb_read_packets:packet=pos "
                                        "-of csv=p=0:nk=0 '" + path + "' 2>'" + err + "'");
  std::ifstream in(err);
  std::ostringstream errors;
  errors << in.rdbuf();
  p.errors = errors.str();
  std::remove(err.c_str());
  std::smatch m;
  if (std::regex_search(out, m, std::regex("codec_name=h264,.*nb_read_packets=([0-9]+)"))) p.video = std::stoi(m[1]);
  if (std::regex_search(out, m, std::regex("codec_name=aac,.*nb_read_packets=([0-9]+)"))) p.audio = std::stoi(m[1]);
  static const std::regex pos("^pos=([0-9]+)$");
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, m, pos) && (p.firstPos < 0 || std::stol(m[1]) < p.firstPos)) p.firstPos = std::stol(m[1]);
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
