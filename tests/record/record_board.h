// Whole-program recording tests on a board: camapp started with the
// board's settings, its trace lines kept to show when a test fails, waits
// for files, the board's card command and a full check of a recording.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/shell_client.h"

void RecordSleepMs(int ms);

struct RecordProbe {
  int video = -1;
  int audio = -1;
  long firstPos = -1;  // byte offset of the first sample
  std::string errors;  // what a full decode complains about
};

// Counts the frames of each stream, finds the first sample's offset and
// decodes the whole file.
RecordProbe RecordProbeFile(const std::string& path);

// A started camapp with the reader of its trace.
struct RecordRun {
  ~RecordRun();
  CamappProcess app;
  std::unique_ptr<ShellClient> trace;
  std::thread reader;
  std::mutex lock;  // guards trace's text
  std::atomic<bool> stop{false};
};

class RecordBoardTest : public BoardTest {
 protected:
  // Takes the board and program a passed test of the suite kept (see
  // KeepForSuite), else makes a fresh board.
  void SetUp() override;
  void TearDown() override;
  static void TearDownTestSuite();
  // Writes the board's hardware information and recording settings, starts
  // camapp and switches its trace on.
  bool StartRecording(const std::string& hwinf, const std::string& recordCfg);
  // Leaves this test's board and program, if it passes, to the suite's next
  // test, which then finds Resumed() true and camapp running as this test
  // left it.
  void KeepForSuite() { keep_ = true; }
  bool Resumed() const { return resumed_; }
  // Waits until dir holds at least n names matching re; the names.
  std::vector<std::string> Wait(const std::string& dir, const std::regex& re, size_t n, int seconds);
  // Waits until the trace shows text after position from; its end, or npos.
  size_t WaitTrace(const std::string& text, size_t from, int seconds);
  // The trace from position at up to the end of that line.
  std::string TraceLine(size_t at);
  size_t TraceEnd();
  // camapp-board sd ARGS; true when it said nothing (done).
  bool Card(const std::string& args);
  bool Alive() const;

 private:
  static std::shared_ptr<RecordRun> kept_;
  static std::string keptRoot_;
  std::shared_ptr<RecordRun> run_ = kept_ ? kept_ : std::make_shared<RecordRun>();
  bool resumed_ = false;
  bool keep_ = false;

 protected:
  CamappProcess& app_ = run_->app;
  std::string video_;

 private:
  void OpenTrace();
};
