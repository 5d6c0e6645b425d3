/*
 * Drives a debug shell session inside the test process: the session writes to one end of a socket
 * pair, and Drain reads the other until it stays quiet for quietMs_.
 */
#include "support/shell_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include "shell/debug_cmd.h"
#include "shell/telnet.h"
#include "support/socket_util.h"

bool ShellSession::Open(int quietMs) {
  quietMs_ = quietMs;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
  session = TELNET_OpenSession(sv[0], 3, 0);
  // Stored before the session check, so that Close also releases this end when opening fails.
  client = sv[1];
  if (!session) return false;
  Drain();
  return true;
}

void ShellSession::Close() {
  if (session) TELNET_CloseAllSessions();
  session = nullptr;
  if (client >= 0) close(client);
  client = -1;
}

std::string ShellSession::Drain() { return DrainSocket(client, quietMs_); }

std::string ShellSession::Run(const std::string& line) {
  DEBUG_DispatchLine(session, line.c_str());
  return Drain();
}

std::string ShellSession::Type(const std::string& line) {
  std::string typed = line + "\r";
  // Goes through the telnet input handling, whereas Run hands the line straight to the command
  // dispatcher.
  TELNET_HandleInput(session, typed.data(), static_cast<unsigned>(typed.size()));
  std::string clean;
  for (char c : Drain())
    if (c != '\r') clean += c;
  return clean;
}
