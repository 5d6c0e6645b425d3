#include "support/camapp_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {

bool PortFree(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return free;
}

}  // namespace

int FreeBoardPortOffset() {
  // The debug shell's and the HTTP server's ports, both kept below the
  // kernel's ephemeral range (32768 up): a client socket of any concurrent
  // test could otherwise hold the port camapp is about to listen on.
  for (int i = 0; i < 400; ++i) {
    int off = 1000 + (getpid() + i * 97) % 30000;
    if (PortFree(1123 + off) && PortFree(80 + off)) return off;
  }
  return 0;
}

bool CamappProcess::Start(const std::string& root) {
  Stop();
  out_.clear();
  const std::string exe = std::string(CAM_BINARY_DIR) + "/camapp";
  if (access(exe.c_str(), X_OK) != 0) return false;
  int fds[2];
  if (pipe(fds) != 0) return false;
  offset_ = FreeBoardPortOffset();
  std::vector<std::string> args = {exe, "--root", root, "--port-offset", std::to_string(offset_)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  setenv("TZ", "UTC", 1);
  int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    pid_ = 0;
    close(fds[0]);
    return false;
  }
  outFd_ = fds[0];
  return true;
}

bool CamappProcess::WaitFor(const std::string& text, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out_.find(text) == std::string::npos) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0 || outFd_ < 0) return false;
    pollfd p{outFd_, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[4096];
    ssize_t n = read(outFd_, buf, sizeof buf);
    if (n <= 0) return out_.find(text) != std::string::npos;
    out_.append(buf, static_cast<size_t>(n));
  }
  return true;
}

int CamappProcess::Stop() {
  int status = 0;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  if (outFd_ >= 0) close(outFd_);
  outFd_ = -1;
  return status;
}
