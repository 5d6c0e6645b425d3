// The whole camera as its users meet it: camapp started on a fresh board and
// driven only from outside (the board-control command, HTTP and the app's
// sockets, the debug shell, the files on the simulated card).
#pragma once

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/shell_client.h"

class ScenarioTest : public CamappOnBoardTest {
 protected:
  // Polls pred every 0.2 s for up to seconds.
  template <typename Pred>
  bool Until(double seconds, Pred pred);
  // Lets ms pass (a pause between checks).
  void Pump(int ms);

  // Starts camapp and waits until its HTTP server answers.
  ::testing::AssertionResult StartAndServe();
  int Port(int devicePort) const;

  // A logged-in app session through curl (cookie jar on the board's temp
  // folder); "" when the login failed.
  std::string Login();
  // The reply of an app command (POST with body unless empty); once logged
  // in, a closed idle session is opened again first.
  std::string App(const std::string& cmd, const std::string& body = "");
  // The reply of one request with the session's cookies, as it comes.
  std::string Request(const std::string& cmd, const std::string& body = "");
  // jq -r filter over text.
  std::string Jq(const std::string& text, const std::string& filter);
  // jq over the JSON text carried in a success reply's "data".
  std::string Data(const std::string& reply, const std::string& filter);

  // A logged-on debug-shell session, or null.
  std::unique_ptr<ShellClient> Shell();
  // What a shell line answers up to the next prompt.
  static std::string ShellRun(ShellClient& shell, const std::string& line, int ms = 30000);

  // ffprobe's stream entries (codec_name, width, ...) of a file, one map per
  // stream in file order.
  static std::vector<std::map<std::string, std::string>> Streams(const std::string& path,
                                                                 const std::string& entries);
  // ffprobe's MD5 of each video frame's data, one line each (only the first
  // n frames when n is not 0).
  static std::string FrameHashes(const std::string& path, int n = 0);
  // Names in a card folder matching re.
  std::vector<std::string> CardFiles(const std::string& deviceDir, const std::regex& re) const;

  std::string jar_;
  bool loggedIn_ = false;
};

template <typename Pred>
bool ScenarioTest::Until(double seconds, Pred pred) {
  const int rounds = static_cast<int>(seconds * 5);
  for (int i = 0; i <= rounds; ++i) {
    if (pred()) return true;
    Pump(200);
  }
  return pred();
}

// Closed loop recordings: "<14-digit time>_<seconds>.mp4".
extern const std::regex kClosedVideo;
// The segment being written: "<14-digit time>_0.mp4".
extern const std::regex kOpenVideo;
