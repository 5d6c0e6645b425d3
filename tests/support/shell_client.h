// A debug-shell client on loopback, typing as a telnet client in character
// mode would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The shell's prompt after logon and after every command.
extern const char* const kShellPrompt;

struct ShellClient {
  // Connects to the shell on loopback; from: the client's own loopback
  // address ("127.0.0.2", for a second client address), or the default.
  explicit ShellClient(uint16_t port, const char* from = nullptr);
  ~ShellClient();
  ShellClient(const ShellClient&) = delete;
  ShellClient& operator=(const ShellClient&) = delete;

  void Send(const std::string& s);
  // Reads until `what` appears after `from` or the time runs out; returns
  // the position after it (npos on failure).
  size_t WaitFor(const std::string& what, size_t from = 0, int ms = 5000);
  // True when the server closed the connection within the time.
  bool WaitClosed(int ms = 5000);
  // Logs on with the shell's default user.
  bool Logon(const std::string& name = "zolva", const std::string& password = "tqmvr.kwb");
  // Types a command line; what came back up to the next prompt.
  std::string Run(const std::string& line, int ms = 30000);

  // A session logged on with the default user, retried for up to seconds
  // (the shell may start listening late on a loaded machine); null when none.
  static std::unique_ptr<ShellClient> LogOn(uint16_t port, double seconds = 60);

  int fd = -1;
  std::string seen;  // everything received so far
};
