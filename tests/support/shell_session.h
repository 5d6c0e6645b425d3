// A debug-shell session on a socket pair, for tests of command groups: lines
// are dispatched (or typed) in-process and the answers read from the pair.
#pragma once

#include <string>

struct TELNET_S_SESSION;

class ShellSession {
 public:
  ~ShellSession() { Close(); }
  // Opens a session of a level-3 user and reads its prompt; false on failure.
  bool Open(int quietMs = 30);
  // Closes every session and the pair.
  void Close();
  // What the session sent until it was quiet.
  std::string Drain();
  // Dispatches one command line; what came back.
  std::string Run(const std::string& line);
  // Types the line and Enter as a user would; what came back, without CRs.
  std::string Type(const std::string& line);

  TELNET_S_SESSION* session = nullptr;
  int client = -1;

 private:
  int quietMs_ = 30;
};
