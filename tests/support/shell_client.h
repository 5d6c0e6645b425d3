// A debug-shell client on loopback, typing as a telnet client in character
// mode would.
#pragma once

#include <cstdint>
#include <string>

// The shell's prompt after logon and after every command.
extern const char* const kShellPrompt;

struct ShellClient {
  explicit ShellClient(uint16_t port);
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

  int fd = -1;
  std::string seen;  // everything received so far
};
