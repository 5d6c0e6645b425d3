// The board driver's event channel: a raw netlink socket of protocol 31. The
// program binds to its process id, sends its register / leave messages to the
// kernel (process id 0) and receives the driver's event messages. Only the
// kernel may send on it: messages from any other sender are dropped here.
// On the simulated board the board's own driver model stands in (plat_sim.h).
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

constexpr int PLAT_NETLINK_BOARD = 31;

// A handle (>= 0) or -1.
int PLAT_NlOpen(int protocol);
// Binds to {AF_NETLINK, pid, no groups}: 0 or -1.
int PLAT_NlBind(int fd, u32 pid);
// Sends to the kernel: bytes sent, or -1.
int PLAT_NlSendToKernel(int fd, const void* data, size_t length);
// Waits for the next message from the kernel: bytes received, or -1.
int PLAT_NlRecv(int fd, void* data, size_t length);
void PLAT_NlClose(int fd);
