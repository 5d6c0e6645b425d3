#include "support/socket_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/board.h"

namespace {

struct ListenPort {
  int port;
  int type;  // SOCK_STREAM or SOCK_DGRAM
};
// Every port camapp listens on (platform/board.h), before the offset.
const ListenPort kListenPorts[] = {
    {BOARD_PORT_HTTP, SOCK_STREAM},     {BOARD_PORT_HTTP, SOCK_DGRAM},     {BOARD_PORT_TELNET, SOCK_STREAM},
    {BOARD_PORT_MSG, SOCK_STREAM},      {BOARD_PORT_VIDEO, SOCK_STREAM},   {BOARD_PORT_AUDIO, SOCK_STREAM},
    {BOARD_PORT_DISCOVERY, SOCK_DGRAM}, {BOARD_PORT_TEST_TCP, SOCK_STREAM}, {BOARD_PORT_TEST_UDP, SOCK_DGRAM},
};
// Offsets lie in [kFirstOffset, kLastOffset]: every port stays above the
// privileged ports and below the kernel's ephemeral range (32768 up), where
// a client socket of any concurrent test could hold it.
constexpr int kFirstOffset = 1000;
constexpr int kLastOffset = 32767 - BOARD_PORT_AUDIO;

bool PortFree(int port, int type) {
  int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return free;
}

// The smallest step between offsets such that two offsets a step apart (or
// any number of steps) never give two camapps a port in common: no multiple
// of it is the distance between two of the ports.
int OffsetStep() {
  std::set<int> gaps;
  for (const ListenPort& a : kListenPorts)
    for (const ListenPort& b : kListenPorts)
      if (a.port > b.port) gaps.insert(a.port - b.port);
  for (int step = 1;; ++step) {
    bool clear = true;
    for (int k = step; clear && k <= kLastOffset - kFirstOffset; k += step) clear = gaps.count(k) == 0;
    if (clear) return step;
  }
}

// Claims an offset for this process: an exclusive lock on a file in /tmp
// named after it, held until the process ends, so that concurrent tests
// (which start camapp moments apart, before it binds) never share one.
bool ClaimOffset(int offset) {
  const std::string lock = "/tmp/camapp-test-port-offset." + std::to_string(offset) + ".lock";
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;  // fd stays open: the claim lasts as long as the process
}

}  // namespace

int FreeBoardPortOffset() {
  static const int step = OffsetStep();
  static const int slots = (kLastOffset - kFirstOffset) / step + 1;
  // Concurrent test processes have nearby pids: they start at nearby slots,
  // whose port sets never overlap.
  static int next = getpid() % slots;
  for (int i = 0; i < slots; ++i) {
    const int off = kFirstOffset + (next++ % slots) * step;
    bool free = true;
    for (const ListenPort& p : kListenPorts) free = free && PortFree(p.port + off, p.type);
    if (free && ClaimOffset(off)) return off;
  }
  return 0;
}

std::string DrainSocket(int fd, int quietMs) {
  std::string out;
  char buf[16384];
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

uint16_t FreeLoopbackPort() { return static_cast<uint16_t>(BOARD_PORT_TEST_TCP + FreeBoardPortOffset()); }

int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ClosedByPeer(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}
