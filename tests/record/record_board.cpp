/*
 * Runs the camera program for a test and watches it through the files it writes and its trace
 * output. StartRecording writes the configuration, starts the program and opens the trace, whose
 * reader thread then shares the collected text with the search methods under the run's lock. A
 * passing test may leave its live run and board root in two statics, from which the next test's
 * SetUp goes on.
 */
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
  // "." matches no line break, so the count comes from the codec's own line. Without such a stream
  // the field keeps its default.
  if (std::regex_search(out, m, std::regex("codec_name=h264,.*nb_read_packets=([0-9]+)"))) p.video = std::stoi(m[1]);
  if (std::regex_search(out, m, std::regex("codec_name=aac,.*nb_read_packets=([0-9]+)"))) p.audio = std::stoi(m[1]);
  static const std::regex pos("^pos=([0-9]+)$");
  std::istringstream lines(out);
  // Takes the lowest offset of both streams, whatever the listing order: 900 then 400 gives 400.
  // Packets without a numeric offset are skipped.
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, m, pos) && (p.firstPos < 0 || std::stol(m[1]) < p.firstPos)) p.firstPos = std::stol(m[1]);
  return p;
}

// The reader uses this object by reference and checks the flag between reads, so it has to be
// joined before any member goes away.
RecordRun::~RecordRun() {
  stop = true;
  if (reader.joinable()) reader.join();
  app.Stop();
}

std::shared_ptr<RecordRun> RecordBoardTest::kept_;
std::string RecordBoardTest::keptRoot_;

void RecordBoardTest::SetUp() {
  if (!kept_) {
    BoardTest::SetUp();
    return;
  }
  resumed_ = true;
  kept_.reset();  // run_ holds it now
  root_ = keptRoot_;
  keptRoot_.clear();
  BOARD_SetRoot(root_);
  setenv("CAMAPP_ROOT", root_.c_str(), 1);
  video_ = Path("/mnt/sd/DCIM/200video");
}

// An empty hwinf leaves the existing file alone. A trace that cannot be opened does not make the
// start fail.
bool RecordBoardTest::StartRecording(const std::string& hwinf, const std::string& recordCfg) {
  if (!hwinf.empty()) WriteFile(Path("/usr/cfg/camera.hwinf"), hwinf);
  WriteFile(Path("/usr/cfg/record.cfg"), recordCfg);
  video_ = Path("/mnt/sd/DCIM/200video");
  if (!app_.Start(root_)) return false;
  OpenTrace();
  return true;
}

void RecordBoardTest::TearDown() {
  if (HasFailure() && run_->trace) {
    std::lock_guard<std::mutex> l(run_->lock);
    std::printf("---- trace ----\n%s\n", run_->trace->seen.c_str());
  }
  if (keep_ && !HasFailure() && Alive()) {
    kept_ = run_;
    keptRoot_ = root_;
    return;
  }
  // Releasing the run first lets its destructor stop the program before the base class cleans up.
  run_.reset();
  BoardTest::TearDown();
}

void RecordBoardTest::TearDownTestSuite() {
  // The kept program must stop before its tree is removed.
  kept_.reset();
  if (!keptRoot_.empty() && !std::getenv("CAM_KEEP_BOARD")) RemoveTree(keptRoot_);
  keptRoot_.clear();
}

void RecordBoardTest::OpenTrace() {
  RecordRun& r = *run_;
  for (int i = 0; i < 120 && !r.trace; ++i) {
    r.trace = std::make_unique<ShellClient>(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset()));
    if (r.trace->fd < 0 || !r.trace->Logon()) {
      r.trace.reset();
      RecordSleepMs(500);
    }
  }
  if (!r.trace) return;
  r.trace->Send("trace on\r\n");
  r.reader = std::thread([&r] {
    while (!r.stop) {
      std::lock_guard<std::mutex> l(r.lock);
      r.trace->WaitFor("\x01", r.trace->seen.size(), 100);
    }
  });
}

// On timeout this returns what is there, possibly fewer than n names, so callers check the result.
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

// Returns the offset just past the match, ready to be the next from: a 3-character text found at
// 10 gives 13. The lock is dropped before each sleep so the reader can add text.
size_t RecordBoardTest::WaitTrace(const std::string& text, size_t from, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    {
      std::lock_guard<std::mutex> l(run_->lock);
      const size_t at = run_->trace ? run_->trace->seen.find(text, from) : std::string::npos;
      if (at != std::string::npos) return at + text.size();
    }
    RecordSleepMs(100);
  }
  return std::string::npos;
}

std::string RecordBoardTest::TraceLine(size_t at) {
  std::lock_guard<std::mutex> l(run_->lock);
  if (!run_->trace || at >= run_->trace->seen.size()) return "";
  const std::string& t = run_->trace->seen;
  // Without a line end yet, substr cuts the huge length down to the text so far.
  return t.substr(at, t.find_first_of("\r\n", at) - at);
}

size_t RecordBoardTest::TraceEnd() {
  std::lock_guard<std::mutex> l(run_->lock);
  return run_->trace ? run_->trace->seen.size() : 0;
}

// Success means the board tool printed nothing; any output counts as failure.
bool RecordBoardTest::Card(const std::string& args) { return RunBoard("sd " + args).empty(); }

// Signal 0 only tests that the process exists. The check for a positive pid matters because kill
// takes 0 and negative values as process groups.
bool RecordBoardTest::Alive() const { return app_.Pid() > 0 && kill(app_.Pid(), 0) == 0; }
