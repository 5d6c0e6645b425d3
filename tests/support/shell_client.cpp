/*
 * Talks to the debug shell over a loopback TCP connection. Everything received is appended to seen
 * and never removed, so callers mark a place by its offset and WaitFor searches from there. Logon
 * must succeed before Run, which relies on the prompt to tell where an answer ends.
 */
#include "support/shell_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

const char* const kShellPrompt = "\n\rmain-> ";

ShellClient::ShellClient(uint16_t port, const char* from) {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  // The port is still 0 here, so bind lets the kernel choose one; the same struct then takes the
  // server's address.
  if (from != nullptr && (inet_pton(AF_INET, from, &a.sin_addr) != 1 ||
                          bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0)) {
    close(fd);
    fd = -1;
    return;
  }
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    fd = -1;
  }
}

ShellClient::~ShellClient() {
  if (fd >= 0) close(fd);
}

// MSG_NOSIGNAL keeps a connection closed by the server from ending the test program with SIGPIPE.
void ShellClient::Send(const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

size_t ShellClient::WaitFor(const std::string& what, size_t from, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Text already received is searched before any reading. The 9-character prompt found at 40
    // gives 49, which can serve as the next from.
    size_t at = seen.find(what, from);
    if (at != std::string::npos) return at + what.size();
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return std::string::npos;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::string::npos;
    seen.append(buf, static_cast<size_t>(n));
  }
}

bool ShellClient::WaitClosed(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // An error counts as closed just like an orderly end.
    if (n <= 0) return true;
    seen.append(buf, static_cast<size_t>(n));
  }
  return false;
}

bool ShellClient::Logon(const std::string& name, const std::string& password) {
  // These waits search seen from its start, so Logon belongs on a fresh connection.
  if (WaitFor("Enter your login name :\r\n") == std::string::npos) return false;
  Send(name + "\r\n");
  if (WaitFor("Enter your password :\r\n") == std::string::npos) return false;
  Send(password + "\r\n");
  return WaitFor("Success!!!\r\n\n") != std::string::npos && WaitFor(kShellPrompt) != std::string::npos;
}

std::string ShellClient::Run(const std::string& line, int ms) {
  const size_t from = seen.size();
  Send(line + "\r\n");
  // The search skips as many characters as the line has, leaving room for its echo. The result
  // includes the prompt, or is whatever came when the time runs out.
  const size_t end = WaitFor(kShellPrompt, from + line.size(), ms);
  return seen.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::unique_ptr<ShellClient> ShellClient::LogOn(uint16_t port, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Each try needs a new connection, and the time is checked afterwards, so even 0 seconds gives
    // one try.
    auto shell = std::make_unique<ShellClient>(port);
    if (shell->fd >= 0 && shell->Logon()) return shell;
    if (std::chrono::steady_clock::now() >= end) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}
