#include "support/socket_util.h"

#include <poll.h>
#include <sys/socket.h>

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
