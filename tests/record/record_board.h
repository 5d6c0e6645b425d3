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

class RecordBoardTest : public BoardTest {
 protected:
  // Writes the board's hardware information and recording settings, starts
  // camapp and switches its trace on.
  bool StartRecording(const std::string& hwinf, const std::string& recordCfg);
  void TearDown() override;
  // Waits until dir holds at least n names matching re; the names.
  std::vector<std::string> Wait(const std::string& dir, const std::regex& re, size_t n, int seconds);
  // Waits until the trace shows text after position from; its end, or npos.
  size_t WaitTrace(const std::string& text, size_t from, int seconds);
  size_t TraceEnd();
  // camapp-board sd ARGS; true when it said nothing (done).
  bool Card(const std::string& args);
  bool Alive() const;

  CamappProcess app_;
  std::string video_;

 private:
  void OpenTrace();
  std::unique_ptr<ShellClient> trace_;
  std::thread reader_;
  std::mutex traceLock_;
  std::atomic<bool> stop_{false};
};
