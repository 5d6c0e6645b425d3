// The board driver's netlink channel: the socket on the camera, the board's
// driver model on the simulated board.
#include "platform/plat_netlink.h"

#if CAM_SIM_BOARD

#include "platform/sim_board_events.h"

// Exchanges datagrams with the kernel over a netlink handle: open it, bind it to a port id, then
// send and receive. The simulated build hands each call straight to the driver model, while the
// camera build uses the socket calls and filters what it receives by sender.
int PLAT_NlOpen(int protocol) { return SIM_NlOpen(protocol); }
int PLAT_NlBind(int fd, u32 pid) { return SIM_NlBind(fd, pid); }
int PLAT_NlSendToKernel(int fd, const void* data, size_t length) { return SIM_NlSendToKernel(fd, data, length); }
int PLAT_NlRecv(int fd, void* data, size_t length) { return SIM_NlRecv(fd, data, length); }
void PLAT_NlClose(int fd) { SIM_NlClose(fd); }

#else

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

int PLAT_NlOpen(int protocol) { return socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol); }

int PLAT_NlBind(int fd, u32 pid) {
  sockaddr_nl a;
  std::memset(&a, 0, sizeof a);
  a.nl_family = AF_NETLINK;
  // nl_groups stays 0 from the memset, so the socket joins no multicast group and gets only
  // messages addressed to pid.
  a.nl_pid = pid;
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ? -1 : 0;
}

int PLAT_NlSendToKernel(int fd, const void* data, size_t length) {
  sockaddr_nl a;
  std::memset(&a, 0, sizeof a);
  // nl_pid is left at 0, which is the kernel's own address.
  a.nl_family = AF_NETLINK;
  return static_cast<int>(sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
}

int PLAT_NlRecv(int fd, void* data, size_t length) {
  // A message from another sender is dropped and the wait starts over; until the call returns,
  // data may hold such a dropped message.
  for (;;) {
    sockaddr_nl from;
    socklen_t len = sizeof from;
    // A message longer than length is cut to fit and its tail is lost.
    ssize_t n = recvfrom(fd, data, length, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return -1;
    // Only the kernel's driver speaks on this channel.
    if (len >= sizeof from && from.nl_family == AF_NETLINK && from.nl_pid == 0) return static_cast<int>(n);
  }
}

void PLAT_NlClose(int fd) {
  if (fd >= 0) close(fd);
}

#endif
