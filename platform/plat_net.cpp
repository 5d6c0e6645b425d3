// Network interface queries: the kernel's ioctls on the camera, the board's
// sysfs files on the simulated board.
#include "platform/plat_net.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/board.h"
#include "platform/board_files.h"

namespace {

// The first line of a small sysfs file of the interface on the board.
bool BoardNetFile(const char* name, const char* file, std::string* line) {
  std::string text;
  if (!PLAT_ReadFile(BOARD_Path(std::string("/sys/class/net/") + name + "/" + file), &text) || text.size() > 64)
    return false;
  *line = text.substr(0, text.find_first_of("\r\n"));
  return true;
}

// An interface ioctl: 0 with *req filled, -1 without a socket, -2 refused.
int IfIoctl(const char* name, unsigned long request, ifreq* req) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  std::snprintf(req->ifr_name, sizeof req->ifr_name, "%s", name);
  const int r = ioctl(fd, request, req);
  close(fd);
  return r == 0 ? 0 : -2;
}

}  // namespace

int PLAT_NetIfAddr(const char* name, in_addr* addr) {
  if (!name || !addr) return -1;
  if (BOARD_IsSimulated()) {
    std::string text;
    return BoardNetFile(name, "ipaddr", &text) && inet_pton(AF_INET, text.c_str(), addr) == 1 ? 0 : -1;
  }
  ifreq req{};
  if (IfIoctl(name, SIOCGIFADDR, &req) != 0) return -1;
  *addr = reinterpret_cast<sockaddr_in*>(&req.ifr_addr)->sin_addr;
  return 0;
}

int PLAT_NetIfMac(const char* name, unsigned char mac[6]) {
  if (!name || !mac) return -2;
  if (BOARD_IsSimulated()) {
    std::string text;
    unsigned b[6] = {0};
    if (!BoardNetFile(name, "address", &text) ||
        std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
      return -2;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<unsigned char>(b[i]);
    return 0;
  }
  ifreq req{};
  const int r = IfIoctl(name, SIOCGIFHWADDR, &req);
  if (r != 0) return r;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<unsigned char>(req.ifr_hwaddr.sa_data[i]);
  return 0;
}
